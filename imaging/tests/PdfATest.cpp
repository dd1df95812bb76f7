/*
 * Checks that a document saved with PDFA set comes out as PDF/A-1b. The tests cover fixed object
 * numbers for the catalog, the output intent, the embedded sRGB profile and the XMP metadata, as
 * well as escaped XMP values and a refusal to save fonts that cannot be embedded. When Java and
 * the PDFBox jars are installed, the file must also pass the Preflight validator. Each test builds
 * its own TPdfDoc, sets PDFA before NewDoc, adds a page and then inspects the bytes from
 * SaveToBytes or a saved temp file. The external programs xmllint, java and pdffonts are optional;
 * a missing one ends its test early or skips it.
 */
#include <gtest/gtest.h>

#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfImages.h"
#include "imaging/pdf/PdfStdFonts.h"
#include "imaging/tests/PdfTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <zlib.h>

using pdftest::ObjectBody;
using pdftest::SaveToBytes;

namespace {

// Returns the raw bytes between the stream keyword line and the last endstream of an object body.
// 12 is the length of the marker searched for, so start lands on the first data byte. The body
// must contain that marker.
QByteArray StreamData(const QByteArray &body) {
  const qsizetype start = body.indexOf(">>\r\nstream\r\n") + 12;
  const qsizetype end = body.lastIndexOf("\nendstream");
  return body.mid(start, end - start);
}

// Makes every TrueType font as one whose licence forbids embedding.
class NoEmbeddingFactory : public TPdfFontFactory {
 public:
  // This factory produces no standard fonts; it returns null for every name.
  TPdfFont *CreateStandardFont(TPdfXref *, const QString &) override { return nullptr; }
  TPdfFont *CreateTrueTypeFont(TPdfXref *AXref, const QString &AName, bool) override {
    // The font is a Type1 object carrying a TrueType dictionary whose FontDescriptor stays empty,
    // so no font program is attached. The PDF/A save rejects it, while a plain save still
    // succeeds.
    auto *font = new TPdfType1Font(AXref, AName);
    auto *dict = new TPdfDictionary(AXref);
    AXref->AddObject(dict);
    dict->AddNameItem(QStringLiteral("Type"), QStringLiteral("Font"));
    dict->AddNameItem(QStringLiteral("Subtype"), QStringLiteral("TrueType"));
    auto *descriptor = new TPdfDictionary(AXref);
    AXref->AddObject(descriptor);
    dict->AddItem(QStringLiteral("FontDescriptor"), descriptor);
    font->SetData(dict);
    return font;
  }
  TPdfFont *CreateTrueTypeFontIndirect(TPdfXref *AXref, const QString &AName, TPdfLogFont &,
                                       bool AEmbed) override {
    // The log font is ignored, so the indirect path yields the same unembeddable font.
    return CreateTrueTypeFont(AXref, AName, AEmbed);
  }
};

// These jars are loaded from /usr/share/java as the Preflight class path; if any one is missing,
// the test is skipped.
const char *const kPreflightJars[] = {
    "preflight.jar",       "pdfbox2.jar",          "fontbox2.jar", "xmpbox.jar",
    "commons-logging.jar", "javax.activation.jar", "jaxb-api.jar"};

}  // namespace

