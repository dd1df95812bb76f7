// The delimited text table: layout rules, the encodings of real exports, and
// LibreOffice's CSV and TXT exports read as Python's csv module reads them.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "core/dmQZPMain.h"
#include "foundation/Language.h"
#include "jobs/import/DelimiterTable.h"
#include "jobs/tests/ImportTestTools.h"

using namespace Qt::StringLiterals;
using namespace importtest;

namespace {

struct Layout {
  QChar Delimiter = u';';
  QChar TrimChar = QChar(0);
  int HeaderLine = 0;
  int FirstDataLine = 1;
};

QString Write(const QByteArray &bytes, const QString &name = u"t.csv"_s) {
  static int n = 0;
  return WriteFile(ScratchDir(u"text%1"_s.arg(++n)), name, bytes);
}

void OpenTable(TDelimiterTable &t, const QString &file, const Layout &l) {
  t.Filename = file;
  t.Delimiter = l.Delimiter;
  t.TrimChar = l.TrimChar;
  t.HeaderLine = l.HeaderLine;
  t.FirstDataLine = l.FirstDataLine;
  t.Open();
}

}  // namespace

// The German guard makes generated column names read "Spalte N"; FieldNameEventAndLanguage shows
// the English "Column N".
TEST(ImportDelimiterTable, LayoutCases) {
  LanguageGuard german(kLangGerman);
  struct Case {
    const char *name;
    QByteArray text;
    Layout layout;
    QStringList fields;
    QList<QStringList> rows;
  };
  const QString q = u"\""_s;
  // Duplicate names get "_" and their zero-based column index, compared without regard to case:
  // "Nr;Nr" gives Nr_1, the third of "Name;Vorname;name" gives name_2, and in "a;a_2;a" the third
  // "a" would become a_2, which is taken, so it becomes a_2_2. Without a trim char a quoted part
  // still guards its delimiter but keeps its quotes. A quote inside a field opens nothing. With a
  // comma delimiter "'a';'b'" is one field, and trimming removes only its outer apostrophes.
  const Case cases[] = {
      {"empty header name is asked for",
       "Name;;Ort\nA;B;C\n",
       {u';', {}, 1, 2},
       {u"Name"_s, u"Spalte 2"_s, u"Ort"_s},
       {{u"A"_s, u"B"_s, u"C"_s}}},
      {"duplicate names get the index",
       "Name;Vorname;name\n",
       {u';', {}, 1, 2},
       {u"Name"_s, u"Vorname"_s, u"name_2"_s},
       {}},
      {"Nr;Nr", "Nr;Nr\n1;2\n", {u';', {}, 1, 2}, {u"Nr"_s, u"Nr_1"_s}, {{u"1"_s, u"2"_s}}},
      {"renamed until unique", "a;a_2;a\n", {u';', {}, 1, 2}, {u"a"_s, u"a_2"_s, u"a_2_2"_s}, {}},
      {"header 2, data from 3",
       "skip\nA;B\n1;2\n3;4\n",
       {u';', {}, 2, 3},
       {u"A"_s, u"B"_s},
       {{u"1"_s, u"2"_s}, {u"3"_s, u"4"_s}}},
      {"header is first record too",
       "A;B\n1;2\n",
       {u';', {}, 1, 1},
       {u"A"_s, u"B"_s},
       {{u"A"_s, u"B"_s}, {u"1"_s, u"2"_s}}},
      {"quoted delimiter, quotes kept",
       "a;\"b;c\";d\n",
       {u';', {}, 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s, u"Spalte 3"_s},
       {{u"a"_s, q + u"b;c"_s + q, u"d"_s}}},
      {"quoted delimiter, quotes trimmed",
       "a;\"b;c\";d\n",
       {u';', u'"', 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s, u"Spalte 3"_s},
       {{u"a"_s, u"b;c"_s, u"d"_s}}},
      {"doubled quotes undoubled",
       "\"say \"\"hi\"\"\";x\n",
       {u';', u'"', 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s},
       {{u"say \"hi\""_s, u"x"_s}}},
      {"trailing delimiter opens no column",
       "a;b;\n",
       {u';', {}, 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s},
       {{u"a"_s, u"b"_s}}},
      {"empty lines are records",
       "a;b\n\nc;d\n",
       {u';', {}, 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s},
       {{u"a"_s, u"b"_s}, {u""_s, u""_s}, {u"c"_s, u"d"_s}}},
      {"CRLF lines",
       "a;b\r\nc;d\r\n",
       {u';', {}, 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s},
       {{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}}},
      {"quoted line break stays one record",
       "a;\"x\ny\";b\nc;d;e\n",
       {u';', u'"', 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s, u"Spalte 3"_s},
       {{u"a"_s, u"x\ny"_s, u"b"_s}, {u"c"_s, u"d"_s, u"e"_s}}},
      {"inch sign splits nothing",
       "12\" Monitor;b\nc;d\n",
       {u';', {}, 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s},
       {{u"12\" Monitor"_s, u"b"_s}, {u"c"_s, u"d"_s}}},
      {"apostrophe trim", "'a';'b'\n", {u',', u'\'', 0, 1}, {u"Spalte 1"_s}, {{u"a';'b"_s}}},
      {"tab delimiter",
       "a\tb\n",
       {u'\t', {}, 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s},
       {{u"a"_s, u"b"_s}}},
      {"NUL delimiter",
       QByteArray("a\0b\n", 4),
       {QChar(0), {}, 0, 1},
       {u"Spalte 1"_s, u"Spalte 2"_s},
       {{u"a"_s, u"b"_s}}},
      {"empty file", "", {u';', {}, 0, 1}, {}, {}},
      {"empty file, UTF-8 mark only", "\xEF\xBB\xBF", {u';', {}, 0, 1}, {}, {}},
      {"first data line past the end", "a;b\n", {u';', {}, 0, 5}, {}, {}},
      {"missing column is empty",
       "a;b;c\nd\n",
       {u';', {}, 1, 2},
       {u"a"_s, u"b"_s, u"c"_s},
       {{u"d"_s, u""_s, u""_s}}},
  };
  // Each case gets a fresh table, and RecordCount must match the rows that iterating actually
  // yields.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TDelimiterTable t;
    OpenTable(t, Write(c.text), c.layout);
    EXPECT_EQ(FieldNames(t), c.fields);
    EXPECT_EQ(ReadAll(t), c.rows);
    EXPECT_EQ(t.RecordCount(), c.rows.size());
  }
}

