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

#include "TiffLayoutWriter.h"
#include "TiffTestSupport.h"
#include "foundation/Exceptions.h"
#include "foundation/Language.h"
#include "imaging/conversion/DocConvert.h"
#include "imaging/conversion/TiffToPdf.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/PageSource.h"
#include "tests/support/TestSupport.h"

using namespace tifftest;
using namespace Qt::StringLiterals;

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
  // A copy of the one-page file `source`, opened and saved as it stands or
  // turned in the viewer; its path.
  QString SavedOrTurned(const QString &source, bool turn) {
    const QString path = File(QStringLiteral("doc.tif"));
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source, path));
    TNoltTIFFFile file;
    file.LoadFromFile(path);
    EXPECT_EQ(file.Count(), 1);
    TTiffPageSource pages(&file);
    if (turn)
      pages.TurnPage(1);
    else
      file.SaveToFile(path);
    return path;
  }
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
    // Not shown, and told so: a format not supported, not damage.
    try {
      pages.Render(2);
      ADD_FAILURE() << "shown";
    } catch (const std::exception &e) {
      EXPECT_NE(TiffReadFailure(e), TiffDamagedText());
    }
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

// A page that can be neither shown nor written as read (24-bit samples of a
// big-endian file, which would have to be put into this file's byte order)
// makes the save fail before anything is written: neither the stream nor
// the file gets a byte.
TEST_F(TiffKeptAsRead, PageThatCannotBeWrittenFailsTheSaveWritingNothing) {
  const QString fax = File(QStringLiteral("fax.tif")), deep = File(QStringLiteral("deep.tif"));
  Run("convert",
      {QStringLiteral("-size"), QStringLiteral("64x32"), QStringLiteral("xc:white"),
       QStringLiteral("-monochrome"), QStringLiteral("-compress"), QStringLiteral("Group4"), fax});
  {
    TIFF *tif = TIFFOpen(deep.toLocal8Bit().constData(), "wb");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 24);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
    std::vector<uint8_t> row(16 * 3);
    for (uint32_t y = 0; y < 8; ++y) {
      for (size_t x = 0; x < row.size(); ++x) row[x] = uint8_t(x * 7 + y * 31);
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
  }
  const QString path = File(QStringLiteral("doc.tif"));
  Run("tiffcp", {QStringLiteral("-B"), fax, deep, path});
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
// page in the viewer, writes them per inch, converted exactly. A page
// without absolute unit counts as 72 dots per inch across, its rows in the
// ratio of its values, and is written so.
TEST_F(TiffKeptAsRead, ResolutionUnitAndFractionsAreHonouredAndWrittenPerInch) {
  struct Case {
    const char *name;
    const char *units;
    const char *density;
    int w, h;
    const char *pdfSize;
    QSize viewer;
    int fittedHeight;
    const char *tiffinfo;
    const char *written;  // tiffinfo's line for the file written
  };
  const Case cases[] = {
      {"per centimetre, fine", "PixelsPerCentimeter", "80.31x77.17", 1728, 2292, "610 x 842",
       QSize(204, 196), 2292, "Resolution: 80.31, 77.17 pixels/cm",
       "Resolution: 203.987, 196.012 pixels/inch"},
      {"per centimetre, standard", "PixelsPerCentimeter", "80.31x38.58", 1728, 1200, "610 x 882",
       QSize(204, 98), 2498, "Resolution: 80.31, 38.58 pixels/cm",
       "Resolution: 203.987, 97.9932 pixels/inch"},
      {"per inch with fractions", "PixelsPerInch", "203.5x97.75", 1728, 1145, "611 x 843",
       QSize(204, 98), 2384, "Resolution: 203.5, 97.75 pixels/inch",
       "Resolution: 203.5, 97.75 pixels/inch"},
      {"no absolute unit", "Undefined", "204x98", 1728, 1200, "1728 x 2498", QSize(72, 35), 2498,
       "Resolution: 204, 98 (unitless)", "Resolution: 72, 34.5882 pixels/inch"},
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
    // Saved as it stands, and with the page turned in the viewer; read
    // again, the page has the same size.
    const TPageResolution read = file.GetGraphic(0)->Resolution();
    const QString again = File(QStringLiteral("again.tif"));
    file.SaveToFile(again);
    file.SetFileName(QString());
    file.LoadFromFile(path);
    TTiffPageSource turning(&file);
    turning.TurnPage(1);
    for (const QString &written : {again, path}) {
      EXPECT_EQ(KeptResolutionLine(written), QString::fromLatin1(c.written));
      TNoltTIFFFile back;
      back.LoadFromFile(written);
      const TPageResolution r = back.GetGraphic(0)->Resolution();
      EXPECT_EQ(r.Unit, 2);
      // Exactly: n / d per centimetre is n * 254 / (d * 100) per inch; a
      // page without unit is 72 across and 72 * y / x down.
      auto same = [](const TRational &a, uint64_t n, uint64_t d) {
        return a.Denominator && uint64_t(a.Numerator) * d == n * a.Denominator;
      };
      if (read.Unit == 3) {
        EXPECT_TRUE(
            same(r.X, uint64_t(read.X.Numerator) * 254, uint64_t(read.X.Denominator) * 100));
        EXPECT_TRUE(
            same(r.Y, uint64_t(read.Y.Numerator) * 254, uint64_t(read.Y.Denominator) * 100));
      } else if (read.Unit == 1) {
        EXPECT_TRUE(same(r.X, 72, 1));
        EXPECT_TRUE(same(r.Y, 72 * uint64_t(read.Y.Numerator) * read.X.Denominator,
                         uint64_t(read.Y.Denominator) * read.X.Numerator));
      } else {
        EXPECT_TRUE(same(r.X, read.X.Numerator, read.X.Denominator));
        EXPECT_TRUE(same(r.Y, read.Y.Numerator, read.Y.Denominator));
      }
      QFile::remove(pdf);
      TiffToPdfFile(back, pdf, false);
      EXPECT_EQ(KeptPdfPageSize(pdf), QString::fromLatin1(c.pdfSize));
    }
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

namespace {

// A page in one sample layout, written by libtiff.
struct TLayout {
  const char *name;
  uint16_t bps, spp, photometric, compression;
  uint16_t predictor = 1;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t tile = 0;  // tile side; 0: strips of 7 rows
  bool bigEndian = false;
  uint16_t extra = 0;    // meaning of a fourth sample beside RGB
  bool profile = false;  // an ICC profile
  bool inks = false;     // InkSet and InkNames
  uint16_t format = SAMPLEFORMAT_UINT;
};

// Page size of the layouts written (the table changes it).
int kW = 45, kH = 30;

uint32_t SampleValue(int x, int y, int s, int bps, uint16_t format = SAMPLEFORMAT_UINT) {
  const uint32_t v = uint32_t(x * 37 + y * 11 + s * 53 + (x * y) % 7);
  if (format == SAMPLEFORMAT_IEEEFP) {
    const float f = float(v) / 7.0f - float(y);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
  }
  if (bps == 32) return v * 2654435761u ^ uint32_t(y << 20);
  if (bps == 16) return (v * 263 + uint32_t(y * 5)) & 0xFFFF;
  return v & ((1u << bps) - 1);
}

bool WriteLayout(const QString &path, const TLayout &c) {
  const TWrittenLayout layout{.bps = c.bps,
                              .spp = c.spp,
                              .photometric = c.photometric,
                              .compression = c.compression,
                              .predictor = c.predictor,
                              .planar = c.planar,
                              .format = c.format,
                              .extra = c.extra,
                              .tile = c.tile,
                              .bigEndian = c.bigEndian,
                              .profile = c.profile,
                              .inks = c.inks};
  return WriteLayoutPages(path, layout, kW, kH, 1, [&c](int x, int y, int s, int) {
    return SampleValue(x, y, s, c.bps, c.format);
  });
}

// What libtiff tells of one page: the fields that give its samples their
// meaning, and the samples (in host order, plane after plane, row by row).
struct TMeaning {
  QString fields;
  QByteArray samples;
  int width = 0, height = 0, pixelBits = 0, planes = 1;
};

TMeaning LibtiffMeaning(const QString &path, int dir) {
  TMeaning m;
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return m;
  if (!TIFFSetDirectory(tif, tdir_t(dir))) {
    TIFFClose(tif);
    return m;
  }
  const auto [w, h, bps, spp, ph] = LibtiffPageFields(tif);
  uint16_t planar = 0, fmt = 0, inkset = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &fmt);
  const bool hasInkset = TIFFGetField(tif, TIFFTAG_INKSET, &inkset);
  uint16_t extraCount = 0;
  uint16_t *extra = nullptr;
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  QString extras;
  for (int i = 0; i < extraCount; ++i) extras += QString::number(extra[i]) + u',';
  char *inks = nullptr;
  QString inkNames;
  if (TIFFGetField(tif, TIFFTAG_INKNAMES, &inks) && inks)
    inkNames = QString::fromLatin1(QByteArray(inks, 26).replace('\0', '|'));
  uint32_t iccSize = 0;
  void *icc = nullptr;
  quint16 iccSum = 0;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc)
    iccSum = qChecksum(QByteArrayView(static_cast<const char *>(icc), iccSize));
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  quint16 mapSum = 0;
  if (ph == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    const qsizetype n = qsizetype(1) << bps;
    QByteArray all(reinterpret_cast<const char *>(red), n * 2);
    all += QByteArray(reinterpret_cast<const char *>(green), n * 2);
    all += QByteArray(reinterpret_cast<const char *>(blue), n * 2);
    mapSum = qChecksum(all);
  }
  m.fields = QStringLiteral(
                 "%1x%2 photometric %3, %4 x %5 bits, planar %6, format %7, "
                 "extra [%8], inkset %9, inks %10, icc %11/%12, map %13")
                 .arg(w)
                 .arg(h)
                 .arg(ph)
                 .arg(spp)
                 .arg(bps)
                 .arg(planar)
                 .arg(fmt)
                 .arg(extras)
                 .arg(hasInkset ? int(inkset) : -1)
                 .arg(inkNames)
                 .arg(iccSize)
                 .arg(iccSum)
                 .arg(mapSum);
  m.width = int(w);
  m.height = int(h);
  m.planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  m.pixelBits = bps * (m.planes == 1 ? spp : 1);
  const tmsize_t rowBytes = (tmsize_t(w) * m.pixelBits + 7) / 8;
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)) + 16);
  bool ok = true;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    m.samples = QByteArray(rowBytes * h * m.planes, '\0');
    for (int plane = 0; plane < m.planes && ok; ++plane)
      for (uint32_t ty = 0; ty < h && ok; ty += tl)
        for (uint32_t tx = 0; tx < w && ok; tx += tw) {
          ok = TIFFReadTile(tif, tile.data(), tx, ty, 0, tsample_t(plane)) > 0;
          const tmsize_t left = tmsize_t(tx) * m.pixelBits / 8;
          const tmsize_t n = std::min(tileRow, rowBytes - left);
          for (uint32_t y = 0; y < tl && ty + y < h; ++y)
            std::memcpy(m.samples.data() + (plane * tmsize_t(h) + ty + y) * rowBytes + left,
                        &tile[y * size_t(tileRow)], size_t(n));
        }
  } else {
    for (int plane = 0; plane < m.planes && ok; ++plane)
      for (uint32_t y = 0; y < h && ok; ++y) {
        ok = TIFFReadScanline(tif, row.data(), y, tsample_t(plane)) == 1;
        m.samples.append(reinterpret_cast<const char *>(row.data()), rowBytes);
      }
  }
  TIFFClose(tif);
  if (!ok) m.samples.clear();
  return m;
}

