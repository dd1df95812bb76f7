// The connection probes and the route trace, each scenario in a network
// namespace of its own (unshare -rn): the provider stand-in listens on the
// probe ports of the namespace's loopback, certificates come from a test CA.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <unistd.h>

#include <memory>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "core/ConnectionSetup.h"
#include "core/QZClientAPI.h"
#include "core/dialogs/QZConnectSetup.h"
#include "core/tests/TestCertificates.h"
#include "foundation/MsgBox.h"
#include "foundation/tests/IniTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

const QString kHost = u"provider.test"_s;

QString Standin() {
  return QDir::cleanPath(
      QStringLiteral(MEROWIN_TEST_DATA "/../../../serviceclient/tests/standin/standin.py"));
}

// Stand-ins started inside the namespace, stopped at the end of the child.
class TServers {
 public:
  bool Start(const QStringList &args, int port) {
    auto p = std::make_unique<QProcess>();
    const QString portFile = FDir + u"/port-%1"_s.arg(port);
    p->start(u"python3"_s,
             QStringList{Standin(), u"--port"_s, QString::number(port), u"--port-file"_s, portFile,
                         u"--data-dir"_s, FDir + u"/data"_s} +
                 args);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && p->state() != QProcess::NotRunning) {
      if (QFileInfo::exists(portFile)) {
        FProcesses.push_back(std::move(p));
        return true;
      }
      QThread::msleep(20);
    }
    return false;
  }
  ~TServers() {
    for (auto &p : FProcesses) {
      p->terminate();
      if (!p->waitForFinished(testsupport::kChildWaitMs)) p->kill();
      p->waitForFinished(testsupport::kChildWaitMs);
    }
  }
  QString FDir;

 private:
  std::vector<std::unique_ptr<QProcess>> FProcesses;
};

bool Run(const QString &program, const QStringList &args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(testsupport::kChildWaitMs) && p.exitCode() == 0;
}

// Why the command that makes a network namespace fails here (a container
// without the rights, a kernel without namespaces); empty when it works.
QString NamespaceRefusal(const QString &program, const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted()) return program + u" cannot be started"_s;
  if (!p.waitForFinished(testsupport::kChildWaitMs)) {
    p.kill();
    p.waitForFinished();
    return program + u" did not end"_s;
  }
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return {};
  const QString said = QString::fromUtf8(p.readAll()).trimmed();
  return u"%1 %2: %3"_s.arg(program, args.join(u' '),
                            said.isEmpty() ? u"exit %1"_s.arg(p.exitCode()) : said);
}

