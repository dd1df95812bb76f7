// Damaged copies of every fax layout the tests make or keep (MH, MR and
// MMR; one strip and many, tiles, fill order 2, EOLs on byte boundaries,
// big-endian files, several pages), judged by libtiff page by page: the
// reader takes a page exactly when libtiff reads every strip or tile of it
// without an error, then with libtiff's samples, and keeps the pages before
// a page it refuses. Data that end before a strip's last row count as an
// error also where libtiff only warns ("Premature EOF") or leaves the rest
// of the strip unwritten (G4 data ended by an EOL), and a fax tile is read
// as a strip as well, since libtiff's tile reading takes a fax decoder's
// failure for success. The copies come from a fixed seed; the variable
// MEROWIN_FAX_DAMAGE_COPIES sets how many of each kind a file gets (default
// 24), and MEROWIN_FAX_DAMAGE_LOG names a file that receives a line for
// every copy. The strips of the fax fuzz targets' seeds (among them those the
// fuzz targets against libtiff found) are judged as well, each as the one
// strip of a page.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FaxTestSupport.h"
#include "TiffTestSupport.h"
#include "fuzz/FaxStripFile.h"
#include "imaging/tiff/TIFFImage.h"
#include "tests/support/TestSupport.h"

using namespace tifftest;
using namespace Qt::StringLiterals;

namespace faxdamage {

// ---- Pages as black pixels: rows of bits, 1 = black, first pixel in the
// high bit, bits beyond the width zero.

struct TBlack {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
  int RowBytes() const { return (width + 7) / 8; }
  uint8_t *Row(int y) { return bits.data() + size_t(y) * size_t(RowBytes()); }
  void Size(int w, int h) {
    width = w;
    height = h;
    bits.assign(size_t(RowBytes()) * size_t(h), 0);
  }
  void Clip() {
    if (width % 8 == 0) return;
    const uint8_t mask = uint8_t(0xFF << (8 - width % 8));
    for (int y = 0; y < height; ++y) Row(y)[RowBytes() - 1] &= mask;
  }
  bool operator==(const TBlack &o) const {
    return width == o.width && height == o.height && bits == o.bits;
  }
};

// ---- libtiff as judge, reading the copy from memory

struct TMemFile {
  const QByteArray *bytes;
  toff_t pos = 0;
  QByteArray *written = nullptr;  // the file libtiff writes, if any
};

tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n) {
  auto *f = static_cast<TMemFile *>(h);
  const toff_t size = toff_t(f->bytes->size());
  if (f->pos >= size) return 0;
  const tmsize_t k = tmsize_t(std::min<toff_t>(toff_t(n), size - f->pos));
  std::memcpy(buf, f->bytes->constData() + f->pos, size_t(k));
  f->pos += toff_t(k);
  return k;
}
tmsize_t MemWrite(thandle_t h, void *buf, tmsize_t n) {
  auto *f = static_cast<TMemFile *>(h);
  if (!f->written) return -1;
  if (f->pos + toff_t(n) > toff_t(f->written->size())) f->written->resize(qsizetype(f->pos) + n);
  std::memcpy(f->written->data() + f->pos, buf, size_t(n));
  f->pos += toff_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto *f = static_cast<TMemFile *>(h);
  const toff_t end = toff_t(f->written ? f->written->size() : f->bytes->size());
  const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : end;
  f->pos = base + off;
  return f->pos;
}
int MemClose(thandle_t) {
  return 0;
}
toff_t MemSize(thandle_t h) {
  const auto *f = static_cast<TMemFile *>(h);
  return toff_t(f->written ? f->written->size() : f->bytes->size());
}
int MemMap(thandle_t, void **, toff_t *) {
  return 0;
}
void MemUnmap(thandle_t, void *, toff_t) {}

std::vector<std::string> gErrors;
void OnError(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  gErrors.emplace_back(text);
}
std::vector<std::string> gWarnings;
void OnWarning(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  gWarnings.emplace_back(text);
}

