#pragma once
// Documents the print road's tests and benchmarks share. Header only: the
// benchmarks that run the player alone link nothing of the tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace testsupport {

// A Type 1 charstring number (the font's own encoding; no encryption:
// the font says lenIV -1).
inline std::string CharstringNumber(int v) {
  std::string out;
  if (v >= -107 && v <= 107) {
    out += char(v + 139);
  } else if (v >= 108 && v <= 1131) {
    out += char((v - 108) / 256 + 247);
    out += char((v - 108) % 256);
  } else if (v >= -1131 && v <= -108) {
    out += char((-v - 108) / 256 + 251);
    out += char((-v - 108) % 256);
  } else {
    out += char(255);
    for (int shift = 24; shift >= 0; shift -= 8) out += char((uint32_t(v) >> shift) & 0xff);
  }
  return out;
}

// A PostScript page showing one glyph, "A" of the Type 1 font ThinBars at
// 200 points from (100, 300), whose em holds strokes bars of one unit
// (0.2 point: two pixels of the fax printer's 720 dpi, a third of a dot
// of the fax): the first half lying across, ten units apart on the em's
// upper half, the others standing on its lower right; or, slanted, all of
// them leaning at 45 degrees side by side, ten units apart and one unit
// across (their widening crosses every scanline's pixels anew). Ghostscript's pdfwrite
// device embeds the font as CFF.
inline std::string ThinStrokesGlyphPs(int strokes, bool slanted = false) {
  std::string glyph = CharstringNumber(0) + CharstringNumber(1000) + char(13);  // hsbw
  int x = 0, y = 0;
  // A figure from (left, bottom) along the steps given, back to its start.
  auto figure = [&](int left, int bottom, std::initializer_list<std::pair<int, int>> steps) {
    glyph += CharstringNumber(left - x) + CharstringNumber(bottom - y) + char(21);  // rmoveto
    for (const auto &[dx, dy] : steps)
      glyph += CharstringNumber(dx) + CharstringNumber(dy) + char(5);  // rlineto
    glyph += char(9);                                                  // closepath
    x = left;
    y = bottom;
  };
  auto rect = [&](int left, int bottom, int width, int height) {
    figure(left, bottom, {{width, 0}, {0, height}, {-width, 0}, {0, -height}});
  };
  if (slanted) {
    for (int i = 0; i < strokes; ++i)
      figure(10 * i, 0, {{1, 0}, {300, 300}, {-1, 0}, {-300, -300}});
  } else {
    const int across = (strokes + 1) / 2;
    for (int i = 0; i < across; ++i) rect(0, 990 - 10 * i, 400, 1);
    for (int i = 0; i < strokes - across; ++i) rect(500 + 10 * i, 0, 1, 400);
  }
  glyph += char(14);  // endchar
  std::string hex;
  for (unsigned char c : glyph) {
    const char *digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return "%!PS\n"
         "/ThinBars 12 dict begin\n"
         "/FontType 1 def /FontName /ThinBars def /PaintType 0 def\n"
         "/FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def\n"
         "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put def\n"
         "/Private 8 dict dup begin /lenIV -1 def /BlueValues [] def /password 5839 def\n"
         "  /MinFeature {16 16} def /Subrs 0 array def end def\n"
         "/CharStrings 2 dict dup begin /.notdef <8b8b0d0e> def /A <" +
         hex +
         "> def end def\n"
         "currentdict end definefont pop\n"
         "/ThinBars findfont 200 scalefont setfont 100 300 moveto (A) show showpage\n";
}

}  // namespace testsupport
