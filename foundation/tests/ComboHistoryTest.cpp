// The history combo box: the remembered texts and completion while typing.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "foundation/HistoryCombo.h"

namespace {

// Returns the texts in list order, top first, so a test can compare the whole history at once.
QStringList Items(const QComboBox &box) {
  QStringList items;
  for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
  return items;
}

// Setting the edit text and then calling AddTextToHistory is how every test fills the history,
// since pressing Enter adds nothing by itself.
void Add(THistoryCombobox &box, const QString &text) {
  box.setEditText(text);
  box.AddTextToHistory();
}

// The default limit is 25, and new texts go to index 0. After 26 adds, "text 1" has been dropped,
// so index 24 holds "text 2".
TEST(ComboHistory, TwentySixthTextDropsTheOldest) {
  THistoryCombobox box;
  EXPECT_EQ(box.HistoryLimit(), 25);
  for (int i = 1; i <= 26; ++i) Add(box, QStringLiteral("text %1").arg(i));
  ASSERT_EQ(box.count(), 25);
  EXPECT_EQ(box.itemText(0), QStringLiteral("text 26"));
  EXPECT_EQ(box.itemText(24), QStringLiteral("text 2"));
  EXPECT_EQ(box.currentText(), QStringLiteral("text 26"));
}

// "bETA" matches the stored "Beta" without regard to case. The stored item moves to the top, keeps
// its own case and becomes the current item.
TEST(ComboHistory, SameTextInOtherCaseMovesToTopWithItsOwnCase) {
  THistoryCombobox box;
  Add(box, QStringLiteral("Alpha"));
  Add(box, QStringLiteral("Beta"));
  Add(box, QStringLiteral("Gamma"));
  Add(box, QStringLiteral("bETA"));
  EXPECT_EQ(Items(box), QStringList({"Beta", "Gamma", "Alpha"}));
  EXPECT_EQ(box.currentIndex(), 0);
  EXPECT_EQ(box.currentText(), QStringLiteral("Beta"));
  // Only the whole text counts.
  Add(box, QStringLiteral("Bet"));
  // "Bet" is only a prefix of "Beta", so it is added as a new item.
  EXPECT_EQ(Items(box), QStringList({"Bet", "Beta", "Gamma", "Alpha"}));
}

TEST(ComboHistory, EmptyTextChangesNothing) {
  THistoryCombobox box;
  Add(box, QStringLiteral("x"));
  Add(box, QString());
  EXPECT_EQ(Items(box), QStringList({"x"}));
}

// The limits 0 and -5 behave like 1: only the text added last remains, and it is current.
TEST(ComboHistory, LimitBelowOneKeepsOneItem) {
  for (int limit : {0, -5, 1}) {
    THistoryCombobox box;
    box.SetHistoryLimit(limit);
    Add(box, QStringLiteral("a"));
    Add(box, QStringLiteral("b"));
    EXPECT_EQ(Items(box), QStringList({"b"})) << limit;
    EXPECT_EQ(box.currentText(), QStringLiteral("b")) << limit;
  }
}

// With a limit of 2, adding "new" drops "old" while "old" is the current item. The edit text must
// still read "new" afterwards.
TEST(ComboHistory, NewTextKeepsTheEditTextWhenTheSelectedItemIsDropped) {
  THistoryCombobox box;
  box.SetHistoryLimit(2);
  Add(box, QStringLiteral("old"));
  Add(box, QStringLiteral("mid"));
  box.setCurrentIndex(1);  // "old", the one to be dropped
  box.setEditText(QStringLiteral("new"));
  box.AddTextToHistory();
  EXPECT_EQ(Items(box), QStringList({"new", "mid"}));
  EXPECT_EQ(box.currentText(), QStringLiteral("new"));
}

TEST(ComboHistory, EnterAddsNothingByItself) {
  THistoryCombobox box;
  box.show();
  QTest::keyClicks(box.lineEdit(), QStringLiteral("typed"));
  QTest::keyClick(box.lineEdit(), Qt::Key_Return);
  EXPECT_EQ(box.count(), 0);
}

// After SetUp the history reads "abXY", "Abcdef", "Zeta", top first, because each add goes to the
// top. The edit text is empty, and the box is shown before typing.
class ComboHistoryTyping : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(box, QStringLiteral("Zeta"));
    Add(box, QStringLiteral("Abcdef"));
    Add(box, QStringLiteral("abXY"));
    box.setEditText(QString());
    box.show();
  }
  void TearDown() override { box.hidePopup(); }
  THistoryCombobox box;
};

