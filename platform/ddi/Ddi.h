/*
 * Declares the shared types, then includes DdiLayout.inc twice with different DDI_* macro bodies:
 * the first pass emits the constants, the second emits only size and offset checks, so one table
 * gives both values and layout. The engine-service and spooler declarations come last. The
 * structures cross between driver and engine only as pointers to these exported functions.
 * Enumerations pair a Start call with repeated Enum calls on the same object.
 */
#pragma once
// The printing structures, constants and engine services that a printer
// graphics driver and its spooler share, in their documented x64 layout.
// Fixed-width types throughout: LONG and ULONG are 32 bits (never `long`,
// which is 64 bits here) and WCHAR is char16_t. The byte layout is checked
// at compile time against DdiLayout.inc, which a cross compiler also checks
// against the public Windows headers.
//
// No Qt: the driver and the engine library link nothing of it.
#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using FLONG = uint32_t;
using BOOL = int32_t;
using UINT = uint32_t;
using INT = int32_t;
using FIX = int32_t;  // 28.4 fixed point
using FLOATL = float;
using WCHAR = char16_t;
using LPWSTR = WCHAR *;
using LPCWSTR = const WCHAR *;
using PVOID = void *;
using HANDLE = void *;
using HPALETTE = struct HPALETTE__ *;
using HSURF = struct HSURF__ *;
using HBITMAP = HSURF;
using HDEV = struct HDEV__ *;
using DHPDEV = struct DHPDEV__ *;
using DHSURF = struct DHSURF__ *;
using HENHMETAFILE = struct HENHMETAFILE__ *;
using HWND = void *;
using PFN = void (*)();  // any DDI function, cast to its own type at the call

#ifndef TRUE
// Guarded so that a header which already defines TRUE and FALSE keeps its own definitions.
#define TRUE 1
#define FALSE 0
#endif

struct POINTL {
  LONG x, y;
};
struct RECTL {
  LONG left, top, right, bottom;
};
struct SIZEL {
  LONG cx, cy;
};
// 28.4 fixed point: 4 fractional bits, so 1.5 pixels is stored as 24 (1.5 × 16).
struct POINTFIX {
  FIX x, y;
};
// The transform maps x' = eM11·x + eM21·y + eDx and y' = eM12·x + eM22·y + eDy.
struct XFORML {
  FLOATL eM11, eM12, eM21, eM22, eDx, eDy;
};
// Both members share the same 32 bits; the flags of the owning structure tell which reading is
// meant.
union FLOAT_LONG {
  FLOATL e;
  LONG l;
};

struct LOGFONTW {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
      lfPitchAndFamily;
  // 32 WCHARs including the terminating zero, so a face name holds at most 31 characters.
  WCHAR lfFaceName[32];
};

// Driver-private bytes follow the public part, so a whole block spans dmSize + dmDriverExtra
// bytes; dmFields marks which public members carry values.
struct DEVMODEW {
  WCHAR dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  // Printer and display members overlay the same bytes; a printer reads the first struct.
  union {
    struct {
      SHORT dmOrientation, dmPaperSize, dmPaperLength, dmPaperWidth, dmScale, dmCopies,
          dmDefaultSource, dmPrintQuality;
    };
    struct {
      POINTL dmPosition;
      DWORD dmDisplayOrientation, dmDisplayFixedOutput;
    };
  };
  SHORT dmColor, dmDuplex, dmYResolution, dmTTOption, dmCollate;
  WCHAR dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel, dmPelsWidth, dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency, dmICMMethod, dmICMIntent, dmMediaType, dmDitherType, dmReserved1,
      dmReserved2, dmPanningWidth, dmPanningHeight;
};

using LDECI4 = LONG;
// LDECI4 is fixed point with four decimal places: 1.0 is stored as 10000.
struct CIECHROMA {
  LDECI4 x, y, Y;
};
struct COLORINFO {
  CIECHROMA Red, Green, Blue, Cyan, Magenta, Yellow, AlignmentWhite;
  LDECI4 RedGamma, GreenGamma, BlueGamma;
  LDECI4 MagentaInCyanDye, YellowInCyanDye, CyanInMagentaDye, YellowInMagentaDye, CyanInYellowDye,
      MagentaInYellowDye;
};

