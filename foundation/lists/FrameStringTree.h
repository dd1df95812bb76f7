#pragma once
// TFrameStringTree: the base of the list frames (jobs, recipients, groups,
// journal, blacklist, clients).
//
//   +- pnlDebug (hidden; timings of the last load and paint)
//   +- vstStringTree | SplitterAction | pnlCommands (white, 145 pixels,
//                                        caption bar pnlActions on top)
//
// Descendants give the tree its columns and node data, put their buttons
// into CommandLayout(), fill the tree in LoadTree (querying FQZConnection,
// filtered by FSearchFilterValue and sorted by the header) and enable their
// actions in UpdateActions. Reloads asked for while the frame is disabled
// wait until SetActive(true). The window holding the frame posts the change
// notifications on to it (PostWindowMessage).
#include <QBasicTimer>
#include <QFrame>
#include <QString>

#include <functional>

#include "foundation/Notification.h"
#include "foundation/lists/StringTree.h"

class QAction;
class QLineEdit;
class QMenu;
class QSqlDatabase;
class QVBoxLayout;
class TGroupPanel;

// Accumulated milliseconds of one kind of work, for the debug panel.
struct TDbgTimer {
  quint32 FSum = 0;
  quint32 FInt = 0;
  void Clear() { FSum = 0; }
  void Start();
  void Stop();
  // "<seconds>:<milliseconds, three digits>"
  QString AsString() const;
};

class TFrameStringTree : public QFrame {
  Q_OBJECT
 public:
  explicit TFrameStringTree(QWidget *owner = nullptr);
  ~TFrameStringTree() override;

  // Keeps the connection, sets the language and hides an empty command
  // panel; restyles the command buttons.
  virtual void Initialize(QSqlDatabase *connection);
  virtual void SetLanguage(int language);
  // Enables the descendant's actions for the node (nullptr: none focused).
  virtual void UpdateActions(TTreeNode *node);
  // Fills the tree.
  virtual void LoadTree();
  // Repaints the tree and updates the actions for the focused node.
  virtual void RefreshView();

  // Loads now when the frame is enabled (after letting waiting events run);
  // otherwise queues the load for SetActive(true).
  void ReloadTree();
  // True: enables the frame, fills its parent, brings it to the front,
  // focuses the tree and runs a queued reload. False: disables it.
  void SetActive(bool active);
  void SetFocus();
  // Keeps the text and reloads 1000 ms after the last change (at once, on
  // the next turn of the event loop, when the text is empty).
  void SetSearchFilterValue(const QString &text);
  const QString &SearchFilterValue() const { return FSearchFilterValue; }
  // The focused node's data; nullptr when no node has the focus.
  const QByteArray *GetFocusedData() const;
  bool ReloadQueued() const { return FReloadQueued; }

  void LoadLayout(const QString &fileName, const QString &context);
  void SaveLayout(const QString &fileName, const QString &context);

  // Fired after every load.
  std::function<void(QObject *sender)> OnAfterLoadTree;

  // Where descendants put their command buttons (below the caption bar).
  QVBoxLayout *CommandLayout() const { return FCommandLayout; }

  QFrame *pnlDebug = nullptr;
  QLineEdit *edOpen = nullptr, *edInsert = nullptr, *edPaint = nullptr, *edRecords = nullptr;
  TVirtualStringTree *vstStringTree = nullptr;
  QWidget *SplitterAction = nullptr;
  TGroupPanel *pnlCommands = nullptr;
  TGroupPanel *pnlActions = nullptr;
  QMenu *pmStringTree = nullptr;
  QAction *acKeyInsert = nullptr, *acKeyReturn = nullptr, *acKeyDelete = nullptr,
          *acKeyRefresh = nullptr, *acDebug = nullptr, *acDblClick = nullptr, *acEditView = nullptr;

  TDbgTimer DbgTimerPaint, DbgTimerOpen, DbgTimerInsert;

 protected:
  // Every window message posted to the frame: the change notification goes
  // to HandleNotification with its 16-bit code.
  virtual void DefaultHandler(const TWindowMessage &message);
  // 0x2001 reloads, 0x2002 empties the tree, 0x3001 sets the language.
  virtual void HandleNotification(quint16 code, qint64 parameter);

  bool event(QEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;
  void timerEvent(QTimerEvent *e) override;

  bool FReloadQueued = true;
  QSqlDatabase *FQZConnection = nullptr;
  QString FSearchFilterValue;

 private:
  QBasicTimer FSearchTimer;  // the frame's timer 1
  QVBoxLayout *FCommandLayout = nullptr;
};
