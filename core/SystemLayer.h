#pragma once
// What the start-up and the update need of the system and of the printer
// installation: starting elevated copies, the virtual printer's check and
// installation, starting the program anew, and the connection set-up of a
// first start. The program uses the built-in one; the tests a recording one.
#include <QString>
#include <QStringList>

#include <functional>


class TQZIniFile;

// How a copy started with root rights ended: pkexec's exit code, which is
// the copy's own once the rights were granted (126: the user dismissed the
// prompt; 127: no authorisation, or no polkit agent or daemon).
struct TElevatedEnd {
  bool Started = false;  // false: pkexec itself could not be started
  bool Crashed = false;  // pkexec ended by a signal
  int ExitCode = -1;
  QString Errors;        // what the copy wrote to its error channel
};
using TElevatedEndHandler = std::function<void(const TElevatedEnd &)>;

class ISystemLayer {
 public:
  virtual ~ISystemLayer() = default;
  // Starts program with root rights (shown, waits at most timeoutMs). onEnd,
  // when given, is called from the event loop once the copy has ended, also
  // when that is after the wait.
  virtual void RunElevated(const QString &program, const QStringList &arguments, int timeoutMs,
                           TElevatedEndHandler onEnd = {}) = 0;
  virtual bool FaxPrinterUpdateNeeded() = 0;
  virtual void InstallFaxPrinterVerbose(bool force) = 0;
  virtual void InstallFaxPrinterSilent() = 0;
  // Removes the fax printer (row 1) without a message.
  virtual void UninstallFaxPrinter() = 0;
  virtual void RunElevatedFaxPrinterUpdate() = 0;
  virtual void RunElevatedFaxPrinterInstall() = 0;
  virtual bool IsUserAdmin() = 0;
  virtual bool HasAdminRights() = 0;
  // The virtual printer of a row of the printer table: its colour and fine
  // mode; False when it cannot be read or written.
  virtual bool GetPrinterDocMode(int row, bool &color, bool &fine) = 0;
  virtual bool SetPrinterDocMode(int row, bool color, bool fine) = 0;
  virtual void InstallPrinterWithMessage(int row) = 0;
  virtual void RunElevatedPrinterInstall(int row) = 0;
  virtual void UninstallPrinterWithMessage(int row) = 0;
  virtual void RunElevatedPrinterUninstall(int row) = 0;
  // The driver's debug mask of a row's printer; False when it cannot be set.
  virtual bool SetPrinterDebugLevel(int row, qint32 level) = 0;
  // Finds the connection to the provider and stores it.
  virtual void AutoConfigureConnection(TQZIniFile &ini) = 0;
};

// The one in use: the one set last, else the built-in one (pkexec,
// ConnectSetupHook and the CUPS printer installation of PrinterInstall.h).
ISystemLayer &SystemLayer();
void SetSystemLayer(ISystemLayer *layer);  // nullptr: the built-in one

// The built-in layer's connection set-up of a first start; the program sets
// it to the set-up dialog (AutoConfigureConnection). Empty: nothing is set
// up, which is logged.
extern std::function<void(TQZIniFile &)> ConnectSetupHook;
