#pragma once
// The main data module: the program's spine for its whole run. It owns the
// connection to the active client's database, the global configuration
// object, relays the application-wide notification to all forms, ends the
// program on "QZPTerminate", and shows every exception that nobody handled.
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

#include "core/db/ClientDatabase.h"
#include "core/db/TableProviders.h"
#include "foundation/Notification.h"
#include "foundation/ini/QZIniFile.h"

// Number of the registered message "QZPTerminate" (registered when the
// program is loaded): every running copy closes on it.
extern quint16 TerminateMessage;

class TdmQZPMainData : public QObject, private TClientDatabase::THost {
 public:
  // DataModuleCreate: the program's own message boxes, the global
  // configuration object for client 0.
  explicit TdmQZPMainData(QObject *parent = nullptr);
  // DataModuleDestroy: closes the database, frees the configuration.
  ~TdmQZPMainData() override;

  TQZIniFile *IniFile() const { return FIniFile.get(); }
  // The connection every form hands to its providers and list frames.
  QSqlDatabase &QZPConnection() { return FDatabase->Connection(); }

  bool OpenDatabase(const QString &path) { return FDatabase->OpenDatabase(path); }
  void CloseDatabase() { FDatabase->CloseDatabase(); }
  bool DatabaseActive() const { return FDatabase->DatabaseActive(); }
  bool CreateDatabase(const QString &path) { return FDatabase->CreateDatabase(path); }
  bool UpdateDatabaseSQL(const QString &path) { return FDatabase->UpdateDatabaseSQL(path); }
  bool RepairDatabase(const QString &path) { return FDatabase->RepairDatabase(path); }
  bool TestUpdateOpenDatabase() { return FDatabase->TestUpdateOpenDatabase(); }

  // The start-up steps: the take-over of an older installation, language,
  // application title, the message and exception handlers, the program
  // folder, the client choice, the virtual printer, on a first start the
  // database and the connection, the version mark and the database check.
  // True when the program may go on; False after the core has shown its own
  // message or the user cancelled the client choice.
  bool InitApplication();

  // Downloads the program update and starts the installing copy with root
  // rights, or tells that there is none.
  void PerformUpdate();

  // The application's message handler (OnApplicationMessage): relays the
  // notification by its subject and ends the program on TerminateMessage.
  void AppMessage(const TWindowMessage &message);
  // Shows an exception that nobody handled; the program goes on. Only an
  // operating-system error (EOSError with a number) adds the system's text.
  void AppException(QObject *sender, const std::exception &error);

  // Posts the message to every top-level window of the process.
  static void PostToAllForms(quint16 msg, quint16 code, std::int32_t parameter);

 private:
  int MsgBox(const QString &text, int flags) override;
  void DatabaseNotification(int code) override;
  QString DatabasePath() override;
  int DBVersion() override;
  void SetDBVersion(int version) override;
  bool CopyOldDatabase() override;

  std::unique_ptr<TQZIniFile> FIniFile;
  std::unique_ptr<TClientDatabase> FDatabase;
};

// The program's one main data module while it exists; null otherwise.
extern TdmQZPMainData *dmQZPMainData;

// Receives every exception that leaves an event handler (the program's
// application object hands them here); InitApplication installs
// AppException. Empty before that.
using TApplicationExceptionHandler = std::function<void(QObject *sender, const std::exception &)>;
extern TApplicationExceptionHandler OnApplicationException;

// The work of the command-line switches PRINTER and IU (printer
// installation, installing a downloaded update); args without the program
// path. PRINTER runs in the program's elevated copies: it creates the
// machine's client identifier when it is missing, shows the program's own
// message boxes and then does PrinterSwitch.
void HandlePrinterSwitch(const QStringList &args);
void HandleInstallUpdateSwitch(const QStringList &args);

// Set by the program when a PRINTER or IU copy runs without a display
// (pkexec passes none on unless the program's polkit action allows it):
// the copy then does its work all the same, on the offscreen platform, and
// its messages go to the log and the error channel, as no one could answer
// a box.
extern bool SwitchesWithoutDisplay;

// The exit code of a copy that ran a switch: IU's tells its caller how the
// installation went (TUpdateExit, core/ProgramUpdate.h); 0 otherwise.
extern int SwitchExitCode;

// The sub-switches of PRINTER, recognised like the switches themselves, in
// the interface language of client 0's configuration, over the system
// layer. With A (the fax printer): U removes it silently, else V installs it
// with its messages (forced with F), else it is installed silently. Without
// A, ID<row> for rows 1 to 9 installs (or with U removes) that row with a
// message; any other value does nothing. I (install) is the default and not
// read.
void PrinterSwitch(const QStringList &args);
