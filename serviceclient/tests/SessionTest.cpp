// The client session against the provider stand-in: connect, login, the
// frame of a call with its abort, time-out and transport failures, the job,
// update and single-send operations.
#include <gtest/gtest.h>
#include <zip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include "StandinProcess.h"
#include "foundation/Language.h"
#include "foundation/ini/QZIniFile.h"
#include "serviceclient/ClientMessages.h"
#include "serviceclient/ClientSupport.h"
#include "serviceclient/QZSoapClient.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

using standin::TStandin;

constexpr char kHost[] = "provider.test";

// A status window of the tests: records what the session shows and presses
// cancel when a message contains the given text.
struct TStatusLog {
  QStringList Messages;
  QString CancelAt;
  int Steps = 0;
};

class TTestStatus : public ISessionStatus {
 public:
  TTestStatus(TStatusLog &log, std::function<void()> abort) : FLog(log), FAbort(std::move(abort)) {}
  bool Message(const QString &message) override {
    FLog.Messages.append(message);
    if (!FCancelled && !FLog.CancelAt.isEmpty() && message.contains(FLog.CancelAt)) {
      FCancelled = true;
      if (FAbort) FAbort();
    }
    return !FCancelled;
  }
  bool Range(int, int) override { return !FCancelled; }
  bool Position(int) override { return !FCancelled; }
  bool Step(int) override {
    ++FLog.Steps;
    return !FCancelled;
  }
  void Close() override {}

 private:
  TStatusLog &FLog;
  std::function<void()> FAbort;
  bool FCancelled = false;
};

// Installs the test window factory for the life of the object.
class TStatusScope {
 public:
  explicit TStatusScope(TStatusLog &log) : FSaved(SessionStatusFactory) {
    SessionStatusFactory = [&log](const QString &, const QString &, int, int,
                                  std::function<void()> abort, int) {
      return std::make_unique<TTestStatus>(log, std::move(abort));
    };
  }
  ~TStatusScope() { SessionStatusFactory = FSaved; }

 private:
  TSessionStatusFactory FSaved;
};

// A loopback port on which nothing listens (picked by the system, then freed).
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

QString Redirect(const TStandin &s) {
  return QStringLiteral("127.0.0.1:%1").arg(s.Port());
}

void Faults(const TStandin &s, const QByteArray &json) {
  ASSERT_TRUE(standin::ControlPost(
      QStringLiteral("http://127.0.0.1:%1/_control/faults").arg(s.Port()), json));
}

QJsonObject Jobs(const TStandin &s) {
  return QJsonDocument::fromJson(
             standin::ControlGet(QStringLiteral("http://127.0.0.1:%1/_control/jobs").arg(s.Port())))
      .object();
}

// A session set up for the stand-in (English texts, no window unless asked).
struct TSession {
  TdmQZSoapClient S;
  TSession(const TStandin &standin, int timeout = 30000, bool showStatus = false,
           const QString &logFile = QString(), quint32 logMode = 0) {
    S.Init(logFile, logMode, showStatus, u"QZP"_s, 610, kLangEnglish, timeout);
    S.Transport().SetLoopbackRedirect(Redirect(standin));
  }
  ~TSession() { S.Done(); }
  QString Message(int code) const {
    QString m;
    S.GetErrorMessage(code, m);
    return m;
  }
};

void LoginDemo(TdmQZSoapClient &s) {
  ASSERT_EQ(s.Connect(kHost, 80), 0);
  ASSERT_EQ(s.Login(u"demo"_s, u"demo"_s), 0);
}

QString WriteFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
  return path;
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList ZipNames(const QString &path) {
  QStringList names;
  int err = 0;
  zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
  if (!z) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
    names.append(QString::fromUtf8(zip_get_name(z, static_cast<zip_uint64_t>(i), 0)));
  zip_close(z);
  names.sort();
  return names;
}

// ---------------------------------------------------------------------------
// Connect, login, header

TEST(Session, EndpointTable) {
  TStandin standin;
  ASSERT_TRUE(standin.Running()) << standin.Output().toStdString();
  const struct {
    int Port;
    const char *Url;
    bool Reachable;  // the stand-in speaks plain HTTP only
  } cases[] = {
      {80, "http://provider.test/quazelws.exe/soap/iquazel", true},
      {4711, "http://provider.test/quazelws2.exe/soap/iquazel", true},
      {443, "https://provider.test/quazelws.exe/soap/iquazel", false},
      {10010, "https://provider.test/quazelws.exe/soap/iquazel", false},
      {8080, "https://provider.test/quazelws.exe/soap/iquazel", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Port);
    TSession t(standin);
    const int code = t.S.Connect(kHost, c.Port);
    EXPECT_EQ(t.S.Transport().URL(), QString::fromUtf8(c.Url));
    if (c.Reachable) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(t.S.HasHeader());
    } else {
      EXPECT_EQ(code, crTransport);  // TLS against a plain HTTP server
      EXPECT_FALSE(t.S.LastErrorMsg().isEmpty());
    }
  }
}

TEST(Session, ClientInfoSendsProductVersionLanguageAndClientId) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  TSession t(standin);
  ASSERT_EQ(t.S.Connect(kHost, 80), 0);
  const QJsonArray infos =
      QJsonDocument::fromJson(
          standin::ControlGet(
              QStringLiteral("http://127.0.0.1:%1/_control/clients").arg(standin.Port())))
          .array();
  ASSERT_EQ(infos.size(), 1);
  const QJsonObject info = infos.at(0).toObject();
  EXPECT_EQ(info["ProductCode"].toString(), u"QZP"_s);
  EXPECT_EQ(info["Version"].toInt(), 610);
  EXPECT_EQ(info["LanguageId"].toInt(), kLangEnglish);
  EXPECT_EQ(info["OSVersion"].toInt(), GetOSVersionCode());
  // The machine's identifier ("none" where the machine hive cannot take one).
  EXPECT_EQ(info["ClientId"].toString(), serviceclient::GetClientId());
}

