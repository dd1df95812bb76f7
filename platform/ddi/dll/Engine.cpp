// Engine services for a printer graphics driver: palettes, surfaces and
// engine bitmaps of 1 to 32 bits per pixel, block transfers with the full
// ROP4, the stretching blit (HALFTONE as a box filter), brush realization
// and the clip and path enumerators.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/ddi/DdiEngine.h"
#include "platform/ddi/SpoolHost.h"

namespace ddi {

namespace {
// Guards the live-object map; each registry function takes it, so objects may be registered and
// looked up from several threads.
std::mutex g_liveLock;
// The map is a function-local static, so it is built on first use, whichever translation unit
// calls in first. Keys are object addresses, values their Kind.
std::unordered_map<const void *, int> &Live() {
  static std::unordered_map<const void *, int> live;
  return live;
}
// Each thread sees its own last error; the Eng and Win32 style setters and getters below all share
// this one slot.
thread_local ULONG t_lastError = 0;
}  // namespace

// Registering an address that is already live overwrites its kind rather than adding a second
// entry.
void Register(const void *p, int kind) {
  std::lock_guard<std::mutex> g(g_liveLock);
  Live()[p] = kind;
}
// Erasing an address that was never registered does nothing.
void Unregister(const void *p) {
  std::lock_guard<std::mutex> g(g_liveLock);
  Live().erase(p);
}
// Walks the whole map and counts the entries of the given kind, so the cost grows with the number
// of live objects.
size_t LiveObjects(int kind) {
  std::lock_guard<std::mutex> g(g_liveLock);
  size_t n = 0;
  for (const auto &[p, k] : Live()) n += k == kind;
  return n;
}

// A live pointer of the wrong kind fails too, so a CLIPOBJ passed where a SURFOBJ is expected is
// refused. Null is rejected before the lock is taken.
bool IsLive(const void *p, int kind) {
  if (!p) return false;
  std::lock_guard<std::mutex> g(g_liveLock);
  auto it = Live().find(p);
  return it != Live().end() && it->second == kind;
}

// The public object is the first member of each engine object.
Surface *SurfaceOf(SURFOBJ *pso) {
  // Only addresses registered as kSurface are cast; anything else yields null and the caller
  // reports an error.
  return IsLive(pso, kSurface) ? reinterpret_cast<Surface *>(pso) : nullptr;
}
// Works because the surface creators set hsurf to the Surface's own address, so a handle and the
// SURFOBJ pointer are the same value.
Surface *SurfaceOf(HSURF h) {
  return SurfaceOf(reinterpret_cast<SURFOBJ *>(h));
}
Clip *ClipOf(CLIPOBJ *pco) {
  return IsLive(pco, kClip) ? reinterpret_cast<Clip *>(pco) : nullptr;
}
Path *PathOf(PATHOBJ *ppo) {
  return IsLive(ppo, kPath) ? reinterpret_cast<Path *>(ppo) : nullptr;
}
Brush *BrushOf(BRUSHOBJ *pbo) {
  return IsLive(pbo, kBrush) ? reinterpret_cast<Brush *>(pbo) : nullptr;
}
Xlate *XlateOf(XLATEOBJ *pxlo) {
  return IsLive(pxlo, kXlate) ? reinterpret_cast<Xlate *>(pxlo) : nullptr;
}
String *StringOf(STROBJ *pstro) {
  return IsLive(pstro, kString) ? reinterpret_cast<String *>(pstro) : nullptr;
}
Font *FontOf(FONTOBJ *pfo) {
  return IsLive(pfo, kFont) ? reinterpret_cast<Font *>(pfo) : nullptr;
}
Xform *XformOf(XFORMOBJ *pxo) {
  return IsLive(pxo, kXform) ? reinterpret_cast<Xform *>(pxo) : nullptr;
}

// Returns 0 for any unknown format, which the surface creators treat as an invalid parameter.
int BitsPerPixel(ULONG format) {
  switch (format) {
    case BMF_1BPP:
      return 1;
    case BMF_4BPP:
      return 4;
    case BMF_8BPP:
      return 8;
    case BMF_16BPP:
      return 16;
    case BMF_24BPP:
      return 24;
    case BMF_32BPP:
      return 32;
    default:
      return 0;
  }
}
// The inverse of BitsPerPixel; depths other than 1, 4, 8, 16, 24 and 32 give 0.
ULONG FormatForBits(int bpp) {
  switch (bpp) {
    case 1:
      return BMF_1BPP;
    case 4:
      return BMF_4BPP;
    case 8:
      return BMF_8BPP;
    case 16:
      return BMF_16BPP;
    case 24:
      return BMF_24BPP;
    case 32:
      return BMF_32BPP;
    default:
      return 0;
  }
}

// Row y starts y times lDelta from pvScan0; lDelta is negative for bottom-up bitmaps, so row 0 is
// the top row either way. The product is taken in pointer width so large offsets do not wrap in 32
// bits.
static inline uint8_t *Row(const Surface &s, LONG y) {
  return static_cast<uint8_t *>(s.so.pvScan0) + intptr_t(y) * s.so.lDelta;
}

// Packed layouts: 1 bpp keeps the leftmost pixel in the high bit (x = 10 is byte 1, bit 5), 4 bpp
// keeps even x in the high nibble, wider formats are little-endian bytes. An unknown depth reads
// 0.
ULONG GetPixel(const Surface &s, LONG x, LONG y) {
  const uint8_t *r = Row(s, y);
  switch (s.bpp) {
    case 1:
      return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (x & 1) ? r[x >> 1] & 0x0F : r[x >> 1] >> 4;
    case 8:
      return r[x];
    case 16:
      return ULONG(r[2 * x]) | ULONG(r[2 * x + 1]) << 8;
    case 24: {
      const uint8_t *p = r + 3 * x;
      return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16;
    }
    case 32: {
      const uint8_t *p = r + 4 * x;
      return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
    }
  }
  return 0;
}

// Writes with the same layouts as GetPixel; sub-byte formats keep the neighbouring pixels in the
// byte and use only the low bits of v. An unknown depth writes nothing.
void PutPixel(Surface &s, LONG x, LONG y, ULONG v) {
  uint8_t *r = Row(s, y);
  switch (s.bpp) {
    case 1: {
      const uint8_t bit = uint8_t(0x80 >> (x & 7));
      r[x >> 3] = (v & 1) ? (r[x >> 3] | bit) : (r[x >> 3] & ~bit);
      break;
    }
    case 4:
      r[x >> 1] = (x & 1) ? uint8_t((r[x >> 1] & 0xF0) | (v & 0x0F))
                          : uint8_t((r[x >> 1] & 0x0F) | (v & 0x0F) << 4);
      break;
    case 8:
      r[x] = uint8_t(v);
      break;
    case 16:
      r[2 * x] = uint8_t(v);
      r[2 * x + 1] = uint8_t(v >> 8);
      break;
    case 24: {
      uint8_t *p = r + 3 * x;
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v >> 16);
      break;
    }
    case 32: {
      uint8_t *p = r + 4 * x;
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v >> 16);
      p[3] = uint8_t(v >> 24);
      break;
    }
  }
}

