/*
 * Holds a tree of nodes in a Qt item model and shows it in a tree view that paints its own rows
 * and tracks its own selection. The model owns every node through unique_ptr: shown top-level
 * nodes sit in FRoots, while nodes added during an open update or a fetch wait in FPending until
 * Flush reports them to the view as one row insertion. A lazy list sets a row source, which the
 * view drives through canFetchMore/fetchMore in batches. The view mirrors the selection model into
 * FSelected so that painting and the node queries avoid searching ranges. It keeps designed and
 * user-chosen column widths apart and refits columns once per event-loop turn.
 */
#include "foundation/lists/StringTree.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>

// ---- TStringTreeModel ---------------------------------------------------------------

TStringTreeModel::TStringTreeModel(QObject *parent) : QAbstractItemModel(parent) {}

TStringTreeModel::~TStringTreeModel() = default;

// A reset rather than a column insert, since the column count bounds every index the view holds.
void TStringTreeModel::SetColumns(const std::vector<TTreeColumn> &columns) {
  beginResetModel();
  FColumns = columns;
  endResetModel();
}

void TStringTreeModel::SetColumnCaption(int column, const QString &caption) {
  if (column < 0 || column >= int(FColumns.size())) return;
  FColumns[size_t(column)].Caption = caption;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

const std::vector<std::unique_ptr<TTreeNode>> &TStringTreeModel::ChildrenOf(
    const TTreeNode *node) const {
  return node ? node->FChildren : FRoots;
}

// A top-level node's FIndex counts the pending nodes too, so it already equals its row once
// flushed: with 5 roots and 2 pending, the new node gets 7.
TTreeNode *TStringTreeModel::AddChild(TTreeNode *parent, const QByteArray &data,
                                      const QStringList &texts) {
  auto node = std::make_unique<TTreeNode>();
  node->FData = data;
  // Pads with zero bytes or cuts to the tree's size: with a size of 8, 12 bytes of data keep the
  // first 8 and 3 bytes gain 5 zeros.
  node->FData.resize(FNodeDataSize, '\0');
  node->FTexts = texts;
  node->FParent = parent;
  TTreeNode *added = node.get();
  if (!parent) {
    node->FIndex = int(FRoots.size() + FPending.size());
    // Once anything is pending, later nodes must queue behind it; inserting directly would put the
    // node at row FRoots.size() while its FIndex counts the pending ones.
    if (FUpdateCount > 0 || FFetching || !FPending.empty()) {
      FPending.push_back(std::move(node));
    } else {
      beginInsertRows(QModelIndex(), added->FIndex, added->FIndex);
      FRoots.push_back(std::move(node));
      endInsertRows();
    }
    return added;
  }
  node->FIndex = int(parent->FChildren.size());
  // The top-level ancestor decides whether the view knows this branch: a pending top-level node
  // has an FIndex at or past FRoots.size().
  const TTreeNode *top = parent;
  while (top->FParent) top = top->FParent;
  if (top->FIndex >= int(FRoots.size())) {
    // Below a node the view does not know yet.
    parent->FChildren.push_back(std::move(node));
  } else {
    // Valid here because the parent's top-level ancestor is already shown.
    beginInsertRows(IndexOf(parent), added->FIndex, added->FIndex);
    parent->FChildren.push_back(std::move(node));
    endInsertRows();
  }
  return added;
}

// Pads the texts with empty strings up to the column: with 2 texts, column 4 appends 3 before
// storing. No signal is sent for a pending node, since IndexOf gives no index for it.
void TStringTreeModel::SetText(TTreeNode *node, int column, const QString &text) {
  if (!node || column < 0) return;
  while (node->FTexts.size() <= column) node->FTexts << QString();
  node->FTexts[column] = text;
  const QModelIndex index = IndexOf(node, column);
  if (index.isValid()) emit dataChanged(index, index, {Qt::DisplayRole});
}

// Also drops the row source, so a lazy list stops fetching. All nodes are destroyed, so node
// pointers kept elsewhere no longer refer to live nodes.
void TStringTreeModel::Clear() {
  beginResetModel();
  FRoots.clear();
  FPending.clear();
  FRowSource = nullptr;
  endResetModel();
}

// Counts pending nodes as well, unlike rowCount, which reports only what the view knows.
int TStringTreeModel::TopLevelCount() const {
  return int(FRoots.size() + FPending.size());
}

// Indexes run through FRoots, then on into FPending; anything past both gives nullptr.
TTreeNode *TStringTreeModel::TopLevel(int i) const {
  if (i < 0) return nullptr;
  if (size_t(i) < FRoots.size()) return FRoots[size_t(i)].get();
  const size_t p = size_t(i) - FRoots.size();
  return p < FPending.size() ? FPending[p].get() : nullptr;
}

void TStringTreeModel::BeginUpdate() {
  ++FUpdateCount;
}

// An EndUpdate without an open update is ignored; only the outermost close flushes.
void TStringTreeModel::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) Flush();
}

