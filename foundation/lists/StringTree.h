#pragma once
// TVirtualStringTree: the tree-and-list control of the list frames, a
// QTreeView over a model of our own (TStringTreeModel).
//
// Every node carries its data, a fixed number of bytes per tree
// (NodeDataSize: the record id and whatever else identifies the line; the
// tree state compares nodes by it), and one text per column.
//
// Long lists are filled lazily: a descendant that sets a row source hands
// out rows as the view needs them (what is shown, or what a restored state
// looks for), so a list of 100,000 rows opens without reading them all.
//
// Header columns carry a caption and a fixed flag (fixed columns keep their
// layout and are not offered in the column editor); hidden columns keep
// their width.
#include <QAbstractItemModel>
#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <QTreeView>

#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class TStringTreeModel;

// One line of the tree.
class TTreeNode {
 public:
  const QByteArray &Data() const { return FData; }
  QString Text(int column) const { return FTexts.value(column); }
  TTreeNode *Parent() const { return FParent; }  // nullptr for top-level nodes
  int Index() const { return FIndex; }           // position among its siblings
  int ChildCount() const { return int(FChildren.size()); }
  TTreeNode *Child(int i) const { return FChildren[size_t(i)].get(); }

 private:
  friend class TStringTreeModel;
  QByteArray FData;
  QStringList FTexts;
  TTreeNode *FParent = nullptr;
  int FIndex = 0;
  std::vector<std::unique_ptr<TTreeNode>> FChildren;
};

enum TSortDirection { sdAscending = 0, sdDescending = 1 };

struct TTreeColumn {
  QString Caption;
  bool Fixed = false;
  int Width = 100;
  Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// Header data role of the fixed flag (bool).
constexpr int kColumnFixedRole = Qt::UserRole + 1;

class TStringTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TStringTreeModel(QObject *parent = nullptr);
  ~TStringTreeModel() override;

  // Hands out up to count more top-level rows through AddChild(nullptr, ...);
  // false once it has no more.
  using TRowSource = std::function<bool(int count)>;

  void SetColumns(const std::vector<TTreeColumn> &columns);
  const std::vector<TTreeColumn> &Columns() const { return FColumns; }
  void SetColumnCaption(int column, const QString &caption);

  int NodeDataSize() const { return FNodeDataSize; }
  void SetNodeDataSize(int size) { FNodeDataSize = size; }

  // Appends a node; data is cut or padded with zeros to NodeDataSize.
  TTreeNode *AddChild(TTreeNode *parent, const QByteArray &data, const QStringList &texts);
  void SetText(TTreeNode *node, int column, const QString &text);
  void Clear();
  int TopLevelCount() const;
  TTreeNode *TopLevel(int i) const;

  // Nodes added while an update is open reach the view in one step when it
  // closes (or when the view needs a consistent model: Flush).
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  void Flush();

  // The rows of a lazy list; replaced by Clear.
  void SetRowSource(TRowSource source, int batchSize = 256);
  bool HasMoreRows() const { return bool(FRowSource); }
  // Fetches one more batch; false when the source has no more.
  bool FetchBatch();
  void FetchAll();

  // Cell values asked of the descendant when the view paints (display text,
  // decoration, ...): a list whose rows are read from their table only when
  // shown sets it. An invalid answer falls back to the node's own texts.
  using TGetData = std::function<QVariant(const TTreeNode *node, int column, int role)>;
  void SetDataHook(TGetData hook) { FGetData = std::move(hook); }

  // Sorts the top-level nodes (stable) by the comparison, less-than.
  void SortTopLevel(const std::function<bool(const TTreeNode *, const TTreeNode *)> &less);

  // Tree order: a node, its children, then its next sibling.
  TTreeNode *GetFirst() const;
  TTreeNode *GetNext(const TTreeNode *node) const;

  QModelIndex IndexOf(const TTreeNode *node, int column = 0) const;
  static TTreeNode *NodeOf(const QModelIndex &index);

  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  bool hasChildren(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex &parent) const override;
  void fetchMore(const QModelIndex &parent) override;

 private:
  const std::vector<std::unique_ptr<TTreeNode>> &ChildrenOf(const TTreeNode *node) const;
  bool FetchRows(bool all);

  std::vector<TTreeColumn> FColumns;
  int FNodeDataSize = 0;
  std::vector<std::unique_ptr<TTreeNode>> FRoots;
  std::vector<std::unique_ptr<TTreeNode>> FPending;  // top-level nodes not yet shown
  int FUpdateCount = 0;
  bool FFetching = false;
  TRowSource FRowSource;
  int FBatchSize = 256;
  TGetData FGetData;
};

class TVirtualStringTree : public QTreeView {
  Q_OBJECT
 public:
  explicit TVirtualStringTree(QWidget *parent = nullptr);
  ~TVirtualStringTree() override;

