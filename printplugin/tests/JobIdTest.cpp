// The job identifier and the main program, with the job code running in the
// test's own process: its clock and its program path can be set there.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "printplugin/Exports.h"
#include "printplugin/PluginLog.h"
#include "printplugin/tests/PluginHarness.h"
#include "tests/support/TestSupport.h"

using namespace pctest;
using namespace Qt::StringLiterals;
namespace api = printcatch::api;

namespace {

// A clock that stays at 14 March 09:05 until the job has paused `pauses`
// times, then shows the following minutes, one per pause.
class FakeClock {
 public:
  FakeClock() {
    printcatch::JobClock() = {[this] { return Now(); }, [this] { ++FPauses; }};
  }
  ~FakeClock() { printcatch::JobClock() = printcatch::SystemJobClock(); }
  QDateTime Now() const { return QDateTime(QDate(2026, 3, 14), QTime(9, 5)).addSecs(60 * FPauses); }
  int Pauses() const { return FPauses; }

 private:
  int FPauses = 0;
};

class InProcessJob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveProgram(u"tiffinfo"_s)) GTEST_SKIP() << "tiffinfo missing";
    ConfigurePlugin(false);
    ResetJobFiles();
    ClearStubCalls();
    printcatch::SetMainProgramPathOverride(StubPath());
  }
  void TearDown() override { printcatch::SetMainProgramPathOverride(QString()); }

  static void Page(void *h, int number) {
    api::StartPageW(h);
    void *meta = SpoolerPage(number, false);
    EXPECT_EQ(api::SendPageW(h, meta), 0);
  }
  static QStringList Files() { return QDir(JobFolder()).entryList(QDir::Files, QDir::Name); }
};

TEST_F(InProcessJob, TwoPrintoutsInOneMinuteGetTwoIdentifiers) {
  FakeClock clock;
  void *a = api::StartDocW(u"A", -1);
  ASSERT_TRUE(a);
  // The first identifier is reserved at once.
  EXPECT_EQ(Files(), QStringList{u"14030905.tif"_s});
  void *b = api::StartDocW(u"B", -1);
  ASSERT_TRUE(b);
  EXPECT_EQ(clock.Pauses(), 1);
  EXPECT_EQ(Files(), (QStringList{u"14030905.tif"_s, u"14030906.tif"_s}));
  Page(a, 1);
  Page(b, 1);
  Page(b, 2);
  api::EndDocW(b, 0);
  api::EndDocW(a, 0);
  EXPECT_EQ(TiffInfo(JobFolder() + u"/14030905.tif"_s).Pages, 1);
  EXPECT_EQ(TiffInfo(JobFolder() + u"/14030906.tif"_s).Pages, 2);
  ASSERT_TRUE(testsupport::WaitUntil([] { return StubCalls().size() == 2; }, 20000));
  QStringList calls = StubCalls();
  calls.sort();
  EXPECT_EQ(calls, (QStringList{u"[%1][AUFTRAG][14030905.tif]"_s.arg(StubPath()),
                                u"[%1][AUFTRAG][14030906.tif]"_s.arg(StubPath())}));
}

TEST_F(InProcessJob, AnyFileOfTheMinuteMakesThePrintoutWait) {
  FakeClock clock;
  QFile zip(JobFolder() + u"/14030905.zip"_s);
  ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
  zip.close();
  void *h = api::StartDocW(u"A", -1);
  ASSERT_TRUE(h);
  EXPECT_EQ(clock.Pauses(), 1);
  // Cancelling removes only what the job made.
  api::EndDocW(h, 1);
  EXPECT_EQ(Files(), QStringList{u"14030905.zip"_s});
}

