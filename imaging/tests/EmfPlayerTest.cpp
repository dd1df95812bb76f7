// The EMF player on fixtures written by libEMF (plus hand-written records for
// what libEMF cannot write), compared with golden images at 196 dpi.
#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QRawFont>

#include "imaging/emf/DebugLog.h"
#include "imaging/emf/EmfFormat.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/tests/EmfTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace emftest;

namespace {

Raw RoundChordPie() {
  Raw r;
  // Brush 30 is solid with COLORREF 0x0000C0C0, whose red and green bytes are 0xC0 and blue byte
  // zero, giving the olive (192, 192, 0) that the shapes test samples at the round rectangle's
  // centre.
  r.Begin(emf::EMR_CREATEBRUSHINDIRECT).U32(30).U32(0).U32(0x0000C0C0).U32(0).End();
  r.Begin(emf::EMR_SELECTOBJECT).U32(30).End();
  // Rounded rectangle from (340, 280) to (640, 430) with 80 by 80 corner ellipses; its centre
  // (490, 355) lies well away from the rounded corners.
  r.Begin(emf::EMR_ROUNDRECT).I32(340).I32(280).I32(640).I32(430).I32(80).I32(80).End();
  // Chord in the box (340, 450)-(640, 650) whose radials pass through the box's top-right and
  // bottom-left corners, so its straight edge is that diagonal.
  r.Begin(emf::EMR_CHORD)
      .I32(340)
      .I32(450)
      .I32(640)
      .I32(650)
      .I32(640)
      .I32(450)
      .I32(340)
      .I32(650)
      .End();
  // Pie in the box (700, 300)-(950, 550); the radial points (950, 425) and (825, 300) are the
  // middles of the box's right and top edges.
  r.Begin(emf::EMR_PIE)
      .I32(700)
      .I32(300)
      .I32(950)
      .I32(550)
      .I32(950)
      .I32(425)
      .I32(825)
      .I32(300)
      .End();
  return r;
}

// Truncates, so on a 386-pixel image the point (490, 140) becomes pixel (189, 54).
QPoint Px(const QImage &img, double lx, double ly) {
  // Logical units of the fixtures are 1/1000 of the frame.
  return QPoint(int(lx / 1000.0 * img.width()), int(ly / 1000.0 * img.height()));
}

QColor At(const QImage &img, double lx, double ly) {
  return img.pixelColor(Px(img, lx, ly));
}

// Each channel may differ by up to tol, so antialiasing and resampling shifts of up to 40 per
// channel still pass.
bool Near(const QColor &c, int r, int g, int b, int tol = 40) {
  return std::abs(c.red() - r) <= tol && std::abs(c.green() - g) <= tol &&
         std::abs(c.blue() - b) <= tol;
}

// The indices come from the face QFont resolves for Arial, so glyph-index text matches character
// text only if the player resolves Arial to the same face.
std::vector<uint16_t> GlyphsOfFixtureText() {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(100);
  QRawFont raw = QRawFont::fromFont(font);
  const QString text = QString::fromUtf16(kFixtureText);
  QVector<quint32> glyphs = raw.glyphIndexesForString(text);
  return std::vector<uint16_t>(glyphs.begin(), glyphs.end());
}

// A bold Arial font created at index ih.
void BoldArial(Raw &r, uint32_t ih, int32_t height) {
  // Object index, then the height, width, escapement, orientation and weight 700; in GDI a
  // negative height, as both callers pass, asks for the character height rather than the cell
  // height.
  r.Begin(emf::EMR_EXTCREATEFONTINDIRECTW).U32(ih).I32(height).I32(0).I32(0).I32(0).I32(700);
  r.U32(0).U32(0);
  // The face name is 32 UTF-16LE code units; writing only the low byte of each character suffices
  // for ASCII names, and the zero fill ends the name.
  QByteArray face(64, '\0');
  const QString name = QStringLiteral("Arial");
  for (int i = 0; i < name.size(); ++i) face[2 * i] = char(name[i].unicode());
  r.Bytes(face).End();
}

// EXTTEXTOUTW of the fixture text at (20, 480), opaque and clipped to
// (20, 500, 400, 560).
Raw OpaqueClippedText(const std::vector<uint16_t> &glyphs) {
  const QString text = QString::fromUtf16(kFixtureText);
  const uint32_t n = uint32_t(text.size());
  Raw r;
  // Bounds equal to the clip rectangle, graphics mode 1 and unit x and y scales.
  r.Begin(emf::EMR_EXTTEXTOUTW).I32(20).I32(500).I32(400).I32(560).U32(1).F32(1).F32(1);
  // The string starts at offset 76: 8 header bytes, 16 of bounds, 4 of mode and 8 of scales, then
  // the 40-byte text block of reference point, count, this offset, options, rectangle and Dx
  // offset; bit 0x10 marks glyph indices and is set only when glyphs are given.
  r.I32(20).I32(480).U32(n).U32(76).U32(0x6 | (glyphs.empty() ? 0 : 0x10));
  // A zero Dx offset means no per-character advance array follows the string.
  r.I32(20).I32(500).I32(400).I32(560).U32(0);
  // When glyphs are given it must hold at least one entry per UTF-16 code unit of the text.
  for (uint32_t i = 0; i < n; ++i) r.U16(glyphs.empty() ? text[i].unicode() : glyphs[i]);
  r.End();
  return r;
}

// The added record replaces the fixture's first marker; with glyphIndices both the fixture's own
// text and that record carry glyph indices, and the two modes save their seeds under different
// names.
QImage RenderText(bool glyphIndices) {
  const std::vector<uint16_t> glyphs =
      glyphIndices ? GlyphsOfFixtureText() : std::vector<uint16_t>();
  const QByteArray emf =
      Splice(ToBytes(FixtureText(glyphIndices, glyphs)), {OpaqueClippedText(glyphs)});
  SaveSeed(glyphIndices ? QStringLiteral("glyphs") : QStringLiteral("text"), emf);
  return Render(emf);
}

}  // namespace

