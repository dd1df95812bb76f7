/*
 * Installs an update archive (a zip file) into a program folder, the prefix, in two phases. First
 * MakePlan checks every entry and every folder on the way without changing anything, and each file
 * is extracted into a private staging folder. Then a swap only renames: it moves each replaced
 * file aside to its ".old" name and renames the staged file into place. A journal is written
 * before the first rename, so RollBack can undo a swap that was cut short, either at once through
 * FailSwap or at a later start through RecoverInterruptedUpdate, which InstallUpdateArchive also
 * runs first. TUsersArchive and CopyVerifiedArchive handle how the archive gets here: the first
 * opens a user's archive through folders nobody else can write to, and the second copies it while
 * checking its SHA-256.
 */
#include "core/UpdateInstall.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Language.h"
#include "foundation/Logging.h"

using namespace Qt::StringLiterals;

namespace {

// Each message holds a German, an English and a Spanish text; LangStr picks one, and %1 and %2 are
// filled in by arg.
const TLangText kBadEntry = {u"Das Update enthält einen unzulässigen Eintrag: %1"_s,
                             u"The update holds an entry that is not allowed: %1"_s,
                             u"La actualización contiene una entrada no permitida: %1"_s};
const TLangText kDoubleEntry = {u"Das Update enthält den Eintrag %1 mehrfach"_s,
                                u"The update holds the entry %1 more than once"_s,
                                u"La actualización contiene la entrada %1 más de una vez"_s};
const TLangText kBadArchive = {u"Das Update-Archiv ist beschädigt: %1"_s,
                               u"The update archive is damaged: %1"_s,
                               u"El archivo de actualización está dañado: %1"_s};
const TLangText kCannotWrite = {u"Die Datei %1 kann nicht geschrieben werden: %2"_s,
                                u"The file %1 cannot be written: %2"_s,
                                u"No se puede escribir el archivo %1: %2"_s};
const TLangText kCannotReplace = {
    u"Die Datei %1 kann nicht ersetzt werden; das Update wurde zurückgenommen"_s,
    u"The file %1 cannot be replaced; the update was rolled back"_s,
    u"No se puede reemplazar el archivo %1; la actualización se ha revertido"_s};
const TLangText kNotAFile = {u"%1 ist keine gewöhnliche Datei oder kein Ordner im Programmordner"_s,
                             u"%1 is not a plain file or folder in the program folder"_s,
                             u"%1 no es un archivo o carpeta normal en la carpeta del programa"_s};
const TLangText kNoArchive = {u"Das Update-Archiv kann nicht gelesen werden"_s,
                              u"The update archive cannot be read"_s,
                              u"No se puede leer el archivo de actualización"_s};
const TLangText kNotUsersArchive = {
    u"Das Update-Archiv %1 wird nicht installiert: Es muss eine gewöhnliche Datei des Benutzers "
    "sein, der das Update angefordert hat, höchstens %2 MB groß, in einem Ordner, in den nur dieser "
    "Benutzer schreiben kann."_s,
    u"The update archive %1 is not installed: it must be a plain file of the user who asked for "
    "the update, at most %2 MB, in a folder only that user can write to."_s,
    u"El archivo de actualización %1 no se instala: debe ser un archivo normal del usuario que "
    "solicitó la actualización, de %2 MB como máximo, en una carpeta en la que solo ese usuario "
    "pueda escribir."_s};
const TLangText kDigest = {u"Das Update-Archiv ist nicht das heruntergeladene"_s,
                           u"The update archive is not the one downloaded"_s,
                           u"El archivo de actualización no es el descargado"_s};

// The first line of every journal. ReadJournal refuses a file whose first line differs, so
// RecoverInterruptedUpdate then leaves the prefix as it is and returns false.
constexpr const char *kJournalHead = "MEROWIN-UPDATE 1";

// Paths reach the system calls in QFile's file-name encoding, so a name outside ASCII names the
// same file that Qt would open.
QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

QString SysError(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

// Deleters for unique_ptr. zip_discard closes the archive, which is opened read-only, without
// writing anything back. zip_fclose ends the read of one entry.
struct TZipCloser {
  void operator()(zip_t *z) const { zip_discard(z); }
};
struct TZipFileCloser {
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};

// One entry of the plan: what it becomes in the prefix.
struct TPlannedEntry {
  // The entry's position in the archive; ExtractEntry opens the entry again by this index.
  zip_uint64_t Index = 0;
  QString Path;          // relative, "/" separated
  bool Folder = false;   // a folder entry
  // Decides whether the swap moves an old file aside to its ".old" name and whether RollBack puts
  // that file back.
  bool Existed = false;  // the target was there before (files only)
  // For a file that is replaced, this is the installed file's own bits (& 07777). For a new file
  // it is 0755 when the archive marks the entry executable, else 0644.
  mode_t Mode = 0644;
};

struct TPlan {
  std::vector<TPlannedEntry> Entries;
  // Folders that are not in the prefix yet. Each path is walked from its first part forward, so a
  // parent is appended before its child; mkdir in this order works, and RollBack's reverse rmdir
  // reaches children first.
  QStringList NewFolders;  // folders the swap creates, parents first
};

// lstat's file type, or 0 when the path does not exist; other errors throw.
mode_t PathType(const QString &path) {
  // lstat reports a link as a link, not as its target. ENOENT and ENOTDIR both mean nothing is
  // there to replace.
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) == 0) return st.st_mode & S_IFMT;
  if (errno == ENOENT || errno == ENOTDIR) return 0;
  throw EUpdateError(LangStr(kCannotWrite).arg(path, SysError(errno)));
}

