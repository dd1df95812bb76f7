#pragma once
// Installation of the virtual fax printer: a CUPS queue with our PPD and
// backend, the printer store entry the driver reads ("CtrlDLL") and the
// print receiver's autostart. Installing needs root: callers that are not
// run the program itself through pkexec with the /PRINTER switches.
#include <QString>

#include "core/SystemLayer.h"

namespace core {

struct TPrinterInstallRec {
  QString Printername;  // shown name ("Merowin Fax")
  QString QueueName;    // the CUPS queue (no blanks)
  QString DriverName;
  QString DocCtrlDLL;  // the control library, stored as "CtrlDLL"
  QString DataFile;
};

// Rows 1 to 9; null outside.
const TPrinterInstallRec *PrinterRow(int row);

bool InstallPrinter(int row);
bool UninstallPrinter(int row);
QString GetPrinterInstallError();
// The queue is missing, the installed backend differs from ours or the
// store lacks the control library; false while the print server does not
// answer, as no queue can be made then.
bool PrinterUpdateNeeded(int row);
// While one is open (on the main thread; they nest), the print server is
// asked for its queues once, whatever it answers, and that answer, with the
// queues this program adds and deletes meanwhile, stands for every look at
// a queue: the start's check and the installation it may bring ask once.
class TQueueLookScope {
 public:
  TQueueLookScope();
  ~TQueueLookScope();
  TQueueLookScope(const TQueueLookScope &) = delete;
  TQueueLookScope &operator=(const TQueueLookScope &) = delete;
};
bool GetPrinterDocMode(int row, bool *color, bool *fine);
bool SetPrinterDocMode(int row, bool color, bool fine);
bool SetPrinterDebugLevel(int row, qint32 level);

// Where the parts go (CUPS_SERVERBIN moves the backend folder, as for CUPS).
QString CupsBackendDir();
QString PrinterStoreFile(int row);
QString ReceiverAutostartFile();
// Makes the print receivers' shared socket folder (<machine root>/print) a
// folder of root's, open to all under the sticky bit, as the installation
// does (root only). Whatever else held the name is removed or moved aside,
// never followed. False with the reason when it cannot.
bool PrepareReceiverFolder(QString *error);

// Row 1 (the fax printer), when it needs an update or force is set: the old
// queue goes and the new one is made. Verbose shows a status window while
// it works and then the result; otherwise nothing is shown, also on a
// failure (GetPrinterInstallError keeps it). True when nothing was needed.
bool InstallFaxPrinter(bool verbose, bool force);
// Installs or removes a row unconditionally under the busy cursor and shows
// the result in the user's language.
void InstallPrinterWithMessage(int row);
void UninstallPrinterWithMessage(int row);
// pkexec with the program's absolute path and the parameters; true when the
// program ran with the rights and ended within the time, whatever its own
// exit code; false when pkexec could not start, the rights were refused or
// the prompt dismissed (pkexec's 127 and 126), pkexec crashed, or the copy
// had not ended by then (it is left to run on). onEnd, when given, gets the
// end from the event loop, whenever it comes.
bool RunElevated(const QString &program, const QStringList &parameters, int timeoutMs = 10000,
                 TElevatedEndHandler onEnd = {});
void RunElevatedFaxPrinterInstall();
void RunElevatedFaxPrinterUpdate();
void RunElevatedPrinterInstall(int row);
void RunElevatedPrinterUninstall(int row);

}  // namespace core