// With PDFA set, objects are numbered in creation order after NewDoc: 1 catalog, 2 ICC profile
// stream, 3 output intent, 4 page tree, 5 first page, 7 metadata stream.
TEST(PdfA, NumbersAndStructure) {
  TPdfDoc doc;
  doc.PDFA = true;
  doc.NewDoc();  // compression left at cmNone
  doc.AddPage();
  doc.Info()->SetAuthor(QStringLiteral("Jürgen"));
  const QByteArray pdf = SaveToBytes(doc);
  // The header gives version 1.4, and its second line is a comment made only of bytes above 127,
  // as PDF/A-1 asks of a binary file.
  EXPECT_TRUE(pdf.startsWith("%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n"));
  EXPECT_TRUE(ObjectBody(pdf, 2).contains("/Filter [/FlateDecode ]"));  // colour profile
  EXPECT_TRUE(ObjectBody(pdf, 2).contains("/N 3\r\n/Alternate /DeviceRGB\r\n"));
  // The output intent names object 2, the profile, as its destination profile, and repeats the
  // same condition text in three keys.
  EXPECT_EQ(
      ObjectBody(pdf, 3),
      QByteArray(
          "<<\r\n/Type /OutputIntent\r\n/S /GTS_PDFA1\r\n/OutputCondition (sRGB IEC61966-2.1)\r\n"
          "/OutputConditionIdentifier (sRGB IEC61966-2.1)\r\n/Info (sRGB IEC61966-2.1)\r\n"
          "/DestOutputProfile 2 0 R\r\n>>"));
  EXPECT_TRUE(ObjectBody(pdf, 4).startsWith("<<\r\n/Type /Pages\r\n"));
  EXPECT_TRUE(ObjectBody(pdf, 5).startsWith("<<\r\n/Type /Page\r\n"));
  EXPECT_EQ(ObjectBody(pdf, 1), QByteArray("<<\r\n/Type /Catalog\r\n/OutputIntents [3 0 R "
                                           "]\r\n/Pages 4 0 R\r\n/Metadata 7 0 R\r\n>>"));
  EXPECT_FALSE(pdf.contains("/Producer"));  // the info dictionary stays out of the file
  const QByteArray trailer = pdf.mid(pdf.indexOf("trailer\r\n"));
  // /Size 8 covers the free entry 0 plus objects 1 to 7. The trailer carries an /ID array and no
  // /Info reference.
  EXPECT_TRUE(
      QRegularExpression(
          QStringLiteral("^trailer\r\n<<\r\n/Size 8\r\n/ID \\[[^\r]*\\]\r\n/Root 1 0 R\r\n>>"))
          .match(QString::fromLatin1(trailer))
          .hasMatch())
      << trailer.toStdString();

  // The profile is the built-in sRGB one, ICC version 2.
  const QByteArray packed = StreamData(ObjectBody(pdf, 2));
  // 100000 bytes is the inflate buffer. A profile larger than that makes uncompress return
  // Z_BUF_ERROR, and the assertion stops the test.
  QByteArray profile(100000, '\0');
  uLongf size = uLongf(profile.size());
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(profile.data()), &size,
                       reinterpret_cast<const Bytef *>(packed.constData()), uLong(packed.size())),
            Z_OK);
  // In the ICC header, byte 8 holds the major version and bytes 36 to 39 hold the 'acsp'
  // signature.
  EXPECT_EQ(profile.at(8), 2);
  EXPECT_EQ(profile.mid(36, 4), QByteArray("acsp"));

  const QByteArray metadata = ObjectBody(pdf, 7);
  // The metadata stream carries no Filter, so its XMP stays readable as plain text inside the
  // file.
  EXPECT_TRUE(metadata.startsWith("<<\r\n/Length "));
  EXPECT_TRUE(metadata.contains("/Type /Metadata\r\n/Subtype /XML\r\n>>"));
  EXPECT_FALSE(metadata.contains("Filter"));
  const QByteArray packet = StreamData(metadata);
  // The author set above appears UTF-8 encoded inside an rdf:li entry, indented by ten spaces.
  EXPECT_TRUE(packet.contains("          <rdf:li>J\xC3\xBCrgen</rdf:li>\r\n"));
  EXPECT_TRUE(packet.endsWith("<?xpacket end=\"r\"?>\r\n"));
  // The count of 36 CR LF pairs pins the exact line layout of the packet.
  EXPECT_EQ(packet.count("\r\n"), 36);
  // The XMP dates repeat the info dates to the second, with their offset.
  const QDateTime created = doc.Info()->CreationDate();
  // Builds the ±HH:MM suffix from the offset in seconds: 7200 gives +02:00, and -19800 gives
  // -05:30 (5 hours, 330 % 60 = 30 minutes).
  const QString offset = QStringLiteral("%1%2:%3")
                             .arg(created.offsetFromUtc() < 0 ? '-' : '+')
                             .arg(qAbs(created.offsetFromUtc()) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(qAbs(created.offsetFromUtc()) / 60 % 60, 2, 10, QLatin1Char('0'));
  EXPECT_TRUE(packet.contains(("<xmp:CreateDate>" +
                               created.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + offset +
                               "</xmp:CreateDate>")
                                  .toUtf8()))
      << packet.toStdString();
}

// XML special characters in info values are written as entities, and the control character \x01 is
// dropped, so "y\x01z" becomes "yz". The closing-tag text inside the keywords therefore cannot end
// the element early.
TEST(PdfA, MetadataValuesAreEscaped) {
  TPdfDoc doc;
  doc.PDFA = true;
  doc.NewDoc();
  doc.AddPage();
  doc.Info()->SetAuthor(QStringLiteral("A & B"));
  doc.Info()->SetTitle(QStringLiteral("<Angebot> \"2024\""));
  doc.Info()->SetKeywords(QStringLiteral("x</pdf:Keywords>y\x01z"));
  const QByteArray packet = StreamData(ObjectBody(SaveToBytes(doc), 7));
  EXPECT_TRUE(packet.contains("<rdf:li>A &amp; B</rdf:li>"));
  EXPECT_TRUE(packet.contains("&lt;Angebot&gt; &quot;2024&quot;"));
  EXPECT_TRUE(packet.contains("<pdf:Keywords>x&lt;/pdf:Keywords&gt;yz</pdf:Keywords>"));
  // Without xmllint the test ends here, passing on the string checks alone.
  if (!testsupport::HaveProgram(QStringLiteral("xmllint"))) return;
  const QString file = pdftest::TempPath(QStringLiteral("packet.xml"));
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(packet);
  out.close();
  QString report;
  // xmllint --noout returns 0 only when the packet parses as well-formed XML; its messages go to
  // the report.
  EXPECT_EQ(pdftest::Run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}, &report), 0)
      << report.toStdString();
}

