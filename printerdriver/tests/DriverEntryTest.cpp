// Driver entry, DDI table, device object and the enable sequences.
#include <cstdio>

#include "DriverTestSupport.h"

using namespace drivertest;

namespace {

using QueryFn = BOOL (*)(DWORD, PVOID, DWORD, DWORD *);
using EnableFn = BOOL (*)(ULONG, ULONG, DRVENABLEDATA *);

// Runs a shell command and returns its standard output, read in 512-byte chunks until fread
// returns 0; if popen fails, it returns an empty string.
std::string Capture(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

TEST(DriverLibrary, ExportsExactlyTheThreeEntryPointsAndNoQt) {
  const std::string lib = ddi::LibraryFolder() + "/libpagetrap.so";
  std::string names, cur;
  // Each output line ends with the symbol name after its last space, so only that last word is
  // kept. A final line with no newline is never added.
  for (char c : Capture("nm -D --defined-only '" + lib + "'")) {
    if (c != '\n') {
      cur += c;
      continue;
    }
    // If a line has no space, rfind returns npos, and npos + 1 wraps to 0, so the whole line is
    // kept.
    names += cur.substr(cur.rfind(' ') + 1) + ",";
    cur.clear();
  }
  // The names appear in nm's sorted order, each followed by a comma, so any extra exported symbol
  // breaks the match.
  EXPECT_EQ(names, "DrvDisableDriver,DrvEnableDriver,DrvQueryDriverInfo,");
  // grep prints nothing when none of the libraries listed by ldd has qt in its name.
  EXPECT_EQ(Capture("ldd '" + lib + "' | grep -i qt"), "");
}

TEST_F(DriverFixture, QueryAndEnableAnswerTheirEdgeCases) {
  auto query = reinterpret_cast<QueryFn>(host_.Symbol("DrvQueryDriverInfo"));
  auto enable = reinterpret_cast<EnableFn>(host_.Symbol("DrvEnableDriver"));
  ASSERT_TRUE(query && enable);
  // In mode 1 the query needs 4 bytes: 8 bytes are also accepted, while 3 fail with
  // ERROR_INSUFFICIENT_BUFFER and still report 4 needed. Any other mode fails with
  // ERROR_INVALID_PARAMETER and reports 0 needed.
  struct Case {
    const char *name;
    DWORD mode, size;
    BOOL result;
    DWORD error, needed;
  } cases[] = {
      {"user mode, 4 bytes", 1, 4, TRUE, 0, 4},
      {"user mode, 8 bytes", 1, 8, TRUE, 0, 4},
      {"user mode, 3 bytes", 1, 3, FALSE, ERROR_INSUFFICIENT_BUFFER, 4},
      {"other mode", 2, 4, FALSE, ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The error is reset before each call, so a success is also checked to leave it at 0.
    SetLastError(0);
    DWORD buf[2] = {0, 0}, needed = 0;
    EXPECT_EQ(query(c.mode, buf, c.size, &needed), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(needed, c.needed);
    if (c.result) {
      EXPECT_EQ(buf[0], 1u);
    }
  }
  // Engine version 0x10000 is refused as too old, and 12 bytes of enable data are too short.
  // Version 0x20000 with 16 bytes fills in a table of 22 functions.
  struct EnableCase {
    const char *name;
    ULONG version, size;
    BOOL result;
    DWORD error;
  } enables[] = {
      {"old engine", 0x10000, 16, FALSE, ERROR_BAD_DRIVER_LEVEL},
      {"short enable data", 0x20000, 12, FALSE, ERROR_INVALID_PARAMETER},
      {"current", 0x20000, 16, TRUE, 0},
  };
  for (const EnableCase &c : enables) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    DRVENABLEDATA ded{};
    EXPECT_EQ(enable(c.version, c.size, &ded), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    if (c.result) {
      EXPECT_EQ(ded.iDriverVersion, 0x20000u);
      EXPECT_EQ(ded.c, 22u);
    }
  }
}

TEST_F(DriverFixture, TheTableListsTheFunctionsInItsOrder) {
  // order[i] is the function index expected at table slot i, and every slot must also carry a
  // function pointer.
  const ULONG order[] = {8,  0,  7,  1,  2,  3,  4,  14, 16, 15, 12,
                         18, 20, 19, 17, 37, 23, 32, 33, 35, 34, 24};
  const DRVENABLEDATA &ded = host_.enableData();
  ASSERT_EQ(ded.c, 22u);
  for (ULONG i = 0; i < 22; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ded.pdrvfn[i].iFunc, order[i]);
    EXPECT_NE(ded.pdrvfn[i].pfn, nullptr);
  }
  const std::vector<std::string> calls = {"DrvQueryDriverInfo", "DrvEnableDriver", "DrvEnablePDEV",
                                          "DrvCompletePDEV", "DrvEnableSurface"};
  // Loading and enabling calls exactly these five entry points in this order.
  EXPECT_EQ(host_.Calls(), calls);
}

TEST_F(DriverFixture, A4At720DotsDescribesTheDevice) {
  const GDIINFO &gi = host_.gdiInfo();
  EXPECT_EQ(gi.ulVersion, 0x400u);
  EXPECT_EQ(gi.ulTechnology, 2u);
  EXPECT_EQ(gi.ulHorzSize, 210u);
  EXPECT_EQ(gi.ulVertSize, 297u);
  // A4 at 720 dots per inch: 210 / 25.4 × 720 = 5952.8, which rounds to 5953, and 297 / 25.4 × 720
  // = 8418.9, which rounds to 8419.
  EXPECT_EQ(gi.ulHorzRes, 5953u);
  EXPECT_EQ(gi.ulVertRes, 8419u);
  EXPECT_EQ(gi.cBitsPixel, 32u);
  EXPECT_EQ(gi.ulNumColors, 8u);
  EXPECT_EQ(gi.ulLogPixelsX, 720u);
  EXPECT_EQ(gi.ulLogPixelsY, 720u);
  EXPECT_EQ(gi.flTextCaps, 0x1DF7u);
  EXPECT_EQ(gi.ulAspectXY, 1019u);
  EXPECT_EQ(gi.denStyleStep, 12);
  EXPECT_EQ(gi.szlPhysSize.cx, 5953);
  EXPECT_EQ(gi.ulHTOutputFormat, 2u);
  const DEVINFO &di = host_.devInfo();
  EXPECT_EQ(di.flGraphicsCaps, 0x231Fu);
  EXPECT_EQ(di.iDitherFormat, 5u);
  EXPECT_NE(di.hpalDefault, nullptr);
  // The surface has the same size as szlPhysSize and ulHorzRes.
  EXPECT_EQ(Width(), 5953);
  EXPECT_EQ(Height(), 8419);
  EXPECT_EQ(host_.devicePalette().mode, PAL_RGB);
}

TEST_F(DriverFixture, UnusableSizesResolutionsAndScalesGetTheDefaults) {
  struct Case {
    const char *name;
    SHORT width, length, quality, yres, scale;
    LONG cx, cy;
    ULONG logX;
  } cases[] = {
      {"no paper size", 0, 0, 720, 720, 100, 5953, 8419, 720},
      {"negative width", -5, 2970, 720, 720, 100, 5953, 8419, 720},
      {"draft quality code", 2100, 2970, -4, 720, 100, 5953, 8419, 720},
      {"no scale", 2100, 2970, 720, 720, 0, 5953, 8419, 720},
      {"letter at 300 dpi", 2159, 2794, 300, 300, 100, 2550, 3300, 300},
      {"fine lines", 2100, 2970, 720, 1440, 100, 5953, 16838, 720},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DEVMODEW dm = DevMode();
    // Without these dmFields bits, the values set below would not count as given.
    dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION | DM_SCALE;
    dm.dmPaperWidth = c.width, dm.dmPaperLength = c.length, dm.dmPrintQuality = c.quality;
    dm.dmYResolution = c.yres, dm.dmScale = c.scale;
    Start({}, &dm);
    EXPECT_EQ(Width(), c.cx);
    EXPECT_EQ(Height(), c.cy);
    EXPECT_EQ(host_.gdiInfo().ulLogPixelsX, c.logX);
  }
}

TEST_F(DriverFixture, TheQueueDefaultsFillWhatTheCallerLeavesOut) {
  // With Fine=1 in the queue, the y resolution becomes 1440. Paper size 9 and scale 100 fill the
  // fields that DevMode leaves out.
  Start({{"Fine", "1"}});
  EXPECT_EQ(Dev()->devmode->dmPrintQuality, 720);
  EXPECT_EQ(Dev()->devmode->dmYResolution, 1440);
  EXPECT_EQ(Dev()->devmode->dmPaperSize, 9);
  EXPECT_EQ(Dev()->devmode->dmScale, 100);
  EXPECT_EQ(Dev()->devmode->dmSize, sizeof(DEVMODEW));
}

TEST(ColorRule, MonochromeWeighsRedElevenAndBlueThirty) {
  struct Case {
    uint32_t color;
    bool mono;
    uint32_t expected;
  } cases[] = {
      {0x0000FF, true, 0x1C1C1C},  // pure red: 28
      {0xFF0000, true, 0x4C4C4C},  // pure blue: 76
      {0x00FF00, true, 0x969696}, {0xFFFFFF, true, 0xFFFFFF}, {0x123456, false, 0x123456},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(pagetrap::GetColorValue(nullptr, c.color, c.mono), c.expected);
  }
}

// The reset enables a new PDEV, resets the old one into it, completes it, disables the old surface
// and PDEV, and enables the new surface. The job, the open page and the count all carry over.
TEST_F(DriverFixture, ResetInTheMiddleOfAJobKeepsJobPageAndCount) {
  OpenPage();
  Dev()->job = reinterpret_cast<void *>(0x1234);
  Dev()->pageCount = 3;
  pagetrap::MetaPage *page = Dev()->page;
  DEVMODEW landscape = DevMode(2);
  ASSERT_TRUE(host_.Reset(&landscape));
  EXPECT_EQ(Dev()->job, reinterpret_cast<void *>(0x1234));
  EXPECT_EQ(Dev()->page, page);
  EXPECT_EQ(Dev()->pageCount, 3u);
  EXPECT_EQ(Dev()->devmode->dmOrientation, 2);
  const std::vector<std::string> tail(host_.Calls().end() - 6, host_.Calls().end());
  const std::vector<std::string> expected = {"DrvEnablePDEV",   "DrvResetPDEV",
                                             "DrvCompletePDEV", "DrvDisableSurface",
                                             "DrvDisablePDEV",  "DrvEnableSurface"};
  EXPECT_EQ(tail, expected);
  Dev()->job = nullptr;
  // The page opened in portrait closes with only the header and EOF, with no landscape transform
  // added by the reset.
  EXPECT_EQ(Records(ClosePage()).size(), 2u);
}
