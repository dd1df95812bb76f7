#pragma once
// A fax strip as the fax fuzz targets take it (four bytes choose width, row
// count, fill order and photometric interpretation; the rest is the strip)
// and the one-page TIFF file that holds it as its only strip: the form in
// which libtiff judges a strip, in the fuzz target against libtiff and in the
// fax damage table; the decoder the fuzz targets take it with.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/tiff/FaxCoders.h"

namespace faxstrip {

enum TCoding { MH = 1, MR = 2, MMR = 3 };

struct TStrip {
  int coding = MH;
  int width = 0, rows = 0;
  uint8_t fillOrder = 1;
  int photometric = 0;
  std::vector<uint8_t> data;
};

inline TStrip FromFuzzInput(const uint8_t *input, size_t size, int coding) {
  TStrip s;
  s.coding = coding;
  if (size < 4) return s;
  s.width = 1 + (input[0] | (input[1] << 8)) % 3000;
  s.rows = 1 + input[2] % 40;
  s.fillOrder = (input[3] & 1) ? 2 : 1;
  s.photometric = (input[3] >> 1) & 1;
  s.data.assign(input + 4, input + size);
  return s;
}

// A little-endian TIFF file: header, one directory, the strip behind it.
inline std::vector<uint8_t> TiffFile(const TStrip &s) {
  struct TField {
    uint16_t tag, type;
    uint32_t value;
  };
  constexpr uint16_t kShort = 3, kLong = 4;
  std::vector<TField> fields = {
      {256, kLong, uint32_t(s.width)},
      {257, kLong, uint32_t(s.rows)},
      {258, kShort, 1},
      {259, kShort, s.coding == MMR ? 4u : 3u},
      {262, kShort, uint32_t(s.photometric)},
      {266, kShort, s.fillOrder},
      {273, kLong, 0},  // the strip's offset, set below
      {277, kShort, 1},
      {278, kLong, uint32_t(s.rows)},
      {279, kLong, uint32_t(s.data.size())},
  };
  if (s.coding != MMR) fields.push_back({292, kLong, s.coding == MR ? 1u : 0u});
  const uint32_t dataAt = 8 + 2 + 12 * uint32_t(fields.size()) + 4;
  fields[6].value = dataAt;
  std::vector<uint8_t> f;
  auto put = [&f](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  f = {'I', 'I'};
  put(42, 2);
  put(8, 4);
  put(uint32_t(fields.size()), 2);
  for (const TField &e : fields) {
    put(e.tag, 2);
    put(e.type, 2);
    put(1, 4);
    put(e.value, e.type == kShort ? 2 : 4);
    if (e.type == kShort) put(0, 2);
  }
  put(0, 4);
  f.insert(f.end(), s.data.begin(), s.data.end());
  return f;
}

// The decoder of a coding for rows of the width, photometric interpretation
// and fill order given.
inline std::unique_ptr<TDecoder> Decoder(int coding, int width, int photometric,
                                         uint8_t fillOrder) {
  switch (coding) {
    case MH:
      return std::make_unique<TOneDimensionalDecoder>(width, 1, photometric, nullptr, fillOrder);
    case MR:
      return std::make_unique<TTwoDimensionalDecoder>(width, 1, photometric, nullptr, fillOrder);
    default:
      return std::make_unique<TT6Decoder>(width, 1, photometric, nullptr, fillOrder);
  }
}

}  // namespace faxstrip
