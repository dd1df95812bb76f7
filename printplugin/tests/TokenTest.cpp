// The token scan, the token file line and its encoding.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "printplugin/TokenFilter.h"
#include "tests/support/TestSupport.h"

using namespace printcatch;
using namespace Qt::StringLiterals;

namespace {

struct TextRun {
  // A run's row, its width, and the page it was printed on (default 1).
  const char16_t *text;  // nullptr: no font information (left to the driver)
  int row;
  int width;
  bool fontNil = false;
  int page = 1;
};

struct ScanCase {
  const char *name;
  std::vector<TextRun> runs;
  std::vector<bool> drawn;               // ScanToken's answer per run
  std::vector<const char16_t *> tokens;  // texts collected
  std::vector<int> widths;               // widths collected
};

// ScanToken answers false when it takes a run into a token and true when the run is to be drawn. A
// token opens on an odd count of '$' and stays open through runs with an even count. On the same
// row, the texts and widths add up: "$A"(1), "$b$"(2) and "c$"(3) give "$A$b$c$" with width 6. A
// run on another row closes the open token as it stands. That run is drawn and not collected, even
// when it holds a token of its own.
TEST(TokenScan, TableOfRuns) {
  const std::vector<ScanCase> cases = {
      {"closed at once", {{u"$A$", 10, 5}}, {false}, {u"$A$"}, {5}},
      {"empty run, no token", {{u"", 10, 5}}, {true}, {}, {}},
      {"no dollar", {{u"plain", 10, 5}}, {true}, {}, {}},
      {"two dollars alone", {{u"$$", 10, 5}}, {false}, {u"$$"}, {5}},
      {"nil font is drawn", {{u"$A$", 10, 5, true}}, {true}, {}, {}},
      {"empty font is scanned", {{u"$A$", 10, 5}}, {false}, {u"$A$"}, {5}},
      {"open, then closed on the row",
       {{u"$A", 10, 5}, {u"B$", 10, 7}},
       {false, false},
       {u"$AB$"},
       {12}},
      {"open, another row: closed, drawn",
       {{u"$A", 10, 5}, {u"B", 20, 7}},
       {false, true},
       {u"$A"},
       {5}},
      {"open, another row with a token: not collected",
       {{u"$A", 10, 5}, {u"$C$", 20, 7}},
       {false, true},
       {u"$A"},
       {5}},
      {"text around the signs", {{u"x $y$ z", 10, 9}}, {false}, {u"x $y$ z"}, {9}},
      {"even run keeps it open",
       {{u"$A", 10, 1}, {u"$b$", 10, 2}, {u"c$", 10, 3}},
       {false, false, false},
       {u"$A$b$c$"},
       {6}},
      {"open across a page break, closed on the row",
       {{u"$A", 10, 1, false, 1}, {u"B$", 10, 2, false, 2}},
       {false, false},
       {u"$AB$"},
       {3}},
      {"open across a page break, other row",
       {{u"$A", 10, 1, false, 1}, {u"$B$", 30, 2, false, 2}},
       {false, true},
       {u"$A"},
       {1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TTokenFilter filter;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      const TextRun &r = c.runs[i];
      const QString font = r.fontNil ? QString() : QString();
      // The job answers nil font information itself (TextOut); the filter
      // sees only runs with a description.
      const bool drawn = r.fontNil ? true
                                   : filter.ScanToken(QString::fromUtf16(r.text), r.page, r.row, 0,
                                                      10, r.width, font);
      EXPECT_EQ(drawn, c.drawn[i]) << "run " << i;
    }
    ASSERT_EQ(filter.Count(), int(c.tokens.size()));
    for (int i = 0; i < filter.Count(); ++i) {
      EXPECT_EQ(filter.Get(i)->Text(), QString::fromUtf16(c.tokens[size_t(i)]));
      EXPECT_EQ(filter.Get(i)->Width(), c.widths[size_t(i)]);
      // A token keeps the page of the run that opened it, as the page-break cases show.
      EXPECT_EQ(filter.Get(i)->Page(), c.runs[0].page);
    }
  }
}

// The value is scaled by 196/720 and rounded half away from zero. 360 gives 98 exactly, 719 gives
// 195.7, so 196, and 1 gives 0.27, so 0.
TEST(TokenFile, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int value, expected;
  };
  const Case cases[] = {{0, 0},     {1, 0},      {360, 98},   {719, 196},
                        {720, 196}, {1440, 392}, {-360, -98}, {-719, -196}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(MulDivRound(c.value, 196, 720), c.expected);
  }
  // 5*1/2 = 2.5 rounds to 3, and -2.5 rounds to -3.
  EXPECT_EQ(MulDivRound(5, 1, 2), 3);
  EXPECT_EQ(MulDivRound(-5, 1, 2), -3);
  // A zero divisor gives -1.
  EXPECT_EQ(MulDivRound(1, 1, 0), -1);
}

TEST(TokenFile, ExampleLineByteForByte) {
  TTokenFilter filter;
  // ScanToken takes the text, page 1, row 720, 1440, 60, width 300 and the font.
  EXPECT_FALSE(filter.ScanToken(u"$FAX$"_s, 1, 720, 1440, 60, 300, u"Arial,12,N,0"_s));
  // The line holds the quoted text, the page, then 720, 1440, 60 and 300, each scaled by
  // MulDivRound(...,196,720). That gives 196, 392, 16 (16.3) and 82 (81.7), then the font
  // description and CR LF.
  EXPECT_EQ(filter.FileBytes(), QByteArray("\"$FAX$\",1,196,392,16,82,Arial,12,N,0\r\n"));
  // Earlier printouts' pages in front move the page number.
  EXPECT_EQ(filter.FileBytes(3), QByteArray("\"$FAX$\",4,196,392,16,82,Arial,12,N,0\r\n"));
  // Text is written unchanged, quotes and commas included.
  TTokenFilter raw;
  raw.ScanToken(u"$a\",b$"_s, 2, 0, 0, 0, 0, QString());
  // An empty font description still leaves its separating comma, so the line ends in ",\r\n".
  EXPECT_EQ(raw.FileBytes(), QByteArray("\"$a\",b$\",2,0,0,0,0,\r\n"));
}

TEST(TokenFile, WindowsAnsiReadBackByIconv) {
  if (!testsupport::HaveProgram(u"iconv"_s)) GTEST_SKIP() << "iconv missing";
  QTemporaryDir dir;
  TTokenFilter filter;
  filter.ScanToken(u"$Grüße€$"_s, 1, 0, 0, 0, 0, u"Arial,12,N,0"_s);
  // Row 5 is written as 1 (5*196/720 = 1.36). "日" has no Windows-1252 form and comes back as "?".
  filter.ScanToken(u"$日$"_s, 1, 5, 0, 0, 0, u"Arial,12,N,0"_s);
  const QString file = dir.filePath(u"0101.tok"_s);
  filter.SaveToFile(file);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(
      bytes.startsWith("\"$Gr\xFC\xDF"
                       "e\x80$\""));
  // The file starts with the text itself; no UTF-8 byte order mark comes first.
  EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
  QProcess iconv;
  // iconv reads the file as CP1252 and fails on bytes that are not valid in it. Its UTF-8 output
  // is compared with the expected lines.
  iconv.start(u"iconv"_s, {u"-f"_s, u"CP1252"_s, u"-t"_s, u"UTF-8"_s, file});
  ASSERT_TRUE(iconv.waitForFinished());
  EXPECT_EQ(iconv.exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(iconv.readAllStandardOutput()),
            u"\"$Grüße€$\",1,0,0,0,0,Arial,12,N,0\r\n\"$?$\",1,1,0,0,0,Arial,12,N,0\r\n"_s);
}

}  // namespace
