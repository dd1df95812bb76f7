// GLib names a member "signals", which Qt defines as a keyword: GMime first.
#include <gmime/gmime.h>

#include "imaging/mail/MsgEdit.h"

#include <fcntl.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "foundation/AnsiText.h"
#include "foundation/HTMLText.h"
#include "platform/LockedFile.h"
#include "platform/SharedFolder.h"

namespace {

bool gStrictCharsets = false;

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// GObject references released at the end of a scope.
template <typename T>
struct TRef {
  T *p = nullptr;
  explicit TRef(T *q = nullptr) : p(q) {}
  ~TRef() {
    if (p) g_object_unref(p);
  }
  TRef(const TRef &) = delete;
  TRef &operator=(const TRef &) = delete;
  T *get() const { return p; }
};

QByteArray Utf8(const QString &s) {
  return s.toUtf8();
}

QString FromUtf8(const char *s) {
  return s ? QString::fromUtf8(s) : QString();
}

// ---- Charsets ---------------------------------------------------------------

// Labels of Python's email package and of older mail readers that no
// library's alias list knows: the converter's name for each ("-" and "_"
// alike).
QByteArray TableName(QByteArray lower) {
  lower.replace('_', '-');
  static const QHash<QByteArray, QByteArray> names = {
      {"eucgb2312_cn", "GBK"},      {"gb_2312-80", "GBK"},        {"gb_2312", "GBK"},
      {"chinese", "GBK"},           {"iso-ir-58", "GBK"},         {"csiso58gb231280", "GBK"},
      {"x-gbk", "GBK"},             {"big5_tw", "BIG5"},          {"csbig5", "BIG5"},
      {"x-x-big5", "BIG5"},         {"x-sjis", "SHIFT_JIS"},      {"windows-31j", "CP932"},
      {"x-euc-jp", "EUC-JP"},       {"ks_c_5601", "EUC-KR"},      {"ks_c_5601-1989", "EUC-KR"},
      {"ksc5601", "EUC-KR"},        {"ksc_5601", "EUC-KR"},       {"iso-ir-149", "EUC-KR"},
      {"korean", "EUC-KR"},         {"csksc56011987", "EUC-KR"},  {"unicode-1-1-utf-7", "UTF-7"},
      {"unicode-1-1-utf-8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"}, {"x-mac-roman", "MACINTOSH"},
      {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"x-cp1250", "CP1250"}, {"x-cp1251", "CP1251"},
      {"x-cp1252", "CP1252"},       {"x-cp1253", "CP1253"},       {"x-cp1254", "CP1254"},
      {"x-cp1255", "CP1255"},       {"x-cp1256", "CP1256"},       {"x-cp1257", "CP1257"},
      {"x-cp1258", "CP1258"},       {"x-windows-874", "CP874"}};
  static const QHash<QByteArray, QByteArray> folded = [] {
    QHash<QByteArray, QByteArray> out;
    for (auto it = names.begin(); it != names.end(); ++it)
      out.insert(QByteArray(it.key()).replace('_', '-'), it.value());
    return out;
  }();
  return folded.value(lower);
}

bool ConverterKnows(const char *name) {
  iconv_t cd = g_mime_iconv_open("UTF-8", name);
  if (cd == (iconv_t)-1) return false;
  g_mime_iconv_close(cd);
  return true;
}

// The converter's name for a charset label as other writers put it in
// mail: the name the table above gives, else the label itself when the
// converter knows it, else the label with "_" read as "-" (Python's codec
// names: "koi8_r", "tis_620", "utf_7"), else a name of the same charset in
// ICU's alias list, which takes a label whatever its case, "-" and "_"
// (Python's, IANA's and the browsers' labels). An unknown label comes back
// as it stands, and the converter then refuses it.
QByteArray ResolveConverterName(const QByteArray &label) {
  if (label.isEmpty() || label.contains('\0')) return label;
  const QByteArray lower = label.toLower();
  if (const QByteArray name = TableName(lower); !name.isEmpty()) return name;
  if (ConverterKnows(label.constData())) return label;
  QByteArray folded = lower;
  folded.replace('_', '-');
  if (folded != lower && ConverterKnows(folded.constData())) return folded;
  UErrorCode error = U_ZERO_ERROR;
  const uint16_t aliases = ucnv_countAliases(label.constData(), &error);
  if (U_FAILURE(error) || aliases == 0) return label;
  for (const char *standard : {"MIME", "IANA"}) {
    error = U_ZERO_ERROR;
    const char *name = ucnv_getStandardName(label.constData(), standard, &error);
    if (U_SUCCESS(error) && name && ConverterKnows(name)) return name;
  }
  for (uint16_t k = 0; k < aliases; ++k) {
    error = U_ZERO_ERROR;
    const char *name = ucnv_getAlias(label.constData(), k, &error);
    if (U_SUCCESS(error) && name && ConverterKnows(name)) return name;
  }
  return label;
}

// ResolveConverterName, remembered per label (a mail names a few charsets
// many times over; a hostile one many, so the memory is bounded).
QByteArray ConverterName(const char *label) {
  thread_local QHash<QByteArray, QByteArray> known;
  const QByteArray key = QByteArray(label).trimmed();
  if (const auto it = known.constFind(key); it != known.constEnd()) return *it;
  if (known.size() >= 256) known.clear();
  const QByteArray name = ResolveConverterName(key);
  known.insert(key, name);
  return name;
}

// Converts strictly with iconv; False when the charset is unknown or a
// character (byte) has no counterpart.
bool Convert(const char *to, const char *from, const QByteArray &in, QByteArray &out) {
  iconv_t cd = g_mime_iconv_open(ConverterName(to).constData(), ConverterName(from).constData());
  if (cd == (iconv_t)-1) return false;
  out.clear();
  out.reserve(in.size() * 2 + 16);
  char *inbuf = const_cast<char *>(in.constData());
  size_t inleft = size_t(in.size());
  char buffer[8192];
  bool ok = true;
  for (;;) {
    char *outbuf = buffer;
    size_t outleft = sizeof buffer;
    const size_t rc = iconv(cd, inleft ? &inbuf : nullptr, &inleft, &outbuf, &outleft);
    out.append(buffer, qsizetype(sizeof buffer - outleft));
    if (rc != size_t(-1)) {
      if (inleft == 0) {
        // flush the shift state
        outbuf = buffer;
        outleft = sizeof buffer;
        iconv(cd, nullptr, nullptr, &outbuf, &outleft);
        out.append(buffer, qsizetype(sizeof buffer - outleft));
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    ok = false;
    break;
  }
  g_mime_iconv_close(cd);
  return ok;
}

// Bytes of a text part without a usable charset: UTF-8 when well-formed,
// else Windows-1252.
QString DecodeUndeclared(const QByteArray &bytes) {
  return IsUTF8Text(bytes) ? QString::fromUtf8(bytes) : AnsiToString(bytes);
}

QString DecodeText(const QByteArray &bytes, const QString &charset) {
  const QByteArray cs = charset.trimmed().toLatin1();
  if (cs.isEmpty()) return DecodeUndeclared(bytes);
  const QByteArray lower = cs.toLower();
  if (lower == "utf-8" || lower == "utf8") {
    if (IsUTF8Text(bytes)) return QString::fromUtf8(bytes);
    return DecodeUndeclared(bytes);
  }
  QByteArray utf8;
  if (Convert("UTF-8", cs.constData(), bytes, utf8)) return QString::fromUtf8(utf8);
  return DecodeUndeclared(bytes);
}

// The text in the charset; False (and no bytes) when the charset cannot
// hold it.
bool EncodeText(const QString &text, const QString &charset, QByteArray &bytes) {
  const QByteArray lower = charset.trimmed().toLatin1().toLower();
  if (lower.isEmpty() || lower == "utf-8" || lower == "utf8") {
    bytes = text.toUtf8();
    return true;
  }
  return Convert(lower.constData(), "UTF-8", text.toUtf8(), bytes);
}

QString NormalizeLineBreaks(const QString &text) {
  QString out;
  out.reserve(text.size() + text.size() / 32);
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c == u'\r') {
      out += u"\r\n";
      if (i + 1 < n && text[i + 1] == u'\n') ++i;
    } else if (c == u'\n') {
      out += u"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// CR LF, then lone CR and lone LF, become ", ".
QString OneLine(const QString &text) {
  QString s = text;
  s.replace(QStringLiteral("\r\n"), QStringLiteral(", "));
  s.replace(u'\r', QStringLiteral(", "));
  s.replace(u'\n', QStringLiteral(", "));
  s.remove(QChar(0));
  return s;
}

bool IsLineBreak(QChar c) {
  return c == u'\r' || c == u'\n';
}
bool IsBlank(QChar c) {
  return c == u' ' || c == u'\t';
}

// Unfolding of a header field: a line break (CR LF, or a lone CR or LF)
// followed by a blank or tab goes; the blank or tab stays.
QString Unfold(const QString &text) {
  QString out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (IsLineBreak(text[i])) {
      qsizetype next = i + 1;
      if (text[i] == u'\r' && next < n && text[next] == u'\n') ++next;
      if (next < n && IsBlank(text[next])) {
        i = next - 1;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A display name is a phrase of a structured field: a run of white space
// that holds a fold stands for one blank, as other readers take it.
QString UnfoldPhrase(const QString &text) {
  QString out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    if (!IsBlank(text[i]) && !IsLineBreak(text[i])) {
      out += text[i++];
      continue;
    }
    qsizetype end = i;
    bool folded = false;
    while (end < n && (IsBlank(text[end]) || IsLineBreak(text[end]))) {
      if (IsLineBreak(text[end]) && end + 1 < n && IsBlank(text[end + 1])) folded = true;
      ++end;
    }
    out += folded ? QStringLiteral(" ") : text.mid(i, end - i);
    i = end;
  }
  return out;
}

bool HasNonAscii(const QString &s) {
  for (QChar c : s)
    if (c.unicode() >= 0x80) return true;
  return false;
}

// ---- Header words ---------------------------------------------------------------
//
// Encoded words (RFC 2047) and parameter values (RFC 2231) are decoded here
// from the raw fields: every encoded word on its own, the bytes of adjacent
// words of one charset joined before they are converted, so that a
// character split between two words survives.

bool IsWsp(char c) {
  return c == ' ' || c == '\t';
}

// A raw field value unfolded (its line breaks go, the blanks and tabs after
// them stay), without the white space around it.
QByteArray UnfoldRaw(const QByteArray &raw) {
  QByteArray out;
  out.reserve(raw.size());
  for (const char c : raw)
    if (c != '\r' && c != '\n') out += c;
  return out.trimmed();
}

// The same without the white space before the value and the line end
// after it: blanks and tabs at its end stay.
QByteArray UnfoldRawKeepingTheEnd(const QByteArray &raw) {
  QByteArray out;
  out.reserve(raw.size());
  for (const char c : raw)
    if (c != '\r' && c != '\n' && (!out.isEmpty() || !IsWsp(c))) out += c;
  return out;
}

struct TEncodedWord {
  QByteArray charset;  // without its language
  QByteArray bytes;
  qsizetype end = 0;  // just behind the closing "?="
};

bool IsCharsetChar(char c) {
  return c > 0x20 && c < 0x7F && !strchr("?=\"()<>@,;:/[]\\", c);
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The encoded word "=?charset?B?text?=" or "=?charset?Q?text?=" that starts
// at pos, or nullopt when none does: text that merely looks alike stays text.
std::optional<TEncodedWord> EncodedWordAt(const QByteArray &text, qsizetype pos) {
  const qsizetype n = text.size();
  if (pos + 1 >= n || text[pos] != '=' || text[pos + 1] != '?') return std::nullopt;
  qsizetype p = pos + 2;
  while (p < n && IsCharsetChar(text[p])) ++p;
  if (p + 2 >= n || text[p] != '?' || text[p + 2] != '?') return std::nullopt;
  const char kind = char(text[p + 1] | 0x20);
  if (kind != 'b' && kind != 'q') return std::nullopt;
  TEncodedWord word;
  word.charset = text.mid(pos + 2, p - pos - 2);
  const qsizetype star = word.charset.indexOf('*');
  if (star >= 0) word.charset.truncate(star);
  if (word.charset.isEmpty()) return std::nullopt;
  const qsizetype start = p + 3;
  qsizetype end = start;
  while (end < n && text[end] > 0x20 && text[end] < 0x7F && text[end] != '?') ++end;
  if (end + 1 >= n || text[end] != '?' || text[end + 1] != '=') return std::nullopt;
  const QByteArray encoded = text.mid(start, end - start);
  if (kind == 'b') {
    qsizetype letters = 0;
    while (letters < encoded.size() && IsBase64Char(encoded[letters])) ++letters;
    qsizetype padding = letters;
    while (padding < encoded.size() && encoded[padding] == '=') ++padding;
    // Padding may be missing, but nothing may follow it.
    if (padding != encoded.size() || padding - letters > 2 || letters % 4 == 1) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(encoded.left(letters),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    word.bytes = decoded.decoded;
  } else {
    for (qsizetype i = 0; i < encoded.size(); ++i) {
      const char c = encoded[i];
      if (c == '_') {
        word.bytes += ' ';
      } else if (c == '=' && i + 2 < encoded.size() && HexValue(encoded[i + 1]) >= 0 &&
                 HexValue(encoded[i + 2]) >= 0) {
        word.bytes += char(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
        i += 2;
      } else {
        word.bytes += c;
      }
    }
  }
  word.end = end + 2;
  return word;
}

// Text with its encoded words decoded. The white space between two encoded
// words goes; everything else stays as written, its 8-bit bytes read as
// UTF-8 when well-formed, else as Windows-1252.
QString DecodeHeaderWords(const QByteArray &text) {
  QString out;
  QByteArray plain;
  QByteArray charset;  // of the encoded bytes not yet converted
  QByteArray encoded;
  auto flushPlain = [&] {
    if (!plain.isEmpty()) out += DecodeUndeclared(plain);
    plain.clear();
  };
  auto flushEncoded = [&] {
    if (!charset.isEmpty()) out += DecodeText(encoded, QString::fromLatin1(charset));
    charset.clear();
    encoded.clear();
  };
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    if (const auto word = EncodedWordAt(text, i)) {
      flushPlain();
      if (charset.compare(word->charset, Qt::CaseInsensitive) != 0) flushEncoded();
      charset = word->charset;
      encoded += word->bytes;
      i = word->end;
      qsizetype next = i;
      while (next < n && IsWsp(text[next])) ++next;
      if (next > i && EncodedWordAt(text, next)) i = next;
      continue;
    }
    flushEncoded();
    plain += text[i++];
  }
  flushPlain();
  flushEncoded();
  return out;
}

// Moves i from the "(" that opens a comment (nested, with quoted pairs) to
// its closing ")", or to the last byte when it is not closed.
void SkipComment(const QByteArray &field, qsizetype &i) {
  const qsizetype n = field.size();
  int depth = 1;
  for (++i; i < n && depth > 0; ++i) {
    if (field[i] == '\\')
      ++i;
    else if (field[i] == '(')
      ++depth;
    else if (field[i] == ')')
      --depth;
  }
  --i;
}

// The display name of the first mailbox of an address field written as
// "name <address>": quoted text keeps its blanks and tabs, elsewhere a run
// of white space or a comment stands for one blank, and encoded words are
// decoded as in unstructured text. nullopt when the first mailbox has no
// angle brackets; else angle tells where its "<" stands.
std::optional<QString> DisplayNameOf(const QByteArray &field, qsizetype *angle = nullptr) {
  QList<QPair<QByteArray, bool>> pieces;  // (text, quoted)
  QByteArray unquoted;
  auto blank = [&] {
    if ((!unquoted.isEmpty() || !pieces.isEmpty()) && !unquoted.endsWith(' ')) unquoted += ' ';
  };
  const qsizetype n = field.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char c = field[i];
    if (IsWsp(c)) {
      blank();
    } else if (c == '(') {
      SkipComment(field, i);
      blank();
    } else if (c == '"') {
      if (!unquoted.isEmpty()) pieces.append({unquoted, false});
      unquoted.clear();
      QByteArray quoted;
      for (++i; i < n && field[i] != '"'; ++i) {
        if (field[i] == '\\' && i + 1 < n) ++i;
        quoted += field[i];
      }
      pieces.append({quoted, true});
    } else if (c == '<') {
      if (angle) *angle = i;
      while (unquoted.endsWith(' ')) unquoted.chop(1);
      if (!unquoted.isEmpty()) pieces.append({unquoted, false});
      QString name;
      for (const auto &piece : pieces) name += DecodeHeaderWords(piece.first);
      return name;
    } else if (c == ':') {  // a group: its mailboxes follow
      pieces.clear();
      unquoted.clear();
    } else if (c == ',' || c == ';') {
      if (!pieces.isEmpty() || !unquoted.trimmed().isEmpty()) return std::nullopt;
      unquoted.clear();
    } else {
      unquoted += c;
    }
  }
  return std::nullopt;
}

// An address field as text: a mailbox "name <address>" with its display
// name decoded as DisplayNameOf does and quoted where it holds specials, a
// bare address and a group's name as written with their encoded words
// decoded.
QString DecodeAddressField(const QByteArray &field) {
  auto mailbox = [](const QByteArray &item) -> QString {
    qsizetype angle = -1;
    const std::optional<QString> name = DisplayNameOf(item, &angle);
    if (!name) return DecodeHeaderWords(item.trimmed());
    qsizetype close = item.indexOf('>', angle);
    if (close < 0) close = item.size();
    const QString address = DecodeHeaderWords(item.mid(angle + 1, close - angle - 1).trimmed());
    if (name->isEmpty()) return u'<' + address + u'>';
    static const QRegularExpression specials(QStringLiteral("[\\]\\[()<>@,;:\\\\\".]"));
    QString shown = *name;
    if (specials.match(shown).hasMatch()) {
      shown.replace(u'\\', QStringLiteral("\\\\"));
      shown.replace(u'"', QStringLiteral("\\\""));
      shown = u'"' + shown + u'"';
    }
    return shown + QStringLiteral(" <") + address + u'>';
  };
  QString out;
  const qsizetype n = field.size();
  qsizetype start = 0;
  bool inAngle = false;
  for (qsizetype i = 0; i <= n; ++i) {
    const char c = i < n ? field[i] : ',';
    if (i < n && c == '"') {
      for (++i; i < n && field[i] != '"'; ++i)
        if (field[i] == '\\') ++i;
      continue;
    }
    if (i < n && c == '(') {
      SkipComment(field, i);
      continue;
    }
    if (c == '<') inAngle = true;
    if (c == '>') inAngle = false;
    if (inAngle && i < n) continue;
    if (c != ',' && c != ':' && c != ';') continue;
    const QByteArray item = field.mid(start, i - start).trimmed();
    start = i + 1;
    if (!item.isEmpty()) {
      if (!out.isEmpty() && !out.endsWith(u' ')) out += u' ';
      out += c == ':' ? DecodeHeaderWords(item) : mailbox(item);
    }
    if (i < n) out += QChar::fromLatin1(c);
  }
  return out;
}

// A parameter of a Content-Type or Content-Disposition field, in the form
// that comes first: RFC 2231 sections (their bytes joined, then converted
// by the charset the first one names) or a plain value (its encoded words
// decoded).
std::optional<QString> ParameterOf(const QByteArray &field, const QByteArray &name) {
  struct TSection {
    int Number;
    bool Extended;
    QByteArray Value;
  };
  std::vector<TSection> sections;
  std::optional<QByteArray> plain;
  bool plainFirst = false;
  const qsizetype n = field.size();
  qsizetype i = 0;
  auto skipValue = [&] {  // to the next ";" outside quotes
    while (i < n && field[i] != ';') {
      if (field[i] == '"') {
        for (++i; i < n && field[i] != '"'; ++i)
          if (field[i] == '\\') ++i;
      }
      ++i;
    }
  };
  skipValue();  // the type
  while (i < n) {
    ++i;  // the ";"
    const qsizetype start = i;
    while (i < n && field[i] != '=' && field[i] != ';') ++i;
    const QByteArray attribute = field.mid(start, i - start).trimmed().toLower();
    if (i >= n || field[i] != '=') continue;
    ++i;
    while (i < n && IsWsp(field[i])) ++i;
    QByteArray value;
    if (i < n && field[i] == '"') {
      for (++i; i < n && field[i] != '"'; ++i) {
        if (field[i] == '\\' && i + 1 < n) ++i;
        value += field[i];
      }
      if (i < n) ++i;  // the closing quote
      skipValue();
    } else {
      const qsizetype valueStart = i;
      skipValue();
      value = field.mid(valueStart, i - valueStart).trimmed();
    }
    if (attribute == name) {
      if (!plain) plain = value;
      plainFirst = plainFirst || sections.empty();
      continue;
    }
    if (!attribute.startsWith(name + '*')) continue;
    QByteArray rest = attribute.mid(name.size() + 1);
    TSection section{0, false, value};
    if (rest.endsWith('*') || rest.isEmpty()) {
      section.Extended = true;
      if (!rest.isEmpty()) rest.chop(1);
    }
    if (!rest.isEmpty()) {
      bool ok = false;
      section.Number = rest.toInt(&ok);
      if (!ok || section.Number < 0) continue;
    }
    sections.push_back(section);
  }
  // In order of their numbers; of two with one number the first counts.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const TSection &a, const TSection &b) { return a.Number < b.Number; });
  sections.erase(std::unique(sections.begin(), sections.end(),
                             [](const TSection &a, const TSection &b) { return a.Number == b.Number; }),
                 sections.end());
  if (!plainFirst && !sections.empty() && sections[0].Number == 0) {
    QByteArray bytes;
    QByteArray charset;
    for (size_t k = 0; k < sections.size() && sections[k].Number == int(k); ++k) {
      QByteArray value = sections[k].Value;
      if (!sections[k].Extended) {
        bytes += value;
        continue;
      }
      if (k == 0) {
        const qsizetype first = value.indexOf('\'');
        const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
        if (second >= 0) {
          charset = value.left(first);
          value = value.mid(second + 1);
        }
      }
      for (qsizetype j = 0; j < value.size(); ++j) {
        if (value[j] == '%' && j + 2 < value.size() && HexValue(value[j + 1]) >= 0 &&
            HexValue(value[j + 2]) >= 0) {
          bytes += char(HexValue(value[j + 1]) * 16 + HexValue(value[j + 2]));
          j += 2;
        } else {
          bytes += value[j];
        }
      }
    }
    return charset.isEmpty() ? DecodeHeaderWords(bytes)
                             : DecodeText(bytes, QString::fromLatin1(charset));
  }
  if (plain) return DecodeHeaderWords(*plain);
  return std::nullopt;
}

// The fields that hold addresses.
bool IsAddressField(const QString &name) {
  static const char *const fields[] = {
      "Sender",        "Reply-To",        "To",        "Cc",        "Bcc",       "Resent-From",
      "Resent-Sender", "Resent-Reply-To", "Resent-To", "Resent-Cc", "Resent-Bcc"};
  for (const char *f : fields)
    if (name.compare(QLatin1String(f), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// ---- Parts ------------------------------------------------------------------

int CountAttachments(const TMsgMessage *msg) {
  int n = 0;
  for (const TMsgPart &p : msg->Parts)
    if (p.Kind == TMsgPart::AttachmentPart) ++n;
  return n;
}

int FindOrCreateContainer(TMsgMessage *msg) {
  int index = MsgFindTextPart(msg, kMsgAlternativePart);
  if (index >= 0) return index;
  TMsgPart container;
  container.ContentType = QStringLiteral("multipart/alternative");
  msg->Parts.push_back(container);
  return int(msg->Parts.size()) - 1;
}

int FindOrCreateTextPart(TMsgMessage *msg, int kind) {
  int index = MsgFindTextPart(msg, kind);
  if (index >= 0) return index;
  const int container = FindOrCreateContainer(msg);
  TMsgPart part;
  part.ContentType =
      kind == kMsgPlainPart ? QStringLiteral("text/plain") : QStringLiteral("text/html");
  part.Parent = container;
  msg->Parts.push_back(part);
  return int(msg->Parts.size()) - 1;
}

void MoveBodyToPlainPart(TMsgMessage *msg) {
  const int index = FindOrCreateTextPart(msg, kMsgPlainPart);
  msg->Parts[size_t(index)].Text = msg->Body;
  msg->Parts[size_t(index)].Charset = msg->Charset;
  msg->Body.clear();
}

QString LastPathComponent(const QString &path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(cut + 1);
}

// The longest file name the file systems take, in bytes (UTF-8).
constexpr qsizetype kMaxFileNameBytes = 255;

// A name's stem and extension (from its last dot, unless the name begins
// with it). An "extension" too long to keep in a shortened name counts as
// part of the stem.
std::pair<QString, QString> SplitExtension(const QString &name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot <= 0 || name.mid(dot).toUtf8().size() > kMaxFileNameBytes / 4) return {name, QString()};
  return {name.left(dot), name.mid(dot)};
}

// The stem, shortened by whole characters where the name would be longer
// than a file name may be (counted in the UTF-8 bytes it is written in),
// followed by the tail. When not even its first character fits (a letter
// with hundreds of accents, emoji joined into one), that character is cut
// between its code points, so that the name never shrinks to its extension
// alone. The grapheme finder is only a preference: Qt's splits emoji into
// their surrogates where the text also holds some Indic or Thai letters, so
// a cut is never made inside a code point whatever it says.
QString FittedFileName(const QString &stem, const QString &tail) {
  const qsizetype room = kMaxFileNameBytes - tail.toUtf8().size();
  if (stem.toUtf8().size() <= room) return stem + tail;
  // The longest beginning of whole code points that fits.
  qsizetype fit = 0;
  for (qsizetype bytes = 0; fit < stem.size();) {
    const char32_t c = stem[fit].unicode();
    const bool pair =
        QChar::isHighSurrogate(c) && fit + 1 < stem.size() && stem[fit + 1].isLowSurrogate();
    bytes += pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (bytes > room) break;
    fit += pair ? 2 : 1;
  }
  auto insidePair = [&stem](qsizetype at) {
    return at > 0 && at < stem.size() && stem[at - 1].isHighSurrogate() &&
           stem[at].isLowSurrogate();
  };
  // Back from there to the end of a character, if one ends on the way.
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, stem);
  characters.setPosition(fit);
  qsizetype cut = characters.isAtBoundary() ? fit : characters.toPreviousBoundary();
  while (cut > 0 && insidePair(cut)) cut = characters.toPreviousBoundary();
  if (cut <= 0) cut = fit;
  // A name does not end in blanks the shortening left there.
  while (cut > 1 && stem[cut - 1].isSpace()) --cut;
  return stem.left(cut) + tail;
}

// A file name no other attachment part of the message has: "logo.png",
// then "logo-2.png", "logo-3.png", ...
QString DistinctFileName(const TMsgMessage *msg, const QString &name) {
  auto taken = [msg](const QString &candidate) {
    for (const TMsgPart &p : msg->Parts)
      if (p.Kind == TMsgPart::AttachmentPart && p.FileName == candidate) return true;
    return false;
  };
  if (!taken(name)) return name;
  for (int n = 2;; ++n) {
    const QString candidate = MsgNumberedFileName(name, n);
    if (!taken(candidate)) return candidate;
  }
}

// The name in ASCII: German umlauts and sharp s spelt out, accents
// dropped, anything else (and the angle brackets that end a Content-ID)
// an underscore.
QString AsciiFileName(const QString &name) {
  static const QHash<QChar, QString> spelt = {
      {u'ä', QStringLiteral("ae")}, {u'ö', QStringLiteral("oe")}, {u'ü', QStringLiteral("ue")},
      {u'Ä', QStringLiteral("Ae")}, {u'Ö', QStringLiteral("Oe")}, {u'Ü', QStringLiteral("Ue")},
      {u'ß', QStringLiteral("ss")}};
  QString out;
  for (QChar c : name) {
    if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
      out += (c == u'<' || c == u'>') ? u'_' : c;
    } else if (const auto it = spelt.constFind(c); it != spelt.constEnd()) {
      out += *it;
    } else {
      const QString base = QString(c).normalized(QString::NormalizationForm_D);
      out += !base.isEmpty() && base[0].unicode() >= 0x20 && base[0].unicode() < 0x7F ? base[0]
                                                                                      : u'_';
    }
  }
  return out;
}

// Why the file cannot be a page's picture (Error: the errno); nullopt when
// it can.
std::optional<TMsgPictureLeftOut> PictureFileRefusal(const QString &path) {
  const QFileInfo info(path);
  if (!info.exists()) return TMsgPictureLeftOut{TMsgPictureLeftOut::Unreadable, path, ENOENT};
  // A folder, a pipe or a device is not opened.
  if (!info.isFile()) return TMsgPictureLeftOut{TMsgPictureLeftOut::Unreadable, path, EINVAL};
  QFile f(path);
  errno = 0;
  if (!f.open(QIODevice::ReadOnly))
    return TMsgPictureLeftOut{TMsgPictureLeftOut::Unreadable, path, errno ? errno : EIO};
  errno = 0;
  const QByteArray head = f.read(16);
  if (f.error() != QFileDevice::NoError)
    return TMsgPictureLeftOut{TMsgPictureLeftOut::Unreadable, path, errno ? errno : EIO};
  if (!MsgIsPictureData(head)) return TMsgPictureLeftOut{TMsgPictureLeftOut::NotAPicture, path, 0};
  return std::nullopt;
}

// MsgAddAttachmentFile, telling in *why (when given) why a picture was
// refused.
int AddAttachmentFile(TMsgMessage *msg, const QString &path, const QString &name, bool isInline,
                      TMsgPictureLeftOut *why) {
  for (const TMsgPart &p : msg->Parts)
    if (p.Kind == TMsgPart::AttachmentPart && p.StoredPath == path) return kMsgOk;
  if (isInline) {
    // A page's picture reference must not carry a user's other files into
    // a mass mailing.
    if (const auto refusal = PictureFileRefusal(path)) {
      if (why) *why = *refusal;
      return kMsgNoAttachment;
    }
  } else if (const QFileInfo info(path); !info.exists() || !info.isFile()) {
    return kMsgNoAttachment;
  }
  if (MsgFindTextPart(msg, kMsgPlainPart) < 0) MoveBodyToPlainPart(msg);
  TMsgPart part;
  part.Kind = TMsgPart::AttachmentPart;
  part.FileName = MsgSafeFileName(LastPathComponent(name.isEmpty() ? path : name));
  if (isInline) {
    // The name is the Content-ID too, and header values stay ASCII.
    part.FileName = DistinctFileName(msg, AsciiFileName(part.FileName));
    part.ContentId = part.FileName;
  }
  part.StoredPath = path;
  msg->Parts.push_back(part);
  return kMsgOk;
}

// ---- Embedding pictures -------------------------------------------------------

// A URL with a scheme ("http:", "data:", "mailto:", any case; one letter is a
// drive), or a network path: left as it stands.
bool IsNonLocalReference(const QString &value) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]+:"));
  if (value.startsWith(u"//") || value.startsWith(u"\\\\")) return true;
  return scheme.match(value).hasMatch();
}

// The text with its character references decoded; with dropBreaks,
// without tabs and line breaks too.
QString DecodeCharacterReferences(QStringView raw, bool dropBreaks) {
  QString out;
  out.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const QChar c = raw[i];
    if (dropBreaks && (c == u'\t' || c == u'\r' || c == u'\n')) continue;
    if (c == u'&') {
      const qsizetype semicolon = raw.mid(i, 33).indexOf(u';') + i;
      if (semicolon > i) {
        const QString reference = raw.mid(i, semicolon - i + 1).toString();
        const QString decoded = DecodeHTMLEntity(reference);
        if (decoded != reference) {
          out += decoded;
          i = semicolon;
          continue;
        }
      }
    }
    out += c;
  }
  return out;
}

// The text with the characters that would end or change an attribute value
// in any quoting written as character references.
QString EscapedAttributeText(const QString &text) {
  return text.toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;"));
}

// ---- The HTML's pictures written beside it -----------------------------------

bool IsHtmlSpace(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// An attribute value as the page reads it: character references decoded,
// and without the white space a URL drops.
QString AttributeText(QStringView raw) {
  return DecodeCharacterReferences(raw, true).trimmed();
}

// A value for an attribute in double quotes that the page reads as the
// text itself.
QString QuotedAttribute(const QString &text) {
  return u'"' + EscapedAttributeText(text) + u'"';
}

// A value in the HTML that names a picture: where it stands, its quotes
// included, and what it says.
struct TPictureReference {
  qsizetype start = 0;
  qsizetype end = 0;
  QString text;
  bool imgSource = false;  // the src of an <img>
};

// The src and background values of the HTML's tags (double-quoted,
// single-quoted or bare), and the first <base href>. Comments, scripts and
// style sheets hold no tags.
struct TPictureReferences {
  std::vector<TPictureReference> values;
  std::optional<QString> base;
};

TPictureReferences PictureReferences(const QString &html) {
  TPictureReferences out;
  const QStringView text(html);
  const qsizetype n = html.size();
  qsizetype i = 0;
  while (i < n && (i = html.indexOf(u'<', i)) >= 0) {
    if (text.mid(i, 4) == u"<!--") {
      const qsizetype close = html.indexOf(u"-->", i + 4);
      i = close < 0 ? n : close + 3;
      continue;
    }
    qsizetype p = i + 1;
    if (p >= n || !((html[p] >= u'a' && html[p] <= u'z') || (html[p] >= u'A' && html[p] <= u'Z'))) {
      i = p;
      continue;
    }
    while (p < n && !IsHtmlSpace(html[p]) && html[p] != u'/' && html[p] != u'>') ++p;
    const QString tag = html.mid(i + 1, p - i - 1).toLower();
    while (p < n && html[p] != u'>') {
      if (IsHtmlSpace(html[p]) || html[p] == u'/') {
        ++p;
        continue;
      }
      const qsizetype nameStart = p++;  // a name may begin with "="
      while (p < n && !IsHtmlSpace(html[p]) && html[p] != u'/' && html[p] != u'>' &&
             html[p] != u'=')
        ++p;
      const QStringView name = text.mid(nameStart, p - nameStart);
      qsizetype q = p;
      while (q < n && IsHtmlSpace(html[q])) ++q;
      if (q >= n || html[q] != u'=') continue;
      ++q;
      while (q < n && IsHtmlSpace(html[q])) ++q;
      const qsizetype start = q;
      QStringView raw;
      if (q < n && (html[q] == u'"' || html[q] == u'\'')) {
        const qsizetype close = html.indexOf(html[q], q + 1);
        if (close < 0) return out;
        raw = text.mid(q + 1, close - q - 1);
        p = close + 1;
      } else {
        while (q < n && !IsHtmlSpace(html[q]) && html[q] != u'>') ++q;
        raw = text.mid(start, q - start);
        p = q;
      }
      if (name.compare(u"src", Qt::CaseInsensitive) == 0 ||
          name.compare(u"background", Qt::CaseInsensitive) == 0)
        out.values.push_back({start, p, AttributeText(raw),
                              tag == u"img" && name.compare(u"src", Qt::CaseInsensitive) == 0});
      else if (tag == u"base" && !out.base && name.compare(u"href", Qt::CaseInsensitive) == 0)
        out.base = AttributeText(raw);
    }
    i = p;
    if (tag == u"script" || tag == u"style") {
      const qsizetype close = html.indexOf(QStringLiteral("</") + tag, i, Qt::CaseInsensitive);
      i = close < 0 ? n : close;
    }
  }
  return out;
}

// The page's pictures in the folder taken into the message as inline
// parts, each <img> naming its part by "cid:"; one that cannot be taken is
// named by nothing and told in *leftOut.
int EmbedImages(TMsgMessage *msg, QString &html, const QString &folder,
                std::vector<TMsgPictureLeftOut> *leftOut) {
  static const QString key = QStringLiteral("src=");
  // Only the <img> sources an HTML reader finds: none inside another
  // attribute's value, a comment, a script or a style sheet.
  QSet<qsizetype> sources;
  for (const TPictureReference &reference : PictureReferences(html).values)
    if (reference.imgSource) sources.insert(reference.start);
  QString out;
  out.reserve(html.size());
  int result = kMsgOk;
  qsizetype pos = 0;
  const qsizetype n = html.size();
  while (pos < n) {
    const qsizetype at = html.indexOf(key, pos, Qt::CaseInsensitive);
    if (at < 0) {
      out += QStringView(html).mid(pos);
      break;
    }
    qsizetype p = at + key.size();
    out += QStringView(html).mid(pos, p - pos);
    pos = p;
    while (p < n && html[p] == u' ') out += html[p++];
    pos = p;
    if (n - p <= 1 || !sources.contains(p)) continue;
    qsizetype valueStart = p;
    qsizetype valueEnd;
    const bool quoted = html[p] == u'"' || html[p] == u'\'';
    if (quoted) {
      out += html[p];
      valueStart = p + 1;
      valueEnd = html.indexOf(html[p], valueStart);
    } else {
      valueEnd = html.indexOf(u'>', valueStart);
    }
    if (valueEnd < 0) continue;
    const QString value = html.mid(valueStart, valueEnd - valueStart);
    pos = valueEnd;
    // The path as the page reads it (an editor writes "&" as "&amp;").
    QString path = DecodeCharacterReferences(value, true);
    if (path.isEmpty() || IsNonLocalReference(path)) {
      out += value;
      continue;
    }
    path.replace(u'\\', u'/');
    if (!path.startsWith(u'/')) path = folder + u'/' + path;
    path.replace(QStringLiteral("%20"), QStringLiteral(" "), Qt::CaseInsensitive);
    TMsgPictureLeftOut why;
    if (AddAttachmentFile(msg, path, QString(), true, &why) != kMsgOk) {
      // Named by nothing: a "cid:" of its name could name another picture
      // of that name, and the folder the page is placed in may hold a file
      // of that name.
      result = kMsgNoAttachment;
      if (!quoted) out += QStringLiteral("\"\"");
      if (leftOut && std::none_of(leftOut->begin(), leftOut->end(),
                                  [&](const auto &told) { return told.Name == why.Name; }))
        leftOut->push_back(why);
      continue;
    }
    QString name;
    for (const TMsgPart &part : msg->Parts)
      if (part.Kind == TMsgPart::AttachmentPart && part.StoredPath == path) name = part.FileName;
    out += EscapedAttributeText(QStringLiteral("cid:") + name);
  }
  html = out;
  return result;
}

// The base of the links in a web archive without any location.
const QUrl &NoBase() {
  static const QUrl base(QStringLiteral("thismessage:/"));
  return base;
}

QString UrlKey(const QUrl &url) {
  return url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments)
      .toString(QUrl::FullyEncoded);
}

// The ways a Content-Location reads: as it stands, without the white space
// of its folds, and, last, with character references decoded (writers that
// put a src attribute's text there as it stood in the HTML).
QStringList LocationReadings(const QString &location, const QString &joined) {
  QStringList out;
  if (!location.isEmpty()) out << location;
  if (!joined.isEmpty()) out << joined;
  if (!out.isEmpty()) {
    const QString decoded = DecodeCharacterReferences(out.constLast(), false);
    if (!out.contains(decoded)) out << decoded;
  }
  return out;
}

// A location's readings resolved against the first base around it; the
// bases around it when it has none.
QList<QUrl> Located(const QStringList &readings, const QList<QUrl> &outer) {
  if (readings.isEmpty()) return outer;
  QList<QUrl> out;
  for (const QString &reading : readings) out << outer.first().resolved(QUrl(reading));
  return out;
}

// The pictures of a message by what its HTML may call them: the
// Content-ID, and each reading of the Content-Location resolved against
// the locations around the part (the message's, the containers', each
// part's own) and against the HTML's base. The readings as mail unfolds
// them come first: a key is taken by the first part that gives it.
class TPictureFinder {
 public:
  TPictureFinder(const TMsgMessage *msg, int htmlIndex, const std::optional<QString> &baseTag)
      : FMsg(msg) {
    const std::vector<QList<QUrl>> bases = PartBases();
    FHtmlBases = htmlIndex >= 0 ? bases[size_t(htmlIndex)] : QList<QUrl>{NoBase()};
    if (baseTag && !baseTag->isEmpty())
      for (QUrl &base : FHtmlBases) base = base.resolved(QUrl(*baseTag));
    for (int reading = 0; reading < 3; ++reading) {
      for (size_t i = 0; i < msg->Parts.size(); ++i) {
        const TMsgPart &part = msg->Parts[i];
        if (part.Kind != TMsgPart::AttachmentPart) continue;
        if (reading == 0 && !part.ContentId.isEmpty() && !FById.contains(part.ContentId))
          FById.insert(part.ContentId, int(i));
        const QStringList readings =
            LocationReadings(part.ContentLocation, part.ContentLocationJoined);
        if (reading >= readings.size()) continue;
        const TFound found{int(i), readings[reading], false, {}};
        auto add = [&](const QUrl &url) {
          const QString key = UrlKey(url);
          if (!FByLocation.contains(key)) FByLocation.insert(key, found);
        };
        add(bases[i][reading]);
        for (const QUrl &base : FHtmlBases) add(base.resolved(QUrl(readings[reading])));
      }
    }
  }

  struct TFound {
    int part = -1;
    QString location;  // the reading it was found by; for a "cid:" its first
    bool byId = false;
    QString address;  // a location's reference resolved against the page's base
  };

  TFound Find(const QString &reference) const {
    if (reference.startsWith(u"cid:", Qt::CaseInsensitive)) {
      // As it stands, with its escapes decoded, and each without blanks at
      // its ends, as a Content-ID is read.
      const QString id = reference.mid(4);
      const QString decoded = QUrl::fromPercentEncoding(id.toUtf8());
      int part = -1;
      for (const QString &key : {id, decoded, id.trimmed(), decoded.trimmed()})
        if (part < 0) part = FById.value(key, -1);
      if (part < 0) return {};
      const TMsgPart &p = FMsg->Parts[size_t(part)];
      return {
          part, LocationReadings(p.ContentLocation, p.ContentLocationJoined).value(0), true, {}};
    }
    if (reference.isEmpty()) return {};
    for (const QUrl &base : FHtmlBases) {
      const QUrl address = base.resolved(QUrl(reference));
      if (const auto it = FByLocation.constFind(UrlKey(address)); it != FByLocation.constEnd()) {
        TFound found = *it;
        found.address = address.toString(QUrl::FullyEncoded);
        return found;
      }
    }
    return {};
  }

 private:
  // The bases of every part's contents: its own location (or the
  // locations around it), "thismessage:/" at the top.
  std::vector<QList<QUrl>> PartBases() const {
    const QList<QUrl> top =
        Located(LocationReadings(FMsg->ContentLocation, FMsg->ContentLocationJoined), {NoBase()});
    std::vector<QList<QUrl>> bases;
    bases.reserve(FMsg->Parts.size());
    for (size_t i = 0; i < FMsg->Parts.size(); ++i) {
      const TMsgPart &part = FMsg->Parts[i];
      const bool inside = part.Parent >= 0 && size_t(part.Parent) < i;
      bases.push_back(Located(LocationReadings(part.ContentLocation, part.ContentLocationJoined),
                              inside ? bases[size_t(part.Parent)] : top));
    }
    return bases;
  }

  const TMsgMessage *FMsg;
  QList<QUrl> FHtmlBases;
  QHash<QString, int> FById;
  QHash<QString, TFound> FByLocation;
};

// A part's content: read from its file when it was made from one. False
// with errno set otherwise.
bool ReadPartContent(const TMsgPart &part, QByteArray &data) {
  data = part.Data;
  if (part.StoredPath.isEmpty()) return true;
  QFile in(part.StoredPath);
  errno = 0;
  if (!in.open(QIODevice::ReadOnly)) {
    if (errno == 0) errno = EIO;
    return false;
  }
  data = in.readAll();
  if (in.error() == QFileDevice::NoError) return true;
  if (errno == 0) errno = EIO;
  return false;
}

// The folder a page's pictures are written into, which may hold files of
// others' (a reopened job keeps its attachments, inline pictures and
// folders of parts of one name there). Each picture gets a name that
// nothing in the folder has, in any case of its letters, numbered as
// pictures of one name are; it is written whole under a temporary name
// and takes its name only while nothing has it, so nothing in the folder
// is ever replaced or removed but what was written here.
class TPictureFolder {
 public:
  TPictureFolder(const QString &folder, const QString &pageName)
      : FDir(platform::OpenFolderNoFollow(folder)), FOpenError(errno) {
    FTaken.insert(pageName.toLower());
    QList<platform::TFolderEntry> entries;
    if (FDir.valid() && !platform::ListFolderAt(FDir.get(), &entries)) {
      FOpenError = errno;
      FDir.reset();
    }
    for (const platform::TFolderEntry &entry : entries) FTaken.insert(entry.Name.toLower());
  }

  // The name the bytes were written under; nullopt with errno set when
  // they could not be written.
  std::optional<QString> Write(const QString &name, const QByteArray &data) {
    if (!FDir.valid()) {
      errno = FOpenError;
      return std::nullopt;
    }
    QString temp;
    platform::UniqueFd fd(
        platform::CreateTemporaryFileAt(FDir.get(), QStringLiteral(".picture-"), &temp));
    if (!fd.valid()) return std::nullopt;
    bool ok = platform::WriteAllFd(fd.get(), data) && ::fdatasync(fd.get()) == 0;
    int error = errno;
    fd.reset();
    while (ok) {
      const QString free = FreeName(name);
      if (platform::RenameAt(FDir.get(), temp, FDir.get(), free, platform::TPlaceMode::NoReplace)) {
        FWritten << free;
        return free;
      }
      // Taken since the folder was read: the next number.
      if (errno != EEXIST) {
        error = errno;
        ok = false;
      }
    }
    ::unlinkat(FDir.get(), QFile::encodeName(temp).constData(), 0);
    errno = error;
    return std::nullopt;
  }

  // Removes what was written here (when the page itself cannot be).
  void RemoveWritten() {
    for (const QString &name : std::as_const(FWritten))
      ::unlinkat(FDir.get(), QFile::encodeName(name).constData(), 0);
    FWritten.clear();
  }

 private:
  // The name, else the first of its numbered names, that is not taken; it
  // is taken from now on.
  QString FreeName(const QString &safe) {
    QString name = safe;
    int &n = FNumbered[safe.toLower()];  // the number its next copy tries
    for (n = std::max(n, 2); FTaken.contains(name.toLower()); ++n)
      name = MsgNumberedFileName(safe, n);
    FTaken.insert(name.toLower());
    return name;
  }

  platform::UniqueFd FDir;
  int FOpenError;
  QSet<QString> FTaken;
  QHash<QString, int> FNumbered;
  QStringList FWritten;
};

// ---- Writing ------------------------------------------------------------------

GMimeObject *BuildPart(const TMsgMessage *msg, size_t index, QString &error);

// Text that a reader could take for encoded words in part ("=?"), which
// GMime writes as it stands.
bool LooksEncoded(const QString &text) {
  return text.contains(QStringLiteral("=?"));
}

// Text that begins or ends with a blank or tab: GMime drops them.
bool HasOuterBlanks(const QString &text) {
  return !text.isEmpty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

// The text's UTF-8 bytes in pieces of whole characters, each at most
// limit bytes once encoded (a character longer than that on its own).
template <typename Encode>
QList<QByteArray> WholeCharacterPieces(const QString &text, qsizetype limit, Encode encode) {
  QList<QByteArray> pieces;
  QByteArray piece;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QByteArray bytes = text.mid(i, length).toUtf8();
    if (!piece.isEmpty() && encode(piece + bytes).size() > limit) {
      pieces.append(piece);
      piece.clear();
    }
    piece += bytes;
    i += length;
  }
  if (!piece.isEmpty() || pieces.isEmpty()) pieces.append(piece);
  return pieces;
}

// The text as UTF-8 encoded words of whole characters on folded lines,
// ready as a field's raw value.
QByteArray EncodedWordsRaw(const QString &text) {
  QByteArray raw;
  const auto base64 = [](const QByteArray &bytes) { return bytes.toBase64(); };
  for (const QByteArray &piece : WholeCharacterPieces(text, 56, base64))
    raw += " =?utf-8?b?" + base64(piece) + "?=\n";
  return raw;
}

// GMime makes encoded words of a word too long for a line, also of ASCII
// text; beside other text, readers differ on the blanks around them.
bool HasAsciiWords(const QByteArray &written) {
  return written.toLower().contains("=?us-ascii?");
}

// The display name as a quoted string, folded at its blanks where a line
// would grow long.
QByteArray QuotedNameRaw(const QString &name) {
  QByteArray quoted = name.toLatin1();
  quoted.replace('\\', "\\\\").replace('"', "\\\"");
  const QList<QByteArray> words = quoted.split(' ');
  QByteArray raw = " \"" + words.first();
  qsizetype line = raw.size() + 5;  // behind "From:"
  for (qsizetype i = 1; i < words.size(); ++i) {
    if (line + 1 + words[i].size() > 76) {
      raw += '\n';
      line = 0;
    }
    raw += ' ' + words[i];
    line += 1 + words[i].size();
  }
  return raw + '"';
}

// The display name as it is to be written where GMime's writing of it (the
// From field's raw value) does not serve; null where it does. GMime drops
// white space at a name's ends, writes tabs and runs of blanks that read
// as one blank, and keeps "=" as it stands in the encoded words it makes,
// where a reader takes "=" and two hex digits for a byte. Printable ASCII
// is then written as a quoted string, which every reader takes as it
// stands, other text as encoded words of our own; so is text that looks
// like encoded words (some readers decode those even between quotes).
QByteArray DisplayNameRaw(const QString &name, QByteArray written) {
  bool ascii = true;
  for (QChar c : name) ascii = ascii && ((c >= u' ' && c <= u'~') || c == u'\t');
  // Saved, GMime's folds keep the blank (KeepBlanksAtFolds).
  written.replace("\n\t", "\n ");
  if (!LooksEncoded(name) && !HasAsciiWords(written) &&
      DisplayNameOf(UnfoldRaw(written)).value_or(QString()) == name)
    return QByteArray();
  return ascii && !LooksEncoded(name) ? QuotedNameRaw(name) : EncodedWordsRaw(name);
}

// A parameter as RFC 2231 sections of its UTF-8 text, each on a folded
// line after a ";", to follow the value of a Content-* field.
QByteArray ExtendedParameterRaw(const QByteArray &name, const QString &text) {
  const auto percent = [](const QByteArray &bytes) {
    return bytes.toPercentEncoding("!#$&+-.^_`|~");
  };
  const QList<QByteArray> pieces = WholeCharacterPieces(text, 42, percent);
  QByteArray raw;
  for (qsizetype k = 0; k < pieces.size(); ++k) {
    raw += ";\n\t" + name + '*' + QByteArray::number(k) + "*=";
    if (k == 0) raw += "utf-8''";
    raw += percent(pieces[k]);
  }
  return raw;
}

void SetRawValue(GMimeHeaderList *headers, int index, const QByteArray &raw) {
  g_mime_header_set_raw_value(g_mime_header_list_get_header_at(headers, index), raw.constData());
}

int FieldIndex(GMimeHeaderList *headers, const char *name) {
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i)
    if (g_ascii_strcasecmp(g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i)),
                           name) == 0)
      return i;
  return -1;
}

GMimeDataWrapper *WrapperOf(const QByteArray &bytes) {
  TRef<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
  return g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT);
}

