/*
 * Writes and reads SOAP 1.1 RPC envelopes. BuildSoapRequest writes one call, typing each parameter
 * by its TSoapType and collecting the attachment objects that its cid references point to.
 * TSoapResponse::Parse reads an answer into a tree of Nodes and indexes every id attribute so
 * href="#id" references can be followed. It also takes the AuthHeader, turns a SOAP fault into
 * ESOAPFault and picks the answer element. The typed getters then look up children of that element
 * by local name and convert their text. TSoapAttachment objects carry the files of MIME parts, and
 * a received part owns its temporary file.
 */
#include "serviceclient/SoapEnvelope.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/FileErrors.h"
#include "platform/LockedFile.h"
#include "platform/SharedFolder.h"
#include "serviceclient/ClientErrors.h"

// ---------------------------------------------------------------------------
// Attachments

std::shared_ptr<TSoapAttachment> TSoapAttachment::FromFile(const QString &fileName) {
  // FOwned stays false, so the destructor leaves the caller's file in place.
  std::shared_ptr<TSoapAttachment> a(new TSoapAttachment());
  a->FFileName = fileName;
  return a;
}

std::shared_ptr<TSoapAttachment> TSoapAttachment::Received(const QString &tempFile,
                                                           const QString &contentId) {
  std::shared_ptr<TSoapAttachment> a(new TSoapAttachment());
  a->FFileName = tempFile;
  a->FContentId = contentId;
  a->FOwned = true;
  return a;
}

TSoapAttachment::~TSoapAttachment() {
  // Only files of received parts are deleted, and only when a name is set.
  if (FOwned && !FFileName.isEmpty()) QFile::remove(FFileName);
}

qint64 TSoapAttachment::Size() const {
  // QFileInfo reports 0 for a file that does not exist.
  return QFileInfo(FFileName).size();
}

void TSoapAttachment::SaveToFile(const QString &dest) {
  QFile in(FFileName);
  if (!in.open(QIODevice::ReadOnly))
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\"").arg(FFileName));
  // The folder may be shared: written through its descriptor (reached
  // without following another account's link) under a new temporary name,
  // then renamed over the name; a link at the name is replaced, never
  // followed.
  QString folder, name;
  // The temporary file is made in the destination's own folder, so the final rename stays within
  // one directory.
  platform::SplitPath(dest, &folder, &name);
  const platform::UniqueFd dir(platform::OpenFolderNoFollow(folder));
  QString temp;
  platform::UniqueFd out(dir.valid() ? platform::CreateTemporaryFileAt(
                                           dir.get(), u'.' + name + QStringLiteral(".part-"), &temp)
                                     : -1);
  if (!out.valid()) throw EFOpenError(FileErrorText(dest, errno));
  // Closes the descriptor, removes the partial temporary file and throws. Every call leaves
  // SaveToFile through the exception.
  const auto fail = [&](const QString &text) {
    out.reset();
    ::unlinkat(dir.get(), QFile::encodeName(temp).constData(), 0);
    throw EFOpenError(text);
  };
  QByteArray block(256 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(block.data(), block.size());
    if (n < 0) fail(QStringLiteral("Cannot read file \"%1\"").arg(FFileName));
    if (n == 0) break;
    // Short writes are continued, an interrupted write is retried, and a write that returns 0 is
    // reported as ENOSPC.
    for (qint64 done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), block.constData() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail(FileErrorText(dest, w < 0 ? errno : ENOSPC));
      done += w;
    }
  }
  // Flushes the data before the rename, so the name only ever appears with complete content.
  if (::fdatasync(out.get()) != 0) fail(FileErrorText(dest, errno));
  out.reset();
  if (!platform::RenameAt(dir.get(), temp, dir.get(), name, platform::TPlaceMode::Replace))
    fail(FileErrorText(dest, errno));
}

// ---------------------------------------------------------------------------
// Date-time texts

