#include "core/db/SqliteDialect.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "core/db/DatabasePlace.h"
#include "core/db/DbErrors.h"
#include "core/db/TextCollation.h"
#include "foundation/DateTimeText.h"
#include "foundation/FileErrors.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

const char kCollation[] = "MWNOCASE";

// ---- The engine's file system layer for the client database -----------------
//
// The engine opens the database, and later by itself its -wal, -shm and
// -journal files, by names. So that all of them lie in the folder the
// program reached by its rule for links (TDatabasePlace), the names the
// engine gets go through a descriptor of that folder:
// "/proc/self/fd/<n>/<file>", which the kernel resolves through the
// descriptor itself, whatever the folder's name leads to meanwhile. This
// layer, like the engine's own (whose system calls it keeps), leaves such a
// name as it is instead of resolving links in it, and keeps the descriptor
// open while the engine has the database open; the engine opens every file
// with O_NOFOLLOW. Files this process owns there get the folder's mode
// (shared: the group's), also those the engine makes with the database's
// mode; and the engine's checks whether a file is there never follow a
// link.
const char kFileLayer[] = "merowin-at";
sqlite3_vfs *BaseVfs = nullptr;

// The folders the engine works in: one descriptor per folder, held while a
// database in it is open or being opened.
struct TEngineFolder {
  int Fd;
  dev_t Device;
  ino_t Inode;
  int Holds;
  unsigned FileMode;  // of the files made there
  QString Path;       // for messages
};
std::mutex FoldersLock;
std::vector<TEngineFolder> Folders;

TEngineFolder *FolderByFd(int fd) {
  for (TEngineFolder &folder : Folders)
    if (folder.Fd == fd) return &folder;
  return nullptr;
}

// The folder's descriptor in the engine's names, held once more; -1 when it
// cannot be.
int HoldFolder(const TDatabasePlace &place) {
  struct stat st;
  if (::fstat(place.Folder(), &st) != 0) return -1;
  std::lock_guard lock(FoldersLock);
  for (TEngineFolder &folder : Folders) {
    if (folder.Device == st.st_dev && folder.Inode == st.st_ino) {
      ++folder.Holds;
      return folder.Fd;
    }
  }
  const int fd = ::fcntl(place.Folder(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  Folders.push_back({fd, st.st_dev, st.st_ino, 1, platform::NewFileModeAt(fd), place.FolderPath()});
  return fd;
}

bool HoldFolderAgain(int fd) {
  std::lock_guard lock(FoldersLock);
  TEngineFolder *folder = FolderByFd(fd);
  if (folder) ++folder->Holds;
  return folder != nullptr;
}

void ReleaseFolder(int fd) {
  std::lock_guard lock(FoldersLock);
  for (auto it = Folders.begin(); it != Folders.end(); ++it) {
    if (it->Fd != fd) continue;
    if (--it->Holds == 0) {
      ::close(it->Fd);
      Folders.erase(it);
    }
    return;
  }
}

// The descriptor of a name "/proc/self/fd/<n>/<file>" and where <file>
// starts; -1 for any other name.
int FolderOfName(const char *name, const char **file = nullptr) {
  // What the descriptor's path starts with: "/proc/self/fd/".
  static const QByteArray prefix = QFile::encodeName(platform::DescriptorPath(0)).chopped(1);
  if (!name || std::strncmp(name, prefix.constData(), size_t(prefix.size())) != 0) return -1;
  const char *p = name + prefix.size();
  int fd = 0;
  if (*p < '0' || *p > '9') return -1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    fd = fd * 10 + (*p - '0');
    if (fd > (1 << 24)) return -1;
  }
  if (*p != '/' || !p[1] || std::strchr(p + 1, '/')) return -1;
  if (file) *file = p + 1;
  return fd;
}

// The mode of files made in the folder of the name; 0 when the name lies
// in none of ours.
unsigned FileModeOfName(const char *name) {
  const int fd = FolderOfName(name);
  if (fd < 0) return 0;
  std::lock_guard lock(FoldersLock);
  const TEngineFolder *folder = FolderByFd(fd);
  return folder ? folder->FileMode : 0;
}

// The engine's own open waits on a FIFO, and it opens a journal beside the
// database read-only (to see whether it is hot) even in WAL mode: a member
// who puts a FIFO there would hold every member's program up. Every file
// the engine opens is opened without waiting and taken only when it is no
// FIFO or socket (the engine then reports that it cannot open it).
//
// A file of this process's in one of our folders gets the folder's mode.
// The engine gives a new -wal, -shm or -journal file the database's mode
// right after opening it (fchmod): that mode is kept for this descriptor and
// given instead, so the side files a member makes beside a database an
// administrator restored as root's 0644 do not keep the other members out.
sqlite3_syscall_ptr BaseOpen = nullptr;
thread_local struct {
  int Fd = -1;
  unsigned Mode = 0;
} ModeOfNewFile;

int OpenNoWait(const char *name, int flags, int mode) {
  ModeOfNewFile.Fd = -1;
  const auto open = reinterpret_cast<int (*)(const char *, int, int)>(BaseOpen);
  const int fd = open(name, flags | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    if (const unsigned wanted = FileModeOfName(name)) {
      if ((st.st_mode & 07777) != wanted) ::fchmod(fd, wanted);
      ModeOfNewFile = {fd, wanted};
    }
  }
  return fd;
}

int FchmodKeepingFolderMode(int fd, mode_t mode) {
  if (fd == ModeOfNewFile.Fd) {
    mode = ModeOfNewFile.Mode;
    ModeOfNewFile.Fd = -1;
  }
  return ::fchmod(fd, mode);
}

// Whether a file is there, and whether it may be read or written: in our
// folders a link is a link.
int StatNoFollow(const char *name, struct stat *st) {
  return ::fstatat(AT_FDCWD, name, st, FolderOfName(name) < 0 ? 0 : AT_SYMLINK_NOFOLLOW);
}

int AccessNoFollow(const char *name, int mode) {
  return ::faccessat(AT_FDCWD, name, mode, FolderOfName(name) < 0 ? 0 : AT_SYMLINK_NOFOLLOW);
}

// The database file as the engine holds it: the engine's own file behind
// it, and the folder's descriptor held until it is closed.
struct TLayerFile {
  sqlite3_file Base;
  int Folder;
};
static_assert(sizeof(TLayerFile) % 8 == 0);

sqlite3_file *EngineFile(sqlite3_file *file) {
  return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + sizeof(TLayerFile));
}

