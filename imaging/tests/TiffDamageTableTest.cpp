// Damaged copies of TIFF files in every sample layout the reader takes
// (uncompressed, PackBits, LZW, deflate, JPEG; strips and tiles; predictors;
// 1 to 32 bits; planes; both byte orders), judged page by page by libtiff
// reading every strip or tile whole: the reader takes a page exactly when
// libtiff reads all of it without error, with libtiff's samples, and keeps
// the pages before a damaged one.
//
// MEROWIN_TIFF_DAMAGE_COPIES (a number, 16 when unset) sets how many
// damaged copies each file gets, MEROWIN_TIFF_DIRECTORY_COPIES how many
// copies with fields of other kinds it gets to be turned and saved ("all"
// also damages the photometric interpretation of pages in every coding);
// MEROWIN_TIFF_DAMAGE_KEEP names a folder that keeps the copies found wrong.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QBuffer>
#include <QFile>
#include <QPdfDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TiffLayoutWriter.h"
#include "TiffTestSupport.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/PageSource.h"
#include "tests/support/TestSupport.h"

using namespace tifftest;

namespace damagetable {

// ---- the layouts

struct TLayout : TWrittenLayout {
  std::string name;
};

constexpr int kW = 45, kH = 30;

// Samples of page `page`: patterns with some noise, so that every coding
// has work to do.
uint32_t Sample(int x, int y, int s, int page, const TLayout &c) {
  uint32_t v = uint32_t(x * 37 + y * 11 + s * 53 + (x * y) % 7 + page * 101);
  v ^= (uint32_t(x * 7919 + y * 104729 + s * 31) * 2654435761u) >> 29;
  if (c.format == SAMPLEFORMAT_IEEEFP) {
    const float f = float(v) / 7.0f - float(y) + float(page);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
  }
  if (c.bps == 32) return v * 2654435761u ^ uint32_t(y << 20);
  if (c.bps == 16) return (v * 263 + uint32_t(y * 5)) & 0xFFFF;
  if (c.compression == COMPRESSION_JPEG) return (x * 5 + y * 3 + s * 40 + page * 9) & 0xFF;
  return v & ((1u << c.bps) - 1);
}

// Two pages of the layout, written by libtiff.
bool WriteLayout(const QString &path, const TLayout &c) {
  return WriteLayoutPages(path, c, kW, kH, 2,
                          [&c](int x, int y, int s, int page) { return Sample(x, y, s, page, c); });
}

// Every layout: sample kinds and depths crossed with codings, predictors,
// strips and tiles, planes and byte orders.
std::vector<TLayout> Layouts() {
  struct TKind {
    const char *name;
    uint16_t bps, spp, photometric, format = SAMPLEFORMAT_UINT, extra = 0;
  };
  const TKind kinds[] = {
      {"bilevel", 1, 1, PHOTOMETRIC_MINISWHITE},
      {"grey 2", 2, 1, PHOTOMETRIC_MINISBLACK},
      {"palette 4", 4, 1, PHOTOMETRIC_PALETTE},
      {"grey 8", 8, 1, PHOTOMETRIC_MINISBLACK},
      {"palette 8", 8, 1, PHOTOMETRIC_PALETTE},
      {"rgb 8", 8, 3, PHOTOMETRIC_RGB},
      {"rgba 8", 8, 4, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA},
      {"cmyk 8", 8, 4, PHOTOMETRIC_SEPARATED},
      {"grey 16", 16, 1, PHOTOMETRIC_MINISBLACK},
      {"rgb 16", 16, 3, PHOTOMETRIC_RGB},
      {"grey 32", 32, 1, PHOTOMETRIC_MINISBLACK},
      {"float 32", 32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP},
  };
  struct TCoding {
    const char *name;
    uint16_t compression, predictor;
  };
  const TCoding codings[] = {
      {"none", COMPRESSION_NONE, 1},
      {"packbits", COMPRESSION_PACKBITS, 1},
      {"lzw", COMPRESSION_LZW, 1},
      {"lzw:2", COMPRESSION_LZW, 2},
      {"lzw:3", COMPRESSION_LZW, 3},
      {"deflate", COMPRESSION_DEFLATE, 1},
      {"deflate:2", COMPRESSION_DEFLATE, 2},
      {"adobe-deflate", COMPRESSION_ADOBE_DEFLATE, 1},
      {"adobe-deflate:2", COMPRESSION_ADOBE_DEFLATE, 2},
      {"adobe-deflate:3", COMPRESSION_ADOBE_DEFLATE, 3},
  };
  std::vector<TLayout> all;
  for (const uint32_t tile : {0u, 16u})
    for (const bool big : {false, true}) {
      const std::string where =
          std::string(tile ? "tiles" : "strips") + (big ? ", big-endian" : ", little-endian");
      for (const TKind &k : kinds)
        for (const TCoding &d : codings)
          for (const uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
            if (planar == PLANARCONFIG_SEPARATE && k.spp == 1) continue;
            // Differencing of whole samples; the floating-point predictor
            // for floating-point samples only.
            if (d.predictor == 2 && k.bps < 8) continue;
            if ((d.predictor == 3) != (k.format == SAMPLEFORMAT_IEEEFP)) continue;
            TLayout c;
            c.name = where + ", " + k.name + ", " + d.name +
                     (planar == PLANARCONFIG_SEPARATE ? ", planes" : "");
            c.bps = k.bps;
            c.spp = k.spp;
            c.photometric = k.photometric;
            c.format = k.format;
            c.extra = k.extra;
            c.compression = d.compression;
            c.predictor = d.predictor;
            c.planar = planar;
            c.tile = tile;
            c.bigEndian = big;
            all.push_back(c);
          }
      // JPEG: grey, and colour as YCbCr.
      TLayout grey;
      grey.name = where + ", grey 8, jpeg";
      grey.compression = COMPRESSION_JPEG;
      grey.tile = tile;
      grey.bigEndian = big;
      all.push_back(grey);
      TLayout colour = grey;
      colour.name = where + ", ycbcr 8, jpeg";
      colour.spp = 3;
      colour.photometric = PHOTOMETRIC_YCBCR;
      all.push_back(colour);
    }
  return all;
}

// ---- libtiff as judge

enum class TJudged { Clean, Warned, Failed };

std::vector<std::pair<bool, std::string>> gMessages;  // error?, text

void OnError(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  gMessages.emplace_back(true, text);
}

void OnWarning(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  // Warnings that mean data missing or corrupt count as errors.
  const std::string s = text;
  const bool damage = s.find("Premature EOF") != std::string::npos ||
                      s.find("Corrupt JPEG data") != std::string::npos ||
                      s.find("Premature end of JPEG") != std::string::npos;
  gMessages.emplace_back(damage, text);
}

// One page as libtiff reads it: the judgement, and the page's samples as
// its fields give them, put into a file of one uncompressed strip per
// plane (written by libtiff) that the reader then shows for comparison.
struct TLibtiffPage {
  TJudged judged = TJudged::Failed;
  std::string said;  // libtiff's first message on the page
  QString reference;
  // The samples read (plane after plane, row by row, in host order), their
  // layout, and the fields that give them their meaning.
  QByteArray samples;
  int width = 0, height = 0, pixelBits = 0, planes = 1;
  std::string fields;
  // The photometric interpretation given, or the one libtiff shows the page
  // under when none is given; "none" when libtiff cannot show it.
  std::string photometric;
  uint16_t compression = 1;
};

// Fields that give two pages' samples the same meaning: a page libtiff
// cannot show without a photometric interpretation keeps its meaning under
// either grey one.
bool SameMeaning(const TLibtiffPage &was, const TLibtiffPage &now) {
  return now.fields == was.fields &&
         (now.photometric == was.photometric ||
          (was.photometric == "none" && (now.photometric == "0" || now.photometric == "1")));
}

// The samples of the page libtiff is at, every strip or tile read whole
// into a zeroed buffer; false when a read fails. A deflate stream that goes
// on beyond its strip may end libtiff's decoding (through libdeflate) with
// the strip's last bytes left as they were, as a second read into a buffer
// filled otherwise shows: the strip is then libtiff's decoding through zlib
// (its row by row reading), and the read fails where that fails.
bool ReadSamples(TIFF *tif, std::vector<QByteArray> &planes, uint32_t &w, uint32_t &h,
                 tmsize_t &rowBytes) {
  const auto [width, height, bps, spp, photometric] = LibtiffPageFields(tif);
  w = width;
  h = height;
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  uint16_t compression = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  const int count = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const int pixelBits = bps * (count == 1 ? spp : 1);
  if (w == 0 || h == 0 || w > 100000 || h > 100000) return false;
  rowBytes = (tmsize_t(w) * pixelBits + 7) / 8;
  planes.assign(size_t(count), QByteArray(rowBytes * tmsize_t(h), '\0'));
  const bool tiled = TIFFIsTiled(tif);
  const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (size <= 0) return false;
  std::vector<uint8_t> buf(static_cast<size_t>(size)), other;
  const bool deflate = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
  // The bytes a read gives, or -1.
  auto readInto = [&](uint32_t k, std::vector<uint8_t> &into, uint8_t fill) {
    std::fill(into.begin(), into.end(), fill);
    return tiled ? TIFFReadEncodedTile(tif, k, into.data(), size)
                 : TIFFReadEncodedStrip(tif, k, into.data(), size);
  };
  auto read = [&](uint32_t k) {
    const tmsize_t got = readInto(k, buf, 0);
    if (got < 0) return false;
    other.resize(buf.size());
    if (!deflate || readInto(k, other, 0xFF) != got ||
        std::equal(buf.begin(), buf.begin() + got, other.begin()))
      return true;
    TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    const bool zlib = readInto(k, buf, 0) == got;
    TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_LIBDEFLATE);
    return zlib;
  };
  const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (tiled) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    if (tw == 0 || tl == 0) return false;
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    const uint32_t across = (w + tw - 1) / tw, down = (h + tl - 1) / tl;
    for (uint32_t k = 0; k < n; ++k) {
      if (!read(k)) return false;
      const uint32_t plane = k / (across * down), index = k % (across * down);
      if (plane >= uint32_t(count)) continue;
      const tmsize_t left = tmsize_t(index % across) * tw * pixelBits / 8;
      const uint32_t top = index / across * tl;
      const tmsize_t bytes = std::min(tileRow, rowBytes - left);
      for (uint32_t y = 0; y < tl && top + y < h && bytes > 0; ++y)
        std::memcpy(planes[plane].data() + (top + y) * rowBytes + left, &buf[y * size_t(tileRow)],
                    size_t(bytes));
    }
  } else {
    uint32_t rps = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::min(std::max(rps, 1u), h);
    const uint32_t perPlane = (h + rps - 1) / rps;
    const tmsize_t stripRow = TIFFScanlineSize(tif);
    for (uint32_t k = 0; k < n; ++k) {
      if (!read(k)) return false;
      const uint32_t plane = k / perPlane, first = k % perPlane * rps;
      if (plane >= uint32_t(count)) continue;
      for (uint32_t y = 0; y < rps && first + y < h; ++y)
        std::memcpy(planes[plane].data() + (first + y) * rowBytes, &buf[y * size_t(stripRow)],
                    size_t(std::min(stripRow, rowBytes)));
    }
  }
  return true;
}

