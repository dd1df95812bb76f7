// The import run without the wizard: classification of addresses, every
// stored value of a CSV import, the test run, the one transaction (an error
// or an abort stores nothing), the status window from 100 records on, and
// the rows the wizard edits with their filter storage.
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QSqlRecord>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/Status.h"
#include "jobs/ImportRun.h"
#include "jobs/import/DelimiterTable.h"
#include "jobs/import/Filter.h"
#include "jobs/tests/ImportTestTools.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

namespace {

// A source of rows held in memory; its count may be unknown.
class TRowSource final : public TRecordSource {
 public:
  // Drives RunImport directly, with in-memory or CSV sources, against the main database of
  // MainDataFixture, and reads results back from QZPKUNDEN and QZPGRUPPEN. TRowSource serves fixed
  // string rows and can hide its count; TCountingStatus is what StatusFactory returns, counting
  // windows made and reporting an abort after a step limit. Assign maps target fields of the built
  // assignment rows to source column names. A null target gives a test run, a target with id 0 and
  // a title creates its group, and a nonzero id fills an existing group. Further tests cover
  // classification, condition-row normalising and the filter file round trip.
  TRowSource(const QStringList &names, QList<QStringList> rows, bool countKnown = true)
      : rows_(std::move(rows)), known_(countKnown) {
    // Every column is a string field of width 255.
    for (const QString &n : names) fields_.append({n, ftString, 255});
  }
  void Open() override { active_ = true; }
  void Close() override { active_ = false; }
  bool Active() const override { return active_; }
  int FieldCount() const override { return fields_.size(); }
  const TSourceField &Field(int i) const override { return fields_.at(i); }
  // First resets the cursor to row 0 and tells whether any row exists; Next and Eof compare with
  // the row count, so an empty source is at its end at once.
  bool First() override { return (current_ = 0) < rows_.size(); }
  bool Next() override { return ++current_ < rows_.size(); }
  bool Eof() const override { return current_ >= rows_.size(); }
  // With countKnown false the count reads kRecordCountUnknown, and the run has to read on until
  // Eof.
  qint64 RecordCount() const override { return known_ ? rows_.size() : kRecordCountUnknown; }
  // QStringList::value gives an empty string for a column beyond the row.
  QVariant Value(int f) const override { return rows_.at(current_).value(f); }

 private:
  QVector<TSourceField> fields_;
  QList<QStringList> rows_;
  bool known_;
  bool active_ = false;
  int current_ = 0;
};

// A status window that counts steps and reports an abort once Limit steps
// were made (never with a negative limit).
class TCountingStatus final : public IStatus {
 public:
  // Made counts every construction across instances, so a test can see how many status windows a
  // run opened; tests reset it before each run.
  explicit TCountingStatus(int limit) : Limit(limit) { ++Made; }
  void SetTitle(const QString &) override {}
  void SetMessage(const QString &) override {}
  // Max keeps the last maximum passed and is shared by all instances.
  void InitProgress(int, int max) override { Max = max; }
  void InitAbort(bool, TStatusAbortHandler) override {}
  void IncProgress(int step) override { Steps += step; }
  void SetProgress(int) override {}
  // True once the summed steps reach Limit, so Limit 50 aborts after 50 steps; a negative Limit
  // never aborts.
  bool Aborted() override { return Limit >= 0 && Steps >= Limit; }
  void SetLanguage(int) override {}
  void SetTopMost() override {}
  void Show() override {}
  void Close() override {}
  // Free deletes the object, so whoever calls it must not touch the instance afterwards.
  void Free() override { delete this; }
  int Limit;
  int Steps = 0;
  static inline int Made = 0;
  static inline int Max = 0;
};

// Sets SourceColumn on each built row whose Target equals a pair's target; a target that no row
// has is ignored without notice.
TImportAssignments Assign(const QList<QPair<QString, QString>> &pairs) {
  TImportAssignments rows = BuildAssignmentRows(nullptr);
  for (auto &row : rows)
    for (const auto &[target, source] : pairs)
      if (row.Target == target) row.SourceColumn = source;
  return rows;
}

class ImportRun : public jobstest::MainDataFixture {
 protected:
  // German is the current language because most messages compared below are German; the window
  // counter starts at 0.
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    CurrentLanguage = kLangGerman;
    TCountingStatus::Made = 0;
  }
  void TearDown() override {
    // Clears StatusFactory so a counting factory does not carry over into the next test.
    StatusFactory = nullptr;
    MainDataFixture::TearDown();
  }
  QSqlDatabase &Db() { return MainData->QZPConnection(); }
  // Returns the first column of the first row as int, or -1 when no row comes back; a failing
  // query is also an expectation failure.
  int Count(const QString &sql) {
    QSqlQuery q(Db());
    EXPECT_TRUE(q.exec(sql));
    return q.next() ? q.value(0).toInt() : -1;
  }
  // Id 0 with a title: the run creates a group of that title.
  TImportTarget NewGroup(const QString &name) { return {Db(), 0, name}; }
  // Each stored row as its columns joined by "|", in insert order.
  QStringList Stored(std::int32_t group, const QString &columns) {
    // NULL columns turn into empty strings through toString, so an empty field shows as nothing
    // between two bars.
    QSqlQuery q(Db());
    EXPECT_TRUE(q.exec(
        u"SELECT %1 FROM QZPKUNDEN WHERE KdGrId=%2 ORDER BY KdId"_s.arg(columns).arg(group)));
    QStringList rows;
    while (q.next()) {
      QStringList r;
      for (int i = 0; i < q.record().count(); ++i) r << q.value(i).toString();
      rows << r.join(u'|');
    }
    return rows;
  }
};

