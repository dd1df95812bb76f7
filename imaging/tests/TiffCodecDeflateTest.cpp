// Deflate strips and the horizontal differencing of predictor 2.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <QTemporaryDir>

#include <random>

#include "foundation/Exceptions.h"
#include "imaging/tiff/TiffCodecDeflate.h"

namespace {

const uint8_t *U(const QByteArray &b) {
  return reinterpret_cast<const uint8_t *>(b.constData());
}

QByteArray RandomBytes(int n, unsigned seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  QByteArray b;
  for (int i = 0; i < n; ++i) b.append(char(rng() % unsigned(alphabet)));
  return b;
}

TEST(Deflate, ZlibStreamRoundTrips) {
  const QByteArray data = RandomBytes(100000, 3, 5);
  const QByteArray z = DeflateBytes(U(data), data.size());
  ASSERT_GE(z.size(), 6);
  EXPECT_EQ(uint8_t(z[0]), 0x78);  // zlib header
  EXPECT_EQ(uint8_t(z[1]), 0x9c);  // default level
  // zlib itself reads it back.
  QByteArray back(data.size(), '\0');
  uLongf n = uLongf(back.size());
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(back.data()), &n, U(z), uLong(z.size())), Z_OK);
  EXPECT_EQ(back, data);
  EXPECT_EQ(InflateBytes(U(z), z.size(), data.size()), data);
}

TEST(Deflate, InflateStopsAtTheLimit) {
  const QByteArray data = RandomBytes(50000, 4, 3);
  const QByteArray z = DeflateBytes(U(data), data.size());
  EXPECT_EQ(InflateBytes(U(z), z.size(), 1000), data.left(1000));
  // More asked than the stream holds: what it holds.
  EXPECT_EQ(InflateBytes(U(z), z.size(), 80000), data);
  // A bomb of zeros never makes more than the limit.
  const QByteArray zeros(20 * 1024 * 1024, '\0');
  const QByteArray bomb = DeflateBytes(U(zeros), zeros.size());
  EXPECT_EQ(InflateBytes(U(bomb), bomb.size(), 4096).size(), 4096);
}

TEST(Deflate, CorruptAndTruncatedDataRaise) {
  const QByteArray data = RandomBytes(5000, 5);
  QByteArray z = DeflateBytes(U(data), data.size());
  EXPECT_THROW(InflateBytes(U(z), z.size() / 2, data.size()), EMerowinError);
  QByteArray bad = z;
  bad[0] = 0x12;  // header check
  EXPECT_THROW(InflateBytes(U(bad), bad.size(), data.size()), EMerowinError);
  EXPECT_THROW(InflateBytes(nullptr, 0, 10), EMerowinError);
}

// As libtiff decodes a strip asked for whole (through libdeflate): the
// stream and its checksum within the byte count; a checksum that does not
// match or is missing raises. A stream that gives more than asked is not
// read further, its checksum not checked.
TEST(Deflate, StreamIsCheckedWithinItsByteCountAsLibtiffChecksIt) {
  const QByteArray data = RandomBytes(20000, 6, 4);
  const QByteArray z = DeflateBytes(U(data), data.size());
  EXPECT_EQ(InflateBytes(U(z), z.size(), data.size()), data);
  QByteArray wrong = z;
  wrong[wrong.size() - 1] = char(wrong[wrong.size() - 1] ^ 1);
  EXPECT_THROW(InflateBytes(U(wrong), wrong.size(), data.size()), EMerowinError);
  // A stream cut well before its end.
  EXPECT_THROW(InflateBytes(U(z), z.size() - 200, data.size()), EMerowinError);
  // Data that go on beyond the bytes asked for are not checked further.
  const int64_t less = data.size() - 1000;
  EXPECT_EQ(InflateBytes(U(z), z.size() - 4, less), data.left(less));
  EXPECT_EQ(InflateBytes(U(wrong), wrong.size(), less), data.left(less));
}