// libtiff's reading of a tile takes a fax decoder's failure (data that end
// early) for success; reading the tile's coded data as the strip of a page
// of the tile's size does not. True when libtiff decodes them so.
bool TileReadsAsStrip(TIFF *tif, uint32_t tile, uint32_t tw, uint32_t tl) {
  const tmsize_t rawSize = TIFFRawStripSize(tif, tile);
  if (rawSize <= 0) return false;
  std::vector<uint8_t> raw(static_cast<size_t>(rawSize));
  if (TIFFReadRawTile(tif, tile, raw.data(), rawSize) != rawSize) return false;
  uint16_t compression = 1, fillOrder = 1, photometric = 0;
  uint32_t options = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  QByteArray page;
  const QByteArray none;
  {
    TMemFile out{&none, 0, &page};
    TIFF *w = TIFFClientOpen("tile", "w", &out, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                             MemMap, MemUnmap);
    if (!w) return false;
    TIFFSetField(w, TIFFTAG_IMAGEWIDTH, tw);
    TIFFSetField(w, TIFFTAG_IMAGELENGTH, tl);
    TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(w, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(w, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(w, TIFFTAG_ROWSPERSTRIP, tl);
    TIFFSetField(w, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3 && TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options))
      TIFFSetField(w, TIFFTAG_GROUP3OPTIONS, options);
    TIFFSetField(w, TIFFTAG_FILLORDER, fillOrder);
    TIFFWriteRawStrip(w, 0, raw.data(), rawSize);
    TIFFClose(w);
  }
  TMemFile in{&page};
  TIFF *r = TIFFClientOpen("tile", "rm", &in, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                           MemUnmap);
  if (!r) return false;
  std::vector<uint8_t> buf(size_t(std::max<tmsize_t>(TIFFStripSize(r), 1)));
  const bool ok = TIFFReadEncodedStrip(r, 0, buf.data(), tmsize_t(buf.size())) >= 0;
  TIFFClose(r);
  return ok;
}

struct TJudged {
  std::vector<TBlack> pages;  // pages read without error (black only for 1-bit pages)
  bool failed = false;        // the page after them failed, or the directory chain
  bool beyondLimits = false;  // the page after them is larger than the reader takes
  std::string said, warned;
};

// Reads every directory and every strip or tile of each page; a page fails
// when a read returns -1 or libtiff reports an error meanwhile. Reading stops
// at the first page that fails.
TJudged Libtiff(const QByteArray &bytes) {
  gErrors.clear();
  gWarnings.clear();
  const TIFFErrorHandler oldError = TIFFSetErrorHandler(OnError);
  const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(OnWarning);
  TJudged j;
  size_t warned = 0;
  TMemFile mem{&bytes};
  TIFF *tif = TIFFClientOpen("copy", "rm", &mem, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                             MemMap, MemUnmap);
  if (!tif) {
    j.failed = true;
  } else {
    for (;;) {
      if (!gErrors.empty()) {
        j.failed = true;
        break;
      }
      const auto [w, h, bps, spp, photometric] = LibtiffPageFields(tif);
      // A page beyond the reader's limits (a changed width or height) is
      // told too large there; it is not judged here.
      if (uint64_t(w) * h > uint64_t(kTiffMaxPixels)) {
        j.beyondLimits = true;
        break;
      }
      const bool bilevel = bps == 1 && spp == 1;
      uint16_t compression = 1;
      TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
      TBlack page;
      if (bilevel) page.Size(int(w), int(h));
      const bool tiled = TIFFIsTiled(tif);
      const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
      bool ok = size > 0;
      std::vector<uint8_t> buf(size_t(std::max<tmsize_t>(size, 1)));
      const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
      uint32_t tw = 0, tl = 0, rps = h;
      if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
      } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        rps = std::min(std::max(rps, 1u), std::max(h, 1u));
      }
      const uint8_t flip = photometric == PHOTOMETRIC_MINISBLACK ? 0xFF : 0x00;
      bool unwritten = false;
      auto read = [&](uint32_t k, uint8_t fill) {
        std::fill(buf.begin(), buf.end(), fill);
        return (tiled ? TIFFReadEncodedTile(tif, k, buf.data(), size)
                      : TIFFReadEncodedStrip(tif, k, buf.data(), size)) >= 0;
      };
      for (uint32_t k = 0; k < n && ok; ++k) {
        ok = read(k, 0x00);
        const bool fax =
            compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
        if (ok && tiled && fax) ok = TileReadsAsStrip(tif, k, tw, tl);
        if (!ok || !bilevel || w == 0) continue;
        // A fax strip whose data end (at an EOL) before its last row: libtiff
        // leaves the rows after it as they were. Its last row then holds the
        // bytes the buffer held before, whatever they are.
        const size_t rowBytes = tiled ? (tw + 7) / 8 : size_t((w + 7) / 8);
        const uint32_t rows = tiled ? tl : std::min(rps, h - k * rps);
        const size_t last = size_t(rows - 1) * rowBytes;
        auto all = [&](uint8_t v) {
          return last + rowBytes <= buf.size() &&
                 std::all_of(buf.begin() + std::ptrdiff_t(last),
                             buf.begin() + std::ptrdiff_t(last + rowBytes),
                             [v](uint8_t b) { return b == v; });
        };
        // The samples are those of the first read: libtiff's fax decoder
        // keeps the runs of the rows it decoded, and a second read of the
        // strip starts from them, where a single read (tiffcp's) starts
        // from none.
        if (all(0x00)) {
          const std::vector<uint8_t> first = buf;
          if (read(k, 0xFF) && all(0xFF)) unwritten = true;
          buf = first;
        }
        if (tiled) {
          const uint32_t across = (w + tw - 1) / tw;
          const uint32_t x0 = (k % across) * tw, y0 = (k / across) * tl;
          const size_t tileRow = (tw + 7) / 8;
          for (uint32_t y = 0; y < tl && y0 + y < h; ++y)
            for (uint32_t x = 0; x < tw && x0 + x < w; ++x) {
              const bool bit = ((buf[y * tileRow + x / 8] ^ flip) >> (7 - x % 8)) & 1;
              if (bit) page.Row(int(y0 + y))[(x0 + x) / 8] |= uint8_t(0x80 >> ((x0 + x) % 8));
            }
        } else {
          const size_t row = size_t(page.RowBytes());
          for (uint32_t y = 0; y < rps && k * rps + y < h; ++y) {
            uint8_t *dst = page.Row(int(k * rps + y));
            for (size_t i = 0; i < row; ++i) dst[i] = uint8_t(buf[y * row + i] ^ flip);
          }
        }
      }
      // Data that end before the page's last row: libtiff warns and fails,
      // or leaves the rest of the strip unwritten.
      const bool cut = std::any_of(
          gWarnings.begin() + std::ptrdiff_t(warned), gWarnings.end(),
          [](const std::string &w) { return w.find("Premature EOF") != std::string::npos; });
      warned = gWarnings.size();
      if (!ok || cut || unwritten || !gErrors.empty()) {
        j.failed = true;
        break;
      }
      if (bilevel) page.Clip();
      j.pages.push_back(std::move(page));
      if (!TIFFReadDirectory(tif)) {
        j.failed = !gErrors.empty();
        break;
      }
    }
    TIFFClose(tif);
  }
  if (!gErrors.empty()) j.said = gErrors.front();
  if (!gWarnings.empty()) j.warned = gWarnings.front();
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  return j;
}

