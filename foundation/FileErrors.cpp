#include "foundation/FileErrors.h"

#include "foundation/Language.h"
#include "platform/SharedFolder.h"

#include <cerrno>
#include <cstring>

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
const TLangText kOther = {
    u"\"%1\" kann nicht verwendet werden (Systemfehler %2: %3)."_s,
    u"\"%1\" cannot be used (system error %2: %3)."_s,
    u"No se puede usar \"%1\" (error del sistema %2: %3)."_s};

}  // namespace

QString FileErrorText(const QString &path, int err) {
  if (err == ELOOP && platform::TooManyLinks()) return LangStr(kLinkLoop).arg(path);
  return FileErrorTextIn(CurrentLanguage, path, err, err == ELOOP ? platform::RefusedLink() : QString());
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
