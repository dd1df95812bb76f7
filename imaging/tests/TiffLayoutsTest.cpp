// TIFF pages of outside writers in every sample layout Ghostscript's TIFF
// devices produce, judged by libtiff; the memory bound of decoding; pages
// giving up their bitmaps while a file is read page by page.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

#include "FaxTestSupport.h"
#include "TiffTestSupport.h"
#include "foundation/Exceptions.h"
#include "foundation/Language.h"
#include "imaging/conversion/TiffToPdf.h"
#include "imaging/tiff/TIFFImage.h"
#include "tests/support/TestSupport.h"

using namespace tifftest;

namespace {

// libtiff's own reading of the first page: its RGBA image where libtiff
// offers one, else its raw scanlines (contiguous, uncompressed) converted
// here: samples scaled to 8 bits, CMYK as (255 - K) * (255 - C) / 255.
QImage LibtiffPixels(const QString &path) {
  QImage rgba = LibtiffRGBA(path);
  if (!rgba.isNull()) return rgba;
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return {};
  const auto [w, h, bps, spp, photometric] = LibtiffPageFields(tif);
  QImage img(int(w), int(h), QImage::Format_RGB32);
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
  const int maxValue = (1 << bps) - 1;
  auto sample = [&](uint32_t i) {
    const uint32_t bit = i * bps;
    const int v = (row[bit / 8] >> (8 - bps - int(bit % 8))) & maxValue;
    return v * 255 / maxValue;
  };
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
      TIFFClose(tif);
      return {};
    }
    for (uint32_t x = 0; x < w; ++x) {
      const int a = sample(x * spp), b = sample(x * spp + 1), c = sample(x * spp + 2);
      if (photometric == PHOTOMETRIC_SEPARATED) {
        const int k = 255 - sample(x * spp + 3);
        img.setPixel(int(x), int(y),
                     qRgb(k * (255 - a) / 255, k * (255 - b) / 255, k * (255 - c) / 255));
      } else {
        img.setPixel(int(x), int(y), qRgb(a, b, c));
      }
    }
  }
  TIFFClose(tif);
  return img;
}

QImage RgbPixels(TNoltTIFFGraphic &page) {
  return page.Bitmap().convertToFormat(QImage::Format_RGB32);
}

// The file, loaded into file, holds one page showing every pixel as
// libtiff's RGBA reading shows it.
void ExpectOnePageAsLibtiffShowsIt(const QString &path, TNoltTIFFFile &file) {
  const QImage reference = LibtiffRGBA(path);
  ASSERT_FALSE(reference.isNull());
  file.LoadFromFile(path);
  ASSERT_EQ(file.Count(), 1);
  EXPECT_EQ(Compare(RgbPixels(*file.GetGraphic(0)), reference).max, 0);
}

class TiffLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *t : {"gs", "tiffinfo"})
      if (!testsupport::HaveProgram(QString::fromLatin1(t)))
        GTEST_SKIP() << t << " missing (ghostscript, libtiff-tools)";
  }
  QString File(const QString &name) const { return dir.filePath(name); }
  // Renders the page document with a Ghostscript TIFF device.
  QString Render(const QString &device) {
    const QString out = File(device + QStringLiteral(".tif"));
    const TToolResult r = RunTool(
        QStringLiteral("gs"),
        {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
         QStringLiteral("-dSAFER"), QStringLiteral("-r72"), QStringLiteral("-sDEVICE=") + device,
         QStringLiteral("-sOutputFile=") + out, TEST_DATA("gs_page.ps")});
    return r.exitCode == 0 ? out : QString();
  }
  QTemporaryDir dir;
};

