#pragma once
// Deflate coding of TIFF pages (compression 8 and the private value 32946)
// through zlib, and the horizontal differencing of TIFF predictor 2.
#include <QByteArray>

#include <cstdint>

// A zlib stream (header and Adler-32) at zlib's default level.
// Raises EMerowinError with zlib's message on failure.
QByteArray DeflateBytes(const uint8_t *src, int64_t size);
// Inflates a zlib stream; stops as soon as `limit` bytes are out (the rest of
// the input is not looked at). Raises EMerowinError with zlib's message on
// corrupt or incomplete data.
QByteArray InflateBytes(const uint8_t *src, int64_t size, int64_t limit);
// Undoes horizontal differencing (predictor 2) on one row of `width` pixels
// in file order: every sample gets the same sample of the pixel before it
// added, modulo its size. Samples are of 8 bits for 8 or more bits per pixel
// (bitsPerPixel / 8 of them per pixel), else one of `bitsPerPixel` bits.
void UndoHorizontalDifferencing(uint8_t *row, int width, int bitsPerPixel);

#include "imaging/tiff/TiffCodecUncompressed.h"

// All rows in one zlib stream, without predictor.
class TZIPEncoder : public TEncoder {
 public:
  using TEncoder::TEncoder;
  void Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) override;
};

// Created with HorzDiff (predictor 2) as fifth argument.
class TZipDecoder : public TRowBufferDecoder {
 public:
  using TRowBufferDecoder::TRowBufferDecoder;

 protected:
  QByteArray DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) override;
};