// A method of the layer's file that calls the engine's own.
template <typename T>
struct TPassOn;
template <typename R, typename... A>
struct TPassOn<R (*)(sqlite3_file *, A...)> {
  template <R (*sqlite3_io_methods::*Method)(sqlite3_file *, A...)>
  static R Call(sqlite3_file *file, A... a) {
    sqlite3_file *engine = EngineFile(file);
    return (engine->pMethods->*Method)(engine, a...);
  }
};
#define PASS_ON(method) \
  &TPassOn<decltype(sqlite3_io_methods::method)>::Call<&sqlite3_io_methods::method>

int CloseLayerFile(sqlite3_file *file) {
  sqlite3_file *engine = EngineFile(file);
  const int rc = engine->pMethods->xClose(engine);
  ReleaseFolder(reinterpret_cast<TLayerFile *>(file)->Folder);
  return rc;
}

const sqlite3_io_methods kLayerMethods = {3,
                                          CloseLayerFile,
                                          PASS_ON(xRead),
                                          PASS_ON(xWrite),
                                          PASS_ON(xTruncate),
                                          PASS_ON(xSync),
                                          PASS_ON(xFileSize),
                                          PASS_ON(xLock),
                                          PASS_ON(xUnlock),
                                          PASS_ON(xCheckReservedLock),
                                          PASS_ON(xFileControl),
                                          PASS_ON(xSectorSize),
                                          PASS_ON(xDeviceCharacteristics),
                                          PASS_ON(xShmMap),
                                          PASS_ON(xShmLock),
                                          PASS_ON(xShmBarrier),
                                          PASS_ON(xShmUnmap),
                                          PASS_ON(xFetch),
                                          PASS_ON(xUnfetch)};
#undef PASS_ON

// The database file holds its folder; the files beside it, which the
// engine opens and closes while the database is open, pass straight on.
int OpenLayerFile(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
  if (!(flags & SQLITE_OPEN_MAIN_DB) || !name)
    return BaseVfs->xOpen(BaseVfs, name, file, flags, outFlags);
  const int folder = FolderOfName(name);
  if (folder < 0 || !HoldFolderAgain(folder)) return SQLITE_CANTOPEN;
  sqlite3_file *engine = EngineFile(file);
  int rc = BaseVfs->xOpen(BaseVfs, name, engine, flags, outFlags);
  if (rc == SQLITE_OK && engine->pMethods->iVersion < kLayerMethods.iVersion) {
    engine->pMethods->xClose(engine);
    rc = SQLITE_CANTOPEN;
  } else if (rc != SQLITE_OK && engine->pMethods) {
    engine->pMethods->xClose(engine);
  }
  if (rc != SQLITE_OK) {
    ReleaseFolder(folder);
    file->pMethods = nullptr;
    return rc;
  }
  reinterpret_cast<TLayerFile *>(file)->Folder = folder;
  file->pMethods = &kLayerMethods;
  return SQLITE_OK;
}

