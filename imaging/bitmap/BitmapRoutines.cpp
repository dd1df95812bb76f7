/*
 * Converts, rescales and inspects QImage page bitmaps in terms of TPixelFormat, which
 * PixelFormatOf and ImageFormatOf translate to and from QImage formats. A routine that rebuilds an
 * image first copies it, then makes a white canvas with ResetBitmap and draws the copy onto that
 * canvas. StretchCopy does the drawing for centring and scaling, Halftone for reduction to a
 * black-and-white palette, and a plain conversion does it otherwise. Both drawing helpers write
 * only part of the canvas, so the white fill is what the rest of the page shows.
 * MonochromeAndWhiten halftones an RGB32 page and whitens it in one pass, while BitmapToGray and
 * IsColoredBitmap work per pixel layout.
 */
#include "imaging/bitmap/BitmapRoutines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The weights add up to 256, so white stays 255 and black stays 0; pure red (255,0,0) gives
// 77*255/256 = 76.
inline int Grey(int r, int g, int b) {
  return (77 * r + 150 * g + 29 * b) / 256;
}

// Only red is compared with the other two channels: (100,116,84) differs from red by exactly 16 on
// both sides and counts as grey, though green and blue lie 32 apart.
inline bool Colored(int r, int g, int b) {
  return std::abs(r - g) > 16 || std::abs(r - b) > 16;
}

