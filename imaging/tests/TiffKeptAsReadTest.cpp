// TIFF files of other writers saved again: a page kept as coded keeps what
// its samples mean (a CMYK JPEG page stays CMYK), a page that cannot be
// written makes the save fail before anything is written, and every page
// keeps its resolution unit and value. Files come from ImageMagick and
// tiffcp; libtiff, tiffinfo and pdfinfo judge.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QBuffer>
#include <QFile>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "TiffTestSupport.h"
#include "imaging/conversion/DocConvert.h"
#include "imaging/conversion/TiffToPdf.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/PageSource.h"
#include "tests/support/TestSupport.h"

using namespace tifftest;

namespace {

class TiffKeptAsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    for (const char *t : {"convert", "tiffcp", "tiffinfo", "pdfinfo"})
      ASSERT_TRUE(testsupport::HaveProgram(QString::fromLatin1(t)))
          << t << " missing (imagemagick, libtiff-tools, poppler-utils)";
  }
  QString File(const QString &name) const { return dir.filePath(name); }
  // Runs a tool that must succeed.
  void Run(const char *tool, const QStringList &args) {
    const TToolResult r = RunTool(QString::fromLatin1(tool), args);
    ASSERT_EQ(r.exitCode, 0) << tool << ": " << r.err.constData();
  }
  QTemporaryDir dir;
};

// A 16-bit field of page `page` as libtiff reads it; -1 when absent.
int KeptLibtiffField(const QString &path, int page, ttag_t tag) {
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return -2;
  int value = -1;
  uint16_t v = 0;
  if (TIFFSetDirectory(tif, tdir_t(page)) && TIFFGetField(tif, tag, &v)) value = v;
  TIFFClose(tif);
  return value;
}

bool KeptLibtiffHasWhitePoint(const QString &path, int page) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return false;
  float *white = nullptr;
  const bool has = TIFFSetDirectory(tif, tdir_t(page)) &&
                   TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) && white &&
                   std::abs(white[0] - 0.3127f) < 1e-4f;
  TIFFClose(tif);
  return has;
}

// The "Resolution:" line tiffinfo prints for the first page.
QString KeptResolutionLine(const QString &path) {
  const TToolResult r = RunTool(QStringLiteral("tiffinfo"), {path});
  for (const QByteArray &line : r.out.split('\n'))
    if (line.trimmed().startsWith("Resolution:")) return QString::fromLatin1(line.trimmed());
  return QString();
}

// pdfinfo's page size of the first page, "W x H".
QString KeptPdfPageSize(const QString &pdf) {
  const TToolResult r = RunTool(QStringLiteral("pdfinfo"), {pdf});
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"))
          .match(QString::fromLatin1(r.out));
  return m.hasMatch() ? m.captured(1) + QStringLiteral(" x ") + m.captured(2) : QString();
}

}  // namespace

