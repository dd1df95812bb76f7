/*
 * Creates, upgrades, moves aside and repairs the client database file, and runs the program's one
 * connection to it through TClientDatabase. Every new file is first built whole under a temporary
 * name in the target's folder (BuildDatabaseBeside) and only then renamed into place without
 * replacing anything. Each named connection opened here is removed on every path, error paths
 * included. TestUpdateOpenDatabase drives the start-up order: check the file, create or take it
 * over, warn about write obstacles, upgrade when the recorded version is older, open, and only
 * then offer a repair or a new file. Host messages go through THost.
 */
#include "core/db/ClientDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"
#include "core/db/TableProviders.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

// Each text holds the German, English and Spanish wording of one message, in that order. A "\r"
// starts a new line in the message box, and %1 is filled with arg().
const TLangText kErrorCreating = {u"Fehler beim Erzeugen der Datenbank:\r\r%1"_s,
                                  u"Error creating database:\r\r%1"_s,
                                  u"Error en la apertura de base de datos:\r\r%1"_s};
const TLangText kErrorUpdating = {u"Fehler beim Aktualisieren der Datenbank:\r\r%1"_s,
                                  u"Error updateing database:\r\r%1"_s,
                                  u"Error updateing database:\r\r%1"_s};
const TLangText kInUse = {u"Die Datenbank ist in Verwendung und kann nicht aktualisert werden"_s,
                          u"Cannot open database exclusive to perfom an update"_s,
                          u"Cannot open database exclusive to perfom an update"_s};
const TLangText kErrorOpening = {u"Fehler beim Öffnen der Datenbank:\r\r%1"_s,
                                 u"Error opening database:\r\r%1"_s,
                                 u"Error en la apertura de base de datos:\r\r%1"_s};
const TLangText kNotFound = {
    u"Die Datenbank %1 wurde nicht gefunden.\r\nSoll eine neue, leere Datenbank erstellt "
    "werden?"_s,
    u"Cannot find database %1.\r\nCreate a new, empty database?"_s,
    u"Base de datos %1 no encontrada.\r\n¿Desea crear una nueva vacía?"_s};
const TLangText kTryRepair = {u"Soll versucht werden, die Datenbank zu reparieren?"_s,
                              u"Try to fix database?"_s, u"Try to fix database?"_s};
const TLangText kCreateNew = {u"Soll eine neue leere Datenbank erstellt werden?"_s,
                              u"Create a new, empty database?"_s,
                              u"¿Desea crear una nueva vacía?"_s};
const TLangText kMovedAside = {u"Die bisherige Datenbank wurde unter\r%1\rgesichert."_s,
                               u"The previous database was kept as\r%1"_s,
                               u"La base de datos anterior se ha guardado como\r%1"_s};
const TLangText kCannotMoveAside = {
    u"Die bisherige Datenbank konnte nicht beiseitegelegt werden:\r\r%1"_s,
    u"The previous database could not be moved aside:\r\r%1"_s,
    u"No se pudo apartar la base de datos anterior:\r\r%1"_s};

const TLangText kSound = {u"Die Datenbank ist in Ordnung, es war nichts zu reparieren."_s,
                          u"The database is in order; there was nothing to repair."_s,
                          u"La base de datos está en orden; no había nada que reparar."_s};
// In kRepairedAll, %1 is the number of rows kept and %2 the file moved aside. In kRepairedSome, %1
// is rows, %2 lost parts and %3 the file moved aside, matching RepairDatabase's arg() order.
const TLangText kRepairedAll = {
    u"Die Datenbank wurde repariert, alle %1 Datensätze wurden übernommen.\r\rDie bisherige "
    u"Datei wurde unter\r%2\rgesichert."_s,
    u"The database was repaired; all %1 records were kept.\r\rThe previous file was kept "
    u"as\r%2"_s,
    u"La base de datos ha sido reparada; se han conservado los %1 registros.\r\rEl archivo "
    u"anterior se ha guardado como\r%2"_s};
