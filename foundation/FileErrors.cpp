#include "foundation/FileErrors.h"

#include "foundation/Language.h"
#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const TLangText kForeignLink = {
    u"\"%1\" kann nicht verwendet werden: Auf dem Weg dorthin steht ein Verweis (symbolischer "
    u"Link), den ein anderes Konto angelegt haben kann, und das Programm folgt ihm nicht. "
    u"Ersetzen Sie den Verweis durch den Ordner selbst, oder lassen Sie ihn vom Administrator "
    u"(root) anlegen."_s,
    u"\"%1\" cannot be used: on its way stands a link (symbolic link) that another account may "
    u"have placed, and the program does not follow it. Replace the link by the folder itself, "
    u"or have the administrator (root) place it."_s,
    u"No se puede usar \"%1\": en su camino hay un enlace (simbólico) que otra cuenta puede "
    u"haber colocado, y el programa no lo sigue. Sustituya el enlace por la propia carpeta o "
    u"pida al administrador (root) que lo cree."_s};
const TLangText kForeignLinkNamed = {
    u"\"%1\" kann nicht verwendet werden: \"%2\" auf dem Weg dorthin ist ein Verweis (symbolischer "
    u"Link), den ein anderes Konto angelegt haben kann, und das Programm folgt ihm nicht. "
    u"Ersetzen Sie den Verweis durch den Ordner selbst, oder lassen Sie ihn vom Administrator "
    u"(root) anlegen."_s,
    u"\"%1\" cannot be used: \"%2\" on its way is a link (symbolic link) that another account "
    u"may have placed, and the program does not follow it. Replace the link by the folder "
    u"itself, or have the administrator (root) place it."_s,
    u"No se puede usar \"%1\": \"%2\" en su camino es un enlace (simbólico) que otra cuenta puede "
    u"haber colocado, y el programa no lo sigue. Sustituya el enlace por la propia carpeta o "
    u"pida al administrador (root) que lo cree."_s};
const TLangText kLinkLoop = {
    u"\"%1\" kann nicht verwendet werden: Auf dem Weg dorthin folgen zu viele Verweise "
    u"(symbolische Links) aufeinander, oder sie bilden einen Kreis. Ersetzen Sie einen der "
    u"Verweise durch den Ordner selbst."_s,
    u"\"%1\" cannot be used: on its way too many links (symbolic links) follow one another, or "
    u"they form a loop. Replace one of the links by the folder itself."_s,
    u"No se puede usar \"%1\": en su camino se suceden demasiados enlaces (simbólicos) o forman "
    u"un bucle. Sustituya uno de los enlaces por la propia carpeta."_s};
const TLangText kAnotherUsersFolder = {
    u"Der Ordner \"%1\" gehört einem anderen Benutzer und wird nicht verwendet. Lassen Sie ihn "
    u"vom Administrator der Gruppe des Programms geben (Modus 2770) oder entfernen."_s,
    u"The folder \"%1\" belongs to another user and is not used. Have the administrator give "
    u"it to the program's group (mode 2770) or remove it."_s,
    u"La carpeta \"%1\" pertenece a otro usuario y no se usa. Pida al administrador que la "
    u"asigne al grupo del programa (modo 2770) o que la elimine."_s};
const TLangText kOpenFolder = {
    u"Der Ordner \"%1\" wird nicht verwendet: Andere Konten als Sie, root und die Gruppe des "
    u"Programms dürfen darin ändern. Lassen Sie ihn vom Administrator der Gruppe des Programms "
    u"geben (Modus 2770) oder für andere schließen."_s,
    u"The folder \"%1\" is not used: accounts other than you, root and the program's group may "
    u"change it. Have the administrator give it to the program's group (mode 2770) or close it "
    u"to others."_s,
    u"La carpeta \"%1\" no se usa: otras cuentas aparte de usted, root y el grupo del programa "
    u"pueden modificarla. Pida al administrador que la asigne al grupo del programa (modo 2770) "
    u"o que la cierre a los demás."_s};
const TLangText kNoAccess = {
    u"\"%1\" kann nicht verwendet werden: Die Zugriffsrechte fehlen. Lassen Sie sich vom "
    u"Administrator Lese- und Schreibrechte geben."_s,
    u"\"%1\" cannot be used: access is denied. Ask the administrator for read and write "
    u"access."_s,
    u"No se puede usar \"%1\": acceso denegado. Pida al administrador permisos de lectura y "
    u"escritura."_s};