// 8x8 ordered dither matrix (Bayer); a pixel turns black when its grey value
// lies below 4 x entry + 2, so black stays black, white stays white and every
// grey level gets its own share of black pixels.
constexpr uint8_t Bayer8[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// The black pixels of a row of any image: 1 where the pixel is dark.
void BlackRow(const QImage &img, int y, std::vector<uint8_t> &out) {
  const int w = img.width();
  out.assign(size_t(w), 0);
  // 1-bit rows are read bit by bit through the palette, so an image whose entry 0 is white still
  // reports its dark pixels; a missing entry keeps the default of 0 dark and 1 white.
  if (img.format() == QImage::Format_Mono || img.format() == QImage::Format_MonoLSB) {
    const QList<QRgb> table = img.colorTable();
    bool dark[2] = {true, false};
    for (int i = 0; i < 2 && i < table.size(); ++i) dark[i] = qGray(table[i]) < 128;
    const uchar *row = img.constScanLine(y);
    const bool lsb = img.format() == QImage::Format_MonoLSB;
    for (int x = 0; x < w; ++x) {
      // Format_Mono keeps the leftmost pixel in the high bit of each byte, MonoLSB in the low bit:
      // pixel 10 is bit 5 of byte 1 in Mono and bit 2 of byte 1 in MonoLSB.
      const int bit = lsb ? (row[x >> 3] >> (x & 7)) & 1 : (row[x >> 3] >> (7 - (x & 7))) & 1;
      out[size_t(x)] = dark[bit];
    }
    return;
  }
  // Every other format goes through pixel() and the library's grey value, dark below 128.
  for (int x = 0; x < w; ++x) out[size_t(x)] = qGray(img.pixel(x, y)) < 128;
}

// Draws `src` over `target` of `dst` (1 or 24 bits). Source pixels that a
// shrink drops are combined by AND, as the platform's default stretch mode
// (black on white) does: black lines of a squeezed page survive.
void StretchCopy(const QImage &src, QImage &dst, const QRect &target) {
  const int sw = src.width(), sh = src.height();
  const int tw = target.width(), th = target.height();
  // An empty source or target draws nothing and leaves the canvas as it was.
  if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return;
  // The destination is taken to be Format_Mono or else 3-byte BGR888, the two formats
  // ResetBitmapColored makes; the source is converted to BGR888 only in the colour case, so both
  // rows share one byte order.
  const bool mono = dst.format() == QImage::Format_Mono;
  const QImage src24 = mono ? QImage() : src.convertToFormat(QImage::Format_BGR888);
  std::vector<uint8_t> acc, row;
  std::vector<int> sx0(static_cast<size_t>(tw)), sx1(static_cast<size_t>(tw));
  for (int dx = 0; dx < tw; ++dx) {
    // Each target column dx covers source columns [sx0, sx1), at least one: shrinking 10 to 4
    // gives 0-2, 2-5, 5-7 and 7-10, while enlarging 2 to 4 uses column 0 twice, then column 1
    // twice.
    sx0[size_t(dx)] = int(int64_t(dx) * sw / tw);
    sx1[size_t(dx)] = std::max(sx0[size_t(dx)] + 1, int(int64_t(dx + 1) * sw / tw));
  }
  for (int dy = 0; dy < th; ++dy) {
    const int y = target.y() + dy;
    // Rows, and below them columns, that fall outside the canvas are skipped, so a target
    // rectangle may overhang it.
    if (y < 0 || y >= dst.height()) continue;
    const int sy0 = int(int64_t(dy) * sh / th);
    const int sy1 = std::max(sy0 + 1, int(int64_t(dy + 1) * sh / th));
    uchar *out = dst.scanLine(y);
    if (mono) {
      // A source column is black in acc when it is dark in any of the source rows folded into this
      // target row.
      acc.assign(size_t(sw), 0);
      for (int sy = sy0; sy < sy1; ++sy) {
        BlackRow(src, sy, row);
        for (int i = 0; i < sw; ++i) acc[size_t(i)] |= row[size_t(i)];
      }
      for (int dx = 0; dx < tw; ++dx) {
        const int x = target.x() + dx;
        if (x < 0 || x >= dst.width()) continue;
        bool black = false;
        // The target pixel turns black when any column of its span is black, so a one-pixel line
        // survives any shrink.
        for (int i = sx0[size_t(dx)]; i < sx1[size_t(dx)] && !black; ++i) black = acc[size_t(i)];
        const uchar mask = uchar(0x80 >> (x & 7));
        // Clearing the bit gives palette index 0, black as SetMonoPalette sets it; setting the bit
        // gives white.
        out[x >> 3] = black ? uchar(out[x >> 3] & ~mask) : uchar(out[x >> 3] | mask);
      }
    } else {
      // Each byte starts at 0xFF and is ANDed with every folded row and column, so the darkest
      // level of the block wins in each channel.
      acc.assign(size_t(sw) * 3, 0xFF);
      for (int sy = sy0; sy < sy1; ++sy) {
        const uchar *s = src24.constScanLine(sy);
        for (int i = 0; i < sw * 3; ++i) acc[size_t(i)] &= s[i];
      }
      for (int dx = 0; dx < tw; ++dx) {
        const int x = target.x() + dx;
        if (x < 0 || x >= dst.width()) continue;
        uchar px[3] = {0xFF, 0xFF, 0xFF};
        for (int i = sx0[size_t(dx)]; i < sx1[size_t(dx)]; ++i)
          for (int c = 0; c < 3; ++c) px[c] &= acc[size_t(i) * 3 + size_t(c)];
        // Both rows are BGR888, so the three bytes are copied across without reordering.
        std::memcpy(out + 3 * x, px, 3);
      }
    }
  }
}

// True when the n (at most 8) pixels are all opaque white; a full group is
// read as four 64-bit words.
inline bool AllPaper(const QRgb *p, int n) {
  // A full group is 32 bytes copied into four words; their AND is all ones only when all eight
  // pixels are 0xFFFFFFFF, which is opaque white whether the format is premultiplied or not.
  if (n == 8) {
    uint64_t q[4];
    std::memcpy(q, p, sizeof q);
    return (q[0] & q[1] & q[2] & q[3]) == ~uint64_t(0);
  }
  QRgb all = 0xFFFFFFFFu;
  for (int i = 0; i < n; ++i) all &= p[i];
  return all == 0xFFFFFFFFu;
}

// Halftones `src` into `dst` of the same size, which holds the
// black-and-white palette (1 bit, or 8 bits holding indexes 0 and 1).
void Halftone(const QImage &src, QImage &dst) {
  // Not premultiplied, so that every pixel shows its own colour whatever its
  // alpha. A 32-bit page is read as it is (a copy would be as large as the
  // page); its pixels with alpha are unpremultiplied one by one.
  const QImage::Format format = src.format();
  // These formats are scanned in place as QRgb words; any other format is converted to
  // non-premultiplied ARGB32 first.
  const bool direct = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                      format == QImage::Format_ARGB32_Premultiplied;
  const QImage rgb = direct ? src : src.convertToFormat(QImage::Format_ARGB32);
  const bool premultiplied = rgb.format() == QImage::Format_ARGB32_Premultiplied;
  // Only a premultiplied source has levels scaled down by alpha, and only pixels with alpha below
  // 255 need undoing.
  const auto colour = [premultiplied](QRgb p) {
    return premultiplied && qAlpha(p) != 255 ? qUnpremultiply(p) : p;
  };
  // A destination that is not Format_Mono is taken to hold one byte per pixel, with 0 for black
  // and 1 for white.
  const bool mono = dst.format() == QImage::Format_Mono;
  // A fax page is millions of pixels: the bounds are read once, and a 1-bit
  // row is written a byte of eight pixels at a time.
  const int w = std::min(dst.width(), rgb.width()), h = std::min(dst.height(), rgb.height());
  for (int y = 0; y < h; ++y) {
    const QRgb *s = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
    uchar *out = dst.scanLine(y);
    const uint8_t *bayer = Bayer8[y & 7];
    if (!mono) {
      for (int x = 0; x < w; ++x) {
        const QRgb p = colour(s[x]);
        // Grey 128 against entry 32 meets threshold 130 and turns black; against entry 31 it meets
        // threshold 126 and stays white. Grey 255 passes the largest threshold, 254, and grey 0
        // falls below the smallest, 2.
        out[x] = Grey(qRed(p), qGreen(p), qBlue(p)) < 4 * bayer[x & 7] + 2 ? 0 : 1;
      }
      continue;
    }
    // x0 stays a multiple of 8, so bayer[i] is the entry for column x0 + i.
    for (int x0 = 0; x0 < w; x0 += 8) {
      // For n = 3 the mask is 0xFF00 >> 3 = 0x1FE0, cut to 0xE0: the three high bits, which hold
      // the leftmost pixels in Format_Mono.
      const int n = std::min(8, w - x0);
      // Bits past the image's width keep what they held.
      const uchar written = uchar(0xFF00 >> n);
      // Most of a letter is paper: eight opaque whites at once.
      const bool paper = AllPaper(s + x0, n);
      // An all-paper group sets every written bit white and skips the per-pixel loop.
      uchar white = paper ? written : 0;
      for (int i = 0; i < n && !paper; ++i) {
        const QRgb p = colour(s[x0 + i]);
        if (Grey(qRed(p), qGreen(p), qBlue(p)) >= 4 * bayer[i] + 2) white |= uchar(0x80 >> i);
      }
      // Only the written bits are replaced; the bits of the last byte that lie past the width keep
      // their old value.
      out[x0 >> 3] = uchar((out[x0 >> 3] & ~written) | white);
    }
  }
}

}  // namespace

