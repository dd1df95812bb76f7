// Text output: the offer to the control side, the choice between a text
// record and outlines, and what each records.
#include "DocCtrlSupport.h"
#include "printerdriver/DocCtrl.h"

using namespace drivertest;

namespace {

// 12 points at 720 dots per inch: an em of 120 pixels over 2048 units.
constexpr float kScale = 120.0f / 2048;

// An 8 by 10 square standing on the baseline, its points reaching from y -10 up to y 0.
ddi::PathObject::Figure GlyphSquare() {
  using P = ddi::PathObject;
  return {{P::Pt(0, -10), P::Pt(8, -10), P::Pt(8, 0), P::Pt(0, 0)}, false, true};
}

// A font whose glyph handles are the characters' codes, each with an outline.
ddi::FontObject::Desc Font(XFORML xform = {kScale, 0, 0, kScale, 0, 0}) {
  // One run starting at the space holds handles 0x20 to 0x7F equal to their codes. Outlines exist
  // only for A, B, x and 0x0416, which lies outside the run.
  ddi::FontObject::Desc d;
  d.xform = xform;
  d.runs = {{u' ', {}}};
  for (WCHAR c = u' '; c < 0x80; ++c) d.runs[0].handles.push_back(c);
  for (HGLYPH g : {HGLYPH(u'A'), HGLYPH(u'B'), HGLYPH(0x0416), HGLYPH(u'x')})
    d.outlines[g] = {GlyphSquare()};
  return d;
}

// withText passes the application's string, positions gives each glyph a position, and accel holds
// the string's flags.
struct TextRun {
  std::u16string text;
  bool withText = true;
  bool positions = true;
  FLONG accel = 0;
};

class TextFixture : public DocCtrlFixture {
 protected:
  // Each test draws on a document and page already opened.
  void SetUp() override {
    DocCtrlFixture::SetUp();
    ASSERT_TRUE(StartDoc());
    ASSERT_TRUE(StartPage());
  }
  void TearDown() override {
    EndDoc();
    DocCtrlFixture::TearDown();
  }

  // Draws one run at (100, 200); the page's records after it.
  BOOL Draw(const TextRun &run, const ddi::FontObject::Desc &desc, CLIPOBJ *clip = nullptr,
            ULONG batch = 0) {
    std::vector<ddi::StringObject::Glyph> glyphs;
    LONG x = 100;
    // Glyphs stand 30 apart from x 100 on baseline 200, and the bounding rectangle ends at the
    // last x. For "AB", glyphs at 100 and 130 give a rectangle from 100,180 to 160,210.
    for (char16_t c : run.text) glyphs.push_back({HGLYPH(c), x, 200}), x += 30;
    ddi::StringObject string(glyphs, run.withText ? &run.text : nullptr, RECTL{100, 180, x, 210},
                             run.accel, batch, run.positions);
    ddi::FontObject font(desc);
    ddi::BrushObject brush(0x000000);
    return host_.TextOut(string.get(), font.get(), clip, &brush);
  }
  std::vector<Record> PageRecords() {
    // The page is closed for reading and opened again for the next run.
    std::string bytes;
    EXPECT_TRUE(pagetrap::FinishPage(Dev(), [&](std::string_view b) { bytes.assign(b); }));
    EXPECT_TRUE(pagetrap::StartPageGeometry(Dev()));
    std::vector<Record> records = Records(bytes);
    // The header and the end-of-file record are dropped, so a page with nothing drawn gives an
    // empty list.
    records.erase(records.begin());
    records.pop_back();
    return records;
  }
  std::vector<std::string> Offers() {
    std::vector<std::string> out;
    for (const std::string &c : Calls())
      if (c.rfind("TextOutW", 0) == 0) out.push_back(c);
    return out;
  }
};

const Record *Find(const std::vector<Record> &records, uint32_t type) {
  for (const Record &r : records)
    if (r.type == type) return &r;
  return nullptr;
}

}  // namespace

