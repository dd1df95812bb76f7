// The program's start-up from end to end: the real merowin on a fresh root,
// run in a network namespace of its own whose loopback carries the provider
// stand-in (HTTPS, certificate of a test CA), with a private cupsd for the
// fax printer. A preloaded observer records the windows the program shows;
// "merowin -kill" ends it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/tests/TestCertificates.h"
#include "core/tests/TransTestTools.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "program/tests/ReceiverTestTools.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

QString MerowinExecutable() {
  return QStringLiteral(MEROWIN_BUILD_DIR "/bin/merowin");
}

// Runs a program to its end (a minute at most); its exit code, -1 when it
// did not end normally, and its output.
int RunTool(const QString &program, const QStringList &args, QString *output = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  const bool ended = p.waitForFinished(60000);
  if (!ended) {
    p.kill();
    p.waitForFinished(testsupport::kChildWaitMs);
  }
  if (output) *output = QString::fromUtf8(p.readAll());
  return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The operations cupsd logged in its access log whose name holds the text.
int CupsOperations(const QString &accessLog, const QByteArray &operation) {
  return int(testsupport::ReadAll(accessLog).count(operation));
}

// The real merowin started on the offscreen platform with the window
// observer, the test's environment and the additions given.
class TObservedStart {
 public:
  TObservedStart(const QString &windowLog, const QProcessEnvironment &additions)
      : windowLog_(windowLog) {
    QFile::remove(windowLog);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(additions);
    env.insert(u"MEROWIN_WINDOW_LOG"_s, windowLog);
    env.insert(u"LD_PRELOAD"_s, QStringLiteral(MEROWIN_WINDOW_OBSERVER));
    env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":verify_asan_link_order=0"_s);
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start(MerowinExecutable(), {});
  }
  ~TObservedStart() { End(); }

  qint64 Pid() const { return program_.processId(); }
  // The windows' log so far.
  QString Shown() const { return QString::fromUtf8(testsupport::ReadAll(windowLog_)); }
  // Until the main window shows or the program ends, a minute and a half at
  // the most.
  void WaitForMainWindow() {
    QElapsedTimer t;
    t.start();
    while (!Shown().contains(u"show TfrmQZPOffice"_s) && t.elapsed() < 90000 &&
           program_.state() != QProcess::NotRunning)
      program_.waitForFinished(50);
  }
  // Ends it with "merowin -kill"; that call's exit code.
  int End() {
    if (program_.state() == QProcess::NotRunning) return 0;
    const int code = RunTool(MerowinExecutable(), {u"-kill"_s});
    if (!program_.waitForFinished(30000)) {
      program_.kill();
      program_.waitForFinished(testsupport::kChildWaitMs);
    }
    return code;
  }

 private:
  const QString windowLog_;
  QProcess program_;
};