// A file of one page holding `planes` in the fields of the page libtiff is
// at, uncompressed, little-endian, one strip per plane; a page without a
// photometric interpretation gets `photometricIfNone` when that is not -1.
bool WriteReference(TIFF *from, const std::vector<QByteArray> &planes, uint32_t w, uint32_t h,
                    const QString &path, int photometricIfNone = -1) {
  uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
  uint16_t format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT, compression = 1;
  TIFFGetFieldDefaulted(from, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(from, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(from, TIFFTAG_PLANARCONFIG, &planar);
  bool hasPhotometric = TIFFGetField(from, TIFFTAG_PHOTOMETRIC, &photometric);
  if (!hasPhotometric && photometricIfNone >= 0) {
    hasPhotometric = true;
    photometric = uint16_t(photometricIfNone);
  }
  TIFFGetFieldDefaulted(from, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(from, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(from, TIFFTAG_COMPRESSION, &compression);
  uint16_t extraCount = 0;
  uint16_t *extra = nullptr;
  TIFFGetField(from, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  const bool map = TIFFGetField(from, TIFFTAG_COLORMAP, &red, &green, &blue);
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
    photometric = PHOTOMETRIC_RGB;
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "wl");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  if (hasPhotometric) TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (extraCount) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extraCount, extra);
  if (map) TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
  bool ok = true;
  for (size_t p = 0; p < planes.size() && ok; ++p)
    ok = TIFFWriteEncodedStrip(tif, uint32_t(p), const_cast<char *>(planes[p].constData()),
                               planes[p].size()) >= 0;
  TIFFClose(tif);
  return ok;
}

// The page libtiff is at (of the file `tif`, or of the file at `path`) as
// its RGBA reading shows it; a null image when that fails. The handlers of
// libtiff's messages stay.
QImage ShownByLibtiff(TIFF *tif) {
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  if (w == 0 || h == 0 || uint64_t(w) * h > 1u << 24) return {};
  std::vector<uint32_t> raster(size_t(w) * h);
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) return {};
  QImage img(int(w), int(h), QImage::Format_ARGB32);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t p = raster[size_t(y) * w + x];
      img.setPixel(int(x), int(y), qRgb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)));
    }
  return img;
}

QImage ShownByLibtiff(const QString &path) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return {};
  const QImage shown = ShownByLibtiff(tif);
  TIFFClose(tif);
  return shown;
}