// The box in the offer is 180,100,30,480. The 16 characters from x 100 end at 580, giving a width
// of 480, and the rectangle is 30 tall.
TEST_F(TextFixture, ATakenRunIsNotDrawn) {
  setenv("FAKECTRL_TAKE", "$FAX", 1);
  EXPECT_TRUE(Draw({u"$FAX+4930123456$"}, Font()));
  EXPECT_TRUE(PageRecords().empty());
  const std::vector<std::string> offers = Offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0], "TextOutW ok [$FAX+4930123456$] 180,100,30,480 [Arial,12,N,0]");
}

TEST_F(TextFixture, EachRunGoesToTextRecordOutlinesOrNothing) {
  enum Way { kText, kOutlines, kNothing };
  struct Case {
    const char *name;
    TextRun run;
    XFORML xform;
    bool outlineFlag;
    Way way;
  } cases[] = {
      {"Latin-1 and euro under the outline flag",
       {u"Grüße €"},
       {kScale, 0, 0, kScale, 0, 0},
       true,
       kText},
      {"Cyrillic under the outline flag", {u"AЖ"}, {kScale, 0, 0, kScale, 0, 0}, true, kOutlines},
      {"Cyrillic without the flag", {u"AЖ"}, {kScale, 0, 0, kScale, 0, 0}, false, kText},
      {"turned by 90 degrees", {u"AB"}, {0, -kScale, kScale, 0, 0, 0}, false, kOutlines},
      {"mirrored", {u"AB"}, {-kScale, 0, 0, kScale, 0, 0}, false, kOutlines},
      {"stretched with positions", {u"AB"}, {kScale * 1.5f, 0, 0, kScale, 0, 0}, false, kOutlines},
      {"stretched without positions",
       {u"AB", true, false},
       {kScale * 1.5f, 0, 0, kScale, 0, 0},
       false,
       kText},
      {"five spaces", {u"     "}, {kScale, 0, 0, kScale, 0, 0}, false, kNothing},
      {"glyph indices",
       {u"AB", true, true, SO_GLYPHINDEX_TEXTOUT},
       {kScale, 0, 0, kScale, 0, 0},
       false,
       kOutlines},
      {"no string of the application",
       {u"AB", false},
       {kScale, 0, 0, kScale, 0, 0},
       false,
       kOutlines},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The outline flag is set on the device before each case, and no case keeps an earlier case's
    // value.
    Dev()->outlineText = c.outlineFlag;
    EXPECT_TRUE(Draw(c.run, Font(c.xform)));
    const std::vector<Record> records = PageRecords();
    const std::vector<uint32_t> types = Types(records);
    EXPECT_EQ(Count(types, emf::EMR_EXTTEXTOUTW), c.way == kText ? 1u : 0u);
    EXPECT_EQ(Count(types, emf::EMR_FILLPATH), c.way == kOutlines ? 2u : 0u);
    EXPECT_EQ(records.empty(), c.way == kNothing);
  }
}

TEST_F(TextFixture, OnlyRunsWithTheApplicationsStringAreOffered) {
  // A run without the application's string is never offered, even though it is drawn.
  Draw({u"AB", false}, Font());
  EXPECT_TRUE(Offers().empty());
  Draw({u"AB"}, Font());
  EXPECT_EQ(Offers().size(), 1u);
}

TEST_F(TextFixture, AGlyphMissingFromTheGlyphSetIsOfferedAsASpace) {
  ddi::FontObject::Desc desc = Font();
  // The only run maps handle 10 to A and 11 to B. Handle 99 isn't in the set, so "[A B]" shows it
  // offered as a space.
  desc.runs = {{u'A', {10, 11}}};
  std::u16string handles = {char16_t(10), char16_t(99), char16_t(11)};
  std::vector<ddi::StringObject::Glyph> glyphs = {{10, 100, 200}, {99, 130, 200}, {11, 160, 200}};
  ddi::StringObject string(glyphs, &handles, RECTL{100, 180, 190, 210}, SO_GLYPHINDEX_TEXTOUT);
  ddi::FontObject font(desc);
  ddi::BrushObject brush(0);
  EXPECT_TRUE(host_.TextOut(string.get(), font.get(), nullptr, &brush));
  ASSERT_EQ(Offers().size(), 1u);
  EXPECT_NE(Offers()[0].find("[A B]"), std::string::npos) << Offers()[0];
}

