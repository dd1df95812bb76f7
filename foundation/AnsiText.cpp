/*
 * Converts between Windows-1252 bytes and UTF-16 text through one 32-entry table for bytes
 * 0x80..0x9F. Every other byte maps to the code point of the same value, which makes each byte
 * sequence survive a round trip. Text files are decoded by byte-order mark first, then as strict
 * UTF-8, and otherwise through the same byte mapping.
 */
#include "foundation/AnsiText.h"

#include <QStringDecoder>

namespace {

// 0x80..0x9F of Windows-1252; the five undefined bytes keep their C1 value.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char16_t AnsiToChar(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
  return char16_t(b);
}

int CharToAnsi(char16_t c) {
  // Below 0x80 and 0xA0..0xFF the value is the byte itself. Any other character is looked up in
  // the table, and a match at index i gives 0x80 + i. Surrogate halves never match, so they give
  // -1.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return int(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return 0x80 + i;
  return -1;
}

QString AnsiToString(const char *data, qsizetype size) {
  QString out(size, Qt::Uninitialized);
  QChar *dst = out.data();
  for (qsizetype i = 0; i < size; ++i)
    dst[i] = QChar(AnsiToChar(static_cast<unsigned char>(data[i])));
  return out;
}

QString AnsiToString(const QByteArray &ansi) {
  return AnsiToString(ansi.constData(), ansi.size());
}

QByteArray StringToAnsi(const QString &text) {
  // Sized for one byte per UTF-16 unit, the most that can be written. It is truncated at the end
  // because a surrogate pair takes two units but yields one byte.
  QByteArray out(text.size(), Qt::Uninitialized);
  char *dst = out.data();
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    const int b = CharToAnsi(c);
    if (b >= 0) {
      dst[n++] = char(b);
    } else {
      dst[n++] = AnsiReplacement;
      // A surrogate pair is one character: one replacement for both halves.
      if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    }
  }
  out.truncate(n);
  return out;
}

bool IsAnsiRepresentable(const QString &text) {
  for (QChar c : text)
    if (CharToAnsi(c.unicode()) < 0) return false;
  return true;
}

QString DecodeTextFileBytes(const QByteArray &bytes) {
  if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
  if (bytes.startsWith("\xFF\xFE"))
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                              (bytes.size() - 2) / 2);
  if (bytes.startsWith("\xFE\xFF")) {
    QString text;
    text.reserve((bytes.size() - 2) / 2);
    // Big-endian units are put together by hand, high byte first. The loop condition drops an odd
    // trailing byte.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
      text.append(QChar(char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]))));
    return text;
  }
  // Stateless, so the decode reports every invalid sequence through hasError. Any error sends the
  // whole text to the Windows-1252 mapping instead.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return AnsiToString(bytes);
}

QString FirstNonAnsiCharacter(const QString &text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (CharToAnsi(text[i].unicode()) >= 0) continue;
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
      return text.mid(i, 2);
    return text.mid(i, 1);
  }
  return {};
}
