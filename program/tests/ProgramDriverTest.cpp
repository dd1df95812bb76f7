// The program driver against the built program: the main window comes up on
// the private X server, the observer tells where its buttons are, a real
// click opens the settings and a real Escape closes them again; a driver
// gone after a test broke off leaves no print receiver behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>

#include <signal.h>

#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "program/tests/DrivenProgramFixture.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

using DrivenProgram = DrivenProgramTest;

TEST_F(DrivenProgram, ClicksAndKeysReachTheProgramsWindows) {
  testsupport::TProgramDriver program;
  ASSERT_FALSE(program.Display().isEmpty());
  ASSERT_TRUE(program.Start({}, NoPrintServer()));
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

// The user closes the main window: the program ends with 0.
TEST_F(DrivenProgram, ClosingTheMainWindowEndsTheProgram) {
  testsupport::TProgramDriver program;
  ASSERT_TRUE(program.Start({}, NoPrintServer()));
  ASSERT_TRUE(program.WaitForWindow(u"TfrmQZPOffice"_s)) << program.Output().toStdString();
  const auto close = program.WaitForWidget(u"btnCancel"_s);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->Window, u"frmQZPOffice"_s);
  ASSERT_TRUE(program.Click(*close));
  EXPECT_TRUE(program.Process().waitForFinished(30000)) << program.Output().toStdString();
  EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.Process().exitCode(), 0);
}

// The program started from an installation of the test's own, which the
// test breaks off while the program's print receiver runs; meanwhile an
// update has replaced the receiver's file. The driver's end takes the
// receiver with it.
TEST_F(DrivenProgram, ADriverEndedAfterAFailureLeavesNoPrintReceiver) {
  const QString prefix = root_ + u"/installed"_s;
  for (const QString &part : {u"bin"_s, u"lib/merowin"_s}) {
    const QString from = QStringLiteral(MEROWIN_BUILD_DIR "/") + part;
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QString target = prefix + u'/' + part + file.mid(from.size());
      QDir().mkpath(QFileInfo(target).path());
      ASSERT_TRUE(QFile::copy(file, target)) << target.toStdString();
      QFile::setPermissions(target, QFileInfo(file).permissions());
    }
  }
  const QString receiver = prefix + u"/bin/merowin-printreceiver"_s;
  {
    testsupport::TProgramDriver program;
    ASSERT_TRUE(program.StartProgram(prefix + u"/bin/merowin"_s, {}, NoPrintServer()));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !testsupport::PrintReceiversBelow(root_).isEmpty(); }, 60000))
        << program.Output().toStdString();
    // The update puts a new file in the receiver's place.
    ASSERT_TRUE(QFile::rename(receiver, receiver + u".old"_s));
    ASSERT_TRUE(QFile::copy(receiver + u".old"_s, receiver));
    ASSERT_TRUE(QFile::remove(receiver + u".old"_s));
    // Here the test breaks off, as after a failed assertion.
  }
  const QList<qint64> left = testsupport::PrintReceiversBelow(root_);
  EXPECT_TRUE(left.isEmpty()) << left.size() << " print receivers are left";
  for (qint64 id : left) ::kill(pid_t(id), SIGKILL);
}

}  // namespace
