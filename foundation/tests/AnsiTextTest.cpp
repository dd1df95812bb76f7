/*
 * Checks the conversions between QString and single-byte Windows-1252 text. Every byte value
 * survives a round trip, the high block follows the code page's table, and characters outside the
 * code page each become one '?'. File bytes are decoded by byte order mark first, then as UTF-8,
 * then as Windows-1252, and the first character that cannot be encoded is returned whole.
 */
#include <gtest/gtest.h>

#include "foundation/AnsiText.h"

TEST(AnsiText, EveryByteSurvivesARoundTrip) {
  QByteArray all;
  // For b above 127, char(b) is a negative char, which QByteArray keeps as the same byte.
  for (int b = 0; b < 256; ++b) all.append(char(b));
  const QString text = AnsiToString(all);
  // One character per byte: no byte is dropped or turned into a pair.
  ASSERT_EQ(text.size(), 256);
  EXPECT_EQ(StringToAnsi(text), all);
}

TEST(AnsiText, HighBlockMapsLikeWindows) {
  struct Case {
    unsigned char byte;
    char16_t ch;
  };
  const Case cases[] = {{0x80, 0x20AC}, {0x85, 0x2026}, {0x8A, 0x0160}, {0x8C, 0x0152},
                        {0x93, 0x201C}, {0x96, 0x2013}, {0x99, 0x2122}, {0x9F, 0x0178},
                        {0x81, 0x0081}, {0x9D, 0x009D}, {0xA0, 0x00A0}, {0xC4, 0x00C4},
                        {0xDF, 0x00DF}, {0xFC, 0x00FC}, {0x41, 0x0041}};
  for (const Case &c : cases) {
    // Each case is checked in both directions, and the streamed number names the failing entry.
    EXPECT_EQ(AnsiToChar(c.byte), c.ch) << int(c.byte);
    EXPECT_EQ(CharToAnsi(c.ch), int(c.byte)) << int(c.ch);
  }
}

TEST(AnsiText, CharactersOutsideBecomeOneReplacement) {
  // Cyrillic, a CJK character and an emoji (a surrogate pair): one '?' each.
  const QString text =
      QStringLiteral("a\u0416b\u4E2Dc") + QString::fromUtf8("\xF0\x9F\x98\x80") + "d";
  EXPECT_EQ(StringToAnsi(text), QByteArray("a?b?c?d"));
  EXPECT_FALSE(IsAnsiRepresentable(text));
  EXPECT_TRUE(IsAnsiRepresentable(QStringLiteral("Grüße € – “ok”")));
  // The literal is split after \xDF because a hex escape would otherwise read the following 'e' as
  // another hex digit.
  EXPECT_EQ(StringToAnsi(QStringLiteral("Grüße €")), QByteArray("Gr\xFC\xDF"
                                                                "e \x80"));
}

TEST(AnsiText, TextFilesAreReadByMarkThenUtf8ThenWindows1252) {
  struct Case {
    QByteArray bytes;
    QString text;
  };
  const Case cases[] = {
      {QByteArray("\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F \xE2\x82\xAC"), QString::fromUtf8("grüß €")},
      {QByteArray("gr\xC3\xBC\xC3\x9F"), QString::fromUtf8("grüß")},
      {QByteArray("gr\xFC\xDF \x80"), QString::fromUtf8("grüß €")},
      {QByteArray("\xFF\xFEh\0\xE9\0", 6), QString::fromUtf8("hé")},
      {QByteArray("\xFE\xFF\0h\0\xE9", 6), QString::fromUtf8("hé")},
      {QByteArray("plain\r\nascii"), QStringLiteral("plain\r\nascii")},
      {QByteArray(), QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes.toHex().toStdString());
    EXPECT_EQ(DecodeTextFileBytes(c.bytes), c.text);
  }
}

TEST(AnsiText, FirstNonAnsiCharacterIsNamed) {
  EXPECT_EQ(FirstNonAnsiCharacter(QString::fromUtf8("grüß € …")), QString());
  EXPECT_EQ(FirstNonAnsiCharacter(QString::fromUtf8("ab\u0394c\u03A9")),
            QString::fromUtf8("\u0394"));
  // A character outside the basic plane comes back as both halves of its surrogate pair, not as
  // half of one.
  EXPECT_EQ(FirstNonAnsiCharacter(QString::fromUtf8("x\xF0\x9F\x98\x80y")),
            QString::fromUtf8("\xF0\x9F\x98\x80"));
}
