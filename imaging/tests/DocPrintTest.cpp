/*
 * Checks how TIFF documents and PDF files are printed when code answers the print dialog. Before
 * each test, the PrintTest fixture installs a dialog runner that reads its reply from the answer
 * field: it either rejects or prints to a PDF file with a chosen range, and it counts the calls
 * and keeps the options the dialog offered. Helpers build all-black fax pages and inspect the
 * output with pdfinfo and pdftoppm; tests that need those tools skip without them.
 */
#include <gtest/gtest.h>

#include "imaging/print/DocPrint.h"
#include "imaging/tests/PdfTestSupport.h"
#include "imaging/tiff/TIFFImage.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>

namespace {

// Answers the print dialog: prints to `file` with the range asked, or
// cancels; remembers the options the dialog offered.
struct TAnswer {
  // False makes the runner reject the dialog before it touches the printer.
  bool accept = true;
  QPrinter::PrintRange range = QPrinter::AllPages;
  // Used only when range is PageRange; from 2 to 3 prints two of the pages.
  int from = 0, to = 0;
  QString file;
  // Counts dialog runs, so a test can tell whether a dialog was shown at all.
  int calls = 0;
  QAbstractPrintDialog::PrintDialogOptions offered;
};

class PrintTest : public testing::Test {
 protected:
  // Installed per test and removed in TearDown, so no runner outlives the answer it reaches
  // through this.
  void SetUp() override {
    SetPrintDialogRunner([this](QPrintDialog &dialog) {
      ++answer.calls;
      answer.offered = dialog.options();
      if (!answer.accept) return int(QDialog::Rejected);
      QPrinter *printer = dialog.printer();
      // Output always goes to a PDF file, whatever printer the dialog held.
      printer->setOutputFormat(QPrinter::PdfFormat);
      printer->setOutputFileName(answer.file);
      printer->setPrintRange(answer.range);
      if (answer.range == QPrinter::PageRange) printer->setFromTo(answer.from, answer.to);
      return int(QDialog::Accepted);
    });
  }
  void TearDown() override { SetPrintDialogRunner(nullptr); }
  TAnswer answer;
};

// Returns a new page that the caller hands to a TNoltTIFFFile. Every pixel is colour index 0,
// which is black, and both resolutions are stored as 16-bit values.
TNoltTIFFGraphic *BlackPage(int w, int h, int xres, int yres) {
  QImage bits(w, h, QImage::Format_Mono);
  bits.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  bits.fill(0);
  auto *page = new TNoltTIFFGraphic;
  page->LoadFromBitmap(bits);
  page->SetCompression(TCompression::MMR);
  page->SetXRes(uint16_t(xres));
  page->SetYRes(uint16_t(yres));
  return page;
}

// Reads the page count from pdfinfo's "Pages:" line; returns -1 when there is no such line, for
// example when the file was never written.
int PdfPages(const QString &pdf) {
  QString out;
  pdftest::Run(QStringLiteral("pdfinfo"), {pdf}, &out);
  const auto m = QRegularExpression(QStringLiteral("Pages: +(\\d+)")).match(out);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Width / height of the dark area of the first page.
double InkAspect(const QString &pdf) {
  // pdftoppm renders the first page at 30 dpi into prefix.ppm; a failed run returns 0.
  const QString prefix = pdf + QStringLiteral("-r");
  if (pdftest::Run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("30"),
                                                QStringLiteral("-singlefile"), pdf, prefix}) != 0)
    return 0;
  const QImage img(prefix + QStringLiteral(".ppm"));
  // Starts with an empty box, left and top at the far edges and right and bottom at -1, and grows
  // it over every pixel darker than mid-grey.
  int l = img.width(), t = img.height(), r = -1, b = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 128) {
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
      }
  // Returns 0 when no dark pixel was found; otherwise width over height in pixels, e.g. a box 30
  // wide and 40 tall gives 0.75.
  return r < l ? 0 : double(r - l + 1) / (b - t + 1);
}

}  // namespace

