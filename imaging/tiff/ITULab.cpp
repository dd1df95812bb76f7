/*
 * Converts pixels in place between 8-bit ITU Lab and 8-bit RGB with the sRGB transfer curve,
 * passing through CIE XYZ relative to the D50 white. The scanline methods either compute each
 * pixel with the static converters or look it up in an optional table indexed by the pixel's three
 * bytes. Each table entry records which direction filled it, so a converter used both ways
 * recomputes an entry when the direction changes. Without the table, pure black and white take
 * fixed results.
 */
#include "imaging/tiff/ITULab.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// One entry for every possible 3-byte pixel, 2^24 of them.
constexpr size_t kCacheEntries = size_t(1) << 24;

inline size_t CacheIndex(const uint8_t *p) {
  // Packs the bytes first-to-last, so the bytes 1, 2, 3 give index 0x010203 = 66051.
  return (size_t(p[0]) << 16) | (size_t(p[1]) << 8) | p[2];
}

double LabInverse(double t) {
  // Inverse of the CIE Lab f function; below 6/29 it uses the linear segment, whose slope
  // 0.12841855 is 3 × (6/29)².
  return t >= 6.0 / 29.0 ? t * t * t : (t - 4.0 / 29.0) * 0.12841855;
}

uint8_t GammaByte(double v) {
  // sRGB gamma, then clamped to 0..1 and truncated, so 1.0 gives 255 and 0.999 gives 254.
  v = v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
  if (v < 0) v = 0;
  if (v > 1) v = 1;
  return uint8_t(v * 255);
}

double Linear(uint8_t c) {
  const double x = c / 255.0;
  return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double LabF(double t) {
  // Forward Lab f, with the linear part below 0.008856 built from 903.3.
  return t <= 0.008856 ? (903.3 * t + 16) / 116 : std::cbrt(t);
}

// Rounded value in [bottom, top] scaled to 0..255.
uint8_t Encode(double v, int bottom, int top) {
  const long r = std::lrint(v);  // halves to even
  if (r > top) return 255;
  if (r < bottom) return 0;
  // Integer division truncates: a* = 0 in -85..85 gives 85 × 255 / 170 = 127.
  return uint8_t((r - bottom) * 255 / (top - bottom));
}

}  // namespace

void TITULabConverter::FreeDeleter::operator()(TLookupEntry *p) const {
  std::free(p);
}

TITULabConverter::TITULabConverter(bool CacheEnabled, int /*Direction*/) {
  if (CacheEnabled) {
    // calloc: the pages come zero-filled and are touched only when used.
    auto *p = static_cast<TLookupEntry *>(std::calloc(kCacheEntries, sizeof(TLookupEntry)));
    // The zero fill leaves every ValType at 0, so all entries start empty.
    if (!p) throw std::bad_alloc();
    FCache.reset(p);
  }
}

TRGBRec TITULabConverter::LabToRGB(uint8_t x0, uint8_t x1, uint8_t x2) {
  // Bytes 128 and 96 decode to a* ≈ 0.33 and b* ≈ 0.29, close to neutral grey.
  const double L = x0 * 100.0 / 255.0;
  const double a = -85.0 + x1 * 170.0 / 255.0;
  const double b = -75.0 + x2 * 200.0 / 255.0;
  const double fy = (L + 16) / 116;
  const double fx = fy + a / 500;
  const double fz = fy - b / 200;
  // The D50 white scales X and Z; Y is taken relative to the white as it stands.
  const double X = LabInverse(fx) * 0.96422;
  const double Y = LabInverse(fy);
  const double Z = LabInverse(fz) * 0.82521;
  const double R = 3.134052501125 * X - 1.617023924156 * Y - 0.490648290774 * Z;
  const double G = -0.9787632235395 * X + 1.9161336296862 * Y + 0.0334479316728 * Z;
  const double B = 0.0719432903132 * X - 0.2289704645288 * Y + 1.4052202836864 * Z;
  return {GammaByte(R), GammaByte(G), GammaByte(B)};
}

TLabRec TITULabConverter::RGBToLab(uint8_t red, uint8_t green, uint8_t blue) {
  const double r = Linear(red), g = Linear(green), b = Linear(blue);
  const double Y = 0.2224359742 * r + 0.7169281616 * g + 0.0606358582 * b;
  const double X = 0.4360272191 * r + 0.385104208 * g + 0.1431226574 * b;
  const double Z = 0.013904135 * r + 0.097102704 * g + 0.714227468 * b;
  const double fy = LabF(Y);
  const double L = 116 * fy - 16;
  const double A = 500 * (LabF(X / 0.96422) - fy);
  const double B = 200 * (fy - LabF(Z / 0.82521));
  return {Encode(L, 0, 100), Encode(A, -85, 85), Encode(B, -75, 125)};
}

void TITULabConverter::ITULabToRGB(uint8_t *Scanline, int Count) {
  for (int i = 0; i < Count; ++i, Scanline += 3) {
    TRGBRec c;
    if (FCache) {
      TLookupEntry &e = FCache.get()[CacheIndex(Scanline)];
      // An entry filled by the other direction has a different ValType and is overwritten here.
      if (e.ValType != 1) {
        e.rgb = LabToRGB(Scanline[0], Scanline[1], Scanline[2]);
        e.ValType = 1;
      }
      c = e.rgb;
    } else if (Scanline[0] == 0 && Scanline[1] == 128 && Scanline[2] == 96) {
      c = {0, 0, 0};
    } else if (Scanline[0] == 255 && Scanline[1] == 128 && Scanline[2] == 96) {
      c = {255, 255, 255};
    } else {
      c = LabToRGB(Scanline[0], Scanline[1], Scanline[2]);
    }
    Scanline[0] = c.rgbRed;
    Scanline[1] = c.rgbGreen;
    Scanline[2] = c.rgbBlue;
  }
}

void TITULabConverter::RGBToITULab(uint8_t *Scanline, int Count) {
  for (int i = 0; i < Count; ++i, Scanline += 3) {
    TLabRec c;
    if (FCache) {
      TLookupEntry &e = FCache.get()[CacheIndex(Scanline)];
      if (e.ValType != 2) {
        e.lab = RGBToLab(Scanline[0], Scanline[1], Scanline[2]);
        e.ValType = 2;
      }
      c = e.lab;
    } else if (Scanline[0] == 0 && Scanline[1] == 0 && Scanline[2] == 0) {
      c = {0, 128, 96};
    } else if (Scanline[0] == 255 && Scanline[1] == 255 && Scanline[2] == 255) {
      c = {255, 128, 96};
    } else {
      c = RGBToLab(Scanline[0], Scanline[1], Scanline[2]);
    }
    Scanline[0] = c.labL;
    Scanline[1] = c.laba;
    Scanline[2] = c.labb;
  }
}
