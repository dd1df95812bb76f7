// Sample pages recorded through the driver for the outside judges. Kept
// apart from the judges: the EMF reader and the DDI layer both name a
// metafile handle.
#include "PageSamples.h"

#include "DriverTestSupport.h"

using namespace drivertest;
using Fig = ddi::PathObject::Figure;

namespace {

// Turns double coordinates into the fixed-point points that PathObject takes.
POINTFIX P(double x, double y) {
  return ddi::PathObject::Pt(x, y);
}

// Pages at 72 dots per inch: small enough to render quickly everywhere.
class Recorder {
 public:
  // Unloads the last page's driver and detaches the debug output when the recorder ends.
  ~Recorder() {
    host_.Unload();
    ddi::SetDebugOutput(nullptr);
  }
  // Each page loads a fresh driver at 72 dpi into the Samples queue and opens the page geometry.
  // It must come before drawing and before End.
  void Begin(SHORT orientation = 1, SHORT color = 2) {
    host_.Unload();
    DEVMODEW dm = DevMode(orientation, color);
    dm.dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
    dm.dmPrintQuality = 72;
    dm.dmYResolution = 72;
    WriteQueue("Samples", {{"Port", "NUL:"}});
    ASSERT_TRUE(host_.LoadDriver("pagetrap"));
    ASSERT_TRUE(host_.Enable(u"Samples", &dm));
    ASSERT_TRUE(pagetrap::StartPageGeometry(Dev()));
  }
  // Closes the page opened by Begin and stores its bytes under the given name, in recording order.
  void End(const std::string &name) {
    std::string bytes;
    EXPECT_TRUE(pagetrap::FinishPage(Dev(), [&](std::string_view b) { bytes.assign(b); }));
    pages_.push_back(SamplePage{name, bytes});
  }
  pagetrap::devobj *Dev() const { return reinterpret_cast<pagetrap::devobj *>(host_.pdev()); }

  void RecordAll();
  std::vector<SamplePage> pages_;
  ddi::SpoolHost host_;
};

}  // namespace