// The reference of a page without a photometric interpretation, which the
// program reads by its own default: it names the one under which libtiff
// shows the reference nearest to how it shows the page (fax codings, for
// one, show their zeros white), so that default is judged by libtiff's
// pixels. Nearest, not equal: libtiff's RGBA reading puts some rows of
// partial 16-bit tiles elsewhere, while the reference holds the samples
// libtiff decodes.
// Returns the one named, or -1.
int NameShownPhotometric(TIFF *tif, const std::vector<QByteArray> &planes, uint32_t w,
                         uint32_t h, const QString &reference) {
  uint16_t photometric = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return -1;
  const QImage shown = ShownByLibtiff(tif);
  if (shown.isNull()) return -1;
  int nearest = -1;
  double distance = 0;
  for (const int named : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
    if (!WriteReference(tif, planes, w, h, reference, named)) continue;
    const QImage as = ShownByLibtiff(reference);
    if (as.isNull() || as.size() != shown.size()) continue;
    const double d = Compare(as, shown).mean;
    if (nearest < 0 || d < distance) {
      nearest = named;
      distance = d;
    }
  }
  WriteReference(tif, planes, w, h, reference, nearest);
  return nearest;
}

// The samples of the page libtiff is at, as ReadSamples gave them, with
// their layout and meaning.
void KeepSamples(TIFF *tif, const std::vector<QByteArray> &planes, uint32_t w, uint32_t h,
                 tmsize_t rowBytes, TLibtiffPage &page) {
  const TPageFields f = LibtiffPageFields(tif);
  uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, extraCount = 0;
  uint16_t *extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  page.samples.clear();
  for (const QByteArray &plane : planes) page.samples += plane;
  page.width = int(w);
  page.height = int(h);
  page.planes = int(planes.size());
  page.pixelBits = f.bps * (page.planes == 1 ? f.spp : 1);
  page.fields = std::to_string(f.bps) + " bits x " + std::to_string(f.spp) + ", planar " +
                std::to_string(planar) + ", format " + std::to_string(format) + ", extra " +
                std::to_string(extraCount ? extra[0] : 0);
  uint16_t photometric = 0;
  page.photometric =
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ? std::to_string(photometric) : "none";
}

// Each page as libtiff reads its directory and every strip or tile whole.
// A page fails when libtiff cannot read its directory, or tells an error (or
// a warning of missing or corrupt data) while reading its strips or tiles;
// errors told about single fields of a directory libtiff reads count as
// warnings. A directory chain that fails after the last page counts as one
// more failed page; reading stops at the first failed page.
std::vector<TLibtiffPage> LibtiffPages(const QString &path, const QString &referenceBase,
                                       size_t references = SIZE_MAX) {
  gMessages.clear();
  const TIFFErrorHandler oldError = TIFFSetErrorHandler(OnError);
  const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(OnWarning);
  std::vector<TLibtiffPage> pages;
  size_t seen = 0;
  // Messages from `stripsFrom` on were told while the strips were read.
  auto judge = [&](bool failed, TLibtiffPage page, size_t stripsFrom) {
    bool error = failed, warning = false;
    for (size_t i = seen; i < gMessages.size(); ++i)
      (gMessages[i].first && i >= stripsFrom ? error : warning) = true;
    // The first error, else the first message.
    for (size_t i = seen; i < gMessages.size(); ++i)
      if (page.said.empty() || (gMessages[i].first && i >= stripsFrom)) {
        page.said = gMessages[i].second;
        if (gMessages[i].first && i >= stripsFrom) break;
      }
    seen = gMessages.size();
    page.judged = error ? TJudged::Failed : warning ? TJudged::Warned : TJudged::Clean;
    pages.push_back(page);
    return !error;
  };
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) {
    judge(true, {}, 0);
  } else {
    while (true) {
      std::vector<QByteArray> planes;
      uint32_t w = 0, h = 0;
      tmsize_t rowBytes = 0;
      TLibtiffPage page;
      const size_t stripsFrom = gMessages.size();
      const bool read = ReadSamples(tif, planes, w, h, rowBytes);
      if (read) KeepSamples(tif, planes, w, h, rowBytes, page);
      if (read && pages.size() < references) {
        page.reference = referenceBase + QString::number(pages.size()) + QStringLiteral(".tif");
        const size_t before = gMessages.size();
        if (!WriteReference(tif, planes, w, h, page.reference))
          page.reference.clear();
        else if (const int named = NameShownPhotometric(tif, planes, w, h, page.reference);
                 named >= 0)
          page.photometric = std::to_string(named);
        gMessages.resize(before);  // the writer's own complaints are not the page's
      }
      if (!judge(!read, page, stripsFrom)) break;
      if (!TIFFReadDirectory(tif)) {
        bool error = false;
        for (size_t i = seen; i < gMessages.size(); ++i) error |= gMessages[i].first;
        if (error) judge(true, {}, 0);
        break;
      }
    }
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  return pages;
}

// ---- the reader

struct TOurs {
  std::vector<QImage> pages;  // leading pages read and shown
  bool refused = false;
  bool damaged = false;  // refused as damaged (else as not supported)
  std::string why;
};

// Whether the user is told that the file is damaged.
bool ToldDamaged(const std::exception &e) {
  return TiffReadFailure(e) == TiffDamagedText();
}

TOurs OurRead(const QString &path) {
  TOurs r;
  TNoltTIFFFile file;
  try {
    file.LoadFromFile(path);
  } catch (const ENoltTIFFException &e) {
    r.refused = true;
    r.damaged = ToldDamaged(e);
    r.why = "load: code " + std::to_string(e.ErrorCode());
  } catch (const std::exception &e) {
    r.refused = true;
    r.damaged = ToldDamaged(e);
    r.why = std::string("load: ") + e.what();
  }
  for (int i = 0; i < file.Count(); ++i) {
    try {
      r.pages.push_back(file.GetGraphic(i)->Bitmap().convertToFormat(QImage::Format_ARGB32));
    } catch (const ENoltTIFFException &e) {
      r.refused = true;
      r.damaged = ToldDamaged(e);
      r.why = "page " + std::to_string(i) + ": code " + std::to_string(e.ErrorCode());
      break;
    } catch (const std::exception &e) {
      r.refused = true;
      r.damaged = ToldDamaged(e);
      r.why = "page " + std::to_string(i) + ": " + e.what();
      break;
    }
  }
  return r;
}

// The reader's picture of the one page of a reference file.
QImage ReferencePicture(const QString &path) {
  TNoltTIFFFile file;
  try {
    file.LoadFromFile(path);
    if (file.Count() != 1) return {};
    return file.GetGraphic(0)->Bitmap().convertToFormat(QImage::Format_ARGB32);
  } catch (const std::exception &) {
    return {};
  }
}

// A copy as the program reads it and as libtiff judges it page by page
// (with references of the pages the program took): the pages libtiff reads
// before the first it fails on, and whether the program took that one.
struct TBothRead {
  TOurs ours;
  std::vector<TLibtiffPage> judged;
  size_t readable = 0;
  std::string takenWhereFails;  // what libtiff says of a page taken so
};

