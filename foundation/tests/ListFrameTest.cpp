// The list frame base: delayed search reloads, queued reloads, notifications,
// keys, the command panel, the column editor and the small list routines.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/forms/QZVorlage.h"
#include "foundation/lists/ColumnEdit.h"
#include "foundation/lists/FrameStringTree.h"
#include "foundation/lists/ListTools.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WaitUntil;

// Waits with a running event loop for the time.
void Pass(int ms) {
  // Pass polls an elapsed clock under WaitUntil instead of sleeping, so timers and posted messages
  // keep running. The extra second is only a margin on the timeout.
  QElapsedTimer t;
  t.start();
  WaitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

// CountingFrame records each LoadTree call: how many ran, when it ran relative to construction,
// and which search filter it saw. It also records the language after a settings change.
class CountingFrame : public TFrameStringTree {
 public:
  CountingFrame() {
    // The caption-less first column plus "Name" gives the header a column 1 to click for sorting.
    vstStringTree->SetColumns({{QString()}, {QStringLiteral("Name")}});
    clock.start();
  }
  int loads = 0;
  qint64 lastLoadAt = -1;
  QString filterAtLoad;
  QElapsedTimer clock;
  int language = 0;
  using TFrameStringTree::FReloadQueued;

 protected:
  void LoadTree() override {
    ++loads;
    lastLoadAt = clock.elapsed();
    filterAtLoad = FSearchFilterValue;
    vstStringTree->Clear();
    // One root node after every load lets tests count root nodes and focus a real node.
    vstStringTree->AddChild(nullptr, QByteArray("1234"), {QString(), QStringLiteral("a")});
  }
  void SetLanguage(int l) override {
    TFrameStringTree::SetLanguage(l);
    // This reads CurrentLanguage after the base class has applied it, so the test can wait for the
    // change.
    language = CurrentLanguage;
  }
};

// A new frame starts with a reload queued. The first activation runs it once; a second activation
// finds nothing queued and loads nothing.
TEST(ListFrame, ReloadQueuedFromCreationRunsOnActivation) {
  CountingFrame frame;
  EXPECT_TRUE(frame.ReloadQueued());
  EXPECT_TRUE(frame.pnlDebug->isHidden());
  frame.SetActive(true);
  EXPECT_EQ(frame.loads, 1);
  EXPECT_FALSE(frame.ReloadQueued());
  frame.SetActive(true);
  EXPECT_EQ(frame.loads, 1);
}

TEST(ListFrame, ThreeKeystrokesWithinASecondGiveOneReload) {
  CountingFrame frame;
  frame.SetActive(true);
  // The counter is reset to drop the load caused by activation itself.
  frame.loads = 0;
  frame.SetSearchFilterValue(QStringLiteral("M"));
  Pass(300);
  frame.SetSearchFilterValue(QStringLiteral("Me"));
  Pass(300);
  frame.SetSearchFilterValue(QStringLiteral("Mey"));
  const qint64 lastKey = frame.clock.elapsed();
  EXPECT_TRUE(WaitUntil([&] { return frame.loads > 0; }, 3000));
  Pass(300);
  EXPECT_EQ(frame.loads, 1);
  // Each keystroke restarts a one-second delay. With keys 300 ms apart, only one load runs, at
  // least 990 ms after the last key, and it sees "Mey".
  EXPECT_GE(frame.lastLoadAt - lastKey, 990);
  EXPECT_EQ(frame.filterAtLoad, QStringLiteral("Mey"));
}

TEST(ListFrame, ClearingTheSearchReloadsAtOnce) {
  CountingFrame frame;
  frame.SetActive(true);
  frame.loads = 0;
  frame.SetSearchFilterValue(QStringLiteral("abc"));
  frame.SetSearchFilterValue(QString());
  const qint64 cleared = frame.clock.elapsed();
  EXPECT_TRUE(WaitUntil([&] { return frame.loads > 0; }, 3000));
  // Clearing the filter reloads at once instead of after the delay. The pending "abc" reload is
  // dropped, so one load in 1200 ms.
  EXPECT_LT(frame.lastLoadAt - cleared, 500);
  Pass(1200);
  EXPECT_EQ(frame.loads, 1);
}

TEST(ListFrame, DatabaseOpenedWhileDisabledRunsWhenEnabled) {
  CountingFrame frame;
  frame.SetActive(true);
  frame.SetActive(false);
  frame.loads = 0;
  // While inactive, a database-opened notification only queues a reload, and the two posts end in
  // one queued reload.
  PostWindowMessage(&frame, NotificationMessage, ncDatabaseOpened, 0);
  // Only the low 16 bits of the first parameter are the code.
  PostWindowMessage(&frame, NotificationMessage, 0x70000 | ncDatabaseOpened, 0);
  // Posted messages arrive through the event loop, hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return frame.ReloadQueued(); }));
  Pass(50);
  EXPECT_EQ(frame.loads, 0);
  frame.SetActive(true);
  EXPECT_EQ(frame.loads, 1);
  EXPECT_FALSE(frame.ReloadQueued());
  PostWindowMessage(&frame, NotificationMessage, ncDatabaseOpened, 0);
  // While active, the same notification reloads directly.
  EXPECT_TRUE(WaitUntil([&] { return frame.loads == 2; }));
}

TEST(ListFrame, DatabaseClosedEmptiesAndSettingsSetTheLanguage) {
  CountingFrame frame;
  frame.SetActive(true);
  ASSERT_EQ(frame.vstStringTree->RootNodeCount(), 1);
  PostWindowMessage(&frame, NotificationMessage, ncDatabaseClosed, 0);
  // Database-closed empties the tree without calling LoadTree.
  EXPECT_TRUE(WaitUntil([&] { return frame.vstStringTree->RootNodeCount() == 0; }));
  const int saved = CurrentLanguage;
  CurrentLanguage = kLangSpanish;
  PostWindowMessage(&frame, NotificationMessage, ncSettingsChanged, 0);
  EXPECT_TRUE(WaitUntil([&] { return frame.language == kLangSpanish; }));
  // Settings-changed reapplies CurrentLanguage to captions, shown here by the action panel caption
  // in Spanish.
  EXPECT_EQ(frame.pnlActions->Caption(), QStringLiteral("Acciónas"));
  CurrentLanguage = saved;
  // Other codes change nothing here.
  PostWindowMessage(&frame, NotificationMessage, ncJobCreated, 0);
  Pass(50);
  // The count stays 1: closing, settings and job-created caused no LoadTree.
  EXPECT_EQ(frame.loads, 1);
}

// Key sends only a key press, synchronously, with no release.
void Key(QWidget *target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(target, &press);
}

TEST(ListFrame, KeysRunTheirActionsOnlyWhenEnabled) {
  CountingFrame frame;
  frame.SetActive(true);
  int deletes = 0, inserts = 0, edits = 0;
  QObject::connect(frame.acKeyDelete, &QAction::triggered, [&] { ++deletes; });
  QObject::connect(frame.acKeyInsert, &QAction::triggered, [&] { ++inserts; });
  QObject::connect(frame.acKeyReturn, &QAction::triggered, [&] { ++edits; });
  // A disabled action must not fire from its key.
  frame.acKeyDelete->setEnabled(false);
  Key(frame.vstStringTree, Qt::Key_Delete);
  EXPECT_EQ(deletes, 0);
  frame.acKeyDelete->setEnabled(true);
  Key(frame.vstStringTree, Qt::Key_Delete);
  Key(frame.vstStringTree, Qt::Key_Insert);
  Key(frame.vstStringTree, Qt::Key_Return);
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(inserts, 1);
  EXPECT_EQ(edits, 1);
  Key(frame.vstStringTree, Qt::Key_F5);
  // Two loads: the one from activation plus the F5 reload.
  EXPECT_EQ(frame.loads, 2);
  // Ctrl+Alt+S toggles the debug panel, so pressing it twice hides it again.
  Key(frame.vstStringTree, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(frame.pnlDebug->isHidden());
  Key(frame.vstStringTree, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(frame.pnlDebug->isHidden());
}

TEST(ListFrame, HeaderClickReloadsAndChangesTellTheActions) {
  struct Frame : CountingFrame {
    std::vector<TTreeNode *> seen;
    // The override collects every node passed on a focus change.
    void UpdateActions(TTreeNode *node) override { seen.push_back(node); }
  } frame;
  // The frame is sized and shown so header sections have positions the click can hit.
  frame.resize(400, 300);
  frame.show();
  frame.SetActive(true);
  const int before = frame.loads;
  QHeaderView *header = frame.vstStringTree->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(1) + 5, 5));
  // Clicking column 1 makes it the sort column and reloads once.
  EXPECT_EQ(frame.loads, before + 1);
  EXPECT_EQ(frame.vstStringTree->SortColumn(), 1);
  frame.seen.clear();
  TTreeNode *node = frame.vstStringTree->GetFirst();
  frame.vstStringTree->SetFocusedNode(node);
  ASSERT_FALSE(frame.seen.empty());
  EXPECT_EQ(frame.seen.back(), node);
  // GetFocusedData points into the focused node's own data.
  EXPECT_EQ(frame.GetFocusedData(), &node->Data());
}

TEST(ListFrame, EmptyCommandPanelIsHidden) {
  CountingFrame empty;
  // Initialize hides the command panel and its splitter when the command layout holds no widget;
  // one button keeps them shown.
  empty.Initialize(nullptr);
  EXPECT_TRUE(empty.pnlCommands->isHidden());
  EXPECT_TRUE(empty.SplitterAction->isHidden());
  CountingFrame withButton;
  withButton.CommandLayout()->addWidget(
      new QPushButton(QStringLiteral("Neu"), withButton.pnlCommands));
  withButton.Initialize(nullptr);
  EXPECT_FALSE(withButton.pnlCommands->isHidden());
}

TEST(ListFrame, DebugTimerText) {
  const std::pair<quint32, const char *> cases[] = {
      {0, "0:000"}, {5, "0:005"}, {1234, "1:234"}, {61000, "61:000"}};
  for (const auto &[sum, text] : cases) {
    TDbgTimer timer;
    timer.FSum = sum;
    EXPECT_EQ(timer.AsString(), QString::fromLatin1(text));
  }
  TDbgTimer timer;
  timer.FSum = 7;
  // Clear drops the earlier 7, so the sum only covers the timed interval. The bound of 15 leaves
  // room for a coarse clock against the 20 ms wait.
  timer.Clear();
  timer.Start();
  Pass(20);
  timer.Stop();
  EXPECT_GE(timer.FSum, 15u);
}

TEST(ListTools, SortDirectionToSQL) {
  EXPECT_EQ(SortDirectionToSQL(sdAscending), QStringLiteral("ASC"));
  EXPECT_EQ(SortDirectionToSQL(sdDescending), QStringLiteral("DESC"));
  // A direction outside the enum gives an empty string.
  EXPECT_EQ(SortDirectionToSQL(TSortDirection(7)), QString());
}

TEST(ListTools, ConfirmDelete) {
  struct Asked {
    int flags;
    QString text;
  };
  std::vector<Asked> asked;
  int answer = IDYES;
  // The hook stands in for the message box. It records flags and text and returns the chosen
  // answer.
  MsgBoxHook = [&](int flags, const QString &text) {
    asked.push_back({flags, text});
    return answer;
  };
  const int saved = CurrentLanguage;
  CurrentLanguage = kLangEnglish;
  EXPECT_FALSE(ConfirmDelete(0));
  EXPECT_FALSE(ConfirmDelete(-2));
  // Counts of zero or below return false without asking.
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(ConfirmDelete(1));
  answer = IDNO;
  // The result is true only when the answer is IDYES.
  EXPECT_FALSE(ConfirmDelete(3));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].flags, 36);
  EXPECT_EQ(asked[0].text, QStringLiteral("Delete selected entry ?"));
  // The text is singular for one entry and carries the count for more.
  EXPECT_EQ(asked[1].text, QStringLiteral("Delete 3 selected entries ?"));
  CurrentLanguage = kLangGerman;
  ConfirmDelete(12);
  EXPECT_EQ(asked.back().text, QStringLiteral("12 ausgewählte Einträge löschen ?"));
  CurrentLanguage = saved;
  // The hook is cleared so later code reaches the real box.
  MsgBoxHook = nullptr;
}

