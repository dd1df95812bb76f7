#pragma once
// Installing a downloaded program update into the install prefix.
//
// The archive's entries carry names relative to the prefix ("bin/merowin",
// "\" taken as a separator). Every entry is checked before anything is
// touched; one that is absolute, holds "..", a drive or a link, or repeats a
// name refuses the whole update. The entries are extracted into a staging
// folder on the prefix's own file system and then swapped in by renames, the
// replaced file keeping its name with the extension ".old". A journal written
// before the first rename lets a failed swap, or a copy killed in the middle
// of one, be rolled back so the prefix is never left half-updated.
#include <QString>

#include <sys/types.h>

#include <functional>

#include "foundation/Exceptions.h"

// Refused archive, failed extraction or failed swap; the text names the
// entry and is in the user's language.
class EUpdateError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

struct TUpdateInstallOptions {
  QString Archive;  // the zip archive
  QString Prefix;   // the install prefix every entry is relative to
  // The running executable relative to the prefix ("bin/merowin"): an entry
  // of that name asks for a restart.
  QString OwnExecutable;
  // Called once with (0, entries) and after every entry; may pump events.
  std::function<void(int done, int total)> Progress;
  // Called before each rename of the swap with its running number (from 0);
  // returning false makes that rename fail as the system would. The tests
  // stop or break a swap here.
  std::function<bool(int step)> BeforeRename;
};

// Installs the archive. Returns the restart flag; throws EUpdateError after
// rolling back whatever the swap had changed.
bool InstallUpdateArchive(const TUpdateInstallOptions &options);

// Rolls back an update that a killed copy left half-swapped (its journal is
// still there) and removes a staging folder left behind. True when there was
// nothing to do or the rollback completed.
bool RecoverInterruptedUpdate(const QString &prefix);

// The entry name as a prefix-relative path with "/" separators, or the empty
// text when the entry must be refused (absolute, a drive, "..", ".", empty
// components). A trailing separator (a folder entry) is dropped.
QString UpdateEntryPath(const QString &storedName);

// Lower-case hexadecimal SHA-256 of the file's bytes; empty when unreadable.
QString FileSha256Hex(const QString &path);

// Which file a name stood for when it was read.
struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
};

// The same of a file that only the calling user can have written: a plain
// file (no link followed) of the user's with one name, writable by nobody
// else, hashed through the descriptor whose owner was checked. Anything
// else gives the empty text and is never read. identity gets the file's.
QString OwnFileSha256Hex(const QString &path, TFileIdentity *identity = nullptr);

// Removes the name when it still stands for that file; true when removed.
bool RemoveFileIfSame(const QString &path, const TFileIdentity &identity);

// Largest update archive the copy with root rights takes.
inline constexpr qint64 kMaxUpdateArchiveBytes = qint64(512) << 20;

// The update archive at path as the user who asked downloaded it, opened
// by the copy with root rights: the path is absolute, no link on its way or
// at its name; every folder on the way is root's or the user's and nobody
// else may write in it (a folder open to others counts only under the
// sticky bit, and not as the archive's own folder); the archive is a plain
// file of the user's with one name, writable by nobody else, of at most
// kMaxUpdateArchiveBytes. Nothing else is ever read.
class TUsersArchive {
 public:
  TUsersArchive(const QString &path, uid_t user);
  ~TUsersArchive();
  TUsersArchive(const TUsersArchive &) = delete;
  TUsersArchive &operator=(const TUsersArchive &) = delete;

  bool IsOpen() const { return FFile >= 0; }
  int Descriptor() const { return FFile; }
  // Why it was not opened (user's language).
  QString Error() const { return FError; }
  // Removes the name when it still stands for the file opened.
  bool Remove() const;

 private:
  int FFolder = -1;
  int FFile = -1;
  QByteArray FName;
  QString FError;
};

// Copies the archive read from the descriptor to target while hashing it
// and keeps the copy only when its digest equals expectedHex (case
// ignored) and it holds at most kMaxUpdateArchiveBytes. The copy is what
// gets installed, so the file checked is the file read. On failure the
// reason is in error (user's language).
bool CopyVerifiedArchive(int source, const QString &expectedHex, const QString &target,
                         QString &error);

// The staging folder and the journal inside a prefix.
QString UpdateStagingDir(const QString &prefix);
QString UpdateJournalPath(const QString &prefix);
