// The built merowin as its user meets it: installed into a prefix of the
// test's own, started on a private X server and worked with real clicks and
// keys sent to the active window. A long import shows its status window and
// stops when the user aborts it; the update button downloads the provider
// stand-in's update and installs it. Every step is photographed into
// <build>/screenshots/program-windows.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "core/tests/TestCertificates.h"
#include "core/tests/TransTestTools.h"
#include "foundation/Language.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "jobs/import/Filter.h"
#include "program/tests/DrivenProgramFixture.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::TProgramDriver;
using testsupport::TWidgetInfo;

namespace {

const QString kPwBuild = QStringLiteral(MEROWIN_BUILD_DIR);

bool PwWriteFile(const QString &path, const QByteArray &bytes, int mode = 0644) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    return false;
  f.close();
  return chmod(path.toLocal8Bit().constData(), mode_t(mode)) == 0;
}

// The deliverables laid out as the installation lays them out: bin/ and
// lib/merowin/ of the build tree, copied into prefix.
bool PwInstallInto(const QString &prefix) {
  for (const QString &part : {u"bin"_s, u"lib/merowin"_s}) {
    const QString from = kPwBuild + u'/' + part;
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QString target = prefix + u'/' + part + file.mid(from.size());
      QDir().mkpath(QFileInfo(target).path());
      if (!QFile::copy(file, target)) return false;
      QFile::setPermissions(target, QFileInfo(file).permissions());
    }
  }
  return true;
}