QString DateTimeToXsd(const QDateTime &value) {
  // An invalid value gives an empty text. A time of 14:05 at UTC+2 is written as 12:05:00.000Z.
  if (!value.isValid()) return QString();
  return value.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QDateTime XsdToDateTime(const QString &text, bool *ok) {
  // ok stays false on every early return and is set only from the final value.
  if (ok) *ok = false;
  const QString t = text.trimmed();
  if (t.isEmpty()) return QDateTime();
  // Date and time, optional fraction, optional zone (Z or +hh:mm / -hh:mm).
  qsizetype zonePos = t.size();
  int offset = 0;
  bool hasZone = false;
  // Recognises a trailing Z or z, or a six-character zone. For "+02:30", offset = (2*60+30)*60 =
  // 9000 seconds, and "-" negates it.
  if (t.endsWith(u'Z') || t.endsWith(u'z')) {
    zonePos = t.size() - 1;
    hasZone = true;
  } else if (t.size() > 6 && (t.at(t.size() - 6) == u'+' || t.at(t.size() - 6) == u'-') &&
             t.at(t.size() - 3) == u':') {
    zonePos = t.size() - 6;
    bool okH = false, okM = false;
    const int h = t.mid(zonePos + 1, 2).toInt(&okH);
    const int m = t.mid(zonePos + 4, 2).toInt(&okM);
    if (!okH || !okM) return QDateTime();
    offset = (h * 60 + m) * 60 * (t.at(zonePos) == u'-' ? -1 : 1);
    hasZone = true;
  }
  QString main = t.left(zonePos);
  int msec = 0;
  const qsizetype dot = main.indexOf(u'.');
  if (dot >= 0) {
    // One or more digits and nothing else: a sign or a blank makes the
    // value invalid (a number reader would take "-5" and move the time back).
    const QString frac = main.mid(dot + 1);
    main.truncate(dot);
    if (frac.isEmpty()) return QDateTime();
    for (const QChar c : frac)
      if (c < u'0' || c > u'9') return QDateTime();
    // The fraction is padded with zeros and cut to three digits, so ".5" gives 500 ms and
    // ".123456" gives 123. Further digits are dropped, not rounded.
    msec = (frac + QStringLiteral("000")).left(3).toInt();
  }
  // The rest must match the format exactly. Without a zone the value is taken as local time.
  const QDateTime local = QDateTime::fromString(main, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (!local.isValid()) return QDateTime();
  const QDateTime result =
      hasZone ? QDateTime(local.date(), local.time().addMSecs(msec), Qt::OffsetFromUTC, offset)
              : QDateTime(local.date(), local.time().addMSecs(msec));
  if (ok) *ok = result.isValid();
  return result;
}

// ---------------------------------------------------------------------------
// Request writer

namespace {

constexpr char16_t kXsdNS[] = u"http://www.w3.org/2001/XMLSchema";
constexpr char16_t kXsiNS[] = u"http://www.w3.org/2001/XMLSchema-instance";

// Tests against the character ranges XML 1.0 allows, so control characters other than tab, LF and
// CR fail.
bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void CheckXmlText(const QString &text, const QString &what) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    char32_t code = c.unicode();
    // A surrogate pair is checked as one code point. A lone surrogate becomes 0xFFFF, which fails
    // IsXmlChar.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      code = QChar::surrogateToUcs4(c, text.at(i + 1));
      ++i;
    } else if (c.isSurrogate()) {
      code = 0xFFFF;
    }
    if (!IsXmlChar(code))
      throw EClientError(
          QStringLiteral("The value of %1 holds a character that cannot be sent").arg(what));
  }
}

