#include <gtest/gtest.h>

#include "imaging/conversion/TiffToPdf.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/tests/PdfFaxFixtures.h"
#include "imaging/tests/PdfTestSupport.h"
#include "imaging/tests/TiffTestSupport.h"
#include "imaging/tiff/TIFFImage.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

namespace {

bool BlackAt(int x, int y, int w, int h) {
  return x == 0 || y == 0 || x == w - 1 || y == h - 1 || x == y || (x * 7 + y * 3) % 29 == 0 ||
         (x > w / 2 && y > h / 2 && x < w - 4);
}

QString WriteBytes(const QString &name, const QByteArray &bytes) {
  const QString path = pdftest::TempPath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return QString();
  return path;
}

// A page of a PDF rendered by pdftoppm at xdpi x ydpi, without
// smoothing, so that a page at its own resolution gives its pixels.
QImage Render(const QString &pdf, int xdpi, int ydpi = 0, int page = 1) {
  const QString prefix = pdf + QStringLiteral("-r");
  if (pdftest::Run(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-rx"), QString::number(xdpi), QStringLiteral("-ry"),
                    QString::number(ydpi ? ydpi : xdpi), QStringLiteral("-aa"),
                    QStringLiteral("no"), QStringLiteral("-aaVector"), QStringLiteral("no"),
                    QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                    QString::number(page), QStringLiteral("-singlefile"), pdf, prefix}) != 0)
    return {};
  return QImage(prefix + QStringLiteral(".ppm"));
}

// The first image of a PDF file as poppler decodes it.
QImage ExtractImage(const QString &pdf) {
  const QString prefix = pdf + QStringLiteral("-img");
  if (pdftest::Run(QStringLiteral("pdfimages"),
                   {QStringLiteral("-png"), QStringLiteral("-f"), QStringLiteral("1"),
                    QStringLiteral("-l"), QStringLiteral("1"), pdf, prefix}) != 0)
    return {};
  return QImage(prefix + QStringLiteral("-000.png")).convertToFormat(QImage::Format_RGB32);
}

// Page sizes "w x h" as pdfinfo reports them, one per page.
QStringList PageSizes(const QString &pdf) {
  QString out;
  pdftest::Run(
      QStringLiteral("pdfinfo"),
      {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("99"), pdf},
      &out);
  QStringList sizes;
  const QRegularExpression re(QStringLiteral("Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"));
  for (auto it = re.globalMatch(out); it.hasNext();) {
    const auto m = it.next();
    sizes << m.captured(1) + QStringLiteral(" x ") + m.captured(2);
  }
  return sizes;
}

QString Convert(TNoltTIFFFile &tiff, const QString &name, int *pages = nullptr) {
  const QString pdf = pdftest::TempPath(name);
  const int n = TiffToPdfFile(tiff, pdf, false);
  if (pages) *pages = n;
  return pdf;
}

const char *RoadName(TTiffPdfRoad r) {
  switch (r) {
    case TTiffPdfRoad::CCITT:
      return "CCITT";
    case TTiffPdfRoad::ZLib:
      return "ZLib";
    case TTiffPdfRoad::Jpeg:
      return "Jpeg";
    default:
      return "Pixels";
  }
}

}  // namespace

TEST(TiffToPdf, PageLengthRoundsAndTakesZeroAs72) {
  struct Case {
    int pixels, dpi, points;
  } const cases[] = {{1728, 196, 635}, {2292, 196, 842}, {1728, 204, 610}, {1146, 98, 842},
                     {4584, 392, 842}, {100, 0, 100},    {100, 72, 100},   {1, 144, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixels << " at " << c.dpi);
    EXPECT_EQ(TiffPageLength(c.pixels, c.dpi), c.points);
  }
}