struct GDIINFO {
  ULONG ulVersion, ulTechnology, ulHorzSize, ulVertSize, ulHorzRes, ulVertRes, cBitsPixel, cPlanes,
      ulNumColors, flRaster, ulLogPixelsX, ulLogPixelsY, flTextCaps, ulDACRed, ulDACGreen,
      ulDACBlue, ulAspectX, ulAspectY, ulAspectXY;
  LONG xStyleStep, yStyleStep, denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI, ulPrimaryOrder, ulHTPatternSize, ulHTOutputFormat, flHTFlags, ulVRefresh,
      ulBltAlignment, ulPanningHorzRes, ulPanningVertRes, xPanningAlignment, yPanningAlignment,
      cxHTPat, cyHTPat;
  // Eight-byte pointers at the end make GDIINFO's size depend on x64 alignment, which the layout
  // table pins down.
  BYTE *pHTPatA, *pHTPatB, *pHTPatC;
  ULONG flShadeBlend, ulPhysicalPixelCharacteristics, ulPhysicalPixelGamma;
};

struct DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont, lfAnsiVarFont, lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither, cyDither;
  HPALETTE hpalDefault;
  FLONG flGraphicsCaps2;
};

// lDelta is the signed byte stride from one scan line to the next, starting at pvScan0; it is
// negative for bottom-up bitmaps.
struct SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  PVOID pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
};

// rclBounds bounds the whole clip region; the complexity bytes tell whether rectangles must be
// enumerated at all.
struct CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity, iFComplexity, iMode, fjOptions;
};

struct PATHOBJ {
  FLONG fl;
  ULONG cCurves;
};
// pptfx points at count points owned by the engine, readable until the next PATHOBJ_bEnum call.
struct PATHDATA {
  FLONG flags;
  ULONG count;
  POINTFIX *pptfx;
};
// Declared with one rectangle but used as a variable-length block: the caller's buffer size,
// passed as cj to CLIPOBJ_bEnum, sets how many fit.
struct ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
};

struct BRUSHOBJ {
  ULONG iSolidColor;
  PVOID pvRbrush;
  FLONG flColorType;
};

struct LINEATTRS {
  FLONG fl;
  ULONG iJoin, iEndCap;
  FLOAT_LONG elWidth;
  FLOATL eMiterLimit;
  ULONG cstyle;
  FLOAT_LONG *pstyle;
  FLOAT_LONG elStyleState;
};

struct XFORMOBJ {
  ULONG ulReserved;
};
struct XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType, iDstType;
  ULONG cEntries;
  ULONG *pulXlate;
};
// Incomplete types: they are only passed through as pointers.
struct COLORADJUSTMENT;
struct MIX;

// Text: the string and font objects and what the engine hands out of them.
using HGLYPH = ULONG;
using FWORD = SHORT;
using PTRDIFF = LONG;
struct GLYPHBITS;
// Which member is filled depends on the mode passed to FONTOBJ_cGetGlyphs.
union GLYPHDEF {
  GLYPHBITS *pgb;
  PATHOBJ *ppo;
};
struct GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF *pgdf;
  POINTL ptl;
};
struct STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;
  RECTL rclBkGround;
  GLYPHPOS *pgp;
  LPWSTR pwszOrg;
};
struct FONTOBJ {
  ULONG iUniq, iFace, cxMax;
  FLONG flFontType;
  uintptr_t iTTUniq, iFile;
  SIZEL sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer, pvProducer;
};
struct WCRUN {
  WCHAR wcLow;
  USHORT cGlyphs;
  HGLYPH *phg;
};
// Variable length like ENUMRECTS; cjThis gives the size of the whole block including every run.
struct FD_GLYPHSET {
  ULONG cjThis;
  FLONG flAccel;
  ULONG cGlyphsSupported, cRuns;
  WCRUN awcrun[1];
};
// 64-bit components, so the advance ptqD does not overflow where the 32-bit FIX fields could.
struct POINTQF {
  int64_t x, y;
};
struct GLYPHDATA {
  GLYPHDEF gdf;
  HGLYPH hg;
  FIX fxD, fxA, fxAB, fxInkTop, fxInkBottom;
  RECTL rclInk;
  POINTQF ptqD;
};
// The head of IFIMETRICS up to the em size: the fields a driver reads.
// The engine's block is longer; the family name follows it.
struct IFIMETRICS {
  // The dp and dpwsz fields are byte offsets from the start of the block, e.g. the family name is
  // at (BYTE*)pifi + dpwszFamilyName.
  ULONG cjThis, cjIfiExtra;
  PTRDIFF dpwszFamilyName, dpwszStyleName, dpwszFaceName, dpwszUniqueName, dpFontSim;
  LONG lEmbedId, lItalicAngle, lCharBias;
  PTRDIFF dpCharSets;
  BYTE jWinCharSet, jWinPitchAndFamily;
  USHORT usWinWeight;
  ULONG flInfo;
  USHORT fsSelection, fsType;
  FWORD fwdUnitsPerEm;
};

