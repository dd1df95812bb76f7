// Page bitmap routines: canvases, centring, scaling, halftoning, grey
// conversion, colour test and rotation.
#include <gtest/gtest.h>

#include "imaging/bitmap/BitmapRoutines.h"

namespace {

// Builds a 1-bit page from CreateMonoPalette, filled with index 0 when black is true and index 1
// otherwise; the checks below read index 0 as black and index 1 as white.
QImage Mono(int w, int h, bool black) {
  QImage img(w, h, QImage::Format_Mono);
  img.setColorTable(CreateMonoPalette());
  img.fill(black ? 0u : 1u);
  return img;
}

// A uniform 24-bit BGR888 page, the form the tests treat as the reference layout.
QImage Rgb24(int w, int h, QRgb colour) {
  QImage img(w, h, QImage::Format_BGR888);
  img.fill(QColor::fromRgb(colour));
  return img;
}

// Reads any format through pixel() and qGray, so one 128 threshold serves 1-bit, indexed and RGB
// pages alike.
bool IsBlack(const QImage &img, int x, int y) {
  return qGray(img.pixel(x, y)) < 128;
}

}  // namespace

TEST(BitmapRoutines, PixelFormatsOfImages) {
  struct Case {
    QImage::Format format;
    TPixelFormat pf;
  };
  const Case cases[] = {{QImage::Format_Mono, TPixelFormat::pf1bit},
                        {QImage::Format_Indexed8, TPixelFormat::pf8bit},
                        {QImage::Format_Grayscale8, TPixelFormat::pf8bit},
                        {QImage::Format_RGB555, TPixelFormat::pf15bit},
                        {QImage::Format_RGB16, TPixelFormat::pf16bit},
                        {QImage::Format_BGR888, TPixelFormat::pf24bit},
                        {QImage::Format_RGB32, TPixelFormat::pf32bit},
                        {QImage::Format_ARGB32, TPixelFormat::pf32bit},
                        {QImage::Format_ARGB32_Premultiplied, TPixelFormat::pf32bit},
                        {QImage::Format_RGBA64, TPixelFormat::pfCustom}};
  // Grayscale8 and Indexed8 both count as pf8bit, and all three 32-bit layouts count as pf32bit;
  // RGBA64 matches none of the named depths, so it gives pfCustom.
  for (const Case &c : cases) EXPECT_EQ(PixelFormatOf(QImage(2, 2, c.format)), c.pf) << c.format;
  EXPECT_EQ(PixelFormatOf(QImage()), TPixelFormat::pfDevice);
}

TEST(BitmapRoutines, ResetBitmapGivesAWhiteCanvasOfTheFormat) {
  QImage img = Rgb24(5, 5, qRgb(1, 2, 3));
  // The old 24-bit content and size are dropped: the canvas takes the requested format and size
  // and is filled with white, which is index 1 of the mono palette.
  ResetBitmap(img, TPixelFormat::pf1bit, 40, 3);
  EXPECT_EQ(img.format(), QImage::Format_Mono);
  EXPECT_EQ(img.size(), QSize(40, 3));
  EXPECT_EQ(img.colorTable(), CreateMonoPalette());
  for (int x = 0; x < 40; ++x) EXPECT_EQ(img.pixelIndex(x, 2), 1);
  // With true as its second argument the canvas comes out in 24-bit BGR888, white everywhere.
  ResetBitmapColored(img, true, 7, 2);
  EXPECT_EQ(img.format(), QImage::Format_BGR888);
  EXPECT_EQ(img.pixel(6, 1), qRgb(255, 255, 255));
  ResetBitmap(img, TPixelFormat::pf8bit, 3, 3);
  EXPECT_EQ(img.format(), QImage::Format_Indexed8);
  EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
}

// 1620 is A4's 210 mm at 196 dpi. Centred on 1728 columns it leaves (1728 - 1620) / 2 = 54 white
// columns on each side, so ink spans columns 54 to 1673. The checks probe both edges on the top,
// middle and bottom rows.
TEST(BitmapRoutines, CenterBitmapCentresAnA4PageOnTheFaxWidth) {
  QImage img = Mono(1620, 2292, true);
  CenterBitmap(img, 1728, 2292, false);
  ASSERT_EQ(img.size(), QSize(1728, 2292));
  EXPECT_EQ(img.format(), QImage::Format_Mono);
  for (int y : {0, 1146, 2291}) {
    EXPECT_FALSE(IsBlack(img, 53, y));
    EXPECT_TRUE(IsBlack(img, 54, y));
    EXPECT_TRUE(IsBlack(img, 1673, y));
    EXPECT_FALSE(IsBlack(img, 1674, y));
  }
}

