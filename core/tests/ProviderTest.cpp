// The table providers on a fresh database: inserts that return their new
// id, updates, deletes, searches with case and umlauts, the group counters,
// texts that look like SQL, and the job and blacklist operations.
#include <gtest/gtest.h>

#include <QSqlQuery>

#include <memory>

#include "DbTestSupport.h"
#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"
#include "core/db/TableProviders.h"
#include "foundation/Logging.h"

using namespace Qt::StringLiterals;

namespace {

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = file_.Open();
    ASSERT_TRUE(TAuftragProvider(db_).CreateTable());
    ASSERT_TRUE(TEmpfaengerProvider(db_).CreateTable());
    ASSERT_TRUE(TGruppenProvider(db_).CreateTable());
    ASSERT_TRUE(TBlacklistProvider(db_).CreateTable());
  }

  static TEmpfaengerProvider::TTexts Person(const QString &name, const QString &fax = {},
                                            const QString &sms = {}, const QString &mail = {}) {
    TEmpfaengerProvider::TTexts t;
    t[0] = u"K1"_s;
    t[1] = fax;
    t[2] = sms;
    t[3] = mail;
    t[6] = name;
    t[7] = u"Vorname"_s;
    t[13] = u"Feld eins"_s;
    t[22] = u"Feld zehn"_s;
    return t;
  }

  dbtest::TempDatabase file_;
  QSqlDatabase db_;
};

}  // namespace

// Walks one recipient through insert, read-back, update, delete and re-insert, checking that ids
// grow by one and are not reused.
TEST_F(ProviderTest, RecipientInsertUpdateDelete) {
  TEmpfaengerProvider p(db_);
  // The name carries an apostrophe, so the insert must store it as a value. RecId then holds the
  // new row's id.
  ASSERT_TRUE(p.Insert(3, Person(u"O'Brien"_s, u"+49 30 1234"_s)));
  const int first = p.RecId();
  EXPECT_GT(first, 0);
  EXPECT_EQ(p.RecName(), u"O'Brien"_s);
  EXPECT_EQ(p.RecGrpId(), 3);
  EXPECT_EQ(p.RecFax(), u"+49 30 1234"_s);
  EXPECT_EQ(p.RecKdNr(), u"K1"_s);
  EXPECT_EQ(p.RecVorname(), u"Vorname"_s);
  // The texts at index 13 and 22 read back as free fields 1 and 10.
  EXPECT_EQ(p.RecFeld(1), u"Feld eins"_s);
  EXPECT_EQ(p.RecFeld(10), u"Feld zehn"_s);
  ASSERT_TRUE(p.Insert(3, Person(u"Zweiter"_s)));
  // Ids are consecutive: the second insert gets first + 1.
  EXPECT_EQ(p.RecId(), first + 1);

  TEmpfaengerProvider::TTexts changed = Person(u"Ó Briain"_s);
  changed[12] = u"Köln"_s;
  EXPECT_TRUE(p.Update(first, 4, changed));
  ASSERT_TRUE(p.Find(first));
  EXPECT_EQ(p.RecName(), u"Ó Briain"_s);
  EXPECT_EQ(p.RecOrt(), u"Köln"_s);
  EXPECT_EQ(p.RecGrpId(), 4);
  // An update of an id that no row has returns false rather than throwing.
  EXPECT_FALSE(p.Update(9999, 4, changed));

  EXPECT_TRUE(p.DeleteRecord(first));
  EXPECT_FALSE(p.DeleteRecord(first));  // gone: False, nothing raised
  EXPECT_FALSE(p.Find(first));
  // Only the second inserted row is left.
  EXPECT_EQ(p.CountRecords(), 1);

  // Ids are never given twice, even after the last row went.
  ASSERT_TRUE(p.Find(first + 1));
  EXPECT_TRUE(p.DeleteRecord(first + 1));
  // After the last row is deleted, the next id is first + 2, not a reused one. _InsertNew fills
  // only fax and customer number, so the name reads back empty.
  ASSERT_TRUE(p._InsertNew(7, u"0301234"_s, u"K9"_s));
  EXPECT_EQ(p.RecId(), first + 2);
  EXPECT_EQ(p.RecFax(), u"0301234"_s);
  EXPECT_EQ(p.RecKdNr(), u"K9"_s);
  EXPECT_EQ(p.RecName(), u""_s);
}

