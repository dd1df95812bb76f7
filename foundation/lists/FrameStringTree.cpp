/*
 * The base frame for lists: a tree, a hidden timing panel above it and a resizable command panel
 * to its right. The constructor routes key presses on the tree through an event filter to a fixed
 * set of QActions. It also connects F5, Refresh and header clicks to ReloadTree and hooks the
 * paint timer onto the tree's paint callbacks. ReloadTree defers itself while the frame is
 * disabled by setting FReloadQueued, and SetActive(true) runs the deferred load. The search filter
 * timer and the database notifications also end in ReloadTree. Posted window messages arrive as a
 * custom event and reach HandleNotification with their low 16 bits as the code.
 */
#include "foundation/lists/FrameStringTree.h"

#include <QAction>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/SystemTools.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/forms/QZVorlage.h"
#include "foundation/lists/ColumnEdit.h"
#include "foundation/lists/Layout.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kActions = {u"Aktionen"_s, u"Actions"_s, u"Acciónas"_s};
const TLangText kView = {u"Ansicht"_s, u"View"_s, u"Vista preliminar"_s};
constexpr int kCommandPanelWidth = 145;
constexpr int kSearchDelayMs = 1000;

// Milliseconds since the first call, cut to 32 bits. The static clock starts on first use.
quint32 TickCount() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return quint32(clock.elapsed());
}

// The bar between the tree and the command panel; dragging it changes the
// panel's width.
class TCommandSplitter : public QWidget {
 public:
  TCommandSplitter(QWidget *panel, QWidget *parent) : QWidget(parent), FPanel(panel) {
    // A 4-pixel bar showing the horizontal resize cursor.
    setFixedWidth(4);
    setCursor(Qt::SplitHCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent *e) override {
    FStartX = e->globalPosition().toPoint().x();
    FStartWidth = FPanel->width();
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    // The panel lies to the right of the bar, so dragging left widens it. Moving 30 pixels left
    // from a start width of 145 gives 175.
    const int width = FStartWidth - (e->globalPosition().toPoint().x() - FStartX);
    // Keeps at least 20 pixels of the parent for the tree. SetCommandPanelWidth then raises the
    // value to the panel's minimum size hint if needed.
    SetCommandPanelWidth(FPanel, qBound(0, width, qMax(0, parentWidget()->width() - 20)));
  }

 private:
  QWidget *FPanel;
  int FStartX = 0, FStartWidth = 0;
};

QAction *NewAction(QObject *owner, const char *name, const QString &text) {
  auto *action = new QAction(text, owner);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

}  // namespace

void TDbgTimer::Start() {
  FInt = TickCount();
}

void TDbgTimer::Stop() {
  // Unsigned subtraction still gives the right span across a 32-bit wrap of TickCount. Spans add
  // up until Clear.
  FSum += TickCount() - FInt;
}

QString TDbgTimer::AsString() const {
  // FSum 1234 gives "1:234" and FSum 5 gives "0:005".
  return u"%1:%2"_s.arg(FSum / 1000).arg(FSum % 1000, 3, 10, QLatin1Char('0'));
}

TFrameStringTree::TFrameStringTree(QWidget *owner) : QFrame(owner) {
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  pnlDebug = new QFrame(this);
  pnlDebug->setObjectName(u"pnlDebug"_s);
  auto *debugLayout = new QHBoxLayout(pnlDebug);
  // Each label and read-only field pair is created through a pointer to its member, so one loop
  // fills all four fields.
  for (auto [edit, caption] : {std::pair{&edOpen, "Open"}, std::pair{&edInsert, "Insert"},
                               std::pair{&edPaint, "Paint"}, std::pair{&edRecords, "Records"}}) {
    debugLayout->addWidget(new QLabel(QString::fromLatin1(caption), pnlDebug));
    *edit = new QLineEdit(pnlDebug);
    (*edit)->setReadOnly(true);
    debugLayout->addWidget(*edit);
  }
  // Stays hidden until acDebug toggles it.
  pnlDebug->hide();
  outer->addWidget(pnlDebug);

  auto *row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  outer->addLayout(row, 1);

  vstStringTree = new TVirtualStringTree(this);
  vstStringTree->setObjectName(u"vstStringTree"_s);
  vstStringTree->setFont(QFont(u"Verdana"_s, 8));
  row->addWidget(vstStringTree, 1);

  pnlCommands = new TGroupPanel(this);
  pnlCommands->setObjectName(u"pnlCommands"_s);
  pnlCommands->SetColor(Qt::white);
  // Starts at 145 pixels, or wider if the panel's controls need more.
  SetCommandPanelWidth(pnlCommands, kCommandPanelWidth);
  SplitterAction = new TCommandSplitter(pnlCommands, this);
  SplitterAction->setObjectName(u"SplitterAction"_s);
  row->addWidget(SplitterAction);
  row->addWidget(pnlCommands);
  FCommandLayout = new QVBoxLayout(pnlCommands);
  FCommandLayout->setContentsMargins(0, 0, 0, 0);
  FCommandLayout->setSpacing(2);
  pnlActions = new TGroupPanel(pnlCommands);
  pnlActions->setObjectName(u"pnlActions"_s);
  pnlActions->SetColor(QColor(0xD3, 0xD3, 0xD3));
  pnlActions->setFixedHeight(20);
  FCommandLayout->addWidget(pnlActions);
  FCommandLayout->addStretch(1);

  acKeyInsert = NewAction(this, "acKeyInsert", u"Neu"_s);
  acKeyReturn = NewAction(this, "acKeyReturn", u"Bearbeiten"_s);
  acKeyDelete = NewAction(this, "acKeyDelete", u"Löschen"_s);
  acKeyRefresh = NewAction(this, "acKeyRefresh", u"Refresh"_s);
  acDebug = NewAction(this, "acDebug", u"Debug"_s);
  // Has no text; a double click on the tree triggers it.
  acDblClick = NewAction(this, "acDblClick", QString());
  acEditView = NewAction(this, "acEditView", LangStr(kView));
  connect(acKeyRefresh, &QAction::triggered, this, [this] { ReloadTree(); });
  connect(acDebug, &QAction::triggered, this,
          [this] { pnlDebug->setVisible(pnlDebug->isHidden()); });
  connect(acEditView, &QAction::triggered, this, [this] { ShowColumnEditor(vstStringTree); });

  pmStringTree = new QMenu(this);
  pmStringTree->setObjectName(u"pmStringTree"_s);
  pmStringTree->addAction(acEditView);
  connect(vstStringTree, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
    // The signal gives a position in the viewport's coordinates, so it is mapped from the
    // viewport.
    pmStringTree->popup(vstStringTree->viewport()->mapToGlobal(pos));
  });