// Names are taken as they are: no link in them is resolved by name.
int FullPathnameAsGiven(sqlite3_vfs *, const char *name, int size, char *out) {
  const size_t length = std::strlen(name);
  if (FolderOfName(name) < 0 || length >= size_t(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

bool FileLayerRegistered() {
  static const bool registered = [] {
    if (sqlite3_initialize() != SQLITE_OK || !(BaseVfs = sqlite3_vfs_find(nullptr)) ||
        BaseVfs->iVersion < 3 || !(BaseOpen = BaseVfs->xGetSystemCall(BaseVfs, "open")))
      return false;
    const std::pair<const char *, sqlite3_syscall_ptr> calls[] = {
        {"open", reinterpret_cast<sqlite3_syscall_ptr>(&OpenNoWait)},
        {"fchmod", reinterpret_cast<sqlite3_syscall_ptr>(&FchmodKeepingFolderMode)},
        {"stat", reinterpret_cast<sqlite3_syscall_ptr>(&StatNoFollow)},
        {"access", reinterpret_cast<sqlite3_syscall_ptr>(&AccessNoFollow)}};
    for (const auto &[call, replacement] : calls)
      if (BaseVfs->xSetSystemCall(BaseVfs, call, replacement) != SQLITE_OK) return false;
    static sqlite3_vfs vfs = *BaseVfs;
    vfs.pNext = nullptr;
    vfs.zName = kFileLayer;
    vfs.szOsFile = int(sizeof(TLayerFile)) + BaseVfs->szOsFile;
    vfs.xOpen = OpenLayerFile;
    vfs.xFullPathname = FullPathnameAsGiven;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  return registered;
}

// The engine's name of the file, its folder held for it while the object
// lives.
class TEngineName {
 public:
  explicit TEngineName(const TDatabasePlace &file) {
    if (!FileLayerRegistered()) throw EDatabaseError(u"SQLite cannot be set up"_s);
    folder_ = HoldFolder(file);
    if (folder_ < 0) throw EDatabaseFileError(FileErrorText(file.FolderPath(), errno));
    name_ = platform::DescriptorPath(folder_) + u'/' + file.Name();
  }
  ~TEngineName() {
    if (folder_ >= 0) ReleaseFolder(folder_);
  }
  TEngineName(const TEngineName &) = delete;
  TEngineName &operator=(const TEngineName &) = delete;
  const QString &Name() const { return name_; }

 private:
  int folder_ = -1;
  QString name_;
};

// Opens the connection on the file through its folder; raises
// EDatabaseError with the engine's text.
void OpenThroughFolder(QSqlDatabase &db, const TDatabasePlace &file, int busyTimeoutMs) {
  const TEngineName engine(file);
  db.setDatabaseName(u"file:"_s + QString::fromLatin1(QUrl::toPercentEncoding(engine.Name(), "/")) +
                     u"?vfs="_s + QLatin1StringView(kFileLayer));
  db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_URI"_s.arg(busyTimeoutMs));
  if (!db.open()) throw EDatabaseError(db.lastError().text());
}

// Raises the file's own refusal when it cannot be used as a file.
void RaiseRefusal(const TDatabasePlace &file) {
  const QString refusal = DatabaseFileRefusal(file);
  if (!refusal.isEmpty()) throw EDatabaseFileError(refusal);
}

// Closes the connection after a failed open (called in the handler) and
// raises what is known: the file's own refusal when it cannot be used as a
// file, else the error itself.
[[noreturn]] void FailOpen(QSqlDatabase &db, const TDatabasePlace &file) {
  db.close();
  try {
    throw;
  } catch (const EDatabaseFileError &) {
    throw;
  } catch (const EDatabaseError &) {
    RaiseRefusal(file);
    throw;
  }
}

QString Quote(QString name) {
  return u'"' + name.replace(u'"', u"\"\""_s) + u'"';
}

sqlite3 *Handle(const QSqlDatabase &db) {
  const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
  if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0) {
    return *static_cast<sqlite3 *const *>(v.constData());
  }
  return nullptr;
}

int CollateNoCase(void *, int lengthA, const void *a, int lengthB, const void *b) {
  return CompareTextNoCase(QStringView(static_cast<const char16_t *>(a), lengthA / 2),
                           QStringView(static_cast<const char16_t *>(b), lengthB / 2));
}

QStringView TextArg(sqlite3_value *value) {
  const void *text = sqlite3_value_text16(value);
  const int bytes = sqlite3_value_bytes16(value);
  return QStringView(static_cast<const char16_t *>(text), bytes / 2);
}

// like(pattern, text [, escape]) behind "text LIKE pattern [ESCAPE e]".
void LikeFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
      sqlite3_result_null(context);
      return;
    }
  }
  QChar escape;
  if (argc == 3) {
    const QStringView e = TextArg(argv[2]);
    if (e.size() != 1) {
      sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = e[0];
  }
  const QStringView pattern = TextArg(argv[0]);
  const QString patternCopy = pattern.toString();  // text16 of the next value may move it
  sqlite3_result_int(context, LikeMatch(patternCopy, TextArg(argv[1]), escape) ? 1 : 0);
}

QString PrimaryAutoIncField(TSQLFieldDefs fields, TSQLIndexDefs indexes) {
  for (const TSQLIndexDef &index : indexes) {
    if (!index.Primary || index.Field.contains(u',')) continue;
    for (const TSQLFieldDef &field : fields) {
      if (field.Datatype == TFieldType::ftAutoInc &&
          field.FieldName.compare(index.Field, Qt::CaseInsensitive) == 0) {
        return field.FieldName;
      }
    }
  }
  return {};
}

QString CreateIndexStatement(const QString &table, const TSQLIndexDef &index) {
  QStringList fields = index.Field.split(u',');
  for (QString &field : fields) field = field.trimmed();
  return u"CREATE INDEX %1 ON %2 (%3)"_s.arg(index.Name, table, fields.join(u", "_s));
}

// The columns and constraints of CREATE TABLE, for the declaration plus
// further columns given as "name type".
QString TableBody(TSQLFieldDefs fields, TSQLIndexDefs indexes, const QStringList &extraColumns) {
  const QString autoIncKey = PrimaryAutoIncField(fields, indexes);
  QStringList items;
  for (const TSQLFieldDef &field : fields) {
    if (field.Datatype == TFieldType::ftAutoInc && field.FieldName != autoIncKey) {
      throw EDatabaseError(
          u"auto-increment column %1 must be the primary key"_s.arg(field.FieldName));
    }
    items << TSqliteDialect::ColumnDefinition(field, field.FieldName == autoIncKey);
  }
  items << extraColumns;
  for (const TSQLIndexDef &index : indexes) {
    if (index.Primary && autoIncKey.isEmpty()) {
      items << u"PRIMARY KEY (%1)"_s.arg(index.Field);
    }
  }
  return items.join(u", "_s);
}

QSqlQuery Run(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {}) {
  QSqlQuery query(db);
  if (!query.prepare(sql)) throw EDatabaseError(query.lastError().text());
  for (const QVariant &value : values) query.addBindValue(value);
  if (!query.exec()) throw EDatabaseError(query.lastError().text());
  return query;
}

void ReadColumnType(const QString &typeText, bool autoInc, bool notNull, const QString &collation,
                    TPresentColumn &column) {
  const QString type = typeText.trimmed().toUpper();
  column.EngineType = typeText;
  auto sizeOf = [&]() {
    const qsizetype open = type.indexOf(u'(');
    const qsizetype close = type.indexOf(u')', open);
    if (open < 0 || close < 0) return 0;
    return type.mid(open + 1, close - open - 1).trimmed().toInt();
  };
  if (autoInc) {
    column.Datatype = TFieldType::ftAutoInc;
  } else if (type.contains(u"CHAR"_s)) {
    column.Datatype = TFieldType::ftString;
    column.DataSize = sizeOf();
    column.EngineFormDiffers =
        collation.compare(QLatin1StringView(kCollation), Qt::CaseInsensitive) != 0;
  } else if (type == u"TEXT"_s || type == u"MEMO"_s || type == u"CLOB"_s) {
    column.Datatype = TFieldType::ftMemo;
    column.EngineFormDiffers =
        collation.compare(QLatin1StringView(kCollation), Qt::CaseInsensitive) != 0;
  } else if (type == u"BIT"_s || type == u"BOOLEAN"_s) {
    column.Datatype = TFieldType::ftBoolean;
    column.EngineFormDiffers = !notNull;
  } else if (type == u"TIMESTAMP"_s || type == u"DATETIME"_s) {
    column.Datatype = TFieldType::ftTimeStamp;
  } else if (type == u"DATE"_s) {
    column.Datatype = TFieldType::ftDate;
  } else if (type == u"FLOAT"_s || type == u"REAL"_s || type == u"DOUBLE"_s) {
    column.Datatype = TFieldType::ftFloat;
  } else if (type == u"INTEGER"_s || type == u"INT"_s || type == u"LONG"_s) {
    column.Datatype = TFieldType::ftInteger;
  } else if (type == u"SMALLINT"_s) {
    column.Datatype = TFieldType::ftSmallint;
  } else {
    column.Datatype = TFieldType::ftUnknown;
  }
}

}  // namespace

