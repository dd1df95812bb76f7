#pragma once
// ODBC data sources of the import, through unixODBC: the machine's user and
// system data sources, their drivers, and a read-only table of one source.
//
// A driver-manager call counts as successful when it returns success or
// success with information (a name longer than a buffer, a driver's
// informational message); data source names are read into buffers large
// enough for any name, so long names are listed whole.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include "jobs/import/RecordSource.h"

constexpr int kOdbcUserDsn = 1;
constexpr int kOdbcSystemDsn = 2;

// One entry of a data source list: the name with its kind.
struct TOdbcDataSource {
  QString Name;
  int Kind = kOdbcUserDsn;
  bool operator==(const TOdbcDataSource &) const = default;
};
using TOdbcDataSourceList = QList<TOdbcDataSource>;

// Appends the data sources of the kinds asked for (bit set of 1 user,
// 2 system), user ones first; List is not cleared first. Raises
// EImportSourceError ("ODBC Error %s: %s") when the driver manager reports
// a failure with a diagnostic record.
void FillODBCDataSourceList(int Kinds, TOdbcDataSourceList &List);
// The data sources of one kind in the driver manager's order.
void ListODBCDataSources(void *EnvironmentHandle, int Kind, TOdbcDataSourceList &List);
// Raises "ODBC Error %s: %s" from the handle's first diagnostic record;
// without one, returns the code of the failed read.
int RaiseODBCError(short HandleType, void *Handle);
// The driver of a data source of that kind as its odbc.ini names it; empty
// when the data source is not defined there.
QString GetODBCDriverName(int Kind, const QString &DataSourceName);

// The keys of one data source definition (odbc.ini of the kind), in file
// order, and writing them back. Writing a system data source needs root
// rights; WriteODBCDataSourceKeys then fails and says so in the user's
// language.
QList<QPair<QString, QString>> ReadODBCDataSourceKeys(int Kind, const QString &DataSourceName);
void WriteODBCDataSourceKeys(int Kind, const QString &DataSourceName,
                             const QList<QPair<QString, QString>> &Keys);

// Removes the definition of a data source of that kind; raises
// EImportSourceError with the reason (system data sources need root rights).
void RemoveODBCDataSource(int Kind, const QString &DataSourceName);

// A table of a data source, read forward. Opening connects, counts the rows
// and runs "SELECT * FROM" the table (its name quoted as the driver quotes
// identifiers); First runs it again.
class TOdbcTable : public TRecordSource {
 public:
  QString DataSourceName;
  QString TableName;

  ~TOdbcTable() override;

  // The table and view names of a data source, without system tables.
  static QStringList TableNames(const QString &DataSourceName);

  void Open() override;
  void Close() override;
  bool Active() const override { return active_; }
  int FieldCount() const override { return int(fields_.size()); }
  const TSourceField &Field(int index) const override { return fields_.at(index); }
  bool First() override;
  bool Next() override;
  bool Eof() const override { return eof_; }
  qint64 RecordCount() const override { return count_; }
  QVariant Value(int field) const override;

 private:
  void Execute();
  void FetchRow();

  void *env_ = nullptr;
  void *dbc_ = nullptr;
  void *stmt_ = nullptr;
  QVector<TSourceField> fields_;
  QVector<short> sqlTypes_;
  QVector<QVariant> row_;
  qint64 count_ = kRecordCountUnknown;
  bool eof_ = true;
  bool active_ = false;
};
