#include "core/ProgramUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include "core/PrinterInstall.h"
#include "core/UpdateInstall.h"
#include "core/uQZTrans.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kUnpacking = {u"Update entpacken"_s, u"Unpacking update"_s,
                              u"Descomprimir actualización"_s};
const TLangText kRestart = {u"Das Programm wird jetzt beendet und neu gestartet"_s,
                            u"Program will be terminated and restarted now"_s,
                            u"El programa finalizará y se reiniciará ahora"_s};
const TLangText kNoUpdate = {u"kein Update verfügbar"_s, u"No update available"_s,
                             u"Actualización no disponible"_s};
const TLangText kUpdateInstalled = {u"Das Update wurde installiert."_s,
                                    u"The update has been installed."_s,
                                    u"La actualización se ha instalado."_s};
const TLangText kStartAgain = {
    u"Das Programm konnte nicht neu gestartet werden. Bitte starten Sie es neu."_s,
    u"The program could not be restarted. Please start it again."_s,
    u"No se ha podido reiniciar el programa. Por favor, vuelva a iniciarlo."_s};
const TLangText kUpdateNotInstalled = {u"Das Update wurde nicht installiert."_s,
                                       u"The update was not installed."_s,
                                       u"La actualización no se ha instalado."_s};
const TLangText kPromptDismissed = {
    u"Die Anmeldung als Administrator wurde abgebrochen."_s,
    u"The administrator authentication was cancelled."_s,
    u"Se ha cancelado la autenticación como administrador."_s};
const TLangText kNotAuthorized = {
    u"Die Administratorrechte wurden nicht erteilt: keine Berechtigung, oder es läuft kein "
    "Authentifizierungsdienst (polkit)."_s,
    u"Administrator rights were not granted: not authorised, or no authentication service "
    "(polkit) is running."_s,
    u"No se han concedido los derechos de administrador: sin autorización, o no se está "
    "ejecutando ningún servicio de autenticación (polkit)."_s};
const TLangText kNoPkexec = {u"pkexec konnte nicht gestartet werden."_s,
                             u"pkexec could not be started."_s,
                             u"No se ha podido iniciar pkexec."_s};
const TLangText kInstallError = {u"Bei der Installation ist ein Fehler aufgetreten."_s,
                                 u"An error occurred during the installation."_s,
                                 u"Se ha producido un error durante la instalación."_s};
const TLangText kNoArchiveFound = {
    u"Die Installation fand kein heruntergeladenes Update vor."_s,
    u"The installation found no downloaded update."_s,
    u"La instalación no encontró ninguna actualización descargada."_s};
const TLangText kEndedUnexpectedly = {u"Die Installation endete unerwartet (Code %1)."_s,
                                      u"The installation ended unexpectedly (code %1)."_s,
                                      u"La instalación terminó de forma inesperada (código %1)."_s};
const TLangText kNotOwnArchive = {
    u"Die Datei \"%1\" ist nicht das Update, das dieses Programm für Sie heruntergeladen hat: "
    "sie gehört einem anderen Benutzer oder kann von anderen verändert werden. Sie wird nicht "
    "installiert."_s,
    u"The file \"%1\" is not the update this program downloaded for you: it belongs to another "
    "user or others can change it. It is not installed."_s,
    u"El archivo \"%1\" no es la actualización que este programa ha descargado para usted: "
    "pertenece a otro usuario u otros pueden modificarlo. No se instala."_s};
const TLangText kNoDigest = {u"Dem Update fehlt die Prüfsumme des Archivs"_s,
                             u"The update lacks the archive's checksum"_s,
                             u"A la actualización le falta la suma de control del archivo"_s};

class TBuiltInSystemLayer final : public ISystemLayer {
 public:
  void RunElevated(const QString &program, const QStringList &arguments, int timeoutMs,
                   TElevatedEndHandler onEnd) override {
    // Waits at most the time, then leaves the copy to its work; onEnd hears
    // of its end either way.
    core::RunElevated(program, arguments, timeoutMs, std::move(onEnd));
  }
  bool FaxPrinterUpdateNeeded() override { return core::PrinterUpdateNeeded(1); }
  void InstallFaxPrinterVerbose(bool force) override { core::InstallFaxPrinter(true, force); }
  void InstallFaxPrinterSilent() override { core::InstallFaxPrinter(false, false); }
  void UninstallFaxPrinter() override { core::UninstallPrinter(1); }
  void RunElevatedFaxPrinterUpdate() override { core::RunElevatedFaxPrinterUpdate(); }
  void RunElevatedFaxPrinterInstall() override { core::RunElevatedFaxPrinterInstall(); }
  bool GetPrinterDocMode(int row, bool &color, bool &fine) override {
    return core::GetPrinterDocMode(row, &color, &fine);
  }
  bool SetPrinterDocMode(int row, bool color, bool fine) override {
    return core::SetPrinterDocMode(row, color, fine);
  }
  void InstallPrinterWithMessage(int row) override { core::InstallPrinterWithMessage(row); }
  void RunElevatedPrinterInstall(int row) override { core::RunElevatedPrinterInstall(row); }
  void UninstallPrinterWithMessage(int row) override { core::UninstallPrinterWithMessage(row); }
  void RunElevatedPrinterUninstall(int row) override { core::RunElevatedPrinterUninstall(row); }
  bool SetPrinterDebugLevel(int row, qint32 level) override {
    return core::SetPrinterDebugLevel(row, level);
  }
  bool IsUserAdmin() override { return ::IsUserAdmin(); }
  bool HasAdminRights() override { return ::HasAdminRights(); }
  void AutoConfigureConnection(TQZIniFile &ini) override {
    if (ConnectSetupHook)
      ConnectSetupHook(ini);
    else
      LogMessage(2, u"Start-up: no connection set-up in this process"_s);
  }
};

