// Debug output to the system debugger channel, the escapes and the driver's
// setting from its data file.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/emf/EmfRecordTypes.h"
#include "platform/ddi/Utf16Text.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

// Counts lines that passed the mask and reached formatting. It is counted before vsnprintf, so a
// line whose formatting fails still counts.
uint64_t g_formattedLines = 0;

namespace {

// Limit of a debug line in UTF-16 units, terminator included.
constexpr size_t kLineUnits = 2048;

// Decodes UTF-8 by its lead byte alone, masking continuation bytes without checking them. A lead
// byte that is invalid, or lacks enough bytes after it, gives U+FFFD and consumes one byte.
std::u16string Utf16(const std::string &s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = (c & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu), n = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu), n = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 |
           (s[i + 3] & 0x3Fu),
      n = 4;
    }
    i += n;
    // Code points above U+FFFF become surrogate pairs. Example: for U+1F600, 0x1F600 − 0x10000 =
    // 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 =
    // 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

// Formats into a 1024-byte stack buffer first. Only when the text is longer does it format again
// at exact size. The first pass uses a va_copy because vsnprintf consumes a va_list, which leaves
// args fresh for the second pass. A negative result emits nothing.
void Emit(uint32_t level, const char *function, const char *format, va_list args) {
  if (!(g_debugMask & level)) return;  // nothing is formatted below the mask
  ++g_formattedLines;
  va_list copy;
  va_copy(copy, args);
  char small[1024];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string text;
  if (n < 0) return;
  if (size_t(n) < sizeof small) {
    text.assign(small, size_t(n));
  } else {
    // Longer than the line anyway: format whole, then cut by units.
    std::vector<char> big(size_t(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    text.assign(big.data(), size_t(n));
  }
  // The whole formatted text is converted; the cut to the line limit happens in ComposeDebugLine.
  const std::u16string line = ComposeDebugLine(function, text);
  OutputDebugStringW(line.c_str());
}

}  // namespace

// Builds "module.function : text", with an empty function part for null. Anything beyond 2047
// units is cut. If unit 2046 is a high surrogate, the cut moves to 2046 so that its low half is
// not the one dropped. Example: 3000 units with a high surrogate at index 2046 become 2046 units.
std::u16string ComposeDebugLine(const char *function, const std::string &text) {
  std::u16string line =
      Utf16(std::string(g_moduleName) + "." + (function ? function : "") + " : " + text);
  // The line buffer holds 2048 units with its terminator; a cut never
  // leaves half a surrogate pair behind.
  if (line.size() > kLineUnits - 1) {
    size_t cut = kLineUnits - 1;
    if (line[cut - 1] >= 0xD800 && line[cut - 1] < 0xDC00) --cut;
    line.resize(cut);
  }
  return line;
}

// Each entry point tests the mask before va_start, so a disabled level costs only that test. Emit
// tests again for its own callers.
void DbgError(const char *function, const char *format, ...) {
  if (!(g_debugMask & kDbgError)) return;
  va_list a;
  va_start(a, format);
  Emit(kDbgError, function, format, a);
  va_end(a);
}
void DbgWarn(const char *function, const char *format, ...) {
  if (!(g_debugMask & kDbgWarn)) return;
  va_list a;
  va_start(a, format);
  Emit(kDbgWarn, function, format, a);
  va_end(a);
}
void DbgTrace(const char *function, const char *format, ...) {
  if (!(g_debugMask & kDbgTrace)) return;
  va_list a;
  va_start(a, format);
  Emit(kDbgTrace, function, format, a);
  va_end(a);
}

// Looks up the text for the current last error in a 512-unit buffer. Nothing is logged when
// FormatMessageW finds no text.
void DbgSysError(const char *function, const char *text) {
  if (!(g_debugMask & kDbgError)) return;
  WCHAR message[512];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, GetLastError(), 0, message, 512, nullptr);
  if (!n) return;
  DbgError(function, "%s %s", text, FieldText(message, n).c_str());
}

// Reads at most max units and stops at a null. Fixed-size fields that fill their whole array are
// therefore never read past. A null pointer gives an empty string.
std::string FieldText(const WCHAR *text, size_t max) {
  if (!text) return {};
  size_t length = 0;
  while (length < max && text[length]) ++length;
  return Utf16ToUtf8(text, length);
}

// Expects a variable called name in scope; #f turns the member into its own label. FIELD("%d", dm,
// dmCopies) logs "<name>.dmCopies=<value>".
#define FIELD(fmt, s, f) DbgTrace(name, "%s." #f "=" fmt, name, s->f)

