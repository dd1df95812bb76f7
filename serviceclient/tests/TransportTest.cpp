// The transport and the remote interface against the provider stand-in.
#include <gtest/gtest.h>
#include <zip.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "StandinProcess.h"
#include "foundation/AnsiText.h"
#include "serviceclient/ClientErrors.h"
#include "serviceclient/HttpTransport.h"
#include "serviceclient/QuazelIntf.h"
#include "tests/support/TestSupport.h"

namespace {

using standin::TStandin;

// Certificates are issued for this name, and transports redirect its connections to loopback.
constexpr char kHost[] = "provider.test";

// The fixed seed makes the content repeatable. Blocks are 64 KiB and the last one is cut to size,
// so 100 KiB is written as 64 KiB followed by 36 KiB.
QString WriteRandomFile(const QString &path, qint64 size) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  QByteArray block(64 * 1024, Qt::Uninitialized);
  QRandomGenerator gen(7);
  for (qint64 done = 0; done < size; done += block.size()) {
    // fillRange counts 32-bit words, so a 64 KiB block takes 16384 of them.
    gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    f.write(block.constData(), std::min<qint64>(block.size(), size - done));
  }
  return path;
}

QByteArray FileSha256(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result().toHex();
}

// Returns an empty array when the archive or the entry cannot be opened; otherwise reads the
// entry's full stat size.
QByteArray ZipEntry(const QString &zipPath, const QString &entry) {
  int err = 0;
  zip_t *z = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &err);
  if (!z) return {};
  QByteArray data;
  zip_stat_t st;
  if (zip_stat(z, entry.toUtf8().constData(), 0, &st) == 0) {
    zip_file_t *f = zip_fopen(z, entry.toUtf8().constData(), 0);
    if (f) {
      data.resize(static_cast<qsizetype>(st.size));
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
  }
  zip_close(z);
  return data;
}

// Connects (ClientInfo), keeps the header and logs in as demo.
void ConnectAndLogin(IQuazel &q) {
  // 201 is accepted too: with --update-available, ClientInfo answers 201.
  const int code = q.ClientInfo("QZP", 610, 2, 0, "none");
  ASSERT_TRUE(code == 200 || code == 201) << code;
  AuthHeader header;
  ASSERT_TRUE(q.GetHeader(header));
  ASSERT_FALSE(header.SessionId.isEmpty());
  // The session header from ClientInfo goes back with the user id set, so Login runs in that
  // session.
  header.UserId = "demo";
  q.SendHeader(header);
  ASSERT_EQ(q.Login("demo", "demo", ""), 200);
  // Refreshes the header after login so the next Resend passes on the logged-in session.
  ASSERT_TRUE(q.GetHeader(header));
}

// Sends the header of the last answer with the next request.
void Resend(IQuazel &q) {
  AuthHeader h;
  if (q.GetHeader(h)) q.SendHeader(h);
}

// The self-test, and a stand-in ended by its starter, leave none of the
// folders they made in the temporary folder.
TEST(Standin, SelfTest) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // TMPDIR puts the script's temporary folders into a private folder that the test can list
  // afterwards.
  env.insert(QStringLiteral("TMPDIR"), temp.path());
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(standin::Python(), {standin::ScriptPath(), "--self-test"});
  ASSERT_TRUE(p.waitForFinished(120000));
  const QString out = QString::fromUtf8(p.readAll());
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("self-test passed")) << out.toStdString();
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

  QProcess server;
  server.setProcessEnvironment(env);
  server.setProcessChannelMode(QProcess::MergedChannels);
  server.start(standin::Python(), {standin::ScriptPath(), "--port", "0"});
  // Once the first output line arrives, the server listens, so its folder must exist.
  ASSERT_TRUE(server.waitForReadyRead(60000));  // "standin: http on ..." once it listens
  EXPECT_FALSE(QDir(temp.path()).entryList({"quazel-standin-*"}, QDir::Dirs).isEmpty());
  server.terminate();
  ASSERT_TRUE(server.waitForFinished(30000));
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

