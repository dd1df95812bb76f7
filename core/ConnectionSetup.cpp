/*
 * Probes the provider's server over plain or TLS sockets and, when no probe answers, traces the
 * route with ICMP echo datagrams. ConnectionTest walks the kinds in kProbes over each host and
 * calls ProbeConnection for each. ProbeConnection picks the target through ProbeTarget, connects
 * with Connect, wraps the socket in a TLink and sends either an HTTP request or the TEST command.
 * Every blocking wait goes through WaitFor, which polls in kSlice slices so a raised stop flag is
 * seen within about that many milliseconds. Failures travel as EProbe exceptions until
 * ProbeConnection turns them into one log line and false.
 */
#include "core/ConnectionSetup.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/QZClientAPI.h"
#include "foundation/Logging.h"
#include "foundation/StringTools.h"

using namespace Qt::StringLiterals;

namespace {

// A reply line longer than this fails the probe: no server of ours sends one.
constexpr qsizetype kMaxReplyLine = 8192;
// Poll waits are cut to this length, so the stop flag and the deadline are looked at again at
// least this often.
constexpr int kSlice = 100;  // ms between looks at the stop flag

// Keeps the failure text as a QString too, so ProbeConnection logs it without converting back from
// the std::string of what().
class EProbe : public std::runtime_error {
 public:
  explicit EProbe(const QString &text) : std::runtime_error(text.toStdString()), Text(text) {}
  QString Text;
};

// A null flag means the caller cannot stop the work.
bool Stopped(const std::atomic<bool> *stop) {
  return stop && stop->load();
}

QString SysText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

// Drains OpenSSL's error queue, oldest error first, into one text; the result is empty when the
// queue holds nothing, a case StartTls replaces with its own reason.
QString OpenSslText() {
  QStringList parts;
  while (const unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    parts.append(QString::fromLatin1(buffer));
  }
  return parts.join(u"; "_s);
}

// Where a connection to the provider's host goes. The client library's
// loopback redirection sends every connection to its address and port
// (TLS connections to the one for HTTPS when that is set), so the probes
// reach the same server the library will; only loopback addresses count.
struct TTarget {
  QString Address;  // what is resolved and connected to
  int Port = 0;
  bool Redirected = false;
  QString Error;  // a redirection that names no loopback address and port
};

TTarget ProbeTarget(const QString &host, int port, bool tls) {
  QString redirect = tls ? qEnvironmentVariable("MEROWIN_PROVIDER_LOOPBACK_HTTPS") : QString();
  if (redirect.isEmpty()) redirect = qEnvironmentVariable("MEROWIN_PROVIDER_LOOPBACK");
  if (redirect.isEmpty()) return {host, port, false, {}};
  const QString refused =
      u"The redirection \"%1\" names no loopback address and port"_s.arg(redirect);
  const qsizetype colon = redirect.lastIndexOf(u':');
  // A colon at position 0 leaves no address, so ":80" is refused as well as a text without any
  // colon.
  if (colon <= 0) return {{}, 0, true, refused};
  QString address = redirect.left(colon).trimmed();
  bool ok = false;
  const int redirectPort = redirect.mid(colon + 1).toInt(&ok);
  if (!ok || redirectPort < 1 || redirectPort > 65535) return {{}, 0, true, refused};
  // Brackets around an IPv6 address are dropped before it is parsed.
  if (address.startsWith(u'[') && address.endsWith(u']'))
    address = address.mid(1, address.size() - 2);
  if (address.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) address = u"127.0.0.1"_s;
  const QByteArray text = address.toLatin1();
  unsigned char v4[4];
  unsigned char v6[16];
  static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Only 127.x.x.x and ::1 count; any host name other than localhost does not parse as an address
  // and is refused.
  const bool loopback =
      (::inet_pton(AF_INET, text.constData(), v4) == 1 && v4[0] == 127) ||
      (::inet_pton(AF_INET6, text.constData(), v6) == 1 && std::memcmp(v6, loop6, 16) == 0);
  if (!loopback) return {{}, 0, true, refused};
  return {address, redirectPort, true, {}};
}

// The address the route trace goes to: the redirection's, else the host.
QString TraceAddress(const QString &host) {
  // Only the address matters here; a refused redirection falls back to the host itself instead of
  // failing the trace.
  const TTarget target = ProbeTarget(host, 1, false);
  return target.Redirected && target.Error.isEmpty() ? target.Address : host;
}

// Closes the descriptor when it goes out of scope, so TraceRoute's early returns leave no socket
// open.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Waits until the socket is ready for events; throws on time-out or stop.
void WaitFor(int fd, short events, QElapsedTimer &timer, int timeoutMs,
             const std::atomic<bool> *stop) {
  // The timer is the caller's, so the deadline covers the whole operation rather than each wait: a
  // read that waits three times still fails once timeoutMs has passed since the timer started.
  // EINTR only restarts the loop, which recomputes the time left.
  for (;;) {
    if (Stopped(stop)) throw EProbe(u"stopped"_s);
    const qint64 left = timeoutMs - timer.elapsed();
    if (left <= 0) throw EProbe(u"Read timed out."_s);
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, int(std::min<qint64>(left, kSlice)));
    if (r > 0) return;
    if (r < 0 && errno != EINTR) throw EProbe(SysText(errno));
  }
}

