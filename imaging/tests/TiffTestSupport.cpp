/*
 * Builds inputs for the TIFF tests and judges their outputs. It draws colour and grey pictures,
 * writes them as uncompressed TIFF files through libtiff, and reads files back through libtiff's
 * RGBA reader so that Compare can measure how far two images differ. RunTool runs outside programs
 * and FileBytes captures what a file object saves. TurnedSamples, Get16 and Get32 take raw samples
 * and file numbers apart for byte-level checks. Each libtiff handle opened here is closed before
 * its function returns.
 */
#include "TiffTestSupport.h"

#include <tiffio.h>

#include <QBuffer>
#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "imaging/tiff/TIFFImage.h"

namespace tifftest {

// Saving into an in-memory buffer gives the exact bytes the file would have, without writing to
// disk.
QByteArray FileBytes(TNoltTIFFFile &file) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  file.SaveToStream(buffer);
  return bytes;
}

TToolResult RunTool(const QString &program, const QStringList &args) {
  TToolResult r;
  QProcess p;
  p.start(program, args);
  // Waits up to two minutes. A program that fails to start or to finish in that time leaves
  // exitCode at -1 with no output.
  if (!p.waitForFinished(120000)) return r;
  // A crash counts as -1, so only a normal exit can report 0.
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

TPageFields LibtiffPageFields(TIFF *tif) {
  TPageFields f;
  // TIFFGetField writes nothing for a missing tag, which is what leaves the struct's zero defaults
  // in place.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
  return f;
}

QImage ColourPage(int w, int h) {
  QImage img(w, h, QImage::Format_BGR888);
  for (int y = 0; y < h; ++y) {
    uchar *row = img.scanLine(y);
    for (int x = 0; x < w; ++x) {
      // Format_BGR888 stores blue first, so px[2] is red.
      uchar *px = row + 3 * x;  // blue, green, red
      if (x < w / 4) {
        px[2] = 200, px[1] = 30, px[0] = 40;
      } else if (y < h / 4) {
        px[2] = px[1] = px[0] = 255;
      } else {
        // In the gradient area, red at x = w/2 is about 127. Blue stays between 64 and about 191,
        // never 0 or 255.
        px[2] = uchar(x * 255 / w);
        px[1] = uchar(y * 255 / h);
        px[0] = uchar((x + y) * 127 / (w + h) + 64);
      }
    }
  }
  return img;
}

QImage GreyPage(int w, int h) {
  QImage img(w, h, QImage::Format_Grayscale8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.scanLine(y)[x] = uchar(x < w / 3 ? 30 : (x * 7 + y * 3) % 256);
  return img;
}

QImage LibtiffRGBA(const QString &path, int dir) {
  // Passing null turns off libtiff's warning output for the whole process, not just for this file.
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) return {};
  // Pages are counted from 0. A missing page gives a null image, and the handle is still closed.
  if (!TIFFSetDirectory(tif, tdir_t(dir))) {
    TIFFClose(tif);
    return {};
  }
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster(size_t(w) * h);
  QImage img;
  // ORIENTATION_TOPLEFT puts the top row first in the raster. A zero return leaves the image null.
  if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    img = QImage(int(w), int(h), QImage::Format_RGB32);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t p = raster[size_t(y) * w + x];
        // The raster's colours are premultiplied, so adding 255 - alpha lays them on white. A
        // transparent black pixel becomes 255, opaque pixels are unchanged, and min caps the sum
        // at 255.
        const auto onWhite = [p](uint32_t c) { return int(std::min(c + 255 - TIFFGetA(p), 255u)); };
        img.setPixel(int(x), int(y),
                     qRgb(onWhite(TIFFGetR(p)), onWhite(TIFFGetG(p)), onWhite(TIFFGetB(p))));
      }
  }
  TIFFClose(tif);
  return img;
}

