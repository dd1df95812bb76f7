#include <gtest/gtest.h>

#include "imaging/conversion/EmfToPdf.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/tests/EmfTestSupport.h"
#include "imaging/tests/PdfTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

using emftest::Raw;

namespace {

constexpr int kDpi = 196;
// Two inches by one: 144 x 72 points, 392 x 196 pixels at 196 dpi.
constexpr int kFrameW = 5080, kFrameH = 2540;

Raw &Brush(Raw &r, uint32_t index, uint32_t color, uint32_t style = 0) {
  return r.Begin(39).U32(index).U32(style).U32(color).U32(0).End();
}
Raw &Pen(Raw &r, uint32_t index, uint32_t color, int width, uint32_t style = 0) {
  return r.Begin(38).U32(index).U32(style).I32(width).I32(0).U32(color).End();
}
Raw &Select(Raw &r, uint32_t index) {
  return r.Begin(37).U32(index).End();
}
Raw &Rect(Raw &r, int l, int t, int rr, int b) {
  return r.Begin(43).I32(l).I32(t).I32(rr).I32(b).End();
}
Raw &Transform(Raw &r, float m11, float m12, float m21, float m22, float dx, float dy) {
  return r.Begin(35).F32(m11).F32(m12).F32(m21).F32(m22).F32(dx).F32(dy).End();
}
Raw &Font(Raw &r, uint32_t index, int height, const QString &face, int escapement = 0) {
  r.Begin(82).U32(index).I32(height).I32(0).I32(escapement).I32(escapement).I32(400);
  r.U32(0).U32(0);  // italic .. pitch and family
  for (int i = 0; i < 32; ++i) r.U16(i < face.size() ? face[i].unicode() : 0);
  return r.End();
}
Raw &Text(Raw &r, int x, int y, const QString &text, int advance) {
  r.Begin(84).I32(0).I32(0).I32(-1).I32(-1).U32(1).F32(0).F32(0);
  const uint32_t offString = 76, chars = uint32_t(text.size());
  const uint32_t offDx = offString + ((chars * 2 + 3) & ~3u);
  r.I32(x).I32(y).U32(chars).U32(offString).U32(0).I32(0).I32(0).I32(-1).I32(-1).U32(offDx);
  for (QChar c : text) r.U16(c.unicode());
  r.Pad();
  for (uint32_t i = 0; i < chars; ++i) r.I32(advance);
  return r.End();
}
Raw &StretchDib(Raw &r, uint32_t type, const emftest::Dib &dib, int x, int y, int cx, int cy,
                int srcW, int srcH) {
  if (type == 81) {
    const uint32_t offBmi = 80, offBits = offBmi + uint32_t(dib.bmi.size());
    r.Begin(81).I32(0).I32(0).I32(-1).I32(-1).I32(x).I32(y).I32(0).I32(0).I32(srcW).I32(srcH);
    r.U32(offBmi).U32(uint32_t(dib.bmi.size())).U32(offBits).U32(uint32_t(dib.bits.size()));
    r.U32(0).U32(0x00CC0020).I32(cx).I32(cy);
  } else {
    // BITBLT (76) and TRANSPARENTBLT (116) share the first 100 bytes.
    const uint32_t head = type == 76 ? 100 : 108;
    const uint32_t offBmi = head, offBits = offBmi + uint32_t(dib.bmi.size());
    r.Begin(type).I32(0).I32(0).I32(-1).I32(-1).I32(x).I32(y).I32(cx).I32(cy);
    r.U32(type == 76 ? 0x00CC0020 : 0xFFFFFF).I32(0).I32(0);
    r.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(0).U32(0);
    r.U32(offBmi).U32(uint32_t(dib.bmi.size())).U32(offBits).U32(uint32_t(dib.bits.size()));
    if (type == 116) r.I32(srcW).I32(srcH);
  }
  return r.Bytes(dib.bmi).Bytes(dib.bits).Pad().End();
}

struct TConverted {
  QString file;
  QByteArray bytes;
};

TConverted Convert(const QByteArray &emf, const QString &name) {
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmNone;
  doc.AddPage();
  EmfToPdfPage(doc, emf::TEnhMetaFile::FromBytes(emf));
  TConverted c;
  c.file = pdftest::SaveToTempFile(doc, name);
  QFile f(c.file);
  if (f.open(QIODevice::ReadOnly)) c.bytes = f.readAll();
  return c;
}

QImage RenderPdf(const QString &pdf) {
  const QString prefix = pdf + QStringLiteral("-r");
  if (pdftest::Run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(kDpi),
                                                QStringLiteral("-singlefile"), pdf, prefix}) != 0)
    return {};
  return QImage(prefix + QStringLiteral(".ppm"));
}