void DumpDevMode(const char *name, const DEVMODEW *dm) {
  // Every Dump function returns before reading its structure unless tracing is on, and logs "is
  // NULL" for a null pointer.
  if (!Tracing()) return;
  if (!dm) return DbgTrace(name, "%s is NULL", name);
  // Both names may fill all 32 units without a terminator.
  DbgTrace(name, "%s.dmDeviceName=%s", name, FieldText(dm->dmDeviceName, 32).c_str());
  FIELD("%u", dm, dmSpecVersion);
  FIELD("%u", dm, dmDriverVersion);
  FIELD("%u", dm, dmSize);
  FIELD("%u", dm, dmDriverExtra);
  FIELD("%x", dm, dmFields);
  FIELD("%d", dm, dmOrientation);
  FIELD("%d", dm, dmPaperSize);
  FIELD("%d", dm, dmPaperLength);
  FIELD("%d", dm, dmPaperWidth);
  FIELD("%d", dm, dmScale);
  FIELD("%d", dm, dmCopies);
  FIELD("%d", dm, dmDefaultSource);
  FIELD("%d", dm, dmPrintQuality);
  FIELD("%d", dm, dmColor);
  FIELD("%d", dm, dmDuplex);
  FIELD("%d", dm, dmYResolution);
  FIELD("%d", dm, dmTTOption);
  FIELD("%d", dm, dmCollate);
  DbgTrace(name, "%s.dmFormName=%s", name, FieldText(dm->dmFormName, 32).c_str());
  FIELD("%u", dm, dmLogPixels);
  FIELD("%u", dm, dmBitsPerPel);
  FIELD("%u", dm, dmPelsWidth);
  FIELD("%u", dm, dmPelsHeight);
  FIELD("%u", dm, dmDisplayFlags);
  FIELD("%u", dm, dmDisplayFrequency);
  FIELD("%u", dm, dmICMMethod);
  FIELD("%u", dm, dmICMIntent);
  FIELD("%u", dm, dmMediaType);
  FIELD("%u", dm, dmDitherType);
  FIELD("%u", dm, dmReserved1);
  FIELD("%u", dm, dmReserved2);
  FIELD("%u", dm, dmPanningWidth);
  FIELD("%u", dm, dmPanningHeight);
}

void DumpGdiInfo(const char *name, const GDIINFO *gi) {
  if (!Tracing()) return;
  if (!gi) return DbgTrace(name, "%s is NULL", name);
  FIELD("%x", gi, ulVersion);
  FIELD("%u", gi, ulTechnology);
  FIELD("%u", gi, ulHorzSize);
  FIELD("%u", gi, ulVertSize);
  FIELD("%u", gi, ulHorzRes);
  FIELD("%u", gi, ulVertRes);
  FIELD("%u", gi, cBitsPixel);
  FIELD("%u", gi, cPlanes);
  FIELD("%u", gi, ulNumColors);
  FIELD("%x", gi, flRaster);
  FIELD("%u", gi, ulLogPixelsX);
  FIELD("%u", gi, ulLogPixelsY);
  FIELD("%x", gi, flTextCaps);
  FIELD("%u", gi, ulAspectX);
  FIELD("%u", gi, ulAspectY);
  FIELD("%u", gi, ulAspectXY);
  FIELD("%d", gi, xStyleStep);
  FIELD("%d", gi, yStyleStep);
  FIELD("%d", gi, denStyleStep);
  DbgTrace(name, "%s.szlPhysSize=%d,%d", name, gi->szlPhysSize.cx, gi->szlPhysSize.cy);
  FIELD("%u", gi, ulHTPatternSize);
  FIELD("%u", gi, ulHTOutputFormat);
  FIELD("%x", gi, flHTFlags);
}

void DumpDevInfo(const char *name, const DEVINFO *di) {
  if (!Tracing()) return;
  if (!di) return DbgTrace(name, "%s is NULL", name);
  FIELD("%x", di, flGraphicsCaps);
  FIELD("%u", di, cFonts);
  FIELD("%u", di, iDitherFormat);
  FIELD("%u", di, cxDither);
  FIELD("%u", di, cyDither);
  FIELD("%p", di, hpalDefault);
  FIELD("%x", di, flGraphicsCaps2);
}

