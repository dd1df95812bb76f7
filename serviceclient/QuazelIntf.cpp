/*
 * Describes each remote operation as a name plus ordered parameters marked as sent or returned,
 * and drives all calls through IQuazel::Invoke. Invoke pairs the caller's values with the sent
 * parameters in table order, builds the request with any header queued by SendHeader, runs it on
 * the shared transport and keeps any header in the answer for GetHeader. The typed wrappers then
 * read their returned values by name and take the result code through the operation's returned
 * names. Endpoint helpers check the host before the address is built, and free functions convert
 * text to and from line arrays and document or job numbers.
 */
#include "serviceclient/QuazelIntf.h"

#include "serviceclient/ClientErrors.h"

namespace {

using T = TSoapType;
// Values for TQuazelParam::Out: In marks a value the client sends, Out one read back from the
// answer.
constexpr bool In = false;
constexpr bool Out = true;

// Each enumerator is used as an index into the table in QuazelOperations, so the two must keep the
// same order; inserting an entry in only one of them makes every later wrapper call the wrong
// operation.
enum TOp {
  opLogin,
  opQuit,
  opGetAccessKey,
  opClientInfo,
  opRequestUserData,
  opChangePassword,
  opRequestPassword,
  opSendFaxDoc,
  opSendFaxRecipient,
  opSendFaxJob,
  opSendSMSText,
  opSendSMSOrig,
  opSendSMSRcpt,
  opSendSMSJob,
  opSendBriefDoc,
  opSendBriefRcpt,
  opSendBriefJob,
  opSendInvoiceDoc,
  opSendInvoiceRcpt,
  opSendInvoiceJob,
  opSendInvoiceBody,
  opSendInvoiceAttachment,
  opGetJobStatus,
  opQZEJobStorno,
  opGetInvoice,
  opExtraPayment,
  opRequestFaxMsgCount,
  opRetrieveFaxMsg,
  opDeleteFaxMsg,
  opGetFaxMsg,
  opGetFileList,
  opGetFiles,
  opGetNews,
  opJobCreate,
  opJobSend,
  opJobActivate,
  opJobStorno,
  opJobRelease,
  opJobStatus,
  opJobProtokoll,
};

}  // namespace

