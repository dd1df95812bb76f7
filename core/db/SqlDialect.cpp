/*
 * Holds the engine-independent part of TSqlDialect and the connection helpers beside it. The
 * path-based overloads reach the file's folder through TDatabasePlace::Reach and pass on to the
 * subclass's place-based methods. OpenNew pairs registering a connection with opening it, and
 * unregisters the name when either step throws. Free functions pick the dialect by driver name,
 * give process-unique connection names and close and remove connections.
 */
#include "core/db/SqlDialect.h"

#include <QSqlError>

#include <atomic>

#include "core/db/DatabasePlace.h"
#include "core/db/DbErrors.h"
#include "core/db/SqliteDialect.h"

using namespace Qt::StringLiterals;

bool TSqlDialect::ColumnHoldsData(const QSqlDatabase &db, const QString &table,
                                  const QString &column) const {
  // Embedded double quotes are doubled, so a"b becomes "a""b" and any name is read as one
  // identifier.
  auto quote = [](QString name) { return u'"' + name.replace(u'"', u"\"\""_s) + u'"'; };
  QSqlQuery query(db);
  const QString sql =
      u"SELECT 1 FROM %1 WHERE %2 IS NOT NULL LIMIT 1"_s.arg(quote(table), quote(column));
  if (!query.exec(sql)) throw EDatabaseError(query.lastError().text());
  // With LIMIT 1 at most one row comes back, so next() is true only when some value is non-NULL;
  // an empty table gives false.
  return query.next();
}

QSqlDatabase TSqlDialect::AddConnection(const QString &connectionName) const {
  return QSqlDatabase::addDatabase(DriverName(), connectionName);
}

void TSqlDialect::Open(QSqlDatabase &db, const QString &path, bool create, bool exclusive) const {
  db.close();
  Open(db, TDatabasePlace::Reach(path), create, exclusive);
}

bool TSqlDialect::OpenAlone(QSqlDatabase &db, const QString &path, int waitMs) const {
  db.close();
  return OpenAlone(db, TDatabasePlace::Reach(path), waitMs);
}

QSqlDatabase TSqlDialect::OpenNew(const TDatabasePlace &file, const QString &connectionName,
                                  bool create, bool exclusive) const {
  try {
    QSqlDatabase db = AddConnection(connectionName);
    Open(db, file, create, exclusive);
    return db;
  } catch (...) {
    RemoveConnection(connectionName);
    throw;
  }
}

QSqlDatabase TSqlDialect::OpenNew(const QString &path, const QString &connectionName, bool create,
                                  bool exclusive) const {
  return OpenNew(TDatabasePlace::Reach(path), connectionName, create, exclusive);
}

void TSqlDialect::Commit(QSqlDatabase &db) const {
  Exec(db, u"COMMIT"_s);
}

void TSqlDialect::Rollback(QSqlDatabase &db) const {
  QSqlQuery query(db);
  // The failure of exec is ignored, so this can run in a catch handler, even with no open
  // transaction, without throwing.
  query.exec(u"ROLLBACK"_s);
}

namespace {

class TQueryRowInserter final : public TRowInserter {
 public:
  TQueryRowInserter(const QSqlDatabase &db, const QString &sql) : query_(db) {
    if (!query_.prepare(sql)) throw EDatabaseError(query_.lastError().text());
  }
  void Insert(const QVariantList &values) override {
    // Values bind by position from 0, one per ? mark, in the order of the columns given at
    // preparing.
    for (int i = 0; i < values.size(); ++i) query_.bindValue(i, values[i]);
    if (!query_.exec()) throw EDatabaseError(query_.lastError().text());
  }

 private:
  QSqlQuery query_;
};

}  // namespace

std::unique_ptr<TRowInserter> TSqlDialect::PrepareRowInserter(const QSqlDatabase &db,
                                                              const QString &table,
                                                              const QStringList &columns) const {
  QStringList marks;
  // One mark per column: columns a, b, c give "( a,b,c ) values ( ?,?,? )". Table and column names
  // go in unquoted.
  for (qsizetype i = 0; i < columns.size(); ++i) marks << u"?"_s;
  return std::make_unique<TQueryRowInserter>(db, u"insert into %1 ( %2 ) values ( %3 )"_s.arg(
                                                     table, columns.join(u','), marks.join(u',')));
}

void TSqlDialect::Exec(const QSqlDatabase &db, const QString &sql) {
  QSqlQuery query(db);
  if (!query.exec(sql)) throw EDatabaseError(query.lastError().text());
}

const TSqlDialect &DialectFor(const QSqlDatabase &db) {
  // Built once on first call, and only the QSQLITE driver matches; any other driver raises.
  static const TSqliteDialect sqlite;
  if (db.driverName() == sqlite.DriverName()) return sqlite;
  throw EDatabaseError(u"no dialect for the database driver %1"_s.arg(db.driverName()));
}

const TSqlDialect &DefaultDialect() {
  static const TSqliteDialect sqlite;
  return sqlite;
}

QString UniqueConnectionName(const QString &prefix) {
  // The atomic counter keeps concurrent callers distinct: the first call with prefix "x" gives
  // "x_1".
  static std::atomic<int> counter{0};
  return u"%1_%2"_s.arg(prefix).arg(++counter);
}

void RemoveConnection(const QString &connectionName) {
  if (!QSqlDatabase::contains(connectionName)) return;
  {
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(connectionName);
}
