// The message box for flags 36 on a real X server (Xvfb): rendered, grabbed
// from the screen and kept as build/<kind>/artifacts/msgbox-flags36.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <cstdio>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/forms/QZMessage.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr char kShotVariable[] = "MEROWIN_SCREENSHOT";

// Runs on the private Xvfb display with the xcb platform.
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
  if (!testsupport::SettleOnScreen(form, 500)) return 6;
  const QPixmap shot = testsupport::GrabFromScreen(form);
  if (shot.isNull() || !shot.save(path, "PNG")) return 7;
  std::printf("%dx%d\n", shot.width(), shot.height());
  return 0;
}

TEST(MsgBoxScreenshot, Flags36RendersUnderXvfb) {
  if (!testsupport::HaveProgram(QStringLiteral("Xvfb")))
    GTEST_SKIP() << "Xvfb is not installed (package xvfb, tools/bootstrap)";
  const QString dir = QStringLiteral(MEROWIN_BUILD_DIR "/artifacts");
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString path = dir + QStringLiteral("/msgbox-flags36.png");
  QFile::remove(path);

  testsupport::TXvfb xvfb(QStringLiteral("1024x768x24"));
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  const testsupport::TChildRun run =
      testsupport::RunChildOnDisplay(QStringLiteral("MsgBoxScreenshot"), xvfb.Display(),
                                     {{QString::fromLatin1(kShotVariable), path}}, 60000);
  ASSERT_TRUE(run.Finished) << "the screenshot process did not end";
  ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();

  const QImage image(path);
  ASSERT_FALSE(image.isNull()) << path.toStdString();
  EXPECT_GE(image.width(), 300);
  EXPECT_GE(image.height(), 150);
  // Not blank: many colours, none covering nearly all of it, and the black
  // frame, the white message panel and the style's panel colour all show.
  QString why;
  EXPECT_TRUE(testsupport::NotBlank(image, &why, 8, 1)) << why.toStdString();
  const testsupport::TColourCounts colours = testsupport::CountColours(image);
  EXPECT_GT(colours.Counts.value(0xffffff), 1000);
  EXPECT_GT(colours.Counts.value(0x000000), 0);
  EXPECT_GT(colours.Counts.value(VelmoraColors().Panel.rgb() & 0xffffff), 1000);
  RecordProperty("screenshot", path.toStdString());
}

}  // namespace
