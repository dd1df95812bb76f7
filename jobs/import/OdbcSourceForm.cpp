/*
 * Edits ODBC data source definitions in Qt windows: TfrmODBCSource shows the keys of one source in
 * a two-column grid, and TfrmODBCAdministrator lists user and system sources with their drivers so
 * they can be added, edited and removed. Loading, checking and writing of keys sit in
 * TOdbcSourceEdit, which has no widgets, so the dialog only moves text between the grid and it.
 * The administrator opens the key dialog through its Configure function and calls Refresh after a
 * save or a removal. Errors arrive as EImportSourceError and are shown in message boxes, and the
 * window stays open.
 */
#include "jobs/import/OdbcSourceForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "jobs/import/OdbcSource.h"

using namespace Qt::StringLiterals;

namespace {

// Each text holds the German, English and Spanish wording, picked through LangStr or LangStrIdx;
// %1 is filled with a key or data source name.
const TLangText kCaption = {u"ODBC Datenquelle \"%1\""_s, u"ODBC datasource \"%1\""_s,
                            u"Fuente de información ODBC \"%1\""_s};
const TLangText kKey = {u"Schlüssel"_s, u"Key"_s, u"Clave"_s};
const TLangText kValue = {u"Wert"_s, u"Value"_s, u"Valor"_s};
const TLangText kAdd = {u"&Neu"_s, u"&New"_s, u"&Nuevo"_s};
const TLangText kSave = {u"&Speichern"_s, u"&Save"_s, u"&Guardar"_s};
const TLangText kClose = {u"Schließen"_s, u"Cancel"_s, u"Cancelar"_s};
const TLangText kBadKey = {u"Der Schlüssel \"%1\" ist nicht zulässig."_s,
                           u"The key \"%1\" is not allowed."_s,
                           u"La clave \"%1\" no está permitida."_s};
const TLangText kBadValue = {u"Der Wert von \"%1\" darf keinen Zeilenumbruch enthalten."_s,
                             u"The value of \"%1\" must not contain a line break."_s,
                             u"El valor de \"%1\" no debe contener un salto de línea."_s};
const TLangText kNoDriver = {u"Die Datenquelle braucht den Schlüssel \"Driver\"."_s,
                             u"The data source needs the key \"Driver\"."_s,
                             u"La fuente de información necesita la clave \"Driver\"."_s};

const TLangText kAdminCaption = {u"ODBC Datenquellen"_s, u"ODBC data sources"_s,
                                 u"Fuentes de información ODBC"_s};
const TLangText kColName = {u"Name"_s, u"Name"_s, u"Nombre"_s};
const TLangText kColKind = {u"Art"_s, u"Kind"_s, u"Tipo"_s};
const TLangText kColDriver = {u"Treiber"_s, u"Driver"_s, u"Controlador"_s};
const TLangText kUserKind = {u"Benutzer"_s, u"User"_s, u"Usuario"_s};
const TLangText kSystemKind = {u"System (nur root)"_s, u"System (root only)"_s,
                               u"Sistema (solo root)"_s};
const TLangText kEdit = {u"&Bearbeiten"_s, u"&Edit"_s, u"&Editar"_s};
const TLangText kRemove = {u"&Entfernen"_s, u"&Remove"_s, u"E&liminar"_s};
const TLangText kAdminClose = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};
const TLangText kBadName = {
    u"Der Name \"%1\" ist als Datenquelle nicht zulässig."_s,
    u"The name \"%1\" is not allowed for a data source."_s,
    u"El nombre \"%1\" no está permitido para una fuente de información."_s};
const TLangText kExists = {u"Die Datenquelle \"%1\" gibt es schon."_s,
                           u"The data source \"%1\" already exists."_s,
                           u"La fuente de información \"%1\" ya existe."_s};
const TLangText kNoSelection = {u"Bitte wählen Sie eine Datenquelle."_s,
                                u"Please choose a data source."_s,
                                u"Elija una fuente de información."_s};
const TLangText kAskRemove = {u"Die Datenquelle \"%1\" entfernen?"_s,
                              u"Remove the data source \"%1\"?"_s,
                              u"¿Eliminar la fuente de información \"%1\"?"_s};

