/*
 * Tests how TPdfCanvas turns drawing calls into PDF content-stream operators. It covers unit
 * conversion from device resolution to points, the exact text each operator writes, text state
 * kept across q/Q and per-page font resources. It also covers text measuring and placement, word
 * wrapping, virtual mode, drawing images by name, ellipses, and a rendered page compared against a
 * golden PNG. Most tests use CanvasFixture: they draw, then read and clear the page's content
 * stream with take(), so each check sees only the bytes its own calls produced. The golden test
 * needs pdftoppm and is skipped without it.
 */
#include <gtest/gtest.h>

#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfImages.h"
#include "imaging/tests/PdfTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QImage>

namespace {

// A document with one page whose content the test reads back.
struct CanvasFixture {
  // The document owns the canvas; NewDoc and then AddPage must run before canvas() has a page to
  // write on.
  TPdfDoc doc;
  CanvasFixture() {
    doc.NewDoc();
    doc.AddPage();
  }
  TPdfCanvas *canvas() { return doc.Canvas(); }
  QByteArray content() { return canvas()->Content()->Stream(); }
  // Returns the content so far and empties the page's stream, so the next check starts from
  // nothing.
  QByteArray take() {
    QByteArray c = content();
    canvas()->Content()->Stream().clear();
    return c;
  }
};

}  // namespace

// At the default 72 dpi, TransX leaves values unchanged and TransY flips the axis against the
// 842-point page height, so y 0 maps to 842.
TEST(PdfCanvas, CoordinatesConvertToPoints) {
  CanvasFixture f;
  TPdfCanvas *c = f.canvas();
  EXPECT_FLOAT_EQ(c->TransX(100), 100);
  EXPECT_FLOAT_EQ(c->TransY(0), 842);
  // At 196 dpi, 196 units make one inch, which is 72 points; 392 vertical units make two inches,
  // which is 144 points.
  c->SetResolution(196, 196);
  EXPECT_FLOAT_EQ(c->TransW(196), 72);
  EXPECT_FLOAT_EQ(c->TransH(392), 144);
  EXPECT_FLOAT_EQ(c->TransY(196), 842 - 72);
  // TransHW uses the mean of both resolutions: (204 + 98) / 2 = 151 dpi, so 302 units are 2
  // inches, or 144 points.
  c->SetResolution(204, 98);
  EXPECT_FLOAT_EQ(c->TransHW(302), 144);
  // 21.0 × 72 / 2.54 ≈ 595.3 and 29.7 × 72 / 2.54 ≈ 841.9, which read back as 595 and 842.
  c->SetPageSizeMM(21.0, 29.7);
  EXPECT_EQ(c->PageWidth(), 595);
  EXPECT_EQ(c->PageHeight(), 842);
  c->SetPageWidth(635);
  EXPECT_EQ(c->PageWidth(), 635);
}