QString TSqliteDialect::DriverName() const {
  return u"QSQLITE"_s;
}

QString TSqliteDialect::ColumnDefinition(const TSQLFieldDef &field, bool primaryKey) {
  const QString &name = field.FieldName;
  switch (field.Datatype) {
    case TFieldType::ftAutoInc:
      if (!primaryKey) {
        throw EDatabaseError(u"auto-increment column %1 must be the primary key"_s.arg(name));
      }
      return name + u" INTEGER PRIMARY KEY AUTOINCREMENT"_s;
    case TFieldType::ftString:
      return u"%1 VARCHAR(%2) COLLATE %3 CHECK (length(%1) <= %2)"_s.arg(name)
          .arg(field.DataSize)
          .arg(QLatin1StringView(kCollation));
    case TFieldType::ftInteger:
      return name + u" INTEGER"_s;
    case TFieldType::ftBoolean:
      return name + u" BIT NOT NULL DEFAULT 0"_s;
    case TFieldType::ftFloat:
      return name + u" FLOAT"_s;
    case TFieldType::ftDate:
      return name + u" DATE"_s;
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return name + u" TIMESTAMP"_s;
    case TFieldType::ftMemo:
      return u"%1 TEXT COLLATE %2"_s.arg(name, QLatin1StringView(kCollation));
    default:
      throw EDatabaseError(u"unhandled fieldtype for field %1"_s.arg(name));
  }
}

void TSqliteDialect::RegisterTextFunctions(const QSqlDatabase &db) {
  sqlite3 *handle = Handle(db);
  if (!handle) throw EDatabaseError(u"no SQLite handle on the connection"_s);
  int rc = sqlite3_create_collation_v2(handle, kCollation, SQLITE_UTF16, nullptr, CollateNoCase,
                                       nullptr);
  const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function_v2(handle, "like", 2, flags, nullptr, LikeFunction, nullptr,
                                    nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function_v2(handle, "like", 3, flags, nullptr, LikeFunction, nullptr,
                                    nullptr, nullptr);
  }
  if (rc != SQLITE_OK) throw EDatabaseError(QString::fromUtf8(sqlite3_errstr(rc)));
}