// The samples of a page turned by 180 degrees.
QByteArray TurnedSamples(const TMeaning &m) {
  return tifftest::TurnedSamples(m.samples, m.width, m.height, m.pixelBits, m.planes);
}

}  // namespace

// Pages of every sample layout, made by libtiff, Ghostscript, tiffcp and
// ImageMagick: saved as they stand, after being shown, and when another page
// of their file is turned in the viewer, libtiff reads every field that
// gives their samples meaning and every sample as in the file read; turning
// the page itself turns its samples and keeps those fields.
TEST_F(TiffKeptAsRead, EveryLayoutIsWrittenAsReadAndTurnsKeepingItsMeaning) {
  const TLayout layouts[] = {
      {"grey 16 big-endian lzw predictor", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 2,
       PLANARCONFIG_CONTIG, 0, true},
      {"grey 8 lzw strips", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
      {"grey 2", 2, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
      {"palette 4 packbits", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS},
      {"palette 8 deflate", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_ADOBE_DEFLATE},
      {"rgb alpha with profile", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 2,
       PLANARCONFIG_CONTIG, 0, false, EXTRASAMPLE_UNASSALPHA, true},
      {"cmyk lzw with inks", 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, 1, PLANARCONFIG_CONTIG,
       0, false, 0, false, true},
      {"cmyk 16 big-endian", 16, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG,
       0, true},
      {"rgb planes", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, PLANARCONFIG_SEPARATE},
      {"rgb 16 tiles", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, PLANARCONFIG_CONTIG,
       16},
      {"grey 8 tiles lzw big-endian", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1,
       PLANARCONFIG_CONTIG, 16, true},
  };
  struct Source {
    QString name, path;
  };
  std::vector<Source> sources;
  for (const TLayout &c : layouts) {
    const QString path = File(QStringLiteral("%1.tif").arg(QString::fromLatin1(c.name)));
    ASSERT_TRUE(WriteLayout(path, c)) << c.name;
    sources.push_back({QString::fromLatin1(c.name), path});
  }
  // Ghostscript's devices (several strips each).
  for (const char *device : {"tiffgray", "tiff12nc", "tiff32nc", "tiff48nc", "tiff64nc"}) {
    const QString out = File(QString::fromLatin1(device) + QStringLiteral(".tif"));
    Run("gs", {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
               QStringLiteral("-dSAFER"), QStringLiteral("-r72"),
               QStringLiteral("-sDEVICE=") + QString::fromLatin1(device),
               QStringLiteral("-sOutputFile=") + out, TEST_DATA("gs_page.ps")});
    sources.push_back({QString::fromLatin1(device), out});
  }
  // ImageMagick's LZW colour page in several strips.
  {
    const QString rgb = File(QStringLiteral("rgb-source.tif"));
    ASSERT_TRUE(WriteLibtiffSource(rgb, ColourPage(61, 37), TSource::Rgb24, false));
    const QString out = File(QStringLiteral("magick-lzw.tif"));
    Run("convert", {rgb, QStringLiteral("-compress"), QStringLiteral("LZW"),
                    QStringLiteral("-define"), QStringLiteral("tiff:rows-per-strip=5"), out});
    sources.push_back({QStringLiteral("magick lzw strips"), out});
  }
  const QString fax = File(QStringLiteral("fax.tif"));
  Run("convert", {QStringLiteral("-size"), QStringLiteral("64x32"), QStringLiteral("xc:white"),
                  QStringLiteral("-fill"), QStringLiteral("black"), QStringLiteral("-draw"),
                  QStringLiteral("rectangle 4,4 20,12"), QStringLiteral("-monochrome"),
                  QStringLiteral("-compress"), QStringLiteral("Group4"), fax});

  for (const Source &s : sources) {
    SCOPED_TRACE(s.name.toStdString());
    const TMeaning original = LibtiffMeaning(s.path, 0);
    ASSERT_FALSE(original.samples.isEmpty());

    enum Road { AsItStands, Shown, OtherPageTurned, Turned };
    for (const Road road : {AsItStands, Shown, OtherPageTurned, Turned}) {
      SCOPED_TRACE(int(road));
      const QString path = File(QStringLiteral("doc.tif"));
      QFile::remove(path);
      int page = 0;
      if (road == OtherPageTurned) {
        Run("tiffcp", {fax, s.path, path});
        page = 1;
      } else {
        ASSERT_TRUE(QFile::copy(s.path, path));
      }
      TNoltTIFFFile file;
      file.LoadFromFile(path);
      ASSERT_EQ(file.Count(), page + 1);
      TTiffPageSource pages(&file);
      switch (road) {
        case AsItStands:
          file.SaveToFile(path);
          break;
        case Shown:
          try {
            pages.Render(1);
          } catch (const std::exception &) {
            // a layout this program does not show
          }
          file.SaveToFile(path);
          break;
        case OtherPageTurned:
          pages.Render(1);
          pages.TurnPage(1);
          break;
        case Turned:
          pages.TurnPage(1);
          break;
      }
      const TToolResult info = RunTool(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), path});
      EXPECT_EQ(info.exitCode, 0) << info.err.constData();
      EXPECT_FALSE(info.err.contains("rror")) << info.err.constData();
      const TMeaning again = LibtiffMeaning(path, page);
      EXPECT_EQ(again.fields, original.fields);
      ASSERT_EQ(again.samples.size(), original.samples.size());
      const QByteArray want = road == Turned ? TurnedSamples(original) : original.samples;
      EXPECT_TRUE(again.samples == want);
    }
  }
}