const TLangText kRepairedSome = {
    u"Die Datenbank wurde repariert: %1 Datensätze wurden übernommen, %2 beschädigte Teile "
    u"konnten nicht gelesen werden.\r\rDie beschädigte Datei wurde unter\r%3\rgesichert."_s,
    u"The database was repaired: %1 records were kept, %2 damaged parts could not be "
    u"read.\r\rThe damaged file was kept as\r%3"_s,
    u"La base de datos ha sido reparada: se han conservado %1 registros, %2 partes dañadas no "
    u"se han podido leer.\r\rEl archivo dañado se ha guardado como\r%3"_s};
// Begins with two line breaks because RepairDatabase appends it to the repair text rather than
// showing it alone.
const TLangText kRefused = {
    u"\r\r%1 gelesene Datensätze passten nicht mehr in ihre Tabelle und fehlen."_s,
    u"\r\r%1 records that were read no longer fitted their table and are missing."_s,
    u"\r\r%1 registros leídos ya no cabían en su tabla y faltan."_s};
const TLangText kRepairFailed = {u"Die Datenbank konnte nicht repariert werden:\r\r%1"_s,
                                 u"The database could not be repaired:\r\r%1"_s,
                                 u"No se ha podido reparar la base de datos:\r\r%1"_s};

// True when the database file is there (False also when its folder cannot
// be reached).
bool Present(const QString &path) {
  // DatabaseFileExists raises when the folder cannot be reached. The exception is swallowed here
  // so callers that only branch on presence get false.
  try {
    return DatabaseFileExists(path);
  } catch (const EMerowinError &) {
    return false;
  }
}

}  // namespace

// ---- Database files -----------------------------------------------------------------

