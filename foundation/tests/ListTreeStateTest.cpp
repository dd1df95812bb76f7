// The tree model with lazy rows, and keeping focus, selection, expansion and
// the top row across a reload.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include "foundation/lists/StringTree.h"
#include "foundation/lists/TreeState.h"
#include "tests/support/TestSupport.h"

namespace {

// TRec is the node payload. Restoring state matches nodes by these bytes, and Kind is 0 for
// top-level rows and 1 for children.
struct TRec {
  qint32 Id;
  qint32 Kind;
};

// A tree of `count` records in the given order; record 3 has two children.
void Fill(TVirtualStringTree &tree, const std::vector<int> &ids) {
  // BeginUpdate/EndUpdate bracket the rebuild, and Clear makes every call start from an empty
  // tree. Record 3 gets children 300 and 301.
  tree.BeginUpdate();
  tree.Clear();
  for (int id : ids) {
    TTreeNode *node = tree.AddChild(nullptr, TRec{id, 0}, {QString::number(id)});
    if (id == 3) {
      tree.AddChild(node, TRec{300, 1}, {QStringLiteral("child a")});
      tree.AddChild(node, TRec{301, 1}, {QStringLiteral("child b")});
    }
  }
  tree.EndUpdate();
}

// Find walks in tree order and returns the first match, or nullptr.
TTreeNode *Find(const TVirtualStringTree &tree, int id) {
  for (TTreeNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
    if (TVirtualStringTree::NodeData<TRec>(n).Id == id) return n;
  return nullptr;
}

std::vector<int> SelectedIds(const TVirtualStringTree &tree) {
  std::vector<int> ids;
  for (TTreeNode *n : tree.GetSelectedNodes())
    ids.push_back(TVirtualStringTree::NodeData<TRec>(n).Id);
  return ids;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> ids;
  for (int i = from; i <= to; ++i) ids.push_back(i);
  return ids;
}

class ListTreeState : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.SetColumns({{QStringLiteral("Id")}});
    // The data size of a whole TRec is what SaveTreeState copies per entry and what a comparison
    // routine receives.
    tree.SetNodeDataSize(sizeof(TRec));
    tree.resize(300, 200);
    // Showing the tree gives it a viewport, which the top-row and lazy-loading tests need.
    tree.show();
  }
  TVirtualStringTree tree;
};

TEST_F(ListTreeState, TreeOrderVisitsChildrenBeforeTheNextSibling) {
  Fill(tree, {1, 3, 5});
  std::vector<int> order;
  for (TTreeNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
    order.push_back(TVirtualStringTree::NodeData<TRec>(n).Id);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 300, 301, 5}));
}

TEST_F(ListTreeState, StateSurvivesARefillInAnotherOrder) {
  Fill(tree, Range(1, 100));
  tree.SelectNodes({Find(tree, 2), Find(tree, 3), Find(tree, 4), Find(tree, 40)});
  tree.SetFocusedNode(Find(tree, 40));
  tree.SetExpanded(Find(tree, 3), true);
  tree.SetTopNode(Find(tree, 30));
  ASSERT_EQ(TVirtualStringTree::NodeData<TRec>(tree.TopNode()).Id, 30);

  TTreeStateList state;
  SaveTreeState(state, &tree);
  // The seven entries are the top row (T), the focus (F), four selected rows and the expanded row
  // 3 (X).
  ASSERT_EQ(state.size(), 7u);
  EXPECT_EQ(state[0].Tag, 'T');
  EXPECT_EQ(state[1].Tag, 'F');
  EXPECT_EQ(state.back().Tag, 'X');

  std::vector<int> reversed = Range(1, 100);
  std::reverse(reversed.begin(), reversed.end());
  Fill(tree, reversed);
  EXPECT_EQ(tree.SelectedCount(), 0);
  int changes = 0;
  // The non-null start value tells a callback that never ran apart from one called with null.
  TTreeNode *changedWith = reinterpret_cast<TTreeNode *>(1);
  tree.OnChange = [&](TTreeNode *node) {
    if (++changes == 1) changedWith = node;
  };
  RestoreTreeState(state, &tree);
  // Restoring consumes the list.
  EXPECT_TRUE(state.empty());
  EXPECT_GE(changes, 1);
  EXPECT_EQ(changedWith, nullptr);
  // The selection comes back in the new tree order, and the first change notice carries null.
  EXPECT_EQ(SelectedIds(tree), (std::vector<int>{40, 4, 3, 2}));
  EXPECT_EQ(TVirtualStringTree::NodeData<TRec>(tree.FocusedNode()).Id, 40);
  EXPECT_TRUE(tree.Expanded(Find(tree, 3)));
  EXPECT_EQ(TVirtualStringTree::NodeData<TRec>(tree.TopNode()).Id, 30);
}