// A machine busy with other work: the program runs in short slices and is
// stopped in between, so a run of a few hundred milliseconds takes seconds,
// long enough for a user to reach its buttons.
class TBusyMachine {
 public:
  explicit TBusyMachine(qint64 pid) : FPid(pid_t(pid)) {
    FThread = std::thread([this] {
      while (!FEnd) {
        kill(FPid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(FPid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~TBusyMachine() {
    FEnd = true;
    FThread.join();
    kill(FPid, SIGCONT);
  }

 private:
  pid_t FPid;
  std::atomic<bool> FEnd{false};
  std::thread FThread;
};

// The provider's host with a certificate of a test CA, and the stand-in
// serving the folder "updates" (a new help file in it) as the program
// update, over HTTPS whatever the session's port.
struct TUpdateStandin {
  QString Certs = initest::FreshDir(u"certs"_s);
  bool CertsMade = testcerts::MakeCertificates(Certs, DefaultServerHost());
  QString Updates = initest::FreshDir(u"updates"_s);
  bool HelpWritten =
      PwWriteFile(Updates + u"/share/merowin-update/liesmich.txt"_s, "neue Hilfe\n");
  servertest::TStandinServer Standin{{u"--https-port"_s, u"0"_s, u"--tls-cert"_s,
                                      Certs + u"/server.pem"_s, u"--tls-key"_s,
                                      Certs + u"/server.key"_s, u"--user"_s, u"4711:pw1234ab"_s,
                                      u"--update-dir"_s, Updates}};
  bool Ready() const { return CertsMade && HelpWritten && Standin.HttpsPort() > 0; }
};

class ProgramWindows : public DrivenProgramTest {
 protected:
  void SetUp() override {
    DrivenProgramTest::SetUp();
    if (IsSkipped()) return;
    shots_ = kPwBuild + u"/screenshots/program-windows"_s;
    QDir().mkpath(shots_);
    TQZIniFile(0, ini_Prof_3).SetSprache(kLangGerman);
  }

  void Shot(const QString &name) {
    EXPECT_TRUE(driver_.Screenshot(shots_ + u'/' + name + u".png"_s)) << name.toStdString();
  }

  // The first visible widget with that object name or text in the window
  // with that object name (any window when empty), within the time.
  std::optional<TWidgetInfo> WaitFor(const QString &nameOrText, const QString &window = {},
                                     int timeoutMs = 30000) {
    QElapsedTimer t;
    t.start();
    do {
      for (const TWidgetInfo &w : driver_.Widgets())
        if ((w.Name == nameOrText || QString(w.Text).remove(u'&') == nameOrText) &&
            (window.isEmpty() || w.Window == window))
          return w;
      QThread::msleep(50);
    } while (t.elapsed() < timeoutMs);
    return std::nullopt;
  }

  bool ClickOn(const QString &nameOrText, const QString &window = {}) {
    const std::optional<TWidgetInfo> w = WaitFor(nameOrText, window);
    if (!w) {
      ADD_FAILURE() << "no " << nameOrText.toStdString() << " in "
                    << (window.isEmpty() ? "any window" : window.toStdString());
      return false;
    }
    EXPECT_TRUE(w->Enabled) << nameOrText.toStdString();
    return driver_.Click(*w);
  }

  // A label of a message box whose text starts so.
  std::optional<TWidgetInfo> WaitForText(const QString &start, int timeoutMs = 30000) {
    QElapsedTimer t;
    t.start();
    do {
      for (const TWidgetInfo &w : driver_.Widgets())
        if (w.Text.startsWith(start)) return w;
      QThread::msleep(50);
    } while (t.elapsed() < timeoutMs);
    return std::nullopt;
  }

  // The program installed in prefix, started with the pkexec of the folder
  // elevate first on its path, talking to the stand-in's SOAP service over
  // plain HTTP (as the connection set-up leaves it for the provider) and
  // taking the update over HTTPS with the test CA; true once its main
  // window shows.
  bool StartUpdatingProgram(const QString &prefix, const QString &elevate,
                            const TUpdateStandin &update,
                            const QHash<QString, QString> &session = {}) {
    const servertest::TStandinServer &standin = update.Standin;
    {
      TQZIniFile ini(0, ini_Prof_3);
      ini.SetQZUseSOAP(true);
      ini.SetQZPort(80);
    }
    QProcessEnvironment env = NoPrintServer();
    env.insert(u"PATH"_s, elevate + u':' + qEnvironmentVariable("PATH"));
    env.insert(u"MEROWIN_PROVIDER_LOOPBACK"_s, u"127.0.0.1:%1"_s.arg(standin.Port()));
    env.insert(u"MEROWIN_PROVIDER_LOOPBACK_HTTPS"_s, u"127.0.0.1:%1"_s.arg(standin.HttpsPort()));
    env.insert(u"MEROWIN_PROVIDER_CAFILE"_s, update.Certs + u"/ca.pem"_s);
    for (auto v = session.begin(); v != session.end(); ++v) env.insert(v.key(), v.value());
    if (!driver_.StartProgram(prefix + u"/bin/merowin"_s, {}, env)) return false;
    if (driver_.WaitForWindow(u"TfrmQZPOffice"_s)) return true;
    ADD_FAILURE() << driver_.WindowLog().join(u", "_s).toStdString();
    return false;
  }

  TProgramDriver driver_;
  QString shots_;
};

}  // namespace

TEST_F(ProgramWindows, AnImportOf150RecordsShowsItsStatusWindowAndStopsWhenAborted) {
  constexpr int kRecords = 150;
  QByteArray csv = "Name;Fax\n";
  for (int i = 1; i <= kRecords; ++i)
    csv += QByteArray("Kunde ") + QByteArray::number(i) + ";+49 30 555" +
           QByteArray::number(1000 + i) + '\n';
  const QString file = root_ + u"/Kunden150.csv"_s;
  ASSERT_TRUE(PwWriteFile(file, csv));
  QString database;
  {
    // The import as the user saved it last time: the file, its layout and
    // which column goes where.
    TQZIniFile ini(0, ini_Prof_3);
    database = ini.GetQZPDatabase();
    ASSERT_TRUE(QDir().mkpath(ini.GetFilVerz()));
    TFilter filter(DefinitionFileName(ini.GetFilVerz(), u"Kunden150"_s,
                                      QString::fromLatin1(kFilterExtension)));
    filter.SetName(u"Kunden150"_s);
    filter.SetDataFile(file);
    filter.SetDelimiter(u';');
    filter.SetFirstRow(2);
    filter.SetAssignment(u"KdName"_s, u"Name"_s);
    filter.SetAssignment(u"KdFax"_s, u"Fax"_s);
  }

  ASSERT_TRUE(driver_.Start({}, NoPrintServer()));
  ASSERT_TRUE(driver_.WaitForWindow(u"TfrmQZPOffice"_s))
      << driver_.WindowLog().join(u", "_s).toStdString();
  ASSERT_TRUE(WaitFor(u"mbEmpfaenger"_s));
  Shot(u"import-01-main-window"_s);
  ASSERT_TRUE(ClickOn(u"mbEmpfaenger"_s));
  ASSERT_TRUE(ClickOn(u"Import"_s));
  ASSERT_TRUE(driver_.WaitForWindow(u"TfrmImport"_s))
      << driver_.WindowLog().join(u", "_s).toStdString();
  // The saved import: the filter list, its first entry.
  ASSERT_TRUE(ClickOn(u"cbFilter"_s));
  QThread::msleep(300);
  ASSERT_TRUE(driver_.Key(u"Return"_s));
  ASSERT_TRUE(WaitFor(u"Kunden150"_s));
  Shot(u"import-02-filter-chosen"_s);
  for (int step = 0; step < 3; ++step) {
    ASSERT_TRUE(ClickOn(u"btnWeiter"_s));
    QThread::msleep(300);
  }
  const std::optional<TWidgetInfo> start = WaitFor(u"btnImport"_s);
  ASSERT_TRUE(start);
  Shot(u"import-03-ready"_s);

  {
    TBusyMachine busy(driver_.Process().processId());
    ASSERT_TRUE(driver_.Click(*start));
    ASSERT_TRUE(driver_.WaitForWindow(u"TfrmQZStatus"_s, 30000))
        << "no status window; windows: " << driver_.WindowLog().join(u", "_s).toStdString();
    const std::optional<TWidgetInfo> message = WaitForText(u"150 Sätze werden importiert"_s);
    ASSERT_TRUE(message);
    std::optional<TWidgetInfo> abort;
    for (const TWidgetInfo &w : driver_.Widgets())
      if (w.Window == message->Window && QString(w.Text).remove(u'&') == u"Abbruch"_s) abort = w;
    ASSERT_TRUE(abort) << "the status window has no abort button";
    Shot(u"import-04-status-window"_s);
    ASSERT_TRUE(driver_.Click(*abort));
    ASSERT_TRUE(WaitForText(u"Importergebnis:"_s, 60000));
  }
  const std::optional<TWidgetInfo> result = WaitForText(u"Importergebnis:"_s);
  ASSERT_TRUE(result);
  Shot(u"import-05-aborted"_s);
  // "Importergebnis:\r\rN von 150 Sätzen bearbeitet"
  const QString text = QString(result->Text).replace(u'\r', u'\n');
  const int done = text.mid(text.indexOf(u':') + 1).simplified().section(u' ', 0, 0).toInt();
  EXPECT_GT(done, 0) << text.toStdString();
  EXPECT_LT(done, kRecords) << text.toStdString();
  EXPECT_TRUE(text.contains(u"von 150 Sätzen bearbeitet"_s)) << text.toStdString();
  // An aborted import is taken back whole.
  EXPECT_TRUE(
      text.contains(u"Der Import wurde abgebrochen, es wurden keine Empfänger gespeichert."_s))
      << text.toStdString();
  ASSERT_TRUE(driver_.Key(u"Return"_s));
  EXPECT_TRUE(driver_.End());

  // The table holds none of the records read before the abort.
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"imported"_s);
    db.setDatabaseName(database);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(u"SELECT count(*) FROM QZPKUNDEN"_s));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
  }
  QSqlDatabase::removeDatabase(u"imported"_s);
}

// "merowin -kill" closes every running copy, also one whose user has a
// question, the new-job wizard, or the wizard's own question open: the
// copy ends with 0 and asks nothing more.
TEST_F(ProgramWindows, MerowinKillEndsTheProgramWithAModalWindowOpen) {
  struct TStep {
    QString Click, In, Opens;  // the button, its window, the window it opens
  };
  const TStep question{u"mbUpdate"_s, u"frmQZPOffice"_s, u"TfrmQZMessage"_s};
  const TStep wizard{u"mbeMailVersand"_s, u"frmQZPOffice"_s, u"TfrmNewJob"_s};
  const TStep giveUp{u"btnCancel"_s, u"frmNewJob"_s, u"TfrmQZMessage"_s};
  const QList<QList<TStep>> cases = {{question}, {wizard}, {wizard, giveUp}};
  for (const QList<TStep> &steps : cases) {
    SCOPED_TRACE(steps.last().Click.toStdString() + " " + std::to_string(steps.size()));
    ASSERT_TRUE(driver_.Start({}, NoPrintServer()));
    ASSERT_TRUE(driver_.WaitForWindow(u"TfrmQZPOffice"_s)) << driver_.Output().toStdString();
    for (const TStep &step : steps) {
      const qsizetype shown = driver_.WindowLog().size();
      ASSERT_TRUE(ClickOn(step.Click, step.In));
      ASSERT_TRUE(testsupport::WaitUntil(
          [&] {
            const QStringList log = driver_.WindowLog();
            return log.size() > shown && log.last().startsWith(u"show "_s + step.Opens + u' ');
          },
          15000))
          << driver_.WindowLog().join(u", "_s).toStdString();
    }
    EXPECT_TRUE(driver_.End()) << driver_.WindowLog().join(u", "_s).toStdString() << "\n"
                               << driver_.Output().toStdString();
    // No question was asked on the way out.
    EXPECT_EQ(driver_.WindowLog().filter(u"show TfrmQZMessage"_s).size(),
              steps.last().Opens == u"TfrmQZMessage"_s ? 1 : 0)
        << driver_.WindowLog().join(u", "_s).toStdString();
    // A copy that did not end would be in the next case's way.
    if (driver_.Process().state() != QProcess::NotRunning) {
      driver_.Process().kill();
      driver_.Process().waitForFinished(testsupport::kChildWaitMs);
    }
  }
}

// Asked to end while its start-up still shows a window (the connection
// set-up of the first start), the copy ends there: its main window never
// opens.
TEST_F(ProgramWindows, MerowinKillEndsAStartingCopyBeforeItsMainWindow) {
  TQZIniFile(0, ini_Prof_3).SetQZVersion(0);
  ASSERT_TRUE(driver_.Start({}, NoPrintServer()));
  ASSERT_TRUE(driver_.WaitForWindow(u"TfrmQZConnectSetup"_s, 60000))
      << driver_.WindowLog().join(u", "_s).toStdString() << driver_.Output().toStdString();
  EXPECT_TRUE(driver_.End()) << driver_.WindowLog().join(u", "_s).toStdString() << "\n"
                             << driver_.Output().toStdString();
  EXPECT_EQ(driver_.WindowLog().filter(u"show TfrmQZPOffice"_s), QStringList());
}

TEST_F(ProgramWindows, TheUpdateFromTheMainWindowIsDownloadedAndInstalled) {
  const TUpdateStandin update;
  ASSERT_TRUE(update.Ready()) << "the update stand-in did not start";

  // merowin installed into a prefix of the test's own, which the update
  // changes; the root rights come from pkexec, here one that records its
  // call and runs the command as the caller.
  const QString prefix = root_ + u"/installed"_s;
  ASSERT_TRUE(PwInstallInto(prefix));
  const QString elevate = root_ + u"/elevate"_s;
  ASSERT_TRUE(PwWriteFile(elevate + u"/pkexec"_s,
                          "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + elevate.toUtf8() +
                              "/calls\"\necho $$ > \"" + elevate.toUtf8() + "/pid\"\nexec \"$@\"\n",
                          0755));
  ASSERT_TRUE(StartUpdatingProgram(prefix, elevate, update));
  ASSERT_TRUE(WaitFor(u"mbUpdate"_s));
  Shot(u"update-01-main-window"_s);
  ASSERT_TRUE(ClickOn(u"mbUpdate"_s));
  ASSERT_TRUE(WaitForText(
      u"Möchten Sie jetzt nach einer neueren Programmversion suchen und diese installieren?"_s));
  Shot(u"update-02-question"_s);
  const auto boxesShown = [&] {
    return driver_.WindowLog().filter(u"show TfrmQZMessage"_s).size();
  };
  qsizetype confirmed = boxesShown();
  ASSERT_TRUE(ClickOn(u"Ja"_s));
  const QString installed = prefix + u"/share/merowin-update/liesmich.txt"_s;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return QFileInfo::exists(installed); }, 120000))
      << "windows: " << driver_.WindowLog().join(u", "_s).toStdString()
      << "\nelevated: " << testsupport::ReadAll(elevate + u"/calls"_s).toStdString()
      << "\noutput: " << driver_.Output().toStdString();
  EXPECT_EQ(testsupport::ReadAll(installed), "neue Hilfe\n");
  const QString calls = QString::fromUtf8(testsupport::ReadAll(elevate + u"/calls"_s));
  EXPECT_TRUE(calls.startsWith(prefix + u"/bin/merowin /IU "_s)) << calls.toStdString();
  Shot(u"update-03-installed"_s);
  // The installing copy goes on to refresh the fax printer and tells how
  // that went (there is no print server here); the user confirms each box
  // it shows, and it ends.
  const QByteArray pid = testsupport::ReadAll(elevate + u"/pid"_s).trimmed();
  ASSERT_FALSE(pid.isEmpty());
  const QString proc = u"/proc/"_s + QString::fromLatin1(pid);
  const bool ended = testsupport::WaitUntil(
      [&] {
        if (!QFileInfo::exists(proc)) return true;
        if (boxesShown() > confirmed && driver_.Key(u"Return"_s)) ++confirmed;
        return false;
      },
      90000);
  if (!ended) kill(pid_t(pid.toInt()), SIGKILL);
  EXPECT_TRUE(ended) << "the installing copy did not end";
  Shot(u"update-04-done"_s);
  {
    TQZIniFile ini(0, ini_Prof_3);
    EXPECT_FALSE(QFileInfo::exists(ini.GetQZUpdateFile()));
  }
  // The installing copy has come and gone: "merowin -kill" still ends the
  // program.
  EXPECT_TRUE(driver_.End()) << driver_.Output().toStdString();
}

