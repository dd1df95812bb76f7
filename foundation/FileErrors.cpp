/*
 * Builds the user-facing messages, in the current language, for file and folder failures. An errno
 * becomes a message here. For link refusals, denied access and a refused shared-data folder, the
 * message also names the folder in the way with its owner, group and octal mode and adds the shell
 * commands that would change it. Several texts depend on what the platform layer recorded about
 * the last refusal (TooManyLinks, RefusedLinkFolder, RefusedLink, UnsteadyWay), so they describe
 * whatever was recorded last. Links named in the start-up message are kept under a mutex, so
 * RefusalToldBefore can report them as already told. SaveWholeFile and SaveWholeFileWith return an
 * empty text on success and a message otherwise.
 */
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

// Used for ELOOP when no link is known, or when the refused link is the path itself.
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
// Chosen when the refused link differs from the path, so the user sees which part of the way to
// replace.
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
// Checked before any link refusal: a chain that is too long or loops is told this way even when a
// link was refused.
const TLangText kLinkLoop = {
    u"\"%1\" kann nicht verwendet werden: Auf dem Weg dorthin folgen zu viele Verweise "
    u"(symbolische Links) aufeinander, oder sie bilden einen Kreis. Ersetzen Sie einen der "
    u"Verweise durch den Ordner selbst."_s,
    u"\"%1\" cannot be used: on its way too many links (symbolic links) follow one another, or "
    u"they form a loop. Replace one of the links by the folder itself."_s,
    u"No se puede usar \"%1\": en su camino se suceden demasiados enlaces (simbólicos) o forman "
    u"un bucle. Sustituya uno de los enlaces por la propia carpeta."_s};
// A folder that may not hold the program's files: %1 the folder, %2 to %4
// its owner, group and mode, %5 why, %6 the administrator's commands.
const TLangText kForeignFolder = {
    u"Der Ordner \"%1\" (Besitzer %2, Gruppe %3, Rechte %4) wird nicht verwendet: %5\r\r"
    u"Ein Administrator ändert das mit:\r%6"_s,
    u"The folder \"%1\" (owner %2, group %3, mode %4) is not used: %5\r\r"
    u"An administrator changes this with:\r%6"_s,
    u"La carpeta \"%1\" (propietario %2, grupo %3, permisos %4) no se usa: %5\r\r"
    u"Un administrador lo cambia con:\r%6"_s};
// Why, each true to what the folder lets others do: %1 the program's group.
const TLangText kAnotherUsers = {
    u"Er gehört einem anderen Benutzer und ist kein Ordner der Gruppe \"%1\" des Programms."_s,
    u"it belongs to another user and is no folder of the program's group \"%1\"."_s,
    u"pertenece a otro usuario y no es una carpeta del grupo \"%1\" del programa."_s};
// Chosen when others may write, checked right after the other-owner case and before any group bit.
const TLangText kEveryoneChanges = {
    u"Jedes Konto dieses Rechners darf darin Einträge anlegen, umbenennen und entfernen."_s,
    u"every account of this machine may create, rename and remove entries in it."_s,
    u"cualquier cuenta de este equipo puede crear, renombrar y eliminar entradas en ella."_s};
// %2 the folder's group.
const TLangText kGroupChanges = {
    u"Die Mitglieder der Gruppe \"%2\" dürfen darin Einträge anlegen, umbenennen und entfernen, "
    u"und das ist nicht die Gruppe \"%1\" des Programms."_s,
    u"the members of the group \"%2\" may create, rename and remove entries in it, and that is "
    u"not the program's group \"%1\"."_s,
    u"los miembros del grupo \"%2\" pueden crear, renombrar y eliminar entradas en ella, y ese no "
    u"es el grupo \"%1\" del programa."_s};
// Picked when the folder's group is this account's own effective group and that group may write.
const TLangText kAccessListChanges = {
    u"Seine Zugriffsliste (ACL) lässt andere Konten darin Einträge anlegen, umbenennen und "
    u"entfernen."_s,
    u"its access list (ACL) lets other accounts create, rename and remove entries in it."_s,
    u"su lista de acceso (ACL) permite a otras cuentas crear, renombrar y eliminar entradas en "
    u"ella."_s};
// For a folder of the program's group that others can read, enter or write into.
const TLangText kOthersRead = {
    u"Auch Konten außerhalb der Gruppe \"%1\" dürfen ihn lesen oder betreten, doch was die "
    u"Mitglieder dort ablegen, ist nur für sie."_s,
    u"accounts outside the group \"%1\" may also read or enter it, but what the members keep "
    u"there is for them alone."_s,
    u"también cuentas ajenas al grupo \"%1\" pueden leerla o entrar en ella, pero lo que los "
    u"miembros guardan allí es solo para ellos."_s};
const TLangText kGroupNotPassedOn = {
    u"Er gibt die Gruppe \"%1\" nicht an das weiter, was darin angelegt wird (setgid fehlt), "
    u"und die anderen Mitglieder könnten neue Dateien darin nicht verwenden."_s,
    u"it does not pass the group \"%1\" on to what is made in it (setgid is missing), and the "
    u"other members could not use new files there."_s,
    u"no transmite el grupo \"%1\" a lo que se crea en ella (falta setgid), y los demás "
    u"miembros no podrían usar los archivos nuevos."_s};