TEST_F(InProcessJob, AMissingProgramIsNamedInABox) {
  FakeClock clock;
  const QString missing = TestPrefix() + u"/bin/nichtda"_s;
  printcatch::SetMainProgramPathOverride(missing);
  TModalDriver driver;
  QStringList titles;
  driver.Then([&](QWidget *w) {
    titles << w->windowTitle();
    return CloseMessage(&driver.Messages)(w);
  });
  void *h = api::StartDocW(u"A", -1);
  ASSERT_TRUE(h);
  Page(h, 1);
  api::EndDocW(h, 0);
  ASSERT_TRUE(driver.Done());
  EXPECT_EQ(driver.Messages, QStringList{u"Programm nicht gefunden: "_s + missing});
  EXPECT_EQ(titles, QStringList{u"Printcatch"_s});
  // The fax document stays for a later start by hand.
  EXPECT_EQ(Files(), QStringList{u"14030905.tif"_s});
}

TEST_F(InProcessJob, ThePrinterNameBecomesTheCaption) {
  TModalDriver driver;
  QStringList titles;
  driver.Then([&](QWidget *w) {
    titles << w->windowTitle();
    return CloseMessage(&driver.Messages)(w);
  });
  void *h = api::StartDocW(u"A", -1);
  ASSERT_TRUE(h);
  unsigned char dm[printcatch::kDevModeSize] = {};
  std::memcpy(dm, u"Fax", sizeof u"Fax");
  EXPECT_EQ(api::JobInfoW(h, 3, reinterpret_cast<intptr_t>(dm)), 0);
  EXPECT_EQ(api::JobInfoW(h, 5, 0), 0);
  EXPECT_EQ(api::JobInfoW(h, 99, 7), 0);
  EXPECT_EQ(api::SendPageW(h, nullptr), 1);
  api::EndDocW(h, 1);
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(titles, QStringList{u"Fax"_s});
  EXPECT_EQ(Files(), QStringList());
}

// Another member of the program's group replaces the printout's reserved
// document by a link to a private file and puts a link to a name in a
// private folder at its token file's name: the printout replaces both links
// and follows neither; its files are the group's.
TEST_F(InProcessJob, LinksAnotherMemberPutsInTheJobFolderAreReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  // The job folder as the program makes it in the shared folder.
  QDir(JobFolder()).removeRecursively();
  const QString folder = JobFolder();
  const auto modeOf = [](const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : mode_t(0);
  };
  ASSERT_EQ(modeOf(folder), mode_t(S_IFDIR | 02770));
  const QString own = testsupport::TestRoot() + u"/own"_s;
  ASSERT_TRUE(QDir().mkpath(own));
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  const QString secret = own + u"/secret"_s;
  testsupport::WriteAll(secret, "private");

  FakeClock clock;
  void *h = api::StartDocW(u"A", -1);
  ASSERT_TRUE(h);
  const QString tif = folder + u"/14030905.tif"_s, tok = folder + u"/14030905.tok"_s;
  EXPECT_EQ(modeOf(tif), mode_t(S_IFREG | 0660));
  ASSERT_EQ(testsupport::RunAsUser(65531, {group},
                                   [&] {
                                     const auto plant = [](const QString &target,
                                                           const QString &name) {
                                       ::unlink(QFile::encodeName(name).constData());
                                       return ::symlink(QFile::encodeName(target).constData(),
                                                        QFile::encodeName(name).constData());
                                     };
                                     return plant(secret, tif) | plant(own + u"/made"_s, tok);
                                   }),
            0);
  api::StartPageW(h);
  EXPECT_EQ(api::TextOutEx(h, "$Name$", 6, 0, 0, 0, 0, "Arial,12,N,0"), 1);
  EXPECT_EQ(api::SendPageW(h, SpoolerPage(1, false)), 0);
  api::EndDocW(h, 0);
  ASSERT_TRUE(testsupport::WaitUntil([] { return StubCalls().size() == 1; }, 20000));
  EXPECT_EQ(testsupport::ReadAll(secret), QByteArray("private"));
  EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"secret"_s});
  EXPECT_EQ(modeOf(tif), mode_t(S_IFREG | 0660));
  EXPECT_EQ(TiffInfo(tif).Pages, 1);
  EXPECT_EQ(modeOf(tok), mode_t(S_IFREG | 0660));
  EXPECT_TRUE(testsupport::ReadAll(tok).startsWith("\"$Name$\""));
}

}  // namespace
