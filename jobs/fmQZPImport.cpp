/*
 * Runs the recipient import wizard and, in a second mode, the editor of stored external ODBC data
 * sources. Records come from a text file, a spreadsheet converted to text, a dBase file or an ODBC
 * table. tblImport points at one of the three tables tblCSV, tblDBase and tblODBC, and dsPreview
 * shows it under the pages. The user maps source columns to address book fields and sets
 * conditions. RunImport then writes into a new or an existing group, and the settings can be
 * stored as a filter. FSteps is built from the form mode and decides the current page and the look
 * of the step markers; ShowStep brings the page, markers and buttons in line with it. The lists
 * and texts are filled once, in Prepare, at the first show.
 */
#include "jobs/fmQZPImport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "core/db/TableProviders.h"
#include "core/dmQZPMain.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Notification.h"
#include "foundation/SystemTools.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/import/Conditions.h"
#include "jobs/import/Filter.h"
#include "jobs/import/OdbcSourceForm.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

// Each text holds its German, English and Spanish wording, in that order. LangStr picks one by
// CurrentLanguage, which SetLanguage sets around its calls.
const TLangText kCaption = {u"Import"_s, u"Import"_s, u"Importar"_s};
const TLangText kOdbcAdmin = {u"ODBC Verwaltung"_s, u"ODBC abministration"_s,
                              u"Administrar ODBC"_s};
const TLangText kPrev = {u"< &Zurück"_s, u"< &Prev"_s, u"< &Anterior"_s};
const TLangText kNext = {u"&Weiter >"_s, u"&Next >"_s, u"&Siguiente >"_s};
const TLangText kImport = {u"&Import"_s, u"&Import"_s, u"Importar"_s};
const TLangText kSave = {u"&Speichern"_s, u"Save"_s, u"Guardar"_s};
const TLangText kClose = {u"Schließen"_s, u"Cancel"_s, u"Cancelar"_s};
const TLangText kTest = {u"Test"_s, u"Test"_s, u"Prueba"_s};
// The four step markers and the six page titles, in the order BuildPages builds the markers and
// the pages.
const TLangText kSteps[4] = {{u"1. Schritt"_s, u"Step 1"_s, u"Paso 1"_s},
                             {u"2. Schritt"_s, u"Step 2"_s, u"Paso 2"_s},
                             {u"3. Schritt"_s, u"Step 3"_s, u"Paso 3"_s},
                             {u"4. Schritt"_s, u"Step 4"_s, u"Paso 4"_s}};
const TLangText kPageTitles[6] = {
    {u"Datenquelle wählen"_s, u"Select datasource"_s, u"Seleccionar fuente de información"_s},
    {u"Import"_s, u"Import"_s, u"Importar"_s},
    {u"Verbindung"_s, u"Connections"_s, u"Conexiones"_s},
    {u"Bedingungen"_s, u"Conditions"_s, u"Condiciones"_s},
    {u"Import"_s, u"Import"_s, u"Importar"_s},
    {u"Datenquelle speichern"_s, u"Save datasource"_s, u"guardar fuente de información"_s}};
const TLangText kStoredSources = {u"gespeicherte externe Datenquellen"_s,
                                  u"stored external datasources"_s,
                                  u"guardar fuente de información externa"_s};
const TLangText kDsn = {u"ODBC DSN"_s, u"ODBC DSN"_s, u"ODBC DSN"_s};
const TLangText kTable = {u"Tabelle"_s, u"Table"_s, u"tabla"_s};
const TLangText kNew = {u"Neu"_s, u"New"_s, u"Nuevo"_s};
const TLangText kDelete = {u"Löschen"_s, u"Delete"_s, u"Eliminar"_s};
const TLangText kDeleteAll = {u"Alle Löschen"_s, u"Delete all"_s, u"Eliminar todo"_s};
const TLangText kUseFilter = {u"gespeicherten Filter verwenden"_s, u"Use stored filter"_s,
                              u"filtro"_s};
const TLangText kDatasource = {u"Datenquelle"_s, u"Datasource"_s, u"Fuente"_s};
const TLangText kFromFile = {u"Datei"_s, u"File"_s, u"archivo"_s};
const TLangText kFromExternal = {u"externe Datenquelle "_s, u"extarnal datasource"_s,
                                 u"fuente de información externa"_s};
const TLangText kImportFile = {u"Importdatei"_s, u"File to be imported"_s, u"Importar archivo"_s};
const TLangText kFieldSep = {u"Spaltentrenner"_s, u"Field separator"_s, u"Separador de campo"_s};
const TLangText kFirstLine = {u"1. Datenzeile"_s, u"1st dataline"_s, u"Líneas de datos"_s};
const TLangText kLimits = {u"Begrenzung"_s, u"Limits"_s, u"Límites"_s};
const TLangText kSaveName = {u"Name der externen Datenquelle"_s, u"External datasource name"_s,
                             u"Nombre de la fuente de información externa"_s};
const TLangText kAssignSource = {u"Importdatei"_s, u"File to be imported"_s, u"Importar archivo"_s};
const TLangText kAssignTarget = {u"Lumo Adressbuch"_s, u"Lumo address book"_s,
                                 u"Directorio Lumo"_s};
const TLangText kCondHeads[3] = {{u"Datenfeld"_s, u"Datafield"_s, u"Campo de datos"_s},
                                 {u"vgl"_s, u"cmp"_s, u"comp"_s},
                                 {u"Wert"_s, u"Value"_s, u"valor"_s}};
const TLangText kSelectField = {u"Datenfeld auswählen"_s, u"select field"_s, u"select field"_s};
const TLangText kSelectOp = {u"Auswahl"_s, u"select"_s, u"select"_s};
const TLangText kEnterValue = {u"Vergleichswert eingeben"_s, u"enter compare value"_s,
                               u"enter compare value"_s};
const TLangText kNewGroup = {u"Import in neue Gruppe"_s, u"Import to new group"_s,
                             u"Importar a un grupo nuevo"_s};
const TLangText kExistingGroup = {u"Import in vorhandene Gruppe"_s, u"Import to existing group"_s,
                                  u"Importar a un grupo existente"_s};
const TLangText kSaveFilter = {u"Filter speichern"_s, u"Save filter"_s, u"Guardar filtro"_s};
const TLangText kName = {u"Name"_s, u"Name"_s, u"Descripción"_s};
const TLangText kGroupHead = {u"Gruppe"_s, u"Group"_s, u"Grupo"_s};
const TLangText kMembersHead = {u"Empfänger"_s, u"Recipients"_s, u"Destinatarios"_s};
const TLangText kColumn = {u"Spalte"_s, u"Column"_s, u"Columna"_s};
const TLangText kOpenTitle = {u"Importdatei laden"_s, u"Loading import file"_s,
                              u"Cargando archivo a importar"_s};
// The filters of the import file dialog, separated by ";;" as Qt expects. With no filter
// preselected, the dialog starts on the first one, all files.
const TLangText kFileTypes = {
    u"Alle Dateien (*.*);;Textdateien (*.csv *.txt);;Exceldateien (*.xls *.xlsx);;"
    u"Tabellendokumente (*.ods);;DBasedateien (*.dbf)"_s,
    u"All files (*.*);;Text files (*.csv *.txt);;Excel files (*.xls *.xlsx);;"
    u"Spreadsheets (*.ods);;DBase files (*.dbf)"_s,
    u"Todos (*.*);;Texto (*.csv *.txt);;Excel (*.xls *.xlsx);;Hojas de cálculo (*.ods);;"
    u"DBase (*.dbf)"_s};
const TLangText kNeedDsn = {u"Bitte wählen Sie eine ODBC Datenquelle aus"_s,
                            u"ODBC Datasource required"_s,
                            u"Debe especificar una fuente de información ODBC"_s};
const TLangText kNeedTable = {u"Bitte wählen Sie eine Tabelle aus"_s, u"Tablename required"_s,
                              u"Debe especificar un archivo"_s};
const TLangText kNeedSource = {u"Es muss eine Importquelle angegeben sein!"_s,
                               u"Name of import source required"_s,
                               u"Debe especificar un archivo para importar"_s};
const TLangText kNoRecords = {u"Die Importdatei enthält keine Datensätze."_s,
                              u"The file to be imported holds no records."_s,
                              u"El archivo a importar no contiene registros."_s};
const TLangText kNoAssignments = {
    u"Keine Feldzuordnungen vorhanden.\nMit den Zuordnungen geben Sie an, in welcher Spalte Ihrer "
    u"Datenquelle z.B. Fax- oder Mobilfunknummern gespeichert sind."_s,
    u"Missing field assignments.\nThe assignments show, which column of your datasource "
    u"contains i.e. Fax- or mobile phone numbers."_s,
    u"No existen campos de asignación.\nEn la asignación, introduzca en la columna la fuente de "
    u"información (por ejemplo el nº de fax o móvil) que deben ser gravados."_s};
// Indexed by the result of ConvertSpreadsheetToCsv less one, after SelectImportFile clamps that
// result to 1..3.
const TLangText kExcelErrors[3] = {
    {u"Fehler beim Laden des Excelprogramms"_s, u"Error starting Excel application"_s,
     u"Error al cargar la aplicación Excel"_s},
    {u"Fehler beim Lesen der Exceldatei"_s, u"Error reading Excel file"_s,
     u"Error al leer el archivo Excel"_s},
    {u"Fehler beim Konvertieren der Exceldatei"_s, u"Error converting Excel file"_s,
     u"Error al convertir el archivo Excel"_s}};
// %1 takes the message of the ODBC error. A Yes answer leads to configuring the DSN in
// ConnectDataSource.
const TLangText kOdbcAccess = {
    u"Fehler beim Zugriff auf die ODBC Datenquelle:\n\n%1\n\nMöchten Sie die Datenquelle jetzt "
    u"konfigurieren?"_s,
    u"Error accessing ODBC datasource:\n\n%1\n\nConfigure datasource now?"_s, QString()};