void TSqliteDialect::Open(QSqlDatabase &db, const TDatabasePlace &file, bool create,
                          bool exclusive) const {
  db.close();
  if (!create && !file.Exists()) throw EDatabaseFileError(FileErrorText(file.Path(), ENOENT));
  try {
    OpenThroughFolder(db, file, kBusyTimeoutMs);
    RegisterTextFunctions(db);
    if (exclusive) Exec(db, u"PRAGMA locking_mode=EXCLUSIVE"_s);
    {
      // Reads the file header: a file that is no database fails here.
      QSqlQuery mode = Run(db, u"PRAGMA journal_mode=WAL"_s);
      if (!mode.next() || mode.value(0).toString().compare(u"wal"_s, Qt::CaseInsensitive) != 0) {
        throw EDatabaseError(u"The database %1 cannot be shared (no WAL mode)."_s.arg(file.Path()));
      }
    }
    if (exclusive) {
      Exec(db, u"BEGIN EXCLUSIVE"_s);
      Exec(db, u"COMMIT"_s);
    }
  } catch (...) {
    FailOpen(db, file);
  }
}

QStringList TSqliteDialect::CheckIntegrity(const QSqlDatabase &db) const {
  RegisterTextFunctions(db);
  sqlite3 *handle = Handle(db);
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(handle, "PRAGMA integrity_check(20)", -1, &statement, nullptr) !=
      SQLITE_OK) {
    const QString message = QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_finalize(statement);
    throw EDatabaseError(message);
  }
  QStringList findings;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const QString line =
        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    if (line != u"ok"_s) findings << line;
  }
  // A check that breaks off on the damage is a finding too.
  if (rc != SQLITE_DONE) findings << QString::fromUtf8(sqlite3_errmsg(handle));
  sqlite3_finalize(statement);
  return findings;
}

int TSqliteDialect::ReadReadableRows(const QSqlDatabase &db, const QString &table,
                                     const QStringList &columns,
                                     const std::function<void(const QVariantList &)> &row) const {
  RegisterTextFunctions(db);
  sqlite3 *handle = Handle(db);
  QStringList quoted;
  for (const QString &c : columns) quoted << u'"' + QString(c).replace(u'"', u"\"\""_s) + u'"';
  const QString sql = u"SELECT rowid%1%2 FROM \"%3\" WHERE rowid > ?1 ORDER BY rowid"_s.arg(
      columns.isEmpty() ? QString() : u", "_s, quoted.join(u", "_s), table);
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(handle, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
    const QString message = QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_finalize(statement);
    throw EDatabaseError(u"%1: %2"_s.arg(table, message));
  }
  struct TFinalize {
    sqlite3_stmt *s;
    ~TFinalize() { sqlite3_finalize(s); }
  } finalize{statement};
  // The first step of the rows after `after`: SQLITE_ROW, SQLITE_DONE or a
  // failure.
  auto startAfter = [&](qint64 after) {
    sqlite3_reset(statement);
    sqlite3_bind_int64(statement, 1, after);
    return sqlite3_step(statement);
  };
  constexpr qint64 kLowest = std::numeric_limits<qint64>::min();
  constexpr qint64 kHighest = std::numeric_limits<qint64>::max();
  qint64 last = kLowest;
  int damaged = 0;
  int rc = startAfter(last);
  for (;;) {
    while (rc == SQLITE_ROW) {
      last = sqlite3_column_int64(statement, 0);
      QVariantList values;
      values.reserve(columns.size());
      for (int i = 1; i <= columns.size(); ++i) {
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_INTEGER:
            values << QVariant(qint64(sqlite3_column_int64(statement, i)));
            break;
          case SQLITE_FLOAT:
            values << QVariant(sqlite3_column_double(statement, i));
            break;
          case SQLITE_TEXT:
            values << QVariant(QString::fromUtf16(
                static_cast<const char16_t *>(sqlite3_column_text16(statement, i)),
                sqlite3_column_bytes16(statement, i) / 2));
            break;
          case SQLITE_BLOB:
            values << QVariant(
                QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, i)),
                           sqlite3_column_bytes(statement, i)));
            break;
          default:
            values << QVariant();
        }
      }
      row(values);
      rc = sqlite3_step(statement);
    }
    if (rc == SQLITE_DONE) return damaged;
    // Nothing of the table could be read: no table to salvage.
    if (last == kLowest && damaged == 0 && startAfter(kHighest) != SQLITE_DONE) {
      throw EDatabaseError(u"%1: %2"_s.arg(table, QString::fromUtf8(sqlite3_errmsg(handle))));
    }
    ++damaged;
    // The next rowid from which the table reads again: double the distance
    // until a start succeeds, then halve it back to the first such start.
    qint64 failed = last;
    qint64 good = kHighest;
    for (qint64 step = 1;; step *= 2) {
      const qint64 probe = failed > kHighest - step ? kHighest : failed + step;
      const int start = probe == kHighest ? SQLITE_DONE : startAfter(probe);
      if (start == SQLITE_ROW || start == SQLITE_DONE) {
        good = probe;
        break;
      }
      failed = probe;
    }
    while (good - failed > 1) {
      const qint64 middle = failed + (good - failed) / 2;
      const int probe = startAfter(middle);
      if (probe == SQLITE_ROW || probe == SQLITE_DONE)
        good = middle;
      else
        failed = middle;
    }
    last = good;
    rc = startAfter(last);
    if (rc != SQLITE_ROW) return damaged;  // done, or nothing readable after it
  }
}