GMimeObject *BuildTextPart(const QString &subtype, const QString &text, QString charset) {
  // Canonical form of text: CRLF lines.
  const QString canonical = NormalizeLineBreaks(text);
  if (charset.isEmpty() && HasNonAscii(canonical)) charset = MsgChooseCharset(canonical);
  QByteArray bytes;
  if (!EncodeText(canonical, charset, bytes)) {
    // The declared charset cannot hold the text: keep the text, not the label.
    charset = QStringLiteral("utf-8");
    bytes = canonical.toUtf8();
  }
  GMimeTextPart *part = g_mime_text_part_new_with_subtype(Utf8(subtype).constData());
  if (!charset.isEmpty()) g_mime_text_part_set_charset(part, Utf8(charset).constData());
  TRef<GMimeDataWrapper> wrapper(WrapperOf(bytes));
  g_mime_part_set_content(GMIME_PART(part), wrapper.get());
  g_mime_part_set_content_encoding(
      GMIME_PART(part),
      g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
  return GMIME_OBJECT(part);
}

QString ContentTypeOfFile(const QString &name) {
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  return type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
}

// A mail carried as a message part travels unencoded (a message part may
// not be base64 or quoted-printable): its lines must fit SMTP, without NUL
// bytes or lone carriage returns. 7bit for ASCII, 8bit otherwise; nullopt
// when it does not fit.
std::optional<GMimeContentEncoding> MessagePartEncoding(const QByteArray &bytes) {
  bool ascii = true;
  qsizetype lineLength = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\0') return std::nullopt;
    if (c == '\r') {
      if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') return std::nullopt;
      continue;
    }
    if (c == '\n') {
      lineLength = 0;
      continue;
    }
    if (++lineLength > 998) return std::nullopt;
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  return ascii ? GMIME_CONTENT_ENCODING_7BIT : GMIME_CONTENT_ENCODING_8BIT;
}

GMimeObject *BuildAttachment(const TMsgPart &p, QString &error) {
  QString type = p.ContentType.isEmpty() ? ContentTypeOfFile(p.FileName) : p.ContentType;
  const qsizetype slash = type.indexOf(u'/');
  if (slash <= 0) type = QStringLiteral("application/octet-stream");
  // A file travels as base64: readers turn the line ends of 7-bit and
  // quoted-printable text into their own, and a file must arrive as sent.
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_BASE64;
  if (type.startsWith(u"message/", Qt::CaseInsensitive)) {
    QByteArray bytes = p.Data;
    if (!p.StoredPath.isEmpty()) {
      QFile in(p.StoredPath);
      bytes = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    if (const auto fits = MessagePartEncoding(bytes))
      encoding = *fits;
    else
      type = QStringLiteral("application/octet-stream");
  }
  const QByteArray major = Utf8(type.left(type.indexOf(u'/')));
  const QByteArray minor = Utf8(type.mid(type.indexOf(u'/') + 1));
  GMimePart *part = g_mime_part_new_with_type(major.constData(), minor.constData());
  TRef<GMimeStream> stream;
  if (!p.StoredPath.isEmpty()) {
    GError *err = nullptr;
    stream.p =
        g_mime_stream_fs_open(QFile::encodeName(p.StoredPath).constData(), O_RDONLY, 0, &err);
    if (!stream.p) {
      error = FromUtf8(err ? err->message : "open failed");
      if (err) g_error_free(err);
      g_object_unref(part);
      return nullptr;
    }
  } else {
    stream.p = g_mime_stream_mem_new_with_buffer(p.Data.constData(), size_t(p.Data.size()));
  }
  TRef<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  g_mime_object_set_disposition(GMIME_OBJECT(part), p.ContentId.isEmpty()
                                                        ? GMIME_DISPOSITION_ATTACHMENT
                                                        : GMIME_DISPOSITION_INLINE);
  g_mime_part_set_filename(part, Utf8(p.FileName).constData());
  if (!p.ContentId.isEmpty()) {
    // The bare name, as the documents of older installations carry it.
    g_mime_object_set_header(GMIME_OBJECT(part), "Content-ID",
                             Utf8(OneLine(p.ContentId)).constData(), nullptr);
  }
  g_mime_part_set_content_encoding(part, encoding);
  if (LooksEncoded(p.FileName)) {
    // GMime writes an ASCII name as it stands, and readers would decode
    // what looks like encoded words in it.
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(part));
    const QByteArray disposition = p.ContentId.isEmpty() ? "attachment" : "inline";
    SetRawValue(headers, FieldIndex(headers, "Content-Type"),
                ' ' + Utf8(type) + ExtendedParameterRaw("name", p.FileName) + '\n');
    SetRawValue(headers, FieldIndex(headers, "Content-Disposition"),
                ' ' + disposition + ExtendedParameterRaw("filename", p.FileName) + '\n');
  }
  return GMIME_OBJECT(part);
}

GMimeObject *BuildChildren(const TMsgMessage *msg, const QString &type, int parent,
                           QString &error) {
  const QString subtype = type.mid(type.indexOf(u'/') + 1);
  GMimeMultipart *multipart = g_mime_multipart_new_with_subtype(
      Utf8(subtype.isEmpty() ? QStringLiteral("mixed") : subtype).constData());
  for (size_t i = 0; i < msg->Parts.size(); ++i) {
    if (msg->Parts[i].Parent != parent) continue;
    GMimeObject *child = BuildPart(msg, i, error);
    if (!child) {
      g_object_unref(multipart);
      return nullptr;
    }
    g_mime_multipart_add(multipart, child);
    g_object_unref(child);
  }
  return GMIME_OBJECT(multipart);
}

GMimeObject *BuildPart(const TMsgMessage *msg, size_t index, QString &error) {
  const TMsgPart &p = msg->Parts[index];
  if (p.Kind == TMsgPart::AttachmentPart) return BuildAttachment(p, error);
  if (p.ContentType.startsWith(u"multipart/", Qt::CaseInsensitive))
    return BuildChildren(msg, p.ContentType, int(index), error);
  const qsizetype slash = p.ContentType.indexOf(u'/');
  const QString subtype = slash > 0 ? p.ContentType.mid(slash + 1) : QStringLiteral("plain");
  return BuildTextPart(subtype, p.Text, p.Charset);
}

GMimeObject *BuildBody(const TMsgMessage *msg, QString &error) {
  if (msg->Parts.empty()) {
    // One text part; the line that ends the body belongs to the file form.
    return BuildTextPart(QStringLiteral("plain"), msg->Body + QStringLiteral("\r\n"), msg->Charset);
  }
  std::vector<size_t> roots;
  for (size_t i = 0; i < msg->Parts.size(); ++i)
    if (msg->Parts[i].Parent < 0) roots.push_back(i);
  const QString type = msg->ContentType;
  if (type.startsWith(u"multipart/", Qt::CaseInsensitive)) {
    if (roots.size() == 1 && msg->Parts[roots[0]].Kind == TMsgPart::TextPart &&
        msg->Parts[roots[0]].ContentType.compare(type, Qt::CaseInsensitive) == 0)
      return BuildPart(msg, roots[0], error);
    return BuildChildren(msg, type, -1, error);
  }
  if (roots.size() == 1) return BuildPart(msg, roots[0], error);
  return BuildChildren(msg, QStringLiteral("multipart/mixed"), -1, error);
}

const char *const kOwnHeaders[] = {"From", "Subject", "MIME-Version", "Date", "X-Mailer"};

bool IsOwnHeader(const QString &name) {
  if (name.startsWith(u"Content-", Qt::CaseInsensitive)) return true;
  for (const char *h : kOwnHeaders)
    if (name.compare(QLatin1String(h), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// GMime folds an address list by putting a line break and a tab in place
// of the blank between two words, so that unfolding would give a tab where
// the name had a blank. The From field's folds keep the blank instead.
void KeepBlanksAtFolds(QByteArray &data) {
  qsizetype headerEnd = data.indexOf("\r\n\r\n");
  if (headerEnd < 0) headerEnd = data.size();
  bool inFrom = false;
  for (qsizetype line = 0; line < headerEnd;) {
    qsizetype next = data.indexOf("\r\n", line);
    if (next < 0 || next > headerEnd) next = headerEnd;
    const char first = data[line];
    if (first == ' ' || first == '\t') {
      if (inFrom && first == '\t') data[line] = ' ';
    } else {
      inFrom = next - line >= 5 && qstrnicmp(data.constData() + line, "From:", 5) == 0;
    }
    line = next + 2;
  }
}

GMimeMessage *BuildMessage(const TMsgMessage *msg, QString &error) {
  GMimeMessage *message = g_mime_message_new(TRUE);
  GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  if (!msg->FromAddress.isEmpty() || !msg->FromName.isEmpty()) {
    InternetAddress *from = internet_address_mailbox_new(Utf8(msg->FromName).constData(),
                                                         Utf8(msg->FromAddress).constData());
    internet_address_list_add(g_mime_message_get_from(message), from);
    g_object_unref(from);
    const int index = FieldIndex(headers, "From");
    const QByteArray name =
        index < 0
            ? QByteArray()
            : DisplayNameRaw(msg->FromName, g_mime_header_get_raw_value(
                                                g_mime_header_list_get_header_at(headers, index)));
    if (!name.isNull()) SetRawValue(headers, index, name + " <" + Utf8(msg->FromAddress) + ">\n");
  }
  g_mime_message_set_subject(message, Utf8(msg->Subject).constData(), nullptr);
  const int subject = FieldIndex(headers, "Subject");
  if (subject >= 0 && (LooksEncoded(msg->Subject) || HasOuterBlanks(msg->Subject) ||
                       HasAsciiWords(g_mime_header_get_raw_value(
                           g_mime_header_list_get_header_at(headers, subject)))))
    SetRawValue(headers, subject, EncodedWordsRaw(msg->Subject));
  GDateTime *now = g_date_time_new_now_local();
  g_mime_message_set_date(message, now);
  g_date_time_unref(now);
  for (const auto &h : msg->Headers) {
    g_mime_object_append_header(GMIME_OBJECT(message), Utf8(h.first).constData(),
                                Utf8(h.second).constData(), nullptr);
    if (LooksEncoded(h.second) && !IsAddressField(h.first))
      SetRawValue(headers, g_mime_header_list_get_count(headers) - 1, EncodedWordsRaw(h.second));
  }
  GMimeObject *body = BuildBody(msg, error);
  if (!body) {
    g_object_unref(message);
    return nullptr;
  }
  g_mime_message_set_mime_part(message, body);
  g_object_unref(body);
  return message;
}

// ---- Reading ------------------------------------------------------------------

// The file form without the SMTP data framing: when the bytes end in a lone
// "." line, that line goes and doubled leading dots lose one.
GByteArray *Unframe(const QByteArray &bytes) {
  const char *d = bytes.constData();
  const qsizetype n = bytes.size();
  qsizetype end = -1;  // where the "." line starts
  if (bytes.endsWith("\r\n.\r\n") || bytes.endsWith("\n.\n"))
    end = n - (bytes.endsWith("\r\n") ? 3 : 2);
  else if (bytes.endsWith("\r\n.") || bytes.endsWith("\n."))
    end = n - 1;
  else if (bytes == ".\r\n" || bytes == ".\n" || bytes == ".")
    end = 0;
  GByteArray *out = g_byte_array_sized_new(guint(n));
  if (end < 0) {
    g_byte_array_append(out, reinterpret_cast<const guint8 *>(d), guint(n));
    return out;
  }
  qsizetype i = 0;
  while (i < end) {
    // i is at a line start
    if (d[i] == '.' && i + 1 < end && d[i + 1] == '.') ++i;
    const char *nl = static_cast<const char *>(memchr(d + i, '\n', size_t(end - i)));
    const qsizetype lineEnd = nl ? (nl - d) + 1 : end;
    g_byte_array_append(out, reinterpret_cast<const guint8 *>(d + i), guint(lineEnd - i));
    i = lineEnd;
  }
  return out;
}

QByteArray DecodedContent(GMimePart *part) {
  GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
  if (!wrapper) return QByteArray();
  TRef<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(wrapper, mem.get());
  GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return QByteArray(reinterpret_cast<const char *>(array->data), qsizetype(array->len));
}

QString MimeTypeOf(GMimeObject *object) {
  GMimeContentType *type = g_mime_object_get_content_type(object);
  if (!type) return QStringLiteral("text/plain");
  return (FromUtf8(g_mime_content_type_get_media_type(type)) + u'/' +
          FromUtf8(g_mime_content_type_get_media_subtype(type)))
      .toLower();
}

QString CharsetOf(GMimeObject *object) {
  GMimeContentType *type = g_mime_object_get_content_type(object);
  return type ? FromUtf8(g_mime_content_type_get_parameter(type, "charset")) : QString();
}

bool IsAttachmentDisposition(GMimeObject *object) {
  const char *disposition = g_mime_object_get_disposition(object);
  return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// The mail as the parser reads it: GMime's fields know their offsets in it.
struct TSource {
  const char *data = nullptr;
  qsizetype size = 0;
};

// A field's raw value (from behind its colon, folds and the line end
// included). GMime's value ends at a NUL byte in the field; the rest of the
// field is then taken from the mail itself, so that nothing after a NUL is
// lost (the NUL bytes go with the control characters once decoded).
QByteArray RawValueOf(GMimeHeader *header, const TSource &source, bool *cut = nullptr) {
  if (cut) *cut = false;
  const char *raw = g_mime_header_get_raw_value(header);
  QByteArray value(raw ? raw : "");
  const gint64 offset = g_mime_header_get_offset(header);
  if (!source.data || offset < 0 || offset >= source.size) return value;
  const char *end = source.data + source.size;
  const char *colon = static_cast<const char *>(
      memchr(source.data + offset, ':', size_t(end - source.data - offset)));
  if (!colon) return value;
  const char *start = colon + 1;
  if (end - start <= value.size() || start[value.size()] != '\0' ||
      memcmp(start, value.constData(), size_t(value.size())) != 0)
    return value;
  // To the line end that no blank or tab follows.
  QByteArray whole;
  const char *p = start;
  for (; p < end; ++p) {
    if (*p == '\n' && (p + 1 == end || !IsWsp(p[1]))) break;
    whole += *p;
  }
  if (cut) *cut = true;
  return whole;
}

QByteArray RawValueOfField(GMimeHeaderList *headers, const char *name, const TSource &source) {
  GMimeHeader *header = g_mime_header_list_get_header(headers, name);
  return header ? RawValueOf(header, source) : QByteArray();
}

// The unfolded raw value of the object's first field of the name.
QByteArray RawField(GMimeHeaderList *headers, const char *name, const TSource &source,
                    bool *cut = nullptr) {
  if (cut) *cut = false;
  GMimeHeader *header = g_mime_header_list_get_header(headers, name);
  return header ? UnfoldRaw(RawValueOf(header, source, cut)) : QByteArray();
}

// The file name a part's sender gave it: the Content-Disposition field's
// "filename", else the Content-Type field's "name".
QString FileNameOf(GMimeObject *object, const TSource &source) {
  GMimeHeaderList *headers = g_mime_object_get_header_list(object);
  const std::optional<QString> name =
      ParameterOf(RawField(headers, "Content-Disposition", source), "filename");
  if (name && !name->isEmpty()) return *name;
  return ParameterOf(RawField(headers, "Content-Type", source), "name").value_or(QString());
}

// A Content-ID value: a writer puts one holding other than ASCII in
// encoded words, the whole value being words; a value that only holds
// something like an encoded word among other text stays as written.
QString ContentIdOf(QByteArray raw) {
  raw = raw.trimmed();
  if (raw.startsWith('<') && raw.endsWith('>')) raw = raw.mid(1, raw.size() - 2).trimmed();
  const qsizetype n = raw.size();
  for (qsizetype i = 0; i < n;) {
    const auto word = EncodedWordAt(raw, i);
    if (!word) return DecodeUndeclared(raw);
    i = word->end;
    while (i < n && IsWsp(raw[i])) ++i;
  }
  return DecodeHeaderWords(raw);
}

// The object's Content-Location, its encoded words decoded (also among
// other text, as Python's email package reads them): as mail unfolds it,
// which keeps the blank a writer folded at, and without the white space of
// its folds, for a long address broken anywhere. Which one a web archive
// meant is for its HTML to tell.
void ReadContentLocation(GMimeObject *object, const TSource &source, QString &location,
                         QString &joined) {
  GMimeHeader *field =
      g_mime_header_list_get_header(g_mime_object_get_header_list(object), "Content-Location");
  if (!field) return;
  const QByteArray raw = RawValueOf(field, source);
  location = DecodeHeaderWords(UnfoldRaw(raw));
  QByteArray value;
  const qsizetype n = raw.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (raw[i] != '\r' && raw[i] != '\n') {
      value += raw[i];
      continue;
    }
    while (i + 1 < n && (raw[i + 1] == '\r' || raw[i + 1] == '\n' || IsWsp(raw[i + 1]))) ++i;
  }
  joined = DecodeHeaderWords(value.trimmed());
  if (joined == location) joined.clear();
}

// A part that is no multipart, below the part of index parent.
void AddLeafPart(TMsgMessage *msg, GMimeObject *object, int parent, const TSource &source) {
  const QString type = MimeTypeOf(object);
  TMsgPart part;
  part.Parent = parent;
  part.ContentType = type;
  if (GMIME_IS_PART(object)) {
    GMimePart *mimePart = GMIME_PART(object);
    const bool isText =
        (type == u"text/plain" || type == u"text/html") && !IsAttachmentDisposition(object);
    if (isText) {
      part.Kind = TMsgPart::TextPart;
      part.Charset = CharsetOf(object);
      part.Text = NormalizeLineBreaks(DecodeText(DecodedContent(mimePart), part.Charset));
    } else {
      part.Kind = TMsgPart::AttachmentPart;
      part.Data = DecodedContent(mimePart);
      part.FileName = MsgSafeFileName(FileNameOf(object, source));
      GMimeHeaderList *headers = g_mime_object_get_header_list(object);
      part.ContentId = ContentIdOf(RawField(headers, "Content-ID", source));
    }
    ReadContentLocation(object, source, part.ContentLocation, part.ContentLocationJoined);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    // An attached mail stays a file of its own.
    part.Kind = TMsgPart::AttachmentPart;
    GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner) {
      TRef<GMimeStream> mem(g_mime_stream_mem_new());
      g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.get());
      GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
      part.Data = QByteArray(reinterpret_cast<const char *>(array->data), qsizetype(array->len));
    }
    // The name the sender gave the attached mail.
    const QString name = FileNameOf(object, source);
    part.FileName = name.isEmpty() ? QStringLiteral("message.eml") : MsgSafeFileName(name);
  } else {
    return;
  }
  msg->Parts.push_back(part);
}

GMimeParserOptions *ReadingOptions();

// ---- Nesting beyond the parser's depth ---------------------------------------
//
// GMime parses multiparts nested up to 1,024 levels; a multipart at that
// depth gets no parts, its body stays unparsed as its prologue. To find
// where that body ends, GMime compares each of its lines with the boundary
// of every container around it, a thousand comparisons a line; in a mail
// nested deeper that body is nearly the whole mail, and it is parsed again
// (AddParsedParts). So a parse stops where it passes that depth. The
// body's end is found here, at its first line that GMime takes for the
// boundary of a container around it; the mail is parsed again with the
// body cut out, and the body set as the prologue GMime would have made of
// it. The stopped parses read at most about as much as the mail holds;
// then GMime reads the rest as it does.

// A mail or part as parsed, and the bytes it was parsed from.
struct TParsed {
  TRef<GMimeStream> stream;  // holds the bytes
  TRef<GMimeObject> object;
  TSource source;
};

// A multipart in a parsed tree: the part indexes that lead to it from the
// top (a message part's message, and a message's part, counting as the
// only part) and the boundaries of the containers around it.
struct TDeepest {
  GMimeObject *multipart = nullptr;
  std::vector<int> path;
  QList<QByteArray> boundaries;
};

gint64 FirstFieldOffset(GMimeObject *object);

// The only part of a message or a message part, or a multipart's part.
GMimeObject *PartOf(GMimeObject *object, int index) {
  if (GMIME_IS_MULTIPART(object))
    return index < g_mime_multipart_get_count(GMIME_MULTIPART(object))
               ? g_mime_multipart_get_part(GMIME_MULTIPART(object), index)
               : nullptr;
  if (index > 0) return nullptr;
  if (GMIME_IS_MESSAGE(object)) return g_mime_message_get_mime_part(GMIME_MESSAGE(object));
  if (GMIME_IS_MESSAGE_PART(object))
    return GMIME_OBJECT(g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)));
  return nullptr;
}