namespace {

// A new database file with the four tables (jobs, recipients, groups,
// blacklist) beside the file, under a fresh name of its own made with the
// prefix; its name. Everything of it is made, written and (on failure)
// removed through the folder's descriptor. Raises EDatabaseError; nothing
// is left behind then.
QString BuildDatabaseBeside(const TDatabasePlace &file, const QString &prefix) {
  QString name;
  // The temporary file only reserves a unique name in the folder. Its descriptor is closed at once
  // by the UniqueFd temporary, and name receives the chosen name.
  if (!platform::UniqueFd(platform::CreateTemporaryFileAt(file.Folder(), prefix, &name)).valid())
    throw EDatabaseFileError(FileErrorText(file.Path(), errno));
  const TDatabasePlace work = file.Beside(name);
  const QString connection = UniqueConnectionName(u"create"_s);
  // The QSqlDatabase handle lives in an inner scope, so it is gone before RemoveConnection runs
  // and the connection is no longer in use when removed.
  try {
    {
      QSqlDatabase db = DefaultDialect().OpenNew(work, connection, true);
      if (!TAuftragProvider(db).CreateTable() || !TEmpfaengerProvider(db).CreateTable() ||
          !TGruppenProvider(db).CreateTable() || !TBlacklistProvider(db).CreateTable()) {
        throw EDatabaseError(u"A table could not be created."_s);
      }
    }
    RemoveConnection(connection);  // the last connection: its WAL is written back and removed
  } catch (...) {
    // Any failure, including a table that was not created, drops the connection and deletes the
    // half-built file with its side files, so nothing is left behind.
    RemoveConnection(connection);
    work.RemoveWithSideFiles();
    throw;
  }
  return name;
}

void CreateDatabaseFileAt(const TDatabasePlace &target) {
  // The existence check only gives a clear message. The NoReplace rename below still refuses a
  // file that appears meanwhile.
  if (target.Exists())
    throw EDatabaseError(
        u"The file %1 already exists."_s.arg(QDir::toNativeSeparators(target.Path())));
  const TDatabasePlace work =
      target.Beside(BuildDatabaseBeside(target, u'.' + target.Name() + u".new-"_s));
  if (!work.Rename(target.Name(), platform::TPlaceMode::NoReplace)) {
    // errno is saved before RemoveWithSideFiles, whose own system calls could overwrite it.
    const int err = errno;
    work.RemoveWithSideFiles();
    throw EDatabaseError(FileErrorText(target.Path(), err));
  }
}

QString MoveDatabaseAsideAt(const TDatabasePlace &file, const QDateTime &now) {
  // For "clients.db", the stem is "clients-" plus the stamp and the suffix is ".db". A name
  // without an extension gets no suffix.
  const QFileInfo info(file.Name());
  const QString stem = info.completeBaseName() + u'-' + now.toString(u"yyyyMMdd-HHmmss"_s);
  const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
  // A candidate counts as taken when the name itself or any of its side-file names exists. That
  // way none of the NoReplace renames below can collide.
  const auto taken = [&](const QString &name) {
    if (file.Beside(name).Exists()) return true;
    for (const QString &side : kDatabaseSideFiles)
      if (file.Beside(name + side).Exists()) return true;
    return false;
  };
  QString aside = stem + suffix;
  // Numbering starts at 2: with "clients-<stamp>.db" taken, the next try is
  // "clients-<stamp>-2.db", then "-3", and so on.
  for (int n = 2; taken(aside); ++n) aside = u"%1-%2%3"_s.arg(stem).arg(n).arg(suffix);
  QStringList moved;
  // Renames back only the side files recorded in moved. Its own failures are ignored because an
  // error is being raised anyway.
  const auto putBack = [&] {
    for (const QString &side : moved)
      file.Beside(aside + side).Rename(file.Name() + side, platform::TPlaceMode::NoReplace);
  };
  // Side files move before the main file. A failure at any step puts back what already moved, so
  // the file and its side files keep matching names.
  for (const QString &side : kDatabaseSideFiles) {
    const TDatabasePlace from = file.Beside(file.Name() + side);
    if (!from.Exists()) continue;
    if (!from.Rename(aside + side, platform::TPlaceMode::NoReplace)) {
      const int err = errno;
      putBack();
      throw EDatabaseError(FileErrorText(from.Path(), err));
    }
    moved << side;
  }
  if (!file.Rename(aside, platform::TPlaceMode::NoReplace)) {
    // The side files go back, so the file stays as it was.
    const int err = errno;
    putBack();
    throw EDatabaseError(FileErrorText(file.Path(), err));
  }
  // The full path of the aside name, which callers show to the user.
  return file.Beside(aside).Path();
}

}  // namespace

void CreateDatabaseFile(const QString &path) {
  QString folder, name;
  // A relative path is resolved against the current directory so the folder can be created.
  // TDatabasePlace::Reach still receives the path as given.
  platform::SplitPath(QDir::current().absoluteFilePath(path), &folder, &name);
  if (!platform::EnsureDir(folder)) throw EDatabaseFileError(FileErrorText(folder, errno));
  CreateDatabaseFileAt(TDatabasePlace::Reach(path));
}

void UpgradeDatabaseFile(const QString &path) {
  const QString name = UniqueConnectionName(u"upgrade"_s);
  try {
    {
      QSqlDatabase db = DefaultDialect().AddConnection(name);
      // A wait of 0 means any other open connection makes the upgrade fail at once with
      // EDatabaseInUse instead of waiting.
      if (!DefaultDialect().OpenAlone(db, path, 0)) throw EDatabaseInUse(LangStr(kInUse));
      // WAL mode is set on the file before the table upgrades run.
      DialectFor(db).Exec(db, u"PRAGMA journal_mode=WAL"_s);
      // Jobs, recipients, groups, blacklist; each table in its own transaction.
      TAuftragProvider(db).UpdateTable();
      TEmpfaengerProvider(db).UpdateTable();
      TGruppenProvider(db).UpdateTable();
      TBlacklistProvider(db).UpdateTable();
    }
    // As in BuildDatabaseBeside, the handle's scope has ended before the connection is removed.
    RemoveConnection(name);
  } catch (...) {
    RemoveConnection(name);
    throw;
  }
}

