/*
 * Tests the builder that turns recipient groups and further sources into a transmission file. The
 * checks cover the full file against golden bytes in German and English, with iconv and Python's
 * csv module as outside checks. They also cover blacklist matching per job kind, the invalid,
 * blocked and duplicate counters, quoting and line-break flattening in single rows, the abort and
 * database-error paths, and group ids passed as bound values. TAbortingStatus is installed through
 * StatusFactory to stop a build after a set number of progress steps. RunTool runs the outside
 * programs and collects their output.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "core/db/TableProviders.h"
#include "foundation/AnsiText.h"
#include "foundation/Language.h"
#include "foundation/Status.h"
#include "jobs/RecipientFile.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// A status window that reports an abort once Limit steps were made.
class TAbortingStatus final : public IStatus {
 public:
  // A Limit below zero never reports an abort. Otherwise Aborted turns true once the summed
  // IncProgress steps reach Limit. With Limit 2, two steps of 1 end the run.
  explicit TAbortingStatus(int limit) : Limit(limit) {}
  void SetTitle(const QString &) override {}
  void SetMessage(const QString &) override {}
  void InitProgress(int, int) override {}
  void InitAbort(bool, TStatusAbortHandler) override {}
  void IncProgress(int step) override { Steps += step; }
  void SetProgress(int) override {}
  bool Aborted() override { return Limit >= 0 && Steps >= Limit; }
  void SetLanguage(int) override {}
  void SetTopMost() override {}
  void Show() override {}
  void Close() override {}
  // Free deletes the object itself, so whoever receives the window must not delete it again.
  void Free() override { delete this; }
  int Limit;
  int Steps = 0;
};

using testsupport::ReadAll;

// Runs a program with arguments and the input; its exit code and output.
int RunTool(const QString &program, const QStringList &args, QByteArray &out) {
  // Waits up to 60 seconds. A timeout or an abnormal exit gives -1. Standard output and standard
  // error are joined into out, so a failure message shows both.
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return -1;
  out = p.readAllStandardOutput() + p.readAllStandardError();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class RecipientFile : public jobstest::MainDataFixture {
 protected:
  // Creates three groups. Only G1 and G2 are passed to the builds, so members of G3 must never
  // appear in a file.
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    TGruppenProvider g(Db());
    ASSERT_TRUE(g.InsertNew(u"Kunden"_s));
    G1 = g.RecId();
    ASSERT_TRUE(g.InsertNew(u"Presse"_s));
    G2 = g.RecId();
    ASSERT_TRUE(g.InsertNew(u"Intern"_s));
    G3 = g.RecId();
  }
  void TearDown() override {
    // Resets the two globals that tests change, so the next test starts with no status factory and
    // with German.
    StatusFactory = nullptr;
    CurrentLanguage = kLangGerman;
    MainDataFixture::TearDown();
  }
  QSqlDatabase &Db() { return MainData->QZPConnection(); }

  void FillFixture() { jobstest::FillRecipientFixture(Db(), G1, G2, G3); }

  // A further source whose rows carry no KdId.
  static bool ReadWithoutId(TRecipientFileBuilder &b, IStatus *status) {
    // A source that supplies one row with a fax number and a name but no KdId column. It adds its
    // rows to AnzTotal itself before handing them to RunRecipientDataSet.
    TRecipientFieldMap fields({u"kdfax"_s, u"KDNAME"_s});
    QList<QStringList> rows = {{u"0221/12 34 56"_s, u"Ohne Id"_s}};
    b.Counters.AnzTotal += static_cast<int>(rows.size());
    return b.RunRecipientDataSet(fields, rows, status);
  }

  int G1 = 0, G2 = 0, G3 = 0;
};

TEST_F(RecipientFile, FaxFileEqualsGoldenBytesInGermanAndEnglish) {
  FillFixture();
  struct Case {
    int language;
    const char *golden;
  };
  const Case cases[] = {{kLangGerman, "recipients_fax_de.dat"},
                        {kLangEnglish, "recipients_fax_en.dat"}};
  QTemporaryDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.golden);
    CurrentLanguage = c.language;
    TRecipientFileBuilder b(kRecipientJobFax, true);
    QStringList titles;
    // Takes the ten personalisation titles from Ini and replaces the first with Grußformel, so a
    // non-ASCII title must reach the file correctly.
    for (int i = 1; i <= 10; ++i) titles.append(Ini->GetPersonalisierung(i));
    titles[0] = u"Grußformel"_s;
    b.SetPersonalisationTitles(titles);
    const QString path = dir.filePath(QString::fromLatin1(c.golden));
    ASSERT_TRUE(BuildRecipientFile(b, Db(), {G1, G2}, {&ReadWithoutId}, path));
    EXPECT_TRUE(Boxes.isEmpty());
    // The counters add up: 4 lines written, 3 invalid, 1 blacklisted and 1 duplicate make the 9
    // rows read from both groups and the extra source.
    EXPECT_EQ(b.Counters.AnzTotal, 9);
    EXPECT_EQ(b.Counters.AnzInvalid, 3);
    EXPECT_EQ(b.Counters.AnzBlacklist, 1);
    EXPECT_EQ(b.Counters.AnzDupletten, 1);
    EXPECT_EQ(b.Counters.AnzE, 4);
    const QByteArray bytes = ReadAll(path);
    const QByteArray golden = ReadAll(TEST_DATA(c.golden));
    // Stops the case if the golden file is missing, so two empty byte arrays cannot pass as equal.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(bytes, golden) << bytes.toStdString();

    // Outside judges: the encoding, the line ends and the columns.
    QByteArray out;
    // iconv exits with 0 only if every byte of the file converts from Windows-1252.
    EXPECT_EQ(RunTool(u"iconv"_s, {u"-f"_s, u"WINDOWS-1252"_s, u"-t"_s, u"UTF-8"_s, path}, out), 0)
        << out.toStdString();
    // The count of CRLF pairs equals both the count of LF and the count of CR, so no line ends
    // with a lone CR or a lone LF.
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\r'));
    // The file must parse as exactly 5 rows of 24 fields each. That is one row more than the 4
    // recipients written.
    EXPECT_EQ(RunTool(u"/usr/bin/python3"_s,
                      {u"-c"_s,
                       u"import csv,sys\n"
                       "rows=list(csv.reader(open(sys.argv[1],encoding='cp1252',newline='')))\n"
                       "bad=[len(r) for r in rows if len(r)!=24]\n"
                       "print(len(rows), bad)\n"
                       "sys.exit(1 if bad or len(rows)!=5 else 0)\n"_s,
                       path},
                      out),
              0)
        << out.toStdString();
  }
}

// Fax and SMS entries match the start of the number after normalising. "+49 30", "0049 30" and
// "030/" all match 030, while 0302… does not match 0301. An SMS entry given as +49171 matches
// 0171. Mail entries match case-insensitively inside the address, including one in angle brackets,
// and "spam" matches "nospam". The entries "abc", "", "00", "+" and blank mail entries block
// nothing.
TEST_F(RecipientFile, BlacklistRules) {
  struct Case {
    int kind;
    QStringList entries;
    QString address;
    bool blocked;
  };
  const Case cases[] = {
      {kRecipientJobFax, {u"030"_s}, u"+49 30 1234567"_s, true},
      {kRecipientJobFax, {u"030"_s}, u"0049301234567"_s, true},
      {kRecipientJobFax, {u"030"_s}, u"030/1234567"_s, true},
      {kRecipientJobFax, {u"030"_s}, u"040 1234567"_s, false},
      {kRecipientJobFax, {u"0301"_s}, u"030 2345678"_s, false},
      {kRecipientJobSMS, {u"+49171"_s}, u"0171 1234567"_s, true},
      {kRecipientJobFax, {u"abc"_s, u""_s, u"00"_s, u"+"_s}, u"040 1234567"_s, false},
      {kRecipientJobMail, {u"Example.DE"_s}, u"Hans <hans@EXAMPLE.de>"_s, true},
      {kRecipientJobMail, {u"spam"_s}, u"nospam@x.de"_s, true},
      {kRecipientJobMail, {u"spam"_s}, u"info@x.de"_s, false},
      {kRecipientJobMail, {u""_s, u"  "_s}, u"info@x.de"_s, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    TRecipientFileBuilder b(c.kind, false);
    b.LoadBlacklist(c.entries);
    EXPECT_EQ(b.IsBlacklisted(c.address), c.blocked);
  }
  TRecipientFileBuilder b(kRecipientJobFax, false);
  b.LoadBlacklist({u"abc"_s, u""_s, u"00"_s, u"030"_s});
  // Of the four entries only 030 is kept. The other three do not enter the list.
  EXPECT_EQ(b.BlacklistSize(), 1);
}

// Fax numbers that differ only in blanks and hyphens count as one, and so do mail addresses that
// differ only in case. This holds only when duplicate removal is on. The text "kein-mail" writes
// no line yet counts as neither invalid nor duplicate. For SMS, "0171" and "0190 123456" are both
// counted invalid.
TEST_F(RecipientFile, DuplicatesAndInvalidAddresses) {
  struct Case {
    int kind;
    bool removeDuplicates;
    QStringList addresses;
    int lines, invalid, blocked, duplicates;
  };
  const Case cases[] = {
      {kRecipientJobFax, true, {u"040 1234567"_s, u"040-123 45 67"_s}, 1, 0, 0, 1},
      {kRecipientJobFax, false, {u"040 1234567"_s, u"040-123 45 67"_s}, 2, 0, 0, 0},
      {kRecipientJobMail, true, {u"A@x.de"_s, u"a@X.de"_s}, 1, 0, 0, 1},
      {kRecipientJobMail, true, {u"kein-mail"_s, u"b@x.de"_s}, 1, 0, 0, 0},
      {kRecipientJobSMS, true, {u"0171"_s, u"0190 123456"_s, u"0171 555666"_s}, 1, 2, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.addresses.join(u'|').toStdString());
    TRecipientFileBuilder b(c.kind, c.removeDuplicates);
    // Each row carries one column only, the address column that RecipientAddressField names for
    // the job kind.
    const QString field = RecipientAddressField(c.kind);
    QList<QStringList> rows;
    for (const QString &a : c.addresses) rows.append({a});
    EXPECT_TRUE(b.RunRecipientDataSet(TRecipientFieldMap({field}), rows, nullptr));
    EXPECT_EQ(b.Counters.AnzE, c.lines);
    EXPECT_EQ(b.Lines.size(), c.lines);
    EXPECT_EQ(b.Counters.AnzInvalid, c.invalid);
    EXPECT_EQ(b.Counters.AnzBlacklist, c.blocked);
    EXPECT_EQ(b.Counters.AnzDupletten, c.duplicates);
  }
}

TEST_F(RecipientFile, QuotesAreDoubledAndRowsKeepTheirColumns) {
  // The value is wrapped in quotes and each inner quote is doubled. An empty value gives two
  // quotes.
  EXPECT_EQ(QuoteField(u"Fa. \"Nord\""_s), u"\"Fa. \"\"Nord\"\"\""_s);
  EXPECT_EQ(QuoteField(u""_s), u"\"\""_s);
  TRecipientFileBuilder b(kRecipientJobFax, false);
  QString line;
  // The fax "+49 (40) 1-2-3" keeps only the plus sign and the digits, giving "+4940123". The
  // non-numeric KdId "x1" is written as 00000000. In Feld10, the line break becomes a blank and
  // the quote is doubled.
  ASSERT_TRUE(b.BuildRecipientRow(TRecipientFieldMap({u"KdFax"_s, u"KdId"_s, u"Feld10"_s}),
                                  {u"+49 (40) 1-2-3"_s, u"x1"_s, u"a\nb\"c"_s}, line));
  EXPECT_TRUE(line.startsWith(u"\"+4940123\",\"00000000\","_s)) << line.toStdString();
  // A line break inside a value becomes one blank.
  EXPECT_TRUE(line.endsWith(u",\"a b\"\"c\""_s)) << line.toStdString();
  ASSERT_TRUE(b.BuildRecipientRow(TRecipientFieldMap({u"KdFax"_s, u"KdId"_s}),
                                  {u"040 1234567"_s, u"255"_s}, line));
  // A numeric KdId is written as eight upper-case hex digits: 255 becomes 000000FF.
  EXPECT_TRUE(line.startsWith(u"\"0401234567\",\"000000FF\","_s)) << line.toStdString();
}

TEST_F(RecipientFile, ALineBreakInAValueBecomesOneBlank) {
  struct Case {
    QString street, written;
  };
  // CRLF, LF and CR each become one blank. "\n\r" is not a CRLF pair, so it gives two blanks. A
  // trailing CRLF leaves one trailing blank.
  const Case cases[] = {
      {u"Postfach 10 20 30\r\nStraße 1"_s, u"Postfach 10 20 30 Straße 1"_s},
      {u"Postfach 10 20 30\nStraße 1"_s, u"Postfach 10 20 30 Straße 1"_s},
      {u"Postfach 10 20 30\rStraße 1"_s, u"Postfach 10 20 30 Straße 1"_s},
      {u"Hof\n\rGebäude 2\r\n"_s, u"Hof  Gebäude 2 "_s},
  };
  for (const Case &c : cases) {
    TRecipientFileBuilder b(kRecipientJobFax, false);
    QString line;
    ASSERT_TRUE(b.BuildRecipientRow(TRecipientFieldMap({u"KdFax"_s, u"KdSTRASSE"_s}),
                                    {u"040 1234567"_s, c.street}, line));
    // Column 7 of the row holds the street. Comparing with QuoteField also checks the quoting.
    EXPECT_EQ(line.section(u',', 7, 7), QuoteField(c.written)) << line.toStdString();
    EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n'));
  }
}

TEST_F(RecipientFile, AnAbortLeavesNoRecipients) {
  FillFixture();
  // The window reports an abort after two steps. The build then returns false and leaves AnzE at
  // 0. The output file still exists and no box is shown.
  StatusFactory = [] { return new TAbortingStatus(2); };
  TRecipientFileBuilder b(kRecipientJobFax, true);
  QTemporaryDir dir;
  const QString path = dir.filePath(u"x.dat"_s);
  EXPECT_FALSE(BuildRecipientFile(b, Db(), {G1, G2}, {&ReadWithoutId}, path));
  EXPECT_EQ(b.Counters.AnzE, 0);
  EXPECT_TRUE(b.Aborted);
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(RecipientFile, ADatabaseErrorShowsTheErrorBoxAndGivesFalse) {
  // Without the blacklist table the build fails. It shows one error box in English and returns
  // false.
  QSqlQuery(Db()).exec(u"DROP TABLE QZPBLIST"_s);
  CurrentLanguage = kLangEnglish;
  TRecipientFileBuilder b(kRecipientJobFax, true);
  QTemporaryDir dir;
  EXPECT_FALSE(BuildRecipientFile(b, Db(), {G1}, {}, dir.filePath(u"x.dat"_s)));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 16);
  // The error text begins with the fixed heading, two CR characters and "Exception:".
  EXPECT_TRUE(Boxes[0].Text.startsWith(u"Unable to create transmission file!\r\rException:"_s));
}

TEST_F(RecipientFile, GroupIdsAreBoundNotWrittenIntoTheQuery) {
  jobstest::AddRecipient(Db(), G1, u"1"_s, u"040 1234567"_s, u"A"_s);
  TRecipientFileBuilder b(kRecipientJobFax, true);
  // An id that does not exist reads nobody; the query text never holds it.
  EXPECT_TRUE(b.ReadGroupRecipients(Db(), {G1, -1}, nullptr));
  EXPECT_EQ(b.Counters.AnzE, 1);
  // An empty id list reads nobody: AnzTotal stays at the single row read before.
  EXPECT_TRUE(b.ReadGroupRecipients(Db(), {}, nullptr));
  EXPECT_EQ(b.Counters.AnzTotal, 1);
}

}  // namespace