// The multipart without parts whose first field stands at the offset.
TDeepest FindMultipart(GMimeObject *top, gint64 fields) {
  struct TFrame {
    GMimeObject *object;
    int next;
  };
  std::vector<TFrame> frames{{top, 0}};
  while (!frames.empty()) {
    TFrame &frame = frames.back();
    if (frame.next == 0 && GMIME_IS_MULTIPART(frame.object) &&
        g_mime_multipart_get_count(GMIME_MULTIPART(frame.object)) == 0 &&
        FirstFieldOffset(frame.object) == fields) {
      TDeepest found;
      found.multipart = frame.object;
      for (size_t i = 0; i + 1 < frames.size(); ++i) {
        found.path.push_back(frames[i].next - 1);
        if (GMIME_IS_MULTIPART(frames[i].object))
          found.boundaries.append(
              QByteArray(g_mime_multipart_get_boundary(GMIME_MULTIPART(frames[i].object))));
      }
      return found;
    }
    if (GMimeObject *part = PartOf(frame.object, frame.next++))
      frames.push_back({part, 0});
    else
      frames.pop_back();
  }
  return {};
}

// The object the path leads to from the top.
GMimeObject *FollowPath(GMimeObject *top, const std::vector<int> &path) {
  GMimeObject *object = top;
  for (size_t i = 0; object && i < path.size(); ++i) object = PartOf(object, path[i]);
  return object;
}

