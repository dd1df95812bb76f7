/*
 * Tests for TPdfDoc covering the written file layout, error states, the font and XObject
 * registries, compression, the Info and catalog dictionaries, forms, early streaming and saving to
 * a file. Most tests build a document in memory, save it with SaveToBytes and check object bodies
 * through ObjectBody. The order of calls matters throughout: NewDoc must come before any page,
 * font or canvas use, and a page must exist before a save succeeds. Tests marked with SKIP_WITHOUT
 * also hand the saved file to qpdf, and are skipped when that program is absent.
 */
#include <gtest/gtest.h>

#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfImages.h"
#include "imaging/pdf/PdfStdFonts.h"
#include "imaging/tests/PdfTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

using pdftest::ObjectBody;
using pdftest::SaveToBytes;

namespace {

// Returns a new 4 x 4 RGB image. The caller owns it until a successful AddXObject takes it over.
TPdfImage *SmallImage() {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(qRgb(200, 10, 10));
  return new TPdfBitmapImage(image);
}

}  // namespace

// With one empty page the objects are numbered in creation order: 1 catalog, 2 info, 3 pages node,
// 4 page, 5 content stream. Every line ends in CRLF.
TEST(PdfDoc, NumbersObjectsAndWritesTheFileStructure) {
  TPdfDoc doc;
  doc.NewDoc();
  doc.AddPage();
  const QByteArray pdf = SaveToBytes(doc);
  // Only the first 20 bytes are printed on failure, which is enough to show the header and the
  // binary marker line.
  EXPECT_TRUE(pdf.startsWith("%PDF-1.2\r\n%\xE2\xE3\xCF\xD3\r\n")) << pdf.left(20).toStdString();
  EXPECT_EQ(ObjectBody(pdf, 1), QByteArray("<<\r\n/Type /Catalog\r\n/Pages 3 0 R\r\n>>"));
  EXPECT_TRUE(
      ObjectBody(pdf, 2).startsWith("<<\r\n/Producer (Velmora Pdf Engine)\r\n/CreationDate (D:"));
  EXPECT_EQ(ObjectBody(pdf, 3),
            QByteArray("<<\r\n/Type /Pages\r\n/Kids [4 0 R ]\r\n/Count 1\r\n>>"));
  EXPECT_EQ(ObjectBody(pdf, 4),
            QByteArray("<<\r\n/Type /Page\r\n/Parent 3 0 R\r\n/MediaBox [0 0 595 842 ]\r\n"
                       "/Resources <<\r\n/Font <<\r\n>>\r\n/XObject <<\r\n>>\r\n"
                       "/ProcSet [/PDF /Text /ImageC ]\r\n>>\r\n/Contents [5 0 R ]\r\n>>"));
  // The empty content stream has Length 0, yet an LF still sits between the CRLF after "stream"
  // and "endstream".
  EXPECT_EQ(ObjectBody(pdf, 5), QByteArray("<<\r\n/Length 0\r\n>>\r\nstream\r\n\nendstream"));

  // Cross-reference lines are 20 bytes, each offset at its object's line.
  const qsizetype xref = pdf.lastIndexOf("\r\nxref\r\n") + 2;
  // startxref must hold the byte offset of the "xref" keyword. That is the index of the preceding
  // CRLF plus 2.
  const QByteArray startxref = "startxref\r\n" + QByteArray::number(xref) + "\r\n%%EOF\r\n";
  EXPECT_TRUE(pdf.endsWith(startxref));
  // "0 6" is a subsection starting at object 0 with six entries: the free entry plus objects 1 to
  // 5.
  EXPECT_EQ(pdf.mid(xref, 11), QByteArray("xref\r\n0 6\r\n"));
  const qsizetype first = xref + 11;
  // Each entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, a space, the
  // flag and CRLF. Entry 0 is the free-list head with generation 65535.
  EXPECT_EQ(pdf.mid(first, 20), QByteArray("0000000000 65535 f\r\n"));
  for (int n = 1; n <= 5; ++n) {
    const QByteArray line = pdf.mid(first + 20 * n, 20);
    ASSERT_TRUE(line.endsWith(" 00000 n\r\n")) << line.toStdString();
    const int offset = line.left(10).toInt();
    // Each offset must land on the object's first byte, so the text read there begins with "n 0
    // obj" and a CR.
    EXPECT_EQ(pdf.mid(offset, 8), QByteArray::number(n) + " 0 obj\r");
  }
  const QByteArray trailer = pdf.mid(pdf.indexOf("trailer\r\n"));
  // The /ID array holds two 36-character strings of hex digits and dashes. The backreference \1
  // requires both halves to be identical.
  const QRegularExpression shape(
      QStringLiteral("^trailer\r\n<<\r\n/Size 6\r\n/ID \\[\\(([0-9a-f-]{36})\\) \\(\\1\\) "
                     "\\]\r\n/Root 1 0 R\r\n/Info 2 0 R\r\n>>\r\n"));
  EXPECT_TRUE(shape.match(QString::fromLatin1(trailer)).hasMatch()) << trailer.toStdString();
}