// Each line ends in ';', and a trailing delimiter opens no column, so the line holds exactly 300
// columns.
TEST(ImportDelimiterTable, ColumnLimitsAndValueSize) {
  QByteArray wide;
  for (int i = 0; i < 300; ++i) wide += "c" + QByteArray::number(i) + ";";
  wide += "\n";
  TDelimiterTable t;
  // With this line as header the table keeps 256 columns; read as data (next open) all 300 stay.
  OpenTable(t, Write(wide), {u';', {}, 1, 2});
  EXPECT_EQ(t.FieldCount(), 256);
  // Close before reusing the same object for a second Open.
  t.Close();
  OpenTable(t, Write(wide), {u';', {}, 0, 1});
  EXPECT_EQ(t.FieldCount(), 300);
  t.Close();
  // A 300-character value comes back cut to 255 characters.
  OpenTable(t, Write(QByteArray(300, 'x') + "\n"), {u';', {}, 0, 1});
  EXPECT_EQ(t.ValueText(0), QString(255, u'x'));
}

TEST(ImportDelimiterTable, FieldNameEventAndLanguage) {
  LanguageGuard english(kLangEnglish);
  TDelimiterTable t;
  // The event gets the 1-based column number (2 is the second column) and may replace the
  // generated name.
  t.OnGetFieldName = [](int no, QString &name) {
    if (no == 2) name = u"Second"_s;
  };
  OpenTable(t, Write("a;b;c\n"), {u';', {}, 0, 1});
  EXPECT_EQ(FieldNames(t), (QStringList{u"Column 1"_s, u"Second"_s, u"Column 3"_s}));
}