TEST(PdfCanvas, OperatorsWriteTheirLines) {
  CanvasFixture f;
  TPdfCanvas *c = f.canvas();
  struct Case {
    std::function<void()> call;
    const char *written;
  };
  const Case cases[] = {
      {[c] { c->MoveTo(10, 20.125f); }, "10 20.13 m\n"},
      {[c] { c->LineTo(-1.234f, 0.004f); }, "-1.22 0 l\n"},
      {[c] { c->Concat(1, 0, 0, 1, 0, 842); }, "1.00 0.00 0.00 1.00 0.00 842.00 cm\n"},
      {[c] { c->SetDash({}, 0); }, "[] 0 d\n"},
      {[c] {
         // The {0, 3} pattern comes out as an empty array, while its phase 2 is kept.
         c->SetDash({0, 3}, 2);
       },
       "[] 2 d\n"},
      {[c] {
         c->SetDash({3, 2}, 0);
       },
       "[3 2 ] 0 d\n"},
      {[c] { c->SetLineWidth(0.5f); }, "0.5 w\n"},
      {[c] { c->SetLineCap(lcRoundEnd); }, "1 J\n"},
      {[c] { c->SetLineJoin(ljBevelJoin); }, "2 j\n"},
      {[c] { c->SetMiterLimit(10); }, "10 M\n"},
      {[c] { c->SetFlat(3); }, "3 i\n"},
      {[c] { c->CurveToC(1, 2, 3, 4, 5, 6); }, "1 2 3 4 5 6 c\n"},
      {[c] { c->CurveToV(1, 2, 3, 4); }, "1 2 3 4 v\n"},
      {[c] { c->CurveToY(1, 2, 3, 4); }, "1 2 3 4 y\n"},
      {[c] { c->Rectangle(0, 0, 595, 842); }, "0 0 595 842 re\n"},
      {[c] {
         // Path painting and clipping operators take no operands, and each one writes a single
         // line.
         c->Closepath();
         c->NewPath();
         c->Stroke();
         c->ClosePathStroke();
         c->Fill();
         c->Eofill();
         c->FillStroke();
         c->ClosepathFillStroke();
         c->EofillStroke();
         c->ClosepathEofillStroke();
         c->Clip();
         c->Eoclip();
       },
       "h\nn\nS\ns\nf\nf*\nB\nb\nB*\nb*\nW\nW*\n"},
      {[c] { c->SetRGBFillColor(0x0000FF); }, "1 0 0 rg\n"},
      {[c] { c->SetRGBStrokeColor(0x808080); }, "0.502 0.502 0.502 RG\n"},
      {[c] { c->SetRGBFillColor(-16777201); }, "0 0 0 rg\n"},  // a system colour code
      {[c] { c->SetTextRenderingMode(trClipping); }, "7 Tr\n"},
      {[c] { c->SetTextRise(-3); }, "-3 Ts\n"},
      {[c] { c->SetTextMatrix(qint16(1), 0, 0, 1, 100, 200); }, "1 0 0 1 100 200 Tm\n"},
      {[c] { c->SetTextMatrix(1.5f, 0.f, 0.f, 1.f, 10.25f, 20.f); }, "1.5 0 0 1 10.25 20 Tm\n"},
      {[c] { c->MoveTextPoint(72, 700.5f); }, "72 700.5 Td\n"},
      {[c] { c->ShowText(QStringLiteral("a(b)\\ ü")); }, "(a\\(b\\)\\\\ \xFC) Tj\n"},
      {[c] { c->ShowTextNextLine(QStringLiteral("x")); }, "(x) '\n"},
      {[c] {
         // Next line, begin text and end text also take no operands.
         c->MoveToNextLine();
         c->BeginText();
         c->EndText();
       },
       "T*\nBT\nET\n"},
      {[c] { c->SetFontAndSize(QStringLiteral("/F0"), 10.5f); }, "/F0 10.5 Tf\n"},
      {[c] {
         // Only changes are written: 0 is already the current char space, and the repeated 1.5
         // adds nothing.
         c->SetCharSpace(0);
         c->SetCharSpace(1.5f);
         c->SetCharSpace(1.5f);
       },
       "1.5 Tc\n"},
      {[c] {
         c->SetWordSpace(2);
         c->SetLeading(14);
         c->SetHorizontalScaling(90);
       },
       "2 Tw\n14 TL\n90 Tz\n"},
      {[c] { c->ExecuteXObject(QStringLiteral("Im 1")); }, "/Im#201 Do\n"},
  };
  // All cases run in order on one canvas, so state set by one case, such as char space 1.5, is
  // still current for the cases after it.
  for (const Case &cs : cases) {
    cs.call();
    EXPECT_EQ(f.take(), QByteArray(cs.written));
  }
  // An out-of-range char space throws before anything reaches the stream. Horizontal scaling 5,
  // leading 301 and a negative font size are rejected the same way.
  EXPECT_THROW(c->SetCharSpace(400), EPdfInvalidValue);
  EXPECT_EQ(f.take(), QByteArray());
  EXPECT_THROW(c->SetHorizontalScaling(5), EPdfInvalidValue);
  EXPECT_THROW(c->SetLeading(301), EPdfInvalidValue);
  EXPECT_THROW(c->Attribute()->SetFontSize(-1), EPdfInvalidValue);
}

