/*
 * Tests for the image XObject classes. They cover conversion of QImage formats into image streams
 * (1-bit packing and polarity, palettes, greyscale, RGB) and the classes that carry
 * already-compressed data with their filters and decode parameters. End-to-end tests code fax
 * pages with tiffcp, render them with pdftoppm and compare every pixel to the source picture.
 * pdfimages lists the colour space, depth and filter of each class. The helpers write temporary
 * files, run those programs and parse their output.
 */
#include <gtest/gtest.h>

#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfImages.h"
#include "imaging/tests/PdfFaxFixtures.h"
#include "imaging/tests/PdfTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include <zlib.h>

using pdftest::Written;

namespace {

// A 1-bit test picture: a frame, a diagonal and a filled block (black = true).
bool BlackAt(int x, int y, int w, int h) {
  // For 64 x 40 the block covers x from 33 to 59 and y from 21 upward; the bottom row belongs to
  // the frame anyway.
  return x == 0 || y == 0 || x == w - 1 || y == h - 1 || x == y ||
         (x > w / 2 && y > h / 2 && x < w - 4);
}

// CCITT-coded data made by libtiff's tiffcp from the test picture.
QByteArray FaxData(int w, int h, const QString &coding, quint32 *t4Options) {
  // Colons in codings such as "g3:2d" are replaced so the name is usable as a file name.
  const QString in = pdftest::TempPath(QStringLiteral("raw-%1.tif").arg(coding).replace(':', '_'));
  const QString out = pdftest::TempPath(QStringLiteral("fax-%1.tif").arg(coding).replace(':', '_'));
  QFile file(in);
  if (!file.open(QIODevice::WriteOnly)) return QByteArray();
  file.write(pdffax::BilevelTiff(w, h, [w, h](int x, int y) { return BlackAt(x, y, w, h); }));
  file.close();
  // "-r" with the page height makes the page one strip, which is the only layout FaxPages reads.
  // Any failure returns empty data, which the caller asserts against.
  if (pdftest::Run(QStringLiteral("tiffcp"), {QStringLiteral("-c"), coding, QStringLiteral("-r"),
                                              QString::number(h), in, out}) != 0)
    return QByteArray();
  QFile result(out);
  if (!result.open(QIODevice::ReadOnly)) return QByteArray();
  const std::vector<pdffax::FaxPage> pages = pdffax::FaxPages(result.readAll());
  // Exactly one page is expected.
  if (pages.size() != 1) return QByteArray();
  *t4Options = pages[0].T4Options;
  return pages[0].Data;
}

// pdfimages -list rows (type width height color comp bpc enc), one per image.
QStringList ImageList(const QString &file) {
  QString out;
  pdftest::Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file}, &out);
  QStringList rows;
  const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The first two lines of the output are headers and are skipped. Fields 2 to 8 of each row are
  // kept, dropping the page and image numbers.
  for (int i = 2; i < lines.size(); ++i) {
    const QStringList f = lines[i].simplified().split(QLatin1Char(' '));
    if (f.size() >= 9) rows << f.mid(2, 7).join(QLatin1Char(' '));
  }
  return rows;
}

// Renders page 1 (at 72 dpi one pixel per point).
QImage Render(const QString &file, int dpi = 72) {
  // With -singlefile, pdftoppm writes exactly prefix.png. A failed run returns a null image.
  const QString prefix = file + QStringLiteral("-render");
  if (pdftest::Run(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
                    QStringLiteral("-singlefile"), file, prefix}) != 0)
    return QImage();
  return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// A one-page document showing the image at one point per pixel.
QString SaveImagePage(TPdfXObject *image, int w, int h, const QString &name) {
  // The page is sized to the image and the image fills it. The document takes over the image
  // pointer.
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmFlateDecode;
  doc.AddPage();
  doc.Canvas()->SetPageWidth(w);
  doc.Canvas()->SetPageHeight(h);
  doc.AddXObject(QStringLiteral("PageImage_1"), image);
  doc.Canvas()->DrawXObject(0, 0, float(w), float(h), QStringLiteral("PageImage_1"));
  return pdftest::SaveToTempFile(doc, name);
}