// Character data with carriage returns kept as references, so that they
// survive the line-end normalisation of the reader.
void WriteText(QXmlStreamWriter &w, const QString &text, const QString &what) {
  CheckXmlText(text, what);
  qsizetype start = 0;
  for (;;) {
    // Splits at each CR, so "a\r\nb" is written as "a", "&#13;", "\nb".
    const qsizetype cr = text.indexOf(u'\r', start);
    if (cr < 0) {
      if (start < text.size()) w.writeCharacters(text.mid(start));
      return;
    }
    if (cr > start) w.writeCharacters(text.mid(start, cr - start));
    w.writeEntityReference(QStringLiteral("#13"));
    start = cr + 1;
  }
}

void WriteTyped(QXmlStreamWriter &w, const QString &name, const char *xsdType,
                const QString &text) {
  w.writeStartElement(name);
  // The xsd prefix in the type value refers to the namespace declared at the top of the document.
  w.writeAttribute(QString::fromUtf16(kXsiNS), QStringLiteral("type"),
                   QStringLiteral("xsd:") + QLatin1StringView(xsdType));
  WriteText(w, text, name);
  w.writeEndElement();
}

void WriteNil(QXmlStreamWriter &w, const QString &name) {
  w.writeStartElement(name);
  w.writeAttribute(QString::fromUtf16(kXsiNS), QStringLiteral("nil"), QStringLiteral("true"));
  w.writeEndElement();
}

template <typename T>
const T *ValueAs(const TSoapParam &p) {
  // An empty value yields null, and the callers then write the empty default (empty string, 0,
  // false or nil). A value of any other wrong type raises.
  const T *v = std::get_if<T>(&p.Value);
  if (!v && !std::holds_alternative<std::monostate>(p.Value))
    throw EClientError(QStringLiteral("Parameter %1 has the wrong type").arg(p.Name));
  return v;
}

}  // namespace

