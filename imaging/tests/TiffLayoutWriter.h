#pragma once
// Pages in one sample layout, written by libtiff, for the TIFF file tests:
// any depth from 1 to 32 bits, any coding libtiff writes, strips or tiles,
// planes, either byte order.
#include <tiffio.h>

#include <QString>

#include <cstdint>
#include <functional>

namespace tifftest {

// How the samples of a page are laid out and coded (libtiff's values).
struct TWrittenLayout {
  uint16_t bps = 8, spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE, predictor = 1;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t format = SAMPLEFORMAT_UINT;
  uint16_t extra = 0;  // meaning of a sample beside the colour samples
  uint32_t tile = 0;   // tile side; 0: strips of 7 rows (16 for JPEG)
  bool bigEndian = false;
  bool profile = false;  // an ICC profile
  bool inks = false;     // InkSet and InkNames
  // SMinSampleValue and SMaxSampleValue (of floating-point numbers for
  // floating-point samples), as ImageMagick writes them.
  bool sampleRange = false;
};

// Sample `s` of pixel (x, y) of page `page` (the bits of a float for
// floating-point samples).
using TSampleOf = std::function<uint32_t(int x, int y, int s, int page)>;

// Writes `pages` pages of width x height in the layout, at 150 dpi, a
// palette page with a colour map of its own; YCbCr pages are handed to
// libtiff as RGB. False when libtiff fails.
bool WriteLayoutPages(const QString &path, const TWrittenLayout &c, int width, int height,
                      int pages, const TSampleOf &sample);

}  // namespace tifftest
