/*
 * Wraps the ODBC driver manager and installer API. Free functions list data sources and read,
 * write or remove their odbc.ini entries under a temporarily switched configuration mode.
 * TOdbcTable reads one table as a record source: Open connects, counts rows, runs SELECT *,
 * describes the columns into fields_ and fetches the first row into row_; Next fetches the
 * following rows and Value answers from row_. Failures leave as EImportSourceError, mostly via
 * RaiseODBCError, and each path frees the handles it allocated before rethrowing.
 */
#include "jobs/import/OdbcSource.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kCannotWrite = {u"Die Datenquelle \"%1\" kann nicht gespeichert werden: %2"_s,
                                u"The data source \"%1\" cannot be saved: %2"_s,
                                u"No se puede guardar la fuente de información \"%1\": %2"_s};
const TLangText kCannotRemove = {u"Die Datenquelle \"%1\" kann nicht entfernt werden: %2"_s,
                                 u"The data source \"%1\" cannot be removed: %2"_s,
                                 u"No se puede eliminar la fuente de información \"%1\": %2"_s};
const TLangText kNeedsRoot = {
    u"Systemdatenquellen kann nur ein Administrator (root) ändern."_s,
    u"Only an administrator (root) can change system data sources."_s,
    u"Solo un administrador (root) puede cambiar las fuentes de información del sistema."_s};
const TLangText kNoConnection = {u"Keine Verbindung zur ODBC Datenquelle \"%1\"."_s,
                                 u"No connection to the ODBC datasource \"%1\"."_s,
                                 u"No hay conexión con la fuente de información ODBC \"%1\"."_s};

// Large enough for any name a driver manager keeps (its lines are 1 KB).
constexpr SQLSMALLINT kNameBuffer = 1024;

QString FromOdbc(const SQLCHAR *text) {
  // Narrow driver-manager text is read as zero-terminated UTF-8.
  return QString::fromUtf8(reinterpret_cast<const char *>(text));
}

// Sets the installer's configuration mode for one call and restores it.
struct TConfigMode {
  // Keeps this default if SQLGetConfigMode does not write the mode.
  UWORD saved = ODBC_BOTH_DSN;
  explicit TConfigMode(int kind) {
    SQLGetConfigMode(&saved);
    // Any kind other than kOdbcSystemDsn selects user mode. The destructor restores the saved mode
    // even when the scope is left by an exception, so every installer call within it sees the
    // chosen mode.
    SQLSetConfigMode(kind == kOdbcSystemDsn ? ODBC_SYSTEM_DSN : ODBC_USER_DSN);
  }
  ~TConfigMode() { SQLSetConfigMode(saved); }
};

QString InstallerError() {
  DWORD code = 0;
  char message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
  WORD length = 0;
  // Reads only the first installer error record; returns an empty string when there is none.
  if (SQLInstallerError(1, &code, message, sizeof message, &length) == SQL_SUCCESS)
    return QString::fromUtf8(message);
  return {};
}

// The text of a column: the whole value, in pieces when it is long.
QVariant ReadColumnText(SQLHSTMT stmt, SQLUSMALLINT column) {
  QString text;
  SQLWCHAR buffer[2048];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) RaiseODBCError(SQL_HANDLE_STMT, stmt);
    if (indicator == SQL_NULL_DATA) return {};
    // Each call fills up to 2047 UTF-16 units plus a terminator, and the indicator counts the
    // remaining bytes. For a 5000-unit value the calls yield 2047, 2047 and 906 units; the last
    // call returns SQL_SUCCESS. A NULL returns an invalid QVariant rather than an empty string.
    const qsizetype room = qsizetype(sizeof buffer / sizeof(SQLWCHAR)) - 1;
    qsizetype units = (indicator == SQL_NO_TOTAL || indicator / qsizetype(sizeof(SQLWCHAR)) > room)
                          ? room
                          : indicator / qsizetype(sizeof(SQLWCHAR));
    text += QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), units);
    if (rc == SQL_SUCCESS) break;  // with information: more pieces follow
  }
  return text;
}

