#pragma once
// The one place that knows the database engine.
//
// Everything above it (table creation and upgrade, the table providers, the
// database file operations) speaks through TSqlDialect: how a connection to a
// database file is opened and prepared, the statements that create a table
// from its declaration, what an existing table looks like, how a planned
// update is carried out, how date-times are stored and how the key of a new
// row is read. The engine in use is SQLite (TSqliteDialect); another engine
// is one more subclass and one more line in DialectFor.
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

#include "core/db/TableSchema.h"

class TDatabasePlace;

// Appends rows to one table through one statement prepared once, for bulk
// work inside the caller's transaction. Each row gives its values in the
// order of the columns named at preparing: texts, integers, floating-point
// numbers, bytes, or an invalid value for NULL. Raises EDatabaseError with the engine's text.
class TRowInserter {
 public:
  virtual ~TRowInserter() = default;
  virtual void Insert(const QVariantList &values) = 0;
};

class TSqlDialect {
 public:
  virtual ~TSqlDialect() = default;

  // The Qt SQL driver of the engine.
  virtual QString DriverName() const = 0;

  // Registers a (closed) connection of the engine under the name.
  QSqlDatabase AddConnection(const QString &connectionName) const;

  // Opens a registered connection on the database file, through the folder
  // the place holds (the engine's side files there too). With create False
  // a missing file is an error; with create True a missing file is made
  // (empty). With exclusive True no other connection may use the file while
  // this one is open. Raises EDatabaseFileError when the file cannot be
  // used as a file (a link, no plain file, no right to read it; told with
  // the file and what to change), else EDatabaseError with the engine's
  // text when it cannot be opened or is no database; the connection is
  // then closed.
  virtual void Open(QSqlDatabase &db, const TDatabasePlace &file, bool create,
                    bool exclusive = false) const = 0;
  // The same for the file at path (its folder reached by TDatabasePlace::Reach).
  void Open(QSqlDatabase &db, const QString &path, bool create, bool exclusive = false) const;

  // Opens a registered connection on an existing database file and takes the
  // file for this connection alone until it is closed: no other connection,
  // in this process or another, can read or write it meanwhile. Waits up to
  // waitMs for other connections to let go; False (connection closed) when
  // one still has the file open then. Raises as Open when the file cannot
  // be opened or is no database.
  virtual bool OpenAlone(QSqlDatabase &db, const TDatabasePlace &file, int waitMs) const = 0;
  bool OpenAlone(QSqlDatabase &db, const QString &path, int waitMs) const;

  // The file the open connection works on (empty when it is closed).
  virtual QString DatabaseFile(const QSqlDatabase &db) const = 0;

  // Writes a consistent copy of the database open on the connection, with
  // every committed change (also those the engine keeps beside the file
  // until a checkpoint), as the new file target, made and put in place
  // through the target's folder; an existing file there is never replaced.
  // Raises EDatabaseError; nothing is left at target then.
  virtual void CopyDatabase(const QSqlDatabase &db, const TDatabasePlace &target) const = 0;

  // The engine's own check of the whole file open on the connection: empty
  // when it finds nothing wrong, else its findings (the first few). Raises
  // EDatabaseError when the check cannot run at all.
  virtual QStringList CheckIntegrity(const QSqlDatabase &db) const = 0;

  // Hands every row of the table that can still be read to row, in the
  // order of the keys, with the values of the columns (texts, numbers,
  // bytes, an invalid value for NULL). Parts of the table the engine cannot
  // read are passed over; the result is their number (0 when every row was
  // read). Raises EDatabaseError when the table cannot be read at all, and
  // passes on what row raises.
  virtual int ReadReadableRows(const QSqlDatabase &db, const QString &table,
                               const QStringList &columns,
                               const std::function<void(const QVariantList &)> &row) const = 0;

  // AddConnection and Open; on failure the connection is removed again.
  QSqlDatabase OpenNew(const TDatabasePlace &file, const QString &connectionName, bool create,
                       bool exclusive = false) const;
  QSqlDatabase OpenNew(const QString &path, const QString &connectionName, bool create,
                       bool exclusive = false) const;

  // The statements that create a table with its indexes, in order.
  virtual QStringList CreateTableStatements(const QString &table, TSQLFieldDefs fields,
                                            TSQLIndexDefs indexes) const = 0;

  // The present columns and indexes of a table (empty when it is missing).
  virtual TTableInfo ReadTableInfo(const QSqlDatabase &db, const QString &table) const = 0;

  // True when any row has a value (not NULL) in the column.
  virtual bool ColumnHoldsData(const QSqlDatabase &db, const QString &table,
                               const QString &column) const;

  // Carries out planned update steps of a table inside the caller's
  // transaction. Raises EDatabaseError on failure.
  virtual void ApplyTableUpdate(QSqlDatabase &db, const QString &table, TSQLFieldDefs fields,
                                TSQLIndexDefs indexes, const TTableInfo &present,
                                const QList<TTableUpdateStep> &steps) const = 0;

  // Starts a transaction that holds the file for writing at once; ends it.
  virtual void BeginWriteTransaction(QSqlDatabase &db) const = 0;
  virtual void Commit(QSqlDatabase &db) const;
  virtual void Rollback(QSqlDatabase &db) const;  // never raises
  virtual bool InTransaction(const QSqlDatabase &db) const = 0;

  // The key of the row that the insert query just added; -1 when none.
  virtual qint64 LastInsertId(const QSqlQuery &insertQuery) const = 0;

  // Date-time values as bound and as read back: the local wall-clock time.
  virtual QVariant DateTimeToDb(const QDateTime &value) const = 0;
  virtual QDateTime DateTimeFromDb(const QVariant &value) const = 0;

  // The inserter of rows into the table's columns (names checked by the
  // caller). The connection must stay open while it lives.
  virtual std::unique_ptr<TRowInserter> PrepareRowInserter(const QSqlDatabase &db,
                                                           const QString &table,
                                                           const QStringList &columns) const;

  // Runs one statement, raising EDatabaseError with the engine's text.
  static void Exec(const QSqlDatabase &db, const QString &sql);
};

// The dialect of an open connection (by its driver).
const TSqlDialect &DialectFor(const QSqlDatabase &db);

// The engine of new database files.
const TSqlDialect &DefaultDialect();

// A connection name not used before in this process.
QString UniqueConnectionName(const QString &prefix);

// Closes and removes a connection by name; nothing when there is none.
void RemoveConnection(const QString &connectionName);