TEST_F(TiffLayouts, GhostscriptDevicesLoadAsLibtiffReadsThemOrAreRefused) {
  struct Case {
    const char *device;
    int refusedOnLoad;  // error code of reading, 0: the page loads
  };
  const Case cases[] = {
      {"tiffg3", 0},       {"tiffg32d", 0},     {"tiffg4", 0},
      {"tiffcrle", 15012},  // CCITT RLE (compression 2) has no decoder
      {"tifflzw", 0},      {"tiffpack", 0},     {"tiffgray", 0},
      {"tiff12nc", 0},     {"tiff24nc", 0},     {"tiff32nc", 0},
      {"tiff48nc", 0},     {"tiffscaled", 0},   {"tiffscaled4", 0},
      {"tiffscaled8", 0},  {"tiffscaled24", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.device);
    const QString path = Render(QString::fromLatin1(c.device));
    ASSERT_FALSE(path.isEmpty());
    TNoltTIFFFile file;
    if (c.refusedOnLoad) {
      try {
        file.LoadFromFile(path);
        ADD_FAILURE() << "loaded";
      } catch (const ENoltTIFFException &e) {
        EXPECT_EQ(e.ErrorCode(), c.refusedOnLoad);
      }
      EXPECT_EQ(file.Count(), 0);
      continue;
    }
    const QImage reference = LibtiffPixels(path);
    ASSERT_FALSE(reference.isNull());
    file.LoadFromFile(path);
    ASSERT_EQ(file.Count(), 1);
    const QImage ours = RgbPixels(*file.GetGraphic(0));
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_EQ(Compare(ours, reference).max, 0);

    // Written again: valid for libtiff in every strip, same pixels.
    const QString again = File(QString::fromLatin1(c.device) + QStringLiteral("-again.tif"));
    file.SaveToFile(again);
    const TToolResult info = RunTool(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), again});
    EXPECT_EQ(info.exitCode, 0) << info.err.constData();
    EXPECT_FALSE(info.err.contains("rror")) << info.err.constData();
    const QImage reread = LibtiffPixels(again);
    ASSERT_FALSE(reread.isNull());
    EXPECT_EQ(Compare(reread, reference).max, 0);
    TNoltTIFFFile back;
    back.LoadFromFile(again);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(Compare(RgbPixels(*back.GetGraphic(0)), reference).max, 0);
  }
}

// Planar RGB pages written by libtiff, in strips of one row and of several
// rows, 8 and 16 bits deep: shown as libtiff shows them; written, they keep
// their planes as read.
TEST_F(TiffLayouts, PlanarPagesShowAsLibtiffShowsThem) {
  const QImage colour = ColourPage(37, 11);
  for (const uint32_t rows : {1u, 4u}) {
    for (const uint16_t bits : {uint16_t(8), uint16_t(16)}) {
      SCOPED_TRACE(QStringLiteral("%1 rows per strip, %2 bits").arg(rows).arg(bits).toStdString());
      const QString path = File(QStringLiteral("planar.tif"));
      {
        TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(colour.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(colour.height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (int plane = 0; plane < 3; ++plane)
          for (int y = 0; y < colour.height(); ++y) {
            for (int x = 0; x < colour.width(); ++x) {
              const QRgb p = colour.pixel(x, y);
              const int v = plane == 0 ? qRed(p) : plane == 1 ? qGreen(p) : qBlue(p);
              if (bits == 8) {
                row[size_t(x)] = uint8_t(v);
              } else {
                const uint16_t v16 = uint16_t(v * 257);
                std::memcpy(&row[size_t(2 * x)], &v16, 2);
              }
            }
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), tsample_t(plane)), 1);
          }
        TIFFClose(tif);
      }
      TNoltTIFFFile file;
      ASSERT_NO_FATAL_FAILURE(ExpectOnePageAsLibtiffShowsIt(path, file));
      const QString out = File(QStringLiteral("planar-again.tif"));
      file.SaveToFile(out);
      const TToolResult same = RunTool(QStringLiteral("tiffcmp"), {path, out});
      EXPECT_EQ(same.exitCode, 0) << same.out.constData();
    }
  }
}

