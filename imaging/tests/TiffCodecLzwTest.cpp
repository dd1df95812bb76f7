// TIFF LZW decoding: the code sequences of the format, width changes, table
// resets and the three errors.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "imaging/tiff/TiffCodecLzw.h"

namespace {

// Packs codes most significant bit first with the given widths.
class TCodeWriter {
 public:
  void Put(int code, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (FBits % 8 == 0) FOut.append('\0');
      if ((code >> i) & 1)
        FOut[FOut.size() - 1] = char(FOut[FOut.size() - 1] | (0x80 >> (FBits % 8)));
      ++FBits;
    }
  }
  QByteArray Bytes() const { return FOut; }

 private:
  QByteArray FOut;
  int FBits = 0;
};

// A TIFF LZW encoder as libtiff writes it: Clear first, widening when the
// next free code passes the width's top, Clear when the table is full.
QByteArray LzwEncode(const QByteArray &data) {
  TCodeWriter w;
  std::map<std::string, int> table;
  int next = 258, width = 9;
  auto reset = [&] {
    table.clear();
    next = 258;
    width = 9;
  };
  w.Put(256, 9);
  std::string cur;
  for (char ch : data) {
    std::string ext = cur + ch;
    if (ext.size() == 1 || table.count(ext)) {
      cur = ext;
      continue;
    }
    w.Put(cur.size() == 1 ? uint8_t(cur[0]) : table[cur], width);
    table[ext] = next++;
    if (next > (1 << width) - 1 && width < 12) ++width;
    if (next == 4094) {
      w.Put(256, width);
      reset();
    }
    cur = std::string(1, ch);
  }
  if (!cur.empty()) {
    w.Put(cur.size() == 1 ? uint8_t(cur[0]) : table[cur], width);
    ++next;
    if (next > (1 << width) - 1 && width < 12) ++width;
  }
  w.Put(257, width);
  return w.Bytes();
}

QByteArray Unlzw(const QByteArray &src, int64_t limit = 1 << 30) {
  return LZWDecode(reinterpret_cast<const uint8_t *>(src.constData()), src.size(), limit);
}

QString ErrorOf(const QByteArray &src) {
  try {
    Unlzw(src);
  } catch (const EMerowinError &e) {
    return e.Message();
  }
  return {};
}

QByteArray Codes(std::initializer_list<int> codes, int width = 9) {
  TCodeWriter w;
  for (int c : codes) w.Put(c, width);
  return w.Bytes();
}

TEST(Lzw, ClearThenCodesOfTheTable) {
  EXPECT_EQ(Unlzw(Codes({256, 65, 66, 258, 257})), QByteArray("ABAB"));
  EXPECT_EQ(ErrorOf(Codes({256, 65, 66, 300, 257})), QStringLiteral("LZW code out of bounds"));
}

TEST(Lzw, TheNextFreeCodeRepeatsThePreviousString) {
  // A, then 258 (not yet defined) = A + A, then 259 = AA + A
  EXPECT_EQ(Unlzw(Codes({256, 65, 258, 259, 257})), QByteArray("AAAAAA"));
}

TEST(Lzw, ErrorsAtClearAndAtTheEnd) {
  EXPECT_EQ(Unlzw(Codes({256, 256, 65, 257})), QByteArray("A"));  // Clear repeated
  EXPECT_EQ(ErrorOf(Codes({256, 258, 257})), QStringLiteral("LZW code out of bounds"));
  EXPECT_EQ(Unlzw(Codes({256, 257})), QByteArray());
  EXPECT_EQ(ErrorOf(Codes({256, 65, 66})), QStringLiteral("LZW stream overrun"));
  EXPECT_EQ(ErrorOf(QByteArray()), QStringLiteral("LZW stream overrun"));
}

TEST(Lzw, DataWithoutLeadingClearAreRefusedAsLibtiffRefusesThem) {
  EXPECT_EQ(ErrorOf(Codes({65, 66, 257})), QStringLiteral("LZW data without leading Clear"));
  EXPECT_EQ(ErrorOf(Codes({65, 258, 257})), QStringLiteral("LZW data without leading Clear"));
  EXPECT_EQ(Unlzw(Codes({256, 65, 66, 257})), QByteArray("AB"));
}

TEST(Lzw, TooManyCodesWithoutClear) {
  // 65 repeated: each code adds one entry; the table ends at 4094.
  TCodeWriter w;
  int width = 9, next = 258;
  w.Put(256, 9);
  w.Put(65, 9);
  for (int i = 0; i < 4000; ++i) {
    w.Put(65, width);
    ++next;
    if (next == 511 || next == 1023 || next == 2047) ++width;
  }
  w.Put(257, width);
  EXPECT_EQ(ErrorOf(w.Bytes()), QStringLiteral("LZW too many codes"));
}

TEST(Lzw, EncodedDataOfEveryKindRoundTrips) {
  std::mt19937 rng(11);
  for (int alphabet : {2, 4, 16, 256}) {
    for (int n : {1, 2, 3, 511, 5000, 70000}) {
      QByteArray data;
      for (int i = 0; i < n; ++i) data.append(char(rng() % unsigned(alphabet)));
      const QByteArray coded = LzwEncode(data);
      ASSERT_EQ(Unlzw(coded), data) << alphabet << " " << n;
    }
  }
}

TEST(Lzw, StopsAtTheLimit) {
  const QByteArray data(100000, 'z');
  const QByteArray coded = LzwEncode(data);
  EXPECT_EQ(Unlzw(coded, 777), data.left(777));
}

TEST(Lzw, LastCodeWithoutWideningIsRead) {
  // Three codes then end of information left at 9 bits although the table
  // would widen: the writer did not widen for its very last code.
  TCodeWriter w;
  w.Put(256, 9);
  w.Put(65, 9);
  int next = 258;
  for (int i = 0; next < 510; ++i, ++next) w.Put(65, 9);
  // The entry for code 510 is added when this code is read; the input then
  // holds exactly one 9-bit code.
  w.Put(66, 9);
  w.Put(257, 9);
  const QByteArray bytes = w.Bytes();  // 256 codes of 9 bits: no padding
  const QByteArray out = Unlzw(bytes);
  EXPECT_EQ(out.size(), 1 + (510 - 258) + 1);
  EXPECT_EQ(out.right(1), QByteArray("B"));
}

}  // namespace
