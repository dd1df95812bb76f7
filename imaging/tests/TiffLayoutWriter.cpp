/*
 * Writes a multi-page test TIFF through libtiff, one directory per page, in the layout that
 * TWrittenLayout describes. For each page it sets the layout tags, then optional tags (ICC
 * profile, ink names, sample range, colour map). A local fillRow lambda then packs the callback's
 * samples into rows, which go out as tiles or as strips of scanlines, one plane at a time. The
 * first failed libtiff call stops further writes, and the file is still closed.
 */
#include "TiffLayoutWriter.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tifftest {

bool WriteLayoutPages(const QString &path, const TWrittenLayout &c, int width, int height,
                      int pages, const TSampleOf &sample) {
  // The warning handler is cleared before TIFFOpen and restored by the destructor on every return
  // path, including the early false return.
  struct TQuiet {  // the legacy deflate code's notice
    TIFFErrorHandler old = TIFFSetWarningHandler(nullptr);
    ~TQuiet() { TIFFSetWarningHandler(old); }
  } quiet;
  // The second mode letter sets the file's byte order: b for big-endian, l for little-endian.
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), c.bigEndian ? "wb" : "wl");
  if (!tif) return false;
  bool ok = true;
  for (int page = 0; page < pages && ok; ++page) {
    const bool ycbcr = c.photometric == PHOTOMETRIC_YCBCR;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
    // SampleFormat and Predictor are written only when they differ from their defaults.
    if (c.format != SAMPLEFORMAT_UINT) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
    if (c.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
    // The pixel data stays RGB, and libtiff's JPEG codec does the conversion to YCbCr.
    if (ycbcr) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (c.extra) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &c.extra);
    QByteArray icc;
    if (c.profile) {
      // Gives 700 repeatable filler bytes, each below 251.
      for (int i = 0; i < 700; ++i) icc.append(char(i * 7 % 251));
      TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());
    }
    if (c.inks) {
      static const char names[] = "Cyan\0Magenta\0Yellow\0Black\0";
      TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
      // The count keeps each name's own NUL but drops the literal's final one: 27 bytes minus 1
      // gives 26.
      TIFFSetField(tif, TIFFTAG_INKNAMES, int(sizeof names - 1), names);
    }
    if (c.sampleRange) {
      TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 0.0);
      TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 1.0);
    }
    std::vector<uint16_t> map[3];
    if (c.photometric == PHOTOMETRIC_PALETTE) {
      // Each channel gets 2^bps entries, for example 256 entries for 8 bits. Values wrap modulo
      // 65536 through the uint16_t cast.
      for (auto &m : map) m.resize(size_t(1) << c.bps);
      for (size_t i = 0; i < map[0].size(); ++i) {
        map[0][i] = uint16_t(i * 4099 + 17);  // low bytes of their own
        map[1][i] = uint16_t(65535 - i * 3001);
        map[2][i] = uint16_t(i * 12345 + 999);
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    const bool planar = c.planar == PLANARCONFIG_SEPARATE;
    // For RGB with separate planes, unit is 1 and planes is 3. Contiguous RGB gives unit 3 and
    // planes 1.
    const int unit = planar ? 1 : c.spp, planes = planar ? c.spp : 1;
    auto fillRow = [&](std::vector<uint8_t> &row, int y, int plane, int x0, int w) {
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < w; ++x)
        for (int u = 0; u < unit; ++u) {
          const int s = planar ? plane : u;
          // Pixels past the right or bottom edge, such as tile padding, are written as 0.
          const uint32_t v = x0 + x < width && y < height ? sample(x0 + x, y, s, page) : 0;
          // Sub-byte samples are packed MSB-first. For bps 4 and x 3, the bit offset is 12: byte
          // 1, shift 8-4-4=0, so the low nibble.
          const size_t bit = (size_t(x) * unit + size_t(u)) * c.bps;
          if (c.bps == 32) {
            // Wide samples are copied in host byte order.
            std::memcpy(&row[bit / 8], &v, 4);
          } else if (c.bps == 16) {
            const uint16_t v16 = uint16_t(v);
            std::memcpy(&row[bit / 8], &v16, 2);
          } else {
            row[bit / 8] |= uint8_t(v << (8 - c.bps - int(bit % 8)));
          }
        }
    };
    if (c.tile) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, c.tile);
      std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
      const size_t rowBytes = size_t(TIFFTileRowSize(tif));
      std::vector<uint8_t> row(rowBytes + 8);
      for (int plane = 0; plane < planes; ++plane)
        for (uint32_t ty = 0; ty < uint32_t(height); ty += c.tile)
          for (uint32_t tx = 0; tx < uint32_t(width); tx += c.tile) {
            // Every tile row is filled, even rows past the image height.
            for (uint32_t y = 0; y < c.tile; ++y) {
              fillRow(row, int(ty + y), plane, int(tx), int(c.tile));
              std::memcpy(&tile[y * rowBytes], row.data(), rowBytes);
            }
            // Once ok is false, the && stops any further tile writes.
            ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, tsample_t(plane)) > 0;
          }
    } else {
      // JPEG gets 16 rows per strip, a multiple of its block height. Other codings use 7.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.compression == COMPRESSION_JPEG ? 16u : 7u);
      std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)) + 8);
      for (int plane = 0; plane < planes; ++plane)
        for (int y = 0; y < height; ++y) {
          fillRow(row, y, plane, 0, width);
          ok = ok && TIFFWriteScanline(tif, row.data(), uint32_t(y), tsample_t(plane)) == 1;
        }
    }
    // Finishes the page, so the next loop pass fills a fresh directory.
    ok = ok && TIFFWriteDirectory(tif);
  }
  // The file is closed on failure too.
  TIFFClose(tif);
  return ok;
}

}  // namespace tifftest
