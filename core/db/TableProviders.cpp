/*
 * Data providers for one table each: TDBDataprovider builds the SQL for selecting, counting,
 * inserting, updating and deleting rows of its table, checks the column and order names that reach
 * the SQL text, and runs statements through a cache of prepared queries. A selection lives in
 * FTable; after an insert or an update of the row in hand, the row is not read at once but
 * remembered in pendingRow_ and selected by Locate or Positioned when next used. TSqlValues
 * collects column/value pairs in order, and the connection's dialect converts its date-times only
 * when they are bound. The recipient, group, job and blacklist providers fill TSqlValues and call
 * the base methods, and UpdateGroupCounters recounts a group's recipients into its group row.
 */
#include "core/db/TableProviders.h"

#include <QSqlError>

#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"
#include "core/db/SqlTable.h"
#include "foundation/Logging.h"

using namespace Qt::StringLiterals;

namespace {

// The failure of an operation, logged twice and raised again.
[[noreturn]] void Fail(const char *operation, const QString &sql, const QString &message) {
  // The statement and the message go to the log as two level-3 lines, but the exception carries
  // only the message; being [[noreturn]] lets Execute's endless loop end without a return.
  const QString format = u"TDBDataprovider.%1: %2"_s;
  LogMessage(3, format.arg(QLatin1StringView(operation), sql));
  LogMessage(3, format.arg(QLatin1StringView(operation), message));
  throw EDatabaseError(message);
}

// The order of this array is the order of TTexts: CurrentTexts, Insert, Update and
// CopyRecordsToGroup all index it, so moving an entry moves which text lands in which column.
const QString kKundenTextColumns[23] = {
    u"KdNr"_s,   u"KdFax"_s,     u"KdSMS"_s,        u"KdeMail"_s,   u"KdTelefon"_s, u"KdAnrede"_s,
    u"KdName"_s, u"KdVorname"_s, u"KdNameZusatz"_s, u"KdSTRASSE"_s, u"KdLKZ"_s,     u"KdPLZ"_s,
    u"KdOrt"_s,  u"Feld1"_s,     u"Feld2"_s,        u"Feld3"_s,     u"Feld4"_s,     u"Feld5"_s,
    u"Feld6"_s,  u"Feld7"_s,     u"Feld8"_s,        u"Feld9"_s,     u"Feld10"_s};

// 31 December 1899 and earlier counts as "no date".
bool IsGivenDateTime(const QDateTime &value) {
  // An invalid date gives false, and so does QDate(1899, 12, 30), since it is not after 31
  // December 1899; 1 January 1900 gives true. Callers leave a column out of the insert when this
  // is false.
  return value.date().isValid() && value.date() > QDate(1899, 12, 31);
}

}  // namespace

// ---- TRecIdList -----------------------------------------------------------------

int TRecIdList::Add(std::int32_t recId) {
  // Duplicates are kept; the result is the index of the new entry, e.g. Add(7) on an empty list
  // returns 0.
  ids_.append(recId);
  return int(ids_.size()) - 1;
}

QString TRecIdList::AsString() const {
  // Ids are joined by single spaces, e.g. {3, 15} gives "3 15"; an empty list gives an empty
  // string.
  QStringList parts;
  for (std::int32_t id : ids_) parts << QString::number(id);
  return parts.join(u' ');
}

// ---- TSqlValues -------------------------------------------------------------------

void TSqlValues::AddText(const QString &column, const QString &value) {
  columns_ << column;
  // A null string is written as empty text rather than NULL.
  values_ << QVariant(value.isNull() ? u""_s : value);
}

void TSqlValues::AddInteger(const QString &column, std::int64_t value) {
  columns_ << column;
  values_ << QVariant(qlonglong(value));
}

void TSqlValues::AddDateTime(const QString &column, const QDateTime &value) {
  // The position is taken before the column is appended, so it is this column's index: AddInteger
  // then AddDateTime gives dateTimeAt_ {1}. The empty QVariant is a placeholder that BoundValues
  // replaces with the dialect's form of the date-time.
  dateTimeAt_ << int(columns_.size());
  dateTimes_ << value;
  columns_ << column;
  values_ << QVariant();
}

