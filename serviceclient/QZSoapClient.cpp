/*
 * Implements the session object that the library's exports drive. Init sets up logging and the
 * status window. Connect creates the service proxy over the HTTP transport and announces the
 * client; later calls resend the auth header and call one service method each. Each public
 * operation runs through Frame, which turns an exception into a result code and keeps its message,
 * so callers receive 0, a server code or one of the cr codes. GetErrorMessage later builds its
 * text from that message. The transport hooks feed the message log and the status window, and the
 * window's cancel button sets flags that the receiving hook and CheckResult consult.
 */
#include "serviceclient/QZSoapClient.h"

#include <climits>

#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/SystemTools.h"
#include "serviceclient/ClientMessages.h"
#include "serviceclient/ClientSupport.h"
#include "serviceclient/SoapDump.h"

using namespace Qt::StringLiterals;

namespace {

// Texts of the codes whose table text is empty, so that a caller never shows
// an empty message for a failure.
// clang-format off
const TLangText kRefusedText = {
    u"Der Server hat den Sendeauftrag abgelehnt: es fehlt das Dokument."_s,
    u"The server refused the send job: the document is missing."_s,
    u"El servidor rechazó la orden de envío: falta el documento."_s};
const TLangText kNoDataText = {
    u"Daten fehlen oder eine Datei kann nicht geöffnet werden."_s,
    u"Data are missing or a file cannot be opened."_s,
    u"Faltan datos o no se puede abrir un archivo."_s};
const TLangText kNotAuthorizedText = {
    u"Nicht angemeldet oder nicht berechtigt."_s,
    u"Not logged in or not authorized."_s,
    u"No ha iniciado sesión o no está autorizado."_s};
const TLangText kNoJournalText = {
    u"Das Auftragsprotokoll liegt noch nicht vor."_s,
    u"The task protocol is not available yet."_s,
    u"El protocolo de la orden aún no está disponible."_s};
// clang-format on

QString WithDetail(const QString &text, const QString &detail) {
  // The detail goes on its own line after the text, joined with CR LF. An empty detail gives the
  // text alone.
  return detail.isEmpty() ? text : text + u"\r\n"_s + detail;
}

}  // namespace

// Every character with a code up to the space is cut from both ends, but inner ones stay. For
// example, "\r\n failed\r\n" becomes "failed".
QString TrimBlanksAndControls(const QString &text) {
  qsizetype b = 0, e = text.size();
  while (b < e && text.at(b).unicode() <= u' ') ++b;
  while (e > b && text.at(e - 1).unicode() <= u' ') --e;
  return text.mid(b, e - b);
}

// For the guard's lifetime the progress display is on. The destructor runs even when the transfer
// raises, so it also clears a cancel that was not consumed.
TTransferProgress::TTransferProgress(TdmQZSoapClient &session) : FSession(session) {
  FSession.StartTransferProgress();
}

TTransferProgress::~TTransferProgress() {
  FSession.StopTransferProgress();
}

// The hooks capture this. That is sound because the transport is a member and is destroyed
// together with the session.
TdmQZSoapClient::TdmQZSoapClient() : FTransport(std::make_unique<THttpTransport>()) {
  FTransport->OnBeforeExecute = [this](const QString &method, const QByteArray &message) {
    LogSoapMessage(u"Tx"_s, method, message);
  };
  FTransport->OnAfterExecute = [this](const QString &method, const QByteArray &message) {
    LogSoapMessage(u"Rx"_s, method, message);
  };
  FTransport->OnPostingData = [this](qint64 sent, qint64 total) { OnPostingData(sent, total); };
  FTransport->OnReceivingData = [this](qint64 read, qint64) { return OnReceivingData(read); };
}

TdmQZSoapClient::~TdmQZSoapClient() {
  if (FhStatus) FhStatus->Close();
  std::lock_guard<std::mutex> lock(FLogLock);
  ReleaseLogger();
}

// ---------------------------------------------------------------------------
// Session

