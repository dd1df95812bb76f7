// Printouts through the library's exports, in the driver's calling order.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QToolButton>

#include <unistd.h>

#include <cstring>

#include "printplugin/tests/PluginHarness.h"
#include "tests/support/TestSupport.h"

using namespace pctest;
using namespace Qt::StringLiterals;

namespace {

// Plain files only, sorted by name, so the lists can be compared with ==.
QStringList JobFiles() {
  return QDir(JobFolder()).entryList(QDir::Files, QDir::Name);
}

// Zero or several TIFFs both give an empty string, which makes the callers' ASSERT fail.
QString OnlyTiff() {
  const QStringList tifs = QDir(JobFolder()).entryList({u"*.tif"_s}, QDir::Files);
  return tifs.size() == 1 ? JobFolder() + u'/' + tifs.first() : QString();
}

// The stub's own path, then AUFTRAG, then the TIFF's file name without its folder.
QString ExpectedCall(const QString &tiffName) {
  return u"[%1][AUFTRAG][%2]"_s.arg(StubPath(), tiffName);
}

// A missing file reads as empty, the same as an empty file.
QByteArray ReadAll(const QString &file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class PrintoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveProgram(u"tiffinfo"_s)) GTEST_SKIP() << "tiffinfo missing";
    Plugin();
    ResetJobFiles();
    ClearStubCalls();
  }
  // The detached stub has recorded its start(s).
  static bool WaitForCalls(int count) {
    return testsupport::WaitUntil([count] { return StubCalls().size() >= count; }, 20000);
  }
};

// Comparing sets catches both a missing export and an extra one.
TEST(PluginExports, ExactlyTheTwelveNames) {
  if (!testsupport::HaveProgram(u"nm"_s)) GTEST_SKIP() << "nm missing";
  const QSet<QString> names =
      testsupport::ExportedNames(QStringLiteral(MEROWIN_PRINTCATCH_LIBRARY));
  const QSet<QString> expected = {u"JobInfoW"_s,   u"TextOutW"_s,  u"SendPageW"_s,
                                  u"StartPageW"_s, u"EndDocW"_s,   u"StartDocW"_s,
                                  u"JobInfo"_s,    u"TextOutEx"_s, u"TransferPage"_s,
                                  u"StartPage"_s,  u"EndDoc"_s,    u"StartDoc"_s};
  EXPECT_EQ(names, expected);
}

// A monochrome fine job gives three G4 pages, 1728 pixels wide, at 196 by 392. No text runs means
// no token file.
TEST_F(PrintoutTest, FineJobWithoutPreviewBecomesG4FaxAndStartsTheProgram) {
  ConfigurePlugin(false);
  TPrintout p;
  p.Pages = 3;
  p.DmColor = 1;  // monochrome
  const TPrintResult r = RunPrintout(p);
  ASSERT_TRUE(r.Handle);
  EXPECT_EQ(r.SendResults, (std::vector<int32_t>{0, 0, 0}));
  const QString tif = OnlyTiff();
  ASSERT_FALSE(tif.isEmpty()) << JobFiles().join(u' ').toStdString();
  const TTiffInfo info = TiffInfo(tif);
  EXPECT_EQ(info.Pages, 3) << info.Raw.toStdString();
  EXPECT_EQ(info.Widths, QStringList(3, u"1728"_s));
  EXPECT_EQ(info.Compressions, QStringList(3, u"CCITT Group 4"_s));
  EXPECT_EQ(info.Resolutions, QStringList(3, u"196, 392 pixels/inch"_s));
  EXPECT_EQ(JobFiles(), QStringList{QFileInfo(tif).fileName()});  // no token file
  ASSERT_TRUE(WaitForCalls(1));
  // The prefix has a blank; the stub still got its own path and two
  // arguments.
  EXPECT_EQ(StubCalls(), QStringList{ExpectedCall(QFileInfo(tif).fileName())});
}