// Each case fills slots of TImportTexts (0 fax, 1 SMS, 2 mail, 3 phone, 7 name, 9 street, 11
// postcode, 12 town) and checks the five class flags and the fax slot afterwards. Classification
// rewrites that slot to digits with a leading plus kept: "+49 (30) 123-45 67" becomes
// "+49301234567". Postal needs name, street, postcode and town together.
TEST_F(ImportRun, ClassificationFollowsTheRules) {
  struct Case {
    const char *name;
    QString fax, sms, mail, phone, name_, street, plz, ort;
    bool fax_, sms_, mail_, phone_, postal_;
    QString storedFax;
  };
  const Case cases[] = {
      {"formatted fax",
       u"+49 (30) 123-45 67"_s,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       true,
       false,
       false,
       false,
       false,
       u"+49301234567"_s},
      {"five digits",
       u"12345"_s,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       false,
       false,
       false,
       false,
       false,
       u"12345"_s},
      {"0900",
       u"0900 123456"_s,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       false,
       false,
       false,
       false,
       false,
       u"0900123456"_s},
      {"+49900",
       u"+49 900 123456"_s,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       false,
       false,
       false,
       false,
       false,
       u"+49900123456"_s},
      {"0049 900",
       u"0049 900 123456"_s,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       false,
       false,
       false,
       false,
       false,
       u"0049900123456"_s},
      {"name and address",
       {},
       {},
       u"Name <a@b.de>"_s,
       {},
       {},
       {},
       {},
       {},
       false,
       false,
       true,
       false,
       false,
       {}},
      {"bad address", {}, {}, u"a@b"_s, {}, {}, {}, {}, {}, false, false, false, false, false, {}},
      {"fax and mail",
       u"030 1234567"_s,
       {},
       u"x@y.de"_s,
       {},
       {},
       {},
       {},
       {},
       true,
       false,
       true,
       false,
       false,
       u"0301234567"_s},
      {"mobile and phone",
       {},
       u"0170 1234567"_s,
       {},
       u"089/123456"_s,
       {},
       {},
       {},
       {},
       false,
       true,
       false,
       true,
       false,
       {}},
      {"postal",
       {},
       {},
       {},
       {},
       u"Müller"_s,
       u"Weg 1"_s,
       u"12345"_s,
       u"Ort"_s,
       false,
       false,
       false,
       false,
       true,
       {}},
      {"postal without town",
       {},
       {},
       {},
       {},
       u"Müller"_s,
       u"Weg 1"_s,
       u"12345"_s,
       {},
       false,
       false,
       false,
       false,
       false,
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TImportTexts t;
    t[0] = c.fax;
    t[1] = c.sms;
    t[2] = c.mail;
    t[3] = c.phone;
    t[7] = c.name_;
    t[9] = c.street;
    t[11] = c.plz;
    t[12] = c.ort;
    const TImportClass k = ClassifyImportRecord(t);
    EXPECT_EQ(k.Fax, c.fax_);
    EXPECT_EQ(k.SMS, c.sms_);
    EXPECT_EQ(k.Mail, c.mail_);
    EXPECT_EQ(k.Phone, c.phone_);
    EXPECT_EQ(k.Postal, c.postal_);
    // The fax is reduced to digits even when it is refused, as in the five-digit and 0900 cases.
    EXPECT_EQ(t[0], c.storedFax);
    EXPECT_EQ(t[2], c.mail);  // e-mail texts are kept whole
  }
}

TEST_F(ImportRun, CsvWithUmlautsAndAMultiLineCellIsStoredValueByValue) {
  TDelimiterTable csv;
  // A semicolon-delimited file with a header line and quote-trimmed cells.
  csv.Filename = QStringLiteral(MEROWIN_TEST_DATA "/ImportKunden.csv");
  csv.Delimiter = u';';
  csv.TrimChar = u'"';
  csv.HeaderLine = 1;
  csv.FirstDataLine = 2;
  csv.Open();
  const TImportAssignments rows = Assign({{u"KdFax"_s, u"Fax"_s},
                                          {u"KdeMail"_s, u"eMail"_s},
                                          {u"KdName"_s, u"Name"_s},
                                          {u"KdVorname"_s, u"Vorname"_s},
                                          {u"KdStrasse"_s, u"Straße"_s},
                                          {u"KdPLZ"_s, u"PLZ"_s},
                                          {u"KdOrt"_s, u"Ort"_s},
                                          {u"Feld1"_s, u"Notiz"_s}});
  const TImportTarget target = NewGroup(u"Kunden Süd"_s);
  // Of four records, one counts as fax and postal and one as mail, so these two are stored and the
  // other two count as unusable; a record may add to several class counters.
  const TImportCounters c = RunImport(csv, rows, {}, &target, kLangGerman);
  EXPECT_EQ(c.Records, 4);
  EXPECT_EQ(c.Processed, 4);
  EXPECT_EQ(c.Fax, 1);
  EXPECT_EQ(c.Mail, 1);
  EXPECT_EQ(c.Postal, 1);
  EXPECT_EQ(c.Unusable, 2);
  ASSERT_GT(c.GroupId, 0);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPGRUPPEN WHERE GpTitel='Kunden Süd'"_s), 1);
  // The mail keeps its display name, and unassigned columns such as Feld2 stay empty.
  EXPECT_EQ(Stored(c.GroupId,
                   u"KdFax,KdSMS,KdeMail,KdTelefon,KdNr,KdName,KdVorname,KdSTRASSE,KdPLZ,KdOrt,"
                   u"Feld1,Feld2"_s),
            QStringList({u"+49301234567|||||Müller|Jürgen|Hauptstraße 1|37073|Göttingen|"
                         u"Erste Zeile\nZweite Zeile|"_s,
                         u"||Zoë Weiß <zoe@example.org>|||Weiß|Zoë||||Ärger|"_s}));
  // The result lines are joined with "\r", with a blank line after the heading.
  EXPECT_EQ(ImportResultMessage(c, false, kLangGerman),
            u"Importergebnis:\r\r4 von 4 Sätzen bearbeitet\r1 gültige Faxnummern gefunden\r"
            u"0 gültige SMS-Nummern gefunden\r1 gültige eMail Adressen gefunden\r"
            u"0 gültige Telefonnummern gefunden\r1 gültige Postanschriften gefunden\r"
            u"2 Sätze unbrauchbar"_s);
}

TEST_F(ImportRun, ATestRunWritesNothing) {
  TRowSource src({u"Fax"_s}, {{u"030 1234567"_s}, {u"040 7654321"_s}});
  src.Open();
  const int groups = Count(u"SELECT COUNT(*) FROM QZPGRUPPEN"_s);
  // A null target makes a test run: records are classified and counted, but neither customers nor
  // a group are written, and the message starts with the test-run heading.
  const TImportCounters c =
      RunImport(src, Assign({{u"KdFax"_s, u"Fax"_s}}), {}, nullptr, kLangGerman);
  EXPECT_EQ(c.Fax, 2);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPKUNDEN"_s), 0);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPGRUPPEN"_s), groups);
  EXPECT_TRUE(ImportResultMessage(c, true, kLangEnglish).startsWith(u"Testresult:\r\r2 of 2"_s));
}

