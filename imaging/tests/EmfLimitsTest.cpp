// The EMF player on hostile numbers: records whose values the painter cannot
// use are logged and skipped while the page goes on, clip figures far beyond
// the page still clip right, and the files that once crashed the player or
// ran away with time and memory play to the end.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>

#include <sys/resource.h>

#include <cmath>
#include <limits>

#include "imaging/emf/EmfFormat.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/tests/EmfTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace emftest;

namespace {

// Stock-object handles: EMR_SELECTOBJECT takes them with no create record before, so the cases
// need no object table of their own.
constexpr uint32_t kBlackBrush = 0x80000004;
constexpr uint32_t kNullPen = 0x80000008;

// Text "Abc" at (20, 40) with the font at index 1 selected before it;
// advances dx (none when empty).
void Text(Raw &r, const std::vector<int32_t> &dx = {}) {
  // Three characters padded with one zero unit make 8 bytes of UTF-16, so the advances start right
  // after the string: 76 + 8 = 84.
  const uint32_t n = 3;
  const uint32_t offDx = dx.empty() ? 0 : 76 + 8;
  // Bounds are given as an empty rectangle (0, 0, -1, -1); the graphics mode and both scales are
  // 1.
  r.Begin(emf::EMR_EXTTEXTOUTW).I32(0).I32(0).I32(-1).I32(-1).U32(1).F32(1).F32(1);
  // Reference point (20, 40), count, string offset 76, no options, no clip rectangle, then the
  // advance offset; 0 there tells the player there are no advances.
  r.I32(20).I32(40).U32(n).U32(76).U32(0).I32(0).I32(0).I32(-1).I32(-1).U32(offDx);
  r.U16('A').U16('b').U16('c').U16(0);
  // The advances must follow the string directly, at the offset written above, one signed value
  // per character.
  for (int32_t d : dx) r.I32(d);
  r.End();
}

void Font(Raw &r, int32_t height, int32_t width) {
  // Object index 1 holds the font; Text relies on that index being selected. Escapement and
  // orientation are zero and the weight is normal.
  r.Begin(emf::EMR_EXTCREATEFONTINDIRECTW).U32(1).I32(height).I32(width).I32(0).I32(0).I32(400);
  // The eight LOGFONT byte fields (italic through pitch and family), all zero.
  r.U32(0).U32(0);
  QByteArray face(64, '\0');
  // The face name is 32 UTF-16 units; only the even bytes are set, writing "Arial" little-endian
  // with zero high bytes and a zero terminator after it.
  face[0] = 'A', face[2] = 'r', face[4] = 'i', face[6] = 'a', face[8] = 'l';
  r.Bytes(face).End();
  r.Begin(emf::EMR_SELECTOBJECT).U32(1).End();
}

void WorldTransform(Raw &r, float m11, float m12, float m21, float m22) {
  // The translation stays zero, so each case only tests the 2 x 2 part of the matrix.
  r.Begin(emf::EMR_SETWORLDTRANSFORM).F32(m11).F32(m12).F32(m21).F32(m22).F32(0).F32(0).End();
}

// A black square over the middle of the 77 x 77 test page.
void BlackSquare(Raw &r) {
  r.Begin(emf::EMR_SELECTOBJECT).U32(kBlackBrush).End();
  // It covers the centre pixel (38, 38) but not (5, 5). The tests read those two pixels to show
  // the page went on past the skipped record.
  r.Begin(emf::EMR_RECTANGLE).I32(10).I32(10).I32(67).I32(67).End();
}

QImage Play(const Raw &r) {
  return Render(Wrap(r, 1000, 1000));  // 77 x 77 pixels, one per logical unit
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is a high-water mark in kilobytes, so differences measure growth of the peak, not
  // current use.
  return usage.ru_maxrss;
}

}  // namespace

