// The job's tag scanner over runs of printed text.
#include <gtest/gtest.h>

#include <string>

#include "printplugin/TextFilter.h"

using printcatch::TTextFilter;
using namespace Qt::StringLiterals;

namespace {

// A filter with a parameter tag "FAX:" ... ";" and a flag tag "URGENT".
TTextFilter TagFilter() {
  TTextFilter f;
  // The tags are added in mixed case while the cases use "FAX", "fax" and "Fax", so the checks
  // rely on case being ignored. The parameter tag has index 0 and the flag tag index 1.
  f.AddParamTag(u"Fax:"_s, u";"_s);
  f.AddFlagTag(u"urgent"_s);
  return f;
}

bool ScanWide(TTextFilter &f, const QString &text, bool grab = true) {
  // Passes the QString's UTF-16 buffer and its length to the wide scanner; grab defaults to true.
  return f.ScanParamsW(reinterpret_cast<const char16_t *>(text.utf16()), int(text.size()), grab);
}

}  // namespace

TEST(TextFilter, TagsFoundAndParametersCollectedAcrossRuns) {
  struct Case {
    const char *what;
    QStringList runs;
    QString param;
    bool found, flag;
    bool matching;  // the answer of the last scan
  } cases[] = {
      {"one run", {u"An fax: 030 123 ; bitte"_s}, u"030 123"_s, true, false, false},
      {"prefix split over runs", {u"An F"_s, u"AX"_s, u": 030;"_s}, u"030"_s, true, false, false},
      {"suffix still open", {u"Fax: 030 1"_s}, QString(), true, false, true},
      {"parameter over runs", {u"Fax: 030 "_s, u"123;"_s}, u"030 123"_s, true, false, false},
      {"twice", {u"fax:1; FAX:2;"_s}, u"1;2"_s, true, false, false},
      {"a false start", {u"FFAX:9;"_s}, u"9"_s, true, false, false},
      {"prefix only partly", {u"Text FA"_s}, QString(), false, false, true},
      {"flag", {u"sehr URG"_s, u"ent!"_s}, QString(), false, true, false},
      {"nothing", {u"Hallo Welt"_s}, QString(), false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TTextFilter f = TagFilter();
    bool matching = false;
    // Only the last run's answer is kept. It is true while a tag is still open: its suffix is not
    // seen yet, or only part of its prefix is.
    for (const QString &run : c.runs) matching = ScanWide(f, run);
    // Parameters found more than once are joined with ";": "fax:1; FAX:2;" gives "1;2".
    EXPECT_EQ(f.Param(0), c.param);
    EXPECT_EQ(f.TestFlag(0), c.found);
    EXPECT_EQ(f.TestFlag(1), c.flag);
    // The flag tag's Param reads "1" once the flag is found, and is empty otherwise.
    EXPECT_EQ(f.Param(1), c.flag ? u"1"_s : QString());
    EXPECT_EQ(matching, c.matching);
    EXPECT_EQ(f.HasParams(), c.found || c.flag);
  }
}

TEST(TextFilter, WithoutGrabOnlyTheFindCounts) {
  TTextFilter f = TagFilter();
  // With grab false the tag still counts as found, but its parameter is not collected.
  EXPECT_FALSE(ScanWide(f, u"Fax: 030;"_s, false));
  EXPECT_TRUE(f.TestFlag(0));
  EXPECT_EQ(f.Param(0), QString());
  f.ClearParams();
  EXPECT_FALSE(f.HasParams());
  // ClearParams drops the finds as well, and CurrentMode reads -1 afterwards.
  EXPECT_EQ(f.CurrentMode(), -1);
}

TEST(TextFilter, AnsiTextIsWindows1252) {
  TTextFilter f;
  f.AddParamTag(u"Grüße:"_s, u"."_s);
  const std::string text = "GR\xDC\xDF" "E: M\xFCller.";
  // ScanParams reads 8-bit text as Windows-1252, so the collected parameter compares equal to the
  // QString "Müller".
  EXPECT_FALSE(f.ScanParams(text.data(), int(text.size()), true));
  EXPECT_EQ(f.Param(0), u"Müller"_s);
}
