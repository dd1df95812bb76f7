#pragma once
// A selection read in full from a connection: the rows of one SELECT, walked
// with First, Next and Eof, its columns read by name. The statement is
// finished as soon as its rows are read, so an open selection holds no read
// lock and never keeps other connections from writing.
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class TSqlDataSet {
 public:
  explicit TSqlDataSet(const QSqlDatabase &connection = QSqlDatabase());

  QSqlDatabase Connection() const { return connection_; }
  // Closes the selection first.
  void SetConnection(const QSqlDatabase &connection);

  // Runs the SELECT with its bound values and reads all its rows; the
  // cursor is on the first row. Raises EDatabaseError.
  void Open(const QString &sql, const QVariantList &values = {});
  // Forgets the rows; runs AfterClose when the selection was open.
  void Close();
  bool Active() const { return active_; }
  const QString &SQL() const { return sql_; }

  void First() { row_ = 0; }
  void Next() {
    if (row_ < rows_.size()) ++row_;
  }
  bool Eof() const { return row_ >= rows_.size(); }
  int RecordCount() const { return int(rows_.size()); }

  // The column's position in the selection (letter case ignored), -1 when
  // it is not selected.
  int FieldIndex(const QString &name) const;
  const QStringList &FieldNames() const { return names_; }
  // The value of the current row; null beyond the last row. FieldByName
  // raises EDatabaseError for a column that is not selected.
  QVariant Value(int index) const;
  QVariant FieldByName(const QString &name) const;

  std::function<void()> AfterClose;

 private:
  QSqlDatabase connection_;
  QString sql_;
  bool active_ = false;
  QStringList names_;
  QHash<QString, int> index_;
  QList<QVariantList> rows_;
  qsizetype row_ = 0;
  QHash<QString, QSqlQuery> prepared_;  // statements kept for their SQL text
};

// A write transaction on a connection for the lifetime of the object: begun
// at once (joining one already running on the connection), rolled back
// unless Commit was called.
class TDbTransaction {
 public:
  explicit TDbTransaction(QSqlDatabase &connection);
  ~TDbTransaction();
  TDbTransaction(const TDbTransaction &) = delete;
  TDbTransaction &operator=(const TDbTransaction &) = delete;
  void Commit();

 private:
  QSqlDatabase &connection_;
  bool own_ = false;
  bool done_ = false;
};