TBothRead ReadBoth(const QString &path, const QString &referenceBase) {
  TBothRead r;
  r.ours = OurRead(path);
  r.judged = LibtiffPages(path, referenceBase, r.ours.pages.size());
  const auto failed = std::find_if(r.judged.begin(), r.judged.end(), [](const TLibtiffPage &p) {
    return p.judged == TJudged::Failed;
  });
  r.readable = size_t(failed - r.judged.begin());
  if (failed != r.judged.end() && r.ours.pages.size() > r.readable)
    r.takenWhereFails = "page " + std::to_string(r.readable) + " taken where libtiff says \"" +
                        failed->said + "\"";
  return r;
}

// ---- damage

// The strips or tiles of every page: where the offset and the byte count
// are written, and their values.
struct TStripAt {
  qint64 countAt;  // position of the byte count
  int countSize;   // 2 or 4 bytes
  uint32_t offset, count;
};

std::vector<TStripAt> StripsOf(const QByteArray &raw) {
  std::vector<TStripAt> strips;
  if (raw.size() < 8) return strips;
  const bool big = raw[0] == 'M';
  auto value = [&](qint64 at, int size) {
    return size == 2 ? uint32_t(Get16(raw, at, big)) : Get32(raw, at, big);
  };
  uint32_t ifd = Get32(raw, 4, big);
  for (int page = 0; page < 64 && ifd && qint64(ifd) + 2 <= raw.size(); ++page) {
    const int n = Get16(raw, ifd, big);
    qint64 offsetsAt = -1, countsAt = -1;
    int offsetSize = 4, countSize = 4;
    uint32_t offsets = 0, counts = 0;
    for (int i = 0; i < n; ++i) {
      const qint64 e = qint64(ifd) + 2 + 12 * i;
      const uint16_t tag = Get16(raw, e, big), type = Get16(raw, e + 2, big);
      const uint32_t count = Get32(raw, e + 4, big);
      if (type != 3 && type != 4) continue;
      const int size = type == 3 ? 2 : 4;
      const qint64 at = qint64(count) * size <= 4 ? e + 8 : Get32(raw, e + 8, big);
      if (tag == 273 || tag == 324) offsetsAt = at, offsetSize = size, offsets = count;
      if (tag == 279 || tag == 325) countsAt = at, countSize = size, counts = count;
    }
    if (offsetsAt >= 0 && countsAt >= 0)
      for (uint32_t k = 0; k < std::min(offsets, counts); ++k) {
        const qint64 o = offsetsAt + qint64(k) * offsetSize, c = countsAt + qint64(k) * countSize;
        if (o + offsetSize > raw.size() || c + countSize > raw.size()) break;
        strips.push_back({c, countSize, value(o, offsetSize), value(c, countSize)});
      }
    ifd = Get32(raw, qint64(ifd) + 2 + 12 * n, big);
  }
  return strips;
}

struct TCopy {
  std::string what;
  QByteArray bytes;
};

// Damaged copies of `raw`, drawn with a fixed seed: cuts, single bytes
// changed anywhere, single bytes changed in a strip's or tile's coded data,
// and byte counts made shorter by a few bytes or by many.
std::vector<TCopy> DamagedCopies(const QByteArray &raw, unsigned seed, int howMany) {
  std::mt19937 rng(seed);
  std::vector<TCopy> copies;
  std::vector<TStripAt> strips = StripsOf(raw);
  strips.erase(std::remove_if(strips.begin(), strips.end(),
                              [&](const TStripAt &s) {
                                return s.count == 0 || qint64(s.offset) + s.count > raw.size();
                              }),
               strips.end());
  const bool big = raw[0] == 'M';
  const qint64 size = raw.size();
  for (int k = 0; int(copies.size()) < howMany && k < 20 * howMany; ++k) {
    QByteArray b = raw;
    const int kind = k % 4;
    if (kind == 0) {
      const qint64 at = 8 + qint64(rng() % uint32_t(size - 8));
      copies.push_back({"cut at " + std::to_string(at), raw.left(at)});
    } else if (kind == 1) {
      const qint64 at = qint64(rng() % uint32_t(size));
      const uint8_t x = uint8_t(1 + rng() % 255);
      b[at] = char(b[at] ^ x);
      copies.push_back({"byte " + std::to_string(at) + " ^ " + std::to_string(x), b});
    } else if (!strips.empty()) {
      const TStripAt &s = strips[rng() % strips.size()];
      if (kind == 2) {
        static const uint32_t shorter[] = {1, 2, 3, 4, 5, 6, 8, 13};
        const uint32_t by = rng() % 3 == 0 ? 1 + rng() % s.count : shorter[rng() % 8];
        const uint32_t now = s.count > by ? s.count - by : 0;
        for (int j = 0; j < s.countSize; ++j)
          b[s.countAt + j] = char((now >> (8 * (big ? s.countSize - 1 - j : j))) & 0xFF);
        copies.push_back({"count at " + std::to_string(s.countAt) + " " + std::to_string(s.count) +
                              " -> " + std::to_string(now),
                          b});
      } else {
        const qint64 at = s.offset + qint64(rng() % s.count);
        const uint8_t x = uint8_t(1 + rng() % 255);
        b[at] = char(b[at] ^ x);
        copies.push_back({"data byte " + std::to_string(at) + " ^ " + std::to_string(x), b});
      }
    }
  }
  return copies;
}

int CopiesPerFile() {
  const char *v = std::getenv("MEROWIN_TIFF_DAMAGE_COPIES");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 16;
}

