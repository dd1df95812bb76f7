// Debug output, escapes and the data file's setting.
#include <fstream>

#include "DriverTestSupport.h"

using namespace drivertest;
using namespace emf;

namespace {

// True only if every line has prefix at position 0, since rfind from 0 looks nowhere else; an
// empty list gives true.
bool AllStartWith(const std::vector<std::string> &lines, const std::string &prefix) {
  for (const std::string &l : lines)
    if (l.rfind(prefix, 0) != 0) return false;
  return true;
}

// Matches whole lines only, so a line with anything after the text does not count; Logged in the
// control fixture matches parts.
bool Contains(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &l : lines)
    if (l == text) return true;
  return false;
}

}  // namespace

// Bit 1 of the mask lets error lines through and bit 4 trace lines, so "7" gives both and "0"
// neither. The unsupported escape 4711 yields a trace line, and the stroke whose clip is set to
// fail at call 0 yields an error line.
TEST_F(DriverFixture, TheMaskChoosesTheLevels) {
  struct Case {
    const char *mask;
    bool errors, traces;
  } cases[] = {{"1", true, false}, {"4", false, true}, {"0", false, false}, {"7", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mask);
    Start({{"Debug", c.mask}});
    OpenPage();
    // Cleared after OpenPage, so only the lines of the two calls below are checked.
    lines_.clear();
    host_.Escape(4711, 0, nullptr, 0, nullptr);  // a trace line
    ddi::PathObject path({{{POINTFIX{0, 0}, POINTFIX{16, 16}}, false, false}});
    ddi::ClipObject clip(DC_COMPLEX, {{0, 0, 5, 5}, {6, 6, 9, 9}});
    clip.FailAtCall(0);
    ddi::BrushObject brush(0);
    EXPECT_FALSE(
        host_.StrokePath(path.get(), clip.get(), nullptr, &brush, nullptr));  // an error line
    EXPECT_EQ(Contains(lines_, "PAGETRAP.DrvStrokePath ERROR: : "), c.errors);
    EXPECT_EQ(Contains(lines_, "PAGETRAP.DrvEscape : Unsupported Escape Code : 4711"), c.traces);
    // Holds at every mask; with "0" the list may be empty, which also passes.
    EXPECT_TRUE(AllStartWith(lines_, "PAGETRAP."));
    ClosePage();
  }
}

// The counter of formatted lines must not move, so each call has to return before it formats
// anything. The mask is put back with plain EXPECTs ahead of it, so it is always restored.
TEST(DebugLines, AClosedMaskFormatsNothing) {
  const uint32_t mask = pagetrap::g_debugMask;
  pagetrap::g_debugMask = 0;
  const uint64_t before = pagetrap::g_formattedLines;
  pagetrap::DbgError("f", "%s", "x");
  pagetrap::DbgTrace("f", "%d", 1);
  pagetrap::DumpDevMode("pdm", nullptr);
  EXPECT_EQ(pagetrap::g_formattedLines, before);
  pagetrap::g_debugMask = mask;
}

// 23 is what ComposeDebugLine puts ahead of the text for this name, so "short" gives 23 + 3 = 26
// units. A line holds at most 2047 units. The four-byte UTF-8 character becomes a pair of two
// UTF-16 units. At 2046 units the pair would end at 2048, so it is dropped whole and the line
// stays at 2046. At 2045 units it fits and ends at 2047.
TEST(DebugLines, LongLinesAreCutOutsideSurrogatePairs) {
  struct Case {
    const char *name;
    std::string text;
    size_t units;
  } cases[] = {
      {"short", "abc", 23 + 3},
      {"ascii, too long", std::string(3000, 'a'), 2047},
      // A pair would straddle the cut: it goes whole.
      {"pair at the cut", std::string(2046 - 23, 'a') + "\xF0\x9F\x98\x80", 2046},
      {"pair before the cut", std::string(2045 - 23, 'a') + "\xF0\x9F\x98\x80", 2047},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string line = pagetrap::ComposeDebugLine("DrvStartDoc", c.text);
    EXPECT_EQ(line.size(), c.units);
    // The last unit must never be a lone high surrogate.
    EXPECT_FALSE(line.back() >= 0xD800 && line.back() < 0xDC00);
  }
}

// With all 32 units filled and no terminator, FieldText stops at 32, so the field stored after the
// name never reaches the text.
TEST(DebugLines, NamesWithoutTerminatorReadThirtyTwoUnits) {
  DEVMODEW dm{};
  for (int i = 0; i < 32; ++i) dm.dmDeviceName[i] = u'D', dm.dmFormName[i] = u'F';
  dm.dmSpecVersion = 0x4242;  // right after the name: must not show
  EXPECT_EQ(pagetrap::FieldText(dm.dmDeviceName, 32), std::string(32, 'D'));
  EXPECT_EQ(pagetrap::FieldText(dm.dmFormName, 32), std::string(32, 'F'));
}

