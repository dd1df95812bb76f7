// Upgrading database files of an older schema, and two running copies of
// the program on one file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSqlQuery>

#include <iostream>
#include <string>

#include "DbTestSupport.h"
#include "core/db/ClientDatabase.h"
#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"
#include "core/db/SqliteDialect.h"
#include "core/db/TableProviders.h"
#include "foundation/SystemTools.h"

using namespace Qt::StringLiterals;

namespace {

// CREATE TABLE of a declaration changed as an older program version had it:
// columns left out, sizes changed, Yes/No columns allowing NULL, and extra
// columns added as "name type".
QString OldTable(const QString &table, TSQLFieldDefs fields, const QStringList &leaveOut,
                 const QHash<QString, int> &sizes, const QStringList &extra) {
  QStringList items;
  for (TSQLFieldDef f : fields) {
    if (leaveOut.contains(f.FieldName)) continue;
    f.DataSize = sizes.value(f.FieldName, f.DataSize);
    if (f.Datatype == TFieldType::ftBoolean) {
      items << f.FieldName + u" BIT"_s;
    } else {
      items << TSqliteDialect::ColumnDefinition(f, f.Datatype == TFieldType::ftAutoInc);
    }
  }
  items << extra;
  return u"CREATE TABLE %1 (%2)"_s.arg(table, items.join(u", "_s));
}

bool MatchesDeclaration(QSqlDatabase &db) {
  bool all = true;
  for (const dbtest::TableDecl &t : dbtest::AllTables()) {
    const TTableInfo info = DialectFor(db).ReadTableInfo(db, t.name);
    const auto steps =
        PlanTableUpdate(t.name, info, t.fields, t.indexes, [](const QString &) { return true; });
    for (const TTableUpdateStep &s : steps) ADD_FAILURE() << "left over: " << s.Sql.toStdString();
    all = all && steps.isEmpty();
  }
  return all;
}

// An older file: recipients without KdNameZusatz, KdName 20 long, an
// undeclared column with data and an empty one, an undeclared index and an
// index whose name differs in letter case; jobs with a shorter description
// and a Yes/No column allowing NULL; a blacklist without its reason and its
// second index; groups as declared.
void MakeOldFile(QSqlDatabase &db, int lkzSize = 3) {
  dbtest::ExecOrFail(db, OldTable(u"QZPKUNDEN"_s, QZPKundenFields, {u"KdNameZusatz"_s},
                                  {{u"KdName"_s, 20}, {u"KdLKZ"_s, lkzSize}},
                                  {u"Notiz VARCHAR(80)"_s, u"Leer INTEGER"_s}));
  dbtest::ExecOrFail(db, u"CREATE INDEX idx_kdgrid ON QZPKUNDEN (KdGrId)"_s);
  dbtest::ExecOrFail(db, u"CREATE INDEX IDX_Notiz ON QZPKUNDEN (Notiz)"_s);
  dbtest::ExecOrFail(db,
                     OldTable(u"QZPAUFTRAG"_s, QZPAuftragFields, {}, {{u"AuFreiFeld"_s, 30}}, {}));
  dbtest::ExecOrFail(db, u"CREATE INDEX IDX_AuJobNr ON QZPAUFTRAG (AuJobNr)"_s);
  dbtest::ExecOrFail(db, OldTable(u"QZPBLIST"_s, QZPBlistFields, {u"BlGrund"_s}, {}, {}));
  for (const QString &s :
       DialectFor(db).CreateTableStatements(u"QZPGRUPPEN"_s, QZPGruppenFields, QZPGruppenIndexes)) {
    dbtest::ExecOrFail(db, s);
  }
  for (int i = 1; i <= 3; ++i) {
    dbtest::ExecOrFail(db,
                       u"INSERT INTO QZPKUNDEN (KdGrId, KdName, KdLKZ, Notiz) VALUES (1, "
                       "'Name %1', '%2', 'Notiz %1')"_s.arg(i)
                           .arg(lkzSize > 3 ? u"ABCDE"_s : u"D"_s));
  }
  dbtest::ExecOrFail(db, u"DELETE FROM QZPKUNDEN WHERE KdId = 3"_s);
  dbtest::ExecOrFail(db, u"INSERT INTO QZPAUFTRAG (AuTitel, AuProt) VALUES ('L1', NULL)"_s);
  dbtest::ExecOrFail(db, u"INSERT INTO QZPAUFTRAG (AuTitel, AuProt) VALUES ('L2', 1)"_s);
  dbtest::ExecOrFail(db, u"INSERT INTO QZPBLIST (BlFax) VALUES ('0301')"_s);
}

}  // namespace