// The child in its namespace: loopback up, ICMP echo sockets allowed, the
// scenario's servers, then the connection test; prints the log and the
// outcome.
TEST_CHILD_ROUTINE(ProbeScenario) {
  const QString scenario = qEnvironmentVariable("PROBE_SCENARIO");
  const QString certs = qEnvironmentVariable("PROBE_CERTS");
  if (!Run(u"ip"_s, {u"link"_s, u"set"_s, u"lo"_s, u"up"_s})) return 10;
  QFile ping(u"/proc/sys/net/ipv4/ping_group_range"_s);
  if (ping.open(QIODevice::WriteOnly)) ping.write("0 2147483647\n");
  ping.close();
  TServers servers;
  servers.FDir = initest::FreshDir(u"servers"_s);
  const QStringList good{u"--tls-cert"_s, certs + u"/server.pem"_s, u"--tls-key"_s,
                         certs + u"/server.key"_s};
  const QStringList self{u"--tls-cert"_s, certs + u"/self.pem"_s, u"--tls-key"_s,
                         certs + u"/self.key"_s};
  // The probes go where the client library's redirection points: TLS to
  // the HTTPS one when set, everything else to the plain one.
  const auto redirect = [](int plainPort, int tlsPort) {
    qputenv("MEROWIN_PROVIDER_LOOPBACK", "127.0.0.1:" + QByteArray::number(plainPort));
    if (tlsPort)
      qputenv("MEROWIN_PROVIDER_LOOPBACK_HTTPS", "127.0.0.1:" + QByteArray::number(tlsPort));
    else
      qunsetenv("MEROWIN_PROVIDER_LOOPBACK_HTTPS");
  };
  bool started = true;
  redirect(1, 0);
  if (scenario == u"tcp401"_s || scenario == u"tcp-without-library"_s) {
    started = servers.Start(good + QStringList{u"--test-reply"_s, u"401"_s}, kProbePortTcp);
    redirect(1, kProbePortTcp);
  }
  if (scenario == u"https"_s) {
    started = servers.Start(good, kProbePortHttps);
    redirect(1, kProbePortHttps);
  }
  if (scenario == u"http"_s) {
    started = servers.Start({}, kProbePortHttp);
    redirect(kProbePortHttp, 0);
  }
  if (scenario == u"self-signed"_s) {
    started = servers.Start(self, kProbePortHttps);
    redirect(1, kProbePortHttps);
  }
  // The stand-in started by hand on a port of its own, plain HTTP, and the
  // redirection pointing at it: every probe goes to that port.
  if (scenario == u"any-port"_s) {
    started = servers.Start({}, 8080);
    redirect(8080, 0);
  }
  if (scenario == u"not-loopback"_s) qputenv("MEROWIN_PROVIDER_LOOPBACK", "10.1.2.3:80");
  if (!started) return 11;
  // The provider's own client library: only its presence counts here.
  const QString libs = initest::FreshDir(u"libs"_s);
  if (scenario != u"tcp-without-library"_s) {
    QFile lib(libs + u'/' + ClientLibraryFileName(false));
    lib.open(QIODevice::WriteOnly);
  }
  ClientLibraryFolder = libs;
  TConnectionOutcome outcome;
  QStringList log;
  const bool ok = ConnectionTest(kHost, outcome, [&](const QString &line) { log.append(line); });
  std::printf("%s\nRESULT %d %s %d %d\n", log.join(u'\n').toUtf8().constData(), int(ok),
              outcome.Host.toUtf8().constData(), int(outcome.Soap), outcome.Port);
  return 0;
}

class ConnectionSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    static const QString refusal =
        NamespaceRefusal(u"unshare"_s, {::geteuid() == 0 ? u"-n"_s : u"-rn"_s, u"true"_s});
    if (!refusal.isEmpty()) GTEST_SKIP() << "no network namespaces here: " << refusal.toStdString();
  }
  static void SetUpTestSuite() {
    Certs = new QString(initest::FreshDir(u"certs"_s));
    if (!testcerts::MakeCertificates(*Certs, kHost)) Certs->clear();
  }
  static void TearDownTestSuite() {
    delete Certs;
    Certs = nullptr;
  }
  // Runs the scenario's child in a namespace; its output.
  static QString RunScenario(const QString &scenario, const QString &routine = u"ProbeScenario"_s) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable), routine);
    env.insert(u"PROBE_SCENARIO"_s, scenario);
    env.insert(u"PROBE_CERTS"_s, *Certs);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"MEROWIN_PROVIDER_LOOPBACK"_s, u"127.0.0.1:1"_s);
    env.insert(u"MEROWIN_PROVIDER_CAFILE"_s, *Certs + u"/ca.pem"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // As root the namespace's own settings can be changed (the echo sockets);
    // otherwise a user namespace makes the caller root inside.
    child.start(u"unshare"_s,
                {::geteuid() == 0 ? u"-n"_s : u"-rn"_s, QCoreApplication::applicationFilePath()});
    if (!child.waitForFinished(180000)) child.kill();
    return QString::fromUtf8(child.readAll()) + u"\nEXIT %1"_s.arg(child.exitCode());
  }
  static QString *Certs;
};
QString *ConnectionSetup::Certs = nullptr;

