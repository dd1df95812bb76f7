// The preview and the message form of the plug-in on a real X server (Xvfb),
// grabbed from the screen and kept as build/<kind>/artifacts/printcatch-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <cstdio>

#include "printplugin/tests/PluginHarness.h"
#include "tests/support/TestSupport.h"

using namespace pctest;
using namespace Qt::StringLiterals;

namespace {

// Names the environment variable that carries the screenshot folder from the parent test to the
// child process, where Shoot reads it.
constexpr char kShotDirVariable[] = "MEROWIN_SCREENSHOT_DIR";

// Joins the texts of the visible push buttons under w, with mnemonic ampersands removed, sorted
// and separated by "|". Child order then does not matter: buttons "&OK" and "Abbrechen" give
// "Abbrechen|OK".
QString VisibleButtons(QWidget *w) {
  QStringList texts;
  for (QPushButton *b : w->findChildren<QPushButton *>())
    if (b->isVisible()) texts << b->text().remove(u'&');
  texts.sort();
  return texts.join(u'|');
}

// Shoots the active modal window, reports its visible buttons, then acts.
TModalDriver::Action Shoot(const QString &name, const QString &objectName,
                           const std::function<void(QWidget *)> &after) {
  // A window with another object name is left alone and the action answers false. For the expected
  // form it settles the window on screen, saves a grab as <shot dir>/printcatch-<name>.png, prints
  // a BUTTONS line for the parent to check, runs after and answers true.
  return [=](QWidget *w) {
    if (w->objectName() != objectName) return false;
    testsupport::SettleOnScreen(*w, 400);
    const QString path =
        qEnvironmentVariable(kShotDirVariable) + u"/printcatch-"_s + name + u".png"_s;
    testsupport::GrabFromScreen(*w).save(path, "PNG");
    std::printf("BUTTONS %s: %s\n", qPrintable(name), qPrintable(VisibleButtons(w)));
    // Flushed at once, so the line is in the captured output before the after action can close the
    // window.
    std::fflush(stdout);
    after(w);
    return true;
  };
}

// Clicks the first visible button whose text, without ampersands, equals text. Nothing happens
// when there is no such button.
void Click(QWidget *w, const QString &text) {
  for (QPushButton *b : w->findChildren<QPushButton *>())
    if (b->isVisible() && b->text().remove(u'&') == text) return b->click();
}

// Runs in the child process started by the test below. It queues four shot actions in the order
// the forms are expected, then makes a two-page colour printout and a printout with DmColor 1. The
// exit code tells the parent whether the driver finished its queue.
TEST_CHILD_ROUTINE(PrintcatchScreens) {
  const TExports &e = Plugin();
  TModalDriver driver;
  driver.Then(Shoot(u"preview-colour"_s, u"frmDocView"_s, [](QWidget *w) {
    // Alt is pressed and not released, so the next shot of the same preview shows the form in its
    // Alt state. The parent expects only one button visible there.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(w, &down);
  }));
  driver.Then(Shoot(u"preview-alt"_s, u"frmDocView"_s, [](QWidget *w) {
    // Alt is released before cancelling, so the form does not close in its Alt state.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &up);
    Click(w, u"Abbrechen"_s);
  }));
  driver.Then(
      Shoot(u"preview-bw"_s, u"frmDocView"_s, [](QWidget *w) { Click(w, u"Abbrechen"_s); }));
  driver.Then(Shoot(u"message"_s, u"frmQZMessage"_s, [](QWidget *w) {
    // The label size is only printed for inspection; the parent checks no LABEL line.
    if (auto *label = w->findChild<QLabel *>(u"lblMsgText"_s))
      std::printf("LABEL %dx%d\n", label->width(), label->height());
    qobject_cast<QDialog *>(w)->done(1);
  }));
  TPrintout colour;
  colour.Pages = 2;
  colour.Colour = true;
  RunPrintout(colour);
  TPrintout bw;
  bw.DmColor = 1;
  RunPrintout(bw);
  e.SendPageW(nullptr, nullptr);
  // Exit code 3 marks an unfinished driver; the parent's check for 0 then prints the whole output.
  return driver.Done() ? 0 : 3;
}

TEST(PrintcatchScreens, PreviewAndMessageFormRenderUnderXvfb) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  const QString dir = QStringLiteral(MEROWIN_BUILD_DIR "/artifacts");
  ASSERT_TRUE(QDir().mkpath(dir));
  const QStringList shots = {u"preview-colour"_s, u"preview-alt"_s, u"preview-bw"_s, u"message"_s};
  // Old shots are removed first, so a file left by an earlier run cannot pass the image checks
  // below.
  for (const QString &s : shots) QFile::remove(dir + u"/printcatch-"_s + s + u".png"_s);
  Plugin();
  ConfigurePlugin(true);
  ResetJobFiles();
  ClearStubCalls();

  testsupport::TXvfb xvfb(u"1280x1024x24"_s);
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  // The shot folder reaches the child through the variable named by kShotDirVariable.
  const testsupport::TChildRun run =
      testsupport::RunChildOnDisplay(u"PrintcatchScreens"_s, xvfb.Display(),
                                     {{QString::fromLatin1(kShotDirVariable), dir}}, 120000);
  ASSERT_TRUE(run.Finished) << "the screenshot process did not end";
  ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();
  const QString out = run.Output;
  // The expected lists are sorted, as VisibleButtons prints them. Each ends in the newline Shoot
  // prints, so a longer list that starts the same does not match.
  EXPECT_TRUE(out.contains(
      u"BUTTONS preview-colour: Abbrechen|Dokument farbig erstellen|Dokument s/w erstellen\n"_s))
      << out.toStdString();
  EXPECT_TRUE(out.contains(u"BUTTONS preview-alt: weitere Dokumente anfügen\n"_s))
      << out.toStdString();
  EXPECT_TRUE(out.contains(u"BUTTONS preview-bw: Abbrechen|OK\n"_s)) << out.toStdString();
  for (const QString &s : shots) {
    SCOPED_TRACE(s.toStdString());
    const QImage image(dir + u"/printcatch-"_s + s + u".png"_s);
    ASSERT_FALSE(image.isNull());
    QString why;
    // Each shot must load and pass NotBlank; why carries the reason when it fails.
    EXPECT_TRUE(testsupport::NotBlank(image, &why, 8, 1)) << why.toStdString();
  }
  // Cancelled previews leave nothing behind.
  EXPECT_EQ(QDir(JobFolder()).entryList(QDir::Files), QStringList());
}

}  // namespace
