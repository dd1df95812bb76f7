/*
 * Tests for the font classes: standard Type 1 widths and the registry's name matching, TrueType
 * name splitting, licence bits and descriptor flags, and TrueType fonts loaded from system files
 * that fc-match finds. A hand-built font collection checks face extraction, and FreeType reads the
 * extracted face back. A final document is examined with pdffonts, qpdf and pdftotext. Tests
 * needing absent programs or fonts are skipped.
 */
#include <gtest/gtest.h>

#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfStdFonts.h"
#include "imaging/pdf/PdfTrueTypeFont.h"
#include "imaging/tests/PdfTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// Measures one byte code as a one-byte string of length 1, in the font's 1/1000 units.
int Width(const TPdfFont &font, unsigned char code) {
  return font.GetCharWidth(QByteArray(1, char(code)), 1);
}

// Runs fc-match with the "%{file}" format and returns the path of the file fontconfig picks for
// the pattern. The result is empty when the program gives no output.
QString MatchedFile(const QString &pattern) {
  QString out;
  pdftest::Run(QStringLiteral("fc-match"),
               {QStringLiteral("-f"), QStringLiteral("%{file}"), pattern}, &out);
  return out.trimmed();
}

}  // namespace

// Widths are in thousandths of the text size. Codes below 32, and codes 160 and 173 in Helvetica
// and Times, measure 0. Courier is 600 for every printable code, 255 included.
TEST(PdfStandardFonts, WidthsFollowTheFontMetrics) {
  TPdfXref xref;
  struct Case {
    const char *name;
    unsigned char code;
    int width;
  };
  const Case cases[] = {
      {"Helvetica", 'A', 667},  {"Times-Italic", 'A', 611},   {"Helvetica", 160, 0},
      {"Times-Italic", 160, 0}, {"Helvetica", 31, 0},         {"Courier", 31, 0},
      {"Courier", 'W', 600},    {"Courier", 255, 600},        {"Helvetica", 0x80, 556},
      {"Times-Roman", 173, 0},  {"Helvetica-Bold", 'A', 722}, {"Times-BoldItalic", ' ', 250},
  };
  for (const Case &c : cases) {
    const TPdfFontClass cls = FindStandardFontClass(QLatin1String(c.name));
    ASSERT_NE(cls, nullptr) << c.name;
    // The registry returns a factory, which is called with the xref and the name; the result is
    // owned here.
    std::unique_ptr<TPdfFont> font(cls(&xref, QLatin1String(c.name)));
    EXPECT_EQ(Width(*font, c.code), c.width) << c.name << " " << int(c.code);
  }
}

// Matching ignores case, and a comma-style name equals the hyphenated one. A space in place of the
// comma, as in "Helvetica Bold", is not found, and Arial is not a standard name.
TEST(PdfStandardFonts, RegistryIgnoresCaseButNotSpelling) {
  EXPECT_EQ(FindStandardFontClass(QStringLiteral("helvetica,bold")),
            FindStandardFontClass(QStringLiteral("Helvetica-Bold")));
  EXPECT_NE(FindStandardFontClass(QStringLiteral("TIMES ROMAN,ITALIC")), nullptr);
  EXPECT_EQ(FindStandardFontClass(QStringLiteral("Helvetica Bold")), nullptr);
  EXPECT_EQ(FindStandardFontClass(QStringLiteral("Arial")), nullptr);
  TPdfXref xref;
  std::unique_ptr<TPdfFont> font(FindStandardFontClass(QStringLiteral("courier,bolditalic"))(
      &xref, QStringLiteral("courier,bolditalic")));
  EXPECT_NE(dynamic_cast<TPdfFixedWidthBoldItalic *>(font.get()), nullptr);
  const TPdfDictionary *descriptor =
      font->Data()->PdfDictionaryByName(QStringLiteral("FontDescriptor"));
  ASSERT_NE(descriptor, nullptr);
  // 262177 = 262144 + 32 + 1, the same force-bold, 32 and 1 bits that TrueTypeFontFlags produces
  // in the test below.
  EXPECT_EQ(descriptor->PdfNumberByName(QStringLiteral("Flags"))->Value, 262177);
  EXPECT_EQ(descriptor->PdfNumberByName(QStringLiteral("Descent"))->Value, -300);
}