// The same text in four encodings must decode alike: a byte-order mark decides, else well-formed
// UTF-8, else Windows-1252.
TEST(ImportDelimiterTable, Encodings) {
  struct Case {
    const char *name;
    QByteArray bytes;
  };
  const QString expected = u"Müller€"_s;
  const Case cases[] = {
      {"UTF-8", "M\xC3\xBCller\xE2\x82\xAC\n"},
      {"UTF-8 BOM", "\xEF\xBB\xBFM\xC3\xBCller\xE2\x82\xAC\n"},
      {"Windows-1252", "M\xFCller\x80\n"},
      {"UTF-16LE BOM", QByteArray("\xFF\xFEM\0\xFC\0l\0l\0e\0r\0\xAC\x20\n\0", 18)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TDelimiterTable t;
    OpenTable(t, Write(c.bytes), {u';', {}, 0, 1});
    ASSERT_TRUE(t.First());
    EXPECT_EQ(t.ValueText(0), expected);
  }
}

// Each failing Open must throw EImportSourceError with a German message and leave the table
// inactive.
TEST(ImportDelimiterTable, BadFilesGiveClearErrors) {
  LanguageGuard german(kLangGerman);
  struct Case {
    const char *name;
    QByteArray bytes;
    Layout layout;
    QString message;
  };
  const Case cases[] = {
      {"header past the end",
       "a;b\n",
       {u';', {}, 3, 4},
       u"Die Kopfzeile 3 liegt hinter dem Ende"_s},
      {"binary file",
       QByteArray("PK\3\4\0\0\x14\0", 8),
       {u';', {}, 0, 1},
       u"ist keine Textdatei"_s},
      {"runaway line", QByteArray(1100 * 1024, 'x'), {u';', {}, 0, 1}, u"mehr als 1 MB"_s},
      {"runaway quote",
       "\"" + QByteArray(600 * 1024, 'x') + "\n" + QByteArray(600 * 1024, 'y') + "\n",
       {u';', {}, 0, 1},
       u"mehr als 1 MB"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TDelimiterTable t;
    try {
      OpenTable(t, Write(c.bytes), c.layout);
      ADD_FAILURE() << "opened";
    } catch (const EImportSourceError &e) {
      EXPECT_TRUE(e.Message().contains(c.message)) << e.Message().toStdString();
    }
    EXPECT_FALSE(t.Active());
  }
  // A file that does not exist fails the same way.
  TDelimiterTable t;
  t.Filename = ScratchDir(u"missing"_s) + u"/none.csv"_s;
  EXPECT_THROW(t.Open(), EImportSourceError);
}

// After a header and 450 data lines, the model lists no rows until fetchMore is called, and keeps
// fetching until canFetchMore says no more.
TEST(ImportDelimiterTable, PreviewModel) {
  TDelimiterTable t;
  QByteArray text = "Name;Ort\n";
  for (int i = 0; i < 450; ++i) text += "N" + QByteArray::number(i) + ";O\n";
  OpenTable(t, Write(text), {u';', {}, 1, 2});
  TRecordSourceModel model;
  model.SetSource(&t, 200);
  EXPECT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), u"Ort"_s);
  EXPECT_EQ(model.rowCount(), 0);
  while (model.canFetchMore({})) model.fetchMore({});
  EXPECT_EQ(model.rowCount(), 450);
  EXPECT_EQ(model.data(model.index(449, 0)).toString(), u"N449"_s);
}

// LibreOffice's exports of tests/data/Adressen.fods (umlauts, a cell of two
// lines, empty cells, a quoted semicolon and quotes): a CSV in UTF-8 with
// semicolons and a TXT in Windows-1252 with tabs. Python's csv module reads
// each; ours must give the same header and values.
TEST(ImportDelimiterTable, LibreOfficeExportsReadAsPythonCsv) {
  struct Case {
    const char *file;
    QChar delimiter;
    const char *encoding;
  };
  // Trim char '"' below lets quoted fields lose their quotes as Python's csv does.
  const Case cases[] = {{"Adressen.csv", u';', "utf-8"}, {"AdressenTab.txt", u'\t', "cp1252"}};
  const QString script =
      uR"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding=sys.argv[3]) as f:
    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))
)"_s;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    QString error;
    const QJsonDocument doc = RunPythonJson(script,
                                            {TEST_DATA(QString::fromLatin1(c.file)),
                                             QString(c.delimiter), QString::fromLatin1(c.encoding)},
                                            &error);
    ASSERT_TRUE(doc.isArray()) << error.toStdString();
    const QJsonArray rows = doc.array();
    TDelimiterTable t;
    OpenTable(t, TEST_DATA(QString::fromLatin1(c.file)), {c.delimiter, u'"', 1, 2});
    // Python's output includes the header row, hence the minus one.
    ASSERT_EQ(t.RecordCount(), rows.size() - 1);
    const QJsonArray header = rows.at(0).toArray();
    ASSERT_EQ(t.FieldCount(), header.size());
    // Only the first five names are compared with Python's header.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t.Field(i).Name, header.at(i).toString());
    // Python keeps the repeated "Name" as it is; the table renames it by its index, 5.
    EXPECT_EQ(t.Field(5).Name, u"Name_5"_s);  // the second "Name" column
    // r starts at 1 to skip the header row in Python's rows.
    int r = 1;
    for (bool ok = t.First(); ok; ok = t.Next(), ++r) {
      const QJsonArray row = rows.at(r).toArray();
      for (int i = 0; i < t.FieldCount(); ++i)
        EXPECT_EQ(t.ValueText(i), row.at(i).toString()) << "record " << r << " field " << i;
    }
    // Spot checks on the first record: an umlaut, and a cell holding a line break.
    t.First();
    EXPECT_EQ(t.ValueText(0), u"Müller"_s);
    EXPECT_EQ(t.ValueText(4), u"Erste Zeile\nZweite Zeile"_s);
  }
}