class HttpsRoundTrip : public ::testing::Test {
 protected:
  // One server and one certificate folder serve every test of the suite. Without openssl, or when
  // the certificates fail, server_ stays null and SetUp skips.
  static void SetUpTestSuite() {
    if (!testsupport::HaveProgram("openssl")) return;
    dir_ = new QTemporaryDir();
    QString error;
    if (!standin::MakeTestCertificates(dir_->path(), kHost, &error)) {
      ADD_FAILURE() << error.toStdString();
      return;
    }
    server_ = new TStandin(
        {"--tls-cert", dir_->filePath("server.pem"), "--tls-key", dir_->filePath("server.key")});
  }
  static void TearDownTestSuite() {
    // The server stops before its certificate folder is removed.
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "openssl missing";
    ASSERT_TRUE(server_->Running()) << server_->Output().toStdString();
    redirect_ = QStringLiteral("127.0.0.1:%1").arg(server_->Port());
  }
  static QTemporaryDir *dir_;
  static TStandin *server_;
  QString redirect_;
};
QTemporaryDir *HttpsRoundTrip::dir_ = nullptr;
TStandin *HttpsRoundTrip::server_ = nullptr;

TEST_F(HttpsRoundTrip, LoginJobSendStatusAndJournal) {
  THttpTransport transport;
  transport.SetCAFile(dir_->filePath("ca.pem"));
  transport.SetLoopbackRedirect(redirect_);
  transport.SetReceiveTimeout(30000);
  qint64 lastSent = 0, lastTotal = 0;
  // Calls for payloads under 1 MiB are ignored, so only the archive upload is tracked, and sent
  // must never go backwards.
  transport.OnPostingData = [&](qint64 sent, qint64 total) {
    if (total < 1024 * 1024) return;  // only the upload of the archive
    EXPECT_GE(sent, lastSent);
    lastSent = sent;
    lastTotal = total;
  };
  const TQuazelEndpoint endpoint = QuazelEndpointForPort(10010);
  auto q = GetIQuazel(kHost, endpoint.Program, endpoint.SchemeIndex, transport);
  // The URL keeps the certificate's host name; the redirect changes only where the connection
  // goes.
  EXPECT_EQ(transport.URL(), u"https://provider.test/quazelws.exe/soap/iquazel");
  ConnectAndLogin(*q);

  const QString archive = WriteRandomFile(dir_->filePath("job.zip"), 5 * 1024 * 1024);
  const QStringList params = TextToStringArray("Name=Rundschreiben März\r\nTarif=2\r\n");
  Resend(*q);
  lastSent = 0;
  ASSERT_EQ(q->JobSend(params, TSoapAttachment::FromFile(archive)), 200);
  // The last progress call must report the whole payload. It is larger than the archive because
  // the envelope travels with it.
  EXPECT_EQ(lastSent, lastTotal);
  EXPECT_GT(lastTotal, 5 * 1024 * 1024);
  qint32 jobId = 0, status = 0;
  Resend(*q);
  ASSERT_EQ(q->JobActivate(jobId, status), 200);
  EXPECT_GE(jobId, 1000);

  // The stand-in hashed the archive as it arrived.
  const QJsonObject jobs =
      QJsonDocument::fromJson(
          standin::ControlGet(QStringLiteral("https://provider.test/_control/jobs"),
                              dir_->filePath("ca.pem"), redirect_))
          .object();
  // The jobs object is keyed by the job id as a decimal string.
  const QJsonObject job = jobs.value(QString::number(jobId)).toObject();
  EXPECT_EQ(job.value("sha256").toString().toLatin1(), FileSha256(archive));
  EXPECT_EQ(job.value("size").toInteger(), 5 * 1024 * 1024);

  QStringList lines;
  Resend(*q);
  ASSERT_EQ(q->JobStatus(jobId, lines), 200);
  ASSERT_GE(lines.size(), 2);
  // TextToStringArray splits at each CRLF, so the first two status lines must repeat the two
  // parameters.
  EXPECT_EQ(lines.mid(0, 2), params);

  TSoapAttachmentPtr journal;
  Resend(*q);
  ASSERT_EQ(q->JobProtokoll(jobId, journal), 200);
  ASSERT_NE(journal, nullptr);
  const QString saved = dir_->filePath(QString::number(jobId) + ".zip");
  journal->SaveToFile(saved);
  // The journal archive holds <id>.spr as ANSI text.
  const QString text = AnsiToString(ZipEntry(saved, QString::number(jobId) + ".spr"));
  EXPECT_TRUE(text.contains(u"Besetzt (Wähler)")) << text.toStdString();
  const QString temp = journal->FileName();
  journal.reset();
  EXPECT_FALSE(QFile::exists(temp));  // the received part is removed with its object

  Resend(*q);
  EXPECT_EQ(q->Quit(), 200);
}