// GSave writes q and saves the text attributes; GRestore writes Q and puts the char space back to
// 2.
TEST(PdfCanvas, SaveRestoreKeepsTheTextState) {
  CanvasFixture f;
  TPdfCanvas *c = f.canvas();
  c->SetCharSpace(2);
  c->GSave();
  c->SetCharSpace(5);
  c->GRestore();
  EXPECT_FLOAT_EQ(c->Attribute()->CharSpace(), 2);
  EXPECT_EQ(f.take(), QByteArray("2 Tc\nq\n5 Tc\nQ\n"));
  // A GRestore with no matching GSave throws EPdfInvalidOperation.
  EXPECT_THROW(c->GRestore(), EPdfInvalidOperation);
}

// Fonts get the resource names F0, F1 and so on per document, and a page's Font resources list
// only the fonts selected on that page.
TEST(PdfCanvas, FontsAreDeclaredPerPage) {
  CanvasFixture f;
  TPdfCanvas *c = f.canvas();
  c->SetFont(QStringLiteral("Helvetica"), 12);
  c->SetFont(QStringLiteral("Arial"), 12);  // the same font and size
  // Arial bold italic is registered as Helvetica,BoldItalic and named F1, as the GetFont check
  // below confirms.
  c->SelectFont(QStringLiteral("Arial"), 10, true, true);
  EXPECT_EQ(f.content(), QByteArray("/F0 12 Tf\n/F1 10 Tf\n"));
  // A new page starts its content by selecting the current font again, so F1 is the only entry in
  // its resources.
  f.doc.AddPage();
  EXPECT_EQ(f.content(), QByteArray("/F1 10 Tf\n"));
  const TPdfDictionary *fonts = c->Page()
                                    ->PdfDictionaryByName(QStringLiteral("Resources"))
                                    ->PdfDictionaryByName(QStringLiteral("Font"));
  EXPECT_EQ(fonts->ItemCount(), 1);
  EXPECT_EQ(fonts->GetItems(0)->KeyText(), QStringLiteral("F1"));
  EXPECT_EQ(f.doc.GetFont(QStringLiteral("Helvetica,BoldItalic"))->Name(),
            QStringLiteral("Helvetica,BoldItalic"));
}

// Helvetica's 'A' is 667 thousandths wide, so it measures 6.67 points at size 10; a space is 278,
// or 2.78 points.
TEST(PdfCanvas, TextWidthAndMeasuring) {
  CanvasFixture f;
  TPdfCanvas *c = f.canvas();
  c->SetFont(QStringLiteral("Helvetica"), 10);
  EXPECT_FLOAT_EQ(c->TextWidth(QStringLiteral("A")), 6.67f);
  c->SetCharSpace(2);
  EXPECT_FLOAT_EQ(c->TextWidth(QStringLiteral("A")), 6.67f);  // the last char space is taken off
  // Char space goes only between characters: two A's plus one gap of 2.
  EXPECT_FLOAT_EQ(c->TextWidth(QStringLiteral("AA")), 6.67f * 2 + 2);
  c->SetCharSpace(0);
  c->SetWordSpace(3);
  EXPECT_FLOAT_EQ(c->TextWidth(QStringLiteral("A ")), 6.67f + 2.78f);  // no word space at the end
  // Word space is added after a space only when more text follows it.
  EXPECT_FLOAT_EQ(c->TextWidth(QStringLiteral(" A")), 2.78f + 3 + 6.67f);
  c->SetHorizontalScaling(50);
  // Scaling 50 halves the width: 6.67 × 0.5 = 3.335.
  EXPECT_FLOAT_EQ(c->TextWidth(QStringLiteral("A")), 3.335f);
  c->SetHorizontalScaling(100);
  c->SetWordSpace(0);
  // 2 × 6.67 = 13.34 fits in 20 points but 3 × 6.67 = 20.01 does not, so two characters fit; 100
  // points hold all four.
  EXPECT_EQ(c->MeasureText(QStringLiteral("AAAA"), 20), 2);
  EXPECT_EQ(c->MeasureText(QStringLiteral("AAAA"), 100), 4);
}

