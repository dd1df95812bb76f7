// Paths, clipping, pens and fills as the path hooks record them.
#include "DriverTestSupport.h"

using namespace drivertest;
using namespace emf;
using Fig = ddi::PathObject::Figure;

namespace {

// Converts device units to POINTFIX through the path object's own helper, so the figures below can
// be written in whole units.
POINTFIX Fix(double x, double y) {
  return ddi::PathObject::Pt(x, y);
}

// A 90-by-90 square as one figure of four points without the Bézier flag; the closed flag decides
// whether its subpath ends in EMR_CLOSEFIGURE or in a move back to its start.
Fig Square(bool closed = true) {
  return Fig{{Fix(10, 10), Fix(100, 10), Fix(100, 100), Fix(10, 100)}, false, closed};
}

class PathFixture : public DriverFixture {
 protected:
  // Each test starts with an open page, since ClosePage is what hands back the recorded records;
  // tests that run several cases open a fresh page after each ClosePage.
  void SetUp() override {
    DriverFixture::SetUp();
    OpenPage();
  }
};

}  // namespace

// A path with no figures still lets FillPath succeed, but the page body stays without records, not
// even the save and restore frame that clipped fills otherwise get.
TEST_F(PathFixture, APathWithoutCurvesRecordsNothing) {
  ddi::PathObject empty({});
  ddi::ClipObject clip(DC_RECT, {RECTL{0, 0, 50, 50}});
  ddi::BrushObject brush(0x0000FF);
  EXPECT_TRUE(host_.FillPath(empty.get(), clip.get(), &brush, 0x0D0D, FP_ALTERNATEMODE));
  EXPECT_TRUE(Body(ClosePage()).empty());
}

TEST_F(PathFixture, ClipObjectsBecomeClipPaths) {
  // rectangles is how many EMR_RECTANGLE records the clip's enumeration should add; batch goes to
  // SetBatch to change how many rectangles each enumeration call hands over, and must not change
  // that count.
  struct Case {
    const char *name;
    BYTE complexity;
    std::vector<RECTL> rects;
    ULONG batch;
    size_t rectangles;
  } cases[] = {
      {"three rectangles", DC_COMPLEX, {{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}}, 1, 3},
      {"three, two per call", DC_COMPLEX, {{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}}, 2, 3},
      {"one rectangle", DC_RECT, {{5, 5, 60, 60}}, 0, 1},
      {"trivial", DC_TRIVIAL, {}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ddi::PathObject path({Square()});
    ddi::ClipObject clip(c.complexity, c.rects);
    clip.SetBatch(c.batch);
    ddi::BrushObject brush(0x00FF00);
    ASSERT_TRUE(host_.FillPath(path.get(), clip.get(), &brush, 0x0D0D, FP_ALTERNATEMODE));
    const std::vector<uint32_t> t = Body(ClosePage());
    OpenPage();
    // Every clipped fill sits between EMR_SAVEDC and EMR_RESTOREDC, even the trivial clip that
    // adds no rectangles and so selects no clip path.
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), EMR_SAVEDC);
    EXPECT_EQ(t.back(), EMR_RESTOREDC);
    EXPECT_EQ(Count(t, EMR_RECTANGLE), c.rectangles);
    EXPECT_EQ(Count(t, EMR_SELECTCLIPPATH), c.rectangles ? 1u : 0u);
    EXPECT_EQ(Count(t, EMR_FILLPATH), 1u);
  }
}

TEST_F(PathFixture, ABrokenClipEnumerationStillClosesThePath) {
  ddi::PathObject path({Square()});
  ddi::ClipObject clip(DC_COMPLEX, {{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}});
  // The enumeration fails on its second call, after the first rectangle: FillPath reports failure,
  // yet the expected records show the clip path still ended, selected and the DC restored, with no
  // EMR_FILLPATH.
  clip.FailAtCall(1);
  ddi::BrushObject brush(0x00FF00);
  EXPECT_FALSE(host_.FillPath(path.get(), clip.get(), &brush, 0x0D0D, FP_ALTERNATEMODE));
  const std::vector<uint32_t> t = Body(ClosePage());
  const std::vector<uint32_t> expected = {EMR_SAVEDC,  EMR_BEGINPATH,      EMR_RECTANGLE,
                                          EMR_ENDPATH, EMR_SELECTCLIPPATH, EMR_RESTOREDC};
  EXPECT_EQ(t, expected);
}

