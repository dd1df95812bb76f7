/*
 * Sends one SOAP request per call through libcurl and returns the answer. Execute builds the body
 * and configures the reused easy handle from scratch. ReadCallback then streams the body out,
 * while HeaderCallback, WriteCallback and ProgressCallback collect the answer into a TCall record
 * that lives on Execute's stack. The answer is kept in memory, or, when its Content-Type names a
 * multipart boundary, handed to a MIME splitter that puts attachments in the temp folder. Whatever
 * a callback records in TCall is turned, after curl_easy_perform, into the exception types the
 * session maps to result codes.
 */
#include "serviceclient/HttpTransport.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include <arpa/inet.h>

#include "platform/PlatformPaths.h"
#include "serviceclient/ClientErrors.h"
#include "serviceclient/SoapMime.h"

namespace {

// The cap applies both to an answer held in memory and to the splitter's envelope; a larger answer
// makes WriteCallback fail the call with EClientError.
constexpr qint64 kMaxEnvelope = 64 * 1024 * 1024;
constexpr char kUserAgent[] = "Merowin SOAP client/1.0";

using Clock = std::chrono::steady_clock;

// libcurl's global init has to run once before any easy handle exists; call_once keeps that true
// when transports are built on several threads at the same time.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "address:port" with a loopback address; returns the libcurl connect-to
// entry or the empty text when the value is unusable.
QByteArray ConnectToEntry(const QString &value) {
  // The last colon is the split point, so an IPv6 host keeps its own colons: "[::1]:8443" splits
  // into "[::1]" and "8443". A position of 0 or less rejects a value with no colon or with an
  // empty host, as in ":80".
  const qsizetype colon = value.lastIndexOf(u':');
  if (colon <= 0) return QByteArray();
  QString host = value.left(colon).trimmed();
  bool ok = false;
  const int port = value.mid(colon + 1).toInt(&ok);
  if (!ok || port <= 0 || port > 65535) return QByteArray();
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  // "localhost" is mapped to the numeric IPv4 loopback so that the checks below need no name
  // lookup.
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
    host = QStringLiteral("127.0.0.1");
  const QByteArray text = host.toLatin1();
  unsigned char v4[4];
  unsigned char v6[16];
  QByteArray target;
  if (inet_pton(AF_INET, text.constData(), v4) == 1) {
    if (v4[0] != 127) return QByteArray();
    target = text;
  } else if (inet_pton(AF_INET6, text.constData(), v6) == 1) {
    static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (memcmp(v6, loop6, 16) != 0) return QByteArray();
    // IPv6 literals get their brackets back because the entry separates its fields with colons.
    target = "[" + text + "]";
  } else {
    return QByteArray();
  }
  return "::" + target + ":" + QByteArray::number(port);
}

}  // namespace

// The flags Aborted, TimedOut and ReadFailed and the text Failure record why a callback stopped
// the transfer. libcurl itself reports only a generic error code for that. Owner gives the static
// callbacks access to the hooks, the temp folder and the time-out.
struct THttpTransport::TCall {
  THttpTransport *Owner;
  TSoapBodyReader *Reader;
  qint64 BodySize = 0;
  qint64 Sent = 0;
  QByteArray ContentType;
  QByteArray Plain;
  std::unique_ptr<TMimeSplitter> Splitter;
  bool HeadersDone = false;
  bool Aborted = false;
  bool TimedOut = false;
  bool ReadFailed = false;
  QString Failure;
  // LastActivity is the last moment a byte moved. LastUp and LastDown are the counters
  // ProgressCallback last saw, and a change in them counts as movement.
  Clock::time_point LastActivity = Clock::now();
  qint64 LastUp = 0;
  qint64 LastDown = 0;
};

// The redirections taken from the environment are not checked here. Execute checks them and raises
// when one is unusable. If curl_easy_init fails, FCurl stays null and every Execute raises.
THttpTransport::THttpTransport() {
  GlobalInit();
  FCurl = curl_easy_init();
  FTempDir = platform::TempDir();
  FCAFile = qEnvironmentVariable("MEROWIN_PROVIDER_CAFILE");
  FRedirect = qEnvironmentVariable("MEROWIN_PROVIDER_LOOPBACK");
  FSecureRedirect = qEnvironmentVariable("MEROWIN_PROVIDER_LOOPBACK_HTTPS");
}

