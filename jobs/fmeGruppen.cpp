/*
 * Group administration: a list frame with one row per group, plus a modal dialog that hosts it so
 * the user can pick a group. Each row's node stores only the group id; every displayed cell is
 * fetched on demand through a data hook that locates the group and counts its members through two
 * table providers. New, edit and delete only change the database and then broadcast notifications;
 * HandleNotification reacts to them by reloading, refreshing or reselecting. The dialog connects
 * and loads the frame on its first show and saves layout and window rectangle on hide. ShowGroups
 * runs it modally and returns the chosen id through SelGru.
 */
#include "jobs/fmeGruppen.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/db/ColumnTexts.h"
#include "core/db/TableProviders.h"
#include "foundation/Exceptions.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Notification.h"
#include "foundation/Status.h"
#include "foundation/StringTools.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/lists/CommandButton.h"
#include "foundation/lists/TreeState.h"

using namespace Qt::StringLiterals;

namespace {

// Column 0 holds the hidden id, 1 the title, 2 to 5 the member, fax, SMS and mail counts; 6 and 7
// stay hidden and CellData answers them with a placeholder.
constexpr int kColumnCount = 8;

// The default name for a new group; %1 receives the current time as yyyy-MM-dd HH:mm:ss.
const TLangText kProposal = {u"Gruppe vom %1"_s, u"group dated %1"_s, u"Grupo del %1"_s};
const TLangText kNewGroup = {u"Neue Gruppe"_s, u"New group"_s, u"Grupo nuevo"_s};
const TLangText kEditGroup = {u"Gruppe ändern"_s, u"Edit group"_s, u"Editar grupo"_s};
const TLangText kExists = {u"Eine Gruppe mit dem Namen %1 existiert bereits."_s,
                           u"a group named %1 already exists"_s,
                           u"Ya existe un grupo llamado %1"_s};
const TLangText kAskDeleteOne = {
    u"Soll die Gruppe mit allen dazugehörigen Empfängern wirklich gelöscht werden?"_s,
    u"Delete group with all members?"_s, u"¿Desea eliminar el grupo y todos sus miembros?"_s};
// acDeleteExecute picks this text over kAskDeleteOne when more than one group is selected.
const TLangText kAskDeleteMany = {
    u"Sollen die ausgwählten Gruppen mit allen dazugehörigen Empfängern wirklich gelöscht "
    u"werden?"_s,
    u"Delete selected groups with all members?"_s,
    u"¿Desea eliminar los grupos seleccionados y todos sus miembros?"_s};
const TLangText kDeleteTitle = {u"Gruppe löschen"_s, u"Delete group"_s, u"Eliminar grupo"_s};
// The failed group names are joined with \r, so each one appears on its own line below the
// heading.
const TLangText kDeleteFailed = {u"Diese Gruppen ließen sich nicht löschen:\r%1"_s,
                                 u"These groups could not be deleted:\r%1"_s,
                                 u"No se pudieron eliminar estos grupos:\r%1"_s};
const TLangText kTooLong = {u"Der Name einer Gruppe darf höchstens %1 Zeichen lang sein."_s,
                            u"A group name may be at most %1 characters long."_s,
                            u"El nombre de un grupo puede tener como máximo %1 caracteres."_s};
const TLangText kCaption = {u"Gruppen"_s, u"Group administration"_s, u"Grupos"_s};
const TLangText kSelect = {u"Wählen"_s, u"Select"_s, u"Seleccionar"_s};
const TLangText kClose = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};

// The column's declared length.
constexpr int kGroupTitleLength = 30;

}  // namespace