class StartupEndToEnd : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root: named network namespaces and the printer installation";
    if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
    for (const char *tool : {"ip", "openssl", "python3", "sqlite3"})
      if (!testsupport::HaveProgram(QString::fromLatin1(tool)))
        GTEST_SKIP() << tool << " is missing";
    namespace_ = u"mwstart%1"_s.arg(::getpid());
    QString why;
    if (RunTool(u"ip"_s, {u"netns"_s, u"add"_s, namespace_}, &why) != 0) {
      namespace_.clear();
      GTEST_SKIP() << "no network namespaces here: " << why.toStdString();
    }
    // "ip netns exec" remounts / and /sys in a mount namespace of its own,
    // which fails where the root is no mount point (a plain chroot) or where
    // mounting is not allowed (a container).
    if (InNamespace({u"true"_s}, &why) != 0)
      GTEST_SKIP() << "programs cannot run in a named network namespace here: "
                   << why.trimmed().toStdString();
    ASSERT_EQ(InNamespace({u"ip"_s, u"link"_s, u"set"_s, u"lo"_s, u"up"_s}), 0);

    // The provider's host name, as the program probes it, with a test CA.
    certs_ = initest::FreshDir(u"certs"_s);
    ASSERT_TRUE(testcerts::MakeCertificates(certs_, DefaultServerHost()));
    const QString portFile = certs_ + u"/port"_s;
    standin_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standin_.start(u"ip"_s,
                   {u"netns"_s, u"exec"_s, namespace_, u"python3"_s, servertest::StandinScript(),
                    u"--port"_s, u"443"_s, u"--port-file"_s, portFile, u"--tls-cert"_s,
                    certs_ + u"/server.pem"_s, u"--tls-key"_s, certs_ + u"/server.key"_s,
                    u"--data-dir"_s, initest::FreshDir(u"standin"_s)});
    ASSERT_TRUE(WaitWhile(
        standin_, [&] { return QFileInfo::exists(portFile); }, 30000))
        << "the stand-in does not listen";

    std::string cupsWhy;
    ASSERT_TRUE(cups_.Start(root_, &cupsWhy)) << cupsWhy;
    qputenv("CUPS_SERVERBIN", cups_.ServerBin().toUtf8());
    cupsRunning_ = true;
    windowLog_ = root_ + u"/windows.log"_s;
  }

  void TearDown() override {
    // The program leaves its print receiver running.
    receivertest::StopAnsweringReceiver();
    if (standin_.state() != QProcess::NotRunning) {
      standin_.terminate();
      if (!standin_.waitForFinished(testsupport::kChildWaitMs)) standin_.kill();
      standin_.waitForFinished(testsupport::kChildWaitMs);
    }
    if (cupsRunning_) {
      cups_.Stop();
      qputenv("CUPS_SERVERBIN", savedServerBin_);
    }
    if (!namespace_.isEmpty()) RunTool(u"ip"_s, {u"netns"_s, u"del"_s, namespace_});
    FreshRoots::TearDown();
  }

  int InNamespace(const QStringList &command, QString *output = nullptr) {
    return RunTool(u"ip"_s, QStringList{u"netns"_s, u"exec"_s, namespace_} + command, output);
  }

  // Polls until the condition holds; false when the process ended first or
  // the time ran out.
  static bool WaitWhile(QProcess &process, const std::function<bool()> &condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
      if (process.state() == QProcess::NotRunning || t.elapsed() > timeoutMs) return false;
      process.waitForFinished(20);
    }
    return true;
  }

  // The program in the namespace, observed; the environment sends its
  // connections to the stand-in's HTTPS port on loopback and trusts its CA.
  void StartProgram(QProcess &program) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"MEROWIN_PROVIDER_LOOPBACK"_s, u"127.0.0.1:443"_s);
    env.insert(u"MEROWIN_PROVIDER_CAFILE"_s, certs_ + u"/ca.pem"_s);
    env.insert(u"MEROWIN_WINDOW_LOG"_s, windowLog_);
    env.insert(u"LD_PRELOAD"_s, QStringLiteral(MEROWIN_WINDOW_OBSERVER));
    // A sanitizer build checks that its runtime is loaded first.
    env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":verify_asan_link_order=0"_s);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(u"ip"_s, {u"netns"_s, u"exec"_s, namespace_, MerowinExecutable()});
  }

  QStringList WindowLog() const {
    return QString::fromUtf8(testsupport::ReadAll(windowLog_)).split(u'\n', Qt::SkipEmptyParts);
  }

  // One start until the main window shows, then "merowin -kill"; the
  // windows shown meanwhile, in order. Failures are reported to the test.
  QStringList StartUntilMainWindowAndKill() {
    QFile::remove(windowLog_);
    QProcess program;
    StartProgram(program);
    const bool shown = WaitWhile(
        program, [&] { return WindowLog().contains(u"show TfrmQZPOffice frmQZPOffice"_s); },
        120000);
    EXPECT_TRUE(shown) << "the main window was not reached; windows: "
                       << WindowLog().join(u", "_s).toStdString() << "\n"
                       << program.readAll().toStdString();
    QString killOutput;
    EXPECT_EQ(RunTool(MerowinExecutable(), {u"-kill"_s}, &killOutput), 0)
        << killOutput.toStdString();
    if (!program.waitForFinished(30000)) {
      ADD_FAILURE() << "the program did not end after -kill";
      program.kill();
      program.waitForFinished(testsupport::kChildWaitMs);
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
    QStringList shownWindows;
    for (const QString &line : WindowLog())
      if (line.startsWith(u"show "_s)) shownWindows.append(line.mid(5));
    return shownWindows;
  }

  QString namespace_, certs_, windowLog_;
  QProcess standin_;
  testsupport::PrivateCups cups_;
  bool cupsRunning_ = false;
  const QByteArray savedServerBin_ = qgetenv("CUPS_SERVERBIN");
};

