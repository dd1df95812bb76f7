// Bitmaps and raster operations: every bitmap is rendered by the engine
// into a temporary bitmap of the device's format, turned into the byte
// order of a device-independent bitmap and recorded as one record.
#include <cstring>
#include <memory>

#include "imaging/emf/EmfRecordTypes.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

using namespace emf;

namespace {

int FormatBits(ULONG format) {
  switch (format) {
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
      return 1;
  }
}

// Releases a temporary bitmap when the drawing that made it ends.
struct TempDeleter {
  // Deletion goes through ReleaseSurfObj, so a TempBitmap unlocks and deletes its surface on every
  // return path of the drawing that holds it, including early FALSE returns.
  void operator()(SURFOBJ *pso) const { ReleaseSurfObj(pso); }
};
using TempBitmap = std::unique_ptr<SURFOBJ, TempDeleter>;

// The result is negative for a mirrored rectangle, so callers order the rectangle first when they
// need a size.
LONG Width(const RECTL &r) {
  return r.right - r.left;
}
LONG Height(const RECTL &r) {
  return r.bottom - r.top;
}

// Swaps the coordinates so that left <= right and top <= bottom. For example, {10, 20, 4, 5}
// becomes {4, 5, 10, 20}.
RECTL Ordered(const RECTL &r) {
  return RECTL{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
}

// Records a temporary bitmap of the device's format at the destination.
void Record(devobj *dev, SURFOBJ *temp, const RECTL &dest) {
  // The conversion works in place on the temporary bitmap and must run before it is recorded. Its
  // whole area is the source, stretched to the destination.
  ConvertSurfobj(temp, IsMonochrome(dev));
  GDI_DrawBitmap(dev->page, dev->palette, temp,
                 RECTL{0, 0, temp->sizlBitmap.cx, temp->sizlBitmap.cy}, dest);
}

// For an unordered rectangle the size comes out negative, and CreateTempSurfObj refuses it.
SIZEL SizeOf(const RECTL &r) {
  return SIZEL{Width(r), Height(r)};
}

}  // namespace

// Returns a locked surface of the given format, filled with white, or nullptr on any failure.
// Handles made before the failure are deleted. The caller owns the result and frees it with
// ReleaseSurfObj.
SURFOBJ *CreateTempSurfObj(devobj *dev, ULONG format, SIZEL size) {
  if (!dev || size.cx <= 0 || size.cy <= 0) return nullptr;
  // Bits per row are rounded up to whole bytes, then to a multiple of 4 bytes. For example, cx =
  // 10 at 24 bpp gives 240 bits, then (240+7)/8 = 30 bytes, then (30+3)/4*4 = 32. The 64-bit
  // arithmetic keeps a huge width from wrapping.
  const uint64_t row = ((uint64_t(size.cx) * FormatBits(format) + 7) / 8 + 3) / 4 * 4;
  // The stride is passed to the engine as a LONG, so a larger one cannot be expressed.
  if (row > 0x7FFFFFFF) return nullptr;
  HBITMAP hbm = EngCreateBitmap(size, LONG(row), format, BMF_NOZEROINIT, nullptr);
  if (!hbm) return nullptr;
  if (!EngAssociateSurface(hbm, dev->hdev, 0)) {
    EngDeleteSurface(hbm);
    return nullptr;
  }
  SURFOBJ *pso = EngLockSurface(hbm);
  if (!pso) {
    EngDeleteSurface(hbm);
    return nullptr;
  }
  // The bitmap is created without zeroing, so it is painted white first. Pixels that no later blit
  // touches are then recorded as white, and SRCAND or SRCPAINT combinations start from white.
  RECTL all{0, 0, size.cx, size.cy};
  if (!EngBitBlt(pso, nullptr, nullptr, nullptr, nullptr, &all, nullptr, nullptr, nullptr, nullptr,
                 ROP4_WHITENESS)) {
    EngUnlockSurface(pso);
    EngDeleteSurface(hbm);
    return nullptr;
  }
  return pso;
}

void ReleaseSurfObj(SURFOBJ *pso) {
  if (!pso) return;
  // The handle is read before unlocking, because the SURFOBJ is not used after EngUnlockSurface.
  HSURF h = pso->hsurf;
  EngUnlockSurface(pso);
  EngDeleteSurface(h);
}

// Clears the pointer as well, so the SRCPAINT and 0xAAB8B8 cases in DrvBitBlt no longer see a
// pending mask bitmap.
void ReleaseTempBitmap(devobj *dev) {
  if (!dev || !dev->tempBitmap) return;
  ReleaseSurfObj(dev->tempBitmap);
  dev->tempBitmap = nullptr;
}

void ConvertSurfobj(SURFOBJ *pso, bool monochrome) {
  // Only 24 bpp bitmaps with bits are changed; any other format is left as it is.
  if (!pso || pso->iBitmapFormat != BMF_24BPP || !pso->pvBits) return;
  // Rows from the lowest address on, whichever way the bitmap runs.
  const int64_t step = pso->lDelta < 0 ? -int64_t(pso->lDelta) : pso->lDelta;
  // The stride must hold a row of 3-byte pixels, and all rows must fit in cjBits. Otherwise the
  // bitmap is left untouched. With cx = 10, for example, step must be at least 30.
  if (step < int64_t(pso->sizlBitmap.cx) * 3 || step * pso->sizlBitmap.cy > int64_t(pso->cjBits)) {
    DbgTrace("ConvertSurfobj Error", "pso->pvBits=%p, pPixel=%p", pso->pvBits, pso->pvBits);
    return;
  }
  auto *base = static_cast<uint8_t *>(pso->pvBits);
  for (LONG y = 0; y < pso->sizlBitmap.cy; ++y) {
    uint8_t *p = base + step * y;
    for (LONG x = 0; x < pso->sizlBitmap.cx; ++x, p += 3) {
      const uint8_t b0 = p[0], b1 = p[1], b2 = p[2];
      if (monochrome) {
        // The grey value weights the three bytes 30, 59 and 11 percent, in memory order. For
        // example, bytes (200, 100, 50) give (6000 + 5900 + 550) / 100 = 124 in all three.
        const uint8_t grey = uint8_t((b0 * 30 + b1 * 59 + b2 * 11) / 100);
        p[0] = p[1] = p[2] = grey;
      } else {
        // Swaps the first and third bytes of the pixel; the middle byte stays.
        p[0] = b2;
        p[2] = b0;
      }
    }
  }
}

// Builds the 40-byte header of the DIB that is recorded. The image size is the whole bits buffer,
// and the colours used come from the palette's entry count, or 0 without a palette.
static BITMAPINFOHEADER HeaderOf(const SURFOBJ *bm, const PaletteRecord *palette) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = bm->sizlBitmap.cx;
  // A top-down bitmap has a negative height in a DIB.
  h.biHeight = bm->lDelta > 0 ? -bm->sizlBitmap.cy : bm->sizlBitmap.cy;
  h.biPlanes = 1;
  // Unlisted formats count as 1 bit here, as in the stride computed for temporary bitmaps.
  h.biBitCount = WORD(FormatBits(bm->iBitmapFormat));
  h.biCompression = BI_RGB;
  h.biSizeImage = bm->cjBits;
  h.biClrUsed = palette ? palette->entries : 0;
  return h;
}