TFieldType FieldTypeOf(SQLSMALLINT sqlType) {
  // Types not listed here, including all character types, become ftString; tinyint is widened to
  // ftSmallint.
  switch (sqlType) {
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return ftSmallint;
    case SQL_INTEGER:
      return ftInteger;
    case SQL_BIGINT:
      return ftLargeint;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ftFloat;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return ftBCD;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return ftDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return ftTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return ftDateTime;
    case SQL_BIT:
      return ftBoolean;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ftBlob;
    default:
      return ftString;
  }
}

QString QuoteIdentifier(SQLHDBC dbc, const QString &name) {
  char quote[8] = {};
  SQLSMALLINT length = 0;
  // Only the driver's first quote character is used. A blank, an empty answer or a failed query
  // falls back to the double quote. Embedded quotes are doubled, so a"b becomes "a""b".
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)) ||
      quote[0] == ' ' || quote[0] == 0)
    quote[0] = '"';
  const QString q = QString::fromLatin1(quote, 1);
  QString inner = name;
  inner.replace(q, q + q);
  return q + inner + q;
}

// "DSN=name;" with the name in braces when it holds characters that the
// connection string would read otherwise.
QByteArray ConnectionString(const QString &dsn) {
  QString value = dsn;
  // Leading or trailing whitespace also triggers braces. Closing braces are doubled inside them:
  // "Sales;East" gives DSN={Sales;East}; and "a}b" gives DSN={a}}b};.
  if (value.contains(u';') || value.contains(u'{') || value.contains(u'}') ||
      value.contains(u'=') || value != value.trimmed())
    value = u'{' + QString(value).replace(u"}"_s, u"}}"_s) + u'}';
  return (u"DSN="_s + value + u';').toUtf8();
}

void Connect(const QString &dsn, SQLHENV &env, SQLHDBC &dbc) {
  env = SQL_NULL_HENV;
  dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    throw EImportSourceError(LangStr(kNoConnection).arg(dsn));
  try {
    // ODBC requires the version attribute to be set on the environment before a connection handle
    // is allocated from it.
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
      RaiseODBCError(SQL_HANDLE_ENV, env);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
      RaiseODBCError(SQL_HANDLE_ENV, env);
    QByteArray cs = ConnectionString(dsn);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(cs.data()),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
      // RaiseODBCError throws when a diagnostic record exists; otherwise it returns, and the
      // generic no-connection message is thrown instead.
      RaiseODBCError(SQL_HANDLE_DBC, dbc);
      throw EImportSourceError(LangStr(kNoConnection).arg(dsn));
    }
  } catch (...) {
    // On any failure both handles are freed and nulled before rethrowing, so a caller owns handles
    // only after a successful return.
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    env = SQL_NULL_HENV;
    dbc = SQL_NULL_HDBC;
    throw;
  }
}

void Disconnect(SQLHENV &env, SQLHDBC &dbc) {
  // Null handles are skipped and both references are reset, so a second call does nothing.
  if (dbc) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  env = SQL_NULL_HENV;
  dbc = SQL_NULL_HDBC;
}

}  // namespace

int RaiseODBCError(short HandleType, void *Handle) {
  SQLCHAR state[6] = {};
  SQLCHAR message[513] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  const SQLRETURN rc =
      SQLGetDiagRec(HandleType, Handle, 1, state, &native, message, sizeof message, &length);
  // Throws with the SQLSTATE and the first diagnostic message. The function returns only when no
  // record can be read, and then the caller carries on with the next line.
  if (SQL_SUCCEEDED(rc))
    throw EImportSourceError(u"ODBC Error %1: %2"_s.arg(FromOdbc(state), FromOdbc(message)));
  return rc;
}