// Each tricky text must be stored as given and found only by an exact comparison. The final row
// checks that nothing else matches.
TEST_F(ProviderTest, TextsThatLookLikeSqlAreStoredAndFoundLiterally) {
  TEmpfaengerProvider p(db_);
  const QString tricky[] = {u"x' OR '1'='1"_s, u"O'Brien"_s, u"a\"b"_s, u"%_;--"_s,
                            u"'); DROP TABLE QZPKUNDEN; --"_s};
  for (const QString &name : tricky) ASSERT_TRUE(p.Insert(1, Person(name)));
  ASSERT_TRUE(p.Insert(1, Person(u"Unbeteiligt"_s)));
  for (const QString &name : tricky) {
    // The name goes in as a bind value for the ?, never into the SQL text. The streamed name shows
    // which case failed.
    ASSERT_TRUE(p.SelectRecords(u"*"_s, u"KdName=?"_s, {}, {name})) << name.toStdString();
    EXPECT_EQ(p.RecordCount(), 1);
    EXPECT_EQ(p.RecName(), name);
  }
  // A value that matches no row makes SelectRecords return false.
  EXPECT_FALSE(p.SelectRecords(u"*"_s, u"KdName=?"_s, {}, {u"x"_s}));
  // Five tricky rows plus one means no row and no table was lost to the DROP text.
  EXPECT_EQ(p.CountRecords(), 6);

  // The id text of FindKdId is a value, not SQL.
  EXPECT_FALSE(p.FindKdId(u"1 OR 1=1"_s));
  EXPECT_FALSE(p.FindKdId(u"1' OR '1'='1"_s));
  EXPECT_TRUE(p.FindKdId(u"2"_s));
  EXPECT_EQ(p.RecName(), u"O'Brien"_s);

  TGruppenProvider g(db_);
  ASSERT_TRUE(g.InsertNew(u"Kunden's Liste"_s));
  EXPECT_TRUE(g.GroupExists(u"Kunden's Liste"_s));
  // GroupExists ignores case, and the apostrophe in the group name does no harm.
  EXPECT_TRUE(g.GroupExists(u"KUNDEN'S LISTE"_s));
  EXPECT_FALSE(g.GroupExists(u"x' OR '1'='1"_s));
}

TEST_F(ProviderTest, SearchIgnoresCaseUmlautsIncluded) {
  TEmpfaengerProvider p(db_);
  for (const QString &name :
       {u"Müller"_s, u"MÜLLERMANN"_s, u"Muller"_s, u"Öztürk"_s, u"öztürk"_s, u"Schmidt"_s}) {
    ASSERT_TRUE(p.Insert(1, Person(name)));
  }
  // "mül%" matches Müller and MÜLLERMANN but not Muller, since ü and u stay distinct. With case
  // ignored, "müllermann" sorts after "müller", so DESC lists MÜLLERMANN first.
  ASSERT_TRUE(
      p.SelectRecords(u"KdId,KdName"_s, u"KdName LIKE ?"_s, u"KdName DESC,KdId"_s, {u"mül%"_s}));
  QStringList found;
  // The usual scan of a result: First, then Next until Eof.
  for (p.First(); !p.Eof(); p.Next()) found << p.RecName();
  EXPECT_EQ(found, (QStringList{u"MÜLLERMANN"_s, u"Müller"_s}));
  // Equality also ignores case on umlauts, so ÖZTÜRK matches both Öztürk spellings.
  EXPECT_EQ(p.CountRecords(u"KdName=?"_s, {u"ÖZTÜRK"_s}), 2);
  EXPECT_EQ(p.CountRecords(u"KdName LIKE ?"_s, {u"%TÜR%"_s}), 2);
  // "%tur%" finds nothing, because case folding does not turn ü into u.
  EXPECT_EQ(p.CountRecords(u"KdName LIKE ?"_s, {u"%tur%"_s}), 0);
}

