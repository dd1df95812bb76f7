#pragma once
// Deflate coding of TIFF pages (compression 8 and the private value 32946),
// coded through zlib and decoded through libdeflate, and the horizontal
// differencing of TIFF predictor 2.
#include <QByteArray>

#include <cstdint>

// A zlib stream (header and Adler-32) at zlib's default level.
// Raises EMerowinError with zlib's message on failure.
QByteArray DeflateBytes(const uint8_t *src, int64_t size);
// Inflates a zlib stream into `limit` bytes, as libtiff decodes a strip or
// tile asked for whole: the stream must lie within the `size` bytes with its
// checksum right behind it and give every byte asked for; a stream that
// goes on beyond them is taken, its checksum unchecked, with the bytes
// libtiff gives: where its whole-strip decoding leaves a last match
// unwritten, those it decodes through zlib, and none (an error) where that
// cannot fill them either. A stream that ends early gives fewer bytes.
// Raises EMerowinError on data it cannot decode, a missing or wrong
// checksum, or a stream that does not end within the bytes.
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
