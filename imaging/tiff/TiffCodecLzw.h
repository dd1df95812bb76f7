#pragma once
// TIFF LZW decoding (compression 5; read only).
#include <QByteArray>

#include <cstdint>

// Decodes the LZW data of a strip. Decoding ends at the end-of-information
// code, or as soon as `limit` bytes are out. Raises EMerowinError with
// "LZW stream overrun", "LZW code out of bounds" or "LZW too many codes".
QByteArray LZWDecode(const uint8_t *src, int64_t size, int64_t limit);

#include "imaging/tiff/TiffCodecUncompressed.h"

// With HorzDiff, predictor 2 is undone per sample before each row is stored.
class TLZWDecoder : public TRowBufferDecoder {
 public:
  TLZWDecoder(int Width, int BitsPerPixel, int PhotometricInterpretation,
              PTiffColorTable ColorTable, bool HorzDiff = false)
      : TRowBufferDecoder(Width, BitsPerPixel, PhotometricInterpretation, ColorTable),
        FHorzDiff(HorzDiff) {}
  void Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
              TBaseScanlineProvider &ScanlineProvider, int FirstLine) override;

 protected:
  bool FHorzDiff;
};