// 16-bit RGB from a big-endian file with horizontal differencing (predictor
// 2 over 16-bit samples) in deflate strips, as libtiff writes it.
TEST_F(TiffLayouts, SixteenBitBigEndianPredictorPagesMatchLibtiff) {
  const QImage colour = ColourPage(97, 41);
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    const QString path = File(big ? QStringLiteral("mm16.tif") : QStringLiteral("ii16.tif"));
    {
      TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), big ? "wb" : "wl");
      ASSERT_TRUE(tif);
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(colour.width()));
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(colour.height()));
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
      std::vector<uint16_t> row(size_t(colour.width()) * 3);
      for (int y = 0; y < colour.height(); ++y) {
        for (int x = 0; x < colour.width(); ++x) {
          const QRgb p = colour.pixel(x, y);
          // Low bytes that differ from the high ones: rounding shows.
          row[size_t(3 * x)] = uint16_t(qRed(p) * 256 + (x * 37) % 256);
          row[size_t(3 * x + 1)] = uint16_t(qGreen(p) * 256 + (y * 91) % 256);
          row[size_t(3 * x + 2)] = uint16_t(qBlue(p) * 257);
        }
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
      }
      TIFFClose(tif);
    }
    TNoltTIFFFile file;
    ASSERT_NO_FATAL_FAILURE(ExpectOnePageAsLibtiffShowsIt(path, file));
    EXPECT_EQ(file.GetGraphic(0)->BitsPerPixel(), 24);
  }
}

// Layouts of other writers, written by libtiff from one picture: each reads
// as libtiff's RGBA reading shows it.
TEST_F(TiffLayouts, OtherSampleLayoutsMatchLibtiff) {
  struct Case {
    const char *name;
    uint16_t bps, spp, photometric, extra, compression;
    uint16_t fillOrder = 1;  // 2: least significant bit first; else most
  };
  const Case cases[] = {
      {"grey 16 min-is-black", 16, 1, PHOTOMETRIC_MINISBLACK, 0, COMPRESSION_NONE},
      {"grey 16 min-is-white", 16, 1, PHOTOMETRIC_MINISWHITE, 0, COMPRESSION_LZW},
      {"grey 2", 2, 1, PHOTOMETRIC_MINISBLACK, 0, COMPRESSION_PACKBITS},
      {"grey 2 min-is-white", 2, 1, PHOTOMETRIC_MINISWHITE, 0, COMPRESSION_NONE},
      {"palette 2", 2, 1, PHOTOMETRIC_PALETTE, 0, COMPRESSION_ADOBE_DEFLATE},
      {"palette 1", 1, 1, PHOTOMETRIC_PALETTE, 0, COMPRESSION_NONE},
      {"rgba unassociated", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW},
      {"rgba associated", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE},
      {"cmyk 8 lzw", 8, 4, PHOTOMETRIC_SEPARATED, 0, COMPRESSION_LZW},
      {"bilevel lsb first", 1, 1, PHOTOMETRIC_MINISBLACK, 0, COMPRESSION_NONE, 2},
      {"grey 2 lsb first packbits", 2, 1, PHOTOMETRIC_MINISBLACK, 0, COMPRESSION_PACKBITS, 2},
      {"grey 8 lsb first lzw", 8, 1, PHOTOMETRIC_MINISBLACK, 0, COMPRESSION_LZW, 2},
  };
  const QImage colour = ColourPage(53, 29);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = File(QStringLiteral("layout.tif"));
    {
      TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
      ASSERT_TRUE(tif);
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(colour.width()));
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(colour.height()));
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bps);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7u);
      if (c.fillOrder == 2) TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
      if (c.extra) {
        const uint16_t extra = c.extra;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
      }
      std::vector<uint16_t> map[3];
      if (c.photometric == PHOTOMETRIC_PALETTE) {
        for (auto &m : map) m.resize(size_t(1) << c.bps);
        for (size_t i = 0; i < map[0].size(); ++i) {
          map[0][i] = uint16_t((i * 97 + 13) % 256 * 257);
          map[1][i] = uint16_t((i * 31 + 200) % 256 * 257);
          map[2][i] = uint16_t((i * 57 + 90) % 256 * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
      }
      const uint32_t maxValue = c.bps == 16 ? 65535u : (1u << c.bps) - 1;
      std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
      for (int y = 0; y < colour.height(); ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < colour.width(); ++x) {
          const QRgb p = colour.pixel(x, y);
          const int channel[4] = {qRed(p), qGreen(p), qBlue(p), (x * 13 + y * 7) % 256};
          for (int s = 0; s < c.spp; ++s) {
            // Grey from the red channel; sample values with low bits of their own.
            const uint32_t v = c.bps == 16
                                   ? uint32_t(channel[s] * 256 + (x * 37 + y) % 256)
                                   : uint32_t(channel[s]) * maxValue / 255 ^ uint32_t((x + y) & 1);
            const size_t bit = (size_t(x) * c.spp + size_t(s)) * c.bps;
            if (c.bps == 16) {
              const uint16_t v16 = uint16_t(v);
              std::memcpy(&row[bit / 8], &v16, 2);
            } else {
              row[bit / 8] |= uint8_t((v & maxValue) << (8 - c.bps - int(bit % 8)));
            }
          }
        }
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
      }
      TIFFClose(tif);
    }
    TNoltTIFFFile file;
    ASSERT_NO_FATAL_FAILURE(ExpectOnePageAsLibtiffShowsIt(path, file));
  }
}