// A file of a fax page and a CMYK JPEG page (ImageMagick, joined by tiffcp):
// this system does not show the CMYK page, but saving the file, as turning
// the fax page in the viewer does, or as it stands, leaves that page as
// libtiff shows it, with its photometric interpretation, inks and white
// point.
TEST_F(TiffKeptAsRead, CmykJpegPageKeepsItsMeaningWhenTheFileIsSaved) {
  const QString fax = File(QStringLiteral("fax.tif")), cmyk = File(QStringLiteral("cmyk.tif"));
  Run("convert", {QStringLiteral("-size"), QStringLiteral("200x100"), QStringLiteral("xc:white"),
                  QStringLiteral("-fill"), QStringLiteral("black"), QStringLiteral("-draw"),
                  QStringLiteral("rectangle 20,20 80,60"), QStringLiteral("-monochrome"),
                  QStringLiteral("-compress"), QStringLiteral("Group4"), fax});
  Run("convert", {QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:white"),
                  QStringLiteral("-fill"), QStringLiteral("red"), QStringLiteral("-draw"),
                  QStringLiteral("rectangle 10,10 30,30"), QStringLiteral("-alpha"),
                  QStringLiteral("off"), QStringLiteral("-colorspace"), QStringLiteral("CMYK"),
                  QStringLiteral("-compress"), QStringLiteral("JPEG"), cmyk});
  enum Road { TurnOtherPage, SaveUnchanged, BigEndianSaved };
  for (const Road road : {TurnOtherPage, SaveUnchanged, BigEndianSaved}) {
    SCOPED_TRACE(road == TurnOtherPage   ? "turned in the viewer"
                 : road == SaveUnchanged ? "saved unchanged"
                                         : "big-endian file saved");
    const QString source = File(QStringLiteral("source-%1.tif").arg(int(road)));
    Run("tiffcp", (road == BigEndianSaved ? QStringList{QStringLiteral("-B")} : QStringList()) +
                      QStringList{fax, cmyk, source});
    ASSERT_EQ(KeptLibtiffField(source, 1, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_SEPARATED);
    ASSERT_TRUE(KeptLibtiffHasWhitePoint(source, 1));
    const QImage reference = LibtiffRGBA(source, 1);
    ASSERT_FALSE(reference.isNull());
    ASSERT_GT(qGray(reference.pixel(2, 2)), 240);  // white paper
    ASSERT_GT(qRed(reference.pixel(20, 20)), 200);
    ASSERT_LT(qGreen(reference.pixel(20, 20)), 60);

    const QString path = File(QStringLiteral("doc-%1.tif").arg(int(road)));
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(source, path));
    TNoltTIFFFile file;
    file.LoadFromFile(path);
    ASSERT_EQ(file.Count(), 2);
    TTiffPageSource pages(&file);
    pages.Render(1);
    EXPECT_ANY_THROW(pages.Render(2));  // not shown: fine
    if (road == TurnOtherPage)
      pages.TurnPage(1);
    else
      file.SaveToFile(path);

    const TToolResult info = RunTool(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), path});
    EXPECT_EQ(info.exitCode, 0) << info.err.constData();
    EXPECT_EQ(KeptLibtiffField(path, 1, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_SEPARATED);
    EXPECT_EQ(KeptLibtiffField(path, 1, TIFFTAG_SAMPLESPERPIXEL), 4);
    EXPECT_EQ(KeptLibtiffField(path, 1, TIFFTAG_INKSET), INKSET_CMYK);
    EXPECT_TRUE(KeptLibtiffHasWhitePoint(path, 1));
    const QImage again = LibtiffRGBA(path, 1);
    ASSERT_EQ(again.size(), reference.size());
    EXPECT_EQ(Compare(again, reference).max, 0);
    // The fax page went its own way.
    const QImage first = LibtiffRGBA(path, 0);
    ASSERT_EQ(first.size(), QSize(200, 100));
    const bool turned = qGray(first.pixel(199 - 50, 99 - 40)) < 128;
    EXPECT_EQ(turned, road == TurnOtherPage);
  }
}

// A page that can be neither shown nor written as read (a colour page in
// separate planes, from tiffcp) makes the save fail before anything is
// written: neither the stream nor the file gets a byte.
TEST_F(TiffKeptAsRead, PageThatCannotBeWrittenFailsTheSaveWritingNothing) {
  const QString fax = File(QStringLiteral("fax.tif")), rgb = File(QStringLiteral("rgb.tif"));
  const QString planar = File(QStringLiteral("planar.tif"));
  Run("convert",
      {QStringLiteral("-size"), QStringLiteral("64x32"), QStringLiteral("xc:white"),
       QStringLiteral("-monochrome"), QStringLiteral("-compress"), QStringLiteral("Group4"), fax});
  ASSERT_TRUE(WriteLibtiffSource(rgb, ColourPage(48, 32), TSource::Rgb24, false));
  Run("tiffcp", {QStringLiteral("-p"), QStringLiteral("separate"), QStringLiteral("-c"),
                 QStringLiteral("zip"), rgb, planar});
  const QString path = File(QStringLiteral("doc.tif"));
  Run("tiffcp", {fax, planar, path});
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();

  TNoltTIFFFile file;
  file.LoadFromFile(path);
  ASSERT_EQ(file.Count(), 2);
  QByteArray written;
  QBuffer stream(&written);
  stream.open(QIODevice::WriteOnly);
  EXPECT_ANY_THROW(file.SaveToStream(stream));
  EXPECT_EQ(written.size(), 0);
  EXPECT_ANY_THROW(file.SaveToFile(path));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}