// Turning a page whose samples cannot be turned as coded and whose colours
// the page bitmap does not hold (a CMYK JPEG page from ImageMagick) tells
// the user in the user's language and leaves the file and the page as they
// were; a grey JPEG page (tiffcp) turns and stays grey, 8 bits deep.
TEST_F(TiffKeptAsRead, TurningKeepsColourSpaceOrTellsTheUser) {
  const QString fax = File(QStringLiteral("fax.tif")), cmyk = File(QStringLiteral("cmyk.tif"));
  const QString grey = File(QStringLiteral("grey.tif")), greyJpeg = File(QStringLiteral("gj.tif"));
  Run("convert",
      {QStringLiteral("-size"), QStringLiteral("64x32"), QStringLiteral("xc:white"),
       QStringLiteral("-monochrome"), QStringLiteral("-compress"), QStringLiteral("Group4"), fax});
  Run("convert", {QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:white"),
                  QStringLiteral("-fill"), QStringLiteral("red"), QStringLiteral("-draw"),
                  QStringLiteral("rectangle 10,10 30,30"), QStringLiteral("-alpha"),
                  QStringLiteral("off"), QStringLiteral("-colorspace"), QStringLiteral("CMYK"),
                  QStringLiteral("-compress"), QStringLiteral("JPEG"), cmyk});
  ASSERT_TRUE(WriteLibtiffSource(grey, GreyPage(48, 40), TSource::Grey8, false));
  Run("tiffcp", {QStringLiteral("-c"), QStringLiteral("jpeg:80"), QStringLiteral("-r"),
                 QStringLiteral("16"), grey, greyJpeg});
  const QString path = File(QStringLiteral("doc.tif"));
  Run("tiffcp", {fax, cmyk, greyJpeg, path});
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();

  const TLangText told = {
      u"Die Seite kann nicht gedreht werden, ohne ihre Farben, ihre Farbtiefe oder ihr "
      u"Farbprofil zu ändern. Die Datei bleibt unverändert."_s,
      u"The page cannot be turned without changing its colours, colour depth or colour "
      u"profile. The file stays unchanged."_s,
      u"La página no se puede girar sin cambiar sus colores, su profundidad de color o su "
      u"perfil de color. El archivo no se modifica."_s};
  const int32_t language = CurrentLanguage;
  for (int32_t l = 1; l <= 3; ++l) {
    CurrentLanguage = l;
    TNoltTIFFFile file;
    file.LoadFromFile(path);
    TTiffPageSource pages(&file);
    try {
      pages.TurnPage(2);
      ADD_FAILURE() << "turned";
    } catch (const EMerowinError &e) {
      EXPECT_EQ(e.Message(), told[size_t(l - 1)]);
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == before);
    f.close();
    // The page in memory is written as it was read.
    file.SaveToFile(File(QStringLiteral("copy.tif")));
    EXPECT_EQ(LibtiffMeaning(File(QStringLiteral("copy.tif")), 1).samples,
              LibtiffMeaning(path, 1).samples);
  }
  CurrentLanguage = language;

  // The grey JPEG page: turned as this program shows it, still grey.
  TNoltTIFFFile file;
  file.LoadFromFile(path);
  const QImage shown = file.GetGraphic(2)->Bitmap().convertToFormat(QImage::Format_RGB32);
  TTiffPageSource pages(&file);
  pages.TurnPage(3);
  const TMeaning turned = LibtiffMeaning(path, 2);
  EXPECT_TRUE(turned.fields.contains(QStringLiteral("photometric 1, 1 x 8 bits")))
      << turned.fields.toStdString();
  const QImage again = LibtiffRGBA(path, 2);
  ASSERT_EQ(again.size(), shown.size());
  EXPECT_EQ(Compare(again, shown.mirrored(true, true)).max, 0);
}