TEST_F(ConnectionSetup, ProbeOutcomes) {
  ASSERT_FALSE(Certs->isEmpty());
  struct Case {
    const char *scenario;
    QString result;
    QStringList logged;
  };
  const Case cases[] = {
      {"tcp401",
       u"RESULT 1 provider.test 0 10010"_s,
       {u"trying provider.test TCP/IP"_s, u"connection OK"_s}},
      {"https",
       u"RESULT 1 provider.test 1 10010"_s,
       {u"trying provider.test XML/SOAP using HTTPS"_s, u"connection OK"_s}},
      {"http", u"RESULT 1 provider.test 1 80"_s, {u"trying provider.test XML/SOAP using HTTP"_s}},
      {"self-signed",
       u"RESULT 0  0 0"_s,
       {u"certificate verify failed"_s, u"traceroute to provider.test"_s, u" 1     "_s, u"done"_s}},
      {"nothing",
       u"RESULT 0  0 0"_s,
       {u"connection failed"_s, u"traceroute to provider.test"_s, u"done"_s}},
      {"tcp-without-library", u"RESULT 0  0 0"_s, {u"traceroute to provider.test"_s}},
      {"any-port",
       u"RESULT 1 provider.test 1 80"_s,
       {u"trying provider.test XML/SOAP using HTTPS"_s,
        u"Connected. (provider.test at 127.0.0.1 port 8080)"_s,
        u"trying provider.test XML/SOAP using HTTP"_s, u"connection OK"_s}},
      {"not-loopback",
       u"RESULT 0  0 0"_s,
       {u"The redirection \"10.1.2.3:80\" names no loopback address and port "
        u"(provider.test port 80)"_s}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    const QString out = RunScenario(QString::fromLatin1(c.scenario));
    EXPECT_TRUE(out.contains(c.result)) << out.toStdString();
    for (const QString &l : c.logged) EXPECT_TRUE(out.contains(l)) << l.toStdString();
    if (QString::fromLatin1(c.scenario) == u"tcp-without-library"_s) {
      EXPECT_FALSE(out.contains(u"TCP/IP"_s)) << out.toStdString();
    }
    // Every line of a probe names the host and the port it went to.
    bool inProbe = false;
    for (const QString &line : out.split(u'\n')) {
      if (line.startsWith(u"trying "_s)) {
        inProbe = true;
        continue;
      }
      if (line.startsWith(u"connection "_s) || line.startsWith(u"RESULT"_s)) inProbe = false;
      if (!inProbe) continue;
      static const QRegularExpression names(
          u"\\(provider\\.test (at 127\\.0\\.0\\.1 )?port \\d+\\)$"_s);
      EXPECT_TRUE(names.match(line).hasMatch()) << line.toStdString();
    }
  }
}

}  // namespace

namespace {

// The route trace in namespaces the test chains up: the client, routers
// with forwarding, and the target with its address 172.30.0.1 on its
// loopback link. Root only: the namespaces are named ones (ip netns).
TEST_CHILD_ROUTINE(TraceScenario) {
  QFile ping(u"/proc/sys/net/ipv4/ping_group_range"_s);
  if (ping.open(QIODevice::WriteOnly)) ping.write("0 2147483647\n");
  ping.close();
  QStringList lines;
  TraceRoute(
      qEnvironmentVariable("TRACE_TARGET"), [&](const QString &l) { lines.append(l); },
      qEnvironmentVariableIntValue("TRACE_MAX"), qEnvironmentVariableIntValue("TRACE_TIMEOUT"));
  std::printf("%s\n", lines.join(u'\n').toUtf8().constData());
  return 0;
}

class TNetChain {
 public:
  // routers namespaces between the client and the target.
  TNetChain(int routers, bool targetIgnoresEcho) {
    FPrefix = u"mwtr%1"_s.arg(::getpid());
    const int count = routers + 2;
    for (int i = 0; i < count; ++i) FNames.append(FPrefix + QString::number(i));
    // Where the first namespace cannot be made, none can: the test skips.
    FRefusal = NamespaceRefusal(u"ip"_s, {u"netns"_s, u"add"_s, FNames[0]});
    bool ok = FRefusal.isEmpty();
    for (int i = 1; i < count; ++i) ok = ok && Ip({u"netns"_s, u"add"_s, FNames[i]});
    for (int i = 0; ok && i + 1 < count; ++i) {
      const QString a = u"a%1"_s.arg(i), b = u"b%1"_s.arg(i);
      ok = Ip({u"link"_s, u"add"_s, a, u"netns"_s, FNames[i], u"type"_s, u"veth"_s, u"peer"_s,
               u"name"_s, b, u"netns"_s, FNames[i + 1]}) &&
           In(i, {u"ip"_s, u"addr"_s, u"add"_s, u"10.%1.0.1/24"_s.arg(i), u"dev"_s, a}) &&
           In(i + 1, {u"ip"_s, u"addr"_s, u"add"_s, u"10.%1.0.2/24"_s.arg(i), u"dev"_s, b}) &&
           In(i, {u"ip"_s, u"link"_s, u"set"_s, a, u"up"_s}) &&
           In(i + 1, {u"ip"_s, u"link"_s, u"set"_s, b, u"up"_s});
    }
    for (int i = 0; ok && i < count; ++i) {
      ok = In(i, {u"ip"_s, u"link"_s, u"set"_s, u"lo"_s, u"up"_s});
      if (i + 1 < count)
        ok = ok &&
             In(i, {u"ip"_s, u"route"_s, u"add"_s, u"default"_s, u"via"_s, u"10.%1.0.2"_s.arg(i)});
      if (i > 0 && i + 1 < count)
        ok = ok && In(i, {u"sysctl"_s, u"-qw"_s, u"net.ipv4.ip_forward=1"_s}) &&
             In(i, {u"ip"_s, u"route"_s, u"add"_s, u"10.0.0.0/8"_s, u"via"_s,
                    u"10.%1.0.1"_s.arg(i - 1)});
    }
    const int t = count - 1;
    ok =
        ok &&
        In(t, {u"ip"_s, u"route"_s, u"add"_s, u"default"_s, u"via"_s, u"10.%1.0.1"_s.arg(t - 1)}) &&
        In(t, {u"ip"_s, u"addr"_s, u"add"_s, u"172.30.0.1/32"_s, u"dev"_s, u"lo"_s});
    if (targetIgnoresEcho)
      ok = ok && In(t, {u"sysctl"_s, u"-qw"_s, u"net.ipv4.icmp_echo_ignore_all=1"_s});
    FOk = ok;
  }
  ~TNetChain() {
    for (const QString &n : FNames) Ip({u"netns"_s, u"del"_s, n});
  }
  bool Ok() const { return FOk; }
  // Why no namespace could be made; empty when the first one was.
  const QString &Refusal() const { return FRefusal; }
  // The program run in the client's namespace; its output.
  QString Run(const QStringList &command, const QHash<QString, QString> &env = {}) const {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it) e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(u"ip"_s, QStringList{u"netns"_s, u"exec"_s, FNames[0]} + command);
    if (!p.waitForFinished(300000)) p.kill();
    return QString::fromUtf8(p.readAll());
  }