QImage Picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb((x * 255) / w, (y * 255) / h, (x / 4 + y / 4) % 2 ? 40 : 200));
  return img;
}

}  // namespace

TEST(EmfToPdf, HashIsLookup3) {
  // Values of the reference implementation's self test.
  EXPECT_EQ(HashLittle(reinterpret_cast<const uchar *>(""), 0, 0), 0xdeadbeefu);
  EXPECT_EQ(HashLittle(reinterpret_cast<const uchar *>(""), 0, 0xdeadbeef), 0xbd5b7ddeu);
  const char *text = "Four score and seven years ago";
  EXPECT_EQ(HashLittle(reinterpret_cast<const uchar *>(text), 30, 0), 0x17770551u);
  EXPECT_EQ(HashLittle(reinterpret_cast<const uchar *>(text), 30, 1), 0xcd628161u);
}

// Each drawing converts to a file qpdf accepts whose rendering matches the
// EMF player's bitmap of the page at the same resolution.
TEST(EmfToPdf, PagesRenderLikeThePlayer) {
  SKIP_WITHOUT("pdftoppm");
  SKIP_WITHOUT("qpdf");
  struct Case {
    const char *name;
    Raw records;
  };
  std::vector<Case> cases;
  {
    // Pens and brushes follow SELECTOBJECT through the handle table.
    Raw r;
    Brush(r, 1, 0x0000FF);
    Brush(r, 2, 0x00FF00);
    Pen(r, 3, 0xFF0000, 6);
    Select(r, 1);
    Select(r, 3);
    Rect(r, 20, 20, 150, 150);
    Select(r, 2);
    Rect(r, 200, 40, 360, 170);
    cases.push_back({"objects", r});
  }
  {
    // Polygons and polylines of both point sizes.
    Raw r;
    Brush(r, 1, 0x808000);
    Select(r, 1);
    Pen(r, 2, 0x000000, 4);
    Select(r, 2);
    r.Begin(86).I32(0).I32(0).I32(0).I32(0).U32(3);
    r.U16(20).U16(180).U16(100).U16(20).U16(180).U16(180);
    r.End();
    r.Begin(4).I32(0).I32(0).I32(0).I32(0).U32(4);
    r.I32(220).I32(20).I32(370).I32(60).I32(220).I32(100).I32(370).I32(170).End();
    r.Begin(42).I32(240).I32(110).I32(300).I32(180).End();  // ellipse
    cases.push_back({"polys", r});
  }
  {
    // A second world transform replaces the first.
    Raw r;
    Brush(r, 1, 0x000000);
    Select(r, 1);
    Transform(r, 1, 0, 0, 1, 300, 100);
    Transform(r, 1, 0, 0, 1, 100, 50);
    Rect(r, 0, 0, 80, 60);
    cases.push_back({"transform", r});
  }
  {
    // RESTOREDC -2 goes back two levels: the blue brush again.
    Raw r;
    Brush(r, 1, 0xFF0000);
    Brush(r, 2, 0x00FF00);
    Brush(r, 3, 0x0000FF);
    Select(r, 1);
    r.Begin(33).End();
    Select(r, 2);
    r.Begin(33).End();
    Select(r, 3);
    r.Begin(34).I32(-2).End();
    Rect(r, 40, 40, 300, 160);
    cases.push_back({"restoredc", r});
  }
  {
    // Bitmaps of STRETCHDIBITS and BITBLT with a source.
    Raw r;
    const emftest::Dib dib = emftest::MakeDib(Picture(40, 30), 24, false);
    StretchDib(r, 81, dib, 10, 10, 160, 120, 40, 30);
    StretchDib(r, 76, dib, 220, 40, 40, 30, 40, 30);
    cases.push_back({"bitmaps", r});
  }
  {
    // Text in two fonts, one rotated, in the text colour; right-aligned
    // and baseline-aligned lines follow SETTEXTALIGN.
    Raw r;
    r.Begin(24).U32(0x000080).End();
    Font(r, 1, -28, QStringLiteral("Arial"));
    Font(r, 2, -28, QStringLiteral("Times New Roman"), 900);
    Select(r, 1);
    Text(r, 20, 20, QStringLiteral("Merowin"), 16);
    r.Begin(22).U32(2).End();  // TA_RIGHT
    Text(r, 300, 70, QStringLiteral("rechts"), 16);
    r.Begin(22).U32(24).End();  // TA_BASELINE
    Text(r, 20, 150, QStringLiteral("Linie"), 16);
    Select(r, 2);
    Text(r, 340, 180, QStringLiteral("hoch"), 16);
    cases.push_back({"text", r});
  }
  {
    // A window of 1000 x 500 onto the whole page, its origin moved while a
    // saved state holds, then given back.
    Raw r;
    Brush(r, 1, 0x00A000);
    Select(r, 1);
    r.Begin(17).I32(8).End();  // MM_ANISOTROPIC
    r.Begin(9).I32(1000).I32(500).End();
    r.Begin(11).I32(392).I32(196).End();
    Rect(r, 50, 50, 300, 250);
    r.Begin(33).End();
    r.Begin(10).I32(-500).I32(0).End();  // window origin: 500 units to the right
    Rect(r, 50, 50, 300, 250);
    r.Begin(34).I32(-1).End();
    Rect(r, 50, 300, 300, 450);
    cases.push_back({"window", r});
  }
  {
    // Tenths of a millimetre with the y axis upwards, origin at the bottom
    // left.
    Raw r;
    Brush(r, 1, 0x0000C0);
    Select(r, 1);
    r.Begin(17).I32(2).End();           // MM_LOMETRIC
    r.Begin(12).I32(0).I32(196).End();  // viewport origin: bottom left
    Rect(r, 20, 230, 200, 50);
    r.Begin(42).I32(300).I32(200).I32(480).I32(40).End();  // ellipse
    cases.push_back({"lometric", r});
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray emf = emftest::Wrap(c.records, kFrameW, kFrameH, kDpi);
    const TConverted pdf = Convert(emf, QStringLiteral("%1.pdf").arg(c.name));
    QString report;
    EXPECT_TRUE(pdftest::QpdfCheck(pdf.file, &report)) << report.toStdString();
    const QImage shown = RenderPdf(pdf.file);
    const QImage expected = emftest::Render(emf, false, kDpi);
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_LT(emftest::DiffFraction(shown, expected), 0.02);
    if (qEnvironmentVariableIsSet("KEEP_RENDER")) {
      shown.save(QStringLiteral("/tmp/pdfconv-emf-%1-shown.png").arg(c.name));
      expected.save(QStringLiteral("/tmp/pdfconv-emf-%1-expected.png").arg(c.name));
    }
  }
}