// Unix archives keep st_mode in the upper 16 bits of the external attributes. An entry from
// another system, or one whose attributes cannot be read, counts as no link.
bool EntryIsLink(zip_t *z, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return false;
  return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// An entry is executable when any x bit is set. Example: attributes 0100755 << 16 give 0755 & 0111
// = 0111, so the entry is executable.
bool EntryIsExecutable(zip_t *z, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0;
}

// Examples: "bin/app.so" gives "bin/app.old". "bin/app" gives "bin/app.old". For ".hidden" the dot
// is at index 0, which is not greater than -1 + 1, so the result is ".hidden.old". For "x.d/app"
// the dot lies before the slash, so the result is "x.d/app.old".
QString OldName(const QString &path) {
  // The extension replaced by ".old"; a name without one gets it appended.
  const qsizetype slash = path.lastIndexOf(u'/');
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot > slash + 1) return path.left(dot) + u".old"_s;
  return path + u".old"_s;
}

// Checks every entry and every folder on the way before anything changes.
TPlan MakePlan(zip_t *z, const QString &prefix) {
  TPlan plan;
  QSet<QString> names;
  QSet<QString> folders;  // known to be (or become) folders
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // ZIP_FL_ENC_GUESS makes libzip return the name as UTF-8 and guess the encoding when the entry
    // does not state it.
    const char *raw = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!raw) throw EUpdateError(LangStr(kBadArchive).arg(QString::fromUtf8(zip_strerror(z))));
    const QString stored = QString::fromUtf8(raw);
    const QString path = UpdateEntryPath(stored);
    // A link entry would place a link in the prefix, and later files could then be written through
    // it.
    if (path.isEmpty() || EntryIsLink(z, zip_uint64_t(i)))
      throw EUpdateError(LangStr(kBadEntry).arg(stored));
    if (names.contains(path)) throw EUpdateError(LangStr(kDoubleEntry).arg(stored));
    names.insert(path);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0)
      throw EUpdateError(LangStr(kBadArchive).arg(QString::fromUtf8(zip_strerror(z))));
    // Only entries whose stat reports an encryption method are refused; no password is ever given.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      throw EUpdateError(LangStr(kBadEntry).arg(stored));

    TPlannedEntry entry;
    entry.Index = zip_uint64_t(i);
    entry.Path = path;
    // The trailing separator is read from the stored name because UpdateEntryPath drops it.
    entry.Folder = stored.endsWith(u'/') || stored.endsWith(u'\\');

    // Every folder on the way must be a real folder of the prefix (a link
    // there would carry the files elsewhere) or not exist yet.
    const QStringList parts = path.split(u'/');
    QString sofar;
    // A file checks every part but its own name, and a folder entry checks all its parts. Example:
    // "lib/x/a.so" checks "lib" and "lib/x".
    const qsizetype folderParts = entry.Folder ? parts.size() : parts.size() - 1;
    for (qsizetype k = 0; k < folderParts; ++k) {
      sofar = sofar.isEmpty() ? parts[k] : sofar + u'/' + parts[k];
      // A folder already checked for an earlier entry is not checked again with lstat.
      if (folders.contains(sofar)) continue;
      // A file entry that is used as a folder on another entry's way counts as a double. A folder
      // entry may meet its own name.
      if (names.contains(sofar) && sofar != path)
        throw EUpdateError(LangStr(kDoubleEntry).arg(sofar));
      const mode_t type = PathType(prefix + u'/' + sofar);
      if (type == 0) {
        plan.NewFolders.append(sofar);
      } else if (type != S_IFDIR) {
        throw EUpdateError(LangStr(kNotAFile).arg(sofar));
      }
      folders.insert(sofar);
    }
    if (!entry.Folder) {
      // This catches a file whose name an earlier entry already used as a folder on its way.
      if (folders.contains(path)) throw EUpdateError(LangStr(kDoubleEntry).arg(stored));
      const QString target = prefix + u'/' + path;
      struct stat tst {};
      // An existing target must be a regular file; a link, a folder or a device there is refused.
      if (::lstat(Native(target).constData(), &tst) == 0) {
        if (!S_ISREG(tst.st_mode)) throw EUpdateError(LangStr(kNotAFile).arg(path));
        entry.Existed = true;
        // The installed file keeps its rights; a new one takes the archive's.
        entry.Mode = tst.st_mode & 07777;
      } else if (errno == ENOENT) {
        entry.Mode = EntryIsExecutable(z, entry.Index) ? 0755 : 0644;
      } else {
        throw EUpdateError(LangStr(kCannotWrite).arg(target, SysError(errno)));
      }
    }
    plan.Entries.push_back(entry);
  }
  // A file moved aside must not land on a name the update brings.
  for (const TPlannedEntry &e : plan.Entries)
    if (e.Existed && names.contains(OldName(e.Path)))
      throw EUpdateError(LangStr(kDoubleEntry).arg(OldName(e.Path)));
  return plan;
}

