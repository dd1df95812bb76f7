#pragma once
// Table providers: one small object per table that runs every read and
// write of the client database on a connection and gives the columns of
// its current row as typed properties.
//
// Values always travel as bound parameters, never inside the SQL text.
// Column lists and sort orders given by callers are checked against the
// table's declared columns. Conditions ("where" texts, without the word
// WHERE) are SQL written by the calling code with "?" for every value; the
// values come in the list beside them.
//
// Every database failure of Select, CountRecords, InsertRecord,
// UpdateRecords and DeleteRecords is logged twice at level 3 (the SQL text,
// then the error) and raised again as EDatabaseError; the calling form
// decides what the user sees.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>

#include "core/db/SqlDataSet.h"
#include "core/db/TableSchema.h"

// Record ids carried between lists and their actions.
class TRecIdList {
 public:
  int Add(std::int32_t recId);
  std::int32_t Get(int index) const { return ids_.at(index); }
  void Put(int index, std::int32_t item) { ids_[index] = item; }
  int Count() const { return int(ids_.size()); }
  void Clear() { ids_.clear(); }
  // The ids in decimal joined by single blanks ("3 17 42"; "" when empty).
  QString AsString() const;
  const QList<std::int32_t> &Ids() const { return ids_; }

 private:
  QList<std::int32_t> ids_;
};

// Columns with their values for an insert or an update, in the order added.
class TSqlValues {
 public:
  void AddText(const QString &column, const QString &value);
  void AddInteger(const QString &column, std::int64_t value);
  void AddDateTime(const QString &column, const QDateTime &value);  // set by the dialect
  void AddBoolean(const QString &column, bool value);
  bool IsEmpty() const { return columns_.isEmpty(); }
  const QStringList &Columns() const { return columns_; }
  const QVariantList &Values() const { return values_; }

 private:
  friend class TDBDataprovider;
  QStringList columns_;
  QVariantList values_;
  QList<QDateTime> dateTimes_;  // converted when the statement is built
  QList<int> dateTimeAt_;
};

class TDBDataprovider {
 public:
  TDBDataprovider(const QSqlDatabase &connection, const QString &tableName,
                  const QString &primaryKey, TSQLFieldDefs fields, TSQLIndexDefs indexes);
  virtual ~TDBDataprovider();
  TDBDataprovider(const TDBDataprovider &) = delete;
  TDBDataprovider &operator=(const TDBDataprovider &) = delete;

  QSqlDatabase QZConnection() const { return FTable.Connection(); }
  void SetQZConnection(const QSqlDatabase &connection);  // closes the selection first
  TSqlDataSet &Table() {
    Positioned();
    return FTable;
  }
  const QString &TableName() const { return FTablename; }
  const QString &PrimaryKey() const { return FPrimaryKey; }

  // Closes the selection, runs the SELECT and makes it the selection.
  void Select(const QString &sql, const QVariantList &values = {});
  // "select <fields> from <table>" [WHERE where] [ORDER BY order]; fields is
  // "*" or declared columns joined by ","; order is declared columns, each
  // optionally followed by ASC or DESC, joined by ",". True when a row came.
  bool SelectRecords(const QString &fields, const QString &where = {}, const QString &order = {},
                     const QVariantList &values = {});
  bool Find(std::int64_t recNo);
  // True at once when the selection's current row has this key and every
  // declared column, else Find.
  bool Locate(std::int64_t recId);
  int CountRecords(const QString &where = {}, const QVariantList &values = {});
  // Inserts the row and makes it the selection; False when the new row could
  // not be found again (the insert itself raises on failure).
  bool InsertRecord(const TSqlValues &values);
  // "update <table> set <assignments> where <where>"; the rows changed.
  int UpdateRecords(const TSqlValues &assignments, const QString &where,
                    const QVariantList &whereValues = {});
  bool UpdateRecord(std::int64_t recNo, const TSqlValues &assignments);
  bool DeleteRecords(const QString &where, const QVariantList &values = {});
  bool DeleteRecord(std::int64_t recNo);

  void Close() {
    pendingRow_ = -1;
    FTable.Close();
  }
  void First() {
    Positioned();
    FTable.First();
  }
  void Next() {
    Positioned();
    FTable.Next();
  }
  bool Eof() const {
    Positioned();
    return FTable.Eof();
  }
  int RecordCount() const {
    Positioned();
    return FTable.RecordCount();
  }

