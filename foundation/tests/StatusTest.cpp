// Status window: wrappers with and without factory, progress, abort.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "foundation/Status.h"
#include "foundation/forms/QZStatus.h"

namespace {

// Installs the window factory before each test and clears the global StatusFactory afterwards, so
// a factory set here never reaches a test that runs without one.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallStatusWindowFactory(); }
  void TearDown() override { StatusFactory = nullptr; }
};

// Casts the interface to the concrete form so tests can reach its widgets; the cast gives null
// when the status is not that form.
TfrmQZStatus *Window(IStatus *status) {
  return dynamic_cast<TfrmQZStatus *>(status);
}

// With no factory, CreateStatus gives null, and every wrapper must accept that null. The bool
// wrappers answer true ("go on"), and StatusWaitForCancel must return instead of waiting; the 5000
// ms bound turns a hang into a failure.
TEST(StatusNoFactory, EveryWrapperDoesNothingAndNothingBlocks) {
  StatusFactory = nullptr;
  IStatus *status = CreateStatus(QStringLiteral("t"), QStringLiteral("m"), 0, 10, true, 1);
  EXPECT_EQ(status, nullptr);
  EXPECT_TRUE(StatusStep(status, 1));
  EXPECT_TRUE(StatusMessage(status, QStringLiteral("m")));
  EXPECT_TRUE(StatusPosition(status, 5));
  StatusRange(status, 0, 1);
  StatusReset(status, QStringLiteral("t"), QStringLiteral("m"), 0, 1);
  QElapsedTimer clock;
  clock.start();
  StatusWaitForCancel(status, QStringLiteral("wait"));  // returns at once
  StatusClose(status);
  EXPECT_LT(clock.elapsed(), 5000);
}

// The message is set as plain text, so "<b>1</b>" appears literally. The window has no
// close-button hint, and the bar stays hidden for the range 0..0. After StatusReset, the empty
// title hides the title bevel and the range 0..5 shows the bar. StatusClose also sets the caller's
// pointer to null.
TEST_F(StatusTest, CreateShowsTitleMessageAndButton) {
  IStatus *status =
      CreateStatus(QStringLiteral("Senden"), QStringLiteral("<b>1</b>"), 0, 0, true, 2);
  ASSERT_NE(status, nullptr);
  TfrmQZStatus *w = Window(status);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Senden"));
  EXPECT_EQ(w->lblStatus->text(), QStringLiteral("Senden"));
  EXPECT_FALSE(w->bvTitle->isHidden());
  EXPECT_EQ(w->lbStatusText->text(), QStringLiteral("<b>1</b>"));
  EXPECT_EQ(w->lbStatusText->textFormat(), Qt::PlainText);
  EXPECT_TRUE(w->btnCancel->isVisible());
  EXPECT_EQ(w->btnCancel->text(), QStringLiteral("Abort"));
  EXPECT_FALSE(w->pbStatus->isVisible());
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
  StatusReset(status, QString(), QStringLiteral("next"), 0, 5);
  EXPECT_TRUE(w->bvTitle->isHidden());
  EXPECT_TRUE(w->pbStatus->isVisible());
  StatusClose(status);
  EXPECT_EQ(status, nullptr);
}

// A range whose max is not above min hides the bar and uses step width 100. Otherwise the bar is
// shown and the position goes back to min. The widths in the table fit max(1, (max - min + 1) /
// 100): 1..1000 gives 1000 / 100 = 10, -100..100 gives 201 / 100 = 2, and 0..1 gives 2 / 100 = 0,
// which is raised to 1.
TEST_F(StatusTest, StepWidthsTable) {
  const struct {
    int min, max;
    bool bar;
    int stepWidth;
  } cases[] = {{0, 0, false, 100}, {5, 1, false, 100}, {0, 1, true, 1},      {1, 1000, true, 10},
               {0, 99, true, 1},   {0, 100, true, 1},  {0, 9999, true, 100}, {-100, 100, true, 2}};
  IStatus *status = CreateStatus(QStringLiteral("t"), QStringLiteral("m"), 0, 0, false, 1);
  ASSERT_NE(status, nullptr);
  for (const auto &c : cases) {
    StatusRange(status, c.min, c.max);
    EXPECT_EQ(Window(status)->pbStatus->isVisible(), c.bar) << c.min << ".." << c.max;
    EXPECT_EQ(Window(status)->StepWidth(), c.stepWidth) << c.min << ".." << c.max;
    if (c.bar) {
      EXPECT_EQ(Window(status)->Position(), c.min);
    }
  }
  StatusClose(status);
}