// The flag is 1 only for the value exactly "1". Section and key match in any case, and blanks
// before the value are skipped, but a blank after it, "yes" or "0" leaves it at 0. A missing file
// or another section also gives 0.
TEST_F(DriverFixture, Rop8888IsOnOnlyForExactlyOne) {
  struct Case {
    const char *name;
    std::string content;
    uint32_t flag;
  } cases[] = {
      {"one", "[Defaults]\nROP8888=1\n", 1},
      {"one with blanks before", "[defaults]\nrop8888 =  1\n", 1},
      {"one and a blank", "[Defaults]\nROP8888=1 \n", 0},
      {"yes", "[Defaults]\nROP8888=yes\n", 0},
      {"zero", "[Defaults]\nROP8888=0\n", 0},
      {"other section", "[Other]\nROP8888=1\n", 0},
      {"missing file", "", 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // n++ gives each case its own file, data0.ini and so on, so an earlier case's file cannot leak
    // into a later one. The "missing file" case names a file that is never written.
    const std::string file = ddi::PrinterStoreFolder() + "/data" + std::to_string(n++) + ".ini";
    if (!c.content.empty()) std::ofstream(file) << c.content;
    Start({{"DataFile", file}});
    EXPECT_EQ(Dev()->rop8888, c.flag);
    EXPECT_EQ(pagetrap::GetDefaultColorMode(host_.printer()), c.flag);
  }
  // With no printer the default colour mode is 0.
  EXPECT_EQ(pagetrap::GetDefaultColorMode(nullptr), 0u);
}

TEST_F(DriverFixture, TheShippedDataFileLeavesRop8888Off) {
  EXPECT_EQ(Dev()->rop8888, 0u);
}

// For pass-through (19) the input is a two-byte little-endian count followed by the bytes. Count 3
// with "abc" writes "abc". Count 10 with only 9 bytes after it, or count 0, fails with
// ERROR_INVALID_DATA and writes nothing. Begin path (4096) and end path (4098) return 1, and an
// unknown code fails with ERROR_INVALID_FUNCTION.
TEST_F(DriverFixture, EscapesAnswerAsTheTableSays) {
  OpenPage();
  struct Case {
    const char *name;
    ULONG escape;
    std::string input;
    ULONG result;
    DWORD error;
    std::string written;
  } cases[] = {
      {"query support for pass-through", 8, std::string("\x13\x00\x00\x00", 4), 0, 0, ""},
      {"pass-through of 3", 19,
       std::string("\x03\x00"
                   "abc",
                   5),
       0, 0, "abc"},
      {"pass-through count 10, 11 bytes", 19,
       std::string("\x0A\x00"
                   "abcdefghi",
                   11),
       0, ERROR_INVALID_DATA, ""},
      {"pass-through count 0", 19,
       std::string("\x00\x00"
                   "x",
                   3),
       0, ERROR_INVALID_DATA, ""},
      {"technology", 20, "", 0, 0, ""},
      {"begin path", 4096, "", 1, 0, ""},
      {"end path", 4098, "", 1, 0, ""},
      {"unsupported", 12345, "", 0, ERROR_INVALID_FUNCTION, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot lets substr keep only what this one escape wrote.
    const std::string before = ddi::WrittenBytes(host_.printer());
    // Reset first, so an error left by an earlier case cannot satisfy the check.
    SetLastError(0);
    std::string in = c.input;
    EXPECT_EQ(
        host_.Escape(c.escape, ULONG(in.size()), in.empty() ? nullptr : in.data(), 0, nullptr),
        c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(ddi::WrittenBytes(host_.printer()).substr(before.size()), c.written);
  }
  // Escape 4097 with 0 saves and with 1 restores, and both return 1. Value 7 also returns 1 but
  // puts no record on the page, so the page body holds exactly EMR_SAVEDC and EMR_RESTOREDC.
  uint16_t save = 0, restore = 1, other = 7;
  EXPECT_EQ(host_.Escape(4097, 2, &save, 0, nullptr), 1u);
  EXPECT_EQ(host_.Escape(4097, 2, &restore, 0, nullptr), 1u);
  EXPECT_EQ(host_.Escape(4097, 2, &other, 0, nullptr), 1u);
  const std::vector<uint32_t> expected = {EMR_SAVEDC, EMR_RESTOREDC};
  EXPECT_EQ(Body(ClosePage()), expected);
}

TEST_F(DriverFixture, AnEscapeWithoutDeviceIsRefused) {
  Start({{"Debug", "1"}});
  using EscapeFn = ULONG (*)(SURFOBJ *, ULONG, ULONG, PVOID, ULONG, PVOID);
  // The hook is called straight from the exported table, because host_.Escape would pass the
  // host's own surface rather than null.
  auto escape = reinterpret_cast<EscapeFn>(host_.Function(INDEX_DrvEscape));
  lines_.clear();
  EXPECT_EQ(escape(nullptr, 4096, 0, nullptr, 0, nullptr), 0u);
  EXPECT_TRUE(Contains(lines_, "PAGETRAP.DrvEscape : Invalid pPDev"));
}

// Codes without an entry, such as 36 and 9999, get "unknown".
TEST(EscapeNames, CodesHaveTheirNames) {
  struct Case {
    ULONG code;
    const char *name;
  } cases[] = {{1, "NewFrame"},     {19, "PassThrough"},    {42, "GetDeviceUnits"},
               {772, "SetCharset"}, {4097, "Clip_To_Path"}, {4123, "GDIPlus_TS_Record"},
               {36, "unknown"},     {9999, "unknown"}};
  for (const Case &c : cases) EXPECT_STREQ(pagetrap::EscapeName(c.code), c.name) << c.code;
}

// No page is opened here, so each drawing hook returns false and logs its error line. Stretch blt
// logs "Error 0" rather than an "ERROR:" line.
TEST_F(DriverFixture, HooksWithoutAPageFailWithTheirErrorLine) {
  Start({{"Debug", "1"}});
  ddi::PathObject path({{{POINTFIX{0, 0}, POINTFIX{160, 160}}, false, false}});
  ddi::BrushObject grey(0x808080);
  ddi::Bitmap photo(BMF_24BPP, 4, 4, PAL_BGR);
  LINEATTRS line{};
  struct Case {
    const char *name;
    std::function<BOOL()> call;
    std::string line;
  } cases[] = {
      {"stroke", [&] { return host_.StrokePath(path.get(), nullptr, nullptr, &grey, &line); },
       "PAGETRAP.DrvStrokePath ERROR: : "},
      {"fill", [&] { return host_.FillPath(path.get(), nullptr, &grey, 0x0D0D, 0); },
       "PAGETRAP.DrvFillPath ERROR: : "},
      {"stroke and fill",
       [&] {
         return host_.StrokeAndFillPath(path.get(), nullptr, nullptr, &grey, &line, &grey, 0x0D0D,
                                        0);
       },
       "PAGETRAP.DrvStrokeAndFillPath ERROR: : "},
      {"bit blt",
       [&] {
         return host_.BitBlt(nullptr, nullptr, nullptr, nullptr, RECTL{0, 0, 9, 9}, {}, {}, &grey,
                             {}, ROP4_PATCOPY);
       },
       "PAGETRAP.DrvBitBlt ERROR: : "},
      {"stretch blt",
       [&] {
         return host_.StretchBlt(photo.get(), nullptr, nullptr, RECTL{0, 0, 8, 8},
                                 RECTL{0, 0, 4, 4});
       },
       "PAGETRAP.DrvStretchBlt : Error 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_TRUE(Contains(lines_, c.line)) << (lines_.empty() ? "" : lines_.front());
  }
}

// Calls pagetrap's hooks directly, with the mask at 7 so every level is traced. StartDoc fails
// with bRes=0 while EndDoc still succeeds, and each logs an exit line with its result.
TEST_F(DriverFixture, HooksTraceTheirEndAndTheStringTheyGet) {
  // The hooks of this process's own copy of the driver, at every level; the
  // queue names no control library.
  const uint32_t mask = pagetrap::g_debugMask;
  pagetrap::g_debugMask = 7;
  lines_.clear();
  char16_t document[] = u"Brief";
  EXPECT_FALSE(pagetrap::DrvStartDoc(host_.surface(), reinterpret_cast<LPWSTR>(document), 1));
  EXPECT_TRUE(Contains(lines_, "PAGETRAP.DrvStartDoc : bRes=0"));
  EXPECT_TRUE(Contains(lines_, "PAGETRAP.DrvStartDoc exit : Result=0"));
  EXPECT_TRUE(pagetrap::DrvEndDoc(host_.surface(), 0));
  EXPECT_TRUE(Contains(lines_, "PAGETRAP.DrvEndDoc exit : Result=1"));

  // A run handed to the hook without a device: refused, after the dump.
  lines_.clear();
  // Dumped twice: once as UTF-8 text and once as hex UTF-16 units, with a space after each unit.
  const std::u16string text = u"Fa\u00df";
  ddi::StringObject string({{1, 100, 200}, {2, 130, 200}, {3, 160, 200}}, &text,
                           RECTL{100, 180, 190, 210});
  ddi::BrushObject brush(0);
  EXPECT_FALSE(pagetrap::DrvTextOut(nullptr, string.get(), nullptr, nullptr, nullptr, nullptr,
                                    brush.get(), nullptr, nullptr, 0));
  for (const char *line :
       {"PAGETRAP.pso : pso is NULL", "PAGETRAP.pstro : pstro.cGlyphs=3",
        "PAGETRAP.pstro : pstro.rclBkGround=100,180,190,210",
        "PAGETRAP.pstro : pstro.pwszOrg=Fa\xc3\x9f", "PAGETRAP.pstro : pstro.pwszOrg=0046 0061 00df ",
        "PAGETRAP.DrvTextOut exit : Result=0"}) {
    EXPECT_TRUE(Contains(lines_, line)) << line;
  }
  // Below the trace level the string is not looked at.
  pagetrap::g_debugMask = 3;
  lines_.clear();
  pagetrap::DrvTextOut(nullptr, string.get(), nullptr, nullptr, nullptr, nullptr, brush.get(),
                       nullptr, nullptr, 0);
  EXPECT_TRUE(lines_.empty());
  pagetrap::g_debugMask = mask;
}
