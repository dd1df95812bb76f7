#pragma once
// Helpers of the database tests: a fresh database file in a temporary
// folder, an open connection on it, and running the sqlite3 program.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "core/db/ClientDatabase.h"
#include "core/db/TableSchema.h"
#include "foundation/MsgBox.h"

namespace dbtest {

// The data module's side of the client database with a scripted user:
// every box is kept, and the yes/no questions get the answers in order (No
// once none is left).
class ScriptedHost : public TClientDatabase::THost {
 public:
  struct Box {
    QString text;
    int flags;
  };
  QList<Box> boxes;
  QList<int> answers;
  QList<int> notifications;
  QString path;
  int version = 0;
  bool copyOld = false;

  int MsgBox(const QString &text, int flags) override {
    boxes.append({text, flags});
    if ((flags & MB_TYPEMASK) == MB_YESNO) return answers.isEmpty() ? IDNO : answers.takeFirst();
    return IDOK;
  }
  void DatabaseNotification(int code) override { notifications << code; }
  QString DatabasePath() override { return path; }
  int DBVersion() override { return version; }
  void SetDBVersion(int v) override { version = v; }
  bool CopyOldDatabase() override { return copyOld; }
};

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

// "PRAGMA integrity_check" of the whole file by sqlite3, with the text
// collation of our database loaded into it.
QString Sqlite3IntegrityCheck(const QString &path);

// Runs one statement, failing the test on error.
void ExecOrFail(const QSqlDatabase &db, const QString &sql);

// The first column of the first row of a query, or an invalid value.
QVariant QueryValue(const QSqlDatabase &db, const QString &sql);

}  // namespace dbtest