TEST_F(TextFixture, TheFontInformationNamesFamilyPointsLettersAndColour) {
  struct Case {
    USHORT selection;
    float scale;
    const char *info;
  } cases[] = {
      {FM_SEL_REGULAR, kScale, "[Arial,12,N,0]"},
      {FM_SEL_BOLD | FM_SEL_ITALIC, kScale, "[Arial,12,BI,0]"},
      {0, kScale * 2, "[Arial,24,,0]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.info);
    ::unlink(log_.c_str());
    ddi::FontObject::Desc desc = Font({c.scale, 0, 0, c.scale, 0, 0});
    desc.fsSelection = c.selection;
    Draw({u"AB"}, desc);
    ASSERT_EQ(Offers().size(), 1u);
    EXPECT_NE(Offers()[0].find(c.info), std::string::npos) << Offers()[0];
  }
}

TEST_F(TextFixture, TheTextRecordCarriesFontAdvancesAndReadingOrder) {
  struct Case {
    std::u16string text;
    uint32_t options;
  } cases[] = {{u"ABx", 0}, {u"שלום", 0x1000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(ddi::ToUtf8(c.text));
    // Positions in batches of two: the advance crosses the batch boundary.
    ASSERT_TRUE(Draw({c.text}, Font(), nullptr, 2));
    const std::vector<Record> records = PageRecords();
    const Record *font = Find(records, emf::EMR_EXTCREATEFONTINDIRECTW);
    const Record *text = Find(records, emf::EMR_EXTTEXTOUTW);
    ASSERT_TRUE(font && text);
    // A height of -120 is 12 points at 720 dpi given as a character height. Offsets 44 and 52 hold
    // the count and options; 0x1000 is expected only for the Hebrew run.
    EXPECT_EQ(font->I32(12), -120);
    EXPECT_EQ(text->U32(44), c.text.size());
    EXPECT_EQ(text->U32(52), c.options);
    // The reference point is the run's bounding left and top, 100 and 180. Offset 72 gives where
    // the advances start.
    EXPECT_EQ(text->I32(36), 100);
    EXPECT_EQ(text->I32(40), 180);
    const uint32_t offDx = text->U32(72);
    for (size_t i = 0; i < c.text.size(); ++i) EXPECT_EQ(text->I32(offDx + 4 * i), 30);
    // The created font is selected back and deleted.
    EXPECT_EQ(Count(Types(records), emf::EMR_DELETEOBJECT), 1u);
  }
}

TEST_F(TextFixture, ARunUnderAClipIsFramedByItsClipPath) {
  struct Case {
    const char *name;
    BYTE complexity;
    std::vector<RECTL> rects;
    bool framed;
  } cases[] = {
      {"trivial", DC_TRIVIAL, {}, false},
      {"rectangle", DC_RECT, {{0, 0, 120, 300}}, true},
      {"complex", DC_COMPLEX, {{0, 0, 120, 190}, {0, 190, 300, 300}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ddi::ClipObject clip(c.complexity, c.rects);
    ASSERT_TRUE(Draw({u"AB"}, Font(), clip.get()));
    const std::vector<uint32_t> types = Types(PageRecords());
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front() == emf::EMR_SAVEDC, c.framed);
    EXPECT_EQ(types.back() == emf::EMR_RESTOREDC, c.framed);
    EXPECT_EQ(Count(types, emf::EMR_SELECTCLIPPATH), c.framed ? 1u : 0u);
  }
}

TEST(TextRoutines, RightToLeftCharactersAreTheStrongLettersOfTheTable) {
  struct Case {
    WCHAR c;
    bool rtl;
  } cases[] = {{0x05D0, true},  {0x05EA, true}, {0x05EB, false}, {0x0627, true},  {0x200F, true},
               {0x200E, false}, {u'A', false},  {0xFEFC, true},  {0xFEFD, false}, {0x0660, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.c));
    EXPECT_EQ(pagetrap::IsRightToLeftChar(c.c), c.rtl);
  }
}