const std::vector<TQuazelOperation> &QuazelOperations() {
  // Built once, on the first call, as a function-local static. The order of the In entries within
  // an operation is the order in which callers must pass values to Invoke.
  static const std::vector<TQuazelOperation> ops = {
      {"Login",
       {{"UserId", T::String, In}, {"Password", T::String, In}, {"Version", T::String, In}}},
      {"Quit", {}},
      {"GetAccessKey", {{"AccessKey", T::String, Out}}},
      {"ClientInfo",
       {{"ProductCode", T::String, In},
        {"Version", T::Integer, In},
        {"LanguageId", T::Integer, In},
        {"OSVersion", T::Integer, In},
        {"ClientId", T::String, In}}},
      {"RequestUserData", {{"UserData", T::StringArray, Out}}},
      {"ChangePassword", {{"NewPassword", T::String, In}}},
      {"RequestPassword", {{"UserId", T::String, In}}},
      {"SendFaxDoc", {{"Master", T::Boolean, In}, {"Attachment", T::Attachment, In}}},
      {"SendFaxRecipient", {{"Recipient", T::String, In}, {"ServerDocId", T::Cardinal, Out}}},
      {"SendFaxJob", {{"JobData", T::StringArray, In}, {"ServerDocId", T::Cardinal, Out}}},
      {"SendSMSText", {{"SMSText", T::String, In}}},
      {"SendSMSOrig", {{"Flash", T::Boolean, In}, {"Originator", T::String, In}}},
      {"SendSMSRcpt", {{"Recipient", T::String, In}, {"ServerDocId", T::Cardinal, Out}}},
      {"SendSMSJob", {{"JobData", T::StringArray, In}, {"ServerDocId", T::Cardinal, Out}}},
      {"SendBriefDoc", {{"Master", T::Boolean, In}, {"Attachment", T::Attachment, In}}},
      {"SendBriefRcpt", {{"Recipient", T::String, In}, {"ServerDocId", T::Cardinal, Out}}},
      {"SendBriefJob", {{"JobData", T::StringArray, In}, {"ServerDocId", T::Cardinal, Out}}},
      {"SendInvoiceDoc", {{"Master", T::Boolean, In}, {"Attachment", T::Attachment, In}}},
      {"SendInvoiceRcpt", {{"Recipient", T::String, In}, {"ServerDocId", T::Cardinal, Out}}},
      {"SendInvoiceJob", {{"JobData", T::StringArray, In}, {"ServerDocId", T::Cardinal, Out}}},
      {"SendInvoiceBody", {{"BodyFilename", T::String, In}, {"BodyFile", T::Attachment, In}}},
      {"SendInvoiceAttachment",
       {{"AttachmentFilename", T::String, In}, {"AttachmentFile", T::Attachment, In}}},
      {"GetJobStatus",
       {{"DocId", T::Cardinal, In},
        {"SendResult", T::Integer, Out},
        {"SendDate", T::DateTime, Out},
        {"RemoteId", T::String, Out}}},
      {"QZEJobStorno", {{"DocId", T::Cardinal, In}}},
      {"GetInvoice", {{"InvoiceData", T::StringArray, Out}}},
      {"ExtraPayment",
       {{"Data", T::StringArray, In},
        {"NewSaldo", T::Double, Out},
        {"Saldodatum", T::DateTime, Out},
        {"RefNr", T::String, Out}}},
      {"RequestFaxMsgCount", {{"MsgCount", T::Cardinal, Out}, {"MsgSize", T::Cardinal, Out}}},
      {"RetrieveFaxMsg",
       {{"MsgId", T::Cardinal, In},
        {"FaxImage", T::Attachment, Out},
        {"ReceiveDate", T::DateTime, Out},
        {"RemoteId", T::String, Out},
        {"PageCount", T::Cardinal, Out}}},
      {"DeleteFaxMsg", {{"MsgId", T::Cardinal, In}}},
      {"GetFaxMsg",
       {{"MsgId", T::Cardinal, In},
        {"FaxImage", T::Attachment, Out},
        {"ReceiveDate", T::DateTime, Out},
        {"PageCount", T::Cardinal, Out},
        {"RemoteId", T::String, Out},
        {"Originator", T::String, Out},
        {"CalledNumber", T::String, Out}}},
      {"GetFileList",
       {{"ProductCode", T::String, In},
        {"FileCount", T::Integer, Out},
        {"FileList", T::StringArray, Out}}},
      {"GetFiles",
       {{"ProductCode", T::String, In},
        {"FileList", T::StringArray, In},
        {"UpdateFile", T::Attachment, Out}}},
      {"GetNews", {{"NewsURL", T::String, Out}}},
      {"JobCreate",
       {{"JobParams", T::StringArray, In},
        {"JobData", T::Attachment, In},
        {"JobId", T::Integer, Out},
        {"JobStatus", T::Integer, Out}}},
      {"JobSend", {{"JobParams", T::StringArray, In}, {"JobData", T::Attachment, In}}},
      {"JobActivate", {{"JobId", T::Integer, Out}, {"JobStatus", T::Integer, Out}}},
      {"JobStorno", {{"JobId", T::Integer, In}, {"JobStatus", T::Integer, Out}}},
      {"JobRelease", {{"JobId", T::Integer, In}}},
      {"JobStatus", {{"JobId", T::Integer, In}, {"Status", T::StringArray, Out}}},
      {"JobProtokoll", {{"JobId", T::Integer, In}, {"Protokoll", T::Attachment, Out}}},
  };
  // The reference stays valid for the rest of the program.
  return ops;
}