// Column and sort lists must name declared columns. Spaces and letter case are tolerated, while
// anything else is rejected with an exception before it can run.
TEST_F(ProviderTest, OnlyDeclaredColumnsSelectAndSort) {
  TEmpfaengerProvider p(db_);
  ASSERT_TRUE(p.Insert(1, Person(u"A"_s)));
  EXPECT_TRUE(p.SelectRecords(u" KdId , kdname "_s, {}, u"kdname asc, KdId"_s));
  EXPECT_EQ(p.RecName(), u"A"_s);
  // Reading a column that the select list left out raises EDatabaseError.
  EXPECT_THROW(p.RecFax(), EDatabaseError);  // not selected
  for (const QString &bad : {u"KdName; DROP TABLE QZPKUNDEN"_s, u"KdName, (select 1)"_s,
                             u"Nonsense"_s, u"KdName DESCENDING"_s, u""_s}) {
    // The empty case is sent as a lone comma, which names no column. Each bad list must throw,
    // both as a sort list and as a column list.
    EXPECT_THROW(p.SelectRecords(u"*"_s, {}, bad.isEmpty() ? u","_s : bad), EDatabaseError)
        << bad.toStdString();
    EXPECT_THROW(p.SelectRecords(bad.isEmpty() ? u","_s : bad), EDatabaseError);
  }
  // The single row is still there, so the DROP text in the rejected lists never ran.
  EXPECT_EQ(p.CountRecords(), 1);
}

TEST_F(ProviderTest, GroupCounters) {
  TEmpfaengerProvider p(db_);
  TGruppenProvider g(db_);
  ASSERT_TRUE(g.InsertNew(u"Leer"_s));
  const int empty = g.RecId();
  ASSERT_TRUE(g.InsertNew(u"Fünf"_s));
  const int five = g.RecId();
  ASSERT_TRUE(p.Insert(five, Person(u"a"_s, u"030 1"_s, u"0170 1"_s, u"a@b.de"_s)));
  ASSERT_TRUE(p.Insert(five, Person(u"b"_s, u"030 2"_s)));
  ASSERT_TRUE(p.Insert(five, Person(u"c"_s, {}, u"0170 3"_s)));
  // This row has fax only, with SMS and e-mail NULL. The counters must treat NULL as missing, just
  // as they treat an empty text.
  ASSERT_TRUE(p._InsertNew(five, u"030 4"_s, u"K"_s));  // SMS and e-mail missing (NULL)
  // empty + 100 is a group id that no group has. The row counts only when all groups are asked
  // for.
  ASSERT_TRUE(p.Insert(empty + 100, Person(u"elsewhere"_s, u"1"_s)));

  // Group ids 0 and -1 both count every row: four in five plus one elsewhere.
  EXPECT_EQ(p.CountGroupMembers(0), 5);
  EXPECT_EQ(p.CountGroupMembers(-1), 5);
  EXPECT_EQ(p.CountGroupMembers(five), 4);
  // Fax: a, b and the _InsertNew row make 3, because c's fax is empty. SMS: a and c make 2.
  // E-mail: only a, so 1.
  EXPECT_EQ(p.CountFaxEmpfaenger(five), 3);
  EXPECT_EQ(p.CountSMSEmpfaenger(five), 2);
  EXPECT_EQ(p.CountMailEmpfaenger(five), 1);
  // Over all groups the fax count adds the row "elsewhere", giving 4.
  EXPECT_EQ(p.CountFaxEmpfaenger(0), 4);
  // An extra filter narrows the group count, and "B" matches "b" because case is ignored.
  EXPECT_EQ(p.CountGroupMembers(five, u"KdName=?"_s, {u"B"_s}), 1);

  // UpdateGroupCounters writes the counts into the group's row in QZPGRUPPEN, which the lambda
  // below reads back.
  UpdateGroupCounters(db_, five);
  UpdateGroupCounters(db_, empty);
  auto counters = [&](int id) {
    QSqlQuery q(db_);
    q.prepare(u"SELECT GpMembers, GpFax, GpSMS, GpeMail FROM QZPGRUPPEN WHERE GpId=?"_s);
    q.addBindValue(id);
    EXPECT_TRUE(q.exec() && q.next());
    return QList<int>{q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(),
                      q.value(3).toInt()};
  };
  EXPECT_EQ(counters(five), (QList<int>{4, 3, 2, 1}));
  // A group with no members gets zeros in all four counters.
  EXPECT_EQ(counters(empty), (QList<int>{0, 0, 0, 0}));
  // typeof checks how the counter is stored. Without a WHERE clause it looks at the first row
  // returned.
  EXPECT_EQ(dbtest::QueryValue(db_, u"SELECT typeof(GpMembers) FROM QZPGRUPPEN"_s).toString(),
            u"integer"_s);
}