namespace {

// The processes that run an executable of the prefix (its bin/merowin, or
// that file's ".old" after an update moved it aside).
QList<pid_t> PwCopiesOf(const QString &prefix) {
  QList<pid_t> pids;
  const QString executable = prefix + u"/bin/merowin"_s;
  for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const int pid = entry.toInt(&number);
    if (!number) continue;
    const QString exe = QFileInfo(u"/proc/"_s + entry + u"/exe"_s).symLinkTarget();
    if (exe == executable || exe == executable + u".old"_s) pids << pid_t(pid);
  }
  return pids;
}

}  // namespace

// After "Yes" the user always learns how the installation went: pkexec's
// prompt dismissed (126) or no authorisation (127) leave the update not
// installed and say why; no archive is kept, so every try downloads it
// anew; a copy that runs, with or without the display, installs it and the
// user is told so. When the update brings a new program, the user's own
// copy starts it once the user has read the box: the new program comes up
// on the screen in the user's session (the environment pkexec does not
// pass on), and one copy remains.
TEST_F(ProgramWindows, EveryUpdateTryTellsItsOutcome) {
  const TUpdateStandin update;
  ASSERT_TRUE(update.Ready()) << "the update stand-in did not start";
  const auto downloads = [&] { return update.Standin.Served().filter(u"GetFiles "_s).size(); };

  // The prefix has no fax printer backend, so no copy has a printer to
  // refresh: the only boxes are the update's.
  const QString prefix = root_ + u"/installed"_s;
  ASSERT_TRUE(PwInstallInto(prefix));
  ASSERT_TRUE(QFile::remove(prefix + u"/lib/merowin/cups/merowinfax"_s));
  // pkexec as the machine may have it, chosen by the file "mode": the user
  // dismisses the prompt, polkit refuses (or does not run), the copy runs
  // without the display (pkexec passes none on without the program's polkit
  // action), or the copy runs as started. Other elevated copies are refused.
  const QString elevate = root_ + u"/elevate"_s;
  const QByteArray dir = elevate.toUtf8();
  ASSERT_TRUE(PwWriteFile(elevate + u"/pkexec"_s,
                          "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + dir +
                              "/calls\"\n"
                              "[ \"$2\" = /IU ] || exit 126\n"
                              "case $(cat \"" + dir + "/mode\") in\n"
                              "  dismissed) exit 126 ;;\n"
                              "  refused) exit 127 ;;\n"
                              "  nodisplay) exec env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY "
                              "-u QT_QPA_PLATFORM \"$@\" ;;\n"
                              // As pkexec starts a program whose action keeps
                              // the display: a fresh environment of its own.
                              "  *) exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "
                              "USER=root LOGNAME=root SHELL=/bin/sh LANG=\"$LANG\" "
                              "PKEXEC_UID=$(id -u) DISPLAY=\"$DISPLAY\" XAUTHORITY=\"$XAUTHORITY\" "
                              "MEROWIN_ROOT=\"$MEROWIN_ROOT\" \"$@\" ;;\n"
                              "esac\n",
                          0755));
  // The user's session: a runtime folder of its own.
  const QString runtime = root_ + u"/run-user"_s;
  ASSERT_TRUE(QDir().mkpath(runtime));
  ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner));
  ASSERT_TRUE(StartUpdatingProgram(prefix, elevate, update, {{u"XDG_RUNTIME_DIR"_s, runtime}}));

  const QString installed = prefix + u"/share/merowin-update/liesmich.txt"_s;
  const struct {
    const char *Mode;
    QString Outcome, Why;      // the box's first line, and what follows
    qsizetype Downloads;       // archives served so far
    bool NewProgram;           // the update brings a new merowin
  } cases[] = {
      {"dismissed", u"Das Update wurde nicht installiert."_s,
       u"Die Anmeldung als Administrator wurde abgebrochen."_s, 1, false},
      {"refused", u"Das Update wurde nicht installiert."_s,
       u"Die Administratorrechte wurden nicht erteilt"_s, 2, false},
      {"nodisplay", u"Das Update wurde installiert."_s, {}, 3, false},
      {"runs", u"Das Update wurde installiert."_s,
       u"Das Programm wird jetzt beendet und neu gestartet"_s, 4, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Mode);
    ASSERT_TRUE(PwWriteFile(elevate + u"/mode"_s, c.Mode));
    if (c.NewProgram) {
      // A newer merowin on the server: more than a minute newer than the
      // installed one.
      const QString next = update.Updates + u"/bin/merowin"_s;
      QDir().mkpath(update.Updates + u"/bin"_s);
      ASSERT_TRUE(QFile::copy(kPwBuild + u"/bin/merowin"_s, next));
      QFile f(next);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600),
                                QFileDevice::FileModificationTime));
    }
    const qsizetype mainWindows = driver_.WindowLog().filter(u"show TfrmQZPOffice "_s).size();
    ASSERT_TRUE(ClickOn(u"mbUpdate"_s, u"frmQZPOffice"_s));
    ASSERT_TRUE(WaitForText(
        u"Möchten Sie jetzt nach einer neueren Programmversion suchen und diese installieren?"_s));
    ASSERT_TRUE(ClickOn(u"Ja"_s));
    const std::optional<TWidgetInfo> box = WaitForText(c.Outcome, 120000);
    ASSERT_TRUE(box) << "no outcome; windows: " << driver_.WindowLog().join(u", "_s).toStdString()
                     << "\nelevated: " << testsupport::ReadAll(elevate + u"/calls"_s).toStdString()
                     << "\noutput: " << driver_.Output().toStdString();
    Shot(u"update-outcome-"_s + QString::fromLatin1(c.Mode));
    const QString text = QString(box->Text).replace(u'\r', u'\n');
    EXPECT_TRUE(text.startsWith(c.Outcome + (c.Why.isEmpty() ? QString() : u"\n\n"_s + c.Why)))
        << text.toStdString();
    EXPECT_EQ(downloads(), c.Downloads);
    EXPECT_EQ(QFileInfo::exists(installed), QString::fromLatin1(c.Mode) != u"dismissed"_s &&
                                                 QString::fromLatin1(c.Mode) != u"refused"_s);
    ASSERT_TRUE(driver_.Key(u"Return"_s));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          for (const TWidgetInfo &w : driver_.Widgets())
            if (w.Text.startsWith(c.Outcome)) return false;
          return true;
        },
        30000));
    if (c.NewProgram) {
      // Once the user has read the box, the new program comes up on the
      // user's screen.
      EXPECT_TRUE(testsupport::WaitUntil(
          [&] {
            return driver_.WindowLog().filter(u"show TfrmQZPOffice "_s).size() > mainWindows;
          },
          60000))
          << driver_.WindowLog().join(u", "_s).toStdString();
      EXPECT_TRUE(QFileInfo::exists(prefix + u"/bin/merowin.old"_s));
      Shot(u"update-outcome-restarted"_s);
      // The old copy ends once the new one is started: one program remains.
      QProcess &old = driver_.Process();
      EXPECT_TRUE(old.state() == QProcess::NotRunning ||
                  old.waitForFinished(testsupport::kChildWaitMs))
          << "the old copy kept running";
      EXPECT_EQ(old.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(old.exitCode(), 0);
      const QList<pid_t> copies = PwCopiesOf(prefix);
      ASSERT_EQ(copies.size(), 1);
      // The new program has the user's session: the variables the user's
      // copy had, none of pkexec's.
      const QList<QByteArray> environment =
          testsupport::ReadAll(u"/proc/%1/environ"_s.arg(copies[0])).split('\0');
      for (const QString &name : {u"CUPS_SERVER"_s, u"XDG_RUNTIME_DIR"_s, u"HOME"_s})
        EXPECT_TRUE(environment.contains(
            (name + u'=' + old.processEnvironment().value(name)).toUtf8()))
            << name.toStdString();
      EXPECT_FALSE(std::any_of(environment.begin(), environment.end(), [](const QByteArray &v) {
        return v.startsWith("PKEXEC_UID=");
      }));
    }
  }
  EXPECT_EQ(QString::fromUtf8(testsupport::ReadAll(elevate + u"/calls"_s))
                .split(u'\n', Qt::SkipEmptyParts)
                .filter(u" /IU "_s)
                .size(),
            4);

  // "merowin -kill" ends the copy started anew.
  EXPECT_TRUE(driver_.End()) << driver_.Output().toStdString();
  QProcess end;
  QProcessEnvironment endEnv = driver_.Process().processEnvironment();
  endEnv.remove(u"LD_PRELOAD"_s);
  endEnv.remove(u"MEROWIN_WINDOW_LOG"_s);
  endEnv.remove(u"MEROWIN_DRIVER_SOCKET"_s);
  end.setProcessEnvironment(endEnv);
  end.start(prefix + u"/bin/merowin"_s, {u"-kill"_s});
  EXPECT_TRUE(end.waitForFinished(testsupport::kChildWaitMs));
  const bool allEnded = testsupport::WaitUntil([&] { return PwCopiesOf(prefix).isEmpty(); }, 30000);
  for (const pid_t pid : PwCopiesOf(prefix)) kill(pid, SIGKILL);
  EXPECT_TRUE(allEnded);
}
