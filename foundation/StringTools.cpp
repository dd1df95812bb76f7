#include "foundation/StringTools.h"

#include <cmath>
#include <vector>

#include "foundation/Exceptions.h"

namespace {

// Position of the first delimiter at or after from that lies outside double
// quotes (the scan starts outside quotes), or -1.
qsizetype FindUnquoted(const QString &text, qsizetype from, QChar delimiter) {
  bool inQuotes = false;
  const qsizetype n = text.size();
  for (qsizetype i = from; i < n; ++i) {
    const QChar c = text[i];
    if (!inQuotes && c == delimiter) return i;
    if (c == u'"') inQuotes = !inQuotes;
  }
  return -1;
}

// Upper case by the locale, one code unit for one, so that positions in the
// result are positions in the text. A character whose upper case takes more
// than one unit (ß, ligatures) falls back to its simple upper case.
QString UpperSameLength(const QString &text, const QLocale &locale) {
  QString upper = locale.toUpper(text);
  if (upper.size() == text.size()) return upper;  // upper case never shortens
  upper = text;
  for (qsizetype i = 0; i < upper.size(); ++i) {
    const QChar c = upper[i];
    if (c.isSurrogate()) continue;
    const QString u = locale.toUpper(QString(c));
    upper[i] = u.size() == 1 ? u[0] : c.toUpper();
  }
  return upper;
}

bool IsWordDelimiter(QChar c) {
  static const QString delimiters = QStringLiteral(" .,:;-#'+*?=)(/&%$\u00A7\"!{[]}\\~<>|");
  return delimiters.contains(c);
}

bool IsAsciiDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

bool IsControlChar(QChar c) {
  return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

}  // namespace

// ---- Tokens and lists ------------------------------------------------------

QString StrNextToken(QString &S, QChar delimiter) {
  const qsizetype p = FindUnquoted(S, 0, delimiter);
  if (p < 0) {
    QString token = S;
    S.clear();
    return token;
  }
  QString token = S.left(p);
  S.remove(0, p + 1);
  return token;
}

int StrTokenCount(const QString &text, QChar delimiter) {
  // Each token starts outside quotes, so one scan over the text finds the
  // same cuts as repeated StrNextToken calls.
  int count = 0;
  qsizetype pos = 0;
  while (pos < text.size()) {
    ++count;
    const qsizetype p = FindUnquoted(text, pos, delimiter);
    if (p < 0) break;
    pos = p + 1;
  }
  return count;
}

QString StrTokenAt(const QString &text, QChar delimiter, int index) {
  if (index < 0) return QString();
  qsizetype pos = 0;
  for (int i = 0; pos < text.size(); ++i) {
    const qsizetype p = FindUnquoted(text, pos, delimiter);
    const qsizetype end = p < 0 ? text.size() : p;
    if (i == index) return text.mid(pos, end - pos);
    if (p < 0) break;
    pos = p + 1;
  }
  return QString();
}

QString StrAppendItem(const QString &base, const QString &item, const QString &separator) {
  if (base.isEmpty()) return item;
  return base + separator + item;
}

QString StrJoinNonEmpty(const QString &A, const QString &B, const QString &separator) {
  if (A.isEmpty()) return B;
  if (B.isEmpty()) return A;
  return A + separator + B;
}

QString StrTrimCharLeft(const QString &text, QChar c) {
  qsizetype i = 0;
  while (i < text.size() && text[i] == c) ++i;
  return text.mid(i);
}

QString StrTrimCharRight(const QString &text, QChar c) {
  qsizetype n = text.size();
  while (n > 0 && text[n - 1] == c) --n;
  return text.left(n);
}

QString StrLower(const QString &text) {
  return QLocale::system().toLower(text);
}

QString StrUpper(const QString &text) {
  return QLocale::system().toUpper(text);
}

// ---- Replacing -------------------------------------------------------------

QString StrReplaceChar(const QString &text, QChar c, const QString &replacement) {
  QString out = text;
  out.replace(c, replacement);
  return out;
}

QString StrReplaceAllText(const QString &text, const QString &find, const QString &replace) {
  if (find.isEmpty()) return text;
  const QLocale locale = QLocale::system();
  const QString upperText = UpperSameLength(text, locale);
  const QString upperFind = UpperSameLength(find, locale);
  QString out;
  qsizetype pos = 0;
  for (qsizetype i; (i = upperText.indexOf(upperFind, pos)) >= 0; pos = i + find.size()) {
    out += QStringView(text).mid(pos, i - pos);
    out += replace;
  }
  out += QStringView(text).mid(pos);
  return out;
}

void StrReplaceEx(QString &text, const QString &find, const QString &replace, int flags) {
  if (find.isEmpty()) return;
  QString searchText = text;
  QString searchFind = find;
  if (!(flags & srMatchCase)) {
    const QLocale locale = QLocale::system();
    searchText = UpperSameLength(text, locale);
    searchFind = UpperSameLength(find, locale);
  }
  QString out;
  qsizetype pos = 0;   // first character of text not yet copied
  qsizetype from = 0;  // where the search goes on
  for (qsizetype i; (i = searchText.indexOf(searchFind, from)) >= 0;) {
    const qsizetype after = i + find.size();
    const bool counts =
        !(flags & srWholeWord) || after >= text.size() || IsWordDelimiter(text[after]);
    if (counts) {
      out += QStringView(text).mid(pos, i - pos);
      out += replace;
      pos = after;
    }
    if (!(flags & srReplaceAll)) break;
    from = after;
  }
  if (pos == 0) return;  // nothing replaced
  out += QStringView(text).mid(pos);
  text = out;
}

// ---- Digits, counting, numbers -------------------------------------------------

void StrSplitDigits(const QString &text, QString &nonDigits, QString &digits) {
  nonDigits.clear();
  digits.clear();
  for (const QChar c : text) (IsAsciiDigit(c) ? digits : nonDigits).append(c);
}

QString StrDigitsOnly(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (IsAsciiDigit(c) || (i == 0 && c == u'+')) out.append(c);
  }
  return out;
}