// Execute builds both kinds of time-out (the idle limit and libcurl's own) with
// CURLE_OPERATION_TIMEDOUT, so both count as time-outs here.
bool ESOAPHTTPException::TimedOut() const {
  return FTransportCode == CURLE_OPERATION_TIMEDOUT;
}

THttpTransport::~THttpTransport() {
  if (FCurl) curl_easy_cleanup(FCurl);
}

// An empty value clears the redirection. A value that ConnectToEntry rejects raises before
// anything is assigned, so the previous setting stays.
void THttpTransport::SetLoopbackRedirect(const QString &addressAndPort) {
  if (!addressAndPort.isEmpty() && ConnectToEntry(addressAndPort).isEmpty())
    throw ESOAPHTTPException(
        QStringLiteral("The redirection \"%1\" names no loopback address and port")
            .arg(addressAndPort));
  FRedirect = addressAndPort;
}

void THttpTransport::SetSecureLoopbackRedirect(const QString &addressAndPort) {
  if (!addressAndPort.isEmpty() && ConnectToEntry(addressAndPort).isEmpty())
    throw ESOAPHTTPException(
        QStringLiteral("The redirection \"%1\" names no loopback address and port")
            .arg(addressAndPort));
  FSecureRedirect = addressAndPort;
}

QString THttpTransport::TimeoutMessage() {
  return QStringLiteral("Das Zeitlimit für den Vorgang wurde überschritten");
}

// libcurl asks for up to size × n bytes of the body, and the reader's count is passed back as it
// is; 0 ends the body. A negative count aborts the transfer and sets ReadFailed, so that Execute
// raises EFOpenError rather than a generic curl error. The hook receives the running total sent
// and the full body size.
size_t THttpTransport::ReadCallback(char *buffer, size_t size, size_t n, void *user) {
  auto *call = static_cast<TCall *>(user);
  const qint64 got = call->Reader->Read(buffer, static_cast<qint64>(size * n));
  if (got < 0) {
    call->ReadFailed = true;
    return CURL_READFUNC_ABORT;
  }
  if (got > 0) {
    call->Sent += got;
    call->LastActivity = Clock::now();
    if (call->Owner->OnPostingData) call->Owner->OnPostingData(call->Sent, call->BodySize);
  }
  return static_cast<size_t>(got);
}

// Only a rewind to the very start is supported. libcurl seeks when it has to send the body again;
// resetting Sent lets upload progress start again from 0.
int THttpTransport::SeekCallback(void *user, long long offset, int origin) {
  auto *call = static_cast<TCall *>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  call->Reader->Rewind();
  call->Sent = 0;
  return CURL_SEEKFUNC_OK;
}

// The callback runs once per header line, the status line included. Each status line opens a new
// header block and clears the state, so only the final response's Content-Type decides how the
// body is read. The header name is matched case-insensitively, and the value keeps its parameters,
// such as the boundary.
size_t THttpTransport::HeaderCallback(char *data, size_t size, size_t n, void *user) {
  auto *call = static_cast<TCall *>(user);
  const QByteArray line(data, static_cast<qsizetype>(size * n));
  if (line.startsWith("HTTP/")) {  // a new response (after 100 Continue, say)
    call->ContentType.clear();
    call->HeadersDone = false;
  }
  const qsizetype colon = line.indexOf(':');
  if (colon > 0 && line.left(colon).trimmed().toLower() == "content-type")
    call->ContentType = line.mid(colon + 1).trimmed();
  return size * n;
}