void TSqlValues::AddBoolean(const QString &column, bool value) {
  columns_ << column;
  // Yes/No values are written as the integers 1 and 0.
  values_ << QVariant(value ? 1 : 0);
}

// ---- TDBDataprovider --------------------------------------------------------------

TDBDataprovider::TDBDataprovider(const QSqlDatabase &connection, const QString &tableName,
                                 const QString &primaryKey, TSQLFieldDefs fields,
                                 TSQLIndexDefs indexes)
    : FTable(connection),
      FTablename(tableName),
      FPrimaryKey(primaryKey),
      FFields(fields),
      FIndexes(indexes) {
  // The destructor clears this callback before closing, so closing there does not call back into a
  // provider being destroyed.
  FTable.AfterClose = [this] { DoTableAfterClose(); };
}

TDBDataprovider::~TDBDataprovider() {
  FTable.AfterClose = nullptr;
  FTable.Close();
}

void TDBDataprovider::SetQZConnection(const QSqlDatabase &connection) {
  // Cached queries belong to the old connection and a pending row refers to its data, so both are
  // dropped before switching.
  pendingRow_ = -1;
  prepared_.clear();
  FTable.SetConnection(connection);
}

bool TDBDataprovider::IsColumn(const QString &name) const {
  for (const TSQLFieldDef &field : FFields) {
    if (field.FieldName.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Names are checked case-insensitively against FFields and come back trimmed and joined without
// spaces, e.g. " KdNr , KdFax" gives "KdNr,KdFax". An empty string splits into one empty name and
// is refused.
QString TDBDataprovider::CheckedFields(const QString &fields) const {
  if (fields.trimmed() == u"*"_s) return u"*"_s;
  QStringList checked;
  for (const QString &part : fields.split(u',')) {
    const QString name = part.trimmed();
    if (!IsColumn(name)) {
      throw EDatabaseError(u"%1 is no column of %2"_s.arg(name, FTablename));
    }
    checked << name;
  }
  return checked.join(u',');
}

// Each part is a column name, optionally followed by ASC or DESC in any case, which is
// upper-cased: "KdName desc, KdOrt" gives "KdName DESC,KdOrt". An empty part, a third word or an
// unknown column throws.
QString TDBDataprovider::CheckedOrder(const QString &order) const {
  QStringList checked;
  for (const QString &part : order.split(u',')) {
    const QStringList words = part.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 2 || !IsColumn(words[0])) {
      throw EDatabaseError(u"%1 is no sort order of %2"_s.arg(part.trimmed(), FTablename));
    }
    QString item = words[0];
    if (words.size() == 2) {
      const QString direction = words[1].toUpper();
      if (direction != u"ASC"_s && direction != u"DESC"_s) {
        throw EDatabaseError(u"%1 is no sort order of %2"_s.arg(part.trimmed(), FTablename));
      }
      item += u' ' + direction;
    }
    checked << item;
  }
  return checked.join(u',');
}

QDateTime TDBDataprovider::FieldDateTime(const QString &name) const {
  return DialectFor(FTable.Connection()).DateTimeFromDb(Field(name));
}

// The list is copied and only the date-time slots are overwritten, so values keeps its
// placeholders and can be bound again on another connection.
QVariantList TDBDataprovider::BoundValues(const TSqlValues &values) const {
  QVariantList bound = values.values_;
  if (!values.dateTimeAt_.isEmpty()) {
    const TSqlDialect &dialect = DialectFor(FTable.Connection());
    for (qsizetype i = 0; i < values.dateTimeAt_.size(); ++i) {
      bound[values.dateTimeAt_[i]] = dialect.DateTimeToDb(values.dateTimes_[i]);
    }
  }
  return bound;
}

// Queries are cached by their SQL text and are forward-only. A failed prepare throws before
// anything is cached.
QSqlQuery &TDBDataprovider::Prepared(const QString &sql) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    QSqlQuery query(FTable.Connection());
    query.setForwardOnly(true);
    if (!query.prepare(sql)) throw EDatabaseError(query.lastError().text());
    // Past 32 entries the whole cache is dropped before the new query is added. A reference
    // returned earlier can be invalidated by any later call that adds to or clears the cache, so
    // callers finish with a query before preparing the next.
    if (prepared_.size() > 32) prepared_.clear();
    it = prepared_.insert(sql, query);
  }
  return *it;
}