TEST_F(ProviderTest, BulkGroupWork) {
  TEmpfaengerProvider p(db_);
  TGruppenProvider g(db_);
  TRecIdList ids;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(p.Insert(1, Person(u"N%1"_s.arg(i), u"0%1"_s.arg(i))));
    // Every even i is collected, so 25 ids.
    if (i % 2 == 0) ids.Add(p.RecId());
  }
  // Copying returns the number of rows copied and leaves the originals, so group 1 keeps all 50.
  EXPECT_EQ(p.CopyRecordsToGroup(ids, 2), 25);
  EXPECT_EQ(p.CountGroupMembers(2), 25);
  EXPECT_EQ(p.CountGroupMembers(1), 50);
  // The copy carries every text over, fax and free field 10 included.
  ASSERT_TRUE(p.SelectRecords(u"*"_s, u"KdGrId=? AND KdName=?"_s, {}, {2, u"N4"_s}));
  EXPECT_EQ(p.RecFax(), u"04"_s);
  EXPECT_EQ(p.RecFeld(10), u"Feld zehn"_s);

  // Assigning moves rows instead: group 1 drops to 25 and group 3 gets those 25.
  EXPECT_EQ(p.AssignRecordsToGroup(ids, 3), 25);
  EXPECT_EQ(p.CountGroupMembers(1), 25);
  EXPECT_EQ(p.CountGroupMembers(3), 25);

  // On an empty group table the first group gets id 1, the same number as the recipients' group 1.
  // That is why DeleteGroup(1) below reaches those recipients.
  ASSERT_TRUE(g.InsertNew(u"Drei"_s));
  const int three = g.RecId();
  ASSERT_EQ(three, 1);
  EXPECT_TRUE(g.DeleteGroup(1));
  // Before the delete there are 75 rows (50 originals plus 25 copies). Removing group 1's 25
  // leaves 50.
  EXPECT_EQ(p.CountRecords(), 50);  // group 1's 25 members went
  EXPECT_EQ(g.CountRecords(), 0);

  // Copying a single current row.
  ASSERT_TRUE(p.SelectRecords(u"*"_s, u"KdGrId=?"_s, u"KdId"_s, {3}));
  // CopyToGroup copies only the current row. Afterwards the current record is the copy, now in
  // group 9 with the same name.
  ASSERT_TRUE(p.CopyToGroup(9));
  EXPECT_EQ(p.RecGrpId(), 9);
  EXPECT_EQ(p.RecName(), u"N0"_s);
}

TEST_F(ProviderTest, FailuresRaiseAndChangeNothing) {
  TEmpfaengerProvider p(db_);
  // This name is longer than the name column accepts, so the insert raises and no row stays
  // behind.
  TEmpfaengerProvider::TTexts t = Person(u"Zu lang für dreißig Zeichen, ganz sicher"_s);
  EXPECT_THROW(p.Insert(1, t), EDatabaseError);
  EXPECT_EQ(p.CountRecords(), 0);
  // Bad SQL and unknown columns raise EDatabaseError instead of returning false.
  EXPECT_THROW(p.Select(u"select * from NOSUCHTABLE"_s), EDatabaseError);
  EXPECT_THROW(p.CountRecords(u"NoSuchColumn = 1"_s), EDatabaseError);
  EXPECT_THROW(p.DeleteRecords(u"NoSuchColumn = 1"_s), EDatabaseError);
  // The provider works on afterwards.
  EXPECT_TRUE(p.Insert(1, Person(u"ok"_s)));
  EXPECT_EQ(p.CountRecords(), 1);
}