// Keeps writing until every byte is written, because write can accept less than it is given. EINTR
// retries the call; any other error throws with path in the message.
void WriteAll(int fd, const char *data, size_t size, const QString &path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EUpdateError(LangStr(kCannotWrite).arg(path, SysError(errno)));
    }
    data += n;
    size -= size_t(n);
  }
}

// Calls fsync on the folder so that the renames and unlinks in it are stored on disk. If the
// folder cannot be opened, this does nothing.
void SyncDir(const QString &dir) {
  const int fd = ::open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Extracts one file entry to path; libzip checks the CRC at its end.
void ExtractEntry(zip_t *z, const TPlannedEntry &entry, const QString &path) {
  // Because of O_EXCL, open fails when path already exists, so nothing is ever written through an
  // existing file or link. The file stays 0600 until fchmod gives it the planned mode after its
  // content is written.
  std::unique_ptr<zip_file_t, TZipFileCloser> in(zip_fopen_index(z, entry.Index, 0));
  if (!in) throw EUpdateError(LangStr(kBadArchive).arg(QString::fromUtf8(zip_strerror(z))));
  const int fd = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EUpdateError(LangStr(kCannotWrite).arg(path, SysError(errno)));
  try {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      // A CRC mismatch at the end of the entry shows up here as a negative read.
      if (n < 0) {
        throw EUpdateError(
            LangStr(kBadArchive)
                .arg(entry.Path + u": "_s + QString::fromUtf8(zip_file_strerror(in.get()))));
      }
      if (n == 0) break;
      WriteAll(fd, buffer.data(), size_t(n), path);
    }
    if (::fchmod(fd, entry.Mode) != 0)
      throw EUpdateError(LangStr(kCannotWrite).arg(path, SysError(errno)));
  } catch (...) {
    ::close(fd);
    throw;
  }
  // close is checked because a write error that was held back can first show up there.
  if (::close(fd) != 0) throw EUpdateError(LangStr(kCannotWrite).arg(path, SysError(errno)));
}

