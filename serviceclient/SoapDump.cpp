/*
 * Masks secret element contents first, then rewrites the message for the log in one pass over its
 * characters. Each '<' starts a new line indented by the current depth, and each '>' ends a line.
 * A MIME part announced as binary is replaced by a note up to the next "--MIME" boundary. The
 * content of a base64 element is replaced by a count of its characters.
 */
#include "serviceclient/SoapDump.h"

#include <QRegularExpression>

QString MaskSoapSecrets(const QString &message) {
  // Group 1 is the opening tag with an optional prefix and attributes, where the lookbehind
  // rejects a self-closing "/>". Group 2 is the "</" that follows text without '<'. For example,
  // <ns:Password a="1">abc</ns:Password> becomes <ns:Password a="1">***</ns:Password>.
  static const QRegularExpression secret(QStringLiteral(
      R"((<(?:[A-Za-z_][\w.\-]*:)?(?:Password|NewPassword|AccessKey|SessionId)(?:\s[^>]*)?(?<!/)>)[^<]*(</))"));
  QString out = message;
  out.replace(secret, QStringLiteral("\\1***\\2"));
  return out;
}

namespace {

bool At(const QString &s, qsizetype pos, QStringView what) {
  return QStringView(s).mid(pos).startsWith(what);
}

bool Before(const QString &s, qsizetype pos, QStringView what) {
  // The check pos >= size keeps the start of the compared span from going below zero.
  return pos >= what.size() && QStringView(s).mid(pos - what.size(), what.size()) == what;
}

// Trim as the Windows programs of the service do: drops characters up to
// the blank at both ends.
void TrimOutput(QString &out) {
  // Characters with codes up to the blank are removed, so tabs, CR and LF are trimmed along with
  // spaces.
  qsizetype end = out.size();
  while (end > 0 && out.at(end - 1).unicode() <= u' ') --end;
  out.truncate(end);
  qsizetype start = 0;
  while (start < out.size() && out.at(start).unicode() <= u' ') ++start;
  if (start > 0) out.remove(0, start);
}

void Blanks(QString &out, int depth) {
  if (depth > 0) out += QString(depth, u' ');
}

}  // namespace

QString SoapMessageForLog(const QString &message, bool indent) {
  const QString text = MaskSoapSecrets(message);
  static constexpr QStringView kBinaryPart = u"Content-transfer-encoding: binary";
  QString out;
  out.reserve(text.size() + text.size() / 4);
  int depth = 0;
  bool skipping = false;
  bool binary = false;
  bool closing = false;
  qsizetype binaryStart = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    if (At(text, i, kBinaryPart)) {
      out += kBinaryPart;
      out += QStringLiteral("\r\n\r\n  Attachment snipped\r\n\r\n");
      skipping = true;
      i += kBinaryPart.size();
      continue;
    }
    // A MIME boundary ends the skipping that began at a binary part header.
    if (At(text, i, u"--MIME")) skipping = false;
    // binaryStart is the first character after an opening tag typed base64Binary or after <Data>.
    if (!binary && (Before(text, i, u"\"xsd:base64Binary\">") || Before(text, i, u"<Data>"))) {
      binary = true;
      binaryStart = i;
    }
    // At the next "</", the content length is logged instead of the content: "QUJD" gives "4 chars
    // binary data". Empty content writes no line.
    if (binary && At(text, i, u"</")) {
      const qsizetype passed = i - binaryStart;
      if (passed >= 1) {
        if (indent) {
          out += QStringLiteral("\r\n");
          Blanks(out, depth);
        }
        out += QString::number(passed) + QStringLiteral(" chars binary data\r\n");
      }
      binary = false;
    }
    const QChar c = text.at(i);
    // With indent on, every character is still copied, including skipped parts and base64 text,
    // and the note and count are added as well.
    if ((!skipping && !binary) || indent) {
      if (c == u'<') {
        // Drops the line break and blanks written after the previous '>', so the tag begins at
        // exactly the current indentation.
        TrimOutput(out);
        out += QStringLiteral("\r\n");
        closing = i + 1 < text.size() && text.at(i + 1) == u'/';
        if (closing) depth -= 2;
        Blanks(out, depth);
        out += c;
      } else if (c == u'>') {
        // Only opening tags deepen the nesting. For <a><b/></a>, the depths go 0→2, stay at 2 for
        // <b/>, and return to 0 at </a>.
        if (!closing && !(i > 0 && text.at(i - 1) == u'/')) depth += 2;
        out += c;
        out += QStringLiteral("\r\n");
        Blanks(out, depth);
      } else if (c == u'\n') {
        out += c;
        Blanks(out, depth);
      } else {
        out += c;
      }
    }
    ++i;
  }
  return out;
}
