#pragma once
// Conversion between RGB and the ITU-T T.42 Lab encoding (8 bits per channel,
// default ranges: L* 0..100, a* -85..85, b* -75..125, relative to the D50
// white), as used by JPEG pages with photometric interpretation 10.
#include <cstdint>
#include <memory>

struct TRGBRec {
  uint8_t rgbRed, rgbGreen, rgbBlue;
};
struct TLabRec {
  uint8_t labL, laba, labb;
};

// One cache entry: ValType 0 empty, 1 RGB result of a Lab input, 2 Lab result
// of an RGB input.
struct TLookupEntry {
  uint8_t ValType;
  union {
    TRGBRec rgb;
    TLabRec lab;
  };
};
static_assert(sizeof(TLookupEntry) == 4);

class TITULabConverter {
 public:
  // With CacheEnabled every distinct input is computed once (a table of
  // 16,777,216 entries, 64 MiB). Direction is accepted and not used.
  explicit TITULabConverter(bool CacheEnabled, int Direction = 0);
  TITULabConverter(const TITULabConverter &) = delete;
  TITULabConverter &operator=(const TITULabConverter &) = delete;

  // Convert Count pixels of 3 bytes in place.
  void ITULabToRGB(uint8_t *Scanline, int Count);
  void RGBToITULab(uint8_t *Scanline, int Count);

  // One pixel, without cache.
  static TRGBRec LabToRGB(uint8_t L, uint8_t a, uint8_t b);
  static TLabRec RGBToLab(uint8_t r, uint8_t g, uint8_t b);

 private:
  struct FreeDeleter {
    void operator()(TLookupEntry *p) const;
  };
  std::unique_ptr<TLookupEntry, FreeDeleter> FCache;
};
