/*
 * Implements the exclusion-list window: a list that stores only row ids, an edit panel with entry
 * and reason fields, and import and export of text files. LoadList rebuilds the list from an id
 * query in the header's sort order, and CellText fetches each cell's text on demand by locating
 * its id in the shared provider. A work state (browse, insert, edit) decides which actions are
 * enabled and whether Save inserts or updates. Delete and import close the shared provider first,
 * and delete, save and import reload the list afterwards.
 */
#include "jobs/fmBlacklist.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>

#include "core/db/TableProviders.h"
#include "foundation/Exceptions.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/lists/StringTree.h"
#include "foundation/lists/TreeState.h"
#include "jobs/BlacklistFile.h"

using namespace Qt::StringLiterals;

namespace {

// Each text holds the German, English and Spanish wording; LangStrIdx or LangStr picks one by
// language.
const TLangText kCaption = {u"Sperrliste"_s, u"Exclusion list"_s, u"Lista de exclusión"_s};
const TLangText kImport = {u"&Import"_s, u"&Import"_s, u"&Importar"_s};
const TLangText kExport = {u"E&xport"_s, u"E&xport"_s, u"E&xportar"_s};
const TLangText kEntry = {u"Sperre"_s, u"Excluded"_s, u"Excluido"_s};
const TLangText kReason = {u"Grund"_s, u"Cause"_s, u"Motivo"_s};
const TLangText kNew = {u"&Neu"_s, u"&New"_s, u"&Nuevo"_s};
const TLangText kEdit = {u"Änd&ern"_s, u"&Edit"_s, u"&Editar"_s};
const TLangText kDelete = {u"&Löschen"_s, u"De&lete"_s, u"E&liminar"_s};
const TLangText kSave = {u"&Speichern"_s, u"&Save"_s, u"&Guardar"_s};
const TLangText kCancel = {u"Abbru&ch"_s, u"&Cancel"_s, u"&Cancelar"_s};
// Unlike the edit buttons' captions, the popup's English and Spanish captions carry no accelerator
// mark.
const TLangText kPopupNew = {u"&Neu"_s, u"New"_s, u"Nuevo"_s};
const TLangText kPopupEdit = {u"Änd&ern"_s, u"Edit"_s, u"Editar"_s};
const TLangText kPopupDelete = {u"&Löschen"_s, u"Delete"_s, u"Eliminar"_s};
const TLangText kClose = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};
const TLangText kImportTitle = {u"Sperrliste importieren"_s, u"Import exclusion list"_s,
                                u"Importar lista de exclusión"_s};
// %1 receives the number of lines or rows being processed.
const TLangText kImportMessage = {u"Importiere %1 Sperreinträge"_s, u"Importing %1 entries"_s,
                                  u"Importando %1 de las entradas"_s};
// Qt file dialog filters: each is a description followed by its patterns in parentheses, and
// filters are separated by ';;'.
const TLangText kImportFilter = {
    u"Textdatei (*.txt;*.csv) (*.txt *.csv);;Alle Dateien (*.*) (*)"_s,
    u"Text file (*.txt;*.csv) (*.txt *.csv);;All files (*.*) (*)"_s,
    u"Archivo de texto (*.txt;*.csv) (*.txt *.csv);;Todos los archivos (*.*) (*)"_s};
const TLangText kExportTitle = {u"Sperrliste exportieren"_s, u"Export exclusion list"_s,
                                u"Exportar lista de exclusión"_s};
const TLangText kExportMessage = {u"Exportiere %1 Sperreinträge"_s, u"Exporting %1 entries"_s,
                                  u"Exportando %1 de las entradas"_s};
const TLangText kExportFilter = {
    u"Textdatei (*.txt) (*.txt);;Alle Dateien (*.*) (*)"_s,
    u"Text file (*.txt) (*.txt);;All files (*.*) (*)"_s,
    u"Archivo de texto (*txt) (*.txt);;Todos los archivos (*.*) (*)"_s};
// acSaveExecute fills %1 with kBlacklistEntryMax and %2 with kBlacklistReasonMax.
const TLangText kTooLong = {
    u"Eine Sperre darf höchstens %1, ein Grund höchstens %2 Zeichen lang sein."_s,
    u"An entry may be at most %1, a cause at most %2 characters long."_s,
    u"Una exclusión puede tener como máximo %1 caracteres, un motivo %2."_s};