// Reports all pending nodes as one block after the shown ones: with 10 roots and 3 pending, rows
// 10 to 12.
void TStringTreeModel::Flush() {
  if (FPending.empty()) return;
  const int first = int(FRoots.size());
  beginInsertRows(QModelIndex(), first, first + int(FPending.size()) - 1);
  FRoots.reserve(FRoots.size() + FPending.size());
  for (auto &node : FPending) FRoots.push_back(std::move(node));
  FPending.clear();
  endInsertRows();
}

// A batch size of 0 or less becomes 1.
void TStringTreeModel::SetRowSource(TRowSource source, int batchSize) {
  FRowSource = std::move(source);
  FBatchSize = qMax(1, batchSize);
}

// FFetching blocks re-entry while the source runs and makes AddChild queue the source's nodes in
// FPending. On an exception the source is dropped, the rows already added are shown, and the
// exception is passed on.
bool TStringTreeModel::FetchRows(bool all) {
  if (!FRowSource || FFetching) return false;
  FFetching = true;
  bool more = false;
  try {
    do {
      more = FRowSource(FBatchSize);
    } while (more && all);
  } catch (...) {
    FFetching = false;
    FRowSource = nullptr;
    Flush();
    throw;
  }
  FFetching = false;
  // Dropping an exhausted source makes canFetchMore and HasMoreRows false.
  if (!more) FRowSource = nullptr;
  // The view learns of the new rows in one step.
  Flush();
  return more;
}

bool TStringTreeModel::FetchBatch() {
  return FetchRows(false);
}

void TStringTreeModel::FetchAll() {
  FetchRows(true);
}

