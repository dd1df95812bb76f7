// Screenshots under a private Xvfb of the settings, connection set-up,
// fax-printer and proxy dialogs: each must show more than a plain area.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>
#include <memory>

#include "core/SystemLayer.h"
#include "core/dialogs/QZConnectSetup.h"
#include "core/dialogs/SettingsDialogs.h"
#include "core/tests/RecordingSystemLayer.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/ini/QZIniFile.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Through these variables the parent tells the child where to write the PNG and which dialog to
// show.
constexpr char kShotVariable[] = "MEROWIN_SCREENSHOT";
constexpr char kDialogVariable[] = "MEROWIN_SCREENSHOT_DIALOG";

// Runs in a child process on the Xvfb display. It shows one dialog, with every message box
// answered OK and the recording layer installed, then grabs it from the screen and saves it. Exit
// codes: 5 for an unknown dialog, 6 when the dialog did not settle, 7 when there is no picture or
// the save failed, 0 when the file was written.
TEST_CHILD_ROUTINE(SettingsScreenshot) {
  const QString path = qEnvironmentVariable(kShotVariable);
  const QString dialog = qEnvironmentVariable(kDialogVariable);
  ApplyVisualStyle(*qApp);
  CurrentLanguage = 1;
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  RecordingSystemLayer layer;
  // With only Fine set, the fax-printer dialog loads with a fine black-and-white mode.
  layer.Fine = true;
  SetSystemLayer(&layer);
  TQZIniFile ini(0, ini_Prof_3);
  ini.SetSprache(1);
  std::unique_ptr<QWidget> form;
  if (dialog == u"connect"_s) {
    // No host: the test ends at once and the log stays as written here.
    auto f = std::make_unique<TfrmQZConnectSetup>(QString());
    f->show();
    // Waits up to 10 s for the test without a host to finish, then replaces the log with fixed
    // text.
    testsupport::WaitUntil([&] { return !f->Running() && f->btnTestAgain->isEnabled(); }, 10000);
    f->mmConnectResults->setPlainText(
        u"trying provider.test XML/SOAP using HTTPS\nResolving hostname provider.test.\n"
        u"Connecting to 127.0.0.1.\nConnected.\nconnection OK"_s);
    form = std::move(f);
  } else if (dialog == u"setup"_s) {
    ini.SetQZHost(u"provider.test"_s);
    auto f = std::make_unique<TfrmSetup>();
    f->SetIniFile(&ini);
    f->show();
    form = std::move(f);
  } else if (dialog == u"faxprinter"_s) {
    auto f = std::make_unique<TfrmFaxprinterSetup>();
    f->SetIniFile(&ini);
    f->show();
    form = std::move(f);
  } else if (dialog == u"proxy"_s) {
    ini.SetProxyVersion(4);
    ini.SetProxyServer(u"proxy.test"_s);
    ini.SetProxyPort(3128);
    auto f = std::make_unique<TfrmProxySettings>(ini, 1);
    f->show();
    form = std::move(f);
  } else {
    return 5;
  }
  if (!testsupport::SettleOnScreen(*form, 500)) return 6;
  const QPixmap shot = testsupport::GrabFromScreen(*form);
  if (shot.isNull() || !shot.save(path, "PNG")) return 7;
  SetSystemLayer(nullptr);
  return 0;
}

// Starts one Xvfb at 1280x800, 24-bit, and runs the child once per dialog with a 60 s limit. Each
// PNG must be at least 300x150, not blank, and hold more than 1000 pixels of 0xffffff.
TEST(SettingsScreenshot, DialogsRenderUnderXvfb) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  const QString dir = QStringLiteral(MEROWIN_BUILD_DIR "/artifacts");
  ASSERT_TRUE(QDir().mkpath(dir));
  testsupport::TXvfb xvfb(u"1280x800x24"_s);
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  for (const QString &dialog : {u"setup"_s, u"connect"_s, u"faxprinter"_s, u"proxy"_s}) {
    SCOPED_TRACE(dialog.toStdString());
    const QString path = dir + u"/settings-"_s + dialog + u".png"_s;
    // Removing the old picture first means a child that writes nothing cannot pass on a stale
    // file.
    QFile::remove(path);
    const testsupport::TChildRun run =
        testsupport::RunChildOnDisplay(u"SettingsScreenshot"_s, xvfb.Display(),
                                       {{QString::fromLatin1(kShotVariable), path},
                                        {QString::fromLatin1(kDialogVariable), dialog}},
                                       60000);
    ASSERT_TRUE(run.Finished);
    ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 300);
    EXPECT_GE(image.height(), 150);
    QString why;
    EXPECT_TRUE(testsupport::NotBlank(image, &why, 8, 1)) << why.toStdString();
    EXPECT_GT(testsupport::CountColours(image).Counts.value(0xffffff), 1000);
  }
}

}  // namespace