QSqlQuery &TDBDataprovider::Execute(const char *operation, const QString &sql,
                                    const QVariantList &values) {
  for (int attempt = 0;; ++attempt) {
    // Whether the statement came from the cache is taken before Prepared, which would add it.
    // Trace: a cached statement fails on attempt 0, is removed and retried; on attempt 1 it is
    // prepared fresh, so a second failure reaches Fail.
    const bool kept = prepared_.contains(sql);
    try {
      QSqlQuery &query = Prepared(sql);
      // Values bind by position, in the order of the ? marks in the SQL text.
      for (qsizetype i = 0; i < values.size(); ++i) query.bindValue(int(i), values[i]);
      if (!query.exec()) throw EDatabaseError(query.lastError().text());
      return query;
    } catch (const EDatabaseError &e) {
      prepared_.remove(sql);
      // A statement kept from before the connection was closed and opened
      // again is prepared anew once.
      if (kept && attempt == 0) continue;
      Fail(operation, sql, e.Message());
    }
  }
}

void TDBDataprovider::Positioned() const {
  if (pendingRow_ < 0) return;
  const std::int64_t row = pendingRow_;
  // pendingRow_ is cleared before Find, whose Select clears it too and would otherwise start this
  // again. The const_cast lets const readers of the row trigger the deferred read.
  pendingRow_ = -1;
  try {
    const_cast<TDBDataprovider *>(this)->Find(row);
  } catch (const EMerowinError &) {
    // Logged by Select; the selection stays empty.
  }
}

void TDBDataprovider::Select(const QString &sql, const QVariantList &values) {
  // A new selection replaces any pending row. Errors from FTable.Open are logged with the SQL and
  // rethrown as EDatabaseError.
  pendingRow_ = -1;
  try {
    FTable.Open(sql, values);
  } catch (const EMerowinError &e) {
    Fail("Select", sql, e.Message());
  }
}

bool TDBDataprovider::SelectRecords(const QString &fields, const QString &where,
                                    const QString &order, const QVariantList &values) {
  // Only the field list and the order are checked; the where text goes in verbatim, and values
  // bind to its ? marks. The result tells whether at least one row was selected.
  QString sql = u"select %1 from %2"_s.arg(CheckedFields(fields), FTablename);
  if (!where.isEmpty()) sql += u" WHERE "_s + where;
  if (!order.isEmpty()) sql += u" ORDER BY "_s + CheckedOrder(order);
  Select(sql, values);
  return FTable.RecordCount() > 0;
}

bool TDBDataprovider::Find(std::int64_t recNo) {
  // Selects all columns of the row whose key is recNo; false when there is none.
  return SelectRecords(u"*"_s, FPrimaryKey + u"=?"_s, {}, {qlonglong(recNo)});
}

bool TDBDataprovider::Locate(std::int64_t recId) {
  // A pending row with this id counts as found without a query; it is read when next used.
  if (pendingRow_ >= 0 && pendingRow_ == recId) return true;
  Positioned();
  if (FTable.Active() && !FTable.Eof()) {
    const int index = FTable.FieldIndex(FPrimaryKey);
    // A selection of a few columns (a list query) does not serve as the
    // row: its other columns are asked for next.
    bool complete = index >= 0 && FTable.Value(index).toLongLong() == recId;
    // Every column of FFields must be present: after SelectRecords("GpId") the key matches, but
    // GpTitel is missing, so the row is read again through Find.
    for (const TSQLFieldDef &field : FFields)
      complete = complete && FTable.FieldIndex(field.FieldName) >= 0;
    if (complete) return true;
  }
  return Find(recId);
}

int TDBDataprovider::CountRecords(const QString &where, const QVariantList &values) {
  QString sql = u"select count(*) from %1"_s.arg(FTablename);
  if (!where.isEmpty()) sql += u" WHERE "_s + where;
  QSqlQuery &query = Execute("CountRecords", sql, values);
  // No result row gives 0; finish releases the cached query for the next use.
  const int count = query.next() ? query.value(0).toInt() : 0;
  query.finish();
  return count;
}

