/*
 * Runs the connection test for a host list on a worker thread and lets the user accept the host,
 * protocol and port it finds. RunConnectionTest starts the thread with its own stop flag and its
 * own copy of the host list. The thread posts log lines, and at the end Finished, back to the GUI
 * thread as queued calls. Finished joins the thread, keeps a successful outcome and enables
 * accepting. StopTest, called from done and from the destructor, sets the flag and joins, so no
 * thread outlives the dialog. The free functions show the dialog and copy its outcome into the ini
 * file or into settings controls.
 */
#include "core/dialogs/QZConnectSetup.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kTitle = {u"Serververbindung ermitteln"_s, u"Check server connection"_s, {}};
const TLangText kRepeat = {u"Wiederholen"_s, u"Repeat"_s, {}};
const TLangText kAccept = {u"Übernehmen"_s, u"Accept"_s, {}};
const TLangText kClose = {u"Abbrechen"_s, u"Close"_s, u"Cerrar"_s};
const TLangText kFailed = {
    u"Verbindungstest nicht erfolgreich"_s, u"Connection test not successfull"_s, {}};
const TLangText kUnencrypted = {
    u"Nur unverschlüsseltes HTTP erreicht den Server: Anmeldedaten würden unverschlüsselt "
    u"übertragen. Übernehmen Sie diese Verbindung nur, wenn Sie das wollen."_s,
    u"Only unencrypted HTTP reaches the server: logins would go unencrypted. Accept this "
    u"connection only if you mean to."_s,
    u"Solo HTTP sin cifrar llega al servidor: los datos de acceso se enviarían sin cifrar. "
    u"Acepte esta conexión solo si lo desea."_s};

bool PlainHttp(bool soap, int port) {
  // True only for SOAP on the HTTP probe port; any other combination shows no notice.
  return soap && port == kProbePortHttp;
}

}  // namespace

TfrmQZConnectSetup::TfrmQZConnectSetup(const QString &hostList, QWidget *owner)
    : TfrmQZVorlage(owner), FHostList(hostList) {
  setObjectName(u"frmQZConnectSetup"_s);
  lblSetup2 = AddTitleLabel(u"lblSetup2"_s);
  mmConnectResults = new QPlainTextEdit(pnlRight);
  mmConnectResults->setObjectName(u"mmConnectResults"_s);
  mmConnectResults->setReadOnly(true);
  mmConnectResults->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmConnectResults->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmConnectResults->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmConnectResults->setMinimumSize(480, 300);
  RightLayout()->addWidget(mmConnectResults, 1);
  // The log keeps its lines unbroken; the notice on plain HTTP is read
  // whole here, beside the button that accepts the connection.
  lblUnencrypted = new QLabel(pnlRight);
  lblUnencrypted->setObjectName(u"lblUnencrypted"_s);
  lblUnencrypted->setWordWrap(true);
  // Its place is kept while it is hidden: the dialog does not jump when it
  // comes.
  QSizePolicy keep = lblUnencrypted->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  lblUnencrypted->setSizePolicy(keep);
  lblUnencrypted->hide();
  RightLayout()->addWidget(lblUnencrypted);
  btnTestAgain = new QPushButton(pnlBottom);
  btnTestAgain->setObjectName(u"btnTestAgain"_s);
  btnSaveAndExit = new QPushButton(pnlBottom);
  btnSaveAndExit->setObjectName(u"btnSaveAndExit"_s);
  // Stays disabled until a test succeeds.
  btnSaveAndExit->setEnabled(false);
  // The bottom row runs test-again, stretch, accept, then the buttons already there.
  BottomLayout()->insertWidget(0, btnTestAgain);
  BottomLayout()->insertStretch(1, 1);
  BottomLayout()->insertWidget(2, btnSaveAndExit);
  SetButtonModalResult(btnSaveAndExit, mrOk);
  connect(btnTestAgain, &QPushButton::clicked, this, [this] { RunConnectionTest(); });
  SetLanguage(CurrentLanguage);
}

TfrmQZConnectSetup::~TfrmQZConnectSetup() {
  StopTest();
}

void TfrmQZConnectSetup::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  lblSetup2->setText(LangStrIdx(kTitle, language));
  btnTestAgain->setText(LangStrIdx(kRepeat, language));
  btnSaveAndExit->setText(LangStrIdx(kAccept, language));
  btnCancel->setText(LangStrIdx(kClose, language));
  lblUnencrypted->setText(LangStrIdx(kUnencrypted, language));
}

