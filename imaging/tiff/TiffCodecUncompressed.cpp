#include "imaging/tiff/TiffCodecUncompressed.h"

#include <algorithm>
#include <vector>

#include "imaging/tiff/TiffCodecDeflate.h"

int DecodableRows(int LineCount, TBaseScanlineProvider &Provider, int FirstLine) {
  if (!Provider.Bitmap() || FirstLine < 0) return 0;
  return std::max(0, std::min(LineCount, Provider.Bitmap()->height() - FirstLine));
}

void TRowBufferDecoder::StoreRows(uint8_t *data, int64_t size, int LineCount,
                                  TBaseScanlineProvider &Provider, int FirstLine, bool HorzDiff) {
  const int64_t bpl = BytesPerLine();
  if (bpl <= 0) return;
  const int rows =
      int(std::min<int64_t>(DecodableRows(LineCount, Provider, FirstLine), size / bpl));
  for (int i = 0; i < rows; ++i) {
    uint8_t *row = data + i * bpl;
    if (HorzDiff) UndoHorizontalDifferencing(row, FWidth, FBitsPerPixel);
    WriteRow(row, FirstLine + i, Provider);
  }
}

void TUncompressedEncoder::Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) {
  std::vector<uint8_t> row(static_cast<size_t>(BytesPerLine()));
  for (int y = 0; y < FHeight; ++y) {
    ReadRow(ScanlineProvider, y, row.data());
    Dest.write(reinterpret_cast<const char *>(row.data()), qint64(row.size()));
  }
}

void TUncompressedDecoder::Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
                                  TBaseScanlineProvider &ScanlineProvider, int FirstLine) {
  // WriteRow only reads the row: the strip itself is never changed.
  StoreRows(const_cast<uint8_t *>(Src), SrcSize, LineCount, ScanlineProvider, FirstLine, false);
}