TEST(Session, ClientInfo201SetsTheUpdateFlag) {
  TStandin standin({"--update-available"});
  ASSERT_TRUE(standin.Running());
  TSession t(standin);
  int available = -1;
  EXPECT_EQ(t.S.CheckForUpdate(u"QZP"_s, QString(), available), 0);  // never connected
  EXPECT_EQ(available, 0);
  ASSERT_EQ(t.S.Connect(kHost, 80), 0);
  EXPECT_EQ(t.S.CheckForUpdate(u"QZP"_s, QString(), available), 0);
  EXPECT_EQ(available, 1);
  // A 201 elsewhere is no success: it comes back with row 1.
  Faults(standin, R"({"Login": {"result": 201, "times": 1}})");
  EXPECT_EQ(t.S.Login(u"demo"_s, u"demo"_s), 201);
  EXPECT_EQ(t.Message(201), u"Error #201\r\n"_s);
}

TEST(Session, NoHeaderGives7AndLoginThenSendsNone) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  Faults(standin, R"({"ClientInfo": {"noHeader": true, "times": 1}})");
  TSession t(standin);
  EXPECT_EQ(t.S.Connect(kHost, 80), crNoData);
  EXPECT_FALSE(t.S.HasHeader());
  EXPECT_FALSE(t.Message(crNoData).isEmpty());  // code 7 has a text of its own
  // Without a header the service knows no session: 404.
  EXPECT_EQ(t.S.Login(u"demo"_s, u"demo"_s), 404);
  int available = 0;
  EXPECT_EQ(t.S.CheckForUpdate(u"QZP"_s, QString(), available), crNoData);  // reported, not hidden
}

TEST(Session, LoginLogoutAndAccountCalls) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  TSession t(standin);
  ASSERT_EQ(t.S.Connect(kHost, 80), 0);
  EXPECT_EQ(t.S.Login(u"demo"_s, u"wrong"_s), 410);
  EXPECT_EQ(t.Message(410), ClientMessageText(16, kLangEnglish));
  ASSERT_EQ(t.S.Login(u"demo"_s, u"demo"_s), 0);
  QString data = u"unchanged"_s;
  EXPECT_EQ(t.S.RequestUserData(data), 0);
  EXPECT_TRUE(data.startsWith(u"KdNr=demo\r\nName=Demo account\r\n"_s)) << data.toStdString();
  EXPECT_TRUE(data.endsWith(u"\r\n"_s));
  EXPECT_EQ(t.S.RequestPassword(u"nobody"_s), 406);
  EXPECT_EQ(t.S.RequestPassword(u"demo"_s), 0);
  QString key;
  EXPECT_EQ(t.S.GetAccessKey(key), 0);
  EXPECT_TRUE(key.startsWith(u"AK-"_s));
  EXPECT_FALSE(t.S.HasHeader());  // the access key ends the header
  t.S.Logout();                   // Quit without a header: refused quietly
  QString news;
  EXPECT_EQ(t.S.GetNews(news), 404);
}

TEST(Session, LogoutDropsTheHeader) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  TSession t(standin);
  LoginDemo(t.S);
  t.S.Logout();
  EXPECT_FALSE(t.S.HasHeader());
  QString news;
  EXPECT_EQ(t.S.GetNews(news), 404);
}

// ---------------------------------------------------------------------------
// Abort, time-out, transport failures, detail text

TEST(Session, AbortBeforeACall) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  TSession t(standin);
  LoginDemo(t.S);
  t.S.AbortConnection();
  EXPECT_EQ(t.S.Aborted(), 1);
  EXPECT_EQ(t.S.ChangePassword(u"new"_s), crAborted);     // no request
  EXPECT_EQ(t.S.Login(u"demo"_s, u"demo"_s), crAborted);  // called, then reported as aborted
  EXPECT_EQ(t.Message(crAborted), ClientMessageText(4, kLangEnglish));
  // The password did not change: a new session logs in with the old one.
  TSession u(standin);
  LoginDemo(u.S);
}

TEST(Session, CancelDuringASlowDownloadGives3) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  TStatusLog log;
  TStatusScope scope(log);
  TSession t(standin, 30000, true);
  LoginDemo(t.S);
  int count = 0, size = 0;
  ASSERT_EQ(t.S.RequestFaxMsgCount(count, size), 0);
  ASSERT_EQ(count, 3);
  Faults(standin, R"({"GetFaxMsg": {"slowDownload": 1500, "times": 1}})");
  log.CancelAt = u" KB"_s;  // the first received block
  QTemporaryDir dir;
  const QString file = dir.filePath("fax.tif");
  int rxDate = 0, pages = 0;
  QString sender, originator, called;
  EXPECT_EQ(t.S.RetrieveFaxMsg(0, file, rxDate, pages, sender, originator, called), crAborted);
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_TRUE(log.Messages.contains(ClientMessageText(capManualAbort, kLangEnglish)));
  EXPECT_TRUE(log.Messages.contains(u"Retrieve faxes:\r\nreceive 1 of 3"_s));
  // Every later call with an abort check stops before the server.
  QString news;
  EXPECT_EQ(t.S.GetNews(news), crAborted);
}