// A DIB's rows are padded to 4 bytes; the bits must be just those rows.
static bool DibRows(const SURFOBJ *bm) {
  // The stride must equal the DIB stride, with bits rounded up to 32 and given in bytes, and
  // cjBits must be exactly height times that stride. For cx = 10 at 24 bpp this is (240+31)/32*4 =
  // 32, the same value CreateTempSurfObj uses, so its bitmaps pass.
  const int64_t step = bm->lDelta < 0 ? -int64_t(bm->lDelta) : bm->lDelta;
  const int64_t row = (int64_t(bm->sizlBitmap.cx) * FormatBits(bm->iBitmapFormat) + 31) / 32 * 4;
  return bm->pvBits && step == row && step * bm->sizlBitmap.cy == int64_t(bm->cjBits);
}

void GDI_DrawBitmap(MetaPage *page, const PaletteRecord *palette, SURFOBJ *bitmap,
                    const RECTL &source, const RECTL &dest) {
  // The ERecordError thrown here reaches the hooks' catch blocks, which make them return FALSE.
  if (!page || !bitmap || !DibRows(bitmap)) throw ERecordError("bitmap cannot be recorded");
  // The whole bits buffer is recorded; the source rectangle picks the part stretched into the
  // destination.
  StretchDIBitsRecord(page, dest, source, HeaderOf(bitmap, palette),
                      static_cast<const uint8_t *>(bitmap->pvBits), bitmap->cjBits);
}

