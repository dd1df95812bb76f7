// Reading the transmission journal: the field split, the result codes, the
// send time, the address-book look-up with its limit of misses in a row,
// texts kept whole, and an abort that keeps what was read.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include "core/db/TableProviders.h"
#include "foundation/Status.h"
#include "foundation/tests/IniTestTools.h"
#include "jobs/JournalFile.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

namespace {

// One journal line in Windows-1252 from its fields, NUL between them.
QByteArray Line(std::initializer_list<QByteArray> fields) {
  // NUL goes only between fields, so a one-field line has none, and every line ends in CRLF.
  QByteArray out;
  bool first = true;
  for (const QByteArray &f : fields) {
    if (!first) out.append('\0');
    out.append(f);
    first = false;
  }
  return out + "\r\n";
}

// A literal with its NULs.
template <std::size_t N>
QByteArray B(const char (&s)[N]) {
  // N - 1 drops only the literal's terminating NUL and keeps the inner ones, which a const char*
  // constructor would cut at.
  return QByteArray(s, qsizetype(N - 1));
}

QString WriteSpr(const QByteArray &bytes) {
  // The raw bytes are written unchanged to J1.spr, and the path is returned for LoadJournalFile.
  const QString path = initest::FreshDir(u"spr"_s) + u"/J1.spr"_s;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

struct TRow {
  int KdId;
  QString Recipient;
  QString Name;
  QString Remote;
  int Code;
  QString SendTime;  // ISO, empty for none
  int Duration;
};

struct Case {
  const char *name;
  QByteArray file;
  QMap<int, QString> book;  // record id -> name found
  QList<TRow> rows;
};

TJournalLookup MapLookup(const QMap<int, QString> &book, int *calls) {
  // Every call is counted through the shared pointer, misses included, so tests see where look-ups
  // stop. An id not in the book returns false and leaves name untouched.
  return [book, calls](std::int32_t id, QString &name) {
    ++*calls;
    if (!book.contains(id)) return false;
    name = book.value(id);
    return true;
  };
}

QList<TRow> RowsOf(const TClientDataSet &ds) {
  QList<TRow> out;
  for (int i = 0; i < ds.Records.size(); ++i) {
    // A null send time becomes an empty string, so lines without a usable date compare equal to an
    // empty expected value.
    const QVariant t = JournalValue(ds, i, jfPrSendDateTime);
    out.append(
        {JournalValue(ds, i, jfPrKdId).toInt(), JournalValue(ds, i, jfPrRecipient).toString(),
         JournalValue(ds, i, jfPrKundenName).toString(),
         JournalValue(ds, i, jfPrRemoteId).toString(), JournalValue(ds, i, jfPrResultCode).toInt(),
         t.isNull() ? QString() : t.toDateTime().toString(u"yyyy-MM-ddTHH:mm:ss"_s),
         JournalValue(ds, i, jfPrDuration).toInt()});
  }
  return out;
}

QByteArray TwentyMissesThenFound() {
  QByteArray out;
  // Twenty lines have id 00000100, which is not in the book, followed by one with id 2A, which is
  // 42 and is in it.
  for (int i = 0; i < 20; ++i) out += Line({"0301" + QByteArray::number(i), "00000100", "OK: 1"});
  out += Line({"0302", "0000002A", "OK: 2"});
  return out;
}

}  // namespace

TEST(JournalFile, LoadTable) {
  const QMap<int, QString> erika = {{42, u"Muster, Erika"_s}};
  // 50 letters plus @x.de.net make 59 characters. With the extra x, the 60-character address must
  // come back whole.
  const QString l60 = u"abcdefghij"_s.repeated(5) + u"@x.de.net"_s;  // 59 + 1
  const QString mail60 = l60 + u"x"_s;
  // The year argument fills dates written without one, and two-digit years gain their century. An
  // impossible day leaves the time empty, and a non-numeric duration reads 0. On a miss, the name
  // column keeps the raw second field. The remote id keeps the space that follows "OK:".
  const Case cases[] = {
      {"found",
       Line({"+49 30 1234", "0000002A", "OK: 4711", "", "31.12.19", "23:59:59", "17"}),
       erika,
       {{42, u"+49 30 1234"_s, u"Muster, Erika"_s, u" 4711"_s, 1, u"2019-12-31T23:59:59"_s, 17}}},
      {"not found",
       Line({"+49 30 1234", "0000002A", "OK: 4711", "", "31.12.19", "23:59:59", "x"}),
       {},
       {{0, u"+49 30 1234"_s, u"0000002A"_s, u" 4711"_s, 1, u"2019-12-31T23:59:59"_s, 0}}},
      {"busy and lower-case ok",
       Line({"1", "", "* Busy *", "", "1.2.20", "1:2:3"}) + Line({"2", "", "ok: 1"}),
       {},
       {{0, u"1"_s, u""_s, u""_s, 2, u"2020-02-01T01:02:03"_s, 0},
        {0, u"2"_s, u""_s, u" 1"_s, 0, u""_s, 0}}},
      {"date without year, impossible date",
       Line({"1", "", "* Voice *", "", "31.12", "08:00:00"}) +
           Line({"2", "", "* Voice *", "", "31.02.19", "08:00:00"}) +
           Line({"3", "", "* Voice *", "", "01.01.2019", "08:00:00"}),
       {},
       {{0, u"1"_s, u""_s, u""_s, 4, u"2018-12-31T08:00:00"_s, 0},
        {0, u"2"_s, u""_s, u""_s, 4, u""_s, 0},
        {0, u"3"_s, u""_s, u""_s, 4, u"2019-01-01T08:00:00"_s, 0}}},
      {"NULs and blanks", B("\0\0  \0 \0\r\n") + Line({"  ", "1"}), {}, {}},
      {"empty file", QByteArray(), {}, {}},
      {"German 7-bit letters in the name only",
       Line({"a{b}@x.de", "M\\ller", "* Send-Fail *"}) + Line({"3", "", "Sendung l{uft"}),
       {},
       {{0, u"a{b}@x.de"_s, u"MÖller"_s, u""_s, 8, u""_s, 0},
        {0, u"3"_s, u""_s, u""_s, 11, u""_s, 0}}},
      {"quoted NUL stays in the field",
       Line({B("\"Fax\0Zentrale\""), "", B("OK: \"A\0:B\"")}),
       {},
       {{0, u"\"Fax"_s + QChar(0) + u"Zentrale\""_s, u""_s, u" \"A"_s + QChar(0) + u":B\""_s, 1,
         u""_s, 0}}},
      {"long address kept whole",
       Line({l60.toLatin1() + "x", "0000002A", "* No Answer *"}),
       erika,
       {{42, mail60, u"Muster, Erika"_s, u""_s, 3, u""_s, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TClientDataSet ds;
    int calls = 0;
    // Nine field definitions are expected in every case, even for an empty file.
    LoadJournalFile(ds, WriteSpr(c.file), 2018, MapLookup(c.book, &calls), 0);
    ASSERT_EQ(ds.FieldDefs.size(), 9);
    const QList<TRow> rows = RowsOf(ds);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (int i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      // jfPrId counts from 1 in line order, and jfPrAuId reads 0 here in every case.
      EXPECT_EQ(JournalValue(ds, i, jfPrId).toInt(), i + 1);
      EXPECT_EQ(JournalValue(ds, i, jfPrAuId).toInt(), 0);
      EXPECT_EQ(rows[i].KdId, c.rows[i].KdId);
      EXPECT_EQ(rows[i].Recipient, c.rows[i].Recipient);
      EXPECT_EQ(rows[i].Name, c.rows[i].Name);
      EXPECT_EQ(rows[i].Remote, c.rows[i].Remote);
      EXPECT_EQ(rows[i].Code, c.rows[i].Code);
      EXPECT_EQ(rows[i].SendTime, c.rows[i].SendTime);
      EXPECT_EQ(rows[i].Duration, c.rows[i].Duration);
    }
  }
}

TEST(JournalFile, TwentyMissesInARowEndTheLookUps) {
  TClientDataSet ds;
  int calls = 0;
  LoadJournalFile(ds, WriteSpr(TwentyMissesThenFound()), 2019,
                  MapLookup({{42, u"Muster, Erika"_s}}, &calls), 0);
  // All 21 lines load, but only the 20 misses were looked up. The last line's id 2A is never
  // tried, so it keeps KdId 0 and its raw id as name.
  ASSERT_EQ(ds.Records.size(), 21);
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(JournalValue(ds, 20, jfPrKdId).toInt(), 0);
  EXPECT_EQ(JournalValue(ds, 20, jfPrKundenName).toString(), u"0000002A"_s);
}

TEST(JournalFile, AFoundRecipientResetsTheMisses) {
  QByteArray file;
  // Here 19 misses, a hit, 19 more misses and another hit never make twenty in a row. So all 40
  // lines are looked up, and the last finds 42.
  for (int i = 0; i < 19; ++i) file += Line({"1", "FF", "OK: 1"});
  file += Line({"2", "2A", "OK: 1"});
  for (int i = 0; i < 19; ++i) file += Line({"3", "FF", "OK: 1"});
  file += Line({"4", "2A", "OK: 1"});
  TClientDataSet ds;
  int calls = 0;
  LoadJournalFile(ds, WriteSpr(file), 2019, MapLookup({{42, u"N, V"_s}}, &calls), 0);
  EXPECT_EQ(calls, 40);
  EXPECT_EQ(JournalValue(ds, 39, jfPrKdId).toInt(), 42);
}

TEST(JournalFile, LookUpThatRaisesCountsAsMiss) {
  TClientDataSet ds;
  // A throwing look-up counts as a miss: the line still loads, with KdId 0 and the raw id field as
  // its name.
  LoadJournalFile(
      ds, WriteSpr(Line({"1", "2A", "OK: 1"})), 2019,
      [](std::int32_t, QString &) -> bool { throw std::runtime_error("gone"); }, 0);
  ASSERT_EQ(ds.Records.size(), 1);
  EXPECT_EQ(JournalValue(ds, 0, jfPrKdId).toInt(), 0);
  EXPECT_EQ(JournalValue(ds, 0, jfPrKundenName).toString(), u"2A"_s);
}

TEST(JournalFile, MissingFileRaises) {
  TClientDataSet ds;
  EXPECT_THROW(LoadJournalFile(ds, initest::FreshDir(u"none"_s) + u"/x.spr"_s, 2019, {}, 0),
               EInOutError);
}

TEST(JournalFile, RecordIdAndNameRules) {
  // Ids are read as hexadecimal in either case, and non-hex or empty text gives 0.
  EXPECT_EQ(JournalRecId(u"0000002A"_s), 42);
  EXPECT_EQ(JournalRecId(u"2a"_s), 42);
  EXPECT_EQ(JournalRecId(u"M\u00d6ller"_s), 0);
  EXPECT_EQ(JournalRecId(u""_s), 0);
  // An empty first name still leaves the comma and space, while an empty surname gives just the
  // first name.
  EXPECT_EQ(JournalRecipientName(u"Muster"_s, u"Erika"_s), u"Muster, Erika"_s);
  EXPECT_EQ(JournalRecipientName(u""_s, u"Erika"_s), u"Erika"_s);
  EXPECT_EQ(JournalRecipientName(u"Muster"_s, u""_s), u"Muster, "_s);
}

namespace {
// A status window that reports an abort once its position has been set.
class AbortingStatus : public IStatus {
 public:
  int positions = 0;
  void SetTitle(const QString &) override {}
  void SetMessage(const QString &) override {}
  void InitProgress(int, int) override {}
  void InitAbort(bool, TStatusAbortHandler) override {}
  void IncProgress(int) override {}
  void SetProgress(int) override { ++positions; }
  // An abort is reported from the first SetProgress on.
  bool Aborted() override { return positions > 0; }
  void SetLanguage(int) override {}
  void SetTopMost() override {}
  void Show() override {}
  void Close() override {}
  void Free() override {}
};
}  // namespace

TEST(JournalFile, AbortAfterAHundredLinesKeepsThem) {
  QByteArray file;
  for (int i = 0; i < 250; ++i) file += Line({QByteArray::number(i + 1), "", "OK: 1"});
  AbortingStatus status;
  StatusFactory = [&status]() -> IStatus * { return &status; };
  TClientDataSet ds;
  LoadJournalFile(ds, WriteSpr(file), 2019, {}, 0);
  StatusFactory = nullptr;
  EXPECT_EQ(status.positions, 1);
  ASSERT_EQ(ds.Records.size(), 100);
  EXPECT_EQ(JournalValue(ds, 99, jfPrRecipient).toString(), u"100"_s);
}

namespace {
// A status window that counts how often one is made and keeps its range.
class CountingStatus : public AbortingStatus {
 public:
  static inline int made = 0;
  static inline int lastMax = -1;
  // The range maximum is kept so the test can compare it with the file's size.
  void InitProgress(int, int max) override { lastMax = max; }
  void SetProgress(int) override {}
  bool Aborted() override { return false; }
};
}  // namespace

// The status window shows progress and takes an abort every 100 lines: a
// shorter journal loads without one (nothing to show, nothing to abort), a
// longer one gets it with the range of the file's size.
TEST(JournalFile, StatusWindowOnlyWhereItCanShowProgress) {
  const struct {
    int lines;
    int windows;
  } cases[] = {{4, 0}, {99, 0}, {100, 1}, {250, 1}};
  for (const auto &c : cases) {
    QByteArray file;
    for (int i = 0; i < c.lines; ++i) file += Line({QByteArray::number(i + 1), "", "OK: 1"});
    CountingStatus::made = 0;
    CountingStatus::lastMax = -1;
    CountingStatus status;
    StatusFactory = [&status]() -> IStatus * {
      ++CountingStatus::made;
      return &status;
    };
    TClientDataSet ds;
    LoadJournalFile(ds, WriteSpr(file), 2019, {}, 0);
    StatusFactory = nullptr;
    EXPECT_EQ(CountingStatus::made, c.windows) << c.lines << " lines";
    EXPECT_EQ(ds.Records.size(), c.lines);
    if (c.windows) {
      // One-, two- and three-digit lines are 10, 11 and 12 bytes, so 100 lines make 9*10 + 90*11 +
      // 12 = 1092 bytes. The expected maximum is then 1092 / 128 * 128 = 1024.
      EXPECT_EQ(CountingStatus::lastMax, file.size() / 128 * 128) << c.lines;
    }
  }
}

// The real client database is used so that ProviderLookup goes through TEmpfaengerProvider.
class JournalLookUp : public jobstest::MainDataFixture {};

TEST_F(JournalLookUp, ProviderFindsRecipientByKey) {
  ASSERT_TRUE(OpenDatabase());
  TEmpfaengerProvider p(MainData->QZPConnection());
  TEmpfaengerProvider::TTexts texts;
  std::int32_t id = 0;
  // 42 recipients are inserted and the last one's id is kept for the journal, which writes it in
  // hex. The second line's 7FFFFF must find nothing.
  for (int i = 0; i < 42; ++i) {
    texts[6] = i == 41 ? u"Muster"_s : u"N%1"_s.arg(i);
    texts[7] = u"Erika"_s;
    ASSERT_TRUE(p.Insert(1, texts));
    id = p.RecId();
  }
  QByteArray file =
      Line({"+49 1", QByteArray::number(id, 16), "OK: 4711"}) + Line({"+49 2", "7FFFFF", "OK: 1"});
  TClientDataSet ds;
  LoadJournalFile(ds, WriteSpr(file), 2019, ProviderLookup(p), 0);
  ASSERT_EQ(ds.Records.size(), 2);
  EXPECT_EQ(JournalValue(ds, 0, jfPrKdId).toInt(), id);
  EXPECT_EQ(JournalValue(ds, 0, jfPrKundenName).toString(), u"Muster, Erika"_s);
  EXPECT_EQ(JournalValue(ds, 1, jfPrKdId).toInt(), 0);
}