TEST_F(PrintTest, PageRangePrintsThosePages) {
  SKIP_WITHOUT("pdfinfo");
  TNoltTIFFFile tiff;
  // Five pages, so a range of 2 to 3 prints a proper subset.
  for (int i = 0; i < 5; ++i) tiff.Add(BlackPage(200, 280, 72, 72));
  answer.file = pdftest::TempPath(QStringLiteral("range.pdf"));
  answer.range = QPrinter::PageRange;
  answer.from = 2;
  answer.to = 3;
  EXPECT_TRUE(PrintTiffFile(tiff, 1));
  EXPECT_EQ(PdfPages(answer.file), 2);
  // Several pages and a current page: the dialog offers it.
  EXPECT_TRUE(answer.offered.testFlag(QAbstractPrintDialog::PrintCurrentPage));
  EXPECT_TRUE(answer.offered.testFlag(QAbstractPrintDialog::PrintToFile));
  // With 4 passed as the second argument and the range set to the current page, only one page is
  // printed.
  answer.file = pdftest::TempPath(QStringLiteral("current.pdf"));
  answer.range = QPrinter::CurrentPage;
  EXPECT_TRUE(PrintTiffFile(tiff, 4));
  EXPECT_EQ(PdfPages(answer.file), 1);
}

TEST_F(PrintTest, OnePageOffersNoCurrentPage) {
  TNoltTIFFFile tiff;
  tiff.Add(BlackPage(100, 100, 72, 72));
  answer.accept = false;
  // A rejected dialog makes PrintTiffFile return false.
  EXPECT_FALSE(PrintTiffFile(tiff, 1));
  EXPECT_EQ(answer.calls, 1);
  EXPECT_FALSE(answer.offered.testFlag(QAbstractPrintDialog::PrintCurrentPage));
}

TEST_F(PrintTest, CancelPrintsNothing) {
  TNoltTIFFFile tiff;
  tiff.Add(BlackPage(100, 100, 72, 72));
  tiff.Add(BlackPage(100, 100, 72, 72));
  answer.accept = false;
  answer.file = pdftest::TempPath(QStringLiteral("cancel.pdf"));
  EXPECT_FALSE(PrintTiffFile(tiff, 1));
  // Cancelling must not create the output file.
  EXPECT_FALSE(QFile::exists(answer.file));
}

// Fax pages keep their proportions on paper, whatever their resolutions.
TEST_F(PrintTest, FaxPagesKeepTheirAspect) {
  SKIP_WITHOUT("pdftoppm");
  struct Case {
    int w, h, xres, yres;
  } const cases[] = {{1728, 1146, 204, 98}, {1728, 4584, 196, 392}, {1728, 2292, 204, 196}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.xres << " x " << c.yres);
    TNoltTIFFFile tiff;
    tiff.Add(BlackPage(c.w, c.h, c.xres, c.yres));
    // Each case gets its own file, named after its y resolution, which differs per case.
    answer.file = pdftest::TempPath(QStringLiteral("aspect-%1.pdf").arg(c.yres));
    EXPECT_TRUE(PrintTiffFile(tiff, 1));
    const double expected = (double(c.w) / c.xres) / (double(c.h) / c.yres);
    EXPECT_NEAR(InkAspect(answer.file), expected, expected * 0.03);
  }
}

// A PDF file is printed as it is: to a file, a copy byte for byte; a file
// that is no PDF gives False without a dialog.
TEST_F(PrintTest, PdfFilesGoAsTheyAre) {
  TNoltTIFFFile tiff;
  tiff.Add(BlackPage(100, 100, 72, 72));
  const QString source = pdftest::TempPath(QStringLiteral("source.pdf"));
  answer.file = source;
  ASSERT_TRUE(PrintTiffFile(tiff, 1));
  // A fresh answer, so calls and range start over for the second print.
  answer = TAnswer();
  answer.file = pdftest::TempPath(QStringLiteral("copy.pdf"));
  // The source was made by printing the TIFF above; printing it again to a file must give the same
  // bytes.
  EXPECT_TRUE(PrintFileByAssociation(source));
  QFile a(source), b(answer.file);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly));
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());

  // The .pdf suffix alone is not enough: content that is no PDF fails before any dialog, as calls
  // stays 0.
  const QString bogus = pdftest::TempPath(QStringLiteral("bogus.pdf"));
  QFile f(bogus);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("no pdf at all");
  f.close();
  answer = TAnswer();
  EXPECT_FALSE(PrintFileByAssociation(bogus));
  EXPECT_EQ(answer.calls, 0);
}