const TLangText kDeleteFilter = {u"Filter \"%1\" löschen?"_s, u"Deelte filter \"%1\"?"_s,
                                 u"Eleminar el filtro \"%1\"?"_s};
const TLangText kDeleteExt = {u"Externe Datenquelle \"%1\" löschen?"_s,
                              u"Delete erternal datasource \"%1\"?"_s,
                              u"Eleminar la fuente de información externa \"%1\"?"_s};
const TLangText kFilterLoadError = {u"Fehler beim Laden des Filters:"_s, u"Error loading filter:"_s,
                                    u"Error al descargar el filtro:"_s};
const TLangText kExtLoadError = {u"Fehler beim Laden der externen Datenquelle:"_s,
                                 u"Error loading external datasource:"_s,
                                 u"Error al descargar la fuente de información externa."_s};
const TLangText kExtMissing = {u"Externe Datenquelle \"%1\" nicht gefunden"_s,
                               u"External datasource \"%1\" not found"_s,
                               u"No se encuentra la fuente de información externa \"%1\" "_s};
const TLangText kDsnMissing = {u"ODBC DSN \"%1\" nicht gefunden."_s, u"ODBC DSN \"%1\" not found"_s,
                               u"ODBC DSN \"%1\" no se encuentra"_s};
const TLangText kTableMissing = {u"Tabelle \"%1\" nicht gefunden"_s, u"Table \"%1\" not found"_s,
                                 u"Tabla \"%1\" no se encuentra"_s};
const TLangText kGroupExists = {u"Eine Gruppe mit diesem Namen existiert bereits"_s,
                                u"A group with this name already exists"_s,
                                u"Ya existe un grupo con este nombre"_s};
const TLangText kNeedGroup = {u"Bitte geben Sie einen Gruppennamen ein"_s,
                              u"Please enter a groupname"_s,
                              u"Por favor, introduzca el nombre de un grupo"_s};
const TLangText kNeedFilterName = {u"Bitte geben Sie einen Dateinamen für den Filter ein"_s,
                                   u"Please enter a filter filename"_s,
                                   u"Por favor, introduzca un nombre de archivo para el filtro"_s};

// The item data role in vstGroups that holds a group's record id. UserRole + 1 stays clear of Qt's
// own roles. btnImportClick reads the id back from the current item.
constexpr int kGroupIdRole = Qt::UserRole + 1;

// Builds a page title: bold, 1.2 times the label's font size, white on a blue band with a little
// padding.
QLabel *Heading(QWidget *parent) {
  auto *l = new QLabel(parent);
  QFont f = l->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.2);
  l->setFont(f);
  l->setStyleSheet(u"background: #5a7fb0; color: white; padding: 3px;"_s);
  return l;
}

// Qt::MatchFixedString compares the whole text without regard to case, so "kunden" finds an entry
// "Kunden". Gives -1 when no entry matches, which callers use to report a stored name that is no
// longer offered.
int ComboIndexOf(const QComboBox *list, const QString &text) {
  return list->findText(text, Qt::MatchFixedString);
}

}  // namespace

// The ini may be null; every later use checks FIniFile first. Only the widgets are built here.
// Texts, lists and the first step come in Prepare, at the first show.
TfrmImport::TfrmImport(TQZIniFile *Ini, int FormMode, const QSqlDatabase &Connection,
                       QWidget *owner)
    : TfrmQZVorlage(owner),
      FIniFile(Ini),
      FFormMode(FormMode),
      FSteps(FormMode),
      FConnection(Connection) {
  setObjectName(u"frmImport"_s);
  setModal(true);
  resize(780, 600);
  // The group provider on the import connection; btnImportClick asks it whether a new group's name
  // is taken.
  FGruppenProvider = std::make_unique<TGruppenProvider>(FConnection);
  // A CSV column without a header name gets a one-based caption: field 0 becomes "Column 1" in
  // English.
  tblCSV.OnGetFieldName = [](int FieldNo, QString &FieldName) {
    if (FieldName.isEmpty()) FieldName = LangStr(kColumn) + u' ' + QString::number(FieldNo + 1);
  };
  BuildPages();
}

// The preview lets go of the source before the tables close, so the model keeps no pointer to a
// closed table.
TfrmImport::~TfrmImport() {
  dsPreview->SetSource(nullptr);
  tblCSV.Close();
  tblDBase.Close();
  tblODBC.Close();
}