bool TDBDataprovider::InsertRecord(const TSqlValues &values) {
  QStringList fields, marks;
  // Columns keep the order they were added in, one ? each, matching the order BoundValues returns.
  for (const QString &column : values.Columns()) {
    fields << column;
    marks << u"?"_s;
  }
  const QString sql =
      u"insert into %1 ( %2 ) values ( %3 )"_s.arg(FTablename, fields.join(u','), marks.join(u','));
  QSqlQuery &query = Execute("InsertRecord", sql, BoundValues(values));
  // The new row becomes the selection; a missing key is no error of the insert.
  pendingRow_ = -1;
  FTable.Close();
  const qint64 id = DialectFor(FTable.Connection()).LastInsertId(query);
  query.finish();
  if (id < 0) return false;
  // The new row is not read now: Locate with this id returns true at once, and the next Positioned
  // call selects it.
  pendingRow_ = id;
  return true;
}

int TDBDataprovider::UpdateRecords(const TSqlValues &assignments, const QString &where,
                                   const QVariantList &whereValues) {
  QStringList items;
  for (const QString &column : assignments.Columns()) items << column + u"=?"_s;
  // The where clause is required; an empty one makes invalid SQL that ends in Fail. Assignment
  // values come first, then the where values, the order of their ? marks.
  const QString sql = u"update %1 set %2 where %3"_s.arg(FTablename, items.join(u','), where);
  QSqlQuery &query = Execute("UpdateRecords", sql, BoundValues(assignments) + whereValues);
  // The count is the driver's number of rows changed.
  const int count = query.numRowsAffected();
  query.finish();
  return count;
}

bool TDBDataprovider::UpdateRecord(std::int64_t recNo, const TSqlValues &assignments) {
  // changed is true when at least one row with this key was updated.
  const bool changed = UpdateRecords(assignments, FPrimaryKey + u"=?"_s, {qlonglong(recNo)}) > 0;
  // The row in hand, when it is this one alone, is read again when next
  // used: its values changed.
  if (changed && pendingRow_ < 0 && FTable.Active() && FTable.RecordCount() == 1 && !FTable.Eof()) {
    const int index = FTable.FieldIndex(FPrimaryKey);
    if (index >= 0 && FTable.Value(index).toLongLong() == recNo) {
      FTable.Close();
      pendingRow_ = recNo;
    }
  }
  return changed;
}

bool TDBDataprovider::DeleteRecords(const QString &where, const QVariantList &values) {
  // As in UpdateRecords, an empty where makes invalid SQL; the result is true when at least one
  // row was deleted.
  const QString sql = u"delete from %1 where %2"_s.arg(FTablename, where);
  QSqlQuery &query = Execute("DeleteRecords", sql, values);
  const int count = query.numRowsAffected();
  query.finish();
  return count > 0;
}

bool TDBDataprovider::DeleteRecord(std::int64_t recNo) {
  return DeleteRecords(FPrimaryKey + u"=?"_s, {qlonglong(recNo)});
}

bool TDBDataprovider::CreateTable() {
  // Without field definitions there is nothing to create, and false is returned without touching
  // the database.
  if (FFields.empty()) return false;
  QSqlDatabase db = QZConnection();
  return CreateSQLTable(db, FTablename, FFields, FIndexes);
}

bool TDBDataprovider::UpdateTable() {
  if (FFields.empty()) return false;
  QSqlDatabase db = QZConnection();
  return UpdateSQLTable(db, FTablename, FFields, FIndexes);
}

// ---- TEmpfaengerProvider ----------------------------------------------------------

TEmpfaengerProvider::TEmpfaengerProvider(const QSqlDatabase &connection)
    : TDBDataprovider(connection, kTableKunden, u"KdId"_s, QZPKundenFields, QZPKundenIndexes) {}

QString TEmpfaengerProvider::RecFeld(int number) const {
  // Only Feld1 to Feld10 exist: 3 reads "Feld3", 0 or 11 give an empty string.
  if (number < 1 || number > 10) return {};
  return FieldText(u"Feld%1"_s.arg(number));
}

TEmpfaengerProvider::TTexts TEmpfaengerProvider::CurrentTexts() const {
  TTexts texts;
  for (int i = 0; i < 23; ++i) texts[i] = FieldText(kKundenTextColumns[i]);
  return texts;
}

