/*
 * Shows the recipients in a list with a group choice, counters and a search field above it, and
 * hosts that list in its own window. Each row holds only a recipient's record id; each cell is
 * read through the provider when it is painted, so a changed record needs only a repaint. The
 * actions edit, delete or copy records and then broadcast a notification. HandleNotification
 * reloads the list when records were created or deleted, repaints it when one changed and refills
 * the groups on the group codes. The window sets the job kind, connects the frame and picks the
 * first group on its first show, and saves layout and size on hide.
 */
#include "jobs/fmeEmpfaenger.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/db/ColumnTexts.h"
#include "core/db/TableProviders.h"
#include "foundation/AnsiText.h"
#include "foundation/Exceptions.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Notification.h"
#include "foundation/Status.h"
#include "foundation/StringTools.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/lists/CommandButton.h"
#include "foundation/lists/ListTools.h"
#include "foundation/lists/TreeState.h"
#include "jobs/fmBlacklist.h"
#include "jobs/fmEmpfaengerEdit.h"
#include "jobs/fmQZPImport.h"
#include "jobs/fmeGruppen.h"

using namespace Qt::StringLiterals;

namespace {

// Column 0 is the hidden record id, column 1 is hidden and is the default sort column, columns 2
// to 14 are the fixed fields, 15 to 24 are the ten personal fields and 25 is a narrow column with
// no caption or text.
constexpr int kColumnCount = 26;

const TLangText kAlle = {u"Alle"_s, u"All"_s, u"Todos"_s};
const TLangText kGruppe = {u"Gruppe"_s, u"Group"_s, u"Grupo"_s};
const TLangText kEmpfaenger = {u"Empfänger"_s, u"Recipients"_s, u"Destinatarios"_s};
const TLangText kGesamt = {u"gesamt :"_s, u"total :"_s, u"completo :"_s};
const TLangText kAssign = {u"Empfänger einer Gruppe zuordnen"_s, u"Assign recipient to group"_s,
                           u"Clasificar destinatario en un grupo"_s};
const TLangText kExportTitle = {u"Empfängergruppe exportieren"_s, u"Export group"_s,
                                u"Exportar grupo"_s};
const TLangText kWindowCaption = {u"Empfängerverwaltung"_s, u"Recipient administration"_s,
                                  u"Administración de destinatario"_s};
const TLangText kClose = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};

// Pairs an action's object name with its caption in the three languages.
struct TActionText {
  const char *name;
  TLangText caption;
};
// The order must match the action arrays in the constructor and in SetLanguage, which both walk
// this table by a running index; acView must stay last because the constructor stops adding
// buttons there.
const TActionText kActions[] = {
    {"acNewAddress", {u"Neu"_s, u"New"_s, u"Nuevo"_s}},
    {"acEditAddress", {u"Bearbeiten"_s, u"Edit"_s, u"Editar"_s}},
    {"acDeleteAddress", {u"Löschen"_s, u"Delete"_s, u"Eliminar"_s}},
    {"acCopyToGroup", {u"Kopieren nach Gruppe"_s, u"Copy to group"_s, u"Copiar en grupo"_s}},
    {"acBlockAddress",
     {u"Empfänger sperren"_s, u"Blacklist recipient"_s, u"Descartar destinario"_s}},
    {"acImport", {u"Import"_s, u"Import"_s, u"Importar"_s}},
    {"acExport", {u"Export"_s, u"Export"_s, u"Exportar"_s}},
    {"acBlacklist", {u"Sperrliste"_s, u"Manage blacklist"_s, u"Lista de exclusión"_s}},
    {"acGroups",
     {u"Gruppenverwaltung"_s, u"Group administration"_s, u"Administración de grupos"_s}},
    {"acExternalData",
     {u"Externe Datenquellen"_s, u"External Datasources"_s, u"Fuente de información externa"_s}},
    {"acView", {u"Ansicht"_s, u"Edit View"_s, u"Editar vista actual"_s}},
};

// The 23 searched columns, in their order.
const char *const kSearchColumns[] = {
    "KdNr",         "KdFax",     "KdSMS", "KdeMail", "KdTelefon", "KdAnrede", "KdName", "KdVorname",
    "KdNameZusatz", "KdSTRASSE", "KdLKZ", "KdPLZ",   "KdOrt",     "Feld1",    "Feld2",  "Feld3",
    "Feld4",        "Feld5",     "Feld6", "Feld7",   "Feld8",     "Feld9",    "Feld10"};

// An empty text becomes a single blank, inner quotes are doubled and the whole is quoted, so an
// empty cell gives " " and He said "hi" gives "He said ""hi""".
QString CsvField(const QString &text) {
  QString t = text.isEmpty() ? u" "_s : text;
  t.replace(u"\""_s, u"\"\""_s);
  return u'"' + t + u'"';
}

}  // namespace