// A null image is pfDevice and any unlisted format is pfCustom; no QImage format yields pf4bit.
TPixelFormat PixelFormatOf(const QImage &Bitmap) {
  if (Bitmap.isNull()) return TPixelFormat::pfDevice;
  switch (Bitmap.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      return TPixelFormat::pf1bit;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
      return TPixelFormat::pf8bit;
    case QImage::Format_RGB555:
      return TPixelFormat::pf15bit;
    case QImage::Format_RGB16:
      return TPixelFormat::pf16bit;
    case QImage::Format_BGR888:
      return TPixelFormat::pf24bit;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      return TPixelFormat::pf32bit;
    default:
      return TPixelFormat::pfCustom;
  }
}

// The mapping does not invert exactly: pf4bit comes back from PixelFormatOf as pf8bit, and
// pfDevice and pfCustom come back as pf32bit.
QImage::Format ImageFormatOf(TPixelFormat PixelFormat) {
  switch (PixelFormat) {
    case TPixelFormat::pf1bit:
      return QImage::Format_Mono;
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit:
      return QImage::Format_Indexed8;
    case TPixelFormat::pf15bit:
      return QImage::Format_RGB555;
    case TPixelFormat::pf16bit:
      return QImage::Format_RGB16;
    case TPixelFormat::pf24bit:
      return QImage::Format_BGR888;
    case TPixelFormat::pf32bit:
      return QImage::Format_RGB32;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pfCustom:
    default:
      return QImage::Format_ARGB32_Premultiplied;
  }
}