void GDI_DrawTransparent(MetaPage *page, BRUSHOBJ *brush, const PaletteRecord *palette,
                         SURFOBJ *source, const RECTL &, const RECTL &dest) {
  if (!page || !source || !DibRows(source)) throw ERecordError("bitmap cannot be recorded");
  uint32_t previous = 0, own = 0;
  bool selected = false;
  // Without a brush the colour is 0, and no brush object is created or selected.
  const uint32_t color = brush ? GetColorValue(palette, BrushColor(brush), false) : 0;
  if (brush) {
    // If selecting the new brush throws, the brush is deleted before rethrowing, so no created
    // object stays on the page.
    own = CreateBrushRecord(page, color);
    try {
      previous = SelectObjectRecord(page, own);
      selected = true;
    } catch (...) {
      DeleteObjectRecord(page, own);
      throw;
    }
  }
  // Selects the previous object again only when the selection succeeded, then deletes the created
  // brush. Without a brush it records nothing.
  auto restore = [&] {
    if (!brush) return;
    if (selected) SelectObjectRecord(page, previous);
    DeleteObjectRecord(page, own);
  };
  try {
    uint32_t table[2];
    uint32_t count = 0;
    if (source->iBitmapFormat == BMF_1BPP) {
      // Blue, green, red, reserved: the brush's colour, then white.
      const uint32_t b = color >> 16 & 0xFF, g = color >> 8 & 0xFF, r = color & 0xFF;
      // For example, colour 0x00336699 gives b = 0x33, g = 0x66 and r = 0x99, so table[0] =
      // 0x00996633.
      table[0] = b | g << 8 | r << 16;
      table[1] = 0x00FFFFFF;
      count = 2;
    }
    BITMAPINFOHEADER h = HeaderOf(source, palette);
    // The colour count comes from the table built here, replacing the palette's count set by
    // HeaderOf.
    h.biClrUsed = count;
    TransparentBltRecord(page, dest, h, table, count, static_cast<const uint8_t *>(source->pvBits),
                         source->cjBits);
  } catch (...) {
    // Errors while restoring are dropped, so the exception that broke the recording is the one
    // that propagates.
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  restore();
}

// --- the drawing family ------------------------------------------------------------

static BOOL DrawSurfobjStretchBlt(SURFOBJ *target, SURFOBJ *source, XLATEOBJ *xlate,
                                  POINTL *htOrigin, RECTL *dest, RECTL *srcRect) {
  devobj *dev = DevObjOf(target);
  // Surfaces with no device object are not recorded; the engine halftones onto them directly.
  if (!dev)
    return EngStretchBlt(target, source, nullptr, nullptr, xlate, nullptr, htOrigin, dest, srcRect,
                         nullptr, HALFTONE);
  const RECTL d = Ordered(*dest);
  TempBitmap temp(CreateTempSurfObj(dev, target->iBitmapFormat, SizeOf(d)));
  if (!temp) return FALSE;
  // The turn of a mirrored destination stays in the stretch.
  RECTL all{0, 0, Width(d), Height(d)};
  // For example, dest left = 100 and right = 40 give a width of 60 and all = {60, 0, 0, h}. The
  // engine mirrors the image into the temporary bitmap, which is then recorded at the ordered
  // rectangle.
  if (dest->right < dest->left) std::swap(all.left, all.right);
  if (dest->bottom < dest->top) std::swap(all.top, all.bottom);
  // No clip is passed; the hooks record the clip as a clip path around the bitmap record instead.
  if (!EngStretchBlt(temp.get(), source, nullptr, nullptr, xlate, nullptr, htOrigin, &all, srcRect,
                     nullptr, HALFTONE)) {
    DbgWarn("DrawSurfobjStretchBlt", "EngStretchBlt failed");
    return FALSE;
  }
  Record(dev, temp.get(), d);
  return TRUE;
}

static BOOL DrawSurfobjBitBlt(SURFOBJ *target, RECTL *dest, SURFOBJ *source, POINTL *srcPt,
                              SURFOBJ *mask, POINTL *maskPt, CLIPOBJ *clip, XLATEOBJ *xlate,
                              BRUSHOBJ *brush, POINTL *brushOrg, ULONG rop4) {
  devobj *dev = DevObjOf(target);
  // Raster operations that read the destination combine with the white temporary bitmap, not with
  // what the page already shows.
  if (!dev)
    return EngBitBlt(target, source, mask, clip, xlate, dest, srcPt, maskPt, brush, brushOrg, rop4);
  const RECTL d = Ordered(*dest);
  TempBitmap temp(CreateTempSurfObj(dev, target->iBitmapFormat, SizeOf(d)));
  if (!temp) return FALSE;
  RECTL all{0, 0, Width(d), Height(d)};
  // The temporary bitmap starts at (0, 0), so the source point maps to its corner, and no clip is
  // applied.
  if (!EngBitBlt(temp.get(), source, mask, nullptr, xlate, &all, srcPt, maskPt, brush, brushOrg,
                 rop4)) {
    DbgWarn("DrawSurfobjBitBlt", "EngBitBlt failed");
    return FALSE;
  }
  Record(dev, temp.get(), d);
  return TRUE;
}

static BOOL DrawSurfobjBitBltClipped(SURFOBJ *target, RECTL *dest, SURFOBJ *source, POINTL *srcPt,
                                     SURFOBJ *mask, POINTL *maskPt, CLIPOBJ *clip, XLATEOBJ *xlate,
                                     BRUSHOBJ *brush, POINTL *brushOrg, ULONG rop4) {
  devobj *dev = DevObjOf(target);
  if (!dev)
    return EngBitBlt(target, source, mask, clip, xlate, dest, srcPt, maskPt, brush, brushOrg, rop4);
  RECTL d = Ordered(*dest);
  // The first temporary bitmap starts at the page origin, so a rectangle reaching above or left of
  // it cannot be placed. Such a blit is drawn unclipped instead.
  if (d.left < 0 || d.top < 0)
    return DrawSurfobjBitBlt(target, dest, source, srcPt, mask, maskPt, clip, xlate, brush,
                             brushOrg, rop4);
  // The first bitmap covers the page from (0, 0) to the destination's far corner, so the clip
  // applies in page coordinates. For example, d = {100, 50, 300, 150} gives 300x150, and the
  // second bitmap is 200x100, copied from (100, 50).
  TempBitmap first(CreateTempSurfObj(dev, target->iBitmapFormat, SIZEL{d.right, d.bottom}));
  if (!first) return FALSE;
  // Pixels outside the clip stay white in the first bitmap.
  if (!EngBitBlt(first.get(), source, mask, clip, xlate, &d, srcPt, maskPt, brush, brushOrg,
                 rop4)) {
    DbgWarn("DrawSurfobjBitBltClipped", "EngBitBlt(1) failed");
    return FALSE;
  }
  TempBitmap second(CreateTempSurfObj(dev, target->iBitmapFormat, SizeOf(d)));
  if (!second) return FALSE;
  RECTL all{0, 0, Width(d), Height(d)};
  POINTL from{d.left, d.top};
  if (!EngBitBlt(second.get(), first.get(), nullptr, nullptr, nullptr, &all, &from, nullptr,
                 nullptr, nullptr, ROP4_SRCCOPY)) {
    DbgWarn("DrawSurfobjBitBltClipped", "EngBitBlt(2) failed");
    return FALSE;
  }
  Record(dev, second.get(), d);
  return TRUE;
}

static BOOL DrawSurfobjClipped(SURFOBJ *target, SURFOBJ *source, CLIPOBJ *clip, XLATEOBJ *xlate,
                               RECTL *, RECTL *dest, POINTL *srcPt) {
  devobj *dev = DevObjOf(target);
  if (!dev) return EngCopyBits(target, source, clip, xlate, dest, srcPt);
  RECTL d = Ordered(*dest);
  // Unlike the blit version there is no fallback: a negative origin or an empty rectangle returns
  // FALSE.
  if (d.left < 0 || d.top < 0 || Width(d) <= 0 || Height(d) <= 0) return FALSE;
  TempBitmap first(CreateTempSurfObj(dev, target->iBitmapFormat, SIZEL{d.right, d.bottom}));
  if (!first) return FALSE;
  if (!EngCopyBits(first.get(), source, clip, xlate, &d, srcPt)) {
    DbgWarn("DrawSurfobjClipped", "EngCopyBits failed");
    return FALSE;
  }
  TempBitmap second(CreateTempSurfObj(dev, target->iBitmapFormat, SizeOf(d)));
  if (!second) return FALSE;
  RECTL all{0, 0, Width(d), Height(d)};
  POINTL origin{0, 0};
  // The source rectangle d and the destination have the same size, so the halftone stretch copies
  // 1:1 out of the page-sized bitmap.
  if (!EngStretchBlt(second.get(), first.get(), nullptr, nullptr, nullptr, nullptr, &origin, &all,
                     &d, nullptr, HALFTONE)) {
    DbgWarn("DrawSurfobjClipped", "EngStretchBlt failed");
    return FALSE;
  }
  Record(dev, second.get(), d);
  return TRUE;
}

// --- hooks ---------------------------------------------------------------------------

BOOL DrvRealizeBrush(BRUSHOBJ *pbo, SURFOBJ *psoTarget, SURFOBJ *psoPattern, SURFOBJ *,
                     XLATEOBJ *pxlo, ULONG) {
  devobj *dev = DevObjOf(psoTarget);
  // The engine allocates the storage of the realized brush. It takes a copy of the brush saved by
  // the last PATINVERT blit, unless a pattern below replaces its colour.
  auto *rb = static_cast<SavedBrush *>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(SavedBrush)));
  if (!rb || !dev) return FALSE;
  *rb = dev->savedBrush;
  // A pattern or hatch brush draws in its pattern's mean colour: the last
  // PATINVERT colour would paint black blocks over the content.
  if (psoPattern && psoPattern->pvScan0 && psoPattern->sizlBitmap.cx > 0 &&
      psoPattern->sizlBitmap.cy > 0 && psoPattern->sizlBitmap.cx <= 256 &&
      psoPattern->sizlBitmap.cy <= 256) {
    // Formats FormatBits does not list read as 1 bit per pixel; 32 bpp falls to the default case.
    const int bpp = FormatBits(psoPattern->iBitmapFormat);
    uint64_t r = 0, g = 0, b = 0, n = 0;
    for (LONG y = 0; y < psoPattern->sizlBitmap.cy; ++y) {
      const uint8_t *row =
          static_cast<const uint8_t *>(psoPattern->pvScan0) + intptr_t(y) * psoPattern->lDelta;
      for (LONG x = 0; x < psoPattern->sizlBitmap.cx; ++x) {
        ULONG v = 0;
        switch (bpp) {
          case 1:
            // Most significant bit first. For example, x = 10 reads byte 1, bit 7 - 2 = 5.
            v = (row[x >> 3] >> (7 - (x & 7))) & 1;
            break;
          case 4:
            // An even x takes the high nibble and an odd x the low one.
            v = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
            break;
          case 8:
            v = row[x];
            break;
          case 16:
            v = ULONG(row[2 * x]) | ULONG(row[2 * x + 1]) << 8;
            break;
          case 24:
            v = ULONG(row[3 * x]) | ULONG(row[3 * x + 1]) << 8 | ULONG(row[3 * x + 2]) << 16;
            break;
          default:
            // Only the low three bytes of a 32-bit pixel are read; the fourth is ignored.
            v = ULONG(row[4 * x]) | ULONG(row[4 * x + 1]) << 8 | ULONG(row[4 * x + 2]) << 16;
            break;
        }
        // Without a colour translation, a 1 bpp pixel becomes white for 1 and black for 0, and
        // other values are taken as colours.
        const ULONG c = pxlo ? XLATEOBJ_iXlate(pxlo, v) : (bpp == 1 ? (v ? 0xFFFFFF : 0) : v);
        r += c & 0xFF, g += c >> 8 & 0xFF, b += c >> 16 & 0xFF, ++n;
      }
    }
    if (n)
      rb->iSolidColor = ULONG((r + n / 2) / n | ((g + n / 2) / n) << 8 | ((b + n / 2) / n) << 16);
  }
  // BrushColor later reads iSolidColor from this storage for brushes that have no solid colour.
  pbo->pvRbrush = rb;
  return TRUE;
}