// The list's columns: the hidden id, the entry and the reason; their
// database columns give the sort order.
constexpr int kColumnCount = 3;
// Indexed by list column, so LoadList maps the header's sort column straight to a table column;
// these names and ASC/DESC are the only variable parts of the SQL text.
const char *const kSortFields[kColumnCount] = {"BlId", "BlFax", "BlGrund"};

// A text file's lines, whatever their line ends; a final line end opens
// no further line.
QStringList TextLines(const QString &text) {
  // An empty text gives no lines at all rather than one empty line.
  if (text.isEmpty()) return {};
  QString t = text;
  // CRLF must become LF before lone CRs are replaced, or it would count as two line ends. Example:
  // "a\r\nb\r" becomes "a\nb\n", which splits into "a", "b" and "".
  t.replace(u"\r\n"_s, u"\n"_s);
  t.replace(u'\r', u'\n');
  QStringList lines = t.split(u'\n');
  // Only one trailing empty piece is dropped; empty lines in the middle stay. A text of just "\n"
  // splits into two empty pieces and so yields one empty line.
  if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The program's own errors show their Message text; any other exception shows its what() text read
// as UTF-8.
void ShowError(const std::exception &e) {
  const auto *own = dynamic_cast<const EMerowinError *>(&e);
  MsgBox(MB_ICONERROR, own ? own->Message() : QString::fromUtf8(e.what()));
}

}  // namespace

// In browse, New is enabled, and Edit and Delete also need a focused entry; in insert or edit,
// only Save and Cancel are enabled. Example: browse with nothing focused enables only New.
TBlacklistButtons BlacklistButtons(TWorkState state, bool hasFocusedEntry) {
  TBlacklistButtons b;
  b.New = state == ws_Browse;
  b.Edit = b.Delete = state == ws_Browse && hasFocusedEntry;
  b.Save = b.Cancel = state != ws_Browse;
  return b;
}

// Only browse changes: with no entry shown (recId -1) typing starts an insert, otherwise an edit
// of the shown entry.
TWorkState StateAfterTyping(TWorkState state, std::int32_t recId) {
  if (state != ws_Browse) return state;
  return recId < 0 ? ws_Insert : ws_Edit;
}

