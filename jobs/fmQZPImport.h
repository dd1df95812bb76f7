#pragma once
// TfrmImport: the import wizard. Import mode reads a recipient list from a
// file (text, dBase, spreadsheet) or a table of an ODBC data source, lets the
// user assign its columns and set conditions, and imports the usable records
// into a new or an existing group; external-source mode defines, changes
// and deletes stored external data sources (".eds").
//
// The rules live beside it without widgets: the steps and the layout guess
// in ImportWizard.h, the rows and the run in ImportRun.h.
#include <QDateTime>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "foundation/forms/QZVorlage.h"
#include "jobs/ImportRun.h"
#include "jobs/ImportWizard.h"
#include "jobs/import/DBaseTable.h"
#include "jobs/import/DelimiterTable.h"
#include "jobs/import/OdbcSource.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTableView;
class QTableWidget;
class QTreeWidget;
class QGroupBox;
class TGruppenProvider;
class TQZIniFile;
class TRecordSourceModel;

class TfrmImport : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmImport(TQZIniFile *Ini, int FormMode, const QSqlDatabase &Connection,
             QWidget *owner = nullptr);
  ~TfrmImport() override;

  void SetLanguage(int language) override;
  // Fills the lists and shows the first step (done when the form shows).
  void Prepare();

  // The wizard's state (names as the form keeps them).
  TQZIniFile *FIniFile = nullptr;
  std::int32_t FGroupId = 0;
  int FFormMode = kImportModeImport;
  bool FLoading = false;
  TRecordSource *tblImport = nullptr;
  TImportSteps FSteps;
  TImportAssignments FAssignments;
  TImportConditions FConditions;

  // The sources.
  TDelimiterTable tblCSV;
  TDBaseTable tblDBase;
  TOdbcTable tblODBC;

  // Seams for the tests: the time of the group name preset, the keyboard
  // state at the import click, the ODBC configuration dialog.
  std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
  std::function<Qt::KeyboardModifiers()> Modifiers;
  std::function<bool(int Kind, const QString &Dsn)> Configure;

  // Steps.
  QWidget *pnlSteps = nullptr;
  QLabel *stStep[4] = {};
  QFrame *shStep[4] = {};
  QLabel *lblCaption = nullptr;
  QStackedWidget *pcWizard = nullptr;
  QWidget *tsPages[6] = {};
  QTableView *grdPreview = nullptr;
  TRecordSourceModel *dsPreview = nullptr;
  QPushButton *mbODBCAdministation = nullptr;
  QPushButton *btnZurueck = nullptr;
  QPushButton *btnWeiter = nullptr;
  QPushButton *btnImport = nullptr;
  QPushButton *btnSave = nullptr;
  QPushButton *btnResultTest = nullptr;
  QLabel *lblPageTitle[6] = {};

  // Page 0.
  QComboBox *cbExternalDataSource = nullptr;
  QPushButton *btnExtDSNew = nullptr;
  QPushButton *btnExtDSDelete = nullptr;
  QComboBox *cbDSN = nullptr;
  QComboBox *cbODBCTablename = nullptr;
  QLabel *Label9 = nullptr, *Label1 = nullptr, *Label2 = nullptr;
  // Page 1.
  QComboBox *cbFilter = nullptr;
  QPushButton *btnFilterNew = nullptr;
  QPushButton *btnFilterDelete = nullptr;
  QRadioButton *rbImportFromFile = nullptr;
  QRadioButton *rbImportFromExternal = nullptr;
  QGroupBox *gbFile = nullptr;
  QGroupBox *gbExternal = nullptr;
  QLineEdit *edImportFile = nullptr;
  QPushButton *btnBrowse = nullptr;
  QComboBox *cbDelimiter = nullptr;
  QSpinBox *udFirstDataLine = nullptr;
  QComboBox *cbTrimChar = nullptr;
  QComboBox *cbImportExternalSource = nullptr;
  QComboBox *cbImportDSN = nullptr;
  QComboBox *cbImportODBCTablename = nullptr;
  QLabel *lblFilterFile = nullptr, *lblFilter = nullptr, *lblImportFile = nullptr;
  QLabel *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr, *Label10 = nullptr,
         *Label11 = nullptr;
  // Page 2 and 3.
  QTableWidget *vtAssign = nullptr;
  QTableWidget *vtConditions = nullptr;
  // Page 4.
  QRadioButton *rbNewGroup = nullptr;
  QRadioButton *rbExistingGroup = nullptr;
  QLineEdit *edGruppe = nullptr;
  QTreeWidget *vstGroups = nullptr;
  QCheckBox *cbSaveFilter = nullptr;
  QLineEdit *edFilterName = nullptr;
  QLabel *lblFilterName = nullptr;
  // Page 5.
  QLabel *Label12 = nullptr;
  QLineEdit *edSaveDataSourceName = nullptr;

  // Actions (the buttons' slots; public for the tests).
  void btnWeiterClick();
  void btnZurueckClick();
  void btnImportClick();
  void btnResultTestClick();
  void btnSaveClick();
  // Selects and opens a file as the browse button does after OK.
  void ChooseImportFile(const QString &FileName);
  void SelectImportFile(const QString &FileName);
  void OpenSource();
  bool ConnectDataSource(QComboBox *DsnList, QComboBox *TableList);
  void ChooseTable(QComboBox *TableList);
  void LoadFilter(const QString &Name);
  void WriteFilter(const QString &Name);
  void LoadExternalDataSource(const QString &Name);
  void btnFilterNewClick();
  void btnFilterDeleteClick();
  void btnExtDSNewClick();
  void btnExtDSDeleteClick();
  void LoadGroupList();
  // Sets the assignment or condition rows and shows them.
  void SetAssignments(const TImportAssignments &Rows);
  void SetConditions(const TImportConditions &Rows);

 protected:
  void showEvent(QShowEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

 private:
  void BuildPages();
  void ShowStep();
  void UpdateStepControls();
  void SetMarker(int Step, TStepLook Look);
  void UpdateSourceRadio();
  void FillDataSources(QComboBox *List);
  void FillDefinitionList(QComboBox *List, const char *Extension);
  void FillSeparators();
  void SetSource(TRecordSource *Source);
  void CloseSource();
  void ShowAssignments();
  void ShowConditions();
  void ShowConditionRow(int Row);
  void ConditionEdited(int Row, int Column, const QString &Text);
  QStringList SourceFieldNames() const;
  QString DefinitionFile(const QString &Name, const char *Extension) const;
  QChar ChosenSeparator(bool &Have) const;
  void ErrorBox(const QString &Text);
  // The source is an open text or dBase file that holds no record.
  bool FileWithoutRecords() const;

  QSqlDatabase FConnection;
  int FLanguage = 0;
  bool FPrepared = false;
  bool FFillingConditions = false;
  std::unique_ptr<TGruppenProvider> FGruppenProvider;
  std::unique_ptr<QTemporaryDir> FConvertDir;
};

// Opens the wizard in import mode; True when an import ran, GroupId then
// names its group.
// Connection: the client database (the main data module's when not given).
bool ShowImport(TQZIniFile *Ini, std::int32_t &GroupId, QWidget *Parent = nullptr,
                const QSqlDatabase &Connection = QSqlDatabase());
// Opens the wizard in external-source mode; always False.
bool ShowExternalSources(TQZIniFile *Ini, QWidget *Parent = nullptr,
                         const QSqlDatabase &Connection = QSqlDatabase());
