// The table declarations, their Access statement texts, the planning of a
// table update, and the schema that a new SQLite database file gets.
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlQuery>

#include "DbTestSupport.h"
#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"
#include "core/db/SqlTable.h"
#include "core/db/TableSchema.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using enum TFieldType;

// SQLTypeName writes the SQL type of a field and reports whether the type has one. Only strings
// carry their size, so ftString with 30 gives VARCHAR(30), and DateTime and TimeStamp both give
// TIMESTAMP.
TEST(DbSchema, SqlTypeNamesFollowTheTypeMap) {
  struct Case {
    TFieldType type;
    int size;
    const char16_t *expected;
  } cases[] = {
      {ftString, 30, u"VARCHAR(30)"}, {ftInteger, 0, u"INTEGER"},
      {ftBoolean, 0, u"BIT"},         {ftFloat, 0, u"FLOAT"},
      {ftDate, 0, u"DATE"},           {ftDateTime, 0, u"TIMESTAMP"},
      {ftTimeStamp, 0, u"TIMESTAMP"}, {ftAutoInc, 0, u"AUTOINCREMENT"},
      {ftMemo, 0, u"MEMO"},
  };
  for (const Case &c : cases) {
    QString name;
    EXPECT_TRUE(SQLTypeName({u"X"_s, c.type, c.size}, name));
    EXPECT_EQ(name, QString::fromUtf16(c.expected));
  }
  // An unmapped type returns false and also clears a name that held text before the call.
  for (TFieldType type : {ftUnknown, ftWideString, ftBlob, ftSmallint, ftLargeint, ftTime}) {
    QString name = u"old"_s;
    EXPECT_FALSE(SQLTypeName({u"X"_s, type, 0}, name));
    EXPECT_TRUE(name.isEmpty());
  }
}

// NormalizeFieldType folds the types an engine may report onto the declared ones: wide strings
// count as strings, auto-increment as integer and DateTime as TimeStamp. Types with no declared
// form become ftUnknown.
TEST(DbSchema, NormalizedTypes) {
  struct Case {
    TFieldType in, out;
  } cases[] = {{ftString, ftString},   {ftWideString, ftString},  {ftInteger, ftInteger},
               {ftAutoInc, ftInteger}, {ftDateTime, ftTimeStamp}, {ftTimeStamp, ftTimeStamp},
               {ftBoolean, ftBoolean}, {ftFloat, ftFloat},        {ftDate, ftDate},
               {ftMemo, ftMemo},       {ftSmallint, ftUnknown},   {ftBlob, ftUnknown},
               {ftLargeint, ftUnknown}};
  for (const Case &c : cases) EXPECT_EQ(NormalizeFieldType(c.in), c.out);
}