  // Key presses on the tree become actions, and layout requests on the command panel re-fit its
  // width.
  vstStringTree->installEventFilter(this);
  pnlCommands->installEventFilter(this);
  vstStringTree->OnChange = [this](TTreeNode *node) { UpdateActions(node); };
  // Clear comes before Start, so the paint field shows the last paint alone, not a running sum.
  vstStringTree->OnBeforePaint = [this] {
    DbgTimerPaint.Clear();
    DbgTimerPaint.Start();
  };
  vstStringTree->OnAfterPaint = [this] {
    DbgTimerPaint.Stop();
    if (pnlDebug->isVisible()) edPaint->setText(DbgTimerPaint.AsString());
  };
  connect(vstStringTree, &QAbstractItemView::doubleClicked, acDblClick, &QAction::trigger);
  // A header click reloads, so LoadTree runs again under the header's current sort.
  connect(vstStringTree->header(), &QHeaderView::sectionClicked, this, [this] { ReloadTree(); });
  SetLanguage(CurrentLanguage);
}

TFrameStringTree::~TFrameStringTree() = default;

void TFrameStringTree::Initialize(QSqlDatabase *connection) {
  FQZConnection = connection;
  SetLanguage(CurrentLanguage);
  bool onlyCaption = true;
  // Only direct children count. When pnlActions is the only one, nothing has been added, so
  // descendants must add their buttons before calling Initialize.
  for (QWidget *child : pnlCommands->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
    if (child != pnlActions) onlyCaption = false;
  if (onlyCaption) {
    pnlCommands->hide();
    SplitterAction->hide();
  }
  StyleCommandButtons(pnlCommands);
  // Wide enough for the captions of the language.
  SetCommandPanelWidth(pnlCommands, pnlCommands->width());
}

void TFrameStringTree::SetLanguage(int) {
  pnlActions->SetCaption(LangStr(kActions));
  acEditView->setText(LangStr(kView));
}

void TFrameStringTree::UpdateActions(TTreeNode *) {}

void TFrameStringTree::LoadTree() {}

void TFrameStringTree::RefreshView() {
  vstStringTree->viewport()->update();
  UpdateActions(vstStringTree->FocusedNode());
}

void TFrameStringTree::ReloadTree() {
  // WA_ForceDisabled is set only when the frame itself is disabled, as SetActive(false) does, not
  // when a parent is disabled.
  if (testAttribute(Qt::WA_ForceDisabled)) {
    FReloadQueued = true;
    return;
  }
  ProcessPendingMessages();
  LoadTree();
  if (OnAfterLoadTree) OnAfterLoadTree(this);
  // FReloadQueued starts out true, so the first SetActive(true) always loads the tree.
  FReloadQueued = false;
}

void TFrameStringTree::SetActive(bool active) {
  if (!active) {
    setEnabled(false);
    return;
  }
  setEnabled(true);
  // The frame fills its parent only when the parent has no layout to place it.
  if (QWidget *parent = parentWidget(); parent && !parent->layout()) setGeometry(parent->rect());
  raise();
  SetFocus();
  if (FReloadQueued) ReloadTree();
}

void TFrameStringTree::SetFocus() {
  vstStringTree->setFocus();
}

void TFrameStringTree::SetSearchFilterValue(const QString &text) {
  FSearchFilterValue = text;
  FSearchTimer.stop();
  // Stopping and restarting resets the delay on every change, so only the last change in a burst
  // of typing reloads.
  FSearchTimer.start(text.isEmpty() ? 0 : kSearchDelayMs, Qt::PreciseTimer, this);
}

const QByteArray *TFrameStringTree::GetFocusedData() const {
  const TTreeNode *node = vstStringTree->FocusedNode();
  return node ? &node->Data() : nullptr;
}

void TFrameStringTree::LoadLayout(const QString &fileName, const QString &context) {
  LoadTreeLayout(vstStringTree, pnlCommands, fileName, context);
}

void TFrameStringTree::SaveLayout(const QString &fileName, const QString &context) {
  SaveTreeLayout(vstStringTree, pnlCommands, fileName, context);
}

void TFrameStringTree::DefaultHandler(const TWindowMessage &message) {
  if (message.Msg == NotificationMessage)
    HandleNotification(quint16(message.WParam & 0xFFFF), message.LParam);
}

void TFrameStringTree::HandleNotification(quint16 code, qint64) {
  switch (code) {
    case ncDatabaseOpened:
      ReloadTree();
      break;
    case ncDatabaseClosed:
      vstStringTree->BeginUpdate();
      vstStringTree->Clear();
      vstStringTree->EndUpdate();
      break;
    case ncSettingsChanged:
      // Re-applies the language; update repaints the panel.
      SetLanguage(CurrentLanguage);
      pnlCommands->update();
      break;
    default:
      break;
  }
}

bool TFrameStringTree::event(QEvent *e) {
  if (e->type() == TWindowMessageEvent::EventType()) {
    DefaultHandler(static_cast<TWindowMessageEvent *>(e)->Message);
    // The message event is consumed here and never reaches QFrame.
    return true;
  }
  return QFrame::event(e);
}

void TFrameStringTree::timerEvent(QTimerEvent *e) {
  // Only the search timer is handled here. It stops itself, so each start gives exactly one
  // reload.
  if (e->timerId() == FSearchTimer.timerId()) {
    FSearchTimer.stop();
    ReloadTree();
    return;
  }
  QFrame::timerEvent(e);
}

bool TFrameStringTree::eventFilter(QObject *watched, QEvent *e) {
  // A caption changed (the language, a descendant's texts): the panel
  // follows what its controls need.
  if (watched == pnlCommands && e->type() == QEvent::LayoutRequest)
    SetCommandPanelWidth(pnlCommands, pnlCommands->width());
  if (watched == vstStringTree && e->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(e);
    // Only Ctrl, Alt and Shift count. A keypad Enter carries the keypad modifier, and masking it
    // out still lets that Enter match Key_Enter.
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QAction *action = nullptr;
    if (key->key() == Qt::Key_F5 && mods == Qt::NoModifier) action = acKeyRefresh;
    // Ctrl+Alt+S toggles the timing panel.
    if (key->key() == Qt::Key_S && mods == (Qt::ControlModifier | Qt::AltModifier))
      action = acDebug;
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier)
      action = acKeyReturn;
    if (key->key() == Qt::Key_Delete && mods == Qt::NoModifier) action = acKeyDelete;
    if (key->key() == Qt::Key_Insert && mods == Qt::NoModifier) action = acKeyInsert;
    // Once matched, the key is swallowed whether or not the action is enabled, so the tree never
    // sees these keys.
    if (action) {
      action->trigger();  // does nothing while the action is disabled
      return true;
    }
  }
  // All other events go on as usual.
  return QFrame::eventFilter(watched, e);
}