TSoapRequest BuildSoapRequest(const QString &interfaceNS, const QString &typesNS,
                              const QString &operation, const std::vector<TSoapParam> &params,
                              const AuthHeader *header) {
  TSoapRequest request;
  QXmlStreamWriter w(&request.Envelope);
  const QString env = QString::fromUtf16(SoapEnvelopeNS);
  const QString enc = QString::fromUtf16(SoapEncodingNS);
  const QString xsi = QString::fromUtf16(kXsiNS);
  // Declaring the four prefixes before Envelope puts them on the root, where they hold for the
  // whole document.
  w.writeStartDocument();
  w.writeNamespace(env, QStringLiteral("SOAP-ENV"));
  w.writeNamespace(QString::fromUtf16(kXsdNS), QStringLiteral("xsd"));
  w.writeNamespace(xsi, QStringLiteral("xsi"));
  w.writeNamespace(enc, QStringLiteral("SOAP-ENC"));
  w.writeStartElement(env, QStringLiteral("Envelope"));
  // The header is written only when one is given, with its two fields in their published order.
  if (header) {
    w.writeStartElement(env, QStringLiteral("Header"));
    w.writeNamespace(typesNS, QStringLiteral("NS1"));
    w.writeStartElement(typesNS, QStringLiteral("AuthHeader"));
    w.writeAttribute(xsi, QStringLiteral("type"), QStringLiteral("NS1:AuthHeader"));
    WriteTyped(w, QStringLiteral("UserId"), "string", header->UserId);
    WriteTyped(w, QStringLiteral("SessionId"), "string", header->SessionId);
    w.writeEndElement();
    w.writeEndElement();
  }
  w.writeStartElement(env, QStringLiteral("Body"));
  w.writeAttribute(env, QStringLiteral("encodingStyle"), enc);
  w.writeNamespace(interfaceNS, QStringLiteral("NS2"));
  w.writeStartElement(interfaceNS, operation);
  for (const TSoapParam &p : params) {
    switch (p.Type) {
      case TSoapType::String: {
        const QString *v = ValueAs<QString>(p);
        WriteTyped(w, p.Name, "string", v ? *v : QString());
        break;
      }
      case TSoapType::Integer: {
        const qint32 *v = ValueAs<qint32>(p);
        WriteTyped(w, p.Name, "int", QString::number(v ? *v : 0));
        break;
      }
      case TSoapType::Cardinal: {
        const quint32 *v = ValueAs<quint32>(p);
        WriteTyped(w, p.Name, "unsignedInt", QString::number(v ? *v : 0u));
        break;
      }
      case TSoapType::Boolean: {
        const bool *v = ValueAs<bool>(p);
        WriteTyped(w, p.Name, "boolean",
                   (v && *v) ? QStringLiteral("true") : QStringLiteral("false"));
        break;
      }
      case TSoapType::Double: {
        const double *v = ValueAs<double>(p);
        // Seventeen significant digits are written, enough to reproduce any double exactly.
        WriteTyped(w, p.Name, "double", QString::number(v ? *v : 0.0, 'g', 17));
        break;
      }
      case TSoapType::DateTime: {
        const QDateTime *v = ValueAs<QDateTime>(p);
        // A missing or invalid date-time is sent as xsi:nil rather than as an empty string.
        if (!v || !v->isValid()) {
          WriteNil(w, p.Name);
        } else {
          WriteTyped(w, p.Name, "dateTime", DateTimeToXsd(*v));
        }
        break;
      }
      case TSoapType::StringArray: {
        const QStringList *v = ValueAs<QStringList>(p);
        // A missing list is written as an empty array with arrayType xsd:string[0].
        const QStringList items = v ? *v : QStringList();
        w.writeStartElement(p.Name);
        w.writeNamespace(typesNS, QStringLiteral("NS3"));
        w.writeAttribute(xsi, QStringLiteral("type"), QStringLiteral("NS3:ArrayofString"));
        w.writeAttribute(enc, QStringLiteral("arrayType"),
                         QStringLiteral("xsd:string[%1]").arg(items.size()));
        for (const QString &item : items) WriteTyped(w, QStringLiteral("item"), "string", item);
        w.writeEndElement();
        break;
      }
      case TSoapType::Attachment: {
        const TSoapAttachmentPtr *v = ValueAs<TSoapAttachmentPtr>(p);
        if (!v || !*v) {
          WriteNil(w, p.Name);
          break;
        }
        const TSoapAttachmentPtr &a = *v;
        // The new id is stored in the shared attachment, so the href and the MIME part the
        // transport sends carry the same id.
        if (a->ContentId().isEmpty())
          a->SetContentId(QUuid::createUuid().toString(QUuid::WithoutBraces));
        w.writeStartElement(p.Name);
        w.writeAttribute(QStringLiteral("href"), QStringLiteral("cid:") + a->ContentId());
        w.writeEndElement();
        // Parts are listed in parameter order; the transport sends them after the envelope.
        request.Attachments.append(a);
        break;
      }
    }
  }
  w.writeEndElement();  // operation
  w.writeEndElement();  // Body
  w.writeEndElement();  // Envelope
  w.writeEndDocument();
  // A stream error ends the call with an exception rather than with a partial envelope.
  if (w.hasError()) throw EClientError(QStringLiteral("The request cannot be written"));
  return request;
}

// ---------------------------------------------------------------------------
// Answer reader

struct TSoapResponse::Node {
  QString Ns;
  QString Name;
  QXmlStreamAttributes Attrs;
  QString Text;
  std::vector<std::unique_ptr<Node>> Children;

  // Matches the local name in any namespace and returns the first match, or an empty string when
  // there is none.
  QString Attr(QStringView local) const {
    for (const QXmlStreamAttribute &a : Attrs)
      if (a.name() == local) return a.value().toString();
    return QString();
  }
  bool HasAttr(QStringView local) const {
    for (const QXmlStreamAttribute &a : Attrs)
      if (a.name() == local) return true;
    return false;
  }
  // xsi:nil (2001) or xsi:null (1999), whatever the schema version.
  bool IsNil() const {
    for (const QXmlStreamAttribute &a : Attrs) {
      if ((a.name() == u"nil" || a.name() == u"null") &&
          a.namespaceUri().contains(u"XMLSchema-instance")) {
        return a.value() == u"true" || a.value() == u"1";
      }
    }
    return false;
  }
  // Returns the first child with this local name, whatever its namespace.
  const Node *Child(QStringView local) const {
    for (const auto &c : Children)
      if (c->Name == local) return c.get();
    return nullptr;
  }
};

