#pragma once
// The provider stand-in of the client library (serviceclient/tests/standin)
// on loopback for the server operation tests, and a fixture whose
// configuration points the real client library at it.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <memory>

#include "core/tests/ClientApiTestTools.h"
#include "tests/support/TestSupport.h"

namespace servertest {

inline QString StandinScript() {
  return QDir::cleanPath(QStringLiteral(MEROWIN_TEST_DATA "/../../../serviceclient/tests/standin/"
                                                          "standin.py"));
}

// One stand-in process with the account K1 (password "pw1234ab"); stopped
// when the object goes. With "--https-port" among the arguments it serves
// HTTPS on a second port as well.
class TStandinServer {
 public:
  explicit TStandinServer(const QStringList &args = {}) {
    const QString dir = FreshDir(QStringLiteral("standin"));
    FDataDir = dir + QStringLiteral("/data");
    const QString portFile = dir + QStringLiteral("/port");
    const QString httpsPortFile = dir + QStringLiteral("/https-port");
    const bool https = args.contains(QStringLiteral("--https-port"));
    QStringList all{StandinScript(),
                    QStringLiteral("--port"),
                    QStringLiteral("0"),
                    QStringLiteral("--port-file"),
                    portFile,
                    QStringLiteral("--data-dir"),
                    FDataDir,
                    QStringLiteral("--user"),
                    QStringLiteral("K1:pw1234ab")};
    if (https) all << QStringLiteral("--https-port-file") << httpsPortFile;
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    FProcess.start(QStringLiteral("python3"), all + args);
    if (!FProcess.waitForStarted(testsupport::kChildWaitMs)) return;
    const auto readPort = [](const QString &file) {
      QFile f(file);
      return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
    };
    QElapsedTimer timer;
    timer.start();
    // The HTTPS port is written first, so the plain port means both listen.
    while (timer.elapsed() < 20000 && FProcess.state() == QProcess::Running) {
      if (const int port = readPort(portFile); port > 0) {
        FHttpsPort = https ? readPort(httpsPortFile) : 0;
        if (!https || FHttpsPort > 0) FPort = port;
        return;
      }
      QThread::msleep(20);
    }
  }
  ~TStandinServer() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.terminate();
    if (!FProcess.waitForFinished(testsupport::kChildWaitMs)) {
      FProcess.kill();
      FProcess.waitForFinished(testsupport::kChildWaitMs);
    }
  }
  int Port() const { return FPort; }
  int HttpsPort() const { return FHttpsPort; }
  // Where it keeps what it was handed: each job's package as job-<uuid>.zip.
  QString DataDir() const { return FDataDir; }

  // The operations served so far, each as "operation scheme" (http, https).
  QStringList Served() const {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sf"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                QStringLiteral("http://127.0.0.1:%1/_control/served").arg(FPort)});
    QStringList served;
    if (!curl.waitForFinished(testsupport::kChildWaitMs)) return served;
    for (const QJsonValue &c : QJsonDocument::fromJson(curl.readAllStandardOutput()).array())
      served.append(c[QStringLiteral("op")].toString() + u' ' +
                    c[QStringLiteral("scheme")].toString());
    return served;
  }

  // Replaces the fault script ({operation: {key: value}}; "{}" clears it).
  bool Faults(const QByteArray &json) const { return Control(QStringLiteral("faults"), json); }
  // Sets a job's state and journal ({"id": 1000, "status": 0, "sentok": 3,
  // "journal": [...]}).
  bool Job(const QByteArray &json) const { return Control(QStringLiteral("job"), json); }

 private:
  bool Control(const QString &what, const QByteArray &json) const {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sf"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                QStringLiteral("--data-binary"), QStringLiteral("@-"),
                QStringLiteral("http://127.0.0.1:%1/_control/%2").arg(FPort).arg(what)});
    curl.write(json);
    curl.closeWriteChannel();
    return curl.waitForFinished(testsupport::kChildWaitMs) && curl.exitCode() == 0;
  }

  QProcess FProcess;
  int FPort = 0;
  int FHttpsPort = 0;
  QString FDataDir;
};

// The configuration of account K1 against a stand-in, with the real library.
class ScenarioFixture : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    oldRedirect_ = qgetenv("MEROWIN_PROVIDER_LOOPBACK");
    oldSecureRedirect_ = qgetenv("MEROWIN_PROVIDER_LOOPBACK_HTTPS");
    Start({});
  }
  void TearDown() override {
    Standin.reset();
    qputenv("MEROWIN_PROVIDER_LOOPBACK", oldRedirect_);
    RestoreEnv("MEROWIN_PROVIDER_LOOPBACK_HTTPS", oldSecureRedirect_);
    ServerFixture::TearDown();
  }
  // (Re)starts the stand-in with these arguments.
  void Start(const QStringList &args) {
    Standin.reset();
    Standin = std::make_unique<TStandinServer>(args);
    ASSERT_GT(Standin->Port(), 0) << "stand-in did not start";
    qputenv("MEROWIN_PROVIDER_LOOPBACK",
            QByteArray("127.0.0.1:") + QByteArray::number(Standin->Port()));
    if (Standin->HttpsPort() > 0)
      qputenv("MEROWIN_PROVIDER_LOOPBACK_HTTPS",
              QByteArray("127.0.0.1:") + QByteArray::number(Standin->HttpsPort()));
    else
      qunsetenv("MEROWIN_PROVIDER_LOOPBACK_HTTPS");
    Ini->SetQZHost(QStringLiteral("provider.test"));
    Ini->SetQZPort(80);
    Ini->SetQZTimeOut(20000);
    Ini->SetQZUserId(QStringLiteral("K1"));
    Ini->SetQZPassword(QStringLiteral("pw1234ab"));
    Ini->SetSprache(kLangEnglish);
  }
  void Faults(const char *json) { ASSERT_TRUE(Standin->Faults(QByteArray(json))); }

  std::unique_ptr<TStandinServer> Standin;

 private:
  static void RestoreEnv(const char *name, const QByteArray &value) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  QByteArray oldRedirect_;
  QByteArray oldSecureRedirect_;
};

}  // namespace servertest
