/*
 * Gives each database test its own file. TempDatabase holds a temporary folder, a path inside it
 * and a uniquely named connection, which Open replaces and Close drops, so a test can close and
 * reopen the same file. The other helpers build the four tables, run the sqlite3 program, or run
 * single statements and turn errors into test failures.
 */
#include "DbTestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include "core/db/SqlDialect.h"
#include "core/db/SqlTable.h"

using namespace Qt::StringLiterals;

namespace dbtest {

TempDatabase::TempDatabase()
    : path_(dir_.filePath(u"Merowin.db"_s)), name_(UniqueConnectionName(u"test"_s)) {}

TempDatabase::~TempDatabase() {
  Close();
}

// Closes first, so calling Open again replaces the connection instead of leaving two.
QSqlDatabase &TempDatabase::Open(bool create) {
  Close();
  db_ = DefaultDialect().OpenNew(path_, name_, create);
  return db_;
}

// The handle is reset before RemoveConnection, since Qt warns about removing a connection that is
// still in use.
void TempDatabase::Close() {
  db_ = QSqlDatabase();
  RemoveConnection(name_);
}

const QList<TableDecl> &AllTables() {
  static const QList<TableDecl> tables = {
      {u"QZPAUFTRAG"_s, QZPAuftragFields, QZPAuftragIndexes},
      {u"QZPKUNDEN"_s, QZPKundenFields, QZPKundenIndexes},
      {u"QZPGRUPPEN"_s, QZPGruppenFields, QZPGruppenIndexes},
      {u"QZPBLIST"_s, QZPBlistFields, QZPBlistIndexes},
  };
  return tables;
}

void CreateAllTables(QSqlDatabase &db) {
  for (const TableDecl &t : AllTables()) CreateSQLTable(db, t.name, t.fields, t.indexes);
}

// The write channel is always closed so sqlite3 sees the end of its input. A run that fails or
// passes 60 seconds adds a failure with its error output and returns empty text.
QString RunSqlite3(const QStringList &arguments, bool *ok, const QString &input) {
  QProcess process;
  process.start(u"sqlite3"_s, arguments);
  if (!input.isEmpty()) process.write(input.toUtf8());
  process.closeWriteChannel();
  const bool finished = process.waitForFinished(60000);
  const bool good =
      finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  if (ok) *ok = good;
  if (!good) {
    ADD_FAILURE() << "sqlite3 " << arguments.join(u' ').toStdString() << ": "
                  << process.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

// ASSERT_TRUE returns only from this helper, so the calling test goes on after a failed statement.
void ExecOrFail(const QSqlDatabase &db, const QString &sql) {
  QSqlQuery query(db);
  ASSERT_TRUE(query.exec(sql)) << sql.toStdString() << ": "
                               << query.lastError().text().toStdString();
}

QVariant QueryValue(const QSqlDatabase &db, const QString &sql) {
  QSqlQuery query(db);
  if (!query.exec(sql) || !query.next()) {
    ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
    return {};
  }
  return query.value(0);
}

}  // namespace dbtest
