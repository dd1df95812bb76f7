// The group list and the group dialog, offscreen: new groups and their
// titles, renaming, choosing, deleting with members, the sort mark.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/Notification.h"
#include "jobs/fmeGruppen.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Fixture for the offscreen group frame over the main data connection, in German. It has a fixed
// clock and a scripted input box, and it records group notifications as (code, LParam) pairs in
// Sent.
class Groups : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    // The database must be open before Initialize receives its connection below.
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    CurrentLanguage = kLangGerman;
    // Keeps only notifications whose low 16 bits of WParam have 0x01 as their high byte. For
    // example, 0x0104 >> 8 is 1, so it is kept. LParam is stored too, so a test can compare it
    // with a record id.
    OnApplicationMessage = [this](const TWindowMessage &m) {
      // Only the group notifications; the database's own come and go.
      if (m.Msg == NotificationMessage && (quint16(m.WParam) >> 8) == 0x01)
        Sent << QPair<int, qint64>(quint16(m.WParam), m.LParam);
    };
    Frame = std::make_unique<TFrameGruppen>();
    Frame->Initialize(&MainData->QZPConnection());
    // A fixed clock makes the title proposed for a new group predictable, so the first test can
    // build the same title.
    Frame->Clock = [] { return QDateTime(QDate(2026, 12, 13), QTime(13, 5, 9)); };
    // Records "prompt|proposal" for every question and checks that titles are limited to 30
    // characters. It answers from the front of Answers and returns an empty string once they run
    // out, which the tests use as a cancel.
    Frame->OnInputBox = [this](const QString &prompt, const QString &proposal, int max) {
      Asked << prompt + u'|' + proposal;
      EXPECT_EQ(max, 30);
      return Answers.isEmpty() ? QString() : Answers.takeFirst();
    };
  }
  void TearDown() override {
    // The frame holds a pointer to the connection, so it is destroyed before the base fixture
    // tears down.
    Frame.reset();
    MainDataFixture::TearDown();
  }
  // Inserts a group, then that many members under its id, each with text 0 set to its index and
  // text 1 set to a number-like string. Any failed insert is reported, and the group's id is
  // returned.
  std::int32_t AddGroup(const QString &title, int members) {
    TGruppenProvider g(MainData->QZPConnection());
    EXPECT_TRUE(g.InsertNew(title));
    const std::int32_t id = g.RecId();
    TEmpfaengerProvider e(MainData->QZPConnection());
    for (int i = 0; i < members; ++i) {
      TEmpfaengerProvider::TTexts t;
      t[0] = QString::number(i);
      t[1] = u"0301 %1"_s.arg(i);
      EXPECT_TRUE(e.Insert(id, t));
    }
    return id;
  }
  QStringList Titles() {
    QStringList out;
    // Walks the tree nodes in display order and collects the display text of column 1.
    for (TTreeNode *n = Frame->vstStringTree->GetFirst(); n; n = Frame->vstStringTree->GetNext(n))
      out << Frame->vstStringTree->Model()
                 ->data(Frame->vstStringTree->Model()->IndexOf(n, 1), Qt::DisplayRole)
                 .toString();
    return out;
  }
  int Count(const QString &sql) {
    QSqlQuery q(MainData->QZPConnection());
    EXPECT_TRUE(q.exec(sql));
    // Returns -1 when the query gives no row, so an empty result cannot pass as a count.
    return q.next() ? q.value(0).toInt() : -1;
  }
  // The notifications sent so far, once the posted messages were delivered.
  QList<int> Codes() {
    // The zero-delay timer only fires from the event loop, and WaitUntil spins the loop until it
    // does. Messages posted before it are handled first and reach the hook.
    bool done = false;
    QTimer::singleShot(0, [&] { done = true; });
    testsupport::WaitUntil([&] { return done; });
    QList<int> out;
    for (const auto &p : Sent) out << p.first;
    return out;
  }

  std::unique_ptr<TFrameGruppen> Frame;
  // Pairs of (notification code, LParam), appended by the hook set up in SetUp.
  QList<QPair<int, qint64>> Sent;
  // Asked collects the input box questions; Answers is the queue of scripted replies, consumed
  // front first.
  QStringList Asked, Answers;
};