// Builds the list, the summary row, the search field and the action buttons, and wires each
// action.
TFrameEmpfaenger::TFrameEmpfaenger(QWidget *owner, TQZIniFile *ini)
    : TFrameStringTree(owner),
      FIni(ini),
      FGruppenProvider(std::make_unique<TGruppenProvider>()),
      FEmpfaengerProvider(std::make_unique<TEmpfaengerProvider>()) {
  setObjectName(u"FrameEmpfaenger"_s);
  // A row stores only the 32-bit record id; IdOf reads it back.
  vstStringTree->SetNodeDataSize(sizeof(std::int32_t));
  std::vector<TTreeColumn> columns(kColumnCount);
  columns[0].Fixed = true;
  columns[1].Fixed = true;
  columns[25].Width = 10;
  vstStringTree->SetColumns(columns);
  vstStringTree->SetColumnVisible(0, false);
  vstStringTree->SetColumnVisible(1, false);
  vstStringTree->setRootIsDecorated(false);
  vstStringTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstStringTree->SetSortColumn(1);
  vstStringTree->SetSortDirection(sdAscending);
  // Display text comes from CellData, which reads the record on demand instead of storing text in
  // the nodes.
  vstStringTree->Model()->SetDataHook(
      [this](const TTreeNode *node, int column, int role) { return CellData(node, column, role); });

  // The summary above the list: group, counters.
  auto *summary = new QFrame(this);
  summary->setObjectName(u"pnlSummary"_s);
  auto *grid = new QGridLayout(summary);
  auto *lblGruppe = new QLabel(summary);
  lblGruppe->setObjectName(u"lblGruppe"_s);
  cbGruppe = new QComboBox(summary);
  cbGruppe->setObjectName(u"cbGruppe"_s);
  auto *lblEmpf = new QLabel(summary);
  lblEmpf->setObjectName(u"lblEmpfaenger"_s);
  lblGesamt = new QLabel(summary);
  lblFax = new QLabel(summary);
  lblSMS = new QLabel(summary);
  lblMail = new QLabel(summary);
  grid->addWidget(lblGruppe, 0, 0);
  grid->addWidget(cbGruppe, 0, 1, 1, 3);
  grid->addWidget(lblEmpf, 1, 0);
  grid->addWidget(lblGesamt, 1, 1);
  grid->addWidget(lblFax, 1, 2);
  grid->addWidget(lblSMS, 1, 3);
  grid->addWidget(lblMail, 1, 4);
  // The summary goes above the list only when the frame's layout is a box layout.
  if (auto *outer = qobject_cast<QBoxLayout *>(layout())) outer->insertWidget(0, summary);
  connect(cbGruppe, &QComboBox::currentIndexChanged, this, [this] { GroupChanged(); });

  edSearchFilter = new QLineEdit(pnlCommands);
  edSearchFilter->setObjectName(u"edSearchFilter"_s);
  edSearchFilter->setClearButtonEnabled(true);
  // Inserted before the last item of the command layout, so that item stays at the end; the
  // buttons below are placed the same way.
  CommandLayout()->insertWidget(CommandLayout()->count() - 1, edSearchFilter);
  connect(edSearchFilter, &QLineEdit::textChanged, this,
          [this](const QString &text) { SetSearchFilterValue(text); });

  // Same order as kActions, whose names and captions are picked by position.
  QAction **actions[] = {&acNewAddress,   &acEditAddress,  &acDeleteAddress, &acCopyToGroup,
                         &acBlockAddress, &acImport,       &acExport,        &acBlacklist,
                         &acGroups,       &acExternalData, &acView};
  int i = 0;
  for (QAction **a : actions) {
    *a = new QAction(this);
    (*a)->setObjectName(QString::fromLatin1(kActions[i++].name));
    // acView only forwards to the existing view action and gets no button; as the last entry,
    // breaking here ends the loop.
    if (*a == acView) break;
    auto *button = new TCommandButton(pnlCommands);
    // The button is named after its action with "ac" swapped for "mb", so acNewAddress gives
    // mbNewAddress.
    button->setObjectName(u"mb"_s + (*a)->objectName().mid(2));
    button->setDefaultAction(*a);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    CommandLayout()->insertWidget(CommandLayout()->count() - 1, button);
  }
  for (QAction *a : {acNewAddress, acEditAddress, acDeleteAddress, acCopyToGroup})
    pmStringTree->insertAction(acEditView, a);
  pmStringTree->insertSeparator(acEditView);
  connect(acView, &QAction::triggered, acEditView, &QAction::trigger);
  connect(acNewAddress, &QAction::triggered, this, &TFrameEmpfaenger::acNewAddressExecute);
  connect(acEditAddress, &QAction::triggered, this, &TFrameEmpfaenger::acEditAddressExecute);
  connect(acDeleteAddress, &QAction::triggered, this, &TFrameEmpfaenger::acDeleteAddressExecute);
  connect(acCopyToGroup, &QAction::triggered, this, &TFrameEmpfaenger::acCopyToGroupExecute);
  connect(acGroups, &QAction::triggered, this, &TFrameEmpfaenger::acGroupsExecute);
  connect(acExport, &QAction::triggered, this, &TFrameEmpfaenger::acExportExecute);
  connect(acBlockAddress, &QAction::triggered, this, &TFrameEmpfaenger::acBlockAddressExecute);
  connect(acBlacklist, &QAction::triggered, this, &TFrameEmpfaenger::acBlacklistExecute);
  connect(acKeyInsert, &QAction::triggered, this, &TFrameEmpfaenger::acNewAddressExecute);
  connect(acKeyReturn, &QAction::triggered, this, &TFrameEmpfaenger::acEditAddressExecute);
  // After an import the groups are refilled and the group the import reports is selected, which
  // reloads the list when it differs from the current one.
  connect(acImport, &QAction::triggered, this, [this] {
    std::int32_t group = 0;
    if (!ShowImport(FIni, group, this, FQZConnection ? *FQZConnection : QSqlDatabase())) return;
    FillGroups();
    SelectGroupId(group);
  });
  connect(acExternalData, &QAction::triggered, this, [this] {
    ShowExternalSources(FIni, this, FQZConnection ? *FQZConnection : QSqlDatabase());
  });
  connect(acDblClick, &QAction::triggered, this, &TFrameEmpfaenger::acEditAddressExecute);
  // The Delete key only acts when the delete action is enabled, so it needs a selection like the
  // button.
  connect(acKeyDelete, &QAction::triggered, this, [this] {
    if (acDeleteAddress->isEnabled()) acDeleteAddressExecute();
  });
  SetLanguage(CurrentLanguage);
  // With no selection yet, edit, block, delete and copy start disabled.
  UpdateActions(nullptr);
}