TSoapResponse::TSoapResponse() = default;
TSoapResponse::~TSoapResponse() = default;
TSoapResponse::TSoapResponse(TSoapResponse &&) noexcept = default;
TSoapResponse &TSoapResponse::operator=(TSoapResponse &&) noexcept = default;

namespace {

// Caps the number of open elements, so a deeply nested answer fails before building a huge tree.
constexpr int kMaxDepth = 128;

using Node = TSoapResponse::Node;

std::unique_ptr<Node> ReadTree(const QByteArray &xml) {
  QXmlStreamReader r(xml);
  std::unique_ptr<Node> root;
  std::vector<Node *> stack;
  while (!r.atEnd()) {
    switch (r.readNext()) {
      case QXmlStreamReader::DTD:
        // Any document type declaration is refused, so entity declarations never take effect.
        throw EClientError(QStringLiteral("The server answer holds a document type declaration"));
      case QXmlStreamReader::StartElement: {
        if (stack.size() >= kMaxDepth)
          throw EClientError(QStringLiteral("The server answer is nested too deeply"));
        auto node = std::make_unique<Node>();
        node->Ns = r.namespaceUri().toString();
        node->Name = r.name().toString();
        node->Attrs = r.attributes();
        Node *raw = node.get();
        if (stack.empty()) {
          if (root) throw EClientError(QStringLiteral("The server answer has two root elements"));
          root = std::move(node);
        } else {
          stack.back()->Children.push_back(std::move(node));
        }
        stack.push_back(raw);
        break;
      }
      case QXmlStreamReader::EndElement:
        // The reader reports mismatched end tags as errors, so every EndElement matches a pushed
        // start element.
        stack.pop_back();
        break;
      case QXmlStreamReader::Characters:
        // All character chunks are joined, including CDATA and the whitespace between child
        // elements, so only leaf elements have meaningful text.
        if (!stack.empty()) stack.back()->Text += r.text();
        break;
      default:
        break;
    }
  }
  // readNext stops at the first error, so checking once after the loop covers the whole document.
  if (r.hasError())
    throw EClientError(QStringLiteral("The server answer is no valid XML: %1 (line %2)")
                           .arg(r.errorString())
                           .arg(r.lineNumber()));
  if (!root) throw EClientError(QStringLiteral("The server answer is empty"));
  return root;
}

void CollectRefs(const Node *node, QHash<QString, const Node *> &refs) {
  const QString id = node->Attr(u"id");
  // Elements are visited in document order, and the first element with a given id keeps it.
  if (!id.isEmpty() && !refs.contains(id)) refs.insert(id, node);
  for (const auto &c : node->Children) CollectRefs(c.get(), refs);
}

const Node *Resolve(const Node *node, const QHash<QString, const Node *> &refs) {
  // Follows href="#id" links for up to 16 hops. A node without a '#' href, such as one with cid:,
  // is the result. An unknown id, a null input, a cycle or a longer chain gives null.
  for (int hops = 0; node && hops < 16; ++hops) {
    const QString href = node->Attr(u"href");
    if (!href.startsWith(u'#')) return node;
    node = refs.value(href.mid(1), nullptr);
  }
  return nullptr;
}

}  // namespace

