#include "imaging/tiff/TiffCodecDeflate.h"

#include <libdeflate.h>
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

// A stream that goes on beyond the `limit` bytes asked for, as libtiff takes
// it, its checksum unchecked. libtiff's whole-strip decoding (libdeflate)
// stops before a last match that crosses the limit; it may leave that
// match's bytes as its buffer held them (decoded into buffers filled
// otherwise, they differ). Where it leaves none, its bytes are the strip.
// Where it leaves some, the strip is libtiff's decoding through zlib (as it
// decodes row by row, and tiffcp copies): the stream's bytes, as long as the
// data fill the strip without reading beyond them; otherwise libtiff gives
// no samples there, and neither is a strip given here.
QByteArray StripOfLongerStream(libdeflate_decompressor *d, const uint8_t *src, size_t size,
                               size_t limit) {
  QByteArray out(qsizetype(limit), '\0'), other(qsizetype(limit), '\xff');
  libdeflate_zlib_decompress(d, src, size, out.data(), limit, nullptr);
  libdeflate_zlib_decompress(d, src, size, other.data(), limit, nullptr);
  if (out == other) return out;
  if (size > std::numeric_limits<uInt>::max() || limit > std::numeric_limits<uInt>::max())
    RaiseZlib(Z_BUF_ERROR, nullptr);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  z.next_in = const_cast<Bytef *>(src);
  z.avail_in = uInt(size);
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(limit);
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0) rc = inflate(&z, Z_PARTIAL_FLUSH);
  inflateEnd(&z);
  if (z.avail_out > 0) throw EMerowinError(QStringLiteral("invalid deflate data"));
  return out;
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

QByteArray InflateBytes(const uint8_t *src, int64_t size, int64_t limit) {
  QByteArray out;
  // Deflate expands by at most 1032:1; never reserve more than that.
  limit = std::min(limit, std::max<int64_t>(size, 0) * 1032 + 64);
  if (limit <= 0) return out;
  if (size < 0 || uint64_t(size) > std::numeric_limits<size_t>::max() ||
      uint64_t(limit) > uint64_t(std::numeric_limits<qsizetype>::max()))
    throw EMerowinError(QStringLiteral("invalid deflate data"));
  // One decompressor per thread, kept for the strips that follow.
  struct TDecompressor {
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    ~TDecompressor() { libdeflate_free_decompressor(d); }
  };
  thread_local TDecompressor decompressor;
  if (!decompressor.d) throw std::bad_alloc();
  // The whole strip at once, as libtiff decodes a strip or tile it is asked
  // for whole: the stream within the byte count, its checksum right behind
  // it. Data that go on beyond the bytes asked for are not read further.
  out.resize(qsizetype(limit));
  size_t produced = 0;
  const libdeflate_result rc = libdeflate_zlib_decompress(decompressor.d, src, size_t(size),
                                                          out.data(), size_t(limit), &produced);
  if (rc == LIBDEFLATE_INSUFFICIENT_SPACE)
    return StripOfLongerStream(decompressor.d, src, size_t(size), size_t(limit));
  if (rc != LIBDEFLATE_SUCCESS) throw EMerowinError(QStringLiteral("invalid deflate data"));
  out.resize(qsizetype(produced));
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
  return InflateBytes(Src, SrcSize, Limit);
}