TFrameEmpfaenger::~TFrameEmpfaenger() {
  // The hook captures this; clearing it stops the model from calling CellData on a frame being
  // destroyed.
  vstStringTree->Model()->SetDataHook({});
}

// The connection goes to both providers only when one is given; the groups are filled afterwards
// so the combo reads the open connection.
void TFrameEmpfaenger::Initialize(QSqlDatabase *connection) {
  TFrameStringTree::Initialize(connection);
  if (connection) {
    FGruppenProvider->SetQZConnection(*connection);
    FEmpfaengerProvider->SetQZConnection(*connection);
  }
  FillGroups();
  ApplyJobArtColumns();
}

// Job kind 99 shows all of columns 3 to 14; kinds 0, 1 and 2 show only the name column 8 with fax
// (3), SMS (4) or mail (5) respectively; any other kind leaves visibility as it is.
void TFrameEmpfaenger::ApplyJobArtColumns() {
  QList<int> shown;
  switch (FJobart) {
    case 99:
      for (int c = 3; c <= 14; ++c) vstStringTree->SetColumnVisible(c, true);
      return;
    case 0:
      shown = {3, 8};
      break;
    case 1:
      shown = {4, 8};
      break;
    case 2:
      shown = {5, 8};
      break;
    default:
      return;
  }
  for (int c = 3; c <= 14; ++c) vstStringTree->SetColumnVisible(c, shown.contains(c));
}

// Captions of columns 0 to 14 come from the field texts, 15 to 24 from the personalisation entries
// 1 to 10, and column 25 stays empty; without an ini file the personal columns also stay empty.
void TFrameEmpfaenger::SetLanguage(int language) {
  TFrameStringTree::SetLanguage(language);
  // Item 0 is the "all" entry added by FillGroups, so only its text needs translating.
  if (cbGruppe->count() > 0) cbGruppe->setItemText(0, LangStrIdx(kAlle, language));
  for (int c = 0; c < kColumnCount; ++c) {
    QString caption;
    if (c <= 14)
      caption = GetEmpfaengerCaption(c);
    else if (c <= 24 && FIni)
      caption = FIni->GetPersonalisierung(c - 14);
    vstStringTree->Model()->SetColumnCaption(c, caption);
  }
  if (auto *l = findChild<QLabel *>(u"lblGruppe"_s)) l->setText(LangStrIdx(kGruppe, language));
  if (auto *l = findChild<QLabel *>(u"lblEmpfaenger"_s))
    l->setText(LangStrIdx(kEmpfaenger, language));
  int i = 0;
  for (QAction *a : {acNewAddress, acEditAddress, acDeleteAddress, acCopyToGroup, acBlockAddress,
                     acImport, acExport, acBlacklist, acGroups, acExternalData, acView})
    a->setText(LangStrIdx(kActions[i++].caption, language));
  UpdateCounters();
}