// Locate on the row already current answers from memory. Only a move elsewhere makes it query
// again.
TEST_F(ProviderTest, LocateOnTheCurrentRowRunsNoQuery) {
  TEmpfaengerProvider p(db_);
  ASSERT_TRUE(p.Insert(1, Person(u"A"_s)));
  const int id = p.RecId();
  TEmpfaengerProvider other(db_);
  // The row is deleted through a second provider on the same connection, so p's copy of it goes
  // stale.
  ASSERT_TRUE(other.DeleteRecord(id));
  EXPECT_TRUE(p.Locate(id));  // the current row: no query, so the deletion is not seen
  // No row has id + 1, so this runs a query and the stale row is no longer current.
  EXPECT_FALSE(p.Locate(id + 1));
  EXPECT_FALSE(p.Locate(id));  // now it asks
}

TEST_F(ProviderTest, Jobs) {
  TAuftragProvider a(db_);
  const QDateTime start(QDate(2026, 3, 29), QTime(2, 30, 5), Qt::LocalTime);
  // An empty job number and an invalid send date go in. The last argument selects the document
  // file extension, as the cases at the end show.
  ASSERT_TRUE(a.Insert({}, u"L0000001"_s, start, u"Rundschreiben 'März'"_s, QDateTime(), 3, 120,
                       4711, 6, 0, 0));
  const int id = a.RecId();
  // The empty job number and the invalid send date are both stored as NULL.
  EXPECT_TRUE(a.Table().FieldByName(u"AuJobNr"_s).isNull());
  EXPECT_TRUE(a.Table().FieldByName(u"AuSDatum"_s).isNull());
  // The order date comes back with the same date and time as it went in.
  EXPECT_EQ(a.RecAuftragsDatum().date(), start.date());
  EXPECT_EQ(a.RecAuftragsDatum().time(), start.time());
  EXPECT_FALSE(a.RecSendeDatum().isValid());
  EXPECT_EQ(a.RecJobName(), u"Rundschreiben 'März'"_s);
  EXPECT_EQ(a.RecSeiten(), 3);
  EXPECT_EQ(a.RecEmpfaenger(), 120);
  EXPECT_EQ(a.RecDocSize(), 4711);
  EXPECT_EQ(a.RecStatus(), 6);
  EXPECT_FALSE(a.RecHasProtokoll());
  // With type 0 the document name gets ".tif", and the protocol file name always gets ".spr" here.
  EXPECT_EQ(a.RecDocFilename(), u"L0000001.tif"_s);
  EXPECT_EQ(a.RecProtokollFilename(), u"L0000001.spr"_s);
  EXPECT_EQ(a.CountRecords(u"AuProt=0"_s), 1);  // a new row's Yes/No column is 0, not NULL

  // A date on or before 31 December 1899 is no date.
  ASSERT_TRUE(a.Insert(u"J2"_s, u"L2"_s, QDateTime(QDate(1899, 12, 31), QTime(23, 0)), u""_s,
                       QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 1, 1, 1, 1, 0, 7));
  // Both dates are on or before the limit, so the order date is stored as NULL. Type 7 leaves the
  // document name L2 with no extension added.
  EXPECT_TRUE(a.Table().FieldByName(u"AuADatum"_s).isNull());
  EXPECT_EQ(a.RecDocFilename(), u"L2"_s);
  EXPECT_EQ(a.RecJobId(), u"J2"_s);

  const QDateTime sent(QDate(2026, 12, 1), QTime(17, 45, 0), Qt::LocalTime);
  // The last two arguments become RecAnzahlGesendet and RecSeiten, as the reads below show.
  EXPECT_TRUE(a.UpdateStatus(id, 0, sent, 118, 3));
  EXPECT_TRUE(a.UpdateStatus(id, 0, QDateTime(), 119, 4));  // no date: the stored one stays
  ASSERT_TRUE(a.Find(id));
  EXPECT_EQ(a.RecSendeDatum(), sent);
  EXPECT_EQ(a.RecAnzahlGesendet(), 119);
  EXPECT_EQ(a.RecSeiten(), 4);

  // With a job number, SetJobStatus stores it along with the status, so FindByJobId can find the
  // row by it.
  EXPECT_TRUE(a.SetJobStatus(id, u"1234567"_s, 4));
  ASSERT_TRUE(a.FindByJobId(u"1234567"_s));
  EXPECT_EQ(a.RecId(), id);
  EXPECT_EQ(a.RecStatus(), 4);
  // _SetJobActive leaves the status at 1, which the Find below confirms.
  EXPECT_TRUE(a._SetJobActive(id));
  EXPECT_TRUE(a._SetHasProtokoll(id));
  ASSERT_TRUE(a.Find(id));
  EXPECT_EQ(a.RecStatus(), 1);
  EXPECT_TRUE(a.RecHasProtokoll());
  EXPECT_TRUE(a._ClearHasProtokoll(id));
  // Without a job number, SetJobStatus sets only the status.
  EXPECT_TRUE(a.SetJobStatus(id, 2));
  ASSERT_TRUE(a.Find(id));
  EXPECT_FALSE(a.RecHasProtokoll());
  EXPECT_EQ(a.RecStatus(), 2);
  EXPECT_FALSE(a.FindByJobId(u"x' OR '1'='1"_s));
  EXPECT_THROW(a.SetJobStatus(id, u"12345678901"_s, 1), EDatabaseError);  // longer than 10

  // Maps each type to the document file name made from "L3". Types 3 and -1 add no extension.
  struct Case {
    int type;
    const char16_t *file;
  } cases[] = {{0, u"L3.tif"}, {1, u"L3.sms"}, {2, u"L3.eml"}, {3, u"L3"}, {-1, u"L3"}};
  for (const Case &c : cases) {
    ASSERT_TRUE(a.Insert({}, u"L3"_s, {}, {}, {}, 0, 0, 0, 0, 0, c.type));
    EXPECT_EQ(a.RecDocFilename(), QString::fromUtf16(c.file));
  }
}