// Constructs the frame; every cell of the tree is filled on demand by CellData.
TFrameGruppen::TFrameGruppen(QWidget *owner)
    : TFrameStringTree(owner),
      FGruppenProvider(std::make_unique<TGruppenProvider>()),
      FEmpfaengerProvider(std::make_unique<TEmpfaengerProvider>()) {
  setObjectName(u"FrameGruppen"_s);
  // Each node carries only a 32-bit group id, which IdOf reads back; titles and counts are never
  // cached in the node.
  vstStringTree->SetNodeDataSize(sizeof(std::int32_t));
  std::vector<TTreeColumn> columns(kColumnCount);
  columns[0].Fixed = true;
  columns[1].Width = 150;
  // Columns 2 to 5 show numbers, so they are right-aligned and narrower than the title.
  for (int i = 2; i <= 5; ++i) {
    columns[i].Width = 70;
    columns[i].Alignment = Qt::AlignRight | Qt::AlignVCenter;
  }
  vstStringTree->SetColumns(columns);
  for (int i : {0, 6, 7}) vstStringTree->SetColumnVisible(i, false);
  vstStringTree->setRootIsDecorated(false);
  // Extended selection lets delete act on many groups, while UpdateActions allows edit for exactly
  // one.
  vstStringTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The sort mark sits on the title, and LoadTree orders by title in whichever direction the mark
  // shows.
  vstStringTree->SetSortColumn(1);
  // Every cell the model displays goes through CellData; the destructor removes this hook again.
  vstStringTree->Model()->SetDataHook(
      [this](const TTreeNode *node, int column, int role) { return CellData(node, column, role); });

  struct TItem {
    QAction **action;
    QToolButton **button;
    const char *name;
    const char *buttonName;
    QString caption;
  };
  // Each entry creates one action and the command button that triggers it.
  const TItem items[] = {{&acNew, &mbNew, "acNew", "mbNew", u"Neu"_s},
                         {&acEdit, &mbEdit, "acEdit", "mbEdit", u"Bearbeiten"_s},
                         {&acDelete, &mbDelete, "acDelete", "mbDelete", u"Löschen"_s}};
  for (const TItem &item : items) {
    *item.action = new QAction(item.caption, this);
    (*item.action)->setObjectName(QString::fromLatin1(item.name));
    *item.button = new TCommandButton(pnlCommands);
    (*item.button)->setObjectName(QString::fromLatin1(item.buttonName));
    (*item.button)->setDefaultAction(*item.action);
    (*item.button)->setToolButtonStyle(Qt::ToolButtonTextOnly);
    (*item.button)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Inserting at count - 1 keeps whatever item already ends the command layout in last place.
    CommandLayout()->insertWidget(CommandLayout()->count() - 1, *item.button);
  }
  // This action gets no button; only a caller that triggers it runs the recount.
  acUpdateCounters = new QAction(u"acUpdateCounters"_s, this);
  acUpdateCounters->setObjectName(u"acUpdateCounters"_s);
  connect(acNew, &QAction::triggered, this, &TFrameGruppen::acNewExecute);
  connect(acEdit, &QAction::triggered, this, &TFrameGruppen::acEditExecute);
  connect(acDelete, &QAction::triggered, this, &TFrameGruppen::acDeleteExecute);
  connect(acUpdateCounters, &QAction::triggered, this, &TFrameGruppen::acUpdateCountersExecute);
  connect(acKeyInsert, &QAction::triggered, this, &TFrameGruppen::acNewExecute);
  // The Delete key does nothing unless at least one group is selected, so no empty confirmation
  // appears.
  connect(acKeyDelete, &QAction::triggered, this, [this] {
    if (acDelete->isEnabled()) acDeleteExecute();
  });
  SetLanguage(CurrentLanguage);
  // With nothing selected yet, this disables edit and delete.
  UpdateActions(nullptr);
}

TFrameGruppen::~TFrameGruppen() {
  // The hook captures this; removing it first keeps the model from calling CellData while the
  // frame and its providers are being destroyed.
  vstStringTree->Model()->SetDataHook({});
}

void TFrameGruppen::Initialize(QSqlDatabase *connection) {
  TFrameStringTree::Initialize(connection);
  // With a null connection the providers keep their previous connection, and LoadTree then checks
  // whether it is open.
  if (connection) {
    FGruppenProvider->SetQZConnection(*connection);
    FEmpfaengerProvider->SetQZConnection(*connection);
  }
}