const TLangText kMissing = {u"\"%1\" ist nicht vorhanden."_s, u"\"%1\" does not exist."_s,
                            u"\"%1\" no existe."_s};
const TLangText kNoFolderOnTheWay = {
    u"\"%1\" kann nicht verwendet werden: Ein Teil des Pfades ist kein Ordner."_s,
    u"\"%1\" cannot be used: a part of its path is no folder."_s,
    u"No se puede usar \"%1\": una parte de su ruta no es una carpeta."_s};
const TLangText kNoPlainFile = {
    u"\"%1\" ist keine gewöhnliche Datei (sondern ein Ordner, eine Pipe oder ein Gerät) und "
    u"wird nicht geöffnet."_s,
    u"\"%1\" is no plain file (but a folder, a pipe or a device) and is not opened."_s,
    u"\"%1\" no es un archivo normal (sino una carpeta, una tubería o un dispositivo) y no se "
    u"abre."_s};
const TLangText kReadOnlyFileSystem = {
    u"\"%1\" kann nicht geschrieben werden: Das Dateisystem ist schreibgeschützt."_s,
    u"\"%1\" cannot be written: the file system is read-only."_s,
    u"No se puede escribir \"%1\": el sistema de archivos es de solo lectura."_s};
const TLangText kDiskFull = {
    u"\"%1\" kann nicht geschrieben werden: Der Datenträger ist voll. Schaffen Sie Platz und "
    u"versuchen Sie es erneut."_s,
    u"\"%1\" cannot be written: the disk is full. Free some space and try again."_s,
    u"No se puede escribir \"%1\": el disco está lleno. Libere espacio e inténtelo de nuevo."_s};
const TLangText kTooLarge = {u"\"%1\" ist zu groß."_s, u"\"%1\" is too large."_s,
                             u"\"%1\" es demasiado grande."_s};
const TLangText kNameTooLong = {u"Der Name \"%1\" ist zu lang."_s,
                                u"The name \"%1\" is too long."_s,
                                u"El nombre \"%1\" es demasiado largo."_s};
// A link the rule refuses, told with the folder it stands in: %2 the link,
// %3 the folder, %4 to %6 its owner, group and mode, %7 what to change.
const TLangText kLinkInOpenFolder = {
    u"\"%1\" kann nicht verwendet werden: Der Verweis (symbolische Link) \"%2\" auf dem Weg "
    u"dorthin steht im Ordner \"%3\" (Besitzer %4, Gruppe %5, Rechte %6), in dem auch andere "
    u"Konten als Sie und root Einträge anlegen, umbenennen und entfernen dürfen. Ein Verweis "
    u"dort kann also von einem anderen Konto stammen, und das Programm folgt ihm nicht.\r\r%7"_s,
    u"\"%1\" cannot be used: the link (symbolic link) \"%2\" on its way stands in the folder "
    u"\"%3\" (owner %4, group %5, mode %6), where accounts other than you and root may also "
    u"create, rename and remove entries. A link there may thus have been placed by another "
    u"account, and the program does not follow it.\r\r%7"_s,
    u"No se puede usar \"%1\": el enlace (simbólico) \"%2\" en su camino está en la carpeta "
    u"\"%3\" (propietario %4, grupo %5, permisos %6), en la que también otras cuentas aparte de "
    u"usted y root pueden crear, renombrar y eliminar entradas. Por tanto, un enlace allí puede "
    u"haberlo colocado otra cuenta, y el programa no lo sigue.\r\r%7"_s};