TEST_F(StartupEndToEnd, FirstStartSetsUpEverythingAndTheSecondAsksNothing) {
  // The user's account is known: the main window's first-run choice stays
  // away, so whatever the start asks is the start-up's own.
  {
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetQZUserId(u"4711"_s);
  }
  const QString accessLog = root_ + u"/cups/log/access_log"_s;

  // First start: the set-up dialog finds HTTPS, accepts by itself, and the
  // main window follows; nothing else is shown.
  EXPECT_EQ(StartUntilMainWindowAndKill(), (QStringList{u"TfrmQZConnectSetup frmQZConnectSetup"_s,
                                                        u"TfrmQZPOffice frmQZPOffice"_s}));
  // The dialog closed before the main window came.
  const QStringList firstLog = WindowLog();
  const qsizetype closed = firstLog.indexOf(u"hide TfrmQZConnectSetup frmQZConnectSetup"_s);
  EXPECT_GE(closed, 0);
  EXPECT_LT(closed, firstLog.indexOf(u"show TfrmQZPOffice frmQZPOffice"_s));

  TQZIniFile ini(0, ini_Prof_3);
  EXPECT_EQ(ini.GetQZVersion(), 601);
  // Stored, not merely the defaults: the keys are in the system file.
  EXPECT_EQ(ini.ReadString(u"QuazelProf"_s, u"Host"_s, u"(none)"_s), DefaultServerHost());
  EXPECT_EQ(ini.ReadString(u"QuazelProf"_s, u"Port"_s, u"(none)"_s), u"10010"_s);
  EXPECT_TRUE(ini.GetQZUseSOAP());
  EXPECT_NE(ini.ReadString(u"QuazelProf"_s, u"UseSOAP"_s, u"(none)"_s), u"(none)"_s);
  const QString database = ini.GetQZPDatabase();
  ASSERT_TRUE(QFileInfo::exists(database)) << database.toStdString();
  EXPECT_EQ(ini.GetDBVersion(), 600);
  QString check;
  // Its text columns carry our collation: sqlite3 loads it.
  EXPECT_EQ(RunTool(u"sqlite3"_s,
                    {u"-cmd"_s, u".load "_s + QStringLiteral(MEROWIN_SQLITE_COLLATION), database,
                     u"PRAGMA integrity_check"_s},
                    &check),
            0)
      << check.toStdString();
  EXPECT_EQ(check.trimmed(), u"ok"_s);

  // The fax queue in the test's own cupsd.
  QString queue;
  EXPECT_EQ(RunTool(u"lpstat"_s, {u"-h"_s, cups_.Socket(), u"-p"_s, u"Merowin_Fax"_s}, &queue), 0)
      << queue.toStdString();
  EXPECT_TRUE(queue.contains(u"printer Merowin_Fax"_s)) << queue.toStdString();
  const int installs = CupsOperations(accessLog, "CUPS-Add-Modify-Printer");
  EXPECT_GE(installs, 1);
  const QString backend = cups_.ServerBin() + u"/backend/merowinfax"_s;
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(backend).constData(), &before), 0);

  // Second start: straight to the main window, nothing installed again; the
  // print server was asked once (the print receiver asks it for its jobs on
  // its own).
  const qsizetype logged = testsupport::ReadAll(accessLog).size();
  EXPECT_EQ(StartUntilMainWindowAndKill(), QStringList{u"TfrmQZPOffice frmQZPOffice"_s});
  EXPECT_EQ(CupsOperations(accessLog, "CUPS-Add-Modify-Printer"), installs);
  const QByteArray requests = testsupport::ReadAll(accessLog).mid(logged);
  qsizetype asked = 0;
  for (const QByteArray &line : requests.split('\n'))
    asked += line.contains(" HTTP/1.") && !line.contains(" Get-Jobs ");
  EXPECT_EQ(asked, 1) << requests.toStdString();
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(backend).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(TQZIniFile(0, ini_Prof_3).GetQZVersion(), 601);
}

}  // namespace

namespace {

// The first start as the README has a user try it: the provider stand-in
// started on ports of its own (no namespace, no fixed port), the program's
// redirection pointing at them. The connection set-up finds it there and
// accepts by itself; the main window follows.
class FirstStartOnOwnPorts : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
    for (const char *tool : {"openssl", "python3"})
      if (!testsupport::HaveProgram(QString::fromLatin1(tool)))
        GTEST_SKIP() << tool << " is missing";
    std::string why;
    ASSERT_TRUE(cups_.Start(root_, &why)) << why;
    qputenv("CUPS_SERVERBIN", cups_.ServerBin().toUtf8());
  }
  void TearDown() override {
    receivertest::StopAnsweringReceiver();
    cups_.Stop();
    qputenv("CUPS_SERVERBIN", savedServerBin_);
    FreshRoots::TearDown();
  }
  testsupport::PrivateCups cups_;
  const QByteArray savedServerBin_ = qgetenv("CUPS_SERVERBIN");
};

