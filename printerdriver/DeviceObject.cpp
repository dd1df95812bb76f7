// Driver entry, the DDI table, the device object, its capabilities and
// surface, and the page geometry.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/emf/EmfRecordTypes.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

// Debug mask for the trace helpers. DrvEnablePDEV replaces it with the printer's "Debug" value,
// and the document hooks pass it on to the control side.
uint32_t g_debugMask = 0;
const char *g_moduleName = "PAGETRAP";
// Module handle as OnLoad received it.
static void *g_module = nullptr;

namespace {

// Casts any hook to the table's generic PFN, so entries with different signatures fit in one
// array.
template <typename F>
PFN Fn(F f) {
  return reinterpret_cast<PFN>(f);
}

// The DDI table, in the order the driver hands it to the engine.

DRVFN g_ddiTable[] = {
    {INDEX_DrvDisableDriver, Fn(&DisableDriver)},
    {INDEX_DrvEnablePDEV, Fn(&DrvEnablePDEV)},
    {INDEX_DrvResetPDEV, Fn(&DrvResetPDEV)},
    {INDEX_DrvCompletePDEV, Fn(&DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, Fn(&DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, Fn(&DrvEnableSurface)},
    {INDEX_DrvDisableSurface, Fn(&DrvDisableSurface)},
    {INDEX_DrvStrokePath, Fn(&DrvStrokePath)},
    {INDEX_DrvStrokeAndFillPath, Fn(&DrvStrokeAndFillPath)},
    {INDEX_DrvFillPath, Fn(&DrvFillPath)},
    {INDEX_DrvRealizeBrush, Fn(&DrvRealizeBrush)},
    {INDEX_DrvBitBlt, Fn(&DrvBitBlt)},
    {INDEX_DrvStretchBlt, Fn(&DrvStretchBlt)},
    {INDEX_DrvCopyBits, Fn(&DrvCopyBits)},
    {INDEX_DrvPaint, Fn(&DrvPaint)},
    {INDEX_DrvGetGlyphMode, Fn(&DrvGetGlyphMode)},
    {INDEX_DrvTextOut, Fn(&DrvTextOut)},
    {INDEX_DrvSendPage, Fn(&DrvSendPage)},
    {INDEX_DrvStartPage, Fn(&DrvStartPage)},
    {INDEX_DrvStartDoc, Fn(&DrvStartDoc)},
    {INDEX_DrvEndDoc, Fn(&DrvEndDoc)},
    {INDEX_DrvEscape, Fn(&DrvEscape)},
};
// Pins the entry count that EnableDriver reports, so adding or dropping a hook without updating
// this count fails the build.
static_assert(sizeof g_ddiTable / sizeof g_ddiTable[0] == 22);

// The drawing calls the engine routes to this driver once DrvEnableSurface associates the surface
// with these flags.
constexpr FLONG kHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH |
                         HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_COPYBITS;
// Pins the combined value, so a change in any flag constant shows up at compile time.
static_assert(kHooks == 0x4EB);

// A DEVMODE without a usable paper size, resolution or scale would give an
// empty surface or a division by zero further on: those get A4, 720 dots
// per inch and 100 percent.
void MendDevMode(DEVMODEW &dm) {
  // If either side is unusable, both are replaced, so the paper is never half A4. Sizes are in
  // tenths of a millimetre: 2100 by 2970.
  if (dm.dmPaperWidth <= 0 || dm.dmPaperLength <= 0) {
    dm.dmPaperSize = SHORT(DMPAPER_A4);
    dm.dmPaperWidth = 2100;
    dm.dmPaperLength = 2970;
  }
  // Each resolution and the scale are mended separately, so any valid value the caller gave is
  // kept.
  if (dm.dmPrintQuality <= 0) dm.dmPrintQuality = 720;
  if (dm.dmYResolution <= 0) dm.dmYResolution = 720;
  if (dm.dmScale <= 0) dm.dmScale = 100;
}

// Tenths of a millimetre times dots per inch, over 254 tenths per inch. A4 at 720 dpi gives
// 2100*720/254 = 5953 by 2970*720/254 = 8419 pixels, with MulDiv rounding.
SIZEL SurfaceSize(const DEVMODEW &dm) {
  return SIZEL{MulDiv(dm.dmPaperWidth, dm.dmPrintQuality, 254),
               MulDiv(dm.dmPaperLength, dm.dmYResolution, 254)};
}

uint32_t AspectXY(uint32_t x, uint32_t y) {
  // Counting up from the larger side until the added odd numbers reach the
  // smaller side squared: the smallest n with n * n >= x * x + y * y.
  uint64_t n = x > y ? x : y;
  const uint64_t target = uint64_t(x) * x + uint64_t(y) * y;
  while (n * n < target) ++n;
  // Example: x = y = 720 gives a target of 1036800 and returns 1019, because 1018 * 1018 = 1036324
  // still falls short.
  return uint32_t(n);
}

}  // namespace

// The colour passes through unchanged unless monochrome is set; the palette argument is never
// read.
uint32_t GetColorValue(const PaletteRecord *, uint32_t color, bool monochrome) {
  if (!monochrome) return color;
  const uint32_t b0 = color & 0xFF, b1 = color >> 8 & 0xFF, b2 = color >> 16 & 0xFF;
  // Red weighs 11 and blue 30, as in the EMF player: kept on purpose.
  const uint32_t grey = (b1 * 59 + b2 * 30 + b0 * 11) / 100;
  // Copies the single grey level into all three bytes, giving an equal-channel colour.
  return grey * 0x010101;
}

// The device object is stored as the surface's dhpdev. A null surface gives null, which every hook
// checks.
devobj *DevObjOf(SURFOBJ *pso) {
  return pso ? reinterpret_cast<devobj *>(pso->dhpdev) : nullptr;
}

void OnLoad(void *module) {
  g_module = module;
  g_moduleName = "PAGETRAP";
}

// Answers only the user-mode query, with a single DWORD holding 1.
BOOL QueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, DWORD *pcbNeeded) {
  if (dwMode != DRVQUERY_USERMODE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The needed size is reported before the buffer check, so a caller can size a second call from a
  // failed first one.
  if (pcbNeeded) *pcbNeeded = sizeof(DWORD);
  if (!pBuffer || cbBuf < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const DWORD one = 1;
  std::memcpy(pBuffer, &one, sizeof one);
  return TRUE;
}

BOOL EnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA *pded) {
  DbgTrace("DrvEnableDriver", "enter iEngineVersion=%x, cj=%u", iEngineVersion, cj);
  if (iEngineVersion < DDI_DRIVER_VERSION_NT4) {
    SetLastError(ERROR_BAD_DRIVER_LEVEL);
    return FALSE;
  }
  if (cj < sizeof(DRVENABLEDATA) || !pded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Hands the engine the static table; c comes from the array size, which is 22 entries.
  pded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  pded->c = sizeof g_ddiTable / sizeof g_ddiTable[0];
  pded->pdrvfn = g_ddiTable;
  return TRUE;
}

void DisableDriver() {
  DbgTrace("DrvDisableDriver", "enter");
}

// Fills GDIINFO and DEVINFO from the mended DEVMODE and returns a new devobj as the engine's
// handle. The devobj owns its palette record and a DEVMODE copy until DrvDisablePDEV.
DHPDEV DrvEnablePDEV(DEVMODEW *pdm, LPWSTR, ULONG, HSURF *, ULONG cjCaps, GDIINFO *pdevcaps,
                     ULONG cjDevInfo, DEVINFO *pdi, HDEV, LPWSTR, HANDLE hDriver) {
  // The engine's buffers must hold what is written into them.
  if (!pdm || !pdevcaps || !pdi || cjCaps < sizeof(GDIINFO) || cjDevInfo < sizeof(DEVINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    DWORD type = 0, needed = 0, mask = 0;
    // The mask is taken only when exactly four bytes came back; otherwise the earlier mask stays
    // in place.
    if (GetPrinterDataW(hDriver, u"Debug", &type, reinterpret_cast<BYTE *>(&mask), sizeof mask,
                        &needed) == ERROR_SUCCESS &&
        needed == sizeof mask)
      g_debugMask = mask;
    DbgTrace("DrvEnablePDEV", "enter");
    if (Tracing()) DumpDevMode("pdm", pdm);

    DEVMODEW dm;
    std::memcpy(&dm, pdm, sizeof dm);
    // With no buffers this call returns the full DEVMODE size. A smaller answer skips the merge
    // and keeps the caller's copy.
    const LONG size = DocumentPropertiesW(nullptr, hDriver, nullptr, nullptr, nullptr, 0);
    if (size >= LONG(sizeof(DEVMODEW))) {
      auto *merged = static_cast<DEVMODEW *>(std::calloc(1, size_t(size)));
      // Allocation failure is logged but not fatal: the caller's DEVMODE is used without merging.
      if (!merged) {
        SetLastError(ERROR_OUTOFMEMORY);
        DbgError("DrvEnablePDEV", "cannot allocate pdm");
      } else {
        // Merges pdm into the driver's defaults. Only a positive answer replaces dm, and only its
        // public part is kept.
        if (DocumentPropertiesW(nullptr, hDriver, nullptr, merged, pdm,
                                DM_IN_BUFFER | DM_OUT_BUFFER) > 0)
          std::memcpy(&dm, merged, sizeof dm);
        std::free(merged);
      }
    }
    MendDevMode(dm);
    if (Tracing()) DumpDevMode("merged", &dm);

    const LONG W = dm.dmPaperWidth, L = dm.dmPaperLength, X = dm.dmPrintQuality,
               Y = dm.dmYResolution, S = dm.dmScale;
    GDIINFO &gi = *pdevcaps;
    std::memset(&gi, 0, sizeof gi);
    gi.ulVersion = 0x400;
    gi.ulTechnology = DT_RASPRINTER;
    // Physical size in millimetres: 2100 tenths give 210.
    gi.ulHorzSize = ULONG(W / 10);
    gi.ulVertSize = ULONG(L / 10);
    gi.ulHorzRes = ULONG(MulDiv(W, X, 254));
    gi.ulVertRes = ULONG(MulDiv(L, Y, 254));
    gi.cBitsPixel = 32;
    gi.cPlanes = 1;
    gi.ulNumColors = 8;
    // Logical pixels scale with dmScale, given in percent: 720 dpi at a scale of 50 gives 360.
    gi.ulLogPixelsX = ULONG(MulDiv(X, S, 100));
    gi.ulLogPixelsY = ULONG(MulDiv(Y, S, 100));
    gi.flTextCaps = 0x1DF7;
    gi.ulAspectX = ULONG(X);
    gi.ulAspectY = ULONG(Y);
    gi.ulAspectXY = AspectXY(ULONG(X), ULONG(Y));
    gi.xStyleStep = 1;
    gi.yStyleStep = 1;
    gi.denStyleStep = 12;
    // The physical size in pixels matches the resolution fields, and so the surface that
    // DrvEnableSurface creates.
    gi.szlPhysSize = SIZEL{LONG(gi.ulHorzRes), LONG(gi.ulVertRes)};
    gi.ulHTPatternSize = 1;
    gi.ulHTOutputFormat = 2;
    gi.flHTFlags = 2;

    pdi->flGraphicsCaps = 0x231F;
    pdi->iDitherFormat = BMF_24BPP;
    pdi->flGraphicsCaps2 = 0;

    auto *palette = static_cast<PaletteRecord *>(std::calloc(1, sizeof(PaletteRecord)));
    auto *dev = static_cast<devobj *>(std::calloc(1, sizeof(devobj)));
    auto *copy = static_cast<DEVMODEW *>(std::calloc(1, sizeof(DEVMODEW)));
    // All three allocations succeed or none is kept: a partial set is released at once.
    if (!palette || !dev || !copy) {
      std::free(palette), std::free(dev), std::free(copy);
      SetLastError(ERROR_OUTOFMEMORY);
      DbgError("DrvEnablePDEV", "cannot allocate devobj");
      return nullptr;
    }
    palette->version = 0x300;
    palette->entries = 0;
    pdi->hpalDefault = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
    dev->hpalDefault = pdi->hpalDefault;
    dev->hPrinter = hDriver;
    dev->palette = palette;
    dev->rop8888 = GetDefaultColorMode(hDriver);
    // Only the public part: the merged copy is exactly that.
    std::memcpy(copy, &dm, sizeof dm);
    // dmSize and dmDriverExtra now describe a public-only copy, so readers of dev->devmode never
    // look past it.
    copy->dmSize = sizeof(DEVMODEW);
    copy->dmDriverExtra = 0;
    dev->devmode = copy;
    dev->outlineText = 0;
    if (Tracing()) {
      DumpGdiInfo("GDIINFO", &gi);
      DumpDevInfo("DEVINFO", pdi);
    }
    DbgWarn("DrvEnablePDEV Exit", "Result=%.8x", unsigned(uintptr_t(dev)));
    return reinterpret_cast<DHPDEV>(dev);
  } catch (...) {
    DbgError("DrvEnablePDEV", "cannot allocate devobj");
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
}

void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  DbgTrace("DrvCompletePDEV", "enter");
  // EngAssociateSurface in DrvEnableSurface needs this hdev, so completion must come before the
  // surface is enabled.
  if (auto *dev = reinterpret_cast<devobj *>(dhpdev)) dev->hdev = hdev;
}

// Moves the running job and its open page to the new device object, so a reset in mid-document
// keeps printing. The answer is always TRUE.
BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  DbgTrace("DrvResetPDEV", "enter");
  auto *from = reinterpret_cast<devobj *>(dhpdevOld);
  auto *to = reinterpret_cast<devobj *>(dhpdevNew);
  if (from && to) {
    to->job = from->job;
    to->page = from->page;
    to->pageCount = from->pageCount;
    to->aborted = from->aborted;
    // The page now belongs to the new object alone.
    from->page = nullptr;
    from->job = nullptr;
  }
  return TRUE;
}

void DrvDisablePDEV(DHPDEV dhpdev) {
  DbgTrace("DrvDisablePDEV", "enter");
  auto *dev = reinterpret_cast<devobj *>(dhpdev);
  if (!dev) return;
  // The temp bitmap goes first, then the palette, the owned buffers, any unsent page and finally
  // the object itself.
  ReleaseTempBitmap(dev);
  if (dev->hpalDefault) EngDeletePalette(dev->hpalDefault);
  std::free(dev->palette);
  std::free(dev->devmode);
  // A page the job never sent goes with its device.
  FreeMetaPage(dev->page);
  std::free(dev);
}

HSURF DrvEnableSurface(DHPDEV dhpdev) {
  DbgTrace("DrvEnableSurface", "enter");
  auto *dev = reinterpret_cast<devobj *>(dhpdev);
  if (!dev || !dev->devmode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Sized from the stored DEVMODE copy with the same formula GDIINFO used.
  HSURF hsurf =
      EngCreateDeviceSurface(reinterpret_cast<DHSURF>(dev), SurfaceSize(*dev->devmode), BMF_24BPP);
  if (!hsurf) {
    DbgError("DrvEnableSurface", "Error 1=%d", int(GetLastError()));
    return nullptr;
  }
  // On failure the surface just created is deleted, so no handle outlives the call.
  if (!EngAssociateSurface(hsurf, dev->hdev, kHooks)) {
    EngDeleteSurface(hsurf);
    DbgError("DrvEnableSurface", "Error 2=%d", int(GetLastError()));
    return nullptr;
  }
  // Kept so that DrvDisableSurface and StartPageGeometry can reach it.
  dev->hsurf = hsurf;
  return hsurf;
}

void DrvDisableSurface(DHPDEV dhpdev) {
  DbgTrace("DrvDisableSurface", "enter");
  auto *dev = reinterpret_cast<devobj *>(dhpdev);
  // Clears hsurf afterwards, so a second call does nothing.
  if (!dev || !dev->hsurf) return;
  EngDeleteSurface(dev->hsurf);
  dev->hsurf = nullptr;
}

// Reports success without drawing anything.
BOOL DrvPaint(SURFOBJ *, CLIPOBJ *, BRUSHOBJ *, POINTL *, ULONG) {
  return TRUE;
}

ULONG DrvGetGlyphMode(DHPDEV, FONTOBJ *) {
  DbgTrace("DrvGetGlyphMode", "enter");
  return 1;  // FO_GLYPHBITS
}

// --- page geometry -----------------------------------------------------------------

bool StartPageGeometry(devobj *dev) {
  // Fails while a page is already open; callers must close that page first.
  if (!dev || !dev->devmode || dev->page) return false;
  // The surface is locked only long enough to read its size.
  SURFOBJ *so = EngLockSurface(dev->hsurf);
  if (!so) return false;
  const LONG cx = so->sizlBitmap.cx, cy = so->sizlBitmap.cy;
  EngUnlockSurface(so);
  const LONG W = dev->devmode->dmPaperWidth, L = dev->devmode->dmPaperLength;
  if (dev->devmode->dmOrientation == SHORT(DMORIENT_PORTRAIT)) {
    // Portrait: the frame uses surface pixels and millimetres as they are.
    dev->page = NewMetaPage(SIZEL{cx, cy}, SIZEL{W / 10, L / 10});
    return dev->page != nullptr;
  }
  // Landscape: width and height swap, in both pixels and millimetres, and a rotation record
  // follows.
  dev->page = NewMetaPage(SIZEL{cy, cx}, SIZEL{L / 10, W / 10});
  if (!dev->page) return false;
  // The page is the surface turned by a quarter: (x, y) lands at (y, cx - x).
  const float xform[6] = {0.0f, -1.0f, 1.0f, 0.0f, 0.0f, float(cx)};
  try {
    // Example with cx = 5953: surface point (100, 50) goes to page point (50, 5853).
    WorldTransformRecord(dev->page, xform);
  } catch (const ERecordError &) {
    // A failed rotation discards the page, so the next start finds no open page.
    FreeMetaPage(dev->page);
    dev->page = nullptr;
    return false;
  }
  return true;
}

// Closes the open page and hands its bytes to take. The page is freed whichever way this function
// returns.
bool FinishPage(devobj *dev, const std::function<void(std::string_view)> &take) {
  if (!dev || !dev->page) return false;
  ReleaseTempBitmap(dev);
  // Owns the page from here, so it is freed on every exit, including an exception from take.
  // dev->page is cleared first, so nothing else sees a page that is being finished.
  const std::unique_ptr<MetaPage, void (*)(MetaPage *)> page(dev->page, &FreeMetaPage);
  dev->page = nullptr;
  try {
    EofRecord(page.get());
  } catch (...) {
    return false;
  }
  // The view points into the page buffer and is valid only during take. An empty take simply drops
  // the page.
  if (take) take(std::string_view(reinterpret_cast<const char *>(page->buffer), page->used));
  return true;
}

}  // namespace pagetrap
