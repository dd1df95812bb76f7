/*
 * Pins the exact bytes the PDF value types write, mostly through Written: array wrapping, name
 * escaping, number formats, text encodings, dictionary order, indirect references, streams with
 * and without Flate, and dates with their offsets. Each case sets its input beside the expected
 * output, so a change to any writer shows up as a byte difference.
 */
#include <gtest/gtest.h>

#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfTypes.h"
#include "imaging/tests/PdfTestSupport.h"

#include <QBuffer>
#include <QTimeZone>

#include <cmath>
#include <limits>

#include <zlib.h>

using pdftest::Written;

// Sixteen items fit on one line. A seventeenth makes the array break after "[", after every
// sixteen items and before "]", with each line starting with a space.
TEST(PdfTypes, ArrayWrapsAfterSixteenItems) {
  std::vector<qint32> sixteen(16, 7);
  std::unique_ptr<TPdfArray> a(TPdfArray::CreateNumArray(nullptr, sixteen));
  EXPECT_EQ(Written(*a), QByteArray("[7 7 7 7 7 7 7 7 7 7 7 7 7 7 7 7 ]"));
  a->AddItem(new TPdfNumber(8));
  EXPECT_EQ(Written(*a), QByteArray("[\r\n 7 7 7 7 7 7 7 7 7 7 7 7 7 7 7 7 \r\n 8 \r\n]"));
  std::unique_ptr<TPdfArray> box(TPdfArray::CreateNumArray(nullptr, {0, 0, 595, 842}));
  EXPECT_EQ(Written(*box), QByteArray("[0 0 595 842 ]"));
}

// Space, #, the delimiters and the tab become #hh, while ~ stays. A character outside ASCII
// becomes its Windows-1252 byte, or its UTF-8 bytes when Windows-1252 has none.
TEST(PdfTypes, NamesAreEscaped) {
  struct Case {
    QString name;
    QByteArray written;
  };
  const Case cases[] = {
      {QStringLiteral("Courier New"), "/Courier#20New"},
      {QStringLiteral("a#b/c"), "/a#23b#2Fc"},
      {QString(), "/"},
      {QStringLiteral("(x)[y]{z}<w>%"), "/#28x#29#5By#5D#7Bz#7D#3Cw#3E#25"},
      {QStringLiteral("Grüße"), "/Gr#FC#DFe"},
      {QStringLiteral("Tab\t~"), "/Tab#09~"},
      {QStringLiteral("\u20AC"), "/#80"},     // the euro sign's Windows-1252 byte
      {QStringLiteral("\u0416"), "/#D0#96"},  // no Windows-1252 byte: UTF-8
  };
  for (const Case &c : cases)
    EXPECT_EQ(Written(TPdfName(c.name)), c.written) << c.name.toStdString();
}

TEST(PdfTypes, NumberFormats) {
  struct Case {
    double value;
    const char *n2, *n3, *f2;
  };
  // FormatNumber2 and FormatNumber3 drop trailing zeros, and FormatFixed2 always keeps two
  // decimals. The first two match adding half of the last unit and cutting the rest: -1.234 +
  // 0.005 = -1.229 gives -1.22, and 0.125 + 0.005 gives 0.13, while FormatFixed2 writes -1.23.
  const Case cases[] = {
      {10, "10", "10", "10.00"},
      {12.345, "12.35", "12.345", "12.35"},
      {0.004, "0", "0.004", "0.00"},
      {-1.234, "-1.22", "-1.233", "-1.23"},
      {0.125, "0.13", "0.125", "0.13"},
      {-0.001, "0", "0", "0.00"},
      {595, "595", "595", "595.00"},
      {128.0 / 255, "0.5", "0.502", "0.50"},
      {-0.5, "-0.49", "-0.499", "-0.50"},
      {1, "1", "1", "1.00"},
      {100000.5, "100000.5", "100000.5", "100000.50"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FormatNumber2(c.value), QLatin1String(c.n2)) << c.value;
    EXPECT_EQ(FormatNumber3(c.value), QLatin1String(c.n3)) << c.value;
    EXPECT_EQ(FormatFixed2(c.value), QLatin1String(c.f2)) << c.value;
  }
  // Values that are not numbers, infinity and NaN, come out as zero.
  EXPECT_EQ(FormatNumber2(std::numeric_limits<double>::infinity()), QStringLiteral("0"));
  EXPECT_EQ(FormatFixed2(std::nan("")), QStringLiteral("0.00"));
  // TPdfReal writes like FormatFixed2, and TPdfNumber writes a whole number.
  EXPECT_EQ(Written(TPdfReal(1)), QByteArray("1.00"));
  EXPECT_EQ(Written(TPdfReal(-0.5)), QByteArray("-0.50"));
  EXPECT_EQ(Written(TPdfNumber(-42)), QByteArray("-42"));
}