bool TfrmQZConnectSetup::RunConnectionTest() {
  // FWorker stays set until Finished or StopTest clears it, so a second start while a test runs
  // does nothing.
  if (FWorker) return false;
  btnSaveAndExit->setEnabled(false);
  btnTestAgain->setEnabled(false);
  lblUnencrypted->hide();
  mmConnectResults->clear();
  // Each run gets a fresh flag, so an earlier stopped thread keeps its own flag set.
  FStop = std::make_shared<std::atomic<bool>>(false);
  // The thread reaches the dialog only through queued calls, which are
  // dropped once the dialog is gone.
  QPointer<TfrmQZConnectSetup> self(this);
  const auto stop = FStop;
  // Copied so the thread never reads the dialog's members.
  const QString hosts = FHostList;
  FWorker = std::make_unique<std::thread>([self, stop, hosts] {
    TConnectionOutcome outcome;
    const bool ok = ConnectionTest(
        hosts, outcome,
        [self, stop](const QString &line) {
          // After a stop, lines the test still produces are discarded instead of posted.
          if (stop->load()) return;
          QMetaObject::invokeMethod(
              self.data(),
              [self, line] {
                if (self) self->mmConnectResults->appendPlainText(line);
              },
              Qt::QueuedConnection);
        },
        stop.get());
    // A stopped test posts no Finished, so the button reset in StopTest is the last change made.
    if (stop->load()) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, ok, outcome] {
          if (self) self->Finished(ok, outcome);
        },
        Qt::QueuedConnection);
  });
  return true;
}

void TfrmQZConnectSetup::StopTest() {
  if (!FWorker) return;
  // Set before the join so the callbacks above post nothing more while the thread winds down.
  FStop->store(true);
  FWorker->join();
  FWorker.reset();
  btnTestAgain->setEnabled(true);
}

void TfrmQZConnectSetup::Finished(bool ok, const TConnectionOutcome &outcome) {
  if (FWorker) {
    // The thread returns right after posting this call, so the join only waits for it to end.
    FWorker->join();
    FWorker.reset();
  }
  if (ok) {
    // On failure the previous outcome stays, but the accept button is disabled below.
    FHost = outcome.Host;
    FXML_SOAP = outcome.Soap;
    FPort = outcome.Port;
  }
  btnSaveAndExit->setEnabled(ok);
  btnTestAgain->setEnabled(true);
  if (!ok) {
    MsgBox(MB_ICONERROR, LangStr(kFailed));
    return;
  }
  // Checked before the auto-accept, so plain HTTP never closes the dialog by itself, even with
  // FAutoAccept set.
  if (PlainHttp(FXML_SOAP, FPort)) {
    // Never taken silently: the user accepts it or not.
    mmConnectResults->appendPlainText(LangStr(kUnencrypted));
    lblUnencrypted->show();
    return;
  }
  // Only AutoConfigureConnection sets FAutoAccept; the settings path leaves the dialog open for
  // the user.
  if (FAutoAccept) done(mrOk);
}

void TfrmQZConnectSetup::AfterShow() {
  TfrmQZVorlage::AfterShow();
  // A test starts on its own once the dialog is shown.
  RunConnectionTest();
}

void TfrmQZConnectSetup::done(int result) {
  // Joined before closing, so the caller of exec never sees a running thread.
  StopTest();
  TfrmQZVorlage::done(result);
}

QString ConnectHostList(const TQZIniFile &ini) {
  QStringList hosts{DefaultServerHost()};
  // Example: a FallbackHosts value of " a, ,b" gives the default host followed by "a" and "b";
  // entries are trimmed and blank ones dropped.
  for (const QString &h : ini.ReadString(u"SYSTEM"_s, u"FallbackHosts"_s, QString()).split(u','))
    if (!h.trimmed().isEmpty()) hosts.append(h.trimmed());
  return hosts.join(u',');
}

bool ShowConnectSetup(const QString &hostList, QString &host, bool &soap, int &port,
                      bool autoAccept) {
  auto form = std::make_unique<TfrmQZConnectSetup>(hostList);
  form->FAutoAccept = autoAccept;
  // Cancel leaves host, soap and port untouched.
  if (form->exec() != mrOk) return false;
  host = form->FHost;
  soap = form->FXML_SOAP;
  port = form->FPort;
  return true;
}

void AutoConfigureConnection(TQZIniFile &ini) {
  QString host;
  bool soap = false;
  int port = 0;
  // Nothing is written to the ini file unless the dialog ends with OK.
  if (!ShowConnectSetup(ConnectHostList(ini), host, soap, port, true)) return;
  ini.SetQZHost(host);
  ini.SetQZPort(port);
  ini.SetQZUseSOAP(soap);
}

void AutoConfigureConnectionFields(const QString &hostList, QLineEdit *host, QCheckBox *soap,
                                   QLineEdit *port) {
  QString h;
  bool s = false;
  int p = 0;
  if (!ShowConnectSetup(hostList, h, s, p, false)) return;
  host->setText(h);
  soap->setChecked(s);
  // The port text depends only on this check: plain HTTP gives "80", every other outcome "10010",
  // whatever port the test found.
  port->setText(PlainHttp(s, p) ? u"80"_s : u"10010"_s);
}