// For the range 1..10000 the step width is 100. The 9999 steps go from 1 to 10000, and the bar
// repaints only at 100, 200, …, 10000, which is 100 valueChanged signals. StatusPosition then sets
// the bar's value directly and leaves the counted position at 10000.
TEST_F(StatusTest, BarMovesOnlyOnMultiplesOfTheStepWidth) {
  IStatus *status = CreateStatus(QStringLiteral("t"), QStringLiteral("m"), 1, 10000, false, 1);
  int moves = 0;
  QObject::connect(Window(status)->pbStatus, &QProgressBar::valueChanged, [&] { ++moves; });
  for (int i = 1; i < 10000; ++i) ASSERT_TRUE(StatusStep(status, 1));
  EXPECT_EQ(moves, 100);
  EXPECT_EQ(Window(status)->Position(), 10000);
  EXPECT_EQ(Window(status)->pbStatus->value(), 10000);
  // SetProgress moves the bar, not the counted position.
  EXPECT_TRUE(StatusPosition(status, 42));
  EXPECT_EQ(Window(status)->pbStatus->value(), 42);
  EXPECT_EQ(Window(status)->Position(), 10000);
  StatusClose(status);
}

// The click is queued, so it is delivered only when StatusStep pumps events during the fourth
// step. That step runs the handler once, with the window as sender, and returns false, so the loop
// stops after 4 steps. The window stays open and the abort flag persists, so StatusMessage also
// returns false until InitAbort resets it.
TEST_F(StatusTest, CancelDuringStepsReachesTheNextStepAfterTheHandler) {
  int handlerRuns = 0;
  QObject *sender = nullptr;
  IStatus *status = CreateStatusEx(
      QStringLiteral("t"), QStringLiteral("m"), 0, 100, true,
      [&](QObject *s) {
        ++handlerRuns;
        sender = s;
      },
      1);
  ASSERT_NE(status, nullptr);
  int steps = 0;
  bool goOn = true;
  while (goOn && steps < 1000) {
    if (steps == 3)  // the user clicks while the operation works
      QMetaObject::invokeMethod(Window(status)->btnCancel, &QPushButton::click,
                                Qt::QueuedConnection);
    ++steps;
    goOn = StatusStep(status, 1);
    if (!goOn) {
      EXPECT_EQ(handlerRuns, 1);
    }
  }
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(sender, Window(status));
  EXPECT_TRUE(status->Aborted());
  EXPECT_TRUE(Window(status)->isVisible());  // stays open: the operation decides
  EXPECT_FALSE(StatusMessage(status, QStringLiteral("still aborted")));
  // A new InitAbort clears it.
  status->InitAbort(true, nullptr);
  EXPECT_TRUE(StatusStep(status, 1));
  StatusClose(status);
}

// Escape and close() are tried for both settings. The window stays visible either way, but Escape
// aborts only when the cancel button exists, so StatusMessage returns false exactly when abortable
// is true.
TEST_F(StatusTest, EscCancelsOnlyWithTheButton) {
  for (bool abortable : {false, true}) {
    IStatus *status = CreateStatus(QStringLiteral("t"), QStringLiteral("m"), 0, 0, abortable, 1);
    TfrmQZStatus *w = Window(status);
    QApplication::setActiveWindow(w);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    QApplication::sendEvent(w->focusWidget() ? w->focusWidget() : w, &esc);
    w->close();  // the window manager's close: refused
    EXPECT_TRUE(w->isVisible()) << abortable;
    EXPECT_EQ(StatusMessage(status, QStringLiteral("m")), !abortable) << abortable;
    StatusClose(status);
  }
}

// The 10 ms timer can fire only if StatusWaitForCancel runs an event loop; its fifth tick clicks
// cancel and ends the wait. The prompt replaces the message, and the button is shown even though
// the status was created without abort.
TEST_F(StatusTest, WaitForCancelReturnsAfterTheButtonAndStaysResponsive) {
  IStatus *status = CreateStatus(QStringLiteral("t"), QStringLiteral("m"), 0, 0, false, 1);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (++ticks == 5) Window(status)->btnCancel->click();
  });
  ticker.start(10);
  StatusWaitForCancel(status, QStringLiteral("Press cancel"));
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(Window(status)->lbStatusText->text(), QStringLiteral("Press cancel"));
  EXPECT_TRUE(Window(status)->btnCancel->isVisible());
  StatusClose(status);
}

// A factory that throws makes CreateStatus return null rather than pass the exception on; TearDown
// then resets the factory.
TEST_F(StatusTest, FactoryFailureGivesNoWindow) {
  StatusFactory = []() -> IStatus * { throw std::runtime_error("no display"); };
  EXPECT_EQ(CreateStatus(QStringLiteral("t"), QStringLiteral("m"), 0, 0, false, 1), nullptr);
}

}  // namespace