  TStringTreeModel *Model() const { return FModel; }

  void SetColumns(const std::vector<TTreeColumn> &columns);
  int ColumnCount() const { return int(FModel->Columns().size()); }
  QString ColumnCaption(int column) const;
  bool ColumnFixed(int column) const;
  bool ColumnVisible(int column) const;
  void SetColumnVisible(int column, bool visible);
  // The column's place from the left (0 first).
  int ColumnPosition(int column) const;
  void SetColumnPosition(int column, int position);
  // Kept while the column is hidden.
  int ColumnWidth(int column) const;
  // A width other than the column's designed one is the user's choice (a
  // saved layout gives it back this way); the designed width lets the list
  // size the column itself (FitColumns).
  void SetColumnWidth(int column, int width);
  // The width a layout keeps: the user's, or the designed one for a column
  // the list sizes itself.
  int SavedColumnWidth(int column) const;
  bool ColumnWidthIsUsers(int column) const;

  // Sizes every visible column with a caption: one the list sizes itself
  // gets the width of its caption and of its widest value among the rows
  // shown; one the user sized keeps that width unless it is too narrow for
  // the caption, then the list sizes it.
  // Runs after the rows or captions change (on the next turn of the event
  // loop, once for a batch of changes).
  void FitColumns();

  // -1 for no sort column.
  int SortColumn() const;
  void SetSortColumn(int column);
  TSortDirection SortDirection() const;
  void SetSortDirection(TSortDirection direction);

  int NodeDataSize() const { return FModel->NodeDataSize(); }
  void SetNodeDataSize(int size) { FModel->SetNodeDataSize(size); }

  TTreeNode *AddChild(TTreeNode *parent, const QByteArray &data, const QStringList &texts) {
    return FModel->AddChild(parent, data, texts);
  }
  template <class T>
  TTreeNode *AddChild(TTreeNode *parent, const T &data, const QStringList &texts) {
    static_assert(std::is_trivially_copyable_v<T>, "node data is copied byte by byte");
    return FModel->AddChild(parent, QByteArray(reinterpret_cast<const char *>(&data), sizeof(T)),
                            texts);
  }
  template <class T>
  static T NodeData(const TTreeNode *node) {
    static_assert(std::is_trivially_copyable_v<T>, "node data is copied byte by byte");
    T value{};
    if (node)
      std::memcpy(&value, node->Data().constData(), qMin<size_t>(sizeof(T), node->Data().size()));
    return value;
  }

  void Clear();
  void BeginUpdate();
  void EndUpdate();
  int RootNodeCount() const { return FModel->TopLevelCount(); }
  TTreeNode *GetFirst() const { return FModel->GetFirst(); }
  TTreeNode *GetNext(const TTreeNode *node) const { return FModel->GetNext(node); }

  TTreeNode *FocusedNode() const;
  void SetFocusedNode(TTreeNode *node);
  // The node at the top of the visible rows.
  TTreeNode *TopNode() const;
  void SetTopNode(TTreeNode *node);
  bool Selected(const TTreeNode *node) const;
  void SetSelected(TTreeNode *node, bool selected);
  // Selects the nodes in one step (the selection grows by them).
  void SelectNodes(const std::vector<TTreeNode *> &nodes);
  // The selected nodes in tree order.
  std::vector<TTreeNode *> GetSelectedNodes() const;
  int SelectedCount() const;
  TTreeNode *GetFirstSelected() const;
  bool Expanded(const TTreeNode *node) const;
  void SetExpanded(TTreeNode *node, bool expanded);

  // Fired on every change of focus or selection (node: the focused one, or
  // nullptr), and by the tree state restore with nullptr.
  std::function<void(TTreeNode *node)> OnChange;
  void DoChange(TTreeNode *node);
  std::function<void()> OnBeforePaint, OnAfterPaint;

  static constexpr QRgb kStripeColor = 0xF6F6F6;

 protected:
  // End (and Ctrl+End) go to the real last row of a lazy list.
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  // Large selections repaint the visible rows instead of locating every
  // range.
  QRegion visualRegionForSelection(const QItemSelection &selection) const override;
  void paintEvent(QPaintEvent *e) override;
  void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

 private:
  void TrackSelection(const QItemSelection &selected, const QItemSelection &deselected);

  // Resizes a section without taking it for the user's choice.
  void ResizeSection(int column, int width);
  void QueueFit();

  TStringTreeModel *FModel;
  std::vector<int> FWidths;
  std::vector<bool> FUsersWidths;
  bool FResizing = false;
  bool FFitQueued = false;
  // The selected nodes, kept from the selection model's changes: painting
  // and the node routines ask here instead of searching its ranges.
  QSet<const TTreeNode *> FSelected;
};