void TFrameGruppen::SetLanguage(int language) {
  TFrameStringTree::SetLanguage(language);
  // Only the visible data columns 1 to 5 get captions; the hidden columns get an empty text.
  for (int i = 0; i < kColumnCount; ++i)
    vstStringTree->Model()->SetColumnCaption(i,
                                             i >= 1 && i <= 5 ? GetGruppenCaption(i) : QString());
}

// The node is ignored: only the number of selected rows decides which actions are enabled.
void TFrameGruppen::UpdateActions(TTreeNode *) {
  const int count = vstStringTree->SelectedCount();
  acEdit->setEnabled(count == 1);
  acDelete->setEnabled(count >= 1);
}

std::int32_t TFrameGruppen::IdOf(const TTreeNode *node) const {
  return TVirtualStringTree::NodeData<std::int32_t>(node);
}

// -1 means no focused row; the dialog treats any value of 0 or more as a choice.
std::int32_t TFrameGruppen::SelectedGrpId() const {
  const TTreeNode *node = vstStringTree->FocusedNode();
  return node ? IdOf(node) : -1;
}

// The selection is cleared even when no row has this id; only the first matching row is selected
// and focused.
void TFrameGruppen::SetSelectedGrpId(std::int32_t grpId) {
  vstStringTree->clearSelection();
  for (TTreeNode *n = vstStringTree->GetFirst(); n; n = vstStringTree->GetNext(n)) {
    if (IdOf(n) != grpId) continue;
    vstStringTree->SetSelected(n, true);
    vstStringTree->SetFocusedNode(n);
    break;
  }
}

void TFrameGruppen::LoadTree() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The destructor restores the wait cursor on every return path, including the early one below.
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restoreCursor;
  // Without an open connection the list is emptied instead of queried.
  if (!FGruppenProvider->QZConnection().isOpen()) {
    vstStringTree->Clear();
    return;
  }
  // Whatever column carries the sort mark, the list is ordered by title.
  const QString sql = u"select %1 from %2 order by %3 %4"_s.arg(
      u"GpId"_s, u"QZPGRUPPEN"_s, u"GpTitel"_s,
      vstStringTree->SortDirection() == sdDescending ? u"DESC"_s : u"ASC"_s);
  DbgTimerOpen.Clear();
  DbgTimerOpen.Start();
  // The ids are read through a second provider on the same connection and copied out before the
  // tree is touched, and both providers are closed before the rebuild.
  TGruppenProvider list(FGruppenProvider->QZConnection());
  list.Select(sql);
  std::vector<std::int32_t> ids;
  {
    TSqlDataSet &table = list.Table();
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.Value(0).toInt());
  }
  list.Close();
  DbgTimerOpen.Stop();
  FGruppenProvider->Close();
  // The state is captured before Clear and reapplied once the new nodes are flushed, so the
  // rebuild keeps it across the reload.
  TTreeStateList state;
  SaveTreeState(state, vstStringTree);
  DbgTimerInsert.Clear();
  DbgTimerInsert.Start();
  vstStringTree->BeginUpdate();
  vstStringTree->Clear();
  // Top-level nodes only, each carrying one group id; the texts come later from CellData.
  for (std::int32_t id : ids) vstStringTree->AddChild(nullptr, id, {});
  vstStringTree->Model()->Flush();
  RestoreTreeState(state, vstStringTree);
  vstStringTree->EndUpdate();
  DbgTimerInsert.Stop();
  // These fields show the query time, the insert time and the number of groups loaded.
  edOpen->setText(DbgTimerOpen.AsString());
  edInsert->setText(DbgTimerInsert.AsString());
  edRecords->setText(QString::number(ids.size()));
  UpdateActions(vstStringTree->FocusedNode());
}

