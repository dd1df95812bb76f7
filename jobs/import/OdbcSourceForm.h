#pragma once
// The small dialog that edits the keys of one ODBC data source (Driver,
// Database, ...) in its odbc.ini, in place of a driver's configuration
// dialog, and its partner without widgets.
#include <QList>
#include <QPair>
#include <QString>

#include "foundation/forms/QZVorlage.h"

class QTableWidget;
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