// A key or value is written as one line of odbc.ini, so a line feed, a carriage return or a NUL
// character would cut or split it; all three count as breaks here.
bool HasLineBreak(const QString &s) {
  return s.contains(u'\n') || s.contains(u'\r') || s.contains(QChar(0));
}

}  // namespace

TOdbcSourceEdit::TOdbcSourceEdit(int Kind, const QString &DataSourceName)
    : FKind(Kind), FName(DataSourceName) {}

TOdbcKeys TOdbcSourceEdit::Load() const {
  return ReadODBCDataSourceKeys(FKind, FName);
}

// Stops at the first key that fails and names it as typed, untrimmed: the key " ;x" trims to ";x",
// starts like a comment and gives the bad-key message. A Driver key, in any case, counts only with
// a non-blank value, so a list holding just ("Driver", "  ") ends in the no-driver message.
QString TOdbcSourceEdit::Check(const TOdbcKeys &Keys) {
  bool driver = false;
  for (const auto &[key, value] : Keys) {
    const QString k = key.trimmed();
    if (k.isEmpty() || k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';') ||
        k.startsWith(u'#') || HasLineBreak(k))
      return LangStr(kBadKey).arg(key);
    if (HasLineBreak(value)) return LangStr(kBadValue).arg(key);
    if (k.compare(u"Driver"_s, Qt::CaseInsensitive) == 0 && !value.trimmed().isEmpty())
      driver = true;
  }
  return driver ? QString() : LangStr(kNoDriver);
}

void TOdbcSourceEdit::Save(const TOdbcKeys &Keys) const {
  WriteODBCDataSourceKeys(FKind, FName, Keys);
}

// Puts the caption and grid on the template's right panel and Add and Save ahead of the template's
// bottom buttons, then adds one row per stored key in the order Load returns them; SetLanguage
// comes last because it writes into these widgets.
TfrmODBCSource::TfrmODBCSource(int Kind, const QString &DataSourceName, QWidget *owner)
    : TfrmQZVorlage(owner), FEdit(Kind, DataSourceName) {
  setObjectName(u"frmODBCSource"_s);
  lblCaption = new QLabel(pnlRight);
  lblCaption->setObjectName(u"lblCaption"_s);
  grdKeys = new QTableWidget(0, 2, pnlRight);
  grdKeys->setObjectName(u"grdKeys"_s);
  grdKeys->horizontalHeader()->setStretchLastSection(true);
  grdKeys->verticalHeader()->hide();
  RightLayout()->addWidget(lblCaption);
  RightLayout()->addWidget(grdKeys);
  btnAdd = new QPushButton(pnlBottom);
  btnAdd->setObjectName(u"btnAdd"_s);
  btnOK = new QPushButton(pnlBottom);
  btnOK->setObjectName(u"btnOK"_s);
  BottomLayout()->insertWidget(0, btnAdd);
  BottomLayout()->insertWidget(1, btnOK);
  for (const auto &[key, value] : FEdit.Load()) {
    const int row = grdKeys->rowCount();
    grdKeys->insertRow(row);
    grdKeys->setItem(row, 0, new QTableWidgetItem(key));
    grdKeys->setItem(row, 1, new QTableWidgetItem(value));
  }
  // The new row has no cell items until the user types, and focus moves to its key cell.
  connect(btnAdd, &QPushButton::clicked, this, [this] {
    grdKeys->insertRow(grdKeys->rowCount());
    grdKeys->setCurrentCell(grdKeys->rowCount() - 1, 0);
  });
  connect(btnOK, &QPushButton::clicked, this, &TfrmODBCSource::SaveClicked);
  SetLanguage(CurrentLanguage);
}

void TfrmODBCSource::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  lblCaption->setText(LangStrIdx(kCaption, language).arg(FEdit.DataSourceName()));
  grdKeys->setHorizontalHeaderLabels({LangStrIdx(kKey, language), LangStrIdx(kValue, language)});
  btnAdd->setText(LangStrIdx(kAdd, language));
  btnOK->setText(LangStrIdx(kSave, language));
  btnCancel->setText(LangStrIdx(kClose, language));
}

TOdbcKeys TfrmODBCSource::Keys() const {
  TOdbcKeys keys;
  for (int r = 0; r < grdKeys->rowCount(); ++r) {
    const QTableWidgetItem *k = grdKeys->item(r, 0);
    const QTableWidgetItem *v = grdKeys->item(r, 1);
    const QString key = k ? k->text() : QString();
    const QString value = v ? v->text() : QString();
    if (key.isEmpty() && value.isEmpty()) continue;  // an unused new row
    // Cells never edited have no item and read as empty; a row with a value but no key is kept, so
    // Check rejects it instead of the value being dropped.
    keys.append({key, value});
  }
  return keys;
}