 private:
  static bool Ip(const QStringList &args) { return ::Run(u"ip"_s, args); }
  bool In(int i, const QStringList &command) const {
    return ::Run(u"ip"_s, QStringList{u"netns"_s, u"exec"_s, FNames[i]} + command);
  }
  QString FPrefix;
  QStringList FNames;
  QString FRefusal;
  bool FOk = false;
};

// Empty when programs run in a named network namespace here; otherwise why
// not, in ip's words. "ip netns exec" remounts / and /sys in a mount
// namespace of its own, which fails where the root is no mount point (a
// plain chroot) or where mounting is not allowed (a container).
QString NamedNamespacesMissing() {
  const QString name = u"mwtrprobe%1"_s.arg(::getpid());
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(u"ip"_s, {u"netns"_s, u"add"_s, name});
  if (!p.waitForFinished(testsupport::kChildWaitMs) || p.exitCode() != 0)
    return QString::fromUtf8(p.readAll()).trimmed();
  p.start(u"ip"_s, {u"netns"_s, u"exec"_s, name, u"true"_s});
  const bool ran = p.waitForFinished(testsupport::kChildWaitMs) && p.exitCode() == 0;
  const QString why = QString::fromUtf8(p.readAll()).trimmed();
  Run(u"ip"_s, {u"netns"_s, u"del"_s, name});
  return ran ? QString() : why.isEmpty() ? u"ip netns exec fails"_s : why;
}

QString TraceIn(const TNetChain &chain, int maxHops, int timeoutMs) {
  return chain.Run({QCoreApplication::applicationFilePath()},
                   {{QString::fromLatin1(testsupport::kChildRoutineVariable), u"TraceScenario"_s},
                    {u"TRACE_TARGET"_s, u"172.30.0.1"_s},
                    {u"TRACE_MAX"_s, QString::number(maxHops)},
                    {u"TRACE_TIMEOUT"_s, QString::number(timeoutMs)},
                    {u"QT_QPA_PLATFORM"_s, u"offscreen"_s}});
}