const TLangText kGroupCannotWrite = {
    u"Die Mitglieder der Gruppe \"%1\" dürfen darin nichts anlegen."_s,
    u"the members of the group \"%1\" may not create anything in it."_s,
    u"los miembros del grupo \"%1\" no pueden crear nada en ella."_s};
const TLangText kNeitherGroupsNorOwn = {
    u"Er ist weder ein Ordner der Gruppe \"%1\" des Programms (setgid, Rechte 2770) noch Ihr "
    u"eigener, für andere geschlossener Ordner."_s,
    u"it is neither a folder of the program's group \"%1\" (setgid, mode 2770) nor your own "
    u"folder closed to others."_s,
    u"no es ni una carpeta del grupo \"%1\" del programa (setgid, permisos 2770) ni su propia "
    u"carpeta cerrada a los demás."_s};
// A folder named for the shared data that is not taken: %1 the folder, %2
// the settings file naming it, %3 why, %4 the folder used instead, %5 what
// to change (with its blank line before it, or empty).
const TLangText kCommonDataRefused = {
    u"Merowin verwendet den gemeinsamen Datenordner \"%1\" nicht, den \"Common Data\" in "
    u"\"%2\" nennt.\r\r%3\r\rBis das geändert ist, arbeitet Merowin im vorgegebenen Ordner "
    u"\"%4\": Die Mandanten und Aufträge in \"%1\" sehen Sie nicht, und was Sie anlegen, sehen "
    u"die anderen dort nicht.%5"_s,
    u"Merowin does not use the common data folder \"%1\" that \"Common Data\" in \"%2\" "
    u"names.\r\r%3\r\rUntil this is changed, Merowin works in the default folder \"%4\": you do "
    u"not see the clients and jobs in \"%1\", and the others there do not see what you make.%5"_s,
    u"Merowin no usa la carpeta de datos común \"%1\" que indica \"Common Data\" en \"%2\"."
    u"\r\r%3\r\rHasta que esto se cambie, Merowin trabaja en la carpeta predeterminada \"%4\": "
    u"no verá los clientes ni los trabajos de \"%1\", y los demás de allí no verán lo que usted "
    u"cree.%5"_s};
// Folders on the way that others can change: %1 a line for each.
const TLangText kUnsteadyWay = {
    u"Auf dem Weg dorthin liegt ein Ordner, in dem nicht nur root und die Gruppe des Programms "
    u"Einträge umbenennen und ersetzen dürfen:\r%1\rWer das darf, kann den Ordner darunter gegen "
    u"einen eigenen tauschen, und was die Mitglieder dort ablegen, läge dann bei ihm."_s,
    u"On its way lies a folder in which not only root and the program's group may rename and "
    u"replace entries:\r%1\rWhoever may do so can swap the folder below for one of their own, "
    u"and what the members keep there would then be theirs."_s,
    u"En su camino hay una carpeta en la que no solo root y el grupo del programa pueden "
    u"renombrar y sustituir entradas:\r%1\rQuien pueda hacerlo puede cambiar la carpeta de "
    u"debajo por una propia, y lo que los miembros guarden allí sería entonces suyo."_s};
// %1 the folder, %2 to %4 its owner, group and mode, %5 the entry, %6 who.
const TLangText kUnsteadyLine = {
    u"    \"%1\" (Besitzer %2, Gruppe %3, Rechte %4): \"%5\" umbenennen oder ersetzen dürfen "
    u"%6."_s,
    u"    \"%1\" (owner %2, group %3, mode %4): \"%5\" may be renamed or replaced by %6."_s,
    u"    \"%1\" (propietario %2, grupo %3, permisos %4): \"%5\" pueden renombrarla o "
    u"sustituirla %6."_s};
// Used when the entry on the way does not exist yet, so it can be made rather than renamed.
const TLangText kUnsteadyLineMissing = {
    u"    \"%1\" (Besitzer %2, Gruppe %3, Rechte %4): \"%5\" anlegen oder ersetzen dürfen %6."_s,
    u"    \"%1\" (owner %2, group %3, mode %4): \"%5\" may be made or replaced by %6."_s,
    u"    \"%1\" (propietario %2, grupo %3, permisos %4): \"%5\" pueden crearla o sustituirla "
    u"%6."_s};
// kByOwner, kByGroup, kByOthers, kByAccessList and kByEntryOwner each fill one part of the "who"
// list that UnsteadyLine joins with commas.
const TLangText kByOwner = {u"das Konto \"%1\" (Besitzer des Ordners)"_s,
                            u"the account \"%1\" (the folder's owner)"_s,
                            u"la cuenta \"%1\" (propietaria de la carpeta)"_s};
const TLangText kByGroup = {u"die Mitglieder der Gruppe \"%1\""_s,
                            u"the members of the group \"%1\""_s,
                            u"los miembros del grupo \"%1\""_s};
