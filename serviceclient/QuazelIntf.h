#pragma once
// The provider's remote interface IQuazel: its 40 operations, the session
// header, the endpoint rule and the value conventions of the wire.
#include <memory>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "serviceclient/SoapEnvelope.h"
#include "serviceclient/SoapTransport.h"

inline constexpr char16_t QuazelInterfaceNS[] = u"urn:QuazelIntf-IQuazel";
inline constexpr char16_t QuazelTypesNS[] = u"urn:QuazelIntf";
inline constexpr char16_t QuazelActionPrefix[] = u"urn:QuazelIntf-IQuazel#";

// The string array of the interface (XML type "ArrayofString").
using ArrayofString = QStringList;

struct TQuazelParam {
  const char *Name;
  TSoapType Type;
  bool Out;
};

struct TQuazelOperation {
  const char *Name;
  std::vector<TQuazelParam> Params;
  QStringList InNames() const;
  QStringList OutNames() const;
};

// The operations in declaration order (index 0 is Login, 39 JobProtokoll).
const std::vector<TQuazelOperation> &QuazelOperations();
// Index of an operation by name, -1 when unknown.
int QuazelOperationIndex(const QString &name);
// "urn:QuazelIntf-IQuazel#" and the operation name.
QString QuazelSoapAction(const QString &operation);

// Endpoint rule: "http:"/"https:" (index 0/1), two slashes, the host, a
// slash, the endpoint program and "/soap/iquazel". No port in the address.
inline constexpr const char16_t *QuazelSchemes[2] = {u"http:", u"https:"};
inline constexpr char16_t QuazelProgram[] = u"quazelws.exe";
inline constexpr char16_t QuazelProgram2[] = u"quazelws2.exe";

struct TQuazelEndpoint {
  int SchemeIndex;
  QString Program;
};
// Port 4711: HTTP and the second program; 80: HTTP; any other port: HTTPS.
TQuazelEndpoint QuazelEndpointForPort(int port);
// The address; raises ESOAPHTTPException for a host name that is no plain
// host name or address (it would change the address's path or user part).
QString QuazelEndpointURL(const QString &host, const QString &program, int schemeIndex);

class IQuazel {
 public:
  explicit IQuazel(ISoapTransport &transport) : FTransport(transport) {}
  ISoapTransport &Transport() { return FTransport; }

  // The header travels with the next request only.
  void SendHeader(const AuthHeader &header) {
    FOutHeader = header;
    FHaveOutHeader = true;
  }
  // The header of the last answer, when it carried one.
  bool GetHeader(AuthHeader &header) const;

  // Calls operation `op` (index into QuazelOperations) with the values of its
  // in parameters, in order, and returns the parsed answer.
  TSoapResponse Invoke(int op, const std::vector<TSoapValue> &inValues);

  int Login(const QString &UserId, const QString &Password, const QString &Version);
  int Quit();
  int GetAccessKey(QString &AccessKey);
  int ClientInfo(const QString &ProductCode, qint32 Version, qint32 LanguageId, qint32 OSVersion,
                 const QString &ClientId);
  int RequestUserData(ArrayofString &UserData);
  int ChangePassword(const QString &NewPassword);
  int RequestPassword(const QString &UserId);
  int SendFaxDoc(bool Master, const TSoapAttachmentPtr &Attachment);
  int SendFaxRecipient(const QString &Recipient, quint32 &ServerDocId);
  int SendFaxJob(const ArrayofString &JobData, quint32 &ServerDocId);
  int SendSMSText(const QString &SMSText);
  int SendSMSOrig(bool Flash, const QString &Originator);
  int SendSMSRcpt(const QString &Recipient, quint32 &ServerDocId);
  int SendSMSJob(const ArrayofString &JobData, quint32 &ServerDocId);
  int SendBriefDoc(bool Master, const TSoapAttachmentPtr &Attachment);
  int SendBriefRcpt(const QString &Recipient, quint32 &ServerDocId);
  int SendBriefJob(const ArrayofString &JobData, quint32 &ServerDocId);
  int SendInvoiceDoc(bool Master, const TSoapAttachmentPtr &Attachment);
  int SendInvoiceRcpt(const QString &Recipient, quint32 &ServerDocId);
  int SendInvoiceJob(const ArrayofString &JobData, quint32 &ServerDocId);
  int SendInvoiceBody(const QString &BodyFilename, const TSoapAttachmentPtr &BodyFile);
  int SendInvoiceAttachment(const QString &AttachmentFilename,
                            const TSoapAttachmentPtr &AttachmentFile);
  int GetJobStatus(quint32 DocId, qint32 &SendResult, QDateTime &SendDate, QString &RemoteId);
  int QZEJobStorno(quint32 DocId);
  int GetInvoice(ArrayofString &InvoiceData);
  int ExtraPayment(const ArrayofString &Data, double &NewSaldo, QDateTime &Saldodatum,
                   QString &RefNr);
  int RequestFaxMsgCount(quint32 &MsgCount, quint32 &MsgSize);
  int RetrieveFaxMsg(quint32 MsgId, TSoapAttachmentPtr &FaxImage, QDateTime &ReceiveDate,
                     QString &RemoteId, quint32 &PageCount);
  int DeleteFaxMsg(quint32 MsgId);
  int GetFaxMsg(quint32 MsgId, TSoapAttachmentPtr &FaxImage, QDateTime &ReceiveDate,
                quint32 &PageCount, QString &RemoteId, QString &Originator, QString &CalledNumber);
  int GetFileList(const QString &ProductCode, qint32 &FileCount, ArrayofString &FileList);
  int GetFiles(const QString &ProductCode, const ArrayofString &FileList,
               TSoapAttachmentPtr &UpdateFile);
  int GetNews(QString &NewsURL);
  int JobCreate(const ArrayofString &JobParams, const TSoapAttachmentPtr &JobData, qint32 &JobId,
                qint32 &JobStatus);
  int JobSend(const ArrayofString &JobParams, const TSoapAttachmentPtr &JobData);
  int JobActivate(qint32 &JobId, qint32 &JobStatus);
  int JobStorno(qint32 JobId, qint32 &JobStatus);
  int JobRelease(qint32 JobId);
  int JobStatus(qint32 JobId, ArrayofString &Status);
  int JobProtokoll(qint32 JobId, TSoapAttachmentPtr &Protokoll);

 private:
  int Simple(int op, const std::vector<TSoapValue> &inValues);
  ISoapTransport &FTransport;
  AuthHeader FOutHeader;
  bool FHaveOutHeader = false;
  AuthHeader FInHeader;
  bool FHaveInHeader = false;
};

// Sets the transport's address to the endpoint and returns the interface.
std::unique_ptr<IQuazel> GetIQuazel(const QString &host, const QString &program, int schemeIndex,
                                    ISoapTransport &transport);

// Text and arrays: one element per line (CR LF, CR or LF; a final line break
// adds no element), and back with each element followed by CR LF.
ArrayofString StringListToArray(const QStringList &list);
ArrayofString TextToStringArray(const QString &text);
QString StringArrayToText(const ArrayofString &array);

// Fax document and message numbers: hexadecimal text (at most 32 bits).
// Job numbers: decimal text with an optional sign (32-bit). A text that is no
// such number gives 0 and false; the number goes to the server all the same,
// which answers for a number it does not know.
bool DocIdFromText(const QString &text, quint32 &docId);
bool JobIdFromText(const QString &text, qint32 &jobId);
QString JobIdToText(qint32 jobId);