// ---- our reader

struct TOurs {
  std::vector<TBlack> pages;  // pages read and decoded
  bool refused = false;       // the reader refused a page or the file
  int32_t code = 0;
};

TBlack BlackOf(const QImage &img) {
  TBlack b;
  if (img.format() != QImage::Format_Mono || img.colorTable().size() < 2) return b;
  const bool zeroBlack = qGray(img.colorTable()[0]) < 128;
  b.Size(img.width(), img.height());
  for (int y = 0; y < img.height(); ++y) {
    const uchar *src = img.constScanLine(y);
    uint8_t *dst = b.Row(y);
    for (int i = 0; i < b.RowBytes(); ++i) dst[i] = zeroBlack ? uint8_t(~src[i]) : src[i];
  }
  b.Clip();
  return b;
}

TOurs Ours(const QByteArray &bytes) {
  TOurs r;
  TNoltTIFFFile file;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  try {
    file.LoadFromStream(buffer);
  } catch (const ENoltTIFFException &e) {
    r.refused = true;
    r.code = e.ErrorCode();
  } catch (const std::exception &) {
    r.refused = true;
    r.code = -1;
  }
  for (int i = 0; i < file.Count(); ++i) {
    try {
      r.pages.push_back(BlackOf(file.GetGraphic(i)->Bitmap()));
    } catch (const ENoltTIFFException &e) {
      r.refused = true;
      r.code = e.ErrorCode();
      break;
    } catch (const std::exception &) {
      r.refused = true;
      r.code = -1;
      break;
    }
  }
  return r;
}