TEST(PdfCanvas, TextOutputForms) {
  CanvasFixture f;
  TPdfCanvas *c = f.canvas();
  c->SetFont(QStringLiteral("Helvetica"), 10);
  // Discarding the font selection here lets the later checks compare only the text operators.
  f.take();
  c->TextOut(72, 700, QStringLiteral("Hi"));
  EXPECT_EQ(f.take(), QByteArray("BT\n72 700 Td\n(Hi) Tj\nET\n"));
  // TextOutGDI treats y as the top of the text and moves down by size - descent × size / 1000 = 10
  // - 2.12 = 7.88, giving 692.12.
  c->TextOutGDI(72, 700, QStringLiteral("Hi"));  // Helvetica's descent -212
  EXPECT_EQ(f.take(), QByteArray("BT\n72 692.12 Td\n(Hi) Tj\nET\n"));
  // Advances equal to the widths give one string; one adjusted character a TJ.
  const qint32 exact[] = {6, 6, 5};  // at 72 dpi, size 10: a=556 b=556 c=500 thousandths
  c->SetFont(QStringLiteral("Courier"), 10);
  f.take();
  // Courier characters are 600 thousandths wide, which is 6 points at size 10, so these advances
  // match and one plain Tj is written.
  const qint32 courier[] = {6, 6, 6};
  c->TextOutDx(0, 0, QStringLiteral("abc"), courier);
  EXPECT_EQ(f.take(), QByteArray("BT\n0 0 Td\n(abc) Tj\nET\n"));
  // The advance of '(' is 5, one point short of 6. One point at size 10 is 100 thousandths, so it
  // is written as a TJ adjustment after that character, and the parenthesis itself is escaped.
  const qint32 tighter[] = {6, 5, 6};
  c->TextOutDx(0, 0, QStringLiteral("a(c"), tighter);
  EXPECT_EQ(f.take(), QByteArray("BT\n0 0 Td\n[(a\\()100(c)] TJ\nET\n"));
  // An empty string still writes an empty Tj inside its own text block.
  c->TextOutDx(0, 0, QString(), exact);
  EXPECT_EQ(f.take(), QByteArray("BT\n0 0 Td\n() Tj\nET\n"));
  // With the clip flag, the text is wrapped in q...Q with the rectangle as its clip path. The
  // right-justified x is 200 - 11.12 (a and b at 556 each), written as 188.
  c->TextRect(TPdfRect{100, 500, 200, 480}, QStringLiteral("ab"), paRightJustify, true);
  EXPECT_EQ(f.take(), QByteArray("q\n100 500 m\n100 480 l\n200 480 l\n200 500 l\nh\nW\nn\n"
                                 "BT\n188 491.5 Td\n(ab) Tj\nET\nQ\n"));
  // Without clipping, no path or q/Q is written. The centred x is 100 + (100 - 11.12) / 2 =
  // 144.44, written as 144.
  c->TextRect(TPdfRect{100, 500, 200, 480}, QStringLiteral("ab"), paCenter, false);
  EXPECT_EQ(f.take(), QByteArray("BT\n144 491.5 Td\n(ab) Tj\nET\n"));
}

