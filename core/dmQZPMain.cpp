#include "core/dmQZPMain.h"

#include <QApplication>
#include <QWidget>

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/Clients.h"
#include "core/MachineIdentity.h"
#include "core/PrinterInstall.h"
#include "core/ProfileMigration.h"
#include "core/ProgramUpdate.h"
#include "core/SystemLayer.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "foundation/SystemTools.h"
#include "platform/PlatformPaths.h"

using namespace Qt::StringLiterals;

quint16 TerminateMessage = RegisterWindowMessage(u"QZPTerminate"_s);

TdmQZPMainData *dmQZPMainData = nullptr;

namespace {

const TLangText kNoGroupMember = {
    u"Merowin steht den Mitgliedern der Gruppe „%1“ zur Verfügung. Dieses Konto (%2) gehört "
    u"ihr nicht an oder hat sich seit seiner Aufnahme nicht neu angemeldet.\r\r"
    u"Ein Administrator nimmt es mit diesem Befehl auf:\r\r    sudo usermod -aG %1 %2\r\r"
    u"Danach melden Sie sich ab und wieder an."_s,
    u"Merowin is for the members of the group \"%1\". This account (%2) is not one of them, "
    u"or has not logged in again since it was added.\r\r"
    u"An administrator adds it with this command:\r\r    sudo usermod -aG %1 %2\r\r"
    u"Then log out and log in again."_s,
    u"Merowin es para los miembros del grupo «%1». Esta cuenta (%2) no es uno de ellos, o no "
    u"ha vuelto a iniciar sesión desde que se añadió.\r\r"
    u"Un administrador la añade con este comando:\r\r    sudo usermod -aG %1 %2\r\r"
    u"Después cierre la sesión y vuelva a iniciarla."_s};

// An account outside the group that shares the machine-wide folder reaches
// nothing there: it is told so, and how to become a member, before the
// start-up tries anything that would fail on it.
bool MemberOfProgramGroup() {
  const QString group = platform::MissingMachineGroup();
  if (group.isEmpty()) return true;
  const passwd *pw = ::getpwuid(::geteuid());
  const QString name = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
  LogMessage(3, u"Start-up: this account is not in the group %1 that shares %2"_s.arg(
                    group, platform::MachineDataDir()));
  MsgBox(MB_ICONERROR, LangStr(kNoGroupMember).arg(group, name));
  return false;
}

}  // namespace

TApplicationExceptionHandler OnApplicationException;

TdmQZPMainData::TdmQZPMainData(QObject *parent) : QObject(parent) {
  setObjectName(u"dmQZPMainData"_s);
  MsgBoxHook = ShowMessageBox;
  MsgBoxDontShowAgainHook = ShowMessageBoxDontShowAgain;
  FIniFile = std::make_unique<TQZIniFile>(0, ini_Prof_3);
  FDatabase = std::make_unique<TClientDatabase>(static_cast<THost &>(*this), u"ODBCCONNECTION"_s);
  dmQZPMainData = this;
}

TdmQZPMainData::~TdmQZPMainData() {
  FDatabase->CloseDatabase();
  FDatabase.reset();
  FIniFile.reset();
  if (dmQZPMainData == this) dmQZPMainData = nullptr;
}

void TdmQZPMainData::PostToAllForms(quint16 msg, quint16 code, std::int32_t parameter) {
  for (QWidget *form : QApplication::topLevelWidgets()) {
    PostWindowMessage(form, msg, code, parameter);
  }
}