// Flushes first so that pending nodes are sorted too. Persistent indexes are remapped by node,
// because each index's internal pointer is its node.
void TStringTreeModel::SortTopLevel(
    const std::function<bool(const TTreeNode *, const TTreeNode *)> &less) {
  Flush();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::stable_sort(FRoots.begin(), FRoots.end(),
                   [&](const auto &a, const auto &b) { return less(a.get(), b.get()); });
  // Rows are read from FIndex, so renumbering must precede building the new indexes.
  for (size_t i = 0; i < FRoots.size(); ++i) FRoots[i]->FIndex = int(i);
  const QModelIndexList old = persistentIndexList();
  QModelIndexList moved;
  moved.reserve(old.size());
  for (const QModelIndex &index : old) {
    TTreeNode *node = NodeOf(index);
    moved << (node ? createIndex(node->FIndex, index.column(), node) : QModelIndex());
  }
  changePersistentIndexList(old, moved);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

TTreeNode *TStringTreeModel::GetFirst() const {
  return TopLevel(0);
}

// Walks in pre-order: first child, otherwise the next sibling of the node or of its nearest
// ancestor that has one. At top level, TopLevel(next) also reaches pending nodes and gives nullptr
// past the end.
TTreeNode *TStringTreeModel::GetNext(const TTreeNode *node) const {
  if (!node) return nullptr;
  if (!node->FChildren.empty()) return node->FChildren.front().get();
  while (node) {
    const TTreeNode *parent = node->FParent;
    const int next = node->FIndex + 1;
    if (parent) {
      if (next < int(parent->FChildren.size())) return parent->FChildren[size_t(next)].get();
    } else {
      return TopLevel(next);
    }
    node = parent;
  }
  return nullptr;
}

// Only a pending top-level node is refused. The internal pointer is the node itself, which NodeOf
// reads back.
QModelIndex TStringTreeModel::IndexOf(const TTreeNode *node, int column) const {
  if (!node) return {};
  if (!node->FParent && node->FIndex >= int(FRoots.size())) return {};  // not yet shown
  return createIndex(node->FIndex, column, const_cast<TTreeNode *>(node));
}

TTreeNode *TStringTreeModel::NodeOf(const QModelIndex &index) {
  return index.isValid() ? static_cast<TTreeNode *>(index.internalPointer()) : nullptr;
}

// Top-level rows come from FRoots alone, so pending nodes are invisible to the view until flushed.
QModelIndex TStringTreeModel::index(int row, int column, const QModelIndex &parent) const {
  if (row < 0 || column < 0 || column >= int(FColumns.size())) return {};
  const auto &children = ChildrenOf(NodeOf(parent));
  if (row >= int(children.size())) return {};
  return createIndex(row, column, children[size_t(row)].get());
}

// IndexOf(nullptr) gives the invalid root index for a top-level node.
QModelIndex TStringTreeModel::parent(const QModelIndex &child) const {
  const TTreeNode *node = NodeOf(child);
  return node ? IndexOf(node->FParent) : QModelIndex();
}

// Only column 0 carries children, as Qt's tree views expect.
int TStringTreeModel::rowCount(const QModelIndex &parent) const {
  if (parent.column() > 0) return 0;
  return int(ChildrenOf(NodeOf(parent)).size());
}

int TStringTreeModel::columnCount(const QModelIndex &) const {
  return int(FColumns.size());
}

bool TStringTreeModel::hasChildren(const QModelIndex &parent) const {
  return rowCount(parent) > 0;
}

// The hook is asked only for display and decoration. An invalid display answer falls back to the
// node's texts, while a decoration answer is returned as it is.
QVariant TStringTreeModel::data(const QModelIndex &index, int role) const {
  const TTreeNode *node = NodeOf(index);
  if (!node) return {};
  if (FGetData && (role == Qt::DisplayRole || role == Qt::DecorationRole)) {
    QVariant value = FGetData(node, index.column(), role);
    if (value.isValid() || role == Qt::DecorationRole) return value;
  }
  if (role == Qt::DisplayRole) return node->FTexts.value(index.column());
  if (role == Qt::TextAlignmentRole && index.column() < int(FColumns.size()))
    return QVariant::fromValue(FColumns[size_t(index.column())].Alignment);
  return {};
}

QVariant TStringTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(FColumns.size())) return {};
  const TTreeColumn &column = FColumns[size_t(section)];
  if (role == Qt::DisplayRole) return column.Caption;
  if (role == kColumnFixedRole) return column.Fixed;
  return {};
}

// Only the invisible root fetches more, and not while a fetch is running.
bool TStringTreeModel::canFetchMore(const QModelIndex &parent) const {
  return !parent.isValid() && FRowSource && !FFetching;
}

void TStringTreeModel::fetchMore(const QModelIndex &parent) {
  if (!parent.isValid()) FetchBatch();
}

// ---- TVirtualStringTree ---------------------------------------------------------------

TVirtualStringTree::TVirtualStringTree(QWidget *parent)
    : QTreeView(parent), FModel(new TStringTreeModel(this)) {
  // The model is owned by the view as its QObject child.
  setModel(FModel);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setFrameShape(QFrame::NoFrame);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  QHeaderView *head = header();
  head->setSectionsMovable(true);
  head->setSectionsClickable(true);
  head->setSortIndicatorShown(true);
  head->setSortIndicator(-1, Qt::AscendingOrder);
  head->setStretchLastSection(false);
  // Records every positive resize of a known column; only resizes outside ResizeSection and
  // SetColumnVisible mark the width as the user's.
  connect(head, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    if (size > 0 && logical >= 0 && size_t(logical) < FWidths.size()) {
      FWidths[size_t(logical)] = size;
      // Only the user drags a section; the list's own resizing is guarded.
      if (!FResizing) FUsersWidths[size_t(logical)] = true;
    }
  });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { DoChange(FocusedNode()); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection &selected, const QItemSelection &deselected) {
            TrackSelection(selected, deselected);
            DoChange(FocusedNode());
          });
  // The nodes are about to be destroyed, so the mirrored selection must not keep their pointers.
  connect(FModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] { FSelected.clear(); });
  // Columns are sized from the rows shown, not from every row of a long list.
  head->setResizeContentsPrecision(0);
  // Any of these signals may arrive many times in a row; QueueFit merges them into one fit.
  connect(FModel, &QAbstractItemModel::rowsInserted, this, &TVirtualStringTree::QueueFit);
  connect(FModel, &QAbstractItemModel::modelReset, this, &TVirtualStringTree::QueueFit);
  connect(FModel, &QAbstractItemModel::layoutChanged, this, &TVirtualStringTree::QueueFit);
  connect(FModel, &QAbstractItemModel::headerDataChanged, this, &TVirtualStringTree::QueueFit);
}

