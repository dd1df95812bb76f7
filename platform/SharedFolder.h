#pragma once
// Working in a folder that other accounts may write in: the machine-wide
// folder and everything below it, where any member of the program's group
// may put a link, a FIFO or a folder of its own under a name at any moment.
//
// Everything there is reached through descriptors this process opened
// itself: a folder is opened below the folder before it without following
// a link another account could have put there (OpenFolderNoFollow, by the
// rule for links below, which every file of the program's own takes); a file
// is opened below its folder's descriptor without following a link and
// without waiting on a FIFO, checked to be a plain file and read with a
// bound through that descriptor (OpenPlainFileAt, ReadPlainFile); a file is
// written under a new temporary name made with O_EXCL and renamed into
// place between folder descriptors (WriteFileAt, CopyPlainFileAt); and
// work that needs several files at once happens in a folder of this process
// alone, made below the shared folder's descriptor and held by its own
// (PrivateSubfolder), so renaming or replacing its name reaches nothing.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <utility>
#include <vector>
#include <QtGlobal>

namespace platform {

// A descriptor that is closed when the object goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

// The rule for links, the one for every file and folder of the program's
// own: a link is followed when nobody but root or this user can have put it
// where it stands, that is
//   - the link is root's (the administrator placed it), or
//   - the folder it stands in can be changed only by root and the user
//     (OnlyRootOrUserChange), or
//   - the folder is sticky and root's, and the link is the user's own
//     (nobody else can place, rename or remove an entry of the user's
//     there; in another account's sticky folder that account can).
// A link another account could have placed is never followed. What a
// followed link names is walked by the same rule, folder by folder, from
// "/" or from the link's folder; at most 40 links in one walk. Each step is
// taken below the descriptor of the folder before it and each link judged
// as the very entry that is read, so nothing changes between the check and
// the open.
//
// True when only root and this user can add, rename or remove entries of
// the folder held by dirFd: it is root's or the user's, others may not
// write in it, and its group may write only when that group is the user's
// own private group (the account's primary group, which no entry of the
// group data of its number names another member in and which is no other
// account's primary group) and no access list lets anyone else write.
bool OnlyRootOrUserChange(int dirFd);

// After a walk of this thread failed with ELOOP: the path of the link it
// refused (empty when there were too many links).
QString RefusedLink();
// After a walk of this thread failed with ELOOP: true when it met more
// links than it follows (a loop), not a link it refused.
bool TooManyLinks();
// After a walk of this thread refused a link (RefusedLink() not empty):
// the folder the link stands in, which accounts other than root and this
// user can change, as the walk found it.
struct TRefusedFolder {
  QString Path;
  uid_t Owner = 0;
  gid_t Group = 0;
  mode_t Mode = 0;  // with its type bits
};
TRefusedFolder RefusedLinkFolder();

// After a walk of this thread with TWalkRules::SteadyWay failed with EPERM:
// where its way does not keep its place. Each folder on the way in which
// accounts other than root and this user may rename or replace the entry
// the walk took from it (or put one where the walk would have made it),
// as the walk found it, with that entry and who may do so; or the folder
// of the process file system (/proc) the way went into.
struct TUnsteadyStep {
  TRefusedFolder Folder;
  QString Entry;              // the entry's path
  bool EntryMissing = false;  // still to be made
  uid_t EntryOwner = 0;
  // Who besides root and this user may rename or replace it: the folder's
  // owner, the members of its group, every account, accounts and groups
  // its access list lets write, or (in a sticky folder) the entry's owner.
  bool ByOwner = false, ByGroup = false, ByOthers = false, ByAccessList = false,
       ByEntryOwner = false;
};
struct TUnsteadyWay {
  QList<TUnsteadyStep> Steps;
  QString ProcessView;  // the folder of /proc entered; empty when none
};
TUnsteadyWay UnsteadyWay();

// Opens the folder (read-only, for use as the base of *at calls and for
// listing), reached from "/" by the rule above. -1 with errno set otherwise
// (ELOOP for a link that is not followed, ENOENT, ENOTDIR for a file).
int OpenFolderNoFollow(const QString &dir);

// The same without the right to read the folder: a descriptor (O_PATH) for
// fstat and for *at calls below it, not for listing.
// With make, the missing folders of its path are made as by
// OpenOrMakeFolder: a folder that exists need not be readable.
int OpenFolderForStat(const QString &dir, bool make = false);

// How WalkToFolder goes.
struct TWalkRules {
  // Folders of the path that are missing are made: shared (02770) in a
  // shared folder, else 0700 (never at the end of a link).
  bool Make = false;
  // Every folder passed below the start must be one that only root and
  // the user change (else EPERM).
  bool ClosedWay = false;
  // Every folder the walk goes through to reach the last one keeps what it
  // holds in place, so nobody but root, the user and the program's users
  // can put another folder where the walk went: it is a folder that only
  // they change (IsTrustedFolderAt in PlatformPaths.h), or a sticky folder
  // of root's or the user's whose entry the walk takes is root's or the
  // user's; and the way does not go into the process file system (/proc,
  // where /proc/self/cwd, root and fd name another folder for each process
  // and moment). Else EPERM, after the whole way is looked at
  // (UnsteadyWay tells where), and with Make nothing is made once a folder
  // on the way does not keep its place, nor in a folder where what is made
  // would not keep it. The last folder itself is the caller's to judge.
  bool SteadyWay = false;
};
// Opens the folder as OpenFolderNoFollow does, a relative path from the
// folder held by startFd (it may not go above it), an absolute one or
// startFd -1 from "/".
int WalkToFolder(int startFd, const QString &path, const TWalkRules &rules);

// Opens the folder as OpenFolderNoFollow does, making the missing folders
// of its path (see TWalkRules::Make).
int OpenOrMakeFolder(const QString &dir);

// Opens the sub-folder `name` of the folder held by dirFd, never through a
// link (ELOOP). -1 with errno set otherwise.
int OpenSubfolderAt(int dirFd, const QString &name);

// Opens the file `name` of the folder held by dirFd with the flags
// (O_RDONLY, O_WRONLY or O_RDWR; no O_CREAT): a link is not followed
// (ELOOP), a FIFO or device is not waited on, and anything but a plain file
// is refused (EINVAL). -1 with errno set otherwise.
int OpenPlainFileAt(int dirFd, const QString &name, int flags);

// The same for a path: its folder is opened as by OpenFolderNoFollow, and
// like a folder on the way, a link at the file's name is followed by the
// rule above; a FIFO or anything but a plain file is refused wherever it is.
int OpenPlainFileNoFollow(const QString &path, int flags);

// Opens the plain file for reading as by OpenPlainFileNoFollow and hands
// the descriptor to the QFile (closed with it), for readers that stream.
// False with file.errorString() set otherwise.
bool OpenPlainFileForReading(QFile &file, const QString &path);

// Opens a document for reading: once the walk has passed one of the
// program's own folders (ProgramFolderIds in PlatformPaths.h: judged by
// the folders opened, not by the path's text) every link after that is
// followed by the rule above; a link before any as any program follows it,
// so a document the user picked elsewhere opens as in any program. Either
// way a plain file only, never waited on.
bool OpenDocumentForReading(QFile &file, const QString &path);

// The folder of a document, walked as OpenDocumentForReading walks it: a
// link at the document's name is followed to the file it names. Its
// descriptor (O_PATH, for *at calls) with *name the name the file has (or
// is to have) in it; -1 with errno set otherwise.
int OpenDocumentFolder(const QString &path, QByteArray *name);

// Removes the entry `name` (a file or a link, never a folder) of the
// folder, reached as by OpenFolderNoFollow. True when it is gone.
bool RemoveFileInFolder(const QString &path);

// What a removal of a tree does after an entry that cannot be removed.
enum class TRemoveMode {
  StopAtFailure,  // nothing more is tried
  KeepGoing,      // the other entries still go
};

// The most folders one removal of a tree goes down (a deeper tree another
// account built would otherwise exhaust the descriptors).
constexpr int kMaxRemoveDepth = 128;

// Removes the entry `name` of the folder held by dirFd with everything in
// it. A folder is opened below its parent's descriptor without following a
// link (O_NOFOLLOW | O_DIRECTORY) and emptied through its own descriptor,
// depth first, at most kMaxRemoveDepth folders deep; anything else, a link
// included, is removed as it is and never followed, also when it took the
// place of a folder meanwhile. True when everything went; false with errno
// of the first failure otherwise (ENOENT when nothing has the name).
bool RemoveTreeAt(int dirFd, const QString &name, TRemoveMode mode);

// The same for a path: its folder is reached as by OpenFolderNoFollow and
// only the last name is removed there, so no folder above it is resolved
// by name again. A path ending in "/" names the entry itself (a link too).
bool RemoveTreeInFolder(const QString &path, TRemoveMode mode);

// Writes all the bytes to the descriptor (retrying after a signal). False
// with errno set otherwise.
bool WriteAllFd(int fd, const char *data, qsizetype size);
inline bool WriteAllFd(int fd, const QByteArray &data) {
  return WriteAllFd(fd, data.constData(), data.size());
}

// Reads what the descriptor holds from its current position to the end, at
// most maxBytes: more is refused with errno EFBIG. False on a read error.
bool ReadFdBounded(int fd, qint64 maxBytes, QByteArray *data);

// Reads the whole plain file (opened as by OpenPlainFileNoFollow) through
// its descriptor, at most maxBytes. False with *error (English, naming the
// file) otherwise; *missing (when given) tells that nothing has the name.
bool ReadPlainFile(const QString &path, qint64 maxBytes, QByteArray *data, QString *error,
                   bool *missing = nullptr);

// Whether the folder held by dirFd is shared (see IsSharedFolder).
bool IsSharedFolderAt(int dirFd);

// Mode of a new file in the folder held by dirFd (see NewFileMode); -1
// stands for a folder that is not shared.
unsigned NewFileModeAt(int dirFd);
// The mode any program gives a new file: 0666 less the process's umask.
unsigned UmaskedFileMode();

// Creates a new file for writing in the folder held by dirFd under a fresh
// name made of the prefix and random letters (O_CREAT|O_EXCL, never through
// a link), with the folder's new-file mode. -1 with errno set otherwise;
// *name is the name made.
int CreateTemporaryFileAt(int dirFd, const QString &prefix, QString *name);

// How a finished file takes its name.
enum class TPlaceMode {
  Replace,    // whatever has the name (a link too) is replaced, never followed
  NoReplace,  // only when nothing has the name yet
};

// Renames `from` of the folder fromDir to `to` of the folder toDir (both
// held by descriptors), replacing or not as asked; never copies. False with
// errno set otherwise.
bool RenameAt(int fromDir, const QString &from, int toDir, const QString &to, TPlaceMode mode);

// Writes the file `name` whole in the folder held by dirFd: under a
// temporary name made there, then renamed into place. False with *error set
// otherwise; nothing is left behind then.
bool WriteFileAt(int dirFd, const QString &name, const QByteArray &data, TPlaceMode mode,
                 QString *error);

// The same for a path: its folder is opened as by OpenFolderNoFollow.
bool WriteFileInFolder(const QString &path, const QByteArray &data, TPlaceMode mode,
                       QString *error);

// The same for content written piece by piece, through a ReplacingFile of
// the program's own (LockedFile.h): write() gets the device over the new
// temporary file (in the folder, reached as by OpenFolderNoFollow) and
// tells whether all went well; only when it did and every write, the flush
// and the sync succeeded is the file renamed into place. False with *error
// and errno set otherwise (ENOSPC for a full disk). An exception from
// write() removes the temporary file and goes on.
bool WriteFileInFolderWith(const QString &path, TPlaceMode mode,
                           const std::function<bool(QIODevice &)> &write, QString *error);

// Splits a path into its folder and the last name.
void SplitPath(const QString &path, QString *folder, QString *name);

// Copies the data of the descriptor (from its start, at most the size it
// had when the copy began) into out. False with errno set otherwise.
bool CopyFdData(int in, int out);

// Copies the plain file `from` of the folder fromDir (opened as by
// OpenPlainFileAt) to `to` of the folder toDir: under a temporary name made
// there, then renamed into place. False with *error set otherwise; nothing
// is left behind then.
bool CopyPlainFileAt(int fromDir, const QString &from, int toDir, const QString &to,
                     TPlaceMode mode, QString *error);

// An entry of a folder, as read through its descriptor; a link is a link.
struct TFolderEntry {
  enum TKind { File, Folder, Link, Other };
  QString Name;
  TKind Kind = Other;
};
// The entries of the folder held by dirFd ("." and ".." left out), in the
// order of the file system. False with errno set when it cannot be read.
bool ListFolderAt(int dirFd, QList<TFolderEntry> *entries);

// The names in the folder held by dirFd as the file system has them (a
// name that is no text in the locale's coding keeps its bytes), each with
// whether it may be a folder (listed as one, or of a kind the listing does
// not tell), in byte order; "." and ".." left out. False with errno set
// when the folder cannot be read.
bool ListNamesAt(int dirFd, std::vector<std::pair<QByteArray, bool>> *names);

// The folder of a descriptor as a path that the kernel resolves through the
// descriptor itself (/proc/self/fd/<n>), for a library that takes names:
// moving or replacing the folder's name does not change what it reaches.
QString DescriptorPath(int fd);

// A folder of this process alone below the folder held by parentFd: made
// under a fresh name (the prefix and random letters) with mode 0700 and
// held by its own descriptor, so nobody else can put anything in it and
// renaming its name or putting another folder there changes nothing for
// what is done through Fd(). When the object goes, the files made in it
// are removed and so is the folder (when its name still names it). The
// parent's descriptor must stay open as long as the object lives.
class PrivateSubfolder {
 public:
  PrivateSubfolder(int parentFd, const QString &prefix);
  ~PrivateSubfolder();
  PrivateSubfolder(const PrivateSubfolder &) = delete;
  PrivateSubfolder &operator=(const PrivateSubfolder &) = delete;

  bool IsValid() const { return fd_.valid(); }
  int Fd() const { return fd_.get(); }
  const QString &Name() const { return name_; }

  // Creates the file `name` in it for writing (O_EXCL, an older file of
  // that name made here goes first); mode 0600 until given another.
  // -1 with errno set otherwise.
  int CreateFile(const QString &name);

 private:
  int parent_;
  UniqueFd fd_;
  QString name_;
};

}  // namespace platform
