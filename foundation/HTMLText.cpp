#include "foundation/HTMLText.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct TNamedReference {
  const char *name;
  char16_t text[5];
};

// The HTML standard's named references, sorted by name.
constexpr TNamedReference kNamedReferences[] = {
#include "foundation/HTMLEntities.inc"
};

// Replacements the HTML standard makes for numeric references to C1
// controls (read as Windows-1252) and NUL; CR too, as the standard's
// decoders do. Code points 0x80 to 0x9F without an entry here keep their value.
struct TNumericReplacement {
  char32_t code;
  char16_t text;
};
constexpr TNumericReplacement kNumericReplacements[] = {
    {0x00, 0xFFFD}, {0x0D, 0x000D}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x83, 0x0192},
    {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020}, {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030},
    {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152}, {0x8D, 0x008D}, {0x8E, 0x017D}, {0x8F, 0x008F},
    {0x90, 0x0090}, {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
    {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A},
    {0x9C, 0x0153}, {0x9D, 0x009D}, {0x9E, 0x017E}, {0x9F, 0x0178},
};

// Code points a document may not hold: the common decoders (Python's html
// module among them) drop them, so the plain alternative carries no control
// characters from a reference.
bool IsDroppedCodePoint(char32_t c) {
  if ((c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F)) return true;
  if (c >= 0x7F && c <= 0x9F) return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  return (c & 0xFFFE) == 0xFFFE;  // U+xFFFE and U+xFFFF of every plane
}

QString FromCodePoint(char32_t c) {
  return QString::fromUcs4(&c, 1);
}

// "&#...;" and "&#x...;": the decoded text, or a null string when the
// digits are not a number of that base.
QString DecodeNumeric(const QString &body) {
  // body: the reference without "&#" and ";"
  int base = 10;
  qsizetype i = 0;
  if (!body.isEmpty() && (body[0] == u'x' || body[0] == u'X')) {
    base = 16;
    i = 1;
  }
  if (i >= body.size()) return QString();
  char32_t value = 0;
  bool tooBig = false;
  for (; i < body.size(); ++i) {
    const char16_t ch = body[i].unicode();
    int digit;
    if (ch >= u'0' && ch <= u'9')
      digit = ch - u'0';
    else if (base == 16 && ch >= u'a' && ch <= u'f')
      digit = ch - u'a' + 10;
    else if (base == 16 && ch >= u'A' && ch <= u'F')
      digit = ch - u'A' + 10;
    else
      return QString();
    if (!tooBig) {
      value = value * base + digit;
      if (value > 0x10FFFF) tooBig = true;
    }
  }
  if (tooBig || (value >= 0xD800 && value <= 0xDFFF)) return QString(QChar(0xFFFD));
  for (const TNumericReplacement &r : kNumericReplacements)
    if (r.code == value) return QString(QChar(r.text));
  if (IsDroppedCodePoint(value)) return QStringLiteral("");
  return FromCodePoint(value);
}

// The text the older HTML of the senders' editors gave a reference; empty
// when the reference is not one of these.
QString DecodeLegacyReference(const QString &reference) {
  if (reference == u"&nbsp;" || reference == u"&#160;") return QStringLiteral(" ");
  if (reference == u"&brkbar;") return QString(QChar(0xA6));
  if (reference == u"&hibar;") return QString(QChar(0xAF));
  return QString();
}

bool TagNameIs(const QString &upperTag, qsizetype start, const char *name) {
  const qsizetype n = qsizetype(std::strlen(name));
  if (upperTag.size() < start + n) return false;
  for (qsizetype k = 0; k < n; ++k)
    if (upperTag[start + k] != QLatin1Char(name[k])) return false;
  if (upperTag.size() == start + n) return true;
  const QChar next = upperTag[start + n];
  return next == u'>' || next == u'/' || next.isSpace();
}

}  // namespace

bool IsHTMLText(const QString &text) {
  QString lower = text;
  for (QChar &c : lower)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  return (lower.contains(u"<html") && lower.contains(u"</html>")) ||
         lower.contains(u"!doctype html");
}

QString DecodeHTMLEntity(const QString &reference) {
  const QString legacy = DecodeLegacyReference(reference);
  if (!legacy.isEmpty()) return legacy;
  if (reference.size() < 3 || reference.front() != u'&' || reference.back() != u';')
    return reference;
  const QString body = reference.mid(1, reference.size() - 2);
  if (body.front() == u'#') {
    const QString decoded = DecodeNumeric(body.mid(1));
    return decoded.isNull() ? reference : decoded;
  }
  const QByteArray name = body.toLatin1();
  if (name.size() != body.size() || name.contains('?')) return reference;
  const auto less = [](const TNamedReference &r, const char *n) {
    return std::strcmp(r.name, n) < 0;
  };
  const auto it = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences),
                                   name.constData(), less);
  if (it == std::end(kNamedReferences) || std::strcmp(it->name, name.constData()) != 0)
    return reference;
  return QString::fromUtf16(it->text);
}

QString HTMLToPlainText(const QString &html) {
  QString out;
  out.reserve(html.size());
  bool insideHead = false;
  bool insideScript = false;  // <script> or <style>: their contents are no text
  bool textSinceTag = false;
  const qsizetype n = html.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = html[i];
    if (c == u'<') {
      textSinceTag = false;
      qsizetype end = html.indexOf(u'>', i + 1);
      end = end < 0 ? n : end + 1;
      const QString tag = html.mid(i, end - i).toUpper();
      i = end;
      if (tag.startsWith(u"<BR")) {
        out += u"\r\n";
      } else if (tag == u"</TR>" || tag == u"</P>") {
        out += u"\r\n";
      } else if (tag == u"<HEAD>") {
        insideHead = true;
      } else if (tag == u"</HEAD>") {
        insideHead = false;
      } else if (TagNameIs(tag, 1, "SCRIPT") || TagNameIs(tag, 1, "STYLE")) {
        insideScript = true;
      } else if (TagNameIs(tag, 1, "/SCRIPT") || TagNameIs(tag, 1, "/STYLE")) {
        insideScript = false;
      }
      continue;
    }
    if (insideHead || insideScript) {
      ++i;
      continue;
    }
    if (c == u'&') {
      qsizetype end = i + 1;
      const qsizetype last = std::min(n, i + 9);
      while (end < last && html[end] != u';') ++end;
      if (end < last) ++end;  // take the ";"
      const QString taken = html.mid(i, end - i);
      i = end;
      out += taken.endsWith(u';') ? DecodeHTMLEntity(taken) : taken;
      continue;
    }
    if (c == u'\r') {
      ++i;
      continue;
    }
    if (c == u'\n') {
      ++i;
      while (i < n && html[i] == u' ') ++i;
      if (textSinceTag) out += u' ';
      continue;
    }
    out += c;
    textSinceTag = true;
    ++i;
  }
  return out;
}

int UTF8SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  if ((b & 0xFC) == 0xF8) return 5;
  if ((b & 0xFE) == 0xFC) return 6;
  return 0;
}

bool IsUTF8Text(const QByteArray &bytes) {
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  while (i < n) {
    const int len = UTF8SequenceLength(static_cast<unsigned char>(bytes[i]));
    if (len == 0 || i + len > n) return false;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}