// Builds every page up front, each one a page of pcWizard. Captions are set later by SetLanguage,
// and signal handlers are connected page by page.
void TfrmImport::BuildPages() {
  // Left panel: the ODBC administrator.
  mbODBCAdministation = new QPushButton(pnlLeft);
  mbODBCAdministation->setObjectName(u"mbODBCAdministation"_s);
  // The ODBC administrator is offered only in import mode.
  mbODBCAdministation->setVisible(FFormMode == kImportModeImport);
  LeftLayout()->addWidget(mbODBCAdministation);
  LeftLayout()->addStretch(1);
  connect(mbODBCAdministation, &QPushButton::clicked, this, [this] {
    // Once the administrator closes, the import page's DSN list is filled again, so a newly added
    // source can be chosen.
    if (ManageODBCDataSources(this)) FillDataSources(cbImportDSN);
  });

  QVBoxLayout *right = RightLayout();
  lblCaption = new QLabel(pnlRight);
  QFont big = lblCaption->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.5);
  lblCaption->setFont(big);
  right->addWidget(lblCaption);

  pnlSteps = new QWidget(pnlRight);
  pnlSteps->setObjectName(u"pnlSteps"_s);
  pnlSteps->setAutoFillBackground(true);
  pnlSteps->setStyleSheet(u"#pnlSteps { background: #87ceeb; }"_s);
  auto *steps = new QHBoxLayout(pnlSteps);
  // Each marker is a frame named shStep1..4. SetMarker scopes its style sheet to that name, so the
  // border goes on the frame and not on the label inside it.
  for (int i = 0; i < 4; ++i) {
    shStep[i] = new QFrame(pnlSteps);
    shStep[i]->setObjectName(u"shStep%1"_s.arg(i + 1));
    auto *inner = new QHBoxLayout(shStep[i]);
    inner->setContentsMargins(6, 2, 6, 2);
    stStep[i] = new QLabel(shStep[i]);
    stStep[i]->setObjectName(u"stStep%1"_s.arg(i + 1));
    inner->addWidget(stStep[i]);
    steps->addWidget(shStep[i]);
  }
  right->addWidget(pnlSteps);

  pcWizard = new QStackedWidget(pnlRight);
  // The stack index of a page equals its index in tsPages. ShowStep relies on this when it selects
  // FSteps.CurrentPage().
  for (int i = 0; i < 6; ++i) {
    tsPages[i] = new QWidget(pcWizard);
    pcWizard->addWidget(tsPages[i]);
  }
  tsPages[tsExternalSource]->setObjectName(u"tsExternalSource"_s);
  tsPages[tsFilter]->setObjectName(u"tsFilter"_s);
  tsPages[tsConnect]->setObjectName(u"tsConnect"_s);
  tsPages[tsConditions]->setObjectName(u"tsConditions"_s);
  tsPages[tsImport]->setObjectName(u"tsImport"_s);
  tsPages[tsExternalSave]->setObjectName(u"tsExternalSave"_s);
  right->addWidget(pcWizard, 3);

  // Page 0: a stored external data source, or a data source and table.
  {
    auto *l = new QVBoxLayout(tsPages[0]);
    lblPageTitle[0] = Heading(tsPages[0]);
    l->addWidget(lblPageTitle[0]);
    Label9 = new QLabel(tsPages[0]);
    l->addWidget(Label9);
    auto *row = new QHBoxLayout;
    cbExternalDataSource = new QComboBox(tsPages[0]);
    cbExternalDataSource->setObjectName(u"cbExternalDataSource"_s);
    // Editable, so that a new definition can be given a name here.
    cbExternalDataSource->setEditable(true);
    btnExtDSNew = new QPushButton(tsPages[0]);
    btnExtDSDelete = new QPushButton(tsPages[0]);
    row->addWidget(cbExternalDataSource, 1);
    row->addWidget(btnExtDSNew);
    row->addWidget(btnExtDSDelete);
    l->addLayout(row);
    auto *form = new QFormLayout;
    cbDSN = new QComboBox(tsPages[0]);
    cbDSN->setObjectName(u"cbDSN"_s);
    cbODBCTablename = new QComboBox(tsPages[0]);
    cbODBCTablename->setObjectName(u"cbODBCTablename"_s);
    Label1 = new QLabel(tsPages[0]);
    Label2 = new QLabel(tsPages[0]);
    form->addRow(Label1, cbDSN);
    form->addRow(Label2, cbODBCTablename);
    l->addLayout(form);
    l->addStretch(1);
    // activated fires only when the user picks an entry, not when the code sets an index. Loading
    // a definition therefore does not trigger itself.
    connect(cbExternalDataSource, &QComboBox::activated, this,
            [this] { LoadExternalDataSource(cbExternalDataSource->currentText()); });
    connect(btnExtDSNew, &QPushButton::clicked, this, &TfrmImport::btnExtDSNewClick);
    connect(btnExtDSDelete, &QPushButton::clicked, this, &TfrmImport::btnExtDSDeleteClick);
    // Picking a DSN lists its tables; picking a table opens it as the source.
    connect(cbDSN, &QComboBox::activated, this,
            [this] { ConnectDataSource(cbDSN, cbODBCTablename); });
    connect(cbODBCTablename, &QComboBox::activated, this, [this] { ChooseTable(cbODBCTablename); });
  }

  // Page 1: a stored filter and the source.
  {
    auto *l = new QVBoxLayout(tsPages[1]);
    lblPageTitle[1] = Heading(tsPages[1]);
    l->addWidget(lblPageTitle[1]);
    lblFilterFile = new QLabel(tsPages[1]);
    l->addWidget(lblFilterFile);
    auto *row = new QHBoxLayout;
    cbFilter = new QComboBox(tsPages[1]);
    cbFilter->setObjectName(u"cbFilter"_s);
    btnFilterNew = new QPushButton(tsPages[1]);
    btnFilterDelete = new QPushButton(tsPages[1]);
    row->addWidget(cbFilter, 1);
    row->addWidget(btnFilterNew);
    row->addWidget(btnFilterDelete);
    l->addLayout(row);
    lblFilter = new QLabel(tsPages[1]);
    l->addWidget(lblFilter);
    auto *radios = new QHBoxLayout;
    rbImportFromFile = new QRadioButton(tsPages[1]);
    rbImportFromFile->setObjectName(u"rbImportFromFile"_s);
    rbImportFromExternal = new QRadioButton(tsPages[1]);
    rbImportFromExternal->setObjectName(u"rbImportFromExternal"_s);
    rbImportFromFile->setChecked(true);
    radios->addWidget(rbImportFromFile);
    radios->addWidget(rbImportFromExternal);
    radios->addStretch(1);
    l->addLayout(radios);

    gbFile = new QGroupBox(tsPages[1]);
    auto *ff = new QGridLayout(gbFile);
    lblImportFile = new QLabel(gbFile);
    edImportFile = new QLineEdit(gbFile);
    edImportFile->setObjectName(u"edImportFile"_s);
    // Read-only: the file is set only through the browse dialog or a loaded filter.
    edImportFile->setReadOnly(true);
    btnBrowse = new QPushButton(u"..."_s, gbFile);
    Label3 = new QLabel(gbFile);
    cbDelimiter = new QComboBox(gbFile);
    cbDelimiter->setObjectName(u"cbDelimiter"_s);
    cbDelimiter->setEditable(true);
    Label4 = new QLabel(gbFile);
    udFirstDataLine = new QSpinBox(gbFile);
    udFirstDataLine->setObjectName(u"udFirstDataLine"_s);
    // The first data line is one-based; OpenSource takes the header line as the line before it.
    udFirstDataLine->setRange(1, 1000000);
    Label5 = new QLabel(gbFile);
    cbTrimChar = new QComboBox(gbFile);
    cbTrimChar->setObjectName(u"cbTrimChar"_s);
    cbTrimChar->setEditable(true);
    // Offers the double and the single quote, limits a typed quote to one character, and starts
    // empty (no quote).
    cbTrimChar->addItems({u"\""_s, u"'"_s});
    cbTrimChar->lineEdit()->setMaxLength(1);
    cbTrimChar->setCurrentIndex(-1);
    FitComboBoxToItems(cbTrimChar);
    ff->addWidget(lblImportFile, 0, 0);
    ff->addWidget(edImportFile, 0, 1, 1, 4);
    ff->addWidget(btnBrowse, 0, 5);
    ff->addWidget(Label3, 1, 0);
    ff->addWidget(cbDelimiter, 1, 1);
    ff->addWidget(Label4, 1, 2);
    ff->addWidget(udFirstDataLine, 1, 3);
    ff->addWidget(Label5, 1, 4);
    ff->addWidget(cbTrimChar, 1, 5);
    l->addWidget(gbFile);

    gbExternal = new QGroupBox(tsPages[1]);
    auto *fe = new QFormLayout(gbExternal);
    cbImportExternalSource = new QComboBox(gbExternal);
    cbImportExternalSource->setObjectName(u"cbImportExternalSource"_s);
    cbImportDSN = new QComboBox(gbExternal);
    cbImportDSN->setObjectName(u"cbImportDSN"_s);
    cbImportODBCTablename = new QComboBox(gbExternal);
    cbImportODBCTablename->setObjectName(u"cbImportODBCTablename"_s);
    Label10 = new QLabel(gbExternal);
    Label11 = new QLabel(gbExternal);
    fe->addRow(cbImportExternalSource);
    fe->addRow(Label10, cbImportDSN);
    fe->addRow(Label11, cbImportODBCTablename);
    l->addWidget(gbExternal);
    l->addStretch(1);

    // Picking a stored filter loads it and presets saving under the same name, so an import from
    // it writes that filter again.
    connect(cbFilter, &QComboBox::activated, this, [this] {
      LoadFilter(cbFilter->currentText());
      if (cbFilter->currentIndex() >= 0) {
        cbSaveFilter->setChecked(true);
        edFilterName->setText(cbFilter->currentText());
      }
    });
    connect(btnFilterNew, &QPushButton::clicked, this, &TfrmImport::btnFilterNewClick);
    connect(btnFilterDelete, &QPushButton::clicked, this, &TfrmImport::btnFilterDeleteClick);
    // The two source radios share a parent and are exclusive, so the toggling of one covers both.
    // Each switch enables one group box and disables the other.
    connect(rbImportFromFile, &QRadioButton::toggled, this, [this] { UpdateSourceRadio(); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
      const QString file = QFileDialog::getOpenFileName(
          this, LangStr(kOpenTitle), FIniFile ? FIniFile->GetLastImportDir() : QString(),
          LangStr(kFileTypes));
      if (!file.isEmpty()) ChooseImportFile(file);
    });
    // A change of separator, first line or quote reads an open CSV source again with the new
    // setting. A closed source, or one of another kind, is left alone. SelectImportFile and
    // LoadFilter block these signals while they set their own values.
    auto reopen = [this] {
      if (tblImport == &tblCSV && tblCSV.Active()) OpenSource();
    };
    connect(cbDelimiter, &QComboBox::currentTextChanged, this, reopen);
    connect(udFirstDataLine, &QSpinBox::valueChanged, this, reopen);
    connect(cbTrimChar, &QComboBox::currentTextChanged, this, reopen);
    connect(cbImportExternalSource, &QComboBox::activated, this,
            [this] { LoadExternalDataSource(cbImportExternalSource->currentText()); });
    // A DSN or table picked by hand drops the chosen stored source, so WriteFilter then stores the
    // DSN and table instead of a definition name. FLoading keeps the selection while
    // LoadExternalDataSource makes its own choices.
    connect(cbImportDSN, &QComboBox::activated, this, [this] {
      if (!FLoading) cbImportExternalSource->setCurrentIndex(-1);
      ConnectDataSource(cbImportDSN, cbImportODBCTablename);
    });
    connect(cbImportODBCTablename, &QComboBox::activated, this, [this] {
      if (!FLoading) cbImportExternalSource->setCurrentIndex(-1);
      ChooseTable(cbImportODBCTablename);
    });
  }

  // Page 2: the assignments.
  {
    auto *l = new QVBoxLayout(tsPages[2]);
    lblPageTitle[2] = Heading(tsPages[2]);
    l->addWidget(lblPageTitle[2]);
    // Column 0 takes a source column editor, column 1 an arrow, column 2 the target caption.
    // ShowAssignments sets the row count to the rows it shows. Editing goes through the cell
    // widgets, so item editing is turned off.
    vtAssign = new QTableWidget(kImportAssignRows, 3, tsPages[2]);
    vtAssign->setObjectName(u"vtAssign"_s);
    vtAssign->verticalHeader()->hide();
    vtAssign->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    vtAssign->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    vtAssign->setColumnWidth(1, 30);
    vtAssign->setEditTriggers(QAbstractItemView::NoEditTriggers);
    l->addWidget(vtAssign);
  }

  // Page 3: the conditions.
  {
    auto *l = new QVBoxLayout(tsPages[3]);
    lblPageTitle[3] = Heading(tsPages[3]);
    l->addWidget(lblPageTitle[3]);
    vtConditions = new QTableWidget(0, 3, tsPages[3]);
    vtConditions->setObjectName(u"vtConditions"_s);
    vtConditions->verticalHeader()->hide();
    vtConditions->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    vtConditions->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    vtConditions->setContextMenuPolicy(Qt::CustomContextMenu);
    vtConditions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // New appends an empty condition and only redraws. Delete and Delete all go through
    // SetConditions, which normalises the rows. Closing the menu without a choice returns with
    // nothing changed, as does Delete with no current row.
    connect(vtConditions, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
      QMenu menu(this);
      QAction *aNew = menu.addAction(LangStr(kNew));
      QAction *aDelete = menu.addAction(LangStr(kDelete));
      menu.addSeparator();
      QAction *aAll = menu.addAction(LangStr(kDeleteAll));
      QAction *chosen = menu.exec(vtConditions->viewport()->mapToGlobal(pos));
      TImportConditions rows = FConditions;
      if (chosen == aNew) {
        rows.append(TImportCondition{});
        FConditions = rows;
        ShowConditions();
        return;
      }
      if (chosen == aDelete && vtConditions->currentRow() >= 0)
        rows.removeAt(vtConditions->currentRow());
      else if (chosen == aAll)
        rows.clear();
      else
        return;
      SetConditions(rows);
    });
    l->addWidget(vtConditions);
  }

  // Page 4: the target group and the filter.
  {
    auto *l = new QVBoxLayout(tsPages[4]);
    lblPageTitle[4] = Heading(tsPages[4]);
    l->addWidget(lblPageTitle[4]);
    rbNewGroup = new QRadioButton(tsPages[4]);
    rbNewGroup->setObjectName(u"rbNewGroup"_s);
    rbNewGroup->setChecked(true);
    edGruppe = new QLineEdit(tsPages[4]);
    edGruppe->setObjectName(u"edGruppe"_s);
    // A new group's name is at most 30 characters.
    edGruppe->setMaxLength(30);
    rbExistingGroup = new QRadioButton(tsPages[4]);
    rbExistingGroup->setObjectName(u"rbExistingGroup"_s);
    vstGroups = new QTreeWidget(tsPages[4]);
    vstGroups->setObjectName(u"vstGroups"_s);
    vstGroups->setColumnCount(2);
    vstGroups->setRootIsDecorated(false);
    vstGroups->setEnabled(false);
    cbSaveFilter = new QCheckBox(tsPages[4]);
    cbSaveFilter->setObjectName(u"cbSaveFilter"_s);
    lblFilterName = new QLabel(tsPages[4]);
    edFilterName = new QLineEdit(tsPages[4]);
    edFilterName->setObjectName(u"edFilterName"_s);
    edFilterName->setEnabled(false);
    l->addWidget(rbNewGroup);
    l->addWidget(edGruppe);
    l->addWidget(rbExistingGroup);
    l->addWidget(vstGroups, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(cbSaveFilter);
    row->addWidget(lblFilterName);
    row->addWidget(edFilterName, 1);
    l->addLayout(row);
    // The two radios are exclusive, so this single handler covers both: a new group enables the
    // name and disables the list, and the other radio does the reverse.
    connect(rbNewGroup, &QRadioButton::toggled, this, [this](bool on) {
      edGruppe->setEnabled(on);
      vstGroups->setEnabled(!on);
    });
    // The filter name is editable only while saving the filter is checked.
    connect(cbSaveFilter, &QCheckBox::toggled, edFilterName, &QWidget::setEnabled);
  }

  // Page 5: saving the external data source.
  {
    auto *l = new QVBoxLayout(tsPages[5]);
    lblPageTitle[5] = Heading(tsPages[5]);
    l->addWidget(lblPageTitle[5]);
    Label12 = new QLabel(tsPages[5]);
    edSaveDataSourceName = new QLineEdit(tsPages[5]);
    edSaveDataSourceName->setObjectName(u"edSaveDataSourceName"_s);
    l->addWidget(Label12);
    l->addWidget(edSaveDataSourceName);
    l->addStretch(1);
  }

  // The preview under the pages.
  grdPreview = new QTableView(pnlRight);
  grdPreview->setObjectName(u"grdPreview"_s);
  grdPreview->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One line per record: a multi-line cell must not make the grid jump.
  grdPreview->setWordWrap(false);
  grdPreview->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  dsPreview = new TRecordSourceModel(this);
  grdPreview->setModel(dsPreview);
  // Each column as wide as its caption and the values shown.
  const auto fitPreview = [this] {
    QTimer::singleShot(0, grdPreview, [this] { grdPreview->resizeColumnsToContents(); });
  };
  connect(dsPreview, &QAbstractItemModel::modelReset, grdPreview, fitPreview);
  connect(dsPreview, &QAbstractItemModel::layoutChanged, grdPreview, fitPreview);
  connect(dsPreview, &QAbstractItemModel::rowsInserted, grdPreview, fitPreview);
  right->addWidget(grdPreview, 2);

  btnZurueck = new QPushButton(pnlBottom);
  btnZurueck->setObjectName(u"btnZurueck"_s);
  btnWeiter = new QPushButton(pnlBottom);
  btnWeiter->setObjectName(u"btnWeiter"_s);
  btnImport = new QPushButton(pnlBottom);
  btnImport->setObjectName(u"btnImport"_s);
  btnSave = new QPushButton(pnlBottom);
  btnSave->setObjectName(u"btnSave"_s);
  btnResultTest = new QPushButton(pnlBottom);
  btnResultTest->setObjectName(u"btnResultTest"_s);
  QHBoxLayout *bottom = BottomLayout();
  // The five buttons go ahead of whatever the template put into the bottom layout, in the order
  // listed: Test, Prev, Next, Import, Save.
  int at = 0;
  for (QPushButton *b : {btnResultTest, btnZurueck, btnWeiter, btnImport, btnSave})
    bottom->insertWidget(at++, b);
  connect(btnZurueck, &QPushButton::clicked, this, &TfrmImport::btnZurueckClick);
  connect(btnWeiter, &QPushButton::clicked, this, &TfrmImport::btnWeiterClick);
  connect(btnImport, &QPushButton::clicked, this, &TfrmImport::btnImportClick);
  connect(btnSave, &QPushButton::clicked, this, &TfrmImport::btnSaveClick);
  connect(btnResultTest, &QPushButton::clicked, this, &TfrmImport::btnResultTestClick);
}