QString MoveDatabaseAside(const QString &path, const QDateTime &now) {
  return MoveDatabaseAsideAt(TDatabasePlace::Reach(path), now);
}

TRepairOutcome RepairDatabaseFile(const QString &path, const QDateTime &now) {
  TRepairOutcome outcome;
  const TDatabasePlace target = TDatabasePlace::Reach(path);
  const QString writer = UniqueConnectionName(u"repair"_s);
  std::optional<TDatabasePlace> work;
  // present is filled in this same order, so present[t] describes tables[t] in the loop further
  // down.
  const QStringList tables = {kTableAuftrag, kTableKunden, kTableGruppen, kTableBlacklist};
  try {
    {
      // The hold keeps other copies out while the file is checked and read. The hold and fresh
      // handle both end with this block, before any rename.
      TDatabaseFileHold hold(target);
      const QSqlDatabase damaged = hold.Connection();
      const TSqlDialect &dialect = DialectFor(damaged);
      const QStringList findings = dialect.CheckIntegrity(damaged);
      QList<TTableInfo> present;
      int found = 0;
      for (const QString &table : tables) {
        TTableInfo info;
        // An exception here leaves info with no columns, so that table counts as lost.
        try {
          info = dialect.ReadTableInfo(damaged, table);
        } catch (const EDatabaseError &) {
          // A table whose description cannot be read is lost like a missing one.
        }
        if (!info.Columns.isEmpty()) ++found;
        present << info;
      }
      // A file is sound only when the engine's check reports nothing and all four tables were
      // read. Example: a clean check with three tables still goes on to a repair.
      if (findings.isEmpty() && found == tables.size()) {
        outcome.Sound = true;
        return outcome;
      }
      // With none of the four tables readable, nothing could be carried over. The error then gives
      // the engine's findings, one per line, or a plain message when it found nothing.
      if (found == 0) {
        throw EDatabaseError(
            findings.isEmpty()
                ? u"The file %1 holds none of the tables of a client database."_s.arg(
                      QDir::toNativeSeparators(path))
                : findings.join(u"\r"_s));
      }
      // A new file beside the damaged one, built whole.
      work = target.Beside(BuildDatabaseBeside(target, u'.' + target.Name() + u".repair-"_s));
      // All rows go into the new file inside one write transaction, committed only after every
      // table has been copied.
      QSqlDatabase fresh = dialect.OpenNew(*work, writer, false);
      dialect.BeginWriteTransaction(fresh);
      for (int t = 0; t < tables.size(); ++t) {
        if (present[t].Columns.isEmpty()) {
          ++outcome.LostParts;
          continue;
        }
        // The columns the table has now and had in the damaged file; the
        // record ids come along, so links between tables stay.
        QStringList columns;
        // Only columns that both the current schema and the damaged table have are copied, in the
        // new table's order. Example: a damaged table lacking a newer column leaves that column at
        // its default.
        for (const TPresentColumn &c : dialect.ReadTableInfo(fresh, tables[t]).Columns)
          if (present[t].Column(c.Name)) columns << c.Name;
        const auto inserter = dialect.PrepareRowInserter(fresh, tables[t], columns);
        try {
          // ReadReadableRows returns how many parts it had to skip. A row that the insert rejects
          // is counted as refused, not lost, and reading goes on.
          outcome.LostParts +=
              dialect.ReadReadableRows(damaged, tables[t], columns, [&](const QVariantList &v) {
                try {
                  inserter->Insert(v);
                  ++outcome.Rows;
                } catch (const EDatabaseError &) {
                  ++outcome.RefusedRows;
                }
              });
        } catch (const EDatabaseError &) {
          ++outcome.LostParts;  // not even the table's first page could be read
        }
      }
      dialect.Commit(fresh);
    }
    // The last connection to the new file: its WAL is written back.
    RemoveConnection(writer);
    // The damaged file is moved aside only after the new file is complete and its connection
    // removed.
    outcome.Aside = MoveDatabaseAsideAt(target, now);
    if (!work->Rename(target.Name(), platform::TPlaceMode::NoReplace)) {
      const int err = errno;
      QFileInfo aside(outcome.Aside);
      // When the new file cannot take the name, the file moved aside gets its name back before the
      // error is raised.
      target.Beside(aside.fileName()).Rename(target.Name(), platform::TPlaceMode::NoReplace);
      throw EDatabaseError(FileErrorText(path, err));
    }
    return outcome;
  } catch (...) {
    // Also reached from the failures above: the writer connection is dropped and a partly built or
    // unplaced new file is deleted.
    RemoveConnection(writer);
    if (work) work->RemoveWithSideFiles();
    throw;
  }
}