ISystemLayer *CurrentSystemLayer = nullptr;

// The parameter at the place after the switch IU: 1 the hexadecimal
// digest, 2 the archive's path.
QString AfterSwitch(const QStringList &args, qsizetype place) {
  for (qsizetype i = 0; i + place < args.size(); ++i) {
    const QString &p = args[i];
    if (p.size() >= 2 && p.mid(1).compare(u"IU"_s, Qt::CaseInsensitive) == 0)
      return args[i + place];
  }
  return {};
}

}  // namespace

std::function<void(TQZIniFile &)> ConnectSetupHook;

ISystemLayer &SystemLayer() {
  static TBuiltInSystemLayer builtIn;
  return CurrentSystemLayer ? *CurrentSystemLayer : builtIn;
}

void SetSystemLayer(ISystemLayer *layer) {
  CurrentSystemLayer = layer;
}

namespace {

std::optional<uid_t> UserNamed(const QProcessEnvironment &environment, const QString &name) {
  bool ok = false;
  const QString text = environment.value(name);
  const uint value = text.toUInt(&ok);
  if (ok && !text.startsWith(u'+') && value < uint(-1)) return uid_t(value);
  return std::nullopt;
}

}  // namespace

uid_t CallingUser(uid_t effectiveUser, const QProcessEnvironment &environment) {
  if (effectiveUser != 0) return effectiveUser;
  return UserNamed(environment, u"PKEXEC_UID"_s).value_or(0);
}

namespace {

// What the copy wrote to its error channel in place of its boxes (it had
// no display): the reasons it gives, one a line.
QString ReasonsFromErrors(const QString &errors) {
  QStringList reasons;
  for (const QString &line : errors.split(u'\n', Qt::SkipEmptyParts))
    if (line.startsWith(u"merowin: "_s)) reasons << line.mid(9).trimmed();
  return reasons.join(u"\r"_s);
}

// Tells the user how the installing copy ended; program is the executable
// to start anew when the copy left that to us.
void TellUpdateOutcome(const TElevatedEnd &end, const QString &program) {
  LogMessage(1, u"Update: the installing copy ended (started %1, crashed %2, code %3)"_s.arg(
                    end.Started ? u"yes"_s : u"no"_s, end.Crashed ? u"yes"_s : u"no"_s)
                    .arg(end.ExitCode));
  const int code = end.Started && !end.Crashed ? end.ExitCode : -1;
  switch (code) {
    case ueInstalled:
      MsgBox(MB_ICONINFORMATION, LangStr(kUpdateInstalled));
      return;
    case ueRestartLeft: {
      // Once the user has read it, the new executable (which has taken the
      // old one's name) comes up from this copy, in the user's own session
      // (its environment, which pkexec does not pass on), and this copy
      // ends.
      MsgBox(MB_ICONINFORMATION, LangStr(kUpdateInstalled) + u"\r\r"_s + LangStr(kRestart));
      // Its standard channels are not this copy's, which end with it.
      QProcess restart;
      restart.setProgram(program);
      restart.setStandardInputFile(QProcess::nullDevice());
      restart.setStandardOutputFile(QProcess::nullDevice());
      restart.setStandardErrorFile(QProcess::nullDevice());
      if (!restart.startDetached()) {
        LogMessage(3, u"Update: \"%1\" could not be started again"_s.arg(program));
        MsgBox(MB_ICONWARNING, LangStr(kStartAgain));
        return;
      }
      TerminateApplication();
      return;
    }
    default:
      break;
  }
  QString why;
  if (!end.Started)
    why = LangStr(kNoPkexec);
  else if (code == 126)
    why = LangStr(kPromptDismissed);
  else if (code == 127)
    why = LangStr(kNotAuthorized);
  else if (code == ueNoArchive)
    why = LangStr(kNoArchiveFound);
  else if (code == ueNotInstalled) {
    why = ReasonsFromErrors(end.Errors);
    if (why.isEmpty()) why = LangStr(kInstallError);
  } else
    why = LangStr(kEndedUnexpectedly).arg(code < 0 ? u"-"_s : QString::number(code));
  LogMessage(3, u"Update not installed: "_s + QString(why).replace(u'\r', u' '));
  MsgBox(MB_ICONERROR, LangStr(kUpdateNotInstalled) + u"\r\r"_s + why);
}

}  // namespace