TEST_F(ImportRun, AMissingColumnOrConditionFieldStoresNothing) {
  TRowSource src({u"Fax"_s}, {{u"030 1234567"_s}});
  src.Open();
  struct Case {
    const char *name;
    TImportAssignments rows;
    TImportConditions conditions;
    QString message;
  };
  // A source column or a condition field the source lacks raises EImportRunError, and neither
  // customers nor the new group remain afterwards.
  const Case cases[] = {
      {"column", Assign({{u"KdFax"_s, u"Telefax"_s}}), {}, u"Feld \"Telefax\" nicht gefunden"_s},
      {"condition",
       Assign({{u"KdFax"_s, u"Fax"_s}}),
       {{u"Ort"_s, u"="_s, u"Berlin"_s}},
       u"Feld \"Ort\" nicht gefunden"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TImportTarget target = NewGroup(u"Neu"_s);
    try {
      RunImport(src, c.rows, c.conditions, &target, kLangGerman);
      ADD_FAILURE() << "no error";
    } catch (const EImportRunError &e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPKUNDEN"_s), 0);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPGRUPPEN WHERE GpTitel='Neu'"_s), 0);
  }
}

TEST_F(ImportRun, ConditionsSelectRecords) {
  TRowSource src({u"Fax"_s, u"Ort"_s},
                 {{u"030 1234567"_s, u"Berlin"_s}, {u"040 7654321"_s, u"Hamburg"_s}});
  src.Open();
  const TImportTarget target = NewGroup(u"Berlin"_s);
  // The Hamburg record fails the condition and is counted as unusable rather than skipped; the
  // empty last condition row is ignored.
  const TImportCounters c = RunImport(src, Assign({{u"KdFax"_s, u"Fax"_s}}),
                                      {{u"Ort"_s, u"="_s, u"Berlin"_s}, {}}, &target, kLangGerman);
  EXPECT_EQ(c.Fax, 1);
  EXPECT_EQ(c.Unusable, 1);
  EXPECT_EQ(Stored(c.GroupId, u"KdFax"_s), QStringList{u"0301234567"_s});
}

