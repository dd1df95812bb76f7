#include "program/ProgramBody.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

#include "core/SystemLayer.h"
#include "core/dialogs/QZConnectSetup.h"
#include "core/dmQZPMain.h"
#include "foundation/Exceptions.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/SystemTools.h"
#include "foundation/forms/FormStyle.h"
#include "imaging/viewer/DocumentActions.h"
#include "jobs/WizardPages.h"
#include "jobs/fmQZPOffice.h"
#include "program/CommandLine.h"
#include "program/MerowinApplication.h"
#include "program/PrintReceiver.h"

using namespace Qt::StringLiterals;

namespace {

// An exception that escaped the start-up: it goes to the log, the error
// channel and the user.
void ReportStartupFailure(const QString &text) {
  LogMessage(3, u"Start-up failed: "_s + text);
  std::fprintf(stderr, "merowin: %s\n", text.toLocal8Bit().constData());
  try {
    MsgBox(MB_ICONERROR, text);
  } catch (...) {
  }
}

int Run(TMerowinApplication &app) {
  QCoreApplication::setOrganizationName(u"Merowin"_s);
  QCoreApplication::setApplicationName(u"Merowin"_s);
  ApplyVisualStyle(app);
  // Long work (imports, server calls, unpacking an update) shows its
  // progress and can be aborted; the switch IU needs it too.
  InstallStatusWindowFactory();

  const QStringList parameters = QCoreApplication::arguments().mid(1);
  if (HandleCommandLineSwitches(parameters, ProgramSwitchHandlers()) != TSwitch::None) {
    QCoreApplication::processEvents();
    return SwitchExitCode;
  }

  ConnectSetupHook = [](TQZIniFile &ini) { AutoConfigureConnection(ini); };
  // Owned by the application object, so it lives until the program ends.
  auto *mainData = new TdmQZPMainData(&app);
  QCoreApplication::processEvents();
  // Also asked to end ("QZPTerminate") while a window of the start-up was
  // open: the copy ends without its main window.
  if (!mainData->InitApplication() || ApplicationTerminating()) return 0;
  // The fax printer's jobs reach this user only through the receiver; it
  // stays when merowin ends.
  QString receiverWhy;
  if (StartPrintReceiver(PrintReceiverProgram(), &receiverWhy) == TReceiverStart::NoSpool &&
      !receiverWhy.isEmpty())
    MsgBox(MB_ICONWARNING, receiverWhy);

  InstallDocumentActions();
  RegisterWizardPages();
  TfrmQZPOffice office(nullptr, *mainData, parameters);
  office.show();
  // What the receiver and the player had to say, also while merowin was
  // not running, once the main window is up.
  TPrintMessageWatcher printMessages(PrintSpoolFolder());
  QTimer::singleShot(0, &printMessages, &TPrintMessageWatcher::Check);
  // Closing the main window ends the loop; "QZPTerminate" ends it too.
  QObject::connect(&office, &QDialog::finished, &app, [] { QCoreApplication::quit(); });
  const int result = QCoreApplication::exec();
  if (office.isVisible()) office.close();
  return result;
}

}  // namespace

int GuardStartup(const std::function<int()> &body) {
  try {
    return body();
  } catch (const std::exception &e) {
    const auto *own = dynamic_cast<const EMerowinError *>(&e);
    ReportStartupFailure(own ? own->Message() : QString::fromUtf8(e.what()));
  } catch (...) {
    ReportStartupFailure(u"Unknown exception"_s);
  }
  return 1;
}

// The elevated copies (PRINTER, IU) may come without a display: pkexec
// passes DISPLAY on only where the program's polkit action allows it. They
// then run on the offscreen platform and show nothing.
static void PrepareSwitchesWithoutDisplay(int argc, char **argv) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
      !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    return;
  QStringList parameters;
  for (int i = 1; i < argc; ++i) parameters << QString::fromLocal8Bit(argv[i]);
  if (!FindCmdLineSwitch(parameters, u"PRINTER"_s) && !FindCmdLineSwitch(parameters, u"IU"_s))
    return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  SwitchesWithoutDisplay = true;
}

int RunMerowin(int &argc, char **argv) {
  PrepareSwitchesWithoutDisplay(argc, argv);
  TMerowinApplication app(argc, argv);
  return GuardStartup([&] { return Run(app); });
}