TEST(EmfPlayer, ColorToGrayTable) {
  struct {
    uint32_t color, grey;
  } const cases[] = {
      {0x000000FF, 0x1C1C1C},  // red 28
      {0x0000FF00, 0x969696},  // green 150
      {0x00FF0000, 0x4C4C4C},  // blue 76.5 goes to the even 76
      {0x00FFFFFF, 0xFFFFFF}, {0x00000000, 0x000000},
      {0x020000FF, 0x1C1C1C},  // palette-relative: top byte cleared
  };
  for (const auto &c : cases) EXPECT_EQ(ColorToGray(c.color), c.grey) << std::hex << c.color;
}

// Asks Qt which family each Windows face resolves to at 20 pixels; the text renderings compared
// with golden images are drawn with these substitutes.
TEST(EmfPlayer, FontsHaveMetricCompatibleFaces) {
  const struct {
    const char *face, *family;
  } cases[] = {{"Arial", "Liberation Sans"},
               {"Times New Roman", "Liberation Serif"},
               {"Courier New", "Liberation Mono"}};
  for (const auto &c : cases) {
    QFont font(QString::fromLatin1(c.face));
    font.setPixelSize(20);
    EXPECT_EQ(QRawFont::fromFont(font).familyName(), QString::fromLatin1(c.family)) << c.face;
  }
}

// The clip is set after the half scale, so in device pixels it covers only the left half of the
// width and the top eighth of the height, while the metafile is played into the full-size
// rectangle that the painter's scale must shrink.
TEST(EmfPlayer, PainterTransformAndClipApply) {
  const QByteArray emf = ToBytes(FixtureColors());
  const QImage whole = Render(emf);
  QImage half(whole.size(), QImage::Format_RGB32);
  half.fill(Qt::white);
  {
    QPainter p(&half);
    p.scale(0.5, 0.5);
    p.setClipRect(QRect(0, 0, whole.width(), whole.height() / 4));
    EnhMetaFileToDC(&p, emf::TEnhMetaFile::FromBytes(emf), whole.rect(), false);
  }
  // The centre of the half-size picture, (W/4, H/4), lies below the clipped band and must stay
  // white.
  EXPECT_EQ(half.pixelColor(whole.width() / 4, whole.height() / 4), QColor(Qt::white));
  EXPECT_EQ(half.pixelColor(15, 10), QColor(255, 0, 0));
  // Right of the half-width picture, and outside the clip, nothing may be drawn, which shows the
  // painter's scale was honoured.
  EXPECT_EQ(half.pixelColor(whole.width() - 10, 10), QColor(Qt::white));
}

