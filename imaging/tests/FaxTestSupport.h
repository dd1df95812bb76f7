#pragma once
// Helpers of the fax coder tests: page bitmaps, coding and decoding through
// our coders, and bit texts.
#include <QByteArray>
#include <QImage>
#include <QString>

#include "imaging/tiff/TIFFSupport.h"

namespace faxtest {

// A 1-bit page bitmap (palette entry 0 black, 1 white), all white.
QImage WhitePage(int width, int height);
// A 1728-pixel-wide page of printed text, 1 bit.
QImage TextPage(int width = 1728, int height = 2292);
// A 1-bit page with a reproducible pattern of runs of every length.
QImage PatternPage(int width, int height, unsigned seed);

QByteArray Encode(TCompression c, const QImage &page);
// Decodes a strip into a new 1-bit page of the given size, prefilled with
// `fill` bytes so that untouched rows can be seen.
QImage Decode(TCompression c, const QByteArray &strip, int width, int height, uint8_t fillOrder = 1,
              uint8_t fill = 0x00);

// "0101..." of the bits of `bytes`, first bit the most significant.
QString Bits(const QByteArray &bytes);
QByteArray ReverseBytes(const QByteArray &bytes);
// True when both 1-bit pages hold the same pixels (padding ignored).
bool SamePixels(const QImage &a, const QImage &b);

}  // namespace faxtest