gint64 FirstFieldOffset(GMimeObject *object) {
  GMimeHeaderList *headers = g_mime_object_get_header_list(object);
  return g_mime_header_list_get_count(headers) > 0
             ? g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0))
             : -1;
}

// Where the body of the object begins: behind its last field and the empty
// line that ends the fields (GMime begins the body without that line where
// a line that is no field follows the fields).
qsizetype BodyStart(GMimeObject *object, const TSource &source) {
  GMimeHeaderList *headers = g_mime_object_get_header_list(object);
  const int count = g_mime_header_list_get_count(headers);
  if (count == 0) return -1;
  const gint64 offset =
      g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, count - 1));
  if (offset < 0 || offset >= source.size) return -1;
  const char *data = source.data;
  qsizetype p = qsizetype(offset);
  for (;;) {  // to the line end that no blank or tab follows
    const char *nl = static_cast<const char *>(memchr(data + p, '\n', size_t(source.size - p)));
    if (!nl) return -1;
    p = nl - data + 1;
    if (p == source.size || !IsWsp(data[p])) break;
  }
  if (p < source.size && data[p] == '\n') return p + 1;
  if (p + 1 < source.size && data[p] == '\r' && data[p + 1] == '\n') return p + 2;
  return p;
}

// The first line from pos on that GMime takes for one of the boundaries:
// "--" and a boundary, or "--", a boundary and "--", followed by nothing
// but blanks, tabs and CRs; the end of the source when there is none.
qsizetype BoundaryLine(const TSource &source, qsizetype pos, const QList<QByteArray> &boundaries) {
  const auto lwsp = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::unordered_set<std::string_view> known;
  std::set<qsizetype> lwspEnded;  // lengths of boundaries ending in white space
  for (const QByteArray &b : boundaries) {
    known.insert(std::string_view(b.constData(), size_t(b.size())));
    if (!b.isEmpty() && lwsp(b.back())) lwspEnded.insert(b.size());
  }
  const auto isKnown = [&](const char *p, qsizetype n) {
    return known.count(std::string_view(p, size_t(n))) > 0;
  };
  const char *data = source.data;
  for (qsizetype line = pos; line < source.size;) {
    const char *nl =
        static_cast<const char *>(memchr(data + line, '\n', size_t(source.size - line)));
    const qsizetype end = nl ? nl - data : source.size;
    const char *l = data + line;
    const qsizetype length = end - line;
    if (length >= 2 && l[0] == '-' && l[1] == '-') {
      qsizetype t = length;
      while (lwsp(l[t - 1])) --t;
      if (isKnown(l + 2, t - 2) ||
          (t >= 4 && l[t - 1] == '-' && l[t - 2] == '-' && isKnown(l + 2, t - 4)))
        return line;
      for (auto n = lwspEnded.upper_bound(t - 2); n != lwspEnded.end() && *n <= length - 2; ++n)
        if (isKnown(l + 2, *n)) return line;
    }
    line = end + 1;
  }
  return source.size;
}