TEST(ListColumnEditor, ListsNeitherTheFirstNorFixedColumns) {
  TVirtualStringTree tree;
  tree.SetColumns({{QStringLiteral("Nr")},
                   {QStringLiteral("Name")},
                   {QString()},
                   {QStringLiteral("Fixed"), true},
                   {QStringLiteral("Fax")},
                   {QStringLiteral("Mail")}});
  tree.SetColumnVisible(4, false);
  TfrmColumnEdit dialog;
  dialog.FVirtualTree = &tree;
  dialog.show();
  // Only columns 1, 4 and 5 are listed: column 0, the empty caption of column 2 and the fixed
  // column 3 are left out. ListedColumn maps a list row back to its tree column.
  ASSERT_EQ(dialog.clbColumns->count(), 3);
  EXPECT_EQ(dialog.ListedColumn(0), 1);
  EXPECT_EQ(dialog.ListedColumn(1), 4);
  EXPECT_EQ(dialog.ListedColumn(2), 5);
  // Check marks mirror column visibility.
  EXPECT_EQ(dialog.clbColumns->item(1)->checkState(), Qt::Unchecked);
  EXPECT_EQ(dialog.clbColumns->item(2)->checkState(), Qt::Checked);
  dialog.clbColumns->item(1)->setCheckState(Qt::Checked);
  dialog.clbColumns->item(2)->setCheckState(Qt::Unchecked);
  dialog.btnCancel->click();
  // Cancel discards the changed checks.
  EXPECT_FALSE(tree.ColumnVisible(4));
  EXPECT_TRUE(tree.ColumnVisible(5));
  dialog.show();  // filled again from the tree
  EXPECT_EQ(dialog.clbColumns->item(1)->checkState(), Qt::Unchecked);
  dialog.clbColumns->item(1)->setCheckState(Qt::Checked);
  dialog.clbColumns->item(2)->setCheckState(Qt::Unchecked);
  dialog.btnSaveAndExit->click();
  EXPECT_EQ(dialog.result(), mrOk);
  EXPECT_TRUE(tree.ColumnVisible(4));
  EXPECT_FALSE(tree.ColumnVisible(5));
  // Save applies the checks, closes with mrOk and leaves column 0 visible.
  EXPECT_TRUE(tree.ColumnVisible(0));
}

}  // namespace