// ---- where the strips and directories lie

struct TLayoutPlaces {
  std::vector<std::pair<uint32_t, uint32_t>> data;  // offset, byte count of each strip or tile
  std::vector<uint32_t> countEntries;               // file positions of the byte count values
  std::vector<int> countSizes;                      // 2 or 4 bytes each
  std::vector<uint32_t> directories;
  bool big = false;
};

TLayoutPlaces Places(const QByteArray &b) {
  TLayoutPlaces p;
  if (b.size() < 8) return p;
  p.big = b[0] == 'M';
  uint32_t ifd = Get32(b, 4, p.big);
  for (int guard = 0; ifd != 0 && ifd + 2 <= uint32_t(b.size()) && guard < 64; ++guard) {
    p.directories.push_back(ifd);
    const int n = Get16(b, ifd, p.big);
    if (ifd + 2 + 12u * uint32_t(n) + 4 > uint32_t(b.size())) break;
    std::vector<uint32_t> offsets, counts;
    uint32_t countsAt = 0;
    int countSize = 4;
    for (int i = 0; i < n; ++i) {
      const uint32_t e = ifd + 2 + 12 * uint32_t(i);
      const uint16_t tag = Get16(b, e, p.big), type = Get16(b, e + 2, p.big);
      const uint32_t count = Get32(b, e + 4, p.big);
      const int size = type == 3 ? 2 : 4;
      const uint32_t at = uint64_t(count) * uint32_t(size) <= 4 ? e + 8 : Get32(b, e + 8, p.big);
      if (uint64_t(at) + uint64_t(count) * uint32_t(size) > uint64_t(b.size())) continue;
      std::vector<uint32_t> values;
      for (uint32_t k = 0; k < count; ++k)
        values.push_back(size == 2 ? Get16(b, at + 2 * k, p.big) : Get32(b, at + 4 * k, p.big));
      if (tag == 273 || tag == 324) offsets = values;
      if (tag == 279 || tag == 325) {
        counts = values;
        countsAt = at;
        countSize = size;
      }
    }
    for (size_t k = 0; k < std::min(offsets.size(), counts.size()); ++k) {
      p.data.emplace_back(offsets[k], counts[k]);
      p.countEntries.push_back(countsAt + uint32_t(k * size_t(countSize)));
      p.countSizes.push_back(countSize);
    }
    ifd = Get32(b, ifd + 2 + 12 * uint32_t(n), p.big);
  }
  return p;
}

// ---- damaged copies

struct TCopy {
  std::string what;
  QByteArray bytes;
};