TSoapResponse TSoapResponse::Parse(const QByteArray &xml,
                                   const QHash<QString, TSoapAttachmentPtr> &attachments) {
  TSoapResponse resp;
  resp.FRoot = ReadTree(xml);
  resp.FAttachments = attachments;
  const Node *root = resp.FRoot.get();
  // The root must be Envelope in the SOAP 1.1 envelope namespace.
  if (root->Name != u"Envelope" || root->Ns != QStringView(SoapEnvelopeNS))
    throw EClientError(QStringLiteral("The server answer is no SOAP 1.1 envelope"));
  CollectRefs(root, resp.FRefs);
  const Node *body = nullptr;
  // Only direct children of the envelope in its namespace count as Header or Body.
  for (const auto &c : root->Children) {
    if (c->Ns != QStringView(SoapEnvelopeNS)) continue;
    if (c->Name == u"Body") body = c.get();
    if (c->Name == u"Header") {
      for (const auto &h : c->Children) {
        // Header entries are matched by local name only. One that does not resolve is passed over,
        // and the first that resolves is used.
        if (h->Name != u"AuthHeader") continue;
        const Node *hdr = Resolve(h.get(), resp.FRefs);
        if (!hdr) continue;
        resp.FHasHeader = true;
        const Node *user = Resolve(hdr->Child(u"UserId"), resp.FRefs);
        const Node *session = Resolve(hdr->Child(u"SessionId"), resp.FRefs);
        // A missing or nil field gives an empty string.
        resp.FHeader.UserId = (user && !user->IsNil()) ? user->Text : QString();
        resp.FHeader.SessionId = (session && !session->IsNil()) ? session->Text : QString();
        break;
      }
    }
  }
  if (!body) throw EClientError(QStringLiteral("The server answer has no SOAP body"));
  const Node *first = body->Children.empty() ? nullptr : body->Children.front().get();
  // A fault counts only as the first child of the body. Its message is the faultstring, else the
  // faultcode, else a fixed text.
  if (first && first->Name == u"Fault" && first->Ns == QStringView(SoapEnvelopeNS)) {
    const Node *s = first->Child(u"faultstring");
    const Node *code = first->Child(u"faultcode");
    QString text = s ? s->Text.trimmed() : QString();
    if (text.isEmpty() && code) text = code->Text.trimmed();
    if (text.isEmpty()) text = QStringLiteral("SOAP fault");
    throw ESOAPFault(text);
  }
  // Multi-reference values carry ids, so the answer is the first body child without one. For
  // children <fooResponse> and <multiRef id="id0">, fooResponse is chosen; if every child has an
  // id, the first is used.
  for (const auto &c : body->Children) {
    if (!c->HasAttr(u"id")) {
      resp.FAnswer = c.get();
      break;
    }
  }
  if (!resp.FAnswer) resp.FAnswer = first;
  if (!resp.FAnswer) throw EClientError(QStringLiteral("The server answer has an empty body"));
  return resp;
}

// Requires a response made by Parse, which always sets FAnswer or throws.
const QString &TSoapResponse::OperationElement() const {
  return FAnswer->Name;
}

// Looks up the child by local name and follows any href chain to its value. It returns null when
// the child or the target is missing.
const TSoapResponse::Node *TSoapResponse::Param(const QString &name) const {
  if (!FAnswer) return nullptr;
  return Resolve(FAnswer->Child(name), FRefs);
}

bool TSoapResponse::Has(const QString &name) const {
  return Param(name) != nullptr;
}

QString TSoapResponse::Text(const Node *node, const QString &) const {
  // A missing or nil node gives an empty string; otherwise the text is returned untrimmed.
  if (!node || node->IsNil()) return QString();
  return node->Text;
}