void TdmQZSoapClient::Init(const QString &LogFile, quint32 LogMode, bool ShowStatus,
                           const QString &ProductCode, int Version, int Language, int Timeout) {
  CurrentLanguage = Language;
  FTimeout = Timeout;
  if (!LogFile.isEmpty()) {
    // LogMode values above INT_MAX are clamped to INT_MAX rather than wrapping to a negative
    // level.
    const int level = LogMode > static_cast<quint32>(INT_MAX) ? INT_MAX : static_cast<int>(LogMode);
    std::lock_guard<std::mutex> lock(FLogLock);
    ReleaseLogger();
    FLogger.reset(OpenFileLog(LogFile, level, 1));
    DeleteOldLogFiles(FLogger.get(), 14);
    // The library's logger slot names the last session that opened a log.
    if (FLogger) SetLogger(FLogger.get());
  }
  // The window's cancel button calls StatusAbortCallback. Without ShowStatus, any window kept from
  // an earlier Init is dropped.
  if (ShowStatus) {
    FhStatus = CreateSessionStatus(
        QString(), QString(), -1, -1, [this] { StatusAbortCallback(); }, Language);
  } else {
    FhStatus.reset();
  }
  FProductCode = ProductCode;
  FVersion = Version;
  // The per-session flags are reset, so a session initialised again after an abort starts with no
  // abort pending.
  FShowProgress = false;
  FUpdateAvailable = false;
  FAborted = false;
  FAbortTransfer = false;
  Log(6, u"Init XML/SOAP client"_s);
}

// The logger is released last, so the closing Log line and anything Disconnect writes still reach
// the file.
void TdmQZSoapClient::Done() {
  Log(6, u"Done XML/SOAP client"_s);
  Disconnect();
  if (FhStatus) FhStatus->Close();
  FhStatus.reset();
  std::lock_guard<std::mutex> lock(FLogLock);
  ReleaseLogger();
}

// Both callers hold FLogLock while calling this.
void TdmQZSoapClient::ReleaseLogger() {
  // The slot is emptied only when it still names this session's logger, so
  // it never keeps a logger that is gone.
  if (FLogger && GetLogger() == FLogger.get()) SetLogger(nullptr);
  FLogger.reset();
}

// Only ProxyVersion 4 sets an HTTP proxy "server:port". Any other version makes connections
// direct. Without a user name the credentials are cleared, so none stay behind from an earlier
// setting.
void TdmQZSoapClient::InitProxy(int ProxyVersion, const QString &ProxyServer, int ProxyPort,
                                const QString &ProxyUsername, const QString &ProxyPassword) {
  if (ProxyVersion == 4) {
    FTransport->SetProxy(QStringLiteral("%1:%2").arg(ProxyServer).arg(ProxyPort));
    if (!ProxyUsername.isEmpty())
      FTransport->SetProxyCredentials(ProxyUsername, ProxyPassword);
    else
      FTransport->SetProxyCredentials(QString(), QString());
  } else {
    FTransport->SetProxy(QString());
    FTransport->SetProxyCredentials(QString(), QString());
  }
}

int TdmQZSoapClient::Connect(const QString &Host, int Port) {
  const int code = Frame([&] {
    Caption(ClientMessageText(capConnect));
    const TQuazelEndpoint endpoint = QuazelEndpointForPort(Port);
    // The old service is dropped before a new one is made. If creation raises, the session is left
    // unconnected, and Service() then reports that.
    FService.reset();
    FHost = Host;
    FService = GetIQuazel(Host, endpoint.Program, endpoint.SchemeIndex, *FTransport);
    const int osCode = GetOSVersionCode();
    const QString clientId = serviceclient::GetClientId();
    FTransport->SetReceiveTimeout(FTimeout);
    int result = CheckResult(
        FService->ClientInfo(FProductCode, FVersion, CurrentLanguage, osCode, clientId), true);
    // Result 201 counts as success, while FUpdateAvailable remembers that an update exists.
    if (result == 201) {
      FUpdateAvailable = true;
      result = 200;
    }
    if (result != 200) return result;
    AuthHeader header;
    // When the service supplies no auth header, Connect fails with crNoData.
    if (!FService->GetHeader(header)) return static_cast<int>(crNoData);
    FHeader = header;
    return 0;
  });
  FConnectResult = code;
  return code;
}

void TdmQZSoapClient::Disconnect() {
  FService.reset();
}

void TdmQZSoapClient::ConfigureAsyncConnection(const QString &, int, const QString &,
                                               const QString &, void *, qintptr) {}

// Only the flag is set. Calls that check it through CheckResult(…, true) report crAborted from
// then on, until Init clears it.
void TdmQZSoapClient::AbortConnection() {
  FAborted = true;
}

int TdmQZSoapClient::Aborted() const {
  return FAborted ? 1 : 0;
}