// The flag lets only one zero-time timer be pending, so a burst of changes costs one FitColumns on
// the next event-loop turn.
void TVirtualStringTree::QueueFit() {
  if (FFitQueued) return;
  FFitQueued = true;
  QTimer::singleShot(0, this, [this] {
    FFitQueued = false;
    FitColumns();
  });
}

TVirtualStringTree::~TVirtualStringTree() = default;

// Every column starts at its designed width and counts as sized by the list until the user or
// SetColumnWidth changes that.
void TVirtualStringTree::SetColumns(const std::vector<TTreeColumn> &columns) {
  FModel->SetColumns(columns);
  FWidths.clear();
  FUsersWidths.assign(columns.size(), false);
  for (size_t c = 0; c < columns.size(); ++c) {
    FWidths.push_back(columns[c].Width);
    ResizeSection(int(c), columns[c].Width);
  }
}

// The rollback restores the previous FResizing value, so nested guarded resizes stay guarded.
void TVirtualStringTree::ResizeSection(int column, int width) {
  const QScopedValueRollback<bool> resizing(FResizing, true);
  header()->resizeSection(column, width);
}

QString TVirtualStringTree::ColumnCaption(int column) const {
  return FModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

bool TVirtualStringTree::ColumnFixed(int column) const {
  return FModel->headerData(column, Qt::Horizontal, kColumnFixedRole).toBool();
}

bool TVirtualStringTree::ColumnVisible(int column) const {
  return column >= 0 && column < ColumnCount() && !header()->isSectionHidden(column);
}

void TVirtualStringTree::SetColumnVisible(int column, bool visible) {
  if (column < 0 || column >= ColumnCount() || visible == ColumnVisible(column)) return;
  const QScopedValueRollback<bool> resizing(FResizing, true);
  if (visible) {
    const int width = FWidths[size_t(column)];  // showing reports the header's own size
    header()->showSection(column);
    header()->resizeSection(column, width);
  } else {
    header()->hideSection(column);
  }
}

int TVirtualStringTree::ColumnPosition(int column) const {
  return header()->visualIndex(column);
}

// moveSection takes visual positions, hence the column's own visual index as the source.
void TVirtualStringTree::SetColumnPosition(int column, int position) {
  if (column < 0 || column >= ColumnCount() || position < 0 || position >= ColumnCount()) return;
  header()->moveSection(header()->visualIndex(column), position);
}

int TVirtualStringTree::ColumnWidth(int column) const {
  return column >= 0 && size_t(column) < FWidths.size() ? FWidths[size_t(column)] : 0;
}

// The width is raised to the header's minimum. The user flag comes from the designed width: with a
// designed width of 100, setting 100 lets the list size the column, while 140 counts as the user's
// choice.
void TVirtualStringTree::SetColumnWidth(int column, int width) {
  if (column < 0 || size_t(column) >= FWidths.size()) return;
  width = qMax(width, header()->minimumSectionSize());
  FWidths[size_t(column)] = width;
  FUsersWidths[size_t(column)] = width != FModel->Columns()[size_t(column)].Width;
  if (ColumnVisible(column)) ResizeSection(column, width);
}

bool TVirtualStringTree::ColumnWidthIsUsers(int column) const {
  return column >= 0 && size_t(column) < FUsersWidths.size() && FUsersWidths[size_t(column)];
}

// A column the list sizes itself saves its designed width, not the fitted one, so the next fit
// starts fresh.
int TVirtualStringTree::SavedColumnWidth(int column) const {
  if (column < 0 || size_t(column) >= FWidths.size()) return 0;
  return ColumnWidthIsUsers(column) ? FWidths[size_t(column)]
                                    : FModel->Columns()[size_t(column)].Width;
}

void TVirtualStringTree::FitColumns() {
  // Rows added inside an open update come with its end, and fit then.
  if (FModel->Updating()) return;
  QHeaderView *head = header();
  for (int c = 0; c < ColumnCount(); ++c) {
    if (!ColumnVisible(c) || ColumnFixed(c)) continue;
    if (ColumnCaption(c).trimmed().isEmpty()) {
      // A column without a caption (an icon, a filler) follows its values
      // once there are any.
      const int values = sizeHintForColumn(c);
      // Skips when the user sized it, when no shown row gives a width, or when the section already
      // has that width.
      if (ColumnWidthIsUsers(c) || values <= 0 || values == head->sectionSize(c)) continue;
      FWidths[size_t(c)] = qMax(values, head->minimumSectionSize());
      ResizeSection(c, FWidths[size_t(c)]);
      continue;
    }
    // The caption with its sort mark, as the header draws it.
    const int caption = head->sectionSizeHint(c);
    // A width too narrow for the column's own caption is no choice to keep
    // (a relic of an older layout, or a slip of the mouse): the list sizes
    // that column again.
    if (FWidths[size_t(c)] < caption) FUsersWidths[size_t(c)] = false;
    // For example, a caption hint of 80 with values up to 120 gives 120; a user width of 150
    // stays, since it is not below 80.
    const int width =
        ColumnWidthIsUsers(c) ? FWidths[size_t(c)] : qMax(caption, sizeHintForColumn(c));
    // Leaving an equal width alone avoids needless resize signals.
    if (width == head->sectionSize(c)) continue;
    FWidths[size_t(c)] = width;
    ResizeSection(c, width);
  }
}

// A sort indicator outside the columns, such as the -1 set in the constructor, reads as no sort
// column.
int TVirtualStringTree::SortColumn() const {
  const int column = header()->sortIndicatorSection();
  return column >= 0 && column < ColumnCount() ? column : -1;
}

void TVirtualStringTree::SetSortColumn(int column) {
  header()->setSortIndicator(column, header()->sortIndicatorOrder());
}

TSortDirection TVirtualStringTree::SortDirection() const {
  return header()->sortIndicatorOrder() == Qt::DescendingOrder ? sdDescending : sdAscending;
}

void TVirtualStringTree::SetSortDirection(TSortDirection direction) {
  header()->setSortIndicator(header()->sortIndicatorSection(),
                             direction == sdDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TVirtualStringTree::Clear() {
  FModel->Clear();
}

// Painting is turned off only when the outermost update opens and is turned back on with one
// repaint when it closes.
void TVirtualStringTree::BeginUpdate() {
  if (!FModel->Updating()) viewport()->setUpdatesEnabled(false);
  FModel->BeginUpdate();
}

void TVirtualStringTree::EndUpdate() {
  FModel->EndUpdate();
  if (!FModel->Updating()) {
    viewport()->setUpdatesEnabled(true);
    viewport()->update();
  }
}

TTreeNode *TVirtualStringTree::FocusedNode() const {
  return TStringTreeModel::NodeOf(currentIndex());
}

// Flushes so that a pending node has an index. NoUpdate moves the focus without changing the
// selection.
void TVirtualStringTree::SetFocusedNode(TTreeNode *node) {
  FModel->Flush();
  if (!node)
    selectionModel()->clearCurrentIndex();
  else
    selectionModel()->setCurrentIndex(FModel->IndexOf(node), QItemSelectionModel::NoUpdate);
}

// The point (1, 1) lies in the first visible row.
TTreeNode *TVirtualStringTree::TopNode() const {
  return TStringTreeModel::NodeOf(indexAt(QPoint(1, 1)));
}

void TVirtualStringTree::SetTopNode(TTreeNode *node) {
  FModel->Flush();
  if (node) scrollTo(FModel->IndexOf(node), QAbstractItemView::PositionAtTop);
}

// Each row's column-0 index yields its node; an out-of-range row yields nullptr, which the last
// step removes.
void TVirtualStringTree::TrackSelection(const QItemSelection &selected,
                                        const QItemSelection &deselected) {
  // Rows are selected whole (SelectRows), so a deselected row is no longer
  // selected.
  for (const QItemSelectionRange &range : deselected)
    for (int row = range.top(); row <= range.bottom(); ++row)
      FSelected.remove(TStringTreeModel::NodeOf(FModel->index(row, 0, range.parent())));
  for (const QItemSelectionRange &range : selected)
    for (int row = range.top(); row <= range.bottom(); ++row)
      FSelected.insert(TStringTreeModel::NodeOf(FModel->index(row, 0, range.parent())));
  FSelected.remove(nullptr);
}

bool TVirtualStringTree::Selected(const TTreeNode *node) const {
  return FSelected.contains(node);
}

// The Rows flag selects every column of the row, matching SelectRows.
void TVirtualStringTree::SetSelected(TTreeNode *node, bool selected) {
  FModel->Flush();
  const QModelIndex index = FModel->IndexOf(node);
  if (!index.isValid()) return;
  selectionModel()->select(
      index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                 QItemSelectionModel::Rows);
}

// Drops nodes without a valid index, sorts by parent then position, and merges each run of
// adjacent siblings into one range: indexes 3, 4, 5 and 9 under one parent give ranges 3 to 5 and
// 9. The "<=" also folds duplicates.
void TVirtualStringTree::SelectNodes(const std::vector<TTreeNode *> &nodes) {
  FModel->Flush();
  std::vector<TTreeNode *> sorted;
  sorted.reserve(nodes.size());
  for (TTreeNode *node : nodes)
    if (FModel->IndexOf(node).isValid()) sorted.push_back(node);
  if (sorted.empty()) return;
  std::sort(sorted.begin(), sorted.end(), [](const TTreeNode *a, const TTreeNode *b) {
    return a->Parent() != b->Parent() ? a->Parent() < b->Parent() : a->Index() < b->Index();
  });
  const int lastColumn = ColumnCount() - 1;
  QItemSelection selection;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1]->Parent() == sorted[i]->Parent() &&
           sorted[j + 1]->Index() <= sorted[j]->Index() + 1)
      ++j;
    selection.append(
        QItemSelectionRange(FModel->IndexOf(sorted[i], 0), FModel->IndexOf(sorted[j], lastColumn)));
    i = j + 1;
  }
  selectionModel()->select(selection, QItemSelectionModel::Select);
}