// On the first block, the Content-Type is used once to choose a splitter or the in-memory buffer.
// EClientError must not cross libcurl's C frames: its text is stored in Failure, and
// CURL_WRITEFUNC_ERROR stops the transfer. A hook that returns false sets Aborted instead.
size_t THttpTransport::WriteCallback(char *data, size_t size, size_t n, void *user) {
  auto *call = static_cast<TCall *>(user);
  const qint64 len = static_cast<qint64>(size * n);
  call->LastActivity = Clock::now();
  try {
    if (!call->HeadersDone) {
      call->HeadersDone = true;
      const QByteArray boundary = MultipartBoundary(call->ContentType);
      if (!boundary.isEmpty())
        call->Splitter =
            std::make_unique<TMimeSplitter>(boundary, call->Owner->FTempDir, kMaxEnvelope);
    }
    if (call->Splitter) {
      call->Splitter->Feed(data, len);
    } else {
      // With 64 MiB already held, a further block of a single byte fails the call.
      if (call->Plain.size() + len > kMaxEnvelope)
        throw EClientError(QStringLiteral("The server answer is too large"));
      call->Plain.append(data, len);
    }
  } catch (const EClientError &e) {
    call->Failure = e.Message();
    return CURL_WRITEFUNC_ERROR;
  }
  if (call->Owner->OnReceivingData && !call->Owner->OnReceivingData(len, 0)) {
    call->Aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return static_cast<size_t>(len);
}

// libcurl calls this periodically even while nothing moves, and that is how the idle time-out
// works. Any change in either counter refreshes LastActivity. For example, with a limit of 30000
// ms, a download stalled for 31 s fails, while one that moves steadily for an hour does not.
// Returning nonzero aborts the transfer.
int THttpTransport::ProgressCallback(void *user, long long, long long dlNow, long long,
                                     long long ulNow) {
  auto *call = static_cast<TCall *>(user);
  const auto now = Clock::now();
  if (dlNow != call->LastDown || ulNow != call->LastUp) {
    call->LastDown = dlNow;
    call->LastUp = ulNow;
    call->LastActivity = now;
  }
  const int limit = call->Owner->FReceiveTimeout;
  if (limit > 0 && now - call->LastActivity > std::chrono::milliseconds(limit)) {
    call->TimedOut = true;
    return 1;
  }
  return 0;
}

TSoapReply THttpTransport::Execute(const QString &methodName, const QString &soapAction,
                                   const TSoapRequest &request) {
  if (!FCurl) throw ESOAPHTTPException(QStringLiteral("The HTTP transport cannot be started"));
  const TSoapBody body = BuildSoapBody(request, NewMimeBoundary());
  // The temp folder must exist before the splitter can create attachment files in it.
  platform::EnsureDir(FTempDir);
  if (OnBeforeExecute) OnBeforeExecute(methodName, SoapBodyLogText(body));

  TSoapBodyReader reader(body);
  TCall call;
  call.Owner = this;
  call.Reader = &reader;
  call.BodySize = body.Size;

  CURL *c = FCurl;
  // The handle is reused across calls. The reset drops every option of the previous call, so only
  // the options set below apply to this one.
  curl_easy_reset(c);
  const QByteArray url = FURL.toUtf8();
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  // Only http and https are allowed. Because redirects are not followed, a redirect answer reaches
  // the status check at the end and raises.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // Every call on a connection of its own: libcurl sends a request again,
  // unasked, when a kept-alive connection turns out dead before any answer,
  // and a job sent twice reaches its recipients twice.
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  // Closing the connection after the call as well leaves no kept-alive connection behind for a
  // later call.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  // With the body size known, libcurl sends a Content-Length header rather than chunks and reads
  // exactly that many bytes through ReadCallback.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.Size));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &THttpTransport::ReadCallback);
  curl_easy_setopt(c, CURLOPT_READDATA, &call);
  curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &THttpTransport::SeekCallback);
  curl_easy_setopt(c, CURLOPT_SEEKDATA, &call);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &THttpTransport::WriteCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &THttpTransport::HeaderCallback);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &call);
  // The progress callback runs only when NOPROGRESS is off. Without it, the idle time-out would
  // never be checked.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &THttpTransport::ProgressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
  // Both the peer certificate and the host name are checked. CAINFO replaces the default store
  // only when a CA file is set.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const QByteArray caFile = FCAFile.toUtf8();
  if (!caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
  // The connect phase gets the same limit as a plain timeout; after that, ProgressCallback's idle
  // check governs the transfer.
  if (FReceiveTimeout > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FReceiveTimeout));

  const QByteArray proxy = FProxy.toUtf8();
  const QByteArray proxyUser = FProxyUser.toUtf8();
  const QByteArray proxyPass = FProxyPassword.toUtf8();
  curl_easy_setopt(c, CURLOPT_PROXY,
                   proxy.constData());  // "" = direct, whatever the environment says
  if (!proxy.isEmpty()) {
    // Only HTTP proxies are used. Credentials are set only when a user name is given.
    curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    if (!proxyUser.isEmpty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.constData());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPass.constData());
    }
  }

  curl_slist *connectTo = nullptr;
  const bool secure = FURL.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive);
  // An https URL uses the secure redirection when one is set and otherwise falls back to the
  // general one. Plain http always uses the general one.
  const QString &redirect = secure && !FSecureRedirect.isEmpty() ? FSecureRedirect : FRedirect;
  if (!redirect.isEmpty()) {
    const QByteArray entry = ConnectToEntry(redirect);
    // The value is checked again here because values from the environment never passed through the
    // setters.
    if (entry.isEmpty())
      throw ESOAPHTTPException(
          QStringLiteral("The redirection \"%1\" names no loopback address and port")
              .arg(redirect));
    connectTo = curl_slist_append(nullptr, entry.constData());
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo);
  }

  curl_slist *headers = nullptr;
  headers = curl_slist_append(headers, ("Content-Type: " + body.ContentType).constData());
  headers = curl_slist_append(headers, ("SOAPAction: \"" + soapAction.toUtf8() + "\"").constData());
  // An empty "Expect:" header stops libcurl from adding "Expect: 100-continue", so the body is
  // sent without waiting for the server's go-ahead.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  // On failure libcurl writes a detailed message here, which is appended to the error text below.
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The handle's pointers to the lists and to errorText are cleared before the lists are freed and
  // before errorText goes out of scope. This leaves the handle no pointer to freed memory between
  // calls.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_CONNECT_TO, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  curl_slist_free_all(connectTo);

  // The checks run from the most specific cause to the least: a user abort, a time-out, an
  // unreadable attachment, a failure while handling the answer, then any other curl error. Each
  // callback flag explains the generic code that libcurl returned because of it.
  if (call.Aborted) throw EAbortTransfer(QStringLiteral("Operation aborted"));
  if (call.TimedOut || rc == CURLE_OPERATION_TIMEDOUT)
    throw ESOAPHTTPException(TimeoutMessage(), CURLE_OPERATION_TIMEDOUT);
  if (call.ReadFailed)
    throw EFOpenError(QStringLiteral("An attachment file could not be read while sending"));
  if (!call.Failure.isEmpty()) throw EClientError(call.Failure);
  if (rc != CURLE_OK) {
    QString text = QString::fromUtf8(curl_easy_strerror(rc));
    if (errorText[0]) text += QStringLiteral(": ") + QString::fromUtf8(errorText);
    throw ESOAPHTTPException(text, static_cast<int>(rc));
  }

  TSoapReply reply;
  reply.HttpStatus = static_cast<int>(status);
  if (call.Splitter) {
    // The splitter's parsing is completed before the envelope and the attachments are taken from
    // it.
    call.Splitter->Finish();
    reply.Envelope = call.Splitter->Envelope();
    reply.Attachments = call.Splitter->Attachments();
  } else {
    reply.Envelope = call.Plain;
  }
  // The log shows the envelope followed by one header block per attachment, named by its content
  // id, in place of the attachment bytes.
  if (OnAfterExecute) {
    QByteArray log = reply.Envelope;
    for (auto it = reply.Attachments.cbegin(); it != reply.Attachments.cend(); ++it)
      log += "\r\n--MIME part\r\nContent-ID: <" + it.key().toUtf8() +
             ">\r\nContent-transfer-encoding: binary\r\n\r\n";
    OnAfterExecute(methodName, log);
  }
  // A SOAP fault comes with status 500 and is read from the envelope.
  if (status != 200 && !(status == 500 && reply.Envelope.trimmed().startsWith('<')))
    throw ESOAPHTTPException(QStringLiteral("The server answered with HTTP status %1").arg(status));
  return reply;
}