// The provider is created even without a connection, on a default QSqlDatabase, which is why
// ShowNode, CellText and LoadList check QZConnection().isOpen() instead of a null pointer.
TfrmBlacklist::TfrmBlacklist(QWidget *owner, TQZIniFile *ini, QSqlDatabase *connection,
                             const QString &newEntry)
    : TfrmQZVorlage(owner),
      FIniFile(ini),
      FConnection(connection),
      FBlacklistProvider(
          std::make_unique<TBlacklistProvider>(connection ? *connection : QSqlDatabase())),
      FNewEntry(newEntry) {
  setObjectName(u"frmBlacklist"_s);
  SetMaximizeIcon(true);
  setMinimumSize(530, 365);
  resize(560, 420);

  mbImport = new QToolButton(pnlLeft);
  mbImport->setObjectName(u"mbImport"_s);
  mbExport = new QToolButton(pnlLeft);
  mbExport->setObjectName(u"mbExport"_s);
  for (QToolButton *b : {mbImport, mbExport}) {
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    LeftLayout()->addWidget(b);
  }
  // The stretch keeps both buttons at the top of the left panel.
  LeftLayout()->addStretch();
  connect(mbImport, &QToolButton::clicked, this, &TfrmBlacklist::mbImportClick);
  connect(mbExport, &QToolButton::clicked, this, &TfrmBlacklist::mbExportClick);

  lblCaption = AddTitleLabel(u"lblCaption"_s);

  vstBlacklist = new TVirtualStringTree(pnlRight);
  vstBlacklist->setObjectName(u"vstBlacklist"_s);
  // Each node stores just the row's 32-bit id, which IdOf reads back.
  vstBlacklist->SetNodeDataSize(sizeof(std::int32_t));
  std::vector<TTreeColumn> columns(kColumnCount);
  // Column 0 carries the id; it is fixed and hidden.
  columns[0].Fixed = true;
  columns[1].Caption = u"Sperre"_s;
  columns[1].Width = 200;
  columns[2].Caption = u"Grund"_s;
  columns[2].Width = 200;
  vstBlacklist->SetColumns(columns);
  vstBlacklist->SetColumnVisible(0, false);
  vstBlacklist->setRootIsDecorated(false);
  vstBlacklist->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstBlacklist->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The list starts sorted by entry, ascending; LoadList also falls back to column 1 when the sort
  // column is out of range.
  vstBlacklist->SetSortColumn(1);
  vstBlacklist->SetSortDirection(sdAscending);
  vstBlacklist->header()->setSectionsClickable(true);
  vstBlacklist->setContextMenuPolicy(Qt::CustomContextMenu);
  // Cells come from CellText for the display role only, and every other role gets an empty value.
  // Because the hook captures this, the destructor clears it.
  vstBlacklist->Model()->SetDataHook([this](const TTreeNode *node, int column, int role) {
    return role == Qt::DisplayRole ? QVariant(CellText(node, column)) : QVariant();
  });
  RightLayout()->addWidget(vstBlacklist, 1);
  // The header changes its sort mark on the click; the list follows it.
  connect(vstBlacklist->header(), &QHeaderView::sectionClicked, this, [this] { LoadList(); });
  // While LoadList rebuilds the list, or when no node is focused, only the buttons are refreshed;
  // otherwise the focused entry fills the fields.
  vstBlacklist->OnChange = [this](TTreeNode *node) {
    if (FLoading || !node) {
      UpdateButtons();
      return;
    }
    ShowNode(node);
  };

  auto *pnlEdit = new QFrame(pnlRight);
  pnlEdit->setObjectName(u"pnlEdit"_s);
  auto *grid = new QGridLayout(pnlEdit);
  lblEntry = new QLabel(pnlEdit);
  lblEntry->setObjectName(u"lblEntry"_s);
  lblReason = new QLabel(pnlEdit);
  lblReason->setObjectName(u"lblReason"_s);
  edEntry = new QLineEdit(pnlEdit);
  edEntry->setObjectName(u"edEntry"_s);
  edReason = new QLineEdit(pnlEdit);
  edReason->setObjectName(u"edReason"_s);
  lblEntry->setBuddy(edEntry);
  lblReason->setBuddy(edReason);
  grid->addWidget(lblEntry, 0, 0);
  grid->addWidget(edEntry, 0, 1);
  grid->addWidget(lblReason, 1, 0);
  grid->addWidget(edReason, 1, 1);
  auto *buttons = new QHBoxLayout;
  grid->addLayout(buttons, 2, 0, 1, 2);
  RightLayout()->addWidget(pnlEdit);
  // textEdited fires only on user typing, not on setText, so filling the fields from ShowNode or
  // showEvent leaves the work state alone.
  connect(edEntry, &QLineEdit::textEdited, this, [this] { FieldEdited(); });
  connect(edReason, &QLineEdit::textEdited, this, [this] { FieldEdited(); });

  // One row per edit action: the action, its push button, their object names and the method the
  // action runs.
  struct TItem {
    QAction **action;
    QPushButton **button;
    const char *actionName;
    const char *buttonName;
    void (TfrmBlacklist::*execute)();
  };
  const TItem items[] = {
      {&acNew, &btnEditNew, "acNew", "btnEditNew", &TfrmBlacklist::acNewExecute},
      {&acEdit, &btnEditEdit, "acEdit", "btnEditEdit", &TfrmBlacklist::acEditExecute},
      {&acDelete, &btnEditDelete, "acDelete", "btnEditDelete", &TfrmBlacklist::acDeleteExecute},
      {&acSave, &btnEditSave, "acSave", "btnEditSave", &TfrmBlacklist::acSaveExecute},
      {&acCancel, &btnEditCancel, "acCancel", "btnEditCancel", &TfrmBlacklist::acCancelExecute}};
  // The button triggers the action and the action runs the method, so button clicks and other
  // triggers share one path.
  for (const TItem &item : items) {
    *item.action = new QAction(this);
    (*item.action)->setObjectName(QString::fromLatin1(item.actionName));
    *item.button = new QPushButton(pnlEdit);
    (*item.button)->setObjectName(QString::fromLatin1(item.buttonName));
    (*item.button)->setAutoDefault(false);
    buttons->addWidget(*item.button);
    connect(*item.action, &QAction::triggered, this, item.execute);
    connect(*item.button, &QPushButton::clicked, *item.action, &QAction::trigger);
    // The button mirrors its action's caption and enabling.
    connect(*item.action, &QAction::changed, *item.button, [a = *item.action, b = *item.button] {
      b->setText(a->text());
      b->setEnabled(a->isEnabled());
    });
  }
  buttons->addStretch();

  // The popup's entries call the execute methods directly rather than through the actions, so
  // their enabling does not follow the work state.
  pmBlacklist = new QMenu(this);
  pmBlacklist->setObjectName(u"pmBlacklist"_s);
  miNew = pmBlacklist->addAction(QString(), this, &TfrmBlacklist::acNewExecute);
  miEdit = pmBlacklist->addAction(QString(), this, &TfrmBlacklist::acEditExecute);
  miDelete = pmBlacklist->addAction(QString(), this, &TfrmBlacklist::acDeleteExecute);
  connect(vstBlacklist, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
    pmBlacklist->popup(vstBlacklist->viewport()->mapToGlobal(pos));
  });

  // The base's cancel button closes with mrCancel and is captioned Close in SetLanguage.
  SetButtonModalResult(btnCancel, mrCancel);
  // Captions are set once here with the current language; the first show repeats this with the ini
  // file's language.
  SetLanguage(CurrentLanguage);
  UpdateButtons();
}