// Exchanges bytes 0 and 2 and drops byte 3, turning BGR order into RGB and back: 0x11223344
// becomes 0x00443322.
static ULONG Swap13(ULONG c) {
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// Scales the field selected by mask to 0..255. For mask 0x7C00 the shift is 10 and the field width
// 31, so a field value of 16 gives 16*255/31 = 131.
static ULONG FieldTo8(ULONG v, FLONG mask) {
  // A zero mask has no set bit, so without this return the bit search below would never stop
  // inside 32 bits.
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & (1u << shift))) ++shift;
  const ULONG m = mask >> shift;
  return m ? ((v >> shift) & m) * 255 / m : 0;
}
// Inverse of FieldTo8 with rounding: for mask 0x7C00, 128 gives (128*31+127)/255 = 16, shifted
// back to bit 10.
static ULONG FieldFrom8(ULONG c, FLONG mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & (1u << shift))) ++shift;
  const ULONG m = mask >> shift;
  return ((c * m + 127) / 255) << shift;
}

// The surface's own palette wins; otherwise 1 bpp is black and white, 16 bpp is 5-5-5 bitfields
// and every other depth is treated as PAL_RGB. The defaults are function-local statics, so
// returned references stay valid.
static const Palette &PaletteOf(const Surface &s) {
  static const Palette rgb{PAL_RGB, {}, 0, 0, 0};
  static const Palette mono{PAL_INDEXED, {0x000000, 0xFFFFFF}, 0, 0, 0};
  static const Palette bits555{PAL_BITFIELDS, {}, 0x7C00, 0x03E0, 0x001F};
  if (s.palette) return *s.palette;
  if (s.bpp == 1) return mono;
  if (s.bpp == 16) return bits555;
  return rgb;
}

// Produces 0x00BBGGRR. An index past the palette's end yields black, and the unused high byte is
// always cleared.
static ULONG PaletteToRgb(const Palette &p, ULONG raw) {
  switch (p.mode) {
    case PAL_INDEXED:
      return raw < p.colors.size() ? p.colors[raw] & 0xFFFFFF : 0;
    case PAL_BGR:
      return Swap13(raw & 0xFFFFFF);
    case PAL_BITFIELDS:
      return FieldTo8(raw, p.red) | FieldTo8(raw, p.green) << 8 | FieldTo8(raw, p.blue) << 16;
    default:
      return raw & 0xFFFFFF;
  }
}

// Indexed palettes pick the entry with the smallest squared RGB distance; on a tie the lower index
// stays because the test is strict. With entries black and white, 0x808080 gives distances 49152
// and 48387, so index 1. An empty palette yields 0.
static ULONG PaletteFromRgb(const Palette &p, ULONG rgb) {
  switch (p.mode) {
    case PAL_INDEXED: {
      ULONG best = 0;
      long bestDist = -1;
      for (size_t i = 0; i < p.colors.size(); ++i) {
        const ULONG c = p.colors[i];
        const long dr = long(c & 0xFF) - long(rgb & 0xFF);
        const long dg = long(c >> 8 & 0xFF) - long(rgb >> 8 & 0xFF);
        const long db = long(c >> 16 & 0xFF) - long(rgb >> 16 & 0xFF);
        const long d = dr * dr + dg * dg + db * db;
        if (bestDist < 0 || d < bestDist) bestDist = d, best = ULONG(i);
      }
      return best;
    }
    case PAL_BGR:
      return Swap13(rgb & 0xFFFFFF);
    case PAL_BITFIELDS:
      return FieldFrom8(rgb & 0xFF, p.red) | FieldFrom8(rgb >> 8 & 0xFF, p.green) |
             FieldFrom8(rgb >> 16 & 0xFF, p.blue);
    default:
      return rgb & 0xFFFFFF;
  }
}

ULONG ToRgb(const Surface &s, ULONG raw) {
  return PaletteToRgb(PaletteOf(s), raw);
}
ULONG FromRgb(const Surface &s, ULONG rgb) {
  return PaletteFromRgb(PaletteOf(s), rgb);
}

// Order of choice: no or trivial translation, then a table, then a registered Xlate that has both
// palettes, and last the two surfaces' palettes via colour. A table index outside cEntries gives
// 0.
ULONG Translate(XLATEOBJ *pxlo, const Surface &src, const Surface &dst, ULONG raw) {
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) {
    // Without a translation equal formats copy values; others go by colour.
    if (src.bpp == dst.bpp) return raw;
    return FromRgb(dst, ToRgb(src, raw));
  }
  if (pxlo->flXlate & XO_TABLE) return raw < pxlo->cEntries ? pxlo->pulXlate[raw] : 0;
  if (Xlate *x = XlateOf(pxlo); x && x->src && x->dst)
    return PaletteFromRgb(*x->dst, PaletteToRgb(*x->src, raw));
  return FromRgb(dst, ToRgb(src, raw));
}