// Keeps table order, e.g. Login gives UserId, Password, Version, and GetJobStatus gives only
// DocId.
QStringList TQuazelOperation::InNames() const {
  QStringList names;
  for (const TQuazelParam &p : Params)
    if (!p.Out) names.append(QString::fromLatin1(p.Name));
  return names;
}

// e.g. GetJobStatus gives SendResult, SendDate, RemoteId, and Quit gives an empty list.
QStringList TQuazelOperation::OutNames() const {
  QStringList names;
  for (const TQuazelParam &p : Params)
    if (p.Out) names.append(QString::fromLatin1(p.Name));
  return names;
}

// Linear, case-sensitive search that returns the first match, e.g. "Quit" gives 1 and "quit" gives
// -1; the index can be passed to Invoke.
int QuazelOperationIndex(const QString &name) {
  const auto &ops = QuazelOperations();
  for (size_t i = 0; i < ops.size(); ++i)
    if (name == QLatin1StringView(ops[i].Name)) return static_cast<int>(i);
  return -1;
}

QString QuazelSoapAction(const QString &operation) {
  return QString::fromUtf16(QuazelActionPrefix) + operation;
}

// ---------------------------------------------------------------------------
// Endpoint

TQuazelEndpoint QuazelEndpointForPort(int port) {
  // Checked in this order, so 4711 and 80 select HTTP and every other value, including 443, 0 or a
  // negative number, gives {1, QuazelProgram}.
  if (port == 4711) return {0, QString::fromUtf16(QuazelProgram2)};
  if (port == 80) return {0, QString::fromUtf16(QuazelProgram)};
  return {1, QString::fromUtf16(QuazelProgram)};
}

