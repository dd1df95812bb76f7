#pragma once
// PackBits coding of TIFF pages (compression 32773). Runs never cross rows.
#include <QByteArray>

#include <cstdint>

// Appends the PackBits coding of one row of n bytes to `out`.
void PackBitsEncodeRow(const uint8_t *row, int n, QByteArray &out);
// Decodes `srcSize` bytes into `out` until it holds `outSize` bytes or the
// input ends; returns the bytes produced. Never writes past `outSize`.
int64_t PackBitsDecode(const uint8_t *src, int64_t srcSize, uint8_t *out, int64_t outSize);

#include "imaging/tiff/TiffCodecUncompressed.h"

class TPackBitEncoder : public TEncoder {
 public:
  using TEncoder::TEncoder;
  void Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) override;
};

// Rows that the data do not reach are stored as zero bytes.
class TPackBitDecoder : public TRowBufferDecoder {
 public:
  using TRowBufferDecoder::TRowBufferDecoder;

 protected:
  QByteArray DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) override;
};