// A translation resolved once per blit: the pixel loops must not look up
// engine objects for every pixel.
struct Translator {
  // kSame copies values, kTable indexes the driver's table, kSwap only exchanges red and blue,
  // kPalettes goes through colour for each pixel.
  enum Kind { kSame, kTable, kSwap, kPalettes } kind = kSame;
  // Points into the XLATEOBJ's table, so the XLATEOBJ must outlive the blit that uses this
  // Translator.
  const ULONG *table = nullptr;
  ULONG entries = 0;
  const Palette *src = nullptr, *dst = nullptr;

  // Makes the same choices as Translate, in the same order, but once, so each pixel costs only the
  // switch in operator().
  Translator(XLATEOBJ *pxlo, const Surface &s, const Surface &d) {
    if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) {
      // Equal depths without a translation copy raw values, leaving kind as kSame.
      if (s.bpp == d.bpp) return;
      Set(&PaletteOf(s), &PaletteOf(d));
      return;
    }
    if (pxlo->flXlate & XO_TABLE) {
      kind = kTable, table = pxlo->pulXlate, entries = pxlo->cEntries;
      return;
    }
    if (Xlate *x = XlateOf(pxlo); x && x->src && x->dst)
      Set(x->src, x->dst);
    else
      Set(&PaletteOf(s), &PaletteOf(d));
  }
  // When both palettes store colours directly (RGB or BGR), the colour round trip reduces to a
  // copy for equal modes or a red/blue swap for mixed ones; any other pair stays kPalettes.
  void Set(const Palette *a, const Palette *b) {
    src = a, dst = b, kind = kPalettes;
    const bool rgbA = a->mode == PAL_RGB || a->mode == PAL_BGR;
    const bool rgbB = b->mode == PAL_RGB || b->mode == PAL_BGR;
    if (rgbA && rgbB) kind = a->mode == b->mode ? kSame : kSwap;
  }
  ULONG operator()(ULONG raw) const {
    switch (kind) {
      case kSame:
        return raw;
      case kTable:
        return raw < entries ? table[raw] : 0;
      case kSwap:
        return Swap13(raw & 0xFFFFFF);
      default:
        return PaletteFromRgb(*dst, PaletteToRgb(*src, raw));
    }
  }
};

}  // namespace ddi

using namespace ddi;

// --- last error and small services -----------------------------------------

MEROWIN_DDI_API void EngSetLastError(ULONG iError) {
  // Same slot as SetLastError, so a Win32 style error is visible through EngGetLastError and the
  // other way round.
  t_lastError = iError;
}
MEROWIN_DDI_API ULONG EngGetLastError() {
  return t_lastError;
}
MEROWIN_DDI_API void SetLastError(DWORD dwErrCode) {
  t_lastError = dwErrCode;
}
MEROWIN_DDI_API DWORD GetLastError() {
  return t_lastError;
}

// The product is taken in 64 bits, so it cannot overflow before the division.
MEROWIN_DDI_API INT MulDiv(INT nNumber, INT nNumerator, INT nDenominator) {
  // -1 signals both a zero denominator and a result outside 32 bits, so callers cannot tell these
  // apart from a true result of -1.
  if (nDenominator == 0) return -1;
  const int64_t p = int64_t(nNumber) * nNumerator;
  // Rounded half away from zero, like the Windows function.
  int64_t q =
      (p >= 0) == (nDenominator > 0)
          ? (std::abs(p) + std::abs(int64_t(nDenominator)) / 2) / std::abs(int64_t(nDenominator))
          : -((std::abs(p) + std::abs(int64_t(nDenominator)) / 2) /
              std::abs(int64_t(nDenominator)));
  // MulDiv(5, 1, 2) is (5+1)/2 = 3, and MulDiv(-5, 1, 2) takes the other branch and gives -3,
  // rounding away from zero on both sides.
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return INT(q);
}

// --- palettes ---------------------------------------------------------------

MEROWIN_DDI_API HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG *pulColors, FLONG flRed,
                                          FLONG flGreen, FLONG flBlue) {
  // Any mode outside the four supported ones is refused before anything is allocated.
  if (iMode != PAL_INDEXED && iMode != PAL_BITFIELDS && iMode != PAL_RGB && iMode != PAL_BGR) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An indexed palette with zero colours and no array is accepted and stays empty; other modes
  // ignore the colour array.
  if (iMode == PAL_INDEXED && cColors && !pulColors) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *p = new (std::nothrow) Palette;
  if (!p) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  p->mode = iMode;
  if (iMode == PAL_INDEXED)
    p->colors.assign(pulColors, pulColors + std::min<ULONG>(cColors, 65536));
  // The three masks are stored for every mode; only PAL_BITFIELDS reads them.
  p->red = flRed, p->green = flGreen, p->blue = flBlue;
  Register(p, kPalette);
  // The handle is the Palette's own address, registered as kPalette so EngDeletePalette can check
  // it.
  return reinterpret_cast<HPALETTE>(p);
}