// A 2480-wide page squeezed to 1728 puts its one-pixel lines about 7 columns apart. Every one of
// the 2480 / 10 = 248 lines must still hit a column, and the last source column must land on
// column 1727.
TEST(BitmapRoutines, CenterBitmapSqueezesAWiderPageKeepingThinLines) {
  QImage img = Mono(2480, 20, false);
  for (int x = 0; x < 2480; x += 10)
    for (int y = 0; y < 20; ++y) img.setPixel(x, y, 0);
  img.setPixel(2479, 5, 0);
  CenterBitmap(img, 1728, 20, false);
  ASSERT_EQ(img.size(), QSize(1728, 20));
  int lines = 0;
  for (int x = 0; x < 1728; ++x) lines += IsBlack(img, x, 0);
  EXPECT_EQ(lines, 248);  // every one of the 248 lines survives
  EXPECT_TRUE(IsBlack(img, 1727, 5));
}

TEST(BitmapRoutines, CenterBitmapCentresVerticallyAndForceRebuilds) {
  QImage img(10, 10, QImage::Format_Indexed8);
  img.setColorTable({qRgb(10, 200, 30)});
  img.fill(0u);
  // With force set, even a page already of the target size is rebuilt as 24 bits, and the palette
  // colour carries over to the pixels.
  CenterBitmap(img, 10, 10, true);
  EXPECT_EQ(img.format(), QImage::Format_BGR888);
  EXPECT_EQ(img.pixel(3, 3), qRgb(10, 200, 30));

  QImage small = Rgb24(4, 4, qRgb(0, 0, 255));
  // The offset is (10 - 4) / 2 = 3, so the blue block covers 3..6 in both directions and 2 and 7
  // stay white.
  CenterBitmap(small, 10, 10, false);
  EXPECT_EQ(small.pixel(2, 2), qRgb(255, 255, 255));
  EXPECT_EQ(small.pixel(3, 3), qRgb(0, 0, 255));
  EXPECT_EQ(small.pixel(6, 6), qRgb(0, 0, 255));
  EXPECT_EQ(small.pixel(7, 7), qRgb(255, 255, 255));

  QImage same = Mono(8, 8, true);
  const qint64 key = same.cacheKey();
  // An unchanged cacheKey shows that a page already of the target size, without force, is left
  // untouched and not detached.
  CenterBitmap(same, 8, 8, false);
  EXPECT_EQ(same.cacheKey(), key);
}

TEST(BitmapRoutines, StretchBitmapScalesToTheExactSize) {
  QImage img = Mono(4, 2, false);
  img.setPixel(0, 0, 0);
  // Doubling in both directions turns source pixel (0,0) into the block (0..1, 0..1); (2,0) comes
  // from source (1,0) and (0,2) from source (0,1), both white.
  StretchBitmap(img, 8, 4);
  ASSERT_EQ(img.size(), QSize(8, 4));
  EXPECT_EQ(img.format(), QImage::Format_Mono);
  EXPECT_TRUE(IsBlack(img, 0, 0) && IsBlack(img, 1, 1));
  EXPECT_FALSE(IsBlack(img, 2, 0));
  EXPECT_FALSE(IsBlack(img, 0, 2));
  QImage colour = Rgb24(3, 3, qRgb(9, 9, 9));
  // A uniform page shrunk to 1x1 keeps its colour and stays in 24 bits.
  StretchBitmap(colour, 1, 1);
  EXPECT_EQ(colour.format(), QImage::Format_BGR888);
  EXPECT_EQ(colour.pixel(0, 0), qRgb(9, 9, 9));
}