// The same for the user's folders of the program, told once at the start:
// %1 the folders, %2 the folders others can change, %3 what stays undone,
// %4 what to change.
const TLangText kUserFoldersRefused = {
    u"Merowin kann diese Ordner nicht verwenden:\r%1\r\rAuf dem Weg dorthin steht ein Verweis "
    u"(symbolischer Link) in einem Ordner, in dem auch andere Konten als Sie und root Einträge "
    u"anlegen, umbenennen und entfernen dürfen:\r%2\rEin Verweis dort kann von einem anderen "
    u"Konto stammen; das Programm folgt ihm deshalb nicht. %3\r\r%4"_s,
    u"Merowin cannot use these folders:\r%1\r\rOn their way stands a link (symbolic link) in a "
    u"folder where accounts other than you and root may also create, rename and remove "
    u"entries:\r%2\rA link there may have been placed by another account, so the program does "
    u"not follow it. %3\r\r%4"_s,
    u"Merowin no puede usar estas carpetas:\r%1\r\rEn su camino hay un enlace (simbólico) en una "
    u"carpeta en la que también otras cuentas aparte de usted y root pueden crear, renombrar y "
    u"eliminar entradas:\r%2\rUn enlace allí puede haberlo colocado otra cuenta, por lo que el "
    u"programa no lo sigue. %3\r\r%4"_s};
const TLangText kOpenFolderLine = {u"    \"%1\" (Besitzer %2, Gruppe %3, Rechte %4): \"%5\""_s,
                                   u"    \"%1\" (owner %2, group %3, mode %4): \"%5\""_s,
                                   u"    \"%1\" (propietario %2, grupo %3, permisos %4): \"%5\""_s};
const TLangText kSettingsUnsaved = {
    u"Bis das geändert ist, liest und speichert Merowin dort nichts (Ihre Einstellungen gehen "
    u"verloren)."_s,
    u"Until this is changed, Merowin reads and saves nothing there (your settings are lost)."_s,
    u"Hasta que esto se cambie, Merowin no lee ni guarda nada allí (su configuración se "
    u"pierde)."_s};
const TLangText kNoPrintJobs = {
    u" Druckaufträge an den Faxdrucker werden nicht empfangen."_s,
    u" Print jobs for the fax printer are not received."_s,
    u" No se reciben los trabajos de impresión para la impresora de fax."_s};
// What to change for a refused link: %1 the command that closes the
// folders, then the other ways.
const TLangText kLinkRemedies = {
    u"Abhilfe (eine davon genügt):\r  - Nehmen Sie den anderen Konten das Schreibrecht:\r"
    u"        %1\r  - Ersetzen Sie den Verweis durch den Ordner, auf den er zeigt.\r  - Lassen Sie "
    u"den Verweis vom Administrator (root) anlegen."_s,
    u"Remedy (one of these is enough):\r  - Take the right to write away from the other "
    u"accounts:\r        %1\r  - Replace the link by the folder it points to.\r  - Have the "
    u"administrator (root) place the link."_s,
    u"Solución (basta una de ellas):\r  - Quite el permiso de escritura a las otras cuentas:\r"
    u"        %1\r  - Sustituya el enlace por la carpeta a la que apunta.\r  - Pida al "
    u"administrador (root) que cree el enlace."_s};
// ... when the folder is another account's, which this user cannot close.
const TLangText kLinkRemediesNoClose = {
    u"Abhilfe (eine davon genügt):\r  - Ersetzen Sie den Verweis durch den Ordner, auf den er "
    u"zeigt.\r  - Lassen Sie den Verweis vom Administrator (root) anlegen."_s,
    u"Remedy (one of these is enough):\r  - Replace the link by the folder it points to.\r  - "
    u"Have the administrator (root) place the link."_s,
    u"Solución (basta una de ellas):\r  - Sustituya el enlace por la carpeta a la que apunta."
    u"\r  - Pida al administrador (root) que cree el enlace."_s};
// Access refused: %2 the folder (or the file) in the way, %3 to %5 its
// owner, group and mode, %6 this account, %7 what to change.
const TLangText kNoAccessIn = {
    u"\"%1\" kann nicht verwendet werden: \"%2\" gehört %3 (Gruppe %4, Rechte %5), und dieses "
    u"Konto (%6) hat darauf nicht die nötigen Rechte.\r\r%7"_s,
    u"\"%1\" cannot be used: \"%2\" belongs to %3 (group %4, mode %5), and this account (%6) "
    u"lacks the rights it needs there.\r\r%7"_s,
    u"No se puede usar \"%1\": \"%2\" pertenece a %3 (grupo %4, permisos %5), y esta cuenta (%6) "
    u"no tiene allí los permisos necesarios.\r\r%7"_s};