// The list and its hook outlive this destructor as children, so the callbacks that capture this
// are cleared first.
TfrmBlacklist::~TfrmBlacklist() {
  vstBlacklist->Model()->SetDataHook({});
  vstBlacklist->OnChange = nullptr;
}

void TfrmBlacklist::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  // The window title stays the same in every language; only the captions below change.
  SetPlainWindowTitle(this, u"Sperrliste"_s);
  lblCaption->setText(LangStrIdx(kCaption, language));
  mbImport->setText(LangStrIdx(kImport, language));
  mbExport->setText(LangStrIdx(kExport, language));
  lblEntry->setText(LangStrIdx(kEntry, language));
  lblReason->setText(LangStrIdx(kReason, language));
  acNew->setText(LangStrIdx(kNew, language));
  acEdit->setText(LangStrIdx(kEdit, language));
  acDelete->setText(LangStrIdx(kDelete, language));
  acSave->setText(LangStrIdx(kSave, language));
  acCancel->setText(LangStrIdx(kCancel, language));
  miNew->setText(LangStrIdx(kPopupNew, language));
  miEdit->setText(LangStrIdx(kPopupEdit, language));
  miDelete->setText(LangStrIdx(kPopupDelete, language));
  btnCancel->setText(LangStrIdx(kClose, language));
}

// Only the first show sets the language from the ini file, loads the list, and either starts a
// prefilled new entry or enters browse.
void TfrmBlacklist::showEvent(QShowEvent *e) {
  if (!FShown) {
    FShown = true;
    if (FIniFile) {
      CurrentLanguage = FIniFile->GetSprache();
      SetLanguage(CurrentLanguage);
    }
    LoadList();
    // acNewExecute clears the fields, so the entry text is set after it; the state stays insert
    // because setText does not emit textEdited.
    if (!FNewEntry.isEmpty()) {
      acNewExecute();
      edEntry->setText(FNewEntry);
      edReason->setFocus();
    } else {
      SetWorkState(ws_Browse);
    }
  }
  TfrmQZVorlage::showEvent(e);
}

std::int32_t TfrmBlacklist::IdOf(const TTreeNode *node) const {
  return TVirtualStringTree::NodeData<std::int32_t>(node);
}

void TfrmBlacklist::SetWorkState(TWorkState state) {
  FWorkState = state;
  UpdateButtons();
}