void PerformProgramUpdate(TQZIniFile &ini) {
  if (!DownloadUpdate(ini)) return;
  ini.SetQZUpdateAvailable(false);
  const QString archive = ini.GetQZUpdateFile();
  struct stat st {};
  if (::lstat(QFile::encodeName(archive).constData(), &st) != 0) {
    MsgBox(MB_ICONINFORMATION, LangStr(kNoUpdate));
    return;
  }
  // Only the download this user's copy made is hashed, through the
  // descriptor whose owner was checked; the elevated copy installs only the
  // archive with this digest, so a file swapped in meanwhile is refused.
  TFileIdentity identity;
  const QString digest = OwnFileSha256Hex(archive, &identity);
  if (digest.isEmpty()) {
    LogMessage(3, u"Update: \"%1\" is no download of this user's; nothing installed"_s.arg(archive));
    MsgBox(MB_ICONERROR,
           LangStr(kUpdateNotInstalled) + u"\r\r"_s + LangStr(kNotOwnArchive).arg(archive));
    return;
  }
  const QString program = QCoreApplication::applicationFilePath();
  SystemLayer().RunElevated(program, {u"/IU"_s, digest, archive}, 10000,
                            [program, archive, identity](const TElevatedEnd &end) {
                              // Whatever became of the attempt, the archive
                              // goes; the next update downloads it again.
                              RemoveFileIfSame(archive, identity);
                              TellUpdateOutcome(end, program);
                            });
}

bool UnpackUpdate(const QString &archive, uid_t user, const QString &prefix,
                  const QString &executable, const QString &digest, bool &restart) {
  restart = false;
  const TUsersArchive source(archive, user);
  IStatus *status = CreateStatus(QString(), LangStr(kUnpacking), 0, 100, false, CurrentLanguage);
  // The copy that is checked is the copy installed: the downloaded file
  // stays writable by the user who asked.
  const QString verified = prefix + u"/.merowin-update.zip"_s;
  bool result = false;
  try {
    QString error;
    if (digest.isEmpty()) throw EUpdateError(LangStr(kNoDigest));
    if (!source.IsOpen()) throw EUpdateError(source.Error());
    if (!RecoverInterruptedUpdate(prefix))
      LogMessage(3, u"Update: an earlier rollback is incomplete"_s);
    if (!CopyVerifiedArchive(source.Descriptor(), digest, verified, error))
      throw EUpdateError(error);
    TUpdateInstallOptions options;
    options.Archive = verified;
    options.Prefix = prefix;
    const QString own = QDir::cleanPath(executable);
    const QString base = QDir::cleanPath(prefix) + u'/';
    if (own.startsWith(base)) options.OwnExecutable = own.mid(base.size());
    options.Progress = [&](int done, int total) {
      if (done == 0)
        StatusRange(status, 0, total);
      else
        StatusPosition(status, done);
    };
    restart = InstallUpdateArchive(options);
    result = true;
  } catch (const EMerowinError &e) {
    LogMessage(3, u"Update installation failed: "_s + e.Message());
    MsgBox(MB_ICONERROR, e.Message());
  }
  QFile::remove(verified);
  // Only the file opened goes: never a file of another account's.
  source.Remove();
  StatusClose(status);
  return result;
}

int InstallUpdateSwitch(const QStringList &args, const QString &prefix, const QString &executable) {
  // Nothing of the configuration that would make a folder or follow one a
  // user configured: the language only.
  CurrentLanguage = ElevatedCopyLanguage();
  UseQtTranslations(CurrentLanguage);
  // The archive of the user who asked, at the place that user's copy names:
  // nothing of the shared configuration decides what is installed.
  const QString archive = AfterSwitch(args, 2);
  struct stat st {};
  if (archive.isEmpty() || ::lstat(QFile::encodeName(archive).constData(), &st) != 0) {
    // Still, a copy killed in the middle of a swap is undone.
    RecoverInterruptedUpdate(prefix);
    return ueNoArchive;
  }
  bool restart = false;
  const uid_t caller = CallingUser(::geteuid(), QProcessEnvironment::systemEnvironment());
  if (!UnpackUpdate(archive, caller, prefix, executable, AfterSwitch(args, 1), restart))
    return ueNotInstalled;
  ISystemLayer &system = SystemLayer();
  if (system.FaxPrinterUpdateNeeded()) {
    if (system.IsUserAdmin())
      system.InstallFaxPrinterVerbose(false);
    else
      system.RunElevatedFaxPrinterUpdate();
  }
  if (!restart) return ueInstalled;
  // The user's copy starts the new program: a program started from here
  // would run in pkexec's environment, without the user's session.
  LogMessage(1, u"Update: the executable was replaced; the caller starts the program anew"_s);
  return ueRestartLeft;
}