bool TEmpfaengerProvider::Insert(std::int32_t grpId, const TTexts &texts) {
  TSqlValues values;
  values.AddInteger(u"KdGrId"_s, grpId);
  // KdId is not set here; the new row's key comes from the database.
  for (int i = 0; i < 23; ++i) values.AddText(kKundenTextColumns[i], texts[i]);
  return InsertRecord(values);
}

bool TEmpfaengerProvider::Update(std::int64_t recId, std::int32_t grpId, const TTexts &texts) {
  TSqlValues values;
  values.AddInteger(u"KdGrId"_s, grpId);
  for (int i = 0; i < 23; ++i) values.AddText(kKundenTextColumns[i], texts[i]);
  return UpdateRecord(recId, values);
}

bool TEmpfaengerProvider::_InsertNew(std::int32_t grpId, const QString &faxNr,
                                     const QString &kdNr) {
  TSqlValues values;
  values.AddInteger(u"KdGrId"_s, grpId);
  // Only group, customer number and fax are written; the other columns take their defaults.
  values.AddText(u"KdNr"_s, kdNr);
  values.AddText(u"KdFax"_s, faxNr);
  return InsertRecord(values);
}

bool TEmpfaengerProvider::CopyToGroup(std::int32_t dstGrpId) {
  // The texts come from the row in hand; after the insert the new row becomes the pending
  // selection.
  return Insert(dstGrpId, CurrentTexts());
}

bool TEmpfaengerProvider::DeleteGroupMembers(std::int32_t grpId) {
  return DeleteRecords(u"KdGrId=?"_s, {grpId});
}

bool TEmpfaengerProvider::FindKdId(const QString &kdId) {
  return SelectRecords(u"*"_s, u"KdId=?"_s, {}, {kdId});
}

int TEmpfaengerProvider::CountGroupMembers(std::int32_t grpId, const QString &where,
                                           const QVariantList &values) {
  // A grpId of 0 or less counts over all groups. With grpId 5 and where "(KdFax <> '' )" the SQL
  // gets "(KdFax <> '' ) and ( KdGrId=? )" and 5 is appended after the caller's values, the order
  // of the ? marks.
  if (grpId <= 0) return CountRecords(where, values);
  const QString group = u"( KdGrId=? )"_s;
  if (where.isEmpty()) return CountRecords(group, {grpId});
  return CountRecords(where + u" and "_s + group, values + QVariantList{grpId});
}

int TEmpfaengerProvider::CountFaxEmpfaenger(std::int32_t grpId) {
  // Empty texts are not counted, and neither are NULLs, as a comparison with NULL is never true.
  return CountGroupMembers(grpId, u"(KdFax <> '' )"_s);
}

int TEmpfaengerProvider::CountSMSEmpfaenger(std::int32_t grpId) {
  return CountGroupMembers(grpId, u"(KdSMS <> '' )"_s);
}

int TEmpfaengerProvider::CountMailEmpfaenger(std::int32_t grpId) {
  return CountGroupMembers(grpId, u"(KdeMail <> '' )"_s);
}

int TEmpfaengerProvider::CopyRecordsToGroup(const TRecIdList &ids, std::int32_t dstGrpId) {
  QSqlDatabase db = QZConnection();
  const QString columns =
      QStringList(std::begin(kKundenTextColumns), std::end(kKundenTextColumns)).join(u',');
  // Each listed row is copied inside the database into group dstGrpId, with a new key and the same
  // texts.
  const QString sql =
      u"insert into %1 ( KdGrId,%2 ) select ?,%2 from %1 where KdId=?"_s.arg(FTablename, columns);
  TDbTransaction transaction(db);
  int copied = 0;
  // An id with no row copies nothing and adds 0; the total counts only the rows copied.
  for (std::int32_t id : ids.Ids()) {
    QSqlQuery &query = Execute("InsertRecord", sql, {dstGrpId, id});
    copied += query.numRowsAffected();
    query.finish();
  }
  transaction.Commit();
  return copied;
}

int TEmpfaengerProvider::AssignRecordsToGroup(const TRecIdList &ids, std::int32_t dstGrpId) {
  QSqlDatabase db = QZConnection();
  TDbTransaction transaction(db);
  int moved = 0;
  TSqlValues group;
  group.AddInteger(u"KdGrId"_s, dstGrpId);
  // Each id is moved by its own update; the sum counts the rows that existed.
  for (std::int32_t id : ids.Ids()) moved += UpdateRecords(group, u"KdId=?"_s, {id});
  transaction.Commit();
  return moved;
}