TEST_F(FirstStartOnOwnPorts, TheSetUpFindsTheStandinWhereTheRedirectionPoints) {
  {
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetQZUserId(u"4711"_s);
  }
  const QString certs = initest::FreshDir(u"certs"_s);
  ASSERT_TRUE(testcerts::MakeCertificates(certs, DefaultServerHost()));
  const servertest::TStandinServer standin({u"--https-port"_s, u"0"_s, u"--tls-cert"_s,
                                            certs + u"/server.pem"_s, u"--tls-key"_s,
                                            certs + u"/server.key"_s});
  ASSERT_GT(standin.HttpsPort(), 0) << "the stand-in does not listen";
  QProcessEnvironment env;
  env.insert(u"MEROWIN_PROVIDER_LOOPBACK"_s, u"127.0.0.1:%1"_s.arg(standin.Port()));
  env.insert(u"MEROWIN_PROVIDER_LOOPBACK_HTTPS"_s, u"127.0.0.1:%1"_s.arg(standin.HttpsPort()));
  env.insert(u"MEROWIN_PROVIDER_CAFILE"_s, certs + u"/ca.pem"_s);
  TObservedStart program(root_ + u"/windows.log"_s, env);
  program.WaitForMainWindow();
  const QString shown = program.Shown();
  EXPECT_TRUE(shown.contains(u"show TfrmQZConnectSetup"_s)) << shown.toStdString();
  EXPECT_TRUE(shown.contains(u"show TfrmQZPOffice"_s)) << shown.toStdString();
  EXPECT_FALSE(shown.contains(u"TfrmQZMessage"_s)) << shown.toStdString();
  EXPECT_EQ(program.End(), 0);
  TQZIniFile ini(0, ini_Prof_3);
  EXPECT_EQ(ini.ReadString(u"QuazelProf"_s, u"Port"_s, u"(none)"_s), u"10010"_s);
  EXPECT_TRUE(ini.GetQZUseSOAP());
}

}  // namespace

namespace {

// A print server's socket that takes each connection and gives the answer
// it is told (none: it closes at once), noting who connected.
class TStubPrintServer {
 public:
  TStubPrintServer(const QString &path, QByteArray answer)
      : name_(QFile::encodeName(path)), answer_(std::move(answer)) {
    const QByteArray &name = name_;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(),
                std::min<size_t>(name.size(), sizeof address.sun_path - 1));
    ::unlink(name.constData());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listening_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 16) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  ~TStubPrintServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::unlink(name_.constData());
  }
  bool Listening() const { return listening_; }
  // The connections the process made.
  int ConnectionsOf(qint64 pid) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count(peers_.begin(), peers_.end(), pid));
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        peers_.push_back(peer.pid);
      }
      if (!answer_.isEmpty()) (void)!::write(client, answer_.constData(), size_t(answer_.size()));
      ::close(client);
    }
  }

  const QByteArray name_, answer_;
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<qint64> peers_;
  std::thread thread_;
};

// The start looks for the fax queue once, whatever the print server
// answers, and goes on to the main window without a word: no asking again,
// no browsing for printers.
class StartWithAPrintServerThatFails : public initest::FreshRoots {
 protected:
  void TearDown() override {
    receivertest::StopAnsweringReceiver();
    FreshRoots::TearDown();
  }
};

TEST_F(StartWithAPrintServerThatFails, TheFaxQueueIsLookedForOnce) {
  {
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetQZUserId(u"4711"_s);
    ini.SetQZVersion(601);
  }
  const struct {
    const char *name;
    QByteArray answer;
  } servers[] = {
      {"closes at once", {}},
      {"answers with an error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
      {"answers what is no HTTP", "\x01\x02garbage\r\n\r\n"},
  };
  for (const auto &server : servers) {
    SCOPED_TRACE(server.name);
    const TStubPrintServer stub(root_ + u"/cups.sock"_s, server.answer);
    ASSERT_TRUE(stub.Listening());
    QProcessEnvironment env;
    env.insert(u"CUPS_SERVER"_s, root_ + u"/cups.sock"_s);
    TObservedStart program(root_ + u"/windows.log"_s, env);
    program.WaitForMainWindow();
    // The print receiver it starts asks the server on its own.
    const int connections = stub.ConnectionsOf(program.Pid());
    EXPECT_TRUE(program.Shown().startsWith(u"show TfrmQZPOffice"_s))
        << program.Shown().toStdString();
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(program.End(), 0);
  }
}

}  // namespace