qint32 TSoapResponse::Result(const QStringList &outNames) const {
  // With outNames {"Count"} and children <Count> and <Value>, <Value> is taken as the result. The
  // trimmed text must be a 32-bit integer.
  const Node *node = Param(QStringLiteral("return"));
  if (!node && FAnswer) {
    for (const auto &c : FAnswer->Children) {
      if (!outNames.contains(c->Name)) {
        node = Resolve(c.get(), FRefs);
        break;
      }
    }
  }
  if (!node) throw EClientError(QStringLiteral("The server answer holds no result"));
  bool ok = false;
  const qint32 v = node->Text.trimmed().toInt(&ok);
  if (!ok) throw EClientError(QStringLiteral("The server answer holds no valid result"));
  return v;
}

QString TSoapResponse::String(const QString &name) const {
  return Text(Param(name), name);
}

namespace {

// A number out value: empty gives 0, anything else must convert.
template <typename T, typename Convert>
T NumberOf(const QString &text, const QString &name, const char *kind, Convert convert) {
  // Missing and nil values arrive as empty text and give 0. " 42 " gives 42, and "4x" raises.
  const QString t = text.trimmed();
  if (t.isEmpty()) return T(0);
  bool ok = false;
  const T v = convert(t, &ok);
  if (!ok)
    throw EClientError(QStringLiteral("Invalid %1 value of %2").arg(QLatin1StringView(kind), name));
  return v;
}

}  // namespace

qint32 TSoapResponse::Integer(const QString &name) const {
  return NumberOf<qint32>(String(name), name, "integer",
                          [](const QString &t, bool *ok) { return t.toInt(ok); });
}

quint32 TSoapResponse::Cardinal(const QString &name) const {
  return NumberOf<quint32>(String(name), name, "number",
                           [](const QString &t, bool *ok) { return t.toUInt(ok); });
}

bool TSoapResponse::Boolean(const QString &name) const {
  const QString t = String(name).trimmed();
  // Only the exact lower-case words and the digits 0 and 1 are accepted.
  if (t.isEmpty() || t == u"false" || t == u"0") return false;
  if (t == u"true" || t == u"1") return true;
  throw EClientError(QStringLiteral("Invalid Boolean value of %1").arg(name));
}

double TSoapResponse::Double(const QString &name) const {
  return NumberOf<double>(String(name), name, "floating-point",
                          [](const QString &t, bool *ok) { return t.toDouble(ok); });
}

QDateTime TSoapResponse::DateTime(const QString &name) const {
  const QString t = String(name);
  // An empty value gives an invalid QDateTime. Any other text must parse, including its zone.
  if (t.trimmed().isEmpty()) return QDateTime();
  bool ok = false;
  const QDateTime v = XsdToDateTime(t, &ok);
  if (!ok) throw EClientError(QStringLiteral("Invalid date-time value of %1").arg(name));
  return v;
}

QStringList TSoapResponse::StringArray(const QString &name) const {
  QStringList list;
  const Node *node = Param(name);
  if (!node || node->IsNil()) return list;
  // Each item is resolved, so items given as multi-references work. A nil item gives an empty
  // string, and the item names are not checked.
  for (const auto &c : node->Children) {
    const Node *item = Resolve(c.get(), FRefs);
    list.append(Text(item, name));
  }
  return list;
}

TSoapAttachmentPtr TSoapResponse::Attachment(const QString &name) const {
  // href is read before resolving, because Resolve would stop at the cid: node. A '#' link is
  // followed and the href of its target is used.
  const Node *node = FAnswer ? FAnswer->Child(name) : nullptr;
  if (!node) return nullptr;
  QString href = node->Attr(u"href");
  if (href.startsWith(u'#')) {
    node = Resolve(node, FRefs);
    href = node ? node->Attr(u"href") : QString();
  }
  // The cid: prefix is matched in any case, and "cid:<abc>" looks up "abc". An unknown id gives
  // null.
  if (!href.startsWith(QStringLiteral("cid:"), Qt::CaseInsensitive)) return nullptr;
  QString id = href.mid(4);
  if (id.startsWith(u'<') && id.endsWith(u'>')) id = id.mid(1, id.size() - 2);
  return FAttachments.value(id, nullptr);
}