void RemoveTree(const QString &path) {
  // Errors are ignored throughout; a tree that cannot be read or removed stays in place.
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Only our own staging tree is removed this way; links inside are
    // removed as links, never followed.
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(Native(path).constData()), ::closedir);
    if (dir) {
      QStringList names;
      while (const dirent *e = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != u"."_s && name != u".."_s) names.append(name);
      }
      // All names are gathered and the handle is closed before recursing, so open handles do not
      // pile up with the tree's depth.
      dir.reset();
      for (const QString &name : names) RemoveTree(path + u'/' + name);
    }
    ::rmdir(Native(path).constData());
  } else {
    ::unlink(Native(path).constData());
  }
}

// The journal: the head line, then "D <folder>" for each folder the swap
// creates and "F <0|1> <file>" for each file (1: a file was there before),
// in swap order. Written whole before the first rename.
void WriteJournal(const QString &prefix, const TPlan &plan) {
  // Example: with the new folder "share/x", a replaced "app.bin" and a new "share/x/a.dat", the
  // journal reads the head line, then "D share/x", "F 1 app.bin" and "F 0 share/x/a.dat".
  QByteArray text = QByteArray(kJournalHead) + '\n';
  for (const QString &folder : plan.NewFolders) text += "D " + folder.toUtf8() + '\n';
  for (const TPlannedEntry &e : plan.Entries) {
    if (e.Folder) continue;
    text += QByteArray("F ") + (e.Existed ? '1' : '0') + ' ' + e.Path.toUtf8() + '\n';
  }
  const QString journal = UpdateJournalPath(prefix);
  const QString temp = journal + u".tmp"_s;
  ::unlink(Native(temp).constData());
  const int fd = ::open(Native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EUpdateError(LangStr(kCannotWrite).arg(temp, SysError(errno)));
  try {
    WriteAll(fd, text.constData(), size_t(text.size()), temp);
    if (::fsync(fd) != 0) throw EUpdateError(LangStr(kCannotWrite).arg(temp, SysError(errno)));
  } catch (...) {
    ::close(fd);
    ::unlink(Native(temp).constData());
    throw;
  }
  ::close(fd);
  // The content is synced before the rename, and the folder is synced after it, so the journal is
  // either complete or absent.
  if (::rename(Native(temp).constData(), Native(journal).constData()) != 0) {
    const int code = errno;
    ::unlink(Native(temp).constData());
    throw EUpdateError(LangStr(kCannotWrite).arg(journal, SysError(code)));
  }
  SyncDir(prefix);
}

struct TJournal {
  QStringList Folders;
  std::vector<std::pair<bool, QString>> Files;  // existed before, path
};

// Returns false when the file cannot be opened, when its first line is not the head, or when any
// line is of an unknown form. An "F" line needs a space at index 3, as in "F 1 app.bin". The empty
// line after the final newline is skipped.
bool ReadJournal(const QString &path, TJournal &journal) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QList<QByteArray> lines = file.readAll().split('\n');
  if (lines.isEmpty() || lines[0] != kJournalHead) return false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray &line = lines[i];
    if (line.isEmpty()) continue;
    if (line.startsWith("D ")) {
      journal.Folders.append(QString::fromUtf8(line.mid(2)));
    } else if (line.size() > 4 && line.startsWith("F ") && line[3] == ' ') {
      journal.Files.emplace_back(line[2] == '1', QString::fromUtf8(line.mid(4)));
    } else {
      return false;
    }
  }
  return true;
}

// Uses lstat, so a link that points nowhere still counts as existing.
bool Exists(const QString &path) {
  struct stat st {};
  return ::lstat(Native(path).constData(), &st) == 0;
}