// The same direct object added twice is kept once, while an indirect one is kept each time and
// written as its reference, giving 3 items.
TEST(PdfTypes, DirectItemOnceIndirectItemTwice) {
  TPdfXref xref;
  auto *indirect = new TPdfDictionary(&xref);
  // The first object in a fresh table gets number 1.
  xref.AddObject(indirect);
  TPdfArray a(&xref);
  auto *direct = new TPdfNumber(3);
  a.AddItem(direct);
  a.AddItem(direct);
  a.AddItem(indirect);
  a.AddItem(indirect);
  EXPECT_EQ(a.ItemCount(), 3);
  EXPECT_EQ(Written(a), QByteArray("[3 1 0 R 1 0 R ]"));
  EXPECT_EQ(a.GetItems(1), indirect);  // placeholders resolve through the table

  TPdfDictionary d(&xref);
  d.AddItem(QStringLiteral("Ref"), indirect);
  EXPECT_EQ(Written(d), QByteArray("<<\r\n/Ref 1 0 R\r\n>>"));
  EXPECT_EQ(d.ValueByName(QStringLiteral("Ref")), indirect);
  // An object can sit in the table only once.
  EXPECT_THROW(xref.AddObject(indirect), EPdfInvalidOperation);
}

// Setting a key again drops its old entry and appends the new one, so A moves behind B.
TEST(PdfTypes, ResettingAKeyMovesItToTheEnd) {
  TPdfDictionary d(nullptr);
  d.AddNumberItem(QStringLiteral("A"), 1);
  d.AddNumberItem(QStringLiteral("B"), 2);
  d.AddNumberItem(QStringLiteral("A"), 3);
  // An internal item can be looked up but is never written.
  d.AddInternalItem(QStringLiteral("Hidden"), new TPdfNumber(9));
  EXPECT_EQ(Written(d), QByteArray("<<\r\n/B 2\r\n/A 3\r\n>>"));
  EXPECT_EQ(d.PdfNumberByName(QStringLiteral("Hidden"))->Value, 9);
  EXPECT_EQ(d.ValueByName(QStringLiteral("a")), nullptr);  // keys are case-sensitive
  // Putting the value a key already holds back under it keeps it alive.
  TPdfObject *b = d.ValueByName(QStringLiteral("B"));
  d.AddItem(QStringLiteral("B"), b);
  // Putting B back moves it behind A, just as a new value would.
  EXPECT_EQ(Written(d), QByteArray("<<\r\n/A 3\r\n/B 2\r\n>>"));
  // An element with a null value throws EPdfInvalidValue.
  EXPECT_THROW(TPdfDictionaryElement(new TPdfName(QStringLiteral("X")), nullptr), EPdfInvalidValue);
}