// When all selected nodes are top-level, sorting by index gives tree order directly. Otherwise the
// whole tree is walked in order, which visits every node.
std::vector<TTreeNode *> TVirtualStringTree::GetSelectedNodes() const {
  std::vector<TTreeNode *> nodes;
  nodes.reserve(size_t(FSelected.size()));
  bool flat = true;
  for (const TTreeNode *node : FSelected) {
    nodes.push_back(const_cast<TTreeNode *>(node));
    if (node->Parent()) flat = false;
  }
  if (flat) {
    std::sort(nodes.begin(), nodes.end(),
              [](const TTreeNode *a, const TTreeNode *b) { return a->Index() < b->Index(); });
    return nodes;
  }
  nodes.clear();
  for (TTreeNode *node = GetFirst(); node; node = GetNext(node))
    if (FSelected.contains(node)) nodes.push_back(node);
  return nodes;
}

// Builds the full sorted list only to count it.
int TVirtualStringTree::SelectedCount() const {
  return int(GetSelectedNodes().size());
}

TTreeNode *TVirtualStringTree::GetFirstSelected() const {
  const std::vector<TTreeNode *> nodes = GetSelectedNodes();
  return nodes.empty() ? nullptr : nodes.front();
}

bool TVirtualStringTree::Expanded(const TTreeNode *node) const {
  const QModelIndex index = FModel->IndexOf(node);
  return index.isValid() && isExpanded(index);
}