// The expected texts are compared whole, so spacing, the trailing semicolon and the letter case of
// "ON" and "on" in index statements all matter. Only the primary index gets WITH PRIMARY.
TEST(DbSchema, CreateStatementsOfTheFourTables) {
  EXPECT_EQ(SQLCreateTable(u"QZPGRUPPEN"_s, QZPGruppenFields),
            u"CREATE TABLE QZPGRUPPEN ( GpId AUTOINCREMENT, GpTitel VARCHAR(30), GpMembers "
            "INTEGER, GpFax INTEGER, GpSMS INTEGER, GpeMail INTEGER, GpKelpo INTEGER, GpVoice "
            "INTEGER );"_s);
  EXPECT_EQ(SQLCreateIndex(u"QZPGRUPPEN"_s, QZPGruppenIndexes[0]),
            u"CREATE INDEX IDX_GpId ON QZPGRUPPEN (GpId) WITH PRIMARY"_s);
  EXPECT_EQ(SQLCreateTable(u"QZPBLIST"_s, QZPBlistFields),
            u"CREATE TABLE QZPBLIST ( BlId AUTOINCREMENT, BlFax VARCHAR(100), BlGrund "
            "VARCHAR(40) );"_s);
  EXPECT_EQ(SQLCreateIndex(u"QZPBLIST"_s, QZPBlistIndexes[1]),
            u"CREATE INDEX IDX_BlFax on QZPBLIST (BlFax)"_s);
  EXPECT_EQ(SQLCreateTable(u"QZPAUFTRAG"_s, QZPAuftragFields),
            u"CREATE TABLE QZPAUFTRAG ( AuId AUTOINCREMENT, AuJobNr VARCHAR(10), AuADatum "
            "TIMESTAMP, AuSDatum TIMESTAMP, AuSeiten INTEGER, AuEmpf INTEGER, AuDokSize INTEGER, "
            "AuStatus INTEGER, AuAnzSend INTEGER, AuAnzErr INTEGER, AuProt BIT, AuTitel "
            "VARCHAR(8), AuFreiFeld VARCHAR(40), AuVerwModus INTEGER );"_s);
  EXPECT_EQ(SQLCreateTable(u"QZPKUNDEN"_s, QZPKundenFields),
            u"CREATE TABLE QZPKUNDEN ( KdId AUTOINCREMENT, KdGrId INTEGER, KdNr VARCHAR(10), "
            "KdFax VARCHAR(30), KdSMS VARCHAR(30), KdeMail VARCHAR(50), KdTelefon VARCHAR(30), "
            "KdAnrede VARCHAR(10), KdName VARCHAR(30), KdVorname VARCHAR(30), KdNameZusatz "
            "VARCHAR(30), KdSTRASSE VARCHAR(30), KdLKZ VARCHAR(3), KdPLZ VARCHAR(10), KdOrt "
            "VARCHAR(30), Feld1 VARCHAR(255), Feld2 VARCHAR(255), Feld3 VARCHAR(255), Feld4 "
            "VARCHAR(255), Feld5 VARCHAR(255), Feld6 VARCHAR(255), Feld7 VARCHAR(255), Feld8 "
            "VARCHAR(255), Feld9 VARCHAR(255), Feld10 VARCHAR(255) );"_s);
  EXPECT_EQ(QZPKundenFields.size(), 25u);
  EXPECT_EQ(QZPAuftragFields.size(), 14u);
}

// ADD and ALTER take the size of the field passed in, here 40 rather than the declared 30. The
// DROP statements need only names.
TEST(DbSchema, ColumnAndIndexStatements) {
  const TSQLFieldDef name{u"KdName"_s, ftString, 40};
  EXPECT_EQ(SQLAddColumn(u"QZPKUNDEN"_s, name),
            u"ALTER TABLE QZPKUNDEN ADD COLUMN KdName VARCHAR(40)"_s);
  EXPECT_EQ(SQLAlterColumn(u"QZPKUNDEN"_s, name),
            u"ALTER TABLE QZPKUNDEN ALTER COLUMN KdName VARCHAR(40)"_s);
  EXPECT_EQ(SQLDropColumn(u"QZPKUNDEN"_s, u"Alt"_s), u"ALTER TABLE QZPKUNDEN DROP COLUMN Alt"_s);
  EXPECT_EQ(SQLDropIndex(u"QZPKUNDEN"_s, u"IDX_X"_s), u"DROP INDEX IDX_X ON QZPKUNDEN"_s);
  EXPECT_EQ(SQLCreateIndex(u"QZPKUNDEN"_s, QZPKundenIndexes[1]),
            u"CREATE INDEX IDX_KdGrId on QZPKUNDEN (KdGrId)"_s);
}

// Blob has no SQL type, so the second field raises, and the message carries its column name. The
// try form checks that text, while EXPECT_THROW below checks only the exception type.
TEST(DbSchema, UnhandledFieldTypeIsRaisedWithTheColumnName) {
  const TSQLFieldDef fields[] = {{u"A"_s, ftInteger, 0}, {u"Bild"_s, ftBlob, 0}};
  try {
    SQLCreateTable(u"T"_s, fields);
    FAIL() << "no exception";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), u"unhandled fieldtype for field Bild"_s);
  }
  EXPECT_THROW(SQLAddColumn(u"T"_s, fields[1]), EDatabaseError);
  EXPECT_THROW(SQLAlterColumn(u"T"_s, fields[1]), EDatabaseError);
}