// Called after each state change, list load and focus change, so the enabling always matches the
// current state and focus.
void TfrmBlacklist::UpdateButtons() {
  const TBlacklistButtons b = BlacklistButtons(FWorkState, vstBlacklist->FocusedNode() != nullptr);
  acNew->setEnabled(b.New);
  acEdit->setEnabled(b.Edit);
  acDelete->setEnabled(b.Delete);
  acSave->setEnabled(b.Save);
  acCancel->setEnabled(b.Cancel);
}

void TfrmBlacklist::FieldEdited() {
  SetWorkState(StateAfterTyping(FWorkState, FRecId));
}

// If Locate fails or throws, no entry is shown: FRecId becomes -1 and the fields are emptied, so
// typing then starts a new entry. The state is set to browse only when the row is found; otherwise
// it stays as it was.
void TfrmBlacklist::ShowNode(TTreeNode *node) {
  const std::int32_t id = IdOf(node);
  bool found = false;
  try {
    found = FBlacklistProvider->QZConnection().isOpen() && FBlacklistProvider->Locate(id);
  } catch (const EMerowinError &) {
    found = false;
  }
  if (found) {
    FRecId = id;
    edEntry->setText(FBlacklistProvider->RecSperrNummer());
    edReason->setText(FBlacklistProvider->RecSperrGrund());
    SetWorkState(ws_Browse);
  } else {
    FRecId = -1;
    edEntry->clear();
    edReason->clear();
    UpdateButtons();
  }
}

// A row that cannot be located shows "deleted" in every column, column 0 shows the id itself, and
// an unknown column shows "data".
QString TfrmBlacklist::CellText(const TTreeNode *node, int column) {
  const std::int32_t id = IdOf(node);
  try {
    if (!FBlacklistProvider->QZConnection().isOpen() || !FBlacklistProvider->Locate(id))
      return u"deleted"_s;
  } catch (const EMerowinError &) {
    return u"deleted"_s;
  }
  switch (column) {
    case 0:
      return QString::number(id);
    case 1:
      return FBlacklistProvider->RecSperrNummer();
    case 2:
      return FBlacklistProvider->RecSperrGrund();
    default:
      return u"data"_s;
  }
}

// Reads the ids in the requested order through a separate provider on the same connection, closes
// the shared provider, then rebuilds the tree and restores its saved focus, selection and top.
// Nothing happens without an open connection.
void TfrmBlacklist::LoadList() {
  if (!FBlacklistProvider->QZConnection().isOpen()) return;
  // The guards restore the cursor and reset FLoading on every exit, an exception included.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restoreCursor;
  FLoading = true;
  struct TLoading {
    bool &flag;
    ~TLoading() { flag = false; }
  } loading{FLoading};
  int sortColumn = vstBlacklist->SortColumn();
  // -1 (no sort column) or any out-of-range column sorts by entry.
  if (sortColumn < 0 || sortColumn >= kColumnCount) sortColumn = 1;
  // Only our own column names and ASC/DESC go into the statement.
  const QString sql =
      u"select %1 from %2"_s.arg(u"BlId"_s, u"QZPBLIST"_s) + u' ' +
      u"order by %1 %2"_s.arg(QLatin1String(kSortFields[sortColumn]),
                              vstBlacklist->SortDirection() == sdDescending ? u"DESC"_s : u"ASC"_s);
  std::vector<std::int32_t> ids;
  {
    // The reading provider lives only in this block and is gone before the tree is touched.
    TBlacklistProvider list(FBlacklistProvider->QZConnection());
    list.Select(sql);
    TSqlDataSet &t = list.Table();
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.Value(0).toInt());
  }
  FBlacklistProvider->Close();
  TTreeStateList state;
  SaveTreeState(state, vstBlacklist);
  vstBlacklist->BeginUpdate();
  vstBlacklist->Clear();
  for (std::int32_t id : ids) vstBlacklist->AddChild(nullptr, id, {});
  vstBlacklist->Model()->Flush();
  RestoreTreeState(state, vstBlacklist);
  vstBlacklist->EndUpdate();
  vstBlacklist->viewport()->update();
  // Focus may have changed or vanished while OnChange was muted, so the buttons are recomputed
  // here.
  UpdateButtons();
}