// Compares the picture with a rendering at 4 pixels per image pixel, taken
// at the middle of each 4 x 4 block (the renderer smooths the edges).
int WrongPixels(const QImage &rendered, int w, int h) {
  // Renders are made at 288 dpi, four pixels per image pixel. Pixel (4x+2, 4y+2) lies inside each
  // block, and grey below 128 counts as black.
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((qGray(rendered.pixel(4 * x + 2, 4 * y + 2)) < 128) != BlackAt(x, y, w, h)) ++wrong;
  return wrong;
}

}  // namespace

TEST(PdfImages, OneBitRowsKeepTheirLength) {
  for (int width : {1728, 1729}) {
    QImage image(width, 3, QImage::Format_Mono);
    image.fill(0);
    TPdfBitmapImage pdf(image);
    // Rows are padded to whole bytes: 1728 gives 216 bytes times 3 = 648, and 1729 gives 217 times
    // 3 = 651.
    EXPECT_EQ(pdf.Stream().size(), ((width + 7) / 8) * 3) << width;
    EXPECT_EQ(pdf.Attributes()->PdfNumberByName(QStringLiteral("Width"))->Value, width);
  }
  QImage lsb(9, 1, QImage::Format_MonoLSB);
  lsb.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  lsb.fill(1);
  lsb.setPixel(0, 0, 0);
  TPdfBitmapImage pdf(lsb);
  // LSB bit order is converted to MSB: black pixel 0 becomes a 0 bit, giving 0x7F. The ninth
  // pixel, white, and the padding come out as 1 bits, giving 0xFF.
  EXPECT_EQ(pdf.Stream(), QByteArray("\x7F\xFF", 2));  // leftmost pixel black, 0 bit
  // Before the object is written, Length is 0 and the Filter array is empty.
  EXPECT_EQ(
      Written(*pdf.Attributes()),
      QByteArray("<<\r\n/Length 0\r\n/Filter []\r\n/Type /XObject\r\n/Subtype /Image\r\n"
                 "/Width 9\r\n/Height 1\r\n/ColorSpace /DeviceGray\r\n/BitsPerComponent 1\r\n>>"));
}

TEST(PdfImages, OneBitImagesPrintBlackOnWhite) {
  // The same picture with the palette in either order writes the same bits.
  QImage blackFirst(8, 1, QImage::Format_Mono);
  blackFirst.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  blackFirst.fill(1);
  blackFirst.setPixel(2, 0, 0);
  QImage whiteFirst(8, 1, QImage::Format_Mono);
  whiteFirst.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  whiteFirst.fill(0);
  whiteFirst.setPixel(2, 0, 1);
  // Either palette order gives 1 for white and 0 for black. Pixel 2 black gives 1101 1111, which
  // is 0xDF.
  EXPECT_EQ(TPdfBitmapImage(blackFirst).Stream(), QByteArray("\xDF", 1));
  EXPECT_EQ(TPdfBitmapImage(whiteFirst).Stream(), QByteArray("\xDF", 1));
}