TEST(BitmapRoutines, MonochromeHalftoneKeepsBlackWhiteAndGreyLevels) {
  QImage img = Rgb24(64, 64, qRgb(255, 255, 255));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) img.setPixel(x, y, qRgb(0, 0, 0));
  for (int y = 32; y < 64; ++y)
    for (int x = 0; x < 64; ++x) img.setPixel(x, y, qRgb(128, 128, 128));
  // The grey band is 128 on every channel, so its grey is 128 * 256 / 256 = 128. It turns black
  // where 128 < 4 * k + 2, which holds for exactly 32 of the 64 dither entries, about half. The
  // tolerance is 2048 / 16 = 128 pixels.
  BitmapToMonochrome(img);
  ASSERT_EQ(img.format(), QImage::Format_Mono);
  EXPECT_EQ(img.colorTable(), CreateMonoPalette());
  int black = 0, white = 0, grey = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      if (y < 16)
        black += IsBlack(img, x, y);
      else if (y < 32)
        white += !IsBlack(img, x, y);
      else
        grey += IsBlack(img, x, y);
    }
  EXPECT_EQ(black, 16 * 64);
  EXPECT_EQ(white, 16 * 64);
  EXPECT_NEAR(grey, 32 * 64 / 2, 32 * 64 / 16);
}

// Every pixel of a halftoned page follows the ordered dither of its own
// (unpremultiplied) colour, whatever the width and however much of a row is
// paper, translucent or dark.
TEST(BitmapRoutines, HalftoneFollowsTheDitherAtEveryWidthAndAlpha) {
  // Entries 0..63 give thresholds 4 * k + 2, from 2 to 254. They are indexed by y & 7 and x & 7,
  // so the pattern repeats every eight pixels from the image origin.
  constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  struct Case {
    QImage::Format format;
  };
  const Case cases[] = {{QImage::Format_ARGB32},
                        {QImage::Format_ARGB32_Premultiplied},
                        {QImage::Format_RGB32},
                        {QImage::Format_BGR888}};
  for (const Case &c : cases) {
    // The widths sit around multiples of eight, so rows end inside a group of eight pixels (a
    // packed byte of the 1-bit row) as well as on a boundary.
    for (int w : {1, 7, 8, 9, 17, 31}) {
      SCOPED_TRACE(testing::Message() << "format " << c.format << ", width " << w);
      QImage source(w, 9, QImage::Format_ARGB32);
      source.fill(Qt::white);
      // One pixel in three along the diagonals gets a varied colour with alpha 64 + (20 * x %
      // 192), which runs from 64 to 255; all the others stay opaque white.
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < w; ++x)
          if ((x + y) % 3 == 0)
            source.setPixel(x, y, qRgba(40 * y % 256, 25 * x % 256, 128, 64 + 20 * x % 192));
      QImage img = source.convertToFormat(c.format);
      // What the page shows: each pixel of the converted image read back
      // unpremultiplied exactly (a whole-image conversion takes a vector path
      // on some processors that rounds some channels one step apart).
      QImage shown = img.convertToFormat(QImage::Format_ARGB32);
      if (img.format() == QImage::Format_ARGB32_Premultiplied)
        for (int y = 0; y < 9; ++y)
          for (int x = 0; x < w; ++x) shown.setPixel(x, y, qUnpremultiply(img.pixel(x, y)));
      BitmapToMonochrome(img);
      ASSERT_EQ(img.format(), QImage::Format_Mono);
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < w; ++x) {
          const QRgb p = shown.pixel(x, y);
          // The weights add up to 256 and the division truncates. Pure red 255 gives 77 * 255 /
          // 256 = 76, the value the grey test below expects.
          const int grey = (77 * qRed(p) + 150 * qGreen(p) + 29 * qBlue(p)) / 256;
          // Index 0, black, when the grey lies below the dither threshold at that position, and
          // index 1 otherwise.
          EXPECT_EQ(img.pixelIndex(x, y), grey < 4 * kBayer[y & 7][x & 7] + 2 ? 0 : 1)
              << x << "," << y;
        }
    }
  }
}

