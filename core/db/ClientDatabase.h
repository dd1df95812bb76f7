#pragma once
// The client's database file: opening and closing the program's one
// connection to it, creating a new file, upgrading an older one, and the
// combined check that the start-up and every change of client run.
//
// The owner (the main data module) supplies what lies outside the database
// through TClientDatabase::THost: the message box, the notifications of an
// opened or closed database, and the client's configuration (the file's
// path, the recorded schema version, taking over an older installation's
// database).
//
// Differences to a plain "delete and start again":
// - Everything happens through the descriptor of the file's folder, reached
//   by the program's rule for links (TDatabasePlace): the engine's opens of
//   the file and its side files, new files, copies, moving aside, removing.
// - A new file is built under a temporary name in the same folder and put
//   in place only when complete; an existing file is never replaced.
// - A file that cannot be used as a file (a link, no plain file, missing
//   rights) is left as it is and the user is told which file, why and what
//   to change; a database this account may only read and files beside it
//   that keep it from writing are told before it is opened.
// - When the file cannot be opened for another reason and the user asks for
//   a new one (neither question has that answer as its default), the old
//   file is first moved aside under a dated name, and the user is told where.
// - The upgrade keeps every undeclared column that holds data.
// - The repair writes what can still be read into a new file and keeps the
//   damaged one beside it.
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include "core/db/DatabasePlace.h"

constexpr int kCurrentDBVersion = 600;

// Notification codes of the database (subject 0x20).
constexpr int kNotifyDatabaseOpened = 0x2001;
constexpr int kNotifyDatabaseClosed = 0x2002;

// Creates the database file with the four tables (jobs, recipients, groups,
// blacklist). Raises EDatabaseError; then nothing is left behind, and a file
// already at the path is never touched.
void CreateDatabaseFile(const QString &path);

// Brings the four tables of the file to the schema, holding the file
// for this process alone. Raises EDatabaseInUse when another connection has
// it open, EDatabaseError otherwise; the table being upgraded is rolled
// back, tables upgraded before it keep their new form.
void UpgradeDatabaseFile(const QString &path);

// Moves the database file (and its -wal, -shm and -journal files) aside to
// "<name>-YYYYMMDD-HHNNSS<.suffix>" in the same folder (with "-2", "-3" ...
// when that name is taken). The new path; raises EDatabaseError.
QString MoveDatabaseAside(const QString &path, const QDateTime &now);

// What a repair of a database file found and did.
struct TRepairOutcome {
  bool Sound = false;      // the engine found nothing wrong and every table is there
  qint64 Rows = 0;         // rows taken into the repaired file
  int LostParts = 0;       // parts of tables (or whole tables) that could not be read
  qint64 RefusedRows = 0;  // rows read but refused by the table's rules
  QString Aside;           // where the damaged file was kept
};

// Checks a database file with the engine's own check. A sound file with all
// four tables is left as it is. Otherwise every row that can still be read
// is written into a new file built under a temporary name in the same
// folder; only when that file is complete is the damaged one moved aside
// (MoveDatabaseAside) and the new one put in its place. Holds the file for
// this process alone meanwhile (TDatabaseFileHold). Raises EDatabaseInUse
// or EDatabaseError (a file that is no database, or has none of our
// tables); the file is then as it was.
TRepairOutcome RepairDatabaseFile(const QString &path, const QDateTime &now);

// Takes a database file for this process alone: while the object lives, no
// other running copy has the file open or can open it. The client data can
// then be copied or removed without losing what another copy writes.
class TDatabaseFileHold {
 public:
  static constexpr int kDefaultWaitMs = 1000;

  // Waits up to waitMs for other connections to close the file. Raises
  // EDatabaseInUse when one still has it open, EDatabaseError when the file
  // cannot be opened or is no database.
  explicit TDatabaseFileHold(const QString &path, int waitMs = kDefaultWaitMs);
  explicit TDatabaseFileHold(const TDatabasePlace &file, int waitMs = kDefaultWaitMs);
  ~TDatabaseFileHold();
  TDatabaseFileHold(const TDatabaseFileHold &) = delete;
  TDatabaseFileHold &operator=(const TDatabaseFileHold &) = delete;

  QString Path() const { return file_.Path(); }
  // The connection that holds the file.
  QSqlDatabase Connection() const;
  // Writes a copy with every committed change (also those still in the
  // -wal file) as the new file target; never replaces a file. Raises
  // EDatabaseError.
  void CopyTo(const TDatabasePlace &target);
  void CopyTo(const QString &target);
  // Removes the file with its side files while still holding it,
  // then lets go of it.
  void Remove();

 private:
  void Release();

  TDatabasePlace file_;
  QString name_;
};

class TClientDatabase {
 public:
  class THost {
   public:
    virtual ~THost() = default;
    // A message box with the flags (16 error, 36 yes/no question, 64
    // information); 6 is yes.
    virtual int MsgBox(const QString &text, int flags) = 0;
    // Tells every form that the database was opened (0x2001) or closed
    // (0x2002).
    virtual void DatabaseNotification(int code) = 0;
    // The active client's database file.
    virtual QString DatabasePath() = 0;
    virtual int DBVersion() = 0;
    virtual void SetDBVersion(int version) = 0;
    // Takes over the database of an older installation; True when it did.
    virtual bool CopyOldDatabase() = 0;
  };

  TClientDatabase(THost &host, const QString &connectionName);
  ~TClientDatabase();

  // The connection every provider of the program works on.
  QSqlDatabase &Connection() { return db_; }

  bool OpenDatabase(const QString &path);
  void CloseDatabase();
  bool DatabaseActive() const;
  bool CreateDatabase(const QString &path);
  bool UpdateDatabaseSQL(const QString &path);
  // RepairDatabaseFile on the path, closing the program's connection first
  // when it is open on that file and opening it again afterwards; tells the
  // user what was found and done. True when the file is sound or repaired.
  bool RepairDatabase(const QString &path);
  bool TestUpdateOpenDatabase();

 private:
  THost &host_;
  QString name_;
  QSqlDatabase db_;
  // The last OpenDatabase failed because the file cannot be used as a file.
  bool refusedAsFile_ = false;
};