TEST(PdfImages, IndexedAndRgbPixels) {
  QImage indexed(3, 2, QImage::Format_Indexed8);
  QList<QRgb> palette;
  for (int i = 0; i < 16; ++i) palette << qRgb(i * 16, 255 - i, 0x0A);
  indexed.setColorTable(palette);
  indexed.fill(15);
  indexed.setPixel(0, 1, 3);
  TPdfBitmapImage pdf(indexed);
  // The bytes are palette indices in row order: row 0 is 15 three times, and row 1 starts with 3.
  EXPECT_EQ(pdf.Stream(), QByteArray("\x0F\x0F\x0F\x03\x0F\x0F", 6));
  const QByteArray cs = Written(*pdf.Attributes()->ValueByName(QStringLiteral("ColorSpace")));
  // The maximum index is the palette size minus 1, here 15. Entry i is (16i, 255-i, 0x0A): entry 1
  // is 10FE0A and entry 15 is F0F00A.
  EXPECT_TRUE(cs.startsWith("[/Indexed /DeviceRGB 15 <00FF0A 10FE0A ")) << cs.toStdString();
  EXPECT_TRUE(cs.endsWith("F0F00A > ]")) << cs.toStdString();
  // Three spaces separate the leading tokens, one follows each of the 16 entries, and one precedes
  // "]".
  EXPECT_EQ(cs.count(' '), 4 + 16);

  QImage grey(2, 1, QImage::Format_Grayscale8);
  grey.setPixel(0, 0, qRgb(7, 7, 7));
  grey.setPixel(1, 0, qRgb(250, 250, 250));
  TPdfBitmapImage greyPdf(grey);
  // Grey bytes are written as indices into a 256-entry grey palette, so 7 and 250 become 0x07 and
  // 0xFA.
  EXPECT_EQ(greyPdf.Stream(), QByteArray("\x07\xFA", 2));
  const QByteArray greySpace =
      Written(*greyPdf.Attributes()->ValueByName(QStringLiteral("ColorSpace")));
  EXPECT_TRUE(greySpace.startsWith("[/Indexed /DeviceRGB 255 <000000 010101 "))
      << greySpace.toStdString();

  QImage argb(2, 1, QImage::Format_ARGB32);
  argb.setPixel(0, 0, qRgba(10, 20, 30, 255));
  argb.setPixel(1, 0, qRgba(200, 100, 50, 255));
  TPdfBitmapImage rgb(argb);
  // Three bytes per pixel and no alpha: (10,20,30) becomes 0A 14 1E.
  EXPECT_EQ(rgb.Stream(), QByteArray("\x0A\x14\x1E\xC8\x64\x32", 6));
  EXPECT_EQ(rgb.Attributes()->PdfNameByName(QStringLiteral("ColorSpace"))->Value,
            QStringLiteral("DeviceRGB"));
}

