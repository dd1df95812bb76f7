// Text output: every run is first offered to the control side, which may
// take it (job tokens); what it leaves is recorded as a text record or, where
// a text record would be unsafe, as filled glyph outlines.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/emf/EmfRecordTypes.h"
#include "printerdriver/DocCtrl.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

namespace {

using namespace emf;

// Upper bound in UTF-16 units of the font description passed to the control side.
constexpr size_t kFontInfoUnits = 255;

// Length of the transform's y column times the font's units per em: the identity transform with
// 2048 units gives 2048.
double EmHeightPixels(FONTOBJ *font, const IFIMETRICS *ifi) {
  XFORML m{1, 0, 0, 1, 0, 0};
  if (XFORMOBJ *xo = FONTOBJ_pxoGetXform(font)) XFORMOBJ_iGetXform(xo, &m);
  return std::sqrt(double(m.eM21) * m.eM21 + double(m.eM22) * m.eM22) * ifi->fwdUnitsPerEm;
}

std::u16string FamilyName(const IFIMETRICS *ifi) {
  std::u16string name;
  // The offset must fall inside the metrics block, else the name is empty.
  if (ifi->dpwszFamilyName <= 0 || ULONG(ifi->dpwszFamilyName) >= ifi->cjThis) return name;
  const auto *p =
      reinterpret_cast<const WCHAR *>(reinterpret_cast<const char *>(ifi) + ifi->dpwszFamilyName);
  // The read stops at a NUL or at the end of the block, whichever comes first.
  const size_t max = (ifi->cjThis - ULONG(ifi->dpwszFamilyName)) / 2;
  for (size_t i = 0; i < max && p[i]; ++i) name += p[i];
  return name;
}

// Widens byte by byte; only used for digits, sign and flag letters.
std::u16string Ascii(const std::string &s) {
  return std::u16string(s.begin(), s.end());
}

// Deletes the font a text record created and selects the previous one
// again, also after an exception.
struct FontSelection {
  MetaPage *page;
  // A font of 0 means none was created; creations never return slot 0.
  uint32_t font = 0, previous = 0;
  ~FontSelection() {
    if (!font) return;
    try {
      // The previous font is selected before the created one is deleted, so no deleted object
      // stays selected.
      SelectObjectRecord(page, previous);
      DeleteObjectRecord(page, font);
    } catch (...) {
      // If the records fail, the slot is still freed so the table does not fill up.
      if (font < 256) page->kinds[font] = kObjFree;
    }
  }
};

// SAVEDC and the run's clip path before, RESTOREDC after.
struct ClipFrame {
  MetaPage *page;
  bool on = false;
  ClipFrame(MetaPage *p, CLIPOBJ *clip) : page(p) {
    // A trivial clip writes nothing, so only clipped runs pay for a saved state.
    if (!page || !clip || clip->iDComplexity == DC_TRIVIAL) return;
    SimpleRecord(page, EMR_SAVEDC);
    on = true;
    GDI_ClipPath(page, clip);
  }
  ~ClipFrame() {
    // A failure here is swallowed: a destructor may run while another exception is in flight.
    if (on) try {
        RestoreDcRecord(page);
      } catch (...) {
      }
  }
};

struct RtlRange {
  WCHAR low, high;
};
// Sorted ranges of right-to-left characters, tested by a linear scan.
constexpr RtlRange kRtl[] = {
    {0x05BE, 0x05BE}, {0x05C0, 0x05C0}, {0x05C3, 0x05C3}, {0x05C6, 0x05C6}, {0x05D0, 0x05EA},
    {0x05F0, 0x05F4}, {0x0608, 0x0608}, {0x060B, 0x060B}, {0x060D, 0x060D}, {0x061B, 0x061B},
    {0x061E, 0x064A}, {0x066D, 0x066F}, {0x0671, 0x06D5}, {0x06E5, 0x06E6}, {0x06EE, 0x06EF},
    {0x06FA, 0x070D}, {0x0710, 0x0710}, {0x0712, 0x072F}, {0x074D, 0x07A5}, {0x07B1, 0x07B1},
    {0x07C0, 0x07EA}, {0x07F4, 0x07F5}, {0x07FA, 0x07FA}, {0x0800, 0x0815}, {0x081A, 0x081A},
    {0x0824, 0x0824}, {0x0828, 0x0828}, {0x0830, 0x083E}, {0x0840, 0x0858}, {0x085E, 0x085E},
    {0x200F, 0x200F}, {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB28}, {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C},
    {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFBC1}, {0xFBD3, 0xFD3D},
    {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7}, {0xFDF0, 0xFDFC}, {0xFE70, 0xFE74}, {0xFE76, 0xFEFC},
};

}  // namespace