// A multipart's body set aside: where it stood and the prologue it makes.
struct TSetAside {
  std::vector<int> path;
  gint64 fields = -1;  // the multipart's first field's offset
  std::optional<QByteArray> prologue;
};

struct TStop {
  GMimeStream *stream = nullptr;
  gint64 after = 0;    // depths passed before are known
  gint64 fields = -1;  // where the multipart's fields begin
  gint64 read = 0;     // how far the parser had read
};

// The stop of the parse running on this thread, if it is to stop.
thread_local TStop *tStop = nullptr;

void StopPassingTheDepth(gint64 offset, GMimeParserWarning code, const gchar *, gpointer) {
  TStop *stop = tStop;
  if (!stop || code != GMIME_CRIT_NESTING_OVERFLOW || stop->fields >= 0 || offset < stop->after)
    return;
  stop->fields = offset;
  stop->read = g_mime_stream_tell(stop->stream);
  g_mime_stream_set_bounds(stop->stream, 0, stop->read);
}

// The reading options with the warning that tells where a parse passes the
// parser's depth.
GMimeParserOptions *StoppingOptions() {
  static GMimeParserOptions *options = [] {
    GMimeParserOptions *o = g_mime_parser_options_clone(ReadingOptions());
    g_mime_parser_options_set_warning_callback(o, StopPassingTheDepth, nullptr);
    return o;
  }();
  return options;
}