QByteArray Bytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Write(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every layout made here and every file of the reader's own corpus that is
// not fax, two pages each where made here, damaged many ways: a page libtiff
// fails on is never taken (nor any after it), a page libtiff reads without
// error is taken showing libtiff's samples, and the pages before a damaged
// one are kept. Pages libtiff reads with warnings only, and pages whose
// changed fields the reader tells not supported (an unknown photometric
// interpretation), are counted, not judged.
struct TSourceFile {
  std::string name;
  QString path;
};

// A file of the reader's own corpus.
TSourceFile CorpusFile(const char *seed) {
  return {std::string("corpus ") + seed,
          TEST_DATA(QStringLiteral("../fuzz/seeds/tiff/%1.tif").arg(QString::fromLatin1(seed)))};
}

// Every layout, written into `dir`, and every file of the reader's own
// corpus that is not fax; empty when a layout cannot be written.
std::vector<TSourceFile> Sources(const QTemporaryDir &dir) {
  std::vector<TSourceFile> sources;
  int made = 0;
  for (const TLayout &c : Layouts()) {
    const QString path = dir.filePath(QStringLiteral("layout%1.tif").arg(made++));
    if (!WriteLayout(path, c)) {
      ADD_FAILURE() << c.name;
      return {};
    }
    sources.push_back({c.name, path});
  }
  for (const char *seed : {"grey-none", "rgb-none", "grey-packbits", "rgb-packbits", "bw-packbits",
                           "bw-lzw", "grey-lzw", "rgb-lzw", "rgb-lzw-be", "grey-zip", "rgb-zip",
                           "rgb-zip-p2", "grey-jpeg", "rgb-jpeg"})
    sources.push_back(CorpusFile(seed));
  return sources;
}

TEST(TiffDamageTable, EveryLayoutDamagedIsTakenExactlyWhenLibtiffReadsIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::vector<TSourceFile> sources = Sources(dir);
  ASSERT_FALSE(sources.empty());
  int notRead = 0;
  const int perFile = CopiesPerFile();
  const QString copyPath = dir.filePath(QStringLiteral("copy.tif"));
  const QString referenceBase = dir.filePath(QStringLiteral("reference"));
  int copies = 0, failedByLibtiff = 0, cleanForLibtiff = 0, warnedOnly = 0;
  int acceptedWhereFails = 0, refusedWhereReads = 0, samplesDiffer = 0, refusedWhereWarns = 0,
      toldNotSupported = 0;
  std::vector<std::string> faults;
  const QByteArray *current = nullptr;
  const char *keep = std::getenv("MEROWIN_TIFF_DAMAGE_KEEP");
  auto fault = [&](const std::string &text) {
    if (keep && current)
      Write(QString::fromLocal8Bit(keep) + QStringLiteral("/fault%1.tif").arg(faults.size()),
            *current);
    if (faults.size() < 200) faults.push_back(text);
  };
  unsigned seed = 20261214;
  for (const TSourceFile &source : sources) {
    ++seed;
    const QByteArray raw = Bytes(source.path);
    ASSERT_GT(raw.size(), 8) << source.name;
    // Only files the reader reads whole, as libtiff does, are damaged.
    const std::vector<TLibtiffPage> whole = LibtiffPages(source.path, referenceBase);
    ASSERT_FALSE(whole.empty()) << source.name;
    ASSERT_TRUE(std::all_of(whole.begin(), whole.end(),
                            [](const TLibtiffPage &p) { return p.judged == TJudged::Clean; }))
        << source.name << ": " << whole.front().said;
    const TOurs undamaged = OurRead(source.path);
    if (undamaged.refused) {
      ++notRead;
      if (std::getenv("MEROWIN_TIFF_DAMAGE_SHOW_WARNED"))
        std::printf("not read: %s (%s)\n", source.name.c_str(), undamaged.why.c_str());
      continue;
    }
    ASSERT_EQ(undamaged.pages.size(), whole.size()) << source.name;
    for (size_t i = 0; i < whole.size(); ++i)
      ASSERT_EQ(ReferencePicture(whole[i].reference), undamaged.pages[i])
          << source.name << " " << i;
    for (const TCopy &copy : DamagedCopies(raw, seed, perFile)) {
      ++copies;
      const std::string where = source.name + ", " + copy.what;
      ASSERT_TRUE(Write(copyPath, copy.bytes));
      current = &copy.bytes;
      const TOurs ours = OurRead(copyPath);
      // References only of the pages the reader took.
      const std::vector<TLibtiffPage> judged =
          LibtiffPages(copyPath, referenceBase, ours.pages.size());
      const auto failed = std::find_if(judged.begin(), judged.end(), [](const TLibtiffPage &p) {
        return p.judged == TJudged::Failed;
      });
      const size_t failedAt = size_t(failed - judged.begin());
      const bool clean = std::all_of(judged.begin(), judged.end(), [](const TLibtiffPage &p) {
        return p.judged == TJudged::Clean;
      });
      failedByLibtiff += failed != judged.end();
      cleanForLibtiff += clean;
      warnedOnly += !clean && failed == judged.end();
      // Nothing of the failed page, nor of any after it.
      if (failed != judged.end() && (!ours.refused || ours.pages.size() > failedAt)) {
        ++acceptedWhereFails;
        fault(where + ": page " + std::to_string(failedAt) + " taken where libtiff says \"" +
              failed->said + "\"");
      }
      // Every page libtiff reads without error is taken.
      const size_t readable = failed != judged.end() ? failedAt : judged.size();
      if (ours.pages.size() < readable && !ours.damaged) {
        // A field changed into a value no page of this system has (an
        // unknown photometric interpretation): told not supported.
        ++toldNotSupported;
      } else if (ours.pages.size() < readable) {
        const TLibtiffPage &at = judged[ours.pages.size()];
        if (at.judged == TJudged::Clean) {
          ++refusedWhereReads;
          fault(where + ": page " + std::to_string(ours.pages.size()) + " refused (" + ours.why +
                ") that libtiff reads cleanly");
        } else {
          ++refusedWhereWarns;
          if (std::getenv("MEROWIN_TIFF_DAMAGE_SHOW_WARNED"))
            fault(where + ": page " + std::to_string(ours.pages.size()) + " refused (" + ours.why +
                  ") where libtiff warns \"" + at.said + "\"");
        }
      }
      // With libtiff's samples.
      for (size_t i = 0; i < std::min(ours.pages.size(), readable); ++i) {
        const QImage reference = ReferencePicture(judged[i].reference);
        if (reference != ours.pages[i]) {
          ++samplesDiffer;
          fault(where + ": page " + std::to_string(i) + " shows other samples than libtiff's");
        }
      }
    }
  }
  std::printf(
      "damage table: %d files (%d not read by this reader), %d copies: libtiff fails on %d, "
      "reads %d cleanly, %d with warnings only; taken where libtiff fails %d, refused where "
      "libtiff reads cleanly %d, refused where libtiff warns only %d, other samples than "
      "libtiff's %d; told not supported where libtiff reads %d\n",
      int(sources.size()), notRead, copies, failedByLibtiff, cleanForLibtiff, warnedOnly,
      acceptedWhereFails, refusedWhereReads, refusedWhereWarns, samplesDiffer, toldNotSupported);
  for (const std::string &f : faults) std::printf("  %s\n", f.c_str());
  EXPECT_EQ(acceptedWhereFails, 0);
  EXPECT_EQ(refusedWhereReads, 0);
  EXPECT_EQ(samplesDiffer, 0);
  EXPECT_GT(failedByLibtiff, copies / 10);
  EXPECT_GT(cleanForLibtiff, copies / 10);
}

// ---- directories damaged, pages turned and saved

// Copies of `raw` whose directories hold fields of other kinds: each entry
// of the first two pages given every other type, other counts (none, one,
// one more or fewer, a few), and pages without samples (SamplesPerPixel 0,
// with an empty Compression or BitsPerSample too). `page` tells the page
// changed.
struct TFieldCopy : TCopy {
  int page = 0;
  bool everyRun = false;  // in every run of the table, not only a wide one
};

std::vector<TFieldCopy> FieldCopies(const QByteArray &raw) {
  std::vector<TFieldCopy> copies;
  if (raw.size() < 8) return copies;
  const bool big = raw[0] == 'M';
  auto put = [big](QByteArray &b, qint64 at, uint32_t v, int size) {
    for (int j = 0; j < size; ++j) b[at + j] = char((v >> (8 * (big ? size - 1 - j : j))) & 0xFF);
  };
  uint32_t ifd = Get32(raw, 4, big);
  for (int page = 0; page < 2 && ifd && qint64(ifd) + 2 <= raw.size(); ++page) {
    const int n = Get16(raw, ifd, big);
    auto entryOf = [&](uint16_t tag) -> qint64 {
      for (int i = 0; i < n; ++i)
        if (Get16(raw, qint64(ifd) + 2 + 12 * i, big) == tag) return qint64(ifd) + 2 + 12 * i;
      return -1;
    };
    for (int i = 0; i < n; ++i) {
      const qint64 e = qint64(ifd) + 2 + 12 * i;
      const uint16_t tag = Get16(raw, e, big), type = Get16(raw, e + 2, big);
      const uint32_t count = Get32(raw, e + 4, big);
      const std::string field = "page " + std::to_string(page) + " field " + std::to_string(tag);
      for (const uint16_t other : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}) {
        if (other == type) continue;
        QByteArray b = raw;
        put(b, e + 2, other, 2);
        copies.push_back({{field + " of type " + std::to_string(other), b}, page});
      }
      std::vector<uint32_t> counts = {0, 1, 2, 3, 4, count + 1};
      if (count > 1) counts.push_back(count - 1);
      std::sort(counts.begin(), counts.end());
      counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
      for (const uint32_t other : counts) {
        if (other == count) continue;
        QByteArray b = raw;
        put(b, e + 4, other, 4);
        copies.push_back({{field + " of count " + std::to_string(other), b}, page});
      }
    }
    // No samples: alone, with an empty compression or empty sample sizes.
    const qint64 samples = entryOf(277);
    if (samples >= 0) {
      const int size = Get16(raw, samples + 2, big) == 3 ? 2 : 4;
      QByteArray none = raw;
      put(none, samples + 8, 0, size);
      copies.push_back({{"page " + std::to_string(page) + " without samples", none}, page, true});
      for (const uint16_t tag : {259, 258}) {
        const qint64 at = entryOf(tag);
        if (at < 0) continue;
        QByteArray b = none;
        put(b, at + 4, 0, 4);
        copies.push_back({{"page " + std::to_string(page) + " without samples, field " +
                               std::to_string(tag) + " empty",
                           b},
                          page,
                          true});
      }
    }
    ifd = Get32(raw, qint64(ifd) + 2 + 12 * n, big);
  }
  return copies;
}