// Answers only the display role. Each call locates the group by its id and, for columns 2 to 5,
// runs a count for that id: group 7 in column 3 shows CountFaxEmpfaenger(7) as decimal text. A
// closed connection, a missing row or an EMerowinError all show "deleted" instead of failing.
QVariant TFrameGruppen::CellData(const TTreeNode *node, int column, int role) {
  if (role != Qt::DisplayRole) return {};
  const std::int32_t id = IdOf(node);
  bool found = false;
  try {
    found = FGruppenProvider->QZConnection().isOpen() && FGruppenProvider->Locate(id);
    if (!found) return u"deleted"_s;
    switch (column) {
      case 0:
        return QString::number(id);
      case 1:
        return FGruppenProvider->RecName();
      case 2:
        return QString::number(FEmpfaengerProvider->CountGroupMembers(id));
      case 3:
        return QString::number(FEmpfaengerProvider->CountFaxEmpfaenger(id));
      case 4:
        return QString::number(FEmpfaengerProvider->CountSMSEmpfaenger(id));
      case 5:
        return QString::number(FEmpfaengerProvider->CountMailEmpfaenger(id));
      default:
        return u"data"_s;
    }
  } catch (const EMerowinError &) {
    return u"deleted"_s;
  }
}

// Asks through the OnInputBox seam when one is set, otherwise through the input box; either way
// input is capped at the column length of 30.
QString TFrameGruppen::Ask(const QString &prompt, const QString &proposal) {
  if (OnInputBox) return OnInputBox(prompt, proposal, kGroupTitleLength);
  return InputBoxEx(prompt, proposal, kGroupTitleLength, 0);
}

// Repeats the prompt until the user cancels with an empty title or the insert runs. A title longer
// than 30 characters or one that already exists shows an error and asks again with the typed text
// as the proposal. A failed insert ends silently.
void TFrameGruppen::acNewExecute() {
  const QDateTime now = Clock ? Clock() : QDateTime::currentDateTime();
  QString proposal = LangStr(kProposal).arg(now.toString(u"yyyy-MM-dd HH:mm:ss"_s));
  for (;;) {
    const QString title = Ask(LangStr(kNewGroup), proposal);
    if (title.isEmpty()) return;
    if (title.size() > kGroupTitleLength) {
      MsgBox(MB_ICONERROR, LangStr(kTooLong).arg(kGroupTitleLength));
      proposal = title;
      continue;
    }
    if (FGruppenProvider->GroupExists(title)) {
      MsgBox(MB_ICONERROR, LangStr(kExists).arg(title));
      proposal = title;
      continue;
    }
    if (!FGruppenProvider->InsertNew(title)) return;
    const std::int32_t id = FGruppenProvider->RecId();
    // ncGroupCreated makes the frames reload, and ncGroupSelect then focuses the new id in the
    // rebuilt list.
    BroadcastNotification(ncGroupCreated, 0);
    BroadcastNotification(ncGroupSelect, id);
    return;
  }
}

// Renames the focused group in one pass with no re-prompt. Keeping the same name, or an empty
// answer, does nothing, so an unchanged title never trips the duplicate check.
void TFrameGruppen::acEditExecute() {
  const TTreeNode *node = vstStringTree->FocusedNode();
  if (!node) return;
  const std::int32_t id = IdOf(node);
  if (!FGruppenProvider->Locate(id)) return;
  const QString current = FGruppenProvider->RecName();
  const QString title = Ask(LangStr(kEditGroup), current);
  if (title.isEmpty() || title == current) return;
  if (title.size() > kGroupTitleLength) {
    MsgBox(MB_ICONERROR, LangStr(kTooLong).arg(kGroupTitleLength));
    return;
  }
  if (FGruppenProvider->GroupExists(title)) {
    MsgBox(MB_ICONERROR, LangStr(kExists).arg(title));
    return;
  }
  if (FGruppenProvider->SetGroupname(id, title)) BroadcastNotification(ncGroupChanged, 0);
}