void ListODBCDataSources(void *EnvironmentHandle, int Kind, TOdbcDataSourceList &List) {
  SQLCHAR name[kNameBuffer + 1];
  SQLCHAR description[kNameBuffer + 1];
  SQLSMALLINT nameLength = 0, descriptionLength = 0;
  // The first call asks for the first user or system source; each later call uses SQL_FETCH_NEXT
  // within the same kind.
  SQLUSMALLINT direction = Kind == kOdbcSystemDsn ? SQL_FETCH_FIRST_SYSTEM : SQL_FETCH_FIRST_USER;
  bool first = true;
  for (;;) {
    const SQLRETURN rc =
        SQLDataSources(EnvironmentHandle, direction, name, sizeof name, &nameLength, description,
                       sizeof description, &descriptionLength);
    if (!SQL_SUCCEEDED(rc)) {
      // Only a failure on the first call raises, and SQL_NO_DATA there just means no sources of
      // that kind exist. A failure on a later call ends the list quietly.
      if (first && rc != SQL_NO_DATA) RaiseODBCError(SQL_HANDLE_ENV, EnvironmentHandle);
      break;
    }
    List.append({FromOdbc(name), Kind});
    direction = SQL_FETCH_NEXT;
    first = false;
  }
}

void FillODBCDataSourceList(int Kinds, TOdbcDataSourceList &List) {
  SQLHENV env = SQL_NULL_HENV;
  // Kinds is a bit mask. When no environment can be allocated, the list is left unchanged without
  // an error; user sources are appended before system ones.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return;
  try {
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0)))
      RaiseODBCError(SQL_HANDLE_ENV, env);
    if (Kinds & kOdbcUserDsn) ListODBCDataSources(env, kOdbcUserDsn, List);
    if (Kinds & kOdbcSystemDsn) ListODBCDataSources(env, kOdbcSystemDsn, List);
  } catch (...) {
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

QString GetODBCDriverName(int Kind, const QString &DataSourceName) {
  TConfigMode mode(Kind);
  char value[kNameBuffer + 1] = {};
  const QByteArray section = DataSourceName.toUtf8();
  // Yields an empty name when the section has no Driver key. Longer values are cut to the buffer
  // size.
  SQLGetPrivateProfileString(section.constData(), "Driver", "", value, sizeof value, "odbc.ini");
  return QString::fromUtf8(value);
}

QList<QPair<QString, QString>> ReadODBCDataSourceKeys(int Kind, const QString &DataSourceName) {
  TConfigMode mode(Kind);
  const QByteArray section = DataSourceName.toUtf8();
  QByteArray names(16384, '\0');
  // With a null key, the installer writes all key names of the section as zero-terminated strings
  // and returns the used length. Empty pieces from the terminators are skipped, and each key's
  // value is then read separately.
  const int n = SQLGetPrivateProfileString(section.constData(), nullptr, "", names.data(),
                                           int(names.size()), "odbc.ini");
  QList<QPair<QString, QString>> keys;
  // The key names come as one buffer of zero-terminated names.
  for (const QByteArray &key : names.left(qMax(n, 0)).split('\0')) {
    if (key.isEmpty()) continue;
    char value[kNameBuffer + 1] = {};
    SQLGetPrivateProfileString(section.constData(), key.constData(), "", value, sizeof value,
                               "odbc.ini");
    keys.append({QString::fromUtf8(key), QString::fromUtf8(value)});
  }
  return keys;
}

void WriteODBCDataSourceKeys(int Kind, const QString &DataSourceName,
                             const QList<QPair<QString, QString>> &Keys) {
  TConfigMode mode(Kind);
  const QByteArray section = DataSourceName.toUtf8();
  for (const auto &[key, value] : Keys) {
    const QByteArray k = key.toUtf8(), v = value.toUtf8();
    // Keys are written one at a time, so on a failure the keys before it stay written. For system
    // sources the reason starts with the administrator note, with the installer's text in
    // parentheses.
    if (!SQLWritePrivateProfileString(section.constData(), k.constData(), v.constData(),
                                      "odbc.ini")) {
      QString reason = InstallerError();
      if (Kind == kOdbcSystemDsn)
        reason = LangStr(kNeedsRoot) + (reason.isEmpty() ? QString() : u" ("_s + reason + u')');
      throw EImportSourceError(LangStr(kCannotWrite).arg(DataSourceName, reason));
    }
  }
}

void RemoveODBCDataSource(int Kind, const QString &DataSourceName) {
  TConfigMode mode(Kind);
  const QByteArray name = DataSourceName.toUtf8();
  // Failure reasons are built as in WriteODBCDataSourceKeys.
  if (!SQLRemoveDSNFromIni(name.constData())) {
    QString reason = InstallerError();
    if (Kind == kOdbcSystemDsn)
      reason = LangStr(kNeedsRoot) + (reason.isEmpty() ? QString() : u" ("_s + reason + u')');
    throw EImportSourceError(LangStr(kCannotRemove).arg(DataSourceName, reason));
  }
}

// ---- TOdbcTable ------------------------------------------------------------

TOdbcTable::~TOdbcTable() {
  // Frees the statement, connection and environment handles, if any are held.
  Close();
}

// Opens a connection of its own and closes it before returning or rethrowing.
QStringList TOdbcTable::TableNames(const QString &DataSourceName) {
  SQLHENV env;
  SQLHDBC dbc;
  Connect(DataSourceName, env, dbc);
  QStringList names;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  try {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
      RaiseODBCError(SQL_HANDLE_DBC, dbc);
    SQLCHAR types[] = "TABLE,VIEW";
    if (!SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, types, SQL_NTS)))
      RaiseODBCError(SQL_HANDLE_STMT, stmt);
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      // Column 3 of the SQLTables result set holds the table name; rows with a NULL name are
      // skipped.
      const QVariant name = ReadColumnText(stmt, 3);
      if (name.isValid()) names << name.toString();
    }
  } catch (...) {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    Disconnect(env, dbc);
    throw;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  Disconnect(env, dbc);
  return names;
}