int StrCountOccurrences(const QString &text, const QString &part) {
  if (part.isEmpty()) return 0;
  int count = 0;
  for (qsizetype i = text.indexOf(part); i >= 0; i = text.indexOf(part, i + part.size())) ++count;
  return count;
}

double StrToFloatNoThousands(const QString &text) {
  return StrToFloatNoThousands(text, QLocale::system());
}

double StrToFloatNoThousands(const QString &text, const QLocale &locale) {
  QString plain = text;
  const QString group = locale.groupSeparator();
  if (!group.isEmpty()) plain.remove(group);
  bool ok = false;
  const double value = locale.toDouble(plain, &ok);
  if (!ok || !std::isfinite(value))
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
  return value;
}

// ---- Rectangles ----------------------------------------------------------------

QString RectToStr(const TRect &r) {
  return QStringLiteral("%1,%2,%3,%4").arg(r.Left).arg(r.Top).arg(r.Width()).arg(r.Height());
}

TRect StrToRect(const QString &text) {
  int v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = StrTokenAt(text, u',', i).trimmed().toInt(&ok);
    if (!ok) v[i] = 0;
  }
  // An edge beyond the int range (a damaged or hand-edited setting) makes
  // the rectangle unusable: it counts as absent, as an unreadable one does,
  // so that Width() and Height() never overflow.
  const qint64 right = qint64(v[0]) + v[2];
  const qint64 bottom = qint64(v[1]) + v[3];
  if (right != int(right) || bottom != int(bottom)) return TRect{};
  return TRect{v[0], v[1], int(right), int(bottom)};
}

// ---- Control characters and 7-bit German ------------------------------------------

QString EscapeControlChars(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'\n')
      out += u"\\n";
    else if (c == u'\r')
      out += u"\\r";
    else if (c == u'\\')
      out += u"\\\\";
    else
      out += c;
  }
  return out;
}

QString UnescapeControlChars(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) break;  // a backslash at the end is dropped
    const QChar e = text[i];
    if (e == u'n' || e == u'N')
      out += u'\n';
    else if (e == u'r' || e == u'R')
      out += u'\r';
    else if (e == u'\\')
      out += u'\\';
    // any other escape drops both characters
  }
  return out;
}

QString ConvertGerman7Bit(const QString &text) {
  QString out = text;
  for (QChar &c : out) {
    switch (c.unicode()) {
      case u'[':
        c = u'\u00C4';
        break;
      case u'\\':
        c = u'\u00D6';
        break;
      case u']':
        c = u'\u00DC';
        break;
      case u'{':
        c = u'\u00E4';
        break;
      case u'|':
        c = u'\u00F6';
        break;
      case u'}':
        c = u'\u00FC';
        break;
      case u'~':
        c = u'\u00DF';
        break;
      default:
        break;
    }
  }
  return out;
}

// ---- Checks and normalisations ---------------------------------------------------

QString NormalizePhoneNumber(const QString &number) {
  QString n = number;
  if (n.startsWith(u"00"))
    n = u'+' + n.mid(2);
  else if (n.startsWith(u'0'))
    n = QStringLiteral("+49") + n.mid(1);
  return StrDigitsOnly(n);
}

bool IsPremiumRateNumber(const QString &number) {
  // The national prefixes as dialled, then in the form NormalizePhoneNumber gives.
  static const char16_t *const prefixes[] = {u"0139",    u"0049139", u"019",   u"004919", u"0900",
                                             u"0049900", u"+49139",  u"+4919", u"+49900"};
  const QString normalized = NormalizePhoneNumber(number);
  for (const char16_t *p : prefixes) {
    const QStringView prefix(p);
    if (number.startsWith(prefix) || normalized.startsWith(prefix)) return true;
  }
  return false;
}

bool IsFaxNumberLongEnough(const QString &number) {
  return number.size() > 5;
}

bool CheckSMSSender(const QString &sender) {
  QString nonDigits, digits;
  StrSplitDigits(sender, nonDigits, digits);
  const bool alphanumeric = !nonDigits.isEmpty() && nonDigits != u"+";
  return sender.size() <= (alphanumeric ? 11 : 16);
}

