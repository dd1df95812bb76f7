// libFuzzer target for turning and saving TIFF pages: a file the reader
// reads whole has every page turned by 180 degrees (or left as it is where
// the turn is refused) and is saved; the program then opens the file it
// saved, every page it showed before showing again, turned (a JPEG page
// coded anew within its loss). Anything else aborts, so that libFuzzer
// keeps the input.
#include <QBuffer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "imaging/tiff/TIFFImage.h"

namespace {

// Decoded memory of one input: pages of a few million pixels, since every
// page is decoded, turned and coded again, then decoded once more within
// the time an input is given.
constexpr int64_t kFuzzDecodeLimit = int64_t(4) << 20;

[[noreturn]] void Fail(const char *what, int page) {
  std::fprintf(stderr, "turn and save: %s (page %d)\n", what, page);
  std::abort();
}

// Mean difference of the channels of two pictures of one size.
double MeanDifference(const QImage &a, const QImage &b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar *p = a.constScanLine(y), *q = b.constScanLine(y);
    for (qsizetype i = 0; i < a.bytesPerLine(); ++i) sum += std::abs(p[i] - q[i]);
  }
  return sum / double(a.bytesPerLine()) / std::max(a.height(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetTiffDecodeLimit(kFuzzDecodeLimit);
  QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  TNoltTIFFFile file;
  {
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    try {
      file.LoadFromStream(in);
    } catch (const std::exception &) {
      return 0;  // the viewer shows files it reads whole
    }
  }
  // What every page shows, and its turn.
  const int count = file.Count();
  const size_t pages = size_t(file.Count());
  std::vector<QImage> shown(pages);
  std::vector<bool> turned(pages), jpeg(pages);
  for (int i = 0; i < count; ++i) {
    TNoltTIFFGraphic &page = *file.GetGraphic(i);
    try {
      shown[size_t(i)] = page.Bitmap().convertToFormat(QImage::Format_RGB32);
    } catch (const std::exception &) {
    }
    try {
      page.Turn180();
      turned[size_t(i)] = true;
      jpeg[size_t(i)] = page.Compression() == TCompression::JPEG;
    } catch (const std::exception &) {
      // Refused: the page stays as it was.
      try {
        if (!shown[size_t(i)].isNull() &&
            page.Bitmap().convertToFormat(QImage::Format_RGB32) != shown[size_t(i)])
          Fail("a refused turn changed the page", i);
      } catch (const std::exception &) {
        Fail("a refused turn left a page that no longer shows", i);
      }
    }
  }
  QByteArray saved;
  {
    QBuffer out(&saved);
    out.open(QIODevice::WriteOnly);
    try {
      file.SaveToStream(out);
    } catch (const std::exception &) {
      return 0;  // a page this writer cannot write: nothing is written
    }
  }
  TNoltTIFFFile again;
  {
    QBuffer in(&saved);
    in.open(QIODevice::ReadOnly);
    try {
      again.LoadFromStream(in);
    } catch (const std::exception &) {
      Fail("the saved file is not read again", -1);
    }
  }
  if (again.Count() != count) Fail("the saved file holds other pages", -1);
  for (int i = 0; i < count; ++i) {
    if (shown[size_t(i)].isNull()) continue;
    QImage now;
    try {
      now = again.GetGraphic(i)->Bitmap().convertToFormat(QImage::Format_RGB32);
    } catch (const std::exception &) {
      Fail("a page shown before no longer shows", i);
    }
    const QImage want = turned[size_t(i)] ? shown[size_t(i)].mirrored(true, true) : shown[size_t(i)];
    if (now.size() != want.size()) Fail("a page changed its size", i);
    if (now != want && !(jpeg[size_t(i)] && MeanDifference(now, want) <= 8))
      Fail("a page shows other samples", i);
  }
  return 0;
}