void DumpSurfObj(const char *name, const SURFOBJ *so) {
  if (!Tracing()) return;
  if (!so) return DbgTrace(name, "%s is NULL", name);
  FIELD("%p", so, dhsurf);
  FIELD("%p", so, hsurf);
  FIELD("%p", so, dhpdev);
  FIELD("%p", so, hdev);
  DbgTrace(name, "%s.sizlBitmap=%d,%d", name, so->sizlBitmap.cx, so->sizlBitmap.cy);
  FIELD("%u", so, cjBits);
  FIELD("%p", so, pvBits);
  FIELD("%p", so, pvScan0);
  FIELD("%d", so, lDelta);
  FIELD("%u", so, iUniq);
  FIELD("%u", so, iBitmapFormat);
  FIELD("%u", so, iType);
  FIELD("%x", so, fjBitmap);
}

void DumpClipObj(const char *name, CLIPOBJ *co) {
  if (!Tracing()) return;
  if (!co) return DbgTrace(name, "%s is NULL", name);
  DumpRect("rclBounds", &co->rclBounds);
  DbgTrace(name, "%s.iDComlexity=%u", name, co->iDComplexity);
  DbgTrace(name, "%s.iFComlexity=%u", name, co->iFComplexity);
  FIELD("%u", co, iMode);
  FIELD("%x", co, fjOptions);
  // Rectangles are enumerated only for a complex clip; simpler clips are fully described by the
  // bounds already logged.
  if (co->iDComplexity != DC_COMPLEX) return;
  const ULONG count = CLIPOBJ_cEnumStart(co, FALSE, CT_RECTANGLES, CD_ANY, 0xFFFFFFFE);
  DbgTrace(name, "%s.RgnCount=%u", name, count);
  struct {
    ULONG c;
    RECTL r[8];
  } batch;
  BOOL more = TRUE;
  // Each CLIPOBJ_bEnum call fills up to 8 rectangles and reports whether more remain. The loop
  // also ends after 100000 rounds, or when a batch claims more than 8, so it never reads past the
  // array.
  for (int guard = 0; more && guard < 100000; ++guard) {
    more = CLIPOBJ_bEnum(co, sizeof batch, reinterpret_cast<ULONG *>(&batch));
    if (batch.c > 8) break;
    for (ULONG i = 0; i < batch.c; ++i) DumpRect("EnumRect", &batch.r[i]);
  }
}

void DumpBrushObj(const char *name, const BRUSHOBJ *bo) {
  if (!Tracing()) return;
  if (!bo) return DbgTrace(name, "%s is NULL", name);
  FIELD("%x", bo, iSolidColor);
  DbgTrace(name, "%s.pvRBrush=%p", name, bo->pvRbrush);
  FIELD("%x", bo, flColorType);
}

void DumpLineAttrs(const char *name, const LINEATTRS *la) {
  if (!Tracing()) return;
  if (!la) return DbgTrace(name, "%s is NULL", name);
  FIELD("%x", la, fl);
  FIELD("%u", la, iJoin);
  FIELD("%u", la, iEndCap);
  DbgTrace(name, "%s.elWidth=%d", name, la->elWidth.l);
  // The width is logged both as an integer and as a float, since the code does not pick one
  // reading of the field.
  DbgTrace(name, "%s.elWidth=%f", name, double(la->elWidth.e));
  DbgTrace(name, "%s.eMiterLimit=%f", name, double(la->eMiterLimit));
  DbgTrace(name, "%s.cStyle=%u", name, la->cstyle);
  DbgTrace(name, "%s.pStyle=%p", name, static_cast<void *>(la->pstyle));
  // At most 64 style entries are logged, and none when pstyle is null.
  for (ULONG i = 0; la->pstyle && i < la->cstyle && i < 64; ++i)
    DbgTrace(name, "%s.pStyle[%u]=%f", name, i, double(la->pstyle[i].e));
}

void DumpStrObj(const char *name, const STROBJ *so) {
  if (!Tracing()) return;
  if (!so) return DbgTrace(name, "%s is NULL", name);
  FIELD("%u", so, cGlyphs);
  FIELD("%x", so, flAccel);
  FIELD("%u", so, ulCharInc);
  DbgTrace(name, "%s.rclBkGround=%d,%d,%d,%d", name, so->rclBkGround.left, so->rclBkGround.top,
           so->rclBkGround.right, so->rclBkGround.bottom);
  DbgTrace(name, "%s.pgp=%p", name, static_cast<void *>(so->pgp));
  if (!so->pwszOrg) return DbgTrace(name, "%s.pwszOrg is NULL", name);
  // The application's string: as text and as its code units; at most the
  // run's glyphs, up to a terminator.
  size_t length = 0;
  while (length < so->cGlyphs && length < 4096 && so->pwszOrg[length]) ++length;
  DbgTrace(name, "%s.pwszOrg=%s", name, FieldText(so->pwszOrg, length).c_str());
  std::string units;
  char unit[8];
  for (size_t i = 0; i < length; ++i) {
    // Each unit is printed as four hex digits and a space, so "Hi" is logged as "0048 0069 ".
    std::snprintf(unit, sizeof unit, "%.4x ", unsigned(so->pwszOrg[i]));
    units += unit;
  }
  DbgTrace(name, "%s.pwszOrg=%s", name, units.c_str());
}

