// The dBase table: field values, deleted records, damaged headers, and files
// made by LibreOffice and shapelib read as python3-dbfread reads them.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/Language.h"
#include "jobs/import/DBaseTable.h"
#include "jobs/tests/ImportTestTools.h"

using namespace Qt::StringLiterals;
using namespace importtest;

namespace {

// FieldSpec holds one field descriptor as MakeDbf writes it: the name, the type letter, the
// length, the number of decimals and the flags byte.
struct FieldSpec {
  QByteArray Name;
  char Type;
  int Length;
  int Decimal = 0;
  int Flags = 0;
};

// DbfSpec describes a whole file. Version is the first byte and Driver is the byte that names the
// code page. Backlink adds that many zero bytes after the terminator, and a CountOverride of 0 or
// more replaces the real record count in the header.
struct DbfSpec {
  int Version = 0x03;
  int Driver = 0x00;
  QList<FieldSpec> Fields;
  QList<QByteArray> Records;  // whole records, deletion flag first
  int Backlink = 0;           // Visual FoxPro: bytes after the terminator
  int CountOverride = -1;
};

// Little-endian: 0x1234 gives the bytes 0x34 then 0x12; only the low 16 bits are kept.
QByteArray Le16(int v) {
  return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF);
}
// The low half comes first, so 125000 (0x0001E848) gives the bytes 48 E8 01 00.
QByteArray Le32(quint32 v) {
  return Le16(int(v & 0xFFFF)) + Le16(int(v >> 16));
}

// The layout is a 32-byte header, a 32-byte descriptor per field, 0x0D, the Backlink bytes, the
// records and 0x1A. The record size counts the deletion flag: two 4-byte fields give 9 bytes and a
// header size of 32+64+1 = 97.
QByteArray MakeDbf(const DbfSpec &s) {
  int recordSize = 1;
  for (const FieldSpec &f : s.Fields) recordSize += f.Length;
  const int headerSize = 32 + 32 * int(s.Fields.size()) + 1 + s.Backlink;
  QByteArray out;
  out += char(s.Version);
  out += QByteArray("\x7B\x01\x0E", 3);
  // The record count is at offset 4, the header size at 8 and the record size at 10, which are the
  // offsets DamagedFilesAreRefused patches.
  out += Le32(quint32(s.CountOverride >= 0 ? s.CountOverride : s.Records.size()));
  out += Le16(headerSize);
  out += Le16(recordSize);
  out += QByteArray(17, '\0');
  out += char(s.Driver);
  out += QByteArray(2, '\0');
  for (const FieldSpec &f : s.Fields) {
    // The name is cut or zero-padded to 11 bytes, and the length byte lands 16 bytes into the
    // descriptor. So the first field's length is at offset 48 and, with two fields, the terminator
    // is at 96.
    QByteArray d = f.Name.leftJustified(11, '\0', true);
    d += f.Type;
    d += QByteArray(4, '\0');
    d += char(f.Length);
    d += char(f.Decimal);
    d += char(f.Flags);
    d += QByteArray(13, '\0');
    out += d;
  }
  out += '\x0D';
  out += QByteArray(s.Backlink, '\0');
  for (const QByteArray &r : s.Records) out += r;
  out += '\x1A';
  return out;
}

// The static counter gives each call its own scratch folder (dbf1, dbf2, …), so no test overwrites
// a file another table still reads.
QString WriteDbf(const QByteArray &bytes) {
  static int n = 0;
  return WriteFile(ScratchDir(u"dbf%1"_s.arg(++n)), u"t.dbf"_s, bytes);
}

}  // namespace