bool IsMonochromeBitmap(const QImage &Bitmap) {
  return !Bitmap.isNull() && PixelFormatOf(Bitmap) == TPixelFormat::pf1bit;
}

QList<QRgb> CreateMonoPalette() {
  return {qRgb(0, 0, 0), qRgb(255, 255, 255)};
}

// Other formats keep their colours; an Indexed8 image gets only two entries, so its pixels must
// hold 0 or 1.
void SetMonoPalette(QImage &Bitmap) {
  if (Bitmap.format() == QImage::Format_Mono || Bitmap.format() == QImage::Format_MonoLSB ||
      Bitmap.format() == QImage::Format_Indexed8)
    Bitmap.setColorTable(CreateMonoPalette());
}

void ResetBitmap(QImage &Bitmap, TPixelFormat PixelFormat, uint16_t Width, uint16_t Height) {
  // A new image: nothing of the old content survives.
  QImage fresh(Width, Height, ImageFormatOf(PixelFormat));
  SetMonoPalette(fresh);
  // Index 1 is white in the mono palette, so indexed canvases are filled with that index rather
  // than with a colour.
  if (fresh.format() == QImage::Format_Mono || fresh.format() == QImage::Format_Indexed8)
    fresh.fill(1u);
  else
    fresh.fill(Qt::white);
  // The assignment replaces the image whole, so callers copy the old picture first when they still
  // need it.
  Bitmap = fresh;
}

void ResetBitmapColored(QImage &Bitmap, bool Colored, uint16_t Width, uint16_t Height) {
  ResetBitmap(Bitmap, Colored ? TPixelFormat::pf24bit : TPixelFormat::pf1bit, Width, Height);
}

void CenterBitmap(QImage &Bitmap, uint16_t Width, uint16_t Height, bool Force) {
  // Force redraws even at the same size, which moves any image that is not 1-bit onto a fresh
  // 24-bit canvas.
  if (!Force && Bitmap.width() == Width && Bitmap.height() == Height) return;
  int x = 0, y = 0, w = Width, h = Height;
  // On an axis where the image is smaller it is centred at its own size; on the other axis it
  // spans the whole canvas and is squeezed or stretched. A 100x300 image on 200x200 lands at x 50
  // with width 100, and at y 0 with height 200.
  if (Bitmap.width() < Width) {
    x = (Width - Bitmap.width()) / 2;
    w = Bitmap.width();
  }
  if (Bitmap.height() < Height) {
    y = (Height - Bitmap.height()) / 2;
    h = Bitmap.height();
  }
  const QImage copy = Bitmap;
  // Any source that is not 1-bit, grey 8-bit included, gets a 24-bit canvas.
  ResetBitmapColored(Bitmap, !IsMonochromeBitmap(copy), Width, Height);
  StretchCopy(copy, Bitmap, QRect(x, y, w, h));
}

void StretchBitmap(QImage &Bitmap, uint16_t Width, uint16_t Height) {
  if (Bitmap.width() == Width && Bitmap.height() == Height) return;
  const QImage copy = Bitmap;
  ResetBitmapColored(Bitmap, !IsMonochromeBitmap(copy), Width, Height);
  StretchCopy(copy, Bitmap, QRect(0, 0, Width, Height));
}

void ReducePixelFormat(QImage &Bitmap, TPixelFormat PixelFormat) {
  // Reduction goes only to a format earlier in the enum order. pfCustom sorts last, so a custom
  // image reduces to any format, while an equal or later request leaves the image alone.
  if (Bitmap.isNull() || PixelFormat >= PixelFormatOf(Bitmap)) return;
  const QImage copy = Bitmap;
  // ResetBitmap takes 16-bit sizes, so larger images are cropped to 65535 on each axis, by
  // Halftone's bounds or by copy() below.
  const int w = std::clamp(copy.width(), 0, 65535), h = std::clamp(copy.height(), 0, 65535);
  ResetBitmap(Bitmap, PixelFormat, uint16_t(w), uint16_t(h));
  switch (PixelFormat) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit:
      // Every indexed target, 4 bits included, becomes a two-entry palette filled by halftoning.
      Halftone(copy, Bitmap);
      break;
    default:
      // The white canvas from ResetBitmap is discarded and replaced by a straight conversion.
      Bitmap = copy.convertToFormat(ImageFormatOf(PixelFormat)).copy(0, 0, w, h);
      break;
  }
}

