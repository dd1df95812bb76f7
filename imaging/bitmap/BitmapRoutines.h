#pragma once
// Routines that prepare page bitmaps for fax and document handling: a
// black-and-white palette, white canvases, centring and scaling on a page,
// reduction of the pixel format with halftoning, grey conversion, the colour
// test and rotation by 180 degrees.
//
// Page bitmaps are QImage. Pixel formats map thus:
//   1 bit   Format_Mono (and MonoLSB), palette entry 0 black, 1 white
//   8 bits  Format_Indexed8 (palette) and Format_Grayscale8 (no palette)
//   15 bits Format_RGB555, 16 bits Format_RGB16 (5-6-5)
//   24 bits Format_BGR888 (rows hold blue, green, red)
//   32 bits Format_RGB32, Format_ARGB32 and Format_ARGB32_Premultiplied
//           (what QPainter paints on and image loading gives)
//   device  null images
//   custom  every other format
// The 32-bit formats are the pictures this program paints and loads, so the
// routines treat them as the same picture in 24 bits (alpha is not looked
// at): they reduce, grey and answer the colour test as for 24 bits.
// There is no 4-bit QImage format: a 4-bit bitmap is made as Format_Indexed8.
#include <QImage>
#include <QList>

#include <algorithm>
#include <cstdint>

// Pixel formats, in the order that ReducePixelFormat compares.
enum class TPixelFormat : uint8_t {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};

TPixelFormat PixelFormatOf(const QImage &Bitmap);
QImage::Format ImageFormatOf(TPixelFormat PixelFormat);
// 1-bit bitmaps count as monochrome.
bool IsMonochromeBitmap(const QImage &Bitmap);

// Two entries: 0 black, 1 white.
QList<QRgb> CreateMonoPalette();
// Gives an indexed bitmap the black-and-white palette.
void SetMonoPalette(QImage &Bitmap);
// Rebuilds the bitmap as an all-white image of that format and size.
void ResetBitmap(QImage &Bitmap, TPixelFormat PixelFormat, uint16_t Width, uint16_t Height);
// ResetBitmap with 24 bits when Colored, else 1 bit.
void ResetBitmapColored(QImage &Bitmap, bool Colored, uint16_t Width, uint16_t Height);
// Places the image on a white Width x Height canvas: centred on an axis where
// it is smaller, squeezed or stretched to the target where it is not.
void CenterBitmap(QImage &Bitmap, uint16_t Width, uint16_t Height, bool Force);
// Scales the image to exactly Width x Height.
void StretchBitmap(QImage &Bitmap, uint16_t Width, uint16_t Height);
// Converts to a lower pixel format; indexed targets get the black-and-white
// palette and are halftoned with an 8x8 ordered (Bayer) dither.
void ReducePixelFormat(QImage &Bitmap, TPixelFormat PixelFormat);
void BitmapToMonochrome(QImage &Bitmap);
// BitmapToMonochrome's picture of a page that is white again afterwards: a
// 32-bit page has the pixels that were not white set to white as they are
// read, so a canvas drawn on page after page needs no fill in between.
QImage MonochromeAndWhiten(QImage &Page);
// Replaces every colour by its grey value (77 R + 150 G + 29 B) div 256.
void BitmapToGray(QImage &Bitmap);
// True when a colour of the image is not grey: |R - G| > 16 or |R - B| > 16.
bool IsColoredBitmap(const QImage &Bitmap);
void RotateBitmap180(QImage &Bitmap);

// Transparency laid on white paper. A level c of a pixel of alpha a comes out
// as a * c + (1 - a) * white, rounded to the nearest 8-bit level; a level
// premultiplied by its alpha (associated alpha) as c + (1 - a) * white, at
// most white. 16-bit levels are laid on white in 16 bits and then rounded.
inline int LevelOnWhite(uint32_t c, uint32_t a) {
  return int((a * c + 127) / 255 + 255 - a);
}
inline int PremultipliedLevelOnWhite(uint32_t c, uint32_t a) {
  return int(std::min<uint32_t>(c + 255 - a, 255));
}
inline int Level16OnWhite(uint32_t c, uint32_t a) {
  const uint64_t v = (uint64_t(a) * c + 32767) / 65535 + 65535 - a;
  return int((v + 128) / 257);
}
inline int PremultipliedLevel16OnWhite(uint32_t c, uint32_t a) {
  return int((std::min<uint32_t>(c + 65535 - a, 65535) + 128) / 257);
}
// The picture with its transparent parts laid on white paper, as a 32-bit
// picture without alpha (16-bit pictures laid on white in 16 bits); a
// picture without alpha is given back as it is.
QImage PictureOnWhite(const QImage &Picture);