TEST_F(ImportRun, AValueWiderThanItsColumnMakesTheRecordUnusable) {
  // 31 characters is wider than KdName, so that record is counted as unusable and as TooLong, and
  // the message names the source column.
  const QString longName(31, u'x');
  TRowSource src({u"Fax"_s, u"Name"_s},
                 {{u"030 1234567"_s, longName}, {u"040 7654321"_s, u"Kurz"_s}});
  src.Open();
  TImportAssignments rows = Assign({{u"KdFax"_s, u"Fax"_s}, {u"KdName"_s, u"Name"_s}});
  const TImportTarget target = NewGroup(u"Breit"_s);
  const TImportCounters c = RunImport(src, rows, {}, &target, kLangGerman);
  EXPECT_EQ(c.Fax, 1);
  EXPECT_EQ(c.Unusable, 1);
  EXPECT_EQ(c.TooLong, 1);
  EXPECT_EQ(Stored(c.GroupId, u"KdName"_s), QStringList{u"Kurz"_s});
  EXPECT_TRUE(ImportResultMessage(c, false, kLangGerman)
                  .endsWith(u"1 Sätze unbrauchbar\rdavon 1 mit zu langem Wert (Name)"_s));
}

TEST_F(ImportRun, AnAbortAt50Of200StoresNothingAndSaysSo) {
  QList<QStringList> data;
  // 200 records with distinct fax numbers; the counting window aborts after 50 steps.
  for (int i = 0; i < 200; ++i) data << QStringList{u"030 %1"_s.arg(1000000 + i)};
  TRowSource src({u"Fax"_s}, data);
  src.Open();
  StatusFactory = [] { return new TCountingStatus(50); };
  const TImportTarget target = NewGroup(u"Abbruch"_s);
  const TImportCounters c =
      RunImport(src, Assign({{u"KdFax"_s, u"Fax"_s}}), {}, &target, kLangGerman);
  EXPECT_TRUE(c.Aborted);
  // Processed stops at 50 while Records keeps the source count of 200; GroupId 0 and the empty
  // tables show that the whole run, group creation included, was rolled back.
  EXPECT_EQ(c.Processed, 50);
  EXPECT_EQ(c.Records, 200);
  EXPECT_EQ(c.GroupId, 0);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPKUNDEN"_s), 0);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM QZPGRUPPEN WHERE GpTitel='Abbruch'"_s), 0);
  const QString msg = ImportResultMessage(c, false, kLangGerman);
  EXPECT_TRUE(msg.contains(u"50 von 200 Sätzen bearbeitet"_s));
  EXPECT_TRUE(
      msg.endsWith(u"Der Import wurde abgebrochen, es wurden keine Empfänger gespeichert."_s));
}