std::vector<std::int32_t> TfrmBlacklist::ListIds() const {
  std::vector<std::int32_t> ids;
  for (TTreeNode *n = vstBlacklist->GetFirst(); n; n = vstBlacklist->GetNext(n))
    ids.push_back(IdOf(n));
  return ids;
}

// Only the first node with this id is focused and selected, after every other selection has been
// cleared.
bool TfrmBlacklist::SelectId(std::int32_t id) {
  for (TTreeNode *n = vstBlacklist->GetFirst(); n; n = vstBlacklist->GetNext(n)) {
    if (IdOf(n) != id) continue;
    vstBlacklist->clearSelection();
    vstBlacklist->SetFocusedNode(n);
    vstBlacklist->SetSelected(n, true);
    return true;
  }
  return false;
}

void TfrmBlacklist::acNewExecute() {
  SetWorkState(ws_Insert);
  edEntry->clear();
  edReason->clear();
  edEntry->setFocus();
}

void TfrmBlacklist::acEditExecute() {
  SetWorkState(ws_Edit);
  edEntry->setFocus();
}

// Ids of all selected rows are collected before the provider closes. A failing delete stops the
// remaining ones, but the list is still reloaded so that it shows what the table now holds.
void TfrmBlacklist::acDeleteExecute() {
  std::vector<std::int32_t> ids;
  for (const TTreeNode *node : vstBlacklist->GetSelectedNodes()) ids.push_back(IdOf(node));
  FBlacklistProvider->Close();
  try {
    for (std::int32_t id : ids) FBlacklistProvider->DeleteRecord(id);
  } catch (const std::exception &e) {
    ShowError(e);
  }
  LoadList();
  vstBlacklist->setFocus();
}

// Does nothing in browse. An empty entry saves nothing but still returns to browse and reloads the
// list.
void TfrmBlacklist::acSaveExecute() {
  if (FWorkState == ws_Browse) return;
  const QString entry = edEntry->text();
  const QString reason = edReason->text();
  if (!entry.isEmpty()) {
    // SQLite keeps any length; the table's declared lengths are ours to hold.
    if (entry.size() > kBlacklistEntryMax || reason.size() > kBlacklistReasonMax) {
      MsgBox(MB_ICONERROR, LangStr(kTooLong).arg(kBlacklistEntryMax).arg(kBlacklistReasonMax));
      return;
    }
    try {
      // Changing while no entry is shown (the popup's Change is always
      // offered) stores the typed entry as a new one rather than nothing.
      if (FWorkState == ws_Insert || FRecId < 0) {
        // FRecId takes the new row's id only when InsertNew reports success; a false result still
        // returns to browse and reloads.
        if (FBlacklistProvider->InsertNew(entry, reason)) FRecId = FBlacklistProvider->RecId();
      } else {
        FBlacklistProvider->Update(FRecId, entry, reason);
      }
    } catch (const std::exception &e) {
      ShowError(e);
      return;
    }
  }
  SetWorkState(ws_Browse);
  LoadList();
  vstBlacklist->setFocus();
}

void TfrmBlacklist::acCancelExecute() {
  SetWorkState(ws_Browse);
  vstBlacklist->setFocus();
}

// In insert or edit, Escape cancels the edit instead of closing the window.
void TfrmBlacklist::HandleEscape() {
  if (FWorkState == ws_Insert || FWorkState == ws_Edit) {
    acCancelExecute();
    return;
  }
  TfrmQZVorlage::HandleEscape();
}

void TfrmBlacklist::DlgChange(bool &noDlgChange) {
  // Enter in the reason field saves what was typed.
  if (focusWidget() == edReason && (FWorkState == ws_Insert || FWorkState == ws_Edit)) {
    // The flag is set and the base handling is skipped, so Enter here only saves.
    noDlgChange = true;
    acSaveExecute();
    return;
  }
  TfrmQZVorlage::DlgChange(noDlgChange);
}