void DumpRect(const char *name, const RECTL *r) {
  if (!Tracing()) return;
  if (!r) return DbgTrace(name, "%s is NULL", name);
  DbgTrace(name, "%s=%d,%d,%d,%d", name, r->left, r->top, r->right, r->bottom);
}

void DumpPoint(const char *name, const POINTL *p) {
  if (!Tracing()) return;
  if (!p) return DbgTrace(name, "%s is NULL", name);
  DbgTrace(name, "%s=%d,%d", name, p->x, p->y);
}
#undef FIELD

// Searches the table linearly; a code that is not listed gives "unknown".
const char *EscapeName(ULONG escape) {
  struct Entry {
    ULONG code;
    const char *name;
  };
  static constexpr Entry kNames[] = {
      {1, "NewFrame"},
      {2, "AbortDoc"},
      {3, "NextBand"},
      {4, "SetColorTable"},
      {5, "GetColorTable"},
      {6, "FlushOutput"},
      {7, "DraftMode"},
      {8, "QueryEscSupport"},
      {9, "SetAbortProc"},
      {10, "StartDoc"},
      {11, "EndDoc"},
      {12, "GetPhysPageSize"},
      {13, "GetPrintingOffset"},
      {14, "GetScalingFactor"},
      {15, "MFComment"},
      {16, "GetPenWidth"},
      {17, "SetCopyCount"},
      {18, "SelectPaperSource"},
      {19, "PassThrough"},
      {20, "GetTechnology"},
      {21, "SetLineCap"},
      {22, "SetLineJoin"},
      {23, "SetMiterLimit"},
      {24, "BandInfo"},
      {25, "DrawPatternRect"},
      {26, "GetVectorPenSize"},
      {27, "GetVectorBrushSize"},
      {28, "EnableDuplex"},
      {29, "GetSetPaperBins"},
      {30, "GetSetPrintOrient"},
      {31, "EnumPaperBins"},
      {32, "SetDIBScaling"},
      {33, "EPSPrinting"},
      {34, "EnumPaperMetrics"},
      {35, "GetSetPaperMetrics"},
      {37, "PostScript_Data"},
      {38, "PostScript_Ignore"},
      {39, "MouseTrails"},
      {42, "GetDeviceUnits"},
      {256, "GetExtendedTextMetrics"},
      {257, "GetTextEntTable"},
      {258, "GetPairKernTable"},
      {259, "GetTrackKernTable"},
      {512, "ExtTextOut"},
      {513, "GetFaceName"},
      {514, "DownloadFace"},
      {768, "EnableRelativWidth"},
      {769, "EnablePairKerning"},
      {770, "SetKernTrack"},
      {771, "SetAllJustValues"},
      {772, "SetCharset"},
      {2048, "StretchBLT"},
      {2049, "Metafile_Driver"},
      {3072, "GetSetScreenParams"},
      {3073, "QueryDibSupport"},
      {4096, "Begin_Path"},
      {4097, "Clip_To_Path"},
      {4098, "End_Path"},
      {4099, "Ext_Device_Caps"},
      {4100, "Restore_CTM"},
      {4101, "Save_CTM"},
      {4102, "Set_Arc_Direction"},
      {4103, "Set_Background_Color"},
      {4104, "Set_Poly_Mode"},
      {4105, "Set_Screen_Angle"},
      {4106, "Set_Spread"},
      {4107, "Transform_CTM"},
      {4108, "Set_Clip_Box"},
      {4109, "Set_Bounds"},
      {4110, "OpenChannel"},
      {4111, "DownloadHeader"},
      {4112, "CloseChannel"},
      {4115, "PostScript_Passthrough"},
      {4116, "Encapsulated_PostScript"},
      {4117, "PostScript_Identify"},
      {4118, "PostScript_Injection"},
      {4119, "CheckJpegFormat"},
      {4120, "CheckPngFormat"},
      {4121, "Get_PS_Featuresetting"},
      {4122, "GDIPlus_TS_QueryVer"},
      {4123, "GDIPlus_TS_Record"},
  };
  for (const Entry &e : kNames)
    if (e.code == escape) return e.name;
  return "unknown";
}

