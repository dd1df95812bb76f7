// JPEG strips with RGB, YCbCr and ITU Lab pages, and the ITU Lab conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/Exceptions.h"
#include "imaging/tiff/ITULab.h"
#include "imaging/tiff/TiffCodecJpeg.h"

namespace {

// A smooth colour picture with flat areas and a few sharp edges.
uint8_t Channel(int x, int y, int c, int w, int h) {
  if (x < w / 4) return c == 0 ? 200 : c == 1 ? 30 : 40;  // flat red
  if (y < h / 4) return 255;                              // white band
  return uint8_t((x * 255 / w + y * 128 / h * (c + 1)) & 0xFF) / 2 + 60;
}

QByteArray Encode(int w, int h, int photometric) {
  return JpegEncode(w, h, photometric, 50, [&](int y, uint8_t *row) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = Channel(x, y, c, w, h);
  });
}

std::vector<std::vector<uint8_t>> Decode(const QByteArray &jpeg, int photometric,
                                         int rows = 1 << 20, int components = 3) {
  std::vector<std::vector<uint8_t>> out;
  JpegDecode(reinterpret_cast<const uint8_t *>(jpeg.constData()), jpeg.size(), photometric,
             components, rows, [&](int y, const uint8_t *row, int bytes) {
               EXPECT_EQ(y, int(out.size()));
               out.emplace_back(row, row + bytes);
             });
  return out;
}

// Mean absolute difference against the picture, over a flat area and overall.
void ExpectClose(const std::vector<std::vector<uint8_t>> &img, int w, int h, double overall,
                 int flat) {
  ASSERT_EQ(int(img.size()), h);
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    ASSERT_EQ(int(img[size_t(y)].size()), 3 * w);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(img[size_t(y)][size_t(3 * x + c)] - Channel(x, y, c, w, h));
  }
  EXPECT_LT(sum / (3.0 * w * h), overall);
  // Inside the flat red area and the white band.
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(img[size_t(h / 2)][size_t(3 * (w / 8) + c)], Channel(w / 8, h / 2, c, w, h), flat);
    EXPECT_NEAR(img[size_t(h / 8)][size_t(3 * (w / 2) + c)], 255, flat);
  }
}

TEST(Jpeg, RgbPagesRoundTripWithoutColourTransform) {
  const QByteArray j = Encode(161, 97, 2);
  ASSERT_GT(j.size(), 100);
  EXPECT_EQ(uint8_t(j[0]), 0xFF);
  EXPECT_EQ(uint8_t(j[1]), 0xD8);
  EXPECT_EQ(j.indexOf("JFIF"), -1);
  EXPECT_NE(j.indexOf("Adobe"), -1);  // marks the components as RGB
  ExpectClose(Decode(j, 2), 161, 97, 8, 6);
}

TEST(Jpeg, YCbCrPagesAreConvertedByTheLibrary) {
  const QByteArray j = Encode(160, 96, 6);
  EXPECT_EQ(j.indexOf("Adobe"), -1);
  ExpectClose(Decode(j, 6), 160, 96, 8, 6);
  // Read as stored, the components are not the RGB picture.
  const auto raw = Decode(j, 2);
  EXPECT_GT(std::abs(raw[48][3 * 20] - 200), 40);
}

TEST(Jpeg, ItuLabPagesKeepTheirColours) {
  const QByteArray j = Encode(120, 64, 10);
  ExpectClose(Decode(j, 10), 120, 64, 10, 8);
}

TEST(Jpeg, DecodingStopsAtMaxRows) {
  const QByteArray j = Encode(64, 64, 2);
  EXPECT_EQ(Decode(j, 2, 10).size(), 10u);
  EXPECT_TRUE(Decode(QByteArray(), 2).empty());
}

TEST(Jpeg, FaultsRaiseJpegErrorWithCodeAndText) {
  auto messageOf = [](const QByteArray &data, int components = 3) -> QString {
    try {
      Decode(data, 2, 1 << 20, components);
    } catch (const EMerowinError &e) {
      return e.Message();
    }
    return {};
  };
  EXPECT_TRUE(messageOf("not a jpeg at all").startsWith("JPEG Error "));
  EXPECT_TRUE(messageOf("not a jpeg at all").contains('\r'));
  const QByteArray j = Encode(32, 32, 2);
  EXPECT_TRUE(messageOf(j, 1).contains("3 components, 1 expected"))
      << messageOf(j, 1).toStdString();
  // A stream cut in the middle still gives its rows (the rest grey), no fault.
  EXPECT_EQ(Decode(j.left(j.size() / 2), 2).size(), 32u);
  EXPECT_THROW(Encode(0, 10, 2), EMerowinError);
}

TEST(Jpeg, TablesAndAbbreviatedStripMakeOneStream) {
  const QByteArray full = Encode(48, 16, 2);
  const QByteArray tables = QByteArray::fromHex("ffd8ffdb0000ffd9");
  const QByteArray strip = QByteArray::fromHex("ffd8ffc0ffd9");
  EXPECT_EQ(JpegMergeTables(tables, strip).toHex(), QByteArray("ffd8ffdb0000ffc0ffd9"));
  EXPECT_EQ(JpegMergeTables(QByteArray("xx"), full), full);
}

TEST(ItuLab, BlackAndWhiteHaveFixedCodes) {
  TITULabConverter plain(false);
  uint8_t px[] = {0, 0, 0, 255, 255, 255};
  plain.RGBToITULab(px, 2);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(px), 6).toHex(), QByteArray("008060ff8060"));
  plain.ITULabToRGB(px, 2);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(px), 6).toHex(), QByteArray("000000ffffff"));
  // The computed codes agree with the fixed pairs.
  const TLabRec white = TITULabConverter::RGBToLab(255, 255, 255);
  EXPECT_EQ(white.labL, 255);
  EXPECT_NEAR(white.laba, 128, 1);
  EXPECT_NEAR(white.labb, 96, 1);
}

TEST(ItuLab, CachedAndComputedResultsAgree) {
  TITULabConverter cached(true), plain(false);
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 85) {
        uint8_t a[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
        uint8_t c[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
        cached.RGBToITULab(a, 1);
        cached.RGBToITULab(c, 1);  // second time from the cache
        const TLabRec lab = TITULabConverter::RGBToLab(uint8_t(r), uint8_t(g), uint8_t(b));
        ASSERT_EQ(a[0], lab.labL);
        ASSERT_EQ(c[2], lab.labb);
        // Lab to RGB and back stays within the rounding of the encoding for
        // colours inside its ranges (saturated blues and greens lie outside).
        cached.ITULabToRGB(a, 1);
        if (r < 68 || g < 68 || b < 68 || r > 187 || g > 187 || b > 187) continue;
        EXPECT_NEAR(a[0], r, 6);
        EXPECT_NEAR(a[1], g, 6);
        EXPECT_NEAR(a[2], b, 6);
      }
}

TEST(ItuLab, KnownColours) {
  // Pure red of sRGB in D50 Lab is about L 54, a 81, b 70 (approximate).
  const TLabRec red = TITULabConverter::RGBToLab(255, 0, 0);
  EXPECT_NEAR(red.labL * 100.0 / 255, 54, 2);
  EXPECT_NEAR(-85 + red.laba * 170.0 / 255, 80, 3);
  EXPECT_NEAR(-75 + red.labb * 200.0 / 255, 67, 4);
}

}  // namespace
