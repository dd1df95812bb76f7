/*
 * Creates the test certificates by running the openssl command line in the given folder, using
 * relative file names that resolve against that folder. Openssl reports success only when the
 * command finishes within 60 seconds with exit code 0. MakeCertificates writes the extension file
 * for the server certificate and then chains four commands with &&, so the first failure skips the
 * rest and the whole call returns false.
 */
#pragma once
// Test certificates made with openssl: a CA, a server certificate of a host
// signed by it (server.pem, server.key) and a self-signed one (self.pem,
// self.key), all in one folder.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testcerts {

using namespace Qt::StringLiterals;

inline bool Openssl(const QStringList &args, const QString &dir) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(u"openssl"_s, args);
  // waitForFinished returns false on a time-out or when the program cannot be started, so a
  // missing openssl gives false instead of blocking the test.
  return p.waitForFinished(60000) && p.exitCode() == 0;
}

inline bool MakeCertificates(const QString &dir, const QString &kHost) {
  QFile ext(dir + u"/server.ext"_s);
  if (!ext.open(QIODevice::WriteOnly)) return false;
  // The extension file marks the server certificate as a non-CA server-auth certificate and puts
  // the host into subjectAltName. The signing command reads it through -extfile.
  ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:" +
            kHost.toUtf8() + "\n");
  ext.close();
  // Every request makes a new P-256 EC key, and -nodes leaves the key unencrypted so tests can
  // load it without a passphrase.
  const QStringList ec{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                       u"-nodes"_s};
  // The CA key and certificate have to exist before the CSR is signed, so the order of the chain
  // matters. -CAcreateserial creates the serial file that signing needs, and every certificate is
  // valid for 2 days.
  return Openssl(QStringList{u"req"_s, u"-x509"_s} + ec +
                     QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s,
                                 u"2"_s, u"-subj"_s, u"/CN=Merowin Test CA"_s, u"-addext"_s,
                                 u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                                 u"keyUsage=critical,keyCertSign,cRLSign"_s},
                 dir) &&
         Openssl(QStringList{u"req"_s} + ec +
                     QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s,
                                 u"-subj"_s, u"/CN="_s + kHost},
                 dir) &&
         Openssl({u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s,
                  u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s,
                  u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s},
                 dir) &&
         Openssl(QStringList{u"req"_s, u"-x509"_s} + ec +
                     QStringList{u"-keyout"_s, u"self.key"_s, u"-out"_s, u"self.pem"_s, u"-days"_s,
                                 u"2"_s, u"-subj"_s, u"/CN="_s + kHost, u"-addext"_s,
                                 u"subjectAltName=DNS:"_s + kHost},
                 dir);
}

}  // namespace testcerts
