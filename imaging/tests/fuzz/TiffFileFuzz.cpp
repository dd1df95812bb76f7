// libFuzzer target for the TIFF file reader: whatever the bytes, reading,
// decoding every page and writing the file again end in pages or in an
// exception, never in a fault of memory or a hang.
#include <QBuffer>

#include <cstdint>
#include <exception>

#include "imaging/tiff/TIFFImage.h"

namespace {

// Decoded memory of one input: pages of any size are decoded up to this
// bound, beyond it the reader's memory error ends them.
constexpr int64_t kFuzzDecodeLimit = int64_t(128) << 20;

void Exercise(QByteArray &data, bool again) {
  TNoltTIFFFile file;
  QBuffer in(&data);
  in.open(QIODevice::ReadOnly);
  try {
    file.LoadFromStream(in);
  } catch (const std::exception &) {
  }
  for (int i = 0; i < file.Count(); ++i) {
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
  SetTiffDecodeLimit(kFuzzDecodeLimit);
  QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  Exercise(bytes, true);
  return 0;
}
