// libFuzzer target: one fax decoder (FAX_DECODER: 1 MH, 2 MR, 3 MMR) against
// libtiff, on the inputs of FaxDecodeFuzz (FaxStripFile.h).
//
// The strip becomes the only strip of a TIFF page, which libtiff reads. It
// reads the strip whole when it returns without an error, without a
// "Premature EOF" warning and with every row written (the strip is read
// twice, each time through a fresh handle into a buffer filled otherwise, so
// that rows it leaves unwritten show). Our decoder must take the strip
// exactly then, with libtiff's samples; otherwise the target aborts.
#include <QImage>

#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FaxStripFile.h"
#include "imaging/tiff/FaxCoders.h"

#if !defined(FAX_DECODER) || FAX_DECODER < 1 || FAX_DECODER > 3
#error "FAX_DECODER must be 1 (MH), 2 (MR) or 3 (MMR)"
#endif

namespace {

std::string gSaid;
bool gCut = false;
void OnError(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (gSaid.empty()) gSaid = text;
}
void OnWarning(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (std::strstr(text, "Premature EOF")) gCut = true;
}

// The strip's samples as libtiff decodes them into a buffer filled with
// `fill`, each row's bits beyond the width cleared; empty when the read
// fails.
std::vector<uint8_t> LibtiffSamples(const std::vector<uint8_t> &file, const faxstrip::TStrip &s,
                                    uint8_t fill) {
  const int fd = memfd_create("strip", 0);
  if (fd < 0) std::abort();
  if (write(fd, file.data(), file.size()) != ssize_t(file.size()) || lseek(fd, 0, SEEK_SET) != 0)
    std::abort();
  TIFF *tif = TIFFFdOpen(fd, "strip", "rm");
  if (!tif) {
    close(fd);
    return {};
  }
  const size_t rowBytes = size_t(s.width + 7) / 8;
  std::vector<uint8_t> buf(rowBytes * size_t(s.rows), fill);
  const bool read = TIFFStripSize(tif) == tmsize_t(buf.size()) &&
                    TIFFReadEncodedStrip(tif, 0, buf.data(), tmsize_t(buf.size())) >= 0;
  TIFFClose(tif);
  if (!read) return {};
  if (s.width % 8)
    for (size_t at = rowBytes - 1; at < buf.size(); at += rowBytes)
      buf[at] &= uint8_t(0xFF << (8 - s.width % 8));
  return buf;
}

// The samples our decoder wrote into the page, in the same form.
std::vector<uint8_t> OurSamples(const QImage &page, const faxstrip::TStrip &s) {
  const size_t rowBytes = size_t(s.width + 7) / 8;
  std::vector<uint8_t> out(rowBytes * size_t(s.rows));
  // The page keeps photometric 0 inverted (palette entry 0 black).
  const uint8_t flip = s.photometric == 0 ? 0xFF : 0x00;
  for (int y = 0; y < s.rows; ++y)
    for (size_t i = 0; i < rowBytes; ++i)
      out[size_t(y) * rowBytes + i] = page.constScanLine(y)[i] ^ flip;
  if (s.width % 8)
    for (size_t at = rowBytes - 1; at < out.size(); at += rowBytes)
      out[at] &= uint8_t(0xFF << (8 - s.width % 8));
  return out;
}

const char *const kCodings[] = {"", "MH", "MR", "MMR"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const faxstrip::TStrip strip = faxstrip::FromFuzzInput(data, size, FAX_DECODER);
  if (strip.data.empty()) return 0;

  TIFFSetErrorHandler(OnError);
  TIFFSetWarningHandler(OnWarning);
  gSaid.clear();
  gCut = false;
  const std::vector<uint8_t> file = faxstrip::TiffFile(strip);
  const std::vector<uint8_t> theirs = LibtiffSamples(file, strip, 0x00);
  const bool whole =
      !theirs.empty() && gSaid.empty() && !gCut && LibtiffSamples(file, strip, 0xFF) == theirs;

  QImage page(strip.width, strip.rows, QImage::Format_Mono);
  page.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  page.fill(0u);
  TScanlineProvider provider(&page);
  // The strip lies in memory of its own size, so that any read beyond it
  // shows.
  std::unique_ptr<uint8_t[]> coded(new uint8_t[strip.data.size()]);
  std::memcpy(coded.get(), strip.data.data(), strip.data.size());
  const std::unique_ptr<TDecoder> decoder =
      faxstrip::Decoder(FAX_DECODER, strip.width, strip.photometric, strip.fillOrder);
  decoder->Decode(coded.get(), int64_t(strip.data.size()), strip.rows, provider, 0);
  const bool taken = !decoder->Damaged();

  if (taken != whole) {
    const char *why = !gSaid.empty()   ? gSaid.c_str()
                      : gCut           ? "Premature EOF"
                      : theirs.empty() ? "read failed"
                                       : "rows left unwritten";
    std::fprintf(stderr, "%s strip, width %d, %d rows, fill order %d: ours %s it, libtiff %s%s\n",
                 kCodings[FAX_DECODER], strip.width, strip.rows, strip.fillOrder,
                 taken ? "takes" : "refuses",
                 whole ? "reads it whole" : "does not: ", whole ? "" : why);
    std::abort();
  }
  if (!taken) return 0;
  const std::vector<uint8_t> ours = OurSamples(page, strip);
  if (ours != theirs) {
    const size_t rowBytes = size_t(strip.width + 7) / 8;
    size_t at = 0;
    while (ours[at] == theirs[at]) ++at;
    std::fprintf(
        stderr,
        "%s strip, width %d, %d rows: other samples than libtiff's from row %zu, byte %zu on\n",
        kCodings[FAX_DECODER], strip.width, strip.rows, at / rowBytes, at % rowBytes);
    std::abort();
  }
  return 0;
}