// Fixtures made by libtiff's tiffcp: each converts to a file qpdf accepts and
// renders to the TIFF's own pixels; only data the image object declares
// exactly goes in undecoded.
TEST(TiffToPdf, TiffcpFixturesRenderToTheirPixels) {
  SKIP_WITHOUT("tiffcp");
  SKIP_WITHOUT("pdftoppm");
  SKIP_WITHOUT("qpdf");
  SKIP_WITHOUT("pdfimages");
  enum Src { Bilevel, Rgb, Palette, Grey };
  struct Case {
    const char *name;
    Src src;
    QStringList args;
    TTiffPdfRoad road;
    int tolerance;  // largest channel difference
  } const cases[] = {
      {"g3", Bilevel, {"-c", "g3", "-r", "9999"}, TTiffPdfRoad::CCITT, 0},
      {"g3-2d", Bilevel, {"-c", "g3:2d", "-r", "9999"}, TTiffPdfRoad::CCITT, 0},
      {"g4", Bilevel, {"-c", "g4", "-r", "9999"}, TTiffPdfRoad::CCITT, 0},
      {"g4-fill2", Bilevel, {"-c", "g4", "-f", "lsb2msb", "-r", "9999"}, TTiffPdfRoad::Pixels, 0},
      {"g4-strips", Bilevel, {"-c", "g4", "-r", "16"}, TTiffPdfRoad::Pixels, 0},
      {"g3-strips", Bilevel, {"-c", "g3", "-r", "7"}, TTiffPdfRoad::Pixels, 0},
      {"zip-pred", Rgb, {"-c", "zip:2", "-r", "9999"}, TTiffPdfRoad::Pixels, 0},
      {"zip-strips", Rgb, {"-c", "zip", "-r", "8"}, TTiffPdfRoad::Pixels, 0},
      {"jpeg-strips", Rgb, {"-c", "jpeg:75", "-r", "16"}, TTiffPdfRoad::Pixels, 48},
      {"jpeg-ycbcr", Rgb, {"-c", "jpeg:75", "-r", "9999"}, TTiffPdfRoad::Jpeg, 48},
      {"jpeg-rgb", Rgb, {"-c", "jpeg:r:75", "-r", "9999"}, TTiffPdfRoad::Jpeg, 48},
      {"jpeg-grey", Grey, {"-c", "jpeg:75", "-r", "9999"}, TTiffPdfRoad::Jpeg, 48},
      {"lzw", Rgb, {"-c", "lzw", "-r", "9999"}, TTiffPdfRoad::Pixels, 0},
      {"packbits", Rgb, {"-c", "packbits"}, TTiffPdfRoad::Pixels, 0},
      {"palette", Palette, {"-c", "zip", "-r", "9999"}, TTiffPdfRoad::Pixels, 0},
      {"grey", Grey, {"-c", "zip", "-r", "9999"}, TTiffPdfRoad::Pixels, 0},
      {"grey-raw", Grey, {"-c", "none"}, TTiffPdfRoad::Pixels, 0},
      {"palette-raw", Palette, {"-c", "none"}, TTiffPdfRoad::Pixels, 0},
  };
  const int w = 203, h = 131;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString in = pdftest::TempPath(QStringLiteral("src-%1.tif").arg(c.name));
    const QString out = pdftest::TempPath(QStringLiteral("fix-%1.tif").arg(c.name));
    if (c.src == Bilevel) {
      ASSERT_FALSE(
          WriteBytes(QStringLiteral("src-%1.tif").arg(c.name),
                     pdffax::BilevelTiff(w, h, [](int x, int y) { return BlackAt(x, y, w, h); }))
              .isEmpty());
    } else {
      const tifftest::TSource kind = c.src == Rgb       ? tifftest::TSource::Rgb24
                                     : c.src == Palette ? tifftest::TSource::Palette8
                                                        : tifftest::TSource::Grey8;
      const QImage picture = c.src == Grey ? tifftest::GreyPage(w, h) : tifftest::ColourPage(w, h);
      ASSERT_TRUE(tifftest::WriteLibtiffSource(in, picture, kind, false));
    }
    ASSERT_EQ(pdftest::Run(QStringLiteral("tiffcp"), c.args + QStringList{in, out}), 0);
    TNoltTIFFFile tiff;
    tiff.LoadFromFile(out);
    ASSERT_EQ(tiff.Count(), 1);
    EXPECT_STREQ(RoadName(TiffPdfRoad(*tiff.GetGraphic(0))), RoadName(c.road));
    int pages = -1;
    const QString pdf = Convert(tiff, QStringLiteral("%1.pdf").arg(c.name), &pages);
    EXPECT_EQ(pages, 1);
    QString report;
    EXPECT_TRUE(pdftest::QpdfCheck(pdf, &report)) << report.toStdString();
    // Rendered at the page's resolution (none in the file counts as 72),
    // one pixel per TIFF pixel.
    const int xres = tiff.GetGraphic(0)->XRes() ? tiff.GetGraphic(0)->XRes() : 72;
    const int yres = tiff.GetGraphic(0)->YRes() ? tiff.GetGraphic(0)->YRes() : 72;
    EXPECT_EQ(
        PageSizes(pdf),
        QStringList{
            QStringLiteral("%1 x %2").arg(TiffPageLength(w, xres)).arg(TiffPageLength(h, yres))});
    // poppler draws 1-bit images at 1:1 with some columns moved: their
    // pixels are judged as pdfimages decodes them.
    const QImage shown = c.src == Bilevel ? ExtractImage(pdf) : Render(pdf, xres, yres);
    const QImage expected = tifftest::LibtiffRGBA(out);
    ASSERT_EQ(shown.size(), expected.size());
    const tifftest::TDiff d = tifftest::Compare(shown, expected);
    EXPECT_LE(d.max, c.tolerance) << "mean " << d.mean;
    if (c.src == Palette) {
      // 8-bit pages keep their palette: an indexed image.
      QFile f(pdf);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_TRUE(f.readAll().contains("/ColorSpace [/Indexed /DeviceRGB 255 <"));
    }
    if (qEnvironmentVariableIsSet("KEEP_RENDER")) {
      shown.save(QStringLiteral("/tmp/pdfconv-%1-shown.png").arg(c.name));
      expected.save(QStringLiteral("/tmp/pdfconv-%1-expected.png").arg(c.name));
    }
  }
}

