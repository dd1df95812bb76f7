#pragma once
// SQLite through Qt SQL (driver QSQLITE).
//
// - Auto-increment keys are INTEGER PRIMARY KEY AUTOINCREMENT (ids are never
//   used twice, like the Access counter); the primary index is that key.
// - Text columns carry the collation MWNOCASE (TextCollation.h) and a CHECK
//   on their length, so that = , <, ORDER BY and indexes ignore case the way
//   Access did and a text longer than its column is refused.
// - LIKE is replaced by our own case-insensitive function on every
//   connection; MWNOCASE is registered on every connection.
// - Yes/No columns are INTEGER values 0/1, NOT NULL DEFAULT 0.
// - Date-times are texts "YYYY-MM-DD HH:NN:SS" of the local wall clock.
// - Files are in WAL mode with a busy time-out, so several running copies
//   can read and write the same file.
// - The engine reaches the file and its -wal, -shm and -journal files
//   through the descriptor of their folder (TDatabasePlace), by a file
//   system layer of our own, and opens none of them through a link.
// - Changing or dropping a column rebuilds the table (copy into a new table,
//   drop, rename), keeping ids and the id counter.
#include "core/db/SqlDialect.h"

class TSqliteDialect final : public TSqlDialect {
 public:
  static constexpr int kBusyTimeoutMs = 10000;

  QString DriverName() const override;
  using TSqlDialect::Open;
  using TSqlDialect::OpenAlone;
  void Open(QSqlDatabase &db, const TDatabasePlace &file, bool create,
            bool exclusive) const override;
  bool OpenAlone(QSqlDatabase &db, const TDatabasePlace &file, int waitMs) const override;
  QString DatabaseFile(const QSqlDatabase &db) const override;
  void CopyDatabase(const QSqlDatabase &db, const TDatabasePlace &target) const override;
  // PRAGMA integrity_check, with our text functions on the connection (the
  // indexes of text columns are sorted by MWNOCASE).
  QStringList CheckIntegrity(const QSqlDatabase &db) const override;
  // Steps through the table by rowid. Where a step fails, the next rowid
  // from which the table reads again is searched (doubling the distance,
  // then halving it back), so a damaged page costs only its own rows.
  int ReadReadableRows(const QSqlDatabase &db, const QString &table, const QStringList &columns,
                       const std::function<void(const QVariantList &)> &row) const override;
  QStringList CreateTableStatements(const QString &table, TSQLFieldDefs fields,
                                    TSQLIndexDefs indexes) const override;
  TTableInfo ReadTableInfo(const QSqlDatabase &db, const QString &table) const override;
  void ApplyTableUpdate(QSqlDatabase &db, const QString &table, TSQLFieldDefs fields,
                        TSQLIndexDefs indexes, const TTableInfo &present,
                        const QList<TTableUpdateStep> &steps) const override;
  void BeginWriteTransaction(QSqlDatabase &db) const override;
  bool InTransaction(const QSqlDatabase &db) const override;
  qint64 LastInsertId(const QSqlQuery &insertQuery) const override;
  QVariant DateTimeToDb(const QDateTime &value) const override;
  QDateTime DateTimeFromDb(const QVariant &value) const override;
  // Binds straight to the engine: Qt's binding costs more than the insert.
  std::unique_ptr<TRowInserter> PrepareRowInserter(const QSqlDatabase &db, const QString &table,
                                                   const QStringList &columns) const override;

  // Registers MWNOCASE and the LIKE function on an open connection.
  static void RegisterTextFunctions(const QSqlDatabase &db);

  // The column as SQLite declares it.
  static QString ColumnDefinition(const TSQLFieldDef &field, bool primaryKey);
};