// With Filtered set, Open asks OnFilterRecord about each record after the header, and RecordCount
// counts only accepted ones. "berlin" fails because the comparison keeps case.
TEST(ImportDelimiterTable, FilterEventSelectsRecords) {
  const QString file = Write("Name;Ort\nA;Berlin\nB;Halle\nC;Berlin\n\nD;berlin\n");
  TDelimiterTable t;
  t.Filtered = true;
  QStringList seen;
  t.OnFilterRecord = [&](TTextDataset &d, bool &accept) {
    seen << d.DisplayText(0);
    // The event receives the base dataset, so it casts back to reach ValueText.
    accept = static_cast<TDelimiterTable &>(d).ValueText(1) == u"Berlin"_s;
  };
  OpenTable(t, file, {u';', {}, 1, 2});
  EXPECT_EQ(t.RecordCount(), 2);
  QStringList names;
  for (bool ok = t.First(); ok; ok = t.Next()) names << t.ValueText(0);
  EXPECT_EQ(names, (QStringList{u"A"_s, u"C"_s}));
  // The event saw every candidate, the empty line too, and not the header.
  EXPECT_TRUE(seen.contains(u"D"_s));
  EXPECT_FALSE(seen.contains(u"Name"_s));

  // Not filtered: the event is not asked.
  t.Close();
  t.Filtered = false;
  seen.clear();
  OpenTable(t, file, {u';', {}, 1, 2});
  // Unfiltered, all five data lines count, the empty one included.
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_TRUE(seen.isEmpty());

  // Without a header line, the first record the filter accepts defines the
  // columns.
  TDelimiterTable u;
  u.Filtered = true;
  u.OnFilterRecord = [](TTextDataset &d, bool &accept) {
    accept = static_cast<TDelimiterTable &>(d).ValueText(0) == u"x"_s;
  };
  // Default layout, so no header line. "a;b" and "q" are rejected, "x;y;z" gives the three
  // columns, and it and "x;1;2" are the two records.
  OpenTable(u, Write("a;b\nx;y;z\nq\nx;1;2\n"), {});
  EXPECT_EQ(u.FieldCount(), 3);
  EXPECT_EQ(u.RecordCount(), 2);
}

// An exception from the filter event reaches OnApplicationException instead of leaving Open.
// Counting stops at the record that threw, so only "1" remains.
TEST(ImportDelimiterTable, FilterEventFailureEndsTheRead) {
  std::vector<std::string> handled;
  // OnApplicationException is global, so the test keeps the old handler and puts it back at the
  // end.
  const TApplicationExceptionHandler saved = OnApplicationException;
  OnApplicationException = [&](QObject *, const std::exception &e) { handled.push_back(e.what()); };
  TDelimiterTable t;
  t.Filtered = true;
  t.OnFilterRecord = [](TTextDataset &d, bool &accept) {
    const QString v = static_cast<TDelimiterTable &>(d).ValueText(0);
    if (v == u"2"_s) throw std::runtime_error("kaputt");
    accept = true;
  };
  OpenTable(t, Write("1\n2\n3\n"), {});
  EXPECT_EQ(t.RecordCount(), 1);  // counting ended at the failure
  ASSERT_TRUE(t.First());
  EXPECT_EQ(t.ValueText(0), u"1"_s);
  EXPECT_FALSE(t.Next());
  EXPECT_TRUE(t.Eof());
  EXPECT_FALSE(handled.empty());
  EXPECT_EQ(handled.front(), "kaputt");
  OnApplicationException = saved;
}