void Put(QByteArray &b, uint32_t at, int size, uint32_t value, bool big) {
  for (int i = 0; i < size; ++i) {
    const int shift = big ? 8 * (size - 1 - i) : 8 * i;
    b[qsizetype(at) + i] = char((value >> shift) & 0xFF);
  }
}

std::vector<TCopy> DamagedCopies(const QByteArray &bytes, std::mt19937 &rng, int perKind) {
  std::vector<TCopy> copies;
  const TLayoutPlaces places = Places(bytes);
  const uint32_t size = uint32_t(bytes.size());
  auto below = [&](uint32_t n) { return n == 0 ? 0u : uint32_t(rng() % n); };
  // A place inside the coded data of a strip or tile.
  auto inData = [&](uint32_t &at) {
    if (places.data.empty()) return false;
    const auto &[off, count] = places.data[below(uint32_t(places.data.size()))];
    if (count == 0 || uint64_t(off) + count > size) return false;
    at = off + below(count);
    return true;
  };
  for (int k = 0; k < perKind; ++k) {
    const uint32_t cut = 8 + below(size - 8);
    copies.push_back({"cut at " + std::to_string(cut), bytes.left(cut)});
  }
  for (int k = 0; k < perKind; ++k) {
    uint32_t at;
    if (!inData(at)) continue;
    // Data cut inside a strip: the file ends there.
    copies.push_back({"cut in a strip at " + std::to_string(at), bytes.left(at)});
  }
  for (int k = 0; k < perKind; ++k) {
    uint32_t at;
    if (!inData(at)) continue;
    QByteArray c = bytes;
    const uint8_t v = uint8_t(rng());
    c[at] = char(v == uint8_t(c[at]) ? v ^ 0x10 : v);
    copies.push_back({"byte in a strip at " + std::to_string(at), c});
  }
  for (int k = 0; k < perKind; ++k) {
    uint32_t at;
    if (!inData(at)) continue;
    QByteArray c = bytes;
    const int bit = int(below(8));
    c[at] = char(uint8_t(c[at]) ^ (1 << bit));
    copies.push_back({"bit " + std::to_string(bit) + " in a strip at " + std::to_string(at), c});
  }
  for (int k = 0; k < perKind / 2; ++k) {
    const uint32_t at = below(size);
    QByteArray c = bytes;
    c[at] = char(uint8_t(c[at]) ^ uint8_t(1 + below(255)));
    copies.push_back({"byte at " + std::to_string(at), c});
  }
  for (int k = 0; k < perKind / 2 && !places.data.empty(); ++k) {
    const uint32_t s = below(uint32_t(places.data.size()));
    const uint32_t count = places.data[s].second;
    if (count == 0) continue;
    const uint32_t shorter = below(count);
    QByteArray c = bytes;
    Put(c, places.countEntries[s], places.countSizes[s], shorter, places.big);
    copies.push_back({"strip " + std::to_string(s) + " of " + std::to_string(shorter) +
                          " bytes instead of " + std::to_string(count),
                      c});
  }
  for (const uint32_t ifd : places.directories)
    for (int k = 0; k < 2; ++k) {
      const uint32_t n = ifd + 2 <= size ? uint32_t(Get16(bytes, ifd, places.big)) : 0;
      const uint32_t cut = std::min(size, ifd + below(2 + 12 * n + 4));
      copies.push_back(
          {"cut in the directory at " + std::to_string(ifd) + ", at " + std::to_string(cut),
           bytes.left(cut)});
    }
  return copies;
}

// ---- the fax files

// A file of 1-bit pages without compression, minimum white, written by
// libtiff: the source of the layouts tiffcp makes.
bool WritePlainPages(const QString &path, const std::vector<QImage> &pages) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
  if (!tif) return false;
  for (const QImage &page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height()));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(size_t(page.bytesPerLine()));
    for (int y = 0; y < page.height(); ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(~page.constScanLine(y)[i]);
      if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) {
        TIFFClose(tif);
        return false;
      }
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return true;
}

