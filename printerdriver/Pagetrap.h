#pragma once
// The printer graphics driver Pagetrap: its device object, the process-wide
// state and the functions its parts share. Plain C++ without Qt; every DDI
// entry point catches whatever its body raises (no exception crosses the C
// interface).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ddi/Ddi.h"
#include "printerdriver/MetaPage.h"

namespace pagetrap {

// The realized brush and the brush a PATINVERT blit leaves behind: laid out
// like the head of BRUSHOBJ (24 bytes). Do not change: DrvRealizeBrush
// copies it whole.
struct SavedBrush {
  ULONG iSolidColor;
  PVOID pvRbrush;
  FLONG flColorType;
};
static_assert(sizeof(SavedBrush) == 24);

// Palette record: LOGPALETTE with version 0x300 and no entries.
struct PaletteRecord {
  uint16_t version;
  uint16_t entries;
  uint32_t unused;
};
static_assert(sizeof(PaletteRecord) == 8);

struct devobj {
  HPALETTE hpalDefault;
  HANDLE hPrinter;
  PaletteRecord *palette;
  MetaPage *page;
  void *job;
  uint32_t pageCount;
  DEVMODEW *devmode;
  uint32_t aborted;
  HDEV hdev;
  HSURF hsurf;
  SavedBrush savedBrush;
  SURFOBJ *tempBitmap;
  uint32_t xorPair;
  uint32_t rop8888;
  uint32_t outlineText;
};

// Process-wide state (one set per loaded driver).
extern uint32_t g_debugMask;
extern const char *g_moduleName;
// Lines formatted so far (tests see that a closed mask formats nothing).
extern uint64_t g_formattedLines;

inline bool IsMonochrome(const devobj *dev) {
  return dev && dev->devmode && dev->devmode->dmColor == SHORT(DMCOLOR_MONOCHROME);
}

// Device colour (red in the low byte) as recorded; grey in monochrome.
uint32_t GetColorValue(const PaletteRecord *palette, uint32_t color, bool monochrome);

// devobj of a surface the driver made, or null.
devobj *DevObjOf(SURFOBJ *pso);

// --- debug output ---------------------------------------------------------------
enum : uint32_t { kDbgError = 1, kDbgWarn = 2, kDbgTrace = 4 };
void DbgError(const char *function, const char *format, ...) __attribute__((format(printf, 2, 3)));
void DbgWarn(const char *function, const char *format, ...) __attribute__((format(printf, 2, 3)));
void DbgTrace(const char *function, const char *format, ...) __attribute__((format(printf, 2, 3)));
void DbgSysError(const char *function, const char *text);
inline bool Tracing() {
  return g_debugMask & kDbgTrace;
}
// A UTF-16 field of at most max units (no NUL needed) as UTF-8.
std::string FieldText(const WCHAR *text, size_t max);
// Composes one line as it goes out: prefix, text, cut at 2048 units.
std::u16string ComposeDebugLine(const char *function, const std::string &text);
void DumpDevMode(const char *name, const DEVMODEW *dm);
void DumpGdiInfo(const char *name, const GDIINFO *gi);
void DumpDevInfo(const char *name, const DEVINFO *di);
void DumpSurfObj(const char *name, const SURFOBJ *so);
void DumpClipObj(const char *name, CLIPOBJ *co);
void DumpBrushObj(const char *name, const BRUSHOBJ *bo);
void DumpLineAttrs(const char *name, const LINEATTRS *la);
void DumpStrObj(const char *name, const STROBJ *so);
void DumpRect(const char *name, const RECTL *r);
void DumpPoint(const char *name, const POINTL *p);
const char *EscapeName(ULONG escape);

uint32_t GetDefaultColorMode(HANDLE printer);

// --- the page --------------------------------------------------------------------
// Opens the device's page for the next sheet: the surface's size, turned a
// quarter for landscape. False when no page could be made.
bool StartPageGeometry(devobj *dev);
// Closes the page with its end-of-file record, hands its bytes to take
// (they live until it returns: a page of megabytes is not copied for it)
// and frees the page, also when take raises, releasing a mask bitmap no
// raster operation took. False when the page could not be closed; take is
// then not called.
bool FinishPage(devobj *dev, const std::function<void(std::string_view)> &take);
void ReleaseTempBitmap(devobj *dev);

// --- DDI functions -----------------------------------------------------------------
BOOL QueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, DWORD *pcbNeeded);
BOOL EnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA *pded);
void DisableDriver();
void OnLoad(void *module);

DHPDEV DrvEnablePDEV(DEVMODEW *pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF *phsurfPatterns,
                     ULONG cjCaps, GDIINFO *pdevcaps, ULONG cjDevInfo, DEVINFO *pdi, HDEV hdev,
                     LPWSTR pwszDeviceName, HANDLE hDriver);