const TLangText kByOthers = {u"jedes Konto dieses Rechners"_s, u"every account of this machine"_s,
                             u"cualquier cuenta de este equipo"_s};
const TLangText kByAccessList = {
    u"wem die Zugriffsliste (ACL) des Ordners Schreibrecht gibt"_s,
    u"whoever the folder's access list (ACL) lets write"_s,
    u"quien pueda escribir según la lista de acceso (ACL) de la carpeta"_s};
const TLangText kByEntryOwner = {u"das Konto \"%1\" (Besitzer von \"%2\")"_s,
                                 u"the account \"%1\" (owner of \"%2\")"_s,
                                 u"la cuenta \"%1\" (propietaria de \"%2\")"_s};
// What to change for folders on the way others can change.
const TLangText kRemedyHead = {u"Abhilfe (eine davon genügt):"_s,
                               u"Remedy (one of these is enough):"_s,
                               u"Solución (basta una de ellas):"_s};
// Always offered first, followed by the commands of WayCommands in sticky form.
const TLangText kStickyRemedy = {
    u"  - Lassen Sie dort nur root und den Besitzer eines Eintrags ihn umbenennen oder ersetzen "
    u"(Sticky-Bit):"_s,
    u"  - Let only root and an entry's owner rename or replace it there (sticky bit):"_s,
    u"  - Haga que allí solo root y el propietario de una entrada puedan renombrarla o "
    u"sustituirla (bit sticky):"_s};
// Offered only when some folder on the way lacks the sticky bit.
const TLangText kCloseRemedy = {
    u"  - Nehmen Sie den anderen Konten dort das Schreibrecht:"_s,
    u"  - Take the right to write there away from the other accounts:"_s,
    u"  - Quite allí el permiso de escritura a las otras cuentas:"_s};
// %1 the program's group, %2 the settings file.
const TLangText kElsewhereRemedy = {
    u"  - Legen Sie den Ordner dorthin, wo nur root und die Gruppe \"%1\" die Ordner auf dem Weg "
    u"ändern können, und tragen Sie ihn unter \"Common Data\" im Abschnitt [VERZEICHNISSE] von "
    u"\"%2\" ein."_s,
    u"  - Put the folder where only root and the group \"%1\" can change the folders on its "
    u"way, and enter it under \"Common Data\" in the section [VERZEICHNISSE] of \"%2\"."_s,
    u"  - Coloque la carpeta donde solo root y el grupo \"%1\" puedan cambiar las carpetas de su "
    u"camino, y escríbala en \"Common Data\" de la sección [VERZEICHNISSE] de \"%2\"."_s};
// A path that names another folder for each process: %1 the folder of
// /proc the way goes into.
const TLangText kProcessView = {
    u"Der Pfad führt durch \"%1\", das Prozess-Dateisystem. Dort sieht jedes laufende Programm "
    u"eigene Ordner (etwa /proc/self/cwd, seinen Arbeitsordner): Der Pfad nennt für jedes "
    u"Mitglied und jeden Start einen anderen Ordner."_s,
    u"Its path goes through \"%1\", the process file system. There each running program sees "
    u"folders of its own (such as /proc/self/cwd, its working folder): the path names another "
    u"folder for each member and each start."_s,
    u"Su ruta pasa por \"%1\", el sistema de archivos de procesos. Allí cada programa en marcha "
    u"ve carpetas propias (como /proc/self/cwd, su carpeta de trabajo): la ruta indica otra "
    u"carpeta para cada miembro y cada inicio."_s};
const TLangText kRelativePath = {
    u"Der Pfad beginnt nicht mit \"/\": Er nennt für jeden Arbeitsordner, in dem Merowin "
    u"startet, einen anderen Ordner."_s,
    u"Its path does not start with \"/\": it names another folder for each working folder "
    u"Merowin starts in."_s,
    u"Su ruta no empieza por \"/\": indica otra carpeta para cada carpeta de trabajo en la que "
    u"se inicia Merowin."_s};
// %1 the settings file.
const TLangText kWholePathRemedy = {
    u"Abhilfe: Tragen Sie unter \"Common Data\" im Abschnitt [VERZEICHNISSE] von \"%1\" den "
    u"Ordner mit seinem ganzen Pfad ab \"/\" ein, ohne /proc."_s,
    u"Remedy: enter the folder under \"Common Data\" in the section [VERZEICHNISSE] of \"%1\" "
    u"by its whole path from \"/\", without /proc."_s,
    u"Solución: escriba la carpeta en \"Common Data\" de la sección [VERZEICHNISSE] de \"%1\" "
    u"con su ruta completa desde \"/\", sin /proc."_s};
// The short text for EACCES and EPERM, used when AccessText reaches nothing of the path.
const TLangText kNoAccess = {
    u"\"%1\" kann nicht verwendet werden: Die Zugriffsrechte fehlen. Lassen Sie sich vom "
    u"Administrator Lese- und Schreibrechte geben."_s,
    u"\"%1\" cannot be used: access is denied. Ask the administrator for read and write "
    u"access."_s,
    u"No se puede usar \"%1\": acceso denegado. Pida al administrador permisos de lectura y "
    u"escritura."_s};