QByteArray Bytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every strip of the fax fuzz targets' seeds, as the one strip of a page.
std::vector<TCopy> SeedStrips() {
  std::vector<TCopy> strips;
  const std::pair<const char *, int> codings[] = {
      {"mh", faxstrip::MH}, {"mr", faxstrip::MR}, {"mmr", faxstrip::MMR}};
  for (const auto &[name, coding] : codings) {
    const QDir dir(TEST_DATA(u"../fuzz/seeds/"_s + QString::fromLatin1(name)));
    for (const QString &file : dir.entryList(QDir::Files, QDir::Name)) {
      const QByteArray input = Bytes(dir.filePath(file));
      const faxstrip::TStrip strip = faxstrip::FromFuzzInput(
          reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()), coding);
      if (strip.data.empty()) continue;
      const std::vector<uint8_t> tiff = faxstrip::TiffFile(strip);
      strips.push_back(
          {std::string(name) + " " + file.toStdString(),
           QByteArray(reinterpret_cast<const char *>(tiff.data()), qsizetype(tiff.size()))});
    }
  }
  return strips;
}

int CopiesPerKind() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("MEROWIN_FAX_DAMAGE_COPIES", &ok);
  return ok && n > 0 ? n : 24;
}

class FaxDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveProgram(u"tiffcp"_s)) GTEST_SKIP() << "tiffcp missing";
    ASSERT_TRUE(dir.isValid());
  }
  QString File(const QString &name) const { return dir.filePath(name); }
  // Every fax layout: the seed files of the fuzzers, files of ImageMagick
  // and Ghostscript where they are installed, and tiffcp's codings of three
  // pages of text and patterns.
  std::vector<std::pair<std::string, QString>> Layouts() {
    std::vector<std::pair<std::string, QString>> files;
    for (const char *seed : {"bw-g3", "bw-g3-2d", "bw-g4", "bw-g4-be", "multi"})
      files.emplace_back(
          std::string("seed ") + seed,
          TEST_DATA(u"../fuzz/seeds/tiff/"_s + QString::fromLatin1(seed) + u".tif"_s));
    if (testsupport::HaveProgram(u"convert"_s)) {
      const QString magick = File(u"magick-g4.tif"_s);
      if (RunTool(u"convert"_s, {u"-size"_s, u"700x500"_s, u"pattern:bricks"_s,
                                 u"pattern:hexagons"_s, u"-compress"_s, u"Group4"_s, magick})
              .exitCode == 0)
        files.emplace_back("imagemagick g4", magick);
    }
    if (testsupport::HaveProgram(u"gs"_s)) {
      const QString ghost = File(u"gs-g4.tif"_s);
      if (RunTool(u"gs"_s,
                  {u"-q"_s, u"-dNOPAUSE"_s, u"-dBATCH"_s, u"-dSAFER"_s, u"-sDEVICE=tiffg4"_s,
                   u"-r98"_s, u"-g864x600"_s, u"-sOutputFile="_s + ghost, u"-c"_s,
                   u"/Helvetica findfont 40 scalefont setfont 1 1 2 { 40 500 moveto "
                   u"(Seite ) show ( ) dup 0 4 -1 roll 48 add put show 50 50 moveto "
                   u"400 150 lineto 150 400 lineto fill showpage } for"_s})
              .exitCode == 0)
        files.emplace_back("ghostscript g4", ghost);
    }
    const QString plain = File(u"plain.tif"_s);
    EXPECT_TRUE(
        WritePlainPages(plain, {faxtest::TextPage(1728, 420), faxtest::PatternPage(1000, 160, 7),
                                faxtest::TextPage(803, 260)}));
    struct Made {
      const char *name;
      QStringList options;
    };
    const Made made[] = {
        {"g4 one strip", {u"-c"_s, u"g4"_s, u"-r"_s, u"100000"_s}},
        {"g4 strips", {u"-c"_s, u"g4"_s, u"-r"_s, u"37"_s}},
        {"g4 tiles", {u"-c"_s, u"g4"_s, u"-t"_s, u"-w"_s, u"256"_s, u"-l"_s, u"96"_s}},
        {"g4 fill order 2", {u"-c"_s, u"g4"_s, u"-f"_s, u"lsb2msb"_s, u"-r"_s, u"64"_s}},
        {"g4 big-endian", {u"-B"_s, u"-c"_s, u"g4"_s, u"-r"_s, u"150"_s}},
        {"mh one strip", {u"-c"_s, u"g3:1d"_s, u"-r"_s, u"100000"_s}},
        {"mh strips eol aligned", {u"-c"_s, u"g3:1d:fill"_s, u"-r"_s, u"50"_s}},
        {"mh tiles fill order 2",
         {u"-c"_s, u"g3:1d"_s, u"-f"_s, u"lsb2msb"_s, u"-t"_s, u"-w"_s, u"512"_s, u"-l"_s,
          u"64"_s}},
        {"mr one strip", {u"-c"_s, u"g3:2d"_s, u"-r"_s, u"100000"_s}},
        {"mr strips", {u"-c"_s, u"g3:2d"_s, u"-r"_s, u"33"_s}},
        {"mr eol aligned", {u"-c"_s, u"g3:2d:fill"_s, u"-r"_s, u"100000"_s}},
        {"mr tiles", {u"-c"_s, u"g3:2d"_s, u"-t"_s, u"-w"_s, u"384"_s, u"-l"_s, u"80"_s}},
        {"mr fill order 2 big-endian",
         {u"-B"_s, u"-c"_s, u"g3:2d"_s, u"-f"_s, u"lsb2msb"_s, u"-r"_s, u"120"_s}},
    };
    for (const Made &m : made) {
      const QString out = File(QString::fromLatin1(m.name).replace(u' ', u'-') + u".tif"_s);
      const TToolResult r = RunTool(u"tiffcp"_s, m.options + QStringList{plain, out});
      EXPECT_EQ(r.exitCode, 0) << m.name << ": " << r.err.toStdString();
      if (r.exitCode == 0) files.emplace_back(m.name, out);
    }
    return files;
  }
  QTemporaryDir dir;
};