TEST(Session, ServerDelayPastTheTimeoutGives1) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  TSession t(standin, 400);
  LoginDemo(t.S);
  Faults(standin, R"({"GetNews": {"delay": 3, "times": 1}})");
  QString news;
  EXPECT_EQ(t.S.GetNews(news), crTimeout);
  EXPECT_EQ(t.Message(crTimeout), ClientMessageText(2, kLangEnglish));
}

TEST(Session, ConnectionRefusedGives500WithTheTransportText) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  TdmQZSoapClient s;
  s.Init(QString(), 0, false, u"QZP"_s, 610, kLangEnglish, 5000);
  s.Transport().SetLoopbackRedirect(QStringLiteral("127.0.0.1:%1").arg(port));
  EXPECT_EQ(s.Connect(kHost, 80), crTransport);
  QString text;
  s.GetErrorMessage(crTransport, text);
  EXPECT_FALSE(text.isEmpty());
  EXPECT_EQ(text, s.LastErrorMsg());
  EXPECT_TRUE(text.contains(u"onnect"_s)) << text.toStdString();
  s.Done();
}

TEST(Session, TheDetailOfTheLastFailureLastsUntilTheNextFailure) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  TSession t(standin);
  LoginDemo(t.S);
  Faults(standin, R"({"GetNews": {"httpStatus": 503, "times": 1}})");
  QString news;
  ASSERT_EQ(t.S.GetNews(news), crTransport);
  const QString failure = t.Message(crTransport);
  EXPECT_TRUE(failure.contains(u"503"_s)) << failure.toStdString();
  // Asking again and a later success keep it.
  EXPECT_EQ(t.Message(crTransport), failure);
  EXPECT_EQ(t.S.GetNews(news), 0);
  EXPECT_EQ(t.Message(0), u"OK"_s);  // a success never carries the failure's text
  // A later server refusal without a detail of its own carries the last one.
  Faults(standin, R"({"GetNews": {"result": 999, "times": 1}})");
  EXPECT_EQ(t.S.GetNews(news), 999);
  EXPECT_EQ(t.Message(999), u"Error #999\r\n"_s + failure);
  // So do logging out and disconnecting, which come before the question.
  t.S.Logout();
  t.S.Disconnect();
  EXPECT_EQ(t.Message(crTransport), failure);
  EXPECT_EQ(t.S.LastErrorMsg(), failure);
  // The next failure replaces it.
  Faults(standin, R"({"ClientInfo": {"soapFault": "the service broke", "times": 1}})");
  EXPECT_EQ(t.S.Connect(kHost, 80), crFailure);
  EXPECT_TRUE(t.S.LastErrorMsg().contains(u"the service broke"_s));
  EXPECT_FALSE(t.S.LastErrorMsg().contains(u"503"_s));
}

TEST(Session, DroppedConnectionAndNonXmlAnswers) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  TSession t(standin);
  LoginDemo(t.S);
  QString news;
  // One dropped answer is one failure: the request is never sent again
  // unasked (a job must not reach its recipients twice).
  Faults(standin, R"({"GetNews": {"drop": true, "times": 1}})");
  EXPECT_EQ(t.S.GetNews(news), crTransport);
  Faults(standin, R"({"GetNews": {"nonXml": true, "times": 1}})");
  EXPECT_EQ(t.S.GetNews(news), crFailure);
  EXPECT_EQ(t.S.GetNews(news), 0);
  EXPECT_EQ(news, u"https://provider.test/news/index.html"_s);
}

// ---------------------------------------------------------------------------
// Proxy