TEST(EmfPlayer, ShapesAndTransforms) {
  const QByteArray emf = Splice(ToBytes(FixtureShapes()), {RoundChordPie()});
  SaveSeed(QStringLiteral("shapes"), emf);
  const QImage img = Render(emf);
  // At 196 dpi, 386 pixels corresponds to a frame of about 5000 hundredths of a millimetre each
  // way.
  EXPECT_EQ(img.size(), QSize(386, 386));
  EXPECT_TRUE(Near(At(img, 490, 140), 0, 0, 255)) << "ellipse filled blue";
  EXPECT_TRUE(Near(At(img, 830, 200), 192, 192, 192)) << "triangle light grey";
  EXPECT_TRUE(Near(At(img, 800, 800), 128, 128, 128)) << "turned square grey";
  EXPECT_TRUE(Near(At(img, 490, 355), 192, 192, 0)) << "round rectangle olive";
  // The window origin moved by -100: the second square lies 100 units right.
  EXPECT_TRUE(Near(At(img, 165, 925), 0, 0, 0));
  EXPECT_TRUE(Near(At(img, 65, 925), 0, 0, 0));
  EXPECT_TRUE(Near(At(img, 65, 845), 128, 128, 128)) << "RestoreDC brings the grey brush back";
  EXPECT_EQ(CompareGolden(img, QStringLiteral("shapes")), QString());
}

TEST(EmfPlayer, PathsAndClipping) {
  Raw clipEllipse;
  // The ellipse inside the path is not painted; SELECTCLIPPATH with mode 5 makes the path replace
  // the current clip.
  clipEllipse.Begin(emf::EMR_BEGINPATH).End();
  clipEllipse.Begin(emf::EMR_ELLIPSE).I32(520).I32(440).I32(960).I32(680).End();
  clipEllipse.Begin(emf::EMR_ENDPATH).End();
  clipEllipse.Begin(emf::EMR_SELECTCLIPPATH).U32(5).End();
  Raw clipRects;
  // EXTSELECTCLIPRGN with no region data and mode 5 removes the ellipse clip, so the rectangles
  // below start from an unclipped page.
  clipRects.Begin(emf::EMR_EXTSELECTCLIPRGN).U32(0).U32(5).End();
  // Keeps only (100, 750)-(900, 950), then cuts the square (400, 800)-(600, 900) out of it; the
  // samples below test each part and the outside.
  clipRects.Begin(emf::EMR_INTERSECTCLIPRECT).I32(100).I32(750).I32(900).I32(950).End();
  clipRects.Begin(emf::EMR_EXCLUDECLIPRECT).I32(400).I32(800).I32(600).I32(900).End();
  const QByteArray emf = Splice(ToBytes(FixturePaths()), {clipEllipse, clipRects});
  SaveSeed(QStringLiteral("paths"), emf);
  const QImage img = Render(emf);
  // Star with alternate filling: the centre is empty; with winding it is filled.
  EXPECT_TRUE(Near(At(img, 220, 225), 255, 255, 255));
  EXPECT_TRUE(Near(At(img, 700, 225), 220, 0, 0));
  // Blue rectangle only inside the clip ellipse.
  EXPECT_TRUE(Near(At(img, 740, 560), 0, 0, 200));
  // (530, 430) lies just above the ellipse's box (520, 440)-(960, 680) and (960, 960) far below
  // it.
  EXPECT_TRUE(Near(At(img, 530, 430), 255, 255, 255));
  EXPECT_TRUE(Near(At(img, 960, 960), 255, 255, 255));
  // Red band inside the clip rectangle, not in the excluded square nor outside.
  EXPECT_TRUE(Near(At(img, 200, 850), 220, 0, 0));
  EXPECT_TRUE(Near(At(img, 500, 850), 255, 255, 255));
  EXPECT_TRUE(Near(At(img, 50, 850), 255, 255, 255));
  EXPECT_TRUE(Near(At(img, 200, 980), 255, 255, 255));
  EXPECT_EQ(CompareGolden(img, QStringLiteral("paths")), QString());
}

