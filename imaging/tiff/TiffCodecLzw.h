#pragma once
// TIFF LZW decoding (compression 5; read only).
#include <QByteArray>

#include <cstdint>

// Decodes the LZW data of a strip. Decoding ends at the end-of-information
// code, or as soon as `limit` bytes are out. Raises EMerowinError with
// "LZW stream overrun", "LZW code out of bounds" or "LZW too many codes".
QByteArray LZWDecode(const uint8_t *src, int64_t size, int64_t limit);

#include "imaging/tiff/TiffCodecUncompressed.h"

// Created with HorzDiff (predictor 2) as optional fifth argument.
class TLZWDecoder : public TRowBufferDecoder {
 public:
  using TRowBufferDecoder::TRowBufferDecoder;

 protected:
  QByteArray DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) override;
};