BOOL DrvBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo,
               RECTL *prclTrg, POINTL *pptlSrc, POINTL *pptlMask, BRUSHOBJ *pbo, POINTL *pptlBrush,
               ULONG rop4) {
  // Any exception leaves result at the value it had when thrown, which is FALSE unless a case had
  // already finished.
  BOOL result = FALSE;
  devobj *dev = nullptr;
  bool framed = false;
  try {
    DbgTrace("DrvBitBlt", "Enter rop4=%.4x", rop4);
    if (Tracing()) {
      DumpSurfObj("psoTrg", psoTrg);
      DumpSurfObj("psoSrc", psoSrc);
      DumpSurfObj("psoMask", psoMask);
      DumpClipObj("pco", pco);
      DumpRect("prclTrg", prclTrg);
      DumpPoint("pptlSrc", pptlSrc);
      DumpBrushObj("pbo", pbo);
    }
    // The result is discarded; the call makes the engine realize the brush before the cases below
    // read it.
    if (pbo) BRUSHOBJ_pvGetRbrush(pbo);
    dev = DevObjOf(psoTrg);
    // A device surface with no destination rectangle returns FALSE with nothing recorded.
    if (!dev || !prclTrg) {
      // Not our surface: the engine draws it.
      if (!dev)
        result = EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                           pptlBrush, rop4);
      return result;
    }
    if (!dev->page) throw ERecordError("no page");
    // SAVEDC frames the clip path. The framed flag lets either the normal end or the catch block
    // restore it exactly once.
    if (pco) {
      SimpleRecord(dev->page, EMR_SAVEDC);
      framed = true;
      GDI_ClipPath(dev->page, pco);
    }
    const RECTL dest = Ordered(*prclTrg);
    POINTL org = pptlBrush ? *pptlBrush : POINTL{0, 0};
    POINTL srcPt = pptlSrc ? *pptlSrc : POINTL{0, 0};
    // The source at the blit's source point, of the destination's size.
    RECTL srcRect{srcPt.x, srcPt.y, srcPt.x + Width(dest), srcPt.y + Height(dest)};
    // The unordered rectangle is kept so a stretch can mirror the image.
    RECTL destCopy = *prclTrg;
    auto drawSource = [&] {
      return DrawSurfobjStretchBlt(psoTrg, psoSrc, pxlo, &org, &destCopy, &srcRect);
    };
    const bool oneBitSource = psoSrc && psoSrc->iBitmapFormat == BMF_1BPP;
    switch (rop4) {
      // Nothing is recorded here. The brush is stored so that DrvRealizeBrush can copy it into
      // brushes realized later.
      case ROP4_PATINVERT:
        if (pbo) dev->savedBrush = SavedBrush{pbo->iSolidColor, pbo->pvRbrush, pbo->flColorType};
        result = TRUE;
        break;
      case ROP4_SRCINVERT:
        // SRCINVERT blits come in pairs. The first records only SAVEDC; the second draws the
        // source and restores, with xorPair carrying the state between calls.
        if (!dev->xorPair) {
          dev->xorPair = 1;
          SimpleRecord(dev->page, EMR_SAVEDC);
          result = TRUE;
        } else {
          result = drawSource();
          dev->xorPair = 0;
          RestoreDcRecord(dev->page);
        }
        break;
      case ROP4_SRCAND:
        // The mask is not recorded here. It goes into a destination-sized bitmap on the device,
        // kept for a following SRCPAINT or 0xAAB8B8 blit.
        if (dev->rop8888 || oneBitSource) {
          // A mask no later blit took goes now.
          ReleaseTempBitmap(dev);
          dev->tempBitmap = CreateTempSurfObj(dev, psoTrg->iBitmapFormat, SizeOf(dest));
          if (!dev->tempBitmap) {
            DbgWarn("DrvBitBlt", "could not create temp Bmp");
            // Without a bitmap to hold the mask, the source is drawn on its own.
            result = drawSource();
            break;
          }
          RECTL all{0, 0, Width(dest), Height(dest)};
          result = EngBitBlt(dev->tempBitmap, psoSrc, psoMask, nullptr, pxlo, &all, pptlSrc,
                             pptlMask, pbo, pptlBrush, ROP4_SRCAND);
        } else {
          DbgTrace("DrvBitBlt", "no rop_8888 flag");
          result = drawSource();
        }
        break;
      case 0xA0A0:
        DbgWarn("DrvBitBlt", "unsupported ROP4 Mode %.4x", 0xA0A0u);
        result = drawSource();
        break;
      case 0xB8B8:
        if (!psoSrc) throw ERecordError("no source");
        GDI_DrawTransparent(dev->page, pbo, dev->palette, psoSrc,
                            RECTL{0, 0, psoSrc->sizlBitmap.cx, psoSrc->sizlBitmap.cy}, dest);
        result = TRUE;
        break;
      case ROP4_SRCCOPY:
        if (pco && pco->iFComplexity == FC_COMPLEX)
          result = DrawSurfobjBitBltClipped(psoTrg, &destCopy, psoSrc, pptlSrc, psoMask, pptlMask,
                                            pco, pxlo, pbo, pptlBrush, ROP4_SRCCOPY);
        else
          result = DrawSurfobjBitBlt(psoTrg, &destCopy, psoSrc, pptlSrc, psoMask, pptlMask, pco,
                                     pxlo, pbo, pptlBrush, ROP4_SRCCOPY);
        break;
      case ROP4_SRCPAINT:
        // The pending mask bitmap is taken over: the source is ORed into it, and the combined
        // image is stretched to the destination. If the OR fails, result stays FALSE and the
        // bitmap is still freed.
        if (dev->tempBitmap) {
          TempBitmap kept(dev->tempBitmap);
          // Cleared at once, so the device never keeps a pointer to the bitmap that is freed when
          // this case ends.
          dev->tempBitmap = nullptr;
          RECTL all{0, 0, kept->sizlBitmap.cx, kept->sizlBitmap.cy};
          if (EngBitBlt(kept.get(), psoSrc, nullptr, nullptr, pxlo, &all, pptlSrc, nullptr, nullptr,
                        nullptr, ROP4_SRCPAINT)) {
            // Stretched as it is: the drawing turns it into a DIB's order.
            RECTL keptRect{0, 0, kept->sizlBitmap.cx, kept->sizlBitmap.cy};
            result = DrawSurfobjStretchBlt(psoTrg, kept.get(), nullptr, &org, &destCopy, &keptRect);
          }
        } else if (dev->rop8888) {
          DbgTrace("DrvBitBlt", "no temp Bmp");
          result = drawSource();
        } else {
          DbgTrace("DrvBitBlt", "no rop_8888 flag");
          result = drawSource();
        }
        break;
      case ROP4_PATCOPY: {
        SURFOBJ *surface = psoTrg;
        // A white solid fill that reaches within 50 pixels of every page edge is not recorded. For
        // example, on a 5000x6600 surface, dest {0, 0, 4980, 6580} is skipped.
        const bool wholePage = dest.left <= 50 && dest.top <= 50 &&
                               dest.right + 50 >= surface->sizlBitmap.cx &&
                               dest.bottom + 50 >= surface->sizlBitmap.cy;
        if (!(wholePage && pbo && pbo->iSolidColor == 0xFFFFFF))
          GDI_FillRect(dev->page, pco, dest, pbo, dev->palette, IsMonochrome(dev));
        result = TRUE;
        break;
      }
      case 0x66B8B8:
        // This ROP is handed to the engine on the target surface itself, and nothing is recorded.
        result = EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo,
                           pptlBrush, rop4);
        break;
      case 0xAAB8B8:
        // Works like SRCPAINT, but the kept bitmap takes the source with the mask, clip, brush and
        // this ROP.
        if (dev->tempBitmap) {
          TempBitmap kept(dev->tempBitmap);
          dev->tempBitmap = nullptr;
          RECTL all{0, 0, kept->sizlBitmap.cx, kept->sizlBitmap.cy};
          if (EngBitBlt(kept.get(), psoSrc, psoMask, pco, pxlo, &all, pptlSrc, pptlMask, pbo,
                        pptlBrush, rop4)) {
            RECTL keptRect{0, 0, kept->sizlBitmap.cx, kept->sizlBitmap.cy};
            result = DrawSurfobjStretchBlt(psoTrg, kept.get(), nullptr, &org, &destCopy, &keptRect);
          }
        } else {
          result = drawSource();
        }
        break;
      default:
        // Any other ROP is recorded as a fill of the ordered rectangle in the brush colour, inside
        // the clip.
        GDI_FillRect(dev->page, pco, dest, pbo, dev->palette, IsMonochrome(dev));
        result = TRUE;
        break;
    }
    if (framed) {
      // The flag is cleared first, so the catch block does not restore a second time if
      // RestoreDcRecord throws.
      framed = false;
      RestoreDcRecord(dev->page);
    }
    DbgTrace("DrvBitBlt", "Exit Result=%d", result);
  } catch (...) {
    DbgError("DrvBitBlt ERROR:", "%s", "");
    // An exception between SAVEDC and the restore still closes the frame; errors from this restore
    // are dropped.
    if (framed && dev && dev->page) try {
        RestoreDcRecord(dev->page);
      } catch (...) {
      }
  }
  return result;
}