// CurrentLanguage is switched to the given language for the LangStr calls and restored at the end,
// so the caller's setting survives; Prepare sets it on purpose afterwards.
void TfrmImport::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  FLanguage = language;
  const int saved = CurrentLanguage;
  CurrentLanguage = language;
  lblCaption->setText(LangStr(kCaption));
  // The left panel is narrow: the caption breaks at its first blank.
  mbODBCAdministation->setText(
      LangStr(kOdbcAdmin).replace(LangStr(kOdbcAdmin).indexOf(u' '), 1, u'\n'));
  // Room for the longer line beside the button's margins; the left panel
  // widens with it.
  int line = 0;
  for (const QString &part : mbODBCAdministation->text().split(u'\n'))
    line = std::max(line, mbODBCAdministation->fontMetrics().horizontalAdvance(part));
  // The minimum width is the wider line plus 8 pixels of margin.
  mbODBCAdministation->setMinimumWidth(line + 8);
  // The left panel is only ever widened, never narrowed back for a shorter language.
  if (pnlLeft->sizeHint().width() > pnlLeft->width())
    pnlLeft->setFixedWidth(pnlLeft->sizeHint().width());
  btnZurueck->setText(LangStr(kPrev));
  btnWeiter->setText(LangStr(kNext));
  btnImport->setText(LangStr(kImport));
  btnSave->setText(LangStr(kSave));
  btnCancel->setText(LangStr(kClose));
  btnResultTest->setText(LangStr(kTest));
  for (int i = 0; i < 4; ++i) stStep[i]->setText(LangStr(kSteps[i]));
  for (int i = 0; i < 6; ++i) lblPageTitle[i]->setText(LangStr(kPageTitles[i]));
  Label9->setText(LangStr(kStoredSources));
  Label1->setText(LangStr(kDsn));
  Label2->setText(LangStr(kTable));
  btnExtDSNew->setText(LangStr(kNew));
  btnExtDSDelete->setText(LangStr(kDelete));
  lblFilterFile->setText(LangStr(kUseFilter));
  lblFilter->setText(LangStr(kDatasource));
  btnFilterNew->setText(LangStr(kNew));
  btnFilterDelete->setText(LangStr(kDelete));
  rbImportFromFile->setText(LangStr(kFromFile));
  rbImportFromExternal->setText(LangStr(kFromExternal));
  lblImportFile->setText(LangStr(kImportFile));
  Label3->setText(LangStr(kFieldSep));
  Label4->setText(LangStr(kFirstLine));
  Label5->setText(LangStr(kLimits));
  Label10->setText(LangStr(kDsn));
  Label11->setText(LangStr(kTable));
  Label12->setText(LangStr(kSaveName));
  vtAssign->setHorizontalHeaderLabels({LangStr(kAssignSource), QString(), LangStr(kAssignTarget)});
  vtConditions->setHorizontalHeaderLabels(
      {LangStr(kCondHeads[0]), LangStr(kCondHeads[1]), LangStr(kCondHeads[2])});
  rbNewGroup->setText(LangStr(kNewGroup));
  rbExistingGroup->setText(LangStr(kExistingGroup));
  cbSaveFilter->setText(LangStr(kSaveFilter));
  lblFilterName->setText(LangStr(kName));
  vstGroups->setHeaderLabels({LangStr(kGroupHead), LangStr(kMembersHead)});
  CurrentLanguage = saved;
}

void TfrmImport::showEvent(QShowEvent *e) {
  // The texts of its language and its first step first: the template then
  // sizes the form to them, before it is placed and mapped.
  if (!FPrepared) Prepare();
  TfrmQZVorlage::showEvent(e);
}

// Runs once. Import mode fills the stored filters, stored sources, separators, DSNs and groups of
// pages 1 and 4. External mode fills the stored definitions and DSNs of page 0. Both modes start
// from the ini's assignment rows, no conditions and the first step.
void TfrmImport::Prepare() {
  FPrepared = true;
  const int language = FIniFile ? FIniFile->GetSprache() : CurrentLanguage;
  SetLanguage(language);
  // Unlike SetLanguage, this leaves CurrentLanguage set to the form's language, so later LangStr
  // calls in handlers use it.
  CurrentLanguage = language;
  if (FFormMode == kImportModeImport) {
    FillDefinitionList(cbFilter, kFilterExtension);
    FillDefinitionList(cbImportExternalSource, kExternalSourceExtension);
    edImportFile->clear();
    FillSeparators();
    FillDataSources(cbImportDSN);
    SetAssignments(BuildAssignmentRows(FIniFile));
    SetConditions({});
    LoadGroupList();
  } else {
    FillDefinitionList(cbExternalDataSource, kExternalSourceExtension);
    cbExternalDataSource->setCurrentIndex(-1);
    FillDataSources(cbDSN);
    SetAssignments(BuildAssignmentRows(FIniFile));
    SetConditions({});
  }
  FSteps.Reset();
  ShowStep();
  UpdateSourceRadio();
}

// Lists the base names of the files with this extension in the ini's folder, sorted by name. A
// name keeps its inner dots: "a.b" plus the extension gives "a.b". With no ini, the list stays
// empty. Nothing is preselected.
void TfrmImport::FillDefinitionList(QComboBox *List, const char *Extension) {
  List->clear();
  if (!FIniFile) return;
  const QFileInfoList files =
      QDir(FIniFile->GetFilVerz())
          .entryInfoList({u"*"_s + QLatin1String(Extension)}, QDir::Files, QDir::Name);
  for (const QFileInfo &f : files) List->addItem(f.completeBaseName());
  List->setCurrentIndex(-1);
}