TEST_F(ListTreeState, GoneRecordsAreSkipped) {
  Fill(tree, Range(1, 10));
  tree.SelectNodes({Find(tree, 5), Find(tree, 6)});
  tree.SetFocusedNode(Find(tree, 5));
  TTreeStateList state;
  SaveTreeState(state, &tree);
  std::vector<int> without5 = Range(1, 10);
  without5.erase(without5.begin() + 4);
  Fill(tree, without5);
  RestoreTreeState(state, &tree);
  // Record 5 is gone, so focus stays empty and only 6 is selected again.
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  EXPECT_EQ(SelectedIds(tree), (std::vector<int>{6}));
}

TEST_F(ListTreeState, FirstNodeAsTopIsNotStored) {
  Fill(tree, Range(1, 5));
  TTreeStateList state;
  SaveTreeState(state, &tree);
  // A top row that is the first node is not stored, and with no focus or selection the list stays
  // empty.
  EXPECT_TRUE(state.empty());
}

TEST_F(ListTreeState, ComparisonRoutineDecidesEquality) {
  Fill(tree, Range(1, 10));
  tree.SetFocusedNode(Find(tree, 7));
  TTreeStateList state;
  SaveTreeState(state, &tree);
  Fill(tree, Range(1, 10));
  // Equal when the ids differ by 1: record 6 comes first in tree order.
  int size = 0;
  // The routine receives the stored bytes, the node's data and the data size. The first node in
  // tree order that it accepts wins.
  RestoreTreeState(state, &tree, [&](const QByteArray &stored, const QByteArray &data, int n) {
    size = n;
    TRec a, b;
    memcpy(&a, stored.constData(), sizeof a);
    memcpy(&b, data.constData(), sizeof b);
    return std::abs(a.Id - b.Id) == 1;
  });
  EXPECT_EQ(size, int(sizeof(TRec)));
  EXPECT_EQ(TVirtualStringTree::NodeData<TRec>(tree.FocusedNode()).Id, 6);
}

TEST_F(ListTreeState, EqualDataTakesTheFirstNodeInTreeOrder) {
  Fill(tree, {1, 2, 1, 2});
  // TopLevel(3) is the second node with id 2.
  tree.SetFocusedNode(tree.Model()->TopLevel(3));
  TTreeStateList state;
  SaveTreeState(state, &tree);
  RestoreTreeState(state, &tree);
  // Restore focuses TopLevel(1), the first node whose data equals the stored record.
  EXPECT_EQ(tree.FocusedNode(), tree.Model()->TopLevel(1));
}

// A lazy source of `total` rows with ids 1 ... total.
struct Source {
  TVirtualStringTree *tree;
  int total, next = 1, batches = 0;
  bool operator()(int count) {
    ++batches;
    for (int i = 0; i < count && next <= total; ++i, ++next)
      tree->AddChild(nullptr, TRec{next, 0}, {QString::number(next)});
    return next <= total;
  }
};

TEST_F(ListTreeState, LazyListFetchesWhatIsShown) {
  tree.Clear();
  auto source = std::make_shared<Source>(Source{&tree, 100000});
  // The shared pointer lets every copy of the lambda advance the same Source. Rows arrive in
  // batches of 200.
  tree.Model()->SetRowSource([source](int n) { return (*source)(n); }, 200);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return tree.RootNodeCount() > 0; }));
  QApplication::processEvents();
  // Only enough rows for the view are fetched.
  EXPECT_LT(tree.RootNodeCount(), 1000);
  // Scrolling to the end fetches more.
  const int before = tree.RootNodeCount();
  tree.verticalScrollBar()->setValue(tree.verticalScrollBar()->maximum());
  QApplication::processEvents();
  EXPECT_GT(tree.RootNodeCount(), before);
  EXPECT_LT(tree.RootNodeCount(), 100000);
  // End goes to the real last row.
  tree.setFocus();
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QApplication::sendEvent(&tree, &end);
  // End fetches every remaining row and focuses the last.
  EXPECT_EQ(tree.RootNodeCount(), 100000);
  EXPECT_EQ(TVirtualStringTree::NodeData<TRec>(tree.FocusedNode()).Id, 100000);
  EXPECT_FALSE(tree.Model()->HasMoreRows());
}