void BitmapToMonochrome(QImage &Bitmap) {
  ReducePixelFormat(Bitmap, TPixelFormat::pf1bit);
}

QImage MonochromeAndWhiten(QImage &Page) {
  // Pages of other formats, or pages too large for 16-bit sizes, take the general route and are
  // then filled white whole.
  if (Page.format() != QImage::Format_RGB32 || Page.width() > 65535 || Page.height() > 65535) {
    QImage mono = Page;
    BitmapToMonochrome(mono);
    Page.fill(Qt::white);
    return mono;
  }
  // Halftone's mono road on a page without alpha; only the groups of eight
  // that hold ink are written back, most of a letter is paper already.
  const int w = Page.width(), h = Page.height();
  QImage mono;
  ResetBitmap(mono, TPixelFormat::pf1bit, uint16_t(w), uint16_t(h));
  for (int y = 0; y < h; ++y) {
    QRgb *s = reinterpret_cast<QRgb *>(Page.scanLine(y));
    uchar *out = mono.scanLine(y);
    const uint8_t *bayer = Bayer8[y & 7];
    for (int x0 = 0; x0 < w; x0 += 8) {
      const int n = std::min(8, w - x0);
      const uchar written = uchar(0xFF00 >> n);
      // RGB32 stores every pixel with alpha 0xFF, so white reads as 0xFFFFFFFF; groups of pure
      // paper are left untouched in Page, and their bits stay white as ResetBitmap left them.
      if (AllPaper(s + x0, n)) {
        out[x0 >> 3] = uchar(out[x0 >> 3] | written);
        continue;
      }
      uchar white = 0;
      for (int i = 0; i < n; ++i) {
        const QRgb p = s[x0 + i];
        if (Grey(qRed(p), qGreen(p), qBlue(p)) >= 4 * bayer[i] + 2) white |= uchar(0x80 >> i);
        // Each pixel of a group with ink is copied before it is whitened, so after the loop the
        // whole page is white again.
        s[x0 + i] = 0xFFFFFFFFu;
      }
      out[x0 >> 3] = uchar((out[x0 >> 3] & ~written) | white);
    }
  }
  return mono;
}

namespace {

// Channels of 15-bit (5-5-5) and 16-bit (5-6-5) pixels; for 16 bits red and
// blue are doubled to the 6-bit scale of green.
struct TChannels {
  int R, G, B;
};
inline TChannels Channels555(uint16_t p) {
  return {(p >> 10) & 31, (p >> 5) & 31, p & 31};
}
inline TChannels Channels565(uint16_t p) {
  // Red and blue are doubled to 0-62 so that the grey weights see them on green's 0-63 scale.
  return {2 * (p >> 11), (p >> 5) & 63, 2 * (p & 31)};
}

// The 16-bit pixels of an image except 0x0000 and 0xFFFF, which stay as
// they are: `f` returns the new value.
template <class F>
void MapWords(QImage &img, F f) {
  // 0x0000 and 0xFFFF are black and white in both layouts and are skipped; 15-bit white with the
  // top bit clear, 0x7FFF, is still mapped, and maps to itself.
  for (int y = 0; y < img.height(); ++y) {
    auto *row = reinterpret_cast<uint16_t *>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if (row[x] != 0x0000 && row[x] != 0xFFFF) row[x] = f(row[x]);
  }
}

// True when `f` holds for one of those pixels.
template <class F>
bool AnyWord(const QImage &img, F f) {
  for (int y = 0; y < img.height(); ++y) {
    const auto *row = reinterpret_cast<const uint16_t *>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if (row[x] != 0x0000 && row[x] != 0xFFFF && f(row[x])) return true;
  }
  return false;
}

// The threshold of 16 is applied to 5- and 6-bit levels as they are, so a 15-bit pixel counts as
// coloured only when red differs from another channel by at least 17 of its 31 levels.
inline bool Colored(const TChannels &c) {
  return Colored(c.R, c.G, c.B);
}

// The colour of a 32-bit pixel as the picture shows it in 24 bits.
inline QRgb TrueColour(QRgb p, bool premultiplied) {
  return premultiplied ? qUnpremultiply(p) : p;
}

}  // namespace