TEST(Session, HttpProxyWithCredentials) {
  if (!testsupport::HaveProgram("tinyproxy")) GTEST_SKIP() << "tinyproxy missing";
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  const int proxyPort = FreeLoopbackPort();
  ASSERT_GT(proxyPort, 0);
  QTemporaryDir dir;
  QByteArray conf = "Port " + QByteArray::number(proxyPort) +
                    "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nLogLevel Critical\n"
                    "MaxClients 10\nBasicAuth proxyuser pr0xypass\n"
                    "Upstream http 127.0.0.1:" +
                    QByteArray::number(standin.Port()) + "\n";
  if (geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
  WriteFile(dir.filePath("tinyproxy.conf"), conf);
  QProcess proxy;
  proxy.setProcessChannelMode(QProcess::MergedChannels);
  proxy.start(u"tinyproxy"_s, {u"-d"_s, u"-c"_s, dir.filePath("tinyproxy.conf")});
  ASSERT_TRUE(proxy.waitForStarted(testsupport::kChildWaitMs));
  // Wait until it listens.
  bool listening = false;
  for (int i = 0; i < 200 && !listening; ++i) {
    listening = Listening(proxyPort);
    if (!listening) QThread::msleep(50);
  }
  ASSERT_TRUE(listening) << QString::fromUtf8(proxy.readAll()).toStdString();

  {
    TdmQZSoapClient s;  // no redirect: the proxy carries every request
    s.Init(QString(), 0, false, u"QZP"_s, 610, kLangEnglish, 20000);
    s.InitProxy(4, u"127.0.0.1"_s, proxyPort, u"proxyuser"_s, u"wrong"_s);
    EXPECT_EQ(s.Connect(kHost, 80), crTransport);
    s.InitProxy(4, u"127.0.0.1"_s, proxyPort, u"proxyuser"_s, u"pr0xypass"_s);
    EXPECT_EQ(s.Connect(kHost, 80), 0) << s.LastErrorMsg().toStdString();
    EXPECT_EQ(s.Login(u"demo"_s, u"demo"_s), 0);
    // Kinds other than 4 leave no proxy: the request goes direct (and fails
    // here, as provider.test names no reachable host).
    s.InitProxy(1, u"127.0.0.1"_s, proxyPort, u"proxyuser"_s, u"pr0xypass"_s);
    EXPECT_NE(s.Connect(kHost, 80), 0);
    s.Done();
  }
  proxy.terminate();
  if (!proxy.waitForFinished(testsupport::kChildWaitMs)) {
    proxy.kill();
    proxy.waitForFinished(testsupport::kChildWaitMs);
  }
}

// ---------------------------------------------------------------------------
// Jobs

QString MakeJobArchive(const QString &dir, qint64 size) {
  QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
  QRandomGenerator gen(11);
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = static_cast<char>(gen.generate());
  return WriteFile(QDir(dir).filePath("job.zip"), data);
}

TEST(Session, AuftragNewCodeTable) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  QTemporaryDir dir;
  const QString archive = MakeJobArchive(dir.path(), 200 * 1024);
  const QString params = u"Name=Test\r\nTarif=2\r\n"_s;
  const struct {
    const char *Name;
    const char *Faults;
    const char *Archive;  // nullptr: the good archive
    int Result;
    const char *JobNr;  // expected job number text; "" for untouched
  } cases[] = {
      {"JobSend and JobActivate succeed", nullptr, nullptr, 0, "1000"},
      {"JobSend refused", R"({"JobSend": {"result": 420, "times": 1}})", nullptr, 420, ""},
      {"JobActivate refused", R"({"JobActivate": {"result": 402, "times": 1}})", nullptr, 402, "0"},
      {"archive missing", nullptr, "missing.zip", crNoData, ""},
      {"server busy on send", R"({"JobSend": {"result": 402, "times": 1}})", nullptr, 402, ""},
  };
  TSession t(standin);
  LoginDemo(t.S);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Faults) Faults(standin, c.Faults);
    const QString file = c.Archive ? dir.filePath(c.Archive) : archive;
    QString jobNr;
    int status = -5;
    EXPECT_EQ(t.S.AuftragNew(params, file, jobNr, status), c.Result);
    EXPECT_EQ(jobNr, QString::fromUtf8(c.JobNr));
    if (c.Result == 0) {
      EXPECT_EQ(status, 1);
      const QJsonObject job = Jobs(standin)[jobNr].toObject();
      EXPECT_EQ(job["size"].toInt(), 200 * 1024);
      EXPECT_EQ(job["params"].toArray().size(), 2);
    }
    Faults(standin, "{}");
  }
  // Without login the service refuses.
  TSession other(standin);
  ASSERT_EQ(other.S.Connect(kHost, 80), 0);
  QString jobNr;
  int status = 0;
  EXPECT_EQ(other.S.AuftragNew(params, archive, jobNr, status), 404);
}

TEST(Session, AuftragStornierenFreigebenAndRefusedNumbers) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  QTemporaryDir dir;
  TSession t(standin);
  LoginDemo(t.S);
  QString jobNr;
  int status = 0;
  ASSERT_EQ(t.S.AuftragNew(u"Name=A"_s, MakeJobArchive(dir.path(), 1000), jobNr, status), 0);
  EXPECT_EQ(t.S.AuftragFreigeben(jobNr), 0);
  EXPECT_EQ(t.S.AuftragStornieren(jobNr, status), 0);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(t.S.AuftragStornieren(u"99999"_s, status), 440);
  // A number that is none goes out as 0 and the server decides.
  for (const QString &nr : {u"not a number"_s, u"0"_s, QString()}) {
    SCOPED_TRACE(nr.toStdString());
    EXPECT_EQ(t.S.AuftragFreigeben(nr), 440);
    EXPECT_EQ(t.S.AuftragStornieren(nr, status), 440);
    Faults(standin, R"({"JobRelease": {"result": 200, "times": 1}})");
    EXPECT_EQ(t.S.AuftragFreigeben(nr), 0);
  }
}

TEST(Session, AuftragRequestUnpacksTheJournal) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  QTemporaryDir dir;
  TSession t(standin);
  LoginDemo(t.S);
  QString jobNr;
  int status = 0;
  ASSERT_EQ(
      t.S.AuftragNew(u"Name=Test\r\nTarif=2"_s, MakeJobArchive(dir.path(), 1000), jobNr, status),
      0);
  const QString journal = dir.filePath("journal");
  QString params = u"old"_s;
  ASSERT_EQ(t.S.AuftragRequest(jobNr, u"demo"_s, journal, params), 0)
      << t.S.LastErrorMsg().toStdString();
  EXPECT_EQ(params,
            u"Name=Test\r\nTarif=2\r\nSERVERJOBID=%1\r\nSTATUS=1\r\nSENTOK=0\r\n"_s.arg(jobNr));
  EXPECT_EQ(QDir(journal).entryList(QDir::Files), QStringList{jobNr + u".spr"_s});
  EXPECT_TRUE(ReadFile(journal + "/" + jobNr + ".spr").contains("Besetzt (W\xE4hler)"));

  // No journal yet: 12, with the parameters already filled; no zip left.
  Faults(standin, R"({"JobProtokoll": {"result": 201, "times": 1}})");
  params.clear();
  EXPECT_EQ(t.S.AuftragRequest(jobNr, QString(), journal, params), crNoJournal);
  EXPECT_TRUE(params.startsWith(u"Name=Test\r\n"_s));
  EXPECT_FALSE(t.Message(crNoJournal).isEmpty());
  // An unknown job: the server's code, parameters untouched.
  params = u"kept"_s;
  EXPECT_EQ(t.S.AuftragRequest(u"4242"_s, QString(), journal, params), 440);
  EXPECT_EQ(params, u"kept"_s);
  // A job number that is no number goes out as 0, the server decides, and
  // the text never names a file.
  EXPECT_EQ(t.S.AuftragRequest(u"../../x"_s, QString(), journal, params), 440);
  EXPECT_EQ(QDir(journal).entryList(QDir::Files), QStringList{jobNr + u".spr"_s});
}