// The addresses of a trace's lines, hop by hop ("%2d  %4d ms  %s").
QStringList HopTexts(const QString &out) {
  QStringList texts;
  for (const QString &line : out.split(u'\n')) {
    const qsizetype ms = line.indexOf(u" ms  "_s);
    if (line.size() > 2 && line[1].isDigit() && ms > 0) texts.append(line.mid(ms + 5).trimmed());
  }
  return texts;
}

TEST(RouteTrace, RoutersTargetAndDoneAsTracepathSeesThem) {
  if (::geteuid() != 0 || !testsupport::HaveProgram(u"tracepath"_s))
    GTEST_SKIP() << "needs root and tracepath";
  if (const QString why = NamedNamespacesMissing(); !why.isEmpty())
    GTEST_SKIP() << "programs cannot run in a named network namespace here: " << why.toStdString();
  TNetChain chain(3, false);
  if (!chain.Refusal().isEmpty())
    GTEST_SKIP() << "no network namespaces here: " << chain.Refusal().toStdString();
  ASSERT_TRUE(chain.Ok());
  const QString out = TraceIn(chain, 30, 2000);
  const QStringList hops = HopTexts(out);
  EXPECT_EQ(hops, (QStringList{u"10.0.0.2"_s, u"10.1.0.2"_s, u"10.2.0.2"_s, u"172.30.0.1"_s}))
      << out.toStdString();
  EXPECT_TRUE(out.trimmed().endsWith(u"done"_s)) << out.toStdString();
  const QRegularExpression last(u"^ 4 +\\d+ ms  172\\.30\\.0\\.1$"_s,
                                QRegularExpression::MultilineOption);
  EXPECT_TRUE(last.match(out).hasMatch()) << out.toStdString();

  // tracepath's hops: its lines "N:  address  time" with a new address.
  const QString theirs = chain.Run({u"tracepath"_s, u"-n"_s, u"172.30.0.1"_s});
  QStringList tp;
  for (const QString &line : theirs.split(u'\n')) {
    const QStringList f = line.simplified().split(u' ');
    if (f.size() >= 2 && f[0].endsWith(u':') && f[0].chopped(1).toInt() > 0 &&
        f[1].count(u'.') == 3) {
      const int n = f[0].chopped(1).toInt();
      if (tp.size() < n) tp.append(f[1]);
    }
  }
  EXPECT_EQ(tp, hops) << theirs.toStdString();
}

TEST(RouteTrace, LongerChainEndsInMaxHopsAndIgnoredEchoInTimeout) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (const QString why = NamedNamespacesMissing(); !why.isEmpty())
    GTEST_SKIP() << "programs cannot run in a named network namespace here: " << why.toStdString();
  {
    TNetChain chain(4, false);
    if (!chain.Refusal().isEmpty())
      GTEST_SKIP() << "no network namespaces here: " << chain.Refusal().toStdString();
    ASSERT_TRUE(chain.Ok());
    const QString out = TraceIn(chain, 3, 2000);
    EXPECT_EQ(HopTexts(out), (QStringList{u"10.0.0.2"_s, u"10.1.0.2"_s, u"max hops exceeded"_s}))
        << out.toStdString();
    EXPECT_TRUE(out.contains(u" 3     0 ms  max hops exceeded"_s)) << out.toStdString();
  }
  {
    TNetChain chain(1, true);
    if (!chain.Refusal().isEmpty())
      GTEST_SKIP() << "no network namespaces here: " << chain.Refusal().toStdString();
    ASSERT_TRUE(chain.Ok());
    const QString out = TraceIn(chain, 30, 1000);
    const QStringList hops = HopTexts(out);
    EXPECT_EQ(hops, (QStringList{u"10.0.0.2"_s, u"timeout"_s})) << out.toStdString();
    EXPECT_FALSE(out.contains(u"done"_s));
  }
}

}  // namespace