// The first new group sends two codes, and the second one carries the new group's id. A second
// group with the same title shows one message box, asks again with the same proposal, and is then
// cancelled by the empty answer.
TEST_F(Groups, TheSameTitleTwiceInOneSecondAsksAgain) {
  const QString title = u"Gruppe vom 2026-12-13 13:05:09"_s;
  Answers = {title};
  Frame->acNewExecute();
  ASSERT_EQ(Codes(), (QList<int>{0x0101, 0x0104}));
  ASSERT_EQ(Sent.size(), 2);
  TGruppenProvider g(MainData->QZPConnection());
  ASSERT_TRUE(g.SelectRecords(u"GpId"_s, u"GpTitel = ?"_s, {}, {title}));
  // The id is looked up by title, since the group was created inside acNewExecute.
  EXPECT_EQ(Sent[1].second, g.RecId());

  Sent.clear();
  Asked.clear();
  Answers = {title};  // accepted as proposed, then cancelled
  Frame->acNewExecute();
  // One box only: the refusal of the duplicate. The cancel on the second question shows nothing.
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 0x10);
  EXPECT_EQ(Boxes[0].Text, u"Eine Gruppe mit dem Namen %1 existiert bereits."_s.arg(title));
  EXPECT_EQ(Asked, (QStringList{u"Neue Gruppe|"_s + title, u"Neue Gruppe|"_s + title}));
  EXPECT_TRUE(Sent.isEmpty());
  EXPECT_EQ(Count(u"select count(*) from QZPGRUPPEN"_s), 1);
}

// Renaming the focused and selected first node. The cases run in order on the same group, so only
// the last one, which really renames, changes the stored title.
TEST_F(Groups, RenamingToTheSameTitleSendsNothing) {
  AddGroup(u"Kunden"_s, 0);
  AddGroup(u"Presse"_s, 0);
  Frame->LoadTree();
  Frame->vstStringTree->SetFocusedNode(Frame->vstStringTree->GetFirst());
  Frame->vstStringTree->SetSelected(Frame->vstStringTree->GetFirst(), true);
  struct Case {
    QString answer;
    bool sent;
    int boxes;
    QString titleAfter;
  };
  // Same title and empty answer send nothing. A title another group already has shows one box and
  // keeps the old title. A new title sends 0x0102.
  const Case cases[] = {{u"Kunden"_s, false, 0, u"Kunden"_s},
                        {QString(), false, 0, u"Kunden"_s},
                        {u"Presse"_s, false, 1, u"Kunden"_s},
                        {u"Stammkunden"_s, true, 0, u"Stammkunden"_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    Sent.clear();
    Boxes.clear();
    Answers = {c.answer};
    Frame->acEditExecute();
    // Codes() also drains the posted messages before Boxes is checked.
    EXPECT_EQ(Codes(), c.sent ? QList<int>{0x0102} : QList<int>{});
    EXPECT_EQ(Boxes.size(), c.boxes);
    EXPECT_EQ(Count(u"select count(*) from QZPGRUPPEN where GpTitel = '%1'"_s.arg(c.titleAfter)),
              1);
  }
}

TEST_F(Groups, ChoosingWithNothingFocusedGivesTrueAndZero) {
  AddGroup(u"Kunden"_s, 1);
  // ShowGroups runs a modal loop, so the dialog is driven from a zero timer that fires inside that
  // loop. The timer finds the dialog as the active modal widget.
  QTimer::singleShot(0, [] {
    auto *form = qobject_cast<TfrmGruppen *>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->FFrameGruppen->vstStringTree->SetFocusedNode(nullptr);
    form->btnSelect->click();
  });
  std::int32_t id = -5;
  // With no focused node, Select still returns true and writes 0 over the -5.
  EXPECT_TRUE(ShowGroups(Ini, &MainData->QZPConnection(), id));
  EXPECT_EQ(id, 0);

  // Relies on ids being handed out consecutively: Presse's id minus one is the Kunden group added
  // first.
  const std::int32_t kunden = AddGroup(u"Presse"_s, 0) - 1;
  QTimer::singleShot(0, [kunden] {
    auto *form = qobject_cast<TfrmGruppen *>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->FFrameGruppen->SetSelectedGrpId(kunden);
    form->btnSelect->click();
  });
  EXPECT_TRUE(ShowGroups(Ini, &MainData->QZPConnection(), id));
  EXPECT_EQ(id, kunden);
}

// Return in the tree chooses the same group as the Select button would. Afterwards the recount on
// the test's own frame stores 3 in both counters, since each of the 3 members has text 1 filled.
TEST_F(Groups, EnterChoosesTheFocusedGroupAndTheRecountFillsTheStoredCounters) {
  const std::int32_t id = AddGroup(u"Kunden"_s, 3);
  QTimer::singleShot(0, [id] {
    auto *form = qobject_cast<TfrmGruppen *>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->FFrameGruppen->SetSelectedGrpId(id);
    QTest::keyClick(form->FFrameGruppen->vstStringTree, Qt::Key_Return);
  });
  std::int32_t chosen = 0;
  EXPECT_TRUE(ShowGroups(Ini, &MainData->QZPConnection(), chosen));
  EXPECT_EQ(chosen, id);
  Frame->acUpdateCounters->trigger();
  EXPECT_EQ(Count(u"select GpMembers from QZPGRUPPEN where GpId = %1"_s.arg(id)), 3);
  EXPECT_EQ(Count(u"select GpFax from QZPGRUPPEN where GpId = %1"_s.arg(id)), 3);
}

// The groups hold 2, 3, 1 and 4 members, 10 in all. Deleting the first three tree nodes after one
// confirmation leaves 1 group and 4 members, so their members are deleted with them.
TEST_F(Groups, DeletingThreeGroupsAsksOnceAndRemovesTheirMembers) {
  AddGroup(u"A"_s, 2);
  AddGroup(u"B"_s, 3);
  AddGroup(u"C"_s, 1);
  AddGroup(u"D"_s, 4);
  Frame->LoadTree();
  int selected = 0;
  // selected is counted up in the step, so the loop stops after three nodes even if more follow.
  for (TTreeNode *n = Frame->vstStringTree->GetFirst(); n && selected < 3;
       n = Frame->vstStringTree->GetNext(n), ++selected)
    Frame->vstStringTree->SetSelected(n, true);
  Answer = IDYES;
  Frame->acDeleteExecute();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 0x24);
  EXPECT_EQ(Boxes[0].Text,
            u"Sollen die ausgwählten Gruppen mit allen dazugehörigen Empfängern wirklich gelöscht "
            u"werden?"_s);
  EXPECT_EQ(Count(u"select count(*) from QZPGRUPPEN"_s), 1);
  EXPECT_EQ(Count(u"select count(*) from QZPKUNDEN"_s), 4);
  EXPECT_EQ(Codes(), QList<int>{0x0103});
}