// kMissing, kNoFolderOnTheWay and the texts below it each answer a single errno in
// FileErrorTextIn.
const TLangText kMissing = {u"\"%1\" ist nicht vorhanden."_s, u"\"%1\" does not exist."_s,
                            u"\"%1\" no existe."_s};
const TLangText kNoFolderOnTheWay = {
    u"\"%1\" kann nicht verwendet werden: Ein Teil des Pfades ist kein Ordner."_s,
    u"\"%1\" cannot be used: a part of its path is no folder."_s,
    u"No se puede usar \"%1\": una parte de su ruta no es una carpeta."_s};
// Used when lstat fails for a reason other than a refused name, or when the entry is a plain file
// after all.
const TLangText kNoPlainFile = {
    u"\"%1\" ist keine gewöhnliche Datei (sondern ein Ordner, eine Pipe oder ein Gerät) und "
    u"wird nicht geöffnet."_s,
    u"\"%1\" is no plain file (but a folder, a pipe or a device) and is not opened."_s,
    u"\"%1\" no es un archivo normal (sino una carpeta, una tubería o un dispositivo) y no se "
    u"abre."_s};
// The same for what is there, as the file system tells it.
const TLangText kFolderNoFile = {
    u"\"%1\" ist keine gewöhnliche Datei, sondern ein Ordner, und wird nicht geöffnet."_s,
    u"\"%1\" is no plain file but a folder and is not opened."_s,
    u"\"%1\" no es un archivo normal sino una carpeta y no se abre."_s};
const TLangText kPipeNoFile = {
    u"\"%1\" ist keine gewöhnliche Datei, sondern eine Pipe (FIFO), und wird nicht geöffnet."_s,
    u"\"%1\" is no plain file but a pipe (FIFO) and is not opened."_s,
    u"\"%1\" no es un archivo normal sino una tubería (FIFO) y no se abre."_s};
const TLangText kDeviceNoFile = {
    u"\"%1\" ist keine gewöhnliche Datei, sondern ein Gerät, und wird nicht geöffnet."_s,
    u"\"%1\" is no plain file but a device and is not opened."_s,
    u"\"%1\" no es un archivo normal sino un dispositivo y no se abre."_s};
const TLangText kSocketNoFile = {
    u"\"%1\" ist keine gewöhnliche Datei, sondern ein Socket, und wird nicht geöffnet."_s,
    u"\"%1\" is no plain file but a socket and is not opened."_s,
    u"\"%1\" no es un archivo normal sino un socket y no se abre."_s};
// A name the file system there does not take (EINVAL for a name that is
// not there), or whose characters it cannot store (EILSEQ).
const TLangText kNameRefused = {
    u"\"%1\" kann nicht angelegt werden: Das Dateisystem dort nimmt diesen Namen nicht an. "
    u"Wählen Sie einen anderen Namen."_s,
    u"\"%1\" cannot be made: the file system there does not take this name. Choose another "
    u"name."_s,
    u"No se puede crear \"%1\": el sistema de archivos de allí no admite este nombre. Elija "
    u"otro nombre."_s};
const TLangText kNameCharacters = {
    u"\"%1\" kann nicht verwendet werden: Der Name enthält Zeichen, die das Dateisystem dort "
    u"nicht speichern kann. Wählen Sie einen Namen aus anderen Zeichen."_s,
    u"\"%1\" cannot be used: its name holds characters the file system there cannot store. "
    u"Choose a name of other characters."_s,
    u"No se puede usar \"%1\": su nombre contiene caracteres que el sistema de archivos de allí "
    u"no puede guardar. Elija un nombre con otros caracteres."_s};
// kReadOnlyFileSystem, kDiskFull (ENOSPC and EDQUOT), kTooLarge and kNameTooLong fill only the
// path.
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
// Follows the start-up message's folder list. kNoPrintJobs is appended only when the user data
// folder is among the refused ones.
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
// Any other: the system's number and its symbolic name, never its English
// text.
const TLangText kOther = {u"\"%1\" kann nicht verwendet werden (Systemfehler %2, %3)."_s,
                          u"\"%1\" cannot be used (system error %2, %3)."_s,
                          u"No se puede usar \"%1\" (error del sistema %2, %3)."_s};
// kNotRead and kNotWritten are used when no errno is available (0), such as a write that the
// callback cancelled.
const TLangText kNotRead = {u"Die Datei \"%1\" kann nicht gelesen werden."_s,
                            u"The file \"%1\" cannot be read."_s,
                            u"No se puede leer el archivo \"%1\"."_s};
const TLangText kNotWritten = {u"Die Datei \"%1\" kann nicht geschrieben werden."_s,
                               u"The file \"%1\" cannot be written."_s,
                               u"No se puede escribir el archivo \"%1\"."_s};