// A file of a few hundred bytes whose page would decode into more memory
// than allowed: a clear error in the user's language, nothing allocated.
TEST(TiffDecodeLimit, PageBeyondTheBoundIsRefusedInTheUsersLanguage) {
  struct Case {
    int32_t language;
    const char *words;
  };
  const Case cases[] = {{kLangGerman, "zu gro\xc3\x9f"},
                        {kLangEnglish, "too large"},
                        {kLangSpanish, "demasiado grande"}};
  // 11000 x 11000 24-bit pixels (346 MB decoded) in an empty ZIP strip.
  TNoltTIFFFile source;
  QImage small(16, 16, QImage::Format_BGR888);
  small.fill(Qt::red);
  auto *page = new TNoltTIFFGraphic;
  page->LoadFromBitmap(small);
  source.Add(page);
  QByteArray bytes;
  {
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    source.SaveToStream(buf);
  }
  // Patch width and height of the only IFD.
  const uint32_t ifd = Get32(bytes, 4);
  const int n = Get16(bytes, ifd);
  for (int i = 0; i < n; ++i) {
    const qint64 at = ifd + 2 + 12 * i;
    const uint16_t tag = Get16(bytes, at);
    if (tag == 256 || tag == 257 || tag == 278) {
      const uint32_t v = 11000;
      std::memcpy(bytes.data() + at + 8, &v, 4);
    }
  }
  const int32_t language = CurrentLanguage;
  const int64_t limit = TiffDecodeLimit();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language);
    CurrentLanguage = c.language;
    TNoltTIFFFile file;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    file.LoadFromStream(in);
    ASSERT_EQ(file.Count(), 1);
    try {
      file.GetGraphic(0)->Bitmap();
      ADD_FAILURE() << "decoded";
    } catch (const ENoltTIFFException &e) {
      EXPECT_EQ(e.ErrorCode(), TIFF_ERR_MEMORY_LIMIT);
      EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.words))) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QStringLiteral("512"))) << e.Message().toStdString();
    }
  }
  CurrentLanguage = language;
  // A larger bound (a setting) lets it decode: as far as the strip's data
  // go, which end long before the page's last row.
  SetTiffDecodeLimit(int64_t(1) << 30);
  TNoltTIFFFile file;
  QBuffer in(&bytes);
  in.open(QIODevice::ReadOnly);
  file.LoadFromStream(in);
  try {
    file.GetGraphic(0)->Bitmap();
    ADD_FAILURE() << "decoded";
  } catch (const ENoltTIFFException &e) {
    EXPECT_EQ(e.ErrorCode(), TIFF_ERR_INVALID_FILE);
  }
  SetTiffDecodeLimit(limit);
}