// A geometric pen's mitered corner keeps its point while the miter is at
// most the miter limit (10 by default) times the line's width, and is
// bevelled beyond it.
TEST(EmfPlayer, MiterJoinsBeyondTheMiterLimitAreBevelled) {
  Raw r;
  // PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 20 units wide, solid black.
  r.Begin(emf::EMR_EXTCREATEPEN).U32(1).U32(52).U32(0).U32(52).U32(0);
  // After the style and width 20 come brush style 0, colour 0, hatch 0 and no style entries.
  r.U32(0x10000 | 0x200 | 0x2000).U32(20).U32(0).U32(0).U32(0).U32(0).End();
  r.Begin(emf::EMR_SELECTOBJECT).U32(1).End();
  r.Begin(emf::EMR_BEGINPATH).End();
  // A sharp V (a miter 16 times the width) and a right-angled one (1.4
  // times), corners at (250, 100) and (700, 700).
  r.Begin(emf::EMR_MOVETOEX).I32(200).I32(900).End();
  r.Begin(emf::EMR_LINETO).I32(250).I32(100).End();
  r.Begin(emf::EMR_LINETO).I32(300).I32(900).End();
  r.Begin(emf::EMR_MOVETOEX).I32(500).I32(900).End();
  r.Begin(emf::EMR_LINETO).I32(700).I32(700).End();
  r.Begin(emf::EMR_LINETO).I32(900).I32(900).End();
  r.Begin(emf::EMR_ENDPATH).End();
  // STROKEPATH draws both open subpaths with the 20-unit pen, so each corner shows the join.
  r.Begin(emf::EMR_STROKEPATH).I32(0).I32(0).I32(1000).I32(1000).End();
  // The 2540 frame is one inch, and the reference device of 1000 mm at 1000 dpi makes a logical
  // unit a thousandth of an inch, hence 1000 pixels across.
  const QImage img = Render(Wrap(r, 2540, 2540, 1000), false, 1000);  // a pixel a unit
  // First row from the top where column x is darker than mid grey, or the image height if the
  // column is blank.
  auto top = [&](int x) {
    for (int y = 0; y < img.height(); ++y)
      if (qGray(img.pixel(x, y)) < 128) return y;
    return img.height();
  };
  // The bevel: half the width times the sine of the half angle above the
  // corner; the miter: half the width over that sine.
  EXPECT_NEAR(top(250), 99, 2);
  EXPECT_NEAR(top(700), 686, 2);
}

TEST(EmfPlayer, TextWithDxAlignmentAndEscapement) {
  const QImage img = RenderText(false);
  EXPECT_EQ(img.size(), QSize(772, 386));
  EXPECT_EQ(CompareGolden(img, QStringLiteral("text")), QString());
}

TEST(EmfPlayer, GlyphIndicesDrawLikeTheirCharacters) {
  const QImage text = RenderText(false);
  const QImage glyphs = RenderText(true);
  // At most 0.05% of the pixels may differ by more than 48 in any channel between the two
  // renderings.
  EXPECT_LT(DiffFraction(text, glyphs), 0.0005);
  // And something was drawn at all.
  EXPECT_GT(DiffFraction(text, QImage(text.size(), QImage::Format_RGB32)), 0.01);
}

// Copies the whole srcW by srcH DIB to cx by cy with SRCCOPY; the bitmap info starts at offset 80
// (8 header, 16 bounds, six position and source words, four offset and size words, usage, raster
// operation and destination size) and the bits follow it directly.
void StretchDibits(Raw &r, int x, int y, int cx, int cy, const Dib &dib, int srcW, int srcH) {
  const uint32_t bmi = uint32_t(dib.bmi.size()), bits = uint32_t(dib.bits.size());
  r.Begin(emf::EMR_STRETCHDIBITS).I32(x).I32(y).I32(x + cx).I32(y + cy);
  r.I32(x).I32(y).I32(0).I32(0).I32(srcW).I32(srcH);
  r.U32(80).U32(bmi).U32(80 + bmi).U32(bits);
  r.U32(0).U32(0x00CC0020).I32(cx).I32(cy).Bytes(dib.bmi).Bytes(dib.bits).End();
}