// Each case clicks one of the preview's two create buttons. Colour gives Deflate with 8 bits and 3
// samples; black and white gives CCITT Group 4 with 1 bit. Samples are compared only in the colour
// case.
TEST_F(PrintoutTest, PreviewChoosesColourOrBlackAndWhite) {
  struct Case {
    const char16_t *button;
    QString compression, bits, samples;
  };
  const Case cases[] = {
      {u"Dokument farbig erstellen", u"Deflate"_s, u"8"_s, u"3"_s},
      {u"Dokument s/w erstellen", u"CCITT Group 4"_s, u"1"_s, u"1"_s},
  };
  ConfigurePlugin(true);
  for (const auto &c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.button).toStdString());
    // Reset per case, because OnlyTiff needs exactly one TIFF in the folder.
    ResetJobFiles();
    ClearStubCalls();
    TModalDriver driver;
    driver.Then(ClickButton(QString::fromUtf16(c.button)));
    TPrintout p;
    p.Pages = 2;
    p.Colour = true;
    RunPrintout(p);
    EXPECT_TRUE(driver.Done());
    const QString tif = OnlyTiff();
    ASSERT_FALSE(tif.isEmpty());
    const TTiffInfo info = TiffInfo(tif);
    EXPECT_EQ(info.Pages, 2);
    EXPECT_EQ(info.Compressions, QStringList(2, c.compression)) << info.Raw.toStdString();
    EXPECT_EQ(info.Bits, QStringList(2, c.bits));
    if (c.samples != u"1"_s) {
      EXPECT_EQ(info.Samples, QStringList(2, c.samples));
    }
    ASSERT_TRUE(WaitForCalls(1));
  }
}

TEST_F(PrintoutTest, ThePreviewCanPrintAndSave) {
  ConfigurePlugin(true);
  TModalDriver driver;
  QStringList enabled;
  // The enabled tool buttons are read and OK is clicked in one action, while the preview is still
  // open.
  driver.Then([&](QWidget *w) {
    if (w->objectName() != u"frmDocView"_s) return false;
    for (QToolButton *b : w->findChildren<QToolButton *>())
      if (b->isVisible() && b->isEnabled() && !b->toolTip().isEmpty()) enabled << b->toolTip();
    return ClickButton(u"OK"_s)(w);
  });
  TPrintout p;
  p.Pages = 1;
  RunPrintout(p);
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(enabled.contains(u"Drucken"_s)) << enabled.join(u'|').toStdString();
  EXPECT_TRUE(enabled.contains(u"Speichern unter"_s)) << enabled.join(u'|').toStdString();
  ASSERT_TRUE(WaitForCalls(1));
}

// The first two printouts choose to wait for more, with Alt held; the third confirms with OK.
// Pages are numbered across all three printouts, 1 to 4.
TEST_F(PrintoutTest, ThreePrintoutsThatWaitForMoreBecomeOneFax) {
  ConfigurePlugin(true);
  TModalDriver driver;
  driver.Then(ClickButton(u"weitere Dokumente anfügen"_s, true));
  driver.Then(ClickButton(u"weitere Dokumente anfügen"_s, true));
  driver.Then(ClickButton(u"OK"_s));
  TPrintout first;
  first.Pages = 1;
  first.Runs = {{{u"$P1$", 720, 1440, 60, 300}}};
  RunPrintout(first);
  EXPECT_TRUE(QFileInfo::exists(CollectFile()));
  // While waiting, the pages are kept only in the collect file.
  EXPECT_EQ(JobFiles(), QStringList());  // no orphan token file, no reservation
  TPrintout second;
  second.Pages = 2;
  second.Runs = {{{u"$P2$", 720, 0, 60, 300}},
                 {{u"$Q", 1440, 0, 60, 300}, {u"2$", 1440, 360, 60, 100}}};
  RunPrintout(second);
  EXPECT_EQ(JobFiles(), QStringList());
  TPrintout third;
  third.Pages = 1;
  third.Runs = {{{u"$P3$", 0, 0, 0, 0}}};
  RunPrintout(third);
  EXPECT_TRUE(driver.Done());

  const QString tif = OnlyTiff();
  ASSERT_FALSE(tif.isEmpty()) << JobFiles().join(u' ').toStdString();
  EXPECT_EQ(TiffInfo(tif).Pages, 4);
  const QString id = QFileInfo(tif).completeBaseName();
  EXPECT_EQ(JobFiles(), (QStringList{id + u".tif"_s, id + u".tok"_s}));
  // The expected values scale by 196/720 and round: row 720 gives 196, column 1440 gives 392,
  // height 60 gives 16, width 300 gives 82. "$Q" and "2$" become one token of width 300 + 100 =
  // 400, which gives 109.
  EXPECT_EQ(ReadAll(JobFolder() + u'/' + id + u".tok"_s),
            QByteArray("\"$P1$\",1,196,392,16,82,Arial,12,N,0\r\n"
                       "\"$P2$\",2,196,0,16,82,Arial,12,N,0\r\n"
                       "\"$Q2$\",3,392,0,16,109,Arial,12,N,0\r\n"
                       "\"$P3$\",4,0,0,0,0,Arial,12,N,0\r\n"));
  EXPECT_FALSE(QFileInfo::exists(CollectFile()));
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(StubCalls(), QStringList{ExpectedCall(id + u".tif"_s)});
}

