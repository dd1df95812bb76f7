// Base forms: keys, the after-show action, placement, size and scaling.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/SystemTools.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/forms/QZVorlage.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WaitUntil;

// Sends the press and then the release straight to the target with sendEvent, so both are handled
// before Key returns; Return carries the text "\r" and Escape the escape character, as a real
// keyboard gives them, and any other key carries empty text.
void Key(QWidget *target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QString text;
  if (key == Qt::Key_Return) text = QStringLiteral("\r");
  if (key == Qt::Key_Escape) text = QStringLiteral("\x1b");
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &release);
}

// A plain dialog on the template: two edits on the right panel, one extra
// button on the bottom panel.
class TestDialog : public TfrmQZVorlage {
 public:
  // Both edits are children of pnlRight and sit in its layout in this order, which sets the focus
  // order Enter follows from edit1 to edit2; the extra button goes in at index 1 of the bottom
  // layout.
  TestDialog() {
    edit1 = new QLineEdit(pnlRight);
    edit2 = new QLineEdit(pnlRight);
    RightLayout()->addWidget(edit1);
    RightLayout()->addWidget(edit2);
    bottomButton = new QPushButton(QStringLiteral("Go"), pnlBottom);
    BottomLayout()->insertWidget(1, bottomButton);
  }
  // keepKeys makes DlgChange report that the focused control keeps its keys; the counters record
  // how often HandleCtrlEnter and AfterShow ran, and visibleInAfterShow whether the window was
  // already visible during AfterShow.
  bool keepKeys = false;
  int ctrlEnter = 0;
  int afterShow = 0;
  bool visibleInAfterShow = false;
  QLineEdit *edit1, *edit2;
  QPushButton *bottomButton;

 protected:
  // The base decides first; the override can only set the flag to true and never clears it, so
  // without keepKeys the base's answer stands.
  void DlgChange(bool &noDlgChange) override {
    TfrmQZVorlage::DlgChange(noDlgChange);
    if (keepKeys) noDlgChange = true;
  }
  void HandleCtrlEnter() override { ++ctrlEnter; }
  // Visibility is read before the base runs, so the test sees the state the after-show step itself
  // meets.
  void AfterShow() override {
    ++afterShow;
    visibleInAfterShow = isVisible();
    TfrmQZVorlage::AfterShow();
  }
};

// Activation is asynchronous on most window systems, hence the wait; its result is ignored here,
// and callers check focus instead.
void ShowActive(QWidget *w) {
  w->show();
  QApplication::setActiveWindow(w);
  w->activateWindow();
  WaitUntil([&] { return w->isActiveWindow(); });
}

// Shows the dialog active with the focus on the control.
bool ShowWithFocus(QWidget *dlg, QWidget *control) {
  // The focus wait's result is returned so a caller can stop the test with ASSERT when the window
  // system never gives the control focus.
  ShowActive(dlg);
  control->setFocus();
  return WaitUntil([&] { return dlg->focusWidget() == control; });
}

// Enter in an edit moves the focus to the next edit and goes no further: the edit's returnPressed
// never fires and the dialog stays open.
TEST(FormsKeys, EnterInEditMovesToNextControlAndIsSwallowed) {
  TestDialog dlg;
  ASSERT_TRUE(ShowWithFocus(&dlg, dlg.edit1));
  int returnPressed = 0;
  QObject::connect(dlg.edit1, &QLineEdit::returnPressed, [&] { ++returnPressed; });
  Key(dlg.edit1, Qt::Key_Return);
  EXPECT_TRUE(WaitUntil([&] { return dlg.focusWidget() == dlg.edit2; }));
  EXPECT_EQ(returnPressed, 0);
  EXPECT_TRUE(dlg.isVisible());
}

