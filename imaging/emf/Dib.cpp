/*
 * Turns a device-independent bitmap, given as a header block and a separate pixel block, into a
 * 32-bit QImage. DibToImage reads a 12-byte core header or a header of 40 bytes or more, and hands
 * JPEG and PNG data to Qt. For other data it gathers bit-field masks and a colour table, then
 * checks that the pixel block can fill the bitmap before allocating any image memory. Rows are
 * converted one by one, with bottom-up rows flipped so the top row comes first. DecodeRle expands
 * RLE4/RLE8 into one index byte per pixel. Bad turns every malformed size into EEmfFormatError.
 */
#include "imaging/emf/Dib.h"

#include "imaging/emf/EmfFormat.h"

namespace emf {

namespace {

// The pixel-count cap: 8192 x 8192 is exactly 67,108,864 and still passes, while one pixel more
// fails.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

[[noreturn]] void Bad(const char *what) {
  throw EEmfFormatError(QString::fromLatin1(what));
}

struct Masks {
  uint32_t r = 0, g = 0, b = 0, a = 0;
};

// Counts the mask's trailing zero bits, for example 0x03E0 gives 5; an empty mask gives 0.
int ShiftOf(uint32_t mask) {
  if (!mask) return 0;
  int s = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Scales the masked field to 0..255: for mask 0x7C00 the shift is 10 and the maximum 31, so a
// field of 16 gives 16*255/31 = 131.
int Channel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  const int s = ShiftOf(mask);
  const uint32_t m = mask >> s;
  return int(((v & mask) >> s) * 255u / m);
}

// RLE-compressed bits into 8-bit indices (bottom-up rows).
QByteArray DecodeRle(const uchar *bits, uint32_t cbBits, int width, int height, bool rle4) {
  // Zero-filled, so pixels skipped by a delta or left after an early end read as index 0. put
  // drops writes outside the bitmap but still advances x.
  QByteArray out(qsizetype(width) * height, '\0');
  int x = 0, y = 0;
  uint32_t i = 0;
  auto put = [&](int v) {
    if (x < width && y < height) out[qsizetype(y) * width + x] = char(v);
    ++x;
  };
  // Each byte pair is either a run of n copies of c, or, when n is 0, an escape: 0 ends the line,
  // 1 ends the bitmap, 2 is a delta, and 3 or more starts an absolute run. RLE4 runs alternate
  // nibbles: n=5, c=0x12 gives 1,2,1,2,1.
  while (i + 1 < cbBits) {
    const int n = bits[i], c = bits[i + 1];
    i += 2;
    if (n > 0) {
      for (int k = 0; k < n; ++k) put(rle4 ? ((k & 1) ? (c & 15) : (c >> 4)) : c);
    } else if (c == 0) {
      x = 0;
      ++y;
    } else if (c == 1) {
      break;
    } else if (c == 2) {
      if (i + 1 >= cbBits) break;
      x += bits[i];
      y += bits[i + 1];
      i += 2;
    } else {
      // RLE4 packs two pixels per byte, so c=5 takes 3 bytes. The step is rounded up to an even
      // count, 4 here.
      const uint32_t bytes = rle4 ? (uint32_t(c) + 1) / 2 : uint32_t(c);
      if (i + bytes > cbBits) break;
      for (int k = 0; k < c; ++k)
        put(rle4 ? ((k & 1) ? (bits[i + k / 2] & 15) : (bits[i + k / 2] >> 4)) : bits[i + k]);
      i += (bytes + 1) & ~1u;
    }
    if (y >= height) break;
  }
  return out;
}

}  // namespace

bool DibSize(const uchar *bmi, uint32_t cbBmi, int32_t &width, int32_t &height) {
  if (!bmi || cbBmi < 12) return false;
  const uint32_t size = ReadU32(bmi);
  // A core header stores width as unsigned 16 bits and height as signed 16 bits; other headers
  // need 40 bytes in both the size field and the block.
  if (size == 12) {
    width = ReadU16(bmi + 4);
    height = ReadI16(bmi + 6);
    return true;
  }
  if (size < 40 || cbBmi < 40) return false;
  width = ReadI32(bmi + 4);
  height = ReadI32(bmi + 8);
  return true;
}

QImage DibToImage(const uchar *bmi, uint32_t cbBmi, const uchar *bits, uint32_t cbBits,
                  uint32_t usage, bool keepAlpha, const QVector<QRgb> &palette) {
  if (!bmi || cbBmi < 12) Bad("bitmap info missing");
  const uint32_t headerSize = ReadU32(bmi);
  if (headerSize > cbBmi) Bad("bitmap header larger than its block");
  int32_t width, height;
  uint32_t bpp, compression = 0, clrUsed = 0;
  bool core = false;
  if (headerSize == 12) {
    core = true;
    width = ReadU16(bmi + 4);
    height = ReadI16(bmi + 6);
    bpp = ReadU16(bmi + 10);
  } else if (headerSize >= 40) {
    width = ReadI32(bmi + 4);
    height = ReadI32(bmi + 8);
    bpp = ReadU16(bmi + 14);
    compression = ReadU32(bmi + 16);
    clrUsed = ReadU32(bmi + 32);
  } else {
    Bad("unknown bitmap header");
  }
  const bool topDown = height < 0;
  // The magnitude is taken in 64 bits so that negating INT32_MIN cannot overflow.
  const int64_t h64 = topDown ? -int64_t(height) : int64_t(height);
  if (width <= 0 || h64 <= 0) Bad("empty bitmap");
  if (uint64_t(width) * uint64_t(h64) > kMaxPixels) Bad("bitmap too large");
  const int w = width, h = int(h64);

  // Compressed images take their size and depth from the decoded data, so the bit-count and table
  // steps are skipped.
  if (compression == 4 || compression == 5) {  // JPEG, PNG
    if (!bits || cbBits == 0) Bad("bitmap bits missing");
    QImage img = QImage::fromData(bits, int(cbBits), compression == 4 ? "JPEG" : "PNG");
    if (img.isNull()) Bad("compressed bitmap not readable");
    return img.convertToFormat(keepAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  }
  if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
    Bad("unsupported bit count");

  // Colour table and masks.
  Masks masks;
  uint32_t tableOffset = headerSize;
  // Bit-field masks sit inside a V4/V5 header at offset 40, or else right after a 40-byte header,
  // which moves the colour table back by 12 or 16 bytes.
  if (compression == 3 || compression == 6) {
    if (headerSize >= 52) {
      masks.r = ReadU32(bmi + 40);
      masks.g = ReadU32(bmi + 44);
      masks.b = ReadU32(bmi + 48);
      if (headerSize >= 56) masks.a = ReadU32(bmi + 52);
    } else {
      const uint32_t n = compression == 6 ? 16 : 12;
      if (uint64_t(headerSize) + n > cbBmi) Bad("bit fields missing");
      masks.r = ReadU32(bmi + headerSize);
      masks.g = ReadU32(bmi + headerSize + 4);
      masks.b = ReadU32(bmi + headerSize + 8);
      if (n == 16) masks.a = ReadU32(bmi + headerSize + 12);
      tableOffset += n;
    }
  } else if (compression != 0 && !(compression == 1 && bpp == 8) &&
             !(compression == 2 && bpp == 4)) {
    Bad("unsupported compression");
  } else if (bpp == 16) {
    // Default masks: 5-5-5 for 16 bits, and the low three bytes for 32 bits, where alpha then
    // comes from the top byte.
    masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bpp == 32) {
    masks = {0xFF0000, 0xFF00, 0xFF, 0};
  }

  QVector<QRgb> table;
  if (bpp <= 8) {
    // The table always gets all 2^bpp entries, black past those supplied, so every pixel index has
    // a colour. It reads the fewest of clrUsed, the maximum, and the entries that fit in the
    // block.
    const uint32_t maxEntries = 1u << bpp;
    uint32_t entries = clrUsed ? std::min(clrUsed, maxEntries) : maxEntries;
    // Each entry is a 2-byte palette index for usage 1, a 3-byte triple for core headers, or 4
    // bytes otherwise, stored blue, green, red.
    const uint32_t entrySize = usage == 1 ? 2 : (core ? 3 : 4);
    const uint64_t available = cbBmi > tableOffset ? (cbBmi - tableOffset) / entrySize : 0;
    if (available < entries) entries = uint32_t(available);
    table.resize(int(maxEntries));
    for (uint32_t i = 0; i < maxEntries; ++i) table[int(i)] = qRgb(0, 0, 0);
    for (uint32_t i = 0; i < entries; ++i) {
      const uchar *e = bmi + tableOffset + i * entrySize;
      if (usage == 1) {
        const uint16_t index = ReadU16(e);
        if (!palette.isEmpty())
          table[int(i)] = palette[index % palette.size()];
        else
          table[int(i)] = qRgb(index & 255, index & 255, index & 255);
      } else {
        table[int(i)] = qRgb(e[2], e[1], e[0]);
      }
    }
  }

  // The data must be able to fill the bitmap before its memory is taken.
  const bool rle = compression == 1 || compression == 2;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, which gives (72+31)/32 = 3 words,
  // so 12 bytes.
  const uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
  if (rle) {
    if (!bits) Bad("bitmap bits missing");
    // A run codes at most 255 pixels in two bytes; skips aside, a bitmap far
    // larger than its data is not a picture.
    if (uint64_t(w) * uint64_t(h) > std::max<uint64_t>(uint64_t(cbBits) * 256, 1u << 20))
      Bad("compressed bitmap larger than its data allows");
  } else if (!bits || stride * uint64_t(h) > cbBits) {
    Bad("bitmap bits shorter than the bitmap");
  }

  // Alpha is kept only for 32-bit data with keepAlpha; every other depth is opaque.
  QImage img(w, h, keepAlpha && bpp == 32 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (img.isNull()) Bad("out of memory for bitmap");

  if (rle) {
    const QByteArray idx = DecodeRle(bits, cbBits, w, h, compression == 2);
    for (int y = 0; y < h; ++y) {
      auto *line = reinterpret_cast<QRgb *>(img.scanLine(topDown ? y : h - 1 - y));
      const uchar *src = reinterpret_cast<const uchar *>(idx.constData()) + qsizetype(y) * w;
      for (int x = 0; x < w; ++x) line[x] = table[src[x] % table.size()];
    }
    return img;
  }

  for (int y = 0; y < h; ++y) {
    const uchar *src = bits + stride * uint64_t(y);
    auto *line = reinterpret_cast<QRgb *>(img.scanLine(topDown ? y : h - 1 - y));
    switch (bpp) {
      case 1:
        // Bits are read from the most significant end first; at 4 bits the high nibble is the left
        // pixel.
        for (int x = 0; x < w; ++x) line[x] = table[(src[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        for (int x = 0; x < w; ++x) line[x] = table[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
        break;
      case 8:
        for (int x = 0; x < w; ++x) line[x] = table[src[x]];
        break;
      case 16:
        for (int x = 0; x < w; ++x) {
          const uint32_t v = ReadU16(src + 2 * x);
          line[x] = qRgb(Channel(v, masks.r), Channel(v, masks.g), Channel(v, masks.b));
        }
        break;
      case 24:
        for (int x = 0; x < w; ++x) line[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
        break;
      case 32:
        for (int x = 0; x < w; ++x) {
          const uint32_t v = ReadU32(src + 4 * x);
          // Alpha uses the alpha mask when one is given, else the top byte of the pixel.
          const int a = keepAlpha ? (masks.a ? Channel(v, masks.a) : int(v >> 24)) : 255;
          line[x] = qRgba(Channel(v, masks.r), Channel(v, masks.g), Channel(v, masks.b), a);
        }
        break;
    }
  }
  return img;
}

QImage DibTo24Bit(const QImage &image) {
  // Three bytes per pixel, so any alpha is dropped.
  return image.convertToFormat(QImage::Format_BGR888);
}

}  // namespace emf