TEST(EmfPlayer, DibsOneBitTwentyFourBitAndTopDown) {
  // Alternating black and red cells; the top-left pixel is black, so black becomes the first
  // palette entry of the 1-bit DIB.
  QImage checker(8, 8, QImage::Format_RGB32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 0, 0) : 0);
  // The bottom row is blue with green rising by 16 per column, above a red-green ramp, so a copy
  // drawn upside down would show blue at the top.
  QImage picture(16, 16, QImage::Format_RGB32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      picture.setPixel(x, y, y == 15 ? qRgb(0, x * 16, 255) : qRgb(255 - (15 - y) * 16, x * 16, 0));
  Raw r;
  // Each 400-unit square holds one DIB: the 8 checker cells become 50 units wide and the 16
  // picture cells 25.
  StretchDibits(r, 40, 40, 400, 400, MakeDib(checker, 1, false), 8, 8);
  StretchDibits(r, 500, 40, 400, 400, MakeDib(picture, 24, false), 16, 16);
  // Negative height stores the rows top-down; this copy must match the bottom-up one above it.
  StretchDibits(r, 500, 500, 400, 400, MakeDib(picture, 24, true), 16, 16);
  // The same picture unscaled (16 logical units), by SETDIBITSTODEVICE.
  const Dib dib = MakeDib(picture, 24, false);
  const uint32_t bmi = uint32_t(dib.bmi.size()), bits = uint32_t(dib.bits.size());
  // SETDIBITSTODEVICE has no destination size, so 16 source pixels cover 16 units; its info sits
  // at offset 76 (8 header, 16 bounds, six position and source words, four offset and size words,
  // then usage, start scan and scan count).
  r.Begin(emf::EMR_SETDIBITSTODEVICE).I32(60).I32(600).I32(76).I32(616);
  r.I32(60).I32(600).I32(0).I32(0).I32(16).I32(16);
  r.U32(76).U32(bmi).U32(76 + bmi).U32(bits).U32(0).U32(0).U32(16);
  r.Bytes(dib.bmi).Bytes(dib.bits).End();
  const QByteArray emf = Splice(ToBytes(FixtureDibs()), {r});
  SaveSeed(QStringLiteral("dibs"), emf);
  const QImage img = Render(emf);
  // 1-bit checker: black and red squares, 50 units each.
  EXPECT_TRUE(Near(At(img, 65, 65), 0, 0, 0));
  EXPECT_TRUE(Near(At(img, 115, 65), 255, 0, 0));
  // Bottom-up and top-down copies look the same: blue bottom row.
  EXPECT_TRUE(Near(At(img, 700, 430), 0, 128, 255, 60));
  EXPECT_TRUE(Near(At(img, 700, 890), 0, 128, 255, 60));
  // The two copies are compared after trimming two pixels on each side, where resampling at the
  // edges may differ.
  const QRect upper(Px(img, 500, 40), Px(img, 899, 439));
  const QRect lower(Px(img, 500, 500), Px(img, 899, 899));
  EXPECT_LT(
      DiffFraction(img.copy(upper.adjusted(2, 2, -2, -2)), img.copy(lower.adjusted(2, 2, -2, -2))),
      0.02);
  // (68, 608) lies inside the 16-unit patch placed at (60, 600).
  EXPECT_FALSE(Near(At(img, 68, 608), 255, 255, 255)) << "SETDIBITSTODEVICE draws";
  EXPECT_EQ(CompareGolden(img, QStringLiteral("dibs")), QString());
}