// Asks once, then deletes each selected group, stepping a status window per group. A group that
// Find no longer sees is skipped without error. Failures are collected by title, or by id when the
// title was never read, and reported together.
void TFrameGruppen::acDeleteExecute() {
  const std::vector<TTreeNode *> nodes = vstStringTree->GetSelectedNodes();
  const int n = int(nodes.size());
  if (n == 0) return;
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(n == 1 ? kAskDeleteOne : kAskDeleteMany)) != IDYES)
    return;
  // The ids are copied before any deletion starts.
  std::vector<std::int32_t> ids;
  for (const TTreeNode *node : nodes) ids.push_back(IdOf(node));
  IStatus *status = CreateStatus(LangStr(kDeleteTitle), QString(), 0, n, false, CurrentLanguage);
  QStringList failed;
  for (std::int32_t id : ids) {
    QString title;
    try {
      if (FGruppenProvider->Find(id)) {
        title = FGruppenProvider->RecName();
        StatusMessage(status, title);
        // The group and its members go in one transaction: a group that
        // fails stays whole.
        FGruppenProvider->Close();
        if (!FGruppenProvider->DeleteGroup(id)) failed << title;
      }
    } catch (const EMerowinError &) {
      failed << (title.isEmpty() ? QString::number(id) : title);
    }
    StatusStep(status, 1);
  }
  StatusClose(status);
  FGruppenProvider->Close();
  if (!failed.isEmpty()) MsgBox(MB_ICONERROR, LangStr(kDeleteFailed).arg(failed.join(u"\r"_s)));
  // Sent even when some or all deletions failed, so every frame reloads to what is really stored.
  BroadcastNotification(ncGroupDeleted, 0);
}

// Reads all ids and titles first and closes that query, then recomputes the stored counters one
// group at a time with a status step for each.
void TFrameGruppen::acUpdateCountersExecute() {
  if (!FGruppenProvider->QZConnection().isOpen()) return;
  TGruppenProvider all(FGruppenProvider->QZConnection());
  all.SelectRecords(u"GpId,GpTitel"_s);
  std::vector<std::pair<std::int32_t, QString>> groups;
  {
    TSqlDataSet &t = all.Table();
    for (t.First(); !t.Eof(); t.Next())
      groups.emplace_back(t.Value(0).toInt(), t.Value(1).toString());
  }
  all.Close();
  IStatus *status = CreateStatus(u"Gruppenmitglieder zählen"_s, QString(), 0, int(groups.size()),
                                 false, CurrentLanguage);
  for (const auto &[id, title] : groups) {
    StatusMessage(status, title);
    UpdateGroupCounters(FGruppenProvider->QZConnection(), id);
    StatusStep(status, 1);
  }
  StatusClose(status);
}

// A created group reloads the list and a deleted one reloads the tree; a rename closes the
// provider and refreshes the view so cells are located again. A select notification carries the
// group id in parameter. The base class then handles every code as well.
void TFrameGruppen::HandleNotification(quint16 code, qint64 parameter) {
  switch (code) {
    case ncGroupCreated:
      LoadTree();
      break;
    case ncGroupChanged:
      FGruppenProvider->Close();
      RefreshView();
      break;
    case ncGroupDeleted:
      ReloadTree();
      break;
    case ncGroupSelect:
      SetSelectedGrpId(std::int32_t(parameter));
      break;
    default:
      break;
  }
  TFrameStringTree::HandleNotification(code, parameter);
}

// ---- The dialog -------------------------------------------------------------------------

TfrmGruppen::TfrmGruppen(QWidget *owner, TQZIniFile *ini, QSqlDatabase *connection)
    : TfrmQZVorlage(owner), FIniFile(ini), FConnection(connection) {
  setObjectName(u"frmGruppen"_s);
  SetMaximizeIcon(true);
  resize(620, 440);
  lblCaption = AddTitleLabel(u"lblCaption"_s);
  FFrameGruppen = new TFrameGruppen(pnlRight);
  RightLayout()->addWidget(FFrameGruppen, 1);
  // The dialog filters the list's key events, so it sees Enter before the list does.
  FFrameGruppen->vstStringTree->installEventFilter(this);
  btnSelect = new QPushButton(pnlBottom);
  btnSelect->setObjectName(u"btnSelect"_s);
  // Select goes directly before Cancel in the bottom row.
  BottomLayout()->insertWidget(BottomLayout()->indexOf(btnCancel), btnSelect);
  SetButtonModalResult(btnSelect, mrOk);
  SetButtonModalResult(btnCancel, mrCancel);
}

TfrmGruppen::~TfrmGruppen() = default;