// ... in the program's shared folders: the account joins the group ...
const TLangText kJoinGroup = {
    u"Dieses Konto muss Mitglied der Gruppe „%1“ sein. Ein Administrator nimmt es auf mit:\r"
    u"    sudo usermod -aG %1 %2\rDanach melden Sie sich ab und wieder an."_s,
    u"This account must be a member of the group \"%1\". An administrator adds it with:\r"
    u"    sudo usermod -aG %1 %2\rThen log out and log in again."_s,
    u"Esta cuenta debe ser miembro del grupo «%1». Un administrador la añade con:\r"
    u"    sudo usermod -aG %1 %2\rDespués cierre la sesión y vuelva a iniciarla."_s};
// ... and the group gets its rights there back: %2 the command.
const TLangText kGiveGroupAccess = {
    u"Ein Administrator gibt der Gruppe „%1“ die Rechte darauf mit:\r%2"_s,
    u"An administrator gives the group \"%1\" its rights there with:\r%2"_s,
    u"Un administrador da al grupo «%1» sus permisos allí con:\r%2"_s};
// Elsewhere the owner gives them.
const TLangText kOwnerGivesAccess = {
    u"Der Besitzer (%1) oder der Administrator (root) gibt diesem Konto die nötigen Rechte."_s,
    u"The owner (%1) or the administrator (root) gives this account the rights it needs."_s,
    u"El propietario (%1) o el administrador (root) da a esta cuenta los permisos necesarios."_s};
const TLangText kOther = {
    u"\"%1\" kann nicht verwendet werden (Systemfehler %2: %3)."_s,
    u"\"%1\" cannot be used (system error %2: %3)."_s,
    u"No se puede usar \"%1\" (error del sistema %2: %3)."_s};
const TLangText kNotRead = {u"Die Datei \"%1\" kann nicht gelesen werden."_s,
                            u"The file \"%1\" cannot be read."_s,
                            u"No se puede leer el archivo \"%1\"."_s};
const TLangText kNotWritten = {u"Die Datei \"%1\" kann nicht geschrieben werden."_s,
                               u"The file \"%1\" cannot be written."_s,
                               u"No se puede escribir el archivo \"%1\"."_s};

// A path as one word for the shell.
QString ShellWord(const QString &path) {
  static const QRegularExpression plain(u"^[A-Za-z0-9_./+,:@%=-]+$"_s);
  if (plain.match(path).hasMatch()) return path;
  return u'\'' + QString(path).replace(u"'"_s, u"'\\''"_s) + u'\'';
}

// The user's own folders from the home folder down to each of those given
// (which others can change) that accounts other than the user may write
// in: the command that takes that right away; empty when a folder is not
// the user's (only its owner can change it).
QString CloseCommand(const QList<platform::TRefusedFolder> &folders) {
  const QString home = platform::HomeDir();
  QStringList paths;
  QString bits;
  for (const platform::TRefusedFolder &folder : folders) {
    if (folder.Owner != ::geteuid()) return {};
    QStringList way{folder.Path};
    for (QString up = QDir::cleanPath(folder.Path + u"/.."_s);
         up.startsWith(home + u'/') && !way.contains(up); up = QDir::cleanPath(up + u"/.."_s))
      way.prepend(up);
    for (const QString &path : way) {
      struct stat st;
      if (paths.contains(path) || ::lstat(QFile::encodeName(path).constData(), &st) != 0 ||
          !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || !(st.st_mode & (S_IWGRP | S_IWOTH)))
        continue;
      paths << path;
      if ((st.st_mode & S_IWGRP) && !bits.contains(u'g')) bits += u'g';
      if ((st.st_mode & S_IWOTH) && !bits.contains(u'o')) bits += u'o';
    }
  }
  if (paths.isEmpty()) return {};
  std::sort(bits.begin(), bits.end());
  QStringList words{u"chmod"_s, bits + u"-w"_s};
  for (const QString &path : std::as_const(paths)) words << ShellWord(path);
  return words.join(u' ');
}

QString LinkRemedies(const QList<platform::TRefusedFolder> &folders) {
  const QString close = CloseCommand(folders);
  return close.isEmpty() ? LangStr(kLinkRemediesNoClose) : LangStr(kLinkRemedies).arg(close);
}

// The links told at the start (RefusedUserFoldersText).
struct TToldLinks {
  std::mutex Mutex;
  QStringList Links;
};
TToldLinks &ToldLinks() {
  static TToldLinks *told = new TToldLinks;  // lives as long as any caller
  return *told;
}