// Many small pages whose strips all point at the same block of the file:
// together they may not hold more than a few times the file.
TEST(TiffDecodeLimit, PagesSharingOneBlockDoNotMultiplyTheFile) {
  constexpr int kPages = 400, kBlock = 65536;
  QByteArray bytes("II*\0", 4);
  auto put16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char *>(&v), 2); };
  auto put32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char *>(&v), 4); };
  put32(8 + kBlock);
  bytes.append(QByteArray(kBlock, '\xAA'));  // the block
  for (int i = 0; i < kPages; ++i) {
    const uint32_t next = i + 1 < kPages ? uint32_t(bytes.size() + 2 + 5 * 12 + 4) : 0;
    put16(5);
    const uint32_t entries[5][3] = {{256 | (4u << 16), 1, 1728},
                                    {257 | (4u << 16), 1, 300},
                                    {259 | (3u << 16), 1, 1},
                                    {273 | (4u << 16), 1, 8},
                                    {279 | (4u << 16), 1, kBlock}};
    for (const auto &e : entries) {
      put32(e[0]);
      put32(e[1]);
      put32(e[2]);
    }
    put32(next);
  }
  TNoltTIFFFile file;
  QBuffer in(&bytes);
  in.open(QIODevice::ReadOnly);
  try {
    file.LoadFromStream(in);
    ADD_FAILURE() << "read all pages";
  } catch (const ENoltTIFFException &e) {
    EXPECT_EQ(e.ErrorCode(), TIFF_ERR_INVALID_FILE);
  }
  int64_t held = 0;
  for (int i = 0; i < file.Count(); ++i) held += file.GetGraphic(i)->StripData().ByteCount();
  EXPECT_GT(file.Count(), 0);
  EXPECT_LE(held, 4 * int64_t(bytes.size()) + (int64_t(16) << 20));
}

// Reading page after page holds one decoded page, except those the caller
// keeps or changed; a page given up decodes again to the same pixels.
TEST(TiffPageMemory, DecodedPagesAreGivenUpWhenTheNextDecodes) {
  const QImage fax = faxtest::TextPage(1728, 2200);
  TNoltTIFFFile source;
  for (int i = 0; i < 12; ++i) {
    auto *page = new TNoltTIFFGraphic;
    page->LoadFromBitmap(fax);
    page->SetCompression(TCompression::MMR);
    source.Add(page);
  }
  QByteArray bytes;
  {
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    source.SaveToStream(buf);
  }
  TNoltTIFFFile file;
  QBuffer in(&bytes);
  in.open(QIODevice::ReadOnly);
  file.LoadFromStream(in);
  ASSERT_EQ(file.Count(), 12);

  const QImage kept = file.GetGraphic(1)->Bitmap();  // a copy the caller holds
  QPainter(&file.GetGraphic(2)->Bitmap()).fillRect(0, 0, 100, 100, Qt::black);  // changed
  for (int i = 3; i < file.Count(); ++i) {
    const QImage &img = file.GetGraphic(i)->Bitmap();
    EXPECT_EQ(img.size(), fax.size());
    int current = 0;
    for (int k = 0; k < file.Count(); ++k) current += file.GetGraphic(k)->BitmapCurrent();
    EXPECT_EQ(current, 3) << i;  // the held copy, the changed page, this one
  }
  EXPECT_TRUE(file.GetGraphic(1)->BitmapCurrent());
  EXPECT_TRUE(file.GetGraphic(2)->BitmapCurrent());
  EXPECT_FALSE(file.GetGraphic(3)->BitmapCurrent());
  EXPECT_EQ(Compare(kept, fax).max, 0);
  EXPECT_EQ(file.GetGraphic(3)->Compression(), TCompression::MMR);
  EXPECT_EQ(Compare(RgbPixels(*file.GetGraphic(3)), fax).max, 0);

  // DeCompressAll likewise; the file then writes every page, the changed
  // one with its change.
  file.DeCompressAll();
  QByteArray out;
  {
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    file.SaveToStream(buf);
  }
  TNoltTIFFFile back;
  QBuffer in2(&out);
  in2.open(QIODevice::ReadOnly);
  back.LoadFromStream(in2);
  ASSERT_EQ(back.Count(), 12);
  EXPECT_EQ(qGray(RgbPixels(*back.GetGraphic(2)).pixel(50, 50)), 0);
  for (int i : {0, 5, 11}) EXPECT_EQ(Compare(RgbPixels(*back.GetGraphic(i)), fax).max, 0) << i;
}

}  // namespace