TEST_F(ImportRun, TheStatusWindowShowsFrom100Records) {
  // Limit -1 never aborts.
  StatusFactory = [] { return new TCountingStatus(-1); };
  struct Case {
    int records;
    bool known;
    int windows;
  };
  // Known counts of 99 and 100 give no window and one window; a source with an unknown count
  // always gets one, here with only 5 records.
  const Case cases[] = {{99, true, 0}, {100, true, 1}, {5, false, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.records);
    QList<QStringList> data;
    for (int i = 0; i < c.records; ++i) data << QStringList{u"030 %1"_s.arg(1000000 + i)};
    TRowSource src({u"Fax"_s}, data, c.known);
    src.Open();
    TCountingStatus::Made = 0;
    // Distinct titles so each case creates its own group.
    const TImportTarget target = {Db(), 0, u"Gruppe %1 %2"_s.arg(c.records).arg(c.known)};
    const TImportCounters r =
        RunImport(src, Assign({{u"KdFax"_s, u"Fax"_s}}), {}, &target, kLangGerman);
    EXPECT_EQ(TCountingStatus::Made, c.windows);
    // A source that cannot count is read to its end all the same.
    EXPECT_EQ(r.Processed, c.records);
    EXPECT_EQ(r.Records, c.records);
    EXPECT_EQ(Stored(r.GroupId, u"KdFax"_s).size(), c.records);
  }
}

TEST_F(ImportRun, AnExistingGroupReceivesTheRecords) {
  TGruppenProvider groups(Db());
  ASSERT_TRUE(groups.InsertNew(u"Alt"_s));
  const std::int32_t id = groups.RecId();
  TRowSource src({u"Mail"_s}, {{u"a@b.de"_s}});
  src.Open();
  // Existing id with no title: both runs add to that group and create no new one, so the same
  // address is stored twice.
  const TImportTarget target = {Db(), id, {}};
  for (int run = 0; run < 2; ++run)
    RunImport(src, Assign({{u"KdeMail"_s, u"Mail"_s}}), {}, &target, kLangGerman);
  EXPECT_EQ(Stored(id, u"KdeMail"_s), QStringList({u"a@b.de"_s, u"a@b.de"_s}));
}

TEST_F(ImportRun, ConditionRowsEndInOneEmptyRow) {
  struct Case {
    const char *name;
    TImportConditions in, out;
  };
  const TImportCondition a{u"Ort"_s, u"="_s, u"Berlin"_s};
  const Case cases[] = {
      {"none", {}, {{}}},
      {"one filled", {a}, {a, {}}},
      {"empty between", {{}, a, {}, {}}, {a, {}}},
      {"empty kept last", {a, {}}, {a, {}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TImportConditions rows = c.in;
    // Empty rows are removed and the list ends in exactly one empty row, even when nothing was
    // given.
    NormalizeConditionRows(rows);
    EXPECT_EQ(rows, c.out);
  }
}

TEST_F(ImportRun, AssignmentsAndConditionsSurviveTheFilterFile) {
  // Writes with one TFilter that is destroyed before a fresh one reads the file back.
  const QString file = importtest::ScratchDir(u"runfilter"_s) + u"/f.flt"_s;
  TImportAssignments rows = Assign({{u"KdFax"_s, u"Telefax"_s}, {u"Feld3"_s, u"Notiz"_s}});
  TImportConditions cond = {{u"Ort"_s, u"="_s, u"Halle, Saale"_s},
                            MakeConditionRow(u"Nr"_s, u">"_s, QString(150, u'9')),
                            {}};
  {
    TFilter f(file);
    SaveAssignments(f, rows);
    SaveConditions(f, cond);
  }
  TFilter f(file);
  TImportAssignments back = BuildAssignmentRows(nullptr);
  LoadAssignments(f, back);
  TImportConditions condBack;
  LoadConditions(f, condBack);
  // Index 0 of the built rows is KdFax and index 15 is Feld3.
  EXPECT_EQ(back[0].SourceColumn, u"Telefax"_s);
  EXPECT_EQ(back[15].SourceColumn, u"Notiz"_s);
  // Freshly built rows carry no assignment.
  EXPECT_FALSE(HasAssignment(BuildAssignmentRows(nullptr)));
  ASSERT_EQ(condBack.size(), 3);
  // A value with a comma survives whole, while the 150-character value comes back with 100
  // characters.
  EXPECT_EQ(condBack[0], cond[0]);
  EXPECT_EQ(condBack[1].Value.size(), 100);
  EXPECT_TRUE(condBack[2].Field.isEmpty());
}

}  // namespace