// Nothing is written unless Check passes; a failed write shows the reason and keeps the dialog
// open with the edits, and only a successful write accepts it, which makes ConfigureODBCDataSource
// return true.
void TfrmODBCSource::SaveClicked() {
  const TOdbcKeys keys = Keys();
  const QString problem = TOdbcSourceEdit::Check(keys);
  if (!problem.isEmpty()) {
    MsgBox(MB_ICONWARNING | MB_OK, problem);
    return;
  }
  try {
    FEdit.Save(keys);
  } catch (const EImportSourceError &e) {
    MsgBox(MB_ICONERROR | MB_OK, e.Message());
    return;
  }
  accept();
}

// Modal; the form lives on the stack and ends with the call.
bool ConfigureODBCDataSource(QWidget *Parent, int Kind, const QString &DataSourceName) {
  TfrmODBCSource form(Kind, DataSourceName, Parent);
  return form.exec() == QDialog::Accepted;
}

// ---- TfrmODBCAdministrator ---------------------------------------------------

TfrmODBCAdministrator::TfrmODBCAdministrator(QWidget *owner) : TfrmQZVorlage(owner) {
  // The list fills the right panel, with a row of name field, kind choice and Add button beneath
  // it; Edit and Remove go before the template's bottom buttons.
  setObjectName(u"frmODBCAdministrator"_s);
  lvSources = new QTreeWidget(pnlRight);
  lvSources->setObjectName(u"lvSources"_s);
  lvSources->setColumnCount(3);
  lvSources->setRootIsDecorated(false);
  RightLayout()->addWidget(lvSources);
  auto *addRow = new QHBoxLayout;
  edtName = new QLineEdit(pnlRight);
  edtName->setObjectName(u"edtName"_s);
  cbxKind = new QComboBox(pnlRight);
  cbxKind->setObjectName(u"cbxKind"_s);
  // Two placeholder entries, index 0 user and 1 system, whose texts SetLanguage supplies.
  cbxKind->addItems({QString(), QString()});
  btnAdd = new QPushButton(pnlRight);
  btnAdd->setObjectName(u"btnAdd"_s);
  addRow->addWidget(edtName, 1);
  addRow->addWidget(cbxKind);
  addRow->addWidget(btnAdd);
  RightLayout()->addLayout(addRow);
  btnEdit = new QPushButton(pnlBottom);
  btnEdit->setObjectName(u"btnEdit"_s);
  btnRemove = new QPushButton(pnlBottom);
  btnRemove->setObjectName(u"btnRemove"_s);
  BottomLayout()->insertWidget(0, btnEdit);
  BottomLayout()->insertWidget(1, btnRemove);
  Configure = [this](int Kind, const QString &Name) {
    return ConfigureODBCDataSource(this, Kind, Name);
  };
  connect(btnAdd, &QPushButton::clicked, this, &TfrmODBCAdministrator::AddClicked);
  connect(btnEdit, &QPushButton::clicked, this, &TfrmODBCAdministrator::EditClicked);
  connect(btnRemove, &QPushButton::clicked, this, &TfrmODBCAdministrator::RemoveClicked);
  // A double-click goes through the same current-item check as the Edit button.
  connect(lvSources, &QTreeWidget::itemDoubleClicked, this, &TfrmODBCAdministrator::EditClicked);
  // SetLanguage must run first: it stores the language in FLanguage, which Refresh reapplies to
  // the kind column of the rows it builds.
  SetLanguage(CurrentLanguage);
  Refresh();
}

