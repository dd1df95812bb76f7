// The coders of uncompressed, deflate, PackBits, JPEG and LZW strips working
// on page bitmaps through the row conversions of the coder framework.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <memory>

#include "foundation/Exceptions.h"
#include "imaging/tiff/TiffCodecDeflate.h"
#include "imaging/tiff/TiffCodecJpeg.h"
#include "imaging/tiff/TiffCodecLzw.h"
#include "imaging/tiff/TiffCodecPackBits.h"
#include "imaging/tiff/TiffCodecUncompressed.h"

namespace {

// Fills with 0 so rows a decoder does not reach stay black; Format_Mono gets a table mapping index
// 0 to black and 1 to white.
QImage Zeroed(int w, int h, QImage::Format f) {
  QImage img(w, h, f);
  img.fill(0);
  if (f == QImage::Format_Mono) img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  return img;
}

QImage Mono(int w, int h) {
  QImage img = Zeroed(w, h, QImage::Format_Mono);
  // Index 0 where x / 3 + y is a multiple of 5, else 1: at y 0, x 0 to 2 are 0, x 3 to 14 are 1
  // and x 15 to 17 are 0 again, and the pattern shifts one step per row.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, ((x / 3 + y) % 5) ? 1 : 0);
  return img;
}

QImage Colour(int w, int h) {
  QImage img = Zeroed(w, h, QImage::Format_BGR888);
  // Red steps by 37 modulo 256 along the row, green grows down the page, and blue is 200 on the
  // left half and 20 on the right.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb((x * 37) % 256, y * 255 / h, x < w / 2 ? 200 : 20));
  return img;
}

// The provider hands the encoder the rows of img, and the encoder writes the whole strip into out
// through the buffer.
QByteArray EncodeWith(TEncoder &enc, QImage &img) {
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  TScanlineProvider p(&img);
  enc.Encode(p, b);
  return out;
}

void DecodeWith(TDecoder &dec, const QByteArray &strip, QImage &img, int lines) {
  TScanlineProvider p(&img);
  // Feeds the strip's bytes and size straight to the decoder, which writes at most lines rows into
  // img through the provider.
  dec.Decode(reinterpret_cast<const uint8_t *>(strip.constData()), strip.size(), lines, p, 0);
}

// Compares pixel values, not scan-line bytes, so unused bits at the end of 1-bit rows do not
// count.
bool SamePixels(const QImage &a, const QImage &b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

enum class TKind { none, zip, packbits };

// Any kind other than none and zip gets PackBits.
std::unique_ptr<TEncoder> Encoder(TKind k, int w, int h, int bpp) {
  switch (k) {
    case TKind::none:
      return std::make_unique<TUncompressedEncoder>(w, h, bpp);
    case TKind::zip:
      return std::make_unique<TZIPEncoder>(w, h, bpp);
    default:
      return std::make_unique<TPackBitEncoder>(w, h, bpp);
  }
}

// The decoders get no colour table; the tests pass photometric 0 for the 1-bit pages and 2 for the
// colour ones.
std::unique_ptr<TDecoder> Decoder(TKind k, int w, int bpp, int photometric) {
  switch (k) {
    case TKind::none:
      return std::make_unique<TUncompressedDecoder>(w, bpp, photometric, nullptr);
    case TKind::zip:
      return std::make_unique<TZipDecoder>(w, bpp, photometric, nullptr, false);
    default:
      return std::make_unique<TPackBitDecoder>(w, bpp, photometric, nullptr);
  }
}

TEST(TiffCoders, LosslessCodersRoundTripOneAndTwentyFourBitPages) {
  for (TKind k : {TKind::none, TKind::zip, TKind::packbits}) {
    QImage mono = Mono(77, 23), colour = Colour(45, 17);
    // Widths 77 and 45 do not fill whole bytes, so row ends are exercised; each kind must give
    // back the same pixels at 1 and 24 bits.
    const QByteArray m = EncodeWith(*Encoder(k, 77, 23, 1), mono);
    QImage monoBack = Zeroed(77, 23, QImage::Format_Mono);
    DecodeWith(*Decoder(k, 77, 1, 0), m, monoBack, 23);
    EXPECT_TRUE(SamePixels(mono, monoBack)) << int(k);
    const QByteArray c = EncodeWith(*Encoder(k, 45, 17, 24), colour);
    QImage colourBack = Zeroed(45, 17, QImage::Format_BGR888);
    DecodeWith(*Decoder(k, 45, 24, 2), c, colourBack, 17);
    EXPECT_TRUE(SamePixels(colour, colourBack)) << int(k);
  }
  // Uncompressed rows are BytesPerLine each, file order red, green, blue.
  QImage px = Zeroed(2, 1, QImage::Format_BGR888);
  px.setPixel(0, 0, qRgb(1, 2, 3));
  px.setPixel(1, 0, qRgb(4, 5, 6));
  // The BGR888 bitmap keeps blue first in memory while the strip holds red, green, blue: pixel 1,
  // 2, 3 is written as 01 02 03 and pixel 4, 5, 6 as 04 05 06.
  EXPECT_EQ(EncodeWith(*Encoder(TKind::none, 2, 1, 24), px).toHex(), QByteArray("010203040506"));
}

TEST(TiffCoders, StripsShortOfRowsLeaveTheRestAsItWas) {
  QImage colour = Colour(30, 10);
  for (TKind k : {TKind::none, TKind::zip, TKind::packbits}) {
    QByteArray strip = EncodeWith(*Encoder(k, 30, 10, 24), colour);
    // Uncompressed and PackBits strips cut in half still decode their first rows; row 1 must match
    // and row 9 must keep the zero it was filled with.
    if (k != TKind::zip) strip.truncate(strip.size() / 2);
    QImage back = Zeroed(30, 10, QImage::Format_BGR888);
    // Deflate: all rows asked for but only 4 in the bitmap's reach.
    DecodeWith(*Decoder(k, 30, 24, 2), strip, back, k == TKind::zip ? 4 : 10);
    EXPECT_EQ(back.pixel(5, 1), colour.pixel(5, 1)) << int(k);
    EXPECT_EQ(back.pixel(5, 9), qRgb(0, 0, 0)) << int(k);
  }
}

TEST(TiffCoders, DeflatePredictorAddsPixelsBeforeTheSwapIntoBitmapOrder) {
  const uint8_t row[] = {10, 20, 30, 1, 2, 3};
  const QByteArray z = DeflateBytes(row, 6);
  QImage img = Zeroed(2, 1, QImage::Format_BGR888);
  TZipDecoder dec(2, 24, 2, nullptr, true);
  DecodeWith(dec, z, img, 1);
  // The predictor sums per sample in file order, 10 20 30 then 11 22 33, and only then swaps into
  // the bitmap's blue-first order 30 20 10 33 22 11, hex 1e 14 0a 21 16 0b.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(img.constScanLine(0)), 6).toHex(),
            QByteArray("1e140a21160b"));
  // An 8-bit page: one sample per pixel, the row ends at its width.
  const uint8_t grey[] = {5, 1, 1, 1, 1};
  const QByteArray g = DeflateBytes(grey, 5);
  QImage page = Zeroed(5, 1, QImage::Format_BGR888);
  TZipDecoder dec8(5, 8, 1, nullptr, true);
  DecodeWith(dec8, g, page, 1);
  // One grey sample per pixel: 5 plus 1 at each step gives 5, 6, 7, 8 and 9, each shown with equal
  // red, green and blue.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(page.pixel(x, 0), qRgb(5 + x, 5 + x, 5 + x)) << x;
}

TEST(TiffCoders, CorruptDeflateStripStoresNoRows) {
  QImage colour = Colour(20, 8);
  QByteArray strip = EncodeWith(*Encoder(TKind::zip, 20, 8, 24), colour);
  // Flipping a byte mid-stream and overwriting byte 3 corrupts the stream; the decode must raise
  // before storing any row, so pixel (1, 0) stays black.
  strip[strip.size() / 2] = char(strip[strip.size() / 2] ^ 0x55);
  strip[3] = char(0xFF);
  QImage back = Zeroed(20, 8, QImage::Format_BGR888);
  EXPECT_THROW(DecodeWith(*Decoder(TKind::zip, 20, 24, 2), strip, back, 8), EMerowinError);
  EXPECT_EQ(back.pixel(1, 0), qRgb(0, 0, 0));
}

TEST(TiffCoders, LzwRowsAndPredictor) {
  // Clear, 65, 66, 258, EOI in 9-bit codes: A B A B.
  QByteArray data;
  {
    // Pack the codes here to keep the bits readable.
    const int list[] = {256, 65, 66, 258, 257};
    // Codes enter at the low end nine bits at a time, 45 bits for five codes; shifting left by 64
    // - 45 = 19 puts the first code at the top, and (45 + 7) / 8 = 6 bytes are taken from the top
    // down, the last one padded with zero bits.
    uint64_t acc = 0;
    int bits = 0;
    for (int c : list) {
      acc = (acc << 9) | uint64_t(c);
      bits += 9;
    }
    acc <<= (64 - bits);
    for (int i = 0; i < (bits + 7) / 8; ++i) data.append(char(acc >> (56 - 8 * i)));
  }
  QImage img = Zeroed(2, 2, QImage::Format_BGR888);
  TLZWDecoder dec(2, 8, 1, nullptr);
  // Code 258 is the first entry added after the clear, A followed by B, so the four 8-bit samples
  // fill the 2 by 2 page as 65, 66 on each row.
  DecodeWith(dec, data, img, 2);
  EXPECT_EQ(img.pixel(0, 0), qRgb(65, 65, 65));
  EXPECT_EQ(img.pixel(1, 1), qRgb(66, 66, 66));
  QImage diff = Zeroed(2, 2, QImage::Format_BGR888);
  TLZWDecoder dec2(2, 8, 1, nullptr, true);
  DecodeWith(dec2, data, diff, 2);
  // With the predictor each row is summed along: row 0 becomes 65 and 65 + 66 = 131.
  EXPECT_EQ(diff.pixel(1, 0), qRgb(131, 131, 131));
}

TEST(TiffCoders, JpegPagesOfOtherDepthsFailInOrder) {
  QImage mono = Mono(16, 16);
  TJPEGEncoder enc(16, 16, 1, 2);
  // A 1-bit encoder and a decoder built for 4 bits per pixel both raise; the decoder is fed a
  // four-byte stream.
  EXPECT_THROW(EncodeWith(enc, mono), EMerowinError);
  TJPEGDecoder dec(16, 4, 3, nullptr);
  EXPECT_THROW(DecodeWith(dec, QByteArray("\xff\xd8xx"), mono, 16), EMerowinError);
  // 24 bits round trip within the JPEG quality.
  QImage colour = Colour(48, 32);
  TJPEGEncoder enc24(48, 32, 24, 2);
  const QByteArray j = EncodeWith(enc24, colour);
  QImage back = Zeroed(48, 32, QImage::Format_BGR888);
  TJPEGDecoder dec24(48, 24, 2, nullptr);
  DecodeWith(dec24, j, back, 32);
  // JPEG loses detail, so pixels are checked with margins: red within 40, and blue on the left
  // half near the 200 that Colour put there.
  EXPECT_NEAR(qRed(back.pixel(40, 20)), qRed(colour.pixel(40, 20)), 40);
  EXPECT_NEAR(qBlue(back.pixel(2, 20)), 200, 12);
}

}  // namespace