void TOdbcTable::Open() {
  // Closing first drops the handles and fields of an earlier open, so Open can be called again.
  Close();
  SQLHENV env;
  SQLHDBC dbc;
  Connect(DataSourceName, env, dbc);
  env_ = env;
  dbc_ = dbc;
  try {
    // The count first, so a progress display knows the end; a driver that
    // cannot count leaves it unknown.
    SQLHSTMT count = SQL_NULL_HSTMT;
    // The count is best effort: if any step fails, count_ keeps the unknown value set by Close.
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &count))) {
      QByteArray sql = (u"SELECT COUNT(*) FROM "_s + QuoteIdentifier(dbc_, TableName)).toUtf8();
      SQLBIGINT n = 0;
      SQLLEN ind = 0;
      if (SQL_SUCCEEDED(SQLExecDirect(count, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS)) &&
          SQL_SUCCEEDED(SQLFetch(count)) &&
          SQL_SUCCEEDED(SQLGetData(count, 1, SQL_C_SBIGINT, &n, 0, &ind)))
        count_ = n;
      SQLFreeHandle(SQL_HANDLE_STMT, count);
    }
    Execute();
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt_, &columns);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLWCHAR name[kNameBuffer + 1] = {};
      SQLSMALLINT nameLength = 0, type = 0, decimals = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeColW(stmt_, c, name, kNameBuffer, &nameLength, &type, &size,
                                         &decimals, &nullable)))
        RaiseODBCError(SQL_HANDLE_STMT, stmt_);
      TSourceField f;
      // The reported length may exceed the buffer when the name was cut, so it is capped at the
      // buffer size.
      f.Name = QString::fromUtf16(reinterpret_cast<const char16_t *>(name),
                                  qMin<SQLSMALLINT>(nameLength, kNameBuffer));
      f.DataType = FieldTypeOf(type);
      // String sizes are capped at 1 << 20 (1 MiB); other types get size 0.
      f.Size = f.DataType == ftString ? int(qMin<SQLULEN>(size, 1 << 20)) : 0;
      fields_.append(f);
      sqlTypes_.append(type);
    }
    active_ = true;
    // Prefetching makes the first row's values available right after Open. An exception here still
    // closes the table through the handler below.
    FetchRow();
  } catch (...) {
    Close();
    throw;
  }
}

