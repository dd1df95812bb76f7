// The program driver against the built program: the main window comes up on
// the private X server, the observer tells where its buttons are, a real
// click opens the settings and a real Escape closes them again.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>

#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

class DrivenProgram : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    QString why;
    if (!testsupport::TProgramDriver::Available(&why)) GTEST_SKIP() << why.toStdString();
    // A known account with its connection set up: the start asks nothing.
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetQZUserId(u"4711"_s);
    ini.SetQZVersion(601);
  }
};

TEST_F(DrivenProgram, ClicksAndKeysReachTheProgramsWindows) {
  testsupport::TProgramDriver program;
  ASSERT_FALSE(program.Display().isEmpty());
  QProcessEnvironment env;
  // No print server for the fax printer's check at start.
  env.insert(u"CUPS_SERVER"_s, testsupport::TestRoot() + u"/no-cups.sock"_s);
  ASSERT_TRUE(program.Start({}, env));
  ASSERT_TRUE(program.WaitForWindow(u"TfrmQZPOffice"_s)) << program.Output().toStdString();

  const auto setup = program.WaitForWidget(u"Setup"_s);
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->Window, u"frmQZPOffice"_s);
  EXPECT_TRUE(setup->Enabled);
  EXPECT_FALSE(setup->Rect.isEmpty());

  const QString shot = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots/driver-main-window.png");
  ASSERT_TRUE(program.Screenshot(shot));
  QString why;
  EXPECT_TRUE(testsupport::NotBlank(QImage(shot), &why)) << why.toStdString();

  ASSERT_TRUE(program.Click(*setup));
  ASSERT_TRUE(program.WaitForWindow(u"TfrmSetup"_s, 30000))
      << program.WindowLog().join(u", "_s).toStdString();
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    const auto focused = program.Widgets();
    return std::any_of(focused.begin(), focused.end(), [](const testsupport::TWidgetInfo &w) {
      return w.Focus && w.ActiveWindow && w.Window != u"frmQZPOffice"_s;
    });
  }, 10000)) << "the settings window did not get the keyboard focus";
  ASSERT_TRUE(program.Key(u"Escape"_s));
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return program.WindowLog().last().startsWith(u"hide TfrmSetup"_s); }, 10000))
      << program.WindowLog().join(u", "_s).toStdString();

  EXPECT_TRUE(program.End()) << program.Output().toStdString();
}

}  // namespace
