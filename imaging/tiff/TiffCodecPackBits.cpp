/*
 * PackBits coding works row by row, so runs never span rows. The encoder emits literal runs and
 * repeat runs of up to 128 bytes each and flushes to the device at every 64 KiB or more. The
 * decoder fills a buffer of the requested size and truncates it to what was produced.
 */
#include "imaging/tiff/TiffCodecPackBits.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Each pass emits one packet. A header n of 0 or more is followed by n + 1 literal bytes; a
// negative header -k is followed by one byte to repeat k + 1 times. limit caps a run at 128 bytes.
void PackBitsEncodeRow(const uint8_t *row, int n, QByteArray &out) {
  int i = 0;
  while (i < n) {
    const int s = i;
    const int limit = std::min(s + 127, n - 1);
    // A lone last byte becomes a one-byte literal with header 0.
    if (s == n - 1) {
      out.append(char(0));
      out.append(char(row[s]));
      ++i;
    } else if (row[s] == row[s + 1]) {
      int p = s + 1;
      while (p < limit && row[p] == row[p + 1]) ++p;
      out.append(char(int8_t(s - p)));
      out.append(char(row[s]));
      i += p - s + 1;
    } else {
      int p = s + 1;
      while (p < limit && row[p] != row[p + 1]) ++p;
      out.append(char(p - s - 1));
      out.append(reinterpret_cast<const char *>(row + s), p - s);
      i += p - s;
    }
  }
}

// Header -128 is skipped as a no-op. A repeat with no byte left ends decoding, and a literal is
// cut to the input left; in still moves past the whole run, so the loop ends.
int64_t PackBitsDecode(const uint8_t *src, int64_t srcSize, uint8_t *out, int64_t outSize) {
  int64_t in = 0, done = 0;
  while (done < outSize && in < srcSize) {
    const int h = int8_t(src[in++]);
    if (h < 0 && h != -128) {
      if (in >= srcSize) break;
      const int64_t n = std::min<int64_t>(1 - h, outSize - done);
      std::memset(out + done, src[in++], size_t(n));
      done += n;
    } else if (h >= 0) {
      const int64_t n = std::min({int64_t(h) + 1, outSize - done, srcSize - in});
      std::memcpy(out + done, src + in, size_t(n));
      done += n;
      in += h + 1;
    }
  }
  return done;
}

void TPackBitEncoder::Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) {
  const int bpl = BytesPerLine();
  std::vector<uint8_t> row(static_cast<size_t>(bpl));
  QByteArray out;
  for (int y = 0; y < FHeight; ++y) {
    ReadRow(ScanlineProvider, y, row.data());
    PackBitsEncodeRow(row.data(), bpl, out);
    if (out.size() >= 65536) {
      Dest.write(out);
      out.clear();
    }
  }
  Dest.write(out);
}

QByteArray TPackBitDecoder::DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) {
  // The buffer starts at Limit bytes and is truncated to the bytes decoded.
  QByteArray out(qsizetype(Limit), '\0');
  out.truncate(
      qsizetype(PackBitsDecode(Src, SrcSize, reinterpret_cast<uint8_t *>(out.data()), Limit)));
  return out;
}