namespace {

// A short field of the first page as libtiff reads it (defaults included);
// -1 when libtiff cannot open the file.
int LibtiffField(const QString &path, ttag_t tag) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return -1;
  uint16_t v = 0;
  if (!TIFFGetFieldDefaulted(tif, tag, &v)) v = 0;
  TIFFClose(tif);
  return v;
}

int LibtiffStrips(const QString &path) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return -1;
  const int n = TIFFIsTiled(tif) ? 0 : int(TIFFNumberOfStrips(tif));
  TIFFClose(tif);
  return n;
}

}  // namespace

// Layouts tiffcp and ImageMagick write from one picture: tiles in every
// coding, the Orientation tag, JPEG in several strips or tiles. Each page
// shows as libtiff shows it or is refused (never a wrong picture); a page
// shown and saved again keeps its pixels for libtiff.
TEST_F(TiffLayouts, TiffcpAndImageMagickLayoutsMatchLibtiffOrAreRefused) {
  enum Src { Bilevel, Rgb, Grey };
  struct Case {
    const char *name;
    Src src;
    const char *tool;   // tiffcp or convert
    QStringList args;   // between the source and the output file
    int orientation;    // set afterwards with tiffset; 0: left as written
    bool refused;
    int tolerance;      // largest channel difference to libtiff
  };
  const Case cases[] = {
      {"tiled g4", Bilevel, "tiffcp", {"-t", "-c", "g4"}, 0, false, 0},
      {"tiled g3", Bilevel, "tiffcp", {"-t", "-c", "g3"}, 0, false, 0},
      {"tiled none", Rgb, "tiffcp", {"-t", "-c", "none"}, 0, false, 0},
      {"tiled lzw", Rgb, "tiffcp", {"-t", "-c", "lzw:2"}, 0, false, 0},
      {"tiled zip", Grey, "tiffcp", {"-t", "-c", "zip", "-w", "32", "-l", "16"}, 0, false, 0},
      {"tiled packbits", Grey, "tiffcp", {"-t", "-c", "packbits", "-w", "48", "-l", "32"}, 0, false, 0},
      {"tiled jpeg", Rgb, "tiffcp", {"-t", "-c", "jpeg:75", "-w", "32", "-l", "32"}, 0, false, 48},
      {"tiled jpeg grey", Grey, "tiffcp", {"-t", "-c", "jpeg:75", "-w", "16", "-l", "16"}, 0, false, 48},
      {"tiled bilevel upside down", Bilevel, "tiffcp", {"-t", "-c", "g4", "-w", "32", "-l", "16"}, 3, false, 0},
      {"tiled planar", Rgb, "tiffcp", {"-t", "-p", "separate", "-c", "zip"}, 0, false, 0},
      {"planar rows", Rgb, "tiffcp", {"-p", "separate", "-c", "lzw", "-r", "1"}, 0, false, 0},
      {"jpeg strips rgb", Rgb, "tiffcp", {"-c", "jpeg:75", "-r", "16"}, 0, false, 48},
      {"jpeg strips raw rgb", Rgb, "tiffcp", {"-c", "jpeg:r:75", "-r", "16"}, 0, false, 48},
      {"jpeg strips grey", Grey, "tiffcp", {"-c", "jpeg:75", "-r", "8"}, 0, false, 48},
      {"mirrored rows", Rgb, "tiffcp", {"-c", "lzw", "-r", "9999"}, 2, false, 0},
      {"upside down", Rgb, "tiffcp", {"-c", "zip", "-r", "9999"}, 3, false, 0},
      {"upside down g4", Bilevel, "tiffcp", {"-c", "g4", "-r", "9999"}, 3, false, 0},
      {"mirrored columns", Grey, "tiffcp", {"-c", "packbits", "-r", "9999"}, 4, false, 0},
      {"turned left", Rgb, "tiffcp", {"-c", "lzw"}, 6, true, 0},
      {"turned right", Bilevel, "tiffcp", {"-c", "g4"}, 8, true, 0},
      {"magick jpeg strips",
       Rgb,
       "convert",
       {"-compress", "JPEG", "-quality", "80", "-define", "tiff:rows-per-strip=12"},
       0,
       false,
       48},
      {"magick upside down", Grey, "convert", {"-orient", "BottomRight", "-compress", "LZW", "-define", "tiff:rows-per-strip=999"}, 0,
       false, 0},
      {"magick tiled",
       Rgb,
       "convert",
       {"-compress", "Zip", "-define", "tiff:tile-geometry=32x32"},
       0,
       false,
       0},
  };
  const int w = 83, h = 57;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString tool = QString::fromLatin1(c.tool);
    if (!testsupport::HaveProgram(tool)) {
      ADD_FAILURE() << c.tool << " missing (libtiff-tools, imagemagick)";
      continue;
    }
    const QString in = File(QStringLiteral("src.tif"));
    const QString out = File(QStringLiteral("layout-%1.tif").arg(QString::fromLatin1(c.name)));
    QFile::remove(in);
    const QImage picture = c.src == Rgb ? ColourPage(w, h) : GreyPage(w, h);
    const TSource kind = c.src == Rgb    ? TSource::Rgb24
                         : c.src == Grey ? TSource::Grey8
                                         : TSource::Bilevel0;
    ASSERT_TRUE(WriteLibtiffSource(in, picture, kind, false));
    const QStringList args = tool == QStringLiteral("tiffcp") ? c.args + QStringList{in, out}
                                                              : QStringList{in} + c.args + QStringList{out};
    const TToolResult made = RunTool(tool, args);
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    if (c.orientation) {
      ASSERT_EQ(RunTool(QStringLiteral("tiffset"), {QStringLiteral("-s"), QStringLiteral("274"),
                                                     QString::number(c.orientation), out})
                    .exitCode,
                0);
    }
    const QImage reference = LibtiffRGBA(out);
    ASSERT_FALSE(reference.isNull());

    TNoltTIFFFile file;
    file.LoadFromFile(out);
    ASSERT_EQ(file.Count(), 1);
    TNoltTIFFGraphic &page = *file.GetGraphic(0);
    const QString again = out + QStringLiteral("-again.tif");
    if (c.refused) {
      try {
        page.Bitmap();
        ADD_FAILURE() << "decoded";
      } catch (const EMerowinError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("decoder not found"));
      }
      // Written, it stays as read.
      file.SaveToFile(again);
      const TToolResult same = RunTool(QStringLiteral("tiffcmp"), {out, again});
      EXPECT_EQ(same.exitCode, 0) << same.out.constData();
      const QString pdf = out + QStringLiteral(".pdf");
      EXPECT_THROW(TiffToPdfFile(file, pdf, false), EMerowinError);
      EXPECT_FALSE(QFile::exists(pdf));
      continue;
    }
    const QImage ours = RgbPixels(page);
    ASSERT_EQ(ours.size(), reference.size());
    const TDiff d = Compare(ours, reference);
    EXPECT_LE(d.max, c.tolerance) << "mean " << d.mean;

    // A turned page goes into a PDF file the way it is shown.
    if (LibtiffField(out, TIFFTAG_ORIENTATION) != 1) {
      EXPECT_EQ(TiffPdfRoad(page), TTiffPdfRoad::Pixels);
    }

    // Shown, then saved untouched: libtiff reads the same pixels and tags.
    file.SaveToFile(again);
    const TToolResult info = RunTool(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), again});
    EXPECT_EQ(info.exitCode, 0) << info.err.constData();
    EXPECT_FALSE(info.err.contains("rror")) << info.err.constData();
    const QImage reread = LibtiffRGBA(again);
    ASSERT_EQ(reread.size(), reference.size());
    EXPECT_EQ(Compare(reread, reference).max, 0);
    // Pages are written from their strips or tiles as read, with their tags.
    for (const ttag_t tag : {ttag_t(TIFFTAG_ORIENTATION), ttag_t(TIFFTAG_PHOTOMETRIC),
                             ttag_t(TIFFTAG_SAMPLESPERPIXEL), ttag_t(TIFFTAG_BITSPERSAMPLE)}) {
      SCOPED_TRACE(tag);
      EXPECT_EQ(LibtiffField(again, tag), LibtiffField(out, tag));
    }
    EXPECT_EQ(LibtiffStrips(again), LibtiffStrips(out));

  }
}