// Undoes the swap described by the journal, whatever part of it was done.
// Each file is in one of three states: untouched (staged copy present,
// target the old file), moved aside (staged present, target gone, ".old"
// the old file) or swapped (staged gone, target the new file). Undoing a
// swap moves the new file back to the staging folder, so running this
// again after an interruption finds the same states.
bool RollBack(const QString &prefix, const TJournal &journal) {
  // Files are undone in reverse swap order. Step one moves a new file that is in place back to
  // staging; step two renames ".old" back for files that existed. A failed rename is logged at
  // level 3 and clears the result, but the other files are still tried.
  const QString staging = UpdateStagingDir(prefix);
  bool complete = true;
  for (auto it = journal.Files.rbegin(); it != journal.Files.rend(); ++it) {
    const auto &[existed, rel] = *it;
    const QString target = prefix + u'/' + rel;
    const QString staged = staging + u"/files/"_s + rel;
    const QString old = prefix + u'/' + OldName(rel);
    if (!Exists(staged) && Exists(target)) {
      if (::rename(Native(target).constData(), Native(staged).constData()) != 0) {
        LogMessage(
            3, u"Update rollback: %1 could not be moved back: %2"_s.arg(target, SysError(errno)));
        complete = false;
        continue;
      }
    }
    if (existed && !Exists(target) && Exists(old)) {
      if (::rename(Native(old).constData(), Native(target).constData()) != 0) {
        LogMessage(3,
                   u"Update rollback: %1 could not be restored: %2"_s.arg(target, SysError(errno)));
        complete = false;
      }
    }
  }
  // Folders are removed in reverse order. rmdir fails on a folder that still holds files, so such
  // a folder stays; this does not change the result.
  for (auto it = journal.Folders.rbegin(); it != journal.Folders.rend(); ++it)
    ::rmdir(Native(prefix + u'/' + *it).constData());
  return complete;
}

// The failing step of a swap: the rollback has run when this throws.
[[noreturn]] void FailSwap(const QString &prefix, const TPlan &plan, const QString &rel) {
  // The journal is read back from disk, so the undo follows what was stored before the first
  // rename.
  TJournal journal;
  ReadJournal(UpdateJournalPath(prefix), journal);
  const bool complete = RollBack(prefix, journal);
  // Only after a complete rollback are the journal and staging removed. Otherwise both stay, and
  // RecoverInterruptedUpdate tries again at a later start.
  if (complete) {
    ::unlink(Native(UpdateJournalPath(prefix)).constData());
    SyncDir(prefix);
    RemoveTree(UpdateStagingDir(prefix));
  }
  (void)plan;
  throw EUpdateError(LangStr(kCannotReplace).arg(rel));
}

}  // namespace

QString UpdateStagingDir(const QString &prefix) {
  // The staging folder and the journal sit inside the prefix, so the swap's renames stay within
  // one folder tree.
  return prefix + u"/.merowin-update"_s;
}

QString UpdateJournalPath(const QString &prefix) {
  return prefix + u"/.merowin-update.journal"_s;
}

// Returns the relative "/"-separated name, or an empty string when the name is refused. Examples:
// "bin\\app" becomes "bin/app" and "lib/" becomes "lib". "/etc/x", "C:x", "a/../b", "a//b", "a:b"
// and any name with a control character give "".
QString UpdateEntryPath(const QString &storedName) {
  QString name = storedName;
  name.replace(u'\\', u'/');
  if (name.isEmpty() || name.startsWith(u'/')) return {};
  if (name.size() >= 2 && name[1] == u':' && name[0].isLetter()) return {};
  if (name.endsWith(u'/')) name.chop(1);
  if (name.isEmpty()) return {};
  for (const QString &part : name.split(u'/')) {
    if (part.isEmpty() || part == u"."_s || part == u".."_s) return {};
    if (part.contains(u':')) return {};  // a drive or a stream name
    for (const QChar c : part)
      if (c.unicode() < 0x20) return {};
  }
  // The staging folder and the journal belong to the installer.
  if (name.startsWith(u".merowin-update"_s)) return {};
  return name;
}