// pfn is stored as a generic PFN; the engine casts it back to the signature that iFunc identifies.
struct DRVFN {
  ULONG iFunc;
  PFN pfn;
};
struct DRVENABLEDATA {
  ULONG iDriverVersion;
  // c counts the DRVFN entries at pdrvfn.
  ULONG c;
  DRVFN *pdrvfn;
};

struct DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName, pEnvironment, pDriverPath, pDataFile, pConfigFile;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  // A positive biHeight means the rows are stored bottom-up.
  LONG biWidth, biHeight;
  WORD biPlanes, biBitCount;
  DWORD biCompression, biSizeImage;
  LONG biXPelsPerMeter, biYPelsPerMeter;
  DWORD biClrUsed, biClrImportant;
};

// Constants with their Windows values (asserted by the probe).
#define DDI_CONST(name, value) inline constexpr ULONG name = value;
// Empty in this pass, so the first include emits only constants.
#define DDI_SIZE(type, bytes)
#define DDI_OFFSET(type, field, bytes)
#include "platform/ddi/DdiLayout.inc"
#undef DDI_CONST
#undef DDI_SIZE
#undef DDI_OFFSET

// Layout checks: the same table the probe checks against Windows.
#define DDI_CONST(name, value)
// Constants are empty in this pass to avoid redefining them; a layout mismatch stops the build.
#define DDI_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type " size");
#define DDI_OFFSET(type, field, bytes) \
  static_assert(offsetof(type, field) == (bytes), #type "." #field " offset");
#include "platform/ddi/DdiLayout.inc"
#undef DDI_CONST
#undef DDI_SIZE
#undef DDI_OFFSET

// Negative print qualities are preset levels; positive values are dots per inch.
inline constexpr LONG DMRES_HIGH = -4;
inline constexpr ULONG CLIP_SAVE = 0, CLIP_RESTORE = 1;  // CLIP_TO_PATH escape input
// The low byte is the foreground ROP3 and the high byte the background one; equal bytes, as here,
// mean no mask is used.
inline constexpr ULONG ROP4_PATINVERT = 0x5A5A, ROP4_SRCINVERT = 0x6666, ROP4_SRCAND = 0x8888,
                       ROP4_SRCCOPY = 0xCCCC, ROP4_SRCPAINT = 0xEEEE, ROP4_PATCOPY = 0xF0F0,
                       ROP4_WHITENESS = 0xFFFF;
inline constexpr ULONG IDOK = 1;

// C linkage keeps the names unmangled, and default visibility exports them even when the library
// hides symbols by default.
#define MEROWIN_DDI_API extern "C" __attribute__((visibility("default")))

// --- engine services -------------------------------------------------------
MEROWIN_DDI_API HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG *pulColors, FLONG flRed,
                                          FLONG flGreen, FLONG flBlue);
MEROWIN_DDI_API BOOL EngDeletePalette(HPALETTE hpal);
MEROWIN_DDI_API HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
MEROWIN_DDI_API HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl,
                                        PVOID pvBits);
MEROWIN_DDI_API BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
MEROWIN_DDI_API BOOL EngDeleteSurface(HSURF hsurf);
// Each successful lock is released with EngUnlockSurface on the same SURFOBJ.
MEROWIN_DDI_API SURFOBJ *EngLockSurface(HSURF hsurf);
MEROWIN_DDI_API void EngUnlockSurface(SURFOBJ *pso);
MEROWIN_DDI_API BOOL EngBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco,
                               XLATEOBJ *pxlo, RECTL *prclTrg, POINTL *pptlSrc, POINTL *pptlMask,
                               BRUSHOBJ *pbo, POINTL *pptlBrush, ULONG rop4);
MEROWIN_DDI_API BOOL EngStretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask,
                                   CLIPOBJ *pco, XLATEOBJ *pxlo, COLORADJUSTMENT *pca,
                                   POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc,
                                   POINTL *pptlMask, ULONG iMode);
MEROWIN_DDI_API BOOL EngCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo,
                                 RECTL *prclDest, POINTL *pptlSrc);
MEROWIN_DDI_API PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ *pbo, ULONG cj);
MEROWIN_DDI_API PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ *pbo);
MEROWIN_DDI_API ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ *pbo);
// Resets the walk and returns a count or estimate; CLIPOBJ_bEnum is then called until it returns
// FALSE.
MEROWIN_DDI_API ULONG CLIPOBJ_cEnumStart(CLIPOBJ *pco, BOOL bAll, ULONG iType, ULONG iDirection,
                                         ULONG cLimit);