// ReadText reuses the caller's QString. Values of differing lengths, an empty one among them, must
// each replace the whole buffer.
TEST(ImportDelimiterTable, ReusedTextBufferGetsEachValueWhole) {
  struct Case {
    const char *name;
    QByteArray bytes;
    QStringList values;
  };
  const Case cases[] = {
      {"UTF-8",
       "\"Kunde seit 2019; Rabatt\";;M\xC3\xBC\x6C\x6C\x65r;\xF0\x9F\x98\x80;"
       "abcdefghijklmnopqrstuvwxyz0123456789\xC3\xA4;x\n",
       {u"Kunde seit 2019; Rabatt"_s, QString(), u"Müller"_s, u"\U0001F600"_s,
        u"abcdefghijklmnopqrstuvwxyz0123456789ä"_s, u"x"_s}},
      {"Windows-1252",
       "G\xF6ttingen;\x80;;\"a\"\"b\"\n",
       {u"Göttingen"_s, u"€"_s, QString(), u"a\"b"_s}},
      {"UTF-16",
       QByteArray("\xFF\xFE", 2) +
           QByteArray(reinterpret_cast<const char *>(u"Ärger;;\"x;y\"\n"), 24),
       {u"Ärger"_s, QString(), u"x;y"_s}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TDelimiterTable t;
    OpenTable(t, Write(c.bytes), {u';', u'"', 0, 1});
    ASSERT_TRUE(t.First());
    ASSERT_EQ(t.FieldCount(), c.values.size());
    QString text;
    for (int i = 0; i < t.FieldCount(); ++i) {
      t.ReadText(i, text);
      EXPECT_EQ(text, c.values.at(i)) << "field " << i;
      EXPECT_EQ(t.Value(i).toString(), c.values.at(i)) << "field " << i;
    }
    // The copy shares the buffer with text, so ReadText has to detach instead of writing into
    // shared data.
    const QString kept = text;  // a copy shares the buffer: the next read must not change it
    t.ReadText(0, text);
    EXPECT_EQ(kept, c.values.back());
    EXPECT_EQ(text, c.values.front());
  }
}

namespace {

// Reaches the text of the current record, to split it by the one-record rule.
class TProbeTable : public TDelimiterTable {
 public:
  // Returns the raw text of the record the base class holds in current_, before it is split into
  // columns.
  QString CurrentRecordText() const { return RecordText(current_); }
};

}  // namespace

TEST(ImportDelimiterTable, ColumnsAtOpeningEqualTheOneRecordRule) {
  // Files made of quotes, delimiters, carriage returns and line feeds in
  // every order: the columns found while opening are those that the rule
  // for one record gives for the record's text.
  const QByteArray alphabet[] = {"a", "\xC3\xBC", ";", ",", "\t", "\"", "\r", "\n", "\"\"", " "};
  // A fixed seed makes the 300 files the same on every run, and the hex trace names the file that
  // failed.
  quint32 seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7FFF;
  };
  // Carriage return is also tried as a delimiter, so it must split columns instead of ending
  // lines.
  const QChar delimiters[] = {u';', u',', u'\t', u'\r'};
  for (int file = 0; file < 300; ++file) {
    QByteArray bytes;
    const int length = int(next() % 40);
    for (int i = 0; i < length; ++i) bytes += alphabet[next() % std::size(alphabet)];
    const QChar delimiter = delimiters[file % std::size(delimiters)];
    // Trimming of '"' switches on and off every four files.
    const QChar trim = (file / 4) % 2 ? QChar(u'"') : QChar(0);
    SCOPED_TRACE(bytes.toHex().toStdString());
    TProbeTable t;
    OpenTable(t, Write(bytes), {delimiter, trim, 0, 1});
    for (bool ok = t.First(); ok; ok = t.Next()) {
      const QString record = t.CurrentRecordText();
      const QVector<QStringView> tokens = TDelimiterTable::Tokens(record, delimiter);
      // Reading one column past the larger count checks that columns beyond the record read as
      // empty.
      for (int i = 0; i < qMax<int>(t.FieldCount(), tokens.size()) + 1; ++i) {
        const QString expected =
            i < tokens.size() ? TDelimiterTable::Unquote(tokens.at(i), trim).left(255) : QString();
        ASSERT_EQ(t.ValueText(i), expected) << "column " << i;
      }
    }
  }
}