namespace {

// Lower-case hexadecimal SHA-256 of what is left to read through fd.
QString DescriptorSha256Hex(int fd) {
  // Hashing starts at the descriptor's current offset and reads to the end. The result is empty
  // when the context cannot be set up or a read fails; otherwise it holds 64 hex characters.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

}  // namespace

QString FileSha256Hex(const QString &path) {
  // Opens any kind of file and follows links; the result is empty when the file cannot be opened.
  const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const QString digest = DescriptorSha256Hex(fd);
  ::close(fd);
  return digest;
}

QString OwnFileSha256Hex(const QString &path, TFileIdentity *identity) {
  // O_NOFOLLOW refuses a link as the last part. O_NONBLOCK keeps a FIFO from blocking the open
  // before fstat refuses it.
  const int fd =
      ::open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  QString digest;
  // Only a regular file of the effective user, with one link and not writable by group or others,
  // is hashed. identity records its device and inode for RemoveFileIfSame.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      st.st_nlink == 1 && (st.st_mode & 022) == 0) {
    digest = DescriptorSha256Hex(fd);
    if (identity) *identity = {st.st_dev, st.st_ino};
  }
  ::close(fd);
  return digest;
}

bool RemoveFileIfSame(const QString &path, const TFileIdentity &identity) {
  struct stat st {};
  const QByteArray name = Native(path);
  // The file is removed only while the name still leads to the recorded device and inode;
  // otherwise the result is false and nothing is removed.
  if (::lstat(name.constData(), &st) != 0 || st.st_dev != identity.Device ||
      st.st_ino != identity.Inode)
    return false;
  return ::unlink(name.constData()) == 0;
}

namespace {

// The way to a user's archive: every folder root's or the user's, nobody
// else may write in it, or, short of the archive's own folder, others may
// only add to it under the sticky bit.
bool FolderOnTheWay(const struct stat &st, uid_t user, bool last) {
  // Example: /tmp owned by root with mode 1777 is writable by others but sticky, so it passes on
  // the way and is refused as the archive's own folder. A folder owned by a third user is always
  // refused.
  if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != user)) return false;
  if ((st.st_mode & 022) == 0) return true;
  return !last && (st.st_mode & S_ISVTX);
}

}  // namespace