TEST(EmfPlayer, BitBltWithAndWithoutSourceGradientAndSmallText) {
  // Red top half and blue bottom half, so samples near the top and bottom of each copy reveal
  // flipped rows.
  QImage src(50, 50, QImage::Format_RGB32);
  src.fill(qRgb(255, 0, 0));
  for (int y = 25; y < 50; ++y)
    for (int x = 0; x < 50; ++x) src.setPixel(x, y, qRgb(0, 0, 255));
  const Dib dib = MakeDib(src, 24, false);
  // Appends BITBLT or STRETCHBLT with an identity source transform and white source background;
  // the bitmap starts at offset 100, or 108 for STRETCHBLT, whose two extra source-size words come
  // after the offsets; without a source all offsets and sizes are zero.
  auto blt = [&](Raw &r, uint32_t type, int x, int y, int cx, int cy, uint32_t rop, bool source) {
    r.Begin(type).I32(x).I32(y).I32(x + cx).I32(y + cy);
    r.I32(x).I32(y).I32(cx).I32(cy).U32(rop).I32(0).I32(0);
    r.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(0xFFFFFF).U32(0);
    const uint32_t head = type == emf::EMR_BITBLT ? 100 : 108;
    if (source)
      r.U32(head)
          .U32(uint32_t(dib.bmi.size()))
          .U32(head + uint32_t(dib.bmi.size()))
          .U32(uint32_t(dib.bits.size()));
    else
      r.U32(0).U32(0).U32(0).U32(0);
    // The source size is always the whole 50 by 50 bitmap.
    if (type != emf::EMR_BITBLT) r.I32(50).I32(50);
    if (source) r.Bytes(dib.bmi).Bytes(dib.bits);
    r.End();
  };
  Raw r;
  blt(r, emf::EMR_BITBLT, 40, 40, 200, 200, 0x00F00021, false);  // PATCOPY: green
  blt(r, emf::EMR_BITBLT, 300, 40, 50, 50, 0x00CC0020, true);    // SRCCOPY
  blt(r, emf::EMR_STRETCHBLT, 400, 40, 250, 250, 0x00CC0020, true);
  blt(r, emf::EMR_BITBLT, 700, 40, 100, 100, 0x00000042, false);   // BLACKNESS
  blt(r, emf::EMR_BITBLT, 650, 650, 200, 200, 0x00550009, false);  // DSTINVERT
  // Horizontal gradient red to blue, and a triangle.
  r.Begin(emf::EMR_GRADIENTFILL).I32(40).I32(300).I32(560).I32(560).U32(5).U32(2).U32(0);
  // TRIVERTEX channels are 16 bits wide, so each 8-bit value goes into the high byte; alpha is 0.
  auto vertex = [&](int x, int y, int rr, int g, int b) {
    r.I32(x).I32(y).U16(uint16_t(rr << 8)).U16(uint16_t(g << 8)).U16(uint16_t(b << 8)).U16(0);
  };
  vertex(40, 300, 255, 0, 0);
  vertex(560, 400, 0, 0, 255);
  vertex(40, 420, 255, 0, 0);
  vertex(560, 560, 0, 255, 0);
  vertex(300, 560, 0, 0, 255);
  r.U32(0).U32(1).U32(2).U32(3).End();  // two rectangles: red-blue, red-green
  // Mode 2 fills one triangle shading between its three vertex colours.
  r.Begin(emf::EMR_GRADIENTFILL).I32(40).I32(600).I32(500).I32(950).U32(3).U32(1).U32(2);
  vertex(40, 950, 255, 0, 0);
  vertex(500, 950, 0, 255, 0);
  vertex(270, 600, 0, 0, 255);
  r.U32(0).U32(1).U32(2).End();
  // A small text record in a font of our own.
  BoldArial(r, 31, -80);
  r.Begin(emf::EMR_SELECTOBJECT).U32(31).End();
  // Options 0x100 and 0x200 leave out the clipping rectangle and store one byte per character, so
  // the two bytes of "Hi" follow the graphics mode and scale words directly.
  r.Begin(emf::EMR_SMALLTEXTOUT)
      .I32(700)
      .I32(200)
      .U32(2)
      .U32(0x100 | 0x200)
      .U32(1)
      .F32(0)
      .F32(0)
      .Bytes("Hi")
      .End();
  const QByteArray emf = Splice(ToBytes(FixtureBlt()), {r});
  SaveSeed(QStringLiteral("blt"), emf);
  const QImage img = Render(emf);
  EXPECT_TRUE(Near(At(img, 140, 140), 0, 170, 0)) << "PATCOPY fills with the brush";
  EXPECT_TRUE(Near(At(img, 325, 50), 255, 0, 0)) << "BITBLT draws its bitmap";
  EXPECT_TRUE(Near(At(img, 325, 85), 0, 0, 255));
  EXPECT_TRUE(Near(At(img, 520, 100), 255, 0, 0)) << "STRETCHBLT";
  EXPECT_TRUE(Near(At(img, 520, 250), 0, 0, 255));
  EXPECT_TRUE(Near(At(img, 750, 90), 0, 0, 0)) << "BLACKNESS";
  // The fixture's green there is (0, 170, 0), as the PATCOPY sample shows; inverting it gives
  // (255, 85, 255).
  EXPECT_TRUE(Near(At(img, 800, 800), 255, 85, 255)) << "DSTINVERT of green";
  EXPECT_TRUE(Near(At(img, 45, 350), 255, 0, 0, 60)) << "gradient starts red";
  EXPECT_TRUE(Near(At(img, 555, 350), 0, 0, 255, 60)) << "gradient ends blue";
  // (270, 850) is near the triangle's centroid (270, 833), where each corner contributes about a
  // third: 255 / 3 = 85.
  EXPECT_TRUE(Near(At(img, 270, 850), 85, 85, 85, 70)) << "triangle mixes its corners";
  EXPECT_EQ(CompareGolden(img, QStringLiteral("blt")), QString());
}