void BitmapToGray(QImage &Bitmap) {
  switch (PixelFormatOf(Bitmap)) {
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
      QList<QRgb> table = Bitmap.colorTable();
      // An indexed image without a palette has nothing to grey; past 256 entries the table is cut
      // to what 8-bit indexes can reach.
      if (table.isEmpty()) return;
      if (table.size() > 256) table.resize(256);
      for (QRgb &c : table) {
        const int g = Grey(qRed(c), qGreen(c), qBlue(c));
        // Only the palette changes: the indexes still point at the same entries, now grey, with
        // alpha kept.
        c = qRgba(g, g, g, qAlpha(c));
      }
      Bitmap.setColorTable(table);
      return;
    }
    case TPixelFormat::pf15bit:
      MapWords(Bitmap, [](uint16_t p) {
        const TChannels c = Channels555(p);
        const int g = Grey(c.R, c.G, c.B);
        // The top bit, which the 5-5-5 colour does not use, is kept, and the 0-31 grey fills all
        // three channels.
        return uint16_t((p & 0x8000) | (g << 10) | (g << 5) | g);
      });
      return;
    case TPixelFormat::pf16bit:
      MapWords(Bitmap, [](uint16_t p) {
        const TChannels c = Channels565(p);
        const int g = Grey(c.R, c.G, c.B);
        // Grey is taken on the 0-63 scale and halved for the 5-bit red and blue: pure green
        // (0,63,0) gives 36, stored as red 18, green 36 and blue 18.
        return uint16_t(((g / 2) << 11) | (g << 5) | (g / 2));
      });
      return;
    case TPixelFormat::pf24bit:
      for (int y = 0; y < Bitmap.height(); ++y) {
        uchar *p = Bitmap.scanLine(y);
        for (int x = 0; x < Bitmap.width(); ++x, p += 3)
          p[0] = p[1] = p[2] = uchar(Grey(p[2], p[1], p[0]));
      }
      return;
    case TPixelFormat::pf32bit: {
      // Every pixel as in 24 bits; alpha stays as it was.
      const bool premultiplied = Bitmap.format() == QImage::Format_ARGB32_Premultiplied;
      for (int y = 0; y < Bitmap.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(Bitmap.scanLine(y));
        for (int x = 0; x < Bitmap.width(); ++x) {
          const QRgb c = TrueColour(row[x], premultiplied);
          const int g = Grey(qRed(c), qGreen(c), qBlue(c));
          const QRgb grey = qRgba(g, g, g, qAlpha(row[x]));
          // A premultiplied pixel is unpremultiplied, greyed and premultiplied again with its own
          // alpha.
          row[x] = premultiplied ? qPremultiply(grey) : grey;
        }
      }
      return;
    }
    case TPixelFormat::pfCustom:
      // Formats of other layouts: through their true colours.
      for (int y = 0; y < Bitmap.height(); ++y)
        for (int x = 0; x < Bitmap.width(); ++x) {
          // pixelColor and setPixelColor work on any format, one pixel at a time.
          const QColor c = Bitmap.pixelColor(x, y);
          const int g = Grey(c.red(), c.green(), c.blue());
          Bitmap.setPixelColor(x, y, QColor(g, g, g, c.alpha()));
        }
      return;
    // 1-bit and null images are left as they are.
    default:
      return;
  }
}