void TOdbcTable::Execute() {
  // Freeing the old statement lets First start over with a fresh result set. stmt_ is set before
  // execution, so Close frees the statement if execution fails.
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  stmt_ = nullptr;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt)))
    RaiseODBCError(SQL_HANDLE_DBC, dbc_);
  stmt_ = stmt;
  QByteArray sql = (u"SELECT * FROM "_s + QuoteIdentifier(dbc_, TableName)).toUtf8();
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS)))
    RaiseODBCError(SQL_HANDLE_STMT, stmt_);
}

void TOdbcTable::FetchRow() {
  // Clearing first means Value returns invalid QVariants once the end has been reached.
  row_.clear();
  const SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) {
    eof_ = true;
    return;
  }
  if (!SQL_SUCCEEDED(rc)) RaiseODBCError(SQL_HANDLE_STMT, stmt_);
  eof_ = false;
  // Read every column now: drivers hand out columns only once and in order.
  for (int i = 0; i < fields_.size(); ++i) {
    const SQLUSMALLINT column = SQLUSMALLINT(i + 1);
    SQLLEN ind = 0;
    QVariant v;
    switch (FieldKindOf(fields_[i].DataType)) {
      case TFieldKind::Integer: {
        SQLBIGINT n = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt_, column, SQL_C_SBIGINT, &n, 0, &ind)))
          RaiseODBCError(SQL_HANDLE_STMT, stmt_);
        if (ind != SQL_NULL_DATA) v = qint64(n);
        break;
      }
      case TFieldKind::Float: {
        double d = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt_, column, SQL_C_DOUBLE, &d, 0, &ind)))
          RaiseODBCError(SQL_HANDLE_STMT, stmt_);
        if (ind != SQL_NULL_DATA) v = d;
        break;
      }
      case TFieldKind::DateTime: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!SQL_SUCCEEDED(SQLGetData(stmt_, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind)))
          RaiseODBCError(SQL_HANDLE_STMT, stmt_);
        if (ind != SQL_NULL_DATA) {
          const QDate d(ts.year, ts.month, ts.day);
          // ODBC gives the fraction in nanoseconds: 250000000 becomes 250 ms.
          const QTime t(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000));
          // A date field takes a QDate and a time field a QTime. Otherwise a valid date gives a
          // QDateTime, at midnight when the time is invalid; with no valid date the value stays
          // null.
          if (fields_[i].DataType == ftDate && d.isValid())
            v = d;
          else if (fields_[i].DataType == ftTime && t.isValid())
            v = t;
          else if (d.isValid())
            v = QDateTime(d, t.isValid() ? t : QTime(0, 0));
        }
        break;
      }
      case TFieldKind::Text:
        // Blob columns are not read and stay null.
        v = fields_[i].DataType == ftBlob ? QVariant() : ReadColumnText(stmt_, column);
        break;
    }
    row_.append(v);
  }
}

void TOdbcTable::Close() {
  active_ = false;
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  stmt_ = nullptr;
  SQLHENV env = env_;
  SQLHDBC dbc = dbc_;
  // Disconnect works on local copies; env_ and dbc_ are then nulled, so a repeated Close frees
  // nothing twice.
  Disconnect(env, dbc);
  env_ = dbc_ = nullptr;
  fields_.clear();
  sqlTypes_.clear();
  row_.clear();
  // Resets the state to closed: unknown count, at end.
  count_ = kRecordCountUnknown;
  eof_ = true;
}

bool TOdbcTable::First() {
  if (!active_) return false;
  // Re-executes the query to start from the first row again; returns false for an empty table.
  Execute();
  FetchRow();
  return !eof_;
}

bool TOdbcTable::Next() {
  // After the end, no further fetch is attempted.
  if (!active_ || eof_) return false;
  FetchRow();
  return !eof_;
}

QVariant TOdbcTable::Value(int field) const {
  // An index out of range, or any field after the end, yields an invalid QVariant.
  return row_.value(field);
}