// ---- TGruppenProvider -------------------------------------------------------------

TGruppenProvider::TGruppenProvider(const QSqlDatabase &connection)
    : TDBDataprovider(connection, kTableGruppen, u"GpId"_s, QZPGruppenFields, QZPGruppenIndexes) {}

bool TGruppenProvider::SelectAll() {
  // Selects only GpId of every row, ordered by GpId; Locate then reads the full row when one is
  // used.
  return SelectRecords(u"GpId"_s);
}

bool TGruppenProvider::GroupExists(const QString &grpName) {
  // True when a group with this title exists; the comparison follows the column's collation.
  return SelectRecords(u"GpId"_s, u"GpTitel=?"_s, {}, {grpName});
}

bool TGruppenProvider::InsertNew(const QString &grpName) {
  TSqlValues values;
  values.AddText(u"GpTitel"_s, grpName);
  return InsertRecord(values);
}

bool TGruppenProvider::SetGroupname(std::int64_t recNo, const QString &grpName) {
  TSqlValues values;
  values.AddText(u"GpTitel"_s, grpName);
  return UpdateRecord(recNo, values);
}

// recNo is the group key; the four counts replace the stored ones.
bool TGruppenProvider::_UpdateCounters(std::int64_t recNo, int total, int fax, int sms, int email) {
  TSqlValues values;
  values.AddInteger(u"GpMembers"_s, total);
  values.AddInteger(u"GpFax"_s, fax);
  values.AddInteger(u"GpSMS"_s, sms);
  values.AddInteger(u"GpeMail"_s, email);
  return UpdateRecord(recNo, values);
}

bool TGruppenProvider::DeleteGroup(std::int32_t grpId) {
  QSqlDatabase db = QZConnection();
  // Members are deleted first and then the group row, both inside one transaction committed at the
  // end; the result tells only whether the group row was deleted.
  TDbTransaction transaction(db);
  TEmpfaengerProvider members(db);
  members.DeleteGroupMembers(grpId);
  const bool deleted = DeleteRecord(grpId);
  transaction.Commit();
  return deleted;
}

// ---- TAuftragProvider -------------------------------------------------------------

TAuftragProvider::TAuftragProvider(const QSqlDatabase &connection)
    : TDBDataprovider(connection, kTableAuftrag, u"AuId"_s, QZPAuftragFields, QZPAuftragIndexes) {}

QString TAuftragProvider::RecDocFileExtension() const {
  // Job types 0, 1 and 2 map to an extension; any other type gives none, so RecDocFilename is then
  // the local job id alone.
  switch (RecJobType()) {
    case 0:
      return u".tif"_s;
    case 1:
      return u".sms"_s;
    case 2:
      return u".eml"_s;
    default:
      return {};
  }
}

QString TAuftragProvider::RecDocFilename() const {
  return RecLocalJobId() + RecDocFileExtension();
}

QString TAuftragProvider::RecProtokollFilename() const {
  return RecLocalJobId() + u".spr"_s;
}

bool TAuftragProvider::Insert(const QString &jobNr, const QString &jobLocalId,
                              const QDateTime &startDatumZeit, const QString &jobName,
                              const QDateTime &sendeDatumZeit, int seiten, int empfaenger,
                              int dokSize, int status, int sentOK, int jobArt) {
  TSqlValues values;
  // An empty job number leaves AuJobNr out, so its default applies; start and send times not after
  // 31 December 1899 are left out as well.
  if (!jobNr.isEmpty()) values.AddText(u"AuJobNr"_s, jobNr);
  values.AddText(u"AuTitel"_s, jobLocalId);
  if (IsGivenDateTime(startDatumZeit)) values.AddDateTime(u"AuADatum"_s, startDatumZeit);
  values.AddText(u"AuFreiFeld"_s, jobName);
  if (IsGivenDateTime(sendeDatumZeit)) values.AddDateTime(u"AuSDatum"_s, sendeDatumZeit);
  values.AddInteger(u"AuSeiten"_s, seiten);
  values.AddInteger(u"AuEmpf"_s, empfaenger);
  values.AddInteger(u"AuDokSize"_s, dokSize);
  values.AddInteger(u"AuStatus"_s, status);
  values.AddInteger(u"AuAnzSend"_s, sentOK);
  values.AddInteger(u"AuVerwModus"_s, jobArt);
  return InsertRecord(values);
}