std::vector<uint8_t> DataFile(const char *name) {
  QFile f(QStringLiteral(MEROWIN_TEST_DATA "/") + QLatin1String(name));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray b = f.readAll();
  return std::vector<uint8_t>(b.begin(), b.end());
}

// libEMF's pages map a 1000 x 1000 window onto a viewport of their own
// reference device (MM_ANISOTROPIC), move the window origin and keep it over
// SAVEDC and RESTOREDC: converted, they render like the player's bitmap.
TEST(EmfToPdf, LibEmfPagesFollowWindowAndViewport) {
  SKIP_WITHOUT("pdftoppm");
  SKIP_WITHOUT("qpdf");
  struct Case {
    const char *name;
    std::vector<uint8_t> emf;
    double tolerance;
  };
  // Where text is drawn the two rasterisers place glyph edges up to a pixel
  // apart. The text fixture has anisotropic text in every alignment, an
  // opaque background, underlined bold italics and turned text.
  const Case cases[] = {
      {"paths", emftest::FixturePaths(), 0.03},
      {"dibs", emftest::FixtureDibs(), 0.02},
      {"blt", emftest::FixtureBlt(), 0.01},
      {"colors", emftest::FixtureColors(), 0.01},
      {"text", emftest::FixtureText(false, {}), 0.05},
      {"textpage", emftest::FixtureTextPage(30), 0.05},
      {"a4", DataFile("textpage.emf"), 0.08},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.emf.empty()) GTEST_SKIP() << "libEMF is not installed";
    const QByteArray emf = emftest::ToBytes(c.emf);
    const TConverted pdf = Convert(emf, QStringLiteral("libemf-%1.pdf").arg(c.name));
    QString report;
    EXPECT_TRUE(pdftest::QpdfCheck(pdf.file, &report)) << report.toStdString();
    const QImage shown = RenderPdf(pdf.file);
    const QImage expected = emftest::Render(emf, false, kDpi);
    EXPECT_NEAR(shown.width(), expected.width(), 1);
    EXPECT_NEAR(shown.height(), expected.height(), 1);
    // The page is whole points, the player's bitmap whole pixels: the
    // common part is compared.
    const QSize common = shown.size().boundedTo(expected.size());
    const QImage a = shown.copy(QRect(QPoint(), common)),
                 b = expected.copy(QRect(QPoint(), common));
    const double diff = emftest::DiffFraction(a, b);
    EXPECT_LT(diff, c.tolerance);
    std::printf("libEMF %s: %.4f of the pixels differ\n", c.name, diff);
    if (std::string(c.name) == "a4" && testsupport::HaveProgram(QStringLiteral("pdftotext"))) {
      // Text stays text: every line of the letter can be found again, but
      // for the 64th, whose baseline lies below the page.
      QString text;
      ASSERT_EQ(pdftest::Run(QStringLiteral("pdftotext"), {pdf.file, QStringLiteral("-")}, &text),
                0);
      EXPECT_EQ(text.count(QStringLiteral("Sehr geehr")), 63);
      EXPECT_EQ(text.count(QStringLiteral("4711.")), 63);
    }
    if (qEnvironmentVariableIsSet("KEEP_RENDER")) {
      shown.save(QStringLiteral("/tmp/pdfconv-libemf-%1-shown.png").arg(c.name));
      expected.save(QStringLiteral("/tmp/pdfconv-libemf-%1-expected.png").arg(c.name));
    }
  }
}

