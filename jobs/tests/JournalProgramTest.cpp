// The journal in the built program, as a user opens it: merowin on a private
// X server, a job handed to the provider stand-in, its status asked with the
// job list's button, then the job's row double-clicked. The journal window
// comes with the stand-in's four lines, and no status window flashes up on
// the way (it opens only where it can show progress, from the 100th line).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "core/db/TableProviders.h"
#include "core/tests/TransTestTools.h"
#include "core/uQZPTrans.h"
#include "foundation/Language.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::TProgramDriver;
using testsupport::TWidgetInfo;
using testsupport::WaitUntil;

namespace {

class JournalProgram : public jobstest::MainDataFixture {};

TEST_F(JournalProgram, DoubleClickOpensTheFourLineJournalWithoutAStatusWindowOnTheWay) {
  QString why;
  if (!TProgramDriver::Available(&why)) GTEST_SKIP() << why.toStdString();
  ASSERT_TRUE(OpenDatabase());
  jobstest::UseStandinAccount(*Ini);
  // A known account (a number): the program starts to its main window.
  Ini->SetQZUserId(u"4711"_s);
  Ini->SetQZVersion(601);
  Ini->SetSprache(kLangGerman);
  QDir().mkpath(Ini->GetAufVerz());
  QDir().mkpath(Ini->GetProtVerz());
  servertest::TStandinServer standin({u"--user"_s, u"4711:pw1234ab"_s});
  ASSERT_GT(standin.Port(), 0);

  // The job, handed over as the wizard hands it over, and carried out.
  const QString id = u"13122200"_s;
  const QString zip = Ini->GetAufVerz() + u"/hand-over.zip"_s;
  testsupport::WriteAll(zip, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
  const QByteArray oldRedirect = qgetenv("MEROWIN_PROVIDER_LOOPBACK");
  qputenv("MEROWIN_PROVIDER_LOOPBACK", "127.0.0.1:" + QByteArray::number(standin.Port()));
  QString nr;
  int status = 0;
  const bool sent = AuftragNew(*Ini,
                               u"JOBID=%1\r\nJOBART=0\r\nJOBNAME=Rundschreiben\r\nSEITEN=2\r\n"
                               u"RECIPIENTS=4\r\nSIZE=1234\r\n"_s.arg(id),
                               zip, nr, status);
  qputenv("MEROWIN_PROVIDER_LOOPBACK", oldRedirect);
  QFile::remove(zip);
  ASSERT_TRUE(sent);
  {
    TAuftragProvider jobs(MainData->QZPConnection());
    ASSERT_TRUE(jobs.Insert(nr, id, QDateTime::currentDateTime(), u"Rundschreiben"_s, {}, 2, 4,
                            1234, 1, 0, 0));
  }
  // The stand-in's journal of a job: four lines.
  ASSERT_TRUE(standin.Job("{\"id\": " + nr.toUtf8() + ", \"status\": 0, \"sentok\": 3}"));
  const QString journal = Ini->GetProtVerz() + u'/' + id + u".spr"_s;
  MainData.reset();
  Ini = nullptr;

  QProcessEnvironment extra;
  extra.insert(u"CUPS_SERVER"_s, testsupport::TestRoot() + u"/no-cups.sock"_s);
  extra.insert(u"MEROWIN_PROVIDER_LOOPBACK"_s, u"127.0.0.1:%1"_s.arg(standin.Port()));
  TProgramDriver driver;
  ASSERT_TRUE(driver.Start({}, extra));
  ASSERT_TRUE(driver.WaitForWindow(u"TfrmQZPOffice"_s))
      << driver.WindowLog().join(u'\n').toStdString();
  std::optional<TWidgetInfo> list;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const TWidgetInfo &w : driver.Widgets())
          if (w.Name == u"vstStringTree"_s && w.Window == u"frmQZPOffice"_s &&
              !w.Rows.filter(u"Rundschreiben"_s).isEmpty())
            list = w;
        return bool(list);
      },
      30000));
  // The job's row, the first below the list's header.
  TWidgetInfo row;
  row.Rect = QRect(list->Rect.left() + list->Rect.width() / 4, list->Rect.top() + 26, 1, 1);
  ASSERT_TRUE(driver.Click(row));
  const auto statusButton = driver.WaitForWidget(u"mbStatus"_s);
  ASSERT_TRUE(statusButton);
  ASSERT_TRUE(
      WaitUntil([&] { return driver.Find(u"mbStatus"_s).value_or(TWidgetInfo()).Enabled; }));
  ASSERT_TRUE(driver.Click(*statusButton));
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(journal); }, 30000))
      << driver.WindowLog().join(u'\n').toStdString();
  // The status query is over: its status window is gone again.
  ASSERT_TRUE(WaitUntil([&] { return !driver.Find(u"frmQZStatus"_s); }, 30000));

  const qsizetype before = driver.WindowLog().size();
  QProcess xdotool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(u"DISPLAY"_s, driver.Display());
  xdotool.setProcessEnvironment(env);
  // Back from the status button to the row, and a double-click there.
  const QPoint at = row.Rect.center();
  xdotool.start(u"xdotool"_s,
                {u"mousemove"_s, u"--sync"_s, QString::number(at.x()), QString::number(at.y()),
                 u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"80"_s, u"1"_s});
  ASSERT_TRUE(xdotool.waitForFinished(testsupport::kChildWaitMs));
  ASSERT_TRUE(driver.WaitForWindow(u"TfrmDispProtokoll"_s, 30000))
      << driver.WindowLog().join(u'\n').toStdString();
  const QStringList road = driver.WindowLog().mid(before);
  EXPECT_EQ(road.filter(u"TfrmQZStatus"_s), QStringList()) << road.join(u" | "_s).toStdString();
  std::optional<TWidgetInfo> rows;
  WaitUntil(
      [&] {
        rows.reset();
        for (const TWidgetInfo &w : driver.Widgets())
          if (w.Window == u"frmDispProtokoll"_s && w.Name == u"vstStringTree"_s) rows = w;
        return rows && rows->Rows.size() == 4;
      },
      20000);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Rows.size(), 4) << rows->Rows.join(u" | "_s).toStdString();
  EXPECT_EQ(rows->Rows.filter(u"+49 30 55500"_s).size(), 3)
      << rows->Rows.join(u" | "_s).toStdString();
  ASSERT_TRUE(driver.Key(u"Escape"_s));
  ASSERT_TRUE(WaitUntil([&] { return !driver.Find(u"frmDispProtokoll"_s); }, 20000));
  // "merowin -kill" still reaches the program after the client library's
  // status window came and went.
  EXPECT_TRUE(driver.End()) << driver.Output().toStdString();
}

}  // namespace
