// libFuzzer target for one fax decoder (FAX_DECODER: 1 MH, 2 MR, 3 MMR).
//
// The first four bytes choose width, row count, fill order and photometric
// interpretation; the rest is the strip (FaxStripFile.h). Whatever the strip holds, decoding
// must stay inside the bitmap, and the decoded page must survive a round trip
// through our encoder of the same kind.
#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FaxStripFile.h"
#include "imaging/tiff/FaxCoders.h"

#if !defined(FAX_DECODER) || FAX_DECODER < 1 || FAX_DECODER > 3
#error "FAX_DECODER must be 1 (MH), 2 (MR) or 3 (MMR)"
#endif

namespace {

std::unique_ptr<TEncoder> MakeEncoder(int width, int height) {
  switch (FAX_DECODER) {
    case 1:
      return std::make_unique<TOneDimensionalEncoder>(width, height, 1);
    case 2:
      return std::make_unique<TTwoDimensionalEncoder>(width, height, 1);
    default:
      return std::make_unique<TT6DimensionalEncoder>(width, height, 1);
  }
}

QImage Page(int width, int height) {
  QImage img(width, height, QImage::Format_Mono);
  img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  img.fill(1u);
  return img;
}

bool SamePixels(const QImage &a, const QImage &b) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (((a.constScanLine(y)[x >> 3] ^ b.constScanLine(y)[x >> 3]) >> (7 - (x & 7))) & 1)
        return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const faxstrip::TStrip input = faxstrip::FromFuzzInput(data, size, FAX_DECODER);
  if (input.width == 0) return 0;
  const int width = input.width, lines = input.rows, photometric = input.photometric;
  const uint8_t fillOrder = input.fillOrder;
  // The strip lies in memory of its own size, so that any read beyond it shows.
  const size_t n = input.data.size();
  std::unique_ptr<uint8_t[]> strip(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(strip.get(), input.data.data(), n);

  QImage page = Page(width, lines);
  TScanlineProvider provider(&page);
  faxstrip::Decoder(FAX_DECODER, width, photometric, fillOrder)
      ->Decode(strip.get(), int64_t(n), lines + 5, provider, 0);
  if (photometric != 0) return 0;

  QByteArray coded;
  QBuffer buf(&coded);
  buf.open(QIODevice::WriteOnly);
  TScanlineProvider source(&page);
  MakeEncoder(width, lines)->Encode(source, buf);
  QImage again = Page(width, lines);
  TScanlineProvider target(&again);
  faxstrip::Decoder(FAX_DECODER, width, 0, 1)
      ->Decode(reinterpret_cast<const uint8_t *>(coded.constData()), coded.size(), lines, target,
               0);
  if (!SamePixels(page, again)) std::abort();
  return 0;
}