TEST_F(ListTreeState, RestoreFetchesOnlyUntilTheEntriesAreFound) {
  Fill(tree, Range(1, 5000));
  tree.SetFocusedNode(Find(tree, 1500));
  tree.SelectNodes({Find(tree, 1200), Find(tree, 99999)});  // no such record: left out
  TTreeStateList state;
  SaveTreeState(state, &tree);

  tree.Clear();
  auto source = std::make_shared<Source>(Source{&tree, 100000});
  tree.Model()->SetRowSource([source](int n) { return (*source)(n); }, 256);
  RestoreTreeState(state, &tree);
  EXPECT_EQ(TVirtualStringTree::NodeData<TRec>(tree.FocusedNode()).Id, 1500);
  EXPECT_EQ(SelectedIds(tree), (std::vector<int>{1200}));
  // Restoring fetches batches only until all stored entries are found, here within 2000 rows.
  EXPECT_LT(tree.RootNodeCount(), 2000);

  // An entry that no row carries reads the whole list once.
  tree.Clear();
  // Resetting `next` makes the source start again at id 1.
  source->next = 1;
  tree.Model()->SetRowSource([source](int n) { return (*source)(n); }, 256);
  const TRec gone{999999, 0};
  // This is a hand-built entry: tag 'F' with the raw bytes of a record no row has.
  TTreeStateList missing{{'F', QByteArray(reinterpret_cast<const char *>(&gone), sizeof gone)}};
  RestoreTreeState(missing, &tree);
  EXPECT_EQ(tree.RootNodeCount(), 100000);
  EXPECT_EQ(tree.FocusedNode(), nullptr);
}

TEST_F(ListTreeState, ManySelectedRowsRestoreAsRanges) {
  Fill(tree, Range(1, 20000));
  std::vector<TTreeNode *> nodes;
  // TopLevel(i) for odd i selects ids 2, 4, …, 20000, one state entry each.
  for (int i = 1; i <= 20000; i += 2) nodes.push_back(tree.Model()->TopLevel(i));
  tree.SelectNodes(nodes);
  TTreeStateList state;
  SaveTreeState(state, &tree);
  EXPECT_EQ(state.size(), 10000u);
  Fill(tree, Range(1, 20000));
  RestoreTreeState(state, &tree);
  EXPECT_EQ(tree.SelectedCount(), 10000);
  EXPECT_TRUE(tree.Selected(tree.Model()->TopLevel(19999)));
  // Odd index 19999 is selected again and index 0 is not.
  EXPECT_FALSE(tree.Selected(tree.Model()->TopLevel(0)));
}

TEST_F(ListTreeState, SortTopLevelKeepsSelectionAndFocus) {
  Fill(tree, {5, 3, 9, 1});
  tree.SetFocusedNode(Find(tree, 9));
  tree.SetSelected(Find(tree, 3), true);
  // Sorting reorders the top-level nodes by the comparison, and focus and selection move with
  // their nodes.
  tree.Model()->SortTopLevel([](const TTreeNode *a, const TTreeNode *b) {
    return TVirtualStringTree::NodeData<TRec>(a).Id < TVirtualStringTree::NodeData<TRec>(b).Id;
  });
  std::vector<int> order;
  for (int i = 0; i < tree.RootNodeCount(); ++i)
    order.push_back(TVirtualStringTree::NodeData<TRec>(tree.Model()->TopLevel(i)).Id);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 9}));
  EXPECT_EQ(TVirtualStringTree::NodeData<TRec>(tree.FocusedNode()).Id, 9);
  EXPECT_EQ(SelectedIds(tree), (std::vector<int>{3}));
}

}  // namespace