// Each entry shows its text and carries its separator character as item data, which
// ChosenSeparator returns for an offered entry.
void TfrmImport::FillSeparators() {
  cbDelimiter->clear();
  for (const TSeparatorEntry &e : SeparatorEntries(FLanguage)) cbDelimiter->addItem(e.Text, e.Char);
  cbDelimiter->setCurrentIndex(-1);
  FitComboBoxToItems(cbDelimiter);
}

// Lists user and system DSNs. A failed enumeration is shown, and whatever sources the list holds
// are still added. Each item's data is its kind, which ConnectDataSource passes on when the DSN is
// configured.
void TfrmImport::FillDataSources(QComboBox *List) {
  List->clear();
  TOdbcDataSourceList sources;
  try {
    FillODBCDataSourceList(kOdbcUserDsn | kOdbcSystemDsn, sources);
  } catch (const EMerowinError &e) {
    ErrorBox(e.Message());
  }
  for (const TOdbcDataSource &s : sources) List->addItem(s.Name, s.Kind);
  List->setCurrentIndex(-1);
}

// The current step is bold with a red border, a completed step has a green border, and any other
// step a thin grey one.
void TfrmImport::SetMarker(int Step, TStepLook Look) {
  QFont f = stStep[Step]->font();
  f.setBold(Look == TStepLook::Current);
  stStep[Step]->setFont(f);
  const QString border = Look == TStepLook::Current     ? u"2px solid rgb(255,0,0)"_s
                         : Look == TStepLook::Completed ? u"2px solid rgb(0,128,0)"_s
                                                        : u"1px solid rgb(160,160,164)"_s;
  shStep[Step]->setStyleSheet(u"#%1 { border: %2; }"_s.arg(shStep[Step]->objectName(), border));
}

// Refreshes all four markers, then the page and its buttons.
void TfrmImport::ShowStep() {
  for (int i = 0; i < 4; ++i) SetMarker(i, FSteps.Look(i));
  // The lists offer the fields of the source chosen meanwhile.
  if (FSteps.CurrentPage() == tsConnect) ShowAssignments();
  if (FSteps.CurrentPage() == tsConditions) ShowConditions();
  pcWizard->setCurrentIndex(FSteps.CurrentPage());
  UpdateStepControls();
}

// Back is enabled past the first step. On the two final pages, Next gives way to Import or Save,
// and Test appears. Each page puts the focus on its first control.
void TfrmImport::UpdateStepControls() {
  const TImportPage page = FSteps.CurrentPage();
  btnZurueck->setEnabled(FSteps.AktStep() > 0);
  btnWeiter->setVisible(page != tsImport && page != tsExternalSave);
  btnImport->setVisible(page == tsImport);
  btnSave->setVisible(page == tsExternalSave);
  btnResultTest->setVisible(page == tsImport || page == tsExternalSave);
  switch (page) {
    case tsExternalSource:
      cbExternalDataSource->setFocus();
      break;
    case tsFilter:
      cbFilter->setFocus();
      break;
    case tsConnect:
      vtAssign->setFocus();
      break;
    case tsConditions:
      vtConditions->setFocus();
      break;
    // The group name is preset from the source: the file name without its folder, else the stored
    // source's name, else the DSN. The name comes from ImportGroupNamePreset together with the
    // clock, and it is set again each time this page is shown.
    case tsImport: {
      QString source;
      if (rbImportFromFile->isChecked())
        source = QFileInfo(edImportFile->text()).fileName();
      else if (!cbImportExternalSource->currentText().isEmpty())
        source = cbImportExternalSource->currentText();
      else
        source = cbImportDSN->currentText();
      edGruppe->setText(ImportGroupNamePreset(source, Clock()));
      if (edGruppe->isEnabled())
        edGruppe->setFocus();
      else
        vstGroups->setFocus();
      break;
    }
    case tsExternalSave:
      // Preset to the definition being edited, or to the DSN when none was chosen.
      edSaveDataSourceName->setText(cbExternalDataSource->currentText().isEmpty()
                                        ? cbDSN->currentText()
                                        : cbExternalDataSource->currentText());
      edSaveDataSourceName->setFocus();
      break;
  }
}

// Checks the page being left: page 0 needs a DSN and a table, the source page an open source with
// records, the assignment page at least one assignment. Other pages pass. FSteps.Next then decides
// the page that follows; when it refuses, nothing changes.
void TfrmImport::btnWeiterClick() {
  switch (FSteps.CurrentPage()) {
    case tsExternalSource:
      if (cbDSN->currentIndex() < 0) {
        MsgBox(MB_ICONWARNING, LangStr(kNeedDsn));
        cbDSN->setFocus();
        return;
      }
      if (cbODBCTablename->currentIndex() < 0) {
        MsgBox(MB_ICONWARNING, LangStr(kNeedTable));
        cbODBCTablename->setFocus();
        return;
      }
      break;
    case tsFilter:
      if (!tblImport || !tblImport->Active()) {
        MsgBox(MB_ICONWARNING, LangStr(kNeedSource));
        return;
      }
      if (FileWithoutRecords()) {
        MsgBox(MB_ICONWARNING, LangStr(kNoRecords));
        return;
      }
      break;
    case tsConnect:
      if (!HasAssignment(FAssignments)) {
        MsgBox(MB_ICONWARNING, LangStr(kNoAssignments));
        vtAssign->setFocus();
        return;
      }
      break;
    default:
      break;
  }
  if (FSteps.Next()) ShowStep();
}

// FSteps.Back refuses on the first step, and the page then stays.
void TfrmImport::btnZurueckClick() {
  if (FSteps.Back()) ShowStep();
}

void TfrmImport::keyPressEvent(QKeyEvent *e) {
  // Enter stays with the lists, where it ends the editing of a cell.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      (vtAssign->isAncestorOf(focusWidget()) || vtConditions->isAncestorOf(focusWidget()))) {
    e->accept();
    return;
  }
  // Any other key goes to the template's handling.
  TfrmQZVorlage::keyPressEvent(e);
}

// Only the group box of the chosen kind of source can be used.
void TfrmImport::UpdateSourceRadio() {
  const bool file = rbImportFromFile->isChecked();
  SetControlsEnabled(gbFile, file);
  SetControlsEnabled(gbExternal, !file);
}

void TfrmImport::ErrorBox(const QString &Text) {
  MsgBox(MB_ICONERROR, Text);
}

// ---- Sources --------------------------------------------------------------------

void TfrmImport::SetSource(TRecordSource *Source) {
  // The previous source is not closed here; callers close it first through CloseSource.
  dsPreview->SetSource(nullptr);
  tblImport = Source;
}

// tblImport keeps pointing at the closed table, so OpenSource can open it again with new settings.
void TfrmImport::CloseSource() {
  dsPreview->SetSource(nullptr);
  if (tblImport) tblImport->Close();
}

// Remembers the folder for the next dialog, picks the table by file kind, shows the name and opens
// the file.
void TfrmImport::ChooseImportFile(const QString &FileName) {
  if (FIniFile) FIniFile->SetLastImportDir(QFileInfo(FileName).absolutePath());
  SelectImportFile(FileName);
  edImportFile->setText(FileName);
  OpenSource();
}

// Picks and prepares the table for a file, closed; opening is left to the caller. The suffix is
// compared in capitals, so "x.dbf" counts as dBase. Spreadsheets become text with fixed settings,
// and any other file is read as text with a guessed layout.
void TfrmImport::SelectImportFile(const QString &FileName) {
  CloseSource();
  const QString suffix = QFileInfo(FileName).suffix().toUpper();
  if (IsSpreadsheetFile(FileName)) {
    // The converted text goes into a folder of this form only, one of the
    // program's own: nothing beside the spreadsheet is deleted or overwritten.
    if (!FConvertDir) FConvertDir = OfficeWorkFolder();
    QString csv;
    // Without a work folder the result is 1, reported as the first Excel error.
    const int result = FConvertDir ? ConvertSpreadsheetToCsv(FileName, FConvertDir->path(), csv) : 1;
    if (result != 0) {
      // The spreadsheet stays closed: its bytes read as text would only
      // show rubbish in the preview.
      ErrorBox(LangStr(kExcelErrors[std::clamp(result, 1, 3) - 1]));
      // tblCSV becomes the source with no file name, so OpenSource returns at once and Next asks
      // for a source.
      tblCSV.Filename.clear();
      SetSource(&tblCSV);
      return;
    }
    tblCSV.Filename = csv;
    cbDelimiter->setCurrentIndex(0);
    cbTrimChar->setCurrentIndex(0);
    udFirstDataLine->setValue(2);
    SetSource(&tblCSV);
  } else if (suffix == u"DBF"_s) {
    tblDBase.Filename = FileName;
    SetSource(&tblDBase);
  } else {
    const TTextLayout layout = GuessTextLayoutOfFile(FileName);
    // The blockers keep the reopen handlers quiet while the guessed layout is set, and end with
    // this block.
    QSignalBlocker b1(cbDelimiter), b2(cbTrimChar), b3(udFirstDataLine);
    // A separator of -1 means none was guessed, and the current choice stays.
    if (layout.Separator >= 0) cbDelimiter->setCurrentIndex(layout.Separator);
    cbTrimChar->setCurrentIndex(-1);
    // A null quote leaves the quote box empty.
    cbTrimChar->setEditText(layout.Quote.isNull() ? QString() : QString(layout.Quote));
    if (!layout.Quote.isNull()) cbTrimChar->setCurrentIndex(layout.Quote == u'"' ? 0 : 1);
    udFirstDataLine->setValue(layout.FirstDataLine);
    tblCSV.Filename = FileName;
    SetSource(&tblCSV);
  }
}

// An offered entry shown unchanged gives the character stored with it. Text typed into the box
// gives its first character. An empty box sets Have to false and gives a null character.
QChar TfrmImport::ChosenSeparator(bool &Have) const {
  Have = true;
  if (cbDelimiter->currentIndex() >= 0 &&
      cbDelimiter->itemText(cbDelimiter->currentIndex()) == cbDelimiter->currentText())
    return cbDelimiter->currentData().value<QChar>();
  const QString typed = cbDelimiter->currentText();
  if (!typed.isEmpty()) return typed.at(0);
  Have = false;
  return QChar(0);
}