// A JPEG page coded anew (at the encoder's quality) against the picture
// it was coded from: sharp edges may change much, the picture little.
bool WithinJpegLoss(const QImage &a, const QImage &b) {
  return Compare(a, b).mean <= 8;
}

// MEROWIN_TIFF_DIRECTORY_COPIES: copies of each file taken from all its
// field copies besides those without samples, which every run takes (3
// when unset; "all" for every one).
size_t FieldCopiesPerFile() {
  const char *v = std::getenv("MEROWIN_TIFF_DIRECTORY_COPIES");
  if (v && std::string(v) == "all") return SIZE_MAX;
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? size_t(n) : 3;
}

// Every layout and every corpus file with fields of other types and
// counts, empty lists and pages without samples: each copy is read as
// libtiff reads it (never taken where libtiff fails, with libtiff's
// samples), then its page is turned in the viewer and the file saved.
// The program opens its saved file again showing what it showed, turned;
// libtiff reads every page it read in the copy, with the same samples
// (turned), or, for a page coded anew, the same picture; and the program
// shows libtiff's samples of the saved file. A turn the program refuses
// leaves the file as it was.
TEST(TiffDamageTable, FieldsOfOtherKindsAreReadTurnedAndSavedIntoAFileBothReadAgain) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<TSourceFile> sources = Sources(dir);
  ASSERT_FALSE(sources.empty());
  // The fax pages and the rest of the corpus too: the directory is read
  // and the page turned the same way whatever its coding.
  for (const char *seed :
       {"bw-g3", "bw-g3-2d", "bw-g4", "bw-g4-be", "multi", "palette4", "grey16-be-tiles",
        "rgb-planar-lzw", "float16-be-p3", "float32-be-tiles"})
    sources.push_back(CorpusFile(seed));
  const size_t perFile = FieldCopiesPerFile();
  const QString copyPath = dir.filePath(QStringLiteral("copy.tif"));
  const QString docPath = dir.filePath(QStringLiteral("doc.tif"));
  const QString referenceBase = dir.filePath(QStringLiteral("reference"));
  const QString savedBase = dir.filePath(QStringLiteral("saved"));
  int copies = 0, withoutSamples = 0, notOpened = 0, turned = 0, turnRefused = 0, lossy = 0;
  int acceptedWhereFails = 0, refusedWhereReads = 0, samplesDiffer = 0;
  int changedOnRefusal = 0, notOpenedAgain = 0, shownOtherwise = 0, libtiffFailsSaved = 0,
      savedSamplesDiffer = 0, savedReadOtherwise = 0;
  std::vector<std::string> faults;
  const char *keep = std::getenv("MEROWIN_TIFF_DAMAGE_KEEP");
  unsigned seed = 20270115;
  for (const TSourceFile &source : sources) {
    const QByteArray raw = Bytes(source.path);
    ASSERT_GT(raw.size(), 8) << source.name;
    std::vector<TFieldCopy> all = FieldCopies(raw);
    // The pages without samples, then a few of the others.
    const auto others = std::stable_partition(all.begin(), all.end(),
                                              [](const TFieldCopy &c) { return c.everyRun; });
    if (size_t(all.end() - others) > perFile) {
      std::mt19937 rng(++seed);
      std::shuffle(others, all.end(), rng);
      all.erase(others + std::ptrdiff_t(perFile), all.end());
    }
    for (const TFieldCopy &copy : all) {
      ++copies;
      withoutSamples += copy.everyRun;
      const std::string where = source.name + ", " + copy.what;
      auto fault = [&](const std::string &text) {
        if (keep)
          Write(QString::fromLocal8Bit(keep) + QStringLiteral("/field%1.tif").arg(faults.size()),
                copy.bytes);
        if (faults.size() < 200) faults.push_back(where + ": " + text);
      };
      ASSERT_TRUE(Write(copyPath, copy.bytes));
      // Read as libtiff reads it.
      const TBothRead both = ReadBoth(copyPath, referenceBase);
      const TOurs &ours = both.ours;
      const std::vector<TLibtiffPage> &judged = both.judged;
      const size_t readable = both.readable;
      if (!both.takenWhereFails.empty()) {
        ++acceptedWhereFails;
        fault(both.takenWhereFails);
      }
      if (ours.pages.size() < readable && ours.damaged &&
          judged[ours.pages.size()].judged == TJudged::Clean) {
        ++refusedWhereReads;
        fault("page " + std::to_string(ours.pages.size()) + " refused (" + ours.why +
              ") that libtiff reads cleanly");
      }
      for (size_t i = 0; i < std::min(ours.pages.size(), readable); ++i)
        if (ReferencePicture(judged[i].reference) != ours.pages[i]) {
          ++samplesDiffer;
          fault("page " + std::to_string(i) + " shows other samples than libtiff's");
        }

      // Turned in the viewer, which saves the file.
      ASSERT_TRUE(Write(docPath, copy.bytes));
      // The viewer shows files it reads whole.
      TNoltTIFFFile file;
      try {
        file.LoadFromFile(docPath);
      } catch (const std::exception &) {
        ++notOpened;
        continue;
      }
      const int page = std::min(copy.page, file.Count() - 1);
      ASSERT_GE(page, 0) << where;
      TTiffPageSource view(&file);
      try {
        view.Render(page + 1);
      } catch (const std::exception &) {
      }
      try {
        view.TurnPage(page + 1);
      } catch (const std::exception &) {
        ++turnRefused;
        if (Bytes(docPath) != copy.bytes) {
          ++changedOnRefusal;
          fault("refused to turn, the file changed");
        }
        continue;
      }
      ++turned;
      // Opened again by the program: every page it showed, as it showed
      // it, the turned page turned (a JPEG page coded anew within its
      // loss).
      const bool jpeg = size_t(page) < judged.size() && judged[size_t(page)].compression == 7;
      const TOurs again = OurRead(docPath);
      if (again.refused && again.why.rfind("load", 0) == 0) {
        ++notOpenedAgain;
        fault("saved file not opened again (" + again.why + ")");
        continue;
      }
      for (size_t i = 0; i < ours.pages.size(); ++i) {
        const QImage want = int(i) == page ? ours.pages[i].mirrored(true, true) : ours.pages[i];
        if (i >= again.pages.size()) {
          ++shownOtherwise;
          fault("saved page " + std::to_string(i) + " no longer shown (" + again.why + ")");
        } else if (want != again.pages[i]) {
          const bool withinLoss = jpeg && int(i) == page && WithinJpegLoss(want, again.pages[i]);
          lossy += withinLoss;
          if (!withinLoss) {
            ++shownOtherwise;
            const TDiff d = Compare(want, again.pages[i]);
            fault("saved page " + std::to_string(i) + " shown otherwise (largest difference " +
                  std::to_string(d.max) + ", mean " + std::to_string(d.mean) + ")");
          }
        }
      }
      // Read by libtiff: every page libtiff read in the copy, with its
      // samples; and as the program shows it.
      const std::vector<TLibtiffPage> saved = LibtiffPages(docPath, savedBase, again.pages.size());
      for (size_t i = 0; i < readable; ++i) {
        if (i >= saved.size() || saved[i].judged == TJudged::Failed) {
          ++libtiffFailsSaved;
          fault("libtiff fails on saved page " + std::to_string(i) + ": \"" +
                (i < saved.size() ? saved[i].said : std::string()) + "\"");
          continue;
        }
        const TLibtiffPage &was = judged[i], &now = saved[i];
        const bool turnedPage = int(i) == page;
        bool same = false;
        if (SameMeaning(was, now) && !(turnedPage && jpeg)) {
          same = now.samples == (turnedPage ? TurnedSamples(was.samples, was.width, was.height,
                                                            was.pixelBits, was.planes)
                                            : was.samples);
        } else if (!was.reference.isEmpty() && !now.reference.isEmpty()) {
          // Coded anew from the picture the program showed.
          const QImage before = ReferencePicture(was.reference);
          const QImage want = turnedPage ? before.mirrored(true, true) : before;
          const QImage after = ReferencePicture(now.reference);
          same = want == after || (turnedPage && jpeg && WithinJpegLoss(want, after));
        }
        if (!same) {
          ++savedSamplesDiffer;
          fault("libtiff reads other samples on saved page " + std::to_string(i) + " (" +
                was.fields + ", photometric " + was.photometric + " -> " + now.fields +
                ", photometric " + now.photometric + ")");
        }
      }
      for (size_t i = 0; i < std::min(again.pages.size(), saved.size()); ++i)
        if (saved[i].judged == TJudged::Failed ||
            ReferencePicture(saved[i].reference) != again.pages[i]) {
          ++savedReadOtherwise;
          fault("saved page " + std::to_string(i) + " shown otherwise than libtiff reads it");
        }
    }
  }
  std::printf(
      "directory table: %d files, %d copies (%d without samples): read: taken where libtiff "
      "fails %d, refused where libtiff reads cleanly %d, other samples than libtiff's %d; not "
      "opened %d; turned and saved %d, turn refused %d (file changed %d); saved file: not "
      "opened again %d, a page shown otherwise %d, libtiff fails on a page %d, libtiff's "
      "samples differ %d, shown otherwise than libtiff reads it %d; JPEG pages coded anew "
      "within their loss %d\n",
      int(sources.size()), copies, withoutSamples, acceptedWhereFails, refusedWhereReads,
      samplesDiffer, notOpened, turned, turnRefused, changedOnRefusal, notOpenedAgain,
      shownOtherwise, libtiffFailsSaved, savedSamplesDiffer, savedReadOtherwise, lossy);
  for (const std::string &f : faults) std::printf("  %s\n", f.c_str());
  EXPECT_EQ(acceptedWhereFails, 0);
  EXPECT_EQ(refusedWhereReads, 0);
  EXPECT_EQ(samplesDiffer, 0);
  EXPECT_EQ(changedOnRefusal, 0);
  EXPECT_EQ(notOpenedAgain, 0);
  EXPECT_EQ(shownOtherwise, 0);
  EXPECT_EQ(libtiffFailsSaved, 0);
  EXPECT_EQ(savedSamplesDiffer, 0);
  EXPECT_EQ(savedReadOtherwise, 0);
  EXPECT_GT(turned, (copies - withoutSamples) / 4);
}

