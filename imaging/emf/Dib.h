#pragma once
// Device-independent bitmaps (DIBs) as enhanced-metafile records carry them:
// a bitmap info (core, info, V4 or V5 header, bit fields, colour table) and
// the pixel bits. Every size is checked against the two blocks given.
#include <QImage>
#include <QVector>

#include <cstdint>

namespace emf {

// The image of the DIB at 32 bits per pixel (alpha kept for 32-bit DIBs when
// keepAlpha, else opaque), top row first whatever the DIB's row order. 1 to
// 32 bits, uncompressed, bit fields, RLE4/RLE8, JPEG and PNG. Usage 1
// (palette indices) reads the colour table as 16-bit indices into palette
// (grey ramp when empty). Raises EEmfFormatError when the blocks do not hold
// the bitmap.
QImage DibToImage(const uchar *bmi, uint32_t cbBmi, const uchar *bits, uint32_t cbBits,
                  uint32_t usage, bool keepAlpha = false,
                  const QVector<QRgb> &palette = QVector<QRgb>());

// Width and height of a DIB's header (height negative for top-down).
bool DibSize(const uchar *bmi, uint32_t cbBmi, int32_t &width, int32_t &height);

// The bitmap as the 24-bit copy that the grey conversion and the colour test
// of the bitmap routines work on.
QImage DibTo24Bit(const QImage &image);

}  // namespace emf