// Fax pages stored per centimetre, per inch with fractions, and without
// absolute unit (ImageMagick): the PDF page, the viewer's resolution and the
// page fitted to the fax follow the unit, and saving, also by turning the
// page in the viewer, keeps unit and values. A page without absolute unit
// counts as 72 dots per inch across, its rows in the ratio of its values.
TEST_F(TiffKeptAsRead, ResolutionUnitAndFractionsAreHonouredAndKept) {
  struct Case {
    const char *name;
    const char *units;
    const char *density;
    int w, h;
    const char *pdfSize;
    QSize viewer;
    int fittedHeight;
    const char *tiffinfo;
  };
  const Case cases[] = {
      {"per centimetre, fine", "PixelsPerCentimeter", "80.31x77.17", 1728, 2292, "610 x 842",
       QSize(204, 196), 2292, "Resolution: 80.31, 77.17 pixels/cm"},
      {"per centimetre, standard", "PixelsPerCentimeter", "80.31x38.58", 1728, 1200, "610 x 882",
       QSize(204, 98), 2498, "Resolution: 80.31, 38.58 pixels/cm"},
      {"per inch with fractions", "PixelsPerInch", "203.5x97.75", 1728, 1145, "611 x 843",
       QSize(204, 98), 2384, "Resolution: 203.5, 97.75 pixels/inch"},
      {"no absolute unit", "Undefined", "204x98", 1728, 1200, "1728 x 2498", QSize(72, 35), 2498,
       "Resolution: 204, 98 (unitless)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = File(QStringLiteral("res.tif"));
    QFile::remove(path);
    Run("convert",
        {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(c.w).arg(c.h),
         QStringLiteral("xc:white"), QStringLiteral("-fill"), QStringLiteral("black"),
         QStringLiteral("-draw"), QStringLiteral("rectangle 100,100 400,300"),
         QStringLiteral("-units"), QString::fromLatin1(c.units), QStringLiteral("-density"),
         QString::fromLatin1(c.density), QStringLiteral("-monochrome"), QStringLiteral("-compress"),
         QStringLiteral("Group4"), path});
    ASSERT_EQ(KeptResolutionLine(path), QString::fromLatin1(c.tiffinfo));

    TNoltTIFFFile file;
    file.LoadFromFile(path);
    ASSERT_EQ(file.Count(), 1);
    // The PDF page.
    const QString pdf = File(QStringLiteral("res.pdf"));
    QFile::remove(pdf);
    TiffToPdfFile(file, pdf, false);
    EXPECT_EQ(KeptPdfPageSize(pdf), QString::fromLatin1(c.pdfSize));
    // The viewer's scale and the page fitted to the fax.
    TTiffPageSource pages(&file);
    EXPECT_EQ(pages.Resolution(1), c.viewer);
    QImage fitted;
    TiffPageToBitmap(fitted, *file.GetGraphic(0));
    EXPECT_EQ(fitted.size(), QSize(c.w, c.fittedHeight));
    // Saved as it stands, and with the page turned in the viewer.
    const QString again = File(QStringLiteral("again.tif"));
    file.SaveToFile(again);
    EXPECT_EQ(KeptResolutionLine(again), QString::fromLatin1(c.tiffinfo));
    file.SetFileName(QString());
    file.LoadFromFile(path);
    TTiffPageSource turning(&file);
    turning.TurnPage(1);
    EXPECT_EQ(KeptResolutionLine(path), QString::fromLatin1(c.tiffinfo));
  }
}

// Setting a resolution in dots per inch on a page stored per centimetre
// takes the other axis over into inch.
TEST_F(TiffKeptAsRead, DotsPerInchSetOnAPagePerCentimetre) {
  const QString path = File(QStringLiteral("cm.tif"));
  Run("convert",
      {QStringLiteral("-size"), QStringLiteral("64x32"), QStringLiteral("xc:white"),
       QStringLiteral("-units"), QStringLiteral("PixelsPerCentimeter"), QStringLiteral("-density"),
       QStringLiteral("80.31x77.17"), QStringLiteral("-monochrome"), QStringLiteral("-compress"),
       QStringLiteral("Group4"), path});
  TNoltTIFFFile file;
  file.LoadFromFile(path);
  TNoltTIFFGraphic &page = *file.GetGraphic(0);
  EXPECT_EQ(page.XRes(), 203);  // 203.99: decimals dropped
  EXPECT_EQ(page.YRes(), 196);
  EXPECT_NEAR(page.XDpi(), 203.99, 0.01);
  page.SetXRes(204);
  EXPECT_EQ(page.XRes(), 204);
  EXPECT_NEAR(page.YDpi(), 196.01, 0.01);
  const QString again = File(QStringLiteral("inch.tif"));
  file.SaveToFile(again);
  EXPECT_EQ(KeptResolutionLine(again), QStringLiteral("Resolution: 204, 196.012 pixels/inch"));
}