// Matching ignores case, and "abXY" is the first item from the top that begins with "AB". The
// typed text takes the item's own case, the rest "XY" is selected, and the list drops down. Typing
// "c" replaces the selection, giving "ABc", which "Abcdef" matches.
TEST_F(ComboHistoryTyping, CompletesFromTheFirstItemThatBeginsSo) {
  QTest::keyClicks(box.lineEdit(), QStringLiteral("AB"));
  EXPECT_EQ(box.currentText(), QStringLiteral("abXY"));
  EXPECT_EQ(box.lineEdit()->selectedText(), QStringLiteral("XY"));
  EXPECT_TRUE(box.view()->isVisible());
  // Typing on replaces the completed rest.
  QTest::keyClicks(box.lineEdit(), QStringLiteral("c"));
  EXPECT_EQ(box.currentText(), QStringLiteral("Abcdef"));
  EXPECT_EQ(box.lineEdit()->selectedText(), QStringLiteral("def"));
}

// The first Backspace removes only the selected completion. Backspace and Delete never complete
// again; the next typed character does.
TEST_F(ComboHistoryTyping, NoCompletionAfterDeletingUntilTheNextCharacter) {
  QTest::keyClicks(box.lineEdit(), QStringLiteral("ab"));
  QTest::keyClick(box.lineEdit(), Qt::Key_Backspace);  // removes the completed "XY"
  EXPECT_EQ(box.currentText(), QStringLiteral("ab"));
  QTest::keyClick(box.lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(box.currentText(), QStringLiteral("a"));
  QTest::keyClick(box.lineEdit(), Qt::Key_Delete);
  EXPECT_EQ(box.currentText(), QStringLiteral("a"));
  QTest::keyClicks(box.lineEdit(), QStringLiteral("b"));
  EXPECT_EQ(box.currentText(), QStringLiteral("abXY"));
}

// With auto drop-down off, completion still fills in "Zeta", but the list stays closed.
TEST_F(ComboHistoryTyping, WithoutAutoDropDownTheListStaysClosed) {
  box.SetAutoDropDown(false);
  QTest::keyClicks(box.lineEdit(), QStringLiteral("z"));
  EXPECT_EQ(box.currentText(), QStringLiteral("Zeta"));
  EXPECT_FALSE(box.view()->isVisible());
}

// When no item begins with the typed text, the text stays as typed and no list opens.
TEST_F(ComboHistoryTyping, NoItemBeginsSoLeavesTheText) {
  QTest::keyClicks(box.lineEdit(), QStringLiteral("q"));
  EXPECT_EQ(box.currentText(), QStringLiteral("q"));
  EXPECT_FALSE(box.view()->isVisible());
}

// Without OnPaste, Ctrl+V pastes the clipboard text. Once OnPaste is set, it is called with the
// box as sender instead, and the edit text stays empty.
TEST(ComboHistory, PasteHandlerReplacesThePaste) {
  QApplication::clipboard()->setText(QStringLiteral("clip"));
  THistoryCombobox box;
  box.show();
  QTest::keyClick(box.lineEdit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(box.currentText(), QStringLiteral("clip"));
  int pastes = 0;
  box.OnPaste = [&](QObject *sender) {
    EXPECT_EQ(sender, &box);
    ++pastes;
  };
  box.setEditText(QString());
  QTest::keyClick(box.lineEdit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(box.currentText(), QString());
}

}  // namespace