bool TAuftragProvider::UpdateStatus(std::int64_t recNo, int jobStatus,
                                    const QDateTime &sendDateTime, int sentOK, int pages) {
  TSqlValues values;
  values.AddInteger(u"AuStatus"_s, jobStatus);
  // Here only invalid dates and exactly 30 December 1899 leave AuSDatum unchanged; any other date,
  // earlier ones included, is written.
  if (sendDateTime.date().isValid() && sendDateTime.date() != QDate(1899, 12, 30)) {
    values.AddDateTime(u"AuSDatum"_s, sendDateTime);
  }
  values.AddInteger(u"AuAnzSend"_s, sentOK);
  values.AddInteger(u"AuSeiten"_s, pages);
  return UpdateRecord(recNo, values);
}

bool TAuftragProvider::FindByJobId(const QString &jobId) {
  // Selects all columns of the jobs whose AuJobNr equals jobId.
  return SelectRecords(u"*"_s, u"AuJobNr=?"_s, {}, {jobId});
}

bool TAuftragProvider::SetJobStatus(std::int64_t recNo, int jobStatus) {
  TSqlValues values;
  values.AddInteger(u"AuStatus"_s, jobStatus);
  return UpdateRecord(recNo, values);
}

bool TAuftragProvider::SetJobStatus(std::int64_t recNo, const QString &serverId, int jobStatus) {
  TSqlValues values;
  values.AddInteger(u"AuStatus"_s, jobStatus);
  values.AddText(u"AuJobNr"_s, serverId);
  return UpdateRecord(recNo, values);
}

bool TAuftragProvider::_SetJobActive(std::int64_t recNo) {
  return SetJobStatus(recNo, 1);
}

bool TAuftragProvider::_SetHasProtokoll(std::int64_t recNo) {
  TSqlValues values;
  values.AddBoolean(u"AuProt"_s, true);
  return UpdateRecord(recNo, values);
}

bool TAuftragProvider::_ClearHasProtokoll(std::int64_t recNo) {
  TSqlValues values;
  values.AddBoolean(u"AuProt"_s, false);
  return UpdateRecord(recNo, values);
}

// ---- TBlacklistProvider -----------------------------------------------------------

TBlacklistProvider::TBlacklistProvider(const QSqlDatabase &connection)
    : TDBDataprovider(connection, kTableBlacklist, u"BlId"_s, QZPBlistFields, QZPBlistIndexes) {}

bool TBlacklistProvider::SelectAll() {
  // Selects only BlId of every row, ordered by BlId.
  return SelectRecords(u"BlId"_s);
}

bool TBlacklistProvider::InsertNew(const QString &nummer, const QString &grund) {
  TSqlValues values;
  values.AddText(u"BlFax"_s, nummer);
  values.AddText(u"BlGrund"_s, grund);
  return InsertRecord(values);
}

bool TBlacklistProvider::Update(std::int64_t recNo, const QString &nummer, const QString &grund) {
  TSqlValues values;
  values.AddText(u"BlFax"_s, nummer);
  values.AddText(u"BlGrund"_s, grund);
  return UpdateRecord(recNo, values);
}

// ---- UpdateGroupCounters ----------------------------------------------------------

void UpdateGroupCounters(const QSqlDatabase &connection, std::int32_t grpId) {
  // The four counts are separate queries; with grpId 0 or less they cover every recipient. They
  // are then written into the group row whose GpId is grpId.
  TGruppenProvider groups(connection);
  TEmpfaengerProvider recipients(connection);
  const int total = recipients.CountGroupMembers(grpId);
  const int fax = recipients.CountFaxEmpfaenger(grpId);
  const int sms = recipients.CountSMSEmpfaenger(grpId);
  const int email = recipients.CountMailEmpfaenger(grpId);
  groups._UpdateCounters(grpId, total, fax, sms, email);
}