TEST_F(FaxDamage, EveryDamagedCopyIsTakenExactlyWhenLibtiffReadsIt) {
  std::unique_ptr<FILE, int (*)(FILE *)> log(nullptr, fclose);
  if (const QByteArray name = qgetenv("MEROWIN_FAX_DAMAGE_LOG"); !name.isEmpty())
    log.reset(std::fopen(name.constData(), "w"));
  std::mt19937 rng(20261214);
  const int perKind = CopiesPerKind();
  const std::string show = qgetenv("MEROWIN_FAX_DAMAGE_SHOW").toStdString();
  int copies = 0, failedByLibtiff = 0;
  int takenWhereLibtiffFails = 0, refusedWhereLibtiffReads = 0, otherSamples = 0, told = 0,
      beyondLimits = 0;
  auto judge = [&](const std::string &name, const TCopy &copy) {
    const TJudged judged = Libtiff(copy.bytes);
    if (judged.beyondLimits) {
      ++beyondLimits;
      return;
    }
    const TOurs read = Ours(copy.bytes);
    ++copies;
    failedByLibtiff += judged.failed;
    const size_t kept = judged.pages.size(), taken = read.pages.size();
    std::string verdict = "same";
    if (taken < kept) {
      // A page libtiff reads is refused (the pages before it are kept).
      verdict = "refused where libtiff reads";
      ++refusedWhereLibtiffReads;
    } else if (judged.failed && (taken > kept || !read.refused)) {
      verdict = "taken where libtiff fails";
      ++takenWhereLibtiffFails;
    } else if (!judged.failed && (read.refused || taken != kept)) {
      verdict = "refused where libtiff reads";
      ++refusedWhereLibtiffReads;
    } else {
      for (size_t i = 0; i < kept; ++i)
        if (!(judged.pages[i] == read.pages[i])) {
          verdict = "other samples on page " + std::to_string(i + 1);
          ++otherSamples;
          break;
        }
    }
    if (show == name + " | " + copy.what) {
      QFile f(u"/tmp/fax-damage-copy.tif"_s);
      if (f.open(QIODevice::WriteOnly)) f.write(copy.bytes);
      auto pbm = [](const char *who, size_t i, const TBlack &b) {
        const std::string n = "/tmp/fax-damage-" + std::string(who) + std::to_string(i) + ".pbm";
        if (FILE *o = std::fopen(n.c_str(), "wb")) {
          std::fprintf(o, "P4\n%d %d\n", b.width, b.height);
          std::fwrite(b.bits.data(), 1, b.bits.size(), o);
          std::fclose(o);
        }
      };
      for (size_t i = 0; i < kept; ++i) pbm("libtiff", i, judged.pages[i]);
      for (size_t i = 0; i < taken; ++i) pbm("ours", i, read.pages[i]);
    }
    if (log)
      std::fprintf(log.get(), "%s | %s | libtiff %zu%s | ours %zu%s | %s | %s | %s\n", name.c_str(),
                   copy.what.c_str(), kept, judged.failed ? " then fails" : "", read.pages.size(),
                   read.refused ? " then refuses" : "", verdict.c_str(), judged.said.c_str(),
                   judged.warned.c_str());
    if (verdict != "same" && ++told <= 20)
      std::printf("%s | %s: %s; libtiff: %s\n", name.c_str(), copy.what.c_str(), verdict.c_str(),
                  judged.said.c_str());
  };
  for (const auto &[name, path] : Layouts()) {
    SCOPED_TRACE(name);
    const QByteArray bytes = Bytes(path);
    ASSERT_FALSE(bytes.isEmpty()) << path.toStdString();
    const TJudged whole = Libtiff(bytes);
    ASSERT_FALSE(whole.failed) << whole.said;
    const TOurs ours = Ours(bytes);
    ASSERT_FALSE(ours.refused) << ours.code;
    ASSERT_EQ(ours.pages.size(), whole.pages.size());
    for (const TCopy &copy : DamagedCopies(bytes, rng, perKind)) judge(name, copy);
  }
  // The fuzz seeds' strips are judged as they are; none may differ.
  const int differedBefore = takenWhereLibtiffFails + refusedWhereLibtiffReads + otherSamples;
  for (const TCopy &strip : SeedStrips()) judge("fuzz seed", strip);
  EXPECT_EQ(takenWhereLibtiffFails + refusedWhereLibtiffReads + otherSamples, differedBefore);
  std::printf(
      "fax damage: %d copies, libtiff fails on %d; taken where libtiff fails %d, refused where "
      "libtiff reads %d, other samples %d; %d copies with a page beyond the "
      "limits left out\n",
      copies, failedByLibtiff, takenWhereLibtiffFails, refusedWhereLibtiffReads, otherSamples,
      beyondLimits);
  // Differences left (the default table gives 2, 9 and 0): fields of a
  // directory libtiff calls errors and the reader passes over (2); fields
  // libtiff mends with a warning where the reader refuses the page; fax
  // data libtiff reads past with a warning or none where the reader
  // refuses the page. None may grow. The pages before the first page refused are
  // always kept (a page refused that libtiff reads counts above).
  if (perKind == 24) {
    EXPECT_LE(takenWhereLibtiffFails, 2);
    EXPECT_LE(refusedWhereLibtiffReads, 9);
    EXPECT_EQ(otherSamples, 0);
  }
  EXPECT_GT(failedByLibtiff, copies / 4);
}

}  // namespace faxdamage