// SplitFontName splits at the comma, and the style suffix is case-sensitive: ",bold" sets neither
// flag but is still cut off the face. IsStandardTrueTypeFont is also case-sensitive, so "arial" is
// not found.
TEST(PdfTrueTypeFonts, NameSplittingAndStandardFaces) {
  struct Case {
    const char *name, *face;
    bool bold, italic;
  };
  const Case cases[] = {{"Arial,Bold", "Arial", true, false},
                        {"Tahoma,Italic", "Tahoma", false, true},
                        {"Verdana,BoldItalic", "Verdana", true, true},
                        {"Times New Roman", "Times New Roman", false, false},
                        {"Arial,bold", "Arial", false, false}};
  for (const Case &c : cases) {
    QString face;
    bool bold = false, italic = false;
    SplitFontName(QLatin1String(c.name), face, bold, italic);
    EXPECT_EQ(face, QLatin1String(c.face));
    EXPECT_EQ(bold, c.bold) << c.name;
    EXPECT_EQ(italic, c.italic) << c.name;
  }
  EXPECT_TRUE(IsStandardTrueTypeFont(QStringLiteral("Aria")));
  EXPECT_TRUE(IsStandardTrueTypeFont(QStringLiteral("Cambria Math")));
  EXPECT_FALSE(IsStandardTrueTypeFont(QStringLiteral("arial")));
  EXPECT_FALSE(IsStandardTrueTypeFont(QStringLiteral("DejaVu Sans")));
}

TEST(PdfTrueTypeFonts, LicenceBitsAndFlags) {
  struct Licence {
    quint16 fsType;
    bool allowed;
  };
  // Value 2 alone refuses embedding, while 0x0006 allows it because bit 4 is set as well. 0x0102
  // is refused, and 0x0200 is allowed.
  for (const Licence &l :
       {Licence{0, true}, Licence{1, true}, Licence{2, false}, Licence{4, true}, Licence{8, true},
        Licence{0x0102, false}, Licence{0x0006, true}, Licence{0x0200, true}})
    EXPECT_EQ(TrueTypeEmbeddingAllowed(l.fsType), l.allowed) << l.fsType;
  // Each expectation is a sum of flag bits. First argument 0x20 adds 262144 and 0x01 adds 64. The
  // pair (2,3) gives 32, (2,9) gives 1 + 32, (3,3) gives 8 + 32, and (5,3) gives 4 with no 32.
  EXPECT_EQ(TrueTypeFontFlags(0x20, 2, 3), 262144 + 32);
  EXPECT_EQ(TrueTypeFontFlags(0x01, 2, 3), 64 + 32);
  EXPECT_EQ(TrueTypeFontFlags(0, 2, 9), 1 + 32);
  EXPECT_EQ(TrueTypeFontFlags(0, 3, 3), 8 + 32);
  EXPECT_EQ(TrueTypeFontFlags(0, 5, 3), 4);
}

