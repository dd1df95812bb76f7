#pragma once
// Helpers of the database tests: a fresh database file in a temporary
// folder, an open connection on it, and running the sqlite3 program.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "core/db/TableSchema.h"

namespace dbtest {

// A temporary folder with a database path in it; the connection opened by
// Open() is removed when the object goes.
class TempDatabase {
 public:
  TempDatabase();
  ~TempDatabase();
  QString Path() const { return path_; }
  QString Folder() const { return dir_.path(); }
  // Opens (creating the file when asked) a connection on the path.
  QSqlDatabase &Open(bool create = true);
  QSqlDatabase &Db() { return db_; }
  void Close();

 private:
  QTemporaryDir dir_;
  QString path_;
  QString name_;
  QSqlDatabase db_;
};

// The four tables with their declarations, in the order they are created
// (jobs, recipients, groups, blacklist).
struct TableDecl {
  QString name;
  TSQLFieldDefs fields;
  TSQLIndexDefs indexes;
};
const QList<TableDecl> &AllTables();

// Creates the four tables on an open connection, in the creation order.
void CreateAllTables(QSqlDatabase &db);

// Runs sqlite3 with the arguments; the standard output, or "" with ok False.
QString RunSqlite3(const QStringList &arguments, bool *ok = nullptr, const QString &input = {});

// Runs one statement, failing the test on error.
void ExecOrFail(const QSqlDatabase &db, const QString &sql);

// The first column of the first row of a query, or an invalid value.
QVariant QueryValue(const QSqlDatabase &db, const QString &sql);

}  // namespace dbtest