MEROWIN_DDI_API BOOL CLIPOBJ_bEnum(CLIPOBJ *pco, ULONG cj, ULONG *pul);
// The path and string walks follow the same pattern: Start, then Enum until it returns FALSE.
MEROWIN_DDI_API void PATHOBJ_vEnumStart(PATHOBJ *ppo);
MEROWIN_DDI_API BOOL PATHOBJ_bEnum(PATHOBJ *ppo, PATHDATA *ppd);
MEROWIN_DDI_API ULONG XFORMOBJ_iGetXform(XFORMOBJ *pxo, XFORML *pxform);
MEROWIN_DDI_API ULONG XLATEOBJ_iXlate(XLATEOBJ *pxlo, ULONG iColor);
MEROWIN_DDI_API void STROBJ_vEnumStart(STROBJ *pstro);
MEROWIN_DDI_API BOOL STROBJ_bEnum(STROBJ *pstro, ULONG *pc, GLYPHPOS **ppgpos);
MEROWIN_DDI_API BOOL STROBJ_bEnumPositionsOnly(STROBJ *pstro, ULONG *pc, GLYPHPOS **ppgpos);
MEROWIN_DDI_API IFIMETRICS *FONTOBJ_pifi(FONTOBJ *pfo);
MEROWIN_DDI_API XFORMOBJ *FONTOBJ_pxoGetXform(FONTOBJ *pfo);
MEROWIN_DDI_API FD_GLYPHSET *FONTOBJ_pfdg(FONTOBJ *pfo);
MEROWIN_DDI_API ULONG FONTOBJ_cGetGlyphs(FONTOBJ *pfo, ULONG iMode, ULONG cGlyph, HGLYPH *phg,
                                         PVOID *ppvGlyph);
MEROWIN_DDI_API void EngSetLastError(ULONG iError);
MEROWIN_DDI_API ULONG EngGetLastError();
// These are separate from EngSetLastError and EngGetLastError, which keep the engine's own error
// code.
MEROWIN_DDI_API void SetLastError(DWORD dwErrCode);
MEROWIN_DDI_API DWORD GetLastError();
// Returns nNumber × nNumerator / nDenominator using a 64-bit intermediate, rounded: MulDiv(300,
// 72, 600) gives 36.
MEROWIN_DDI_API INT MulDiv(INT nNumber, INT nNumerator, INT nDenominator);
MEROWIN_DDI_API DWORD FormatMessageW(DWORD dwFlags, const void *lpSource, DWORD dwMessageId,
                                     DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                                     void *Arguments);
// The returned handle is released with DeleteEnhMetaFile.
MEROWIN_DDI_API HENHMETAFILE SetEnhMetaFileBits(UINT nSize, const BYTE *pb);
MEROWIN_DDI_API UINT GetEnhMetaFileBits(HENHMETAFILE hEMF, UINT nSize, BYTE *lpData);
MEROWIN_DDI_API BOOL DeleteEnhMetaFile(HENHMETAFILE hemf);

// --- spooler functions -----------------------------------------------------
MEROWIN_DDI_API BOOL OpenPrinterW(LPCWSTR pPrinterName, HANDLE *phPrinter, void *pDefault);
MEROWIN_DDI_API BOOL ClosePrinter(HANDLE hPrinter);
// When nSize is too small, pcbNeeded reports the size required.
MEROWIN_DDI_API DWORD GetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, DWORD *pType,
                                      BYTE *pData, DWORD nSize, DWORD *pcbNeeded);
MEROWIN_DDI_API LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPCWSTR pDeviceName,
                                         DEVMODEW *pDevModeOutput, const DEVMODEW *pDevModeInput,
                                         DWORD fMode);
MEROWIN_DDI_API BOOL GetPrinterDriverW(HANDLE hPrinter, LPCWSTR pEnvironment, DWORD Level,
                                       BYTE *pDriverInfo, DWORD cbBuf, DWORD *pcbNeeded);
// pcWritten reports how many bytes were accepted, which may be fewer than cbBuf.
MEROWIN_DDI_API BOOL WritePrinter(HANDLE hPrinter, const void *pBuf, DWORD cbBuf, DWORD *pcWritten);
MEROWIN_DDI_API DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName,
                                               LPCWSTR lpDefault, LPWSTR lpReturnedString,
                                               DWORD nSize, LPCWSTR lpFileName);
MEROWIN_DDI_API void OutputDebugStringW(LPCWSTR lpOutputString);