TEST(PdfTrueTypeFonts, ArialBoldMeasuredAndEmbeddedOnRequest) {
  const QString file = MatchedFile(QStringLiteral("Arial:bold"));
  // Skipped when fc-match printed nothing.
  if (file.isEmpty()) GTEST_SKIP() << "no fc-match";
  TPdfXref xref;
  // The last argument chooses embedding. Without it there is no FontFile2, but BaseFont keeps the
  // requested name and the force-bold flag is set.
  TPdfTrueTypeFont plain(&xref, QStringLiteral("Arial,Bold"), false);
  TPdfDictionary *dict = plain.Data();
  EXPECT_EQ(dict->PdfNameByName(QStringLiteral("BaseFont"))->Value, QStringLiteral("Arial,Bold"));
  const TPdfDictionary *descriptor = dict->PdfDictionaryByName(QStringLiteral("FontDescriptor"));
  ASSERT_NE(descriptor, nullptr);
  EXPECT_TRUE(descriptor->PdfNumberByName(QStringLiteral("Flags"))->Value & 262144);
  EXPECT_EQ(descriptor->ValueByName(QStringLiteral("FontFile2")), nullptr);
  EXPECT_EQ(descriptor->PdfNumberByName(QStringLiteral("ItalicAngle"))->Value, 0);
  EXPECT_EQ(Width(plain, 'A'), 722);
  // Windows-1252 codes measure the characters they stand for.
  EXPECT_EQ(Width(plain, 0x80), 556);   // euro sign
  EXPECT_EQ(Width(plain, 0x93), 500);   // left double quotation mark
  EXPECT_EQ(Width(plain, 0x97), 1000);  // em dash

  TPdfTrueTypeFont embedded(&xref, QStringLiteral("Arial,Bold"), true);
  const TPdfDictionary *d2 = embedded.Data()->PdfDictionaryByName(QStringLiteral("FontDescriptor"));
  const auto *fontFile = dynamic_cast<TPdfStream *>(d2->ValueByName(QStringLiteral("FontFile2")));
  ASSERT_NE(fontFile, nullptr);
  EXPECT_TRUE(fontFile->FlateDecode);
  // Length1 equals the size of the matched file, so the whole file is embedded, not a subset.
  EXPECT_EQ(fontFile->Attributes()->PdfNumberByName(QStringLiteral("Length1"))->Value,
            QFileInfo(file).size());

  TPdfTrueTypeFont regular(&xref, QStringLiteral("Arial"), false);
  EXPECT_EQ(Width(regular, 'A'), 667);
  TPdfLogFont lf;
  lf.lfFaceName = QStringLiteral("Times New Roman");
  lf.lfItalic = 1;
  TPdfTrueTypeFont italic(&xref, QStringLiteral("Times New Roman,Italic"), lf, false);
  // The logfont constructor writes the height back as -1000.
  EXPECT_EQ(lf.lfHeight, -1000);
  const TPdfDictionary *d3 = italic.Data()->PdfDictionaryByName(QStringLiteral("FontDescriptor"));
  // An italic face gives a negative ItalicAngle within the tested range and sets flag 64.
  EXPECT_LT(d3->PdfNumberByName(QStringLiteral("ItalicAngle"))->Value, -5);
  EXPECT_GT(d3->PdfNumberByName(QStringLiteral("ItalicAngle"))->Value, -20);
  EXPECT_TRUE(d3->PdfNumberByName(QStringLiteral("Flags"))->Value & 64);
}

// A two-font collection is built by hand. A 12-byte header is followed by two 4-byte offset slots,
// then both table directories, then every table copied in order and padded to 4 bytes.
TEST(PdfTrueTypeFonts, CollectionFaceBecomesAFontOfItsOwn) {
  const QString a = MatchedFile(QStringLiteral("Liberation Sans"));
  const QString b = MatchedFile(QStringLiteral("Liberation Serif:bold"));
  QFile fa(a), fb(b);
  if (a.isEmpty() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
    GTEST_SKIP() << "fonts missing";
  // A collection of the two fonts: each font's table directory points into
  // the shared file.
  const QByteArray fonts[2] = {fa.readAll(), fb.readAll()};
  QByteArray ttc("ttcf\0\1\0\0\0\0\0\2", 12);
  ttc.append(QByteArray(8, '\0'));
  QByteArray tables;
  QByteArray directories[2];
  // A directory is 12 bytes plus 16 per table, and the table count is the big-endian 16-bit value
  // at byte 4.
  const int dirSize0 = 12 + 16 * qFromBigEndian<quint16>(fonts[0].constData() + 4);
  const int dirSize1 = 12 + 16 * qFromBigEndian<quint16>(fonts[1].constData() + 4);
  // Tables start after the 20 header bytes and both directories.
  const int tableStart = ttc.size() + dirSize0 + dirSize1;
  for (int f = 0; f < 2; ++f) {
    const QByteArray &font = fonts[f];
    const int numTables = qFromBigEndian<quint16>(font.constData() + 4);
    directories[f] = font.left(12 + 16 * numTables);
    for (int t = 0; t < numTables; ++t) {
      const int rec = 12 + 16 * t;
      const quint32 offset = qFromBigEndian<quint32>(font.constData() + rec + 8);
      const quint32 length = qFromBigEndian<quint32>(font.constData() + rec + 12);
      // Each table record's offset field, at byte 8 of the record, is pointed at the table's new
      // place in the shared area. The length at byte 12 is copied unchanged.
      qToBigEndian<quint32>(quint32(tableStart + tables.size()), directories[f].data() + rec + 8);
      tables.append(font.mid(offset, length));
      while (tables.size() % 4) tables.append('\0');
    }
  }
  // The offset slots at bytes 12 and 16 point at the two directories. The first directory directly
  // follows the header, and the second follows the first.
  qToBigEndian<quint32>(quint32(ttc.size()), ttc.data() + 12);
  qToBigEndian<quint32>(quint32(ttc.size() + dirSize0), ttc.data() + 16);
  ttc.append(directories[0]).append(directories[1]).append(tables);

  // A plain font file and face index 2 both give an empty result.
  EXPECT_TRUE(ExtractCollectionFace(fonts[0], 0).isEmpty());  // no collection
  EXPECT_TRUE(ExtractCollectionFace(ttc, 2).isEmpty());
  const QByteArray face = ExtractCollectionFace(ttc, 1);
  ASSERT_FALSE(face.isEmpty());
  EXPECT_LT(face.size(), ttc.size());
  // The extracted face starts with the plain font's own first four bytes rather than the
  // collection tag.
  EXPECT_EQ(face.left(4), fonts[1].left(4));
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face ft = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(face.constData()),
                               FT_Long(face.size()), 0, &ft),
            0);
  // FreeType loads the extracted face alone as the bold Liberation Serif, with one face in the
  // file.
  EXPECT_STREQ(ft->family_name, "Liberation Serif");
  EXPECT_EQ(ft->num_faces, 1);
  EXPECT_TRUE(ft->style_flags & FT_STYLE_FLAG_BOLD);
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
}

