#pragma once
// Starts the provider stand-in (standin/standin.py) on loopback for a test
// and stops it again; makes the test CA and certificates with openssl.
#include <memory>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace standin {

QString Python();
QString ScriptPath();

class TStandin {
 public:
  // Extra arguments after the port options. Waits until it listens (on
  // both ports when the arguments hold "--https-port").
  explicit TStandin(const QStringList &args = {});
  ~TStandin();
  bool Running() const { return FPort > 0; }
  int Port() const { return FPort; }
  // The HTTPS listener's port of "--https-port"; 0 without one.
  int HttpsPort() const { return FHttpsPort; }
  QString Output() const;

 private:
  std::unique_ptr<QProcess> FProcess;
  int FPort = 0;
  int FHttpsPort = 0;
  QString FDir;
};

// Certificates in dir: ca.pem (the CA that tests trust), server.pem and
// server.key (signed by the CA for host), self.pem and self.key (a
// self-signed certificate for the same host). Returns false when openssl fails.
bool MakeTestCertificates(const QString &dir, const QString &host, QString *error);
// The same with a certificate for each of the hosts (the first one names it).
bool MakeTestCertificates(const QString &dir, const QStringList &hosts, QString *error);

// Plain HTTP(S) requests to the stand-in's control interface.
QByteArray ControlGet(const QString &url, const QString &caFile = {}, const QString &redirect = {});
bool ControlPost(const QString &url, const QByteArray &json);

}  // namespace standin