// ---- a photometric interpretation libtiff cannot take

// Ways the PhotometricInterpretation entry of the first page holds nothing
// libtiff takes: no value, more values than any file holds, numbers of
// another kind, a type TIFF does not know, values behind the end of the
// file.
std::vector<TCopy> PhotometricCopies(const QByteArray &raw) {
  struct TDamage {
    const char *what;
    int type = -1;             // -1: as it was
    int64_t count = -1;        // -1: as it was
    bool behindEnd = false;    // the values' offset behind the end of the file
  };
  const TDamage damages[] = {
      {"count 0", -1, 0},         {"huge count", -1, 0x40000000},
      {"type ASCII", 2},          {"type RATIONAL", 5},
      {"unknown type 0", 0},      {"unknown type 99", 99},
      {"value behind the end", -1, 3, true},
  };
  std::vector<TCopy> copies;
  if (raw.size() < 8) return copies;
  const bool big = raw[0] == 'M';
  auto put = [big](QByteArray &b, qint64 at, uint32_t v, int size) {
    for (int j = 0; j < size; ++j) b[at + j] = char((v >> (8 * (big ? size - 1 - j : j))) & 0xFF);
  };
  const uint32_t ifd = Get32(raw, 4, big);
  const int n = Get16(raw, ifd, big);
  for (int i = 0; i < n; ++i) {
    const qint64 e = qint64(ifd) + 2 + 12 * i;
    if (Get16(raw, e, big) != 262) continue;
    for (const TDamage &d : damages) {
      QByteArray b = raw;
      if (d.type >= 0) put(b, e + 2, uint32_t(d.type), 2);
      if (d.count >= 0) put(b, e + 4, uint32_t(d.count), 4);
      if (d.behindEnd) put(b, e + 8, uint32_t(raw.size()) + 100, 4);
      copies.push_back({d.what, b});
    }
  }
  return copies;
}