  // Create or upgrade the provider's table from the declaration it was
  // made with (CreateSQLTable, UpdateSQLTable); False without one.
  virtual bool CreateTable();
  virtual bool UpdateTable();

  // True when the column is one of the table's declared columns.
  bool IsColumn(const QString &name) const;

 protected:
  virtual void DoTableAfterClose() {}

  QVariant Field(const QString &name) const {
    Positioned();
    return FTable.FieldByName(name);
  }
  QString FieldText(const QString &name) const { return Field(name).toString(); }
  std::int32_t FieldInteger(const QString &name) const { return Field(name).toInt(); }
  QDateTime FieldDateTime(const QString &name) const;

  // The selection; reached through Positioned() first, which selects a
  // row that an insert left to be selected.
  mutable TSqlDataSet FTable;
  QString FTablename;
  QString FPrimaryKey;
  TSQLFieldDefs FFields;
  TSQLIndexDefs FIndexes;

  // Runs a statement through a prepared query kept for its SQL text; a
  // failure is logged and raised under the operation's name.
  QSqlQuery &Execute(const char *operation, const QString &sql, const QVariantList &values);

 private:
  QSqlQuery &Prepared(const QString &sql);
  QString CheckedFields(const QString &fields) const;
  QString CheckedOrder(const QString &order) const;
  QVariantList BoundValues(const TSqlValues &values) const;

  // An inserted row becomes the selection when it is first read: bulk
  // inserts then run no query to find each new row.
  void Positioned() const;

  QHash<QString, QSqlQuery> prepared_;
  mutable std::int64_t pendingRow_ = -1;
};

// Recipients, table QZPKUNDEN.
class TEmpfaengerProvider : public TDBDataprovider {
 public:
  explicit TEmpfaengerProvider(const QSqlDatabase &connection = QSqlDatabase());

  std::int32_t RecId() const { return FieldInteger(QStringLiteral("KdId")); }
  std::int32_t RecGrpId() const { return FieldInteger(QStringLiteral("KdGrId")); }
  QString RecKdNr() const { return FieldText(QStringLiteral("KdNr")); }
  QString RecFax() const { return FieldText(QStringLiteral("KdFax")); }
  QString RecSMS() const { return FieldText(QStringLiteral("KdSMS")); }
  QString ReceMail() const { return FieldText(QStringLiteral("KdeMail")); }
  QString RecTelefon() const { return FieldText(QStringLiteral("KdTelefon")); }
  QString RecAnrede() const { return FieldText(QStringLiteral("KdAnrede")); }
  QString RecName() const { return FieldText(QStringLiteral("KdName")); }
  QString RecVorname() const { return FieldText(QStringLiteral("KdVorname")); }
  QString RecNameZusatz() const { return FieldText(QStringLiteral("KdNameZusatz")); }
  QString RecStrasse() const { return FieldText(QStringLiteral("KdSTRASSE")); }
  QString RecLKZ() const { return FieldText(QStringLiteral("KdLKZ")); }
  QString RecPLZ() const { return FieldText(QStringLiteral("KdPLZ")); }
  QString RecOrt() const { return FieldText(QStringLiteral("KdOrt")); }
  // The user fields 1 to 10.
  QString RecFeld(int number) const;

  // The 23 texts of a recipient in the column order of the table: KdNr,
  // KdFax, KdSMS, KdeMail, KdTelefon, KdAnrede, KdName, KdVorname,
  // KdNameZusatz, KdSTRASSE, KdLKZ, KdPLZ, KdOrt, Feld1 ... Feld10.
  using TTexts = std::array<QString, 23>;

  bool Insert(std::int32_t grpId, const TTexts &texts);
  bool Update(std::int64_t recId, std::int32_t grpId, const TTexts &texts);
  bool _InsertNew(std::int32_t grpId, const QString &faxNr, const QString &kdNr);
  // Inserts a copy of the current row into the group.
  bool CopyToGroup(std::int32_t dstGrpId);
  bool DeleteGroupMembers(std::int32_t grpId);
  bool FindKdId(const QString &kdId);
  int CountGroupMembers(std::int32_t grpId, const QString &where = {},
                        const QVariantList &values = {});
  int CountFaxEmpfaenger(std::int32_t grpId);
  int CountSMSEmpfaenger(std::int32_t grpId);
  int CountMailEmpfaenger(std::int32_t grpId);

  // Bulk work, each in one transaction with one prepared statement:
  // copies of the recipients into a group (the number copied), and moving
  // recipients into a group (the number moved).
  int CopyRecordsToGroup(const TRecIdList &ids, std::int32_t dstGrpId);
  int AssignRecordsToGroup(const TRecIdList &ids, std::int32_t dstGrpId);