TEST(ImportDelimiterTable, LongFilesSplitAsTheOneRecordRuleSays) {
  // As above, with files of hundreds of bytes: quoted parts, records and
  // columns that run over the reader's 64-byte blocks.
  const QByteArray alphabet[] = {"abcdefgh", "\xC3\xBC", ";", ",", "\"", "\r\n", "\n", "\"\"", " "};
  quint32 seed = 4711;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7FFF;
  };
  const QChar delimiters[] = {u';', u',', u'\r'};
  for (int file = 0; file < 120; ++file) {
    QByteArray bytes;
    const int length = 40 + int(next() % 200);
    for (int i = 0; i < length; ++i) bytes += alphabet[next() % std::size(alphabet)];
    const QChar delimiter = delimiters[file % std::size(delimiters)];
    // Trimming switches every three files here, so each of the three delimiters meets both trim
    // settings.
    const QChar trim = (file / 3) % 2 ? QChar(u'"') : QChar(0);
    SCOPED_TRACE(bytes.toHex().toStdString());
    TProbeTable t;
    OpenTable(t, Write(bytes), {delimiter, trim, 0, 1});
    QByteArray joined;
    for (bool ok = t.First(); ok; ok = t.Next()) {
      const QString record = t.CurrentRecordText();
      // Collects each record's text to compare with the file's bytes below.
      joined += record.toUtf8() + '\n';
      const QVector<QStringView> tokens = TDelimiterTable::Tokens(record, delimiter);
      for (int i = 0; i < qMax<int>(t.FieldCount(), tokens.size()) + 1; ++i) {
        const QString expected =
            i < tokens.size() ? TDelimiterTable::Unquote(tokens.at(i), trim).left(255) : QString();
        ASSERT_EQ(t.ValueText(i), expected) << "column " << i;
      }
    }
    // Every byte of the file is in some record (line ends aside).
    EXPECT_EQ(QByteArray(joined).replace("\r", "").replace("\n", "").size(),
              QByteArray(bytes).replace("\r", "").replace("\n", "").size());
  }
}

TEST(ImportDelimiterTable, EncodingAtBlockEdges) {
  // Where a character's bytes fall against the reader's 16- and 64-byte
  // blocks decides nothing: well-formed UTF-8 is UTF-8, else Windows-1252.
  struct Case {
    int before;  // ASCII bytes ahead of the tail
    QByteArray tail;
    QString expected;  // of the tail
  };
  // A lone C3 at the end (15 or 63 'a' before it) is not well-formed, so the whole file reads as
  // Windows-1252 and it becomes "Ã". The same happens with a leading continuation byte (16,
  // "¼Ã¼"), the lead byte C1 that UTF-8 never uses, and a ü followed by a stray BC.
  const Case cases[] = {
      {14, "\xC3\xBC", u"ü"_s},       {15, "\xC3\xBCx", u"üx"_s},   {16, "\xC3\xBC", u"ü"_s},
      {62, "\xC3\xBC", u"ü"_s},       {63, "\xC3\xBCx", u"üx"_s},   {64, "\xC3\xBC", u"ü"_s},
      {127, "\xC3\xBC", u"ü"_s},      {63, "\xE2\x82\xAC", u"€"_s}, {15, "\xC3", u"Ã"_s},
      {63, "\xC3", u"Ã"_s},           {62, "\xC3x", u"Ãx"_s},       {64, "\xBC", u"¼"_s},
      {16, "\xBC\xC3\xBC", u"¼Ã¼"_s}, {30, "\xC1\xBC", u"Á¼"_s},    {40, "\xC3\xBC\xBC", u"Ã¼¼"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((QByteArray::number(c.before) + " " + c.tail.toHex()).toStdString());
    TDelimiterTable t;
    // ASCII 'a' bytes push the tail to the chosen offset without changing the encoding decision.
    OpenTable(t, Write(QByteArray(c.before, 'a') + c.tail), {u';', {}, 0, 1});
    ASSERT_TRUE(t.First());
    EXPECT_EQ(t.ValueText(0), QString(c.before, u'a') + c.expected);
  }
}