// A strip whose stream goes on beyond it, its checksum wrong, as libtiff
// reads it: its whole-strip decoding (libdeflate) takes the strip and gives
// every byte but those of a last match that crosses the strip's end, which
// it leaves as its buffer held them; there its decoding through zlib (its
// reading row by row, tiffcp's) gives the stream's bytes. The strip has
// libtiff's bytes: those of the whole-strip decoding where it gives them all,
// else those of the zlib decoding. Grey 8-bit pages of 64 columns and 16
// rows whose stream holds 2 to 9 more rows, of several contents, some with
// long matches, some without.
TEST(Deflate, AStreamGoingOnBeyondItsStripGivesLibtiffsBytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray path = dir.filePath(QStringLiteral("strip.tif")).toLocal8Bit();
  constexpr uint32_t kWidth = 64, kRows = 16;
  int withBytesLeft = 0;
  for (unsigned seed = 1; seed <= 48; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    QByteArray data;
    const int extra = 2 + int(seed % 8);
    while (data.size() < int(kWidth) * (int(kRows) + extra)) {
      if (rng() % 2)
        data.append(int(1 + rng() % 40), char(rng()));
      else
        for (int i = 1 + int(rng() % 9); i > 0; --i) data.append(char(rng()));
    }
    data.truncate(int(kWidth) * (int(kRows) + extra));
    QByteArray z = DeflateBytes(U(data), data.size());
    z[z.size() - 1] = char(z[z.size() - 1] ^ 0x55);
    TIFF *out = TIFFOpen(path.constData(), "w");
    ASSERT_TRUE(out);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, kRows);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kRows);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFWriteRawStrip(out, 0, z.data(), z.size());
    TIFFClose(out);
    const tmsize_t size = tmsize_t(kWidth * kRows);
    auto libtiff = [&](int subcodec, char fill) {
      TIFF *in = TIFFOpen(path.constData(), "r");
      QByteArray strip(size, fill);
      TIFFSetField(in, TIFFTAG_DEFLATE_SUBCODEC, subcodec);
      const bool read = in && TIFFReadEncodedStrip(in, 0, strip.data(), size) == size;
      if (in) TIFFClose(in);
      return read ? strip : QByteArray();
    };
    const QByteArray whole = libtiff(DEFLATE_SUBCODEC_LIBDEFLATE, '\0');
    ASSERT_FALSE(whole.isEmpty()) << "libtiff takes the strip";
    const bool left = libtiff(DEFLATE_SUBCODEC_LIBDEFLATE, '\xff') != whole;
    withBytesLeft += left;
    const QByteArray stream = libtiff(DEFLATE_SUBCODEC_ZLIB, '\0');
    ASSERT_EQ(stream, data.left(size));
    EXPECT_EQ(InflateBytes(U(z), z.size(), size), left ? stream : whole);
  }
  // Both kinds are there.
  EXPECT_GT(withBytesLeft, 4);
  EXPECT_LT(withBytesLeft, 44);
}

TEST(Deflate, PredictorAddsThePrecedingPixelPerSample) {
  uint8_t rgb[] = {10, 20, 30, 1, 2, 3};
  UndoHorizontalDifferencing(rgb, 2, 24);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(rgb), 6).toHex(), QByteArray("0a141e0b1621"));

  uint8_t wrap[] = {250, 10, 0, 255};  // modulo 256, 8-bit samples
  UndoHorizontalDifferencing(wrap, 4, 8);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(wrap), 4).toHex(), QByteArray("fa040403"));

  uint8_t rgba[] = {1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1};
  UndoHorizontalDifferencing(rgba, 3, 32);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(rgba), 12).toHex(),
            QByteArray("010203040203040503040506"));
}

TEST(Deflate, PredictorOnAnEightBitRowStaysInsideTheRow) {
  // Row of 5 grey samples followed by a guard: the row must end at 5 bytes.
  uint8_t row[5 + 4] = {1, 1, 1, 1, 1, 0xEE, 0xEE, 0xEE, 0xEE};
  UndoHorizontalDifferencing(row, 5, 8);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(row), 9).toHex(), QByteArray("0102030405eeeeeeee"));
}

TEST(Deflate, PredictorWorksOnSubByteSamples) {
  // 4 bits: samples 1, 1, 15, 2 -> 1, 2, 1 (17 mod 16), 3
  uint8_t four[] = {0x11, 0xF2};
  UndoHorizontalDifferencing(four, 4, 4);
  EXPECT_EQ(four[0], 0x12);
  EXPECT_EQ(four[1], 0x13);
  // 1 bit: differences 1,0,0,1,1,0,0,0 | 1,0 -> 1,1,1,0,1,1,1,1 | 0,0; the
  // bits of the last byte beyond the width stay.
  uint8_t one[] = {0x98, 0x80 | 0x3F};
  UndoHorizontalDifferencing(one, 10, 1);
  EXPECT_EQ(one[0], 0xEF);
  EXPECT_EQ(one[1], 0x3F);
}

}  // namespace