// The node is ignored; the rules depend only on how many rows are selected: edit and block need
// exactly one, delete and copy at least one.
void TFrameEmpfaenger::UpdateActions(TTreeNode *) {
  const int count = vstStringTree->SelectedCount();
  acEditAddress->setEnabled(count == 1);
  acBlockAddress->setEnabled(count == 1);
  acDeleteAddress->setEnabled(count >= 1);
  acCopyToGroup->setEnabled(count >= 1);
}

std::int32_t TFrameEmpfaenger::IdOf(const TTreeNode *node) const {
  return TVirtualStringTree::NodeData<std::int32_t>(node);
}

// With no item selected, and for the "all" item whose data is 0, the id is 0, which LoadTree and
// the counters treat as no group filter.
std::int32_t TFrameEmpfaenger::SelectedGroupId() const {
  return cbGruppe->currentIndex() < 0 ? 0 : cbGruppe->currentData().toInt();
}

QString TFrameEmpfaenger::SelectedGroupname() const {
  return cbGruppe->currentText();
}

// An unknown name falls back to index 0, the "all" entry.
void TFrameEmpfaenger::SetSelectedGroupname(const QString &name) {
  const int index = cbGruppe->findText(name, Qt::MatchExactly);
  cbGruppe->setCurrentIndex(index < 0 ? 0 : index);
}

void TFrameEmpfaenger::SelectGroupId(std::int32_t grpId) {
  const int index = cbGruppe->findData(grpId);
  cbGruppe->setCurrentIndex(index < 0 ? 0 : index);
}

// Changes made while FillGroups rebuilds the combo are ignored, and so is a signal that leaves the
// index as it was.
void TFrameEmpfaenger::GroupChanged() {
  if (FFilling) return;
  if (cbGruppe->currentIndex() == FLastIndex) return;
  FLastIndex = cbGruppe->currentIndex();
  // The list is not loaded here; the broadcast comes back through HandleNotification, where this
  // code reloads the tree.
  BroadcastNotification(ncRecipientsCreated, 0);
}

void TFrameEmpfaenger::FillGroups() {
  // On the very first fill nothing is selected yet, so before is 0.
  const bool first = cbGruppe->count() == 0;
  const std::int32_t before = SelectedGroupId();
  // Clearing and adding items fires currentIndexChanged; FFilling makes GroupChanged ignore those
  // signals.
  FFilling = true;
  cbGruppe->clear();
  cbGruppe->addItem(LangStr(kAlle), 0);
  if (FGruppenProvider->QZConnection().isOpen()) {
    TGruppenProvider list(FGruppenProvider->QZConnection());
    list.Select(u"select %1,%2 from %3 order by %4"_s.arg(u"GpId"_s, u"GpTitel"_s, u"QZPGRUPPEN"_s,
                                                          u"GpTitel"_s));
    TSqlDataSet &t = list.Table();
    for (t.First(); !t.Eof(); t.Next()) cbGruppe->addItem(t.Value(1).toString(), t.Value(0));
  }
  // The first fill leaves the combo without a selection and FLastIndex at -1, so the first real
  // selection, as in TfrmEmpf::showEvent, counts as a change and loads the list.
  if (first) {
    cbGruppe->setCurrentIndex(-1);
    FLastIndex = -1;
    FFilling = false;
    return;
  }
  // A later fill keeps the previous group by its id; if that group has gone, "all" is chosen and
  // the broadcast below reloads the list.
  const int index = cbGruppe->findData(before);
  cbGruppe->setCurrentIndex(index < 0 ? 0 : index);
  FLastIndex = cbGruppe->currentIndex();
  FFilling = false;
  if (SelectedGroupId() != before) BroadcastNotification(ncRecipientsCreated, 0);
}