namespace {

// A file of our own writer, read back.
void OwnFile(const QString &path, const std::vector<TNoltTIFFGraphic *> &pages) {
  TNoltTIFFFile file;
  for (TNoltTIFFGraphic *p : pages) file.Add(p);
  file.SaveToFile(path);
}

TNoltTIFFGraphic *FaxPage(int w, int h, int xres, int yres, TCompression c) {
  QImage bits(w, h, QImage::Format_Mono);
  bits.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bits.setPixel(x, y, BlackAt(x, y, w, h) ? 0 : 1);
  auto *page = new TNoltTIFFGraphic;
  page->LoadFromBitmap(bits);
  page->SetCompression(c);
  page->SetXRes(uint16_t(xres));
  page->SetYRes(uint16_t(yres));
  return page;
}

}  // namespace

// Our own fax pages go in as CCITT data, keep their physical size and render
// to their pixels.
TEST(TiffToPdf, OwnFaxPagesKeepTheirSize) {
  SKIP_WITHOUT("pdfinfo");
  SKIP_WITHOUT("pdftoppm");
  const QString path = pdftest::TempPath(QStringLiteral("own-fax.tif"));
  OwnFile(path, {FaxPage(1728, 1146, 204, 98, TCompression::MMR),
                 FaxPage(1728, 4584, 196, 392, TCompression::MH),
                 FaxPage(1728, 2292, 196, 196, TCompression::MR)});
  TNoltTIFFFile tiff;
  tiff.LoadFromFile(path);
  ASSERT_EQ(tiff.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TiffPdfRoad(*tiff.GetGraphic(i)), TTiffPdfRoad::CCITT) << i;
  int pages = 0;
  const QString pdf = Convert(tiff, QStringLiteral("own-fax.pdf"), &pages);
  EXPECT_EQ(pages, 3);
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(pdf, &report)) << report.toStdString();
  EXPECT_EQ(PageSizes(pdf), (QStringList{QStringLiteral("610 x 842"), QStringLiteral("635 x 842"),
                                         QStringLiteral("635 x 842")}));
  // The 204 x 98 page, rendered at 204 dpi across, shows the rows stretched
  // to the full height: a page of 1728 x 2386 pixels, each row twice.
  const QImage shown = Render(pdf, 204);
  ASSERT_FALSE(shown.isNull());
  EXPECT_NEAR(shown.width(), 1728, 1);
  EXPECT_NEAR(shown.height(), 2386, 2);
}

// Both fax pages of a two-page G4 file keep their coded data under the
// filter chain Flate then CCITT, named PageImage_1 and PageImage_2.
TEST(TiffToPdf, TwoG4PagesKeepTheirCodedData) {
  TNoltTIFFFile tiff;
  tiff.Add(FaxPage(1728, 300, 204, 196, TCompression::MMR));
  tiff.Add(FaxPage(1728, 200, 204, 196, TCompression::MMR));
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmFlateDecode;
  EXPECT_EQ(TiffToPdf(tiff, doc), 2);
  ASSERT_NE(doc.GetXObject(QStringLiteral("PageImage_1")), nullptr);
  ASSERT_NE(doc.GetXObject(QStringLiteral("PageImage_2")), nullptr);
  const QByteArray pdf = pdftest::SaveToBytes(doc);
  EXPECT_EQ(pdf.count("/Filter [/FlateDecode /CCITTFaxDecode ]"), 2);
  EXPECT_EQ(pdf.count("/DecodeParms [null <<\r\n/K -1\r\n/Columns 1728\r\n>>"), 2);
}