// The bytes parsed as a mail or a part; with stop, the parse ends where it
// passes the parser's depth. The bytes stay the caller's.
std::unique_ptr<TParsed> ParseOnce(GByteArray *bytes, bool message, TStop *stop) {
  auto parsed = std::make_unique<TParsed>();
  parsed->stream.p = g_mime_stream_mem_new_with_byte_array(bytes);
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(parsed->stream.get()), FALSE);
  parsed->source = {reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len)};
  GMimeParserOptions *options = stop ? StoppingOptions() : ReadingOptions();
  if (stop) stop->stream = parsed->stream.get();
  tStop = stop;
  TRef<GMimeParser> parser(g_mime_parser_new_with_stream(parsed->stream.get()));
  if (message) {
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    parsed->object.p = GMIME_OBJECT(g_mime_parser_construct_message(parser.get(), options));
  } else {
    parsed->object.p = g_mime_parser_construct_part(parser.get(), options);
  }
  tStop = nullptr;
  if (!parsed->object.get()) return nullptr;
  return parsed;
}

// The prologue GMime makes of a multipart's body: none when empty, else
// without the line break that goes with the boundary line behind it (two
// bytes when that line ends in CR LF, one else, none at the end of the
// mail), CR LF made LF.
std::optional<QByteArray> PrologueOf(const TSource &source, qsizetype start,
                                     qsizetype boundaryLine) {
  if (boundaryLine == start) return std::nullopt;
  qsizetype end = boundaryLine;
  if (boundaryLine < source.size) {
    const char *nl = static_cast<const char *>(
        memchr(source.data + boundaryLine, '\n', size_t(source.size - boundaryLine)));
    const qsizetype lineEnd = nl ? nl - source.data : source.size;
    const qsizetype lineBreak = lineEnd > boundaryLine && source.data[lineEnd - 1] == '\r' ? 2 : 1;
    if (end - start >= lineBreak) end -= lineBreak;
  }
  QByteArray prologue(source.data + start, end - start);
  return prologue.replace("\r\n", "\n");
}

// Sets aside the body of the multipart where the stopped parse passed the
// parser's depth; false when that multipart is not as expected. start and
// end tell what of the source the body takes.
bool SetAside(const TParsed &parsed, const TStop &stop, std::vector<TSetAside> &aside,
              qsizetype &start, qsizetype &end) {
  const TDeepest deepest = FindMultipart(parsed.object.get(), stop.fields);
  if (!deepest.multipart) return false;
  const TSource &source = parsed.source;
  start = BodyStart(deepest.multipart, source);
  if (start < 0 || start > stop.read) return false;
  // What the parser read of the body must be what stands there, but for
  // the end of the line where it stopped (its line break may have gone).
  if (const char *read = g_mime_multipart_get_prologue(GMIME_MULTIPART(deepest.multipart))) {
    const QByteArray there = PrologueOf({source.data, stop.read}, start, stop.read).value_or("");
    const qsizetype common = std::min(qsizetype(strlen(read)), there.size()) - 2;
    if (common > 0 && memcmp(read, there.constData(), size_t(common)) != 0) return false;
  }
  end = BoundaryLine(source, start, deepest.boundaries);
  aside.push_back({deepest.path, stop.fields, PrologueOf(source, start, end)});
  return true;
}

// Each body set aside as the prologue of its multipart, which stands where
// it stood, without parts or a prologue of its own.
bool PutBack(const TParsed &parsed, const std::vector<TSetAside> &aside) {
  for (const TSetAside &a : aside) {
    GMimeObject *there = FollowPath(parsed.object.get(), a.path);
    if (!there || !GMIME_IS_MULTIPART(there) ||
        g_mime_multipart_get_count(GMIME_MULTIPART(there)) > 0 ||
        FirstFieldOffset(there) != a.fields ||
        g_mime_multipart_get_prologue(GMIME_MULTIPART(there)))
      return false;
    if (a.prologue) g_mime_multipart_set_prologue(GMIME_MULTIPART(there), a.prologue->constData());
  }
  return true;
}

// The bytes (taken over) parsed as a mail or a part, bodies beyond the
// parser's depth set aside.
std::unique_ptr<TParsed> ParseMime(GByteArray *bytes, bool message) {
  std::vector<TSetAside> aside;
  GByteArray *current = bytes;
  gint64 stoppedRead = 0;
  std::unique_ptr<TParsed> parsed;
  bool asGMimeReads = false;
  for (;;) {
    TStop stop;
    stop.after = aside.empty() ? 0 : aside.back().fields + 1;
    parsed = ParseOnce(current, message, stoppedRead <= gint64(bytes->len) ? &stop : nullptr);
    if (!parsed || stop.fields < 0) break;
    stoppedRead += stop.read;
    qsizetype start = 0;
    qsizetype end = 0;
    if (!SetAside(*parsed, stop, aside, start, end)) {
      asGMimeReads = true;
      break;
    }
    GByteArray *cut = g_byte_array_sized_new(guint(qsizetype(current->len) - (end - start)));
    g_byte_array_append(cut, current->data, guint(start));
    g_byte_array_append(cut, current->data + end, guint(qsizetype(current->len) - end));
    parsed.reset();
    if (current != bytes) g_byte_array_free(current, TRUE);
    current = cut;
  }
  if (parsed ? !PutBack(*parsed, aside) : !aside.empty()) asGMimeReads = true;
  if (asGMimeReads) {
    parsed.reset();
    if (current != bytes) g_byte_array_free(current, TRUE);
    current = bytes;
    parsed = ParseOnce(bytes, message, nullptr);
  }
  if (current != bytes) g_byte_array_free(bytes, TRUE);
  if (!parsed) {
    g_byte_array_free(current, TRUE);
    return nullptr;
  }
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(parsed->stream.get()), TRUE);
  return parsed;
}