// Pages in strips and in tiles, without predictor, with horizontal
// differencing (which starts anew with every row of a strip or of a tile)
// and with the floating-point predictor, of every sample depth, from both
// byte orders, written by libtiff: saved as they stand and turned in the
// viewer, libtiff's raw reader finds every sample as read or turned. A page
// under the floating-point predictor turns too, and is saved as read from
// either byte order (its data have no byte order of their own).
TEST_F(TiffKeptAsRead, EveryPredictorLayoutSavesAndTurnsAsLibtiffReadsIt) {
  struct Depth {
    const char *name;
    uint16_t bps, spp, photometric, compression, predictor;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT;
  };
  const Depth depths[] = {
      {"bilevel", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, 1},
      {"grey 2", 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 1},
      {"grey 4", 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 1},
      {"grey 8", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1},
      {"grey 8 predictor", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 2},
      {"rgb 8 predictor", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 2},
      {"rgb 8 planes predictor", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2,
       PLANARCONFIG_SEPARATE},
      {"grey 16", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1},
      {"grey 16 predictor", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 2},
      {"rgb 16 predictor", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2},
      {"grey 32", 32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1},
      {"grey 32 predictor", 32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 2},
      {"float 32 predictor", 32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 3,
       PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP},
  };
  for (const uint32_t tile : {0u, 16u}) {
    for (const bool big : {false, true}) {
      for (const Depth &d : depths) {
        const std::string name = std::string(tile ? "tiles, " : "strips, ") +
                                 (big ? "big-endian, " : "little-endian, ") + d.name;
        SCOPED_TRACE(name);
        const TLayout layout{d.name,  d.bps, d.spp, d.photometric, d.compression, d.predictor,
                             d.planar, tile, big,   0,             false,         false,
                             d.format};
        const QString source = File(QStringLiteral("source.tif"));
        QFile::remove(source);
        ASSERT_TRUE(WriteLayout(source, layout));
        const TMeaning original = LibtiffMeaning(source, 0);
        ASSERT_FALSE(original.samples.isEmpty());
        for (const bool turn : {false, true}) {
          SCOPED_TRACE(turn ? "turned" : "saved");
          QString path;
          try {
            path = SavedOrTurned(source, turn);
          } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
            continue;
          }
          const TToolResult info =
              RunTool(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), path});
          EXPECT_FALSE(info.err.contains("rror")) << info.err.constData();
          const TMeaning again = LibtiffMeaning(path, 0);
          EXPECT_EQ(again.fields, original.fields);
          ASSERT_EQ(again.samples.size(), original.samples.size());
          const QByteArray want = turn ? TurnedSamples(original) : original.samples;
          qsizetype wrong = 0;
          for (qsizetype i = 0; i < want.size(); ++i) wrong += again.samples[i] != want[i];
          EXPECT_EQ(wrong, 0) << "of " << want.size() << " bytes";
        }
      }
    }
  }
}