bool IsValidMailAddress(const QString &address) {
  // Characters refused in an address; before the first at sign those of an
  // RFC 5322 dot-atom are allowed all the same ("name+tag", "a!b#c", "{x}|y"),
  // since mail servers deliver to such local parts.
  static const QString forbidden =
      QStringLiteral("/\\\"}{`+#!\u00E4\u00F6\u00FC\u00C4\u00D6\u00DC<> \u00A7(),;|");
  static const QString localAtext = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
  const qsizetype at = address.indexOf(u'@');
  if (at <= 0) return false;  // no at sign, or nothing before it
  for (qsizetype i = 0; i < address.size(); ++i) {
    const QChar c = address.at(i);
    if (IsControlChar(c)) return false;
    if (forbidden.contains(c) && !(i < at && localAtext.contains(c))) return false;
  }
  const QStringView rest = QStringView(address).mid(at + 1);
  const qsizetype dot = rest.indexOf(u'.');
  return dot > 0 && dot + 1 < rest.size();
}

bool IsValidMailAddressEx(const QString &address) {
  // A line break outside the brackets would still reach a mail header.
  for (const QChar c : address)
    if (IsControlChar(c)) return false;
  const qsizetype open = address.indexOf(u'<');
  if (open >= 0) {
    const qsizetype close = address.indexOf(u'>', open + 1);
    if (close >= 0) return IsValidMailAddress(address.mid(open + 1, close - open - 1));
  }
  return IsValidMailAddress(address);
}

QString MakeValidFileName(const QString &text) {
  static const QString replaced = QStringLiteral("\\/*?\"<>|");
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (IsControlChar(c)) continue;
    out += replaced.contains(c) ? QChar(u'-') : c;
  }
  // "", "." and ".." (and any name of dots only) name no file of their own.
  if (StrTrimCharLeft(out, u'.').isEmpty()) return QStringLiteral("-");
  return out;
}

namespace {

// The GSM 7-bit default alphabet (3GPP TS 23.038), one septet each.
const char16_t kGsmDefaultAlphabet[] =
    u"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\n\u00D8\u00F8\r\u00C5\u00E5"
    u"\u0394_\u03A6\u0393\u039B\u03A9\u03A0\u03A8\u03A3\u0398\u039E\u00C6\u00E6\u00DF\u00C9"
    u" !\"#\u00A4%&'()*+,-./0123456789:;<=>?"
    u"\u00A1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00C4\u00D6\u00D1\u00DC\u00A7"
    u"\u00BFabcdefghijklmnopqrstuvwxyz\u00E4\u00F6\u00F1\u00FC\u00E0";
// Characters of the extension table: an escape septet and their own.
const char16_t kGsmExtension[] = u"^{}\\[~]|\u20AC";

bool InAlphabet(const char16_t *alphabet, char16_t c) {
  for (const char16_t *p = alphabet; *p; ++p)
    if (*p == c) return true;
  return false;
}

// Parts of a text of units whose sizes are given: one part holds `single`,
// a longer text goes in parts of `multi`, a unit never split over two.
int PackParts(const std::vector<int> &units, int total, int single, int multi) {
  if (total == 0) return 0;
  if (total <= single) return 1;
  int parts = 1, used = 0;
  for (int size : units) {
    if (used + size > multi) {
      ++parts;
      used = 0;
    }
    used += size;
  }
  return parts;
}

}  // namespace

QString TrimControlsAndBlanks(const QString &text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && text[begin].unicode() <= u' ') ++begin;
  while (end > begin && text[end - 1].unicode() <= u' ') --end;
  return text.mid(begin, end - begin);
}

void CountSmsChars(const QStringList &lines, int &characters, int &parts) {
  // What the network sends: the lines joined with the CR LF the job file
  // carries, without the blanks and line breaks that saving trims.
  const QString text = TrimControlsAndBlanks(lines.join(QStringLiteral("\r\n")));
  bool gsm = true;
  for (QChar c : text)
    if (!InAlphabet(kGsmDefaultAlphabet, c.unicode()) && !InAlphabet(kGsmExtension, c.unicode())) {
      gsm = false;
      break;
    }
  std::vector<int> units;
  int total = 0;
  if (gsm) {
    units.reserve(size_t(text.size()));
    for (QChar c : text) units.push_back(InAlphabet(kGsmExtension, c.unicode()) ? 2 : 1);
  } else {
    // UCS-2 (UTF-16 on the wire): a surrogate pair stays in one part.
    for (qsizetype i = 0; i < text.size(); ++i) {
      const bool pair =
          text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
      units.push_back(pair ? 2 : 1);
      if (pair) ++i;
    }
  }
  for (int u : units) total += u;
  characters = total;
  parts = gsm ? PackParts(units, total, 160, 153) : PackParts(units, total, 70, 67);
}

int GetAccountState(const QString &customerId) {
  return AccountNumberText(customerId).isEmpty() ? asNoAccount : asAccountPresent;
}

QString AccountNumberText(const QString &customerId) {
  bool ok = false;
  const qlonglong id = customerId.trimmed().toLongLong(&ok);
  return ok && id > 0 ? QString::number(id) : QString();
}