// Arial becomes the standard Helvetica because PDFA is off. DejaVu Sans,Bold is not a standard
// face, so it is expected as an embedded TrueType font with WinAnsi encoding.
TEST(PdfTrueTypeFonts, PdffontsSeesStandardAndEmbeddedFonts) {
  SKIP_WITHOUT("pdffonts");
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmFlateDecode;
  doc.AddPage();
  doc.Canvas()->SetFont(QStringLiteral("Arial"), 12);
  doc.Canvas()->TextOut(72, 760, QStringLiteral("Helvetica"));
  doc.Canvas()->SetFont(QStringLiteral("Times-Roman"), 12);
  doc.Canvas()->TextOut(72, 740, QStringLiteral("Times"));
  doc.Canvas()->SetFont(QStringLiteral("DejaVu Sans,Bold"), 12);
  doc.Canvas()->TextOut(72, 720, QStringLiteral("DejaVu € “quoted”"));
  const QString file = pdftest::SaveToTempFile(doc, QStringLiteral("fonts.pdf"));
  QString out;
  ASSERT_EQ(pdftest::Run(QStringLiteral("pdffonts"), {file}, &out), 0) << out.toStdString();
  const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Returns the first output row starting with the name and a space, with its whitespace
  // collapsed, or an empty string if none matches.
  auto row = [&lines](const QString &name) {
    for (const QString &l : lines)
      if (l.startsWith(name + QLatin1Char(' '))) return l.simplified();
    return QString();
  };
  EXPECT_TRUE(row(QStringLiteral("Helvetica"))
                  .startsWith(QStringLiteral("Helvetica Type 1 WinAnsi no no no")))
      << out.toStdString();
  EXPECT_TRUE(row(QStringLiteral("Times-Roman"))
                  .startsWith(QStringLiteral("Times-Roman Type 1 WinAnsi no no no")))
      << out.toStdString();
  // Either spelling of the space in the DejaVu font name is accepted.
  EXPECT_TRUE(row(QStringLiteral("DejaVu"))
                  .startsWith(QStringLiteral("DejaVu Sans,Bold TrueType WinAnsi yes no no")) ||
              row(QStringLiteral("DejaVu#20Sans,Bold"))
                  .contains(QStringLiteral("TrueType WinAnsi yes no no")))
      << out.toStdString();
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(file, &report)) << report.toStdString();
  QString text;
  pdftest::Run(QStringLiteral("pdftotext"), {file, QStringLiteral("-")}, &text);
  // Extracting the text must give back the euro sign and curly quotes, which pass through the
  // single-byte encoding.
  EXPECT_TRUE(text.contains(QStringLiteral("DejaVu € “quoted”"))) << text.toStdString();
}
