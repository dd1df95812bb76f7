#pragma once
// Scrambled settings: passwords and user names that the configuration files
// keep are combined with a 50-character key by XOR and written as upper-case
// hexadecimal digits, followed by one offset character (length mod 50 + 32).
//
// The characters of a value are its Windows-1252 bytes; a value with a
// character that Windows-1252 cannot hold is refused (EScrambleError), never
// stored altered. The key is a setting (system file [SYSTEM] "ScrambleKey",
// see TQZSysIniFile::GetScrambleKey); DefaultScrambleKey() is its default,
// and every deliverable must use the same key to read what another wrote.
#include <QString>

#include "foundation/Exceptions.h"

class EScrambleError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

constexpr int ScrambleKeyLength = 50;

// The key used when no other is configured.
QString DefaultScrambleKey();
// True for exactly 50 printable Latin-1 characters.
bool IsValidScrambleKey(const QString &key);

// Every character as two upper-case hexadecimal digits; a character above
// 255 raises EScrambleError.
QString StrToHex(const QString &text);
// Every pair of digits as one character; a character outside
// "0123456789ABCDEF" counts as -1, a missing last digit as -1 too.
QString HexToStr(const QString &hex);

// The stored form of a value ("" for ""). Raises EScrambleError for a value
// outside Windows-1252 or an invalid key.
QString ScrambleSetting(const QString &value, const QString &key = DefaultScrambleKey());
// The value of a stored form; "" for "" and for any text that is not a
// stored form (odd length, other characters, offset outside 0 to 49).
QString UnscrambleSetting(const QString &stored, const QString &key = DefaultScrambleKey());