// With PDFA set, saving a font that the factory cannot embed throws EPdfInvalidOperation naming
// the font, and no file is left at the target path.
TEST(PdfA, AFontThatCannotBeEmbeddedFailsTheSave) {
  NoEmbeddingFactory factory;
  TPdfDoc doc;
  // The factory belongs to the test and is set before NewDoc; it outlives both documents that use
  // it.
  doc.SetFontFactory(&factory);
  doc.PDFA = true;
  doc.NewDoc();
  doc.AddPage();
  doc.Canvas()->SetFont(QStringLiteral("Licensed Face"), 12);
  const QString file = pdftest::TempPath(QStringLiteral("not-pdfa.pdf"));
  try {
    doc.SaveToFile(file);
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_EQ(
        e.Message(),
        QStringLiteral(
            "SaveToStream --the font Licensed Face cannot be embedded, which PDF/A requires."));
  }
  EXPECT_FALSE(QFile::exists(file));
  // Without PDF/A the same font is fine.
  TPdfDoc plain;
  plain.SetFontFactory(&factory);
  plain.NewDoc();
  plain.AddPage();
  plain.Canvas()->SetFont(QStringLiteral("Licensed Face"), 12);
  EXPECT_FALSE(SaveToBytes(plain).isEmpty());
}

// PDFBox Preflight judges a file with two TrueType fonts, images and the
// author "A & B" valid PDF/A-1b.
TEST(PdfA, PreflightAcceptsTheFile) {
  // Skipped when java is not installed.
  SKIP_WITHOUT("java");
  QStringList classPath;
  for (const char *jar : kPreflightJars) {
    const QString path = QStringLiteral("/usr/share/java/") + QLatin1String(jar);
    if (!QFile::exists(path)) GTEST_SKIP() << jar << " missing (tools/bootstrap installs it)";
    classPath << path;
  }
  TPdfDoc doc;
  doc.PDFA = true;
  doc.NewDoc();
  doc.Info()->SetCreator(QStringLiteral("Pagemorph.exe"));
  // Compression is switched to Flate after NewDoc, so this run also checks PDF/A output with
  // compressed streams.
  doc.CompressionMethod = cmFlateDecode;
  doc.AddPage();
  doc.Info()->SetAuthor(QStringLiteral("A & B"));
  doc.Info()->SetTitle(QStringLiteral("Übersicht <1>"));
  TPdfCanvas *c = doc.Canvas();
  c->SetFont(QStringLiteral("Arial"), 12);
  c->TextOut(72, 760, QStringLiteral("Grüße € – “PDF/A”"));
  // The second face is Times New Roman bold (weight 700), registered through a log font before
  // SelectFont picks it with bold set.
  TPdfLogFont lf;
  lf.lfFaceName = QStringLiteral("Times New Roman");
  lf.lfWeight = 700;
  doc.AddFont(lf);
  c->SelectFont(QStringLiteral("Times New Roman"), 14, true, false);
  c->TextOut(72, 740, QStringLiteral("Second face"));
  // One 32-bit RGB image and one 1-bit image give the validator both a colour image and a
  // monochrome image to judge.
  QImage rgb(32, 16, QImage::Format_RGB32);
  rgb.fill(qRgb(20, 120, 220));
  doc.AddXObject(QStringLiteral("Rgb"), new TPdfBitmapImage(rgb));
  c->DrawXObject(72, 600, 64, 32, QStringLiteral("Rgb"));
  QImage mono(32, 16, QImage::Format_Mono);
  mono.fill(0);
  doc.AddXObject(QStringLiteral("Mono"), new TPdfBitmapImage(mono));
  c->DrawXObject(172, 600, 64, 32, QStringLiteral("Mono"));
  const QString file = pdftest::SaveToTempFile(doc, QStringLiteral("pdfa.pdf"));
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(file, &report)) << report.toStdString();
  // Runs the Preflight A1b validator with the jars joined by ':' as the class path. Both exit code
  // 0 and its success line are required.
  const int rc = pdftest::Run(QStringLiteral("java"),
                              {QStringLiteral("-cp"), classPath.join(QLatin1Char(':')),
                               QStringLiteral("org.apache.pdfbox.preflight.Validator_A1b"), file},
                              &report);
  EXPECT_EQ(rc, 0) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("is a valid PDF/A-1b file"))) << report.toStdString();
  // When pdffonts is present, both faces must be listed as TrueType with WinAnsi encoding and yes
  // in the embedded column.
  if (testsupport::HaveProgram(QStringLiteral("pdffonts"))) {
    QString fonts;
    pdftest::Run(QStringLiteral("pdffonts"), {file}, &fonts);
    EXPECT_EQ(fonts.count(QStringLiteral("TrueType          WinAnsi          yes")), 2)
        << fonts.toStdString();
  }
}
