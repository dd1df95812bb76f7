/*
 * Runs standin.py under Python as a child process for tests, makes test certificates with openssl,
 * and sends control requests to the server with libcurl. TStandin starts the script on port 0 with
 * a port file in its own folder, then polls that file until the server writes its bound port.
 * Running() turns true only after that. The destructor terminates the child and kills it if it
 * does not exit in time. ControlGet and ControlPost bypass any proxy so control traffic reaches
 * the local server.
 */
#include "StandinProcess.h"

#include <curl/curl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/TestSupport.h"

namespace standin {

QString Python() {
  if (QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
    return QStringLiteral("/usr/bin/python3");
  return QStringLiteral("python3");
}

QString ScriptPath() {
  return QDir(QString::fromUtf8(MEROWIN_TEST_DATA))
      .absoluteFilePath(QStringLiteral("../standin/standin.py"));
}

TStandin::TStandin(const QStringList &args) {
  // The object's address in hex keeps the folders of instances that are alive at the same time
  // apart.
  FDir = QDir(testsupport::TestRoot())
             .filePath(QStringLiteral("standin-%1").arg(reinterpret_cast<quintptr>(this), 0, 16));
  QDir().mkpath(FDir);
  const QString portFile = QDir(FDir).filePath(QStringLiteral("port"));
  const QString httpsPortFile = QDir(FDir).filePath(QStringLiteral("https-port"));
  // Otherwise a port file left by an earlier instance at the same address could be read as the new
  // port.
  QFile::remove(portFile);
  QFile::remove(httpsPortFile);
  const bool https = args.contains(QStringLiteral("--https-port"));
  FProcess = std::make_unique<QProcess>();
  FProcess->setProcessChannelMode(QProcess::MergedChannels);
  QStringList all{ScriptPath(),
                  QStringLiteral("--port"),
                  QStringLiteral("0"),
                  QStringLiteral("--port-file"),
                  portFile,
                  QStringLiteral("--data-dir"),
                  QDir(FDir).filePath("data")};
  if (https) all << QStringLiteral("--https-port-file") << httpsPortFile;
  FProcess->start(Python(), all + args);
  // If the child never starts, FPort stays 0 and Running() is false.
  if (!FProcess->waitForStarted(testsupport::kChildWaitMs)) return;
  const auto readPort = [](const QString &file) {
    QFile f(file);
    // A file that is missing, unreadable or still empty gives 0, so polling goes on.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
  };
  QElapsedTimer timer;
  timer.start();
  // The HTTPS port is written first, so the plain port means both listen.
  while (timer.elapsed() < 20000 && FProcess->state() == QProcess::Running) {
    const int port = readPort(portFile);
    if (port > 0) {
      FHttpsPort = https ? readPort(httpsPortFile) : 0;
      // If an HTTPS port was requested and the plain port appears without it, FPort stays 0, so
      // the failure shows as Running() false.
      if (!https || FHttpsPort > 0) FPort = port;
      return;
    }
    QThread::msleep(20);
  }
}

TStandin::~TStandin() {
  // Stops gently first and kills only when the child has not ended within kChildWaitMs.
  if (FProcess && FProcess->state() != QProcess::NotRunning) {
    FProcess->terminate();
    if (!FProcess->waitForFinished(testsupport::kChildWaitMs)) {
      FProcess->kill();
      FProcess->waitForFinished(testsupport::kChildWaitMs);
    }
  }
}

QString TStandin::Output() const {
  // Reads what is buffered, so each call returns only output not read before.
  return FProcess ? QString::fromUtf8(FProcess->readAll()) : QString();
}

namespace {

bool Run(const QStringList &args, const QString &dir, QString *error) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("openssl"), args);
  // A run longer than 60 seconds and a nonzero exit code both fail; openssl's merged output goes
  // into the error text.
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    *error = QStringLiteral("openssl %1: %2").arg(args.join(u' '), QString::fromUtf8(p.readAll()));
    return false;
  }
  return true;
}

size_t Collect(char *data, size_t size, size_t n, void *user) {
  static_cast<QByteArray *>(user)->append(data, static_cast<qsizetype>(size * n));
  // Returning the full chunk length tells libcurl the write succeeded.
  return size * n;
}

}  // namespace

bool MakeTestCertificates(const QString &dir, const QString &host, QString *error) {
  return MakeTestCertificates(dir, QStringList{host}, error);
}

bool MakeTestCertificates(const QString &dir, const QStringList &hosts, QString *error) {
  const QString host = hosts.value(0);
  // Hosts {a, b} give subjectAltName=DNS:a,DNS:b.
  const QString san = QStringLiteral("subjectAltName=DNS:") + hosts.join(QStringLiteral(",DNS:"));
  {
    QFile ext(QDir(dir).filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly)) return false;
    ext.write(("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" + san + "\n").toUtf8());
  }
  const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
  // The four runs happen in order and stop at the first failure: the CA, the server key and
  // request, the server certificate signed by the CA with server.ext, and the self-signed pair.
  // Relative names land in dir because each run uses it as its working folder.
  return Run(QStringList{"req", "-x509"} + ec +
                 QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                             "/CN=Merowin Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
             dir, error) &&
         Run(QStringList{"req"} + ec +
                 QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + host},
             dir, error) &&
         Run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
              "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
             dir, error) &&
         Run(QStringList{"req", "-x509"} + ec +
                 QStringList{"-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj",
                             "/CN=" + host, "-addext", san},
             dir, error);
}

QByteArray ControlGet(const QString &url, const QString &caFile, const QString &redirect) {
  QByteArray out;
  CURL *c = curl_easy_init();
  const QByteArray u = url.toUtf8();
  const QByteArray ca = caFile.toUtf8();
  curl_slist *to = nullptr;
  curl_easy_setopt(c, CURLOPT_URL, u.constData());
  // An empty proxy string keeps libcurl from using proxies set in the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  if (!ca.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
  if (!redirect.isEmpty()) {
    // The entry ::host:port sends any host and port to the target, while the URL's host stays in
    // use for the TLS name check.
    to = curl_slist_append(nullptr, ("::" + redirect).toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, to);
  }
  // The result is ignored, so on failure the caller gets whatever body arrived, possibly none.
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  // The list is freed only after cleanup because the handle uses it until then.
  curl_slist_free_all(to);
  return out;
}

bool ControlPost(const QString &url, const QByteArray &json) {
  QByteArray out;
  CURL *c = curl_easy_init();
  const QByteArray u = url.toUtf8();
  curl_easy_setopt(c, CURLOPT_URL, u.constData());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.constData());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  // Success needs both a completed transfer and HTTP status 200.
  return rc == CURLE_OK && status == 200;
}

}  // namespace standin