// Tries each address getaddrinfo returns in turn, logging each one, and returns the first socket
// whose non-blocking connect completes. The socket stays non-blocking for TLink. Each address gets
// its own timeoutMs. A refused or failing address moves on to the next, and after the last one the
// error of the last address tried is thrown. A time-out or stop throws at once, without trying
// further addresses.
int Connect(const TTarget &target, int timeoutMs, const TConnectLog &log,
            const std::atomic<bool> *stop) {
  const QString &address = target.Address;
  const int port = target.Port;
  log(u"Resolving hostname %1."_s.arg(address));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  const QByteArray name = address.toUtf8();
  const QByteArray service = QByteArray::number(port);
  const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &list);
  if (rc != 0)
    throw EProbe(u"Host %1 not found: %2"_s.arg(address, QString::fromLocal8Bit(gai_strerror(rc))));
  // Frees the list on every exit, including throws from log or WaitFor.
  std::unique_ptr<addrinfo, void (*)(addrinfo *)> guard(list, ::freeaddrinfo);
  QString last = u"no address"_s;
  for (addrinfo *a = list; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    // Picks the address field by family for inet_ntop; with no family hint, getaddrinfo may return
    // IPv4 and IPv6 entries mixed.
    const void *raw =
        a->ai_family == AF_INET6
            ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr)
            : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr);
    ::inet_ntop(a->ai_family, raw, text, sizeof text);
    log(u"Connecting to %1."_s.arg(QString::fromLatin1(text)));
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = SysText(errno);
      continue;
    }
    // An immediate success, possible for loopback, needs no wait.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    if (errno == EINPROGRESS) {
      QElapsedTimer timer;
      timer.start();
      try {
        WaitFor(fd, POLLOUT, timer, timeoutMs, stop);
      } catch (...) {
        ::close(fd);
        throw;
      }
      // Writability only says the attempt ended; SO_ERROR tells whether it succeeded, for example
      // ECONNREFUSED from a closed port.
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0) return fd;
      last = SysText(error);
    } else {
      last = SysText(errno);
    }
    ::close(fd);
  }
  throw EProbe(u"Socket Error # %1"_s.arg(last));
}

// The connection, plain or TLS, with time-outs in slices.
class TLink {
 public:
  // Takes ownership of fd: the destructor closes it.
  TLink(int fd, int timeoutMs, const std::atomic<bool> *stop)
      : FFd(fd), FTimeout(timeoutMs), FStop(stop) {}
  // Frees the SSL object before its context, then closes the socket; a TLS close notification is
  // sent only if Close was called first.
  ~TLink() {
    if (FSsl) SSL_free(FSsl);
    if (FCtx) SSL_CTX_free(FCtx);
    ::close(FFd);
  }