bool IsRightToLeftChar(WCHAR c) {
  for (const RtlRange &r : kRtl)
    if (c >= r.low && c <= r.high) return true;
  return false;
}

// Each glyph handle is searched in every run of the font's glyph set and turned back into a
// character; glyphs found nowhere become spaces.
std::u16string GetGlyphString(STROBJ *string, FONTOBJ *font) {
  std::u16string out;
  if (!string || !string->pwszOrg) return out;
  const FD_GLYPHSET *set = font ? FONTOBJ_pfdg(font) : nullptr;
  for (ULONG i = 0; i < string->cGlyphs; ++i) {
    const HGLYPH hg = string->pwszOrg[i];
    WCHAR c = u' ';
    bool found = false;
    for (ULONG r = 0; set && !found && r < set->cRuns; ++r) {
      const WCRUN &run = set->awcrun[r];
      for (USHORT k = 0; run.phg && k < run.cGlyphs; ++k) {
        if (run.phg[k] == hg) {
          c = WCHAR(run.wcLow + k);
          found = true;
          break;
        }
      }
    }
    out += c;
  }
  return out;
}

std::u16string GetFontInfo(FONTOBJ *font, BRUSHOBJ *brush, const PaletteRecord *palette,
                           bool monochrome) {
  const IFIMETRICS *ifi = FONTOBJ_pifi(font);
  if (!ifi) return {};
  const LONG dpi = font->sizLogResPpi.cy;
  const double em = EmHeightPixels(font, ifi);
  // A 50-pixel em at 600 dpi gives 50 * 72 / 600 = 6 points; a zero or negative dpi gives 0.
  const double points = dpi > 0 ? em * 72 / dpi : 0;
  // Non-finite or huge values become 0 rather than overflowing the integer conversion.
  const long long pt = std::isfinite(points) && std::fabs(points) < 1e9 ? (long long)points : 0;
  std::string letters;
  if (ifi->fsSelection & FM_SEL_REGULAR) letters += 'N';
  if (ifi->fsSelection & FM_SEL_BOLD) letters += 'B';
  if (ifi->fsSelection & FM_SEL_ITALIC) letters += 'I';
  const int32_t color = int32_t(GetColorValue(palette, BrushColor(brush), monochrome));
  // The description reads family, points, style letters and colour, separated by commas, such as a
  // family name then ",6,B,0".
  std::u16string info = FamilyName(ifi) + u"," + Ascii(std::to_string(pt)) + u"," + Ascii(letters) +
                        u"," + Ascii(std::to_string(color));
  // Long family names are cut so the description never exceeds 255 units.
  if (info.size() > kFontInfoUnits) info.resize(kFontInfoUnits);
  return info;
}

// Derives an angle from the transform's x column; the identity transform gives 0, and any nonzero
// result counts as rotated text for TextRun.
double GetFontAngle(FONTOBJ *font) {
  XFORML m{1, 0, 0, 1, 0, 0};
  if (XFORMOBJ *xo = FONTOBJ_pxoGetXform(font)) XFORMOBJ_iGetXform(xo, &m);
  const double h = std::hypot(double(m.eM11), double(m.eM12));
  double a = 0;
  if (h > 0) {
    const double c = m.eM11 / h, s = m.eM12 / h;
    a = std::acos(c) * 57;
    if (a < 0) a += 360;
    if (c == 0 && s < 0) a += 180;
    if (a != 0) a = 360 - a;
  }
  DbgTrace("GetFontAngle", "alpha=%0.2f", a);
  return a;
}

bool GetStretchX(FONTOBJ *font) {
  XFORML m{1, 0, 0, 1, 0, 0};
  if (XFORMOBJ *xo = FONTOBJ_pxoGetXform(font)) XFORMOBJ_iGetXform(xo, &m);
  const float xScale = std::sqrt(m.eM11 * m.eM11 + m.eM12 * m.eM12);
  const float yScale = std::sqrt(m.eM21 * m.eM21 + m.eM22 * m.eM22);
  DbgTrace("GetStretchX", "xScale=%0.8f, yScale=%0.8f", double(xScale), double(yScale));
  // A zero or NaN y scale gives false rather than dividing by it.
  if (!(yScale > 0)) return false;
  const float ratio = xScale / yScale;
  // A 1% tolerance: an x scale of 1.2 over a y scale of 1 counts as stretched.
  return ratio < 0.99f || ratio > 1.01f;
}