// Builds the same fax twice, once with the preview and once without, and compares the two TIFFs
// byte for byte.
TEST_F(PrintoutTest, WaitingPagesLeadTheFaxDrawnWhileTheNextPrintoutArrives) {
  // A printout waits for more; the next one ends the fax, once through the
  // preview (drawn at the end) and once without (drawn as its pages come):
  // the same file, the waiting page first.
  TPrintout waiting;
  waiting.Pages = 1;
  waiting.DmColor = 1;
  TPrintout last;
  last.Pages = 2;
  last.DmColor = 1;
  QByteArray files[2];
  for (int withPreview = 0; withPreview < 2; ++withPreview) {
    SCOPED_TRACE(withPreview ? "preview" : "no preview");
    ResetJobFiles();
    ClearStubCalls();
    ConfigurePlugin(true);
    TModalDriver driver;
    driver.Then(ClickButton(u"weitere Dokumente anfügen"_s, true));
    // Only the preview path needs the second click, on OK.
    if (withPreview) driver.Then(ClickButton(u"OK"_s));
    RunPrintout(waiting);
    ASSERT_TRUE(QFileInfo::exists(CollectFile()));
    // Switching the preview off after the waiting printout makes the last printout draw its pages
    // as they come.
    if (!withPreview) ConfigurePlugin(false);
    RunPrintout(last);
    EXPECT_TRUE(driver.Done());
    const QString tif = OnlyTiff();
    ASSERT_FALSE(tif.isEmpty()) << JobFiles().join(u' ').toStdString();
    EXPECT_EQ(TiffInfo(tif).Pages, 3);
    files[withPreview] = ReadAll(tif);
    ASSERT_TRUE(WaitForCalls(1));
  }
  EXPECT_FALSE(files[0].isEmpty());
  EXPECT_TRUE(files[0] == files[1]);
}

// The Abbrechen click on the third printout discards the first two waiting printouts too. Their
// collect and token files go with them, and the program is not started.
TEST_F(PrintoutTest, CancellingTheThirdPrintoutDropsAllThree) {
  ConfigurePlugin(true);
  TModalDriver driver;
  driver.Then(ClickButton(u"weitere Dokumente anfügen"_s, true));
  driver.Then(ClickButton(u"weitere Dokumente anfügen"_s, true));
  driver.Then(ClickButton(u"Abbrechen"_s));
  TPrintout p;
  p.Runs = {{{u"$T$", 0, 0, 0, 0}}};
  for (int i = 0; i < 3; ++i) RunPrintout(p);
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(JobFiles(), QStringList());
  EXPECT_FALSE(QFileInfo::exists(CollectFile()));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(CollectFile()).absolutePath() + u"/Printcatch.tok"_s));
  EXPECT_EQ(StubCalls(), QStringList());
}