// A path as one word for the shell.
QString ShellWord(const QString &path) {
  // Words made only of these characters are safe for the shell as they are. Any other path is
  // wrapped in single quotes, with each inner quote written as quote-backslash-quote-quote. For
  // example, /tmp/a b becomes '/tmp/a b'.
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
    // A single folder owned by another account makes the whole command empty, since this user
    // could not chmod it.
    if (folder.Owner != ::geteuid()) return {};
    QStringList way{folder.Path};
    // Climbs from the folder to just below the home folder. For example, home /home/u and
    // /home/u/a/b give the way /home/u/a, /home/u/a/b. The home folder itself is never added, and
    // a folder outside home yields only itself.
    for (QString up = QDir::cleanPath(folder.Path + u"/.."_s);
         up.startsWith(home + u'/') && !way.contains(up); up = QDir::cleanPath(up + u"/.."_s))
      way.prepend(up);
    for (const QString &path : way) {
      struct stat st;
      // Skips paths already listed, links (lstat does not follow them), non-folders, folders of
      // other owners, and folders that neither group nor others may write.
      if (paths.contains(path) || ::lstat(QFile::encodeName(path).constData(), &st) != 0 ||
          !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || !(st.st_mode & (S_IWGRP | S_IWOTH)))
        continue;
      paths << path;
      // bits collects g and o at most once each. They are sorted so the command reads, for
      // example, chmod go-w.
      if ((st.st_mode & S_IWGRP) && !bits.contains(u'g')) bits += u'g';
      if ((st.st_mode & S_IWOTH) && !bits.contains(u'o')) bits += u'o';
    }
  }
  // Empty when no folder on any way is open to writing, and then no close remedy is offered.
  if (paths.isEmpty()) return {};
  std::sort(bits.begin(), bits.end());
  QStringList words{u"chmod"_s, bits + u"-w"_s};
  for (const QString &path : std::as_const(paths)) words << ShellWord(path);
  return words.join(u' ');
}

QString LinkRemedies(const QList<platform::TRefusedFolder> &folders) {
  const QString close = CloseCommand(folders);
  // Without a command, the remedy list leaves out closing the folders and keeps only replacing the
  // link or having root place it.
  return close.isEmpty() ? LangStr(kLinkRemediesNoClose) : LangStr(kLinkRemedies).arg(close);
}

// The links told at the start (RefusedUserFoldersText).
struct TToldLinks {
  std::mutex Mutex;
  // Links named in the start-up message. Appended by RefusedUserFoldersText and read by
  // RefusalToldBefore, both under Mutex.
  QStringList Links;
};
TToldLinks &ToldLinks() {
  // Never deleted, so no destructor at exit can take the object from a late caller.
  static TToldLinks *told = new TToldLinks;  // lives as long as any caller
  return *told;
}