namespace {

// What became of one page of the layout table on one road.
enum class TTableOutcome { AsLibtiff, Refused, Wrong };

// The whole file's bytes.
QByteArray FileContents(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool LibtiffTiled(const QString &path) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return false;
  const bool tiled = TIFFIsTiled(tif);
  TIFFClose(tif);
  return tiled;
}

}  // namespace

// The table of sample layouts: strips and tiles, both byte orders, samples
// contiguous and in planes, 1, 2, 4, 8, 16 and 32-bit integers and 32-bit
// floating point, without predictor, with horizontal differencing and with
// the floating-point predictor, in every coding libtiff combines them with.
// Each page is saved unchanged and turned in the viewer; libtiff's raw
// reader finds every sample as read (turned: as libtiff's samples turned),
// or the page is refused with a message and the file stays as it was. A
// page saved unchanged keeps its tiles or strips and its coding.
TEST_F(TiffKeptAsRead, TheWholeLayoutTableSavesAndTurnsAsLibtiffReadsIt) {
  struct Depth {
    const char *name;
    uint16_t bps, format;
  };
  const Depth depths[] = {{"1", 1, SAMPLEFORMAT_UINT},          {"2", 2, SAMPLEFORMAT_UINT},
                          {"4", 4, SAMPLEFORMAT_UINT},          {"8", 8, SAMPLEFORMAT_UINT},
                          {"16", 16, SAMPLEFORMAT_UINT},        {"32", 32, SAMPLEFORMAT_UINT},
                          {"32 float", 32, SAMPLEFORMAT_IEEEFP}};
  int layouts = 0, counts[2][3] = {}, structureChanged = 0;
  std::vector<std::string> wrong;
  // RGB, and RGBA in tiles wider than the page's last column of tiles.
  struct Geometry {
    int w, h;
    uint32_t tile;
    uint16_t samples, extra;
  };
  const int savedW = kW, savedH = kH;
  for (const Geometry g :
       {Geometry{45, 30, 16, 3, 0}, Geometry{101, 67, 48, 4, EXTRASAMPLE_UNASSALPHA}})
    for (const uint32_t tile : {0u, g.tile})
      for (const bool big : {false, true})
        for (const uint16_t planar :
             {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)})
          for (const Depth &d : depths)
            for (const uint16_t predictor : {uint16_t(1), uint16_t(2), uint16_t(3)}) {
              // libtiff differences whole-byte samples only, and predicts
              // floating point only.
              if (predictor == 2 && d.bps < 8) continue;
              if (predictor == 3 && d.format != SAMPLEFORMAT_IEEEFP) continue;
              std::vector<uint16_t> codings = {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE};
              if (predictor == 1) codings.push_back(COMPRESSION_NONE);
              for (const uint16_t coding : codings) {
                kW = g.w;
                kH = g.h;
                const std::string name =
                    std::string(g.samples == 4 ? "RGBA " : "RGB ") +
                    std::string(tile ? "tiles" : "strips") + (big ? ", MM" : ", II") +
                    (planar == PLANARCONFIG_SEPARATE ? ", planes, " : ", contiguous, ") + d.name +
                    " bits, predictor " + std::to_string(predictor) + ", coding " +
                    std::to_string(coding);
                SCOPED_TRACE(name);
                ++layouts;
                const TLayout layout{d.name,  d.bps, g.samples, PHOTOMETRIC_RGB, coding, predictor,
                                     planar,  tile,  big,       g.extra,         false,  false,
                                     d.format};
                const QString source = File(QStringLiteral("table-source.tif"));
                QFile::remove(source);
                ASSERT_TRUE(WriteLayout(source, layout));
                const TMeaning original = LibtiffMeaning(source, 0);
                ASSERT_FALSE(original.samples.isEmpty());
                const QByteArray before = FileContents(source);
                for (const bool turn : {false, true}) {
                  const QString path = File(QStringLiteral("table-doc.tif"));
                  QFile::remove(path);
                  ASSERT_TRUE(QFile::copy(source, path));
                  TTableOutcome outcome = TTableOutcome::Wrong;
                  QString told;
                  try {
                    TNoltTIFFFile file;
                    file.LoadFromFile(path);
                    TTiffPageSource pages(&file);
                    if (turn) {
                      try {
                        pages.Render(1);
                      } catch (const std::exception &) {
                      }
                      pages.TurnPage(1);
                    } else
                      file.SaveToFile(path);
                    const TMeaning again = LibtiffMeaning(path, 0);
                    const QByteArray want = turn ? TurnedSamples(original) : original.samples;
                    if (again.fields == original.fields && again.samples == want)
                      outcome = TTableOutcome::AsLibtiff;
                    // LZW has no encoder here: pages that must be coded
                    // anew go into deflate.
                    const int coded = KeptLibtiffField(path, 0, TIFFTAG_COMPRESSION);
                    if (!turn && outcome == TTableOutcome::AsLibtiff &&
                        (LibtiffTiled(path) != (tile != 0) ||
                         (coded != coding &&
                          !(coding == COMPRESSION_LZW && (coded == COMPRESSION_ADOBE_DEFLATE ||
                                                          coded == COMPRESSION_DEFLATE))))) {
                      ++structureChanged;
                      wrong.push_back(name + ": saved in another structure");
                    }
                  } catch (const std::exception &e) {
                    // As the viewer tells it.
                    const auto *m = dynamic_cast<const EMerowinError *>(&e);
                    told = dynamic_cast<const ENoltTIFFException *>(&e) || !m ? TiffReadFailure(e)
                                                                              : m->Message();
                    if (!told.isEmpty() && FileContents(path) == before)
                      outcome = TTableOutcome::Refused;
                  }
                  ++counts[turn][int(outcome)];
                  if (outcome == TTableOutcome::Wrong)
                    wrong.push_back(name + (turn ? ": turned wrong" : ": saved wrong"));
                  if (outcome == TTableOutcome::Refused)
                    std::printf("%s %s: refused: %s\n", name.c_str(), turn ? "turned" : "saved",
                                told.toUtf8().constData());
                }
              }
            }
  kW = savedW;
  kH = savedH;
  std::printf(
      "layout table: %d layouts; saved: %d as libtiff reads them, %d refused, %d wrong; "
      "turned: %d as libtiff's turned, %d refused, %d wrong; %d saved in another "
      "structure\n",
      layouts, counts[0][0], counts[0][1], counts[0][2], counts[1][0], counts[1][1], counts[1][2],
      structureChanged);
  for (const std::string &w : wrong) ADD_FAILURE() << w;
  EXPECT_EQ(counts[0][1], 0);  // every layout is saved as read
}

