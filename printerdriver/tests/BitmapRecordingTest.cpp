// Bitmaps and raster operations as DrvBitBlt, DrvStretchBlt and
// DrvCopyBits record them.
#include "DriverTestSupport.h"

using namespace drivertest;
using namespace emf;

namespace {

// Width, height and bit count of a recorded bitmap with its pixel bytes, as DibOf takes them from
// an EMR_STRETCHDIBITS record.
struct Dib {
  int32_t width = 0, height = 0, bpp = 0;
  std::string bits;
  // Bytes (blue, green, red) of pixel (x, y) counted from the top.
  std::array<int, 3> At(int x, int y) const {
    // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, and (120 + 31) / 32
    // * 4 gives 16 bytes a row.
    const int stride = (width * bpp + 31) / 32 * 4;
    // A positive height stores the rows bottom-up, so row y from the top is stored as row height -
    // 1 - y; a negative height stores them top-down.
    const int row = height > 0 ? height - 1 - y : y;
    // Three bytes a pixel, so At holds only for 24-bit bitmaps.
    const unsigned char *p =
        reinterpret_cast<const unsigned char *>(bits.data()) + row * stride + x * 3;
    return {p[0], p[1], p[2]};
  }
};

Dib DibOf(const Record &r) {
  Dib d;
  // Offsets in the EMR_STRETCHDIBITS record: 48 holds the bitmap header's offset, 56 and 60 the
  // offset and size of the pixel bytes.
  const uint32_t offBmi = r.U32(48), offBits = r.U32(56), cbBits = r.U32(60);
  d.width = r.I32(offBmi + 4);
  d.height = r.I32(offBmi + 8);
  // The bit count is the 16-bit field at 14 of the bitmap header; the mask drops the half of the
  // next field that the 32-bit read takes along.
  d.bpp = r.U32(offBmi + 14) & 0xFFFF;
  d.bits = r.bytes.substr(offBits, cbBits);
  return d;
}

// The records of one type, in the order they were recorded.
std::vector<Record> OfType(const std::vector<Record> &all, uint32_t type) {
  std::vector<Record> out;
  for (const Record &r : all)
    if (r.type == type) out.push_back(r);
  return out;
}

class BitmapFixture : public DriverFixture {
 protected:
  // Every test starts with a page open.
  void SetUp() override {
    DriverFixture::SetUp();
    OpenPage();
  }
  // Starts the device anew with other settings and a DEVMODE, then opens a page, for cases that
  // need another setup.
  void Restart(std::map<std::string, std::string> values, const DEVMODEW *dm = nullptr) {
    Start(std::move(values), dm);
    OpenPage();
  }
  BOOL Blt(SURFOBJ *src, RECTL dest, ULONG rop4, ddi::BrushObject *brush = nullptr,
           CLIPOBJ *clip = nullptr, XLATEOBJ *xlate = nullptr) {
    // No mask surface and every origin at 0, 0: the source is drawn from its top-left corner.
    return host_.BitBlt(src, nullptr, clip, xlate, dest, POINTL{0, 0}, POINTL{0, 0}, brush,
                        POINTL{0, 0}, rop4);
  }
};

}  // namespace

TEST_F(BitmapFixture, OnlyAWhitePageEraseIsSkipped) {
  struct Case {
    const char *name;
    RECTL dest;
    ULONG color;
    bool recorded;
  } cases[] = {
      {"white, whole page", {0, 0, 5953, 8419}, 0xFFFFFF, false},
      {"white, within 50 of every edge", {40, 30, 5910, 8380}, 0xFFFFFF, false},
      {"grey, whole page", {0, 0, 5953, 8419}, 0x808080, true},
      {"white, 60 short of the right edge", {0, 0, 5893, 8419}, 0xFFFFFF, true},
      {"white, starting 100 from the left", {100, 0, 5953, 8419}, 0xFFFFFF, true},
      {"white, starting 60 from the top", {0, 60, 5953, 8419}, 0xFFFFFF, true},
  };
  // The page is 5953 by 8419 device units. A white fill is dropped as the page's erase only while
  // every edge lies within 50 units of the page's edge: 40, 30, 43 and 39 short pass, while 60 or
  // 100 short records a rectangle.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ddi::BrushObject brush(c.color);
    EXPECT_TRUE(Blt(nullptr, c.dest, ROP4_PATCOPY, &brush));
    EXPECT_EQ(Count(Body(ClosePage()), EMR_RECTANGLE), c.recorded ? 1u : 0u);
    // Each case gets a page of its own, so one case's records never count for the next.
    OpenPage();
  }
}