void TfrmImport::OpenSource() {
  if (!tblImport) return;
  CloseSource();
  if (tblImport == &tblCSV) {
    if (tblCSV.Filename.isEmpty()) return;
    bool have = false;
    const QChar sep = ChosenSeparator(have);
    if (have) tblCSV.Delimiter = sep;
    const QString quote = cbTrimChar->currentText();
    tblCSV.TrimChar = quote.isEmpty() ? QChar(0) : quote.at(0);
    tblCSV.FirstDataLine = udFirstDataLine->value();
    tblCSV.HeaderLine = udFirstDataLine->value() - 1;
  }
  try {
    // The wait cursor is restored on both paths. A failed open closes the table and shows the
    // error, and the preview stays empty.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tblImport->Open();
    QApplication::restoreOverrideCursor();
  } catch (const EMerowinError &e) {
    QApplication::restoreOverrideCursor();
    tblImport->Close();
    ErrorBox(e.Message());
    return;
  }
  // A file without records stays open, its columns (if any) in the
  // preview, so that another first data line or separator can be tried;
  // the user is told why nothing would be imported.
  dsPreview->SetSource(tblImport);
  if (FileWithoutRecords()) MsgBox(MB_ICONWARNING, LangStr(kNoRecords));
}

bool TfrmImport::FileWithoutRecords() const {
  // Only file sources are checked; an ODBC table never counts as empty here.
  if (tblImport != &tblCSV && tblImport != &tblDBase) return false;
  // Asked of the preview, which stood on the first record when the source
  // opened (a dBase file's deleted records are none), so that the cursor
  // the preview reads on stays where it is.
  return tblImport->Active() && dsPreview->Source() == tblImport && dsPreview->rowCount() == 0 &&
         !dsPreview->canFetchMore({});
}

// Lists the tables of the chosen DSN and gives true. With no DSN chosen, an open ODBC source is
// closed and the result is false. When listing fails, the user may configure the DSN; each
// successful configuration retries. A refusal or a failed configuration clears the DSN choice.
// Configure, when set, is used instead of ConfigureODBCDataSource.
bool TfrmImport::ConnectDataSource(QComboBox *DsnList, QComboBox *TableList) {
  tblODBC.Close();
  TableList->clear();
  if (DsnList->currentIndex() < 0) {
    if (tblImport == &tblODBC) CloseSource();
    return false;
  }
  const QString dsn = DsnList->currentText();
  const int kind = DsnList->currentData().toInt();
  for (;;) {
    try {
      const QStringList tables = TOdbcTable::TableNames(dsn);
      TableList->addItems(tables);
      // No table is preselected; picking one (activated) opens it through ChooseTable.
      TableList->setCurrentIndex(-1);
      return true;
    } catch (const EMerowinError &e) {
      if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(kOdbcAccess).arg(e.Message())) != IDYES) break;
      const bool configured =
          Configure ? Configure(kind, dsn) : ConfigureODBCDataSource(this, kind, dsn);
      if (!configured) break;
    }
  }
  DsnList->setCurrentIndex(-1);
  return false;
}

// Opens a table of the same page's DSN: the table list of page 0 goes with cbDSN, the import
// page's with cbImportDSN. With no table chosen, the source is left closed.
void TfrmImport::ChooseTable(QComboBox *TableList) {
  CloseSource();
  tblODBC.Close();
  if (TableList->currentIndex() < 0) return;
  QComboBox *dsn = TableList == cbODBCTablename ? cbDSN : cbImportDSN;
  tblODBC.DataSourceName = dsn->currentText();
  tblODBC.TableName = TableList->currentText();
  SetSource(&tblODBC);
  OpenSource();
}

// Empty while no source is open, so the editors then offer no fields.
QStringList TfrmImport::SourceFieldNames() const {
  QStringList names;
  if (tblImport && tblImport->Active())
    for (int i = 0; i < tblImport->FieldCount(); ++i) names << tblImport->Field(i).Name;
  return names;
}

// ---- Assignment and condition rows ---------------------------------------------------

void TfrmImport::SetAssignments(const TImportAssignments &Rows) {
  // Replaces the rows and rebuilds their editors.
  FAssignments = Rows;
  ShowAssignments();
}

// Makes new editors for every row. A source column can be picked from the open source's fields or
// typed, up to kImportAssignMaxLength. Each edit is written at once into the row it was made for.
// The size check skips an editor whose row no longer exists.
void TfrmImport::ShowAssignments() {
  const QStringList fields = SourceFieldNames();
  vtAssign->setRowCount(FAssignments.size());
  for (int row = 0; row < FAssignments.size(); ++row) {
    auto *edit = new QComboBox(vtAssign);
    edit->setEditable(true);
    edit->addItems(fields);
    edit->lineEdit()->setMaxLength(kImportAssignMaxLength);
    edit->setEditText(FAssignments[row].SourceColumn);
    // Connected after the initial text is set, so that text is not written back.
    connect(edit, &QComboBox::currentTextChanged, this, [this, row](const QString &text) {
      if (row < FAssignments.size())
        FAssignments[row].SourceColumn = text.left(kImportAssignMaxLength);
    });
    vtAssign->setCellWidget(row, 0, edit);
    auto *arrow = new QTableWidgetItem(u"->"_s);
    arrow->setTextAlignment(Qt::AlignCenter);
    vtAssign->setItem(row, 1, arrow);
    vtAssign->setItem(row, 2, new QTableWidgetItem(FAssignments[row].Caption));
  }
}

// Normalises the rows before they are shown; ConditionEdited keeps the same rule when it compares.
void TfrmImport::SetConditions(const TImportConditions &Rows) {
  FConditions = Rows;
  NormalizeConditionRows(FConditions);
  ShowConditions();
}

void TfrmImport::ShowConditions() {
  vtConditions->setRowCount(FConditions.size());
  for (int row = 0; row < FConditions.size(); ++row) ShowConditionRow(row);
}

void TfrmImport::ShowConditionRow(int Row) {
  // While the flag is set, ConditionEdited ignores edit signals raised during the building of the
  // row.
  FFillingConditions = true;
  const TImportCondition &c = FConditions[Row];
  auto *field = new QComboBox(vtConditions);
  field->setEditable(true);
  field->addItems(SourceFieldNames());
  field->setEditText(c.Field);
  field->lineEdit()->setPlaceholderText(LangStr(kSelectField));
  auto *op = new QComboBox(vtConditions);
  op->addItems(ConditionOperatorWords());
  op->setPlaceholderText(LangStr(kSelectOp));
  // An operator not in the word list gives -1, and the box shows its placeholder.
  op->setCurrentIndex(ConditionOperatorWords().indexOf(c.Operator));
  auto *value = new QLineEdit(c.Value, vtConditions);
  value->setMaxLength(kImportValueMaxLength);
  // Only a row with neither field nor operator asks for a value.
  if (c.Field.isEmpty() && c.Operator.isEmpty()) value->setPlaceholderText(LangStr(kEnterValue));
  connect(field, &QComboBox::currentTextChanged, this,
          [this, Row](const QString &t) { ConditionEdited(Row, 0, t); });
  connect(op, &QComboBox::currentTextChanged, this,
          [this, Row](const QString &t) { ConditionEdited(Row, 1, t); });
  connect(value, &QLineEdit::textChanged, this,
          [this, Row](const QString &t) { ConditionEdited(Row, 2, t); });
  // An empty cell shows its placeholder in silver italics.
  auto markEmpty = [](QWidget *w, const QString &text) {
    QFont f = w->font();
    f.setItalic(text.isEmpty());
    w->setFont(f);
  };
  // Placeholders of all three editors are drawn in silver.
  for (QWidget *w : std::initializer_list<QWidget *>{field, op, value}) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::PlaceholderText, QColor(0xC0, 0xC0, 0xC0));
    w->setPalette(pal);
  }
  markEmpty(field, c.Field);
  markEmpty(op, c.Operator);
  markEmpty(value, c.Value);
  // Each editor is its own context, so these connections go away with it.
  connect(field, &QComboBox::currentTextChanged, field,
          [field, markEmpty](const QString &t) { markEmpty(field, t); });
  connect(op, &QComboBox::currentTextChanged, op,
          [op, markEmpty](const QString &t) { markEmpty(op, t); });
  connect(value, &QLineEdit::textChanged, value,
          [value, markEmpty](const QString &t) { markEmpty(value, t); });
  vtConditions->setCellWidget(Row, 0, field);
  vtConditions->setCellWidget(Row, 1, op);
  vtConditions->setCellWidget(Row, 2, value);
  FFillingConditions = false;
}

// Writes the edited cell into its condition, cutting the operator and the value to their limits;
// the field is kept whole. It then compares a normalised copy with the rows. If they are equal,
// nothing more happens. If exactly one row was appended behind unchanged rows, only that row gets
// editors. Otherwise the table is rebuilt later.
void TfrmImport::ConditionEdited(int Row, int Column, const QString &Text) {
  if (FFillingConditions || Row >= FConditions.size()) return;
  TImportCondition &c = FConditions[Row];
  if (Column == 0) c.Field = Text;
  if (Column == 1) c.Operator = Text.left(kImportOperatorMaxLength);
  if (Column == 2) c.Value = Text.left(kImportValueMaxLength);
  // The value's placeholder follows the row's emptiness as the user types.
  if (auto *value = qobject_cast<QLineEdit *>(vtConditions->cellWidget(Row, 2)))
    value->setPlaceholderText(c.Field.isEmpty() && c.Operator.isEmpty() ? LangStr(kEnterValue)
                                                                        : QString());
  TImportConditions normal = FConditions;
  NormalizeConditionRows(normal);
  if (normal == FConditions) return;
  if (normal.size() == FConditions.size() + 1 && normal.mid(0, FConditions.size()) == FConditions) {
    // A condition was begun in the empty last row: a new empty row follows,
    // and the row being typed in keeps its editor.
    FConditions = normal;
    vtConditions->setRowCount(FConditions.size());
    ShowConditionRow(FConditions.size() - 1);
    return;
  }
  // Rows went: rebuilt later, since the editor that sent this must outlive
  // its signal.
  FConditions = normal;
  // The current row is kept, clamped to the last row: row 4 with three rows left gives row 2. With
  // no rows left, the current cell is cleared.
  QTimer::singleShot(0, this, [this] {
    const int row = vtConditions->currentRow();
    ShowConditions();
    vtConditions->setCurrentCell(std::min(row, int(FConditions.size()) - 1), 0);
  });
}