// The kind label is not kept as data: each row's kind sits in Qt::UserRole of column 0 and its
// text is rebuilt here, so a language change relabels existing rows.
void TfrmODBCAdministrator::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  FLanguage = language;
  setWindowTitle(LangStrIdx(kAdminCaption, language));
  lvSources->setHeaderLabels({LangStrIdx(kColName, language), LangStrIdx(kColKind, language),
                              LangStrIdx(kColDriver, language)});
  cbxKind->setItemText(0, LangStrIdx(kUserKind, language));
  cbxKind->setItemText(1, LangStrIdx(kSystemKind, language));
  btnAdd->setText(LangStrIdx(kAdd, language));
  btnEdit->setText(LangStrIdx(kEdit, language));
  btnRemove->setText(LangStrIdx(kRemove, language));
  btnCancel->setText(LangStrIdx(kAdminClose, language));
  for (int i = 0; i < lvSources->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = lvSources->topLevelItem(i);
    item->setText(1, LangStrIdx(item->data(0, Qt::UserRole).toInt() == kOdbcSystemDsn ? kSystemKind
                                                                                      : kUserKind,
                                language));
  }
}

// On an error the message is shown and whatever was appended before the failure is still listed.
// The tree is rebuilt from scratch, so the current item is lost; the driver column is empty for a
// source with no definition in odbc.ini.
void TfrmODBCAdministrator::Refresh() {
  TOdbcDataSourceList list;
  try {
    FillODBCDataSourceList(kOdbcUserDsn | kOdbcSystemDsn, list);
  } catch (const EImportSourceError &e) {
    MsgBox(MB_ICONERROR | MB_OK, e.Message());
  }
  lvSources->clear();
  for (const TOdbcDataSource &source : list) {
    auto *item = new QTreeWidgetItem(lvSources);
    item->setText(0, source.Name);
    item->setData(0, Qt::UserRole, source.Kind);
    item->setText(2, GetODBCDriverName(source.Kind, source.Name));
  }
  SetLanguage(FLanguage);
}

// Uses the current item; with none it warns and returns false, so callers do nothing.
bool TfrmODBCAdministrator::Selected(int &Kind, QString &Name) const {
  const QTreeWidgetItem *item = lvSources->currentItem();
  if (!item) {
    MsgBox(MB_ICONWARNING | MB_OK, LangStr(kNoSelection));
    return false;
  }
  Kind = item->data(0, Qt::UserRole).toInt();
  Name = item->text(0);
  return true;
}

void TfrmODBCAdministrator::AddClicked() {
  const QString name = edtName->text().trimmed();
  // Index 1 means system; any other index, including -1 for no choice, means user.
  const int kind = cbxKind->currentIndex() == 1 ? kOdbcSystemDsn : kOdbcUserDsn;
  // The name becomes a section of odbc.ini: nothing that ends or splits one.
  if (name.isEmpty() || name.contains(u'[') || name.contains(u']') || name.contains(u'=') ||
      HasLineBreak(name) || name.compare(u"ODBC"_s, Qt::CaseInsensitive) == 0) {
    MsgBox(MB_ICONWARNING | MB_OK, LangStr(kBadName).arg(name));
    return;
  }
  // Duplicates are matched ignoring case but only within the same kind, so a user and a system
  // source may share a name.
  for (int i = 0; i < lvSources->topLevelItemCount(); ++i) {
    const QTreeWidgetItem *item = lvSources->topLevelItem(i);
    if (item->data(0, Qt::UserRole).toInt() == kind &&
        item->text(0).compare(name, Qt::CaseInsensitive) == 0) {
      MsgBox(MB_ICONWARNING | MB_OK, LangStr(kExists).arg(name));
      return;
    }
  }
  // The name field is cleared only after a save; on cancel it keeps the text for another try.
  if (Configure(kind, name)) {
    edtName->clear();
    Refresh();
  }
}

void TfrmODBCAdministrator::EditClicked() {
  int kind = 0;
  QString name;
  // Without a selection Configure is never called, and the list reloads only after a save.
  if (Selected(kind, name) && Configure(kind, name)) Refresh();
}

void TfrmODBCAdministrator::RemoveClicked() {
  int kind = 0;
  QString name;
  if (!Selected(kind, name)) return;
  if (MsgBox(MB_ICONQUESTION | MB_YESNO, LangStr(kAskRemove).arg(name)) != IDYES) return;
  try {
    RemoveODBCDataSource(kind, name);
  } catch (const EImportSourceError &e) {
    MsgBox(MB_ICONERROR | MB_OK, e.Message());
  }
  // Runs after a failed removal too, so the list shows the definitions as they now stand.
  Refresh();
}

// Returns true whether or not anything was changed.
bool ManageODBCDataSources(QWidget *Parent) {
  TfrmODBCAdministrator form(Parent);
  form.exec();
  return true;
}