// RGB pages of floating-point samples, 16 and 32 bits deep, with their
// sample range in floating-point fields as ImageMagick writes it, in every
// coding and predictor, strips and tiles, contiguous and in planes, from
// both byte orders: the program does not show floating point and tells so
// alike for both byte orders; saved as they stand and turned in the
// viewer, libtiff reads every sample as read or turned.
TEST_F(TiffKeptAsRead, FloatingPointPagesOfEitherByteOrderAreToldAlikeAndSaveAndTurn) {
  struct Coding {
    uint16_t compression, predictor;
  };
  const Coding codings[] = {{COMPRESSION_NONE, 1},          {COMPRESSION_LZW, 1},
                            {COMPRESSION_LZW, 2},           {COMPRESSION_LZW, 3},
                            {COMPRESSION_ADOBE_DEFLATE, 1}, {COMPRESSION_ADOBE_DEFLATE, 2},
                            {COMPRESSION_ADOBE_DEFLATE, 3}};
  int layouts = 0;
  for (const uint16_t bps : {uint16_t(16), uint16_t(32)})
    for (const uint32_t tile : {0u, 16u})
      for (const uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)})
        for (const Coding &d : codings) {
          QString told[2];
          for (const bool big : {false, true}) {
            const std::string name = std::to_string(bps) + " bits, " + (tile ? "tiles" : "strips") +
                                     (planar == PLANARCONFIG_SEPARATE ? ", planes" : "") +
                                     ", coding " + std::to_string(d.compression) + ":" +
                                     std::to_string(d.predictor) + (big ? ", MM" : ", II");
            SCOPED_TRACE(name);
            ++layouts;
            const QString source = File(QStringLiteral("float.tif"));
            QFile::remove(source);
            const TWrittenLayout layout{.bps = bps,
                                        .spp = 3,
                                        .photometric = PHOTOMETRIC_RGB,
                                        .compression = d.compression,
                                        .predictor = d.predictor,
                                        .planar = planar,
                                        .format = SAMPLEFORMAT_IEEEFP,
                                        .tile = tile,
                                        .bigEndian = big,
                                        .sampleRange = true};
            ASSERT_TRUE(WriteLayoutPages(source, layout, kW, kH, 1, [bps](int x, int y, int s, int) {
              // Half floats between 0 and 2, floats of every exponent.
              return bps == 16 ? uint32_t(0x3C00 + (x * 53 + y * 17 + s * 101) % 1024)
                               : SampleValue(x, y, s, 32, SAMPLEFORMAT_IEEEFP);
            }));
            const TMeaning original = LibtiffMeaning(source, 0);
            ASSERT_FALSE(original.samples.isEmpty());
            {
              TNoltTIFFFile file;
              file.LoadFromFile(source);
              ASSERT_EQ(file.Count(), 1);
              try {
                file.GetGraphic(0)->Bitmap();
                ADD_FAILURE() << "shown";
              } catch (const std::exception &e) {
                told[big] = TiffReadFailure(e);
              }
            }
            for (const bool turn : {false, true}) {
              SCOPED_TRACE(turn ? "turned" : "saved");
              const TMeaning again = LibtiffMeaning(SavedOrTurned(source, turn), 0);
              EXPECT_EQ(again.fields, original.fields);
              EXPECT_TRUE(again.samples == (turn ? TurnedSamples(original) : original.samples));
            }
          }
          EXPECT_EQ(told[0], u"This picture format is not supported."_s);
          EXPECT_EQ(told[1], told[0]);
        }
  EXPECT_EQ(layouts, 112);
}