namespace {

// Builds a reported column from name, type and size, leaving every other member at its default.
TPresentColumn Col(const QString &name, TFieldType type, int size) {
  TPresentColumn column;
  column.Name = name;
  column.Datatype = type;
  column.DataSize = size;
  return column;
}

// The recipients table as an engine reports it when it matches.
TTableInfo MatchingKunden() {
  // Mirrors the declaration column by column, with IDX_KdId as the only index whose third member
  // is true.
  TTableInfo info;
  for (const TSQLFieldDef &f : QZPKundenFields)
    info.Columns.append(Col(f.FieldName, f.Datatype, f.DataSize));
  info.Indexes = {{u"IDX_KdId"_s, u"KdId"_s, true}, {u"IDX_KdGrId"_s, u"KdGrId"_s, false}};
  return info;
}

// Keeps the SQL of each step in step order, so comparisons check the order as well as the texts.
QStringList Texts(const QList<TTableUpdateStep> &steps) {
  QStringList texts;
  for (const TTableUpdateStep &s : steps) texts << s.Sql;
  return texts;
}

// The callback gives the same answer to every "does this column hold data" question. The default
// false lets undeclared columns be dropped.
QStringList Plan(const TTableInfo &info, bool extraHoldsData = false) {
  return Texts(PlanTableUpdate(u"QZPKUNDEN"_s, info, QZPKundenFields, QZPKundenIndexes,
                               [&](const QString &) { return extraHoldsData; }));
}

}  // namespace

// A matching table plans no steps. Neither does one whose auto-increment column is reported as
// plain integer, or whose column names differ only in letter case.
TEST(DbSchemaPlan, AMatchingTableNeedsNothing) {
  EXPECT_TRUE(Plan(MatchingKunden()).isEmpty());
  TTableInfo info = MatchingKunden();
  info.Columns[0].Datatype = ftInteger;  // auto-increment reported as integer: left alone
  info.Indexes[1].Fields = u"KdGrId"_s;
  for (TPresentColumn &c : info.Columns) c.Name = c.Name.toUpper();  // names ignore case
  EXPECT_TRUE(Plan(info).isEmpty());
}

// The plan runs in this order: drop undeclared indexes, drop undeclared columns, alter changed
// columns, add missing ones, then drop and create each index whose fields differ. Column names
// ignore case but index fields do not, so "kdgrid" forces IDX_KdGrId to be made again.
TEST(DbSchemaPlan, StepsInTheirOrder) {
  TTableInfo info = MatchingKunden();
  info.Columns.removeAt(10);                         // KdNameZusatz missing
  info.Columns[8].DataSize = 20;                     // KdName shorter
  info.Columns.append(Col(u"Alt"_s, ftInteger, 0));  // not declared
  info.Indexes.append({u"IDX_Alt"_s, u"Alt"_s, false});
  info.Indexes[1].Fields = u"kdgrid"_s;  // differs in letter case: made again
  EXPECT_EQ(Plan(info), (QStringList{
                            u"DROP INDEX IDX_Alt ON QZPKUNDEN"_s,
                            u"ALTER TABLE QZPKUNDEN DROP COLUMN Alt"_s,
                            u"ALTER TABLE QZPKUNDEN ALTER COLUMN KdName VARCHAR(30)"_s,
                            u"ALTER TABLE QZPKUNDEN ADD COLUMN KdNameZusatz VARCHAR(30)"_s,
                            u"DROP INDEX IDX_KdGrId ON QZPKUNDEN"_s,
                            u"CREATE INDEX IDX_KdGrId on QZPKUNDEN (KdGrId)"_s,
                        }));
}

// An undeclared column is kept when the callback says it holds data, and dropped otherwise.
TEST(DbSchemaPlan, AColumnHoldingDataIsKept) {
  TTableInfo info = MatchingKunden();
  info.Columns.append(Col(u"Notiz"_s, ftString, 80));
  EXPECT_TRUE(Plan(info, true).isEmpty());
  EXPECT_EQ(Plan(info, false), QStringList{u"ALTER TABLE QZPKUNDEN DROP COLUMN Notiz"_s});
}