TEST(DbUpgrade, OlderFileIsBroughtToTheSchemaKeepingItsData) {
  dbtest::TempDatabase file;
  MakeOldFile(file.Open());
  file.Close();

  UpgradeDatabaseFile(file.Path());

  QSqlDatabase &db = file.Open(false);
  EXPECT_TRUE(MatchesDeclaration(db));
  // The undeclared column with data stays with it; the empty one went.
  EXPECT_EQ(dbtest::QueryValue(db,
                               u"SELECT group_concat(KdName || '/' || Notiz, ';') FROM "
                               "(SELECT * FROM QZPKUNDEN ORDER BY KdId)"_s)
                .toString(),
            u"Name 1/Notiz 1;Name 2/Notiz 2"_s);
  QSqlQuery q(db);
  EXPECT_FALSE(q.exec(u"SELECT Leer FROM QZPKUNDEN"_s));
  EXPECT_EQ(dbtest::QueryValue(db, u"SELECT count(*) FROM QZPKUNDEN WHERE KdNameZusatz IS NULL"_s)
                .toInt(),
            2);
  // Yes/No: NULL became 0; the values are there.
  EXPECT_EQ(dbtest::QueryValue(db, u"SELECT group_concat(AuProt) FROM QZPAUFTRAG"_s).toString(),
            u"0,1"_s);

  // Ids go on after the highest ever given, and the new sizes hold.
  TEmpfaengerProvider p(db);
  TEmpfaengerProvider::TTexts t;
  t[6] = u"Ein Name von fünfundzwanzig"_s.left(25);
  ASSERT_TRUE(p.Insert(1, t));
  EXPECT_EQ(p.RecId(), 4);
  TAuftragProvider a(db);
  EXPECT_TRUE(a.Insert({}, u"L3"_s, {}, QString(40, u'x'), {}, 0, 0, 0, 0, 0, 0));
  TBlacklistProvider b(db);
  EXPECT_TRUE(b.InsertNew(u"0302"_s, u"Grund"_s));
  EXPECT_EQ(dbtest::QueryValue(db, u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
  file.Close();

  // A second upgrade finds nothing to do.
  UpgradeDatabaseFile(file.Path());
  EXPECT_TRUE(MatchesDeclaration(file.Open(false)));
}

TEST(DbUpgrade, AFailingTableIsRolledBack) {
  dbtest::TempDatabase file;
  MakeOldFile(file.Open(), 5);  // KdLKZ holds "ABCDE", too long for its declared 3
  file.Close();
  EXPECT_THROW(UpgradeDatabaseFile(file.Path()), EDatabaseError);

  QSqlDatabase &db = file.Open(false);
  const TTableInfo kunden = DialectFor(db).ReadTableInfo(db, u"QZPKUNDEN"_s);
  ASSERT_TRUE(kunden.Column(u"KdLKZ"_s));
  EXPECT_EQ(kunden.Column(u"KdLKZ"_s)->DataSize, 5);
  EXPECT_FALSE(kunden.Column(u"KdNameZusatz"_s));
  EXPECT_EQ(dbtest::QueryValue(db, u"SELECT count(*) FROM QZPKUNDEN WHERE KdLKZ='ABCDE'"_s).toInt(),
            2);
  // The jobs table, upgraded before, keeps its new form.
  const TTableInfo auftrag = DialectFor(db).ReadTableInfo(db, u"QZPAUFTRAG"_s);
  EXPECT_EQ(auftrag.Column(u"AuFreiFeld"_s)->DataSize, 40);
}

// ---- Two running copies --------------------------------------------------------

namespace {
const char kChildVariable[] = "MEROWIN_TEST_DB_CHILD";
constexpr int kRowsEach = 150;
}  // namespace

// The second copy: started by the test below with the file in the variable.
TEST(DbTwoProcessChild, Writer) {
  const QString path = qEnvironmentVariable(kChildVariable);
  if (path.isEmpty()) GTEST_SKIP() << "runs only as the second process of DbTwoProcess";
  QSqlDatabase db = DefaultDialect().OpenNew(path, u"child"_s, false);
  std::cout << "open" << std::endl;
  {
    TEmpfaengerProvider p(db);
    TEmpfaengerProvider::TTexts t;
    for (int i = 0; i < kRowsEach; ++i) {
      t[6] = u"Kind %1"_s.arg(i);
      ASSERT_TRUE(p.Insert(2, t));
    }
  }
  std::cout << "written" << std::endl;
  std::string line;
  std::getline(std::cin, line);  // hold the file until the first copy is done
  db = QSqlDatabase();
  RemoveConnection(u"child"_s);
}

namespace {
class RecordingHost : public TClientDatabase::THost {
 public:
  QStringList messages;
  int MsgBox(const QString &text, int) override {
    messages << text;
    return 7;
  }
  void DatabaseNotification(int) override {}
  QString DatabasePath() override { return {}; }
  int DBVersion() override { return 600; }
  void SetDBVersion(int) override {}
  bool CopyOldDatabase() override { return false; }
};
}  // namespace

TEST(DbTwoProcess, TwoCopiesWriteTheSameFileAndTheUpgradeWaitsForBoth) {
  dbtest::TempDatabase file;
  dbtest::CreateAllTables(file.Open());
  file.Close();

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kChildVariable), file.Path());
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {u"--gtest_filter=DbTwoProcessChild.Writer"_s});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray out;
  while (!out.contains("open") && child.waitForReadyRead(30000))
    out += child.readAllStandardOutput();
  ASSERT_TRUE(out.contains("open")) << out.toStdString();

  {
    QSqlDatabase &db = file.Open(false);
    TEmpfaengerProvider p(db);
    TEmpfaengerProvider::TTexts t;
    for (int i = 0; i < kRowsEach; ++i) {
      t[6] = u"Eltern %1"_s.arg(i);
      ASSERT_TRUE(p.Insert(1, t));
    }
  }
  while (!out.contains("written") && child.waitForReadyRead(60000)) {
    out += child.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains("written")) << out.toStdString();
  file.Close();

  // The other copy still has the file open: the upgrade refuses and changes nothing.
  EXPECT_FALSE(IsFileUnlocked(file.Path()));
  RecordingHost host;
  {
    TClientDatabase database(host, u"upgrade-test"_s);
    EXPECT_FALSE(database.UpdateDatabaseSQL(file.Path()));
  }
  ASSERT_EQ(host.messages.size(), 1);
  EXPECT_TRUE(host.messages[0].contains(u"Cannot open database exclusive"_s) ||
              host.messages[0].contains(u"in Verwendung"_s));

  child.write("\n");
  child.closeWriteChannel();
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

  QSqlDatabase &db = file.Open(false);
  EXPECT_EQ(TEmpfaengerProvider(db).CountRecords(), 2 * kRowsEach);
  EXPECT_EQ(TEmpfaengerProvider(db).CountGroupMembers(2), kRowsEach);
  file.Close();
  EXPECT_TRUE(IsFileUnlocked(file.Path()));
  RecordingHost later;
  TClientDatabase database(later, u"upgrade-test2"_s);
  EXPECT_TRUE(database.UpdateDatabaseSQL(file.Path()));
  EXPECT_TRUE(later.messages.isEmpty());
}