void TFrameEmpfaenger::LoadTree() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Restores the wait cursor on every return path, including the early one for a closed
  // connection.
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restoreCursor;
  if (!FEmpfaengerProvider->QZConnection().isOpen()) {
    vstStringTree->Clear();
    return;
  }
  // Only the ids are queried; the cell values are read later, row by row, by CellText.
  QString sql = u"select %1 from %2"_s.arg(u"KdId"_s, u"QZPKUNDEN"_s);
  QStringList conditions;
  QVariantList values;
  const std::int32_t grpId = SelectedGroupId();
  // Group 0 means all recipients, so no group condition is added.
  if (grpId > 0) {
    conditions << u"(KdGrId=?)"_s;
    values << grpId;
  }
  if (!FSearchFilterValue.isEmpty()) {
    // The search text is a bound value: quotes and the like are data, never SQL.
    QStringList terms;
    const QString pattern = u"%"_s + FSearchFilterValue + u"%"_s;
    for (const char *column : kSearchColumns) {
      terms << u"(%1 like ?)"_s.arg(QLatin1String(column));
      values << pattern;
    }
    conditions << u"("_s + terms.join(u" or "_s) + u")"_s;
  }
  // The group condition comes first in both the text and the values, so placeholders and values
  // stay in step; with group 5 and text ab the values are 5 followed by 23 times %ab%.
  if (!conditions.isEmpty()) sql += u" where "_s + conditions.join(u" and "_s);
  int sortColumn = vstStringTree->SortColumn();
  // Column 25 and invalid sort columns fall back to column 1.
  if (sortColumn < 0 || sortColumn > 24) sortColumn = 1;
  sql += u" order by %1 %2"_s.arg(
      GetEmpfaengerFieldName(sortColumn),
      vstStringTree->SortDirection() == sdDescending ? u"DESC"_s : u"ASC"_s);
  DbgTimerOpen.Clear();
  DbgTimerOpen.Start();
  std::vector<std::int32_t> ids;
  {
    // A separate provider runs the list query so the shared provider's record position is not
    // moved by it.
    TEmpfaengerProvider list(FEmpfaengerProvider->QZConnection());
    list.Select(sql, values);
    TSqlDataSet &t = list.Table();
    ids.reserve(size_t(t.RecordCount()));
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.Value(0).toInt());
  }
  DbgTimerOpen.Stop();
  FEmpfaengerProvider->Close();
  // The saved tree state is put back after the rows are rebuilt.
  TTreeStateList state;
  SaveTreeState(state, vstStringTree);
  DbgTimerInsert.Clear();
  DbgTimerInsert.Start();
  vstStringTree->BeginUpdate();
  vstStringTree->Clear();
  for (std::int32_t id : ids) vstStringTree->AddChild(nullptr, id, {});
  vstStringTree->Model()->Flush();
  RestoreTreeState(state, vstStringTree);
  vstStringTree->EndUpdate();
  DbgTimerInsert.Stop();
  edOpen->setText(DbgTimerOpen.AsString());
  edInsert->setText(DbgTimerInsert.AsString());
  edRecords->setText(QString::number(ids.size()));
  UpdateCounters();
  UpdateActions(vstStringTree->FocusedNode());
}

// With a closed connection the counters keep their previous values and are only written to the
// labels again.
void TFrameEmpfaenger::UpdateCounters() {
  if (FEmpfaengerProvider->QZConnection().isOpen()) {
    const std::int32_t grpId = SelectedGroupId();
    CountTotal = FEmpfaengerProvider->CountGroupMembers(grpId);
    CountFax = FEmpfaengerProvider->CountFaxEmpfaenger(grpId);
    CountSMS = FEmpfaengerProvider->CountSMSEmpfaenger(grpId);
    CountMail = FEmpfaengerProvider->CountMailEmpfaenger(grpId);
  }
  lblGesamt->setText(LangStr(kGesamt) + u' ' + QString::number(CountTotal));
  lblFax->setText(u"Fax : "_s + QString::number(CountFax));
  lblSMS->setText(u"SMS : "_s + QString::number(CountSMS));
  lblMail->setText(u"Mail : "_s + QString::number(CountMail));
}

// Positions the shared provider on the row's record by id; a closed connection, an id that cannot
// be located or a failing lookup shows "deleted" in every column.
QString TFrameEmpfaenger::CellText(const TTreeNode *node, int column) {
  const std::int32_t id = IdOf(node);
  try {
    if (!FEmpfaengerProvider->QZConnection().isOpen() || !FEmpfaengerProvider->Locate(id))
      return u"deleted"_s;
  } catch (const EMerowinError &) {
    return u"deleted"_s;
  }
  const TEmpfaengerProvider &p = *FEmpfaengerProvider;
  // Columns 15 to 24 map to personal fields 1 to 10, so column 17 reads field 3.
  if (column >= 15 && column <= 24) return p.RecFeld(column - 14);
  switch (column) {
    case 0:
      return QString::number(id);
    case 2:
      return p.RecKdNr();
    case 3:
      return p.RecFax();
    case 4:
      return p.RecSMS();
    case 5:
      return p.ReceMail();
    case 6:
      return p.RecTelefon();
    case 7:
      return p.RecAnrede();
    case 8:
      return p.RecName();
    case 9:
      return p.RecVorname();
    case 10:
      return p.RecNameZusatz();
    case 11:
      return p.RecStrasse();
    case 12:
      return p.RecLKZ();
    case 13:
      return p.RecPLZ();
    case 14:
      return p.RecOrt();
    // Column 1 and column 25 have no text.
    default:
      return {};
  }
}

