// libFuzzer target for the TIFF file reader: whatever the bytes, reading,
// decoding every page and writing the file again end in pages or in an
// exception, never in a fault of memory or a hang.
#include <QBuffer>

#include <cstdint>
#include <exception>

#include "imaging/tiff/TIFFImage.h"

namespace {

// Pages the fuzzer decodes: larger ones cost time without finding more.
constexpr int64_t kFuzzMaxPixels = 1 << 22;

void Exercise(QByteArray &data, bool again) {
  TNoltTIFFFile file;
  QBuffer in(&data);
  in.open(QIODevice::ReadOnly);
  try {
    file.LoadFromStream(in);
  } catch (const std::exception &) {
  }
  for (int i = 0; i < file.Count(); ++i) {
    const TImageProperties &p = file.GetGraphic(i)->ImageProperties();
    if (int64_t(p.Width) * p.Height > kFuzzMaxPixels) {
      file.Delete(i--);
      continue;
    }
    try {
      file.GetGraphic(i)->Bitmap();
    } catch (const std::exception &) {
    }
  }
  if (!again) return;
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  try {
    file.SaveToStream(buf);
  } catch (const std::exception &) {
    return;
  }
  Exercise(out, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  Exercise(bytes, true);
  return 0;
}