TEST(PdfImages, CompressedDataClasses) {
  TPdfImageSource source;
  source.Data = "data";
  source.Width = 1728;
  source.Height = 2292;
  TPdfZLibImage zip(source);
  zip.FlateDecode = true;  // as the document sets it: not deflated a second time
  // The zlib data is stored as it is; the flag only adds the filter name, and the stream body
  // stays "data".
  EXPECT_TRUE(Written(zip).contains("/Filter [/FlateDecode ]\r\n"));
  EXPECT_TRUE(Written(zip).contains("stream\r\ndata\nendstream"));

  TPdfJpegImage plainJpeg(source, nullptr, nullptr);
  const QByteArray plain = Written(*plainJpeg.Attributes());
  // Without a colour space or parameters, the JPEG is written as 8-bit DeviceRGB with no
  // DecodeParms.
  EXPECT_TRUE(plain.contains("/BitsPerComponent 8\r\n/ColorSpace /DeviceRGB\r\n>>"));
  EXPECT_FALSE(plain.contains("DecodeParms"));
  TPdfJpegImage lab(source, CreateLabColorSpace(), CreateDCTDecodeParms(0));
  const QByteArray labText = Written(*lab.Attributes());
  EXPECT_TRUE(
      labText.contains("/ColorSpace [/Lab <<\r\n/WhitePoint [0.96 1.00 0.82 ]\r\n"
                       "/Range [-85 85 -75 125 ]\r\n>> ]"))
      << labText.toStdString();
  EXPECT_TRUE(labText.contains("/DecodeParms [<<\r\n/ColorTransform 0\r\n>> ]"));

  struct Case {
    int compression;
    bool eol, align;
    const char *parms;
  };
  // Compression 0 and 1 write EndOfLine when it is asked for, while -1 omits it. Compression 2
  // writes no DecodeParms at all.
  const Case cases[] = {
      {0, true, false, "/DecodeParms [<<\r\n/K 0\r\n/EndOfLine true\r\n/Columns 1728\r\n>> ]"},
      {1, true, false, "/DecodeParms [<<\r\n/K 1\r\n/EndOfLine true\r\n/Columns 1728\r\n>> ]"},
      {-1, true, false, "/DecodeParms [<<\r\n/K -1\r\n/Columns 1728\r\n>> ]"},
      {0, false, true,
       "/DecodeParms [<<\r\n/K 0\r\n/EncodedByteAlign true\r\n/Columns 1728\r\n>> ]"},
      {2, true, false, nullptr},
  };
  for (const Case &c : cases) {
    TPdfImageSource fax = source;
    fax.EndOfLine = c.eol;
    fax.EncodedByteAlign = c.align;
    TPdfCCITTFaxImage image(fax, c.compression);
    image.FlateDecode = true;
    const QByteArray text = Written(image);
    EXPECT_TRUE(text.contains("/Filter [/FlateDecode /CCITTFaxDecode ]")) << text.toStdString();
    if (c.parms) {
      // With FlateDecode first in the Filter array, DecodeParms gets a leading null so the
      // parameters line up with CCITTFaxDecode.
      EXPECT_TRUE(text.contains(QByteArray(c.parms).replace("[<<", "[null <<")))
          << text.toStdString();
    } else {
      EXPECT_FALSE(text.contains("DecodeParms"));
    }
  }
  // The arguments follow the order of the keys written. Unlike the image class, this function
  // keeps EndOfLine even with K -1.
  std::unique_ptr<TPdfDictionary> all(CreateCCITTDecodeParms(-1, true, true, 8, false, true));
  EXPECT_EQ(Written(*all), QByteArray("<<\r\n/K -1\r\n/EndOfLine true\r\n/EncodedByteAlign true\r\n"
                                      "/Columns 8\r\n/EndOfBlock false\r\n/BlackIs1 true\r\n>>"));
}

// Fax data from libtiff in every coding renders as the picture it came from.
TEST(PdfImages, FaxCodedPagesRenderAsTheirPicture) {
  // g4 maps to K -1, g3 to 0 and 2-D g3 to 1. The fill option's T4Options bit 4 turns on
  // EncodedByteAlign. The file name uses a hash of the coding because codings contain colons.
  SKIP_WITHOUT("tiffcp");
  SKIP_WITHOUT("pdftoppm");
  const int w = 64, h = 40;
  struct Case {
    const char *coding;
    int compression;
  };
  for (const Case &c : {Case{"g4", -1}, Case{"g3", 0}, Case{"g3:2d", 1}, Case{"g3:2d:fill", 1}}) {
    quint32 t4Options = 0;
    TPdfImageSource source;
    source.Data = FaxData(w, h, QLatin1String(c.coding), &t4Options);
    ASSERT_FALSE(source.Data.isEmpty()) << c.coding;
    source.Width = w;
    source.Height = h;
    source.EndOfLine = true;                         // libtiff writes EOL codes in G3
    source.EncodedByteAlign = (t4Options & 4) != 0;  // fill bits before each EOL
    const QString file = SaveImagePage(
        new TPdfCCITTFaxImage(source, c.compression), w, h,
        QStringLiteral("fax-%1.pdf").arg(QString::number(qHash(QLatin1String(c.coding)))));
    QString report;
    EXPECT_TRUE(pdftest::QpdfCheck(file, &report)) << report.toStdString();
    const QImage rendered = Render(file, 288);
    // At 288 dpi the render is four times the 64 x 40 page in each direction.
    ASSERT_EQ(rendered.size(), QSize(4 * w, 4 * h)) << c.coding;
    EXPECT_EQ(WrongPixels(rendered, w, h), 0) << c.coding;
    if (testsupport::HaveProgram(QStringLiteral("pdfimages"))) {
      EXPECT_EQ(ImageList(file), QStringList{QStringLiteral("image 64 40 gray 1 1 ccitt")})
          << c.coding;
    }
  }
}