// Only display text is supplied; every other role gets an empty value.
QVariant TFrameEmpfaenger::CellData(const TTreeNode *node, int column, int role) {
  if (role != Qt::DisplayRole) return {};
  return CellText(node, column);
}

// Id 0 asks for a new record in the selected group, which is 0 when "all" is shown.
// OnEditRecipient, when set, takes the place of the dialog.
void TFrameEmpfaenger::acNewAddressExecute() {
  const std::int32_t grpId = SelectedGroupId();
  const bool saved = OnEditRecipient
                         ? OnEditRecipient(0, grpId, true)
                         : EditRecipient(FIni, FEmpfaengerProvider.get(), 0, grpId, true);
  if (!saved) return;
  UpdateGroupCounters(FEmpfaengerProvider->QZConnection(), grpId);
  BroadcastNotification(ncRecipientsCreated, 0);
}

void TFrameEmpfaenger::acEditAddressExecute() {
  TTreeNode *node = vstStringTree->GetFirstSelected();
  if (!node) return;
  const std::int32_t id = IdOf(node);
  // A record that can no longer be found is not edited.
  if (!FEmpfaengerProvider->Find(id)) return;
  // The recipient keeps its own group, also when the list shows "Alle".
  const std::int32_t grpId = FEmpfaengerProvider->RecGrpId();
  const bool saved = OnEditRecipient
                         ? OnEditRecipient(id, grpId, false)
                         : EditRecipient(FIni, FEmpfaengerProvider.get(), id, grpId, false);
  if (!saved) return;
  UpdateGroupCounters(FEmpfaengerProvider->QZConnection(), grpId);
  BroadcastNotification(ncRecipientsChanged, 0);
}

void TFrameEmpfaenger::acDeleteAddressExecute() {
  // The ids are taken from the nodes before anything is deleted.
  const std::vector<TTreeNode *> nodes = vstStringTree->GetSelectedNodes();
  if (nodes.empty() || !ConfirmDelete(int(nodes.size()))) return;
  std::vector<std::int32_t> ids;
  for (const TTreeNode *n : nodes) ids.push_back(IdOf(n));
  bool ok = true;
  vstStringTree->BeginUpdate();
  try {
    // The first failure ends the loop, so the remaining ids are not deleted.
    for (std::int32_t id : ids) FEmpfaengerProvider->DeleteRecord(id);
  } catch (const EMerowinError &e) {
    ok = false;
    MsgBox(MB_ICONERROR, QString::fromUtf8(e.what()));
  }
  vstStringTree->EndUpdate();
  // Counters are updated only after all deletes worked, but the broadcast always goes out so the
  // list reloads and shows what was deleted.
  if (ok) UpdateGroupCounters(FEmpfaengerProvider->QZConnection(), SelectedGroupId());
  BroadcastNotification(ncRecipientsDeleted, 0);
}

void TFrameEmpfaenger::acCopyToGroupExecute() {
  const std::vector<TTreeNode *> nodes = vstStringTree->GetSelectedNodes();
  const int n = int(nodes.size());
  if (n == 0) return;
  std::int32_t target = 0;
  // OnShowGroups, when set, takes the place of the group dialog; target stays 0 unless a group is
  // chosen.
  const bool chosen = OnShowGroups ? OnShowGroups(target) : ShowGroups(FIni, FQZConnection, target);
  if (!chosen) return;
  std::vector<std::int32_t> ids;
  for (const TTreeNode *node : nodes) ids.push_back(IdOf(node));
  IStatus *status = nullptr;
  // A progress window appears only for more than 100 rows, stepping from 0 to n-1.
  if (n > 100)
    status = CreateStatus(LangStr(kAssign), LangStr(kAssign), 0, n - 1, true, CurrentLanguage);
  for (std::int32_t id : ids) {
    try {
      // A failing copy shows its error and the loop goes on with the next id; a false StatusStep
      // ends the loop.
      if (FEmpfaengerProvider->Find(id)) FEmpfaengerProvider->CopyToGroup(target);
    } catch (const EMerowinError &e) {
      MsgBox(MB_ICONERROR, QString::fromUtf8(e.what()));
    }
    if (!StatusStep(status, 1)) break;
  }
  FEmpfaengerProvider->Close();
  UpdateGroupCounters(FEmpfaengerProvider->QZConnection(), target);
  StatusClose(status);
  // Switches to the target group so the copied recipients are shown there.
  SelectGroupId(target);
}

// The dialog can add, rename or remove groups, so the combo is refilled afterwards; the chosen
// group is selected, or the previous one when none was chosen.
void TFrameEmpfaenger::acGroupsExecute() {
  const std::int32_t before = SelectedGroupId();
  std::int32_t chosen = 0;
  if (OnShowGroups)
    OnShowGroups(chosen);
  else
    ShowGroups(FIni, FQZConnection, chosen);
  FillGroups();
  SelectGroupId(chosen != 0 ? chosen : before);
}