TEST(EmfPlayer, GreyConversionOfColours) {
  const QByteArray emf = ToBytes(FixtureColors());
  const QImage colour = Render(emf, false);
  const QImage grey = Render(emf, true);
  // The six patches lie 160 units apart from x = 90; their greys are the values checked in
  // ColorToGrayTable.
  const int expected[] = {28, 150, 76, 255, 0, 28};
  const QRgb plain[] = {qRgb(255, 0, 0),     qRgb(0, 255, 0), qRgb(0, 0, 255),
                        qRgb(255, 255, 255), qRgb(0, 0, 0),   qRgb(255, 0, 0)};
  for (int i = 0; i < 6; ++i) {
    // The colour rendering must reproduce each fixture colour exactly; only the grey rendering
    // converts.
    const QColor g = At(grey, 90 + i * 160, 160);
    EXPECT_EQ(g, QColor(expected[i], expected[i], expected[i])) << i;
    EXPECT_EQ(At(colour, 90 + i * 160, 160).rgb(), plain[i]) << i;
  }
  EXPECT_EQ(CompareGolden(grey, QStringLiteral("grey")), QString());
}

TEST(EmfPlayer, CorruptRecordIsLoggedOnceAndTheRestDrawn) {
  Raw bad;
  bad.Begin(emf::EMR_STRETCHDIBITS).I32(0).I32(0).I32(10).I32(10);
  bad.I32(0).I32(0).I32(0).I32(0).I32(8).I32(8);
  // The bits offset 100000 points far past the record's own 120 bytes (80 of fixed part plus the
  // 40-byte info), so the bits cannot be read.
  bad.U32(80).U32(40).U32(100000).U32(256).U32(0).U32(0x00CC0020).I32(10).I32(10);
  bad.Bytes(QByteArray(40, '\0')).End();
  const QByteArray corrupt = Splice(ToBytes(FixtureCorrupt()), {bad});
  // An empty Raw removes the marker, giving the same file without the bad record as a reference.
  const QByteArray clean = Splice(ToBytes(FixtureCorrupt()), {Raw()});
  SaveSeed(QStringLiteral("corrupt"), corrupt);
  // Level 4 captures the error line; exactly one line shows the bad record is reported once while
  // playback goes on.
  LogCapture log(4);
  const QImage img = Render(corrupt);
  ASSERT_EQ(log.lines.size(), 1) << log.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(log.lines[0].contains(
      QStringLiteral("EnhMetaFileToDC : ERROR handling EMF record Typ=EMR_STRETCHDIBITS: ")));
  // Cleared so that only lines from the reference render are checked next.
  log.lines.clear();
  const QImage reference = Render(clean);
  EXPECT_TRUE(log.lines.isEmpty());
  // Zero difference means the bad record drew nothing and left every later record unaffected.
  EXPECT_EQ(DiffFraction(img, reference), 0.0);
  EXPECT_TRUE(Near(At(img, 250, 250), 0, 0, 0));
  EXPECT_TRUE(Near(At(img, 700, 700), 0, 0, 0));
}

TEST(EmfPlayer, TextInsideAPathBecomesItsOutline) {
  Raw r;
  BoldArial(r, 1, -600);
  r.Begin(emf::EMR_SELECTOBJECT).U32(1).End();
  // COLORREF keeps blue in its third byte, so 0xFF0000 is pure blue.
  r.Begin(emf::EMR_CREATEBRUSHINDIRECT).U32(2).U32(0).U32(0xFF0000).U32(0).End();
  r.Begin(emf::EMR_SELECTOBJECT).U32(2).End();
  r.Begin(emf::EMR_BEGINPATH).End();
  // Zero bounds, reference (100, 100), one character at offset 76 and no options; inside a path
  // the glyph becomes outline instead of ink.
  r.Begin(emf::EMR_EXTTEXTOUTW).I32(0).I32(0).I32(0).I32(0).U32(1).F32(1).F32(1);
  r.I32(100).I32(100).U32(1).U32(76).U32(0).I32(0).I32(0).I32(0).I32(0).U32(0);
  r.U16('I').Pad().End();
  r.Begin(emf::EMR_ENDPATH).End();
  // Nothing drawn yet; the fill paints the letter blue.
  r.Begin(emf::EMR_FILLPATH).I32(0).I32(0).I32(0).I32(0).End();
  const QImage img = Render(Wrap(r, 2540, 2540, 1000));
  int blue = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) blue += img.pixel(x, y) == qRgb(0, 0, 255);
  EXPECT_GT(blue, 500);
}