// Identical bitmaps share one image object named by the hash of their
// bytes; different ones with the same header get their own.
TEST(EmfToPdf, IdenticalBitmapsShareOneImage) {
  Raw r;
  const emftest::Dib a = emftest::MakeDib(Picture(16, 16), 24, false);
  QImage other = Picture(16, 16);
  other.setPixel(3, 3, qRgb(255, 255, 255));
  const emftest::Dib b = emftest::MakeDib(other, 24, false);
  StretchDib(r, 81, a, 10, 10, 32, 32, 16, 16);
  StretchDib(r, 81, a, 60, 10, 32, 32, 16, 16);
  StretchDib(r, 81, b, 110, 10, 32, 32, 16, 16);
  const TConverted pdf =
      Convert(emftest::Wrap(r, kFrameW, kFrameH, kDpi), QStringLiteral("shared.pdf"));
  EXPECT_EQ(pdf.bytes.count("/Subtype /Image"), 2);
  EXPECT_EQ(pdf.bytes.count(" Do"), 3);
  const QRegularExpression name(QStringLiteral("/Img_[0-9A-F]{8} "));
  EXPECT_TRUE(name.match(QString::fromLatin1(pdf.bytes)).hasMatch());
}

// A 1-bit TRANSPARENTBLT bitmap is an image mask: no colour space.
TEST(EmfToPdf, OneBitMaskHasNoColorSpace) {
  QImage mono(16, 8, QImage::Format_Mono);
  mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  mono.fill(1);
  for (int x = 0; x < 16; ++x) mono.setPixel(x, x / 2, 0);
  Raw r;
  StretchDib(r, 116, emftest::MakeDib(mono, 1, false), 10, 10, 64, 32, 16, 8);
  const TConverted pdf =
      Convert(emftest::Wrap(r, kFrameW, kFrameH, kDpi), QStringLiteral("mask.pdf"));
  const qsizetype at = pdf.bytes.indexOf("/ImageMask true");
  ASSERT_GE(at, 0);
  const QByteArray dict = pdf.bytes.mid(pdf.bytes.lastIndexOf("<<", at), 300);
  EXPECT_FALSE(dict.left(dict.indexOf(">>")).contains("/ColorSpace")) << dict.toStdString();
}