TEST_F(ProviderTest, Blacklist) {
  TBlacklistProvider b(db_);
  ASSERT_TRUE(b.InsertNew(u"+49301234"_s, u"Wunsch des Empfängers"_s));
  const int id = b.RecId();
  // The reason text looks like SQL but is stored literally, and RecSperrGrund reads it back
  // unchanged.
  ASSERT_TRUE(b.InsertNew(u"spam@example.com"_s, u"x' OR '1'='1"_s));
  EXPECT_EQ(b.RecSperrGrund(), u"x' OR '1'='1"_s);
  EXPECT_TRUE(b.Update(id, u"+49301235"_s, u"geändert"_s));
  ASSERT_TRUE(b.SelectAll());
  EXPECT_EQ(b.RecordCount(), 2);
  // Comparing the number column ignores case, so the upper-case address finds the stored
  // lower-case one.
  ASSERT_TRUE(b.SelectRecords(u"*"_s, u"BlFax=?"_s, {}, {u"SPAM@EXAMPLE.COM"_s}));
  EXPECT_EQ(b.RecSperrNummer(), u"spam@example.com"_s);
  ASSERT_TRUE(b.Find(id));
  EXPECT_EQ(b.RecSperrNummer(), u"+49301235"_s);
  EXPECT_EQ(b.RecSperrGrund(), u"geändert"_s);
}

