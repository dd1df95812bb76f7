// Our fax coders judged by libtiff: the same strips for MMR, and pixels that
// each side decodes from the other's MH, MR and MMR strips.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QProcess>
#include <QTemporaryDir>

#include "FaxTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace faxtest;

namespace {

// Pairs libtiff's compression tag and Group 3 options with the matching TCompression of our
// coders, so one value drives both sides of a comparison.
struct TiffCoding {
  uint16_t compression;
  uint32_t t4options;
  TCompression ours;
};

const TiffCoding kMH{COMPRESSION_CCITTFAX3, 0, TCompression::MH};
// MR differs from MH only by the 2-D option bit; MMR is Group 4 and takes no options.
const TiffCoding kMR{COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, TCompression::MR};
const TiffCoding kMMR{COMPRESSION_CCITTFAX4, 0, TCompression::MMR};

// Each page goes into a single strip covering all its rows, so strip 0 holds the whole coded page.
// MINISWHITE makes a 0 bit white, the reverse of the page bitmaps, so rows are inverted on the way
// into and out of libtiff.
void SetPageTags(TIFF *tif, const QImage &page, const TiffCoding &c, uint16_t fillOrder) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height()));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, fillOrder);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height()));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
  // The Group 3 options tag is only set for Group 3 compression.
  if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.t4options);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// libtiff codes the page; returns its raw strip.
QByteArray LibtiffStrip(const QString &path, const QImage &page, const TiffCoding &c,
                        uint16_t fillOrder = FILLORDER_MSB2LSB) {
  // Writes the page through libtiff's encoder, then reopens the file to read the stored strip
  // bytes unchanged. An empty result means the file could not be opened.
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
  if (!tif) return {};
  SetPageTags(tif, page, c, fillOrder);
  std::vector<uint8_t> row(size_t(page.bytesPerLine()));
  for (int y = 0; y < page.height(); ++y) {
    // Every byte is inverted, padding included, to turn palette 0 = black into MINISWHITE's 0 =
    // white.
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(~page.constScanLine(y)[i]);
    TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
  }
  // The strip is read back only after the close, from a fresh handle in read mode.
  TIFFClose(tif);
  tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return {};
  QByteArray raw(qsizetype(TIFFRawStripSize(tif, 0)), '\0');
  TIFFReadRawStrip(tif, 0, raw.data(), raw.size());
  TIFFClose(tif);
  return raw;
}

// Wraps our strip into a TIFF file.
bool WrapStrip(const QString &path, const QByteArray &strip, const QImage &page,
               const TiffCoding &c) {
  // Stores our strip bytes unchanged as strip 0 under the same tags. It returns true only when
  // libtiff reports every byte written.
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
  if (!tif) return false;
  SetPageTags(tif, page, c, FILLORDER_MSB2LSB);
  const bool ok = TIFFWriteRawStrip(tif, 0, const_cast<char *>(strip.constData()), strip.size()) ==
                  tmsize_t(strip.size());
  TIFFClose(tif);
  return ok;
}

// libtiff decodes a 1-bit file into a page bitmap (palette 0 black).
QImage LibtiffBilevel(const QString &path) {
  // Returns a null image if the file cannot be opened or any row fails to decode. Rows are
  // inverted only for MINISWHITE, so the result always uses palette 0 = black.
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return {};
  uint32_t w = 0, h = 0;
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  QImage page = WhitePage(int(w), int(h));
  // The 1-bit scanline is ceil(width/8) bytes, which never exceeds the Qt row: for width 1727 both
  // are 216 bytes.
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
      TIFFClose(tif);
      return {};
    }
    uchar *dst = page.scanLine(int(y));
    for (size_t i = 0; i < row.size(); ++i)
      dst[i] = photometric == PHOTOMETRIC_MINISWHITE ? uchar(~row[i]) : row[i];
  }
  TIFFClose(tif);
  return page;
}