// Each case writes its records, and the black square is appended after them. Exactly one log line
// is expected, so only the named record may be refused and none of the set-up records before it.
TEST(EmfLimits, RecordsThePainterCannotUseAreLoggedAndSkipped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char *what;
    std::function<void(Raw &)> records;  // the record to be skipped last
    const char *record;
    const char *message;
  };
  const Case cases[] = {
      {"font width far beyond the page",
       [](Raw &r) {
         Font(r, -12, 117440513);
         Text(r);
       },
       "EMR_EXTTEXTOUTW", "font too large for the page"},
      {"font height beyond the font engine",
       [](Raw &r) {
         Font(r, -2000000000, 0);
         Text(r);
       },
       "EMR_EXTTEXTOUTW", "font size out of range"},
      {"text stretched to nothing",
       [](Raw &r) {
         Font(r, -12, 0);
         // Mode 8 is MM_ANISOTROPIC. A window of 100000 x 1 over a 1 x 1 viewport shrinks x by
         // 100000, so a 12-unit font maps to almost nothing across.
         r.Begin(emf::EMR_SETMAPMODE).U32(8).End();
         r.Begin(emf::EMR_SETWINDOWEXTEX).I32(100000).I32(1).End();
         r.Begin(emf::EMR_SETVIEWPORTEXTEX).I32(1).I32(1).End();
         Text(r);
         // Back to MM_TEXT, so the black square that follows lands on its pixels unscaled.
         r.Begin(emf::EMR_SETMAPMODE).U32(1).End();
       },
       "EMR_EXTTEXTOUTW", "font too small to draw"},
      {"advances far beyond the page",
       [](Raw &r) {
         Font(r, -12, 0);
         Text(r, {2000000000, 2000000000, 0});
       },
       "EMR_EXTTEXTOUTW", "text run out of range"},
      {"viewport extent of zero",
       [](Raw &r) {
         r.Begin(emf::EMR_SETMAPMODE).U32(8).End();
         r.Begin(emf::EMR_SETWINDOWEXTEX).I32(100).I32(100).End();
         r.Begin(emf::EMR_SETVIEWPORTEXTEX).I32(100).I32(100).End();
         // The first extent pair is valid. Only this one, with a y of 0, must be refused; the
         // player logs it as "extent 1.04861e+07 x 0".
         r.Begin(emf::EMR_SETVIEWPORTEXTEX).I32(10486080).I32(0).End();
       },
       "EMR_SETVIEWPORTEXTEX", "out of range"},
      {"window extent scaled to zero",
       [](Raw &r) { r.Begin(emf::EMR_SCALEWINDOWEXTEX).I32(0).I32(1).I32(1).I32(1).End(); },
       "EMR_SCALEWINDOWEXTEX", "out of range"},
      {"world transform scaling by 3.7e19", [](Raw &r) { WorldTransform(r, 3.7e19f, 0, 0, 1); },
       "EMR_SETWORLDTRANSFORM", "world transform out of range"},
      {"world transform that is not invertible", [](Raw &r) { WorldTransform(r, 1, 2, 2, 4); },
       "EMR_SETWORLDTRANSFORM", "world transform out of range"},
      {"world transform that is not a number", [nan](Raw &r) { WorldTransform(r, nan, 0, 0, 1); },
       "EMR_SETWORLDTRANSFORM", "world transform out of range"},
      {"world transform multiplied beyond range",
       [](Raw &r) {
         // A scale of 1e8 alone is accepted. Mode 2 multiplies it by 1e8 again, to 1e16, and only
         // that record is refused.
         WorldTransform(r, 1e8f, 0, 0, 1e8f);
         r.Begin(emf::EMR_MODIFYWORLDTRANSFORM).F32(1e8f).F32(0).F32(0).F32(1e8f).F32(0).F32(0);
         r.U32(2).End();
         // Mode 1 resets to identity, so the square after it is drawn in page units.
         r.Begin(emf::EMR_MODIFYWORLDTRANSFORM).F32(1).F32(0).F32(0).F32(1).F32(0).F32(0);
         r.U32(1).End();
       },
       "EMR_MODIFYWORLDTRANSFORM", "world transform out of range"},
      {"drawing through a mapping beyond the page",
       [](Raw &r) {
         WorldTransform(r, 1e8f, 0, 0, 1e8f);
         // The transform itself passes, but a 1 x 1 rectangle under a scale of 1e8 maps 1e8 pixels
         // wide, so the rectangle is the record refused.
         r.Begin(emf::EMR_RECTANGLE).I32(0).I32(0).I32(1).I32(1).End();
         r.Begin(emf::EMR_MODIFYWORLDTRANSFORM).F32(1).F32(0).F32(0).F32(1).F32(0).F32(0);
         r.U32(1).End();
       },
       "EMR_RECTANGLE", "mapping to the page out of range"},
      {"miter limit that is not a number",
       [nan](Raw &r) { r.Begin(emf::EMR_SETMITERLIMIT).F32(nan).End(); }, "EMR_SETMITERLIMIT",
       "miter limit out of range"},
      {"arc angle that is not a number",
       [nan](Raw &r) { r.Begin(emf::EMR_ANGLEARC).I32(30).I32(30).U32(10).F32(nan).F32(90).End(); },
       "EMR_ANGLEARC", "arc angles out of range"},
      {"bitmap source beyond what Qt can address",
       [](Raw &r) {
         const Dib dib = MakeDib(QImage(2, 2, QImage::Format_RGB32), 24, false);
         // The fixed part of EMR_STRETCHDIBITS ends at byte 80 (8 header, 16 bounds, 24 for six
         // positions, 16 for offsets and sizes, 8 for usage and raster operation, 8 for the
         // destination size). The header and bits follow it directly.
         const uint32_t offBmi = 80, offBits = offBmi + uint32_t(dib.bmi.size());
         r.Begin(emf::EMR_STRETCHDIBITS).I32(0).I32(0).I32(-1).I32(-1);
         // Destination at (10, 10); the source x of 2000000000 is the value that must be refused.
         // The source is 2 x 2 and 0x00CC0020 is SRCCOPY.
         r.I32(10).I32(10).I32(2000000000).I32(0).I32(2).I32(2);
         r.U32(offBmi).U32(uint32_t(dib.bmi.size())).U32(offBits).U32(uint32_t(dib.bits.size()));
         r.U32(0).U32(0x00CC0020).I32(20).I32(20).Bytes(dib.bmi).Bytes(dib.bits).End();
       },
       "EMR_STRETCHDIBITS", "bitmap source out of range"},
      {"path widened again and again",
       [](Raw &r) {
         r.Begin(emf::EMR_BEGINPATH).End();
         r.Begin(emf::EMR_POLYLINE).I32(0).I32(0).I32(-1).I32(-1).U32(2000);
         for (int i = 0; i < 2000; ++i) r.I32(i % 77).I32((i * 7) % 77);
         r.End();
         r.Begin(emf::EMR_ENDPATH).End();
         // Twelve widenings of a 2000-point zigzag; each pass can multiply the element count.
         for (int i = 0; i < 12; ++i) r.Begin(emf::EMR_WIDENPATH).End();
         // Discards the path, so the square after it is drawn outside any path bracket.
         r.Begin(emf::EMR_ABORTPATH).End();
       },
       "EMR_WIDENPATH", "path has too many elements"},
      {"gradient triangles shading the page thousands of times",
       [](Raw &r) {
         // The vertices reach from -100 to 300, and the diagonal x + y = 200 lies beyond the page
         // corner at 154. So every triangle shades all 77 x 77 pixels, and 800 of them is far more
         // than a few pages of shading.
         const uint32_t triangles = 800;  // 77 x 77 pixels each
         r.Begin(emf::EMR_GRADIENTFILL).I32(0).I32(0).I32(-1).I32(-1).U32(3).U32(triangles);
         // Mode 2 is GRADIENT_FILL_TRIANGLE; three vertices are shared by all the index triples.
         r.U32(2);
         for (const QPoint &pt : {QPoint(-100, -100), QPoint(300, -100), QPoint(-100, 300)})
           r.I32(pt.x()).I32(pt.y()).U16(0xFF00).U16(0xFF00).U16(0xFF00).U16(0);
         for (uint32_t i = 0; i < triangles; ++i) r.U32(0).U32(1).U32(2);
         r.End();
       },
       "118", "gradient triangles beyond a few pages of shading"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Raw r;
    c.records(r);
    BlackSquare(r);
    LogCapture log(4);
    const QImage img = Play(r);
    // The skipped record is logged once, and the page goes on after it.
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join(QLatin1Char('\n')).toStdString();
    // The expected record for the gradient case is "118", since the log prints that record by its
    // number.
    const QString head = QStringLiteral("EnhMetaFileToDC : ERROR handling EMF record Typ=%1: ")
                             .arg(QLatin1String(c.record));
    EXPECT_TRUE(log.lines[0].contains(head)) << log.lines[0].toStdString();
    EXPECT_TRUE(log.lines[0].contains(QLatin1String(c.message))) << log.lines[0].toStdString();
    EXPECT_EQ(img.pixelColor(38, 38), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::white));
  }
}