namespace {

// Accepts either a bracketed IPv6 literal made of hex digits, ':' and '.', or a name of ASCII
// letters, digits, '-', '.' and '_', 1 to 253 characters long. Characters such as '/', '@', '?',
// '#' and a bare ':' are refused, so "srv:8080" fails.
bool IsPlainHost(const QString &host) {
  if (host.isEmpty() || host.size() > 253) return false;
  if (host.startsWith(u'[') && host.endsWith(u']')) {  // IPv6 literal
    for (qsizetype i = 1; i + 1 < host.size(); ++i) {
      const QChar c = host.at(i);
      if (!(c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f') || c == u':' || c == u'.'))
        return false;
    }
    // "[]" has size 2 and is refused, while "[::1]" passes.
    return host.size() > 2;
  }
  for (const QChar c : host) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                    (u >= u'0' && u <= u'9') || u == u'-' || u == u'.' || u == u'_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

QString QuazelEndpointURL(const QString &host, const QString &program, int schemeIndex) {
  // The check comes before anything is built, so an invalid host never reaches the transport's
  // address.
  if (!IsPlainHost(host))
    throw ESOAPHTTPException(QStringLiteral("Invalid server host name \"%1\"").arg(host));
  const QString scheme = QString::fromUtf16(QuazelSchemes[schemeIndex == 1 ? 1 : 0]);
  return scheme + QStringLiteral("//") + host + u'/' + program + QStringLiteral("/soap/iquazel");
}

std::unique_ptr<IQuazel> GetIQuazel(const QString &host, const QString &program, int schemeIndex,
                                    ISoapTransport &transport) {
  // If QuazelEndpointURL throws, the transport keeps its old address and no interface is created.
  // The returned object keeps only a reference to the transport, which must outlive it.
  transport.SetURL(QuazelEndpointURL(host, program, schemeIndex));
  return std::make_unique<IQuazel>(transport);
}

// ---------------------------------------------------------------------------
// Calls

bool IQuazel::GetHeader(AuthHeader &header) const {
  // Returns false and leaves `header` unchanged when the last answer had no header, and also after
  // a call that failed, because Invoke clears the flag before executing.
  if (!FHaveInHeader) return false;
  header = FInHeader;
  return true;
}

TSoapResponse IQuazel::Invoke(int op, const std::vector<TSoapValue> &inValues) {
  // at() throws std::out_of_range for an index outside the table.
  const TQuazelOperation &def = QuazelOperations().at(op);
  std::vector<TSoapParam> params;
  size_t next = 0;
  // Values are matched to In parameters by position. A missing value is sent as a default
  // TSoapValue (Login with two values sends an empty Version), and extra values are ignored.
  for (const TQuazelParam &p : def.Params) {
    if (p.Out) continue;
    params.push_back({QString::fromLatin1(p.Name), p.Type,
                      next < inValues.size() ? inValues[next] : TSoapValue()});
    ++next;
  }
  const QString name = QString::fromLatin1(def.Name);
  const AuthHeader *header = FHaveOutHeader ? &FOutHeader : nullptr;
  const TSoapRequest request =
      BuildSoapRequest(QString::fromUtf16(QuazelInterfaceNS), QString::fromUtf16(QuazelTypesNS),
                       name, params, header);
  // Both flags are cleared before Execute, so a queued header goes out with this one request even
  // if Execute or Parse throws, and no stale answer header survives a failed call.
  FHaveOutHeader = false;
  FHaveInHeader = false;
  TSoapReply reply = FTransport.Execute(name, QuazelSoapAction(name), request);
  TSoapResponse response = TSoapResponse::Parse(reply.Envelope, reply.Attachments);
  // Only an answer that carries a header replaces the stored one.
  if (response.HasHeader()) {
    FInHeader = response.Header();
    FHaveInHeader = true;
  }
  return response;
}

int IQuazel::Simple(int op, const std::vector<TSoapValue> &inValues) {
  // Used by operations whose only returned value of interest is the result code, computed from the
  // response and the operation's Out names.
  return Invoke(op, inValues).Result(QuazelOperations()[op].OutNames());
}

namespace {
// The same result step as Simple, for wrappers that first copy returned values out of the
// response.
int ResultOf(const TSoapResponse &r, int op) {
  return r.Result(QuazelOperations()[op].OutNames());
}
}  // namespace

int IQuazel::Login(const QString &UserId, const QString &Password, const QString &Version) {
  // The braces list values in the table's In order; swapping two of them swaps the parameters on
  // the wire.
  return Simple(opLogin, {UserId, Password, Version});
}

int IQuazel::Quit() {
  return Simple(opQuit, {});
}

int IQuazel::GetAccessKey(QString &AccessKey) {
  // Returned values are read by the exact names in the table entry, so the two must change
  // together.
  const TSoapResponse r = Invoke(opGetAccessKey, {});
  AccessKey = r.String("AccessKey");
  return ResultOf(r, opGetAccessKey);
}

int IQuazel::ClientInfo(const QString &ProductCode, qint32 Version, qint32 LanguageId,
                        qint32 OSVersion, const QString &ClientId) {
  // The three qint32 values sit between the two strings, as in the table entry.
  return Simple(opClientInfo, {ProductCode, Version, LanguageId, OSVersion, ClientId});
}

int IQuazel::RequestUserData(ArrayofString &UserData) {
  const TSoapResponse r = Invoke(opRequestUserData, {});
  UserData = r.StringArray("UserData");
  return ResultOf(r, opRequestUserData);
}

int IQuazel::ChangePassword(const QString &NewPassword) {
  return Simple(opChangePassword, {NewPassword});
}

int IQuazel::RequestPassword(const QString &UserId) {
  return Simple(opRequestPassword, {UserId});
}

int IQuazel::SendFaxDoc(bool Master, const TSoapAttachmentPtr &Attachment) {
  return Simple(opSendFaxDoc, {Master, Attachment});
}

namespace {
// Shared by the eight recipient and job operations whose table entry has one In value and returns
// ServerDocId. It works only through public Invoke, so the header handling is the same as for
// member calls.
int WithDocId(IQuazel &q, int op, const TSoapValue &in, quint32 &ServerDocId) {
  const TSoapResponse r = q.Invoke(op, {in});
  ServerDocId = r.Cardinal("ServerDocId");
  return ResultOf(r, op);
}
}  // namespace

int IQuazel::SendFaxRecipient(const QString &Recipient, quint32 &ServerDocId) {
  return WithDocId(*this, opSendFaxRecipient, Recipient, ServerDocId);
}

int IQuazel::SendFaxJob(const ArrayofString &JobData, quint32 &ServerDocId) {
  return WithDocId(*this, opSendFaxJob, JobData, ServerDocId);
}

int IQuazel::SendSMSText(const QString &SMSText) {
  return Simple(opSendSMSText, {SMSText});
}

int IQuazel::SendSMSOrig(bool Flash, const QString &Originator) {
  return Simple(opSendSMSOrig, {Flash, Originator});
}

int IQuazel::SendSMSRcpt(const QString &Recipient, quint32 &ServerDocId) {
  return WithDocId(*this, opSendSMSRcpt, Recipient, ServerDocId);
}

int IQuazel::SendSMSJob(const ArrayofString &JobData, quint32 &ServerDocId) {
  return WithDocId(*this, opSendSMSJob, JobData, ServerDocId);
}

int IQuazel::SendBriefDoc(bool Master, const TSoapAttachmentPtr &Attachment) {
  return Simple(opSendBriefDoc, {Master, Attachment});
}

int IQuazel::SendBriefRcpt(const QString &Recipient, quint32 &ServerDocId) {
  return WithDocId(*this, opSendBriefRcpt, Recipient, ServerDocId);
}

int IQuazel::SendBriefJob(const ArrayofString &JobData, quint32 &ServerDocId) {
  return WithDocId(*this, opSendBriefJob, JobData, ServerDocId);
}

int IQuazel::SendInvoiceDoc(bool Master, const TSoapAttachmentPtr &Attachment) {
  return Simple(opSendInvoiceDoc, {Master, Attachment});
}

int IQuazel::SendInvoiceRcpt(const QString &Recipient, quint32 &ServerDocId) {
  return WithDocId(*this, opSendInvoiceRcpt, Recipient, ServerDocId);
}

int IQuazel::SendInvoiceJob(const ArrayofString &JobData, quint32 &ServerDocId) {
  return WithDocId(*this, opSendInvoiceJob, JobData, ServerDocId);
}

int IQuazel::SendInvoiceBody(const QString &BodyFilename, const TSoapAttachmentPtr &BodyFile) {
  return Simple(opSendInvoiceBody, {BodyFilename, BodyFile});
}

int IQuazel::SendInvoiceAttachment(const QString &AttachmentFilename,
                                   const TSoapAttachmentPtr &AttachmentFile) {
  return Simple(opSendInvoiceAttachment, {AttachmentFilename, AttachmentFile});
}

int IQuazel::GetJobStatus(quint32 DocId, qint32 &SendResult, QDateTime &SendDate,
                          QString &RemoteId) {
  // DocId is the document number returned earlier as ServerDocId.
  const TSoapResponse r = Invoke(opGetJobStatus, {DocId});
  SendResult = r.Integer("SendResult");
  SendDate = r.DateTime("SendDate");
  RemoteId = r.String("RemoteId");
  return ResultOf(r, opGetJobStatus);
}

int IQuazel::QZEJobStorno(quint32 DocId) {
  return Simple(opQZEJobStorno, {DocId});
}

int IQuazel::GetInvoice(ArrayofString &InvoiceData) {
  const TSoapResponse r = Invoke(opGetInvoice, {});
  InvoiceData = r.StringArray("InvoiceData");
  return ResultOf(r, opGetInvoice);
}

int IQuazel::ExtraPayment(const ArrayofString &Data, double &NewSaldo, QDateTime &Saldodatum,
                          QString &RefNr) {
  const TSoapResponse r = Invoke(opExtraPayment, {Data});
  NewSaldo = r.Double("NewSaldo");
  Saldodatum = r.DateTime("Saldodatum");
  RefNr = r.String("RefNr");
  return ResultOf(r, opExtraPayment);
}

int IQuazel::RequestFaxMsgCount(quint32 &MsgCount, quint32 &MsgSize) {
  const TSoapResponse r = Invoke(opRequestFaxMsgCount, {});
  MsgCount = r.Cardinal("MsgCount");
  MsgSize = r.Cardinal("MsgSize");
  return ResultOf(r, opRequestFaxMsgCount);
}

int IQuazel::RetrieveFaxMsg(quint32 MsgId, TSoapAttachmentPtr &FaxImage, QDateTime &ReceiveDate,
                            QString &RemoteId, quint32 &PageCount) {
  const TSoapResponse r = Invoke(opRetrieveFaxMsg, {MsgId});
  FaxImage = r.Attachment("FaxImage");
  ReceiveDate = r.DateTime("ReceiveDate");
  RemoteId = r.String("RemoteId");
  PageCount = r.Cardinal("PageCount");
  return ResultOf(r, opRetrieveFaxMsg);
}

int IQuazel::DeleteFaxMsg(quint32 MsgId) {
  return Simple(opDeleteFaxMsg, {MsgId});
}

int IQuazel::GetFaxMsg(quint32 MsgId, TSoapAttachmentPtr &FaxImage, QDateTime &ReceiveDate,
                       quint32 &PageCount, QString &RemoteId, QString &Originator,
                       QString &CalledNumber) {
  const TSoapResponse r = Invoke(opGetFaxMsg, {MsgId});
  FaxImage = r.Attachment("FaxImage");
  ReceiveDate = r.DateTime("ReceiveDate");
  PageCount = r.Cardinal("PageCount");
  RemoteId = r.String("RemoteId");
  Originator = r.String("Originator");
  CalledNumber = r.String("CalledNumber");
  return ResultOf(r, opGetFaxMsg);
}

int IQuazel::GetFileList(const QString &ProductCode, qint32 &FileCount, ArrayofString &FileList) {
  const TSoapResponse r = Invoke(opGetFileList, {ProductCode});
  FileCount = r.Integer("FileCount");
  FileList = r.StringArray("FileList");
  return ResultOf(r, opGetFileList);
}

int IQuazel::GetFiles(const QString &ProductCode, const ArrayofString &FileList,
                      TSoapAttachmentPtr &UpdateFile) {
  // Both In values, in table order: ProductCode first, then FileList.
  const TSoapResponse r = Invoke(opGetFiles, {ProductCode, FileList});
  UpdateFile = r.Attachment("UpdateFile");
  return ResultOf(r, opGetFiles);
}

int IQuazel::GetNews(QString &NewsURL) {
  const TSoapResponse r = Invoke(opGetNews, {});
  NewsURL = r.String("NewsURL");
  return ResultOf(r, opGetNews);
}

int IQuazel::JobCreate(const ArrayofString &JobParams, const TSoapAttachmentPtr &JobData,
                       qint32 &JobId, qint32 &JobStatus) {
  const TSoapResponse r = Invoke(opJobCreate, {JobParams, JobData});
  JobId = r.Integer("JobId");
  JobStatus = r.Integer("JobStatus");
  return ResultOf(r, opJobCreate);
}

int IQuazel::JobSend(const ArrayofString &JobParams, const TSoapAttachmentPtr &JobData) {
  return Simple(opJobSend, {JobParams, JobData});
}

int IQuazel::JobActivate(qint32 &JobId, qint32 &JobStatus) {
  // Sends no values; the server returns both the new JobId and its JobStatus.
  const TSoapResponse r = Invoke(opJobActivate, {});
  JobId = r.Integer("JobId");
  JobStatus = r.Integer("JobStatus");
  return ResultOf(r, opJobActivate);
}

int IQuazel::JobStorno(qint32 JobId, qint32 &JobStatus) {
  const TSoapResponse r = Invoke(opJobStorno, {JobId});
  JobStatus = r.Integer("JobStatus");
  return ResultOf(r, opJobStorno);
}

int IQuazel::JobRelease(qint32 JobId) {
  return Simple(opJobRelease, {JobId});
}

int IQuazel::JobStatus(qint32 JobId, ArrayofString &Status) {
  const TSoapResponse r = Invoke(opJobStatus, {JobId});
  Status = r.StringArray("Status");
  return ResultOf(r, opJobStatus);
}

int IQuazel::JobProtokoll(qint32 JobId, TSoapAttachmentPtr &Protokoll) {
  const TSoapResponse r = Invoke(opJobProtokoll, {JobId});
  Protokoll = r.Attachment("Protokoll");
  return ResultOf(r, opJobProtokoll);
}

// ---------------------------------------------------------------------------
// Value conventions

ArrayofString StringListToArray(const QStringList &list) {
  // ArrayofString is an alias of QStringList, so this returns a copy of the list as it is.
  return list;
}

// Splits at CR LF, CR or LF. "a\r\nb\rc\n" gives [a, b, c], "a\n\nb" gives [a, "", b], "\n" gives
// [""], and empty text gives an empty array.
ArrayofString TextToStringArray(const QString &text) {
  ArrayofString lines;
  if (text.isEmpty()) return lines;
  qsizetype start = 0;
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = text.at(i);
    if (c == u'\r' || c == u'\n') {
      lines.append(text.mid(start, i - start));
      // Treats CR LF as one break; without the skip, its LF would add an extra empty element.
      if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  // Text after the last break becomes the final element; a break at the very end adds nothing.
  if (start < n) lines.append(text.mid(start));
  return lines;
}

// Every element, the last included, gets CR LF, so [a, b] gives "a\r\nb\r\n" and TextToStringArray
// turns it back into [a, b]. An element that itself contains a line break comes back as several
// elements.
QString StringArrayToText(const ArrayofString &array) {
  QString text;
  for (const QString &s : array) {
    text += s;
    text += QStringLiteral("\r\n");
  }
  return text;
}

// Hex digits only, without a prefix and after trimming, so " ff " gives 255 and "0x1F" fails at
// 'x'. docId is zeroed first, so every failure leaves 0.
bool DocIdFromText(const QString &text, quint32 &docId) {
  docId = 0;
  QStringView t = QStringView(text).trimmed();
  if (t.isEmpty()) return false;
  quint64 value = 0;
  for (const QChar c : t) {
    const char16_t u = c.unicode();
    int d = -1;
    if (u >= u'0' && u <= u'9') d = u - u'0';
    if (u >= u'a' && u <= u'f') d = u - u'a' + 10;
    if (u >= u'A' && u <= u'F') d = u - u'A' + 10;
    if (d < 0) return false;
    value = value * 16 + static_cast<quint64>(d);
    // Checked after each digit, so "FFFFFFFF" gives 4294967295 and "100000000" fails at its ninth
    // digit. The 64-bit accumulator never overflows before this test, while leading zeros are
    // accepted.
    if (value > 0xFFFFFFFFull) return false;
  }
  docId = static_cast<quint32>(value);
  return true;
}

// An optional '+' or '-' followed by decimal digits only, so "+5" gives 5, while "-" and "- 5"
// fail.
bool JobIdFromText(const QString &text, qint32 &jobId) {
  jobId = 0;
  QStringView t = QStringView(text).trimmed();
  bool negative = false;
  if (t.startsWith(u'-') || t.startsWith(u'+')) {
    negative = t.startsWith(u'-');
    t = t.sliced(1);
  }
  if (t.isEmpty()) return false;
  qint64 value = 0;
  for (const QChar c : t) {
    if (c.unicode() < u'0' || c.unicode() > u'9') return false;
    value = value * 10 + (c.unicode() - u'0');
    if (value > 0x80000000LL) return false;
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL) return false;
  jobId = static_cast<qint32>(value);
  return true;
}

QString JobIdToText(qint32 jobId) {
  // Decimal with a leading '-' for negatives, which JobIdFromText reads back to the same value.
  return QString::number(jobId);
}