  TTexts CurrentTexts() const;
};

// Recipient groups, table QZPGRUPPEN.
class TGruppenProvider : public TDBDataprovider {
 public:
  explicit TGruppenProvider(const QSqlDatabase &connection = QSqlDatabase());
  std::int32_t RecId() const { return FieldInteger(QStringLiteral("GpId")); }
  QString RecName() const { return FieldText(QStringLiteral("GpTitel")); }

  bool SelectAll();
  bool GroupExists(const QString &grpName);
  bool InsertNew(const QString &grpName);
  bool SetGroupname(std::int64_t recNo, const QString &grpName);
  bool _UpdateCounters(std::int64_t recNo, int total, int fax, int sms, int email);
  // Deletes the group and its members in one transaction.
  bool DeleteGroup(std::int32_t grpId);
};

// The local job list, table QZPAUFTRAG.
class TAuftragProvider : public TDBDataprovider {
 public:
  explicit TAuftragProvider(const QSqlDatabase &connection = QSqlDatabase());
  std::int32_t RecId() const { return FieldInteger(QStringLiteral("AuId")); }
  QString RecJobId() const { return FieldText(QStringLiteral("AuJobNr")); }
  QDateTime RecAuftragsDatum() const { return FieldDateTime(QStringLiteral("AuADatum")); }
  QDateTime RecSendeDatum() const { return FieldDateTime(QStringLiteral("AuSDatum")); }
  std::int32_t RecSeiten() const { return FieldInteger(QStringLiteral("AuSeiten")); }
  std::int32_t RecEmpfaenger() const { return FieldInteger(QStringLiteral("AuEmpf")); }
  std::int32_t RecDocSize() const { return FieldInteger(QStringLiteral("AuDokSize")); }
  std::int32_t RecStatus() const { return FieldInteger(QStringLiteral("AuStatus")); }
  std::int32_t RecAnzahlGesendet() const { return FieldInteger(QStringLiteral("AuAnzSend")); }
  std::int32_t RecJobType() const { return FieldInteger(QStringLiteral("AuVerwModus")); }
  QString RecJobName() const { return FieldText(QStringLiteral("AuFreiFeld")); }
  QString RecLocalJobId() const { return FieldText(QStringLiteral("AuTitel")); }
  bool RecHasProtokoll() const { return FieldInteger(QStringLiteral("AuProt")) != 0; }
  // ".tif", ".sms", ".eml" for job types 0, 1, 2; "" otherwise.
  QString RecDocFileExtension() const;
  QString RecDocFilename() const;
  QString RecProtokollFilename() const;

  // A date-time counts as given when it lies after 31 December 1899.
  bool Insert(const QString &jobNr, const QString &jobLocalId, const QDateTime &startDatumZeit,
              const QString &jobName, const QDateTime &sendeDatumZeit, int seiten, int empfaenger,
              int dokSize, int status, int sentOK, int jobArt);
  // The send time is written only when it is given (valid).
  bool UpdateStatus(std::int64_t recNo, int jobStatus, const QDateTime &sendDateTime, int sentOK,
                    int pages);
  bool FindByJobId(const QString &jobId);
  bool SetJobStatus(std::int64_t recNo, int jobStatus);
  bool SetJobStatus(std::int64_t recNo, const QString &serverId, int jobStatus);
  bool _SetJobActive(std::int64_t recNo);
  bool _SetHasProtokoll(std::int64_t recNo);
  bool _ClearHasProtokoll(std::int64_t recNo);
};

// The blacklist, table QZPBLIST.
class TBlacklistProvider : public TDBDataprovider {
 public:
  explicit TBlacklistProvider(const QSqlDatabase &connection = QSqlDatabase());
  std::int32_t RecId() const { return FieldInteger(QStringLiteral("BlId")); }
  QString RecSperrNummer() const { return FieldText(QStringLiteral("BlFax")); }
  QString RecSperrGrund() const { return FieldText(QStringLiteral("BlGrund")); }

  bool SelectAll();
  bool InsertNew(const QString &nummer, const QString &grund);
  bool Update(std::int64_t recNo, const QString &nummer, const QString &grund);
};

// Counts the members of the group, and those with a fax number, an SMS
// number and an e-mail address, and writes the four counts to the group.
void UpdateGroupCounters(const QSqlDatabase &connection, std::int32_t grpId);