  // Peer verification against the trusted certificates and the host check through SSL_set1_host
  // make the handshake fail when the certificate does not match host. The same name is sent for
  // server name indication. Partial wildcards in the certificate are not accepted. SSL_connect is
  // repeated after each WANT_READ or WANT_WRITE wait, all under one timer.
  void StartTls(const QString &host, const TConnectLog &log) {
    // Left-over errors would otherwise be mixed into the reason text.
    ERR_clear_error();
    FCtx = SSL_CTX_new(TLS_client_method());
    if (!FCtx) throw EProbe(OpenSslText());
    SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
    // What the client library trusts: its CA file, else the system's store.
    const QByteArray caFile = QFile::encodeName(qEnvironmentVariable("MEROWIN_PROVIDER_CAFILE"));
    const bool loaded = caFile.isEmpty()
                            ? SSL_CTX_set_default_verify_paths(FCtx) == 1
                            : SSL_CTX_load_verify_locations(FCtx, caFile.constData(), nullptr) == 1;
    if (!loaded) throw EProbe(u"The trusted certificates could not be loaded: "_s + OpenSslText());
    FSsl = SSL_new(FCtx);
    const QByteArray name = host.toUtf8();
    SSL_set_fd(FSsl, FFd);
    SSL_set_tlsext_host_name(FSsl, name.constData());
    SSL_set_hostflags(FSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(FSsl, name.constData()) != 1) throw EProbe(OpenSslText());
    log(u"SSL status: \"before SSL initialization\""_s);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      ERR_clear_error();
      const int r = SSL_connect(FSsl);
      if (r == 1) break;
      if (WaitForSsl(r, timer)) continue;
      // A failed verification is reported through its verify result, which names the certificate
      // problem instead of the generic handshake error.
      const long verify = SSL_get_verify_result(FSsl);
      QString reason = verify != X509_V_OK
                           ? u"certificate verify failed: "_s +
                                 QString::fromLatin1(X509_verify_cert_error_string(verify))
                           : OpenSslText();
      if (reason.isEmpty()) reason = u"the TLS handshake failed"_s;
      throw EProbe(u"Error connecting with SSL. "_s + reason);
    }
    log(u"SSL status: \"SSL negotiation finished successfully\" (%1)"_s.arg(
        QString::fromLatin1(SSL_get_version(FSsl))));
  }

  // Loops until every byte is sent, since send may take only part of the data. The timer covers
  // the whole write, not each piece.
  void Write(const QByteArray &data) {
    QElapsedTimer timer;
    timer.start();
    qsizetype done = 0;
    while (done < data.size()) {
      ssize_t n;
      if (FSsl) {
        ERR_clear_error();
        const int r = SSL_write(FSsl, data.constData() + done, int(data.size() - done));
        if (r <= 0) {
          if (WaitForSsl(r, timer)) continue;
          throw EProbe(u"Connection closed gracefully."_s);
        }
        n = r;
      } else {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the failure comes back as an
        // error instead.
        n = ::send(FFd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) {
            WaitFor(FFd, POLLOUT, timer, FTimeout, FStop);
            continue;
          }
          throw EProbe(u"Socket Error # "_s + SysText(errno));
        }
      }
      done += n;
    }
  }

  // One line ending in "\n", without it; at most kMaxReplyLine bytes.
  QByteArray ReadLine() {
    QElapsedTimer timer;
    timer.start();
    QByteArray line;
    for (;;) {
      // Bytes after the newline stay in FBuffer for the next call, so a multi-line reply that
      // arrives in one chunk is not lost.
      const qsizetype nl = FBuffer.indexOf('\n');
      if (nl >= 0) {
        line = FBuffer.left(nl);
        FBuffer.remove(0, nl + 1);
        // Both "\r\n" and "\n" endings give the same line.
        if (line.endsWith('\r')) line.chop(1);
        return line;
      }
      // Checked only while no newline is buffered, so an endless line is refused without waiting
      // for its end.
      if (FBuffer.size() > kMaxReplyLine) throw EProbe(u"Max line length exceeded."_s);
      char chunk[4096];
      ssize_t n;
      if (FSsl) {
        ERR_clear_error();
        const int r = SSL_read(FSsl, chunk, sizeof chunk);
        if (r <= 0) {
          if (WaitForSsl(r, timer)) continue;
          throw EProbe(u"Connection closed gracefully."_s);
        }
        n = r;
      } else {
        n = ::recv(FFd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          WaitFor(FFd, POLLIN, timer, FTimeout, FStop);
          continue;
        }
        // A result of 0 is the peer's orderly close.
        if (n <= 0) throw EProbe(u"Connection closed gracefully."_s);
      }
      FBuffer.append(chunk, n);
    }
  }

  // Sends the TLS close notification without waiting for the peer's; the socket itself is closed
  // by the destructor.
  void Close() {
    if (FSsl) SSL_shutdown(FSsl);
  }

 private:
  // After an OpenSSL call gave r: waits for the socket state it wants and
  // returns true, so the call is made again; false when it failed.
  bool WaitForSsl(int r, QElapsedTimer &timer) {
    // During a TLS read OpenSSL can need the socket writable, and during a write readable, so the
    // event to wait for follows SSL_get_error rather than the operation.
    const int e = SSL_get_error(FSsl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
    WaitFor(FFd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timer, FTimeout, FStop);
    return true;
  }

  int FFd;
  // Deadline in milliseconds for each handshake, Write or ReadLine.
  int FTimeout;
  const std::atomic<bool> *FStop;
  SSL_CTX *FCtx = nullptr;
  SSL *FSsl = nullptr;
  // Bytes received but not yet returned as a line.
  QByteArray FBuffer;
};

