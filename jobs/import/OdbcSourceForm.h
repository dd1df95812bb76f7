#pragma once
// The small dialog that edits the keys of one ODBC data source (Driver,
// Database, ...) in its odbc.ini, in place of a driver's configuration
// dialog, and its partner without widgets; and the window that lists the
// user and system data sources to add, edit and remove them, in place of the
// system's ODBC administrator.
#include <QList>
#include <QPair>
#include <QString>

#include "foundation/forms/QZVorlage.h"

#include <functional>

class QComboBox;
class QLineEdit;
class QTableWidget;
class QTreeWidget;
class QPushButton;
class QLabel;

using TOdbcKeys = QList<QPair<QString, QString>>;

// The rules of the dialog: which keys may be written.
class TOdbcSourceEdit {
 public:
  TOdbcSourceEdit(int Kind, const QString &DataSourceName);

  int Kind() const { return FKind; }
  const QString &DataSourceName() const { return FName; }
  TOdbcKeys Load() const;
  // The message for keys that cannot be written (empty name, a name with
  // "=", "[" or a line break, a value with a line break, no "Driver"), or
  // an empty text when they can.
  static QString Check(const TOdbcKeys &Keys);
  // Writes the keys; raises EImportSourceError with the reason (for system
  // data sources without root rights: says so).
  void Save(const TOdbcKeys &Keys) const;

 private:
  int FKind;
  QString FName;
};

class TfrmODBCSource : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmODBCSource(int Kind, const QString &DataSourceName, QWidget *owner = nullptr);

  void SetLanguage(int language) override;
  TOdbcKeys Keys() const;

  QLabel *lblCaption = nullptr;
  QTableWidget *grdKeys = nullptr;
  QPushButton *btnAdd = nullptr;
  QPushButton *btnOK = nullptr;

 private:
  void SaveClicked();
  TOdbcSourceEdit FEdit;
};

// Opens the dialog for the data source; True when the user saved it.
bool ConfigureODBCDataSource(QWidget *Parent, int Kind, const QString &DataSourceName);

// The data sources of both kinds with their drivers; adding and editing go
// through TfrmODBCSource, removing asks first. Changes to system data
// sources need root rights: the message says so.
class TfrmODBCAdministrator : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmODBCAdministrator(QWidget *owner = nullptr);

  void SetLanguage(int language) override;
  // Reads the lists again (after every change).
  void Refresh();
  // Opens the dialog of one data source; True when it was saved. Tests
  // replace it; by default ConfigureODBCDataSource.
  std::function<bool(int Kind, const QString &DataSourceName)> Configure;

  QTreeWidget *lvSources = nullptr;
  QLineEdit *edtName = nullptr;
  QComboBox *cbxKind = nullptr;
  QPushButton *btnAdd = nullptr;
  QPushButton *btnEdit = nullptr;
  QPushButton *btnRemove = nullptr;

 private:
  void AddClicked();
  void EditClicked();
  void RemoveClicked();
  bool Selected(int &Kind, QString &Name) const;
  int FLanguage = 0;
};

// Opens the data source window; True when it was shown and closed.
bool ManageODBCDataSources(QWidget *Parent);