TEST(BitmapRoutines, MonochromeAndWhitenGivesTheHalftoneAndAWhitePage) {
  struct Case {
    QImage::Format format;
    int w;
  };
  const Case cases[] = {{QImage::Format_RGB32, 1},  {QImage::Format_RGB32, 7},
                        {QImage::Format_RGB32, 8},  {QImage::Format_RGB32, 17},
                        {QImage::Format_RGB32, 64}, {QImage::Format_ARGB32, 9},
                        {QImage::Format_BGR888, 12}};
  // Ink falls only where (x / 8 + y) % 3 == 0, so on each row whole groups of eight are paper. The
  // widths include partial last groups.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", width " << c.w);
    // Paper with ink, grey and colour in some groups of eight only.
    QImage source(c.w, 11, QImage::Format_ARGB32);
    source.fill(Qt::white);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < c.w; ++x)
        if ((x / 8 + y) % 3 == 0 && (x + y) % 2 == 0)
          source.setPixel(x, y, qRgba(23 * y % 256, 37 * x % 256, 200, 255));
    QImage page = source.convertToFormat(c.format);
    // The expected halftone comes from its own copy of the page, taken before MonochromeAndWhiten
    // changes the page itself.
    QImage expected = page;
    BitmapToMonochrome(expected);
    const QImage mono = MonochromeAndWhiten(page);
    EXPECT_EQ(mono, expected);
    EXPECT_EQ(mono.colorTable(), CreateMonoPalette());
    QImage white(c.w, 11, c.format);
    white.fill(Qt::white);
    // Besides returning the halftone, the call overwrites the page it is given with white in its
    // original format.
    EXPECT_EQ(page, white);
  }
}

TEST(BitmapRoutines, ReduceOnlyGoesDown) {
  QImage mono = Mono(5, 5, true);
  const qint64 key = mono.cacheKey();
  ReducePixelFormat(mono, TPixelFormat::pf24bit);
  // A 1-bit page is never raised to 24 bits; the unchanged cacheKey shows that nothing was
  // touched.
  EXPECT_EQ(mono.cacheKey(), key);
  QImage rgb = Rgb24(5, 5, qRgb(255, 0, 0));
  ReducePixelFormat(rgb, TPixelFormat::pf16bit);
  EXPECT_EQ(rgb.format(), QImage::Format_RGB16);
  // Pure red survives 5-6-5 exactly, because a full 5-bit field reads back as 255.
  EXPECT_EQ(rgb.pixel(0, 0), qRgb(255, 0, 0));
  ReducePixelFormat(rgb, TPixelFormat::pf8bit);
  EXPECT_EQ(rgb.format(), QImage::Format_Indexed8);
  // Going on down to 8 bits gives an Indexed8 page with the mono palette.
  EXPECT_EQ(rgb.colorTable(), CreateMonoPalette());
}

TEST(BitmapRoutines, GreyConversionPerPixelFormat) {
  QImage rgb = Rgb24(3, 1, qRgb(255, 0, 0));
  rgb.setPixel(1, 0, qRgb(255, 255, 255));
  rgb.setPixel(2, 0, qRgb(0, 0, 0));
  BitmapToGray(rgb);
  // Red gives (77 * 255) / 256 = 76 on every channel, while white and black keep their values.
  EXPECT_EQ(rgb.pixel(0, 0), qRgb(76, 76, 76));
  EXPECT_EQ(rgb.pixel(1, 0), qRgb(255, 255, 255));
  EXPECT_EQ(rgb.pixel(2, 0), qRgb(0, 0, 0));

  QImage indexed(2, 1, QImage::Format_Indexed8);
  indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0)});
  BitmapToGray(indexed);
  // On indexed pages only the palette entries are converted: green 255 gives 150 * 255 / 256 =
  // 149.
  EXPECT_EQ(indexed.colorTable(), (QList<QRgb>{qRgb(76, 76, 76), qRgb(149, 149, 149)}));

  QImage rgb15(3, 1, QImage::Format_RGB555);
  auto *p15 = reinterpret_cast<uint16_t *>(rgb15.scanLine(0));
  p15[0] = 31 << 10;  // red: (77 * 31) div 256 = 9
  p15[1] = 0;
  p15[2] = 0xFFFF;
  BitmapToGray(rgb15);
  EXPECT_EQ(p15[0], (9 << 10) | (9 << 5) | 9);
  EXPECT_EQ(p15[1], 0);
  EXPECT_EQ(p15[2], 0xFFFF);

  QImage rgb16(1, 1, QImage::Format_RGB16);
  auto *p16 = reinterpret_cast<uint16_t *>(rgb16.scanLine(0));
  p16[0] = 31 << 11;  // red 62 on the 6-bit scale: (77 * 62) div 256 = 18
  BitmapToGray(rgb16);
  // The 6-bit grey 18 is written to the 5-bit red and blue fields as 9 and to the 6-bit green
  // field as 18.
  EXPECT_EQ(p16[0], (9 << 11) | (18 << 5) | 9);

  QImage mono = Mono(3, 3, true);
  const qint64 key = mono.cacheKey();
  BitmapToGray(mono);
  // A 1-bit page has no grey to convert; the unchanged cacheKey shows that it is left alone.
  EXPECT_EQ(mono.cacheKey(), key);
}