// On a begun stream every page picture is written as soon as it is done and
// the document keeps none of them: what it holds does not grow with the
// pages. The file passes qpdf and has the pictures a document saved at the
// end has.
TEST(TiffToPdf, PagesGoToTheFileAsTheyAreMade) {
  SKIP_WITHOUT("qpdf");
  constexpr int kPages = 12;
  TNoltTIFFFile tiff;
  for (int i = 0; i < kPages; ++i)
    tiff.Add(FaxPage(1728, 100 + 10 * i, 204, 196, i % 2 ? TCompression::MMR : TCompression::MH));
  auto *colour = new TNoltTIFFGraphic;
  colour->LoadFromBitmap(tifftest::ColourPage(60, 40));
  tiff.Add(colour);
  const QString pdf = pdftest::TempPath(QStringLiteral("streamed.pdf"));
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmFlateDecode;
  doc.BeginStream(file);
  EXPECT_EQ(TiffToPdf(tiff, doc), kPages + 1);
  for (int i = 1; i <= kPages + 1; ++i) {
    SCOPED_TRACE(i);
    const TPdfXObject *image = doc.GetXObject(QStringLiteral("PageImage_%1").arg(i));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->Stream().isEmpty());
  }
  doc.SaveToStream(file);
  file.close();
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(pdf, &report)) << report.toStdString();
  QFile written(pdf);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray bytes = written.readAll();
  EXPECT_EQ(bytes.count("/Filter [/FlateDecode /CCITTFaxDecode ]"), kPages);
  // The same document saved in one piece has the same pictures.
  TPdfDoc whole;
  whole.NewDoc();
  whole.CompressionMethod = cmFlateDecode;
  TiffToPdf(tiff, whole);
  EXPECT_EQ(pdftest::SaveToBytes(whole).count("/Filter [/FlateDecode /CCITTFaxDecode ]"), kPages);
}

// The writer keeps no document without pages: a TIFF without pages raises
// its error and no file is written.
TEST(TiffToPdf, NoPagesWriteNoFile) {
  TNoltTIFFFile tiff;
  const QString pdf = pdftest::TempPath(QStringLiteral("empty.pdf"));
  EXPECT_ANY_THROW(TiffToPdfFile(tiff, pdf, false));
  EXPECT_FALSE(QFile::exists(pdf));
}

// A 24-bit deflate page of our own goes in as it stands and decodes to its
// pixels.
TEST(TiffToPdf, OwnDeflatePageGoesInAsItStands) {
  SKIP_WITHOUT("pdfimages");
  auto *zip = new TNoltTIFFGraphic;
  zip->LoadFromBitmap(tifftest::ColourPage(120, 90));
  zip->SetCompression(TCompression::ZIP);
  const QString path = pdftest::TempPath(QStringLiteral("own-colour.tif"));
  OwnFile(path, {zip});
  TNoltTIFFFile tiff;
  tiff.LoadFromFile(path);
  ASSERT_EQ(tiff.Count(), 1);
  EXPECT_STREQ(RoadName(TiffPdfRoad(*tiff.GetGraphic(0))), "ZLib");
  const QString pdf = Convert(tiff, QStringLiteral("own-colour.pdf"));
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(pdf, &report)) << report.toStdString();
  const tifftest::TDiff d = tifftest::Compare(ExtractImage(pdf), tiff.GetGraphic(0)->Bitmap());
  EXPECT_EQ(d.max, 0) << "mean " << d.mean;
}

// With PDFA set, a fax page and a colour page give a file PDFBox Preflight
// judges valid PDF/A-1b.
TEST(TiffToPdf, PdfAPassesPreflight) {
  SKIP_WITHOUT("java");
  QStringList classPath;
  for (const char *jar : {"preflight.jar", "pdfbox2.jar", "fontbox2.jar", "xmpbox.jar",
                          "commons-logging.jar", "javax.activation.jar", "jaxb-api.jar"}) {
    const QString path = QStringLiteral("/usr/share/java/") + QLatin1String(jar);
    if (!QFile::exists(path)) GTEST_SKIP() << jar << " missing (tools/bootstrap installs it)";
    classPath << path;
  }
  TNoltTIFFFile tiff;
  tiff.Add(FaxPage(1728, 1146, 204, 98, TCompression::MMR));
  auto *colour = new TNoltTIFFGraphic;
  colour->LoadFromBitmap(tifftest::ColourPage(300, 200));
  colour->SetCompression(TCompression::ZIP);
  colour->SetXRes(150);
  colour->SetYRes(150);
  tiff.Add(colour);
  const QString pdf = pdftest::TempPath(QStringLiteral("pdfa.pdf"));
  EXPECT_EQ(TiffToPdfFile(tiff, pdf, true), 2);
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(pdf, &report)) << report.toStdString();
  const int rc = pdftest::Run(QStringLiteral("java"),
                              {QStringLiteral("-cp"), classPath.join(QLatin1Char(':')),
                               QStringLiteral("org.apache.pdfbox.preflight.Validator_A1b"), pdf},
                              &report);
  EXPECT_EQ(rc, 0) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("is a valid PDF/A-1b file"))) << report.toStdString();
}