TEST(ImportDBaseTable, ValuesOfTheFieldKinds) {
  DbfSpec s;
  s.Driver = 0x02;  // code page 850
  // N with decimals reads as ftFloat, N of length 17 without decimals as ftLargeint, N 24,2 as
  // ftFMTBcd, and L as ftString.
  s.Fields = {{"NAME", 'C', 10}, {"BETRAG", 'N', 8, 2}, {"DATUM", 'D', 8},
              {"AKTIV", 'L', 1}, {"KONTO", 'N', 17},    {"GROSS", 'N', 24, 2}};
  // Each record is 1+10+8+8+1+17+24 = 69 bytes. A leading space marks a live record and '*' a
  // deleted one.
  s.Records = {
      " M\x81ller    "
      "   12.50"
      "20190114"
      "T"
      "12345678901234567"
      "   123456789012345678.91",
      "*Weg       "
      "       1"
      "20190101"
      "F"
      "                1"
      "                    0.00",
      " Ende      "
      "        "
      "        "
      "F"
      "                 "
      "                        ",
      " Falsch    "
      "abc     "
      "20191332"
      "?"
      "               -9"
      "                      -1",
  };
  TDBaseTable t;
  t.Filename = WriteDbf(MakeDbf(s));
  t.Open();
  EXPECT_EQ(FieldNames(t),
            (QStringList{u"NAME"_s, u"BETRAG"_s, u"DATUM"_s, u"AKTIV"_s, u"KONTO"_s, u"GROSS"_s}));
  EXPECT_EQ(t.Field(1).DataType, ftFloat);
  EXPECT_EQ(t.Field(2).DataType, ftDate);
  EXPECT_EQ(t.Field(3).DataType, ftString);
  EXPECT_EQ(t.Field(4).DataType, ftLargeint);
  EXPECT_EQ(t.Field(5).DataType, ftFMTBcd);
  // RecordCount is the header count, so the deleted "Weg" record is included, while navigation
  // skips it.
  EXPECT_EQ(t.RecordCount(), 4);  // the deleted record counts

  ASSERT_TRUE(t.First());
  // The byte 0x81 must come out as ü under the code page the driver byte names, and the trailing
  // blanks are dropped.
  EXPECT_EQ(t.Value(0).toString(), u"Müller"_s);
  EXPECT_EQ(t.Value(1).toDouble(), 12.5);
  EXPECT_EQ(t.Value(2).toDate(), QDate(2019, 1, 14));
  EXPECT_EQ(t.Value(3).toString(), u"T"_s);
  EXPECT_EQ(t.Value(4).toLongLong(), 12345678901234567LL);
  // A 24-digit amount stays text, since a double cannot keep all its digits.
  EXPECT_EQ(t.Value(5).toString(), u"123456789012345678.91"_s);
  EXPECT_EQ(t.DisplayText(2, QLocale(QLocale::German, QLocale::Germany)), u"14.01.2019"_s);
  // DisplayText formats by the given locale: a German date as dd.MM.yyyy and a decimal comma.
  EXPECT_EQ(t.DisplayText(1, QLocale(QLocale::German, QLocale::Germany)), u"12,5"_s);

  ASSERT_TRUE(t.Next());  // the deleted record is skipped
  EXPECT_EQ(t.Value(0).toString(), u"Ende"_s);
  // A blank number field reads 0, not an invalid value.
  EXPECT_EQ(t.Value(1).toDouble(), 0.0);
  EXPECT_FALSE(t.Value(2).isValid());  // a blank date is empty
  EXPECT_EQ(t.DisplayText(2), QString());

  ASSERT_TRUE(t.Next());
  // Text in a number field ("abc") also reads 0 instead of failing the import.
  EXPECT_EQ(t.Value(1).toDouble(), 0.0);
  EXPECT_FALSE(t.Value(2).isValid());  // month 13 reads as empty, the import goes on
  EXPECT_EQ(t.Value(4).toLongLong(), -9);
  EXPECT_FALSE(t.Next());
  EXPECT_TRUE(t.Eof());
}

TEST(ImportDBaseTable, PriorStopsAtTheBeginning) {
  DbfSpec s;
  s.Fields = {{"A", 'C', 2}};
  s.Records = {"*x ", " a ", " b "};
  TDBaseTable t;
  t.Filename = WriteDbf(MakeDbf(s));
  t.Open();
  ASSERT_TRUE(t.First());
  EXPECT_EQ(t.Value(0).toString(), u"a"_s);
  // Prior from the first live record finds only the deleted record behind it, so it returns false
  // and the table stands at Bof.
  EXPECT_FALSE(t.Prior());  // before "a" lies only a deleted record and the header
  EXPECT_TRUE(t.Bof());
  // From Bof, Next goes to the first live record again, not to the one after it.
  ASSERT_TRUE(t.Next());
  EXPECT_EQ(t.Value(0).toString(), u"a"_s);
  ASSERT_TRUE(t.Next());
  ASSERT_TRUE(t.Prior());
  EXPECT_EQ(t.Value(0).toString(), u"a"_s);
}