QString TfrmGruppen::LayoutFile() const {
  // The column layout is kept in Layout.ini in the user data directory under the section Groups.
  return FIniFile->GetUserDataDir() + u"/Layout.ini"_s;
}

void TfrmGruppen::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  // The window title stays in German whatever the language; the caption label and buttons follow
  // it.
  SetPlainWindowTitle(this, u"Gruppen-Verwaltung"_s);
  lblCaption->setText(LangStrIdx(kCaption, language));
  btnSelect->setText(LangStrIdx(kSelect, language));
  btnCancel->setText(LangStrIdx(kClose, language));
  FFrameGruppen->SetLanguage(language);
}

// Runs once, on the first show. It takes the language from the ini file, makes it the global
// CurrentLanguage, and restores a stored rectangle only when it has positive width and height.
// Initialize must come before LoadTree so the providers have their connection.
void TfrmGruppen::showEvent(QShowEvent *e) {
  if (!FShown) {
    FShown = true;
    const int language = FIniFile->GetSprache();
    CurrentLanguage = language;
    SetLanguage(language);
    const TRect r = FIniFile->GetWindowRect(u"Groups"_s);
    if (r.Width() > 0 && r.Height() > 0) SetFormRect(QRect(r.Left, r.Top, r.Width(), r.Height()));
    FFrameGruppen->Initialize(FConnection);
    FFrameGruppen->LoadLayout(LayoutFile(), u"Groups"_s);
    FFrameGruppen->LoadTree();
  }
  TfrmQZVorlage::showEvent(e);
}

// Saves the layout, and the window rectangle unless maximized. The rectangle is stored as left,
// top, right, bottom: left 100 with width 620 gives right 720. Any failure is shown as a message
// and does not stop the hide.
void TfrmGruppen::hideEvent(QHideEvent *e) {
  if (FShown) {
    try {
      FFrameGruppen->SaveLayout(LayoutFile(), u"Groups"_s);
      if (!isMaximized()) {
        const QRect r = GetFormRect();
        FIniFile->SetWindowRect(
            u"Groups"_s, TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
      }
    } catch (const std::exception &ex) {
      MsgBox(MB_ICONERROR, QString::fromUtf8(ex.what()));
    }
  }
  TfrmQZVorlage::hideEvent(e);
}

// Enter closes the dialog with OK as soon as any row is focused.
void TfrmGruppen::keyPressEvent(QKeyEvent *e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      FFrameGruppen->SelectedGrpId() >= 0) {
    SetModalResult(mrOk);
    return;
  }
  TfrmQZVorlage::keyPressEvent(e);
}

bool TfrmGruppen::eventFilter(QObject *watched, QEvent *e) {
  // The form sees Enter before the list: it chooses the focused group.
  if (e->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(e);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        FFrameGruppen->SelectedGrpId() >= 0) {
      SetModalResult(mrOk);
      return true;
    }
  }
  return TfrmQZVorlage::eventFilter(watched, e);
}

// SelGru becomes 0 unless the dialog ends with OK and the focused id is positive.
void TfrmGruppen::done(int result) {
  SelGru = 0;
  if (result == mrOk) {
    const std::int32_t id = FFrameGruppen->SelectedGrpId();
    if (id > 0) SelGru = id;
  }
  TfrmQZVorlage::done(result);
}

void TfrmGruppen::DefaultHandler(const TWindowMessage &message) {
  // Notifications are passed on to the frame when a notification message number is set; the base
  // handler still receives every message.
  if (message.Msg == NotificationMessage && NotificationMessage != 0)
    PostWindowMessage(FFrameGruppen, message.Msg, message.WParam, message.LParam);
  TfrmQZVorlage::DefaultHandler(message);
}

// The form lives in its own scope so it is destroyed before the result is returned. grpId is
// written even on cancel, when it becomes 0.
bool ShowGroups(TQZIniFile *ini, QSqlDatabase *connection, std::int32_t &grpId) {
  int result;
  {
    TfrmGruppen form(nullptr, ini, connection);
    result = form.exec();
    grpId = form.SelGru;
  }
  return result == mrOk;
}