TEST_F(PathFixture, SubpathsEndAsTheirFlagsSay) {
  // path lists the records between EMR_BEGINPATH and EMR_ENDPATH: an open figure ends with an
  // EMR_MOVETOEX back to its first point, a closed one with EMR_CLOSEFIGURE, whatever the batch;
  // the Bézier figure's seven points are a start and two curves of three points each.
  struct Case {
    const char *name;
    std::vector<Fig> figures;
    ULONG batch;
    std::vector<uint32_t> path;
  } cases[] = {
      {"open polyline",
       {Square(false)},
       0,
       {EMR_MOVETOEX, EMR_LINETO, EMR_LINETO, EMR_LINETO, EMR_MOVETOEX}},
      {"closed polygon",
       {Square(true)},
       0,
       {EMR_MOVETOEX, EMR_LINETO, EMR_LINETO, EMR_LINETO, EMR_CLOSEFIGURE}},
      {"closed in batches of two",
       {Square(true)},
       2,
       {EMR_MOVETOEX, EMR_LINETO, EMR_LINETO, EMR_LINETO, EMR_CLOSEFIGURE}},
      {"two béziers",
       {Fig{{Fix(0, 0), Fix(1, 1), Fix(2, 2), Fix(3, 3), Fix(4, 4), Fix(5, 5), Fix(6, 6)},
            true,
            true}},
       4,
       {EMR_MOVETOEX, EMR_POLYBEZIERTO, EMR_POLYBEZIERTO, EMR_CLOSEFIGURE}},
      {"two figures",
       {Square(true), Square(false)},
       0,
       {EMR_MOVETOEX, EMR_LINETO, EMR_LINETO, EMR_LINETO, EMR_CLOSEFIGURE, EMR_MOVETOEX, EMR_LINETO,
        EMR_LINETO, EMR_LINETO, EMR_MOVETOEX}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ddi::PathObject path(c.figures, c.batch);
    ddi::BrushObject brush(0);
    LINEATTRS line{};
    ASSERT_TRUE(host_.StrokePath(path.get(), nullptr, nullptr, &brush, &line));
    std::vector<uint32_t> t = Body(ClosePage());
    OpenPage();
    // pen, select, BEGINPATH ... ENDPATH, STROKEPATH, select, delete
    ASSERT_GE(t.size(), 7u);
    // Drops the three records before the path (pen, select, EMR_BEGINPATH) and the four after it
    // (EMR_ENDPATH, EMR_STROKEPATH, select, delete); the size check above keeps both iterators
    // inside t.
    const std::vector<uint32_t> inner(t.begin() + 3, t.end() - 4);
    EXPECT_EQ(inner, c.path);
  }
}

TEST_F(PathFixture, PointsShiftTowardsMinusInfinity) {
  // POINTFIX is 28.4 fixed point, and each coordinate is shifted right by four, rounding towards
  // minus infinity: 0x1F8 (31.5) gives 31, -0x10 gives -1, -1 (a sixteenth below zero) gives -1
  // and 0x1F (about 1.94) gives 1.
  ddi::PathObject path({Fig{{POINTFIX{0x1F8, -0x10}, POINTFIX{-1, 0x1F}}, false, false}});
  ddi::BrushObject brush(0);
  ASSERT_TRUE(host_.StrokePath(path.get(), nullptr, nullptr, &brush, nullptr));
  const std::vector<Record> r = Records(ClosePage());
  std::vector<std::pair<int, int>> points;
  for (const Record &rec : r)
    if (rec.type == EMR_MOVETOEX || rec.type == EMR_LINETO)
      points.emplace_back(rec.I32(8), rec.I32(12));
  // The third point is the open figure's closing move back to its start.
  const std::vector<std::pair<int, int>> expected = {{31, -1}, {-1, 1}, {31, -1}};
  EXPECT_EQ(points, expected);
}

// Each case checks the EMREXTCREATEPEN that the stroke records: its style, width, colour and user
// dash entries.
TEST_F(PathFixture, PensFollowTheLineAttributes) {
  FLOAT_LONG dashes[2];
  dashes[0].e = 3.7f;
  dashes[1].e = 1.2f;
  struct Case {
    const char *name;
    LINEATTRS line;
    XFORML xform;
    uint32_t style, width;
    std::vector<uint32_t> entries;
  } cases[] = {
      {"dashed cosmetic",
       LINEATTRS{LA_STYLED, 0, 0, {}, 0, 2, dashes, {}},
       {1, 0, 0, 1, 0, 0},
       7,
       0,
       {3, 1}},
      {"geometric, mitred, flat",
       LINEATTRS{LA_GEOMETRIC, JOIN_MITER, ENDCAP_BUTT, {}, 0, 0, nullptr, {}},
       {1, 0, 0, 2, 0, 0},
       0x10000 | 0x2000 | 0x200,
       9,
       {}},
      {"alternate, bevel, square",
       LINEATTRS{LA_ALTERNATE, JOIN_BEVEL, ENDCAP_SQUARE, {}, 0, 0, nullptr, {}},
       {1, 0, 0, 1, 0, 0},
       8 | 0x1000 | 0x100,
       0,
       {}},
  };
  cases[1].line.elWidth.e = 4.6f;  // times the second row's length 2: 9.2
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ddi::PathObject path({Square()});
    ddi::BrushObject brush(0x0000FF);
    ddi::XformObject xform(c.xform);
    LINEATTRS line = c.line;
    ASSERT_TRUE(host_.StrokePath(path.get(), nullptr, xform.get(), &brush, &line));
    const std::vector<Record> r = Records(ClosePage());
    OpenPage();
    ASSERT_EQ(r[1].type, EMR_EXTCREATEPEN);
    // In EMREXTCREATEPEN the style sits at offset 28, the width at 32, the colour at 40, the entry
    // count at 48 and the dash entries from 52 on. Fractions are dropped: dashes 3.7 and 1.2
    // become 3 and 1, the scaled width 9.2 becomes 9, and the cosmetic pens record width 0.
    EXPECT_EQ(r[1].U32(28), c.style);
    EXPECT_EQ(r[1].U32(32), c.width);
    EXPECT_EQ(r[1].U32(40), 0x0000FFu);
    ASSERT_EQ(r[1].U32(48), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(r[1].U32(52 + 4 * i), c.entries[i]);
  }
}

// Each case finds the first EMR_SETPOLYFILLMODE and checks it and the record after it; its mode is
// 1 for FP_ALTERNATEMODE and 2 for FP_WINDINGMODE. With the mix 0x0909 the path is not filled but
// selected as the clip through EMR_SELECTCLIPPATH.
TEST_F(PathFixture, FillsRecordTheirFillModeAndTheClipMixMakesAClipPath) {
  struct Case {
    const char *name;
    ULONG mix;
    FLONG options;
    bool strokeToo;
    std::vector<uint32_t> tail;
    uint32_t mode;
  } cases[] = {
      {"winding fill", 0x0D0D, FP_WINDINGMODE, false, {EMR_SETPOLYFILLMODE, EMR_FILLPATH}, 2},
      {"alternate fill", 0x0D0D, FP_ALTERNATEMODE, false, {EMR_SETPOLYFILLMODE, EMR_FILLPATH}, 1},
      {"winding stroke and fill",
       0x0D0D,
       FP_WINDINGMODE,
       true,
       {EMR_SETPOLYFILLMODE, EMR_STROKEANDFILLPATH},
       2},
      {"clip mix", 0x0909, FP_WINDINGMODE, false, {EMR_SETPOLYFILLMODE, EMR_SELECTCLIPPATH}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ddi::PathObject path({Square()});
    ddi::BrushObject brush(0x00FF00);
    ddi::ClipObject clip(DC_RECT, {{0, 0, 500, 500}});
    LINEATTRS line{};
    if (c.strokeToo)
      ASSERT_TRUE(host_.StrokeAndFillPath(path.get(), clip.get(), nullptr, &brush, &line, &brush,
                                          c.mix, c.options));
    else
      ASSERT_TRUE(host_.FillPath(path.get(), clip.get(), &brush, c.mix, c.options));
    const std::vector<Record> r = Records(ClosePage());
    OpenPage();
    const std::vector<uint32_t> t = Types(r);
    auto at = std::find(t.begin(), t.end(), EMR_SETPOLYFILLMODE);
    ASSERT_NE(at, t.end());
    EXPECT_EQ(std::vector<uint32_t>(at, at + 2), c.tail);
    EXPECT_EQ(r[at - t.begin()].U32(8), c.mode);
    // The clip mix sets the clip for what follows: no frame around it.
    EXPECT_EQ(Count(t, EMR_SAVEDC), c.mix == 0x0909 ? 0u : 1u);
  }
}

// Only a solid brush colour is drawn: each call that uses the brush made from an 8x8 24-bit bitmap
// returns false, even when its other brush is solid, so the page keeps just the first call's
// EMR_STROKEPATH.
TEST_F(PathFixture, BrushColoursDecideWhetherAPathIsDrawn) {
  ddi::PathObject path({Square()});
  ddi::BrushObject solid(0x00FF00);
  ddi::Bitmap pattern(BMF_24BPP, 8, 8, PAL_RGB);
  ddi::BrushObject patterned(pattern);
  LINEATTRS line{};
  EXPECT_TRUE(host_.StrokePath(path.get(), nullptr, nullptr, &solid, &line));
  EXPECT_FALSE(host_.StrokePath(path.get(), nullptr, nullptr, &patterned, &line));
  EXPECT_FALSE(host_.FillPath(path.get(), nullptr, &patterned, 0x0D0D, 0));
  EXPECT_FALSE(
      host_.StrokeAndFillPath(path.get(), nullptr, nullptr, &solid, &line, &patterned, 0x0D0D, 0));
  EXPECT_EQ(Count(Body(ClosePage()), EMR_STROKEPATH), 1u);
}

// Three hundred drawings are more than the 255 object slots checked below, so every pen and brush
// a drawing creates has to be deleted again for each slot from 1 to 255 to be free afterwards.
TEST_F(PathFixture, DrawingsLeaveTheObjectTableEmpty) {
  ddi::PathObject path({Square()});
  ddi::BrushObject brush(0x00FF00);
  LINEATTRS line{};
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(
        host_.StrokeAndFillPath(path.get(), nullptr, nullptr, &brush, &line, &brush, 0x0D0D, 0));
  for (int i = 1; i < 256; ++i) EXPECT_EQ(Dev()->page->kinds[i], 0u) << i;
  ClosePage();
}