void TVirtualStringTree::SetExpanded(TTreeNode *node, bool expanded) {
  FModel->Flush();
  const QModelIndex index = FModel->IndexOf(node);
  if (index.isValid()) setExpanded(index, expanded);
}

void TVirtualStringTree::DoChange(TTreeNode *node) {
  if (OnChange) OnChange(node);
}

// Fetches every remaining row first, so the base moves to the true last row.
QModelIndex TVirtualStringTree::moveCursor(CursorAction cursorAction,
                                           Qt::KeyboardModifiers modifiers) {
  if (cursorAction == MoveEnd) FModel->FetchAll();
  return QTreeView::moveCursor(cursorAction, modifiers);
}

// Above 64 ranges the whole viewport is repainted instead of locating each range.
QRegion TVirtualStringTree::visualRegionForSelection(const QItemSelection &selection) const {
  constexpr qsizetype kManyRanges = 64;
  if (selection.size() > kManyRanges) return QRegion(viewport()->rect());
  return QTreeView::visualRegionForSelection(selection);
}

void TVirtualStringTree::paintEvent(QPaintEvent *e) {
  if (OnBeforePaint) OnBeforePaint();
  QTreeView::paintEvent(e);
  if (OnAfterPaint) OnAfterPaint();
}

void TVirtualStringTree::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
  // Drawn here rather than by the base, which asks the selection model
  // for every cell: with tens of thousands of selected ranges that search
  // would dominate every paint.
  const TTreeNode *node = TStringTreeModel::NodeOf(index);
  const bool selected = FSelected.contains(node);
  // The row rectangle spans the full viewport width, for the stripe and the focus frame.
  const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
  // Every second visible row (the second, fourth, ...) is striped unless
  // selected.
  const int height = qMax(1, option.rect.height());
  // For example, a scroll bar value of 10 with a row top of 60 and a height of 20 gives visual row
  // 13, which is striped.
  const int visualRow = verticalScrollBar()->value() + option.rect.top() / height;
  if (visualRow % 2 == 1 && !selected) painter->fillRect(row, QColor::fromRgb(kStripeColor));
  const bool focused =
      hasFocus() && currentIndex().isValid() && TStringTreeModel::NodeOf(currentIndex()) == node;
  int depth = 0;
  for (const TTreeNode *p = node ? node->Parent() : nullptr; p; p = p->Parent()) ++depth;
  // One indentation step per ancestor, plus one when roots are decorated: with an indentation of
  // 20, depth 1 and decorated roots, 40.
  const int indent = indentation() * (depth + (rootIsDecorated() ? 1 : 0));
  const QHeaderView *head = header();
  for (int visual = 0; visual < head->count(); ++visual) {
    const int logical = head->logicalIndex(visual);
    if (head->isSectionHidden(logical)) continue;
    QRect cell(head->sectionViewportPosition(logical), option.rect.top(),
               head->sectionSize(logical), option.rect.height());
    // Cells scrolled fully out of view are not painted.
    if (cell.right() < 0 || cell.left() > viewport()->width()) continue;
    const QModelIndex cellIndex = FModel->index(index.row(), logical, index.parent());
    QStyleOptionViewItem o = option;
    // The selected state comes from FSelected, not from the option the base passed in, and the
    // per-cell focus state is dropped in favour of the row frame.
    o.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    if (selected) o.state |= QStyle::State_Selected;
    if (visual == 0) {
      // The branch area is clipped to the first visible cell's width, and that cell's content
      // starts after it.
      const QRect branch(cell.left(), cell.top(), qMin(indent, cell.width()), cell.height());
      if (selected) painter->fillRect(branch, o.palette.brush(QPalette::Highlight));
      // A top-level node without children has nothing in its branch area.
      if (indent > 0 && node && (depth > 0 || node->ChildCount() > 0))
        drawBranches(painter, branch, index);
      cell.setLeft(cell.left() + indent);
    }
    o.rect = cell;
    itemDelegateForIndex(cellIndex)->paint(painter, o, cellIndex);
  }
  // One focus frame over the whole row, coloured to match a selected or plain background.
  if (focused) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = row;
    focus.backgroundColor = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
  }
}