TEST_F(BitmapFixture, AXorPairFramesTheDrawingOfItsSource) {
  ddi::Bitmap icon(BMF_24BPP, 16, 16, PAL_BGR);
  icon.Fill(0x0000FF);
  ddi::Bitmap mask(BMF_24BPP, 16, 16, PAL_BGR);
  mask.Fill(0xFFFFFF);
  const RECTL dest{100, 100, 116, 116};
  // The icon drawn with XOR, then masked with AND, then drawn with XOR again becomes two bitmaps
  // between a SaveDC and a RestoreDC, not three.
  EXPECT_TRUE(Blt(icon.get(), dest, ROP4_SRCINVERT));
  EXPECT_TRUE(Blt(mask.get(), dest, ROP4_SRCAND));
  EXPECT_TRUE(Blt(icon.get(), dest, ROP4_SRCINVERT));
  const std::vector<uint32_t> expected = {EMR_SAVEDC, EMR_STRETCHDIBITS, EMR_STRETCHDIBITS,
                                          EMR_RESTOREDC};
  EXPECT_EQ(Body(ClosePage()), expected);
}

TEST_F(BitmapFixture, AMaskedImageIsRecordedOnceOnWhite) {
  // Mask: 0 where the shape is, 1 around it; image: red shape on black.
  ddi::Bitmap mask(BMF_1BPP, 8, 8, PAL_INDEXED, {0x000000, 0xFFFFFF});
  ddi::Bitmap image(BMF_24BPP, 8, 8, PAL_BGR);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool shape = x >= 2 && x < 6 && y >= 2 && y < 6;
      mask.Set(x, y, shape ? 0 : 1);
      image.Set(x, y, shape ? 0xFF0000 : 0x000000);  // BGR: red
    }
  ddi::XlateObject maskXlate(mask.palette(), host_.devicePalette());
  ddi::XlateObject imageXlate(image.palette(), host_.devicePalette());
  const RECTL dest{200, 300, 208, 308};
  // A mask alone records nothing: closing the page while it is still unmatched leaves the body
  // empty.
  EXPECT_TRUE(Blt(mask.get(), dest, ROP4_SRCAND, nullptr, nullptr, maskXlate.get()));
  EXPECT_EQ(Body(ClosePage()).size(), 0u);
  OpenPage();
  EXPECT_TRUE(Blt(mask.get(), dest, ROP4_SRCAND, nullptr, nullptr, maskXlate.get()));
  // The mask followed by its image is recorded once, as one 24-bit bitmap whose left edge is the
  // destination's, 200.
  EXPECT_TRUE(Blt(image.get(), dest, ROP4_SRCPAINT, nullptr, nullptr, imageXlate.get()));
  const std::vector<Record> bitmaps = OfType(Records(ClosePage()), EMR_STRETCHDIBITS);
  ASSERT_EQ(bitmaps.size(), 1u);
  EXPECT_EQ(bitmaps[0].I32(24), 200);
  const Dib dib = DibOf(bitmaps[0]);
  EXPECT_EQ(dib.bpp, 24);
  EXPECT_EQ(dib.At(3, 3), (std::array<int, 3>{0, 0, 255}));      // red, in blue-green-red order
  EXPECT_EQ(dib.At(0, 0), (std::array<int, 3>{255, 255, 255}));  // white around it
}

TEST_F(BitmapFixture, AnUnmatchedMaskIsReleased) {
  // Live engine surfaces around the held mask: holding it adds two, replacing it keeps the count
  // at two, closing the page leaves one, and disabling the device leaves none.
  const size_t before = ddi::LiveObjects(ddi::kSurface);
  ddi::Bitmap mask(BMF_1BPP, 8, 8, PAL_INDEXED, {0x000000, 0xFFFFFF});
  const RECTL dest{0, 0, 8, 8};
  EXPECT_TRUE(Blt(mask.get(), dest, ROP4_SRCAND));
  EXPECT_EQ(ddi::LiveObjects(ddi::kSurface), before + 2);
  EXPECT_TRUE(Blt(mask.get(), dest, ROP4_SRCAND));  // replaces, releasing the first
  EXPECT_EQ(ddi::LiveObjects(ddi::kSurface), before + 2);
  ClosePage();  // the page's end releases it
  EXPECT_EQ(ddi::LiveObjects(ddi::kSurface), before + 1);
  OpenPage();
  EXPECT_TRUE(Blt(mask.get(), dest, ROP4_SRCAND));
  host_.Disable();  // and so does the device's end
  EXPECT_EQ(ddi::LiveObjects(ddi::kSurface), before);
}

