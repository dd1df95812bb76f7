// Filter definitions and conditions: the stored keys read back exactly (also
// by Python's configparser), and conditions compare by the field's kind.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/Exceptions.h"
#include "jobs/import/Conditions.h"
#include "jobs/import/Filter.h"
#include "jobs/tests/ImportTestTools.h"

using namespace Qt::StringLiterals;
using namespace importtest;

namespace {

// One record of typed values.
class TMemorySource : public TRecordSource {
 public:
  // Fields and Values line up by index, and both are set by Sample.
  QVector<TSourceField> Fields;
  QVector<QVariant> Values;
  void Open() override {}
  void Close() override {}
  bool Active() const override { return true; }
  int FieldCount() const override { return int(Fields.size()); }
  const TSourceField &Field(int index) const override { return Fields.at(index); }
  // There is always exactly one record, so First succeeds and Next ends.
  bool First() override { return true; }
  bool Next() override { return false; }
  bool Eof() const override { return false; }
  qint64 RecordCount() const override { return 1; }
  // QVector::value returns a default QVariant for an index without a value.
  QVariant Value(int field) const override { return Values.value(field); }
};

// Each field kind occurs once or more, and "Text" holds "10" as a string so that it compares as
// text, unlike "Int".
TMemorySource Sample() {
  TMemorySource s;
  s.Fields = {{u"Text"_s, ftString, 20}, {u"Int"_s, ftInteger},     {u"Float"_s, ftFloat},
              {u"Datum"_s, ftDate},      {u"Name"_s, ftString, 20}, {u"Leer"_s, ftString, 20},
              {u"Gross"_s, ftLargeint},  {u"Zeit"_s, ftDateTime}};
  s.Values = {u"10"_s,
              qint64(10),
              3.5,
              QDate(2019, 1, 14),
              u"MÜLLER"_s,
              u""_s,
              qint64(5000000000LL),
              QDateTime(QDate(2019, 1, 14), QTime(14, 5))};
  return s;
}

// Condition values are parsed with the given locale, so "3,5" is a number only under German.
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

}  // namespace

