#include <gtest/gtest.h>

#include <QVector>

#include "foundation/Scrambler.h"

namespace {

// The stored form of a value of n blanks, built from the key positions the
// value must use (0 = unchanged).
QString BlanksStored(const QVector<int> &positions, int offset) {
  const QString key = DefaultScrambleKey();
  QString raw;
  for (int p : positions) raw += QChar(char16_t(0x20 ^ (p == 0 ? 0 : key.at(p - 1).unicode())));
  raw += QChar(char16_t(offset + 32));
  return StrToHex(raw);
}

QVector<int> Range(int from, int to) {
  QVector<int> v;
  for (int i = from; i <= to; ++i) v.append(i);
  return v;
}

TEST(Scrambler, HexRoutines) {
  EXPECT_EQ(StrToHex("abc"), "616263");
  EXPECT_EQ(StrToHex(""), "");
  EXPECT_EQ(StrToHex(QString::fromUtf8("\xC3\xBF")), "FF");
  EXPECT_THROW(StrToHex(QString::fromUtf8("€")), EScrambleError);
  EXPECT_EQ(HexToStr("616263"), "abc");
  EXPECT_EQ(HexToStr(""), "");
  // An odd count: the last digit stands alone, its partner counts as -1.
  EXPECT_EQ(HexToStr("61626").size(), 3);
  EXPECT_EQ(HexToStr("61626").at(2).unicode(), (6 - 1 + 1) * 16 - 1);
  // Lower-case digits are not in the table: position 0, i.e. -1.
  EXPECT_EQ(HexToStr("6a").at(0).unicode(), 6 * 16 - 1);
  EXPECT_EQ(HexToStr("zz").at(0).unicode(), 0xFFEF);
}

TEST(Scrambler, KeyPositionsFollowTheLength) {
  EXPECT_EQ(ScrambleSetting(""), "");
  EXPECT_EQ(UnscrambleSetting(""), "");
  // One character: offset 1, key position 2.
  const QString one = ScrambleSetting(" ");
  EXPECT_EQ(one.size(), 4);
  EXPECT_TRUE(one.endsWith("21"));
  EXPECT_EQ(one, BlanksStored({2}, 1));
  EXPECT_EQ(ScrambleSetting(QString(3, ' ')), BlanksStored({4, 5, 6}, 3));
  // 50 characters: offset 0, positions 1 to 50 once each.
  const QString fifty = ScrambleSetting(QString(50, ' '));
  EXPECT_TRUE(fifty.endsWith("20"));
  EXPECT_EQ(fifty, BlanksStored(Range(1, 50), 0));
  // 100 characters: 1 to 50, the 51st unchanged, then 1 to 49.
  EXPECT_EQ(ScrambleSetting(QString(100, ' ')),
            BlanksStored(Range(1, 50) + QVector<int>{0} + Range(1, 49), 0));
  // 53 characters: offset 3, positions 4 to 50, then 3 to 8.
  EXPECT_EQ(ScrambleSetting(QString(53, ' ')), BlanksStored(Range(4, 50) + Range(3, 8), 3));
}

TEST(Scrambler, RoundTripsEveryWindows1252Value) {
  QString all;
  for (int b = 1; b < 256; ++b) {
    // 0x80 to 0x9F stand for other characters, except the five undefined bytes.
    const bool c1Kept = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (b >= 0x80 && b <= 0x9F && !c1Kept) continue;
    all += QChar(char16_t(b));
  }
  all += QString::fromUtf8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
  for (int len : {1, 2, 49, 50, 51, 99, 100, 101, 150, 260}) {
    const QString value = (all + all).left(len);
    const QString stored = ScrambleSetting(value);
    EXPECT_EQ(stored.size(), 2 * (len + 1));
    EXPECT_EQ(stored, stored.toUpper());
    EXPECT_EQ(UnscrambleSetting(stored), value) << len;
  }
  // Windows-1252 characters keep their byte: the euro sign is 0x80.
  EXPECT_EQ(HexToStr(ScrambleSetting(QString::fromUtf8("€"))).at(0).unicode(),
            0x80 ^ DefaultScrambleKey().at(1).unicode());
}

TEST(Scrambler, RefusesValuesOutsideWindows1252) {
  EXPECT_THROW(ScrambleSetting(QString::fromUtf8("pass日本")), EScrambleError);
  EXPECT_THROW(ScrambleSetting(QString::fromUtf8("x\xC2\x80")), EScrambleError);  // U+0080
  EXPECT_THROW(ScrambleSetting("x", "short key"), EScrambleError);
}

TEST(Scrambler, MalformedStoredTextsReadEmpty) {
  const QString good = ScrambleSetting("secret");
  const QString cases[] = {
      good.toLower(),              // lower-case digits
      good.left(good.size() - 1),  // odd length
      "XY" + good,                 // other characters
      "41",                        // offset below the space (0x41 - 32 = 33 is fine) -> see below
      "4152",                      // offset 'R' = 50: outside 0 to 49
      "411F",                      // offset below 0
      "41FF",                      // offset far beyond the key
  };
  EXPECT_EQ(UnscrambleSetting(cases[0]), "");
  EXPECT_EQ(UnscrambleSetting(cases[1]), "");
  EXPECT_EQ(UnscrambleSetting(cases[2]), "");
  EXPECT_EQ(UnscrambleSetting(cases[3]), "");  // only an offset: empty value
  EXPECT_EQ(UnscrambleSetting(cases[4]), "");
  EXPECT_EQ(UnscrambleSetting(cases[5]), "");
  EXPECT_EQ(UnscrambleSetting(cases[6]), "");
  EXPECT_EQ(UnscrambleSetting("20"), "");
}

TEST(Scrambler, AnotherKeyReadsOtherText) {
  const QString key2(50, 'k');
  ASSERT_TRUE(IsValidScrambleKey(key2));
  EXPECT_FALSE(IsValidScrambleKey(QString(49, 'k')));
  EXPECT_FALSE(IsValidScrambleKey(QString(49, 'k') + QChar(0x7F)));
  EXPECT_TRUE(IsValidScrambleKey(DefaultScrambleKey()));
  const QString stored = ScrambleSetting("secret", key2);
  EXPECT_EQ(UnscrambleSetting(stored, key2), "secret");
  EXPECT_NE(UnscrambleSetting(stored), "secret");
}

}  // namespace