// Without NewDoc every accessor throws EPdfInvalidOperation. After NewDoc the save still fails
// until a page exists, and FreeDoc returns the object to the no-document state.
TEST(PdfDoc, StatesRaiseTheirErrors) {
  TPdfDoc doc;
  try {
    SaveToBytes(doc);
    // Reached only if the save did not throw.
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("SaveToStream --there is no document to save."));
  }
  EXPECT_THROW(doc.Canvas(), EPdfInvalidOperation);
  EXPECT_THROW(doc.Info(), EPdfInvalidOperation);
  EXPECT_THROW(doc.Root(), EPdfInvalidOperation);
  EXPECT_THROW(doc.GetFont(QStringLiteral("Courier")), EPdfInvalidOperation);
  EXPECT_THROW(doc.OutlineRoot(), EPdfInvalidOperation);
  doc.NewDoc();
  try {
    SaveToBytes(doc);
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("GetPage --the Page is nil"));
  }
  // UseOutlines was left untouched here, and OutlineRoot is still expected to throw.
  EXPECT_THROW(doc.OutlineRoot(), EPdfInvalidOperation);
  doc.FreeDoc();
  EXPECT_FALSE(doc.HasDoc());
  EXPECT_THROW(doc.AddPage(), EPdfInvalidOperation);
}

// Fonts get the names F0, F1, F2 in creation order. Arial bold resolves to the standard
// Helvetica,Bold class, Courier New to Courier and Times-Roman comes third.
TEST(PdfDoc, FontsAreMadeOnceAndNamedInOrder) {
  TPdfDoc doc;
  doc.NewDoc();
  doc.AddPage();
  TPdfLogFont lf;
  lf.lfFaceName = QStringLiteral("Arial");
  lf.lfWeight = 700;
  doc.AddFont(lf);
  // The repeated AddFont must not create a second font; otherwise Times-Roman would be named F3
  // rather than F2.
  doc.AddFont(lf);
  TPdfFont *bold = doc.GetFont(QStringLiteral("Helvetica,Bold"));
  EXPECT_NE(dynamic_cast<TPdfArialBold *>(bold), nullptr);
  EXPECT_EQ(bold->Data()->PdfNameByName(QStringLiteral("Name"))->Value, QStringLiteral("F0"));
  EXPECT_EQ(doc.GetFont(QStringLiteral("Courier New"))->Name(), QStringLiteral("Courier"));
  TPdfFont *third = doc.GetFont(QStringLiteral("Times-Roman"));
  EXPECT_EQ(third->Data()->PdfNameByName(QStringLiteral("Name"))->Value, QStringLiteral("F2"));
  // Lookup ignores case, and Arial is an alias of Helvetica, so both calls return the same
  // pointer.
  EXPECT_EQ(doc.GetFont(QStringLiteral("ARIAL")), doc.GetFont(QStringLiteral("Helvetica")));
}

