/*
 * Reads one SELECT completely into memory and then walks its rows by position. Open takes a
 * prepared QSqlQuery from a cache keyed by the SQL text, or prepares one and adds it. It binds the
 * values, copies every row into rows_, records the column names with a lower-case index, and
 * finishes the query before returning. TDbTransaction starts a write transaction through the
 * connection's dialect unless one is already running. Only the object that started it commits or
 * rolls it back.
 */
#include "core/db/SqlDataSet.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"

using namespace Qt::StringLiterals;

TSqlDataSet::TSqlDataSet(const QSqlDatabase &connection) : connection_(connection) {}

void TSqlDataSet::SetConnection(const QSqlDatabase &connection) {
  Close();
  // Cached statements were prepared on the old connection and cannot run on the new one.
  prepared_.clear();
  connection_ = connection;
}

void TSqlDataSet::Open(const QString &sql, const QVariantList &values) {
  Close();
  // Runs at most twice: the second attempt happens only when the first used a statement from the
  // cache.
  for (int attempt = 0;; ++attempt) {
    const bool kept = prepared_.contains(sql);
    QString error;
    try {
      auto it = prepared_.find(sql);
      if (it == prepared_.end()) {
        QSqlQuery query(connection_);
        query.setForwardOnly(true);
        if (!query.prepare(sql)) throw EDatabaseError(query.lastError().text());
        // When more than 16 statements are kept, the whole cache is emptied before the new one is
        // added, so it never holds more than 17.
        if (prepared_.size() > 16) prepared_.clear();
        it = prepared_.insert(sql, query);
      }
      QSqlQuery &query = *it;
      // Values bind by position: values[0] goes to the first placeholder.
      for (qsizetype i = 0; i < values.size(); ++i) query.bindValue(int(i), values[i]);
      if (!query.exec()) throw EDatabaseError(query.lastError().text());
      const QSqlRecord record = query.record();
      const int columns = record.count();
      for (int i = 0; i < columns; ++i) {
        names_ << record.fieldName(i);
        // A later column with the same name replaces the earlier one in index_, so FieldIndex
        // gives the last position while names_ keeps both.
        index_.insert(record.fieldName(i).toLower(), i);
      }
      while (query.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i) row << query.value(i);
        rows_.append(std::move(row));
      }
      // next() returns false both at the end of the rows and on an error; only lastError tells the
      // two apart.
      const bool failed = query.lastError().isValid();
      if (failed) error = query.lastError().text();
      query.finish();
      if (failed) throw EDatabaseError(error);
      sql_ = sql;
      active_ = true;
      row_ = 0;
      return;
    } catch (const EDatabaseError &) {
      // The failed statement leaves the cache, and any rows read so far are dropped so a failed
      // Open leaves the set empty and inactive.
      prepared_.remove(sql);
      names_.clear();
      index_.clear();
      rows_.clear();
      // A statement kept from before the connection was closed and opened
      // again is prepared anew once.
      if (kept && attempt == 0) continue;
      throw;
    }
  }
}

void TSqlDataSet::Close() {
  const bool wasActive = active_;
  active_ = false;
  names_.clear();
  index_.clear();
  rows_.clear();
  row_ = 0;
  // AfterClose runs only when an open selection closes, so Open's own Close on an inactive set
  // does not trigger it.
  if (wasActive && AfterClose) AfterClose();
}

int TSqlDataSet::FieldIndex(const QString &name) const {
  return index_.value(name.toLower(), -1);
}

QVariant TSqlDataSet::Value(int index) const {
  if (row_ >= rows_.size() || index < 0 || index >= names_.size()) return QVariant();
  return rows_[row_][index];
}

QVariant TSqlDataSet::FieldByName(const QString &name) const {
  const int index = FieldIndex(name);
  if (index < 0) throw EDatabaseError(u"Field '%1' not found"_s.arg(name));
  return Value(index);
}

TDbTransaction::TDbTransaction(QSqlDatabase &connection) : connection_(connection) {
  const TSqlDialect &dialect = DialectFor(connection_);
  // When a transaction is already running, own_ stays false, so neither Commit nor the destructor
  // ends it; whoever began it decides.
  if (!dialect.InTransaction(connection_)) {
    dialect.BeginWriteTransaction(connection_);
    own_ = true;
  }
}

TDbTransaction::~TDbTransaction() {
  if (own_ && !done_) DialectFor(connection_).Rollback(connection_);
}

void TDbTransaction::Commit() {
  if (own_ && !done_) DialectFor(connection_).Commit(connection_);
  // done_ is set even without ownership, so a second Commit does nothing and the destructor never
  // rolls back after a Commit.
  done_ = true;
}