bool MemberOf(gid_t group) {
  // The effective group counts first. getgroups is called once for the count and once to fill the
  // list. A count that changed between the two calls gives false.
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  // max turns an error result of -1 into an empty vector.
  std::vector<gid_t> groups(size_t(std::max(count, 0)));
  return count > 0 && ::getgroups(count, groups.data()) == count &&
         std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Access refused on path: the nearest folder of it this account cannot
// use (or the file itself when its folder is usable), told with its owner,
// group and mode and what to change. Empty when nothing of it is reached.
QString AccessText(const QString &path) {
  // A relative path is made absolute against the working folder first, so the climb with ".." ends
  // at "/".
  const QString clean =
      QDir::cleanPath(QDir::isRelativePath(path) ? QDir::current().absoluteFilePath(path) : path);
  QString at = clean;
  platform::UniqueFd fd;
  // Walks up until some folder of the path opens for stat, at most 64 steps. "/" itself is never
  // tried, so a path none of whose folders opens gives an empty text. For example, for /a/b/c
  // where only /a opens, at ends as /a.
  for (int depth = 0; depth < 64 && !fd.valid() && at != u"/"_s; ++depth) {
    fd.reset(platform::OpenFolderForStat(at));
    if (!fd.valid()) at = QDir::cleanPath(at + u"/.."_s);
  }
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return {};
  QString blocking = at;
  // The rights are checked on the path of the opened descriptor, that is, the folder actually
  // reached, with the effective ids (AT_EACCESS).
  const QByteArray reached = QFile::encodeName(platform::DescriptorPath(fd.get()));
  // The folder reached is blamed unless it is above the path and this account may write and enter
  // it. In that case the entry below it is blamed instead.
  if (at != clean && ::faccessat(AT_FDCWD, reached.constData(), W_OK | X_OK, AT_EACCESS) == 0) {
    // The folder is usable: the file itself is in the way.
    struct stat file;
    // The walk may have climbed several levels, so only an entry that lies directly in the reached
    // folder is examined, and without following a link.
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
  // Applies only inside the machine-wide data folder and only when its group is not 0. A folder of
  // root's group is not treated as the program's.
  if ((blocking == machine || blocking.startsWith(machine + u'/')) && machineFd.valid() &&
      ::fstat(machineFd.get(), &shared) == 0 && shared.st_gid != 0) {
    // The program's shared folder: its group's members work there.
    const QString group = GroupNameOf(shared.st_gid);
    QStringList changes;
    // An account outside the group is told to join it first. The rights commands below may follow.
    if (!MemberOf(shared.st_gid)) changes << LangStr(kJoinGroup).arg(group, me);
    const bool folder = S_ISDIR(st.st_mode);
    // Folders need the group's rwx and setgid, files only the group's read and write. For example,
    // a folder of mode 0750 lacks group write and setgid, so "chmod g+rwxs" is suggested.
    const mode_t needed = folder ? (S_IRWXG | S_ISGID) : (S_IRGRP | S_IWGRP);
    if (st.st_gid != shared.st_gid || (st.st_mode & needed) != needed) {
      QString commands;
      // chgrp appears only when the group differs; chmod is always part of this advice.
      if (st.st_gid != shared.st_gid)
        commands += u"    sudo chgrp %1 %2\r"_s.arg(group, ShellWord(blocking));
      commands +=
          u"    sudo chmod %1 %2"_s.arg(folder ? u"g+rwxs"_s : u"g+rw"_s, ShellWord(blocking));
      changes << LangStr(kGiveGroupAccess).arg(group, commands);
    }
    change = changes.join(u"\r\r"_s);
  }
  // Outside the shared folder, or when the account's group and rights there are in order, the
  // owner is named as the one who grants access.
  if (change.isEmpty()) change = LangStr(kOwnerGivesAccess).arg(who[0]);
  return LangStr(kNoAccessIn).arg(path, blocking, who[0], who[1], who[2], me, change);
}

// The program's group: the machine-wide folder's (0 when it is not reached).
gid_t ProgramGroup() {
  // The group of the machine-wide data folder. It is 0 when that folder cannot be opened, which is
  // also root's group.
  const platform::UniqueFd fd(platform::OpenFolderForStat(platform::MachineDataDir()));
  struct stat st;
  return fd.valid() && ::fstat(fd.get(), &st) == 0 ? st.st_gid : 0;
}

QString UnsteadyLine(const platform::TUnsteadyStep &step) {
  QStringList who;
  struct stat st {};
  // Only the fields OwnerGroupMode reads are filled.
  st.st_uid = step.Folder.Owner, st.st_gid = step.Folder.Group, st.st_mode = step.Folder.Mode;
  const QStringList folder = OwnerGroupMode(st);
  // Each true flag of the step adds one holder of the right, in this order.
  if (step.ByOwner) who << LangStr(kByOwner).arg(folder[0]);
  if (step.ByGroup) who << LangStr(kByGroup).arg(folder[1]);
  if (step.ByOthers) who << LangStr(kByOthers);
  if (step.ByAccessList) who << LangStr(kByAccessList);
  if (step.ByEntryOwner)
    who << LangStr(kByEntryOwner).arg(AccountName(step.EntryOwner), step.Entry);
  // The "missing" form is used when the entry does not exist yet.
  return LangStr(step.EntryMissing ? kUnsteadyLineMissing : kUnsteadyLine)
      .arg(step.Folder.Path, folder[0], folder[1], folder[2], step.Entry, who.join(u", "_s));
}

// The administrator's commands that let the way keep its place for every
// member: each folder on it root's and sticky with root's entry (sticky),
// or root's and closed to others; a missing folder made as root's.
QString WayCommands(const platform::TUnsteadyWay &way, const QString &named, gid_t group,
                    bool sticky) {
  QStringList commands;
  // At most one install command, made by the first step with a missing entry. It creates the named
  // data folder as root's, in the program's group, with mode 2770.
  for (const platform::TUnsteadyStep &step : way.Steps)
    if (step.EntryMissing) {
      commands << u"sudo install -d -o root -g %1 -m 2770 %2"_s.arg(ShellWord(GroupNameOf(group)),
                                                                    ShellWord(named));
      break;
    }
  for (const platform::TUnsteadyStep &step : way.Steps) {
    const QString folder = ShellWord(step.Folder.Path);
    // Every folder on the way that root does not own is given to root, as both remedies need that.
    if (step.Folder.Owner != 0) commands << u"sudo chown root "_s + folder;
    // Sticky form, or a folder already sticky: the entry is given to root and +t is added where
    // missing, so only root can rename or replace it. Otherwise the write bits of group and others
    // are taken away; for example, mode 0777 gives "chmod go-w".
    if (sticky || (step.Folder.Mode & S_ISVTX)) {
      if (!step.EntryMissing && step.EntryOwner != 0)
        commands << u"sudo chown root "_s + ShellWord(step.Entry);
      if (!(step.Folder.Mode & S_ISVTX)) commands << u"sudo chmod +t "_s + folder;
    } else if (step.Folder.Mode & (S_IWGRP | S_IWOTH)) {
      const QString bits = QString((step.Folder.Mode & S_IWGRP) ? u"g"_s : QString()) +
                           ((step.Folder.Mode & S_IWOTH) ? u"o"_s : QString());
      commands << u"sudo chmod %1-w %2"_s.arg(bits, folder);
    }
  }
  // Removes duplicates that arise when steps share a folder or an entry.
  commands.removeDuplicates();
  // Indented to sit under its remedy line, one command per line.
  return u"        "_s + commands.join(u"\r        "_s);
}

// EINVAL, EISDIR or ENXIO on path: what is there instead of a plain file,
// or for EINVAL where nothing is, a name the file system does not take.
const TLangText &NoPlainFileText(const QString &path, int err) {
  struct stat st;
  // lstat, so a link shows up as itself, not its target. If lstat finds nothing (ENOENT) or also
  // rejects the name (EINVAL), an EINVAL from the failed operation means the file system refused
  // the name.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return err == EINVAL && (errno == ENOENT || errno == EINVAL) ? kNameRefused : kNoPlainFile;
  if (S_ISDIR(st.st_mode)) return kFolderNoFile;
  if (S_ISFIFO(st.st_mode)) return kPipeNoFile;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return kDeviceNoFile;
  if (S_ISSOCK(st.st_mode)) return kSocketNoFile;
  return kNoPlainFile;
}

}  // namespace

QString AccountName(uid_t uid) {
  const passwd *pw = ::getpwuid(uid);
  // Falls back to the number when the account database has no entry.
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QString GroupNameOf(gid_t gid) {
  const group *gr = ::getgrgid(gid);
  return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

QStringList OwnerGroupMode(const struct stat &st) {
  // The mode as four octal digits including the special bits; for example, a setgid group folder
  // shows 2770.
  return {AccountName(st.st_uid), GroupNameOf(st.st_gid),
          u"%1"_s.arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))};
}

QString FileErrorText(const QString &path, int err) {
  // A link chain that is too long or loops is told first. Then comes a link refused in a folder
  // others can change, with that folder's owner, group and mode and the remedies.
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
  // Access errors try the detailed text first. If nothing of the path is reached, the short errno
  // text follows.
  if (err == EACCES || err == EPERM) {
    const QString told = AccessText(path);
    if (!told.isEmpty()) return told;
  }
  // For ELOOP the link that the platform refused is handed on, so the text can name it.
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
    // When the callback reports failure, the writing is cancelled before commit.
    if (!write(file)) file.cancelWriting();
    if (file.commit()) return {};
  }
  // An errno of ECANCELED, as left by cancelled writing, is shown as the plain "cannot be written"
  // text instead of as an errno.
  return FileNotUsableText(path, errno == ECANCELED ? 0 : errno, true);
}