BOOL DrvStretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *, CLIPOBJ *pco, XLATEOBJ *pxlo,
                   COLORADJUSTMENT *, POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc, POINTL *,
                   ULONG iMode) {
  BOOL result = FALSE;
  devobj *dev = nullptr;
  bool framed = false;
  try {
    DbgTrace("DrvStretchBlt", "Enter iMode=%u", iMode);
    if (Tracing()) {
      DumpSurfObj("psoDest", psoDest);
      DumpSurfObj("psoSrc", psoSrc);
      DumpClipObj("pco", pco);
      DumpRect("prclDest", prclDest);
      DumpRect("prclSrc", prclSrc);
    }
    // Surfaces with no device object pass through DrawSurfobjStretchBlt to the engine. Every
    // recorded stretch uses halftone, and iMode is only traced.
    dev = DevObjOf(psoDest);
    if (dev && !dev->page) throw ERecordError("no page");
    if (dev && pco) {
      SimpleRecord(dev->page, EMR_SAVEDC);
      framed = true;
      GDI_ClipPath(dev->page, pco);
    }
    // The check comes after the frame is opened, so a missing rectangle still restores the frame
    // in the catch block.
    if (!prclDest || !prclSrc) throw ERecordError("no rectangles");
    result = DrawSurfobjStretchBlt(psoDest, psoSrc, pxlo, pptlHTOrg, prclDest, prclSrc);
    if (framed) {
      framed = false;
      RestoreDcRecord(dev->page);
    }
    DbgTrace("DrvStretchBlt", "Exit Result=%d", result);
  } catch (...) {
    DbgError("DrvStretchBlt", "Error %d", int(GetLastError()));
    if (framed && dev && dev->page) try {
        RestoreDcRecord(dev->page);
      } catch (...) {
      }
  }
  return result;
}

