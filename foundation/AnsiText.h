#pragma once
// Windows-1252 ("ANSI") on disk and on the wire.
//
// Every file or wire text that older installations and the provider exchange
// as ANSI goes through this one pair. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D,
// which Windows-1252 leaves undefined, map to the C1 controls of the same
// value (as Windows does), so every byte sequence survives a round trip.
// A character that Windows-1252 cannot hold is written as AnsiReplacement.
#include <QByteArray>
#include <QString>

constexpr char AnsiReplacement = '?';

QString AnsiToString(const QByteArray &ansi);
QString AnsiToString(const char *data, qsizetype size);
QByteArray StringToAnsi(const QString &text);

// True when every character of the text has a Windows-1252 byte.
bool IsAnsiRepresentable(const QString &text);

// One character: its byte, or -1 when Windows-1252 has none.
int CharToAnsi(char16_t c);
char16_t AnsiToChar(unsigned char b);

// A text file of unknown encoding, as the user's editors write them: a
// byte-order mark (UTF-8, UTF-16 LE or BE) decides; else bytes that are
// valid UTF-8 are UTF-8; else Windows-1252.
QString DecodeTextFileBytes(const QByteArray &bytes);
// The first character Windows-1252 cannot hold (a surrogate pair as a
// whole), or an empty string when every character can be written.
QString FirstNonAnsiCharacter(const QString &text);