// With keepKeys set, Enter reaches the edit itself: returnPressed fires once and the focus does
// not move.
TEST(FormsKeys, DlgChangeKeepsEnterForTheControl) {
  TestDialog dlg;
  dlg.keepKeys = true;
  ASSERT_TRUE(ShowWithFocus(&dlg, dlg.edit1));
  int returnPressed = 0;
  QObject::connect(dlg.edit1, &QLineEdit::returnPressed, [&] { ++returnPressed; });
  Key(dlg.edit1, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(returnPressed, 1);
  EXPECT_EQ(dlg.focusWidget(), dlg.edit1);
}

// Enter on a bottom-panel button clicks it exactly once instead of moving the focus on.
TEST(FormsKeys, EnterOnBottomButtonPressesIt) {
  TestDialog dlg;
  ASSERT_TRUE(ShowWithFocus(&dlg, dlg.bottomButton));
  int clicked = 0;
  QObject::connect(dlg.bottomButton, &QPushButton::clicked, [&] { ++clicked; });
  Key(dlg.bottomButton, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(dlg.focusWidget(), dlg.bottomButton);
}

// Ctrl+Enter calls HandleCtrlEnter once and leaves the focus alone; with Shift added it does not
// call it, which is checked at once because sendEvent is synchronous.
TEST(FormsKeys, CtrlEnterRunsTheFormsOperationOnly) {
  TestDialog dlg;
  ASSERT_TRUE(ShowWithFocus(&dlg, dlg.edit1));
  Key(dlg.edit1, Qt::Key_Return, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg.ctrlEnter, 1);
  EXPECT_EQ(dlg.focusWidget(), dlg.edit1);
  Key(dlg.edit1, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(dlg.ctrlEnter, 1);
}

// way 0 presses Esc, way 1 uses the close box, and way 2 presses Esc while the control keeps its
// keys; the zero-delay timer fires only once exec's loop runs, so each way meets a dialog that is
// already modal.
TEST(FormsKeys, EscAndCloseBoxCloseModalDialogWithCancel) {
  for (int way = 0; way < 3; ++way) {
    TestDialog dlg;
    dlg.keepKeys = way == 2;  // Esc also closes when the control keeps it
    QTimer::singleShot(0, &dlg, [&] {
      dlg.edit1->setFocus();
      if (way == 1)
        dlg.close();
      else
        Key(dlg.focusWidget() ? dlg.focusWidget() : &dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.exec(), mrCancel) << way;
  }
}

// The click is queued for the same reason; a button given a modal result ends exec with that
// result.
TEST(FormsKeys, ButtonWithModalResultClosesWithIt) {
  TestDialog dlg;
  dlg.SetButtonModalResult(dlg.bottomButton, mrYes);
  QTimer::singleShot(0, dlg.bottomButton, &QPushButton::click);
  EXPECT_EQ(dlg.exec(), mrYes);
}

// Tab is sent to the open popup's list view, which must close the popup and pass the focus on
// along the tab order set above; without a popup widget the test is skipped.
TEST(FormsKeys, TabLeavesADroppedDownComboBox) {
  TestDialog dlg;
  auto *combo = new QComboBox(dlg.pnlRight);
  combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
  dlg.RightLayout()->insertWidget(0, combo);
  QWidget::setTabOrder(combo, dlg.edit1);
  ASSERT_TRUE(ShowWithFocus(&dlg, combo));
  combo->showPopup();
  QWidget *popup = QApplication::activePopupWidget();
  if (!popup) GTEST_SKIP() << "no popup on this platform";
  Key(combo->view(), Qt::Key_Tab);
  EXPECT_TRUE(WaitUntil([&] { return !combo->view()->isVisible(); }));
  EXPECT_TRUE(WaitUntil([&] { return dlg.focusWidget() == dlg.edit1; }));
}

// Alt+ö clicks each enabled label whose accelerator is Ö or ö, whatever the case: open1 and open3.
// It skips open2, whose accelerator is f, the disabled one, and "A&&Ö", where the doubled
// ampersand is a literal one. The key is used up, so the edit stays empty.
TEST(FormsKeys, AltWithUmlautClicksEveryLabelWithThatAccelerator) {
  TestDialog dlg;
  auto *open1 = new TAccelLabel(QStringLiteral("&Öffnen"), dlg.pnlRight);
  auto *open2 = new TAccelLabel(QStringLiteral("Neu ö&ffnen"), dlg.pnlRight);
  auto *open3 = new TAccelLabel(QStringLiteral("Ordner &öffnen"), dlg.pnlRight);
  auto *disabled = new TAccelLabel(QStringLiteral("&Öl"), dlg.pnlRight);
  auto *literal = new TAccelLabel(QStringLiteral("A&&Ö"), dlg.pnlRight);
  disabled->setEnabled(false);
  int clicks[5] = {};
  TAccelLabel *labels[5] = {open1, open2, open3, disabled, literal};
  for (int i = 0; i < 5; ++i) {
    dlg.RightLayout()->addWidget(labels[i]);
    QObject::connect(labels[i], &TAccelLabel::clicked, [&clicks, i] { ++clicks[i]; });
  }
  ASSERT_TRUE(ShowWithFocus(&dlg, dlg.edit1));
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Odiaeresis, Qt::AltModifier, QStringLiteral("ö"));
  QApplication::sendEvent(dlg.edit1, &press);
  EXPECT_EQ(clicks[0], 1);
  EXPECT_EQ(clicks[1], 0);
  EXPECT_EQ(clicks[2], 1);
  EXPECT_EQ(clicks[3], 0);
  EXPECT_EQ(clicks[4], 0);
  EXPECT_TRUE(dlg.edit1->text().isEmpty());
}

// The after-show step is posted and not run inside show(), nor by ProcessPendingMessages; it then
// runs once per showing, so hiding and showing again runs it a second time.
TEST(FormsAfterShow, RunsOnceWithTheWindowVisible) {
  TestDialog dlg;
  int events = 0;
  dlg.OnAfterShow = [&](QObject *sender) {
    EXPECT_EQ(sender, &dlg);
    ++events;
  };
  dlg.show();
  EXPECT_EQ(dlg.afterShow, 0);  // posted, not run inside show()
  // An operation pumping messages does not run it either.
  for (int i = 0; i < 5; ++i) ProcessPendingMessages();
  EXPECT_EQ(dlg.afterShow, 0);
  ASSERT_TRUE(WaitUntil([&] { return dlg.afterShow > 0; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(dlg.afterShow, 1);
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(dlg.visibleInAfterShow);
  // Shown again after hiding: once more.
  dlg.hide();
  dlg.show();
  ASSERT_TRUE(WaitUntil([&] { return dlg.afterShow == 2; }));
}

// The desktop spans x from -1280 to 1920, so the centred point is (-1280 + 1400, 390) = (120,
// 390). A saved rectangle at x = -1580 shows only its right 100 of 400 pixels and is centred; at
// -1579 it shows 101 and is kept.
TEST(FormsPlacement, SetFormRectTable) {
  // A monitor left of the primary one: the desktop starts at x = -1280.
  const QRect desktop(-1280, 0, 1280 + 1920, 1080);
  const QSize size(400, 300);
  const QPoint centred(-1280 + (3200 - 400) / 2, (1080 - 300) / 2);
  const struct {
    QRect saved;
    QPoint expected;
    const char *what;
  } cases[] = {
      {QRect(100, 100, 400, 300), QPoint(100, 100), "on the primary monitor"},
      {QRect(-1000, 200, 400, 300), QPoint(-1000, 200), "on the left monitor"},
      {QRect(-1579, 200, 400, 300), QPoint(-1579, 200), "three quarters off to the left, less 1"},
      {QRect(-1580, 200, 400, 300), centred, "three quarters off to the left"},
      {QRect(3000, 200, 400, 300), centred, "on a removed monitor to the right"},
      {QRect(100, 0, 400, 300), centred, "top exactly at the desktop top"},
      {QRect(100, 1010, 400, 300), centred, "below the bottom"},
      {QRect(100, 100, 0, 300), centred, "empty"},
  };
  for (const auto &c : cases) {
    TestDialog dlg;
    dlg.SetPosition(TVelmoraScaledForm::poDesigned);
    dlg.resize(size);
    dlg.SetFormRect(c.saved, desktop);
    EXPECT_EQ(dlg.pos(), c.expected) << c.what;
    EXPECT_EQ(dlg.size(), size) << c.what;
    // Only a rectangle that was kept must come back unchanged from GetFormRect.
    if (c.expected != centred) {
      EXPECT_EQ(dlg.GetFormRect(), c.saved) << c.what;
    }
  }
  // A form centred on the screen by design is left alone.
  TestDialog dlg;
  dlg.resize(size);
  dlg.move(7, 9);
  dlg.SetFormRect(QRect(3000, 200, 400, 300), desktop);
  EXPECT_EQ(dlg.pos(), QPoint(7, 9));
}

// 120 over 96 is a factor of 1.25: 400 by 300 becomes 500 by 375, the fixed width of 80 becomes a
// least width of 100, and the panel sizes checked below grow by the same factor.
TEST(FormsScaling, DesignIsScaledByPixelsPerInch) {
  TestDialog dlg;
  dlg.resize(400, 300);
  auto *fixed = new QWidget(dlg.pnlRight);
  fixed->setFixedWidth(80);
  ScaleControl(&dlg, 120, 96);
  EXPECT_EQ(dlg.size(), QSize(500, 375));
  EXPECT_EQ(dlg.pnlLeft->width(), 125);
  EXPECT_EQ(dlg.pnlBottom->height(), 40);
  EXPECT_EQ(fixed->minimumWidth(), 100);
}

// The panel follows the style's Panel colour until SetColor gives it one of its own.
TEST(FormsStyle, GroupPanelKeepsItsOwnColour) {
  TGroupPanel panel;
  ApplyVisualStyle(*qApp);
  EXPECT_EQ(panel.EffectiveColor(), VelmoraColors().Panel);
  panel.SetColor(Qt::white);
  EXPECT_EQ(panel.EffectiveColor(), QColor(Qt::white));
}

// Showing the template gives both its own buttons and added ones the "button" role, and the right
// panel is white.
TEST(FormsStyle, TemplateStylesItsButtonsWhenShown) {
  TestDialog dlg;
  dlg.show();
  EXPECT_EQ(dlg.btnCancel->property(kVelmoraRoleProperty).toString(), QStringLiteral("button"));
  EXPECT_EQ(dlg.bottomButton->property(kVelmoraRoleProperty).toString(), QStringLiteral("button"));
  EXPECT_EQ(dlg.pnlRight->EffectiveColor(), QColor(Qt::white));
}

}  // namespace

namespace {

// Once open, a form takes another size only from its user: contents that
// ask for more room for a moment (a caption broken into lines while its
// button has no width yet) and give it back do not grow it, whether the
// form has a least size of its own design or takes the one its contents
// need when it opens.
// Every layout request answered, each level's passed on to the next.
void Settle() {
  // A layout that answers its request can post one for its parent, so each round passes requests
  // one level up; eight rounds cover eight levels of nesting.
  for (int level = 0; level < 8; ++level) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }
}

// Both ways, the form is first made as small as it allows; the content then asks for 400 pixels of
// height for a moment and gives them back, and the form must end at the size it had.
TEST(FormsSize, AnOpenFormKeepsItsSizeWhenItsContentsAskForMoreForAMoment) {
  for (const bool designed : {false, true}) {
    SCOPED_TRACE(designed ? "designed least size" : "least size of its contents");
    TestDialog dlg;
    if (designed) dlg.setMinimumSize(200, 150);
    auto *content = new QWidget(dlg.pnlRight);
    content->setMinimumHeight(100);
    dlg.RightLayout()->addWidget(content);
    ShowActive(&dlg);
    ASSERT_TRUE(WaitUntil([&] { return dlg.isVisible(); }));
    Settle();
    // The user makes it as small as it lets itself be made.
    dlg.resize(dlg.minimumSize());
    Settle();
    const QSize given = dlg.size();
    // More room asked for a moment, and given back.
    content->setMinimumHeight(400);
    Settle();
    content->setMinimumHeight(100);
    Settle();
    EXPECT_EQ(dlg.size(), given);
    dlg.hide();
  }
}

}  // namespace