// Grey and bilevel pages of 1, 2, 8 and 16 bits in strips and tiles, the
// lossless codings and JPEG, either byte order, and the fax pages of the
// corpus (MH, MR, MMR), their first page's photometric interpretation
// damaged each way: libtiff then shows the first sample as grey, zero white
// in fax codings and black in the others. The program shows every page
// libtiff reads with libtiff's samples as libtiff shows them (never the
// negative), takes none libtiff fails on, and a page turned in the viewer
// is saved into a file libtiff shows turned, and the program as before.
TEST(TiffDamageTable, DamagedPhotometricInterpretationShowsThePageAsLibtiffDoes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<TSourceFile> sources;
  int made = 0;
  // Without MEROWIN_TIFF_DIRECTORY_COPIES=all: of the lossless codings
  // none, PackBits, LZW and deflate with the predictor.
  const bool everyCoding = FieldCopiesPerFile() == SIZE_MAX;
  for (const TLayout &c : Layouts()) {
    if (c.spp != 1 || c.format != SAMPLEFORMAT_UINT || c.photometric == PHOTOMETRIC_PALETTE ||
        c.bps == 32)
      continue;
    const bool deflate =
        c.compression == COMPRESSION_DEFLATE || c.compression == COMPRESSION_ADOBE_DEFLATE;
    if (!everyCoding && ((c.compression == COMPRESSION_LZW && c.predictor != 1) ||
                         (deflate && (c.predictor != 2 || c.compression != COMPRESSION_DEFLATE))))
      continue;
    const QString path = dir.filePath(QStringLiteral("grey%1.tif").arg(made++));
    ASSERT_TRUE(WriteLayout(path, c)) << c.name;
    sources.push_back({c.name, path});
  }
  for (const char *seed : {"bw-g3", "bw-g3-2d", "bw-g4", "bw-g4-be", "bw-packbits", "bw-lzw",
                           "grey-none", "grey-jpeg", "grey16-be-tiles"})
    sources.push_back(CorpusFile(seed));
  const QString copyPath = dir.filePath(QStringLiteral("copy.tif"));
  const QString docPath = dir.filePath(QStringLiteral("doc.tif"));
  const QString referenceBase = dir.filePath(QStringLiteral("reference"));
  int copies = 0, compared = 0, otherPixels = 0, negatives = 0, notShownByLibtiff = 0;
  int acceptedWhereFails = 0, refusedWhereReads = 0, turned = 0, turnRefused = 0,
      savedShownOtherwise = 0, savedReadOtherwise = 0;
  std::vector<std::string> faults;
  auto fault = [&](const std::string &text) {
    if (faults.size() < 200) faults.push_back(text);
  };
  for (const TSourceFile &source : sources) {
    const QByteArray raw = Bytes(source.path);
    ASSERT_GT(raw.size(), 8) << source.name;
    const std::vector<TCopy> damaged = PhotometricCopies(raw);
    ASSERT_FALSE(damaged.empty()) << source.name;
    for (const TCopy &copy : damaged) {
      ++copies;
      const std::string where = source.name + ", photometric " + copy.what;
      ASSERT_TRUE(Write(copyPath, copy.bytes));
      const TBothRead both = ReadBoth(copyPath, referenceBase);
      const TOurs &ours = both.ours;
      const std::vector<TLibtiffPage> &judged = both.judged;
      const size_t readable = both.readable;
      if (!both.takenWhereFails.empty()) {
        ++acceptedWhereFails;
        fault(where + ": " + both.takenWhereFails);
      }
      if (ours.pages.size() < readable) {
        ++refusedWhereReads;
        fault(where + ": page " + std::to_string(ours.pages.size()) + " refused (" + ours.why +
              ") that libtiff reads");
      }
      std::vector<QImage> shown;
      for (size_t i = 0; i < std::min(ours.pages.size(), readable); ++i) {
        shown.push_back(ReferencePicture(judged[i].reference));
        if (shown.back().isNull()) {
          ++notShownByLibtiff;
          continue;
        }
        ++compared;
        if (shown.back() == ours.pages[i]) continue;
        ++otherPixels;
        QImage negative = ours.pages[i];
        negative.invertPixels();
        negatives += shown.back() == negative;
        const TDiff d = Compare(shown.back(), ours.pages[i]);
        fault(where + ": page " + std::to_string(i) + " shown otherwise than libtiff shows it " +
              "(largest difference " + std::to_string(d.max) + ", mean " +
              std::to_string(d.mean) + ")");
      }
      if (shown.empty() || shown[0].isNull()) continue;

      // The first page turned in the viewer, which saves the file.
      ASSERT_TRUE(Write(docPath, copy.bytes));
      TNoltTIFFFile file;
      try {
        file.LoadFromFile(docPath);
        TTiffPageSource view(&file);
        view.Render(1);
        view.TurnPage(1);
      } catch (const std::exception &) {
        ++turnRefused;
        if (Bytes(docPath) != copy.bytes) fault(where + ": refused to turn, the file changed");
        continue;
      }
      ++turned;
      const QImage want = shown[0].mirrored(true, true);
      const QImage saved = ShownByLibtiff(docPath);
      if (saved.isNull() || Compare(want, saved).max != 0) {
        ++savedShownOtherwise;
        fault(where + ": libtiff shows the turned page otherwise");
      }
      const TOurs again = OurRead(docPath);
      if (again.pages.empty() || Compare(want, again.pages[0]).max != 0) {
        ++savedReadOtherwise;
        fault(where + ": the program shows the turned page otherwise (" + again.why + ")");
      }
    }
  }
  std::printf(
      "photometric table: %d files, %d copies: pages compared with libtiff's %d, shown otherwise "
      "%d (as negatives %d), libtiff shows no picture %d; taken where libtiff fails %d, refused "
      "where libtiff reads %d; turned and saved %d (turn refused %d): libtiff shows it "
      "otherwise %d, the program %d\n",
      int(sources.size()), copies, compared, otherPixels, negatives, notShownByLibtiff,
      acceptedWhereFails, refusedWhereReads, turned, turnRefused, savedShownOtherwise,
      savedReadOtherwise);
  for (const std::string &f : faults) std::printf("  %s\n", f.c_str());
  EXPECT_EQ(otherPixels, 0);
  EXPECT_EQ(acceptedWhereFails, 0);
  EXPECT_EQ(refusedWhereReads, 0);
  EXPECT_EQ(savedShownOtherwise, 0);
  EXPECT_EQ(savedReadOtherwise, 0);
  EXPECT_GT(compared, copies);
}

}  // namespace damagetable