BOOL DrvCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclDest,
                 POINTL *pptlSrc) {
  BOOL result = FALSE;
  try {
    DbgTrace("DrvCopyBits", "Enter");
    if (Tracing()) {
      DumpSurfObj("psoDest", psoDest);
      DumpSurfObj("psoSrc", psoSrc);
      DumpClipObj("pco", pco);
      DumpRect("prclDest", prclDest);
    }
    devobj *dev = DevObjOf(psoDest);
    // Only copies to a device surface with a device object are recorded. Any other copy reports
    // TRUE and draws nothing.
    if (dev && psoDest->iType == STYPE_DEVICE) {
      if (!dev->page) throw ERecordError("no page");
      if (!psoSrc || !prclDest) throw ERecordError("no source");
      RECTL srcRect{0, 0, psoSrc->sizlBitmap.cx, psoSrc->sizlBitmap.cy};
      result = DrawSurfobjClipped(psoDest, psoSrc, pco, pxlo, &srcRect, prclDest, pptlSrc);
    } else {
      DbgWarn("DrvCopyBits", "Transfer from DeviceSurface to Bitmap ignored");
      result = TRUE;
    }
    DbgTrace("DrvCopyBits", "Exit Result=%d", result);
  } catch (...) {
    DbgError("DrvCopyBits", "ERROR %d", int(GetLastError()));
  }
  return result;
}

}  // namespace pagetrap
