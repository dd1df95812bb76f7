#include "imaging/tiff/TiffCodecDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "foundation/Exceptions.h"

namespace {

[[noreturn]] void RaiseZlib(int code, const z_stream *z) {
  const char *msg = z && z->msg ? z->msg : zError(code);
  throw EMerowinError(QString::fromLatin1(msg));
}

}  // namespace

QByteArray DeflateBytes(const uint8_t *src, int64_t size) {
  if (size < 0 || uint64_t(size) > std::numeric_limits<uLong>::max())
    RaiseZlib(Z_BUF_ERROR, nullptr);
  uLongf bound = compressBound(uLong(size));
  QByteArray out(qsizetype(bound), Qt::Uninitialized);
  const int rc = compress2(reinterpret_cast<Bytef *>(out.data()), &bound, src, uLong(size),
                           Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) RaiseZlib(rc, nullptr);
  out.resize(qsizetype(bound));
  return out;
}

QByteArray InflateBytes(const uint8_t *src, int64_t size, int64_t limit, const QByteArray &behind) {
  QByteArray out;
  // Deflate expands by at most 1032:1; never reserve more than that.
  limit = std::min(limit, std::max<int64_t>(size, 0) * 1032 + 64);
  if (limit <= 0) return out;
  z_stream z{};
  int rc = inflateInit(&z);
  if (rc != Z_OK) RaiseZlib(rc, &z);
  struct End {
    z_stream *z;
    ~End() { inflateEnd(z); }
  } end{&z};
  out.resize(qsizetype(limit));
  const uint8_t *in = src;
  int64_t inLeft = std::max<int64_t>(size, 0);
  int64_t produced = 0;
  constexpr int64_t kChunk = int64_t(1) << 30;
  while (produced < limit) {
    if (z.avail_in == 0 && inLeft > 0) {
      const int64_t n = std::min(inLeft, kChunk);
      z.next_in = const_cast<Bytef *>(in);
      z.avail_in = uInt(n);
      in += n;
      inLeft -= n;
    }
    const int64_t want = std::min(limit - produced, kChunk);
    z.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
    z.avail_out = uInt(want);
    rc = inflate(&z, Z_NO_FLUSH);
    produced += want - int64_t(z.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) RaiseZlib(Z_BUF_ERROR, nullptr);
    if (rc != Z_OK && rc != Z_BUF_ERROR) RaiseZlib(rc, &z);
  }
  out.resize(qsizetype(produced));
  // Every byte asked for is there. The stream is read on as libtiff reads
  // it: to its end, whose checksum must match, or to more data, which are
  // not checked further. A stream the data end inside goes on into the
  // bytes behind them and must end there (its checksum may lie a byte or two
  // past a byte count).
  if (rc == Z_OK || rc == Z_BUF_ERROR) {
    auto step = [&](const uint8_t *next, int64_t n) {
      if (n > 0) {
        z.next_in = const_cast<Bytef *>(next);
        z.avail_in = uInt(std::min(n, kChunk));
      }
      Bytef more[64];
      z.next_out = more;
      z.avail_out = sizeof more;
      rc = inflate(&z, Z_NO_FLUSH);
      return z.avail_out < sizeof more;  // the stream goes on
    };
    if (step(z.avail_in == 0 ? in : nullptr, z.avail_in == 0 ? inLeft : 0)) return out;
    if (rc == Z_STREAM_END) return out;
    if (rc != Z_OK && rc != Z_BUF_ERROR) RaiseZlib(rc, &z);
    if (z.avail_in == 0 && !behind.isEmpty()) {
      if (step(reinterpret_cast<const uint8_t *>(behind.constData()), behind.size())) return out;
      if (rc == Z_STREAM_END) return out;
    }
    RaiseZlib(rc == Z_OK ? Z_BUF_ERROR : rc, rc == Z_OK || rc == Z_BUF_ERROR ? nullptr : &z);
  }
  return out;
}

void UndoHorizontalDifferencing(uint8_t *row, int width, int bitsPerPixel) {
  if (width <= 1 || bitsPerPixel <= 0) return;
  if (bitsPerPixel >= 8) {
    const int stride = bitsPerPixel / 8;
    const int64_t n = int64_t(width) * stride;
    for (int64_t i = stride; i < n; ++i) row[i] = uint8_t(row[i] + row[i - stride]);
    return;
  }
  // Sub-byte samples, first pixel in the most significant bits.
  const int bits = bitsPerPixel;
  const unsigned mask = (1u << bits) - 1;
  auto get = [&](int x) {
    const int bit = x * bits;
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
  };
  auto put = [&](int x, unsigned v) {
    const int bit = x * bits;
    const int shift = 8 - bits - (bit & 7);
    row[bit >> 3] = uint8_t((row[bit >> 3] & ~(mask << shift)) | ((v & mask) << shift));
  };
  unsigned prev = get(0);
  for (int x = 1; x < width; ++x) {
    prev = (get(x) + prev) & mask;
    put(x, prev);
  }
}

void TZIPEncoder::Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) {
  const int64_t bpl = BytesPerLine();
  std::vector<uint8_t> all(size_t(bpl * FHeight));
  for (int y = 0; y < FHeight; ++y) ReadRow(ScanlineProvider, y, all.data() + y * bpl);
  const QByteArray z = DeflateBytes(all.data(), int64_t(all.size()));
  Dest.write(z);
}

QByteArray TZipDecoder::DecodeStrip(const uint8_t *Src, int64_t SrcSize, int64_t Limit) {
  return InflateBytes(Src, SrcSize, Limit, FBehind);
}