// A trigger makes SQLite abort deleting B. A and C go with their 3 members, while B keeps its 3.
// The second box names only B, after the confirmation box.
TEST_F(Groups, AGroupThatFailsStaysWholeAndIsNamedOnce) {
  AddGroup(u"A"_s, 2);
  AddGroup(u"B"_s, 3);
  AddGroup(u"C"_s, 1);
  QSqlQuery q(MainData->QZPConnection());
  // raise(abort) rolls back only the statement that deletes B; the other deletes still go ahead.
  ASSERT_TRUE(
      q.exec(u"create trigger keep_b before delete on QZPGRUPPEN when old.GpTitel = 'B' "
             u"begin select raise(abort, 'kept'); end"_s));
  Frame->LoadTree();
  for (TTreeNode *n = Frame->vstStringTree->GetFirst(); n; n = Frame->vstStringTree->GetNext(n))
    Frame->vstStringTree->SetSelected(n, true);
  Answer = IDYES;
  Frame->acDeleteExecute();
  ASSERT_EQ(Boxes.size(), 2);
  EXPECT_EQ(Boxes[1].Flags, 0x10);
  EXPECT_EQ(Boxes[1].Text, u"Diese Gruppen ließen sich nicht löschen:\rB"_s);
  EXPECT_EQ(Count(u"select count(*) from QZPGRUPPEN"_s), 1);
  EXPECT_EQ(Count(u"select count(*) from QZPKUNDEN"_s), 3);
  EXPECT_EQ(Codes(), QList<int>{0x0103});
}

// With the sort column set to the member counts (column 2), the rows still come out by title. The
// title order is case-insensitive (A, b, c) and reversed for descending, and LoadTree keeps the
// sort column.
TEST_F(Groups, TheSortMarkOnMembersKeepsTheTitleOrder) {
  AddGroup(u"b-Presse"_s, 5);
  AddGroup(u"A-Kunden"_s, 1);
  AddGroup(u"c-Lieferanten"_s, 3);
  struct Case {
    TSortDirection direction;
    QStringList titles;
  };
  const Case cases[] = {{sdAscending, {u"A-Kunden"_s, u"b-Presse"_s, u"c-Lieferanten"_s}},
                        {sdDescending, {u"c-Lieferanten"_s, u"b-Presse"_s, u"A-Kunden"_s}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.direction));
    Frame->vstStringTree->SetSortColumn(2);
    Frame->vstStringTree->SetSortDirection(c.direction);
    Frame->LoadTree();
    EXPECT_EQ(Frame->vstStringTree->SortColumn(), 2);
    EXPECT_EQ(Titles(), c.titles);
  }
}

}  // namespace
