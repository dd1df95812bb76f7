/*
 * Tests the child-process helpers. WaitForChild is checked to end a timed-out shell along with the
 * grandchildren in its process group, and to return true for a child that ends in time or has
 * already ended. ConvertWithOffice is checked to fail with no output and leave no LibreOffice
 * process or temporary file behind. Processes are counted either by their /proc command lines or
 * by name through ListProcesses.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "platform/ChildProcess.h"
#include "platform/OfficeConvert.h"
#include "platform/ProcessList.h"
#include "tests/support/TestSupport.h"

namespace {

// Processes whose command line mentions the text.
int ProcessesMentioning(const QByteArray &text) {
  int count = 0;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
  for (const QString &pid : pids) {
    bool numeric = false;
    // Only numeric names in /proc are processes. One that ends before its cmdline is opened fails
    // the open and is not counted.
    pid.toLongLong(&numeric);
    if (!numeric) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text)) ++count;
  }
  return count;
}

int RunningNamed(const QString &name) {
  QList<platform::ProcessEntry> processes;
  EXPECT_TRUE(platform::ListProcesses(processes));
  int count = 0;
  // A process whose exe name and argv0 both match still counts once, since the bool adds 0 or 1.
  for (const auto &p : processes) count += p.exeName == name || p.argv0Name == name;
  return count;
}

}  // namespace

TEST(WaitForChild, TimeOutEndsTheWholeProcessGroup) {
  QTemporaryDir dir;
  // A copy of sleep under a name of its own lets RunningNamed count only this test's
  // grandchildren.
  const QString sleeper = dir.filePath(QStringLiteral("MwGroupSleeper"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
  QFile::setPermissions(sleeper, QFile::ReadOwner | QFile::ExeOwner);

  QProcess shell;
  shell.setProgram(QStringLiteral("/bin/sh"));
  // The shell starts two grandchildren and waits for them.
  shell.setArguments({QStringLiteral("-c"), QStringLiteral("\"$1\" 30 & \"$1\" 30 & wait"),
                      QStringLiteral("sh"), sleeper});
  // The shell's own process group lets the timeout reach both background sleepers, not just the
  // shell.
  platform::StartInOwnProcessGroup(shell);
  shell.start();
  ASSERT_TRUE(shell.waitForStarted());
  int pumped = 0;
  QElapsedTimer timer;
  timer.start();
  // The callback must run at least four times while waiting, and the whole wait must end well
  // before the sleepers' 30 seconds.
  EXPECT_FALSE(platform::WaitForChild(
      shell, 500, [&] { ++pumped; }, true));
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_GE(pumped, 4);
  EXPECT_EQ(shell.state(), QProcess::NotRunning);
  // The killed grandchildren are reaped by whoever adopts them; give it a moment.
  for (int i = 0; i < 100 && RunningNamed(QStringLiteral("MwGroupSleeper")) > 0; ++i)
    QThread::msleep(20);
  EXPECT_EQ(RunningNamed(QStringLiteral("MwGroupSleeper")), 0);
}

TEST(WaitForChild, EndedInTime) {
  QProcess quick;
  quick.start(QStringLiteral("true"), {});
  ASSERT_TRUE(quick.waitForStarted());
  EXPECT_TRUE(platform::WaitForChild(quick, 10000, nullptr));
  // A child that has already ended returns true at once, even with -1.
  EXPECT_TRUE(platform::WaitForChild(quick, -1, nullptr));  // already ended
}

TEST(ConvertWithOffice, TimeOutLeavesNoLibreOfficeBehind) {
  if (!testsupport::HaveProgram(QStringLiteral("soffice"))) GTEST_SKIP() << "no LibreOffice";
  QTemporaryDir work(testsupport::TestRoot() + QStringLiteral("/office-timeout-XXXXXX"));
  ASSERT_TRUE(work.isValid());
  const QString source = work.filePath(QStringLiteral("list.csv"));
  {
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a,b\n1,2\n");
  }
  // What LibreOffice leaves in the temporary folder when it is ended stays
  // in the conversion's work folder.
  QTemporaryDir temp(testsupport::TestRoot() + QStringLiteral("/office-temp-XXXXXX"));
  ASSERT_TRUE(temp.isValid());
  const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
  const QByteArray oldTemp = qgetenv("TMPDIR");
  // The empty temp folder checked at the end shows LibreOffice's leftovers went to the work folder
  // instead. TMPDIR is restored so later tests are unaffected.
  qputenv("TMPDIR", QFile::encodeName(temp.path()));
  QString output;
  const auto outcome = platform::ConvertWithOffice(source, QStringLiteral("xlsx"), work.path(), 300,
                                                   nullptr, output);
  if (hadTemp)
    qputenv("TMPDIR", oldTemp);
  else
    qunsetenv("TMPDIR");
  EXPECT_EQ(outcome, platform::OfficeOutcome::Failed);
  EXPECT_TRUE(output.isEmpty());
  const QByteArray marker = QFile::encodeName(work.path());
  // LibreOffice processes are found by the work folder's path on their command line and get up to
  // 100 × 20 ms to vanish.
  for (int i = 0; i < 100 && ProcessesMentioning(marker) > 0; ++i) QThread::msleep(20);
  EXPECT_EQ(ProcessesMentioning(marker), 0);
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}
