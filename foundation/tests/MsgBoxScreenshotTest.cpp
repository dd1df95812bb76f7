// The message box for flags 36 on a real X server (Xvfb): rendered, grabbed
// from the screen and kept as build/<kind>/artifacts/msgbox-flags36.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <cstdio>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/forms/QZMessage.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr char kShotVariable[] = "MEROWIN_SCREENSHOT";

// Runs inside xvfb-run with the xcb platform.
TEST_CHILD_ROUTINE(MsgBoxScreenshot) {
  const QString path = qEnvironmentVariable(kShotVariable);
  if (path.isEmpty()) return 5;
  ApplyVisualStyle(*qApp);
  CurrentLanguage = 1;
  TfrmQZMessage form;
  form.SetLanguage(CurrentLanguage);
  form.SetupMessage(36, QStringLiteral("Sollen die 3 ausgewählten Aufträge wirklich gelöscht "
                                       "werden?\r\nDas kann nicht rückgängig gemacht werden."));
  form.show();
  QDeadlineTimer deadline(10000);
  while (!(form.windowHandle() && form.windowHandle()->isExposed()) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // Let the first paint reach the server.
  QDeadlineTimer settle(500);
  while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!form.windowHandle() || !form.windowHandle()->isExposed()) return 6;
  const QRect area = form.geometry();  // client area on the screen
  const QPixmap shot =
      form.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (shot.isNull() || !shot.save(path, "PNG")) return 7;
  std::printf("%dx%d\n", shot.width(), shot.height());
  return 0;
}

TEST(MsgBoxScreenshot, Flags36RendersUnderXvfb) {
  if (!testsupport::HaveProgram(QStringLiteral("xvfb-run")) ||
      !testsupport::HaveProgram(QStringLiteral("Xvfb")))
    GTEST_SKIP() << "Xvfb is not installed (package xvfb, tools/bootstrap)";
  const QString dir = QStringLiteral(MEROWIN_BUILD_DIR "/artifacts");
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString path = dir + QStringLiteral("/msgbox-flags36.png");
  QFile::remove(path);

  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable),
             QStringLiteral("MsgBoxScreenshot"));
  env.insert(QString::fromLatin1(kShotVariable), path);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("DISPLAY"));
  // Under AddressSanitizer: the X platform's D-Bus layer keeps a buffer to
  // the end, which is no fault of ours.
  QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty()
                                                 ? QStringLiteral("detect_leaks=0")
                                                 : asan + QStringLiteral(":detect_leaks=0"));
  run.setProcessEnvironment(env);
  run.start(QStringLiteral("xvfb-run"),
            {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
             QCoreApplication::applicationFilePath()});
  ASSERT_TRUE(run.waitForStarted(10000));
  const bool finished = run.waitForFinished(60000);
  if (!finished) run.kill();
  ASSERT_TRUE(finished) << "the screenshot process did not end";
  ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

  const QImage image(path);
  ASSERT_FALSE(image.isNull()) << path.toStdString();
  EXPECT_GE(image.width(), 300);
  EXPECT_GE(image.height(), 150);
  // Not blank: many colours, none covering nearly all of it, and the black
  // frame, the white message panel and the style's panel colour all show.
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) & 0xffffff];
  int most = 0;
  for (int n : counts) most = qMax(most, n);
  EXPECT_GE(counts.size(), 8);
  EXPECT_LT(most, image.width() * image.height() * 9 / 10);
  EXPECT_GT(counts.value(0xffffff), 1000);
  EXPECT_GT(counts.value(0x000000), 0);
  EXPECT_GT(counts.value(VelmoraColors().Panel.rgb() & 0xffffff), 1000);
  RecordProperty("screenshot", path.toStdString());
}

}  // namespace