// AsString joins the ids with single spaces, and an empty list gives an empty string. Put
// overwrites by zero-based index.
TEST(RecIdList, AsString) {
  TRecIdList list;
  EXPECT_EQ(list.AsString(), u""_s);
  list.Add(3);
  list.Add(17);
  list.Add(42);
  EXPECT_EQ(list.AsString(), u"3 17 42"_s);
  list.Put(1, -5);
  EXPECT_EQ(list.Get(1), -5);
  EXPECT_EQ(list.AsString(), u"3 -5 42"_s);
}

namespace {
// Keeps every log line as "level message" so the test can check what was written.
class RecordingLog : public TLogObj {
 public:
  RecordingLog() : TLogObj(9) {}
  QStringList lines;

 protected:
  void WriteLog(int level, const QString &message) override {
    lines << u"%1 %2"_s.arg(level).arg(message);
  }
};
}  // namespace

// Each failure writes two lines at level 3: first the statement, then the error text.
TEST_F(ProviderTest, FailuresAreLoggedTwiceAtLevel3) {
  RecordingLog log;
  // The recorder lives on the stack, so it is taken out of slot 4 again before the test ends.
  // Otherwise the slot would point at a destroyed object.
  SetLogSlot(4, &log);
  TBlacklistProvider b(db_);
  EXPECT_THROW(b.CountRecords(u"NoSuchColumn=?"_s, {1}), EDatabaseError);
  EXPECT_THROW(b.Select(u"select nonsense"_s), EDatabaseError);
  SetLogSlot(4, nullptr);
  ASSERT_EQ(log.lines.size(), 4);
  EXPECT_EQ(
      log.lines[0],
      u"3 TDBDataprovider.CountRecords: select count(*) from QZPBLIST WHERE NoSuchColumn=?"_s);
  EXPECT_TRUE(log.lines[1].startsWith(u"3 TDBDataprovider.CountRecords: "_s));
  EXPECT_TRUE(log.lines[1].contains(u"NoSuchColumn"_s));
  EXPECT_EQ(log.lines[2], u"3 TDBDataprovider.Select: select nonsense"_s);
  EXPECT_TRUE(log.lines[3].startsWith(u"3 TDBDataprovider.Select: "_s));
}

namespace {

// How the second job reaches the table while the list provider lives on.
enum class Writer { SameProvider, OtherProvider, OtherConnection, OtherProcess };
// What the list provider does between its two list queries.
enum class Touch { LocateAndUpdateStatus, FindByJobIdAndSetJobStatus, CountOnly, Nothing };

}  // namespace