// errno is cleared before each step so that FileNotUsableText reports the cause of that step
// rather than an earlier one.
bool TfrmBlacklist::ImportFile(const QString &fileName) {
  QFile file(fileName);
  errno = 0;
  if (!file.open(QIODevice::ReadOnly)) {
    MsgBox(MB_ICONERROR, FileNotUsableText(fileName, errno, false));
    return false;
  }
  errno = 0;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    MsgBox(MB_ICONERROR, FileNotUsableText(fileName, errno, false));
    return false;
  }
  file.close();
  const QStringList lines = TextLines(DecodeTextFile(bytes));
  IStatus *status = nullptr;
  // The status window appears only above kBlacklistQuietLines lines, ranging over 0 to lines - 1;
  // otherwise status stays null and is passed that way to StatusStep and StatusClose.
  if (lines.size() > kBlacklistQuietLines)
    status = CreateStatus(LangStr(kImportTitle), LangStr(kImportMessage).arg(lines.size()), 0,
                          int(lines.size()) - 1, true, CurrentLanguage);
  // The shared provider is closed before the import writes through the connection.
  FBlacklistProvider->Close();
  TBlacklistImport result;
  try {
    // Each step advances the status by one and hands StatusStep's answer back to the import.
    result = ImportBlacklistLines(*FConnection, lines, [&status] { return StatusStep(status, 1); });
  } catch (const std::exception &e) {
    StatusClose(status);
    ShowError(e);
    return false;
  }
  StatusClose(status);
  // A FailedLine above zero means a line stopped the import; its Error text is shown and the list
  // is not reloaded.
  if (result.FailedLine > 0) {
    MsgBox(MB_ICONERROR, result.Error);
    return false;
  }
  LoadList();
  return true;
}

// Reads every row into memory through its own provider, then writes the file in one go. Stopping
// in the status window ends the reading, and only the rows read so far are written.
bool TfrmBlacklist::ExportFile(const QString &fileName) {
  std::vector<std::pair<QString, QString>> rows;
  {
    TBlacklistProvider all(FBlacklistProvider->QZConnection());
    all.SelectRecords(u"*"_s);
    const int count = all.RecordCount();
    IStatus *status = nullptr;
    if (count > kBlacklistQuietLines)
      status = CreateStatus(LangStr(kExportTitle), LangStr(kExportMessage).arg(count), 0, count - 1,
                            true, CurrentLanguage);
    for (all.First(); !all.Eof(); all.Next()) {
      rows.emplace_back(all.RecSperrNummer(), all.RecSperrGrund());
      if (!StatusStep(status, 1)) break;
    }
    StatusClose(status);
  }
  // Written whole or not at all: an interrupted write keeps the old file.
  const QString error = SaveWholeFile(fileName, BlacklistExportBytes(rows));
  if (!error.isEmpty()) {
    MsgBox(MB_ICONERROR, error);
    return false;
  }
  return true;
}

// The dialog starts in the ini file's last import folder, or an empty folder without an ini file;
// a set OnImportFileName replaces the dialog. A chosen path that is not a regular file is dropped.
void TfrmBlacklist::mbImportClick() {
  const QString folder = FIniFile ? FIniFile->GetLastImportDir() : QString();
  QString fileName;
  if (OnImportFileName) {
    fileName = OnImportFileName(folder);
  } else {
    fileName =
        QFileDialog::getOpenFileName(this, LangStr(kImportTitle), folder, LangStr(kImportFilter));
    if (!fileName.isEmpty() && !QFileInfo(fileName).isFile()) fileName.clear();
  }
  if (fileName.isEmpty()) return;
  ImportFile(fileName);
}

void TfrmBlacklist::mbExportClick() {
  const QString folder = FIniFile ? FIniFile->GetLastImportDir() : QString();
  QString fileName;
  if (OnExportFileName) {
    fileName = OnExportFileName(folder);
  } else {
    fileName =
        QFileDialog::getSaveFileName(this, LangStr(kExportTitle), folder, LangStr(kExportFilter));
    // Only the dialog path gets a default suffix: "liste" becomes "liste.txt", while "liste.csv"
    // stays as it is.
    if (!fileName.isEmpty() && QFileInfo(fileName).suffix().isEmpty()) fileName += u".txt"_s;
  }
  if (fileName.isEmpty()) return;
  ExportFile(fileName);
}

// The form lives on the stack for the modal run; the result is the value of exec.
int ShowBlacklist(TQZIniFile *ini, QSqlDatabase *connection, const QString &newEntry) {
  TfrmBlacklist form(nullptr, ini, connection, newEntry);
  return form.exec();
}