bool TSqliteDialect::OpenAlone(QSqlDatabase &db, const TDatabasePlace &file, int waitMs) const {
  db.close();
  if (!file.Exists()) throw EDatabaseFileError(FileErrorText(file.Path(), ENOENT));
  sqlite3 *handle = nullptr;
  try {
    OpenThroughFolder(db, file, std::max(waitMs, 0));
    RegisterTextFunctions(db);
    handle = Handle(db);
  } catch (...) {
    FailOpen(db, file);
  }
  // In exclusive locking mode the engine keeps the lock of its first write
  // transaction until the connection closes, and in WAL mode it takes the
  // file's exclusive lock already for the first read. Every other
  // connection to a WAL file holds a shared lock for as long as it is open,
  // so the lock is granted only once no other connection has the file open.
  for (const char *sql : {"PRAGMA locking_mode=EXCLUSIVE", "SELECT count(*) FROM sqlite_master",
                          "BEGIN EXCLUSIVE", "COMMIT"}) {
    const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) continue;
    const QString message = QString::fromUtf8(sqlite3_errmsg(handle));
    const int primary = rc & 0xff;
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    db.close();
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return false;
    RaiseRefusal(file);
    throw EDatabaseError(message);
  }
  return true;
}

QString TSqliteDialect::DatabaseFile(const QSqlDatabase &db) const {
  sqlite3 *handle = db.isOpen() ? Handle(db) : nullptr;
  const char *name = handle ? sqlite3_db_filename(handle, "main") : nullptr;
  if (!name) return {};
  // The engine's name goes through the folder's descriptor: the folder's path.
  const char *file = nullptr;
  const int fd = FolderOfName(name, &file);
  std::lock_guard lock(FoldersLock);
  const TEngineFolder *folder = fd < 0 ? nullptr : FolderByFd(fd);
  return folder ? QDir(folder->Path).filePath(QFile::decodeName(file)) : QFile::decodeName(name);
}

void TSqliteDialect::CopyDatabase(const QSqlDatabase &db, const TDatabasePlace &target) const {
  sqlite3 *source = Handle(db);
  if (!source || !db.isOpen()) throw EDatabaseError(u"The database to copy is not open."_s);
  if (target.Exists()) throw EDatabaseError(u"The file %1 already exists."_s.arg(target.Path()));
  // The copy is built under a name of its own beside the target and put in
  // place only when complete; every file of it is made, written and
  // removed through the target folder's descriptor.
  QString name;
  if (!platform::UniqueFd(platform::CreateTemporaryFileAt(
                              target.Folder(), u'.' + target.Name() + u".copy-"_s, &name))
           .valid())
    throw EDatabaseFileError(FileErrorText(target.Path(), errno));
  const TDatabasePlace work = target.Beside(name);
  QString error;
  {
    const TEngineName engine(work);
    sqlite3 *copy = nullptr;
    const int rc = sqlite3_open_v2(engine.Name().toUtf8().constData(), &copy,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, kFileLayer);
    if (rc == SQLITE_OK) {
      // The online backup reads through the source connection, so it sees
      // what the WAL file holds and needs no other lock than the one the
      // connection has.
      sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
      if (!backup) {
        error = QString::fromUtf8(sqlite3_errmsg(copy));
      } else {
        const int step = sqlite3_backup_step(backup, -1);
        const int finished = sqlite3_backup_finish(backup);
        if (step != SQLITE_DONE || finished != SQLITE_OK)
          error = QString::fromUtf8(sqlite3_errstr(step != SQLITE_DONE ? step : finished));
      }
    } else {
      error = QString::fromUtf8(copy ? sqlite3_errmsg(copy) : sqlite3_errstr(rc));
    }
    if (sqlite3_close(copy) != SQLITE_OK && error.isEmpty())
      error = u"The copy %1 could not be closed."_s.arg(work.Path());
  }
  if (error.isEmpty() && !work.Rename(target.Name(), platform::TPlaceMode::NoReplace))
    error = FileErrorText(target.Path(), errno);
  if (!error.isEmpty()) {
    work.RemoveWithSideFiles();
    throw EDatabaseError(u"%1: %2"_s.arg(target.Path(), error));
  }
}

QStringList TSqliteDialect::CreateTableStatements(const QString &table, TSQLFieldDefs fields,
                                                  TSQLIndexDefs indexes) const {
  QStringList statements;
  statements << u"CREATE TABLE %1 (%2)"_s.arg(table, TableBody(fields, indexes, {}));
  for (const TSQLIndexDef &index : indexes) {
    if (!index.Primary) statements << CreateIndexStatement(table, index);
  }
  return statements;
}