// OnShowBlacklist, when set, takes the place of the blacklist dialog.
void TFrameEmpfaenger::OpenBlacklist(const QString &newEntry) {
  if (OnShowBlacklist)
    OnShowBlacklist(newEntry);
  else
    ShowBlacklist(FIni, FQZConnection, newEntry);
}

// The selected recipient's fax number is handed on as the new blacklist entry; it stays empty when
// the record cannot be located.
void TFrameEmpfaenger::acBlockAddressExecute() {
  const TTreeNode *node = vstStringTree->GetFirstSelected();
  if (!node) return;
  QString fax;
  if (FEmpfaengerProvider->QZConnection().isOpen() && FEmpfaengerProvider->Locate(IdOf(node)))
    fax = FEmpfaengerProvider->RecFax();
  OpenBlacklist(fax);
}

void TFrameEmpfaenger::acBlacklistExecute() {
  OpenBlacklist(QString());
}

void TFrameEmpfaenger::acExportExecute() {
  QString proposal = MakeValidFileName(SelectedGroupname());
  // After MakeValidFileName, colons and dots become hyphens too, so A.B:C turns into A-B-C.
  proposal.replace(u':', u'-').replace(u'.', u'-');
  QString fileName;
  if (OnExportFileName) {
    fileName = OnExportFileName(proposal);
  } else {
    const QString folder = FIni ? FIni->GetLastImportDir() : QString();
    QString filter = u"Textdatei (*.txt)"_s;
    fileName = QFileDialog::getSaveFileName(this, QString(), QDir(folder).filePath(proposal),
                                            u"Alle Dateien (*.*);;Textdatei (*.txt)"_s, &filter);
    // A name typed without a suffix gets .txt.
    if (!fileName.isEmpty() && QFileInfo(fileName).suffix().isEmpty()) fileName += u".txt"_s;
  }
  if (fileName.isEmpty()) return;
  // The folder is stored with a trailing slash and is proposed again next time.
  if (FIni) FIni->SetLastImportDir(QFileInfo(fileName).absolutePath() + u'/');
  IStatus *status = CreateStatus(LangStr(kExportTitle), LangStr(kExportTitle), 0,
                                 vstStringTree->RootNodeCount(), true, CurrentLanguage);
  QString error;
  const bool ok = ExportToFile(fileName, &error);
  StatusClose(status);
  if (!ok) MsgBox(MB_ICONERROR, error);
}

// Writes a heading line and then one line per row, all 26 columns including the hidden ones, each
// line ended with CR LF. Cells come from CellText, so a row whose record has gone is written as
// "deleted". Returns true when the file was saved; otherwise error receives the message.
bool TFrameEmpfaenger::ExportToFile(const QString &fileName, QString *error) {
  QStringList lines;
  QStringList heading;
  for (int c = 0; c < kColumnCount; ++c)
    heading << CsvField(
        vstStringTree->Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
  // The heading keeps an empty caption empty; only cells get the blank.
  for (int c = 0; c < kColumnCount; ++c)
    if (vstStringTree->Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().isEmpty())
      heading[c] = u"\"\""_s;
  // CsvField turns an empty caption into a quoted blank; the loop above put those captions back to
  // an empty quoted field.
  lines << heading.join(u',');
  for (TTreeNode *n = vstStringTree->GetFirst(); n; n = vstStringTree->GetNext(n)) {
    QStringList cells;
    for (int c = 0; c < kColumnCount; ++c) cells << CsvField(CellText(n, c));
    lines << cells.join(u',');
  }
  const QString text = lines.join(u"\r\n"_s) + u"\r\n"_s;
  QByteArray bytes;
  // Nothing is replaced silently: a text outside Windows-1252 makes the
  // whole file UTF-8, marked as such.
  if (IsAnsiRepresentable(text))
    bytes = StringToAnsi(text);
  else
    bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
  // SaveWholeFile returns an empty text on success and the error message otherwise.
  const QString failure = SaveWholeFile(fileName, bytes);
  if (error) *error = failure;
  return failure.isEmpty();
}

// Created and deleted recipients change the set of ids, so the list is reloaded; a changed
// recipient keeps its id, so closing the provider and repainting is enough. Codes 0x0101 to 0x0103
// refill the group combo. The base handler is called for every code.
void TFrameEmpfaenger::HandleNotification(quint16 code, qint64 parameter) {
  switch (code) {
    case 0x0101:
    case 0x0102:
    case 0x0103:
      FillGroups();
      break;
    case ncRecipientsCreated:
    case ncRecipientsDeleted:
      ReloadTree();
      break;
    case ncRecipientsChanged:
      FEmpfaengerProvider->Close();
      RefreshView();
      break;
    default:
      break;
  }
  TFrameStringTree::HandleNotification(code, parameter);
}

// ---- The window -------------------------------------------------------------------------

TfrmEmpf::TfrmEmpf(QWidget *owner, TQZIniFile *ini, QSqlDatabase *connection, int jobArt,
                   const QString &initialGroupname)
    : TfrmQZVorlage(owner),
      FIniFile(ini),
      FConnection(connection),
      FJobArt(jobArt),
      FInitialGroupname(initialGroupname) {
  // The window shows a title row with the caption on the left and the job kind on the right, and
  // the recipient frame below it.
  setObjectName(u"frmEmpf"_s);
  SetMaximizeIcon(true);
  resize(900, 560);
  auto *head = new QHBoxLayout;
  lblCaption = new QLabel(pnlRight);
  lblCaption->setObjectName(u"lblCaption"_s);
  StyleTitleLabel(lblCaption);
  lblContext = new QLabel(pnlRight);
  lblContext->setObjectName(u"lblContext"_s);
  StyleTitleLabel(lblContext);
  lblContext->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  head->addWidget(lblCaption, 1);
  head->addWidget(lblContext);
  RightLayout()->addLayout(head);
  FFrameEmpfaenger = new TFrameEmpfaenger(pnlRight, ini);
  RightLayout()->addWidget(FFrameEmpfaenger, 1);
  SetButtonModalResult(btnCancel, mrCancel);
}

// Each job kind keeps its own column layout, so kind 0 uses Recipients0; the window size is shared
// under Recipients.
QString TfrmEmpf::LayoutSection() const {
  return u"Recipients"_s + QString::number(FJobArt);
}

void TfrmEmpf::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  lblCaption->setText(LangStrIdx(kWindowCaption, language));
  btnCancel->setText(LangStrIdx(kClose, language));
  FFrameEmpfaenger->SetLanguage(language);
}

