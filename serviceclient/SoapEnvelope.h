#pragma once
// SOAP 1.1 envelopes in RPC style with SOAP encoding: the request writer and
// the answer reader of the remote interface.
//
// Requests are UTF-8; every string is typed xsd:string, arrays of strings are
// SOAP-encoded arrays typed "ArrayofString" of "urn:QuazelIntf", attachments
// are references ("cid:") to MIME parts that the transport sends after the
// envelope. Answers may carry multi-reference values (href="#id" to children
// of the body) and may use any version of the XML Schema namespaces.
#include <memory>
#include <variant>
#include <vector>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

inline constexpr char16_t SoapEnvelopeNS[] = u"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char16_t SoapEncodingNS[] = u"http://schemas.xmlsoap.org/soap/encoding/";

enum class TSoapType {
  String,
  Integer,
  Cardinal,
  Boolean,
  Double,
  DateTime,
  StringArray,
  Attachment
};

// A file travelling as a MIME part. Outgoing parts name the file to send;
// incoming parts are written to a temporary file that is removed with the
// object unless it was moved away by SaveToFile.
class TSoapAttachment {
 public:
  // An outgoing part that streams the file when the request is sent.
  static std::shared_ptr<TSoapAttachment> FromFile(const QString &fileName);
  // An incoming part held in a temporary file owned by this object.
  static std::shared_ptr<TSoapAttachment> Received(const QString &tempFile,
                                                   const QString &contentId);
  ~TSoapAttachment();
  TSoapAttachment(const TSoapAttachment &) = delete;
  TSoapAttachment &operator=(const TSoapAttachment &) = delete;

  const QString &FileName() const { return FFileName; }
  const QString &ContentId() const { return FContentId; }
  void SetContentId(const QString &id) { FContentId = id; }
  qint64 Size() const;
  // Writes the content to the destination whole or not at all (temporary
  // name beside it, then rename). Raises EFOpenError on failure.
  void SaveToFile(const QString &dest);

 private:
  TSoapAttachment() = default;
  QString FFileName;
  QString FContentId;
  bool FOwned = false;
};
using TSoapAttachmentPtr = std::shared_ptr<TSoapAttachment>;

using TSoapValue = std::variant<std::monostate, QString, qint32, quint32, bool, double, QDateTime,
                                QStringList, TSoapAttachmentPtr>;

struct TSoapParam {
  QString Name;
  TSoapType Type;
  TSoapValue Value;
};

// The session header: published fields in this order.
struct AuthHeader {
  QString UserId;
  QString SessionId;
};

struct TSoapRequest {
  QByteArray Envelope;                    // UTF-8 XML
  QList<TSoapAttachmentPtr> Attachments;  // MIME parts, in the order of the parameters
};

// Builds the envelope of one call. Attachment parameters get content ids
// and are listed in the result. Raises EClientError for a value that XML
// cannot carry (control characters other than tab, CR and LF).
// interfaceNS qualifies the operation element, typesNS the header and the
// array type.
TSoapRequest BuildSoapRequest(const QString &interfaceNS, const QString &typesNS,
                              const QString &operation, const std::vector<TSoapParam> &params,
                              const AuthHeader *header);

// The reading of one answer envelope.
class TSoapResponse {
 public:
  TSoapResponse();
  ~TSoapResponse();
  TSoapResponse(TSoapResponse &&) noexcept;
  TSoapResponse &operator=(TSoapResponse &&) noexcept;

  // Reads the envelope; attachments maps content ids (without angle
  // brackets) to the received parts. Raises ESOAPFault for a SOAP fault and
  // EClientError for anything that is no SOAP 1.1 answer.
  static TSoapResponse Parse(const QByteArray &xml,
                             const QHash<QString, TSoapAttachmentPtr> &attachments = {});

  const QString &OperationElement() const;  // local name of the answer element
  bool HasHeader() const { return FHasHeader; }
  const AuthHeader &Header() const { return FHeader; }

  // The function result (element "return"; else the first child that is no
  // out parameter). outNames lists the operation's out parameters.
  qint32 Result(const QStringList &outNames) const;
  bool Has(const QString &name) const;
  // Out values by parameter name; a missing or nil value gives the empty or
  // zero value. Malformed numbers raise EClientError.
  QString String(const QString &name) const;
  qint32 Integer(const QString &name) const;
  quint32 Cardinal(const QString &name) const;
  bool Boolean(const QString &name) const;
  double Double(const QString &name) const;
  QDateTime DateTime(const QString &name) const;
  QStringList StringArray(const QString &name) const;
  TSoapAttachmentPtr Attachment(const QString &name) const;  // null when missing

  struct Node;

 private:
  const Node *Param(const QString &name) const;
  QString Text(const Node *node, const QString &name) const;
  std::unique_ptr<Node> FRoot;
  const Node *FAnswer = nullptr;
  QHash<QString, const Node *> FRefs;
  QHash<QString, TSoapAttachmentPtr> FAttachments;
  bool FHasHeader = false;
  AuthHeader FHeader;
};

// xsd:dateTime text of a value (UTC with "Z") and its reading.
QString DateTimeToXsd(const QDateTime &value);
QDateTime XsdToDateTime(const QString &text, bool *ok = nullptr);
