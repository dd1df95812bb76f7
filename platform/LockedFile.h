#pragma once
// Small files that several processes read and change at the same time
// (settings files, the key store).
//
// A reader takes a shared lock (flock) for the time of the read. A change
// takes the exclusive lock of the file, reads it again, computes the new
// content and writes it whole: to a temporary file in the same folder, then
// renamed over the old one. So every reader sees the old or the new content,
// never a part, and two writers never lose each other's changes.
//
// When the rename is refused (a folder with the sticky bit and a file that
// belongs to another user), the content is written in place while the
// exclusive lock is held; readers wait for it through their shared lock.
//
// A new file is read and written by the group of a shared folder (see
// IsSharedFolder in PlatformPaths.h) and is the user's alone elsewhere. A
// replaced file keeps its mode.
//
// Every routine here acts through descriptors it opened itself: the folder
// is reached as OpenFolderNoFollow (SharedFolder.h) reaches it, never through a
// link another account put on the way; the file is opened relative to it
// without following a link and without waiting on a FIFO, taken only when
// it is a plain file, and read with a bound; new entries are created under
// a name of their own (O_EXCL, no link followed) and renamed into place
// within the folder's descriptor.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// What ReadFileShared and UpdateFileLocked read at most, unless told
// otherwise: settings and key files are far smaller.
inline constexpr qint64 kMaxSharedFileBytes = 16 << 20;

// Reads the whole file. A missing file is no error: *exists becomes false and
// data empty. False with *error set when the file exists but cannot be read
// or is longer than maxBytes. A link is never followed, and only a plain
// file is read. *held (when given) tells that another process held the
// file's lock longer than the bounded wait (ten seconds).
bool ReadFileShared(const QString &path, QByteArray *data, bool *exists, QString *error,
                    bool *held = nullptr, qint64 maxBytes = kMaxSharedFileBytes);

// Computes the new content from the current one (empty and exists=false for a
// missing file) under the exclusive lock. std::nullopt means "no change" and
// leaves the file as it is (a missing file is not created). False with *error
// set when the file cannot be written; the file is then unchanged.
using FileChange = std::function<std::optional<QByteArray>(const QByteArray &old, bool exists)>;
// *held and maxBytes as for ReadFileShared.
bool UpdateFileLocked(const QString &path, const FileChange &change, QString *error,
                      bool *held = nullptr, qint64 maxBytes = kMaxSharedFileBytes);

// Writes the whole file as a ReplacingFile of the program's own (below):
// under a temporary name in its folder, then renamed into place, so a link
// or other file of that name is replaced and never followed or written
// through. A new file gets the folder's mode (NewFileMode in
// PlatformPaths.h). False with *error and errno set when it cannot be
// written; nothing is left behind then.
bool WriteFileReplacing(const QString &path, const QByteArray &data, QString *error);

// Gives the file the new name in one step when nothing (no file, link or
// other entry) has that name yet; never replaces, never follows a link at the
// new name and never falls back to copying. False with *error set otherwise.
bool RenameNoReplace(const QString &from, const QString &to, QString *error);

// Creates the file new (nothing of that name may exist, a link is not
// followed) with the folder's mode (NewFileMode); its descriptor, opened for
// writing, or -1 with errno (EEXIST when the name is taken).
int CreateNewFile(const QString &path);

// The one way a file is written whole: open() makes a temporary file in the
// target's folder, the content is written to it, and commit() renames it
// into place once every write, the flush and the sync (fdatasync) succeeded.
// Used like QSaveFile: without a successful commit() (or after
// cancelWriting()) the temporary file is removed and whatever had the name
// stays as it was, byte for byte. A write that fails (a full disk) fails
// every later write and commit(). After a failed open() or commit() errno
// tells why (ENOSPC for a full disk; ECANCELED after cancelWriting() alone)
// and errorString() gives the system's text for the log.
//
// Writes are gathered here and handed to the system in large pieces, so
// flush() of QFileDevice does not reach them; commit() writes them.
class ReplacingFile : public QFile {
 public:
  // What the name stands for.
  enum TTarget {
    // A file of the program's own: its folder is reached by the rule for
    // links (OpenFolderForStat), a link or other file of that name is
    // replaced, never followed or written through, and the file gets the
    // folder's mode (NewFileMode).
    OwnFile,
    // The same, but the name is taken only while nothing has it (EEXIST).
    NewOwnFile,
    // A document the user named (a save or print dialog's choice), reached
    // as OpenDocumentForReading reaches one: a link at the name is followed
    // to the file it names, which is replaced there and keeps its mode; a
    // file there the user may not write is refused (EACCES), anything but a
    // plain file too (EISDIR, EINVAL); a new file gets the mode any program
    // gives it (UmaskedFileMode in SharedFolder.h): the document is the
    // user's to share, not one of the program's files.
    Document,
  };
  explicit ReplacingFile(const QString &path, TTarget target = OwnFile);
  ~ReplacingFile() override;
  ReplacingFile(const ReplacingFile &) = delete;
  ReplacingFile &operator=(const ReplacingFile &) = delete;

  // Only write modes (WriteOnly, optionally with ReadOnly) are taken.
  bool open(OpenMode mode) override;
  bool commit();
  void cancelWriting();

  bool seek(qint64 pos) override;
  qint64 size() const override;

 protected:
  qint64 writeData(const char *data, qint64 len) override;
  qint64 readData(char *data, qint64 maxlen) override;

 private:
  // Hands what is gathered to the system; false once a write failed.
  bool Drain() const;
  void Discard();

  QString target_;
  TTarget kind_;
  int dirFd_ = -1;  // the target's folder while a temporary file is open
  QByteArray name_;     // the target's name in it
  QByteArray tmpName_;  // the temporary file's name in it
  bool cancelled_ = false;
  mutable QByteArray pending_;  // written, not yet handed to the system
  mutable int failure_ = 0;     // errno of the first write that failed
};

}  // namespace platform