// The message table is asked first, with the last detail. The texts below serve only the codes for
// which the table gives nothing.
void TdmQZSoapClient::GetErrorMessage(int Code, QString &Msg) const {
  Msg = GetClientMessage(Code, FLastErrorMsg);
  if (!Msg.isEmpty()) return;
  switch (Code) {
    case crSingleSendRefused:
      Msg = WithDetail(LangStr(kRefusedText), FLastErrorMsg);
      break;
    case crNoData:
      Msg = WithDetail(LangStr(kNoDataText), FLastErrorMsg);
      break;
    case crNotAuthorized:
      Msg = WithDetail(LangStr(kNotAuthorizedText), FLastErrorMsg);
      break;
    case crNoJournal:
      Msg = WithDetail(LangStr(kNoJournalText), FLastErrorMsg);
      break;
    default:  // 14, 15, and 500 without a transport text
      Msg = FormatClientText(ClientMessageText(1), {QString::number(Code), FLastErrorMsg});
      break;
  }
}

int TdmQZSoapClient::Login(const QString &User, const QString &Pass) {
  return Frame([&] {
    Caption(ClientMessageText(capLogin));
    // The user id goes into the header before SendHeader, so the header sent with Login already
    // carries it.
    if (FHeader) FHeader->UserId = User;
    SendHeader();
    const int code = CheckResult(Service().Login(User, Pass, QString()), true);
    return code == 200 ? 0 : code;
  });
}

void TdmQZSoapClient::Logout() {
  // Runs before the caller asks for the text of a failed call, so it keeps
  // the detail of that failure, whatever happens here.
  try {
    Caption(ClientMessageText(capLogout));
    SendHeader();
    CheckResult(Service().Quit(), false);
    // The header is dropped whenever Quit returns, whatever code it gives. Only an exception
    // leaves the header in place.
    FHeader.reset();
  } catch (const std::exception &) {
    // Logout never fails visibly; the header stays.
  }
}

// ---------------------------------------------------------------------------
// Account

int TdmQZSoapClient::GetAccessKey(QString &AccessKey) {
  return Frame([&] {
    // The destructor drops the auth header when the lambda ends, whether it returns or raises.
    // Calls after GetAccessKey therefore send no header until Connect obtains a new one.
    struct DropHeader {
      std::optional<AuthHeader> &h;
      ~DropHeader() { h.reset(); }
    } drop{FHeader};
    Caption(ClientMessageText(capGetAccessKey));
    SendHeader();
    AccessKey.clear();
    const int code = CheckResult(Service().GetAccessKey(AccessKey), false);
    return code == 200 ? 0 : code;
  });
}

int TdmQZSoapClient::RequestUserData(QString &UserData) {
  return Frame([&] {
    Caption(ClientMessageText(capRequestUserData));
    // When AbortRequested reports true, the call returns crAborted without contacting the server.
    if (AbortRequested()) return static_cast<int>(crAborted);
    SendHeader();
    ArrayofString data;
    const int code = CheckResult(Service().RequestUserData(data), false);
    if (code != 200) return code;
    UserData = StringArrayToText(data);
    return 0;
  });
}

int TdmQZSoapClient::ChangePassword(const QString &NewPassword) {
  return Frame([&] {
    Caption(ClientMessageText(capChangePassword));
    if (AbortRequested()) return static_cast<int>(crAborted);
    SendHeader();
    const int code = CheckResult(Service().ChangePassword(NewPassword), false);
    return code == 200 ? 0 : code;
  });
}

// No SendHeader here: the request goes out without the session's auth header.
int TdmQZSoapClient::RequestPassword(const QString &UserId) {
  return Frame([&] {
    Caption(ClientMessageText(capRequestPassword));
    if (AbortRequested()) return static_cast<int>(crAborted);
    const int code = CheckResult(Service().RequestPassword(UserId), false);
    return code == 200 ? 0 : code;
  });
}

// ---------------------------------------------------------------------------
// Routines of every operation

void TdmQZSoapClient::Log(int Level, const QString &Text) const {
  // The session's own log only: with several sessions in one process no
  // session writes into another's file.
  std::lock_guard<std::mutex> lock(FLogLock);
  SafeLogMsg(FLogger.get(), Level, Text);
}

// With CheckAbort set, any result, 200 included, becomes crAborted once FAborted is set.
// FLastErrorCode keeps the last non-200 code, and a later success does not clear it.
int TdmQZSoapClient::CheckResult(int Code, bool CheckAbort) {
  if (CheckAbort && FAborted) Code = crAborted;
  if (Code != 200) FLastErrorCode = Code;
  return Code;
}

