#include "core/db/ClientDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"
#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/SystemTools.h"
#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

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
const TLangText kRefused = {
    u"\r\r%1 gelesene Datensätze passten nicht mehr in ihre Tabelle und fehlen."_s,
    u"\r\r%1 records that were read no longer fitted their table and are missing."_s,
    u"\r\r%1 registros leídos ya no cabían en su tabla y faltan."_s};
const TLangText kRepairFailed = {u"Die Datenbank konnte nicht repariert werden:\r\r%1"_s,
                                 u"The database could not be repaired:\r\r%1"_s,
                                 u"No se ha podido reparar la base de datos:\r\r%1"_s};

const QStringList kSideFiles = {u"-wal"_s, u"-shm"_s};

}  // namespace

// ---- Database files -----------------------------------------------------------------

void CreateDatabaseFile(const QString &path) {
  const QFileInfo target(path);
  if (target.exists()) {
    throw EDatabaseError(u"The file %1 already exists."_s.arg(QDir::toNativeSeparators(path)));
  }
  if (!platform::EnsureDir(target.absolutePath())) {
    throw EDatabaseError(u"The folder %1 cannot be created."_s.arg(target.absolutePath()));
  }
  QString work;
  {
    QTemporaryFile reserve(target.absolutePath() + u"/."_s + target.fileName() + u".new-XXXXXX"_s);
    if (!reserve.open()) throw EDatabaseError(reserve.errorString());
    reserve.setAutoRemove(false);
    work = reserve.fileName();
  }
  auto removeWork = [&] {
    QFile::remove(work);
    for (const QString &side : kSideFiles) QFile::remove(work + side);
  };
  const QString name = UniqueConnectionName(u"create"_s);
  try {
    {
      QSqlDatabase db = DefaultDialect().OpenNew(work, name, true);
      // Jobs, recipients, groups, blacklist.
      if (!TAuftragProvider(db).CreateTable() || !TEmpfaengerProvider(db).CreateTable() ||
          !TGruppenProvider(db).CreateTable() || !TBlacklistProvider(db).CreateTable()) {
        throw EDatabaseError(u"A table could not be created."_s);
      }
    }
    RemoveConnection(name);  // the last connection: its WAL is written back and removed
    // Shared by the users of a shared folder (its WAL and SHM files take
    // the database's mode), else the process's default.
    {
      const int fd = ::open(QFile::encodeName(work).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      const bool moded = fd >= 0 && platform::SetNewFileMode(fd, target.absolutePath());
      if (fd >= 0) ::close(fd);
      if (!moded) throw EDatabaseError(u"%1: cannot set the file's mode"_s.arg(work));
    }
    QString why;
    if (!platform::RenameNoReplace(work, path, &why)) throw EDatabaseError(why);
  } catch (...) {
    RemoveConnection(name);
    removeWork();
    throw;
  }
}

void UpgradeDatabaseFile(const QString &path) {
  const QString name = UniqueConnectionName(u"upgrade"_s);
  try {
    {
      QSqlDatabase db = DefaultDialect().OpenNew(path, name, false, true);
      // Jobs, recipients, groups, blacklist; each table in its own transaction.
      TAuftragProvider(db).UpdateTable();
      TEmpfaengerProvider(db).UpdateTable();
      TGruppenProvider(db).UpdateTable();
      TBlacklistProvider(db).UpdateTable();
    }
    RemoveConnection(name);
  } catch (...) {
    RemoveConnection(name);
    throw;
  }
}

QString MoveDatabaseAside(const QString &path, const QDateTime &now) {
  const QFileInfo info(path);
  const QString stem = info.absolutePath() + u'/' + info.completeBaseName() + u'-' +
                       now.toString(u"yyyyMMdd-HHmmss"_s);
  const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
  QString aside = stem + suffix;
  for (int n = 2; QFileInfo::exists(aside) || QFileInfo::exists(aside + u"-wal"_s); ++n) {
    aside = u"%1-%2%3"_s.arg(stem).arg(n).arg(suffix);
  }
  for (const QString &side : kSideFiles) {
    QString why;
    if (QFileInfo::exists(path + side) && !platform::RenameNoReplace(path + side, aside + side, &why)) {
      throw EDatabaseError(u"%1 cannot be moved."_s.arg(QDir::toNativeSeparators(path + side)));
    }
  }
  QString why;
  if (!platform::RenameNoReplace(path, aside, &why)) {
    // Put the side files back so the file stays as it was.
    for (const QString &side : kSideFiles) {
      QString ignored;
      platform::RenameNoReplace(aside + side, path + side, &ignored);
    }
    throw EDatabaseError(why);
  }
  return aside;
}

TRepairOutcome RepairDatabaseFile(const QString &path, const QDateTime &now) {
  TRepairOutcome outcome;
  const QFileInfo target(path);
  const QString writer = UniqueConnectionName(u"repair"_s);
  QString work;
  auto removeWork = [&] {
    RemoveConnection(writer);
    if (work.isEmpty()) return;
    QFile::remove(work);
    for (const QString &side : kSideFiles) QFile::remove(work + side);
  };
  const QStringList tables = {kTableAuftrag, kTableKunden, kTableGruppen, kTableBlacklist};
  try {
    {
      TDatabaseFileHold hold(path);
      const QSqlDatabase damaged = hold.Connection();
      const TSqlDialect &dialect = DialectFor(damaged);
      const QStringList findings = dialect.CheckIntegrity(damaged);
      QList<TTableInfo> present;
      int found = 0;
      for (const QString &table : tables) {
        TTableInfo info;
        try {
          info = dialect.ReadTableInfo(damaged, table);
        } catch (const EDatabaseError &) {
          // A table whose description cannot be read is lost like a missing one.
        }
        if (!info.Columns.isEmpty()) ++found;
        present << info;
      }
      if (findings.isEmpty() && found == tables.size()) {
        outcome.Sound = true;
        return outcome;
      }
      if (found == 0) {
        throw EDatabaseError(
            findings.isEmpty()
                ? u"The file %1 holds none of the tables of a client database."_s.arg(
                      QDir::toNativeSeparators(path))
                : findings.join(u"\r"_s));
      }
      {
        // A free name beside the file; CreateDatabaseFile builds it whole.
        QTemporaryFile reserve(target.absolutePath() + u"/."_s + target.fileName() +
                               u".repair-XXXXXX"_s);
        if (!reserve.open()) throw EDatabaseError(reserve.errorString());
        work = reserve.fileName();
      }
      CreateDatabaseFile(work);
      QSqlDatabase fresh = dialect.OpenNew(work, writer, false);
      dialect.BeginWriteTransaction(fresh);
      for (int t = 0; t < tables.size(); ++t) {
        if (present[t].Columns.isEmpty()) {
          ++outcome.LostParts;
          continue;
        }
        // The columns the table has now and had in the damaged file; the
        // record ids come along, so links between tables stay.
        QStringList columns;
        for (const TPresentColumn &c : dialect.ReadTableInfo(fresh, tables[t]).Columns)
          if (present[t].Column(c.Name)) columns << c.Name;
        const auto inserter = dialect.PrepareRowInserter(fresh, tables[t], columns);
        try {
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
    outcome.Aside = MoveDatabaseAside(path, now);
    QString why;
    if (!platform::RenameNoReplace(work, path, &why)) {
      QString ignored;
      platform::RenameNoReplace(outcome.Aside, path, &ignored);
      throw EDatabaseError(why);
    }
    return outcome;
  } catch (...) {
    removeWork();
    throw;
  }
}

// ---- TDatabaseFileHold -------------------------------------------------------------

TDatabaseFileHold::TDatabaseFileHold(const QString &path, int waitMs)
    : path_(path), name_(UniqueConnectionName(u"hold"_s)) {
  bool alone = false;
  try {
    QSqlDatabase db = DefaultDialect().AddConnection(name_);
    alone = DefaultDialect().OpenAlone(db, path, waitMs);
  } catch (...) {
    RemoveConnection(name_);
    throw;
  }
  if (!alone) {
    RemoveConnection(name_);
    throw EDatabaseInUse(u"The database %1 is open in another running program."_s.arg(
        QDir::toNativeSeparators(path)));
  }
}

TDatabaseFileHold::~TDatabaseFileHold() {
  Release();
}

void TDatabaseFileHold::Release() {
  if (!name_.isEmpty()) RemoveConnection(name_);
  name_.clear();
}

void TDatabaseFileHold::CopyTo(const QString &target) {
  if (name_.isEmpty()) throw EDatabaseError(u"The database %1 is not held."_s.arg(path_));
  const QSqlDatabase db = QSqlDatabase::database(name_, false);
  DefaultDialect().CopyDatabase(db, target);
}

QSqlDatabase TDatabaseFileHold::Connection() const {
  return QSqlDatabase::database(name_, false);
}

void TDatabaseFileHold::Remove() {
  // The file goes first, so nobody can open the old data any more once the
  // hold ends; closing the connection then finds nothing left to write back.
  QFile::remove(path_);
  for (const QString &side : kSideFiles) QFile::remove(path_ + side);
  Release();
  for (const QString &side : kSideFiles) QFile::remove(path_ + side);
}

// ---- TClientDatabase ---------------------------------------------------------------

TClientDatabase::TClientDatabase(THost &host, const QString &connectionName)
    : host_(host), name_(connectionName) {
  db_ = DefaultDialect().AddConnection(name_);
}

TClientDatabase::~TClientDatabase() {
  try {
    CloseDatabase();
  } catch (...) {
  }
  db_ = QSqlDatabase();
  RemoveConnection(name_);
}

bool TClientDatabase::DatabaseActive() const {
  return db_.isOpen();
}

bool TClientDatabase::OpenDatabase(const QString &path) {
  try {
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
    host_.DatabaseNotification(kNotifyDatabaseOpened);
  } catch (const EMerowinError &e) {
    host_.MsgBox(LangStr(kErrorOpening).arg(e.Message()), MB_ICONERROR);
  }
  return DatabaseActive();
}

void TClientDatabase::CloseDatabase() {
  try {
    if (db_.isOpen()) {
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
    CloseDatabase();
  }
  if (!IsFileUnlocked(path)) {
    host_.MsgBox(LangStr(kErrorUpdating).arg(LangStr(kInUse)), MB_ICONERROR);
    return false;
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
    host_.MsgBox(text, outcome.Sound || (outcome.LostParts == 0 && outcome.RefusedRows == 0)
                           ? MB_ICONINFORMATION
                           : MB_ICONWARNING);
  } catch (const EMerowinError &e) {
    host_.MsgBox(LangStr(kRepairFailed).arg(e.Message()), MB_ICONERROR);
  }
  if (wasOpen) OpenDatabase(path);
  return repaired;
}

bool TClientDatabase::TestUpdateOpenDatabase() {
  const QString path = host_.DatabasePath();
  bool result = true;
  if (!QFileInfo::exists(path)) {
    bool created = false;
    if (host_.CopyOldDatabase() && QFileInfo::exists(path)) {
      created = true;
    } else if (host_.DBVersion() != 0) {
      if (host_.MsgBox(LangStr(kNotFound).arg(QDir::toNativeSeparators(path)),
                       MB_YESNO | MB_ICONQUESTION) == IDYES) {
        created = CreateDatabase(path);
        if (created) host_.SetDBVersion(kCurrentDBVersion);
      }
    } else {
      created = CreateDatabase(path);
      if (created) host_.SetDBVersion(kCurrentDBVersion);
    }
    result = created;
  }
  if (result && host_.DBVersion() < kCurrentDBVersion) {
    if (UpdateDatabaseSQL(path)) {
      host_.SetDBVersion(kCurrentDBVersion);
    } else {
      result = false;
    }
  }
  if (!result) return false;

  CloseDatabase();
  if (OpenDatabase(path)) return true;
  if (host_.MsgBox(LangStr(kTryRepair), MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
  if (RepairDatabase(path)) return OpenDatabase(path);
  if (host_.MsgBox(LangStr(kCreateNew), MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
  if (QFileInfo::exists(path)) {
    try {
      const QString aside = MoveDatabaseAside(path, QDateTime::currentDateTime());
      host_.MsgBox(LangStr(kMovedAside).arg(QDir::toNativeSeparators(aside)), MB_ICONINFORMATION);
    } catch (const EMerowinError &e) {
      host_.MsgBox(LangStr(kCannotMoveAside).arg(e.Message()), MB_ICONERROR);
      return false;
    }
  }
  if (CreateDatabase(path)) host_.SetDBVersion(kCurrentDBVersion);
  return OpenDatabase(path);
}