TEST(EmfPlayer, UnknownRecordsAreLoggedAndSkipped) {
  Raw r;
  // Logged sizes are record lengths: 8 header bytes plus 4 per word, so SETLAYOUT with one word is
  // 12 and type 200 with two is 16.
  r.Begin(emf::EMR_SETLAYOUT).U32(1).End();
  r.Begin(emf::EMR_CREATEBRUSHINDIRECT).U32(1).U32(0).U32(0).U32(0).End();
  r.Begin(emf::EMR_SELECTOBJECT).U32(1).End();
  r.Begin(emf::EMR_RECTANGLE).I32(10).I32(10).I32(90).I32(90).End();
  r.Begin(200).U32(7).U32(8).End();
  LogCapture log(4);
  const QImage img = Render(Wrap(r, 1000, 1000));
  ASSERT_EQ(log.lines.size(), 2);
  EXPECT_TRUE(log.lines[0].endsWith(QStringLiteral("unknown EMF record Typ=115, Size=12 ")));
  EXPECT_TRUE(log.lines[1].endsWith(QStringLiteral("unknown EMF record Typ=200, Size=16 ")));
  // The rectangle filled with the black brush covers the image centre.
  EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() / 2), QColor(Qt::black));
}

TEST(EmfPlayer, NothingIsLoggedAtLevelMinusOne) {
  Raw r;
  r.Begin(200).End();
  // An unknown type and a STRETCHDIBITS far too short for its fields would both log at higher
  // levels.
  r.Begin(emf::EMR_STRETCHDIBITS).U32(1).End();
  LogCapture log(-1);
  Render(Wrap(r, 1000, 1000));
  EXPECT_TRUE(log.lines.isEmpty());
}

TEST(EmfPlayer, TraceLinesAtLevelSixButNotBelow) {
  Raw r;
  r.Begin(emf::EMR_SETTEXTCOLOR).U32(0xFF).End();
  {
    LogCapture log(5);
    Render(Wrap(r, 1000, 1000));
    EXPECT_TRUE(log.lines.isEmpty());
  }
  LogCapture log(6);
  Render(Wrap(r, 1000, 1000));
  ASSERT_EQ(log.lines.size(), 3);  // header, the colour, end of file
  EXPECT_TRUE(log.lines[1].endsWith(
      QStringLiteral("EnhMetaFileToDC : Typ: EMR_SETTEXTCOLOR Par: crColor=000000FF")));
}

TEST(EmfPlayer, NoPainterOrNoMetafileRaises) {
  QImage img(10, 10, QImage::Format_RGB32);
  // A default-constructed QPainter has no device and is not active.
  QPainter inactive;
  Raw r;
  const HENHMETAFILE emf = emf::TEnhMetaFile::FromBytes(Wrap(r, 100, 100));
  EXPECT_THROW(EnhMetaFileToDC(&inactive, emf, QRect(0, 0, 10, 10), false), std::exception);
  QPainter p(&img);
  EXPECT_THROW(EnhMetaFileToDC(&p, nullptr, QRect(0, 0, 10, 10), false), std::exception);
  // An empty but well-formed metafile plays and returns 1.
  EXPECT_EQ(EnhMetaFileToDC(&p, emf, QRect(0, 0, 10, 10), false), 1);
}

TEST(EmfPlayer, TextHeavyA4Page) {
  const QByteArray emf = ToBytes(FixtureTextPage(64));
  // The page of the rendering benchmark (bench/emf_render.cpp).
  if (qEnvironmentVariableIntValue("MEROWIN_UPDATE_GOLDEN") == 1) {
    QFile file(TEST_DATA(QStringLiteral("textpage.emf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(emf);
  }
  const QImage img = Render(emf);
  // At 196 dpi an A4 frame of 21000 by 29700 hundredths of a millimetre gives 1620 by 2292 pixels.
  EXPECT_EQ(img.size(), QSize(1620, 2292));
  // Every line has ink: 64 lines 14 units apart from 60 (3.2 units per mm).
  for (int line = 0; line < 64; ++line) {
    const int y0 = int((60 + line * 14) / 3.2 / 25.4 * 196),
              y1 = int((60 + line * 14 + 11) / 3.2 / 25.4 * 196);
    const QImage band = img.copy(0, y0, img.width(), y1 - y0 + 1);
    EXPECT_GT(DiffFraction(band, QImage(band.size(), QImage::Format_RGB32)), 0.0) << line;
  }
  // The golden comparison runs at a quarter of the size, 405 by 573 pixels.
  EXPECT_EQ(CompareGolden(img.scaled(img.size() / 4), QStringLiteral("textpage")), QString());
}