// ---- TDatabaseFileHold -------------------------------------------------------------

TDatabaseFileHold::TDatabaseFileHold(const QString &path, int waitMs)
    : TDatabaseFileHold(TDatabasePlace::Reach(path), waitMs) {}

TDatabaseFileHold::TDatabaseFileHold(const TDatabasePlace &file, int waitMs)
    : file_(file), name_(UniqueConnectionName(u"hold"_s)) {
  // The connection is added and opened inside the try, so an exception from either step still
  // removes the name before rethrowing.
  bool alone = false;
  try {
    QSqlDatabase db = DefaultDialect().AddConnection(name_);
    alone = DefaultDialect().OpenAlone(db, file, waitMs);
  } catch (...) {
    RemoveConnection(name_);
    throw;
  }
  // Another process still had the file open after waitMs, so the connection is dropped and nothing
  // is held.
  if (!alone) {
    RemoveConnection(name_);
    throw EDatabaseInUse(u"The database %1 is open in another running program."_s.arg(
        QDir::toNativeSeparators(file.Path())));
  }
}

TDatabaseFileHold::~TDatabaseFileHold() {
  Release();
}

void TDatabaseFileHold::Release() {
  // Clearing name_ makes later calls do nothing and marks the hold as released for CopyTo.
  if (!name_.isEmpty()) RemoveConnection(name_);
  name_.clear();
}

void TDatabaseFileHold::CopyTo(const TDatabasePlace &target) {
  // After Release or Remove there is no connection left to copy from.
  if (name_.isEmpty()) throw EDatabaseError(u"The database %1 is not held."_s.arg(Path()));
  DefaultDialect().CopyDatabase(Connection(), target);
}

void TDatabaseFileHold::CopyTo(const QString &target) {
  CopyTo(TDatabasePlace::Reach(target));
}

QSqlDatabase TDatabaseFileHold::Connection() const {
  return QSqlDatabase::database(name_, false);
}

void TDatabaseFileHold::Remove() {
  // The file goes first, so nobody can open the old data any more once the
  // hold ends; closing the connection then finds nothing left to write back.
  file_.RemoveWithSideFiles();
  Release();
  // Closing the connection in Release can leave side files, so every side-file name is removed
  // once more.
  for (const QString &side : kDatabaseSideFiles) file_.Beside(file_.Name() + side).Remove();
}

// ---- TClientDatabase ---------------------------------------------------------------

TClientDatabase::TClientDatabase(THost &host, const QString &connectionName)
    : host_(host), name_(connectionName) {
  // Only registers the named connection. Nothing is opened until OpenDatabase.
  db_ = DefaultDialect().AddConnection(name_);
}

TClientDatabase::~TClientDatabase() {
  try {
    // CloseDatabase already swallows errors. The outer catch keeps the destructor from ever
    // throwing.
    CloseDatabase();
  } catch (...) {
  }
  // The member handle is reset first, so the connection is no longer in use when its name is
  // removed.
  db_ = QSqlDatabase();
  RemoveConnection(name_);
}

bool TClientDatabase::DatabaseActive() const {
  return db_.isOpen();
}