TEST(BitmapRoutines, ColourTestPerPixelFormat) {
  QImage page = Rgb24(50, 50, qRgb(255, 255, 255));
  page.setPixel(3, 3, qRgb(128, 128, 128));
  page.setPixel(4, 4, qRgb(200, 190, 210));
  EXPECT_FALSE(IsColoredBitmap(page));
  page.setPixel(49, 49, qRgb(200, 180, 200));
  // The near-grey pixel (200,190,210) does not make the page coloured, while the pink one does.
  // Placing it at (49,49), the very last pixel, shows that the scan reaches the end of the page.
  EXPECT_TRUE(IsColoredBitmap(page));

  QImage grey32(4, 4, QImage::Format_RGB32);
  grey32.fill(qRgb(90, 90, 90));
  EXPECT_FALSE(IsColoredBitmap(grey32));
  QImage red32(4, 4, QImage::Format_RGB32);
  red32.fill(qRgb(255, 0, 0));
  EXPECT_TRUE(IsColoredBitmap(red32));
  EXPECT_FALSE(IsColoredBitmap(Mono(4, 4, true)));

  QImage indexed(1, 1, QImage::Format_Indexed8);
  // A fresh Indexed8 page with no palette entries counts as not coloured; once the palette has a
  // bluish entry it counts as coloured, whatever its pixels hold.
  EXPECT_FALSE(IsColoredBitmap(indexed));
  indexed.setColorTable({qRgb(0, 0, 0), qRgb(0, 0, 40)});
  EXPECT_TRUE(IsColoredBitmap(indexed));

  QImage rgb16(2, 1, QImage::Format_RGB16);
  auto *p16 = reinterpret_cast<uint16_t *>(rgb16.scanLine(0));
  p16[0] = 0xFFFF;
  p16[1] = uint16_t((10 << 11) | (20 << 5) | 10);  // 20, 20, 20 on the 6-bit scale
  EXPECT_FALSE(IsColoredBitmap(rgb16));
  p16[1] = uint16_t((10 << 11) | (40 << 5) | 10);  // 20, 40, 20
  EXPECT_TRUE(IsColoredBitmap(rgb16));
  EXPECT_FALSE(IsColoredBitmap(QImage()));
}

TEST(BitmapRoutines, RotationTurnsPixelsAndTwiceGivesTheImageBack) {
  QImage img = Rgb24(7, 5, qRgb(255, 255, 255));
  img.setPixel(1, 2, qRgb(10, 20, 30));
  const QImage before = img;
  RotateBitmap180(img);
  // In a 7x5 page, (1,2) moves to (7 - 1 - 1, 5 - 1 - 2) = (5,2).
  EXPECT_EQ(img.pixel(5, 2), qRgb(10, 20, 30));
  EXPECT_EQ(img.format(), QImage::Format_BGR888);
  RotateBitmap180(img);
  EXPECT_EQ(img, before);
  QImage mono = Mono(9, 3, false);
  mono.setPixel(0, 0, 0);
  // A width of 9 leaves padding bits in each 1-bit row; the corner (0,0) must land on (8,2), not
  // inside the padding.
  RotateBitmap180(mono);
  EXPECT_EQ(mono.pixelIndex(8, 2), 0);
  EXPECT_EQ(mono.pixelIndex(0, 0), 1);
}