TEST(PdfImages, EveryImageClassShowsItsColourSpaceDepthAndFilter) {
  SKIP_WITHOUT("pdfimages");
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmFlateDecode;
  doc.AddPage();
  QImage mono(16, 8, QImage::Format_Mono);
  mono.fill(1);
  QImage indexed(16, 8, QImage::Format_Indexed8);
  indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
  indexed.fill(1);
  QImage rgb(16, 8, QImage::Format_RGB32);
  rgb.fill(qRgb(10, 200, 30));
  // Deflated RGB rows and a JPEG made from the same picture.
  const QImage rgb888 = rgb.convertToFormat(QImage::Format_RGB888);
  QByteArray rows;
  for (int y = 0; y < 8; ++y)
    rows.append(reinterpret_cast<const char *>(rgb888.constScanLine(y)), 48);
  QByteArray deflated(compressBound(uLong(rows.size())), '\0');
  uLongf size = uLongf(deflated.size());
  compress(reinterpret_cast<Bytef *>(deflated.data()), &size,
           reinterpret_cast<const Bytef *>(rows.constData()), uLong(rows.size()));
  deflated.resize(qsizetype(size));
  // The fields are data, width and height, in that order.
  TPdfImageSource zip{deflated, 16, 8};
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(rgb.save(&buffer, "JPG"));
  TPdfImageSource jpg{jpeg, 16, 8};
  doc.AddXObject(QStringLiteral("Mono"), new TPdfBitmapImage(mono));
  doc.AddXObject(QStringLiteral("Indexed"), new TPdfBitmapImage(indexed));
  doc.AddXObject(QStringLiteral("Rgb"), new TPdfBitmapImage(rgb));
  doc.AddXObject(QStringLiteral("Zip"), new TPdfZLibImage(zip));
  doc.AddXObject(QStringLiteral("Jpeg"), new TPdfJpegImage(jpg, nullptr, nullptr));
  float x = 0;
  // Images sit 20 points apart, so each one's middle is at x = 20i + 8.
  for (const char *name : {"Mono", "Indexed", "Rgb", "Zip", "Jpeg"}) {
    doc.Canvas()->DrawXObject(x, 0, 16, 8, QLatin1String(name));
    x += 20;
  }
  const QString file = pdftest::SaveToTempFile(doc, QStringLiteral("classes.pdf"));
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(file, &report)) << report.toStdString();
  // The rows are expected in the order the images were drawn. The zlib class is listed as an
  // ordinary image, like the converted bitmaps.
  EXPECT_EQ(ImageList(file), (QStringList{QStringLiteral("image 16 8 gray 1 1 image"),
                                          QStringLiteral("image 16 8 index 1 8 image"),
                                          QStringLiteral("image 16 8 rgb 3 8 image"),
                                          QStringLiteral("image 16 8 rgb 3 8 image"),
                                          QStringLiteral("image 16 8 rgb 3 8 jpeg")}));
  const QImage page = Render(file);
  ASSERT_FALSE(page.isNull());
  // The sample row is 4 pixels above the page's bottom edge, inside the 8-point-tall images drawn
  // at y 0.
  const int top = page.height() - 4;
  EXPECT_GT(qGray(page.pixel(8, top)), 200);    // white 1-bit image
  EXPECT_GT(qBlue(page.pixel(28, top)), 200);   // palette index 1: blue
  EXPECT_GT(qGreen(page.pixel(48, top)), 180);  // RGB pixels
  EXPECT_GT(qGreen(page.pixel(68, top)), 180);  // deflated rows copied unchanged
  EXPECT_GT(qGreen(page.pixel(88, top)), 150);  // JPEG
}