// ---- Filters and external data sources -----------------------------------------------

namespace {

// Deletes a definition file of the filter folder, which all members share,
// through the descriptor of that folder reached by the rule for links: no
// folder on its way is looked up by name again. True when a file went.
bool DeleteDefinitionFile(const QString &fileName) {
  // The name is removed relative to the opened folder. With flags 0, unlinkat removes a file,
  // never a folder. False when the folder cannot be opened or the removal fails.
  QString folder, name;
  platform::SplitPath(fileName, &folder, &name);
  const platform::UniqueFd dir(platform::OpenFolderForStat(folder));
  return dir.valid() && ::unlinkat(dir.get(), QFile::encodeName(name).constData(), 0) == 0;
}

}  // namespace

// The path of a stored definition from the ini's folder, the name and the extension; with no ini,
// the folder part is empty. btnImportClick treats an exception from here as a refused name.
QString TfrmImport::DefinitionFile(const QString &Name, const char *Extension) const {
  return DefinitionFileName(FIniFile ? FIniFile->GetFilVerz() : QString(), Name,
                            QLatin1String(Extension));
}

// Sets the source page from a stored filter, or resets it when the name is empty. The file part,
// then the external source, then the DSN and table are applied, each found part checking its
// radio, so the last one found decides. Assignments start from the ini's rows, and the filter's
// assignments and conditions are laid over them.
void TfrmImport::LoadFilter(const QString &Name) {
  std::unique_ptr<TFilter> filter;
  try {
    if (!Name.isEmpty()) filter = std::make_unique<TFilter>(DefinitionFile(Name, kFilterExtension));
  } catch (const EMerowinError &e) {
    // A filter that cannot be read is reported, and the page stays as it was.
    ErrorBox(e.Message());
    return;
  }
  const QString dataFile = filter ? filter->DataFile() : QString();
  if (!dataFile.isEmpty()) {
    rbImportFromFile->setChecked(true);
    edImportFile->setText(dataFile);
    // The layout is guessed first. The filter's own settings then override the guess with the
    // reopen handlers blocked, so the file opens only once, at the end.
    SelectImportFile(dataFile);
    QSignalBlocker b1(cbDelimiter), b2(cbTrimChar), b3(udFirstDataLine);
    if (filter->HasDelimiter()) {
      const int index = SeparatorIndexOf(filter->Delimiter());
      cbDelimiter->setCurrentIndex(index);
      // A separator the list does not offer was typed; it is shown again.
      if (index < 0) cbDelimiter->setEditText(QString(filter->Delimiter()));
    } else {
      cbDelimiter->setCurrentIndex(-1);
      cbDelimiter->setEditText(QString());
    }
    // The spin box starts at 1, so a stored row of 0 or less reads as 1.
    udFirstDataLine->setValue(std::max(1, filter->FirstRow()));
    const QChar trim = filter->TrimChar();
    // Only the double and the single quote have an entry; any other quote is shown as typed text.
    cbTrimChar->setCurrentIndex(trim == u'"' ? 0 : trim == u'\'' ? 1 : -1);
    cbTrimChar->setEditText(trim.isNull() ? QString() : QString(trim));
    OpenSource();
  } else {
    edImportFile->clear();
    cbTrimChar->setCurrentIndex(-1);
    cbTrimChar->setEditText(QString());
    cbDelimiter->setCurrentIndex(-1);
    udFirstDataLine->setValue(1);
  }
  const QString external = filter ? filter->ExternalSourcename() : QString();
  if (!external.isEmpty()) {
    rbImportFromExternal->setChecked(true);
    const int index = ComboIndexOf(cbImportExternalSource, external);
    cbImportExternalSource->setCurrentIndex(index);
    if (index >= 0)
      LoadExternalDataSource(external);
    else
      ErrorBox(LangStr(kFilterLoadError) + u'\n' + LangStr(kExtMissing).arg(external));
  } else {
    cbImportExternalSource->setCurrentIndex(-1);
    // Clears the DSN choice and the tables. Only an ODBC source is closed there, so a file opened
    // above stays open.
    LoadExternalDataSource(QString());
  }
  const QString dsn = filter ? filter->DSN() : QString();
  if (!dsn.isEmpty()) {
    rbImportFromExternal->setChecked(true);
    const int index = ComboIndexOf(cbImportDSN, dsn);
    cbImportDSN->setCurrentIndex(index);
    if (index < 0) {
      ErrorBox(LangStr(kFilterLoadError) + u'\n' + LangStr(kDsnMissing).arg(dsn));
    } else {
      // ConnectDataSource refills the table list, so the stored table is looked up only after it.
      ConnectDataSource(cbImportDSN, cbImportODBCTablename);
      const QString table = filter->Tablename();
      const int t = ComboIndexOf(cbImportODBCTablename, table);
      cbImportODBCTablename->setCurrentIndex(t);
      if (t < 0)
        ErrorBox(LangStr(kFilterLoadError) + u'\n' + LangStr(kTableMissing).arg(table));
      else
        ChooseTable(cbImportODBCTablename);
    }
  }
  TImportAssignments rows = BuildAssignmentRows(FIniFile);
  TImportConditions conditions;
  if (filter) {
    LoadAssignments(*filter, rows);
    LoadConditions(*filter, conditions);
  }
  SetAssignments(rows);
  SetConditions(conditions);
}

// The filter of that file is given the page's settings. The sections of the other kinds of source
// are removed, so the filter names one source.
void TfrmImport::WriteFilter(const QString &Name) {
  TFilter filter(DefinitionFile(Name, kFilterExtension));
  filter.SetName(edFilterName->text());
  if (tblImport == &tblCSV || tblImport == &tblDBase) {
    filter.SetDataFile(edImportFile->text());
    // The separator in use is stored, a typed one too: without it the
    // filter would reopen the file as one column.
    bool have = false;
    const QChar sep = ChosenSeparator(have);
    if (have)
      filter.SetDelimiter(sep);
    else
      filter.ClearDelimiter();
    filter.SetFirstRow(udFirstDataLine->value());
    const QString trim = cbTrimChar->currentText();
    filter.SetTrimChar(trim.isEmpty() ? QChar(0) : trim.at(0));
    filter.DeleteSectionODBCSource();
    filter.DeleteSectionExternalSource();
  } else if (tblImport == &tblODBC) {
    // With a stored source chosen, only its name is kept; otherwise the DSN and the table are.
    if (cbImportExternalSource->currentIndex() < 0) {
      filter.SetDSN(cbImportDSN->currentText());
      filter.SetTablename(cbImportODBCTablename->currentText());
      filter.DeleteSectionExternalSource();
    } else {
      filter.SetExternalSourcename(cbImportExternalSource->currentText());
      filter.DeleteSectionODBCSource();
    }
    filter.DeleteSectionFileSource();
  }
  // Assignments and conditions are stored for every kind of source. With no source open, no source
  // section is touched.
  SaveAssignments(filter, FAssignments);
  SaveConditions(filter, FConditions);
}

void TfrmImport::LoadExternalDataSource(const QString &Name) {
  // FLoading is true for the whole call and is reset by Done's destructor on every way out, the
  // early return after an error included.
  FLoading = true;
  struct Done {
    bool &f;
    ~Done() { f = false; }
  } done{FLoading};
  const bool importMode = FFormMode == kImportModeImport;
  // The import page's lists in import mode, page 0's in external mode.
  QComboBox *dsnList = importMode ? cbImportDSN : cbDSN;
  QComboBox *tableList = importMode ? cbImportODBCTablename : cbODBCTablename;
  std::unique_ptr<TFilter> eds;
  try {
    if (!Name.isEmpty())
      eds = std::make_unique<TFilter>(DefinitionFile(Name, kExternalSourceExtension));
  } catch (const EMerowinError &e) {
    ErrorBox(e.Message());
    return;
  }
  const QString dsn = eds ? eds->DSN() : QString();
  if (!dsn.isEmpty()) {
    const int index = ComboIndexOf(dsnList, dsn);
    dsnList->setCurrentIndex(index);
    if (index < 0) {
      ErrorBox(LangStr(kExtLoadError) + u'\n' + LangStr(kDsnMissing).arg(dsn));
    } else {
      ConnectDataSource(dsnList, tableList);
      // In import mode, the table is looked up only if the connection kept the DSN chosen. In
      // external mode it is looked up whatever happened.
      if (!importMode || dsnList->currentIndex() >= 0) {
        const QString table = eds->Tablename();
        const int t = ComboIndexOf(tableList, table);
        tableList->setCurrentIndex(t);
        if (t < 0)
          ErrorBox(LangStr(kExtLoadError) + u'\n' + LangStr(kTableMissing).arg(table));
        else
          ChooseTable(tableList);
      }
    }
  } else {
    dsnList->setCurrentIndex(-1);
    ConnectDataSource(dsnList, tableList);
  }
  // Without a definition, the assignments and conditions stay as they were; btnExtDSNewClick
  // resets them itself.
  if (!eds) return;
  TImportAssignments rows = BuildAssignmentRows(FIniFile);
  TImportConditions conditions;
  LoadAssignments(*eds, rows);
  LoadConditions(*eds, conditions);
  SetAssignments(rows);
  SetConditions(conditions);
}

