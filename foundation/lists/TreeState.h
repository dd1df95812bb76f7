#pragma once
// Keeping a tree's view across a reload: the top and focused node, the
// selected and the expanded nodes, remembered by a copy of their node data.
//
//   TTreeStateList state;
//   SaveTreeState(state, tree);
//   ... clear and refill the tree ...
//   RestoreTreeState(state, tree);   // the list is spent afterwards
#include <QByteArray>

#include <functional>
#include <vector>

class TVirtualStringTree;

struct TTreeStateEntry {
  char Tag;  // 'T' top node, 'F' focused, 'S' selected, 'X' expanded
  QByteArray Data;
};
using TTreeStateList = std::vector<TTreeStateEntry>;

// Equality of a stored copy with a node's data (size: the node data size).
using TTreeStateCompare =
    std::function<bool(const QByteArray &stored, const QByteArray &nodeData, int size)>;

// Appends "T" (the top node, unless it is the first node), "F" (the focused
// node), then in tree order "S" for every selected and "X" for every
// expanded node.
void SaveTreeState(TTreeStateList &list, const TVirtualStringTree *tree);

// Fires the tree's change event with no node, then gives each entry's tag
// to the first node in tree order whose data equals the stored copy (byte
// for byte, or by the comparison); entries without such a node are
// skipped. Rows of a lazy list are fetched while entries are unmatched.
// Empties the list.
void RestoreTreeState(TTreeStateList &list, TVirtualStringTree *tree,
                      const TTreeStateCompare &compare = nullptr);