bool TClientDatabase::OpenDatabase(const QString &path) {
  // Reset on each attempt, so it always describes the most recent OpenDatabase.
  refusedAsFile_ = false;
  try {
    // Any earlier file is closed before the new path is opened on the same connection.
    db_.close();
    const TSqlDialect &dialect = DialectFor(db_);
    dialect.Open(db_, path, false);
    // A file that opens but lacks our tables (an empty or foreign file) is
    // no client database: it is left as it is.
    for (const QString &table : {kTableAuftrag, kTableKunden, kTableGruppen, kTableBlacklist}) {
      if (dialect.ReadTableInfo(db_, table).Columns.isEmpty()) {
        db_.close();
        throw EDatabaseError(
            u"The database %1 has no table %2."_s.arg(QDir::toNativeSeparators(path), table));
      }
    }
    // Forms are notified only once all four tables have been found.
    host_.DatabaseNotification(kNotifyDatabaseOpened);
  } catch (const EMerowinError &e) {
    // Only a failure raised as EDatabaseFileError marks the file as unusable as a file.
    // TestUpdateOpenDatabase then offers neither a repair nor a new file.
    refusedAsFile_ = dynamic_cast<const EDatabaseFileError *>(&e) != nullptr;
    host_.MsgBox(LangStr(kErrorOpening).arg(e.Message()), MB_ICONERROR);
  }
  // The result is whether the connection is open, so any failure above returns false.
  return DatabaseActive();
}

void TClientDatabase::CloseDatabase() {
  try {
    if (db_.isOpen()) {
      // Receivers are told while the connection is still open, before it is closed.
      host_.DatabaseNotification(kNotifyDatabaseClosed);
      db_.close();
    }
  } catch (...) {
  }
}

bool TClientDatabase::CreateDatabase(const QString &path) {
  try {
    CreateDatabaseFile(path);
    return true;
  } catch (const EMerowinError &e) {
    host_.MsgBox(LangStr(kErrorCreating).arg(e.Message()), MB_ICONERROR);
    return false;
  }
}

bool TClientDatabase::UpdateDatabaseSQL(const QString &path) {
  // Our own connection on the file would count as another user.
  if (db_.isOpen() && DialectFor(db_).DatabaseFile(db_) == QFileInfo(path).absoluteFilePath()) {
    // The connection stays closed afterwards. TestUpdateOpenDatabase reopens it after the upgrade.
    CloseDatabase();
  }
  try {
    UpgradeDatabaseFile(path);
    return true;
  } catch (const EMerowinError &e) {
    host_.MsgBox(LangStr(kErrorUpdating).arg(e.Message()), MB_ICONERROR);
    return false;
  }
}

bool TClientDatabase::RepairDatabase(const QString &path) {
  // Our own connection on the file would count as another user.
  const bool wasOpen =
      db_.isOpen() && DialectFor(db_).DatabaseFile(db_) == QFileInfo(path).absoluteFilePath();
  if (wasOpen) CloseDatabase();
  bool repaired = false;
  try {
    const TRepairOutcome outcome = RepairDatabaseFile(path, QDateTime::currentDateTime());
    // Set before the message is built, so the result reports the repair itself and not how the
    // message went.
    repaired = true;
    QString text;
    if (outcome.Sound) {
      text = LangStr(kSound);
    } else if (outcome.LostParts == 0) {
      text = LangStr(kRepairedAll).arg(outcome.Rows).arg(QDir::toNativeSeparators(outcome.Aside));
    } else {
      text = LangStr(kRepairedSome)
                 .arg(outcome.Rows)
                 .arg(outcome.LostParts)
                 .arg(QDir::toNativeSeparators(outcome.Aside));
    }
    if (outcome.RefusedRows > 0) text += LangStr(kRefused).arg(outcome.RefusedRows);
    // The information icon appears only when nothing was lost or refused; any loss gives a
    // warning.
    host_.MsgBox(text, outcome.Sound || (outcome.LostParts == 0 && outcome.RefusedRows == 0)
                           ? MB_ICONINFORMATION
                           : MB_ICONWARNING);
  } catch (const EMerowinError &e) {
    host_.MsgBox(LangStr(kRepairFailed).arg(e.Message()), MB_ICONERROR);
  }
  // The connection is reopened whether or not the repair succeeded.
  if (wasOpen) OpenDatabase(path);
  return repaired;
}