// The body of a multipart at the parser's depth parsed again on its own,
// as a part with the multipart's Content-Type.
std::unique_ptr<TParsed> ReparseCutMultipart(GMimeObject *object, const TSource &source) {
  GMimeMultipart *multipart = GMIME_MULTIPART(object);
  const char *prologue = g_mime_multipart_get_prologue(multipart);
  if (g_mime_multipart_get_count(multipart) > 0 || !prologue || !*prologue) return nullptr;
  GMimeHeaderList *headers = g_mime_object_get_header_list(object);
  GMimeHeader *type = g_mime_header_list_get_header(headers, "Content-Type");
  if (!type) return nullptr;
  const QByteArray head = "Content-Type:" + RawValueOf(type, source).trimmed() + "\n\n";
  GByteArray *bytes = g_byte_array_sized_new(guint(size_t(head.size()) + strlen(prologue)));
  g_byte_array_append(bytes, reinterpret_cast<const guint8 *>(head.constData()),
                      guint(head.size()));
  g_byte_array_append(bytes, reinterpret_cast<const guint8 *>(prologue), guint(strlen(prologue)));
  auto reparsed = ParseMime(bytes, false);
  if (!reparsed || !GMIME_IS_MULTIPART(reparsed->object.get()) ||
      g_mime_multipart_get_count(GMIME_MULTIPART(reparsed->object.get())) == 0)
    return nullptr;
  return reparsed;
}

// The body of a multipart left unparsed, as an attachment of its own: a
// mail file other programs open.
void AddUnparsedPart(TMsgMessage *msg, GMimeObject *object, int parent, const TSource &source) {
  TMsgPart part;
  part.Kind = TMsgPart::AttachmentPart;
  part.Parent = parent;
  part.ContentType = QStringLiteral("message/rfc822");
  part.FileName = QStringLiteral("message.eml");
  GMimeHeader *type =
      g_mime_header_list_get_header(g_mime_object_get_header_list(object), "Content-Type");
  if (type) part.Data = "Content-Type:" + RawValueOf(type, source).trimmed() + "\r\n\r\n";
  part.Data += g_mime_multipart_get_prologue(GMIME_MULTIPART(object));
  msg->Parts.push_back(part);
}

// The parts of the object (a multipart with its parts below it, in the
// order they stand) below the part of index parent. Containers are kept
// as deep as GMime nests them; parts nested deeper stand below the deepest
// container, so that every part is listed. Each parse again copies the
// rest of the mail: after four, the rest is listed as one mail file.
void AddParsedParts(TMsgMessage *msg, GMimeObject *top, int parent, const TSource &source) {
  constexpr int kDeepest = 1024;
  constexpr size_t kParsesAgain = 4;
  struct TItem {
    GMimeObject *object;
    int parent;
    int depth;
    const TSource *source;
  };
  std::vector<std::unique_ptr<TParsed>> reparsed;
  std::vector<TItem> stack{{top, parent, 0, &source}};
  while (!stack.empty()) {
    const TItem item = stack.back();
    stack.pop_back();
    if (!GMIME_IS_MULTIPART(item.object)) {
      AddLeafPart(msg, item.object, item.parent, *item.source);
      continue;
    }
    int index = item.parent;
    if (item.depth < kDeepest) {
      TMsgPart container;
      container.ContentType = MimeTypeOf(item.object);
      container.Parent = item.parent;
      ReadContentLocation(item.object, *item.source, container.ContentLocation,
                          container.ContentLocationJoined);
      msg->Parts.push_back(container);
      index = int(msg->Parts.size()) - 1;
    }
    GMimeObject *object = item.object;
    const TSource *partSource = item.source;
    if (reparsed.size() == kParsesAgain &&
        g_mime_multipart_get_count(GMIME_MULTIPART(object)) == 0 &&
        g_mime_multipart_get_prologue(GMIME_MULTIPART(object))) {
      AddUnparsedPart(msg, object, index, *item.source);
      continue;
    }
    if (auto again = ReparseCutMultipart(object, *item.source)) {
      reparsed.push_back(std::move(again));
      object = reparsed.back()->object.get();
      partSource = &reparsed.back()->source;
    }
    GMimeMultipart *multipart = GMIME_MULTIPART(object);
    for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
      stack.push_back({g_mime_multipart_get_part(multipart, i), index,
                       std::min(item.depth + 1, kDeepest), partSource});
  }
}

GMimeParserOptions *ReadingOptions() {
  static GMimeParserOptions *options = [] {
    GMimeParserOptions *o = g_mime_parser_options_new();
    // Raw 8-bit header text: UTF-8 when it is, else Windows-1252.
    const char *fallback[] = {"utf-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    // GMime decodes the address fields, the subject and the Content-*
    // fields while it parses (our own decoder reads their raw values). Its
    // lenient decoder takes quadratic time on a field of many unfinished
    // "=?" words; the strict one takes only words standing alone, in
    // linear time.
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_STRICT);
    return o;
  }();
  return options;
}

}  // namespace

// ---- Public routines ----------------------------------------------------------

TMsgMessage *MsgCreate() {
  InitGMime();
  return new TMsgMessage;
}

void MsgFree(TMsgMessage *msg) {
  delete msg;
}

bool MsgSetStrictCharsets(bool on) {
  const bool previous = gStrictCharsets;
  gStrictCharsets = on;
  return previous;
}

bool MsgStrictCharsets() {
  return gStrictCharsets;
}

void MsgSetFromAddress(TMsgMessage *msg, const QString &address) {
  msg->FromAddress = OneLine(address);
}
QString MsgGetFromAddress(TMsgMessage *msg) {
  return msg->FromAddress;
}
void MsgSetFromName(TMsgMessage *msg, const QString &name) {
  msg->FromName = OneLine(name);
}
QString MsgGetFromName(TMsgMessage *msg) {
  return msg->FromName;
}
QString MsgGetFromText(TMsgMessage *msg) {
  if (msg->FromName.isEmpty()) return msg->FromAddress;
  return msg->FromName + QStringLiteral(" <") + msg->FromAddress + u'>';
}
void MsgSetSubject(TMsgMessage *msg, const QString &subject) {
  msg->Subject = OneLine(subject);
}
QString MsgGetSubject(TMsgMessage *msg) {
  return msg->Subject;
}

bool MsgSetHeader(TMsgMessage *msg, const QString &name, const QString &value) {
  if (name.isEmpty()) return false;
  for (QChar c : name)
    if (c.unicode() < 33 || c.unicode() > 126 || c == u':') return false;
  if (IsOwnHeader(name)) return false;
  if (value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0))) return false;
  for (auto &h : msg->Headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
      h.second = value;
      return true;
    }
  }
  msg->Headers.append({name, value});
  return true;
}

