#include "imaging/tiff/TiffCodecLzw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/Exceptions.h"

namespace {

constexpr int kClear = 256;
constexpr int kEOI = 257;
constexpr int kFirstCode = 258;
constexpr int kLastCode = 4094;

[[noreturn]] void Raise(const char *text) {
  throw EMerowinError(QString::fromLatin1(text));
}

// A table entry: the string of its prefix code plus one byte.
struct TEntry {
  int32_t Prefix;
  int32_t Length;
  uint8_t Last;
  uint8_t First;
};

}  // namespace

QByteArray LZWDecode(const uint8_t *src, int64_t size, int64_t limit) {
  QByteArray out;
  if (size < 0) size = 0;
  // Each code yields at most 4095 bytes from 9 bits or more.
  limit = std::min(limit, size * 8 / 9 * 4095 + 4095);
  if (limit <= 0) return out;
  std::vector<TEntry> table(kLastCode + 1);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = {-1, 1, uint8_t(i), uint8_t(i)};
  std::vector<uint8_t> buf;
  buf.reserve(size_t(std::min<int64_t>(limit, int64_t(1) << 20)));

  const int64_t totalBits = size * 8;
  int64_t bitPos = 0;
  int width = 9;
  int next = kFirstCode;
  int prev = 0;

  auto readCode = [&]() -> int {
    if (bitPos + width > totalBits) Raise("LZW stream overrun");
    int v = 0;
    for (int k = 0; k < width;) {
      const int64_t byte = bitPos >> 3;
      const int off = int(bitPos & 7);
      const int take = std::min(8 - off, width - k);
      const int bits = (src[byte] >> (8 - off - take)) & ((1 << take) - 1);
      v = (v << take) | bits;
      k += take;
      bitPos += take;
    }
    return v;
  };
  // Appends the string of a code (present in the table) to the output.
  auto output = [&](int code) {
    const int len = table[size_t(code)].Length;
    const size_t at = buf.size();
    buf.resize(at + size_t(len));
    for (int c = code, i = len - 1; i >= 0; --i) {
      buf[at + size_t(i)] = table[size_t(c)].Last;
      c = table[size_t(c)].Prefix;
    }
  };
  auto add = [&](int prefix, uint8_t last) {
    if (next > kLastCode) Raise("LZW too many codes");
    const TEntry &p = table[size_t(prefix)];
    table[size_t(next)] = {prefix, p.Length + 1, last, p.First};
    ++next;
    if (next == 511 || next == 1023 || next == 2047) {
      // One code early, as TIFF LZW requires; but when the input holds just
      // one more code of the present width and no wider one, its writer did
      // not widen.
      if (totalBits - bitPos != width) ++width;
    }
  };

  // The data begin with Clear: libtiff finds any other code not yet in
  // its table.
  bool cleared = false;
  while (int64_t(buf.size()) < limit) {
    const int code = readCode();
    if (!cleared && code != kClear && code != kEOI) Raise("LZW data without leading Clear");
    cleared = true;
    if (code == kEOI) break;
    if (code == kClear) {
      next = kFirstCode;
      width = 9;
      int first = readCode();
      while (first == kClear) first = readCode();  // Clear repeated, as libtiff reads it
      if (first == kEOI) break;
      if (first >= 256) Raise("LZW code out of bounds");
      output(first);
      prev = first;
      continue;
    }
    if (code < next) {
      if (code >= 256 && code < kFirstCode) Raise("LZW code out of bounds");
      output(code);
      add(prev, table[size_t(code)].First);
    } else if (code == next) {
      add(prev, table[size_t(prev)].First);
      output(code);
    } else {
      Raise("LZW code out of bounds");
    }
    prev = code;
  }
  const int64_t n = std::min<int64_t>(int64_t(buf.size()), limit);
  out = QByteArray(reinterpret_cast<const char *>(buf.data()), qsizetype(n));
  return out;
}

QByteArray TLZWDecoder::DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) {
  return LZWDecode(Src, SrcSize, Limit);
}