void GDI_DrawText(MetaPage *page, STROBJ *string, FONTOBJ *font, BRUSHOBJ *brush,
                  const PaletteRecord *palette, bool monochrome) {
  if (!page) throw ERecordError("no page");
  const ULONG n = string->cGlyphs;
  // Declared first so that its destructor runs after the text record, also when a record raises.
  FontSelection selection{page};
  const IFIMETRICS *ifi = font ? FONTOBJ_pifi(font) : nullptr;
  if (ifi) {
    LOGFONTW lf{};
    const double em = EmHeightPixels(font, ifi);
    // A negative height asks for the em height; non-finite or huge values give 0.
    lf.lfHeight = std::isfinite(em) && em < 1e9 ? LONG(-em) : 0;
    lf.lfWeight = ifi->usWinWeight;
    lf.lfItalic = ifi->fsSelection & FM_SEL_ITALIC ? 1 : 0;
    lf.lfCharSet = ifi->jWinCharSet;
    lf.lfPitchAndFamily = ifi->jWinPitchAndFamily;
    // At most 31 units, so the value-initialised face name keeps its terminating zero.
    const std::u16string family = FamilyName(ifi).substr(0, 31);
    std::copy(family.begin(), family.end(), lf.lfFaceName);
    selection.font = CreateFontRecord(page, lf);
    selection.previous = SelectObjectRecord(page, selection.font);
  }
  ValueRecord(page, EMR_SETTEXTCOLOR, GetColorValue(palette, BrushColor(brush), monochrome));
  ValueRecord(page, EMR_SETBKMODE, TRANSPARENT);

  std::vector<LONG> xs;
  xs.reserve(n);
  STROBJ_vEnumStart(string);
  // Positions arrive in batches; collection stops once every glyph has one.
  for (bool more = true; more && xs.size() < n;) {
    ULONG count = 0;
    GLYPHPOS *pos = nullptr;
    more = STROBJ_bEnumPositionsOnly(string, &count, &pos);
    for (ULONG i = 0; pos && i < count && xs.size() < n; ++i) xs.push_back(pos[i].ptl.x);
    // An empty batch ends the loop even when more is still reported.
    if (!count) break;
  }
  // Glyphs the engine gave no position start at the run's left edge.
  while (xs.size() < n) xs.push_back(xs.empty() ? string->rclBkGround.left : xs.back());
  std::vector<int32_t> dx(n);
  for (ULONG i = 0; i < n; ++i)
    dx[i] = int32_t((i + 1 < n ? int64_t(xs[i + 1]) : int64_t(string->rclBkGround.right)) - xs[i]);

  // The font's character bias is subtracted from each character; characters at or below it become
  // 0.
  const WCHAR bias = ifi ? WCHAR(ifi->lCharBias & 0xFFFF) : 0;
  std::vector<WCHAR> chars(n);
  uint32_t options = 0;
  for (ULONG i = 0; i < n; ++i) {
    const WCHAR c = string->pwszOrg[i];
    chars[i] = c > bias ? WCHAR(c - bias) : 0;
    // One right-to-left character is enough to set the option for the whole run.
    if (IsRightToLeftChar(chars[i])) options = ETO_IGNORELANGUAGE;
  }
  const RECTL &bk = string->rclBkGround;
  // The background rectangle serves as bounds and clip rectangle, its top-left corner as the
  // reference point.
  ExtTextOutWRecord(page, bk, POINTL{bk.left, bk.top}, options, bk, chars.data(), n, dx.data());
}

// Each glyph's outline is fetched from the font and filled at the glyph's position; glyphs without
// an outline are skipped.
void GDI_DrawString(MetaPage *page, STROBJ *string, FONTOBJ *font, BRUSHOBJ *brush,
                    const PaletteRecord *palette, bool monochrome) {
  if (!page) throw ERecordError("no page");
  STROBJ_vEnumStart(string);
  for (bool more = true; more;) {
    ULONG count = 0;
    GLYPHPOS *pos = nullptr;
    more = STROBJ_bEnum(string, &count, &pos);
    for (ULONG i = 0; pos && i < count; ++i) {
      HGLYPH hg = pos[i].hg;
      void *data = nullptr;
      if (FONTOBJ_cGetGlyphs(font, FO_PATHOBJ, 1, &hg, &data) != 1 || !data) continue;
      PATHOBJ *outline = static_cast<GLYPHDATA *>(data)->gdf.ppo;
      // Outlines overlap themselves in many fonts: filled by winding.
      GDI_DrawPath(page, pos[i].ptl, outline, nullptr, brush, brush, nullptr, nullptr, kFill,
                   palette, monochrome, FP_WINDINGMODE);
    }
    // An empty batch ends the loop, as in GDI_DrawText.
    if (!count) break;
  }
}

