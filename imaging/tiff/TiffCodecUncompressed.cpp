/*
 * Holds the decode path shared by the whole-strip coders. TRowBufferDecoder::Decode works out how
 * many rows the bitmap can take and asks the subclass's DecodeStrip for at most that many whole
 * rows. It then undoes predictor 2 if asked and writes each row. The uncompressed coder writes raw
 * rows and reads raw bytes.
 */
#include "imaging/tiff/TiffCodecUncompressed.h"

#include <algorithm>
#include <vector>

#include "imaging/tiff/TiffCodecDeflate.h"

// For example, with a 100-row bitmap, FirstLine 90 and LineCount 16 give 10 rows, and FirstLine
// 120 gives 0.
int DecodableRows(int LineCount, TBaseScanlineProvider &Provider, int FirstLine) {
  if (!Provider.Bitmap() || FirstLine < 0) return 0;
  return std::max(0, std::min(LineCount, Provider.Bitmap()->height() - FirstLine));
}

void TRowBufferDecoder::Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
                               TBaseScanlineProvider &ScanlineProvider, int FirstLine) {
  const int64_t bpl = BytesPerLine();
  const int wanted = DecodableRows(LineCount, ScanlineProvider, FirstLine);
  if (bpl <= 0 || wanted <= 0) return;
  // A negative source size is passed as 0; the limit asks for exactly the rows that will be
  // stored.
  QByteArray data = DecodeStrip(Src, std::max<int64_t>(SrcSize, 0), wanted * bpl);
  auto *bytes = reinterpret_cast<uint8_t *>(data.data());
  // A trailing partial row is dropped: 2.5 rows of data store 2 rows.
  const int rows = int(std::min<int64_t>(wanted, data.size() / bpl));
  // Data that end before the strip's last row leave the page incomplete.
  if (rows < wanted) FDamaged = true;
  for (int i = 0; i < rows; ++i) {
    uint8_t *row = bytes + i * bpl;
    if (FHorzDiff) UndoHorizontalDifferencing(row, FWidth, FBitsPerPixel);
    WriteRow(row, FirstLine + i, ScanlineProvider);
  }
}

void TUncompressedEncoder::Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) {
  std::vector<uint8_t> row(static_cast<size_t>(BytesPerLine()));
  for (int y = 0; y < FHeight; ++y) {
    ReadRow(ScanlineProvider, y, row.data());
    Dest.write(reinterpret_cast<const char *>(row.data()), qint64(row.size()));
  }
}

QByteArray TUncompressedDecoder::DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) {
  // Any bytes past Limit are ignored.
  return QByteArray(reinterpret_cast<const char *>(Src), qsizetype(std::min(SrcSize, Limit)));
}