// The reply code of a command reply: the last line "nnn text" (lines
// "nnn-text" continue it).
int ReadReplyCode(TLink &link) {
  // For example "200-hello" followed by "200 ok" gives 200 after two lines. A line shorter than
  // three characters, or one that does not start with a number, ends the probe.
  for (;;) {
    const QByteArray line = link.ReadLine();
    if (line.size() < 3) throw EProbe(u"Invalid reply: "_s + QString::fromLatin1(line));
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    if (!ok) throw EProbe(u"Invalid reply: "_s + QString::fromLatin1(line));
    if (line.size() == 3 || line[3] != '-') return code;
  }
}

// LogFormat takes the host as %1; Port is where the probe goes; StoredPort is what ConnectionTest
// puts in the outcome on success; kinds with Soap false need the client library.
struct TProbeKind {
  const char *LogFormat;
  int Port;
  bool Http, Tls, Soap;
  int StoredPort;
};

// The order is the order of preference: the first kind is tried on every host before the next kind
// is tried on any.
const TProbeKind kProbes[] = {
    {"trying %1 TCP/IP", kProbePortTcp, false, true, false, 10010},
    {"trying %1 XML/SOAP using HTTPS", kProbePortHttps, true, true, true, 10010},
    {"trying %1 XML/SOAP using HTTP", kProbePortHttp, true, false, true, 80},
};

}  // namespace

// Any failure, from a refused redirection to an unexpected reply, becomes one log line and false.
// With TLS the certificate is checked against request.Host, even when the connection goes to a
// loopback redirection.
bool ProbeConnection(const TProbeRequest &request, const TConnectLog &log,
                     const std::atomic<bool> *stop) {
  // A missing log becomes a sink that drops lines, so the code below calls it without checks.
  const TConnectLog plain = log ? log : [](const QString &) {};
  const TTarget target = ProbeTarget(request.Host, request.Port, request.Tls);
  // Every line names the host and the port the probe went to.
  const QString where =
      target.Redirected && target.Error.isEmpty()
          ? u" (%1 at %2 port %3)"_s.arg(request.Host, target.Address).arg(target.Port)
          : u" (%1 port %2)"_s.arg(request.Host).arg(request.Port);
  // Captures plain and where by reference, so sink must not outlive this call.
  const TConnectLog sink = [&plain, &where](const QString &line) { plain(line + where); };
  try {
    if (!target.Error.isEmpty()) throw EProbe(target.Error);
    // Without a redirection the port comes from the request and is checked here.
    if (target.Port < 1 || target.Port > 65535) throw EProbe(u"Invalid port"_s);
    const int fd = Connect(target, request.TimeoutMs, sink, stop);
    TLink link(fd, request.TimeoutMs, stop);
    sink(u"Connected."_s);
    if (request.Tls) link.StartTls(request.Host, sink);
    bool ok = false;
    if (request.Http) {
      link.Write(u"GET /quazelws.exe HTTP/1.1\r\nHost: %1\r\n\r\n"_s.arg(request.Host).toUtf8());
      // Only the start of the status line is checked, so any HTTP status, an error status too,
      // counts as an answer.
      ok = link.ReadLine().startsWith("HTTP");
      if (!ok) sink(u"The reply is no HTTP reply."_s);
    } else {
      link.Write("TEST\r\n");
      const int code = ReadReplyCode(link);
      // 401 counts as well: the server was reached even though it refused the command.
      ok = code == 200 || code == 401;
      if (!ok) sink(u"Unexpected reply code %1."_s.arg(code));
    }
    sink(u"Disconnecting."_s);
    link.Close();
    sink(u"Disconnected."_s);
    return ok;
  } catch (const EProbe &e) {
    // Texts may hold CR LF pairs; these are joined into one log line.
    sink(QString(e.Text).replace(u"\r\n"_s, u" "_s));
  } catch (const std::exception &e) {
    // Other standard exceptions, such as std::bad_alloc, are logged with their what() text.
    sink(QString::fromUtf8(e.what()).replace(u"\r\n"_s, u" "_s));
  }
  return false;
}