TEST(PdfTypes, StringsAndTexts) {
  // Parentheses and the backslash get a backslash in front, and CR, LF, tab, backspace and form
  // feed get their letter escapes.
  EXPECT_EQ(Written(TPdfText(QStringLiteral("a(b)\\c\r\n\t\b\f"))),
            QByteArray("(a\\(b\\)\\\\c\\r\\n\\t\\b\\f)"));
  // An umlaut stays one Windows-1252 byte in a literal string.
  EXPECT_EQ(Written(TPdfText(QStringLiteral("Müller €"))), QByteArray("(M\xFCller \x80)"));
  // Text that Windows-1252 cannot hold is written as UTF-16BE, never as "?".
  EXPECT_EQ(Written(TPdfText(QStringLiteral("\u0416"))), QByteArray("<FEFF0416>"));
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // A character beyond the 16-bit range is written as its surrogate pair, D83D DE00, after the
  // FEFF mark.
  EXPECT_EQ(Written(TPdfText(emoji)), QByteArray("<FEFFD83DDE00>"));
  EXPECT_EQ(Written(TPdfString(QStringLiteral("id-1"))), QByteArray("(id-1)"));
  // The prefix is the UTF-16BE mark followed by the language code en between two 001B escape
  // codes; 656E is the same hex that CharsToHex gives below.
  EXPECT_EQ(LanguagePrefix(), QStringLiteral("FEFF001B656E001B"));
  EXPECT_TRUE(HasSurrogates(emoji));
  EXPECT_FALSE(HasSurrogates(QStringLiteral("Grüße")));
  EXPECT_EQ(Written(TPdfBoolean(true)), QByteArray("true"));
  EXPECT_EQ(Written(TPdfNull()), QByteArray("null"));
}

TEST(PdfTypes, IndirectObjectDefinitionAndReference) {
  TPdfXref xref;
  // Two objects are added first, so n becomes object 3.
  xref.AddObject(new TPdfNull);
  xref.AddObject(new TPdfNull);
  auto *n = new TPdfNumber(7);
  xref.AddObject(n);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  // WriteValueToStream writes the definition (number, generation 0, obj, value, endobj), each part
  // on its own CRLF line, while Written gives only the reference.
  n->WriteValueToStream(buffer);
  EXPECT_EQ(data, QByteArray("3 0 obj\r\n7\r\nendobj\r\n"));
  EXPECT_EQ(Written(*n), QByteArray("3 0 R"));
  TPdfNumber direct(1);
  // A direct object has no number, so it cannot write a definition.
  EXPECT_THROW(direct.WriteValueToStream(buffer), EPdfInvalidOperation);
}

TEST(PdfTypes, UncompressedStream) {
  TPdfStream s(nullptr);
  s.Stream() = "0123456789";
  // Length counts the 10 data bytes, and the data sit between "stream" with CRLF and a lone LF
  // before "endstream".
  EXPECT_EQ(Written(s), QByteArray("<<\r\n/Length 10\r\n>>\r\nstream\r\n0123456789\nendstream"));
}

TEST(PdfTypes, FlateStreamAndPrecodedData) {
  TPdfStream s(nullptr);
  s.FlateDecode = true;
  // With DCTDecode already listed, FlateDecode goes in front of it, and DecodeParms gets a null in
  // front so its dictionary stays matched to DCTDecode.
  s.Attributes()->PdfArrayByName(QStringLiteral("Filter"))->AddItem(new TPdfName("DCTDecode"));
  auto *parms = new TPdfArray(nullptr);
  parms->AddItem(new TPdfDictionary(nullptr));
  s.Attributes()->AddItem(QStringLiteral("DecodeParms"), parms);
  s.Stream() = QByteArray(1000, 'x');
  const QByteArray written = Written(s);
  EXPECT_TRUE(written.contains("/Filter [/FlateDecode /DCTDecode ]")) << written.toStdString();
  EXPECT_TRUE(written.contains("/DecodeParms [null <<"));
  // The packed data lie between "stream" with its CRLF (8 bytes) and the LF before endstream.
  const qsizetype start = written.indexOf("stream\r\n") + 8;
  const qsizetype end = written.lastIndexOf("\nendstream");
  const QByteArray packed = written.mid(start, end - start);
  EXPECT_TRUE(written.contains("/Length " + QByteArray::number(packed.size()) + "\r\n"));
  // 2000 bytes leave room for the 1000 expected; uncompress sets size to the count it produced.
  QByteArray unpacked(2000, '\0');
  uLongf size = uLongf(unpacked.size());
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(unpacked.data()), &size,
                       reinterpret_cast<const Bytef *>(packed.constData()), uLong(packed.size())),
            Z_OK);
  EXPECT_EQ(unpacked.left(qsizetype(size)), QByteArray(1000, 'x'));
  // A second write compresses again under the same single filter.
  EXPECT_EQ(Written(s), written);

  // When Filter already names FlateDecode, the data count as compressed and are written as given,
  // 7 bytes, without a second FlateDecode.
  TPdfStream pre(nullptr);
  pre.FlateDecode = true;
  pre.Attributes()->PdfArrayByName(QStringLiteral("Filter"))->AddItem(new TPdfName("FlateDecode"));
  pre.Stream() = "already";
  EXPECT_EQ(Written(pre),
            QByteArray("<<\r\n/Length 7\r\n/Filter [/FlateDecode ]\r\n>>\r\nstream\r\n"
                       "already\nendstream"));
}