// Runs its setup only on the first show. The job kind is set before Initialize, which applies the
// columns of that kind; the group name is picked after Initialize has filled the combo without a
// selection, so that selection loads the list.
void TfrmEmpf::showEvent(QShowEvent *e) {
  if (!FShown) {
    FShown = true;
    const int language = FIniFile->GetSprache();
    CurrentLanguage = language;
    SetLanguage(language);
    const TRect r = FIniFile->GetWindowRect(u"Recipients"_s);
    if (r.Width() > 0 && r.Height() > 0) SetFormRect(QRect(r.Left, r.Top, r.Width(), r.Height()));
    FFrameEmpfaenger->SetJobArt(FJobArt);
    FFrameEmpfaenger->Initialize(FConnection);
    FFrameEmpfaenger->LoadLayout(FIniFile->GetUserDataDir() + u"/Layout.ini"_s, LayoutSection());
    FFrameEmpfaenger->SetSelectedGroupname(FInitialGroupname);
    const QString kinds[] = {u"Fax"_s, u"SMS"_s, u"eMail"_s};
    // The kind label is shown only for kinds 0 to 2, which also index the names above.
    lblContext->setVisible(FJobArt >= 0 && FJobArt <= 2);
    if (FJobArt >= 0 && FJobArt <= 2) lblContext->setText(kinds[FJobArt]);
    FFrameEmpfaenger->SetActive(true);
  }
  TfrmQZVorlage::showEvent(e);
}

void TfrmEmpf::hideEvent(QHideEvent *e) {
  if (FShown) {
    try {
      FFrameEmpfaenger->SaveLayout(FIniFile->GetUserDataDir() + u"/Layout.ini"_s, LayoutSection());
      // A maximised window does not overwrite the stored normal size; the rectangle is stored as
      // left, top, right and bottom.
      if (!isMaximized()) {
        const QRect r = GetFormRect();
        FIniFile->SetWindowRect(
            u"Recipients"_s, TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
      }
    } catch (const std::exception &ex) {
      MsgBox(MB_ICONERROR, QString::fromUtf8(ex.what()));
    }
  }
  TfrmQZVorlage::hideEvent(e);
}

// Notification messages are also posted to the frame so its HandleNotification sees them; a
// message number of 0 is not forwarded. The base handler runs in all cases.
void TfrmEmpf::DefaultHandler(const TWindowMessage &message) {
  if (message.Msg == NotificationMessage && NotificationMessage != 0)
    PostWindowMessage(FFrameEmpfaenger, message.Msg, message.WParam, message.LParam);
  TfrmQZVorlage::DefaultHandler(message);
}

// Opens the window modally and returns the result of exec; the window lives only for this call.
int ShowRecipients(TQZIniFile *ini, QSqlDatabase *connection, int jobArt,
                   const QString &groupName) {
  TfrmEmpf form(nullptr, ini, connection, jobArt, groupName);
  return form.exec();
}