namespace {

// A small page with white, black, a grey band, a near-grey pixel and, when
// `coloured`, a pink pixel and a red block: the picture every format below
// must treat as the 24-bit one.
QImage TestPicture(bool coloured) {
  // The page holds a black bar on rows 2..5, a grey band on rows 8..15 and the near-grey pixel;
  // only with coloured set do the pink pixel and the red block at rows 17..22 appear.
  QImage img = Rgb24(40, 24, qRgb(255, 255, 255));
  for (int y = 2; y < 6; ++y)
    for (int x = 3; x < 30; ++x) img.setPixel(x, y, qRgb(0, 0, 0));
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < 40; ++x) img.setPixel(x, y, qRgb(128, 128, 128));
  img.setPixel(35, 20, qRgb(200, 190, 210));
  if (coloured) {
    img.setPixel(36, 20, qRgb(200, 180, 200));
    for (int y = 17; y < 23; ++y)
      for (int x = 2; x < 12; ++x) img.setPixel(x, y, qRgb(220, 40, 30));
  }
  return img;
}

QImage As24(const QImage &img) {
  // Results in different formats are brought to one 24-bit layout so that they can be compared
  // with QImage equality.
  return img.convertToFormat(QImage::Format_BGR888);
}

}  // namespace

// What QPainter and image loading give (32 bits, with or without alpha, and
// other layouts) is treated as the same picture in 24 bits by every routine.
TEST(BitmapRoutines, EveryImageFormatGivesTheAnswerOfTheSamePictureIn24Bits) {
  struct Case {
    QImage::Format format;
  };
  const Case cases[] = {{QImage::Format_RGB32},
                        {QImage::Format_ARGB32},
                        {QImage::Format_ARGB32_Premultiplied},
                        {QImage::Format_RGB888},
                        {QImage::Format_RGBX8888},
                        {QImage::Format_RGBA8888},
                        {QImage::Format_RGBA8888_Premultiplied},
                        {QImage::Format_BGR888}};
  // Each routine runs once on the 24-bit picture, and that result is the reference every converted
  // format must match.
  for (const bool coloured : {false, true}) {
    const QImage picture = TestPicture(coloured);
    QImage grey24 = picture;
    BitmapToGray(grey24);
    QImage mono24 = picture;
    BitmapToMonochrome(mono24);
    ASSERT_EQ(mono24.format(), QImage::Format_Mono);
    QImage centred24 = picture;
    CenterBitmap(centred24, 48, 30, false);
    QImage squeezed24 = picture;
    StretchBitmap(squeezed24, 20, 12);
    QImage mono16 = picture;
    ReducePixelFormat(mono16, TPixelFormat::pf16bit);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << c.format << (coloured ? ", coloured" : ""));
      const QImage img = picture.convertToFormat(c.format);
      // Failing here ends the whole test, since any later mismatch could otherwise come from the
      // conversion itself.
      ASSERT_EQ(As24(img), picture);  // the conversion itself loses nothing

      EXPECT_EQ(IsColoredBitmap(img), coloured);

      QImage grey = img;
      BitmapToGray(grey);
      // Grey conversion keeps the input's own format.
      EXPECT_EQ(grey.format(), c.format);
      EXPECT_EQ(As24(grey), grey24);

      QImage mono = img;
      BitmapToMonochrome(mono);
      EXPECT_EQ(mono.format(), QImage::Format_Mono);
      EXPECT_EQ(mono.colorTable(), CreateMonoPalette());
      // Both results are 1-bit, so they are compared as they are, without going through As24.
      EXPECT_EQ(mono, mono24);

      QImage reduced = img;
      ReducePixelFormat(reduced, TPixelFormat::pf16bit);
      // Reducing to 16 bits must give the same image as from the 24-bit picture, whatever the
      // input layout.
      EXPECT_EQ(reduced, mono16);

      QImage centred = img;
      CenterBitmap(centred, 48, 30, false);
      EXPECT_EQ(As24(centred), As24(centred24));

      QImage squeezed = img;
      StretchBitmap(squeezed, 20, 12);
      EXPECT_EQ(As24(squeezed), As24(squeezed24));

      QImage turned = img;
      RotateBitmap180(turned);
      QImage turned24 = picture;
      RotateBitmap180(turned24);
      EXPECT_EQ(As24(turned), turned24);
    }
  }
}