TEST_F(HttpsRoundTrip, UntrustedCertificateOrWrongHostIsRefused) {
  THttpTransport transport;
  transport.SetLoopbackRedirect(redirect_);
  // No CA file: the system store does not know the test CA.
  auto q = GetIQuazel(kHost, "quazelws.exe", 1, transport);
  EXPECT_THROW(q->ClientInfo("QZP", 610, 1, 0, "none"), ESOAPHTTPException);
  // The right CA, but the certificate names another host.
  transport.SetCAFile(dir_->filePath("ca.pem"));
  auto other = GetIQuazel("other.test", "quazelws.exe", 1, transport);
  EXPECT_THROW(other->ClientInfo("QZP", 610, 1, 0, "none"), ESOAPHTTPException);
  // Plain HTTP to the TLS port fails as well; nothing is accepted blindly.
  auto plain = GetIQuazel(kHost, "quazelws.exe", 0, transport);
  EXPECT_THROW(plain->ClientInfo("QZP", 610, 1, 0, "none"), ESOAPHTTPException);
}

TEST_F(HttpsRoundTrip, SelfSignedServerIsRefused) {
  // A second server with the self-signed pair, which the test CA did not sign.
  TStandin self(
      {"--tls-cert", dir_->filePath("self.pem"), "--tls-key", dir_->filePath("self.key")});
  ASSERT_TRUE(self.Running());
  THttpTransport transport;
  transport.SetCAFile(dir_->filePath("ca.pem"));
  transport.SetLoopbackRedirect(QStringLiteral("127.0.0.1:%1").arg(self.Port()));
  auto q = GetIQuazel(kHost, "quazelws.exe", 1, transport);
  try {
    q->ClientInfo("QZP", 610, 1, 0, "none");
    FAIL() << "self-signed certificate accepted";
  } catch (const ESOAPHTTPException &e) {
    // The refusal must come from the certificate check, not from a timeout, whose message carries
    // Zeitlimit.
    EXPECT_FALSE(e.Message().contains("Zeitlimit"));
  }
}