// Another account puts a link at the archive's name in a journal folder it
// may write in, to a private file or to a name in a private folder: the
// journal is unpacked without the link being followed or written through,
// and the files it names stay as they were.
TEST(Session, TheJournalArchiveReplacesALinkAtItsName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  QTemporaryDir dir;
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  TSession t(standin);
  LoginDemo(t.S);
  QString jobNr;
  int status = 0;
  ASSERT_EQ(t.S.AuftragNew(u"Name=Test"_s, MakeJobArchive(dir.path(), 1000), jobNr, status), 0);
  const QString journal = dir.filePath("journal");
  ASSERT_TRUE(QDir().mkpath(journal));
  ASSERT_EQ(::chmod(QFile::encodeName(journal).constData(), 0777), 0);
  const QString own = dir.filePath("own");
  ASSERT_TRUE(QDir().mkpath(own));
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  const QString secret = own + u"/secret"_s;
  testsupport::WriteAll(secret, "private");
  const QString archive = journal + u'/' + jobNr + u".zip"_s;
  for (const QString &target : {secret, own + u"/made.zip"_s}) {
    SCOPED_TRACE(target.toStdString());
    ASSERT_EQ(testsupport::RunAsUser(65531, {},
                                     [&] {
                                       return ::symlink(QFile::encodeName(target).constData(),
                                                        QFile::encodeName(archive).constData());
                                     }),
              0);
    QString params;
    ASSERT_EQ(t.S.AuftragRequest(jobNr, QString(), journal, params), 0)
        << t.S.LastErrorMsg().toStdString();
    EXPECT_TRUE(ReadFile(journal + "/" + jobNr + ".spr").contains("Besetzt"));
    EXPECT_EQ(testsupport::ReadAll(secret), QByteArray("private"));
    EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"secret"_s});
    // The archive is unpacked from the received file: the member's link at
    // its name in the journal folder is left as the member put it, neither
    // followed nor written through.
    EXPECT_EQ(QFileInfo(archive).symLinkTarget(), target);
    ::unlink(QFile::encodeName(archive).constData());
  }
}

TEST(Session, AJournalBeyondTheUnpackLimitIsRefusedWhole) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  QTemporaryDir dir;
  TSession t(standin);
  LoginDemo(t.S);
  QString jobNr;
  int status = 0;
  ASSERT_EQ(t.S.AuftragNew(u"Name=Test"_s, MakeJobArchive(dir.path(), 1000), jobNr, status), 0);
  // Two megabytes of journal that the archive packs into a few kilobytes.
  QJsonArray line;
  line.append(u"+49 30 5550000"_s);
  line.append(QString(2 * 1024 * 1024, u'A'));
  QJsonObject order;
  order["id"] = jobNr.toInt();
  order["journal"] = QJsonArray{line};
  ASSERT_TRUE(standin::ControlPost(
      QStringLiteral("http://127.0.0.1:%1/_control/job").arg(standin.Port()),
      QJsonDocument(order).toJson(QJsonDocument::Compact)));
  const QString journal = dir.filePath("journal");
  QString params;
  {
    TQZSysIniFile system(SystemIniFileName(ini_Prof_3), ini_Prof_3);
    EXPECT_EQ(system.GetQZJournalUnpackLimit(), 256);
    system.SetQZJournalUnpackLimit(1);
  }
  const int refused = t.S.AuftragRequest(jobNr, QString(), journal, params);
  EXPECT_NE(refused, 0);
  EXPECT_TRUE(t.S.LastErrorMsg().contains(u"more than 1 MB"_s)) << t.S.LastErrorMsg().toStdString();
  EXPECT_TRUE(QDir(journal).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .isEmpty());
  // Within the limit the same journal is unpacked.
  TQZSysIniFile(SystemIniFileName(ini_Prof_3), ini_Prof_3).SetQZJournalUnpackLimit(3);
  ASSERT_EQ(t.S.AuftragRequest(jobNr, QString(), journal, params), 0)
      << t.S.LastErrorMsg().toStdString();
  EXPECT_GT(QFileInfo(journal + "/" + jobNr + ".spr").size(), 2 * 1024 * 1024);
  TQZSysIniFile(SystemIniFileName(ini_Prof_3), ini_Prof_3).SetQZJournalUnpackLimit(256);
}

// ---------------------------------------------------------------------------
// Program update