TEST(PdfDoc, PdfAFontsAreTrueTypeUnderTheirOwnName) {
  TPdfDoc doc;
  // PDFA has to be set before NewDoc for the document to pick it up.
  doc.PDFA = true;
  doc.NewDoc();
  doc.AddPage();
  TPdfLogFont lf;
  lf.lfFaceName = QStringLiteral("Arial");
  lf.lfWeight = 700;
  doc.AddFont(lf);
  TPdfFont *font = doc.GetFont(QStringLiteral("Arial,Bold"));
  EXPECT_EQ(font->Data()->PdfNameByName(QStringLiteral("Subtype"))->Value,
            QStringLiteral("TrueType"));
  // AddFont writes the height back into the caller's logfont, here as -1000.
  EXPECT_EQ(lf.lfHeight, -1000);
}

// XObject names are case-sensitive, and a duplicate name throws EPdfError. The throwing calls pass
// get(), so the unique_ptrs still delete those objects; the first image is handed over with
// release().
TEST(PdfDoc, ImagesAreRegisteredOnceByName) {
  TPdfDoc doc;
  doc.NewDoc();
  doc.AddPage();
  std::unique_ptr<TPdfImage> image(SmallImage());
  TPdfImage *raw = image.get();
  doc.AddXObject(QStringLiteral("Im1"), image.release());
  EXPECT_EQ(doc.GetXObject(QStringLiteral("Im1")), raw);
  EXPECT_EQ(doc.GetXObject(QStringLiteral("im1")), nullptr);
  std::unique_ptr<TPdfImage> other(SmallImage());
  try {
    doc.AddXObject(QStringLiteral("Im1"), other.get());
    FAIL();
  } catch (const EPdfError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("AddImage --the image named Im1 is already exists.."));
  }
  // The same object under another name changes nothing.
  doc.AddXObject(QStringLiteral("Im2"), raw);
  // The already-registered object under a second name is ignored rather than registered again.
  EXPECT_EQ(doc.GetXObject(QStringLiteral("Im2")), nullptr);
  std::unique_ptr<TPdfXObject> plain(new TPdfXObject(nullptr));
  EXPECT_THROW(doc.AddXObject(QStringLiteral("X"), plain.get()), EPdfError);
  EXPECT_THROW(doc.AddXObject(QStringLiteral("X"), nullptr), EPdfError);
  // A plain TPdfXObject is rejected: AddXObject throws EPdfError and RegisterXObject throws
  // EPdfInvalidValue.
  EXPECT_THROW(doc.RegisterXObject(plain.get(), QStringLiteral("X")), EPdfInvalidValue);
}

TEST(PdfDoc, CompressionFollowsTheMethod) {
  for (TPdfCompressionMethod method : {cmNone, cmFlateDecode}) {
    TPdfDoc doc;
    doc.NewDoc();
    doc.CompressionMethod = method;
    doc.AddPage();
    doc.Canvas()->MoveTo(1, 2);
    doc.AddXObject(QStringLiteral("Im"), SmallImage());
    const QByteArray pdf = SaveToBytes(doc);
    // With cmFlateDecode, exactly two streams are deflated: the page content, made non-empty by
    // MoveTo, and the image.
    EXPECT_EQ(pdf.count("/FlateDecode"), method == cmNone ? 0 : 2);
  }
}

// Info keys keep the order in which they were first set: Producer, CreationDate, Creator, Title,
// then ModDate, which the save adds. Setting Title again keeps its place and replaces its value.
// The parentheses in the value are written escaped with backslashes.
TEST(PdfDoc, InfoKeysKeepTheirOrder) {
  TPdfDoc doc;
  doc.NewDoc();
  doc.AddPage();
  doc.Info()->SetTitle(QStringLiteral("T"));
  doc.Info()->SetCreator(QStringLiteral("Pagemorph.exe"));
  doc.Info()->SetTitle(QStringLiteral("Title (1)"));
  // Keys that were never set read back as empty values.
  EXPECT_EQ(doc.Info()->Author(), QString());
  EXPECT_EQ(doc.Info()->ModDate(), QDateTime());
  const QByteArray info = ObjectBody(SaveToBytes(doc), 2);
  const QRegularExpression shape(
      QStringLiteral("^<<\r\n/Producer \\(Velmora Pdf Engine\\)\r\n/CreationDate "
                     "\\(D:\\d{14}[+-]\\d\\d'\\d\\d'\\)\r\n"
                     "/Creator \\(Pagemorph.exe\\)\r\n/Title \\(Title "
                     "\\\\\\(1\\\\\\)\\)\r\n/ModDate \\(D:\\d{14}[+-]\\d\\d'\\d\\d'\\)\r\n>>$"));
  EXPECT_TRUE(shape.match(QString::fromLatin1(info)).hasMatch()) << info.toStdString();
  // ModDate was empty before the save and now lies within 5 seconds of the current time, so the
  // save stamps it.
  EXPECT_LE(qAbs(doc.Info()->ModDate().secsTo(QDateTime::currentDateTime())), 5);
}