// TCondition takes the source, the field index, the operator word, the value text and a locale.
// Check then compares the current record's value by the field's kind. Unknown words fall back to
// "=": "CONTAINS" compares MÜLLER with ÜLL and fails, while "like" MÜLLER succeeds as equality.
TEST(ImportConditions, OperatorByFieldKind) {
  const TMemorySource s = Sample();
  struct Case {
    const char *field;
    const char *op;
    QString value;
    QLocale locale;
    bool expected;
  };
  const Case cases[] = {
      {"Text", ">", u"9"_s, kGerman, false},  // "10" sorts before "9"
      {"Int", ">", u"9"_s, kGerman, true},
      {"Text", "<", u"9"_s, kGerman, true},
      {"Int", "<", u"9"_s, kGerman, false},
      {"Int", ">", u"abc"_s, kGerman, true},  // no integer: compares against 0
      {"Int", ">=", u"10"_s, kGerman, true},
      {"Int", "<=", u"9"_s, kGerman, false},
      {"Int", "=", u"10"_s, kGerman, true},
      {"Int", "<>", u"10"_s, kGerman, false},
      {"Float", "=", u"3,5"_s, kGerman, true},  // the displayed text
      {"Float", "=", u"3.5"_s, kGerman, false},
      {"Float", "=", u"3.5"_s, kEnglish, true},
      {"Float", ">", u"3,4"_s, kGerman, true},
      {"Float", "<", u"1.000,5"_s, kGerman, true},  // thousands separators removed
      {"Float", "<=", u"3,5"_s, kGerman, true},
      {"Datum", "=", u"14.01.2019"_s, kGerman, true},
      {"Datum", ">", u"13.01.2019"_s, kGerman, true},
      {"Datum", "<", u"13.01.2019"_s, kGerman, false},
      {"Datum", ">=", u"1/14/2019"_s, kEnglish, true},
      {"Zeit", ">", u"14.01.2019 14:00:00"_s, kGerman, true},
      {"Zeit", "<", u"14.01.2019"_s, kGerman, false},
      {"Name", "contains", u"Müller"_s, kGerman, false},  // case counts
      {"Name", "contains", u"ÜLL"_s, kGerman, true},
      {"Name", "not contains", u"ÜLL"_s, kGerman, false},
      {"Name", "starts with", u"MÜ"_s, kGerman, true},
      {"Name", "starts with", u"mü"_s, kGerman, false},
      {"Name", "contains", u""_s, kGerman, false},  // an empty value occurs nowhere
      {"Name", "starts with", u""_s, kGerman, false},
      {"Name", "not contains", u""_s, kGerman, true},
      {"Leer", "=", u""_s, kGerman, true},
      {"Leer", "<>", u""_s, kGerman, false},
      {"Leer", "<", u"a"_s, kGerman, true},
      {"Name", "CONTAINS", u"ÜLL"_s, kGerman, false},  // unknown word: "="
      {"Name", "like", u"MÜLLER"_s, kGerman, true},
      {"Gross", ">", u"4999999999"_s, kGerman, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(u"%1 %2 %3"_s.arg(QString::fromLatin1(c.field), QString::fromLatin1(c.op), c.value)
                     .toStdString());
    // FindField turns the field name into the index the constructor expects.
    TCondition cond(s, s.FindField(QString::fromLatin1(c.field)), QString::fromLatin1(c.op),
                    c.value, c.locale);
    EXPECT_EQ(cond.Check(), c.expected);
  }
}

// Unlike "Int", which reads "abc" as 0, a float or date value that does not parse throws while the
// condition is built. An empty float is an error too.
TEST(ImportConditions, ConversionErrorsAndLists) {
  const TMemorySource s = Sample();
  EXPECT_THROW(TCondition(s, 2, u">"_s, u"drei"_s, kGerman), EConvertError);
  EXPECT_THROW(TCondition(s, 3, u">"_s, u"32.13.2019"_s, kGerman), EConvertError);
  EXPECT_THROW(TCondition(s, 2, u">"_s, u""_s, kGerman), EConvertError);

  TConditions list;
  // An empty list accepts everything.
  EXPECT_TRUE(list.Check());  // no condition accepts every record
  // A condition that fails to build is not added.
  EXPECT_THROW(list.AddCondition(s, 2, u"="_s, u"x"_s, kGerman), EConvertError);
  EXPECT_EQ(list.Count(), 0);
  list.AddCondition(s, 1, u">"_s, u"9"_s, kGerman);
  list.AddCondition(s, 4, u"starts with"_s, u"MÜ"_s, kGerman);
  EXPECT_TRUE(list.Check());
  // The list needs every condition, so the failing Text > "9" turns it false; deleting it at index
  // 2 turns it true again.
  list.AddCondition(s, 0, u">"_s, u"9"_s, kGerman);
  EXPECT_FALSE(list.Check());
  list.Delete(2);
  EXPECT_TRUE(list.Check());
}

// A line is field, operator and value split at commas. A quoted value may hold commas and doubled
// quotes, an unquoted one stops at the next comma, and missing pieces come back empty.
TEST(ImportFilter, ConditionLines) {
  struct Case {
    const char *name;
    QString line;
    QString field, op, value;
  };
  const Case cases[] = {
      {"plain", u"KdOrt,=,Halle"_s, u"KdOrt"_s, u"="_s, u"Halle"_s},
      {"older unquoted comma cuts", u"KdOrt,=,Halle, Saale"_s, u"KdOrt"_s, u"="_s, u"Halle"_s},
      {"quoted comma", u"KdOrt,=,\"Halle, Saale\""_s, u"KdOrt"_s, u"="_s, u"Halle, Saale"_s},
      {"doubled quotes", u"A,contains,\"sagt \"\"Hi\"\"\""_s, u"A"_s, u"contains"_s,
       u"sagt \"Hi\""_s},
      {"missing pieces", u"A"_s, u"A"_s, u""_s, u""_s},
      {"operator with blank", u"A,not contains,x"_s, u"A"_s, u"not contains"_s, u"x"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QString f, o, v;
    SplitConditionLine(c.line, f, o, v);
    EXPECT_EQ(f, c.field);
    EXPECT_EQ(o, c.op);
    EXPECT_EQ(v, c.value);
  }
  // Join followed by Split must return field and value unchanged, even with commas, quotes, blanks
  // or an empty value.
  const QStringList values = {u"Halle, Saale"_s, u"12\" Monitor"_s, u"\"x\""_s, u" blank "_s, u""_s,
                              u"a,b,c"_s};
  for (const QString &value : values) {
    SCOPED_TRACE(value.toStdString());
    QString f, o, v;
    SplitConditionLine(JoinConditionLine(u"Name, Vorname"_s, u"="_s, value), f, o, v);
    EXPECT_EQ(f, u"Name, Vorname"_s);
    EXPECT_EQ(o, u"="_s);
    EXPECT_EQ(v, value);
  }
}

// The extension is added unless the name already ends with it, in any case: "Kunden.FLT" stays,
// while the dot in "Liste.neu" is not taken for one.
TEST(ImportFilter, DefinitionFileNames) {
  LanguageGuard german(kLangGerman);
  const QString dir = u"/var/lib/merowin/Filter"_s;
  EXPECT_EQ(DefinitionFileName(dir, u"Kunden"_s, u".flt"_s), dir + u"/Kunden.flt"_s);
  EXPECT_EQ(DefinitionFileName(dir, u"Liste.neu"_s, u".flt"_s), dir + u"/Liste.neu.flt"_s);
  EXPECT_EQ(DefinitionFileName(dir, u"Liste.neu"_s, u".eds"_s), dir + u"/Liste.neu.eds"_s);
  EXPECT_EQ(DefinitionFileName(dir, u"Kunden.FLT"_s, u".flt"_s), dir + u"/Kunden.FLT"_s);
  // Empty or blank names, path separators, ".." and line breaks are rejected with a German
  // message.
  for (const QString &bad : {u""_s, u" "_s, u"../x"_s, u"a/b"_s, u"a\\b"_s, u".."_s, u"a\nb"_s}) {
    SCOPED_TRACE(bad.toStdString());
    try {
      DefinitionFileName(dir, bad, u".flt"_s);
      ADD_FAILURE() << "accepted";
    } catch (const EImportSourceError &e) {
      EXPECT_TRUE(e.Message().contains(u"nicht zulässig"_s));
    }
  }
}

TEST(ImportFilter, KeysReadBackExactly) {
  const QString file = DefinitionFileName(ScratchDir(u"filter"_s), u"Kunden"_s, u".flt"_s);
  {
    TFilter f(file);
    EXPECT_EQ(f.Name(), QString());  // a missing file reads as defaults
    EXPECT_EQ(f.FirstRow(), 1);
    EXPECT_FALSE(f.HasDelimiter());
    EXPECT_EQ(f.TrimChar(), QChar(0));
  }
  struct Case {
    QChar delimiter;
    QString stored;
  };
  // Tab, NUL, space and backslash are stored escaped; other characters are stored as they are.
  const Case delimiters[] = {{u';', u";"_s},   {QChar(9), u"\\t"_s}, {QChar(0), u"\\0"_s},
                             {u' ', u"\\s"_s}, {u'\\', u"\\\\"_s},   {u'|', u"|"_s}};
  TFilter f(file);
  for (const Case &c : delimiters) {
    SCOPED_TRACE(c.stored.toStdString());
    f.SetDelimiter(c.delimiter);
    EXPECT_TRUE(f.HasDelimiter());
    EXPECT_EQ(f.Delimiter(), c.delimiter);
    EXPECT_EQ(f.ReadString(u"FileSource"_s, u"Delimiter"_s, {}), c.stored);
  }
  // A single character, as older files hold it, reads as itself.
  f.WriteString(u"FileSource"_s, u"Delimiter"_s, u"\t"_s);
  EXPECT_NE(f.Delimiter(), QChar(9));  // the INI engine trims a bare tab...
  f.WriteString(u"FileSource"_s, u"Delimiter"_s, u","_s);
  EXPECT_EQ(f.Delimiter(), QChar(u','));  // ...which is why a tab is escaped

  // Keys are looked up without regard to case, and setting an empty value removes the key, so only
  // KdName is listed.
  f.SetAssignment(u"KdFax"_s, u"Fax"_s);
  f.SetAssignment(u"KdName"_s, u"Name"_s);
  EXPECT_EQ(f.GetAssignment(u"kdfax"_s), u"Fax"_s);
  f.SetAssignment(u"KdFax"_s, u""_s);
  EXPECT_EQ(f.GetAssignment(u"KdFax"_s), QString());
  QStringList keys;
  f.ReadAssignments(keys);
  EXPECT_EQ(keys, QStringList{u"KdName"_s});

  // Conditions are stored as Cond plus their number, and numbers may leave gaps.
  f.SetCondition(0, JoinConditionLine(u"Ort"_s, u"="_s, u"Halle, Saale"_s));
  f.SetCondition(2, u"Fax,starts with,0"_s);
  f.ReadConditions(keys);
  EXPECT_EQ(keys, (QStringList{u"Cond0"_s, u"Cond2"_s}));
  EXPECT_EQ(f.GetCondition(1), QString());  // a gap reads as empty
  QString a, o, v;
  SplitConditionLine(f.GetCondition(0), a, o, v);
  EXPECT_EQ(v, u"Halle, Saale"_s);
  // Removes every stored condition at once.
  f.DeleteSectionCondition();
  f.ReadConditions(keys);
  EXPECT_TRUE(keys.isEmpty());

  f.SetDSN(u"Adressen"_s);
  f.SetDataFile(u"/home/anna/Kunden.csv"_s);
  // Removing the ODBC section clears the DSN but leaves the file source; only
  // DeleteSectionFileSource clears DataFile.
  f.DeleteSectionODBCSource();
  EXPECT_EQ(f.DSN(), QString());
  EXPECT_EQ(f.DataFile(), u"/home/anna/Kunden.csv"_s);
  f.DeleteSectionFileSource();
  EXPECT_EQ(f.DataFile(), QString());
}

// Everything we write, Python's RawConfigParser reads with the same values.
TEST(ImportFilter, ConfigParserReadsOurFiles) {
  const QString dir = ScratchDir(u"configparser"_s);
  struct Written {
    QString section, key, value;
  };
  QList<Written> expected;
  {
    TFilter f(DefinitionFileName(dir, u"Liste.neu"_s, u".flt"_s));
    f.SetName(u"Liste.neu"_s);
    f.SetDataFile(u"/home/anna/Daten/Kunden; Österreich.csv"_s);
    f.SetDelimiter(QChar(9));
    f.SetFirstRow(2);
    f.SetTrimChar(u'"');
    f.SetAssignment(u"KdFax"_s, u"Fax (geschäftlich)"_s);
    f.SetAssignment(u"KdOrt"_s, u"Ort"_s);
    f.SetAssignment(u"Feld1"_s, u"Bemerkung = wichtig"_s);
    f.SetCondition(0, JoinConditionLine(u"Ort"_s, u"="_s, u"Halle, Saale"_s));
    f.SetCondition(1, JoinConditionLine(u"Name"_s, u"contains"_s, u"\"Müller\""_s));
    f.SetCondition(2, JoinConditionLine(u"Betrag"_s, u">"_s, u"3,5"_s));
    // The expected condition lines are taken from the filter itself, so only the INI round trip is
    // tested, not the joining.
    expected = {{u"Filter"_s, u"Name"_s, u"Liste.neu"_s},
                {u"FileSource"_s, u"Filename"_s, f.DataFile()},
                {u"FileSource"_s, u"Delimiter"_s, u"\\t"_s},
                {u"FileSource"_s, u"FirstRow"_s, u"2"_s},
                {u"FileSource"_s, u"TrimChar"_s, u"\""_s},
                {u"Assignments"_s, u"KdFax"_s, u"Fax (geschäftlich)"_s},
                {u"Assignments"_s, u"KdOrt"_s, u"Ort"_s},
                {u"Assignments"_s, u"Feld1"_s, u"Bemerkung = wichtig"_s},
                {u"Conditions"_s, u"Cond0"_s, f.GetCondition(0)},
                {u"Conditions"_s, u"Cond1"_s, f.GetCondition(1)},
                {u"Conditions"_s, u"Cond2"_s, f.GetCondition(2)}};
    TFilter e(DefinitionFileName(dir, u"Extern"_s, u".eds"_s));
    e.SetName(u"Extern"_s);
    e.SetDSN(u"Adressen (Büro)"_s);
    e.SetTablename(u"Kunden 2019"_s);
    e.SetAssignment(u"KdSMS"_s, u"Handy"_s);
    e.SetCondition(0, JoinConditionLine(u"Handy"_s, u"starts with"_s, u"+49"_s));
  }
  // RawConfigParser without interpolation leaves '%' alone, and optionxform = str keeps key case,
  // which configparser lowers by default. Pairs are kept in lists so their order survives JSON.
  const QString script =
      uR"(
import configparser, json, sys, glob, os
out = {}
for path in sorted(glob.glob(os.path.join(sys.argv[1], '*'))):
    p = configparser.RawConfigParser(interpolation=None)
    p.optionxform = str
    p.read(path, encoding='utf-8')
    out[os.path.basename(path)] = {s: [[k, v] for k, v in p.items(s)] for s in p.sections()}
print(json.dumps(out))
)"_s;
  QString error;
  const QJsonDocument doc = RunPythonJson(script, {dir}, &error);
  ASSERT_TRUE(doc.isObject()) << error.toStdString();
  const QJsonObject files = doc.object();
  // Sorted file names, so Extern.eds comes first.
  EXPECT_EQ(files.keys(), (QStringList{u"Extern.eds"_s, u"Liste.neu.flt"_s}));
  const QJsonObject flt = files.value(u"Liste.neu.flt"_s).toObject();
  // An absent key reads as "<missing>", which no written value equals, so the failure shows.
  auto value = [](const QJsonObject &file, const QString &section, const QString &key) {
    for (const QJsonValue &kv : file.value(section).toArray())
      if (kv.toArray().at(0).toString() == key) return kv.toArray().at(1).toString();
    return u"<missing>"_s;
  };
  for (const Written &w : expected) {
    SCOPED_TRACE((w.section + u'/' + w.key).toStdString());
    EXPECT_EQ(value(flt, w.section, w.key), w.value);
  }
  // Order kept: the assignments as written.
  const QJsonArray assignments = flt.value(u"Assignments"_s).toArray();
  // Assignments keep the order they were written in, Feld1 last.
  ASSERT_EQ(assignments.size(), 3);
  EXPECT_EQ(assignments.at(2).toArray().at(0).toString(), u"Feld1"_s);
  const QJsonObject eds = files.value(u"Extern.eds"_s).toObject();
  EXPECT_EQ(value(eds, u"ODBCSource"_s, u"DSN"_s), u"Adressen (Büro)"_s);
  EXPECT_EQ(value(eds, u"ODBCSource"_s, u"Tablename"_s), u"Kunden 2019"_s);
  EXPECT_EQ(value(eds, u"Conditions"_s, u"Cond0"_s), u"Handy,starts with,+49"_s);
}