void Recorder::RecordAll() {
  Begin();
  {
    ddi::PathObject path({Fig{{P(50, 50), P(300, 50), P(300, 300), P(50, 300)}, false, true},
                          Fig{{P(350, 400), P(550, 300), P(550, 700), P(350, 600)}, true, true}});
    ddi::BrushObject red(0x0000FF), blue(0xFF0000);
    LINEATTRS line{LA_GEOMETRIC, JOIN_MITER, ENDCAP_BUTT, {}, 10, 0, nullptr, {}};
    line.elWidth.e = 8;
    EXPECT_TRUE(host_.StrokeAndFillPath(path.get(), nullptr, nullptr, &blue, &line, &red, 0x0D0D,
                                        FP_WINDINGMODE));
  }
  End("paths");

  Begin();
  {
    ddi::PathObject path({Fig{{P(40, 40), P(560, 40), P(560, 800), P(40, 800)}, false, true}});
    // The complex clip holds two separate rectangles, so only those parts of the large rectangle
    // get filled.
    ddi::ClipObject clip(DC_COMPLEX, {{40, 40, 300, 400}, {320, 450, 560, 800}});
    ddi::BrushObject green(0x00A000);
    EXPECT_TRUE(host_.FillPath(path.get(), clip.get(), &green, 0x0D0D, FP_ALTERNATEMODE));
  }
  End("clips");

  Begin();
  {
    // The style array holds 20 and 10. The first path is a styled one-unit line, and the second is
    // a 30-unit geometric line with round joins and square caps.
    FLOAT_LONG dashes[2];
    dashes[0].e = 20;
    dashes[1].e = 10;
    ddi::PathObject path({Fig{{P(60, 100), P(540, 100), P(540, 700)}, false, false}});
    LINEATTRS dashed{LA_STYLED, 0, 0, {}, 0, 2, dashes, {}};
    dashed.elWidth.l = 1;
    ddi::BrushObject black(0);
    EXPECT_TRUE(host_.StrokePath(path.get(), nullptr, nullptr, &black, &dashed));
    ddi::PathObject wide({Fig{{P(60, 750), P(540, 750)}, false, false}});
    LINEATTRS thick{LA_GEOMETRIC, JOIN_ROUND, ENDCAP_SQUARE, {}, 10, 0, nullptr, {}};
    thick.elWidth.e = 30;
    EXPECT_TRUE(host_.StrokePath(wide.get(), nullptr, nullptr, &black, &thick));
  }
  End("pens");

  Begin();
  {
    ddi::BrushObject grey(0x808080), yellow(0x00FFFF);
    EXPECT_TRUE(host_.BitBlt(nullptr, nullptr, nullptr, nullptr, RECTL{50, 50, 550, 400}, {}, {},
                             &grey, {}, ROP4_PATCOPY));
    EXPECT_TRUE(host_.BitBlt(nullptr, nullptr, nullptr, nullptr, RECTL{100, 450, 500, 800}, {}, {},
                             &yellow, {}, ROP4_PATCOPY));
  }
  End("fills");

  for (ULONG format : {BMF_1BPP, BMF_8BPP, BMF_24BPP}) {
    Begin();
    std::vector<ULONG> colors;
    ULONG mode = PAL_BGR;
    if (format == BMF_1BPP) colors = {0x000000, 0xFFFFFF};
    if (format == BMF_8BPP)
      for (ULONG i = 0; i < 256; ++i) colors.push_back(i | (255 - i) << 16);
    ddi::Bitmap bm(format, 64, 64, mode, colors);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        // The 1bpp bitmap is a checkerboard of 16-pixel squares, and the 8bpp bitmap uses x × 4 (0
        // to 252) as its index. The 24bpp bitmap puts x × 4 in the high byte and y × 4 in the low
        // byte.
        ULONG v = format == BMF_1BPP   ? ((x / 16 + y / 16) % 2)
                  : format == BMF_8BPP ? ULONG(x * 4)
                                       : ULONG(x * 4) << 16 | ULONG(y * 4);
        bm.Set(x, y, v);
      }
    // The translation maps the bitmap's palette onto the device palette, and the 64 × 64 source is
    // stretched onto 500 × 500.
    ddi::XlateObject xlate(bm.palette(), host_.devicePalette());
    EXPECT_TRUE(host_.StretchBlt(bm.get(), nullptr, xlate.get(), RECTL{50, 100, 550, 600},
                                 RECTL{0, 0, 64, 64}));
    End(format == BMF_1BPP ? "bitmap1" : format == BMF_8BPP ? "bitmap8" : "bitmap24");
  }

  Begin();
  {
    ddi::Bitmap mask(BMF_1BPP, 100, 100, PAL_INDEXED, {0x000000, 0xFFFFFF});
    ddi::Bitmap image(BMF_24BPP, 100, 100, PAL_BGR);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        // Inside a circle of radius 40 around (50, 50), the mask is 0 and the image is colored;
        // outside, the mask is 1 and the image is 0.
        const bool in = (x - 50) * (x - 50) + (y - 50) * (y - 50) < 40 * 40;
        mask.Set(x, y, in ? 0 : 1);
        image.Set(x, y, in ? 0x0000C0 : 0);
      }
    ddi::XlateObject mx(mask.palette(), host_.devicePalette()),
        ix(image.palette(), host_.devicePalette());
    ddi::BrushObject grey(0xC0C0C0);
    // 595 × 842 is A4 at 72 dpi (210 / 25.4 × 72 = 595.3 and 297 / 25.4 × 72 = 841.9), so the
    // whole page turns grey.
    EXPECT_TRUE(host_.BitBlt(nullptr, nullptr, nullptr, nullptr, RECTL{0, 0, 595, 842}, {}, {},
                             &grey, {}, ROP4_PATCOPY));
    for (int i = 0; i < 3; ++i) {
      // Three 100-pixel squares are placed at x = 100, 220 and 340. ANDing the mask, which is
      // white outside the circle, keeps the grey there and blacks out the circle. ORing the image,
      // which is 0 outside, then paints only the circle.
      const RECTL dest{100 + 120 * i, 300, 200 + 120 * i, 400};
      EXPECT_TRUE(host_.BitBlt(mask.get(), nullptr, nullptr, mx.get(), dest, {}, {}, nullptr, {},
                               ROP4_SRCAND));
      EXPECT_TRUE(host_.BitBlt(image.get(), nullptr, nullptr, ix.get(), dest, {}, {}, nullptr, {},
                               ROP4_SRCPAINT));
    }
  }
  End("masked");

  // Orientation 2 records the page in landscape.
  Begin(2);
  {
    ddi::BrushObject navy(0x800000);
    EXPECT_TRUE(host_.BitBlt(nullptr, nullptr, nullptr, nullptr, RECTL{50, 50, 300, 600}, {}, {},
                             &navy, {}, ROP4_PATCOPY));
  }
  End("landscape");
}

// Every call builds a new Recorder and records all nine pages again, so each judge test gets pages
// of its own.
std::vector<SamplePage> RecordSamplePages() {
  Recorder r;
  r.RecordAll();
  return r.pages_;
}