TTableInfo TSqliteDialect::ReadTableInfo(const QSqlDatabase &db, const QString &table) const {
  TTableInfo info;
  QString realName;
  {
    QSqlQuery q = Run(db,
                      u"SELECT name FROM sqlite_master WHERE type='table' AND name=? "
                      "COLLATE NOCASE"_s,
                      {table});
    if (!q.next()) return info;
    realName = q.value(0).toString();
  }
  sqlite3 *handle = Handle(db);
  if (!handle) throw EDatabaseError(u"no SQLite handle on the connection"_s);
  QStringList keyColumns(8);
  int keyCount = 0;
  {
    QSqlQuery q =
        Run(db, u"SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid"_s, {realName});
    while (q.next()) {
      TPresentColumn column;
      column.Name = q.value(0).toString();
      const int pk = q.value(2).toInt();
      const char *declType = nullptr;
      const char *collSeq = nullptr;
      int notNull = 0, primary = 0, autoInc = 0;
      const int rc = sqlite3_table_column_metadata(handle, "main", realName.toUtf8().constData(),
                                                   column.Name.toUtf8().constData(), &declType,
                                                   &collSeq, &notNull, &primary, &autoInc);
      if (rc != SQLITE_OK) throw EDatabaseError(QString::fromUtf8(sqlite3_errmsg(handle)));
      ReadColumnType(q.value(1).toString(), autoInc != 0, notNull != 0,
                     QString::fromUtf8(collSeq ? collSeq : ""), column);
      if (pk > 0) {
        if (pk > keyColumns.size()) keyColumns.resize(pk);
        keyColumns[pk - 1] = column.Name;
        ++keyCount;
      }
      info.Columns.append(column);
    }
  }
  if (keyCount > 0) {
    keyColumns.resize(keyCount);
    info.Indexes.append({u"PrimaryKey"_s, keyColumns.join(u','), true});
  }
  QStringList indexNames;
  {
    QSqlQuery q = Run(db, u"SELECT name, origin FROM pragma_index_list(?)"_s, {realName});
    while (q.next()) {
      if (q.value(1).toString() == u"c"_s) indexNames << q.value(0).toString();
    }
  }
  for (const QString &name : indexNames) {
    QStringList fields;
    QSqlQuery q = Run(db, u"SELECT name FROM pragma_index_info(?) ORDER BY seqno"_s, {name});
    while (q.next()) fields << q.value(0).toString();
    info.Indexes.append({name, fields.join(u','), false});
  }
  return info;
}

void TSqliteDialect::ApplyTableUpdate(QSqlDatabase &db, const QString &table, TSQLFieldDefs fields,
                                      TSQLIndexDefs indexes, const TTableInfo &present,
                                      const QList<TTableUpdateStep> &steps) const {
  bool rebuild = false;
  for (const TTableUpdateStep &step : steps) {
    switch (step.Action) {
      case TUpdateAction::DropColumn:
      case TUpdateAction::AlterColumn:
        rebuild = true;
        break;
      case TUpdateAction::AddColumn:
        rebuild = rebuild || step.Field.Datatype == TFieldType::ftAutoInc;
        break;
      case TUpdateAction::DropIndex:
      case TUpdateAction::CreateIndex:
        rebuild = rebuild || step.Index.Primary;
        break;
    }
  }

  if (!rebuild) {
    for (const TTableUpdateStep &step : steps) {
      switch (step.Action) {
        case TUpdateAction::DropIndex:
          Exec(db, u"DROP INDEX IF EXISTS %1"_s.arg(Quote(step.Index.Name)));
          break;
        case TUpdateAction::AddColumn:
          Exec(db,
               u"ALTER TABLE %1 ADD COLUMN %2"_s.arg(table, ColumnDefinition(step.Field, false)));
          break;
        case TUpdateAction::CreateIndex:
          Exec(db, CreateIndexStatement(table, step.Index));
          break;
        default:
          break;
      }
    }
    return;
  }

  // Rebuild: a new table in the declared form plus the undeclared columns
  // that stay, the rows copied over with their ids, then put in place.
  QSet<QString> dropped;
  for (const TTableUpdateStep &step : steps) {
    if (step.Action == TUpdateAction::DropColumn) dropped.insert(step.Field.FieldName.toLower());
  }
  QStringList extraColumns, targetColumns, sourceValues;
  for (const TSQLFieldDef &field : fields) {
    const TPresentColumn *column = present.Column(field.FieldName);
    if (!column) continue;
    targetColumns << field.FieldName;
    sourceValues << (field.Datatype == TFieldType::ftBoolean
                         ? u"COALESCE(%1, 0)"_s.arg(Quote(column->Name))
                         : Quote(column->Name));
  }
  for (const TPresentColumn &column : present.Columns) {
    bool declared = false;
    for (const TSQLFieldDef &field : fields) {
      declared = declared || field.FieldName.compare(column.Name, Qt::CaseInsensitive) == 0;
    }
    if (declared || dropped.contains(column.Name.toLower())) continue;
    extraColumns << (Quote(column.Name) + u' ' + column.EngineType).trimmed();
    targetColumns << Quote(column.Name);
    sourceValues << Quote(column.Name);
  }

  qint64 sequence = -1;
  {
    QSqlQuery q = Run(db, u"SELECT name FROM sqlite_master WHERE name='sqlite_sequence'"_s);
    if (q.next()) {
      QSqlQuery s =
          Run(db, u"SELECT seq FROM sqlite_sequence WHERE name=? COLLATE NOCASE"_s, {table});
      if (s.next()) sequence = s.value(0).toLongLong();
    }
  }

  const QString work = table + u"__rebuild"_s;
  Exec(db, u"CREATE TABLE %1 (%2)"_s.arg(work, TableBody(fields, indexes, extraColumns)));
  if (!targetColumns.isEmpty()) {
    Exec(db, u"INSERT INTO %1 (%2) SELECT %3 FROM %4"_s.arg(
                 work, targetColumns.join(u", "_s), sourceValues.join(u", "_s), Quote(table)));
  }
  Exec(db, u"DROP TABLE %1"_s.arg(Quote(table)));
  Exec(db, u"ALTER TABLE %1 RENAME TO %2"_s.arg(work, table));
  if (sequence > 0 && !PrimaryAutoIncField(fields, indexes).isEmpty()) {
    QSqlQuery s = Run(db, u"SELECT seq FROM sqlite_sequence WHERE name=?"_s, {table});
    if (!s.next()) {
      Run(db, u"INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"_s, {table, sequence});
    } else if (s.value(0).toLongLong() < sequence) {
      s.finish();
      Run(db, u"UPDATE sqlite_sequence SET seq=? WHERE name=?"_s, {sequence, table});
    }
  }
  for (const TSQLIndexDef &index : indexes) {
    if (!index.Primary) Exec(db, CreateIndexStatement(table, index));
  }
}