bool MemberOf(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(size_t(std::max(count, 0)));
  return count > 0 && ::getgroups(count, groups.data()) == count &&
         std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Access refused on path: the nearest folder of it this account cannot
// use (or the file itself when its folder is usable), told with its owner,
// group and mode and what to change. Empty when nothing of it is reached.
QString AccessText(const QString &path) {
  const QString clean =
      QDir::cleanPath(QDir::isRelativePath(path) ? QDir::current().absoluteFilePath(path) : path);
  QString at = clean;
  platform::UniqueFd fd;
  for (int depth = 0; depth < 64 && !fd.valid() && at != u"/"_s; ++depth) {
    fd.reset(platform::OpenFolderForStat(at));
    if (!fd.valid()) at = QDir::cleanPath(at + u"/.."_s);
  }
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return {};
  QString blocking = at;
  const QByteArray reached = QFile::encodeName(platform::DescriptorPath(fd.get()));
  if (at != clean && ::faccessat(AT_FDCWD, reached.constData(), W_OK | X_OK, AT_EACCESS) == 0) {
    // The folder is usable: the file itself is in the way.
    struct stat file;
    if (at + u'/' + QFileInfo(clean).fileName() != clean ||
        ::fstatat(fd.get(), QFile::encodeName(QFileInfo(clean).fileName()).constData(), &file,
                  AT_SYMLINK_NOFOLLOW) != 0)
      return {};
    blocking = clean;
    st = file;
  }
  const QStringList who = OwnerGroupMode(st);
  const QString me = AccountName(::geteuid());
  QString change;
  const QString machine = platform::MachineDataDir();
  const platform::UniqueFd machineFd(platform::OpenFolderForStat(machine));
  struct stat shared;
  if ((blocking == machine || blocking.startsWith(machine + u'/')) && machineFd.valid() &&
      ::fstat(machineFd.get(), &shared) == 0 && shared.st_gid != 0) {
    // The program's shared folder: its group's members work there.
    const QString group = GroupNameOf(shared.st_gid);
    QStringList changes;
    if (!MemberOf(shared.st_gid)) changes << LangStr(kJoinGroup).arg(group, me);
    const bool folder = S_ISDIR(st.st_mode);
    const mode_t needed = folder ? (S_IRWXG | S_ISGID) : (S_IRGRP | S_IWGRP);
    if (st.st_gid != shared.st_gid || (st.st_mode & needed) != needed) {
      QString commands;
      if (st.st_gid != shared.st_gid)
        commands += u"    sudo chgrp %1 %2\r"_s.arg(group, ShellWord(blocking));
      commands +=
          u"    sudo chmod %1 %2"_s.arg(folder ? u"g+rwxs"_s : u"g+rw"_s, ShellWord(blocking));
      changes << LangStr(kGiveGroupAccess).arg(group, commands);
    }
    change = changes.join(u"\r\r"_s);
  }
  if (change.isEmpty()) change = LangStr(kOwnerGivesAccess).arg(who[0]);
  return LangStr(kNoAccessIn).arg(path, blocking, who[0], who[1], who[2], me, change);
}

}  // namespace

QString AccountName(uid_t uid) {
  const passwd *pw = ::getpwuid(uid);
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QString GroupNameOf(gid_t gid) {
  const group *gr = ::getgrgid(gid);
  return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

QStringList OwnerGroupMode(const struct stat &st) {
  return {AccountName(st.st_uid), GroupNameOf(st.st_gid),
          u"%1"_s.arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))};
}

QString FileErrorText(const QString &path, int err) {
  if (err == ELOOP && platform::TooManyLinks()) return LangStr(kLinkLoop).arg(path);
  const platform::TRefusedFolder folder = platform::RefusedLinkFolder();
  if (err == ELOOP && !folder.Path.isEmpty()) {
    struct stat st {};
    st.st_uid = folder.Owner, st.st_gid = folder.Group, st.st_mode = folder.Mode;
    const QStringList who = OwnerGroupMode(st);
    return LangStr(kLinkInOpenFolder)
        .arg(path, platform::RefusedLink(), folder.Path, who[0], who[1], who[2],
             LinkRemedies({folder}));
  }
  if (err == EACCES || err == EPERM) {
    const QString told = AccessText(path);
    if (!told.isEmpty()) return told;
  }
  return FileErrorTextIn(CurrentLanguage, path, err,
                         err == ELOOP ? platform::RefusedLink() : QString());
}