QString SaveWholeFile(const QString &path, const QByteArray &bytes) {
  // Succeeds only when write reports every byte written.
  return SaveWholeFileWith(path,
                           [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); });
}

QString RefusedUserFoldersText() {
  QStringList refused, lines, links;
  QList<platform::TRefusedFolder> folders;
  bool spool = false;
  for (const QString &dir :
       {platform::UserConfigDir(), platform::UserDataDir(), platform::UserLocalDataDir()}) {
    // Each user folder is opened and the recorded refusal read right after. Only an ELOOP with a
    // known refusing folder counts; other failures are left to later operations.
    const platform::UniqueFd fd(platform::OpenFolderForStat(dir));
    const platform::TRefusedFolder folder = platform::RefusedLinkFolder();
    if (fd.valid() || errno != ELOOP || folder.Path.isEmpty()) continue;
    refused << u"    \"%1\""_s.arg(dir);
    // spool records that the user data folder is among the refused ones, which adds the remark
    // about print jobs.
    spool = spool || dir == platform::UserDataDir();
    const QString link = platform::RefusedLink();
    // A link that several folders pass through is listed and remedied once, but every folder
    // behind it is still named.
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
    // Remembered so that RefusalToldBefore can report later failures through the same links as
    // already told.
    for (const QString &link : std::as_const(links))
      if (!told.Links.contains(link)) told.Links << link;
  }
  return LangStr(kUserFoldersRefused)
      .arg(refused.join(u'\r'), lines.join(u'\r'),
           LangStr(kSettingsUnsaved) + (spool ? LangStr(kNoPrintJobs) : QString()),
           LinkRemedies(folders));
}

