/*
 * Works on the database file only through a descriptor of its folder. Reach opens that folder
 * once, by the program's rule for links, and every place made from it with Beside or by copying
 * shares the descriptor through a shared_ptr. Stat, access checks, unlink and rename then act on a
 * name inside that descriptor with the *at calls and never follow a link at the final name.
 * DatabaseFileRefusal and DatabaseWriteObstacles check the file and its -wal, -shm and -journal
 * files. They build texts in the interface language that name the file, its owner, group and mode,
 * and the change to make, choosing a group-wide change when the folder is shared by the program's
 * group.
 */
#include "core/db/DatabasePlace.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/db/DbErrors.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "platform/PlatformPaths.h"

using namespace Qt::StringLiterals;

// Each suffix is appended to the database file's full name, so "client.db" has "client.db-wal",
// "client.db-shm" and "client.db-journal" beside it.
const QStringList kDatabaseSideFiles = {u"-wal"_s, u"-shm"_s, u"-journal"_s};

namespace {

const TLangText kLinkAtName = {
    u"Die Datenbank %1 ist ein Verweis (symbolischer Link) und wird nicht geöffnet. Legen Sie "
    u"die Datenbankdatei selbst an diese Stelle (ein Ordner auf ihrem Weg darf ein Verweis "
    u"sein, den der Administrator angelegt hat)."_s,
    u"The database %1 is a symbolic link and is not opened. Put the database file itself in "
    u"its place (a folder on its way may be a link the administrator placed)."_s,
    u"La base de datos %1 es un enlace simbólico y no se abre. Coloque allí el propio archivo "
    u"de la base de datos (una carpeta en su camino puede ser un enlace que colocó el "
    u"administrador)."_s};
const TLangText kSideFileNoPlainFile = {
    u"Neben der Datenbank liegt %1, und das ist keine gewöhnliche Datei (sondern ein Verweis, "
    u"eine Pipe oder ein Ordner): Solange es dort liegt, kann die Datenbank nicht verwendet "
    u"werden. Entfernen Sie es, während kein Merowin-Programm die Datenbank geöffnet hat."_s,
    u"Beside the database lies %1, which is no plain file (but a link, a pipe or a folder): "
    u"while it is there, the database cannot be used. Remove it while no Merowin program has "
    u"the database open."_s,
    u"Junto a la base de datos está %1, que no es un archivo normal (sino un enlace, una "
    u"tubería o una carpeta): mientras esté allí, no se puede usar la base de datos. Elimínelo "
    u"mientras ningún programa Merowin tenga abierta la base de datos."_s};
// %1 is the path, %2 to %4 the owner, group and mode in the order OwnerGroupMode gives them, and
// %5 the change text; "\r\r" starts a new paragraph.
const TLangText kReadOnlyDatabase = {
    u"Die Datenbank %1 gehört %2 (Gruppe %3, Rechte %4), und dieses Konto darf sie nur lesen: "
    u"Änderungen können nicht gespeichert werden.\r\r%5"_s,
    u"The database %1 belongs to %2 (group %3, mode %4), and this account may only read it: "
    u"no change can be saved.\r\r%5"_s,
    u"La base de datos %1 pertenece a %2 (grupo %3, permisos %4), y esta cuenta solo puede "
    u"leerla: no se puede guardar ningún cambio.\r\r%5"_s};
const TLangText kBlockingSideFile = {
    u"Neben der Datenbank liegt die Datei %1, die %2 gehört (Gruppe %3, Rechte %4) und die "
    u"dieses Konto nicht schreiben darf: Änderungen an der Datenbank können nicht gespeichert "
    u"werden.\r\r%5"_s,
    u"Beside the database lies the file %1, which belongs to %2 (group %3, mode %4) and which "
    u"this account may not write: no change to the database can be saved.\r\r%5"_s,
    u"Junto a la base de datos está el archivo %1, que pertenece a %2 (grupo %3, permisos %4) "
    u"y que esta cuenta no puede escribir: no se puede guardar ningún cambio en la base de "
    u"datos.\r\r%5"_s};
// What to change in a folder the group shares: the database ...
const TLangText kGiveDatabaseToGroup = {
    u"Der Administrator (root) gibt sie der Gruppe „%1“ mit:\r    chgrp %1 \"%2\"\r    chmod "
    u"660 \"%2\""_s,
    u"The administrator (root) gives it to the group \"%1\" with:\r    chgrp %1 \"%2\"\r    "
    u"chmod 660 \"%2\""_s,
    u"El administrador (root) se la da al grupo «%1» con:\r    chgrp %1 \"%2\"\r    chmod 660 "
    u"\"%2\""_s};
// ... a file beside it, which may also go while nobody uses the database ...
const TLangText kGiveSideFileToGroup = {
    u"%3 oder der Administrator (root) gibt sie der Gruppe „%1“ mit:\r    chgrp %1 \"%2\"\r    "
    u"chmod 660 \"%2\"\roder entfernt sie, während kein Merowin-Programm die Datenbank geöffnet "
    u"hat."_s,
    u"%3 or the administrator (root) gives it to the group \"%1\" with:\r    chgrp %1 \"%2\"\r "
    u"   chmod 660 \"%2\"\ror removes it while no Merowin program has the database open."_s,
    u"%3 o el administrador (root) se lo da al grupo «%1» con:\r    chgrp %1 \"%2\"\r    chmod "
    u"660 \"%2\"\ro lo elimina mientras ningún programa Merowin tenga abierta la base de "
    u"datos."_s};
// ... and in a folder of one user.
const TLangText kGiveWriteAccess = {
    u"Ihr Besitzer oder der Administrator (root) gibt diesem Konto das Recht, sie zu "
    u"schreiben."_s,
    u"Its owner or the administrator (root) gives this account the right to write it."_s,
    u"Su propietario o el administrador (root) da a esta cuenta permiso de escritura."_s};

// The system calls take byte names, so the Qt name is converted with Qt's file name encoding
// before each *at call.
QByteArray Native(const QString &name) {
  return QFile::encodeName(name);
}

// AT_EACCESS checks the effective user and group, which decide real opens; AT_SYMLINK_NOFOLLOW
// checks a link at the name itself. On failure errno is left for the caller: DatabaseFileRefusal
// hands it to FileErrorText, and DatabaseWriteObstacles tests it for EROFS.
bool MayAccess(const TDatabasePlace &file, int mode) {
  return ::faccessat(file.Folder(), Native(file.Name()).constData(), mode,
                     AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder of the file at path, opened by the program's rule for links;
// -1 with errno otherwise. An empty path names no file (not the current
// folder as an entry of its parent).
int OpenFolderOf(const QString &path, QString *folder, QString *name) {
  if (path.isEmpty()) {
    errno = ENOENT;
    return -1;
  }
  // A relative path is made absolute against the current folder and cleaned before it is split, so
  // "a/../b.db" with current folder "/srv" is reached as "/srv/b.db".
  platform::SplitPath(QDir::cleanPath(QDir::current().absoluteFilePath(path)), folder, name);
  return platform::OpenFolderNoFollow(*folder);
}

}  // namespace

TDatabasePlace TDatabasePlace::Reach(const QString &path) {
  QString folder, name;
  // Held through a shared_ptr so that every place made from this one with Beside uses the same
  // open folder.
  auto fd = std::make_shared<platform::UniqueFd>(OpenFolderOf(path, &folder, &name));
  if (!fd->valid()) throw EDatabaseFileError(FileErrorText(path, errno));
  return TDatabasePlace(std::move(fd), folder, name);
}

TDatabasePlace::TDatabasePlace(std::shared_ptr<const platform::UniqueFd> folder,
                               const QString &folderPath, const QString &name)
    : folder_(std::move(folder)), folderPath_(folderPath), name_(name) {}

// Built from the folder's path text, for messages only; the file operations use the descriptor, so
// this text can name another file if the folder is renamed later.
QString TDatabasePlace::Path() const {
  return QDir(folderPath_).filePath(name_);
}

TDatabasePlace TDatabasePlace::Beside(const QString &name) const {
  return TDatabasePlace(folder_, folderPath_, name);
}

bool TDatabasePlace::Stat(struct stat *st) const {
  return ::fstatat(Folder(), Native(name_).constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TDatabasePlace::Exists() const {
  struct stat st;
  return Stat(&st);
}

// ENOENT counts as success, so removing a name that is already gone returns true. Flags 0 make
// unlinkat refuse a folder.
bool TDatabasePlace::Remove() const {
  return ::unlinkat(Folder(), Native(name_).constData(), 0) == 0 || errno == ENOENT;
}

// The results are ignored: the side files are removed even when removing the database file itself
// fails.
void TDatabasePlace::RemoveWithSideFiles() const {
  Remove();
  for (const QString &side : kDatabaseSideFiles) Beside(name_ + side).Remove();
}

// Both sides use the same folder descriptor, so the file only changes name within the folder it
// was reached in.
bool TDatabasePlace::Rename(const QString &to, platform::TPlaceMode mode) const {
  return platform::RenameAt(Folder(), name_, Folder(), to, mode);
}

bool DatabaseFileExists(const QString &path) {
  QString folder, name;
  // A descriptor of its own, held only for this check and not shared with any TDatabasePlace.
  const platform::UniqueFd fd(OpenFolderOf(path, &folder, &name));
  if (!fd.valid()) {
    // A folder that is not there yet holds no file; it is made with it.
    if (errno == ENOENT) return false;
    throw EDatabaseFileError(FileErrorText(path, errno));
  }
  struct stat st;
  // The name is not followed, so a link or a folder at the name counts as existing too.
  return ::fstatat(fd.get(), Native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// What to change, and who: the group's name when the folder is shared by
// the program's group, else empty.
QString SharingGroup(const TDatabasePlace &file) {
  // The folder's group is taken from fstat of the held descriptor. A name is given only when fstat
  // succeeds and the folder counts as shared; otherwise the one-user change text is chosen.
  struct stat folder;
  return ::fstat(file.Folder(), &folder) == 0 &&
                 platform::IsSharedFolder(platform::DescriptorPath(file.Folder()))
             ? GroupNameOf(folder.st_gid)
             : QString();
}

// The side file (a plain file, st its status) that this account may not
// write, told with its owner and what to change.
QString BlockingSideFile(const TDatabasePlace &side, const struct stat &st) {
  const QStringList who = OwnerGroupMode(st);
  const QString group = SharingGroup(side);
  const QString change = group.isEmpty()
                             ? LangStr(kGiveWriteAccess)
                             : LangStr(kGiveSideFileToGroup).arg(group, side.Path(), who[0]);
  return LangStr(kBlockingSideFile).arg(side.Path(), who[0], who[1], who[2], change);
}

}  // namespace

// Checks run in order and the first problem found is returned. A link is tested before S_ISREG
// because the status describes the link itself. A missing database file skips straight to the side
// files.
QString DatabaseFileRefusal(const TDatabasePlace &file) {
  struct stat st;
  if (file.Stat(&st)) {
    if (S_ISLNK(st.st_mode)) return LangStr(kLinkAtName).arg(file.Path());
    // EINVAL stands for "not a plain file", so FileErrorText gives its general text for a folder,
    // pipe or device at the name.
    if (!S_ISREG(st.st_mode)) return FileErrorText(file.Path(), EINVAL);
    if (!MayAccess(file, R_OK)) return FileErrorText(file.Path(), errno);
  }
  // Only the right to read is checked here; side files this account may read but not write are
  // reported by DatabaseWriteObstacles instead.
  for (const QString &suffix : kDatabaseSideFiles) {
    const TDatabasePlace side = file.Beside(file.Name() + suffix);
    if (!side.Stat(&st)) continue;
    if (!S_ISREG(st.st_mode)) return LangStr(kSideFileNoPlainFile).arg(side.Path());
    // The engine cannot use the database without reading it.
    if (!MayAccess(side, R_OK)) return BlockingSideFile(side, st);
  }
  return {};
}

// Unlike DatabaseFileRefusal, this gathers every obstacle and joins them with an empty line
// between, so one message can name the database and several side files.
QString DatabaseWriteObstacles(const TDatabasePlace &file) {
  QStringList told;
  struct stat st;
  // (One this account may not even read is refused when it is opened.)
  if (file.Stat(&st) && S_ISREG(st.st_mode) && MayAccess(file, R_OK) && !MayAccess(file, W_OK)) {
    // errno still comes from the failed write check. A read-only file system cannot be cured by
    // owner or mode changes, so only that text is returned and the side files are not examined.
    if (errno == EROFS) return FileErrorText(file.Path(), EROFS);
    const QString group = SharingGroup(file);
    const QString change = group.isEmpty() ? LangStr(kGiveWriteAccess)
                                           : LangStr(kGiveDatabaseToGroup).arg(group, file.Path());
    const QStringList who = OwnerGroupMode(st);
    told << LangStr(kReadOnlyDatabase).arg(file.Path(), who[0], who[1], who[2], change);
  }
  for (const QString &suffix : kDatabaseSideFiles) {
    const TDatabasePlace side = file.Beside(file.Name() + suffix);
    // A side file needs both reading and writing; one missing either right is reported.
    if (side.Stat(&st) && S_ISREG(st.st_mode) && !MayAccess(side, R_OK | W_OK))
      told << BlockingSideFile(side, st);
  }
  return told.join(u"\r\r"_s);
}