TEST(PdfDoc, CatalogSettingsReadBack) {
  TPdfDoc doc;
  doc.NewDoc();
  TPdfCatalog *root = doc.Root();
  // The defaults are a single-page layout and no viewer preference bits.
  EXPECT_EQ(root->PageLayout(), plSinglePage);
  EXPECT_EQ(root->ViewerPreference(), 0);
  root->SetViewerPreference(0);
  // Setting a zero preference creates no ViewerPreferences key.
  EXPECT_EQ(root->Data()->ValueByName(QStringLiteral("ViewerPreferences")), nullptr);
  root->SetPageLayout(plTwoColumnLeft);
  root->SetPageMode(pmUseThumbs);
  root->SetPageMode(pmFullScreen);
  root->SetNonFullScreenPageMode(pmUseOutlines);
  root->SetViewerPreference(vpHideToolbar | vpCenterWindow);
  EXPECT_EQ(root->PageLayout(), plTwoColumnLeft);
  EXPECT_EQ(root->PageMode(), pmFullScreen);
  EXPECT_EQ(root->NonFullScreenPageMode(), pmUseOutlines);
  EXPECT_EQ(root->ViewerPreference(), vpHideToolbar | vpCenterWindow);
  root->SetNonFullScreenPageMode(pmFullScreen);
  // Full screen is not accepted as the non-full-screen mode, and reads back as pmUseNone.
  EXPECT_EQ(root->NonFullScreenPageMode(), pmUseNone);
  EXPECT_EQ(root->Pages(), doc.CurrentPages());
  // A dictionary that is not a pages node is ignored, so Pages() is unchanged.
  root->SetPages(root->Data());  // not a pages node: ignored
  EXPECT_EQ(root->Pages(), doc.CurrentPages());
}

// AddForm before any page puts the canvas on the form: fonts can be set and the width reads 595,
// but resizing throws. UseForm then prepends the form's content to the page's own content.
TEST(PdfDoc, FormsLieUnderThePage) {
  TPdfDoc doc;
  doc.NewDoc();
  TPdfDictionary *form = doc.AddForm();
  doc.Canvas()->SetFont(QStringLiteral("Courier"), 10);
  EXPECT_EQ(doc.Canvas()->PageWidth(), 595);
  EXPECT_THROW(doc.Canvas()->SetPageWidth(100), EPdfInvalidOperation);
  doc.AddPage();
  doc.UseForm(form);
  const QByteArray pdf = SaveToBytes(doc);
  // Form content 4, Courier 5, page 6 with its content 7.
  EXPECT_EQ(ObjectBody(pdf, 5),
            QByteArray("<<\r\n/Type /Font\r\n/Subtype /Type1\r\n/Encoding /WinAnsiEncoding\r\n"
                       "/FirstChar 32\r\n/LastChar 255\r\n/BaseFont /Courier\r\n/Name /F0\r\n>>"));
  const QByteArray page = ObjectBody(pdf, 6);
  // The form's content stream (object 4) comes before the page's own content (object 7), and the
  // font used on the form joins the page's resources.
  EXPECT_TRUE(page.contains("/Contents [4 0 R 7 0 R ]")) << page.toStdString();
  EXPECT_TRUE(page.contains("/Font <<\r\n/F0 ")) << page.toStdString();
}