QString RefusedCommonDataText(const QString &named, const QString &used,
                              const QString &settingsFile) {
  const QString folder = QDir::cleanPath(named);
  // Nothing to tell when no folder is named, or when the named one is the one in use after
  // cleaning both paths.
  if (named.isEmpty() || folder == QDir::cleanPath(used)) return {};
  const platform::TDataFolderVerdict verdict = platform::JudgeGroupDataFolder(named);
  QString why, change;
  // Taken returns nothing. The other verdicts set why, and where a setting can help, change.
  switch (verdict.Kind) {
    case platform::TDataFolderVerdict::Taken:
      return {};
    case platform::TDataFolderVerdict::Relative:
      why = LangStr(kRelativePath);
      change = LangStr(kWholePathRemedy).arg(settingsFile);
      break;
    case platform::TDataFolderVerdict::NotReached:
      // NotReached takes the errno text of the named folder; no remedy is added.
      why = FileErrorText(named, verdict.Error);
      break;
    case platform::TDataFolderVerdict::NotTheGroups:
      // The folder was reached but has the wrong owner, group or mode; the reason and commands
      // come from ForeignFolderText.
      why = ForeignFolderText(folder, verdict.Found);
      break;
    case platform::TDataFolderVerdict::UnsteadyWay: {
      const platform::TUnsteadyWay way = platform::UnsteadyWay();
      // A way through /proc is told on its own, without its steps, because every process sees
      // another folder there.
      if (!way.ProcessView.isEmpty()) {
        why = LangStr(kProcessView).arg(way.ProcessView);
        change = LangStr(kWholePathRemedy).arg(settingsFile);
        break;
      }
      QStringList lines;
      bool sticky = true;
      for (const platform::TUnsteadyStep &step : way.Steps) {
        lines << UnsteadyLine(step);
        // sticky stays true only when every folder on the way is sticky. Then the close remedy is
        // left out and only the sticky one and moving the folder are offered.
        sticky = sticky && (step.Folder.Mode & S_ISVTX);
      }
      why = LangStr(kUnsteadyWay).arg(lines.join(u'\r'));
      const gid_t group = ProgramGroup();
      QStringList remedies{LangStr(kRemedyHead), LangStr(kStickyRemedy),
                           WayCommands(way, folder, group, true)};
      if (!sticky) remedies << LangStr(kCloseRemedy) << WayCommands(way, folder, group, false);
      remedies << LangStr(kElsewhereRemedy).arg(GroupNameOf(group), settingsFile);
      change = remedies.join(u'\r');
      break;
    }
  }
  // The remedy, when there is one, gets its blank line here; otherwise the message ends after the
  // fallback sentence.
  return LangStr(kCommonDataRefused)
      .arg(folder, settingsFile, why, QDir::cleanPath(used),
           change.isEmpty() ? QString() : u"\r\r"_s + change);
}

bool RefusalToldBefore(int err) {
  // Only link refusals are remembered, never too-many-links loops. An empty recorded link never
  // counts as told.
  if (err != ELOOP || platform::TooManyLinks()) return false;
  const QString link = platform::RefusedLink();
  TToldLinks &told = ToldLinks();
  const std::lock_guard<std::mutex> hold(told.Mutex);
  return !link.isEmpty() && told.Links.contains(link);
}

QString FileErrorTextIn(std::int32_t language, const QString &path, int err,
                        const QString &refusedLink) {
  // LangStrIdx takes the language as given, so a caller can ask for a language other than the
  // current one.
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
      return text(NoPlainFileText(path, err)).arg(path);
    case EILSEQ:
      return text(kNameCharacters).arg(path);
    case EROFS:
      return text(kReadOnlyFileSystem).arg(path);
    case ENOSPC:
    case EDQUOT:
      return text(kDiskFull).arg(path);
    case EFBIG:
      return text(kTooLarge).arg(path);
    case ENAMETOOLONG:
      return text(kNameTooLong).arg(path);
    default: {
      // strerrorname_np gives the symbolic name, such as EBUSY, or null for an unknown number,
      // which is shown as "?".
      const char *name = ::strerrorname_np(err);
      return text(kOther).arg(path, QString::number(err),
                              name ? QString::fromLatin1(name) : u"?"_s);
    }
  }
}

QString ForeignFolderText(const QString &path, const struct stat &st) {
  const gid_t program = ProgramGroup();
  const QString group = GroupNameOf(program);
  // groups: the folder already belongs to the program's group.
  const bool groups = st.st_gid == program;
  const mode_t mode = st.st_mode;
  // The truest reason first: who may change it, then who may read it, then
  // what the members lack.
  const TLangText *why = &kNeitherGroupsNorOwn;
  // The first matching test wins. For example, mode 0777 in the program's group, owner root: the
  // folder is not another user's, and others may write, so the "every account" reason is chosen. A
  // folder of the program's group with mode 2770 matches none of the tests and keeps the default.
  if (!groups && st.st_uid != 0 && st.st_uid != ::geteuid())
    why = &kAnotherUsers;
  else if (mode & S_IWOTH)
    why = &kEveryoneChanges;
  else if (!groups && (mode & S_IWGRP))
    why = st.st_gid == ::getegid() ? &kAccessListChanges : &kGroupChanges;
  else if (groups && (mode & S_IRWXO))
    why = &kOthersRead;
  else if (groups && !(mode & S_IWGRP))
    why = &kGroupCannotWrite;
  else if (groups && !(mode & S_ISGID))
    why = &kGroupNotPassedOn;
  QStringList commands;
  // The ACL is cleared only for the ACL reason, chgrp is added only when the group is not the
  // program's, and chmod 2770 is always added.
  if (why == &kAccessListChanges) commands << u"    sudo setfacl -b %1"_s.arg(ShellWord(path));
  if (!groups) commands << u"    sudo chgrp %1 %2"_s.arg(ShellWord(group), ShellWord(path));
  commands << u"    sudo chmod 2770 %1"_s.arg(ShellWord(path));
  const QStringList who = OwnerGroupMode(st);
  // Each reason names the program's group as %1, the folder's as %2, or none.
  const QString because = LangStr(*why).replace(u"%2"_s, who[1]).replace(u"%1"_s, group);
  return LangStr(kForeignFolder).arg(path, who[0], who[1], who[2], because, commands.join(u'\r'));
}