uint32_t GetDefaultColorMode(HANDLE printer) {
  if (!printer) return 0;
  BYTE *buffer = nullptr;
  uint32_t flag = 0;
  try {
    DWORD needed = 0;
    // The sizing call is expected to fail with ERROR_INSUFFICIENT_BUFFER. A success, any other
    // error, or a size smaller than DRIVER_INFO_2W returns 0 before anything is allocated.
    if (GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(DRIVER_INFO_2W))
      return 0;
    buffer = static_cast<BYTE *>(std::calloc(1, needed));
    if (buffer && GetPrinterDriverW(printer, nullptr, 2, buffer, needed, &needed)) {
      const auto *info = reinterpret_cast<const DRIVER_INFO_2W *>(buffer);
      WCHAR value[11] = {};
      if (info->pDataFile) {
        GetPrivateProfileStringW(u"Defaults", u"ROP8888", u"0", value, 11, info->pDataFile);
        // Only the exact value "1" gives 1, so "10" or "true" give 0. The default "0" applies when
        // the key is absent.
        flag = value[0] == u'1' && value[1] == 0 ? 1 : 0;
      }
    }
  } catch (...) {
    DbgError("GetDefaultColorMode", "ERROR: %d", int(GetLastError()));
    flag = 0;
  }
  // Reached after both a normal run and the catch. On the early return buffer is still null, so
  // nothing leaks.
  std::free(buffer);
  return flag;
}

ULONG DrvEscape(SURFOBJ *pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG, PVOID) {
  ULONG result = 0;
  try {
    DbgTrace("DrvEscape", "enter Esc=%s", EscapeName(iEsc));
    devobj *dev = DevObjOf(pso);
    // Without a device object every escape answers 0.
    if (!dev) {
      DbgError("DrvEscape", "Invalid pPDev");
      return 0;
    }
    switch (iEsc) {
      // Every queried escape is reported as unsupported (0); the code asked about is only logged.
      case QUERYESCSUPPORT: {
        if (pvIn && cjIn >= sizeof(DWORD)) {
          DWORD asked;
          std::memcpy(&asked, pvIn, sizeof asked);
          DbgTrace("DrvEscape", "QueryEscSupport %u Esc=%s", asked, EscapeName(asked));
        }
        result = 0;
        break;
      }
      case PASSTHROUGH: {
        uint16_t n = 0;
        if (pvIn && cjIn >= 2) std::memcpy(&n, pvIn, 2);
        // The input is a 16-bit count followed by that many bytes, so cjIn must be at least n + 2.
        // With cjIn 10, n = 8 is written and n = 9 sets ERROR_INVALID_DATA. The escape returns 0
        // either way, and the outcome of WritePrinter is not checked.
        if (!pvIn || n == 0 || cjIn < uint32_t(n) + 2) {
          SetLastError(ERROR_INVALID_DATA);
        } else {
          DWORD written = 0;
          WritePrinter(dev->hPrinter, static_cast<const BYTE *>(pvIn) + 2, n, &written);
        }
        result = 0;
        break;
      }
      // Escape 20 (GetTechnology in the table above) answers 0 without setting an error, unlike
      // the default case.
      case 20:
        result = 0;
        break;
      case BEGIN_PATH:
      case END_PATH:
        result = 1;
        break;
      case CLIP_TO_PATH: {
        // Without at least 2 bytes of input the mode stays 0xFFFF, which matches neither case.
        // Save and restore are recorded only while a page is open.
        uint16_t mode = 0xFFFF;
        if (pvIn && cjIn >= 2) std::memcpy(&mode, pvIn, 2);
        if (dev->page && mode == CLIP_SAVE) SimpleRecord(dev->page, emf::EMR_SAVEDC);
        if (dev->page && mode == CLIP_RESTORE) RestoreDcRecord(dev->page);
        result = 1;
        break;
      }
      default:
        DbgTrace("DrvEscape", "Unsupported Escape Code : %d", int(iEsc));
        SetLastError(ERROR_INVALID_FUNCTION);
        result = 0;
    }
    DbgTrace("DrvEscape", "exit Result=%d", int(result));
  } catch (...) {
    // An exception keeps whatever result had been set before it and logs the last error.
    DbgError("DrvEscape", "ERROR %d", int(GetLastError()));
  }
  return result;
}

}  // namespace pagetrap
