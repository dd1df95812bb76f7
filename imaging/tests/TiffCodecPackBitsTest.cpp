// PackBits rows and strips.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/tiff/TiffCodecPackBits.h"

namespace {

QByteArray Hex(const char *hex) {
  return QByteArray::fromHex(hex);
}

// Appends the coded row to a fresh buffer, so the result holds only this row's code.
QByteArray EncodeRow(const QByteArray &row) {
  QByteArray out;
  PackBitsEncodeRow(reinterpret_cast<const uint8_t *>(row.constData()), int(row.size()), out);
  return out;
}

// The buffer starts filled with `fill`, so any byte the decoder did not write would show. It is
// then cut to the count PackBitsDecode returns.
QByteArray Unpack(const QByteArray &src, int64_t outSize, uint8_t fill = 0xAA) {
  QByteArray out(qsizetype(outSize), static_cast<char>(fill));
  const int64_t n = PackBitsDecode(reinterpret_cast<const uint8_t *>(src.constData()), src.size(),
                                   reinterpret_cast<uint8_t *>(out.data()), outSize);
  out.truncate(qsizetype(n));
  return out;
}

// A header n of 0 to 127 is followed by n+1 literal bytes; -1 to -127 repeats the next byte 1-n
// times. For example 05050507 gives fe 05 (three 05s), then 00 07 (one literal).
TEST(PackBits, RowsCodeAsTheFormatPrescribes) {
  struct Case {
    QByteArray row, coded;
  } cases[] = {
      {Hex("05050507"), Hex("fe050007")},
      {Hex("010203"), Hex("0101020003")},
      {Hex("09"), Hex("0009")},
      {QByteArray(128, 'x'), Hex("8178")},
      {QByteArray(129, 'x'), Hex("81780078")},
      {Hex("0101"), Hex("ff01")},
      {Hex("0102"), Hex("00010002")},
  };
  for (const Case &c : cases)
    EXPECT_EQ(EncodeRow(c.row).toHex(), c.coded.toHex()) << c.row.toHex().constData();
}

TEST(PackBits, LongLiteralsSplitAt128Bytes) {
  QByteArray row;
  // Neighbouring bytes differ by 7 or 8 (mod 256) and never repeat, so the row codes as literals
  // only.
  for (int i = 0; i < 300; ++i) row.append(char(i * 7 + (i >> 3)));
  const QByteArray coded = EncodeRow(row);
  EXPECT_EQ(uint8_t(coded[0]), 126);  // p stops at s + 127: 127 bytes
  EXPECT_EQ(Unpack(coded, row.size()), row);
}

TEST(PackBits, DecodingHonoursHeadersAndBounds) {
  // Header 80 (-128) yields nothing and decoding goes on, as the second case shows.
  EXPECT_EQ(Unpack(Hex("80"), 4), QByteArray());  // -128: nothing
  EXPECT_EQ(Unpack(Hex("80fe05"), 4), Hex("050505"));
  EXPECT_EQ(Unpack(Hex("8105"), 4), Hex("05050505"));        // run cut at the buffer's end
  EXPECT_EQ(Unpack(Hex("0501020304"), 8), Hex("01020304"));  // literal cut at the input's end
  EXPECT_EQ(Unpack(Hex("fe"), 4), QByteArray());             // run without its byte
  EXPECT_EQ(Unpack(Hex("7f") + QByteArray(128, 'a'), 16), QByteArray(16, 'a'));
}

TEST(PackBits, RandomRowsRoundTrip) {
  std::mt19937 rng(7);
  for (int t = 0; t < 200; ++t) {
    const int n = 1 + int(rng() % 700);
    QByteArray row;
    for (int i = 0; i < n;) {
      // Runs are either short (1 to 3) or long (up to 200). About a third of their bytes are
      // random, so runs and literals mix.
      const int run = 1 + int(rng() % (rng() % 2 ? 3 : 200));
      const char v = char(rng() % 4);
      for (int k = 0; k < run && i < n; ++k, ++i) row.append(rng() % 3 ? v : char(rng()));
    }
    const QByteArray coded = EncodeRow(row);
    ASSERT_EQ(Unpack(coded, n), row);
    EXPECT_LE(coded.size(), 2 * n);
  }
}

}  // namespace