void TSqliteDialect::BeginWriteTransaction(QSqlDatabase &db) const {
  Exec(db, u"BEGIN IMMEDIATE"_s);
}

bool TSqliteDialect::InTransaction(const QSqlDatabase &db) const {
  sqlite3 *handle = Handle(db);
  return handle && sqlite3_get_autocommit(handle) == 0;
}

qint64 TSqliteDialect::LastInsertId(const QSqlQuery &insertQuery) const {
  const QVariant id = insertQuery.lastInsertId();
  return id.isValid() ? id.toLongLong() : -1;
}

QVariant TSqliteDialect::DateTimeToDb(const QDateTime &value) const {
  if (!value.isValid() && !(value.date().isValid() && value.time().isValid())) return QVariant();
  const QDateTime local = value.timeSpec() == Qt::LocalTime ? value : UTCToLocal(value);
  return FormatDateTimeStr(local);
}

QDateTime TSqliteDialect::DateTimeFromDb(const QVariant &value) const {
  if (value.isNull()) return QDateTime();
  const QString text = value.toString();
  try {
    return QDateTime(ParseDateStr(text.left(10)), ParseTimeStr(text.mid(11, 8)), Qt::LocalTime);
  } catch (const EConvertError &) {
    return QDateTime();
  }
}

namespace {

class TSqliteRowInserter final : public TRowInserter {
 public:
  TSqliteRowInserter(sqlite3 *handle, const QString &sql) : handle_(handle) {
    if (sqlite3_prepare16_v2(handle_, sql.utf16(), int(sql.size() * 2), &statement_, nullptr) !=
        SQLITE_OK)
      throw EDatabaseError(Message());
  }
  ~TSqliteRowInserter() override { sqlite3_finalize(statement_); }
  void Insert(const QVariantList &values) override {
    for (int i = 0; i < values.size(); ++i) {
      const QVariant &v = values[i];
      int rc;
      if (!v.isValid() || v.isNull()) {
        rc = sqlite3_bind_null(statement_, i + 1);
      } else if (v.typeId() == QMetaType::QString) {
        // The caller's values outlive the step; the bindings are cleared
        // after it, so the engine never keeps a pointer into them.
        const QString &text = *static_cast<const QString *>(v.constData());
        rc = sqlite3_bind_text16(statement_, i + 1, text.utf16(), int(text.size() * 2),
                                 SQLITE_STATIC);
      } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                 v.typeId() == QMetaType::UInt) {
        rc = sqlite3_bind_int64(statement_, i + 1, v.toLongLong());
      } else if (v.typeId() == QMetaType::Double) {
        rc = sqlite3_bind_double(statement_, i + 1, v.toDouble());
      } else if (v.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = v.toByteArray();
        rc = sqlite3_bind_blob(statement_, i + 1, bytes.constData(), int(bytes.size()),
                               SQLITE_TRANSIENT);
      } else {
        const QString text = v.toString();
        rc = sqlite3_bind_text16(statement_, i + 1, text.utf16(), int(text.size() * 2),
                                 SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) {
        const QString message = Message();
        sqlite3_clear_bindings(statement_);
        throw EDatabaseError(message);
      }
    }
    if (sqlite3_step(statement_) != SQLITE_DONE) {
      const QString message = Message();
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
      throw EDatabaseError(message);
    }
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  QString Message() const {
    return QString::fromUtf16(static_cast<const char16_t *>(sqlite3_errmsg16(handle_)));
  }
  sqlite3 *handle_;
  sqlite3_stmt *statement_ = nullptr;
};

}  // namespace

std::unique_ptr<TRowInserter> TSqliteDialect::PrepareRowInserter(const QSqlDatabase &db,
                                                                 const QString &table,
                                                                 const QStringList &columns) const {
  sqlite3 *handle = Handle(db);
  if (!handle) return TSqlDialect::PrepareRowInserter(db, table, columns);
  QStringList names, marks;
  for (const QString &c : columns) {
    names << Quote(c);
    marks << u"?"_s;
  }
  return std::make_unique<TSqliteRowInserter>(
      handle, u"insert into %1 ( %2 ) values ( %3 )"_s.arg(Quote(table), names.join(u','),
                                                           marks.join(u',')));
}