// Empties the filter choice and resets the source page to its defaults.
void TfrmImport::btnFilterNewClick() {
  cbFilter->setCurrentIndex(-1);
  LoadFilter(QString());
  cbFilter->setFocus();
}

// Only a name matching a listed entry can be deleted, and only after the user confirms. If the
// file is not removed or an error is raised, the list and the page stay as they are. The index is
// read before the reset, which only clears the current choice, so it still names the entry to
// remove.
void TfrmImport::btnFilterDeleteClick() {
  const QString name = cbFilter->currentText();
  const int index = ComboIndexOf(cbFilter, name);
  if (name.isEmpty() || index < 0) return;
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(kDeleteFilter).arg(name)) != IDYES) return;
  try {
    if (!DeleteDefinitionFile(DefinitionFile(name, kFilterExtension))) return;
  } catch (const EMerowinError &) {
    return;
  }
  btnFilterNewClick();
  cbFilter->removeItem(index);
  cbFilter->setCurrentIndex(-1);
}

// Clears the choice and the typed name, empties the DSN and tables, and restores the ini's
// assignments and no conditions.
void TfrmImport::btnExtDSNewClick() {
  cbExternalDataSource->setCurrentIndex(-1);
  cbExternalDataSource->setEditText(QString());
  LoadExternalDataSource(QString());
  SetAssignments(BuildAssignmentRows(FIniFile));
  SetConditions({});
  cbExternalDataSource->setFocus();
}

// Same rules as deleting a filter, for a stored data source.
void TfrmImport::btnExtDSDeleteClick() {
  const QString name = cbExternalDataSource->currentText();
  const int index = ComboIndexOf(cbExternalDataSource, name);
  if (name.isEmpty() || index < 0) return;
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(kDeleteExt).arg(name)) != IDYES) return;
  try {
    if (!DeleteDefinitionFile(DefinitionFile(name, kExternalSourceExtension))) return;
  } catch (const EMerowinError &) {
    return;
  }
  btnExtDSNewClick();
  cbExternalDataSource->removeItem(index);
  cbExternalDataSource->setCurrentIndex(-1);
}

// Gives the definition file of the typed name the DSN and table of page 0, with its assignments
// and conditions. An error is shown, and the wizard stays open either way.
void TfrmImport::btnSaveClick() {
  try {
    const QString name = edSaveDataSourceName->text();
    TFilter eds(DefinitionFile(name, kExternalSourceExtension));
    eds.SetName(name);
    eds.SetDSN(cbDSN->currentText());
    eds.SetTablename(cbODBCTablename->currentText());
    SaveAssignments(eds, FAssignments);
    SaveConditions(eds, FConditions);
  } catch (const EMerowinError &e) {
    ErrorBox(e.Message());
  }
}

// ---- Groups and the import ------------------------------------------------------------

void TfrmImport::LoadGroupList() {
  // Without an open connection, only a new group can be chosen.
  vstGroups->clear();
  if (!FConnection.isOpen()) {
    rbExistingGroup->setEnabled(false);
    rbNewGroup->setChecked(true);
    return;
  }
  TGruppenProvider groups(FConnection);
  TEmpfaengerProvider members(FConnection);
  QList<QPair<std::int32_t, QString>> rows;
  // The groups are read to the end and their query closed before any members are counted. Titles
  // are cut to 100 characters for display.
  if (groups.SelectRecords(u"*"_s, {}, u"GpTitel"_s))
    for (; !groups.Eof(); groups.Next()) rows.append({groups.RecId(), groups.RecName()});
  groups.Close();
  for (const auto &[id, title] : rows) {
    auto *item = new QTreeWidgetItem(vstGroups);
    item->setData(0, kGroupIdRole, id);
    item->setText(0, title.left(100));
    item->setText(1, QString::number(members.CountGroupMembers(id)));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
  // Existing groups are offered only when there are any; otherwise a new group is forced.
  rbExistingGroup->setEnabled(!rows.isEmpty());
  if (rows.isEmpty()) rbNewGroup->setChecked(true);
}

// Runs the import with no target and shows its counts as a test result. The preview lets go of the
// source during the run, and the table goes back to its first record before the preview takes it
// again, on error too.
void TfrmImport::btnResultTestClick() {
  if (!tblImport || !tblImport->Active()) {
    MsgBox(MB_ICONWARNING, LangStr(kNeedSource));
    return;
  }
  try {
    dsPreview->SetSource(nullptr);
    const TImportCounters c = RunImport(*tblImport, FAssignments, FConditions, nullptr, FLanguage);
    tblImport->First();
    dsPreview->SetSource(tblImport);
    MsgBox(MB_ICONINFORMATION, ImportResultMessage(c, true, FLanguage));
  } catch (const EMerowinError &e) {
    tblImport->First();
    dsPreview->SetSource(tblImport);
    ErrorBox(e.Message());
  }
}

// Holding Ctrl turns Import into a test run. Modifiers, when set, replaces the keyboard query.
void TfrmImport::btnImportClick() {
  const Qt::KeyboardModifiers mods =
      Modifiers ? Modifiers() : QGuiApplication::queryKeyboardModifiers();
  if (mods & Qt::ControlModifier) {
    btnResultTestClick();
    return;
  }
  // A GroupId of 0 with an empty name means no group was chosen. An existing group gives its id
  // from the current item, or 0 with no item. A new group gives its trimmed name, which must not
  // be taken yet.
  TImportTarget target{FConnection, 0, {}};
  if (rbExistingGroup->isChecked()) {
    QTreeWidgetItem *item = vstGroups->currentItem();
    target.GroupId = item ? item->data(0, kGroupIdRole).toInt() : 0;
  } else {
    target.GroupName = edGruppe->text().trimmed();
    if (!target.GroupName.isEmpty() && FGruppenProvider->GroupExists(target.GroupName)) {
      MsgBox(MB_ICONWARNING, LangStr(kGroupExists));
      edGruppe->setFocus();
      return;
    }
  }
  if (target.GroupId == 0 && target.GroupName.isEmpty()) {
    MsgBox(MB_ICONWARNING, LangStr(kNeedGroup));
    if (edGruppe->isEnabled())
      edGruppe->setFocus();
    else
      vstGroups->setFocus();
    return;
  }
  // The filter name is checked before any group exists, so a refused name
  // leaves no empty group behind.
  QString filterFile;
  if (cbSaveFilter->isChecked()) {
    try {
      // An exception from DefinitionFile counts as a refused name.
      filterFile = DefinitionFile(edFilterName->text(), kFilterExtension);
    } catch (const EMerowinError &) {
      filterFile.clear();
    }
    if (edFilterName->text().trimmed().isEmpty() || filterFile.isEmpty()) {
      MsgBox(MB_ICONINFORMATION, LangStr(kNeedFilterName));
      edFilterName->setFocus();
      return;
    }
  }
  if (!tblImport || !tblImport->Active()) {
    MsgBox(MB_ICONWARNING, LangStr(kNeedSource));
    return;
  }
  // Marks the third step completed before the filter and the import are written.
  FSteps.SetCompleted(2);
  SetMarker(2, FSteps.Look(2));
  // The filter is written before the import, and a failure to write it stops the import.
  if (cbSaveFilter->isChecked()) {
    try {
      WriteFilter(edFilterName->text());
    } catch (const EMerowinError &e) {
      ErrorBox(e.Message());
      return;
    }
  }
  TImportCounters c;
  try {
    dsPreview->SetSource(nullptr);
    // The preview lets go of the source during the run; the table goes back to its first record
    // before the preview takes it again, on success or error.
    c = RunImport(*tblImport, FAssignments, FConditions, &target, FLanguage);
    tblImport->First();
    dsPreview->SetSource(tblImport);
  } catch (const EMerowinError &e) {
    tblImport->First();
    dsPreview->SetSource(tblImport);
    ErrorBox(e.Message());
    return;
  }
  // An aborted import shows its counts and leaves the wizard open, with no notifications sent.
  if (c.Aborted) {
    MsgBox(MB_ICONINFORMATION, ImportResultMessage(c, false, FLanguage));
    return;
  }
  // ShowImport reads FGroupId after exec. The group-created notice goes out only for a new group,
  // the recipients notice always; then the group's counters are updated and the dialog closes as
  // accepted.
  FGroupId = c.GroupId;
  if (!target.GroupName.isEmpty()) BroadcastNotification(ncGroupCreated, 0);
  BroadcastNotification(ncRecipientsCreated, 0);
  UpdateGroupCounters(FConnection, FGroupId);
  MsgBox(MB_ICONINFORMATION, ImportResultMessage(c, false, FLanguage));
  accept();
}

namespace {
// An invalid connection is replaced by the main data module's, when that module exists; otherwise
// the given connection is used as it is.
QSqlDatabase ImportConnection(const QSqlDatabase &Connection) {
  if (Connection.isValid() || !dmQZPMainData) return Connection;
  return dmQZPMainData->QZPConnection();
}
}  // namespace

// Runs the import modally. GroupId receives FGroupId whether or not the dialog was accepted; the
// result tells whether it was.
bool ShowImport(TQZIniFile *Ini, std::int32_t &GroupId, QWidget *Parent,
                const QSqlDatabase &Connection) {
  TfrmImport form(Ini, kImportModeImport, ImportConnection(Connection), Parent);
  const bool ok = form.exec() == QDialog::Accepted;
  GroupId = form.FGroupId;
  return ok;
}

// Runs the editor of stored external data sources modally and gives false whatever the user did.
bool ShowExternalSources(TQZIniFile *Ini, QWidget *Parent, const QSqlDatabase &Connection) {
  TfrmImport form(Ini, kImportModeExternal, ImportConnection(Connection), Parent);
  form.exec();
  return false;
}
