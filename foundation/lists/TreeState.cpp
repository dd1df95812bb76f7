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

// The first node in tree order for each stored copy; fetches rows of a lazy
// list while some copies have no node yet.
std::vector<TTreeNode *> Resolve(const TTreeStateList &list, TVirtualStringTree *tree,
                                 const TTreeStateCompare &compare) {
  std::vector<TTreeNode *> found(list.size(), nullptr);
  size_t open = list.size();
  // Byte-for-byte: the entries waiting for each data, so that every node is
  // looked at once.
  QHash<QByteArray, std::vector<size_t>> wanted;
  if (!compare)
    for (size_t i = 0; i < list.size(); ++i) wanted[list[i].Data].push_back(i);
  TTreeNode *last = nullptr;  // the last node looked at
  for (;;) {
    for (TTreeNode *node = last ? tree->GetNext(last) : tree->GetFirst(); node && open > 0;
         node = tree->GetNext(node)) {
      last = node;
      if (compare) {
        for (size_t i = 0; i < list.size(); ++i)
          if (!found[i] && compare(list[i].Data, node->Data(), tree->NodeDataSize())) {
            found[i] = node;
            --open;
          }
        continue;
      }
      const auto it = wanted.find(node->Data());
      if (it == wanted.end()) continue;
      for (size_t i : *it) found[i] = node;
      open -= it->size();
      wanted.erase(it);
    }
    if (open == 0 || !tree->Model()->HasMoreRows()) break;
    tree->Model()->FetchBatch();
  }
  return found;
}

}  // namespace

void RestoreTreeState(TTreeStateList &list, TVirtualStringTree *tree,
                      const TTreeStateCompare &compare) {
  tree->DoChange(nullptr);
  tree->Model()->Flush();
  const std::vector<TTreeNode *> found = Resolve(list, tree, compare);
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