void SetModified(const QString &path, const QDateTime &when) {
  struct utimbuf times;
  times.actime = times.modtime = static_cast<time_t>(when.toSecsSinceEpoch());
  ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

// The test CA and certificates for the provider's host, made once.
QString UpdateCerts() {
  static QTemporaryDir dir;
  static const bool made = [] {
    QString error;
    // The update comes from the provider's own address, the session from
    // the host it was given.
    const bool ok =
        standin::MakeTestCertificates(dir.path(), QStringList{kHost, DefaultServerHost()}, &error);
    if (!ok) ADD_FAILURE() << error.toStdString();
    return ok;
  }();
  return made ? dir.path() : QString();
}

// Stand-in arguments: plain HTTP on its port, HTTPS with the certificate
// `cert` ("server" signed by the test CA, "self" self-signed) on a second one.
QStringList HttpsListener(const QString &certs, const QString &cert = u"server"_s) {
  return {u"--https-port"_s, u"0"_s,
          u"--tls-cert"_s,   certs + u'/' + cert + u".pem"_s,
          u"--tls-key"_s,    certs + u'/' + cert + u".key"_s};
}

// The operations the stand-in served, each as "operation scheme".
QStringList Served(const TStandin &s) {
  QStringList served;
  const QJsonArray calls =
      QJsonDocument::fromJson(
          standin::ControlGet(QStringLiteral("http://127.0.0.1:%1/_control/served").arg(s.Port())))
          .array();
  for (const QJsonValue &c : calls)
    served.append(c[u"op"_s].toString() + u' ' + c[u"scheme"_s].toString());
  return served;
}

QByteArray ReadLogs(const QString &dir, const QString &pattern) {
  QByteArray log;
  for (const QString &f : QDir(dir).entryList({pattern}, QDir::Files))
    log += ReadFile(QDir(dir).filePath(f));
  return log;
}

TEST(Session, GetUpdateFileSelectsByDateAtTheOneMinuteBoundary) {
  if (!testsupport::HaveProgram(u"openssl"_s)) GTEST_SKIP() << "openssl missing";
  const QString certs = UpdateCerts();
  ASSERT_FALSE(certs.isEmpty());
  QTemporaryDir serverDir, programDir, out;
  const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-2).addSecs(0);
  const QDateTime stamp = QDateTime::fromSecsSinceEpoch(base.toSecsSinceEpoch() / 2 * 2, Qt::UTC);
  // On the server: same, oneMinute, oneMinuteOneSecond, missing (not here).
  for (const char *name : {"same.bin", "minute.bin", "minuteplus.bin", "missing.bin"}) {
    WriteFile(serverDir.filePath(name), QByteArray("server ") + name);
    SetModified(serverDir.filePath(name), stamp);
  }
  WriteFile(programDir.filePath("same.bin"), "local");
  SetModified(programDir.filePath("same.bin"), stamp);
  WriteFile(programDir.filePath("minute.bin"), "local");
  SetModified(programDir.filePath("minute.bin"), stamp.addSecs(-60));
  WriteFile(programDir.filePath("minuteplus.bin"), "local");
  SetModified(programDir.filePath("minuteplus.bin"), stamp.addSecs(-61));

  TStandin standin(QStringList{"--update-dir", serverDir.path()} + HttpsListener(certs));
  ASSERT_TRUE(standin.Running()) << standin.Output().toStdString();
  TStatusLog log;
  TStatusScope scope(log);
  TSession t(standin, 30000, true);
  t.S.Transport().SetCAFile(certs + u"/ca.pem"_s);
  t.S.Transport().SetSecureLoopbackRedirect(u"127.0.0.1:%1"_s.arg(standin.HttpsPort()));
  LoginDemo(t.S);
  const QString update = out.filePath("update.zip");
  ASSERT_EQ(t.S.GetUpdateFile(u"QZP"_s, programDir.path(), update), 0)
      << t.S.LastErrorMsg().toStdString();
  EXPECT_EQ(ZipNames(update), (QStringList{"minuteplus.bin", "missing.bin"}));
  EXPECT_EQ(log.Steps, 4);
  EXPECT_TRUE(log.Messages.contains(ClientMessageText(capGetUpdateFile, kLangEnglish)));

  // Nothing newer: no download, no file.
  QFile::remove(update);
  SetModified(programDir.filePath("minuteplus.bin"), stamp);
  WriteFile(programDir.filePath("missing.bin"), "local");
  SetModified(programDir.filePath("missing.bin"), stamp);
  EXPECT_EQ(t.S.GetUpdateFile(u"QZP"_s, programDir.path(), update), 0);
  EXPECT_FALSE(QFile::exists(update));

  // A failed file list is reported as such.
  Faults(standin, R"({"GetFileList": {"result": 402, "times": 1}})");
  EXPECT_EQ(t.S.GetUpdateFile(u"QZP"_s, programDir.path(), update), 402);

  // Cancel during the comparison: 3 and no download.
  QFile::remove(programDir.filePath("missing.bin"));
  log.CancelAt = ClientMessageText(capCompareFiles, kLangEnglish);
  EXPECT_EQ(t.S.GetUpdateFile(u"QZP"_s, programDir.path(), update), crAborted);
  EXPECT_FALSE(QFile::exists(update));
}

// The archive is installed with root rights: whatever scheme the session
// uses, the file list and the archive come over HTTPS, with the session's
// header, and the session goes on over its own endpoint afterwards.
TEST(Session, GetUpdateFileComesOverHttpsWhateverTheSessionsScheme) {
  if (!testsupport::HaveProgram(u"openssl"_s)) GTEST_SKIP() << "openssl missing";
  const QString certs = UpdateCerts();
  ASSERT_FALSE(certs.isEmpty());
  QTemporaryDir serverDir, programDir, out;
  WriteFile(serverDir.filePath("merowin"), "new program");
  const struct {
    int Port;
    const char *SessionScheme;
    const char *Url;
  } cases[] = {
      {80, "http", "http://provider.test/quazelws.exe/soap/iquazel"},
      {4711, "http", "http://provider.test/quazelws2.exe/soap/iquazel"},
      {10010, "https", "https://provider.test/quazelws.exe/soap/iquazel"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Port);
    TStandin standin(QStringList{"--update-dir", serverDir.path()} + HttpsListener(certs));
    ASSERT_TRUE(standin.Running()) << standin.Output().toStdString();
    TSession t(standin);
    t.S.Transport().SetCAFile(certs + u"/ca.pem"_s);
    t.S.Transport().SetSecureLoopbackRedirect(u"127.0.0.1:%1"_s.arg(standin.HttpsPort()));
    ASSERT_EQ(t.S.Connect(kHost, c.Port), 0) << t.S.LastErrorMsg().toStdString();
    ASSERT_EQ(t.S.Login(u"demo"_s, u"demo"_s), 0);
    const QString update = out.filePath(u"update-%1.zip"_s.arg(c.Port));
    ASSERT_EQ(t.S.GetUpdateFile(u"QZP"_s, programDir.path(), update), 0)
        << t.S.LastErrorMsg().toStdString();
    EXPECT_EQ(ZipNames(update), QStringList{u"merowin"_s});
    EXPECT_EQ(t.S.Transport().URL(), QString::fromUtf8(c.Url));
    QString data;
    EXPECT_EQ(t.S.RequestUserData(data), 0);
    const QString own = QString::fromUtf8(c.SessionScheme);
    EXPECT_EQ(Served(standin),
              (QStringList{u"ClientInfo "_s + own, u"Login "_s + own, u"GetFileList https"_s,
                           u"GetFiles https"_s, u"RequestUserData "_s + own}));
  }
}

