/*
 * Creates tables from their declared fields and indexes and brings existing tables up to date. All
 * SQL comes from the dialect of the connection's driver. A missing table is created, and an
 * existing one is updated through planned steps. Either path runs in one write transaction that
 * commits on success, or rolls back and rethrows on any exception.
 */
#include "core/db/SqlTable.h"

#include "core/db/SqlDialect.h"

bool CreateSQLTable(QSqlDatabase &db, const QString &table, TSQLFieldDefs fields,
                    TSQLIndexDefs indexes) {
  const TSqlDialect &dialect = DialectFor(db);
  // The statements run in order, the CREATE TABLE before its indexes. No transaction is opened
  // here; the caller's applies.
  for (const QString &statement : dialect.CreateTableStatements(table, fields, indexes)) {
    TSqlDialect::Exec(db, statement);
  }
  return true;
}

bool UpdateSQLTable(QSqlDatabase &db, const QString &table, TSQLFieldDefs fields,
                    TSQLIndexDefs indexes) {
  const TSqlDialect &dialect = DialectFor(db);
  const TTableInfo present = dialect.ReadTableInfo(db, table);
  if (present.Columns.isEmpty()) {
    // The table is missing altogether: it is made, not patched.
    dialect.BeginWriteTransaction(db);
    try {
      CreateSQLTable(db, table, fields, indexes);
      dialect.Commit(db);
    } catch (...) {
      dialect.Rollback(db);
      throw;
    }
    return true;
  }
  const QList<TTableUpdateStep> steps = PlanTableUpdate(
      table, present, fields, indexes,
      [&](const QString &column) { return dialect.ColumnHoldsData(db, table, column); });
  // Nothing to change: no transaction is started at all.
  if (steps.isEmpty()) return true;
  dialect.BeginWriteTransaction(db);
  try {
    dialect.ApplyTableUpdate(db, table, fields, indexes, present, steps);
    dialect.Commit(db);
  } catch (...) {
    dialect.Rollback(db);
    throw;
  }
  return true;
}
