#pragma once
// What the engine keeps behind the public driver objects. A handle or object
// pointer handed to the engine is looked up among the live objects before it
// is used, so a stale or foreign pointer fails the call instead of the
// process. Shared by the engine services and the host side.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ddi/Ddi.h"

namespace ddi {

struct HostDevice;

struct Palette {
  ULONG mode = PAL_RGB;
  std::vector<ULONG> colors;  // PAL_INDEXED: 0x00BBGGRR entries
  FLONG red = 0, green = 0, blue = 0;
};

struct Surface {
  SURFOBJ so{};  // first: a SURFOBJ pointer is the surface's address
  std::vector<uint8_t> bits;
  const Palette *palette = nullptr;  // null: by format (24/32 bpp as PAL_RGB)
  FLONG hooks = 0;
  HostDevice *device = nullptr;
  int bpp = 0;
  bool locked = false;
};

struct Clip {
  CLIPOBJ co{};
  std::vector<RECTL> rects;  // complex clips; clipped to rclBounds
  size_t next = 0;
  ULONG batch = 0;      // rectangles per CLIPOBJ_bEnum at most (0: room)
  int failAtCall = -1;  // enumeration call that reports a broken count
  int calls = 0;
};

struct PathBatch {
  FLONG flags = 0;
  std::vector<POINTFIX> points;
};
struct Path {
  PATHOBJ po{};
  std::vector<PathBatch> batches;
  size_t next = 0;
};

struct String {
  STROBJ so{};
  std::vector<GLYPHPOS> glyphs;
  std::u16string text;  // pwszOrg points here when the run has it
  size_t next = 0;
  ULONG batch = 0;  // glyphs per enumeration call at most (0: all)
};

struct Font {
  FONTOBJ fo{};
  std::vector<uint64_t> ifi;  // IFIMETRICS with the family name behind it
  struct Xform *xform = nullptr;
  std::vector<uint64_t> glyphSet;  // FD_GLYPHSET with its runs
  std::vector<std::vector<HGLYPH>> runHandles;
  std::map<HGLYPH, Path *> outlines;  // glyph outlines at the device size
  GLYPHDEF def{};
  GLYPHDATA data{};
};

struct Brush {
  BRUSHOBJ bo{};
  Surface *pattern = nullptr;  // pattern or hatch brushes: 8x8 or any size
  ULONG hatch = 0;
  Surface *target = nullptr;  // set by the host for each call
  std::vector<uint8_t> realized;
  BOOL realizeTried = FALSE;
};

struct Xlate {
  XLATEOBJ xo{};
  const Palette *src = nullptr;
  const Palette *dst = nullptr;
  std::vector<ULONG> table;
};

struct Xform {
  XFORMOBJ xo{};
  XFORML m{1, 0, 0, 1, 0, 0};
};

// Registry of live objects (checked on every engine entry).
void Register(const void *p, int kind);
void Unregister(const void *p);
bool IsLive(const void *p, int kind);
enum Kind {
  kPalette = 1,
  kSurface,
  kClip,
  kPath,
  kBrush,
  kXlate,
  kXform,
  kDevice,
  kPrinter,
  kMeta,
  kString,
  kFont
};

Surface *SurfaceOf(SURFOBJ *pso);
Surface *SurfaceOf(HSURF h);
Clip *ClipOf(CLIPOBJ *pco);
Path *PathOf(PATHOBJ *ppo);
Brush *BrushOf(BRUSHOBJ *pbo);
Xlate *XlateOf(XLATEOBJ *pxlo);
Xform *XformOf(XFORMOBJ *pxo);
String *StringOf(STROBJ *pstro);
Font *FontOf(FONTOBJ *pfo);

int BitsPerPixel(ULONG format);
ULONG FormatForBits(int bpp);
// Pixel access (raw values in the surface's own format); no bounds check.
ULONG GetPixel(const Surface &s, LONG x, LONG y);
void PutPixel(Surface &s, LONG x, LONG y, ULONG v);
// Colour of a raw value as 0x00BBGGRR, and the raw value nearest a colour.
ULONG ToRgb(const Surface &s, ULONG raw);
ULONG FromRgb(const Surface &s, ULONG rgb);
// Translation of a source value into the target's values.
ULONG Translate(XLATEOBJ *pxlo, const Surface &src, const Surface &dst, ULONG raw);

// The function the host registered for a DDI index, or null.
PFN HostFunction(HostDevice *dev, ULONG index);
DHPDEV HostPdev(HostDevice *dev);
const Palette *HostPalette(HostDevice *dev);

}  // namespace ddi