// GetNextWord takes a 1-based index and returns the word together with its trailing space or CR
// LF, moving the index past it. At 10, one past the 9 characters, it returns an empty string.
TEST(PdfCanvas, WordsAndWrappedLines) {
  const QString s = QStringLiteral("ab cd\r\nef");
  int index = 1;
  EXPECT_EQ(TPdfCanvas::GetNextWord(s, index), QStringLiteral("ab "));
  EXPECT_EQ(TPdfCanvas::GetNextWord(s, index), QStringLiteral("cd\r\n"));
  EXPECT_EQ(TPdfCanvas::GetNextWord(s, index), QStringLiteral("ef"));
  EXPECT_EQ(index, 10);
  EXPECT_EQ(TPdfCanvas::GetNextWord(s, index), QString());

  CanvasFixture f;
  TPdfCanvas *c = f.canvas();
  // Leading 12 makes each T* move down by 12 points.
  c->SetFont(QStringLiteral("Courier"), 10);  // 6 points per character
  c->SetLeading(12);
  f.take();
  // CR LF breaks the line even without word wrap.
  c->MultilineTextRect(TPdfRect{0, 100, 1000, 0}, QStringLiteral("one two\r\nthree"), false);
  EXPECT_EQ(f.take(), QByteArray("BT\n0 91.5 Td\n(one two) Tj\nT*\n(three) Tj\nET\n"));
  // Wrapping at 48 points (8 characters); the third line would come within
  // one font size of the bottom, so writing stops.
  c->MultilineTextRect(TPdfRect{0, 100, 48, 70}, QStringLiteral("aaa bbb ccc ddd eee"), true);
  // Each wrapped line keeps its trailing space: "aaa bbb " is 8 × 6 = 48 points, exactly the
  // rectangle's width.
  EXPECT_EQ(f.take(), QByteArray("BT\n0 91.5 Td\n(aaa bbb ) Tj\nT*\n(ccc ddd ) Tj\nT*\nET\n"));
}

// SetVirtualMode is used without NewDoc or AddPage; the canvas keeps its attributes and measures
// text, but its content stays empty.
TEST(PdfCanvas, VirtualModeMeasuresButWritesNothing) {
  TPdfDoc doc;
  doc.SetVirtualMode();
  TPdfCanvas *c = doc.Canvas();
  c->SetFont(QStringLiteral("Helvetica"), 10);
  c->SetCharSpace(1);
  c->TextOut(1, 2, QStringLiteral("x"));
  EXPECT_TRUE(c->Content()->Stream().isEmpty());
  EXPECT_FLOAT_EQ(c->TextWidth(QStringLiteral("A")), 6.67f);
  EXPECT_FLOAT_EQ(c->Attribute()->CharSpace(), 1);
}

// DrawXObject and DrawXObjectEx look images up by name and throw EPdfInvalidValue for names that
// were never added.
TEST(PdfCanvas, ImagesAreDrawnByName) {
  CanvasFixture f;
  TPdfCanvas *c = f.canvas();
  try {
    c->DrawXObject(0, 0, 10, 10, QStringLiteral("Missing"));
    FAIL();
  } catch (const EPdfInvalidValue &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("DrawXObject --XObject not found: Missing"));
  }
  EXPECT_THROW(c->DrawXObjectEx(0, 0, 1, 1, 0, 0, 1, 1, QStringLiteral("Missing")),
               EPdfInvalidValue);
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  f.doc.AddXObject(QStringLiteral("PageImage_1"), new TPdfBitmapImage(image));
  // Each image is drawn inside q...Q, with a cm matrix scaling it to the given width and height at
  // the given position. The Ex form first clips to the rectangle 1 2 3 4.
  c->DrawXObject(0, 0, 595, 842, QStringLiteral("PageImage_1"));
  c->DrawXObjectEx(10, 20, 30, 40, 1, 2, 3, 4, QStringLiteral("PageImage_1"));
  EXPECT_EQ(f.take(),
            QByteArray(
                "q\n595.00 0.00 0.00 842.00 0.00 0.00 cm\n/PageImage_1 Do\nQ\n"
                "q\n1 2 3 4 re\nW\nn\n30.00 0.00 0.00 40.00 10.00 20.00 cm\n/PageImage_1 Do\nQ\n"));
  const TPdfDictionary *xobjects = c->Page()
                                       ->PdfDictionaryByName(QStringLiteral("Resources"))
                                       ->PdfDictionaryByName(QStringLiteral("XObject"));
  // Two draws of the same image add only one XObject entry to the page resources.
  EXPECT_EQ(xobjects->ItemCount(), 1);
}