// A provider that lives long, positions and changes single rows, sees the
// rows added meanwhile when it runs its list query again, as a fresh one does.
TEST_F(ProviderTest, LongLivedProviderListsNewRows) {
  struct Case {
    Writer writer;
    Touch touch;
    bool filtered;
  };
  // Every writer, every touch, with and without filter: 4 × 4 × 2 = 32 cases.
  std::vector<Case> cases;
  for (Writer w :
       {Writer::SameProvider, Writer::OtherProvider, Writer::OtherConnection, Writer::OtherProcess})
    for (Touch t : {Touch::LocateAndUpdateStatus, Touch::FindByJobIdAndSetJobStatus,
                    Touch::CountOnly, Touch::Nothing})
      for (bool f : {false, true}) cases.push_back({w, t, f});
  // A second connection to the same file, used by the OtherConnection writer.
  const QString otherName = UniqueConnectionName(u"other"_s);
  QSqlDatabase other = DefaultDialect().OpenNew(file_.Path(), otherName, false);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "writer " << int(c.writer) << ", touch " << int(c.touch)
                                    << ", filtered " << c.filtered);
    // Each case starts on an empty table with a new list provider p.
    dbtest::ExecOrFail(db_, u"delete from QZPAUFTRAG"_s);
    TAuftragProvider p(db_);
    // Adds one row through the writer this case names and reports whether that worked.
    auto insert = [&](const QString &jobNr) {
      auto add = [&](TAuftragProvider &to) {
        return to.Insert(jobNr, jobNr, {}, u"x"_s, {}, 1, 1, 1, 6, 0, 0);
      };
      bool ok = false;
      switch (c.writer) {
        case Writer::SameProvider:
          ok = add(p);
          break;
        case Writer::OtherProvider: {
          TAuftragProvider q(db_);
          ok = add(q);
          break;
        }
        case Writer::OtherConnection: {
          TAuftragProvider q(other);
          ok = add(q);
          break;
        }
        case Writer::OtherProcess:
          // An external sqlite3 process first loads the collation library named by the build, then
          // inserts with only four columns set.
          dbtest::RunSqlite3(
              {u"-cmd"_s, u".load %1"_s.arg(QStringLiteral(MEROWIN_SQLITE_COLLATION)), file_.Path(),
               u"insert into QZPAUFTRAG (AuJobNr, AuTitel, AuFreiFeld, AuVerwModus) "
               u"values ('%1', '%1', 'x', 0)"_s.arg(jobNr)},
              &ok);
          break;
      }
      return ok;
    };
    // The filtered list binds "%J%" twice, matching the J in both the job number and the title.
    const QString list =
        c.filtered ? u"select AuId, AuVerwModus from QZPAUFTRAG where (AuJobNr like ?) or "
                     u"(AuTitel like ?) order by AuId ASC"_s
                   : u"select AuId, AuVerwModus from QZPAUFTRAG order by AuId ASC"_s;
    const QVariantList values = c.filtered ? QVariantList{u"%J%"_s, u"%J%"_s} : QVariantList{};
    // Job numbers are unique per case, for example J1a and J1b for n = 1.
    const QString first = u"J%1a"_s.arg(++n), second = u"J%1b"_s.arg(n);

    ASSERT_TRUE(insert(first));
    p.Select(list, values);
    ASSERT_EQ(p.RecordCount(), 1);
    // Column 0 of the list query is AuId.
    const int id = p.Table().Value(0).toInt();
    switch (c.touch) {
      case Touch::LocateAndUpdateStatus:
        ASSERT_TRUE(p.Locate(id));
        EXPECT_EQ(p.RecJobId(), first);
        ASSERT_TRUE(p.UpdateStatus(p.RecId(), 3, QDateTime(), 1, 1));
        break;
      case Touch::FindByJobIdAndSetJobStatus:
        ASSERT_TRUE(p.FindByJobId(first));
        ASSERT_TRUE(p.SetJobStatus(p.RecId(), 4));
        break;
      case Touch::CountOnly:
        EXPECT_EQ(p.CountRecords(), 1);
        break;
      case Touch::Nothing:
        break;
    }
    // After the touch a second row arrives. p runs its list query again, and a fresh provider
    // serves as the baseline: both must list 2 rows.
    ASSERT_TRUE(insert(second));
    p.Select(list, values);
    TAuftragProvider fresh(db_);
    fresh.Select(list, values);
    EXPECT_EQ(fresh.RecordCount(), 2);
    EXPECT_EQ(p.RecordCount(), 2);
  }
  // The test's own handle to the connection is dropped before RemoveConnection removes it.
  other = QSqlDatabase();
  RemoveConnection(otherName);
}

// Locate on a row of a list query (only some columns) reads the whole row,
// so the row's other columns can be asked for.
TEST_F(ProviderTest, LocateOnAListRowReadsTheWholeRow) {
  TAuftragProvider p(db_);
  ASSERT_TRUE(p.Insert(u"J1"_s, u"L1"_s, {}, u"Name"_s, {}, 2, 3, 4, 6, 0, 0));
  const int id = p.RecId();
  // The list query selects only AuId and AuVerwModus.
  p.Select(u"select AuId, AuVerwModus from QZPAUFTRAG"_s);
  ASSERT_EQ(p.RecordCount(), 1);
  // Locate reads the whole row, so job number and pages are readable even though the list query
  // left them out.
  ASSERT_TRUE(p.Locate(id));
  EXPECT_EQ(p.RecJobId(), u"J1"_s);
  EXPECT_EQ(p.RecStatus(), 6);
  EXPECT_EQ(p.RecSeiten(), 2);
}