// A waiting printout is made first. The next printout is aborted after its first page, and the
// collect file must still hold exactly the earlier bytes.
TEST_F(PrintoutTest, AbortInTheStatusWindowRefusesThePageAndKeepsTheCollectFile) {
  ConfigurePlugin(true);
  TModalDriver driver;
  driver.Then(ClickButton(u"weitere Dokumente anfügen"_s, true));
  RunPrintout(TPrintout{});
  ASSERT_TRUE(driver.Done());
  const QByteArray waiting = ReadAll(CollectFile());
  ASSERT_FALSE(waiting.isEmpty());

  TPrintout p;
  p.Pages = 3;
  p.Runs = {{{u"$A$", 0, 0, 0, 0}}};
  // Returning true leaves the abort to the status window. It shows up as page 2's SendPageW
  // returning 1.
  p.AfterPage = [](int page, int32_t) {
    if (page == 1) {
      EXPECT_TRUE(PressStatusAbort());
    }
    return true;
  };
  const TPrintResult r = RunPrintout(p);
  EXPECT_EQ(r.SendResults, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(JobFiles(), QStringList());
  EXPECT_EQ(ReadAll(CollectFile()), waiting);
  EXPECT_EQ(StubCalls(), QStringList());
}

TEST_F(PrintoutTest, AnUnwritableJobFolderShowsTheWriteErrorAndStartsNothing) {
  ConfigurePlugin(false);
  const QString folder = JobFolder();
  if (geteuid() == 0) {
    // Permissions do not hold root back: a file stands where the folder was.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  } else {
    // Read and execute without write, for a user who is not root.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  }
  TModalDriver driver;
  driver.Then(CloseMessage(&driver.Messages));
  TPrintout p;
  p.DmColor = 1;
  RunPrintout(p);
  ASSERT_TRUE(driver.Done());
  ASSERT_EQ(driver.Messages.size(), 1);
  EXPECT_TRUE(driver.Messages[0].startsWith(u"Fehler beim Schreiben des Dokuments\n"_s))
      << driver.Messages[0].toStdString();
  // ResetJobFiles restores the owner permissions, or removes the file, so the following tests can
  // write again.
  ResetJobFiles();
  EXPECT_EQ(StubCalls(), QStringList());
}

TEST_F(PrintoutTest, AJobWithoutPagesStartsTheProgramAndLeavesNoFile) {
  ConfigurePlugin(false);
  const TExports &e = Plugin();
  void *h = e.StartDocW(u"leer", -1);
  ASSERT_TRUE(h);
  // Only the low 16 bits of the flag count: 0x10000 is not aborted.
  EXPECT_EQ(e.EndDocW(h, 0x10000), 0);
  EXPECT_EQ(JobFiles(), QStringList());
  ASSERT_TRUE(WaitForCalls(1));
  // Only the prefix is checked, because the reserved name depends on the clock.
  EXPECT_TRUE(StubCalls().first().startsWith(u"[%1][AUFTRAG]["_s.arg(StubPath())));
}

// Every export returns 0 for a null handle. The one exception is SendPageW with a null metafile,
// which returns 1 and shows a message.
TEST_F(PrintoutTest, NilHandlesDoNothing) {
  const TExports &e = Plugin();
  EXPECT_EQ(e.JobInfoW(nullptr, 3, 0), 0);
  EXPECT_EQ(e.JobInfo(nullptr, 5, 0), 0);
  EXPECT_EQ(e.TextOutW(nullptr, u"$A$", 0, 0, 0, 0, u"Arial"), 0);
  EXPECT_EQ(e.TextOutEx(nullptr, "$A$", 3, 0, 0, 0, 0, "Arial"), 0);
  EXPECT_EQ(e.StartPageW(nullptr), 0);
  EXPECT_EQ(e.StartPage(nullptr), 0);
  EXPECT_EQ(e.TransferPage(nullptr, nullptr, 0), 0);
  EXPECT_EQ(e.EndDocW(nullptr, 1), 0);
  EXPECT_EQ(e.EndDoc(nullptr, 0), 0);
  void *meta = SpoolerPage(1, false);
  EXPECT_EQ(e.SendPageW(nullptr, meta), 0);
  // A nil metafile is refused with the system's message, job or not.
  TModalDriver driver;
  driver.Then(CloseMessage(&driver.Messages));
  EXPECT_EQ(e.SendPageW(nullptr, nullptr), 1);
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(JobFiles(), QStringList());
}

TEST_F(PrintoutTest, AnsiExportsTakeUtf8AndTheTokenFileIsWindows1252) {
  ConfigurePlugin(false);
  const TExports &e = Plugin();
  void *h = e.StartDoc("Grüße.txt");
  ASSERT_TRUE(h);
  e.StartPage(h);
  // "Grüße" takes two UTF-8 bytes each for ü and ß, so "$Grüße$" is 9 bytes. A return of 1 marks
  // text taken as a token line.
  EXPECT_EQ(e.TextOutEx(h, "$Grüße$", 9, 0, 0, 0, 0, "Arial,12,N,0"), 1);
  // Text without dollar signs, and text without a font, give 0 and no line in the token file.
  EXPECT_EQ(e.TextOutEx(h, "plain", 5, 0, 0, 0, 0, "Arial,12,N,0"), 0);
  EXPECT_EQ(e.TextOutEx(h, "$nofont$", 8, 0, 0, 0, 0, nullptr), 0);
  void *meta = SpoolerPage(1, false);
  EXPECT_EQ(e.SendPageW(h, meta), 0);
  EXPECT_EQ(e.EndDoc(h, 0), 0);
  const QString tif = OnlyTiff();
  ASSERT_FALSE(tif.isEmpty());
  const QString tok =
      QFileInfo(tif).absolutePath() + u'/' + QFileInfo(tif).completeBaseName() + u".tok"_s;
  // The literal is split so that the hex escape \xDF does not swallow the following e as a hex
  // digit.
  EXPECT_EQ(ReadAll(tok), QByteArray("\"$Gr\xFC\xDF"
                                     "e$\",1,0,0,0,0,Arial,12,N,0\r\n"));
  // The wait keeps this test's detached stub from writing into the next test's log.
  WaitForCalls(1);
}

TEST_F(PrintoutTest, ABrokenPageIsRefusedWithABox) {
  ConfigurePlugin(false);
  const TExports &e = Plugin();
  void *h = e.StartDocW(u"kaputt", -1);
  ASSERT_TRUE(h);
  e.StartPageW(h);
  // The spooler layer checks only the header; the record walk finds a
  // record reaching past the end.
  std::vector<uint8_t> bytes(200, 0);
  // Type 1 with a size of 100 at offset 4 makes a header record. " EMF" at offset 40 is the header
  // signature.
  bytes[0] = 1;
  bytes[4] = 100;
  std::memcpy(bytes.data() + 40, " EMF", 4);
  // The byte at offset 49 is the second byte of the little-endian nBytes field at offset 48.
  // 0x2700 is 9984 against 200 real bytes.
  bytes[49] = 0x27;  // nBytes 9984: far beyond the data
  TModalDriver driver;
  driver.Then(CloseMessage(&driver.Messages));
  void *meta = SpoolerBytes(bytes);
  EXPECT_EQ(e.SendPageW(h, meta), 1);
  EXPECT_TRUE(driver.Done());
  // Cancelling leaves no job file and starts nothing.
  e.EndDocW(h, 1);
  EXPECT_EQ(JobFiles(), QStringList());
  EXPECT_EQ(StubCalls(), QStringList());
}

}  // namespace

namespace {

// A metafile passed with size 0 is taken. A 16-byte buffer passed with its size is refused with 1.
TEST_F(PrintoutTest, TransferPageTakesMetafilesAndRefusesMemoryPages) {
  ConfigurePlugin(false);
  const TExports &e = Plugin();
  void *h = e.StartDocW(u"transfer", -1);
  ASSERT_TRUE(h);
  e.StartPage(h);
  EXPECT_EQ(e.TransferPage(h, SpoolerPage(1, false), 0), 0);
  e.StartPage(h);
  // Memory pages are refused without a box (a box would stop the test).
  char bitmap[16] = {};
  EXPECT_EQ(e.TransferPage(h, bitmap, sizeof bitmap), 1);
  e.EndDoc(h, 1);
  EXPECT_EQ(JobFiles(), QStringList());
  EXPECT_EQ(StubCalls(), QStringList());
}

}  // namespace