QString FileNotUsableText(const QString &path, int err, bool writing) {
  if (err != 0) return FileErrorText(path, err);
  return LangStr(writing ? kNotWritten : kNotRead).arg(path);
}

QString SaveWholeFileWith(const QString &path, const std::function<bool(QIODevice &)> &write) {
  platform::ReplacingFile file(path, platform::ReplacingFile::Document);
  if (file.open(QIODevice::WriteOnly)) {
    if (!write(file)) file.cancelWriting();
    if (file.commit()) return {};
  }
  return FileNotUsableText(path, errno == ECANCELED ? 0 : errno, true);
}

QString SaveWholeFile(const QString &path, const QByteArray &bytes) {
  return SaveWholeFileWith(path,
                           [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); });
}

QString RefusedUserFoldersText() {
  QStringList refused, lines, links;
  QList<platform::TRefusedFolder> folders;
  bool spool = false;
  for (const QString &dir :
       {platform::UserConfigDir(), platform::UserDataDir(), platform::UserLocalDataDir()}) {
    const platform::UniqueFd fd(platform::OpenFolderForStat(dir));
    const platform::TRefusedFolder folder = platform::RefusedLinkFolder();
    if (fd.valid() || errno != ELOOP || folder.Path.isEmpty()) continue;
    refused << u"    \"%1\""_s.arg(dir);
    spool = spool || dir == platform::UserDataDir();
    const QString link = platform::RefusedLink();
    if (links.contains(link)) continue;
    links << link;
    folders << folder;
    struct stat st {};
    st.st_uid = folder.Owner, st.st_gid = folder.Group, st.st_mode = folder.Mode;
    const QStringList who = OwnerGroupMode(st);
    lines << LangStr(kOpenFolderLine).arg(folder.Path, who[0], who[1], who[2], link);
  }
  if (refused.isEmpty()) return {};
  {
    TToldLinks &told = ToldLinks();
    const std::lock_guard<std::mutex> hold(told.Mutex);
    for (const QString &link : std::as_const(links))
      if (!told.Links.contains(link)) told.Links << link;
  }
  return LangStr(kUserFoldersRefused)
      .arg(refused.join(u'\r'), lines.join(u'\r'),
           LangStr(kSettingsUnsaved) + (spool ? LangStr(kNoPrintJobs) : QString()),
           LinkRemedies(folders));
}

bool RefusalToldBefore(int err) {
  if (err != ELOOP || platform::TooManyLinks()) return false;
  const QString link = platform::RefusedLink();
  TToldLinks &told = ToldLinks();
  const std::lock_guard<std::mutex> hold(told.Mutex);
  return !link.isEmpty() && told.Links.contains(link);
}

QString FileErrorTextIn(std::int32_t language, const QString &path, int err,
                        const QString &refusedLink) {
  const auto text = [language](const TLangText &texts) { return LangStrIdx(texts, language); };
  switch (err) {
    case ELOOP:
      if (!refusedLink.isEmpty() && refusedLink != path)
        return text(kForeignLinkNamed).arg(path, refusedLink);
      return text(kForeignLink).arg(path);
    case EACCES:
    case EPERM:
      return text(kNoAccess).arg(path);
    case ENOENT:
      return text(kMissing).arg(path);
    case ENOTDIR:
      return text(kNoFolderOnTheWay).arg(path);
    case EINVAL:
    case EISDIR:
    case ENXIO:
      return text(kNoPlainFile).arg(path);
    case EROFS:
      return text(kReadOnlyFileSystem).arg(path);
    case ENOSPC:
    case EDQUOT:
      return text(kDiskFull).arg(path);
    case EFBIG:
      return text(kTooLarge).arg(path);
    case ENAMETOOLONG:
      return text(kNameTooLong).arg(path);
    default:
      return text(kOther).arg(path, QString::number(err),
                              QString::fromLocal8Bit(std::strerror(err)));
  }
}

QString ForeignFolderText(const QString &path, bool anotherUsers) {
  return LangStr(anotherUsers ? kAnotherUsersFolder : kOpenFolder).arg(path);
}
