#pragma once
// Uncompressed TIFF pages (compression 1), and the row handling that the
// whole-strip coders (uncompressed, deflate, PackBits, LZW) share.
#include <QByteArray>
#include <QIODevice>

#include <cstdint>

#include "imaging/tiff/FaxCoders.h"

// Rows that a decoder may store from FirstLine on: at most LineCount, and
// never beyond the provider's bitmap.
int DecodableRows(int LineCount, TBaseScanlineProvider &Provider, int FirstLine);

// A decoder whose strip decodes into one buffer of whole rows: row i is
// stored from offset i * BytesPerLine with WriteRow while i < LineCount and a
// whole row remains; with HorzDiff, predictor 2 is undone per sample first.
class TRowBufferDecoder : public TDecoder {
 public:
  TRowBufferDecoder(int Width, int BitsPerPixel, int PhotometricInterpretation,
                    PTiffColorTable ColorTable, bool HorzDiff = false)
      : TDecoder(Width, BitsPerPixel, PhotometricInterpretation, ColorTable), FHorzDiff(HorzDiff) {}
  void Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
              TBaseScanlineProvider &ScanlineProvider, int FirstLine) override;

 protected:
  // The rows of the strip, at most `Limit` bytes of them.
  virtual QByteArray DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) = 0;

  bool FHorzDiff;
};

// Writes every row, BytesPerLine bytes each, one after the other.
class TUncompressedEncoder : public TEncoder {
 public:
  using TEncoder::TEncoder;
  void Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) override;
};

class TUncompressedDecoder : public TRowBufferDecoder {
 public:
  using TRowBufferDecoder::TRowBufferDecoder;

 protected:
  QByteArray DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) override;
};
