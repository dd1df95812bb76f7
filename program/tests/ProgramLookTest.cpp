// The built program's look as its user sees it on the screen: started as
// installed, on a private X server, the enabled actions of the job list's
// command panel must stand out from the panel they are drawn on.
#include <gtest/gtest.h>

#include <QHash>
#include <QImage>
#include <QSet>

#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "tests/support/FormJudge.h"
#include "program/tests/DrivenProgramFixture.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Pixels of the area that stand out from its most common colour (its
// background) as text does: a contrast of at least 3.
int ReadablePixels(const QImage &screen, const QRect &area) {
  const QRect r = area.intersected(screen.rect());
  QHash<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[screen.pixel(x, y) & 0xFFFFFF];
  QRgb background = 0;
  int most = 0;
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it.value() > most) {
      most = it.value();
      background = it.key();
    }
  int readable = 0;
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (testsupport::ContrastRatio(it.key(), background) >= 3.0) readable += it.value();
  return readable;
}

using ProgramLook = DrivenProgramTest;

TEST_F(ProgramLook, EnabledActionsOfTheJobListStandOutFromTheirPanel) {
  testsupport::TProgramDriver program;
  ASSERT_FALSE(program.Display().isEmpty());
  ASSERT_TRUE(program.Start({}, NoPrintServer()));
  ASSERT_TRUE(program.WaitForWindow(u"TfrmQZPOffice"_s)) << program.Output().toStdString();
  ASSERT_TRUE(program.WaitForWidget(u"mbView"_s).has_value());

  // The command panel's buttons of the job list.
  const QSet<QString> commands = {u"mbShow"_s,    u"mbStatus"_s,  u"mbSend"_s,   u"mbSendAgain"_s,
                                  u"mbRelease"_s, u"mbStorno"_s,  u"mbDelete"_s, u"mbProtokoll"_s,
                                  u"mbCleanUp"_s, u"mbRestore"_s, u"mbView"_s};
  QList<testsupport::TWidgetInfo> enabled;
  for (const testsupport::TWidgetInfo &w : program.Widgets())
    if (w.Window == u"frmQZPOffice"_s && commands.contains(w.Name) && w.Enabled &&
        !w.Text.isEmpty())
      enabled << w;
  ASSERT_FALSE(enabled.isEmpty()) << "no enabled action on the job list";

  const QString shot = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots/program-job-list.png");
  ASSERT_TRUE(program.Screenshot(shot));
  const QImage screen = QImage(shot).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(screen.isNull());
  for (const testsupport::TWidgetInfo &w : enabled) {
    SCOPED_TRACE(w.Name.toStdString() + " \"" + w.Text.toStdString() + "\"");
    // A caption of a few letters covers some dozens of pixels.
    EXPECT_GE(ReadablePixels(screen, w.Rect), 20);
  }
  EXPECT_TRUE(program.End()) << program.Output().toStdString();
}

}  // namespace