void TdmQZPMainData::AppMessage(const TWindowMessage &message) {
  if (message.Msg == NotificationMessage && NotificationMessage != 0) {
    const quint16 code = quint16(message.WParam);
    const std::int32_t parameter = std::int32_t(message.LParam);
    bool relay = false;
    switch (code >> 8) {
      case 0x00:
      case 0x01:
      case 0x02:
        relay = true;
        break;
      case 0x20:
        // Only this copy's own database: other copies' go no further.
        relay = parameter == NotificationSenderToken();
        break;
      case 0x30:
        if ((code & 0xFF) == 0x01) {
          CurrentLanguage = FIniFile->GetSprache();
          UseQtTranslations(CurrentLanguage);
        }
        relay = true;
        break;
      default:
        break;
    }
    if (relay) PostToAllForms(NotificationMessage, code, parameter);
    return;
  }
  if (message.Msg == TerminateMessage && TerminateMessage != 0) {
    // The program ends as a whole and asks nothing: quit() would close
    // every window first and give up when one of them asks its user.
    TerminateApplication();
  }
}

void TdmQZPMainData::AppException(QObject *, const std::exception &error) {
  // errno is whatever the last system call left, usually long before and
  // unrelated; only an error that carries its own number gets the text.
  const auto *own = dynamic_cast<const EMerowinError *>(&error);
  const auto *os = dynamic_cast<const EOSError *>(&error);
  QString text = own ? own->Message() : QString::fromUtf8(error.what());
  if (os && os->Code() != 0) text += u":\r"_s + QString::fromLocal8Bit(std::strerror(os->Code()));
  LogMessage(3, u"Unhandled exception: "_s + text);
  ::MsgBox(MB_ICONERROR, text);
}

bool TdmQZPMainData::InitApplication() {
  TQZIniFile &ini = *FIniFile;
  CurrentLanguage = ini.GetSprache();
  UseQtTranslations(CurrentLanguage);
  if (!MemberOfProgramGroup()) return false;
  // This user's folders of the program that the rule for links refuses, and
  // a common data folder named in the settings that is not taken, are told
  // once, here, before anything fails on them.
  QStringList told{RefusedUserFoldersText()};
  try {
    told << RefusedCommonDataText(ini.GetCommonDataDirNamed(), ini.GetCommonDataDir(),
                                  ini.FileName());
  } catch (const EIniFileException &) {
    // No folder for the shared data can be made at all: that is told where
    // the folder is first needed, after what is told here.
  }
  told.removeAll(QString());
  const QString refused = told.join(u"\r\r"_s);
  if (!refused.isEmpty()) {
    LogMessage(2, u"Start-up: "_s + refused);
    ::MsgBox(MB_ICONWARNING, refused);
  }
  // The first start of this generation takes an older installation over,
  // its language too.
  if (ini.GetQZVersion() == 0) {
    MigrateOldProfile(ini);
    CurrentLanguage = ini.GetSprache();
    UseQtTranslations(CurrentLanguage);
  }
  QApplication::setApplicationName(u"Merowin"_s);
  QApplication::setApplicationDisplayName(u"Merowin"_s);
  OnApplicationMessage = [this](const TWindowMessage &message) { AppMessage(message); };
  OnApplicationException = [this](QObject *sender, const std::exception &error) {
    AppException(sender, error);
  };
  // The print-job plug-in finds the program through this value.
  const QString ownDir = QDir::cleanPath(QCoreApplication::applicationDirPath());
  if (ini.GetProgramDirRaw() != ownDir) {
    try {
      ini.SetProgramDir(ownDir);
    } catch (const std::exception &e) {
      // A read-only system layer must not keep the user out.
      LogMessage(3, u"The program folder could not be stored: "_s + QString::fromUtf8(e.what()));
    }
  }
  if (!SelectMandantAtStart(MainClientHost())) return false;
  ISystemLayer &system = SystemLayer();
  {
    // The check and the installation it may bring ask the print server
    // once: the start waits for no more than that one answer.
    const core::TQueueLookScope oneLook;
    if (system.FaxPrinterUpdateNeeded()) {
      if (system.HasAdminRights())
        system.InstallFaxPrinterSilent();
      else
        system.RunElevatedFaxPrinterInstall();
    }
  }
  if (ini.GetQZVersion() == 0) {
    const QString database = ini.GetQZPDatabase();
    try {
      if (!DatabaseFileExists(database) && CreateDatabase(database)) ini.SetDBVersion(600);
    } catch (const EMerowinError &) {
      // Its folder cannot be reached: the check below tells why.
    }
    system.AutoConfigureConnection(ini);
  }
  if (ini.GetQZVersion() != 601) {
    ini.SetQZUpdateAvailable(false);
    ini.SetQZVersion(601);
  }
  return TestUpdateOpenDatabase();
}