// A wide string still matches a declared string, but a float in an integer column is altered back
// to INTEGER. "KdGrId;KdNr" read as "KdGrId,KdNr" still differs from the declared fields, so that
// index is rebuilt, while the index named PrimaryKey is left alone.
TEST(DbSchemaPlan, TypesAndIndexFieldsCompareAsDeclared) {
  TTableInfo info = MatchingKunden();
  info.Columns[2].Datatype = ftWideString;    // KdNr: wide string counts as string
  info.Columns[1].Datatype = ftFloat;         // KdGrId: another type
  info.Indexes[1].Fields = u"KdGrId;KdNr"_s;  // ";" read as ","
  info.Indexes[0].Name = u"PrimaryKey"_s;     // an unnamed primary key stands for IDX_KdId
  EXPECT_EQ(Plan(info), (QStringList{
                            u"ALTER TABLE QZPKUNDEN ALTER COLUMN KdGrId INTEGER"_s,
                            u"DROP INDEX IDX_KdGrId ON QZPKUNDEN"_s,
                            u"CREATE INDEX IDX_KdGrId on QZPKUNDEN (KdGrId)"_s,
                        }));
  // A missing index is only created, with no drop before it. EngineFormDiffers forces an ALTER of
  // KdeMail even though its type and size match.
  info = MatchingKunden();
  info.Indexes.removeLast();
  info.Columns[5].EngineFormDiffers = true;
  EXPECT_EQ(Plan(info), (QStringList{
                            u"ALTER TABLE QZPKUNDEN ALTER COLUMN KdeMail VARCHAR(50)"_s,
                            u"CREATE INDEX IDX_KdGrId on QZPKUNDEN (KdGrId)"_s,
                        }));
}