TEST(PdfTypes, DatesRoundTripWithTheirOffset) {
  const QDateTime utcPlusOne(QDate(2019, 1, 14), QTime(9, 30, 5), QTimeZone(3600));
  // The offset is written as a sign, hours, an apostrophe, minutes and an apostrophe, and parsing
  // gives back the same time and offset.
  EXPECT_EQ(FormatPdfDate(utcPlusOne), QStringLiteral("D:20190114093005+01'00'"));
  EXPECT_EQ(ParsePdfDate(FormatPdfDate(utcPlusOne)), utcPlusOne);
  const QDateTime west(QDate(2020, 7, 1), QTime(23, 0, 0), QTimeZone(-(4 * 3600 + 30 * 60)));
  EXPECT_EQ(FormatPdfDate(west), QStringLiteral("D:20200701230000-04'30'"));
  EXPECT_EQ(ParsePdfDate(FormatPdfDate(west)), west);
  const QDateTime local = QDateTime(QDate(2019, 1, 14), QTime(9, 30, 5));
  EXPECT_EQ(ParsePdfDate(FormatPdfDate(local)), local);
  // A local time is written with its offset too: D: plus 14 digits plus 7 offset characters, 23 in
  // all.
  EXPECT_EQ(FormatPdfDate(local).size(), 23);
  // Without an offset, the date is read as local time.
  EXPECT_EQ(ParsePdfDate(QStringLiteral("D:20190114093005")), local);
  // A date that is too short, a non-digit, 30 February and hour 25 all throw EPdfConvertError.
  for (const char *bad : {"D:2019", "D:2019011409300X", "D:20190230093005", "D:20190114253005"})
    EXPECT_THROW(ParsePdfDate(QLatin1String(bad)), EPdfConvertError) << bad;
}

TEST(PdfTypes, ArrayNamesAndTables) {
  TPdfArray a(nullptr);
  a.AddItem(new TPdfName("PDF"));
  a.AddItem(new TPdfName("Text"));
  EXPECT_NE(a.FindName(QStringLiteral("Text")), nullptr);
  // RemoveName reports whether the name was there, so the second call returns false.
  EXPECT_TRUE(a.RemoveName(QStringLiteral("PDF")));
  EXPECT_FALSE(a.RemoveName(QStringLiteral("PDF")));
  // InsertItem puts the item in front.
  a.InsertItem(new TPdfName("First"));
  EXPECT_EQ(Written(a), QByteArray("[/First /Text ]"));
  TPdfDictionary d(nullptr);
  // Name and number tables are written in the order given, names with a slash and numbers bare.
  SetNameTable(&d, {{"Type", "Font"}});
  SetNumberTable(&d, {{"FirstChar", 32}});
  EXPECT_EQ(Written(d), QByteArray("<<\r\n/Type /Font\r\n/FirstChar 32\r\n>>"));
  // DictionaryType reads the /Type name.
  EXPECT_EQ(DictionaryType(&d), QStringLiteral("Font"));
  // CharsToHex gives two hex digits per character and TextToUtf16Hex four per UTF-16 unit: A is
  // 0041 and the euro sign is 20AC.
  EXPECT_EQ(CharsToHex(QStringLiteral("en")), QStringLiteral("656E"));
  EXPECT_EQ(TextToUtf16Hex(QStringLiteral("A\u20AC")), QStringLiteral("004120AC"));
}