namespace {

// The run goes to the control side first; only when nothing takes it is it recorded, as a text
// record or as outlines.
BOOL TextRun(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, BRUSHOBJ *pboFore) {
  try {
    if (Tracing()) {
      DumpSurfObj("pso", pso);
      DumpStrObj("pstro", pstro);
      DumpClipObj("pco", pco);
      DumpBrushObj("pboFore", pboFore);
    }
    devobj *dev = DevObjOf(pso);
    if (!dev || !pstro) return FALSE;
    const ULONG n = pstro->cGlyphs;
    const bool glyphIndex = pstro->flAccel & SO_GLYPHINDEX_TEXTOUT;
    const IFIMETRICS *ifi = pfo ? FONTOBJ_pifi(pfo) : nullptr;
    const bool mono = IsMonochrome(dev);

    // Glyph-index text with a character bias is not offered; in every other case with a string,
    // the control side sees the run.
    if (pstro->pwszOrg && !(glyphIndex && ifi && ifi->lCharBias != 0)) {
      std::u16string text;
      if (glyphIndex) {
        text = GetGlyphString(pstro, pfo);
      } else {
        for (ULONG i = 0; i < n && pstro->pwszOrg[i]; ++i) text += pstro->pwszOrg[i];
      }
      std::u16string info;
      if (pfo) {
        try {
          // A failure builds no description but still offers the run, with empty font information.
          info = GetFontInfo(pfo, pboFore, dev->palette, mono);
        } catch (...) {
          DbgError("DrvTextOut GetFontInfo ERROR:", "%s", "");
          info.clear();
        }
      }
      ControlSide *control = BoundControl();
      const RECTL &bk = pstro->rclBkGround;
      // A nonzero result means the control side took the run, so nothing is recorded.
      if (control && dev->job &&
          control->TextOut(dev->job, text, n, bk.top, bk.left, bk.bottom - bk.top,
                           bk.right - bk.left, info) != 0)
        return TRUE;
    }

    // Without the application's string there are no characters for a
    // text record: the glyphs go as outlines.
    bool outlines = !pstro->pwszOrg;
    // The first character above 0xFF other than 0x20AC ends the scan; it switches to outlines only
    // when the device asks for outline text.
    for (ULONG i = 0; !outlines && i < n; ++i) {
      const WCHAR c = pstro->pwszOrg[i];
      if (c > 0x00FF && c != 0x20AC) {
        if (dev->outlineText) outlines = true;
        break;
      }
    }
    // Glyph-index runs, rotated fonts and stretched fonts with glyph positions also go as
    // outlines.
    if (!outlines && glyphIndex) outlines = true;
    if (!outlines && pfo && GetFontAngle(pfo) != 0) outlines = true;
    if (!outlines && pfo && GetStretchX(pfo) && pstro->pgp) outlines = true;

    if (!outlines) {
      bool visible = false;
      // A text run of spaces only, or of no characters, records nothing and still succeeds.
      for (ULONG i = 0; i < n && !visible; ++i) visible = pstro->pwszOrg[i] != u' ';
      if (!visible) return TRUE;
    }
    // A run is framed by its clip: what the application clipped away stays
    // off the page.
    ClipFrame frame(dev->page, pco);
    // The frame's RESTOREDC is written when it goes out of scope, after the drawing below.
    if (outlines)
      GDI_DrawString(dev->page, pstro, pfo, pboFore, dev->palette, mono);
    else
      GDI_DrawText(dev->page, pstro, pfo, pboFore, dev->palette, mono);
    return TRUE;
  } catch (...) {
    // Any failure from recording becomes FALSE; nothing crosses the DDI boundary.
    DbgError("DrvTextOut ERROR:", "%s", "");
    return FALSE;
  }
}

}  // namespace

// The extra and opaque rectangles, the opaque brush, the origin and the mix are accepted but not
// used.
BOOL DrvTextOut(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *, RECTL *,
                BRUSHOBJ *pboFore, BRUSHOBJ *, POINTL *, ULONG) {
  DbgTrace("DrvTextOut", "enter");
  const BOOL result = TextRun(pso, pstro, pfo, pco, pboFore);
  DbgTrace("DrvTextOut exit", "Result=%d", int(result));
  return result;
}

}  // namespace pagetrap