bool IsColoredBitmap(const QImage &Bitmap) {
  switch (PixelFormatOf(Bitmap)) {
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
      const QList<QRgb> table = Bitmap.colorTable();
      // Only the first 256 entries count, as many as 8-bit indexes reach.
      for (qsizetype i = 0; i < table.size() && i < 256; ++i)
        if (Colored(qRed(table[i]), qGreen(table[i]), qBlue(table[i]))) return true;
      return false;
    }
    case TPixelFormat::pf15bit:
      return AnyWord(Bitmap, [](uint16_t p) { return Colored(Channels555(p)); });
    case TPixelFormat::pf16bit:
      return AnyWord(Bitmap, [](uint16_t p) { return Colored(Channels565(p)); });
    case TPixelFormat::pf24bit:
      for (int y = 0; y < Bitmap.height(); ++y) {
        const uchar *p = Bitmap.constScanLine(y);
        for (int x = 0; x < Bitmap.width(); ++x, p += 3)
          if (Colored(p[2], p[1], p[0])) return true;
      }
      return false;
    case TPixelFormat::pf32bit: {
      const bool premultiplied = Bitmap.format() == QImage::Format_ARGB32_Premultiplied;
      for (int y = 0; y < Bitmap.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(Bitmap.constScanLine(y));
        for (int x = 0; x < Bitmap.width(); ++x) {
          const QRgb c = TrueColour(row[x], premultiplied);
          if (Colored(qRed(c), qGreen(c), qBlue(c))) return true;
        }
      }
      return false;
    }
    case TPixelFormat::pfCustom:
      for (int y = 0; y < Bitmap.height(); ++y)
        for (int x = 0; x < Bitmap.width(); ++x) {
          const QColor c = Bitmap.pixelColor(x, y);
          if (Colored(c.red(), c.green(), c.blue())) return true;
        }
      return false;
    // 1-bit and null images always answer false.
    default:
      return false;
  }
}

void RotateBitmap180(QImage &Bitmap) {
  // Mirroring both axes turns the image by 180 degrees.
  if (!Bitmap.isNull()) Bitmap = Bitmap.mirrored(true, true);
}

QImage PictureOnWhite(const QImage &Picture) {
  // A picture without alpha is returned unchanged, in its own format.
  if (!Picture.hasAlphaChannel()) return Picture;
  const QPixelFormat format = Picture.pixelFormat();
  const bool premultiplied = format.premultiplied() == QPixelFormat::Premultiplied;
  // An indexed picture is laid on white through its palette entries, taken as not premultiplied,
  // and then expanded to RGB32: LevelOnWhite(0, 128) is 127/255 + 127 = 127, and an opaque 255
  // stays 255.
  if (Picture.format() == QImage::Format_Indexed8) {
    QImage opaque = Picture;
    QList<QRgb> table = opaque.colorTable();
    for (QRgb &c : table) {
      const int a = qAlpha(c);
      c = qRgb(LevelOnWhite(qRed(c), a), LevelOnWhite(qGreen(c), a), LevelOnWhite(qBlue(c), a));
    }
    opaque.setColorTable(table);
    return opaque.convertToFormat(QImage::Format_RGB32);
  }
  QImage out(Picture.size(), QImage::Format_RGB32);
  // A failed allocation throws, while a null picture gives a null result with no rows to fill.
  if (out.isNull() && !Picture.isNull()) throw std::bad_alloc();
  // Channels deeper than 8 bits are laid on white in 16 bits and rounded only once, at the end.
  if (format.redSize() > 8) {
    // Deeper than 8 bits a channel: in 16 bits.
    const QImage src = Picture.convertToFormat(premultiplied ? QImage::Format_RGBA64_Premultiplied
                                                             : QImage::Format_RGBA64);
    // Level16OnWhite(0, 32768) is 32767 in 16 bits, which rounds to (32767 + 128) / 257 = 127.
    const auto level = premultiplied ? PremultipliedLevel16OnWhite : Level16OnWhite;
    for (int y = 0; y < src.height(); ++y) {
      const auto *in = reinterpret_cast<const QRgba64 *>(src.constScanLine(y));
      auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
      for (int x = 0; x < src.width(); ++x) {
        const QRgba64 p = in[x];
        line[x] = qRgb(level(p.red(), p.alpha()), level(p.green(), p.alpha()),
                       level(p.blue(), p.alpha()));
      }
    }
    return out;
  }
  // Other pictures are read as 8-bit ARGB32 with their premultiplication kept, so the matching
  // level function applies.
  const QImage src = Picture.convertToFormat(premultiplied ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_ARGB32);
  // A premultiplied level of 64 at alpha 128 gives min(64 + 127, 255) = 191.
  const auto level = premultiplied ? PremultipliedLevelOnWhite : LevelOnWhite;
  for (int y = 0; y < src.height(); ++y) {
    const auto *in = reinterpret_cast<const QRgb *>(src.constScanLine(y));
    auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < src.width(); ++x) {
      const QRgb p = in[x];
      line[x] =
          qRgb(level(qRed(p), qAlpha(p)), level(qGreen(p), qAlpha(p)), level(qBlue(p), qAlpha(p)));
    }
  }
  return out;
}