MEROWIN_DDI_API BOOL EngDeletePalette(HPALETTE hpal) {
  // A handle of another kind or one already deleted fails here instead of being freed twice.
  if (!IsLive(hpal, kPalette)) {
    EngSetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Unregister(hpal);
  delete reinterpret_cast<Palette *>(hpal);
  return TRUE;
}

// --- surfaces ----------------------------------------------------------------

MEROWIN_DDI_API HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  // The depth must be one BitsPerPixel knows; the size only needs to be positive.
  if (sizl.cx <= 0 || sizl.cy <= 0 || !BitsPerPixel(iFormatCompat)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *s = new (std::nothrow) Surface;
  if (!s) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A device surface gets no bits: pvScan0 stays null, so HasBits fails and EngBitBlt onto it
  // reports ERROR_NOT_SUPPORTED.
  s->so.dhsurf = dhsurf;
  s->so.hsurf = reinterpret_cast<HSURF>(s);
  s->so.sizlBitmap = sizl;
  s->so.iBitmapFormat = iFormatCompat;
  s->so.iType = USHORT(STYPE_DEVICE);
  s->bpp = BitsPerPixel(iFormatCompat);
  Register(s, kSurface);
  return s->so.hsurf;
}

MEROWIN_DDI_API HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl,
                                        PVOID pvBits) {
  const int bpp = BitsPerPixel(iFormat);
  // Bounded so that a row times the height stays inside 32 bits (cjBits).
  if (sizl.cx <= 0 || sizl.cy <= 0 || !bpp || sizl.cx > 0x100000 || sizl.cy > 0x100000) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // minRow is the smallest stride that holds a row; without lWidth the stride is padded to 4
  // bytes. For cx = 10 at 24 bpp: minRow 30, padded row 32.
  const uint64_t minRow = (uint64_t(sizl.cx) * bpp + 7) / 8;
  uint64_t row = lWidth > 0 ? uint64_t(lWidth) : (uint64_t(sizl.cx) * bpp + 31) / 32 * 4;
  // A caller stride shorter than a row is refused, as is a total that would not fit cjBits.
  if (row < minRow || row * uint64_t(sizl.cy) > 0x7FFFFFFF) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *s = new (std::nothrow) Surface;
  if (!s) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Caller bits are used in place, not copied, so that memory must hold row times cy bytes and
  // outlive the surface.
  uint8_t *bits = static_cast<uint8_t *>(pvBits);
  if (!bits) {
    try {
      s->bits.resize(size_t(row * sizl.cy));  // zero-filled either way
    } catch (const std::bad_alloc &) {
      delete s;
      EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    bits = s->bits.data();
  }
  s->so.hsurf = reinterpret_cast<HSURF>(s);
  s->so.sizlBitmap = sizl;
  s->so.cjBits = ULONG(row * sizl.cy);
  s->so.pvBits = bits;
  if (fl & BMF_TOPDOWN) {
    s->so.pvScan0 = bits;
    s->so.lDelta = LONG(row);
  } else {
    s->so.pvScan0 = bits + row * (sizl.cy - 1);
    s->so.lDelta = -LONG(row);
  }
  s->so.iBitmapFormat = iFormat;
  s->so.iType = USHORT(STYPE_BITMAP);
  s->so.fjBitmap = USHORT(fl & BMF_TOPDOWN);
  s->bpp = bpp;
  Register(s, kSurface);
  return s->so.hsurf;
}

// The HDEV is taken to be the host's HostDevice and must be live as kDevice; the surface takes the
// device's pdev and the hook flags the host checks before calling the driver.
MEROWIN_DDI_API BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  Surface *s = SurfaceOf(hsurf);
  auto *dev = reinterpret_cast<HostDevice *>(hdev);
  if (!s || !IsLive(dev, kDevice)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s->device = dev;
  s->hooks = flHooks;
  s->so.hdev = hdev;
  s->so.dhpdev = HostPdev(dev);
  // A palette already set on the surface is kept; otherwise the device palette decides colour
  // conversions.
  if (!s->palette) s->palette = HostPalette(dev);
  return TRUE;
}

// Unregistered before the delete, so later lookups of the freed address fail. Bits owned by the
// surface go with it; caller-supplied bits are left alone.
MEROWIN_DDI_API BOOL EngDeleteSurface(HSURF hsurf) {
  Surface *s = SurfaceOf(hsurf);
  if (!s) {
    EngSetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Unregister(s);
  delete s;
  return TRUE;
}

// Only sets a flag, with no count: two locks and one unlock leave the surface unlocked. The
// returned pointer is the surface's own SURFOBJ.
MEROWIN_DDI_API SURFOBJ *EngLockSurface(HSURF hsurf) {
  Surface *s = SurfaceOf(hsurf);
  if (!s) {
    EngSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  s->locked = true;
  return &s->so;
}

MEROWIN_DDI_API void EngUnlockSurface(SURFOBJ *pso) {
  if (Surface *s = SurfaceOf(pso)) s->locked = false;
}

// --- block transfers ---------------------------------------------------------

namespace {

// Bitwise ternary raster operation over (pattern, source, destination).
inline ULONG Rop3(ULONG rop, ULONG p, ULONG s, ULONG d) {
  // Shortcuts give the same results as the minterm loop below, for example 0xCC returns the
  // source.
  switch (rop) {  // the common ones without the minterm loop
    case 0x00:
      return 0;
    case 0xFF:
      return ~0u;
    case 0xCC:
      return s;
    case 0xF0:
      return p;
    case 0xAA:
      return d;
    case 0x88:
      return s & d;
    case 0xEE:
      return s | d;
    case 0x66:
      return s ^ d;
    case 0x5A:
      return p ^ d;
  }
  ULONG r = 0;
  // Bit i of the code selects the minterm whose pattern, source and destination bits are i's bits
  // 2, 1 and 0. For 0xCC, bits 2, 3, 6 and 7 are set, all with the source bit on, so the union is
  // s.
  for (int i = 0; i < 8; ++i) {
    if (!((rop >> i) & 1)) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}
// An operation depends on the source when swapping the source halves of its truth table changes
// it: 0xCC gives 0x33, 0xF0 gives 0.
inline bool UsesSource(ULONG rop) {
  return ((rop >> 2) ^ rop) & 0x33;
}
// The same test for the pattern, comparing the two nibbles: 0xF0 gives 0x0F, 0xCC gives 0.
inline bool UsesPattern(ULONG rop) {
  return ((rop >> 4) ^ rop) & 0x0F;
}

// False for null, for device surfaces without bits and for depths BitsPerPixel does not know.
bool HasBits(const Surface *s) {
  return s && s->so.pvScan0 && s->bpp;
}

// Swaps reversed corners, so {10, 0, 2, 5} becomes {2, 0, 10, 5}.
RECTL Ordered(const RECTL &r) {
  return RECTL{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
}

// Disjoint rectangles give an inverted result, which Empty reports.
RECTL Intersect(const RECTL &a, const RECTL &b) {
  return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}
bool Empty(const RECTL &r) {
  return r.left >= r.right || r.top >= r.bottom;
}

// The rectangles a clip lets through, already cut to the area.
std::vector<RECTL> ClipRects(CLIPOBJ *pco, const RECTL &area) {
  // A null or trivial clip lets the whole area through; a rectangular clip uses rclBounds; a
  // complex clip that is not a live Clip yields nothing, so nothing is drawn.
  std::vector<RECTL> out;
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    out.push_back(area);
  } else if (pco->iDComplexity == DC_RECT) {
    out.push_back(Intersect(area, pco->rclBounds));
  } else if (Clip *c = ClipOf(pco)) {
    for (const RECTL &r : c->rects) out.push_back(Intersect(area, Intersect(r, pco->rclBounds)));
  }
  // Empty pieces are dropped, so the drawing loops never see a rectangle with no pixels.
  out.erase(std::remove_if(out.begin(), out.end(), Empty), out.end());
  return out;
}

struct PatternSource {
  bool solid = true;
  ULONG color = 0;
  const Surface *pattern = nullptr;
  POINTL origin{0, 0};
};

// A solid colour is taken as a raw value of the target, with no translation. A pattern needs a
// live Brush whose pattern surface has bits; a null brush fails, and the blit with it.
bool MakePattern(BRUSHOBJ *pbo, POINTL *pptlBrush, const Surface &dst, PatternSource &out) {
  if (!pbo) return false;
  if (pbo->iSolidColor != 0xFFFFFFFF) {
    out.solid = true;
    out.color = pbo->iSolidColor;
    return true;
  }
  Brush *b = BrushOf(pbo);
  if (!b || !HasBits(b->pattern)) return false;
  out.solid = false;
  out.pattern = b->pattern;
  if (pptlBrush) out.origin = *pptlBrush;
  (void)dst;
  return true;
}

// Tiles the pattern from the brush origin. The remainder is negative left of or above the origin,
// so it is wrapped: width 8, origin 3, x = 1 gives -2 and then 6. Each pattern pixel goes through
// colour into the target's format.
inline ULONG PatternAt(const PatternSource &p, const Surface &dst, LONG x, LONG y) {
  if (p.solid) return p.color;
  const LONG w = p.pattern->so.sizlBitmap.cx, h = p.pattern->so.sizlBitmap.cy;
  LONG px = (x - p.origin.x) % w, py = (y - p.origin.y) % h;
  if (px < 0) px += w;
  if (py < 0) py += h;
  return FromRgb(dst, ToRgb(*p.pattern, GetPixel(*p.pattern, px, py)));
}

// Keeps results within the target's depth; 32 bpp is handled apart because shifting 1u by 32 is
// undefined.
ULONG FormatMask(int bpp) {
  return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
}

}  // namespace

MEROWIN_DDI_API BOOL EngBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco,
                               XLATEOBJ *pxlo, RECTL *prclTrg, POINTL *pptlSrc, POINTL *pptlMask,
                               BRUSHOBJ *pbo, POINTL *pptlBrush, ULONG rop4) {
  Surface *trg = SurfaceOf(psoTrg);
  // A missing target or rectangle is an invalid parameter; a live target without bits, such as a
  // device surface, is reported as not supported.
  if (!HasBits(trg) || !prclTrg) {
    EngSetLastError(trg ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The low byte is the operation where the mask is set, the high byte where it is clear; equal
  // bytes mean no mask is needed.
  const ULONG fg = rop4 & 0xFF, bg = (rop4 >> 8) & 0xFF;
  const bool needSrc = UsesSource(fg) || UsesSource(bg);
  const bool needPat = UsesPattern(fg) || UsesPattern(bg);
  const bool needMask = fg != bg;
  Surface *src = needSrc ? SurfaceOf(psoSrc) : nullptr;
  Surface *mask = needMask ? SurfaceOf(psoMask) : nullptr;
  // Only a 1 bpp mask is accepted, since its pixels are read as on or off.
  if ((needSrc && !HasBits(src)) || (needMask && (!HasBits(mask) || mask->bpp != 1))) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PatternSource pat;
  if (needPat && !MakePattern(pbo, pptlBrush, *trg, pat)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECTL dest = Ordered(*prclTrg);
  const RECTL bounds{0, 0, trg->so.sizlBitmap.cx, trg->so.sizlBitmap.cy};
  // Blackness and whiteness with no mask write the byte 0x00 or 0xFF into every byte, so the
  // result is all-zero or all-one raw values whatever the palette.
  if ((fg == 0x00 || fg == 0xFF) && fg == bg && trg->bpp >= 8) {
    // Blackness and whiteness fill whole bytes: row by row.
    const int bytes = trg->bpp / 8;
    for (const RECTL &r : ClipRects(pco, Intersect(dest, bounds)))
      for (LONG y = r.top; y < r.bottom; ++y)
        std::memset(Row(*trg, y) + size_t(r.left) * bytes, fg, size_t(r.right - r.left) * bytes);
    return TRUE;
  }
  const POINTL srcOrg = pptlSrc ? *pptlSrc : POINTL{0, 0};
  const POINTL maskOrg = pptlMask ? *pptlMask : POINTL{0, 0};
  const ULONG fmask = FormatMask(trg->bpp);
  // Without a source the translator is kSame and is never used.
  const Translator xlate = src ? Translator(pxlo, *src, *trg) : Translator(nullptr, *trg, *trg);
  for (const RECTL &r : ClipRects(pco, Intersect(dest, bounds))) {
    for (LONG y = r.top; y < r.bottom; ++y) {
      for (LONG x = r.left; x < r.right; ++x) {
        ULONG s = 0;
        if (src) {
          const LONG sx = srcOrg.x + (x - dest.left), sy = srcOrg.y + (y - dest.top);
          // A target pixel whose source lies outside the source bitmap is left unchanged rather
          // than drawn from missing data.
          if (sx < 0 || sy < 0 || sx >= src->so.sizlBitmap.cx || sy >= src->so.sizlBitmap.cy)
            continue;
          s = xlate(GetPixel(*src, sx, sy));
        }
        ULONG rop = fg;
        if (mask) {
          const LONG mx = maskOrg.x + (x - dest.left), my = maskOrg.y + (y - dest.top);
          const bool inside =
              mx >= 0 && my >= 0 && mx < mask->so.sizlBitmap.cx && my < mask->so.sizlBitmap.cy;
          // Mask points outside the mask bitmap count as clear and take the background operation.
          rop = inside && GetPixel(*mask, mx, my) ? fg : bg;
        }
        const ULONG p = needPat ? PatternAt(pat, *trg, x, y) : 0;
        const ULONG d = GetPixel(*trg, x, y);
        // Rop3 works on whole words, so the result is cut to the target depth: 0xFF at 4 bpp gives
        // 0xF.
        PutPixel(*trg, x, y, Rop3(rop, p, s, d) & fmask);
      }
    }
  }
  return TRUE;
}

MEROWIN_DDI_API BOOL EngCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo,
                                 RECTL *prclDest, POINTL *pptlSrc) {
  // 0xCCCC copies the source in both halves, so neither a mask nor a brush is required.
  return EngBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr,
                   nullptr, 0xCCCC);
}

MEROWIN_DDI_API BOOL EngStretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask,
                                   CLIPOBJ *pco, XLATEOBJ *pxlo, COLORADJUSTMENT *pca,
                                   POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc,
                                   POINTL *pptlMask, ULONG iMode) {
  (void)psoMask, (void)pca, (void)pptlHTOrg, (void)pptlMask;
  Surface *dst = SurfaceOf(psoDest);
  Surface *src = SurfaceOf(psoSrc);
  if (!HasBits(dst) || !HasBits(src) || !prclDest || !prclSrc) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A flip in only one of the two rectangles mirrors the image; reversing both cancels out.
  const bool flipX = (prclDest->right < prclDest->left) != (prclSrc->right < prclSrc->left);
  const bool flipY = (prclDest->bottom < prclDest->top) != (prclSrc->bottom < prclSrc->top);
  const RECTL d = Ordered(*prclDest), s = Ordered(*prclSrc);
  const int64_t dw = d.right - d.left, dh = d.bottom - d.top;
  const int64_t sw = s.right - s.left, sh = s.bottom - s.top;
  // A zero-sized rectangle draws nothing and still succeeds.
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return TRUE;
  const RECTL srcBounds{0, 0, src->so.sizlBitmap.cx, src->so.sizlBitmap.cy};
  const RECTL bounds{0, 0, dst->so.sizlBitmap.cx, dst->so.sizlBitmap.cy};
  // Averaging needs channels: only where the target holds colours directly.
  const bool box = iMode == HALFTONE && (dst->bpp == 24 || dst->bpp == 32);
  const Translator xlate(pxlo, *src, *dst);
  // The byte-copy path applies to 24 to 24 bpp enlargements or equal sizes whose translation is a
  // copy or a red/blue swap, whatever iMode says.
  const bool direct = src->bpp == 24 && dst->bpp == 24 && sw <= dw && sh <= dh &&
                      (xlate.kind == Translator::kSame || xlate.kind == Translator::kSwap);
  for (const RECTL &r : ClipRects(pco, Intersect(d, bounds))) {
    if (direct) {
      // Enlarging 24-bit pixels: each target pixel is one source pixel.
      std::vector<LONG> column(size_t(r.right - r.left));
      for (LONG x = r.left; x < r.right; ++x) {
        int64_t i = x - d.left;
        if (flipX) i = dw - 1 - i;
        // The source column per target column is computed once per clip rectangle: for dw 4 and sw
        // 2, columns 0 to 3 map to 0, 0, 1, 1.
        column[size_t(x - r.left)] = LONG(s.left + i * sw / dw);
      }
      const bool swap = xlate.kind == Translator::kSwap;
      for (LONG y = r.top; y < r.bottom; ++y) {
        int64_t j = y - d.top;
        if (flipY) j = dh - 1 - j;
        const LONG sy = LONG(s.top + j * sh / dh);
        if (sy < 0 || sy >= srcBounds.bottom) continue;
        const uint8_t *from = Row(*src, sy);
        uint8_t *to = Row(*dst, y) + size_t(r.left) * 3;
        for (LONG sx : column) {
          if (sx >= 0 && sx < srcBounds.right) {
            const uint8_t *p = from + size_t(sx) * 3;
            to[0] = swap ? p[2] : p[0];
            to[1] = p[1];
            to[2] = swap ? p[0] : p[2];
          }
          to += 3;
        }
      }
      continue;
    }
    for (LONG y = r.top; y < r.bottom; ++y) {
      int64_t j = y - d.top;
      if (flipY) j = dh - 1 - j;
      // Each target pixel covers source rows [sy0, sy1), at least one row even when enlarging. For
      // sh 4 and dh 2, row 0 covers 0 to 2 and row 1 covers 2 to 4.
      LONG sy0 = LONG(s.top + j * sh / dh), sy1 = LONG(s.top + (j + 1) * sh / dh);
      if (sy1 <= sy0) sy1 = sy0 + 1;
      for (LONG x = r.left; x < r.right; ++x) {
        int64_t i = x - d.left;
        if (flipX) i = dw - 1 - i;
        LONG sx0 = LONG(s.left + i * sw / dw), sx1 = LONG(s.left + (i + 1) * sw / dw);
        if (sx1 <= sx0) sx1 = sx0 + 1;
        if (!box) {
          if (sx0 < 0 || sy0 < 0 || sx0 >= srcBounds.right || sy0 >= srcBounds.bottom) continue;
          PutPixel(*dst, x, y, xlate(GetPixel(*src, sx0, sy0)));
          continue;
        }
        if (sx1 - sx0 == 1 && sy1 - sy0 == 1) {
          // Enlarging: one source pixel per box.
          if (sx0 >= 0 && sy0 >= 0 && sx0 < srcBounds.right && sy0 < srcBounds.bottom)
            PutPixel(*dst, x, y, xlate(GetPixel(*src, sx0, sy0)));
          continue;
        }
        uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0, n = 0;
        // Only the part of the span inside the source bitmap is summed; translated values are
        // averaged byte by byte.
        for (LONG yy = std::max<LONG>(sy0, 0); yy < std::min(sy1, srcBounds.bottom); ++yy) {
          for (LONG xx = std::max<LONG>(sx0, 0); xx < std::min(sx1, srcBounds.right); ++xx) {
            const ULONG v = xlate(GetPixel(*src, xx, yy));
            c0 += v & 0xFF, c1 += v >> 8 & 0xFF, c2 += v >> 16 & 0xFF, c3 += v >> 24;
            ++n;
          }
        }
        // A span lying wholly outside the source leaves the target pixel unchanged.
        if (!n) continue;
        const ULONG v = ULONG((c0 + n / 2) / n) | ULONG((c1 + n / 2) / n) << 8 |
                        ULONG((c2 + n / 2) / n) << 16 |
                        (dst->bpp == 32 ? ULONG((c3 + n / 2) / n) << 24 : 0);
        PutPixel(*dst, x, y, v);
      }
    }
  }
  return TRUE;
}

// --- brushes -------------------------------------------------------------------

using PFN_DrvRealizeBrush = BOOL (*)(BRUSHOBJ *, SURFOBJ *, SURFOBJ *, SURFOBJ *, XLATEOBJ *,
                                     ULONG);

MEROWIN_DDI_API PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ *pbo, ULONG cj) {
  Brush *b = BrushOf(pbo);
  // Sizes of zero or above 16 MiB (1 << 24 bytes) are refused.
  if (!b || cj == 0 || cj > (1u << 24)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    // The buffer belongs to the Brush and is zero-filled; another call replaces it, so a pointer
    // from an earlier call no longer holds.
    b->realized.assign(cj, 0);
  } catch (const std::bad_alloc &) {
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return b->realized.data();
}

MEROWIN_DDI_API PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ *pbo) {
  Brush *b = BrushOf(pbo);
  if (!b) return nullptr;
  // Once realized, the stored pointer is returned without calling the driver again.
  if (pbo->pvRbrush) return pbo->pvRbrush;
  // Realization is tried once per brush, even if it failed, and only when the host has set a
  // target surface bound to a device.
  if (b->realizeTried || !b->target || !b->target->device) return nullptr;
  b->realizeTried = TRUE;
  auto fn =
      reinterpret_cast<PFN_DrvRealizeBrush>(HostFunction(b->target->device, INDEX_DrvRealizeBrush));
  if (!fn) return nullptr;
  // A temporary translation from the pattern's palette into the device palette, registered only
  // for the driver call so XLATEOBJ_iXlate accepts it there; unregistering afterwards keeps this
  // stack address from staying live.
  Xlate xlate;
  XLATEOBJ *pxlo = nullptr;
  if (b->pattern && HostPalette(b->target->device)) {
    xlate.src = &PaletteOf(*b->pattern);
    xlate.dst = HostPalette(b->target->device);
    xlate.xo.iSrcType = USHORT(xlate.src->mode);
    xlate.xo.iDstType = USHORT(xlate.dst->mode);
    Register(&xlate, kXlate);
    pxlo = &xlate.xo;
  }
  const BOOL ok =
      fn(pbo, &b->target->so, b->pattern ? &b->pattern->so : nullptr, nullptr, pxlo, b->hatch);
  if (pxlo) Unregister(&xlate);
  if (!ok) return nullptr;
  // The result is whatever pvRbrush holds after the driver's call, so a realization that succeeds
  // without storing it still yields null.
  return pbo->pvRbrush;
}

MEROWIN_DDI_API ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ *pbo) {
  // A null brush reads like a non-solid one.
  return pbo ? pbo->iSolidColor : 0xFFFFFFFF;
}

// --- clip and path enumeration ----------------------------------------------------

MEROWIN_DDI_API ULONG CLIPOBJ_cEnumStart(CLIPOBJ *pco, BOOL bAll, ULONG iType, ULONG iDirection,
                                         ULONG cLimit) {
  (void)bAll, (void)iDirection;
  Clip *c = ClipOf(pco);
  // Only rectangle enumeration exists; bAll and the direction are ignored, so rectangles come in
  // stored order.
  if (!c || iType != CT_RECTANGLES) return 0xFFFFFFFF;
  c->next = 0;
  c->calls = 0;
  const size_t n = pco->iDComplexity == DC_COMPLEX ? c->rects.size() : 1;
  // Simple clips count as one rectangle, even a trivial one. More rectangles than cLimit answer
  // 0xFFFFFFFF, so a cLimit of 0 never gets a count.
  return n <= cLimit ? ULONG(n) : 0xFFFFFFFF;
}

MEROWIN_DDI_API BOOL CLIPOBJ_bEnum(CLIPOBJ *pco, ULONG cj, ULONG *pul) {
  Clip *c = ClipOf(pco);
  if (!c || !pul || cj < sizeof(ENUMRECTS)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto *er = reinterpret_cast<ENUMRECTS *>(pul);
  // Room is what fits after the header: a cj of offsetof plus three RECTLs gives room 3.
  const size_t room = (cj - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL);
  // Calls are counted from 0 after CLIPOBJ_cEnumStart; the chosen call writes no rectangles and
  // reports a count beyond the buffer.
  if (c->calls++ == c->failAtCall) {
    // A broken enumeration: a count the buffer cannot hold.
    er->c = ULONG(room + 1000);
    return TRUE;
  }
  std::vector<RECTL> all;
  if (pco->iDComplexity == DC_COMPLEX) {
    all = c->rects;
  } else {
    all.push_back(pco->rclBounds);
  }
  // Takes what remains, limited by room and by batch. Five rectangles in batches of 2 give 2, 2
  // and 1, returning TRUE, TRUE and FALSE; calls past the end give 0 and FALSE.
  size_t n = std::min(room, all.size() - std::min(all.size(), c->next));
  if (c->batch) n = std::min<size_t>(n, c->batch);
  for (size_t i = 0; i < n; ++i) er->arcl[i] = all[c->next + i];
  er->c = ULONG(n);
  c->next += n;
  return c->next < all.size();
}

MEROWIN_DDI_API void PATHOBJ_vEnumStart(PATHOBJ *ppo) {
  if (Path *p = PathOf(ppo)) p->next = 0;
}

MEROWIN_DDI_API BOOL PATHOBJ_bEnum(PATHOBJ *ppo, PATHDATA *ppd) {
  Path *p = PathOf(ppo);
  if (!p || !ppd) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (p->next >= p->batches.size()) {
    ppd->flags = 0;
    ppd->count = 0;
    ppd->pptfx = nullptr;
    return FALSE;
  }
  // One stored batch per call; pptfx points into the Path, so it stays valid while the path lives.
  // The last batch returns FALSE together with its data.
  PathBatch &b = p->batches[p->next++];
  ppd->flags = b.flags;
  ppd->count = ULONG(b.points.size());
  ppd->pptfx = b.points.data();
  return p->next < p->batches.size();
}

MEROWIN_DDI_API ULONG XFORMOBJ_iGetXform(XFORMOBJ *pxo, XFORML *pxform) {
  Xform *x = XformOf(pxo);
  if (!x || !pxform) return 0xFFFFFFFF;  // DDI_ERROR
  *pxform = x->m;
  // The general class is returned for every matrix, the identity included.
  return 3;  // GX_GENERAL
}

MEROWIN_DDI_API ULONG XLATEOBJ_iXlate(XLATEOBJ *pxlo, ULONG iColor) {
  // Follows Translate's order without surfaces to fall back on, so an Xlate lacking a palette
  // returns the value unchanged.
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return iColor;
  if (pxlo->flXlate & XO_TABLE) return iColor < pxlo->cEntries ? pxlo->pulXlate[iColor] : 0;
  if (Xlate *x = XlateOf(pxlo); x && x->src && x->dst)
    return PaletteFromRgb(*x->dst, PaletteToRgb(*x->src, iColor));
  return iColor;
}

// --- text -----------------------------------------------------------------------

MEROWIN_DDI_API void STROBJ_vEnumStart(STROBJ *pstro) {
  if (String *s = StringOf(pstro)) s->next = 0;
}

// Shared by both enumerators, so the positions-only call returns the same full GLYPHPOS entries.
static BOOL EnumGlyphs(STROBJ *pstro, ULONG *pc, GLYPHPOS **ppgpos) {
  String *s = StringOf(pstro);
  if (!s || !pc || !ppgpos) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t left = s->glyphs.size() - std::min(s->next, s->glyphs.size());
  // A batch of 0 hands out everything left: five glyphs in batches of 2 give 2, 2 and 1 with TRUE,
  // TRUE and FALSE; past the end the count is 0 and the pointer null.
  const size_t n = s->batch && left > s->batch ? s->batch : left;
  *pc = ULONG(n);
  *ppgpos = n ? s->glyphs.data() + s->next : nullptr;
  s->next += n;
  return s->next < s->glyphs.size();
}

MEROWIN_DDI_API BOOL STROBJ_bEnum(STROBJ *pstro, ULONG *pc, GLYPHPOS **ppgpos) {
  return EnumGlyphs(pstro, pc, ppgpos);
}

MEROWIN_DDI_API BOOL STROBJ_bEnumPositionsOnly(STROBJ *pstro, ULONG *pc, GLYPHPOS **ppgpos) {
  return EnumGlyphs(pstro, pc, ppgpos);
}

MEROWIN_DDI_API IFIMETRICS *FONTOBJ_pifi(FONTOBJ *pfo) {
  Font *f = FontOf(pfo);
  // The uint64_t storage gives the structure 8-byte alignment; an empty buffer means the font has
  // no metrics and yields null.
  return f && !f->ifi.empty() ? reinterpret_cast<IFIMETRICS *>(f->ifi.data()) : nullptr;
}

MEROWIN_DDI_API XFORMOBJ *FONTOBJ_pxoGetXform(FONTOBJ *pfo) {
  Font *f = FontOf(pfo);
  return f && f->xform ? &f->xform->xo : nullptr;
}

MEROWIN_DDI_API FD_GLYPHSET *FONTOBJ_pfdg(FONTOBJ *pfo) {
  Font *f = FontOf(pfo);
  // Null when the font was built without a glyph set.
  return f && !f->glyphSet.empty() ? reinterpret_cast<FD_GLYPHSET *>(f->glyphSet.data()) : nullptr;
}

MEROWIN_DDI_API ULONG FONTOBJ_cGetGlyphs(FONTOBJ *pfo, ULONG iMode, ULONG cGlyph, HGLYPH *phg,
                                         PVOID *ppvGlyph) {
  Font *f = FontOf(pfo);
  // One glyph at a time, as the engine answers drivers.
  if (!f || !phg || !ppvGlyph || cGlyph != 1 || iMode != FO_PATHOBJ) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A glyph without an outline returns 0 without setting the last error.
  auto it = f->outlines.find(*phg);
  if (it == f->outlines.end() || !it->second) return 0;
  // Rewinds the outline so the driver's enumeration starts at its first batch.
  it->second->next = 0;
  f->def.ppo = &it->second->po;
  f->data = GLYPHDATA{};
  f->data.gdf = f->def;
  f->data.hg = *phg;
  *ppvGlyph = &f->data;
  return 1;
}