bool TClientDatabase::TestUpdateOpenDatabase() {
  const QString path = host_.DatabasePath();
  bool exists = false;
  try {
    exists = DatabaseFileExists(path);
  } catch (const EMerowinError &e) {
    // Its folder cannot be reached: nothing is made there.
    host_.MsgBox(LangStr(kErrorOpening).arg(e.Message()), MB_ICONERROR);
    // Nothing is created in a folder that could not even be checked.
    return false;
  }
  bool result = true;
  if (!exists) {
    bool created = false;
    // Taking over an older installation's database counts only when the file is then actually
    // there.
    if (host_.CopyOldDatabase() && Present(path)) {
      created = true;
    } else if (host_.DBVersion() != 0) {
      if (host_.MsgBox(LangStr(kNotFound).arg(QDir::toNativeSeparators(path)),
                       MB_YESNO | MB_ICONQUESTION) == IDYES) {
        created = CreateDatabase(path);
        if (created) host_.SetDBVersion(kCurrentDBVersion);
      }
    } else {
      // With no version recorded, this is a first start and an empty database is created without
      // asking.
      created = CreateDatabase(path);
      if (created) host_.SetDBVersion(kCurrentDBVersion);
    }
    result = created;
  }
  if (!result) return false;
  // What keeps changes from being saved is told before the file is used.
  try {
    // Only warnings: obstacles to writing are shown, but the file is still used.
    const QString obstacles = DatabaseWriteObstacles(TDatabasePlace::Reach(path));
    if (!obstacles.isEmpty()) host_.MsgBox(obstacles, MB_ICONWARNING);
  } catch (const EMerowinError &) {
    // The folder went meanwhile: opening it tells.
  }
  // Example: a recorded version of 500 is below 600, so the tables are upgraded and 600 recorded.
  // A failed upgrade stops the start-up.
  if (host_.DBVersion() < kCurrentDBVersion) {
    if (!UpdateDatabaseSQL(path)) return false;
    host_.SetDBVersion(kCurrentDBVersion);
  }

  // Closes any file from a previous client before opening this path.
  CloseDatabase();
  if (OpenDatabase(path)) return true;
  // A file that cannot be used as a file stays as it is: neither a repair
  // nor a new file would help, and a new one would leave the others'
  // programs without their data. Otherwise the user is asked, and the
  // answer that changes the file is never the default.
  if (refusedAsFile_) return false;
  // MB_DEFBUTTON2 makes "No" the default, so pressing Enter never changes the file.
  const int question = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
  if (host_.MsgBox(LangStr(kTryRepair), question) != IDYES) return false;
  if (RepairDatabase(path)) return OpenDatabase(path);
  if (host_.MsgBox(LangStr(kCreateNew), question) != IDYES) return false;
  // An existing file is moved aside first because CreateDatabaseFile never replaces a file. If
  // that fails, nothing new is made.
  if (Present(path)) {
    try {
      const QString aside = MoveDatabaseAside(path, QDateTime::currentDateTime());
      host_.MsgBox(LangStr(kMovedAside).arg(QDir::toNativeSeparators(aside)), MB_ICONINFORMATION);
    } catch (const EMerowinError &e) {
      host_.MsgBox(LangStr(kCannotMoveAside).arg(e.Message()), MB_ICONERROR);
      return false;
    }
  }
  // The version is recorded only for a file that was actually created. OpenDatabase gives the
  // final answer either way.
  if (CreateDatabase(path)) host_.SetDBVersion(kCurrentDBVersion);
  return OpenDatabase(path);
}
