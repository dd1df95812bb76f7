#pragma once
// SOAP over HTTP and HTTPS through libcurl.
//
// Server certificates are verified (system CA store, or the configured CA
// file) together with the host name. The receive time-out is an idle time:
// the call fails when no byte moves for that long, however long a large
// upload or download takes as a whole.
//
// Environment settings serve private servers and tests:
//   MEROWIN_PROVIDER_CAFILE          PEM file of the CA that signs the server
//   MEROWIN_PROVIDER_LOOPBACK        "address:port" with a loopback address:
//                                    every connection goes there while the
//                                    address keeps the provider's host name
//                                    (and TLS checks it).
//   MEROWIN_PROVIDER_LOOPBACK_HTTPS  the same for HTTPS connections only,
//                                    when they must reach another port than
//                                    plain HTTP (a server listening on both).
#include <functional>

#include <QString>

#include "serviceclient/SoapTransport.h"

typedef void CURL;

class THttpTransport : public ISoapTransport {
 public:
  THttpTransport();
  ~THttpTransport() override;
  THttpTransport(const THttpTransport &) = delete;
  THttpTransport &operator=(const THttpTransport &) = delete;

  void SetURL(const QString &url) override { FURL = url; }
  QString URL() const override { return FURL; }

  // "host:port" of an HTTP proxy; empty for a direct connection.
  void SetProxy(const QString &proxy) { FProxy = proxy; }
  void SetProxyCredentials(const QString &user, const QString &password) {
    FProxyUser = user;
    FProxyPassword = password;
  }
  // Idle receive time-out in milliseconds; 0 waits without limit.
  void SetReceiveTimeout(int ms) { FReceiveTimeout = ms; }
  void SetCAFile(const QString &file) { FCAFile = file; }
  // Sends every connection to a loopback "address:port" (see above); empty
  // for none. Raises ESOAPHTTPException when the address is not loopback.
  void SetLoopbackRedirect(const QString &addressAndPort);
  QString LoopbackRedirect() const { return FRedirect; }
  // The same for HTTPS connections only; empty: they follow the redirection
  // above.
  void SetSecureLoopbackRedirect(const QString &addressAndPort);
  QString SecureLoopbackRedirect() const { return FSecureRedirect; }
  // Folder for received attachment parts.
  void SetTempDir(const QString &dir) { FTempDir = dir; }

  // Hooks of the session: the full request and answer for the message log,
  // upload progress, and received blocks (returning false aborts the call
  // with EAbortTransfer).
  std::function<void(const QString &method, const QByteArray &message)> OnBeforeExecute;
  std::function<void(const QString &method, const QByteArray &message)> OnAfterExecute;
  std::function<void(qint64 sent, qint64 total)> OnPostingData;
  std::function<bool(qint64 read, qint64 total)> OnReceivingData;

  TSoapReply Execute(const QString &methodName, const QString &soapAction,
                     const TSoapRequest &request) override;

  // The text of a time-out failure; contains "Zeitlimit" as the session expects.
  static QString TimeoutMessage();

 private:
  struct TCall;
  static size_t ReadCallback(char *buffer, size_t size, size_t n, void *user);
  static int SeekCallback(void *user, long long offset, int origin);
  static size_t WriteCallback(char *data, size_t size, size_t n, void *user);
  static size_t HeaderCallback(char *data, size_t size, size_t n, void *user);
  static int ProgressCallback(void *user, long long dlTotal, long long dlNow, long long ulTotal,
                              long long ulNow);

  CURL *FCurl = nullptr;
  QString FURL;
  QString FProxy;
  QString FProxyUser;
  QString FProxyPassword;
  int FReceiveTimeout = 0;
  QString FCAFile;
  QString FRedirect;
  QString FSecureRedirect;
  QString FTempDir;
};