class HttpFaults : public ::testing::Test {
 protected:
  // One server is shared, while each test gets its own transport and IQuazel as fixture members.
  static void SetUpTestSuite() { server_ = new TStandin({"--update-available"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->Running()) << server_->Output().toStdString();
    transport_.SetLoopbackRedirect(QStringLiteral("127.0.0.1:%1").arg(server_->Port()));
    transport_.SetReceiveTimeout(10000);
    q_ = GetIQuazel(kHost, "quazelws.exe", 0, transport_);
  }
  // Resets the scripted faults so the next test starts with normal answers.
  void TearDown() override { Script("{}"); }
  void Script(const QByteArray &json) {
    ASSERT_TRUE(standin::ControlPost(
        QStringLiteral("http://127.0.0.1:%1/_control/faults").arg(server_->Port()), json));
  }
  static TStandin *server_;
  THttpTransport transport_;
  std::unique_ptr<IQuazel> q_;
};
TStandin *HttpFaults::server_ = nullptr;

TEST_F(HttpFaults, UpdateFlagAndMissingHeader) {
  EXPECT_EQ(q_->ClientInfo("QZP", 610, 1, 0, "none"), 201);
  AuthHeader h;
  EXPECT_TRUE(q_->GetHeader(h));
  Script(R"({"ClientInfo": {"noHeader": true, "result": 200}})");
  EXPECT_EQ(q_->ClientInfo("QZP", 610, 1, 0, "none"), 200);
  // GetHeader reflects only the last answer, so the earlier header is no longer reported.
  EXPECT_FALSE(q_->GetHeader(h));
}

TEST_F(HttpFaults, MultiRefAnswerInOldSchemaNamespace) {
  ConnectAndLogin(*q_);
  Resend(*q_);
  ASSERT_EQ(
      q_->JobSend({"Name=A", "Tarif=1"}, TSoapAttachment::FromFile(TEST_DATA("attachment.bin"))),
      200);
  qint32 id = 0, st = 0;
  Resend(*q_);
  ASSERT_EQ(q_->JobActivate(id, st), 200);
  // The script changes the JobStatus answer to multiRef form in the old schema namespace, and it
  // must read like a normal answer.
  Script(R"({"JobStatus": {"multiRef": true, "schema1999": true}})");
  QStringList lines;
  Resend(*q_);
  ASSERT_EQ(q_->JobStatus(id, lines), 200);
  EXPECT_EQ(lines.mid(0, 2), QStringList({"Name=A", "Tarif=1"}));
  AuthHeader h;
  ASSERT_TRUE(q_->GetHeader(h));
  EXPECT_EQ(h.UserId, u"demo");
}

TEST_F(HttpFaults, ServerCodesPassThrough) {
  ConnectAndLogin(*q_);
  Script(R"({"GetNews": {"result": 402}})");
  QString url;
  Resend(*q_);
  // Server result codes come back as return values, not as exceptions.
  EXPECT_EQ(q_->GetNews(url), 402);
  Resend(*q_);
  EXPECT_EQ(q_->Login("demo", "wrong", ""), 410);
}

TEST_F(HttpFaults, FailuresRaiseTheirKinds) {
  QString url;
  Script(R"({"GetNews": {"soapFault": "Access violation"}})");
  try {
    q_->GetNews(url);
    FAIL();
  } catch (const ESOAPFault &e) {
    EXPECT_EQ(e.Message(), u"Access violation");
  }
  Script(R"({"GetNews": {"nonXml": true}})");
  // A non-XML answer must raise EClientError but not ESOAPHTTPException, so the narrower handler
  // comes first.
  try {
    q_->GetNews(url);
    FAIL();
  } catch (const ESOAPHTTPException &) {
    FAIL() << "a non-XML answer is no transport failure";
  } catch (const EClientError &) {
  }
  // A dropped connection and an HTTP error status both count as transport failures.
  Script(R"({"GetNews": {"drop": true}})");
  EXPECT_THROW(q_->GetNews(url), ESOAPHTTPException);
  Script(R"({"GetNews": {"httpStatus": 503}})");
  EXPECT_THROW(q_->GetNews(url), ESOAPHTTPException);
  Script(R"({"GetNews": {}})");
  EXPECT_EQ(q_->GetNews(url), 404);  // no session: not authorized
}

TEST_F(HttpFaults, IdleTimeOutCarriesZeitlimit) {
  Script(R"({"GetNews": {"delay": 4}})");
  // The idle limit drops to one second, and the resulting error must mention Zeitlimit in any
  // letter case.
  transport_.SetReceiveTimeout(1000);
  QString url;
  try {
    q_->GetNews(url);
    FAIL();
  } catch (const ESOAPHTTPException &e) {
    EXPECT_TRUE(e.Message().contains("zeitlimit", Qt::CaseInsensitive))
        << e.Message().toStdString();
  }
}

TEST_F(HttpFaults, SlowButSteadyDownloadIsNoTimeOut) {
  // About three seconds of answer at a steady pace, with a 1.5 s idle limit.
  Script(R"({"GetNews": {"slowDownload": 200}})");
  // The limit counts silence between data, not the whole answer, so a steady trickle completes
  // with the normal 404.
  transport_.SetReceiveTimeout(1500);
  QString url;
  EXPECT_EQ(q_->GetNews(url), 404);
}

TEST_F(HttpFaults, AbortDuringDownload) {
  Script(R"({"GetNews": {"slowDownload": 200}})");
  int blocks = 0;
  transport_.OnReceivingData = [&](qint64 read, qint64) {
    EXPECT_GT(read, 0);
    // Calls 1 and 2 return true and call 3 returns false, which aborts: exactly three calls, then
    // EAbortTransfer.
    return ++blocks < 3;
  };
  QString url;
  EXPECT_THROW(q_->GetNews(url), EAbortTransfer);
  EXPECT_EQ(blocks, 3);
}

TEST_F(HttpFaults, MissingAttachmentFileIsRefusedBeforeSending) {
  ConnectAndLogin(*q_);
  Resend(*q_);
  // The missing file must raise EFOpenError before any request is sent.
  EXPECT_THROW(q_->JobSend({"a=1"}, TSoapAttachment::FromFile("/nonexistent/job.zip")),
               EFOpenError);
}

TEST(HttpTransport, ThroughAnHttpProxyWithCredentials) {
  // The script acts as an HTTP proxy that demands these credentials, with a space in the password.
  TStandin proxy({"--proxy-auth", "proxyuser:pr0xy pass"});
  ASSERT_TRUE(proxy.Running()) << proxy.Output().toStdString();
  THttpTransport t;
  t.SetProxy(QStringLiteral("127.0.0.1:%1").arg(proxy.Port()));
  auto q = GetIQuazel(kHost, "quazelws.exe", 0, t);
  EXPECT_THROW(q->ClientInfo("QZP", 610, 1, 0, "none"), ESOAPHTTPException);  // 407
  // Credentials set on the transport take effect for the IQuazel already made from it.
  t.SetProxyCredentials("proxyuser", "pr0xy pass");
  EXPECT_EQ(q->ClientInfo("QZP", 610, 1, 0, "none"), 200);
  t.SetProxy(QString());  // direct again: the stand-in only answers as a proxy
  t.SetLoopbackRedirect(QStringLiteral("127.0.0.1:%1").arg(proxy.Port()));
  EXPECT_THROW(q->ClientInfo("QZP", 610, 1, 0, "none"), ESOAPHTTPException);  // 403
}

TEST(HttpTransport, RedirectOnlyToLoopback) {
  // Only loopback addresses with a port are accepted. A bare address, other addresses and host
  // names are refused, and an empty value passes.
  const struct {
    const char *Value;
    bool Accepted;
  } cases[] = {
      {"10.0.0.1:80", false},
      {"provider.test:80", false},
      {"127.0.0.1", false},
      {"127.0.0.1:8080", true},
      {"[::1]:8080", true},
      {"localhost:8080", true},
      {"", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Value);
    THttpTransport t;
    const QString value = QString::fromUtf8(c.Value);
    if (c.Accepted) {
      EXPECT_NO_THROW(t.SetLoopbackRedirect(value));
      EXPECT_NO_THROW(t.SetSecureLoopbackRedirect(value));
      // The getter returns the value exactly as it was given.
      EXPECT_EQ(t.SecureLoopbackRedirect(), value);
    } else {
      EXPECT_THROW(t.SetLoopbackRedirect(value), ESOAPHTTPException);
      EXPECT_THROW(t.SetSecureLoopbackRedirect(value), ESOAPHTTPException);
    }
  }
}

TEST(HttpTransport, ConnectionRefusedIsATransportFailure) {
  THttpTransport t;
  // The connect to loopback port 1 is refused and must raise ESOAPHTTPException.
  t.SetLoopbackRedirect("127.0.0.1:1");
  auto q = GetIQuazel(kHost, "quazelws.exe", 0, t);
  EXPECT_THROW(q->Quit(), ESOAPHTTPException);
}

}  // namespace