void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
void DrvDisablePDEV(DHPDEV dhpdev);
HSURF DrvEnableSurface(DHPDEV dhpdev);
void DrvDisableSurface(DHPDEV dhpdev);
BOOL DrvStrokePath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo, BRUSHOBJ *pbo,
                   POINTL *pptlBrushOrg, LINEATTRS *plineattrs, ULONG mix);
BOOL DrvFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg,
                 ULONG mix, FLONG flOptions);
BOOL DrvStrokeAndFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo,
                          BRUSHOBJ *pboStroke, LINEATTRS *plineattrs, BRUSHOBJ *pboFill,
                          POINTL *pptlBrushOrg, ULONG mixFill, FLONG flOptions);
BOOL DrvRealizeBrush(BRUSHOBJ *pbo, SURFOBJ *psoTarget, SURFOBJ *psoPattern, SURFOBJ *psoMask,
                     XLATEOBJ *pxlo, ULONG iHatch);
BOOL DrvBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo,
               RECTL *prclTrg, POINTL *pptlSrc, POINTL *pptlMask, BRUSHOBJ *pbo, POINTL *pptlBrush,
               ULONG rop4);
BOOL DrvStretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco,
                   XLATEOBJ *pxlo, COLORADJUSTMENT *pca, POINTL *pptlHTOrg, RECTL *prclDest,
                   RECTL *prclSrc, POINTL *pptlMask, ULONG iMode);
BOOL DrvCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclDest,
                 POINTL *pptlSrc);
BOOL DrvPaint(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, ULONG mix);
ULONG DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ *pfo);
ULONG DrvEscape(SURFOBJ *pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
BOOL DrvTextOut(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *prclExtra,
                RECTL *prclOpaque, BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque, POINTL *pptlOrg,
                ULONG mix);
BOOL DrvStartDoc(SURFOBJ *pso, LPWSTR pwszDocName, DWORD dwJobId);
BOOL DrvEndDoc(SURFOBJ *pso, FLONG fl);
BOOL DrvStartPage(SURFOBJ *pso);
BOOL DrvSendPage(SURFOBJ *pso);

// --- paths, clips, pens and fills ------------------------------------------------------
enum DrawMode : uint32_t { kFill = 1, kStroke = 2, kStrokeAndFill = 3, kClip = 4 };
void GDI_DrawPath(MetaPage *page, POINTL offset, PATHOBJ *path, CLIPOBJ *clip,
                  BRUSHOBJ *strokeBrush, BRUSHOBJ *fillBrush, XFORMOBJ *xform, LINEATTRS *line,
                  uint32_t mode, const PaletteRecord *palette, bool monochrome,
                  FLONG fillOptions = 0);
void GDI_WritePath(MetaPage *page, POINTL offset, PATHOBJ *path);
void GDI_ClipPath(MetaPage *page, CLIPOBJ *clip);
uint32_t GDI_CreatePen(MetaPage *page, BRUSHOBJ *brush, XFORMOBJ *xform, LINEATTRS *line,
                       const PaletteRecord *palette, bool monochrome);
uint32_t GDI_CreateBrush(MetaPage *page, BRUSHOBJ *brush, const PaletteRecord *palette,
                         bool monochrome);
void GDI_FillRect(MetaPage *page, CLIPOBJ *clip, const RECTL &rect, BRUSHOBJ *brush,
                  const PaletteRecord *palette, bool monochrome);
// The solid colour a brush draws with (a pattern brush's realized colour).
uint32_t BrushColor(BRUSHOBJ *brush);

// --- text ------------------------------------------------------------------------------
bool IsRightToLeftChar(WCHAR c);
std::u16string GetGlyphString(STROBJ *string, FONTOBJ *font);
std::u16string GetFontInfo(FONTOBJ *font, BRUSHOBJ *brush, const PaletteRecord *palette,
                           bool monochrome);
double GetFontAngle(FONTOBJ *font);
bool GetStretchX(FONTOBJ *font);
void GDI_DrawText(MetaPage *page, STROBJ *string, FONTOBJ *font, BRUSHOBJ *brush,
                  const PaletteRecord *palette, bool monochrome);
void GDI_DrawString(MetaPage *page, STROBJ *string, FONTOBJ *font, BRUSHOBJ *brush,
                    const PaletteRecord *palette, bool monochrome);

// --- bitmaps ----------------------------------------------------------------------------
SURFOBJ *CreateTempSurfObj(devobj *dev, ULONG format, SIZEL size);
void ReleaseSurfObj(SURFOBJ *pso);
void ConvertSurfobj(SURFOBJ *pso, bool monochrome);
void GDI_DrawBitmap(MetaPage *page, const PaletteRecord *palette, SURFOBJ *bitmap,
                    const RECTL &source, const RECTL &dest);
void GDI_DrawTransparent(MetaPage *page, BRUSHOBJ *brush, const PaletteRecord *palette,
                         SURFOBJ *source, const RECTL &source_rect, const RECTL &dest);

}  // namespace pagetrap