QString MsgGetHeader(TMsgMessage *msg, const QString &name) {
  for (const auto &h : msg->Headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return QString();
}

QString MsgChooseCharset(const QString &text) {
  const bool utf8 = IsUTF8Text(StringToAnsi(text));
  for (QChar c : text) {
    if (utf8 && c.unicode() >= 0x80) return QStringLiteral("utf-8");
    if (!utf8 && c.unicode() > 0xFF) return QStringLiteral("utf-8");
  }
  return utf8 ? QStringLiteral("us-ascii") : QStringLiteral("iso-8859-1");
}

int MsgFindTextPart(TMsgMessage *msg, int kind) {
  static const QString kinds[] = {QStringLiteral("text/plain"), QStringLiteral("text/html"),
                                  QStringLiteral("multipart/alternative")};
  if (kind < 0 || kind > 2) return -1;
  for (size_t i = 0; i < msg->Parts.size(); ++i)
    if (msg->Parts[i].Kind == TMsgPart::TextPart && msg->Parts[i].ContentType.contains(kinds[kind]))
      return int(i);
  return -1;
}

int MsgSetPlainText(TMsgMessage *msg, const QString &text) {
  const int html = MsgFindTextPart(msg, kMsgHTMLPart);
  if (MsgFindTextPart(msg, kMsgPlainPart) >= 0 || html >= 0) {
    const int index = FindOrCreateTextPart(msg, kMsgPlainPart);
    TMsgPart &plain = msg->Parts[size_t(index)];
    plain.Text = text;
    plain.Charset = MsgChooseCharset(text);
    if (html >= 0 && msg->Parts[size_t(html)].Charset.toLower() == u"utf-8" &&
        plain.Charset.toLower() != u"utf-8")
      plain.Charset = QStringLiteral("utf-8");
    msg->Body.clear();
  } else {
    msg->ContentType = QStringLiteral("text/plain");
    msg->Charset = MsgChooseCharset(text);
    msg->Body = text;
  }
  return kMsgOk;
}

QString MsgGetPlainText(TMsgMessage *msg) {
  const int index = MsgFindTextPart(msg, kMsgPlainPart);
  if (index >= 0) return msg->Parts[size_t(index)].Text;
  return msg->Body;
}

int MsgSetHTMLText(TMsgMessage *msg, const QString &html, const QString &pictureFolder,
                   std::vector<TMsgPictureLeftOut> *leftOut) {
  if (MsgFindTextPart(msg, kMsgPlainPart) < 0) MoveBodyToPlainPart(msg);
  int index = FindOrCreateTextPart(msg, kMsgHTMLPart);
  bool utf8 = false;
  // Also the quoted form of HTML 5 (<meta charset="utf-8">).
  static const QRegularExpression declaresUtf8(QStringLiteral("charset\\s*=\\s*[\"']?\\s*utf-8"),
                                               QRegularExpression::CaseInsensitiveOption);
  if (declaresUtf8.match(html).hasMatch() || IsUTF8Text(StringToAnsi(html))) {
    msg->Parts[size_t(index)].Charset = QStringLiteral("utf-8");
    utf8 = true;
  }
  QString text = html;
  const int result = EmbedImages(msg, text, pictureFolder, leftOut);
  msg->Parts[size_t(index)].Text = text;
  if (utf8) {
    const int plain = MsgFindTextPart(msg, kMsgPlainPart);
    if (plain >= 0) msg->Parts[size_t(plain)].Charset = QStringLiteral("utf-8");
  }
  return result;
}

QString MsgGetHTMLText(TMsgMessage *msg) {
  const int index = MsgFindTextPart(msg, kMsgHTMLPart);
  return index >= 0 ? msg->Parts[size_t(index)].Text : QString();
}

int MsgSetBody(TMsgMessage *msg, const QString &text, const QString &pictureFolder,
               std::vector<TMsgPictureLeftOut> *leftOut) {
  if (!IsHTMLText(text)) return MsgSetPlainText(msg, text);
  const int result = MsgSetHTMLText(msg, text, pictureFolder, leftOut);
  if (result != kMsgOk) return result;
  return MsgSetPlainText(msg, HTMLToPlainText(text));
}

int MsgSetHTMLFromFile(TMsgMessage *msg, const QString &htmlFile,
                       std::vector<TMsgPictureLeftOut> *leftOut) {
  QFileInfo info(htmlFile);
  if (!info.exists() || !info.isFile()) return kMsgFileMissing;
  QFile f;
  if (!platform::OpenDocumentForReading(f, htmlFile)) return kMsgFileError;
  const QByteArray bytes = f.readAll();
  QString html;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    html = QString::fromUtf8(bytes.mid(3));
  } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    QByteArray utf8;
    const char *from = bytes.startsWith("\xFF\xFE") ? "UTF-16LE" : "UTF-16BE";
    html =
        Convert("UTF-8", from, bytes.mid(2), utf8) ? QString::fromUtf8(utf8) : AnsiToString(bytes);
  } else {
    // The charset the HTML declares (in its first kilobytes, as browsers look).
    static const QRegularExpression declared(
        QStringLiteral("charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:\\-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = declared.match(QString::fromLatin1(bytes.left(4096)));
    QByteArray utf8;
    if (m.hasMatch() && Convert("UTF-8", m.captured(1).toLatin1().constData(), bytes, utf8))
      html = QString::fromUtf8(utf8);
    else
      html = DecodeUndeclared(bytes);
  }
  return MsgSetHTMLText(msg, html, info.absolutePath(), leftOut);
}

int MsgSaveHTMLToFile(TMsgMessage *msg, const QString &htmlFile,
                      std::vector<TMsgPictureLeftOut> *leftOut) {
  const QString folder = QFileInfo(htmlFile).absolutePath();
  const int htmlIndex = MsgFindTextPart(msg, kMsgHTMLPart);
  const QString source = htmlIndex >= 0 ? msg->Parts[size_t(htmlIndex)].Text : QString();
  const TPictureReferences references = PictureReferences(source);
  const TPictureFinder finder(msg, htmlIndex, references.base);
  TPictureFolder pictures(folder, QFileInfo(htmlFile).fileName());
  // part index: the name it is written under, nullopt when it could not be
  QHash<int, std::optional<QString>> names;
  bool allBrought = true;
  // The name of the picture found, written beside the HTML at the first
  // reference; nullopt when it cannot be written (told once).
  auto written = [&](const TPictureFinder::TFound &found) -> std::optional<QString> {
    if (const auto it = names.constFind(found.part); it != names.constEnd()) return *it;
    const TMsgPart &part = msg->Parts[size_t(found.part)];
    QString given = QUrl(found.location).fileName();
    if (given.isEmpty()) given = part.FileName;
    // The page names the file by an address: without the characters that
    // would end its path there or read as escapes or a scheme.
    for (QChar &c : given)
      if (c == u'#' || c == u'?' || c == u'%' || c == u':') c = u'_';
    QString safe = MsgSafeFileName(given);
    // A name without an extension ("attachment" for a picture without a
    // name) gets its type's: a mail made of the page again types the
    // picture by it.
    if (SplitExtension(safe).second.isEmpty()) {
      static const QMimeDatabase db;
      const QString suffix = db.mimeTypeForName(part.ContentType).preferredSuffix();
      if (!suffix.isEmpty()) safe = FittedFileName(safe, u'.' + suffix);
    }
    QByteArray data;
    std::optional<QString> name;
    if (ReadPartContent(part, data)) name = pictures.Write(safe, data);
    if (!name) {
      allBrought = false;
      if (leftOut) leftOut->push_back({TMsgPictureLeftOut::NotWritten, safe, errno});
    }
    names.insert(found.part, name);
    return name;
  };
  QString html;
  html.reserve(source.size());
  qsizetype copied = 0;
  // The text up to end, its "cid:" references (in style sheets, links)
  // naming the picture's file in the folder; one that names no picture or
  // one that could not be written stays as it is, naming no file.
  auto copyTo = [&](qsizetype end) {
    static const QString cid = QStringLiteral("cid:");
    const QStringView text = QStringView(source).left(end);
    for (qsizetype at; (at = text.indexOf(cid, copied, Qt::CaseInsensitive)) >= 0;) {
      html += text.mid(copied, at - copied);
      qsizetype idEnd = at + cid.size();
      while (idEnd < end && !text[idEnd].isSpace() &&
             !QStringView(u"\"'()<>,;\\").contains(text[idEnd]))
        ++idEnd;
      copied = at + cid.size();
      const TPictureFinder::TFound found = finder.Find(source.mid(at, idEnd - at));
      const std::optional<QString> name = found.part < 0 ? std::nullopt : written(found);
      if (name) {
        html += folder + u'/' + *name;
        copied = idEnd;
      } else {
        html += text.mid(at, cid.size());
      }
    }
    html += text.mid(copied);
    copied = end;
  };
  QSet<QString> notInMessage;
  for (const TPictureReference &reference : references.values) {
    const TPictureFinder::TFound found = finder.Find(reference.text);
    if (found.part < 0) {
      // A "cid:" or a file the message does not hold would name whatever
      // the folder holds of that name: it names nothing.
      const QString &text = reference.text;
      const bool cid = text.startsWith(u"cid:", Qt::CaseInsensitive);
      if (text.isEmpty() || text.startsWith(u'#') || (!cid && IsNonLocalReference(text))) continue;
      allBrought = false;
      if (!notInMessage.contains(text)) {
        notInMessage.insert(text);
        if (leftOut) leftOut->push_back({TMsgPictureLeftOut::NotInMessage, text, 0});
      }
      copyTo(reference.start);
      html += QuotedAttribute(QString());
      copied = reference.end;
      continue;
    }
    const std::optional<QString> name = written(found);
    copyTo(reference.start);
    // A picture that could not be written is named where it came from:
    // by its "cid:", or by the address its location has, never by a name
    // that a file of the folder may have.
    const QString value = name ? (found.byId ? folder + u'/' + *name : *name)
                               : (found.byId ? reference.text : found.address);
    html += QuotedAttribute(value);
    copied = reference.end;
  }
  copyTo(source.size());
  // UTF-8, and the HTML says so.
  static const QRegularExpression declared(
      QStringLiteral("(charset\\s*=\\s*[\"']?\\s*)([A-Za-z0-9_.:\\-]+)"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = declared.match(html);
  if (m.hasMatch()) {
    html.replace(m.capturedStart(2), m.capturedLength(2), QStringLiteral("utf-8"));
  } else {
    static const QRegularExpression head(QStringLiteral("<head[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression root(QStringLiteral("<html[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString meta =
        QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    QRegularExpressionMatch at = head.match(html);
    if (!at.hasMatch()) at = root.match(html);
    html.insert(at.hasMatch() ? at.capturedEnd() : 0, meta);
  }
  platform::ReplacingFile out(htmlFile);
  const QByteArray bytes = html.toUtf8();
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    const int error = errno;
    pictures.RemoveWritten();
    errno = error;
    return kMsgFileError;
  }
  return allBrought ? kMsgOk : kMsgNoAttachment;
}

int MsgAddAttachment(TMsgMessage *msg, const QString &path) {
  return MsgAddAttachmentFile(msg, path, QString(), false);
}

int MsgAddAttachmentFile(TMsgMessage *msg, const QString &path, const QString &name,
                         bool isInline) {
  return AddAttachmentFile(msg, path, name, isInline, nullptr);
}

int MsgGetAttachment(TMsgMessage *msg, int index, TMsgPart *&part) {
  part = nullptr;
  int n = 0;
  for (TMsgPart &p : msg->Parts) {
    if (p.Kind != TMsgPart::AttachmentPart) continue;
    if (n++ == index) {
      part = &p;
      return kMsgOk;
    }
  }
  return kMsgNoAttachment;
}

QString MsgAttachmentFileName(const TMsgPart *part) {
  return part ? part->FileName : QString();
}

bool MsgSaveAttachment(const TMsgPart *part, const QString &path) {
  QByteArray data;
  if (!part) {
    errno = EINVAL;
    return false;
  }
  if (!ReadPartContent(*part, data)) return false;
  platform::ReplacingFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  // A write that failed fails the commit with its errno.
  out.write(data);
  return out.commit();
}

bool MsgIsInlinePart(const TMsgPart *part) {
  return part && !part->ContentId.isEmpty();
}

void MsgFixContentType(TMsgMessage *msg) {
  if (msg->Parts.empty()) return;
  if (!msg->ContentType.isEmpty() && msg->ContentType != u"text/plain") return;
  int textParts = 0;
  for (const TMsgPart &p : msg->Parts)
    if (p.Kind == TMsgPart::TextPart) ++textParts;
  msg->Charset.clear();
  if (CountAttachments(msg) > 0)
    msg->ContentType = QStringLiteral("multipart/mixed");
  else if (textParts > 1)
    msg->ContentType = QStringLiteral("multipart/alternative");
  else
    msg->ContentType = QStringLiteral("text/plain");
}

bool MsgSaveToFile(TMsgMessage *msg, const QString &path, platform::ReplacingFile::TTarget target) {
  InitGMime();
  msg->Headers.removeIf(
      [](const auto &h) { return h.first.compare(u"X-Mailer", Qt::CaseInsensitive) == 0; });
  MsgFixContentType(msg);
  QString error;
  TRef<GMimeMessage> message(BuildMessage(msg, error));
  if (!message.get()) {
    errno = 0;
    return true;
  }
  g_mime_object_set_header(GMIME_OBJECT(message.get()), "X-Mailer", "Indy 10", nullptr);

  platform::ReplacingFile file(path, target);
  if (!file.open(QIODevice::WriteOnly)) return true;
  errno = 0;
  const int fd = dup(file.handle());
  if (fd < 0) return true;
  TRef<GMimeStream> fs(g_mime_stream_fs_new(fd));
  TRef<GMimeStream> filtered(g_mime_stream_filter_new(fs.get()));
  TRef<GMimeFilter> stuffing(g_mime_filter_smtp_data_new());
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), stuffing.get());
  GMimeFormatOptions *options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  TRef<GMimeStream> mem(g_mime_stream_mem_new());
  bool failed = g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options, mem.get()) < 0;
  g_mime_format_options_free(options);
  if (!failed) {
    GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(array->data),
                                              qsizetype(array->len));
    KeepBlanksAtFolds(data);
    failed = g_mime_stream_write(filtered.get(), data.constData(), size_t(data.size())) !=
             ssize_t(data.size());
  }
  failed =
      failed || g_mime_stream_flush(filtered.get()) != 0 || g_mime_stream_flush(fs.get()) != 0;
  if (!failed) {
    // The end-of-data line, on a line of its own.
    char last = '\n';
    const off_t size = lseek(file.handle(), 0, SEEK_END);
    if (size > 0 && pread(file.handle(), &last, 1, size - 1) != 1) failed = true;
    const char *tail = last == '\n' ? ".\r\n" : "\r\n.\r\n";
    const size_t length = strlen(tail);
    failed = failed || g_mime_stream_write(fs.get(), tail, length) != ssize_t(length) ||
             g_mime_stream_flush(fs.get()) != 0;
  }
  if (failed) {
    // Why the message did not reach the file (a full disk), not the
    // cancellation's.
    const int why = errno;
    file.cancelWriting();
    file.commit();
    errno = why;
    return true;
  }
  return !file.commit();
}

int MsgLoadFromBytes(TMsgMessage *msg, const QByteArray &bytes) {
  InitGMime();
  const auto parsed = ParseMime(Unframe(bytes), true);
  if (!parsed) return kMsgFileError;
  const TSource &source = parsed->source;
  GMimeObject *object = parsed->object.get();
  GMimeMessage *message = GMIME_MESSAGE(object);
  GMimeHeaderList *headers = g_mime_object_get_header_list(object);
  bool fromCut = false;
  const QByteArray fromField = RawField(headers, "From", source, &fromCut);
  InternetAddressList *from = g_mime_message_get_from(message);
  // GMime read the field only up to a NUL in it: its addresses anew.
  TRef<InternetAddressList> fromWhole;
  if (fromCut) {
    fromWhole.p = internet_address_list_parse(ReadingOptions(),
                                              QByteArray(fromField).replace('\0', "").constData());
    from = fromWhole.get();
  }
  if (from && internet_address_list_length(from) > 0) {
    InternetAddress *address = internet_address_list_get_address(from, 0);
    const std::optional<QString> name = DisplayNameOf(fromField);
    msg->FromName =
        OneLine(name ? *name : UnfoldPhrase(FromUtf8(internet_address_get_name(address))));
    if (INTERNET_ADDRESS_IS_MAILBOX(address))
      msg->FromAddress = OneLine(Unfold(
          FromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))));
  }
  // Blanks at the subject's end belong to it; those after the colon do not.
  msg->Subject = OneLine(
      DecodeHeaderWords(UnfoldRawKeepingTheEnd(RawValueOfField(headers, "Subject", source))));
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
    const QString name = FromUtf8(g_mime_header_get_name(header));
    if (IsOwnHeader(name)) continue;
    const QByteArray raw = UnfoldRaw(RawValueOf(header, source));
    const QString value = IsAddressField(name) ? DecodeAddressField(raw) : DecodeHeaderWords(raw);
    msg->Headers.append({name, OneLine(value)});
  }
  GMimeObject *top = g_mime_message_get_mime_part(message);
  if (top) ReadContentLocation(top, source, msg->ContentLocation, msg->ContentLocationJoined);
  if (!top) {
    msg->ContentType = QStringLiteral("text/plain");
  } else if (GMIME_IS_MULTIPART(top)) {
    msg->ContentType = MimeTypeOf(top);
    // The top container is the message itself.
    const auto reparsed = ReparseCutMultipart(top, source);
    GMimeMultipart *multipart = GMIME_MULTIPART(reparsed ? reparsed->object.get() : top);
    const int n = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < n; ++i)
      AddParsedParts(msg, g_mime_multipart_get_part(multipart, i), -1,
                     reparsed ? reparsed->source : source);
  } else if (GMIME_IS_PART(top) && MimeTypeOf(top) == u"text/plain" &&
             !IsAttachmentDisposition(top)) {
    msg->ContentType = QStringLiteral("text/plain");
    msg->Charset = CharsetOf(top);
    QString body = NormalizeLineBreaks(DecodeText(DecodedContent(GMIME_PART(top)), msg->Charset));
    if (body.endsWith(u"\r\n")) body.chop(2);  // the end of the last line
    msg->Body = body;
  } else {
    AddParsedParts(msg, top, -1, source);
  }
  MsgFixContentType(msg);
  return kMsgOk;
}

int MsgLoadFromFile(TMsgMessage *msg, const QString &path) {
  QFileInfo info(path);
  if (!info.exists()) return kMsgFileMissing;
  QFile f;
  if (!info.isFile() || !platform::OpenDocumentForReading(f, path)) return kMsgFileError;
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) return kMsgFileError;
  return MsgLoadFromBytes(msg, bytes);
}

QString MsgSafeFileName(const QString &name) {
  const QString bare = LastPathComponent(name);
  QString clean;
  for (qsizetype i = 0; i < bare.size(); ++i) {
    const char16_t u = bare[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < bare.size() && bare[i + 1].isLowSurrogate()) {
      clean += bare[i];
      clean += bare[++i];
    } else if (QChar::isSurrogate(u)) {
      // A lone surrogate has no UTF-8: the replacement character stands for it.
      clean += QChar::ReplacementCharacter;
    } else if (u >= 0x20 && (u < 0x7F || u > 0x9F)) {  // not C0, DEL or C1
      clean += bare[i];
    }
  }
  // Blanks at its ends go, and byte-order marks at its beginning, which Qt
  // drops when it reads the name back from the directory.
  clean = clean.trimmed();
  while (clean.startsWith(QChar::ByteOrderMark)) clean = clean.mid(1).trimmed();
  if (clean.isEmpty() || clean == u"." || clean == u"..") return QStringLiteral("attachment");
  // Neither hidden nor an extension alone (" .pdf").
  if (clean.startsWith(u'.')) clean.prepend(QStringLiteral("attachment"));
  if (clean.toUtf8().size() <= kMaxFileNameBytes) return clean;
  const auto [stem, ext] = SplitExtension(clean);
  return FittedFileName(stem, ext);
}

QString MsgNumberedFileName(const QString &name, int number) {
  const auto [stem, ext] = SplitExtension(name);
  return FittedFileName(stem, u'-' + QString::number(number) + ext);
}

bool MsgIsPictureData(const QByteArray &head) {
  static const char *const signatures[] = {
      "\x89PNG\r\n\x1A\n", "\xFF\xD8\xFF", "GIF87a", "GIF89a", "II*", "MM", "BM",
  };
  for (const char *s : signatures) {
    const QByteArray sig = s == signatures[4]   ? QByteArray("II*\0", 4)
                           : s == signatures[5] ? QByteArray("MM\0*", 4)
                                                : QByteArray(s);
    if (head.startsWith(sig)) return true;
  }
  if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return true;
  return head.startsWith(QByteArray("\0\0\1\0", 4));
}
