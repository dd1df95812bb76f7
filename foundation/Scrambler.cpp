/*
 * Turns setting values into the hexadecimal stored form and back. The value's Windows-1252 bytes
 * are XORed with the key from a start position that depends on the value's length, and that
 * position travels as the last byte. ScrambleSetting raises EScrambleError on a bad key or value,
 * while UnscrambleSetting answers "" for anything it cannot read.
 */
#include "foundation/Scrambler.h"

#include <QByteArray>

#include "foundation/AnsiText.h"

namespace {

const char kDigits[] = "0123456789ABCDEF";

// 1-based position in the digit table, 0 when the character is none of them.
int DigitPosition(QChar c) {
  for (int i = 0; i < 16; ++i)
    if (c == QLatin1Char(kDigits[i])) return i + 1;
  return 0;
}

// XOR of the bytes with the key, starting after position a; a position
// beyond 50 starts again at a, and position 0 leaves the byte unchanged.
QByteArray Combine(const QByteArray &in, int a, const QString &key) {
  QByteArray out(in.size(), Qt::Uninitialized);
  int i = a;
  for (qsizetype n = 0; n < in.size(); ++n) {
    ++i;
    // Example: a 3-character value has a = 3, so its bytes use key positions 4, 5 and 6. With a =
    // 0 (a length of 100) the 51st byte gets position 0 and stays unchanged.
    if (i > ScrambleKeyLength) i = a;
    const int k = i == 0 ? 0 : key.at(i - 1).unicode();
    out[n] = char(static_cast<unsigned char>(in.at(n)) ^ k);
  }
  return out;
}

void CheckKey(const QString &key) {
  if (!IsValidScrambleKey(key))
    throw EScrambleError(
        QStringLiteral("The scramble key must be 50 printable Latin-1 characters"));
}

}  // namespace

QString DefaultScrambleKey() {
  return QStringLiteral("aISYXyY(0vFJtiF8r-C[tq{p.z*QB5}jW?qD{R)UzWEA|zJj?R");
}

bool IsValidScrambleKey(const QString &key) {
  if (key.size() != ScrambleKeyLength) return false;
  for (QChar c : key) {
    const char16_t u = c.unicode();
    // Every key character is below 256, so XOR with a byte always stays within one byte.
    if (!((u >= 0x20 && u <= 0x7E) || (u >= 0xA0 && u <= 0xFF))) return false;
  }
  return true;
}

QString StrToHex(const QString &text) {
  QString out;
  out.reserve(text.size() * 2);
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u > 0xFF) throw EScrambleError(QStringLiteral("Character above 255 in hexadecimal text"));
    out += QLatin1Char(kDigits[u / 16]);
    out += QLatin1Char(kDigits[u % 16]);
  }
  return out;
}

QString HexToStr(const QString &hex) {
  QString out;
  out.reserve((hex.size() + 1) / 2);
  for (qsizetype i = 0; i < hex.size(); i += 2) {
    const int p = DigitPosition(hex.at(i));
    const int q = i + 1 < hex.size() ? DigitPosition(hex.at(i + 1)) : 0;
    // Example: "4A" gives (5-1)*16 + (11-1) = 74.
    out += QChar(char16_t(((p - 1) * 16 + (q - 1)) & 0xFFFF));
  }
  return out;
}

QString ScrambleSetting(const QString &value, const QString &key) {
  if (value.isEmpty()) return QString();
  CheckKey(key);
  if (!IsAnsiRepresentable(value))
    throw EScrambleError(
        QStringLiteral("The value holds a character that cannot be stored (Windows-1252 only)"));
  const QByteArray bytes = StringToAnsi(value);
  const int a = int(value.size() % ScrambleKeyLength);
  QByteArray stored = Combine(bytes, a, key);
  // The offset is stored as a + 32, so offsets 0 to 49 become bytes 32 to 81.
  stored += char(a + 32);
  QString out;
  out.reserve(stored.size() * 2);
  for (char b : stored) {
    const auto u = static_cast<unsigned char>(b);
    out += QLatin1Char(kDigits[u / 16]);
    out += QLatin1Char(kDigits[u % 16]);
  }
  return out;
}

QString UnscrambleSetting(const QString &stored, const QString &key) {
  if (stored.isEmpty() || stored.size() % 2 != 0) return QString();
  for (QChar c : stored)
    if (DigitPosition(c) == 0) return QString();
  // A bad key yields "" here rather than EScrambleError.
  if (!IsValidScrambleKey(key)) return QString();
  const QString d = HexToStr(stored);
  // The last character is the offset byte and the rest are the scrambled bytes. Combining them
  // again with the same a restores the value, since XOR undoes itself.
  const int a = d.back().unicode() - 32;
  if (a < 0 || a >= ScrambleKeyLength) return QString();
  QByteArray bytes(d.size() - 1, Qt::Uninitialized);
  for (qsizetype n = 0; n + 1 < d.size(); ++n) bytes[n] = char(d.at(n).unicode());
  return AnsiToString(Combine(bytes, a, key));
}