// The session's own errors supply their text through Message(), and any other exception through
// what(). FLastErrorMsg keeps the untrimmed text for GetErrorMessage. The dynamic casts then pick
// the code. For example, a transport time-out gives crTimeout, while an unreadable attachment
// (EFOpenError) gives crNoData.
int TdmQZSoapClient::ExceptionToCode(const std::exception &E) {
  const auto *own = dynamic_cast<const EMerowinError *>(&E);
  const QString message = own ? own->Message() : QString::fromUtf8(E.what());
  Log(3, TrimBlanksAndControls(message));
  FLastErrorMsg = message;
  if (dynamic_cast<const EAbortTransfer *>(&E)) return crAborted;
  if (dynamic_cast<const EFOpenError *>(&E)) return crNoData;
  if (const auto *http = dynamic_cast<const ESOAPHTTPException *>(&E))
    return http->TimedOut() ? crTimeout : crTransport;
  return crFailure;
}

void TdmQZSoapClient::StartTransferProgress() {
  FShowProgress = true;
  FTotalProgress = 0;
}

void TdmQZSoapClient::StopTransferProgress() {
  FShowProgress = false;
  FTotalProgress = 0;
  // A cancel that came too late to stop this transfer must not stop the next one.
  FAbortTransfer = false;
}

// FAborted is always set. FAbortTransfer is set only while a transfer shows progress, so the next
// received block stops that transfer.
void TdmQZSoapClient::StatusAbortCallback() {
  Caption(ClientMessageText(capManualAbort));
  FAborted = true;
  if (FShowProgress) FAbortTransfer = true;
}

// Only std::exception and its descendants become codes; anything else passes through to the
// caller.
int TdmQZSoapClient::Frame(const std::function<int()> &body) {
  try {
    return body();
  } catch (const std::exception &e) {
    return ExceptionToCode(e);
  }
}

void TdmQZSoapClient::Caption(const QString &text) {
  Log(6, text);
  ShowStatus(text);
}

void TdmQZSoapClient::ShowStatus(const QString &text) {
  if (FhStatus) FhStatus->Message(text);
}

// The time-out is applied again before each call, because Init can change FTimeout after Connect.
// The header is sent only when there is both a header and a service.
void TdmQZSoapClient::SendHeader() {
  FTransport->SetReceiveTimeout(FTimeout);
  if (FHeader && FService) FService->SendHeader(*FHeader);
}

// Calling this without a connection raises EClientError, which Frame turns into crFailure.
IQuazel &TdmQZSoapClient::Service() {
  if (!FService) throw EClientError(u"The session is not connected to the server"_s);
  FTransport->SetReceiveTimeout(FTimeout);
  return *FService;
}

void TdmQZSoapClient::LogSoapMessage(const QString &Direction, const QString &MethodName,
                                     const QByteArray &Message) const {
  {
    std::lock_guard<std::mutex> lock(FLogLock);
    // The SOAP dumps are written at level 7 but appear only when the log level is above 7. The
    // lock is released before Log, which takes it again.
    if (!FLogger || FLogger->LogLevel() <= 7) return;
  }
  Log(7, QStringLiteral("%1 (%2) :").arg(Direction, MethodName));
  Log(7, SoapMessageForLog(QString::fromUtf8(Message), false));
}

void TdmQZSoapClient::OnPostingData(qint64 Sent, qint64 Total) {
  if (!FShowProgress) {
    ProcessPendingMessages();
    return;
  }
  // The bar counts in steps that fit its integer range.
  const qint64 scale = Total / INT_MAX + 1;
  // FTotalProgress still at 0 marks the first block of this transfer, so the range is set only
  // once.
  if (FTotalProgress == 0) {
    FTotalProgress = Total;
    if (FhStatus) FhStatus->Range(0, static_cast<int>(Total / scale));
  }
  if (FhStatus)
    FhStatus->Position(static_cast<int>(Sent / scale));
  else
    ProcessPendingMessages();
}

// The download size is unknown, so the first block switches the bar to the range (-1, -1). After
// that the running kilobyte count is shown with FRxProgressMsg. A pending cancel is consumed and
// returns false once, which makes the transport raise EAbortTransfer, reported as crAborted.
bool TdmQZSoapClient::OnReceivingData(qint64 Read) {
  if (FShowProgress) {
    if (FTotalProgress == 0 && FhStatus) FhStatus->Range(-1, -1);
    FTotalProgress += Read;
    ShowStatus(FormatClientText(u"%s\r\r %d KB"_s,
                                {FRxProgressMsg, QString::number(FTotalProgress / 1024)}));
  }
  ProcessPendingMessages();
  if (FAbortTransfer) {
    FAbortTransfer = false;
    return false;
  }
  return true;
}