namespace {

// The set-up dialog in a namespace, offscreen: prints what it ended with.
TEST_CHILD_ROUTINE(DialogScenario) {
  const QString scenario = qEnvironmentVariable("PROBE_SCENARIO");
  const QString certs = qEnvironmentVariable("PROBE_CERTS");
  if (!Run(u"ip"_s, {u"link"_s, u"set"_s, u"lo"_s, u"up"_s})) return 10;
  MsgBoxHook = [](int flags, const QString &text) {
    std::printf("BOX %d %s\n", flags, text.toUtf8().constData());
    return IDOK;
  };
  TServers servers;
  servers.FDir = initest::FreshDir(u"servers"_s);
  const QStringList good{u"--tls-cert"_s, certs + u"/server.pem"_s, u"--tls-key"_s,
                         certs + u"/server.key"_s};
  if (scenario == u"https"_s && !servers.Start(good, kProbePortHttps)) return 11;
  if (scenario == u"http"_s && !servers.Start({}, kProbePortHttp)) return 11;
  // The probes follow the client library's redirection to these ports.
  qputenv("MEROWIN_PROVIDER_LOOPBACK", "127.0.0.1:" + QByteArray::number(kProbePortHttp));
  qputenv("MEROWIN_PROVIDER_LOOPBACK_HTTPS", "127.0.0.1:" + QByteArray::number(kProbePortHttps));
  // A server that takes the connection and never answers: the test waits.
  QProcess mute;
  if (scenario == u"close-while-running"_s) {
    mute.start(u"python3"_s, {u"-c"_s,
                              u"import socket,sys,time\n"
                              u"s=socket.socket();s.bind(('127.0.0.1',443));s.listen()\n"
                              u"print('up',flush=True)\n"
                              u"c=s.accept();time.sleep(600)"_s});
    if (!mute.waitForReadyRead(testsupport::kChildWaitMs)) return 12;
  }
  ClientLibraryFolder = initest::FreshDir(u"libs"_s);
  // Watches the dialog: an open dialog whose test ended is closed with the
  // button the scenario names, after its state is printed.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *form = qobject_cast<TfrmQZConnectSetup *>(w);
      if (!form || !form->isVisible()) continue;
      const bool stopNow = scenario == u"close-while-running"_s && form->Running() &&
                           form->mmConnectResults->toPlainText().contains(u"Connected."_s);
      if (!stopNow && (form->Running() || !form->btnTestAgain->isEnabled())) continue;
      std::printf("OPEN accept=%d running=%d\nLOG %s\n", int(form->btnSaveAndExit->isEnabled()),
                  int(form->Running()), form->mmConnectResults->toPlainText().toUtf8().constData());
      (scenario == u"http-accept"_s ? form->btnSaveAndExit : form->btnCancel)->click();
    }
  });
  watch.start(50);
  if (scenario == u"http-accept"_s) {
    if (!servers.Start({}, kProbePortHttp)) return 11;
    QLineEdit host, port;
    QCheckBox soap;
    port.setText(u"10010"_s);
    AutoConfigureConnectionFields(kHost, &host, &soap, &port);
    std::printf("FIELDS %s %d %s\n", host.text().toUtf8().constData(), int(soap.isChecked()),
                port.text().toUtf8().constData());
    return 0;
  }
  QString host;
  bool soap = false;
  int port = 0;
  const bool ok = ShowConnectSetup(kHost, host, soap, port, true);
  std::printf("SHOWN %d %s %d %d\n", int(ok), host.toUtf8().constData(), int(soap), port);
  mute.kill();
  mute.waitForFinished(testsupport::kChildWaitMs);
  return 0;
}

TEST_F(ConnectionSetup, DialogAcceptsHttpsAloneAndAsksForPlainHttp) {
  ASSERT_FALSE(Certs->isEmpty());
  struct Case {
    const char *scenario;
    QStringList expected;
    QStringList absent;
  };
  const Case cases[] = {
      {"https", {u"SHOWN 1 provider.test 1 10010"_s}, {u"OPEN"_s, u"BOX"_s}},
      {"http", {u"OPEN accept=1"_s, u"logins would go unencrypted"_s, u"SHOWN 0"_s}, {u"BOX"_s}},
      {"http-accept", {u"FIELDS provider.test 1 80"_s}, {}},
      {"close-while-running", {u"OPEN accept=0 running=1"_s, u"SHOWN 0"_s}, {u"BOX"_s}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    const QString out = RunScenario(QString::fromLatin1(c.scenario), u"DialogScenario"_s);
    for (const QString &e : c.expected)
      EXPECT_TRUE(out.contains(e)) << e.toStdString() << "\n" << out.toStdString();
    for (const QString &a : c.absent)
      EXPECT_FALSE(out.contains(a)) << a.toStdString() << "\n" << out.toStdString();
  }
}

}  // namespace