bool WriteLibtiffSource(const QString &path, const QImage &src, TSource kind, bool bigEndian) {
  // "wb" or "wl" picks big- or little-endian byte order for the file.
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), bigEndian ? "wb" : "wl");
  if (!tif) return false;
  const int w = src.width(), h = src.height();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // At least one row per strip, so several strips result: a height of 131 gives 43 rows each,
  // which makes 4 strips.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(1, h / 3)));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const QImage rgb = src.convertToFormat(QImage::Format_RGB32);
  // One row buffer serves every kind: three bytes per pixel plus slack is more than any of them
  // needs.
  std::vector<uint8_t> row(size_t(w) * 3 + 8);
  std::vector<uint16_t> map[3];
  switch (kind) {
    case TSource::Grey8:
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      break;
    case TSource::Rgb24:
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      break;
    case TSource::Palette8:
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      for (auto &m : map) m.resize(256);
      for (int i = 0; i < 256; ++i) {  // 3-3-2 bits of red, green, blue
        // Index bits are 3 red, 3 green and 2 blue. Levels are scaled to 16 bits by 257, so red
        // level 7 gives 252*257 = 64764 and blue level 3 gives 65535.
        map[0][size_t(i)] = uint16_t(((i >> 5) & 7) * 36 * 257);
        map[1][size_t(i)] = uint16_t(((i >> 2) & 7) * 36 * 257);
        map[2][size_t(i)] = uint16_t((i & 3) * 85 * 257);
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
      break;
    case TSource::Bilevel0:
    case TSource::Bilevel1:
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                   kind == TSource::Bilevel0 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
      break;
  }
  bool ok = true;
  for (int y = 0; y < h && ok; ++y) {
    // Zeroing each row matters for the 1-bit kinds, which only OR in their 1 bits.
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < w; ++x) {
      const QRgb c = rgb.pixel(x, y);
      switch (kind) {
        case TSource::Grey8:
          row[size_t(x)] = uint8_t(qGray(c));
          break;
        case TSource::Rgb24:
          row[size_t(3 * x)] = uint8_t(qRed(c));
          row[size_t(3 * x + 1)] = uint8_t(qGreen(c));
          row[size_t(3 * x + 2)] = uint8_t(qBlue(c));
          break;
        case TSource::Palette8:
          // Inverse of the map above: red 200 gives 200/36 = 5, blue 40 gives 40/85 = 0.
          row[size_t(x)] =
              uint8_t(((qRed(c) / 36) << 5) | ((qGreen(c) / 36) << 2) | (qBlue(c) / 85));
          break;
        case TSource::Bilevel0:
        case TSource::Bilevel1: {
          const bool black = qGray(c) < 128;
          // With photometric 0 (Bilevel0) black is stored as 1; with photometric 1 white is. Bits
          // go most significant first, so pixel x = 9 is bit 0x40 of byte 1.
          const bool one = kind == TSource::Bilevel0 ? black : !black;
          if (one) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
          break;
        }
      }
    }
    // A failed row ends the loop; the file is still closed and false is returned.
    ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

TDiff Compare(const QImage &a, const QImage &b) {
  TDiff d;
  // Different sizes or a null first image report 999, more than any real channel difference of
  // 255, so every tolerance check fails.
  if (a.size() != b.size() || a.isNull()) {
    d.max = 999;
    return d;
  }
  const QImage x = a.convertToFormat(QImage::Format_RGB32),
               y = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int r = 0; r < x.height(); ++r)
    for (int c = 0; c < x.width(); ++c) {
      const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
      for (int diff : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                       std::abs(qBlue(p) - qBlue(q))}) {
        d.max = std::max(d.max, diff);
        sum += diff;
      }
    }
  // The mean is taken over the three channels of every pixel.
  d.mean = sum / (3.0 * x.width() * x.height());
  return d;
}

QByteArray TurnedSamples(const QByteArray &samples, int width, int height, int pixelBits,
                         int planes) {
  // Each row is padded to whole bytes: 203 pixels of 1 bit give (203 + 7) / 8 = 26 bytes.
  const qsizetype rowBytes = (qsizetype(width) * pixelBits + 7) / 8;
  QByteArray out(samples.size(), '\0');
  // Bit 0 is the most significant bit of byte 0.
  auto bitAt = [&](qsizetype bit) { return (uchar(samples[bit >> 3]) >> (7 - (bit & 7))) & 1; };
  for (int plane = 0; plane < planes; ++plane)
    for (int y = 0; y < height; ++y) {
      // Positions are counted in bits. Row y of plane p starts at bit (p*height + y)*rowBytes*8,
      // and it lands on row height-1-y of the same plane.
      const qsizetype src = (qsizetype(plane) * height + y) * rowBytes * 8;
      const qsizetype dst = (qsizetype(plane) * height + (height - 1 - y)) * rowBytes * 8;
      for (int x = 0; x < width; ++x)
        for (int b = 0; b < pixelBits; ++b)
          if (bitAt(src + qsizetype(x) * pixelBits + b)) {
            // Pixel x moves to width-1-x, with its own bits kept in order. Only 1 bits are ORed
            // into the zeroed output, so padding bits stay 0.
            const qsizetype at = dst + qsizetype(width - 1 - x) * pixelBits + b;
            out[at >> 3] = char(uchar(out[at >> 3]) | (0x80 >> (at & 7)));
          }
    }
  return out;
}

uint16_t Get16(const QByteArray &b, qint64 at, bool big) {
  // A read that would pass either end of the array returns 0 instead.
  if (at < 0 || at + 2 > b.size()) return 0;
  const auto *p = reinterpret_cast<const uchar *>(b.constData()) + at;
  return big ? qFromBigEndian<uint16_t>(p) : qFromLittleEndian<uint16_t>(p);
}

uint32_t Get32(const QByteArray &b, qint64 at, bool big) {
  // Same bounds rule as Get16, for four bytes.
  if (at < 0 || at + 4 > b.size()) return 0;
  const auto *p = reinterpret_cast<const uchar *>(b.constData()) + at;
  return big ? qFromBigEndian<uint32_t>(p) : qFromLittleEndian<uint32_t>(p);
}

}  // namespace tifftest