TEST_F(BitmapFixture, CopiesIntoAnEngineBitmapRecordNothing) {
  ddi::Bitmap target(BMF_24BPP, 8, 8, PAL_RGB);
  // A copy whose target is an engine bitmap, not the device's surface, leaves the page's body
  // empty.
  EXPECT_TRUE(host_.CopyBits(target.get(), host_.surface(), nullptr, nullptr, RECTL{0, 0, 8, 8},
                             POINTL{0, 0}));
  EXPECT_TRUE(Body(ClosePage()).empty());
}

TEST_F(BitmapFixture, PixelsAreRecordedInDibOrderAndGreyInMonochrome) {
  struct Case {
    const char *name;
    SHORT color;
    ULONG pixel;  // device order: red in the low byte
    std::array<int, 3> recorded;
  } cases[] = {
      {"colour, bytes 255 0 0", 2, 0x0000FF, {0, 0, 255}},
      {"colour, bytes 0 0 255", 2, 0xFF0000, {255, 0, 0}},
      {"monochrome, bytes 255 0 0", 1, 0x0000FF, {76, 76, 76}},
      {"monochrome, bytes 0 0 255", 1, 0xFF0000, {28, 28, 28}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Colour setting 2 for the colour cases and 1 for monochrome. Monochrome records grey at about
    // 30% of red (76 of 255) and 11% of blue (28 of 255).
    DEVMODEW dm = DevMode(1, c.color);
    Restart({}, &dm);
    ddi::Bitmap source(BMF_24BPP, 4, 4, PAL_RGB);
    source.Fill(c.pixel);
    EXPECT_TRUE(Blt(source.get(), RECTL{10, 10, 14, 14}, ROP4_SRCCOPY));
    const std::vector<Record> bitmaps = OfType(Records(ClosePage()), EMR_STRETCHDIBITS);
    ASSERT_EQ(bitmaps.size(), 1u);
    EXPECT_EQ(DibOf(bitmaps[0]).At(1, 1), c.recorded);
  }
}

TEST_F(BitmapFixture, SourcesOfEveryDepthArriveInTheirColours) {
  struct Case {
    const char *name;
    ULONG format, mode;
    std::vector<ULONG> colors;
    ULONG raw;
    std::array<int, 3> recorded;
  } cases[] = {
      {"1 bit", BMF_1BPP, PAL_INDEXED, {0x000000, 0x00FF00}, 1, {0, 255, 0}},
      {"4 bit", BMF_4BPP, PAL_INDEXED, {0, 0, 0x0000FF}, 2, {0, 0, 255}},
      {"8 bit", BMF_8BPP, PAL_INDEXED, {0, 0x123456}, 1, {0x12, 0x34, 0x56}},
      {"16 bit 555", BMF_16BPP, PAL_BITFIELDS, {}, 0x7C00, {0, 0, 255}},
      {"24 bit DIB", BMF_24BPP, PAL_BGR, {}, 0x112233, {0x33, 0x22, 0x11}},
      {"32 bit DIB", BMF_32BPP, PAL_BGR, {}, 0x00AABBCC, {0xCC, 0xBB, 0xAA}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Five pixels by three: each 24-bit row needs one padding byte beyond its 15. Pixel (4, 2),
    // the last pixel of the bottom row, is found only through the right stride.
    ddi::Bitmap source(c.format, 5, 3, c.mode, c.colors);
    // raw is a pixel in the source's own format. For 1 to 8 bits it is a palette index; for 555 it
    // is 0x7C00, all five red bits set.
    source.Fill(c.raw);
    ddi::XlateObject xlate(source.palette(), host_.devicePalette());
    EXPECT_TRUE(Blt(source.get(), RECTL{0, 0, 5, 3}, ROP4_SRCCOPY, nullptr, nullptr, xlate.get()));
    const std::vector<Record> bitmaps = OfType(Records(ClosePage()), EMR_STRETCHDIBITS);
    OpenPage();
    ASSERT_EQ(bitmaps.size(), 1u);
    EXPECT_EQ(DibOf(bitmaps[0]).At(4, 2), c.recorded);
  }
}

TEST_F(BitmapFixture, TransparentMonochromeBitmapsCarryTheBrushColour) {
  ddi::Bitmap glyph(BMF_1BPP, 8, 8, PAL_INDEXED, {0x000000, 0xFFFFFF});
  ddi::BrushObject blue(0xFF0000);
  // Raster operation 0xB8B8 with a brush is recorded as EMR_TRANSPARENTBLT: the bitmap's 0 bits
  // take the brush colour and its white is transparent.
  EXPECT_TRUE(Blt(glyph.get(), RECTL{50, 60, 58, 68}, 0xB8B8, &blue));
  const std::vector<Record> r = OfType(Records(ClosePage()), EMR_TRANSPARENTBLT);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].U32(88), 48u);  // header and two entries
  // The palette starts at 148, after the 108-byte record header and the 40-byte bitmap header.
  // Entry 0 is the brush's blue as blue, green, red, reserved; entry 1 is white.
  EXPECT_EQ(r[0].bytes.substr(148, 8), std::string("\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 8));
  // Offset 40 holds the transparent colour: white.
  EXPECT_EQ(r[0].U32(40), 0xFFFFFFu);
}

TEST_F(BitmapFixture, PatternBrushesFillInTheirPatternsMeanColour) {
  // A black-and-white hatch over a dark PATINVERT brush.
  ddi::BrushObject dark(0x000000);
  // A black brush under PATINVERT changes nothing and creates no brush, so the one brush recorded
  // is the hatch's.
  EXPECT_TRUE(Blt(nullptr, RECTL{0, 0, 10, 10}, ROP4_PATINVERT, &dark));
  ddi::Bitmap pattern(BMF_24BPP, 8, 8, PAL_RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pattern.Set(x, y, (x + y) % 2 ? 0xFFFFFF : 0x0000FF);
  ddi::BrushObject hatch(pattern);
  // Half the hatch is 0x0000FF and half white: red stays 255, while green and blue average (0 +
  // 255) / 2, rounded to 0x80.
  EXPECT_TRUE(Blt(nullptr, RECTL{100, 100, 200, 200}, ROP4_PATCOPY, &hatch));
  const std::vector<Record> brushes = OfType(Records(ClosePage()), EMR_CREATEBRUSHINDIRECT);
  ASSERT_EQ(brushes.size(), 1u);
  EXPECT_EQ(brushes[0].U32(16), 0x8080FFu);  // half red, half white
}

TEST_F(BitmapFixture, StretchBltReturnsWhatTheDrawingDid) {
  ddi::Bitmap photo(BMF_24BPP, 40, 30, PAL_BGR);
  photo.Fill(0x808080);
  ddi::ClipObject clip(DC_RECT, {{0, 0, 300, 300}});
  EXPECT_TRUE(
      host_.StretchBlt(photo.get(), clip.get(), nullptr, RECTL{0, 0, 80, 60}, RECTL{0, 0, 40, 30}));
  // With no source and no clip nothing is drawn, StretchBlt returns false, and no second bitmap is
  // recorded.
  EXPECT_FALSE(
      host_.StretchBlt(nullptr, nullptr, nullptr, RECTL{0, 0, 80, 60}, RECTL{0, 0, 40, 30}));
  const std::vector<uint32_t> t = Body(ClosePage());
  EXPECT_EQ(Count(t, EMR_STRETCHDIBITS), 1u);
  EXPECT_EQ(t.front(), EMR_SAVEDC);
  EXPECT_EQ(t.back(), EMR_RESTOREDC);
}

TEST_F(BitmapFixture, AComplexClipLeavesWhiteOutsideIt) {
  ddi::Bitmap source(BMF_24BPP, 20, 10, PAL_BGR);
  source.Fill(0x000000);
  // The clip covers x 10 to 15 and 20 to 25 of a destination from 10 to 30. Bitmap columns 2 and
  // 12 lie inside the clip; column 7 lies between its rectangles and stays white.
  ddi::ClipObject clip(DC_COMPLEX, {{10, 10, 15, 20}, {20, 10, 25, 20}});
  EXPECT_TRUE(Blt(source.get(), RECTL{10, 10, 30, 20}, ROP4_SRCCOPY, nullptr, clip.get()));
  const std::vector<Record> bitmaps = OfType(Records(ClosePage()), EMR_STRETCHDIBITS);
  ASSERT_EQ(bitmaps.size(), 1u);
  const Dib dib = DibOf(bitmaps[0]);
  EXPECT_EQ(dib.At(2, 2), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(dib.At(7, 2), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(dib.At(12, 2), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(BitmapFixture, ABigBitmapGrowsThePageByItsOwnSize) {
  ddi::Bitmap photo(BMF_24BPP, 200, 200, PAL_BGR);
  EXPECT_TRUE(host_.StretchBlt(photo.get(), nullptr, nullptr, RECTL{0, 0, 200, 200},
                               RECTL{0, 0, 200, 200}));
  // The page's buffer is 64000 bytes plus exactly this record: 80 bytes of EMR_STRETCHDIBITS, 40
  // of the bitmap header and 200 rows of 600 bytes.
  EXPECT_EQ(Dev()->page->capacity, 64000u + 80 + 40 + 200 * 600);
  ClosePage();
}
