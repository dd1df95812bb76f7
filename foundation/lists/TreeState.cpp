#include "foundation/lists/TreeState.h"

#include <QHash>

#include "foundation/lists/StringTree.h"

void SaveTreeState(TTreeStateList &list, const TVirtualStringTree *tree) {
  const TTreeNode *top = tree->TopNode();
  if (top && top != tree->GetFirst()) list.push_back({'T', top->Data()});
  if (const TTreeNode *focused = tree->FocusedNode()) list.push_back({'F', focused->Data()});
  for (const TTreeNode *node : tree->GetSelectedNodes()) list.push_back({'S', node->Data()});
  for (const TTreeNode *node = tree->GetFirst(); node; node = tree->GetNext(node))
    if (node->ChildCount() > 0 && tree->Expanded(node)) list.push_back({'X', node->Data()});
}

namespace {

// Finds the first node in tree order for each stored copy.
class TNodeFinder {
 public:
  TNodeFinder(TVirtualStringTree *tree, const TTreeStateCompare &compare)
      : FTree(tree), FCompare(compare) {}

  // Resolves every entry; fetches rows of a lazy list while some are open.
  std::vector<TTreeNode *> Resolve(const TTreeStateList &list) {
    std::vector<TTreeNode *> found(list.size(), nullptr);
    size_t open = list.size();
    TTreeNode *last = nullptr;  // the last node looked at
    for (;;) {
      TTreeNode *node = last ? FTree->GetNext(last) : FTree->GetFirst();
      for (; node; node = FTree->GetNext(node)) {
        last = node;
        if (FCompare) {
          for (size_t i = 0; i < list.size(); ++i)
            if (!found[i] && FCompare(list[i].Data, node->Data(), FTree->NodeDataSize())) {
              found[i] = node;
              --open;
            }
        } else {
          // The first node of equal data wins.
          if (!FFirst.contains(node->Data())) FFirst.insert(node->Data(), node);
        }
      }
      if (!FCompare) {
        for (size_t i = 0; i < list.size(); ++i) {
          if (found[i]) continue;
          const auto it = FFirst.constFind(list[i].Data);
          if (it != FFirst.constEnd()) {
            found[i] = *it;
            --open;
          }
        }
      }
      if (open == 0 || !FTree->Model()->HasMoreRows()) break;
      FTree->Model()->FetchBatch();
    }
    return found;
  }

 private:
  TVirtualStringTree *FTree;
  const TTreeStateCompare &FCompare;
  QHash<QByteArray, TTreeNode *> FFirst;
};

}  // namespace

void RestoreTreeState(TTreeStateList &list, TVirtualStringTree *tree,
                      const TTreeStateCompare &compare) {
  tree->DoChange(nullptr);
  tree->Model()->Flush();
  const std::vector<TTreeNode *> found = TNodeFinder(tree, compare).Resolve(list);
  TTreeNode *top = nullptr;
  TTreeNode *focused = nullptr;
  std::vector<TTreeNode *> selected;
  for (size_t i = 0; i < list.size(); ++i) {
    TTreeNode *node = found[i];
    if (!node) continue;
    switch (list[i].Tag) {
      case 'T':
        top = node;
        break;
      case 'F':
        focused = node;
        break;
      case 'S':
        selected.push_back(node);
        break;
      case 'X':
        tree->SetExpanded(node, true);
        break;
      default:
        break;
    }
  }
  tree->SelectNodes(selected);
  if (focused) tree->SetFocusedNode(focused);
  // The top node last, so that expanding nodes above it does not move it.
  if (top) tree->SetTopNode(top);
  list.clear();
}
