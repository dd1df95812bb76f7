#pragma once
// Uncompressed TIFF pages (compression 1), and the row handling that the
// whole-strip coders (uncompressed, deflate, PackBits, LZW) share.
#include <QIODevice>

#include <cstdint>

#include "imaging/tiff/FaxCoders.h"

// Rows that a decoder may store from FirstLine on: at most LineCount, and
// never beyond the provider's bitmap.
int DecodableRows(int LineCount, TBaseScanlineProvider &Provider, int FirstLine);

// A decoder whose strip decodes into one buffer of whole rows, stored row by
// row with WriteRow after optional horizontal differencing.
class TRowBufferDecoder : public TDecoder {
 public:
  using TDecoder::TDecoder;

 protected:
  // Stores row i from data + i * BytesPerLine while i < LineCount and a whole
  // row remains.
  void StoreRows(uint8_t *data, int64_t size, int LineCount, TBaseScanlineProvider &Provider,
                 int FirstLine, bool HorzDiff);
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
  void Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
              TBaseScanlineProvider &ScanlineProvider, int FirstLine) override;
};
