#include <gtest/gtest.h>

#include "foundation/AnsiText.h"

TEST(AnsiText, EveryByteSurvivesARoundTrip) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all.append(char(b));
  const QString text = AnsiToString(all);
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
  EXPECT_EQ(StringToAnsi(QStringLiteral("Grüße €")), QByteArray("Gr\xFC\xDF"
                                                                "e \x80"));
}
