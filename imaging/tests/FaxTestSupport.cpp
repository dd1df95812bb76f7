/*
 * Builds bilevel test pages and runs the fax coders over them. Pages are Format_Mono images whose
 * palette index 0 is black and 1 is white, so a page starts blank from WhitePage and is drawn by
 * clearing bits. Encode and Decode choose the MH, MR or MMR coder class by TCompression and drive
 * it through a TScanlineProvider on the image. Bits, ReverseBytes and SamePixels let tests read
 * strips as bit strings and compare pages pixel by pixel.
 */
#include "FaxTestSupport.h"

#include <QBuffer>
#include <QFont>
#include <QPainter>

#include <cstring>
#include <memory>

#include "imaging/tiff/FaxCoders.h"

namespace faxtest {

QImage WhitePage(int width, int height) {
  QImage img(width, height, QImage::Format_Mono);
  // Index 0 is black, so fill(1) makes the page white and a cleared bit is a black pixel.
  img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  img.fill(1);
  return img;
}

// The text is drawn in RGB32 with antialiasing off, then every pixel whose grey value is below 128
// becomes a black bit of a mono page.
QImage TextPage(int width, int height) {
  QImage rgb(width, height, QImage::Format_RGB32);
  rgb.fill(Qt::white);
  {
    QPainter p(&rgb);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    QFont f(QStringLiteral("Liberation Serif"));
    f.setPixelSize(28);
    p.setFont(f);
    p.setPen(Qt::black);
    const QString line = QStringLiteral(
        "Sehr geehrte Damen und Herren, anbei erhalten Sie die Unterlagen zu Ihrem Auftrag 4711.");
    int y = 120;
    for (int i = 0; y < height - 200; ++i, y += 36)
      p.drawText(110, y, line.mid(i % 7) + QString::number(i));
    p.fillRect(110, 40, 600, 30, Qt::black);
    p.drawRect(100, 100, width - 200, height - 250);
  }
  QImage page = WhitePage(width, height);
  for (int y = 0; y < height; ++y) {
    const QRgb *src = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
    uchar *dst = page.scanLine(y);
    for (int x = 0; x < width; ++x)
      if (qGray(src[x]) < 128) dst[x >> 3] &= uchar(~(0x80 >> (x & 7)));
  }
  return page;
}

// A linear congruential generator driven by the seed fills the page. After the first row, about
// one row in three copies the row above and flips a single pixel. Every other row is alternating
// runs, 0 to 7 pixels long in 6 of 10 draws, 0 to 299 in 3 and 0 to 2999 in 1. A run of 0 only
// switches the colour.
QImage PatternPage(int width, int height, unsigned seed) {
  QImage page = WhitePage(width, height);
  unsigned s = seed;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return (s >> 16) & 0x7FFF;
  };
  for (int y = 0; y < height; ++y) {
    uchar *row = page.scanLine(y);
    if (y > 0 && next() % 3 == 0) {
      // Rows close to the one above, so that vertical modes show up.
      std::memcpy(row, page.constScanLine(y - 1), size_t(page.bytesPerLine()));
      const int x = int(next() % unsigned(width));
      row[x >> 3] ^= uchar(0x80 >> (x & 7));
      continue;
    }
    int x = 0;
    bool black = next() % 2;
    while (x < width) {
      const unsigned kind = next() % 10;
      int run = kind < 6 ? int(next() % 8) : kind < 9 ? int(next() % 300) : int(next() % 3000);
      // Runs are clipped so the last one ends exactly at the width.
      run = std::min(run, width - x);
      if (black)
        for (int i = x; i < x + run; ++i) row[i >> 3] &= uchar(~(0x80 >> (i & 7)));
      x += run;
      black = !black;
    }
  }
  return page;
}

QByteArray Encode(TCompression c, const QImage &page) {
  // The provider takes a non-const image pointer, while the page is passed in as const, so a local
  // copy is handed to it.
  QImage copy = page;
  TScanlineProvider provider(&copy);
  std::unique_ptr<TEncoder> enc;
  if (c == TCompression::MH)
    enc = std::make_unique<TOneDimensionalEncoder>(page.width(), page.height(), 1);
  else if (c == TCompression::MR)
    enc = std::make_unique<TTwoDimensionalEncoder>(page.width(), page.height(), 1);
  else
    enc = std::make_unique<TT6DimensionalEncoder>(page.width(), page.height(), 1);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  enc->Encode(provider, buf);
  return out;
}

QImage Decode(TCompression c, const QByteArray &strip, int width, int height, uint8_t fillOrder,
              uint8_t fill) {
  // Every byte is preset to fill, so rows the decoder never writes keep that value and can be told
  // apart from decoded rows.
  QImage page = WhitePage(width, height);
  for (int y = 0; y < height; ++y) std::memset(page.scanLine(y), fill, size_t(page.bytesPerLine()));
  TScanlineProvider provider(&page);
  std::unique_ptr<TDecoder> dec;
  // With 0 as the third argument, WriteRow inverts each row: a decoded 0xF0 is stored as 0x0F, so
  // decoded white ends up as the 1 bits of this palette.
  if (c == TCompression::MH)
    dec = std::make_unique<TOneDimensionalDecoder>(width, 1, 0, nullptr, fillOrder);
  else if (c == TCompression::MR)
    dec = std::make_unique<TTwoDimensionalDecoder>(width, 1, 0, nullptr, fillOrder);
  else
    dec = std::make_unique<TT6Decoder>(width, 1, 0, nullptr, fillOrder);
  dec->Decode(reinterpret_cast<const uint8_t *>(strip.constData()), strip.size(), height, provider,
              0);
  return page;
}

// Bits are read most significant first, so for fill order 1 the string follows the order in which
// the code words were written.
QString Bits(const QByteArray &bytes) {
  QString s;
  for (char ch : bytes)
    for (int b = 7; b >= 0; --b) s += ((uchar(ch) >> b) & 1) ? QLatin1Char('1') : QLatin1Char('0');
  return s;
}

// Mirrors the bits inside each byte, turning a fill order 1 strip into its fill order 2 twin: 0x01
// becomes 0x80 and 0x98 becomes 0x19.
QByteArray ReverseBytes(const QByteArray &bytes) {
  QByteArray r(bytes.size(), '\0');
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    uchar v = uchar(bytes[i]), o = 0;
    for (int b = 0; b < 8; ++b)
      if (v & (1 << b)) o |= uchar(0x80 >> b);
    r[i] = char(o);
  }
  return r;
}

// Only the width pixels of each row are compared, so padding bits at the end of a row and the
// colour tables do not count. Images of different sizes never match.
bool SamePixels(const QImage &a, const QImage &b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (((a.constScanLine(y)[x >> 3] ^ b.constScanLine(y)[x >> 3]) >> (7 - (x & 7))) & 1)
        return false;
  return true;
}

}  // namespace faxtest