// Rectangles and clip figures far beyond the page clip exactly as the same
// figures would within it.
TEST(EmfLimits, ClipFiguresBeyondThePageClipRight) {
  // Near INT32_MAX: the width from -big to big is 4e9, which overflows a 32-bit integer. Any size
  // taken by subtraction would wrap.
  const int32_t big = 2000000000;
  struct Case {
    const char *what;
    std::function<void(Raw &)> clip;
    // A pixel of (-1, -1) is skipped by the checks below.
    QPoint inside, outside;  // a pixel drawn and one clipped away (-1: none)
  };
  auto polygon = [](Raw &r, std::vector<QPoint> pts) {
    r.Begin(emf::EMR_POLYGON).I32(0).I32(0).I32(-1).I32(-1).U32(uint32_t(pts.size()));
    for (const QPoint &pt : pts) r.I32(pt.x()).I32(pt.y());
    r.End();
  };
  const Case cases[] = {
      {"clip rectangle over the whole coordinate range",
       [&](Raw &r) {
         r.Begin(emf::EMR_INTERSECTCLIPRECT).I32(-big).I32(-big).I32(big).I32(big).End();
       },
       QPoint(38, 38), QPoint(-1, -1)},
      {"clip rectangle reaching far beyond the right edge",
       [&](Raw &r) {
         // The clip starts at x = 40, so pixel 50 is drawn and pixel 30 is not. The exclude case
         // below mirrors it with the same pixels.
         r.Begin(emf::EMR_INTERSECTCLIPRECT).I32(40).I32(-big).I32(big).I32(big).End();
       },
       QPoint(50, 38), QPoint(30, 38)},
      {"excluded rectangle reaching far beyond the left edge",
       [&](Raw &r) {
         r.Begin(emf::EMR_EXCLUDECLIPRECT).I32(-big).I32(-big).I32(40).I32(big).End();
       },
       QPoint(50, 38), QPoint(30, 38)},
      {"clip path far around the page with a hole in it",
       [&](Raw &r) {
         r.Begin(emf::EMR_BEGINPATH).End();
         polygon(r, {{-big, -big}, {big, -big}, {big, big}, {-big, big}});
         polygon(r, {{30, 30}, {46, 30}, {46, 46}, {30, 46}});
         r.Begin(emf::EMR_ENDPATH).End();
         // Mode 5 is RGN_COPY. Under the default alternate fill, the inner square is a hole, so
         // (38, 38) stays white while (20, 20) is black.
         r.Begin(emf::EMR_SELECTCLIPPATH).U32(5).End();
       },
       QPoint(20, 20), QPoint(38, 38)},
      {"clip path triangle whose corners lie far off the page",
       [&](Raw &r) {
         r.Begin(emf::EMR_BEGINPATH).End();
         // The apex sits above x = 38 and the two base corners lie far off either side, so (38,
         // 20) falls inside the triangle.
         polygon(r, {{38, -big}, {big, big}, {-big, big}});
         r.Begin(emf::EMR_ENDPATH).End();
         r.Begin(emf::EMR_SELECTCLIPPATH).U32(5).End();
       },
       QPoint(38, 20), QPoint(-1, -1)},
      {"clip path spiralling around the page",
       [&](Raw &r) {
         // Around the page twice: winding number two, filled by the winding rule.
         r.Begin(emf::EMR_SETPOLYFILLMODE).U32(2).End();
         r.Begin(emf::EMR_BEGINPATH).End();
         polygon(r, {{-big, -big},
                     {big, -big},
                     {big, big},
                     {-big, big},
                     {-big + 1, -big + 1},
                     {big - 1, -big + 1},
                     {big - 1, big - 1},
                     {-big + 1, big - 1}});
         r.Begin(emf::EMR_ENDPATH).End();
         r.Begin(emf::EMR_SELECTCLIPPATH).U32(5).End();
       },
       QPoint(38, 38), QPoint(-1, -1)},
      // Offsets add up; a region pushed past the coordinate range is gone.
      {"clip region offset beyond the coordinate range and back",
       [&](Raw &r) {
         r.Begin(emf::EMR_INTERSECTCLIPRECT).I32(40).I32(0).I32(77).I32(77).End();
         // A hundred offsets of 4194304 push the region 419430400 units right. The expected pixels
         // show it does not come back after the hundred offsets back: (50, 38), inside the
         // original clip, stays white.
         for (int i = 0; i < 100; ++i) r.Begin(emf::EMR_OFFSETCLIPRGN).I32(1 << 22).I32(0).End();
         for (int i = 0; i < 100; ++i) r.Begin(emf::EMR_OFFSETCLIPRGN).I32(-(1 << 22)).I32(0).End();
       },
       QPoint(-1, -1), QPoint(50, 38)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Raw r;
    c.clip(r);
    r.Begin(emf::EMR_SELECTOBJECT).U32(kNullPen).End();
    r.Begin(emf::EMR_SELECTOBJECT).U32(kBlackBrush).End();
    // One pixel past the 77 x 77 page on each side, so without a clip every pixel would be black.
    r.Begin(emf::EMR_RECTANGLE).I32(0).I32(0).I32(78).I32(78).End();
    LogCapture log(4);
    const QImage img = Play(r);
    // None of these figures may be refused; they must clip, not be skipped.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('\n')).toStdString();
    if (c.inside.x() >= 0) {
      EXPECT_EQ(img.pixelColor(c.inside), QColor(Qt::black));
    }
    if (c.outside.x() >= 0) {
      EXPECT_EQ(img.pixelColor(c.outside), QColor(Qt::white));
    }
  }
}

// Files found by fuzzing that crashed the player (glyph loading at absurd
// font widths and scales, integer overflow of rectangles) or ran away (clip
// paths turned into regions without regard to the page). Each plays to the
// end on the fuzzing page and on a 196 dpi A4 page, grey and not.
TEST(EmfLimits, FuzzFindingsPlayToTheEnd) {
  const QDir dir(TEST_DATA(QStringLiteral("emf-findings")));
  const QStringList names = dir.entryList(QDir::Files, QDir::Name);
  // Guards against an empty or missing data folder, which would let the loop pass with nothing
  // played.
  ASSERT_GE(names.size(), 12);
  const long before = PeakKilobytes();
  for (const QString &name : names) {
    SCOPED_TRACE(name.toStdString());
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const HENHMETAFILE emf = emf::TEnhMetaFile::FromBytes(file.readAll());
    // 1620 x 2292 pixels at 4 bytes each is about 14.9 MB, the 15 MB per page in the memory bound
    // below.
    for (const QSize page : {QSize(96, 128), QSize(1620, 2292)}) {
      for (const bool grey : {false, true}) {
        QImage image(page, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        LogCapture log(4);
        // Every file must report success even with records skipped.
        EXPECT_EQ(EnhMetaFileToDC(&painter, emf, QRect(QPoint(0, 0), page), grey), 1);
        // Whatever was skipped says so.
        for (const QString &line : log.lines)
          EXPECT_TRUE(line.contains(QStringLiteral("EnhMetaFileToDC : "))) << line.toStdString();
      }
    }
  }
  // Bounded memory: one runaway file grew past 20 GB; the pages themselves
  // take 15 MB each.
  EXPECT_LT(PeakKilobytes() - before, 512L * 1024);
}

// The findings that crashed in glyph loading: their text records (and the
// zero viewport extent before them) are skipped, each with its line.
TEST(EmfLimits, CrashingFindingsLogTheRecordsTheySkip) {
  struct Case {
    const char *file;
    const char *line;
  };
  // One finding appears twice, since it must log both the viewport extent and the text record that
  // follows it.
  const Case cases[] = {
      {"fuzz_emf-crash-142c020f4de2e8fa5cb0e44d6da5bfdb9e78cba1",
       "Typ=EMR_EXTTEXTOUTW: font too small to draw"},
      {"fuzz_emf-crash-14422e80d8a58cc5ea217ba30eb3822a7155b229",
       "Typ=EMR_EXTTEXTOUTW: font too large for the page"},
      {"fuzz_emf-crash-2712db254a9b9cf13ad2b3826ef53fb831019dda",
       "Typ=EMR_SETVIEWPORTEXTEX: extent 1.04861e+07 x 0 out of range"},
      {"fuzz_emf-crash-2712db254a9b9cf13ad2b3826ef53fb831019dda",
       "Typ=EMR_EXTTEXTOUTW: font too small to draw"},
      {"fuzz_emf-crash-63e0269bc96fd3372209bc22b8ab8cc9dd56599b",
       "Typ=EMR_EXTTEXTOUTW: font too large for the page"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    QFile file(TEST_DATA(QStringLiteral("emf-findings/") + QLatin1String(c.file)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const HENHMETAFILE emf = emf::TEnhMetaFile::FromBytes(file.readAll());
    QImage image(96, 128, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    LogCapture log(4);
    EnhMetaFileToDC(&painter, emf, QRect(0, 0, 96, 128), false);
    // Matched by substring, so the log may hold other lines as well.
    EXPECT_FALSE(log.lines.filter(QLatin1String(c.line)).isEmpty())
        << log.lines.join(QLatin1Char('\n')).toStdString();
  }
}

// Glyphs stretched to the limits that are still drawn: as wide as the page
// and barely a pixel high, or the other way round.
TEST(EmfLimits, GlyphsStretchedToTheLimitsDraw) {
  struct Case {
    const char *what;
    int32_t fontWidth;
    // Over the 1 x 1 viewport, x is shrunk by windowX and y by windowY; a font width of 0 keeps
    // the font's own width.
    int32_t windowX, windowY;  // anisotropic window extent over a 1 x 1 viewport
  };
  const Case cases[] = {
      {"wide and flat", 1800, 1, 80},
      {"narrow and tall", 1, 1, 1},
      {"tall and thin", 0, 150, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Raw r;
    Font(r, -12, c.fontWidth);
    r.Begin(emf::EMR_SETMAPMODE).U32(8).End();
    r.Begin(emf::EMR_SETWINDOWEXTEX).I32(c.windowX).I32(c.windowY).End();
    r.Begin(emf::EMR_SETVIEWPORTEXTEX).I32(1).I32(1).End();
    Text(r);
    LogCapture log(4);
    // An A4 frame in 0.01 mm, large enough that a glyph as wide as the page still fits.
    const QImage img = Render(Wrap(r, 21000, 29700));
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('\n')).toStdString();
    QImage white(img.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    // Any pixel differing from a white page shows the text was drawn, not skipped.
    EXPECT_GT(DiffFraction(img, white), 0.0);
  }
}