// A download over plain HTTP is never taken: when HTTPS cannot be reached or
// its certificate is not trusted, the update fails with the transport's code
// and log line, nothing goes over HTTP instead and no archive is written.
TEST(Session, GetUpdateFileFailsWithoutTrustedHttps) {
  if (!testsupport::HaveProgram(u"openssl"_s)) GTEST_SKIP() << "openssl missing";
  const QString certs = UpdateCerts();
  ASSERT_FALSE(certs.isEmpty());
  QTemporaryDir serverDir, programDir, out;
  WriteFile(serverDir.filePath("merowin"), "new program");
  enum TTarget { Nothing, PlainPort, OwnPort };
  const struct {
    const char *Name;
    const char *Cert;
    TTarget Target;
  } cases[] = {
      {"refused", "server", Nothing},
      {"self-signed", "self", OwnPort},
      {"plain HTTP on the HTTPS port", "server", PlainPort},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TStandin standin(QStringList{"--update-dir", serverDir.path()} +
                     HttpsListener(certs, QString::fromUtf8(c.Cert)));
    ASSERT_TRUE(standin.Running()) << standin.Output().toStdString();
    const int port = c.Target == Nothing     ? FreeLoopbackPort()
                     : c.Target == PlainPort ? standin.Port()
                                             : standin.HttpsPort();
    QTemporaryDir logs;
    TSession t(standin, 30000, false, logs.filePath("client.log"), 6);
    t.S.Transport().SetCAFile(certs + u"/ca.pem"_s);
    t.S.Transport().SetSecureLoopbackRedirect(u"127.0.0.1:%1"_s.arg(port));
    LoginDemo(t.S);
    const QString update = out.filePath("update.zip");
    EXPECT_EQ(t.S.GetUpdateFile(u"QZP"_s, programDir.path(), update), crTransport);
    EXPECT_FALSE(QFile::exists(update));
    EXPECT_FALSE(t.S.LastErrorMsg().isEmpty());
    EXPECT_FALSE(t.Message(crTransport).isEmpty());
    const QByteArray log = ReadLogs(logs.path(), u"client*.log"_s);
    EXPECT_TRUE(log.contains(TrimBlanksAndControls(t.S.LastErrorMsg()).toUtf8()))
        << log.constData();
    EXPECT_EQ(Served(standin), (QStringList{u"ClientInfo http"_s, u"Login http"_s}));
    EXPECT_EQ(t.S.Transport().URL(), u"http://provider.test/quazelws.exe/soap/iquazel"_s);
  }
}

// ---------------------------------------------------------------------------
// Single sends, status, fax in-box