bool SwitchesWithoutDisplay = false;
int SwitchExitCode = 0;

namespace {

// The message boxes of the switch copies: the program's own, or without a
// display the log and the error channel, answered with the box's default.
void SetSwitchMessageBoxes() {
  if (!SwitchesWithoutDisplay) {
    MsgBoxHook = ShowMessageBox;
    MsgBoxDontShowAgainHook = ShowMessageBoxDontShowAgain;
    return;
  }
  MsgBoxHook = [](int flags, const QString &text) {
    QString line = text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    LogMessage((flags & MB_ICONMASK) == MB_ICONERROR ? 3 : 1, line);
    std::fprintf(stderr, "merowin: %s\n", line.toLocal8Bit().constData());
    const int buttons = flags & MB_TYPEMASK;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
  };
  MsgBoxDontShowAgainHook = [](int flags, const QString &text, bool &) {
    return MsgBoxHook(flags, text);
  };
}

}  // namespace

void HandlePrinterSwitch(const QStringList &args) {
  // The elevated copy has the rights to create the identifier that the
  // user's copies can only read.
  GetClientId();
  SetSwitchMessageBoxes();
  PrinterSwitch(args);
}

void PrinterSwitch(const QStringList &args) {
  // The copy runs as root: no configuration object, which would make the
  // folders the configuration names.
  CurrentLanguage = ElevatedCopyLanguage();
  UseQtTranslations(CurrentLanguage);
  const bool verbose = FindCmdLineSwitch(args, u"V"_s);
  const bool uninstall = FindCmdLineSwitch(args, u"U"_s);
  const bool force = FindCmdLineSwitch(args, u"F"_s);
  const bool faxPrinter = FindCmdLineSwitch(args, u"A"_s);
  QString idText;
  const bool hasId = FindCmdLineSwitchValue(args, u"ID"_s, QString(), idText);
  ISystemLayer &system = SystemLayer();
  if (faxPrinter) {
    if (uninstall)
      system.UninstallFaxPrinter();
    else if (verbose)
      system.InstallFaxPrinterVerbose(force);
    else
      system.InstallFaxPrinterSilent();
    return;
  }
  if (!hasId) return;
  bool ok = false;
  const int row = idText.toInt(&ok, 10);
  if (!ok || row < 1 || row > 9) {
    LogMessage(2, u"PRINTER switch: no printer row \"%1\""_s.arg(idText));
    return;
  }
  if (uninstall)
    system.UninstallPrinterWithMessage(row);
  else
    system.InstallPrinterWithMessage(row);
}

void HandleInstallUpdateSwitch(const QStringList &args) {
  SetSwitchMessageBoxes();
  // Only the prefix of the executable that runs with the rights: the
  // configured program folder could name any folder.
  SwitchExitCode =
      InstallUpdateSwitch(args, platform::InstallPrefix(), QCoreApplication::applicationFilePath());
}

void TdmQZPMainData::PerformUpdate() {
  PerformProgramUpdate(*FIniFile);
}

int TdmQZPMainData::MsgBox(const QString &text, int flags) {
  return ::MsgBox(flags, text);
}

void TdmQZPMainData::DatabaseNotification(int code) {
  BroadcastNotification(quint16(code), NotificationSenderToken());
}

QString TdmQZPMainData::DatabasePath() {
  return FIniFile->GetQZPDatabase();
}

int TdmQZPMainData::DBVersion() {
  return FIniFile->GetDBVersion();
}

void TdmQZPMainData::SetDBVersion(int version) {
  FIniFile->SetDBVersion(version);
}

bool TdmQZPMainData::CopyOldDatabase() {
  return ::CopyOldDatabase(*FIniFile);
}