// Each test gets its own temporary directory, and File names paths inside it, so a name reused
// within one test overwrites the earlier file.
class FaxLibtiff : public ::testing::Test {
 protected:
  QString File(const QString &name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(FaxLibtiff, OurMmrStripOfATextPageIsByteIdenticalToLibtiffGroup4) {
  const QImage page = TextPage();
  int64_t black = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) black += page.pixelIndex(x, y) == 0;
  // The page must be more than 2% black, so that a nearly blank page, which codes trivially,
  // cannot pass the byte comparison.
  ASSERT_GT(black, int64_t(page.width()) * page.height() / 50) << "the page holds text";
  const QByteArray theirs = LibtiffStrip(File("g4.tif"), page, kMMR);
  ASSERT_FALSE(theirs.isEmpty());
  const QByteArray ours = Encode(TCompression::MMR, page);
  EXPECT_EQ(ours.size(), theirs.size());
  EXPECT_TRUE(ours == theirs);
}

TEST_F(FaxLibtiff, OurMmrStripsOfPatternPagesAreByteIdentical) {
  for (int width : {1, 7, 100, 1727, 1728, 2592}) {
    const QImage page = PatternPage(width, 60, unsigned(width) * 31);
    EXPECT_TRUE(Encode(TCompression::MMR, page) == LibtiffStrip(File("p.tif"), page, kMMR))
        << width;
  }
}

TEST_F(FaxLibtiff, TiffcpDecodesOurStripsToTheSamePixels) {
  // tiffcp with "-c none" lets libtiff decode our strip into an uncompressed file, which
  // LibtiffBilevel then reads back.
  if (!testsupport::HaveProgram("tiffcp")) GTEST_SKIP() << "tiffcp missing";
  const QImage text = TextPage();
  const QImage pattern = PatternPage(1727, 80, 5);
  for (const TiffCoding &c : {kMH, kMR, kMMR}) {
    for (const QImage *page : {&text, &pattern}) {
      const QString in = File("ours.tif"), out = File("plain.tif");
      // Removing the output first keeps a file left from the previous case from being read if
      // tiffcp writes nothing.
      QFile::remove(out);
      ASSERT_TRUE(WrapStrip(in, Encode(c.ours, *page), *page, c));
      QProcess p;
      p.start(QStringLiteral("tiffcp"), {QStringLiteral("-c"), QStringLiteral("none"), in, out});
      // Waits at most 60 seconds for tiffcp.
      ASSERT_TRUE(p.waitForFinished(60000));
      ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
      EXPECT_TRUE(SamePixels(LibtiffBilevel(out), *page)) << int(c.ours) << " " << page->width();
    }
  }
}

TEST_F(FaxLibtiff, WeDecodeLibtiffStripsToTheSamePixels) {
  const QImage text = TextPage();
  const QImage pattern = PatternPage(1729, 120, 11);
  for (const TiffCoding &c : {kMH, kMR, kMMR}) {
    for (const QImage *page : {&text, &pattern}) {
      const QByteArray strip = LibtiffStrip(File("theirs.tif"), *page, c);
      ASSERT_FALSE(strip.isEmpty());
      EXPECT_TRUE(SamePixels(Decode(c.ours, strip, page->width(), page->height()), *page))
          << int(c.ours) << " " << page->width();
      // With LSB2MSB fill order libtiff stores every byte bit-reversed; our decoder is given fill
      // order 2 for that strip.
      const QByteArray lsb = LibtiffStrip(File("lsb.tif"), *page, c, FILLORDER_LSB2MSB);
      EXPECT_TRUE(lsb == ReverseBytes(strip));
      EXPECT_TRUE(SamePixels(Decode(c.ours, lsb, page->width(), page->height(), 2), *page))
          << "fill order 2 " << int(c.ours);
    }
  }
}

TEST_F(FaxLibtiff, WeDecodeLibtiffByteAlignedGroup3) {
  const QImage page = PatternPage(1728, 50, 99);
  // FILLBITS alone gives MH with byte-aligned EOLs; adding bit 1, the 2-D option, gives MR.
  for (uint32_t opts : {uint32_t(GROUP3OPT_FILLBITS), uint32_t(GROUP3OPT_FILLBITS | 1)}) {
    const TiffCoding c{COMPRESSION_CCITTFAX3, opts,
                       (opts & 1) ? TCompression::MR : TCompression::MH};
    const QByteArray strip = LibtiffStrip(File("fill.tif"), page, c);
    EXPECT_TRUE(SamePixels(Decode(c.ours, strip, 1728, 50), page)) << opts;
  }
}
