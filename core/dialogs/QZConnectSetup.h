#pragma once
// TfrmQZConnectSetup: finds the connection to the provider and shows the
// log while it does. The test runs off the GUI thread, its lines arriving
// live; closing the dialog stops it at once.
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

#include "core/ConnectionSetup.h"
#include "foundation/forms/QZVorlage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TQZIniFile;

class TfrmQZConnectSetup : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmQZConnectSetup(const QString &hostList, QWidget *owner = nullptr);
  ~TfrmQZConnectSetup() override;
  void SetLanguage(int language) override;

  // Starts a test (buttons disabled, log cleared); false when one runs.
  bool RunConnectionTest();
  bool Running() const { return FWorker != nullptr; }
  // Stops a running test and waits for its thread.
  void StopTest();

  void done(int result) override;

  bool FAutoAccept = false;
  // The last successful outcome.
  QString FHost;
  bool FXML_SOAP = false;
  int FPort = 0;

  QLabel *lblSetup2 = nullptr;
  QPlainTextEdit *mmConnectResults = nullptr;
  // The notice that logins would go unencrypted, word-wrapped; shown only
  // when plain HTTP alone reached the server.
  QLabel *lblUnencrypted = nullptr;
  QPushButton *btnTestAgain = nullptr;
  QPushButton *btnSaveAndExit = nullptr;

 protected:
  void AfterShow() override;

 private:
  void Finished(bool ok, const TConnectionOutcome &outcome);

  QString FHostList;
  std::shared_ptr<std::atomic<bool>> FStop;
  std::unique_ptr<std::thread> FWorker;
};

// The provider's endpoints the set-up probes: the server host name, then
// the fallback addresses of the system settings ([SYSTEM] "FallbackHosts",
// comma-separated, empty unless set).
QString ConnectHostList(const TQZIniFile &ini);

// Shows the dialog; on OK the outcome and True.
bool ShowConnectSetup(const QString &hostList, QString &host, bool &soap, int &port,
                      bool autoAccept);

// The first start's set-up: with auto-accept; on OK stores host, port and
// SOAP flag.
void AutoConfigureConnection(TQZIniFile &ini);

// The settings dialog's set-up: fills its three controls on OK ("80" for
// SOAP over port 80, else "10010"); nothing is stored.
void AutoConfigureConnectionFields(const QString &hostList, QLineEdit *host, QCheckBox *soap,
                                   QLineEdit *port);