// Records the conversion leaves out: those of the format named, unknown
// types by number, mapping records without a line.
TEST(EmfToPdf, SkippedRecordsAreLoggedByNameOrNumber) {
  struct Case {
    uint32_t type;
    QString line;  // empty: no line
  };
  const Case cases[] = {
      {15, QStringLiteral("unhandled EMF record Typ=EMR_SETPIXELV, Size=20 ")},
      {70, QStringLiteral("unhandled EMF record Typ=EMR_GDICOMMENT, Size=20 ")},
      {115, QStringLiteral("unknown EMF record Typ=115, Size=20 ")},
      {200, QStringLiteral("unknown EMF record Typ=200, Size=20 ")},
      {9, QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    Raw r;
    r.Begin(c.type).U32(1).U32(2).U32(3).End();
    QStringList lines;
    {
      emftest::LogCapture log(4);
      Convert(emftest::Wrap(r, kFrameW, kFrameH, kDpi), QStringLiteral("skip.pdf"));
      lines = log.lines;
    }
    if (c.line.isEmpty()) {
      EXPECT_TRUE(lines.filter(QStringLiteral("EMF record")).isEmpty())
          << lines.join(QLatin1Char('\n')).toStdString();
    } else {
      ASSERT_EQ(lines.filter(QStringLiteral("EMF record")).size(), 1)
          << lines.join(QLatin1Char('\n')).toStdString();
      EXPECT_TRUE(lines.filter(QStringLiteral("EMF record")).first().endsWith(c.line))
          << lines.join(QLatin1Char('\n')).toStdString();
    }
  }
}

// The mask's painting colour is the colour table's first entry, which
// follows the bitmap header whatever its size (info, V4 or V5 header).
TEST(EmfToPdf, MaskColourFollowsTheHeaderOfEverySize) {
  SKIP_WITHOUT("pdftoppm");
  for (uint32_t headerSize : {40u, 108u, 124u}) {
    SCOPED_TRACE(headerSize);
    // 16 x 8 pixels: the left half index 0 (white), the right half index 1
    // (black).
    Raw head;
    head.U32(headerSize).I32(16).I32(8).U16(1).U16(1).U32(0).U32(32).U32(0).U32(0).U32(2).U32(0);
    QByteArray bmi = head.Data();
    bmi.append(QByteArray(int(headerSize) - bmi.size(), '\0'));
    for (uint32_t colour : {0xFFFFFFu, 0x000000u})
      for (int i = 0; i < 4; ++i) bmi.append(char((colour >> (8 * i)) & 0xFF));
    QByteArray bits;
    for (int row = 0; row < 8; ++row) bits.append(QByteArray::fromHex("00ff0000"));
    Raw r;
    StretchDib(r, 116, emftest::Dib{bmi, bits}, 10, 10, 64, 32, 16, 8);
    const TConverted pdf = Convert(emftest::Wrap(r, kFrameW, kFrameH, kDpi),
                                   QStringLiteral("mask%1.pdf").arg(headerSize));
    const QImage page = RenderPdf(pdf.file);
    ASSERT_FALSE(page.isNull());
    // The first colour paints (in the fill colour, black here), the other
    // leaves the page white.
    EXPECT_EQ(QColor(page.pixel(26, 26)), QColor(0, 0, 0));
    EXPECT_EQ(QColor(page.pixel(58, 26)), QColor(255, 255, 255));
  }
}

// Text takes the text colour and its font; two fonts in turn; characters
// Windows-1252 cannot hold are drawn as outlines, never as "?".
TEST(EmfToPdf, TextTakesItsFontAndColour) {
  SKIP_WITHOUT("pdftotext");
  SKIP_WITHOUT("pdffonts");
  Raw r;
  Brush(r, 1, 0x00FF00);
  Select(r, 1);
  r.Begin(24).U32(0x0000FF).End();  // text colour red
  Font(r, 2, -30, QStringLiteral("Arial"));
  Font(r, 3, -30, QStringLiteral("Times New Roman"));
  Select(r, 2);
  Text(r, 10, 10, QStringLiteral("Hallo"), 18);
  Select(r, 3);
  Text(r, 10, 60, QStringLiteral("Welt"), 18);
  Text(r, 10, 110, QStringLiteral("Привет żółw"), 18);
  const TConverted pdf =
      Convert(emftest::Wrap(r, kFrameW, kFrameH, kDpi), QStringLiteral("text.pdf"));
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(pdf.file, &report)) << report.toStdString();
  QString text;
  pdftest::Run(QStringLiteral("pdftotext"), {pdf.file, QStringLiteral("-")}, &text);
  text.remove(QRegularExpression(QStringLiteral("\\s")));  // the advances space the letters
  EXPECT_TRUE(text.contains(QStringLiteral("Hallo"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Welt"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QLatin1Char('?'))) << text.toStdString();
  QString fonts;
  pdftest::Run(QStringLiteral("pdffonts"), {pdf.file}, &fonts);
  EXPECT_TRUE(fonts.contains(QStringLiteral("Helvetica"))) << fonts.toStdString();
  EXPECT_TRUE(fonts.contains(QStringLiteral("Times"))) << fonts.toStdString();
  EXPECT_TRUE(pdf.bytes.contains("1 0 0 rg")) << "text in red";
  // The outlined line leaves ink where the Cyrillic text stands.
  const QImage shown = RenderPdf(pdf.file);
  ASSERT_FALSE(shown.isNull());
  int ink = 0;
  for (int y = 110; y < 145 && y < shown.height(); ++y)
    for (int x = 10; x < 200 && x < shown.width(); ++x)
      if (qGray(shown.pixel(x, y)) < 160) ++ink;
  EXPECT_GT(ink, 100);
}

// An A4 printout gives an A4 page; a polygon whose count runs past its
// record is skipped and the next record still drawn.
TEST(EmfToPdf, A4PageAndBrokenCountsSkipped) {
  SKIP_WITHOUT("pdfinfo");
  Raw r;
  r.Begin(86).I32(0).I32(0).I32(0).I32(0).U32(0x40000000).U16(1).U16(2).End();
  Brush(r, 1, 0x000000);
  Select(r, 1);
  Rect(r, 10, 10, 100, 100);
  const TConverted pdf = Convert(emftest::Wrap(r, 21000, 29700, kDpi), QStringLiteral("a4.pdf"));
  QString info;
  pdftest::Run(QStringLiteral("pdfinfo"), {pdf.file}, &info);
  EXPECT_TRUE(info.contains(QStringLiteral("595 x 842 pts"))) << info.toStdString();
  EXPECT_TRUE(pdf.bytes.contains("\nB\n")) << pdf.bytes.toStdString();
}

// A line outside a path leaves no trace; the same inside a path is stroked.
TEST(EmfToPdf, LinesOnlyInsidePaths) {
  struct Case {
    bool inPath;
    bool stroked;
  } const cases[] = {{false, false}, {true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inPath);
    Raw r;
    if (c.inPath) r.Begin(59).End();
    r.Begin(27).I32(10).I32(10).End();
    r.Begin(54).I32(200).I32(100).End();
    if (c.inPath) {
      r.Begin(60).End();
      r.Begin(64).I32(0).I32(0).I32(0).I32(0).End();
    }
    const TConverted pdf =
        Convert(emftest::Wrap(r, kFrameW, kFrameH, kDpi), QStringLiteral("line.pdf"));
    EXPECT_EQ(pdf.bytes.contains("\nS\n"), c.stroked) << pdf.bytes.toStdString();
  }
}