// A new database file gets exactly the golden schema, and sqlite3 finds it
// sound.
TEST(DbSchemaFile, NewDatabaseMatchesTheGoldenSchema) {
  // The .schema output is compared as text with the golden file, so any change to a generated
  // statement shows here.
  if (!testsupport::HaveProgram(u"sqlite3"_s)) GTEST_SKIP() << "sqlite3 is not installed";
  dbtest::TempDatabase file;
  dbtest::CreateAllTables(file.Open());
  // Closes this process's connection before sqlite3 reads the file.
  file.Close();

  const QString schema = dbtest::RunSqlite3({file.Path(), u".schema"_s});
  QFile golden(TEST_DATA(u"DbSchema.golden.sql"_s));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  // Comparing std::string values lets a mismatch print both schemas in full.
  EXPECT_EQ(schema.toStdString(), QString::fromUtf8(golden.readAll()).toStdString());

  // The file keeps WAL mode for the next program that opens it.
  EXPECT_EQ(dbtest::RunSqlite3({file.Path(), u"PRAGMA journal_mode"_s}), u"wal\n"_s);
  // sqlite3 needs our text collation for the index checks; the rest of the
  // structure it checks alone.
  EXPECT_EQ(dbtest::RunSqlite3({file.Path(), u"PRAGMA integrity_check(QZPKUNDEN)"_s}), u"ok\n"_s);
  // Open(false) reopens the existing file without asking for creation, and the whole-file check
  // runs through the program's own connection.
  QSqlDatabase &db = file.Open(false);
  EXPECT_EQ(dbtest::QueryValue(db, u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
}

// The text collation treats letters that differ only in case as equal, umlauts included, but keeps
// ü apart from u and from ue. So "müller" matches two rows, and "m_ller" matches four, since _
// takes the single ü or u but Mueller is one letter longer.
TEST(DbSchemaFile, TextsCompareWithoutCaseUmlautsIncluded) {
  dbtest::TempDatabase file;
  QSqlDatabase &db = file.Open();
  dbtest::CreateAllTables(db);
  for (const char16_t *name : {u"Müller", u"MÜLLER", u"Muller", u"Mueller", u"Nagel", u"muller"}) {
    QSqlQuery q(db);
    q.prepare(u"INSERT INTO QZPKUNDEN (KdName) VALUES (?)"_s);
    q.addBindValue(QString::fromUtf16(name));
    ASSERT_TRUE(q.exec());
  }
  auto count = [&](const QString &where, const QString &value) {
    QSqlQuery q(db);
    q.prepare(u"SELECT count(*) FROM QZPKUNDEN WHERE "_s + where);
    q.addBindValue(value);
    EXPECT_TRUE(q.exec());
    q.next();
    return q.value(0).toInt();
  };
  EXPECT_EQ(count(u"KdName = ?"_s, u"müller"_s), 2);
  EXPECT_EQ(count(u"KdName = ?"_s, u"MULLER"_s), 2);
  EXPECT_EQ(count(u"KdName LIKE ?"_s, u"mü%"_s), 2);
  EXPECT_EQ(count(u"KdName LIKE ?"_s, u"%ÜLL%"_s), 2);
  EXPECT_EQ(count(u"KdName LIKE ?"_s, u"m_ller"_s), 4);
  EXPECT_EQ(count(u"KdName LIKE ?"_s, u"%"_s), 6);
  EXPECT_EQ(count(u"KdName > ?"_s, u"n"_s), 1);  // only Nagel: umlauts sort with their letter

  QSqlQuery q(db);
  ASSERT_TRUE(q.exec(u"SELECT KdName FROM QZPKUNDEN ORDER BY KdName, KdId"_s));
  QStringList order;
  while (q.next()) order << q.value(0).toString();
  // Ties such as Muller and muller keep insertion order through KdId. Mueller sorts before Muller
  // because e comes before l, and the ü names follow the u names.
  EXPECT_EQ(order, (QStringList{u"Mueller"_s, u"Muller"_s, u"muller"_s, u"Müller"_s, u"MÜLLER"_s,
                                u"Nagel"_s}));
}

// Sizes count characters, so "DEUT" has four and is refused for the three-wide KdLKZ.
TEST(DbSchemaFile, TextLongerThanItsColumnIsRefused) {
  dbtest::TempDatabase file;
  QSqlDatabase &db = file.Open();
  dbtest::CreateAllTables(db);
  QSqlQuery q(db);
  q.prepare(u"INSERT INTO QZPKUNDEN (KdLKZ) VALUES (?)"_s);
  q.addBindValue(u"DEUT"_s);
  EXPECT_FALSE(q.exec());
  q.addBindValue(u"DÄN"_s);  // three characters, more bytes
  EXPECT_TRUE(q.exec());
}

// A row inserted without AuProt gets 0, and setting the Yes/No column to NULL is refused.
TEST(DbSchemaFile, YesNoColumnsAreNeverNull) {
  dbtest::TempDatabase file;
  QSqlDatabase &db = file.Open();
  dbtest::CreateAllTables(db);
  dbtest::ExecOrFail(db, u"INSERT INTO QZPAUFTRAG (AuTitel) VALUES ('A1')"_s);
  EXPECT_EQ(dbtest::QueryValue(db, u"SELECT count(*) FROM QZPAUFTRAG WHERE AuProt = 0"_s).toInt(),
            1);
  QSqlQuery q(db);
  EXPECT_FALSE(q.exec(u"UPDATE QZPAUFTRAG SET AuProt = NULL"_s));
}

// ReadTableInfo must report each column's name, type and size exactly as declared and in
// declaration order, so a new file plans no update steps.
TEST(DbSchemaFile, ReadTableInfoReportsTheDeclaration) {
  dbtest::TempDatabase file;
  QSqlDatabase &db = file.Open();
  dbtest::CreateAllTables(db);
  const TSqlDialect &dialect = DialectFor(db);
  for (const dbtest::TableDecl &t : dbtest::AllTables()) {
    // Table names are found without regard to case.
    const TTableInfo info = dialect.ReadTableInfo(db, t.name.toLower());
    ASSERT_EQ(info.Columns.size(), qsizetype(t.fields.size()));
    for (size_t i = 0; i < t.fields.size(); ++i) {
      EXPECT_EQ(info.Columns[i].Name, t.fields[i].FieldName);
      EXPECT_EQ(info.Columns[i].Datatype, t.fields[i].Datatype)
          << t.fields[i].FieldName.toStdString();
      EXPECT_EQ(info.Columns[i].DataSize, t.fields[i].DataSize);
      EXPECT_FALSE(info.Columns[i].EngineFormDiffers);
    }
    // The data callback is left empty here. Every reported column is declared, so there is no
    // undeclared column for it to judge.
    EXPECT_TRUE(PlanTableUpdate(t.name, info, t.fields, t.indexes, {}).isEmpty())
        << t.name.toStdString();
  }
  // An unknown table gives an empty column list rather than raising.
  EXPECT_TRUE(dialect.ReadTableInfo(db, u"NOSUCHTABLE"_s).Columns.isEmpty());
}