// Each quarter is one Bézier curve whose control points sit 0.55 of a half-axis from its end
// points. Half-width 20 gives 11 (20 - 11 = 9), and half-height 10 gives 5.5 (10 - 5.5 = 4.5).
TEST(PdfCanvas, EllipseIsFourArcs) {
  CanvasFixture f;
  f.canvas()->Ellipse(0, 0, 40, 20);
  EXPECT_EQ(f.take(), QByteArray("0 10 m\n0 4.5 9 0 20 0 c\n31 0 40 4.5 40 10 c\n"
                                 "40 15.5 31 20 20 20 c\n9 20 0 15.5 0 10 c\n"));
}

// The drawn page, rendered by poppler at 72 dpi, matches the golden image.
TEST(PdfCanvas, RenderedPageMatchesTheGoldenImage) {
  // Skipped when pdftoppm is not installed.
  SKIP_WITHOUT("pdftoppm");
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmFlateDecode;
  doc.AddPage();
  TPdfCanvas *c = doc.Canvas();
  c->SetPageWidth(200);
  c->SetPageHeight(120);
  c->SetRGBFillColor(0x3050E0);
  c->Rectangle(10, 10, 80, 40);
  c->Fill();
  c->SetRGBStrokeColor(0x00A000);
  c->SetLineWidth(3);
  c->Ellipse(110, 10, 80, 40);
  c->Stroke();
  c->SetRGBFillColor(0);
  c->SetFont(QStringLiteral("Helvetica,Bold"), 20);
  c->TextOut(12, 80, QStringLiteral("Merowin"));
  QImage mono(16, 16, QImage::Format_Mono);
  mono.fill(1);  // index 1 = white
  // Index 0 is set along the diagonal, so the image is a dark diagonal line on a light ground.
  for (int i = 0; i < 16; ++i) mono.setPixel(i, i, 0);
  doc.AddXObject(QStringLiteral("Img"), new TPdfBitmapImage(mono));
  c->DrawXObject(160, 70, 32, 32, QStringLiteral("Img"));
  const QString file = pdftest::SaveToTempFile(doc, QStringLiteral("golden.pdf"));
  QString report;
  EXPECT_TRUE(pdftest::QpdfCheck(file, &report)) << report.toStdString();
  const QString prefix = pdftest::TempPath(QStringLiteral("golden"));
  ASSERT_EQ(pdftest::Run(QStringLiteral("pdftoppm"),
                         {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                          QStringLiteral("-singlefile"), file, prefix}),
            0);
  const QImage rendered =
      QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
  const QImage golden = QImage(TEST_DATA(QStringLiteral("PdfCanvasGolden.png")))
                            .convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(golden.isNull());
  // The rendered page must have exactly the golden image's size before pixels are compared.
  ASSERT_EQ(rendered.size(), golden.size());
  // A pixel counts as differing when any channel is more than 24 apart; up to 20 such pixels are
  // allowed.
  int differing = 0;
  for (int y = 0; y < golden.height(); ++y)
    for (int x = 0; x < golden.width(); ++x) {
      const QRgb a = rendered.pixel(x, y), b = golden.pixel(x, y);
      if (qAbs(qRed(a) - qRed(b)) > 24 || qAbs(qGreen(a) - qGreen(b)) > 24 ||
          qAbs(qBlue(a) - qBlue(b)) > 24)
        ++differing;
    }
  EXPECT_LE(differing, 20);
  // The 1-bit image prints black on white: its diagonal is dark, the rest light.
  auto darkest = [&rendered](int x, int y) {
    // Takes the darkest grey in the 3 by 3 neighbourhood, so a one-pixel shift of the diagonal
    // does not change the result.
    int result = 255;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) result = qMin(result, qGray(rendered.pixel(x + dx, y + dy)));
    return result;
  };
  // The image spans x 160 to 192. The first two probes lie near opposite corners on its diagonal
  // and must be dark; the last two lie near the other corners and must be light.
  EXPECT_LT(darkest(161, 19), 80);
  EXPECT_LT(darkest(190, 48), 80);
  EXPECT_GT(darkest(188, 21), 200);
  EXPECT_GT(darkest(163, 46), 200);
}