// Pages whose directory holds a field libtiff leaves aside (another count
// of the photometric interpretation, the predictor, the resolution unit;
// such a photometric interpretation followed by a second one, which
// libtiff ignores too), turned in the viewer: the program opens the file it
// saved again, and libtiff reads every sample turned, with the same
// fields.
TEST_F(TiffKeptAsRead, PagesWithFieldsLeftAsideTurnIntoAFileBothReadAgain) {
  const TLayout layouts[] = {
      {"rgb 8 lzw predictor", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2},
      {"grey 16 deflate big-endian", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 1,
       PLANARCONFIG_CONTIG, 0, true},
      {"rgb 8 planes tiles", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 1,
       PLANARCONFIG_SEPARATE, 16},
  };
  for (const TLayout &c : layouts) {
    const QString source = File(QStringLiteral("aside.tif"));
    QFile::remove(source);
    ASSERT_TRUE(WriteLayout(source, c)) << c.name;
    const QByteArray raw = FileContents(source);
    const bool big = raw[0] == 'M';
    const uint32_t ifd = Get32(raw, 4, big);
    const int n = Get16(raw, ifd, big);
    for (const uint16_t tag : {uint16_t(TIFFTAG_PHOTOMETRIC), uint16_t(TIFFTAG_PREDICTOR),
                               uint16_t(TIFFTAG_RESOLUTIONUNIT), uint16_t(0)}) {
      SCOPED_TRACE(std::string(c.name) + ", field " + std::to_string(tag));
      QByteArray copy = raw;
      auto entry = [&](uint16_t t) -> qint64 {
        for (int i = 0; i < n; ++i)
          if (Get16(raw, ifd + 2 + 12 * i, big) == t) return ifd + 2 + 12 * i;
        return -1;
      };
      const qint64 at = entry(tag ? tag : uint16_t(TIFFTAG_PHOTOMETRIC));
      if (at < 0) continue;
      copy[at + (big ? 7 : 4)] = 2;  // count 2
      if (tag == 0) {
        // The resolution unit (2) becomes a second photometric
        // interpretation (RGB).
        const qint64 unit = entry(TIFFTAG_RESOLUTIONUNIT);
        ASSERT_GE(unit, 0);
        copy[unit + (big ? 1 : 0)] = char(TIFFTAG_PHOTOMETRIC);
        copy[unit + (big ? 0 : 1)] = char(TIFFTAG_PHOTOMETRIC >> 8);
      }
      const QString path = File(QStringLiteral("doc.tif"));
      QFile::remove(path);
      {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(copy);
      }
      const TMeaning original = LibtiffMeaning(path, 0);
      ASSERT_FALSE(original.samples.isEmpty());
      bool interpreted = false;
      if (TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r")) {
        uint16_t photometric = 0;
        interpreted = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFClose(tif);
      }
      const QImage shown = LibtiffRGBA(path, 0);
      TNoltTIFFFile file;
      file.LoadFromFile(path);
      TTiffPageSource pages(&file);
      pages.TurnPage(1);
      TNoltTIFFFile again;
      EXPECT_NO_THROW(again.LoadFromFile(path));
      const TMeaning turned = LibtiffMeaning(path, 0);
      // Without a photometric interpretation libtiff shows the samples under
      // one: the file saved names that one.
      QString fields = original.fields;
      if (!interpreted) fields.replace(u"photometric 0,"_s, u"photometric 1,"_s);
      EXPECT_EQ(turned.fields, fields);
      EXPECT_TRUE(turned.samples == TurnedSamples(original));
      EXPECT_EQ(LibtiffRGBA(path, 0), shown.mirrored(true, true));
    }
  }
}
