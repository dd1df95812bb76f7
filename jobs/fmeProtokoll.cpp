/*
 * Shows a send job's transmission protocol, one record per recipient from a client dataset, in a
 * flat list filtered by result code and search text and sorted by column, with the job's counters
 * above it. TJournalCursor keeps the indices of the records that pass the filter, in sorted order.
 * LoadTree pushes the radio, search and sort state into the cursor, refreshes it and adds one node
 * per row holding only the record's PrId; CellData maps each node back to its record through
 * FindPrId whenever a cell is drawn. The actions act on the filtered rows or the focused row:
 * assign to a recipient group, export to text, print, send report and edit recipient. SetDataset
 * must come before LoadTree.
 */
#include "jobs/fmeProtokoll.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QStyle>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/db/TableProviders.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/forms/QZVorlage.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/lists/CommandButton.h"
#include "foundation/lists/TreeState.h"
#include "jobs/AuftragRules.h"
#include "jobs/JournalFile.h"
#include "jobs/dmQZPPrint.h"
#include "jobs/fmEmpfaengerEdit.h"
#include "jobs/fmeGruppen.h"

using namespace Qt::StringLiterals;

// When a member of these hooks is set, the actions call it in place of the group dialog, the save
// dialog or the recipient editor.
TJournalHooks JournalHooks;

