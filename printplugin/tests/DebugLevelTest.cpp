// The plug-in's debug level, each case in a fresh process: the level only
// rises while the library is loaded, as in the printing process, which
// serves one printout.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include "printplugin/tests/PluginHarness.h"
#include "tests/support/TestSupport.h"

using namespace pctest;
using namespace Qt::StringLiterals;

namespace {

// Runs in the child process: an optional JobInfo 4 with no job, then a one-page printout. It exits
// with 2 when StartDocW yields no handle.
TEST_CHILD_ROUTINE(PrintcatchLogChild) {
  const TExports &e = Plugin();
  const int preRaise = qEnvironmentVariableIntValue("PC_PRE_RAISE");
  if (preRaise) e.JobInfo(nullptr, 4, preRaise);
  void *h = e.StartDocW(u"Doc", qEnvironmentVariableIntValue("PC_START_LEVEL"));
  if (!h) return 2;
  // A zero level inside the job must not lower it; the enterLine cases still expect the EndDoc
  // line afterwards.
  e.JobInfoW(h, 4, 0);
  e.StartPageW(h);
  e.TextOutW(h, u"text", 1, 2, 3, 4, u"Arial,12,N,0");
  e.EndDocW(h, 1);
  return 0;
}

TEST(DebugLevel, TableOfLevels) {
  Plugin();  // the prefix exists before the children load from it
  struct Case {
    const char *name;
    // start is the StartDocW level, ini the user INI value and preRaise the JobInfo level given
    // before any job. The two flags say whether the StartDocW entry line and the TextOutW line
    // must appear.
    int start, ini, preRaise;
    bool enterLine, textLine;
  };
  const Case cases[] = {
      {"5 writes the exports' lines", 5, 0, 0, true, false},
      {"4 writes nothing of them", 4, 0, 0, false, false},
      {"user INI 7 adds the text runs", 5, 7, 0, true, true},
      {"a lower INI value never lowers", 7, 3, 0, true, true},
      {"JobInfo 4 without a job raises it", -1, 0, 5, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The INI value is written before the child loads the library.
    ConfigurePlugin(false, 1, c.ini);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable makes the test binary run PrintcatchLogChild instead of its tests.
    env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable), u"PrintcatchLogChild"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"PC_START_LEVEL"_s, QString::number(c.start));
    env.insert(u"PC_PRE_RAISE"_s, QString::number(c.preRaise));
    child.setProcessEnvironment(env);
    // Merged channels let lines written to either stream be matched.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Each case restarts this same executable, because the level only rises within one process.
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(out.contains(u"Printcatch.StartDocW Enter : Doc\n"_s), c.enterLine)
        << out.toStdString();
    EXPECT_EQ(out.contains(u"Printcatch.TextOutW : JobHandle=$"_s), c.textLine)
        << out.toStdString();
    if (c.enterLine) {
      // The handle is printed as 8 to 16 upper-case hex digits, covering 32- and 64-bit pointers.
      static const QRegularExpression exitLine(
          u"Printcatch\\.StartDocW Exit : JobHandle=\\$[0-9A-F]{8,16}\n"_s);
      EXPECT_TRUE(exitLine.match(out).hasMatch()) << out.toStdString();
      EXPECT_TRUE(out.contains(u"Printcatch.EndDoc Enter : JobHandle=$"_s));
    }
  }
  // Resets the INI level to 0 so later tests start unraised.
  ConfigurePlugin(false, 1, 0);
}

}  // namespace
