#pragma once
// Deflate coding of TIFF pages (compression 8 and the private value 32946)
// through zlib, and the horizontal differencing of TIFF predictor 2.
#include <QByteArray>

#include <cstdint>

// A zlib stream (header and Adler-32) at zlib's default level.
// Raises EMerowinError with zlib's message on failure.
QByteArray DeflateBytes(const uint8_t *src, int64_t size);
// Inflates a zlib stream into at most `limit` bytes. Once they are out, the
// stream is read on as far as its data go, as libtiff reads a strip: to its
// end and checksum, or to more data, which are not checked further; a stream
// the data end inside is read on into `behind` (bytes that follow the data,
// if any) and must end there. Raises EMerowinError with zlib's message on
// corrupt data, data that end before the bytes asked for, a checksum that
// does not match, or a stream that does not end within `behind`.
QByteArray InflateBytes(const uint8_t *src, int64_t size, int64_t limit,
                        const QByteArray &behind = QByteArray());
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
  // The bytes behind the strip decoded next (TStripItem::Behind).
  void SetBehind(const QByteArray &Bytes) { FBehind = Bytes; }

 protected:
  QByteArray DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) override;

 private:
  QByteArray FBehind;
};