namespace {

// One entry per column in the widths array below; column 9 never gets a caption or cell text.
constexpr int kColumnCount = 10;

// Each text lists German, English and Spanish in that order, and LangStr picks the entry for the
// current language.
const TLangText kAll = {u"Alle"_s, u"All"_s, u"Todos"_s};
const TLangText kSent = {u"gesendet"_s, u"sent"_s, u"enviado"_s};
const TLangText kError = {u"Fehler"_s, u"Error"_s, u"Error"_s};
const TLangText kAssign = {u"Selektion einer\nGruppe zuordnen"_s, u"Assign to recipient group"_s,
                           u"Clasificar en un grupo"_s};
const TLangText kExport = {u"Selektion exportieren"_s, u"Export selection"_s,
                           u"Exportar selección"_s};
const TLangText kPrint = {u"Protokoll drucken"_s, u"Print protocol"_s, u"Imprimir protocolo"_s};
const TLangText kReport = {u"Sendebericht drucken"_s, u"Print transmission report"_s,
                           u"Informe de transmisión"_s};
const TLangText kEdit = {u"Empfänger bearbeiten"_s};
const TLangText kAssignTitle = {u"Gruppenzuordnung"_s, u"Assign Group"_s, u"Asignar grupo"_s};
const TLangText kAssignMessage = {u"Empfänger einer Gruppe zuordnen"_s,
                                  u"Assign recipients to group"_s,
                                  u"Clasificar destinatario en un grupo"_s};
const TLangText kExporting = {u"Protokoll exportieren ..."_s, u"Exporting protocol..."_s,
                              u"Exportar protocolo..."_s};
// The %s is replaced literally by the job id in acExportToFileExecute, not passed to a format
// function.
const TLangText kExportName = {u"Sendeprotokoll-%s"_s, u"TransmissionProtocol-%s"_s,
                               u"Procolo de envío-%s"_s};

// The field behind a sort column; PrId without one.
int SortFieldOf(int column) {
  // Columns 0 to 8 are used directly as field numbers, so the column order must match the field
  // order. No sort column (-1, as set in the constructor) or column 9 falls back to PrId, which
  // gives file order.
  return column >= 0 && column <= 8 ? column : int(jfPrId);
}

// Three-way comparison on one field: names, recipients and remote ids compare case-insensitively,
// send times by date, and everything else as 64-bit integers, so a text that is not a number reads
// as 0 and ties with other such texts.
int Compare(const QVariant &a, const QVariant &b, int field) {
  switch (field) {
    case jfPrRecipient:
    case jfPrKundenName:
    case jfPrRemoteId:
      return a.toString().compare(b.toString(), Qt::CaseInsensitive);
    case jfPrSendDateTime: {
      // Rows without a send time come first.
      if (a.isNull() || b.isNull()) return int(!a.isNull()) - int(!b.isNull());
      const QDateTime x = a.toDateTime(), y = b.toDateTime();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    default: {
      const qint64 x = a.toLongLong(), y = b.toLongLong();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
  }
}

// One export value: enclosed in double quotes, inner ones doubled, when it
// holds the separator, a quote or a line break, so columns cannot shift.
QString ExportValue(const QString &value) {
  // Example: a;b becomes "a;b" and say "hi" becomes "say ""hi""". A plain value goes out
  // unchanged.
  if (!value.contains(u';') && !value.contains(u'"') && !value.contains(u'\r') &&
      !value.contains(u'\n'))
    return value;
  QString quoted = value;
  quoted.replace(u"\""_s, u"\"\""_s);
  return u'"' + quoted + u'"';
}

// Returns an empty string on cancel, and callers treat an empty path as "do nothing". The suffix
// is added only when the user types a name without one.
QString DefaultSaveFileName(const QString &folder, const QString &fileName,
                            const QString &extension) {
  QFileDialog dialog(QApplication::activeWindow(), QString(), folder);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(extension);
  dialog.selectFile(fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

// ---- Cursor ------------------------------------------------------------------------------

bool TJournalCursor::Passes(const QList<QVariant> &record) const {
  // With jflSentOK only code 1 passes; with jflError every code except 1 passes; a filter of zero
  // or more keeps only that exact code. The search is a substring match against the upper-cased
  // KdId, recipient and customer name, and LoadTree upper-cases the search text, so matching
  // ignores case.
  const int code = record.value(jfPrResultCode).toInt();
  if (FFilter == jflSentOK && code != 1) return false;
  if (FFilter == jflError && code == 1) return false;
  if (FFilter >= 0 && code != FFilter) return false;
  if (FSearch.isEmpty()) return true;
  for (const int field : {int(jfPrKdId), int(jfPrRecipient), int(jfPrKundenName)})
    if (record.value(field).toString().toUpper().contains(FSearch)) return true;
  return false;
}

void TJournalCursor::Refresh() {
  // Rebuilds the row list from scratch as indices into Records. Without a dataset the list stays
  // empty.
  FRows.clear();
  if (!FDataSet) return;
  for (int i = 0; i < FDataSet->Records.size(); ++i)
    if (Passes(FDataSet->Records[i])) FRows.push_back(i);
  const int field = FSortField;
  const auto &records = FDataSet->Records;
  // Sorts ascending only, and LoadTree reverses the order for a descending sort. Because the sort
  // is stable, rows with equal keys keep file order.
  std::stable_sort(FRows.begin(), FRows.end(), [&records, field](int a, int b) {
    return Compare(records[a].value(field), records[b].value(field), field) < 0;
  });
}

// Returns a record index or -1. Example: prId 5 first checks records[4], and only when that record
// holds another PrId does it scan every record.
int TJournalCursor::FindPrId(std::int32_t prId) const {
  if (!FDataSet) return -1;
  const auto &records = FDataSet->Records;
  // Rows are numbered 1, 2, 3 ... in file order: try there first.
  if (prId >= 1 && prId <= records.size() && records[prId - 1].value(jfPrId).toInt() == prId)
    return prId - 1;
  for (int i = 0; i < records.size(); ++i)
    if (records[i].value(jfPrId).toInt() == prId) return i;
  return -1;
}

// ---- Frame -------------------------------------------------------------------------------

TFrameProtokoll::TFrameProtokoll(QWidget *owner) : TFrameStringTree(owner) {
  setObjectName(u"FrameProtokoll"_s);
  // Each node stores only the record's PrId as an int32, which RowOf reads back.
  vstStringTree->SetNodeDataSize(sizeof(std::int32_t));
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  const int widths[kColumnCount] = {30, 100, 70, 100, 140, 100, 100, 120, 37, 107};
  std::vector<TTreeColumn> columns;
  for (int i = 0; i < kColumnCount; ++i) {
    TTreeColumn c;
    c.Width = widths[i];
    // Columns 0 and 8 (PrId and duration) hold numbers and are right-aligned.
    if (i == 0 || i == 8) c.Alignment = right;
    columns.push_back(c);
  }
  vstStringTree->SetColumns(columns);
  // PrId, column 1, KdId and duration start hidden.
  for (const int hidden : {0, 1, 2, 8}) vstStringTree->SetColumnVisible(hidden, false);
  vstStringTree->setRootIsDecorated(false);
  vstStringTree->setSelectionMode(QAbstractItemView::SingleSelection);
  // No sort column at first, so the first load sorts by PrId.
  vstStringTree->SetSortColumn(-1);
  // Cells are not stored in the model; each display request is answered by CellData from the
  // current dataset. The destructor removes this hook again because it captures this.
  vstStringTree->Model()->SetDataHook(
      [this](const TTreeNode *node, int column, int role) { return CellData(node, column, role); });

  // The job's summary above the list.
  auto *summary = new QFrame(this);
  summary->setObjectName(u"pnlSummary"_s);
  auto *grid = new QGridLayout(summary);
  grid->setContentsMargins(8, 4, 8, 4);
  auto label = [summary](QLabel *&l, const char *name, const QString &text) {
    l = new QLabel(text, summary);
    l->setObjectName(QString::fromLatin1(name));
  };
  label(lblJob, "lblJob", u"Auftrag"_s);
  label(lblJobValue, "lblJobValue", {});
  label(lblRecipients, "lblRecipients", u"Empfänger"_s);
  label(lblTotal, "lblTotal", u"gesamt :"_s);
  label(lblTotalValue, "lblTotalValue", {});
  label(lblSent, "lblSent", u"gesendet :"_s);
  label(lblSentValue, "lblSentValue", {});
  label(lblErrors, "lblErrors", u"Fehler :"_s);
  label(lblErrorsValue, "lblErrorsValue", {});
  grid->addWidget(lblJob, 0, 0);
  grid->addWidget(lblJobValue, 0, 1, 1, 6);
  grid->addWidget(lblRecipients, 1, 0);
  grid->addWidget(lblTotal, 1, 1);
  grid->addWidget(lblTotalValue, 1, 2);
  grid->addWidget(lblSent, 1, 3);
  grid->addWidget(lblSentValue, 1, 4);
  grid->addWidget(lblErrors, 1, 5);
  grid->addWidget(lblErrorsValue, 1, 6);
  grid->setColumnStretch(7, 1);
  // The summary shows only when the frame's layout is a vertical box, where it goes at position 1.
  if (auto *outer = qobject_cast<QVBoxLayout *>(layout())) outer->insertWidget(1, summary);

  // Command panel: search, filter, actions.
  auto insert = [this](QWidget *w) {
    // Inserts before the last item of the command layout, so that item stays at the end and
    // widgets appear in the order they are added.
    CommandLayout()->insertWidget(CommandLayout()->count() - 1, w);
  };
  edSearchFilter = new QLineEdit(pnlCommands);
  edSearchFilter->setObjectName(u"edSearchFilter"_s);
  edSearchFilter->setClearButtonEnabled(true);
  edSearchFilter->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                            QLineEdit::LeadingPosition);
  insert(edSearchFilter);
  connect(edSearchFilter, &QLineEdit::textChanged, this, &TFrameProtokoll::SearchChanged);
  lblFilter = new QLabel(u"Filter"_s, pnlCommands);
  lblFilter->setObjectName(u"lblFilter"_s);
  insert(lblFilter);
  const std::pair<QRadioButton **, const char *> radios[] = {
      {&rbAll, "rbAll"},           {&rbSentOK, "rbSentOK"},         {&rbError, "rbError"},
      {&rbBusy, "rbBusy"},         {&rbCallFailed, "rbCallFailed"}, {&rbVoice, "rbVoice"},
      {&rbNoAnswer, "rbNoAnswer"}, {&rbSentFailed, "rbSentFailed"}, {&rbBlacklist, "rbBlacklist"}};
  for (const auto &[button, name] : radios) {
    *button = new QRadioButton(pnlCommands);
    (*button)->setObjectName(QString::fromLatin1(name));
    // The single results stand indented below "Fehler".
    if (*button != rbAll && *button != rbSentOK && *button != rbError)
      (*button)->setStyleSheet(u"margin-left: 12px;"_s);
    insert(*button);
    // Any radio click reloads the list; ResultFilter reads the checked button during the reload.
    connect(*button, &QRadioButton::clicked, this, [this] { ReloadTree(); });
  }
  rbAll->setChecked(true);

  const std::pair<QAction **, const char *> actions[] = {{&acAssignToGroup, "acAssignToGroup"},
                                                         {&acExportToFile, "acExportToFile"},
                                                         {&acPrint, "acPrint"},
                                                         {&acSendebericht, "acSendebericht"},
                                                         {&acEditRecipient, "acEditRecipient"}};
  for (const auto &[action, name] : actions) {
    *action = new QAction(this);
    (*action)->setObjectName(QString::fromLatin1(name));
    auto *button = new TCommandButton(pnlCommands);
    // name + 2 skips the "ac" prefix, so "acPrint" yields the button name "mbPrint".
    button->setObjectName(u"mb"_s + QString::fromLatin1(name + 2));
    button->setDefaultAction(*action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    insert(button);
    // Each action also goes into the context menu, ahead of acEditView, with a separator after the
    // group.
    pmStringTree->insertAction(acEditView, *action);
  }
  pmStringTree->insertSeparator(acEditView);
  connect(acAssignToGroup, &QAction::triggered, this, &TFrameProtokoll::acAssignToGroupExecute);
  connect(acExportToFile, &QAction::triggered, this, &TFrameProtokoll::acExportToFileExecute);
  connect(acPrint, &QAction::triggered, this, &TFrameProtokoll::acPrintExecute);
  connect(acSendebericht, &QAction::triggered, this, &TFrameProtokoll::acSendeberichtExecute);
  connect(acEditRecipient, &QAction::triggered, this, &TFrameProtokoll::acEditRecipientExecute);
  // Double-click and Return first recompute the action states for the focused node, so the edit
  // runs only when that row has a recipient id.
  const auto edit = [this] {
    UpdateActions(vstStringTree->FocusedNode());
    if (acEditRecipient->isEnabled()) acEditRecipientExecute();
  };
  connect(acDblClick, &QAction::triggered, this, edit);
  connect(acKeyReturn, &QAction::triggered, this, edit);
  SetLanguage(CurrentLanguage);
  UpdateActions(nullptr);
}

TFrameProtokoll::~TFrameProtokoll() {
  vstStringTree->Model()->SetDataHook({});
}

// The six single-result radios take their captions from the same result codes that ResultFilter
// maps them to.
void TFrameProtokoll::Initialize(QSqlDatabase *connection) {
  TFrameStringTree::Initialize(connection);
  const TLangText *texts[] = {&kAll, &kSent, &kError};
  rbAll->setText(LangStr(*texts[0]));
  rbSentOK->setText(LangStr(*texts[1]));
  rbError->setText(LangStr(*texts[2]));
  rbBusy->setText(GetProtokollResultText(2));
  rbCallFailed->setText(GetProtokollResultText(7));
  rbVoice->setText(GetProtokollResultText(4));
  rbNoAnswer->setText(GetProtokollResultText(3));
  rbSentFailed->setText(GetProtokollResultText(8));
  rbBlacklist->setText(GetProtokollResultText(9));
  vstStringTree->setContentsMargins(4, 4, 4, 4);
}

void TFrameProtokoll::SetLanguage(int language) {
  TFrameStringTree::SetLanguage(language);
  TStringTreeModel *model = vstStringTree->Model();
  for (int i = 0; i < kColumnCount; ++i)
    model->SetColumnCaption(i, i == 9 ? QString() : GetProtokollCaption(i));
  const std::pair<QAction *, const TLangText *> texts[] = {{acAssignToGroup, &kAssign},
                                                           {acExportToFile, &kExport},
                                                           {acPrint, &kPrint},
                                                           {acSendebericht, &kReport},
                                                           {acEditRecipient, &kEdit}};
  for (const auto &[action, text] : texts)
    if (action) action->setText(LangStrIdx(*text, language));
}

// Also re-initializes the base with no connection and resets the cursor, which drops the filter,
// search, sort and rows. The list is not reloaded here; the caller must call LoadTree. The cursor
// reads the dataset through the pointer, so the dataset must stay alive while it is shown.
void TFrameProtokoll::SetDataset(const TClientDataSet *dataSet) {
  Initialize(nullptr);
  FCursor = TJournalCursor();
  FCursor.SetDataSet(dataSet);
}

bool TFrameProtokoll::IsFaxJob() const {
  try {
    // Job type 0 counts as fax. A provider that throws, or no provider, yields false.
    return FAuftragProvider && FAuftragProvider->RecJobType() == 0;
  } catch (const std::exception &) {
    return false;
  }
}

int TFrameProtokoll::RowOf(const TTreeNode *node) const {
  if (!node) return -1;
  // Maps a node to its record index through the stored PrId; -1 for a null node or an unknown
  // PrId.
  return FCursor.FindPrId(TVirtualStringTree::NodeData<std::int32_t>(node));
}

QVariant TFrameProtokoll::CellData(const TTreeNode *node, int column, int role) const {
  // Only display text is served; every other role gets an empty variant.
  if (role != Qt::DisplayRole) return {};
  const int row = RowOf(node);
  if (row < 0) return QString();
  const QList<QVariant> &r = FCursor.DataSet()->Records[row];
  switch (column) {
    case 0:
      return r.value(jfPrId).toString();
    case 2:
      return r.value(jfPrKdId).toString();
    case 3:
      return r.value(jfPrRecipient).toString();
    case 4:
      return r.value(jfPrKundenName).toString();
    case 5:
      return GetProtokollResultText(r.value(jfPrResultCode).toInt());
    case 6:
      return r.value(jfPrRemoteId).toString();
    case 7:
      return JournalSendTimeText(r.value(jfPrSendDateTime));
    case 8:
      return r.value(jfPrDuration).toString();
    default:
      return QString();
  }
}

int TFrameProtokoll::ResultFilter() const {
  // The first checked button in this list decides the filter. rbAll is not listed, so it falls
  // through to jflAll.
  const std::pair<QRadioButton *, int> map[] = {
      {rbSentOK, jflSentOK}, {rbError, jflError}, {rbBusy, 2},       {rbCallFailed, 7},
      {rbVoice, 4},          {rbNoAnswer, 3},     {rbSentFailed, 8}, {rbBlacklist, 9}};
  for (const auto &[button, filter] : map)
    if (button->isChecked()) return filter;
  return jflAll;
}

void TFrameProtokoll::LoadTree() {
  // The cursor is restored by TRestore's destructor, even when a step below throws.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restoreCursor;
  acSendebericht->setEnabled(IsFaxJob());
  // Upper-cased here because Passes compares against upper-cased field values.
  FSearchFilter = edSearchFilter->text().toUpper();
  FCursor.SetResultFilter(ResultFilter());
  FCursor.SetSearch(FSearchFilter);
  FCursor.SetSortField(SortFieldOf(vstStringTree->SortColumn()));
  DbgTimerOpen.Clear();
  DbgTimerOpen.Start();
  FCursor.Refresh();
  DbgTimerOpen.Stop();

  // Focus and selection are saved before the nodes are cleared and restored after the refill, once
  // the new nodes exist.
  TTreeStateList state;
  SaveTreeState(state, vstStringTree);
  DbgTimerInsert.Clear();
  DbgTimerInsert.Start();
  vstStringTree->BeginUpdate();
  vstStringTree->Clear();
  const std::vector<int> &rows = FCursor.Rows();
  // Without a dataset this binds to an empty temporary list, whose life the const reference
  // extends; rows is empty then anyway, since Refresh cleared it.
  const auto &records = FCursor.DataSet() ? FCursor.DataSet()->Records : QList<QList<QVariant>>();
  const auto add = [&](int row) {
    const std::int32_t prId = records[row].value(jfPrId).toInt();
    vstStringTree->AddChild(nullptr, prId, {});
  };
  // A descending sort walks the ascending row list backwards.
  if (vstStringTree->SortDirection() == sdDescending)
    std::for_each(rows.rbegin(), rows.rend(), add);
  else
    std::for_each(rows.begin(), rows.end(), add);
  vstStringTree->Model()->Flush();
  RestoreTreeState(state, vstStringTree);
  vstStringTree->EndUpdate();
  DbgTimerInsert.Stop();
  edOpen->setText(DbgTimerOpen.AsString());
  edInsert->setText(DbgTimerInsert.AsString());
  // Shows how many rows passed the filter, not how many records the dataset holds.
  edRecords->setText(QString::number(rows.size()));
  FillSummary();
  UpdateActions(vstStringTree->FocusedNode());
}

void TFrameProtokoll::FillSummary() {
  if (!FAuftragProvider) return;
  try {
    lblJobValue->setText(FAuftragProvider->RecJobId() + u"  "_s + FAuftragProvider->RecJobName());
    const int total = FAuftragProvider->RecEmpfaenger();
    const int sent = FAuftragProvider->RecAnzahlGesendet();
    lblTotalValue->setText(QString::number(total));
    lblSentValue->setText(QString::number(sent));
    // Example: 120 recipients and 95 sent shows 25 errors. Every recipient not sent counts as an
    // error here.
    lblErrorsValue->setText(QString::number(total - sent));
  } catch (const std::exception &) {
    // The summary stays as it was; the rows are shown anyway.
  }
}

void TFrameProtokoll::UpdateActions(TTreeNode *node) {
  // Returns without effect until the constructor has created the actions.
  if (!acSendebericht) return;
  if (!node) {
    acSendebericht->setEnabled(false);
    acEditRecipient->setEnabled(false);
    return;
  }
  acSendebericht->setEnabled(IsFaxJob());
  const int row = RowOf(node);
  // Editing needs a row whose KdId is not 0, meaning it came from an address-book recipient.
  acEditRecipient->setEnabled(row >= 0 &&
                              FCursor.DataSet()->Records[row].value(jfPrKdId).toInt() != 0);
}

void TFrameProtokoll::SearchChanged(const QString &text) {
  // Each keystroke restarts the timer. Typing quickly reloads only once, 1000 ms after the last
  // key.
  FSearchTimer2.stop();
  // An empty box reloads on the next turn of the event loop.
  FSearchTimer2.start(text.isEmpty() ? 0 : 1000, this);
}

void TFrameProtokoll::timerEvent(QTimerEvent *e) {
  if (e->timerId() == FSearchTimer2.timerId()) {
    FSearchTimer2.stop();
    ReloadTree();
    return;
  }
  // Timers other than the search timer go to the base class.
  TFrameStringTree::timerEvent(e);
}

// ---- Actions -----------------------------------------------------------------------------

int TFrameProtokoll::AssignToGroup(std::int32_t grpId) {
  const std::vector<int> &rows = FCursor.Rows();
  if (rows.empty() || !FAuftragProvider) return 0;
  const QSqlDatabase connection = FAuftragProvider->QZConnection();
  // The address goes into the column of the job's kind.
  const int kind = FAuftragProvider->RecJobType();
  // Job type 1 puts the address into text column 2 and type 2 into column 3; any other type into
  // column 1.
  const int column = kind == 1 ? 2 : kind == 2 ? 3 : 1;  // KdSMS, KdeMail, KdFax
  IStatus *status = CreateStatus(LangStr(kAssignTitle), LangStr(kAssignMessage), 0,
                                 int(rows.size()), true, CurrentLanguage);
  // Holds the status by reference, so it is closed on every exit, including a throw or an abort.
  struct Closer {
    IStatus *&s;
    ~Closer() { StatusClose(s); }
  } closer{status};
  TEmpfaengerProvider inserter(connection);
  TEmpfaengerProvider finder(connection);
  int inserted = 0;
  try {
    for (const int row : rows) {
      const QList<QVariant> &r = FCursor.DataSet()->Records[row];
      TEmpfaengerProvider::TTexts texts;
      // The customer number of the address-book recipient the row came
      // from, when there is one.
      const std::int32_t kdId = r.value(jfPrKdId).toInt();
      if (kdId != 0 && finder.Find(kdId)) texts[0] = finder.RecKdNr();
      texts[size_t(column)] = r.value(jfPrRecipient).toString();
      if (inserter.Insert(grpId, texts)) ++inserted;
      // A false StatusStep means the user aborted. Rows inserted so far stay in the group.
      if (!StatusStep(status, 1)) break;
    }
  } catch (...) {
    // The group's counters are brought up to date even when an insert throws, and then the
    // exception goes on.
    UpdateGroupCounters(connection, grpId);
    throw;
  }
  UpdateGroupCounters(connection, grpId);
  return inserted;
}

void TFrameProtokoll::acAssignToGroupExecute() {
  std::int32_t grpId = 0;
  QSqlDatabase connection = FAuftragProvider->QZConnection();
  const bool chosen = JournalHooks.ShowGroups ? JournalHooks.ShowGroups(grpId)
                                              : ShowGroups(FIni, &connection, grpId);
  if (!chosen) return;
  AssignToGroup(grpId);
}

// Writes five columns per filtered row, separated by ';', each line ended by CRLF and encoded as
// UTF-8. A non-empty failure text from SaveWholeFileWith is raised as EInOutError.
void TFrameProtokoll::ExportToFile(const QString &path) {
  const std::vector<int> &rows = FCursor.Rows();
  IStatus *status = CreateStatus(LangStr(kExporting), LangStr(kExporting), 0, int(rows.size()),
                                 true, CurrentLanguage);
  struct Closer {
    IStatus *&s;
    ~Closer() { StatusClose(s); }
  } closer{status};
  // An abort ends the file after the current line; a file that cannot be
  // written whole is not written at all.
  const QString failure = SaveWholeFileWith(path, [&](QIODevice &file) {
    for (const int row : rows) {
      const QList<QVariant> &r = FCursor.DataSet()->Records[row];
      const QStringList values = {
          r.value(jfPrRecipient).toString(), r.value(jfPrKundenName).toString(),
          GetProtokollResultText(r.value(jfPrResultCode).toInt()), r.value(jfPrRemoteId).toString(),
          JournalSendTimeText(r.value(jfPrSendDateTime))};
      QStringList line;
      for (const QString &v : values) line << ExportValue(v);
      file.write((line.join(u';') + u"\r\n"_s).toUtf8());
      if (!StatusStep(status, 1)) break;
    }
    return true;
  });
  if (!failure.isEmpty()) throw EInOutError(failure);
}

void TFrameProtokoll::acExportToFileExecute() {
  const QString jobId = FAuftragProvider ? FAuftragProvider->RecJobId() : QString();
  // Example: job id 4711 in English gives TransmissionProtocol-4711, and the save dialog adds the
  // txt suffix.
  const QString name = LangStr(kExportName).replace(u"%s"_s, jobId);
  // The dialog starts in the last import folder; the choice does not change it.
  const QString folder = FIni ? FIni->GetLastImportDir() : QString();
  const QString path = JournalHooks.SaveFileName ? JournalHooks.SaveFileName(folder, name, u"txt"_s)
                                                 : DefaultSaveFileName(folder, name, u"txt"_s);
  if (path.isEmpty()) return;
  ExportToFile(path);
}

void TFrameProtokoll::acPrintExecute() {
  if (!FAuftragProvider || !FCursor.DataSet()) return;
  // Prints the whole dataset, regardless of filter and selection.
  TdmMerowinPrint print;
  print.PrintProtokoll(FAuftragProvider->RecJobId(), FAuftragProvider->RecJobName(),
                       *FCursor.DataSet());
}

void TFrameProtokoll::acSendeberichtExecute() {
  if (!FAuftragProvider || !FCursor.DataSet()) return;
  TRecIdList ids;
  // Collects the PrIds of the selected nodes; with single selection that is at most one.
  for (const TTreeNode *node : vstStringTree->GetSelectedNodes())
    ids.Add(TVirtualStringTree::NodeData<std::int32_t>(node));
  if (ids.Count() == 0) return;
  // The report shows the job's document, named by the row another member
  // may have changed since the window opened.
  const QString identifier = FAuftragProvider->RecLocalJobId();
  // The identifier is checked before any path is built from it, and a rejected one only shows a
  // warning.
  if (!IsSafeJobIdentifier(identifier)) {
    MsgBox(MB_ICONWARNING, BadJobIdentifierText(identifier));
    return;
  }
  TdmMerowinPrint print;
  // With an ini file the document path is the job folder plus the document file name; without one
  // it is the bare file name.
  print.PrintSendReport(FAuftragProvider->RecJobId(), FAuftragProvider->RecJobName(),
                        FIni ? FIni->GetAufVerz() + u'/' + FAuftragProvider->RecDocFilename()
                             : FAuftragProvider->RecDocFilename(),
                        *FCursor.DataSet(), ids, FAuftragProvider->QZConnection());
}

void TFrameProtokoll::acEditRecipientExecute() {
  // Falls back to the first selected node when none is focused.
  TTreeNode *node = vstStringTree->FocusedNode();
  if (!node) {
    const auto selected = vstStringTree->GetSelectedNodes();
    if (!selected.empty()) node = selected.front();
  }
  const int row = RowOf(node);
  if (row < 0 || !FAuftragProvider) return;
  const std::int32_t kdId = FCursor.DataSet()->Records[row].value(jfPrKdId).toInt();
  if (kdId == 0) return;
  TEmpfaengerProvider provider(FAuftragProvider->QZConnection());
  // Nothing happens when the recipient no longer exists. The editor gets the recipient's own
  // group, read from the provider's found record.
  if (!provider.Find(kdId)) return;
  if (JournalHooks.EditRecipient)
    JournalHooks.EditRecipient(kdId, provider.RecGrpId());
  else
    EditRecipient(FIni, &provider, kdId, provider.RecGrpId(), false);
}