TUsersArchive::TUsersArchive(const QString &path, uid_t user) {
  // The path must be absolute, with no "." or ".." parts. Empty parts, as in "//", are skipped.
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  const auto refuse = [&] {
    FError = LangStr(kNotUsersArchive).arg(path).arg(kMaxUpdateArchiveBytes >> 20);
  };
  if (!path.startsWith(u'/') || parts.isEmpty() || parts.contains(u".."_s) ||
      parts.contains(u"."_s)) {
    refuse();
    return;
  }
  int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  // The walk starts at "/" and goes down with openat and O_NOFOLLOW, one held folder at a time, so
  // each folder is checked through its open handle and not by its name again. At step i, folder
  // holds parts[i]; when i is the last index, it is the archive's own folder.
  for (qsizetype i = 0; folder >= 0; ++i) {
    if (::fstat(folder, &st) != 0 || !FolderOnTheWay(st, user, i + 1 == parts.size())) break;
    if (i + 1 == parts.size()) {
      FName = Native(parts[i]);
      const int fd = ::openat(folder, FName.constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      // This accepts only a regular file of the user, with one link, not writable by group or
      // others, and no larger than kMaxUpdateArchiveBytes. The folder and file handles are kept
      // until the destructor closes them.
      if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user &&
          st.st_nlink == 1 && (st.st_mode & 022) == 0 && st.st_size <= kMaxUpdateArchiveBytes) {
        FFolder = folder;
        FFile = fd;
        return;
      }
      if (fd >= 0) ::close(fd);
      break;
    }
    const int next = ::openat(folder, Native(parts[i]).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    folder = next;
  }
  if (folder >= 0) ::close(folder);
  // Any failure on the way leaves both handles unset and fills FError. The size in the message is
  // the byte cap shifted right by 20, that is, in MB.
  refuse();
}

TUsersArchive::~TUsersArchive() {
  if (FFile >= 0) ::close(FFile);
  if (FFolder >= 0) ::close(FFolder);
}

bool TUsersArchive::Remove() const {
  struct stat opened {}, named {};
  // The archive is removed only when the name in the held folder still refers to the opened file.
  // unlinkat works relative to that folder's handle, so renaming a folder above it cannot redirect
  // the removal.
  if (FFile < 0 || ::fstat(FFile, &opened) != 0 ||
      ::fstatat(FFolder, FName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return false;
  return ::unlinkat(FFolder, FName.constData(), 0) == 0;
}

// Copies from the current offset of in into target, which is created anew, and hashes the same
// bytes on the way. Any failure removes target and leaves the reason in error.
bool CopyVerifiedArchive(int in, const QString &expectedHex, const QString &target,
                         QString &error) {
  error.clear();
  ::unlink(Native(target).constData());
  const int out = ::open(Native(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    error = LangStr(kCannotWrite).arg(target, SysError(errno));
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::vector<char> buffer(1 << 20);
  qint64 total = 0;
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // The cap is checked before a chunk is hashed or written, so target never grows past
    // kMaxUpdateArchiveBytes. Too much input is reported as the wrong archive.
    total += n > 0 ? n : 0;
    if (n < 0 || total > kMaxUpdateArchiveBytes) {
      error = LangStr(n < 0 ? kNoArchive : kDigest);
      ok = false;
      break;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(n));
    try {
      WriteAll(out, buffer.data(), size_t(n), target);
    } catch (const EUpdateError &e) {
      error = e.Message();
      ok = false;
    }
  }
  if (::close(out) != 0 && ok) {
    error = LangStr(kCannotWrite).arg(target, SysError(errno));
    ok = false;
  }
  if (ok) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    // The expected digest is compared without regard to case, so an upper-case expected value
    // matches; its length must equal the 64 characters of the digest.
    if (expectedHex.size() != hex.size() || expectedHex.toLower().toLatin1() != hex) {
      error = LangStr(kDigest);
      ok = false;
    }
  }
  if (!ok) ::unlink(Native(target).constData());
  return ok;
}

// Without a journal, only the leftover temporary journal and the staging folder are removed, and
// the result is true. An unreadable journal or an incomplete rollback returns false and leaves the
// journal and staging in place.
bool RecoverInterruptedUpdate(const QString &prefix) {
  const QString journalPath = UpdateJournalPath(prefix);
  if (Exists(journalPath)) {
    TJournal journal;
    if (!ReadJournal(journalPath, journal)) {
      LogMessage(3, u"Update journal %1 is unreadable; nothing rolled back"_s.arg(journalPath));
      return false;
    }
    LogMessage(2, u"Rolling back an interrupted update in %1"_s.arg(prefix));
    if (!RollBack(prefix, journal)) return false;
    ::unlink(Native(journalPath).constData());
    SyncDir(prefix);
  }
  ::unlink(Native(journalPath + u".tmp"_s).constData());
  RemoveTree(UpdateStagingDir(prefix));
  return true;
}

// Returns true when OwnExecutable was among the extracted files. Throws EUpdateError on any
// failure. Once the swap has begun, it throws only after the rollback has run.
bool InstallUpdateArchive(const TUpdateInstallOptions &options) {
  const QString prefix = options.Prefix;
  if (!RecoverInterruptedUpdate(prefix))
    throw EUpdateError(LangStr(kCannotReplace).arg(UpdateJournalPath(prefix)));

  int error = 0;
  std::unique_ptr<zip_t, TZipCloser> z(
      zip_open(Native(options.Archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const QString reason = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    throw EUpdateError(LangStr(kBadArchive).arg(reason));
  }
  const TPlan plan = MakePlan(z.get(), prefix);
  const int total = int(plan.Entries.size());
  if (options.Progress) options.Progress(0, total);

  // Extraction into the staging folder: the prefix is not touched yet.
  const QString staging = UpdateStagingDir(prefix);
  const QString files = staging + u"/files"_s;
  // mkdir fails if staging is already there; the recovery above has just removed it.
  if (::mkdir(Native(staging).constData(), 0700) != 0)
    throw EUpdateError(LangStr(kCannotWrite).arg(staging, SysError(errno)));
  bool restart = false;
  try {
    if (::mkdir(Native(files).constData(), 0700) != 0)
      throw EUpdateError(LangStr(kCannotWrite).arg(files, SysError(errno)));
    QSet<QString> made;
    int done = 0;
    for (const TPlannedEntry &entry : plan.Entries) {
      const QStringList parts = entry.Path.split(u'/');
      QString dir = files;
      for (qsizetype k = 0; k + 1 < parts.size(); ++k) {
        dir += u'/' + parts[k];
        if (made.contains(dir)) continue;
        // EEXIST is accepted, and made skips folders already created for an earlier entry. A
        // folder entry's own folder is not made here, because the swap creates real folders from
        // NewFolders.
        if (::mkdir(Native(dir).constData(), 0755) != 0 && errno != EEXIST)
          throw EUpdateError(LangStr(kCannotWrite).arg(dir, SysError(errno)));
        made.insert(dir);
      }
      if (!entry.Folder) {
        ExtractEntry(z.get(), entry, files + u'/' + entry.Path);
        if (!options.OwnExecutable.isEmpty() && entry.Path == options.OwnExecutable) restart = true;
      }
      // Progress gets 0 first and then the running count after each entry, folder entries
      // included, up to total.
      if (options.Progress) options.Progress(++done, total);
    }
  } catch (...) {
    RemoveTree(staging);
    throw;
  }
  // The archive is closed before the swap, since the swap only renames staged files.
  z.reset();

  // The swap: journal first, then renames only.
  try {
    WriteJournal(prefix, plan);
  } catch (...) {
    RemoveTree(staging);
    throw;
  }
  int step = 0;
  // BeforeRename receives a running step number that counts renames only. When it returns false,
  // the rename fails as if with EIO, which leads into FailSwap's rollback.
  auto rename = [&](const QString &from, const QString &to) {
    if (options.BeforeRename && !options.BeforeRename(step++)) {
      errno = EIO;
      return false;
    }
    return ::rename(Native(from).constData(), Native(to).constData()) == 0;
  };
  // New folders are made first so that every file's parent exists; EEXIST is accepted.
  for (const QString &folder : plan.NewFolders) {
    const QString path = prefix + u'/' + folder;
    if (::mkdir(Native(path).constData(), 0755) != 0 && errno != EEXIST)
      FailSwap(prefix, plan, folder);
  }
  for (const TPlannedEntry &entry : plan.Entries) {
    if (entry.Folder) continue;
    const QString target = prefix + u'/' + entry.Path;
    if (entry.Existed) {
      const QString old = prefix + u'/' + OldName(entry.Path);
      // An ".old" of an earlier update gives way; it must be a plain file.
      struct stat ost {};
      // An ".old" left by an earlier update is replaced only if it is a regular file; anything
      // else stops the swap.
      if (::lstat(Native(old).constData(), &ost) == 0) {
        if (!S_ISREG(ost.st_mode) || ::unlink(Native(old).constData()) != 0)
          FailSwap(prefix, plan, entry.Path);
      }
      // The old file is moved aside before the new one comes in. If the process stops between
      // these two renames, the file is in the moved-aside state that RollBack undoes.
      if (!rename(target, old)) FailSwap(prefix, plan, entry.Path);
    }
    if (!rename(files + u'/' + entry.Path, target)) FailSwap(prefix, plan, entry.Path);
  }
  // Committed: the journal goes first, then the leftovers.
  ::unlink(Native(UpdateJournalPath(prefix)).constData());
  // Once the journal is gone, a later recovery no longer undoes this update. The ".old" files stay
  // in the prefix.
  SyncDir(prefix);
  RemoveTree(staging);
  return restart;
}