// Hosts are split at commas, trimmed, unquoted once, and empty entries are dropped: the list `
// "a", b,,` gives a and b.
bool ConnectionTest(const QString &hostList, TConnectionOutcome &outcome, const TConnectLog &log,
                    const std::atomic<bool> *stop) {
  QStringList hosts;
  for (const QString &h : hostList.split(u',')) {
    QString t = h.trimmed();
    if (t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"'))
      t = t.mid(1, t.size() - 2).trimmed();
    if (!t.isEmpty()) hosts.append(t);
  }
  const auto line = [&](const QString &text) {
    if (log) log(text);
  };
  // Looked at once per call; without the library the TCP kind is skipped for every host.
  const bool tcpLibrary =
      QFileInfo::exists(ClientLibraryDir() + u'/' + ClientLibraryFileName(false));
  for (const TProbeKind &kind : kProbes) {
    if (!kind.Soap && !tcpLibrary) continue;
    for (const QString &host : hosts) {
      if (Stopped(stop)) return false;
      line(QString::fromLatin1(kind.LogFormat).arg(host));
      // The probe's own lines go to the caller's log directly, and the request's TimeoutMs keeps
      // its default of 5000 ms.
      if (ProbeConnection({host, kind.Port, kind.Http, kind.Tls}, log, stop)) {
        line(u"connection OK"_s);
        // The outcome keeps StoredPort, not the port that was probed.
        outcome = {host, kind.Soap, kind.StoredPort};
        return true;
      }
      line(u"connection failed"_s);
      line(QString());
    }
  }
  // Without a log the trace would show nothing, so it is skipped.
  if (!log) return false;
  for (const QString &host : hosts) {
    if (Stopped(stop)) return false;
    line(u"traceroute to %1"_s.arg(host));
    TraceRoute(host, log, 30, 5000, stop);
    line(QString());
  }
  return false;
}

// Sends one ICMP echo for each TTL from 1 upward over an ICMP datagram socket. A router that drops
// the packet reports time exceeded, and that report arrives through the IP_RECVERR error queue
// rather than as data. The trace goes on only while each hop answers with time exceeded; an echo
// reply, an unreachable or other ICMP error, a timeout or a send error ends it.
void TraceRoute(const QString &host, const TConnectLog &log, int maxHops, int timeoutMs,
                const std::atomic<bool> *stop) {
  const auto hop = [&](int n, qint64 ms, const QString &text) {
    log(QString::asprintf("%2d  %4d ms  ", n, int(ms)) + text);
  };
  addrinfo hints{};
  // IPv4 only, as the ICMP socket and IP_TTL used below are IPv4.
  hints.ai_family = AF_INET;
  addrinfo *list = nullptr;
  const QByteArray name = TraceAddress(host).toUtf8();
  // A name that does not resolve is logged as a first hop with "Error".
  if (::getaddrinfo(name.constData(), nullptr, &hints, &list) != 0 || !list) {
    hop(1, 0, u"Error"_s);
    return;
  }
  sockaddr_in target = *reinterpret_cast<sockaddr_in *>(list->ai_addr);
  ::freeaddrinfo(list);
  TFd sock;
  sock.Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (sock.Fd < 0) {
    log(u"The route cannot be traced: the system does not allow this user ICMP echo sockets (%1)"_s
            .arg(SysText(errno)));
    return;
  }
  const int on = 1;
  ::setsockopt(sock.Fd, SOL_IP, IP_RECVERR, &on, sizeof on);
  int counter = 0;
  bool ttlExceeded = true;
  while (ttlExceeded && counter < maxHops) {
    if (Stopped(stop)) return;
    ++counter;
    ttlExceeded = false;
    // With maxHops 30, requests go out with TTL 1 to 29; the 30th turn only logs that the limit
    // was reached.
    if (counter >= maxHops) {
      hop(counter, 0, u"max hops exceeded"_s);
      break;
    }
    const int ttl = counter;
    ::setsockopt(sock.Fd, SOL_IP, IP_TTL, &ttl, sizeof ttl);
    icmphdr request{};
    request.type = ICMP_ECHO;
    // The sequence carries the hop number, so replies and errors can be matched to this request.
    request.un.echo.sequence = htons(quint16(counter));
    // The header is followed by 32 zero bytes of payload.
    unsigned char packet[sizeof(icmphdr) + 32] = {};
    std::memcpy(packet, &request, sizeof request);
    // Each hop has its own timeoutMs, measured from its send.
    QElapsedTimer timer;
    timer.start();
    if (::sendto(sock.Fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&target),
                 sizeof target) < 0) {
      hop(counter, 0, u"Error"_s);
      break;
    }
    // Replies to earlier requests are passed over.
    bool answered = false;
    while (!answered) {
      if (Stopped(stop)) return;
      const qint64 left = timeoutMs - timer.elapsed();
      if (left <= 0) {
        hop(counter, timer.elapsed(), u"timeout"_s);
        break;
      }
      pollfd p{sock.Fd, POLLIN | POLLERR, 0};
      // A poll that times out, is interrupted or fails just rechecks the stop flag and the time
      // left.
      if (::poll(&p, 1, int(std::min<qint64>(left, kSlice))) <= 0) continue;
      unsigned char buffer[1500];
      char control[512];
      sockaddr_in from{};
      iovec iov{buffer, sizeof buffer};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      // Router errors are taken from the error queue with MSG_ERRQUEUE; the data that comes with
      // them is the request that caused them.
      if (p.revents & POLLERR) {
        if (::recvmsg(sock.Fd, &msg, MSG_ERRQUEUE) < 0) continue;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
          const auto *ee = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
          if (ee->ee_origin != SO_EE_ORIGIN_ICMP) continue;
          // The request the error belongs to is the one in the data.
          if (iov.iov_len >= sizeof(icmphdr)) {
            icmphdr sent{};
            std::memcpy(&sent, buffer, sizeof sent);
            // A late error for an earlier TTL is skipped so it is not reported as this hop.
            if (ntohs(sent.un.echo.sequence) != counter) continue;
          }
          // The offender is the router or host that sent the ICMP error, for time exceeded the
          // router at this hop's distance.
          const auto *offender = reinterpret_cast<const sockaddr_in *>(SO_EE_OFFENDER(ee));
          char text[INET_ADDRSTRLEN] = {};
          ::inet_ntop(AF_INET, &offender->sin_addr, text, sizeof text);
          // Only time exceeded lets the trace go on to the next TTL; unreachable and other errors
          // end it after this line.
          if (ee->ee_type == ICMP_TIME_EXCEEDED) {
            hop(counter, timer.elapsed(), QString::fromLatin1(text));
            ttlExceeded = true;
          } else if (ee->ee_type == ICMP_DEST_UNREACH) {
            hop(counter, timer.elapsed(), u"unreachable"_s);
          } else {
            hop(counter, timer.elapsed(), u"error"_s);
          }
          answered = true;
        }
        // Back to polling; an error that belonged to an earlier hop leaves answered false.
        continue;
      }
      const ssize_t n = ::recvmsg(sock.Fd, &msg, 0);
      // Data too short for an ICMP header is dropped.
      if (n < ssize_t(sizeof(icmphdr))) continue;
      icmphdr reply{};
      std::memcpy(&reply, buffer, sizeof reply);
      // A late reply to an earlier hop is skipped by its sequence.
      if (reply.type != ICMP_ECHOREPLY || ntohs(reply.un.echo.sequence) != counter) continue;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      hop(counter, timer.elapsed(), QString::fromLatin1(text));
      // An echo reply means the destination itself answered; ttlExceeded stays false, so the outer
      // loop ends.
      log(u"done"_s);
      answered = true;
    }
  }
}