TEST(PdfDoc, SavedFilesPassQpdf) {
  SKIP_WITHOUT("qpdf");
  // The file name ends in 0 or 1 from arg(bool), so the two passes do not overwrite each other.
  for (bool outlines : {false, true}) {
    TPdfDoc doc;
    doc.UseOutlines = outlines;
    doc.NewDoc();
    doc.CompressionMethod = cmFlateDecode;
    for (int i = 0; i < 3; ++i) {
      doc.AddPage();
      doc.Canvas()->SetFont(QStringLiteral("Arial"), 12);
      // The text includes non-ASCII letters, and the title below a Cyrillic one, so the check
      // covers string encoding as well as structure.
      doc.Canvas()->TextOut(72, 700, QStringLiteral("Seite %1 – Grüße").arg(i + 1));
    }
    doc.Info()->SetTitle(QStringLiteral("\u0416 title"));
    const QString file = pdftest::SaveToTempFile(doc, QStringLiteral("plain%1.pdf").arg(outlines));
    QString report;
    EXPECT_TRUE(pdftest::QpdfCheck(file, &report)) << report.toStdString();
  }
}

// A begun stream takes finished objects at once and gives up their data;
// the save adds the rest, and the file is the same document.
TEST(PdfDoc, ObjectsWrittenEarlyLeaveAWholeFile) {
  SKIP_WITHOUT("qpdf");
  const QString file = pdftest::TempPath(QStringLiteral("begun.pdf"));
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmFlateDecode;
  // Writing an object before BeginStream throws.
  EXPECT_THROW(doc.WriteObject(doc.Root()->Data()), EPdfInvalidOperation);  // not begun
  doc.BeginStream(out);
  EXPECT_TRUE(doc.Streaming());
  // A second BeginStream on a streaming document throws.
  EXPECT_THROW(doc.BeginStream(out), EPdfInvalidOperation);
  std::vector<TPdfXObject *> images;
  for (int i = 0; i < 3; ++i) {
    doc.AddPage();
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(20 * i, 100, 200));
    auto *image = new TPdfBitmapImage(picture);
    const QString name = QStringLiteral("Img%1").arg(i);
    doc.AddXObject(name, image);
    doc.Canvas()->DrawXObject(72, 72, 40, 30, name);
    doc.WriteObject(image);
    // A second call writes nothing more; otherwise the final count of "/Subtype /Image" would be
    // 4.
    doc.WriteObject(image);  // once only
    // Once written, the image's stream data has been released.
    EXPECT_TRUE(image->Stream().isEmpty());
    images.push_back(image);
  }
  QBuffer other;
  other.open(QIODevice::WriteOnly);
  // The save must go to the same device the stream was begun on.
  EXPECT_THROW(doc.SaveToStream(other), EPdfInvalidOperation);
  doc.SaveToStream(out);
  out.close();
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(file, &report)) << report.toStdString();
  QFile in(file);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF-1.2"));
  EXPECT_EQ(bytes.count("/Subtype /Image"), 3);
}

// The old file is kept when the save throws and fully overwritten when it succeeds. An unwritable
// path throws EPdfError.
TEST(PdfDoc, SaveToFileReplacesTheFileWhole) {
  const QString file = pdftest::TempPath(QStringLiteral("whole.pdf"));
  {
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content that is longer than nothing");
  }
  TPdfDoc doc;
  doc.NewDoc();
  EXPECT_THROW(doc.SaveToFile(file), EPdfInvalidOperation);  // no page: old file kept
  QFile kept(file);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The failed save left the old content in place.
  EXPECT_TRUE(kept.readAll().startsWith("old content"));
  kept.close();
  doc.AddPage();
  doc.SaveToFile(file);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The new content starts with the header, so nothing of the old content stays in front of it.
  EXPECT_TRUE(kept.readAll().startsWith("%PDF-1.2\r\n"));
  EXPECT_THROW(doc.SaveToFile(QStringLiteral("/nonexistent-folder/x.pdf")), EPdfError);
}