TEST(Session, SingleSendsStatusAndCancel) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  QTemporaryDir dir;
  TSession t(standin);
  LoginDemo(t.S);
  quint32 id = 77;
  EXPECT_EQ(t.S.SendFaxJob(u"0301234"_s, id), crSingleSendRefused);  // no document yet
  EXPECT_FALSE(t.Message(crSingleSendRefused).isEmpty());
  EXPECT_EQ(t.S.SendFaxDoc(1, dir.filePath("missing.pdf")), crNoData);
  EXPECT_EQ(t.S.SendFaxDoc(1, WriteFile(dir.filePath("doc.pdf"), "%PDF-1.4 test")), 0);
  ASSERT_EQ(t.S.SendFaxJob(u"0301234\r\n0305678"_s, id), 0);
  EXPECT_EQ(id, 0x1Fu);
  const QString msgId = QString::number(id, 16).toUpper();

  int status = 99;
  QString date, remote;
  EXPECT_EQ(t.S.GetJobStatus(msgId, status, date, remote), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(date.size(), 14);
  EXPECT_EQ(remote, u"+49 30 5550000"_s);

  EXPECT_EQ(t.S.JobStorno(msgId), 0);
  EXPECT_EQ(t.S.JobStorno(msgId), crNotCancelled);
  // Every other refusal of the cancel is 7, a number that is none included.
  EXPECT_EQ(t.S.JobStorno(u"ABCDEF"_s), crNoData);
  EXPECT_EQ(t.S.JobStorno(u"not hex"_s), crNoData);
  Faults(standin, R"({"QZEJobStorno": {"result": 402, "times": 1}})");
  EXPECT_EQ(t.S.JobStorno(msgId), crNoData);
  Faults(standin, R"({"QZEJobStorno": {"result": 200, "times": 1}})");
  EXPECT_EQ(t.S.JobStorno(u"0"_s), 0);  // sent as 0: the server decides

  // Cancelled: SendResult -1 leaves date and remote id as they were.
  date = u"d"_s;
  remote = u"r"_s;
  EXPECT_EQ(t.S.GetJobStatus(msgId, status, date, remote), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(date, u"d"_s);
  EXPECT_EQ(remote, u"r"_s);
  // Unknown document: 85 and empty texts.
  for (const QString &unknown : {u"ABCDEF"_s, u"no number"_s, u"0"_s}) {
    SCOPED_TRACE(unknown.toStdString());
    date = u"d"_s;
    EXPECT_EQ(t.S.GetJobStatus(unknown, status, date, remote), 0);
    EXPECT_EQ(status, 85);
    EXPECT_TRUE(date.isEmpty() && remote.isEmpty());
  }
  // The server, not the library, decides about a number that is none.
  Faults(standin, R"({"GetJobStatus": {"result": 200, "times": 1}})");
  EXPECT_EQ(t.S.GetJobStatus(u"no number"_s, status, date, remote), 0);
  EXPECT_EQ(status, 0);
  // A failure of the server is reported, not success.
  Faults(standin, R"({"GetJobStatus": {"result": 500, "times": 1}})");
  EXPECT_EQ(t.S.GetJobStatus(msgId, status, date, remote), 500);
  EXPECT_EQ(status, 0);

  // SMS: the text file's line breaks trimmed, the backslash doubled.
  EXPECT_EQ(t.S.SendSMSText(WriteFile(dir.filePath("sms.txt"), "a\\b\r\n\r\n")), 0);
  EXPECT_EQ(t.S.SendSMSJob(u"01701234"_s, id), 0);
  // Letters and invoices.
  EXPECT_EQ(t.S.SendBriefDoc(2, dir.filePath("doc.pdf")), 0);
  EXPECT_EQ(t.S.SendBriefRcpt(u"Herr A, Weg 1, Berlin"_s, id), 0);
  EXPECT_EQ(t.S.SendBriefJob(u"Herr B"_s, id), 0);
  EXPECT_EQ(t.S.SendInvoiceBody(dir.filePath("nobody.txt")), crMailBodyMissing);
  EXPECT_EQ(t.Message(crMailBodyMissing),
            u"Mailbody not found:\r\n"_s + dir.filePath("nobody.txt"));
  EXPECT_EQ(t.S.SendInvoiceBody(dir.filePath("doc.pdf")), 0);
  EXPECT_EQ(t.S.SendInvoiceJob(u"Kunde 1"_s, id), 0);
}

TEST(Session, SmsTextIsTrimmedAndEscapedOnTheWire) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  QTemporaryDir dir;
  TSession t(standin, 30000, false, dir.filePath("soap.log"), 9);
  LoginDemo(t.S);
  EXPECT_EQ(t.S.SendSMSText(WriteFile(dir.filePath("sms.txt"), " a\\b\r\nzwei\r\n\r\n")), 0);
  QByteArray log;
  for (const QString &f : QDir(dir.path()).entryList({"soap*.log"}, QDir::Files))
    log += ReadFile(dir.filePath(f));
  // The dump puts the value on a line of its own: trimmed, escaped, nothing after it.
  EXPECT_TRUE(log.contains(" a\\\\b\\r\\nzwei\r\n")) << log.right(2000).constData();
}

TEST(Session, FaxInbox) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  QTemporaryDir dir;
  TSession t(standin);
  LoginDemo(t.S);
  int count = 0, size = 0;
  ASSERT_EQ(t.S.RequestFaxMsgCount(count, size), 0);
  EXPECT_EQ(count, 3);
  EXPECT_GT(size, 6000);
  int rxDate = 0, pages = 0;
  QString sender, originator, called;
  const QString file = dir.filePath("fax.tif");
  ASSERT_EQ(t.S.RetrieveFaxMsg(1, file, rxDate, pages, sender, originator, called), 0);
  EXPECT_TRUE(ReadFile(file).startsWith(QByteArray("II*\0", 4)));
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(sender, u"+49 30 5550001"_s);
  EXPECT_EQ(originator, u"Absender 2"_s);
  EXPECT_EQ(called, u"+49 30 1234567"_s);
  EXPECT_NE(rxDate, 0);
  EXPECT_EQ(t.S.RetrieveFaxMsg(7, file, rxDate, pages, sender, originator, called), 450);
  EXPECT_EQ(t.S.DeleteFaxMsg(0), 0);
  EXPECT_EQ(t.S.RequestFaxMsgCount(count, size), 0);
  EXPECT_EQ(count, 2);
  QString news, link;
  int duration = 0;
  EXPECT_EQ(t.S.GetPopupNews(news, link, duration), 0);
  EXPECT_EQ(duration, -1);
}

// ---------------------------------------------------------------------------
// Logging

TEST(Session, TwoSessionsKeepTheirOwnLogs) {
  TStandin standin;
  ASSERT_TRUE(standin.Running());
  QTemporaryDir dir;
  auto first = std::make_unique<TSession>(standin, 30000, false, dir.filePath("one.log"), 6);
  TSession second(standin, 30000, false, dir.filePath("two.log"), 6);
  TLogObj *slot = GetLogger();
  EXPECT_NE(slot, nullptr);  // the last session that opened a log
  first.reset();             // Done of the first session frees only its own logger
  EXPECT_EQ(GetLogger(), slot);
  ASSERT_EQ(second.S.Connect(kHost, 80), 0);
  QByteArray two;
  for (const QString &f : QDir(dir.path()).entryList({"two*.log"}, QDir::Files))
    two += ReadFile(dir.filePath(f));
  EXPECT_TRUE(two.contains("Set up connection")) << two.constData();
  QByteArray one;
  for (const QString &f : QDir(dir.path()).entryList({"one*.log"}, QDir::Files))
    one += ReadFile(dir.filePath(f));
  EXPECT_TRUE(one.contains("Done XML/SOAP client"));
  EXPECT_FALSE(one.contains("Set up connection"));
}

}  // namespace