TEST(ImportDBaseTable, HeaderLayouts) {
  struct Case {
    const char *name;
    DbfSpec spec;
    QStringList fields;
    QStringList firstValues;
    qint64 count;
  };
  DbfSpec name7Zeros;
  // Trailing zero bytes in the 11-byte name are not part of the name.
  name7Zeros.Fields = {{QByteArray("NAME\0\0\0\0\0\0\0", 11), 'C', 3}};
  name7Zeros.Records = {" abc"};
  DbfSpec foxPro;
  // The 263 backlink bytes are counted in the header size. The _NullFlags field (flags 0x05) is
  // expected to be missing from the field names, which lists only four.
  foxPro.Version = 0x30;
  foxPro.Driver = 0x03;
  foxPro.Backlink = 263;
  foxPro.Fields = {{"NR", 'I', 4},
                   {"BETRAG", 'Y', 8},
                   {"ZEIT", 'T', 8},
                   {"WERT", 'B', 8},
                   {"_NullFlags", '0', 1, 0, 0x05}};
  {
    QByteArray r = " ";
    r += Le32(quint32(-42));
    // Y is an 8-byte integer scaled by 10000: 125000 / 10000 = 12.5.
    r += Le32(125000) + Le32(0);                                           // 12.5
    // T is a Julian day number followed by milliseconds since midnight: 3600000 ms is one hour.
    r += Le32(quint32(QDate(2019, 1, 14).toJulianDay())) + Le32(3600000);  // 01:00
    double d = 2.25;
    // B is an 8-byte double copied in the host's byte order.
    r += QByteArray(reinterpret_cast<const char *>(&d), 8);
    r += '\0';
    foxPro.Records = {r};
  }
  DbfSpec staleCount;
  staleCount.Fields = {{"A", 'C', 1}};
  staleCount.Records = {" x", " y"};
  // The header claims 1000 records while the file holds two, and RecordCount must report the 2
  // that are present.
  staleCount.CountOverride = 1000;
  const Case cases[] = {
      {"name padded with zeros", name7Zeros, {u"NAME"_s}, {u"abc"_s}, 1},
      {"Visual FoxPro",
       foxPro,
       {u"NR"_s, u"BETRAG"_s, u"ZEIT"_s, u"WERT"_s},
       {u"-42"_s, u"12.5"_s, u"2019-01-14T01:00:00.000"_s, u"2.25"_s},
       1},
      {"count beyond the data", staleCount, {u"A"_s}, {u"x"_s}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TDBaseTable t;
    t.Filename = WriteDbf(MakeDbf(c.spec));
    t.Open();
    EXPECT_EQ(FieldNames(t), c.fields);
    EXPECT_EQ(t.RecordCount(), c.count);
    ASSERT_TRUE(t.First());
    QStringList values;
    for (int i = 0; i < t.FieldCount(); ++i) {
      const QVariant v = t.Value(i);
      // Datetimes are turned into ISO text with milliseconds so that the T field can be compared
      // as a string.
      values << (v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString(Qt::ISODateWithMs)
                                                    : v.toString());
    }
    EXPECT_EQ(values, c.firstValues);
  }
}

TEST(ImportDBaseTable, DamagedFilesAreRefused) {
  // The messages are checked in German, so the language is fixed for this test.
  LanguageGuard german(kLangGerman);
  DbfSpec good;
  good.Fields = {{"A", 'C', 4}, {"B", 'C', 4}};
  good.Records = {" abcdefgh"};
  // The base file is 97 header bytes, one 9-byte record and 0x1A, 107 bytes in all. Each case
  // copies it and overwrites bytes at a header offset.
  const QByteArray base = MakeDbf(good);
  auto patched = [&](int at, const QByteArray &bytes) {
    QByteArray b = base;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  struct Case {
    const char *name;
    QByteArray bytes;
    QString message;
  };
  // 60000 lies beyond the 107 bytes of the file. A record size of 1 leaves no room for the fields,
  // and 6 is less than the 9 that two 4-byte fields need.
  const Case cases[] = {
      {"empty file", QByteArray(), u"keine dBase-Tabelle"_s},
      {"text file", QByteArray("Name;Ort\nMeier;Halle\n").repeated(3), u"keine dBase-Tabelle"_s},
      {"dBase 7", patched(0, "\x04"), u"dBase 7"_s},
      {"header size below 33", patched(8, Le16(32)), u"beschädigt"_s},
      {"header size beyond the file", patched(8, Le16(60000)), u"beschädigt"_s},
      {"record size 1", patched(10, Le16(1)), u"beschädigt"_s},
      {"field beyond the record", patched(10, Le16(6)), u"beschädigt"_s},
      {"no terminator", patched(96, "\x20"), u"beschädigt"_s},
      {"field of length 0", patched(48, QByteArray(1, '\0')), u"beschädigt"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TDBaseTable t;
    t.Filename = WriteDbf(c.bytes);
    try {
      t.Open();
      // Reaching this line means Open did not throw, which counts as a failure; the catch then
      // checks that the message names the cause.
      ADD_FAILURE() << "opened";
    } catch (const EImportSourceError &e) {
      EXPECT_TRUE(e.Message().contains(c.message)) << e.Message().toStdString();
    }
    // A refused Open must leave the table inactive.
    EXPECT_FALSE(t.Active());
  }
  TDBaseTable t;
  // A missing file in a folder that exists is refused in the same way.
  t.Filename = ScratchDir(u"nodbf"_s) + u"/none.dbf"_s;
  EXPECT_THROW(t.Open(), EImportSourceError);
}

// tests/data/make-dbf-fixtures.sh made these with LibreOffice and shapelib;
// the second record of each is deleted. python3-dbfread reads them with the
// code page that their language-driver byte names (850 for LibreOffice's 0,
// UTF-8 where LibreOffice wrote UTF-8).
TEST(ImportDBaseTable, OutsideFilesReadAsDbfread) {
  // Each case gives a fixture, the encoding handed to dbfread and the name of the code page
  // TDBaseTable is expected to choose from the driver byte.
  struct Case {
    const char *file;
    const char *encoding;
    QString codePage;
  };
  const Case cases[] = {{"Kunden850.dbf", "cp850", u"CP850"_s},
                        {"KundenUtf8.dbf", "utf-8", u"UTF-8"_s},
                        {"Shapelib.dbf", "cp1252", u"CP1252"_s}};
  // The script prints the field names, the record count from the header and the records, with
  // dates in ISO form and booleans as T or F so that they match our text values.
  const QString script =
      uR"(
import dbfread, json, sys, datetime
t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2], load=True)
def conv(v):
    if isinstance(v, datetime.date): return v.isoformat()
    if isinstance(v, bool): return 'T' if v else 'F'
    return v
print(json.dumps({'fields': t.field_names, 'count': t.header.numrecords,
                  'records': [[conv(v) for v in r.values()] for r in t.records]}))
)"_s;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    QString error;
    const QJsonDocument doc = RunPythonJson(
        script, {TEST_DATA(QString::fromLatin1(c.file)), QString::fromLatin1(c.encoding)}, &error);
    ASSERT_TRUE(doc.isObject()) << error.toStdString();
    const QJsonObject o = doc.object();
    TDBaseTable t;
    t.Filename = TEST_DATA(QString::fromLatin1(c.file));
    t.Open();
    EXPECT_EQ(t.CodePage().Name(), c.codePage);
    // Both counts come from the header, so the deleted record is included on both sides.
    EXPECT_EQ(t.RecordCount(), o.value(u"count"_s).toInt());
    QStringList names;
    for (const QJsonValue &v : o.value(u"fields"_s).toArray()) names << v.toString();
    EXPECT_EQ(FieldNames(t), names);
    const QJsonArray records = o.value(u"records"_s).toArray();
    int r = 0;
    // r goes up with each successful Next, so after the loop it holds the number of live records
    // visited; these must line up one to one with the script's records.
    for (bool ok = t.First(); ok; ok = t.Next(), ++r) {
      ASSERT_LT(r, records.size());
      const QJsonArray rec = records.at(r).toArray();
      for (int i = 0; i < t.FieldCount(); ++i) {
        SCOPED_TRACE(u"record %1 field %2"_s.arg(r).arg(names.value(i)).toStdString());
        const QJsonValue expected = rec.at(i);
        const QVariant v = t.Value(i);
        switch (t.Field(i).DataType) {
          case ftFloat:  // dbfread gives None for a blank number, we give 0
            EXPECT_DOUBLE_EQ(v.toDouble(), expected.isNull() ? 0.0 : expected.toDouble());
            break;
          case ftDate:
            EXPECT_EQ(v.isValid() ? v.toDate().toString(Qt::ISODate) : QString(),
                      expected.toString());
            break;
          default:
            // Other types are compared as text; logical fields match because the script turns
            // booleans into T and F.
            EXPECT_EQ(v.toString(), expected.toString());
        }
      }
    }
    EXPECT_EQ(r, records.size());
    // Each fixture has four records with the second deleted, so three are visited.
    EXPECT_EQ(r, 3);
  }
}
