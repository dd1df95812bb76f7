// The PDF page view against poppler's renderer, its keys and scroll rules,
// a damaged file, a close while a render runs; the viewer showing and
// saving a PDF; a coloured metafile page shown as a black-and-white fax.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "EmfTestSupport.h"
#include "foundation/Exceptions.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tests/CanvasTestSupport.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/DocView.h"
#include "imaging/viewer/PDFCanvas.h"
#include "imaging/viewer/PageSource.h"
#include "imaging/viewer/VersandSelect.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Pages of coloured blocks, each page with a different layout, no text
// (the two renderers' font rasterisers differ).
void WritePdf(const QString &path, int pages) {
  // Each page is painted white, then the red block moves down 30 points per page and the black bar
  // grows 40 points wider per page. That way, comparing against the wrong page shows up as a
  // difference.
  QPdfWriter w(path);
  w.setPageSize(QPageSize(QPageSize::A4));
  w.setResolution(72);
  w.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter p(&w);
  for (int i = 0; i < pages; ++i) {
    if (i > 0) w.newPage();
    p.fillRect(QRect(0, 0, 595, 842), Qt::white);
    p.fillRect(QRect(40, 40 + 30 * i, 200, 120), QColor(200, 30, 30));
    p.fillRect(QRect(300, 500, 180, 200), QColor(20, 120, 220));
    p.fillRect(QRect(60, 700, 80 + 40 * i, 60), Qt::black);
  }
}

// page counts from 1 here. -scale-to-x and -scale-to-y force the exact pixel size, and -singlefile
// writes outBase.png with no page suffix. A failure, or a run longer than 60 seconds, gives a null
// image.
QImage Pdftoppm(const QString &pdf, int page, QSize size, const QString &outBase) {
  QProcess pr;
  pr.start(u"pdftoppm"_s,
           {u"-f"_s, QString::number(page), u"-l"_s, QString::number(page), u"-scale-to-x"_s,
            QString::number(size.width()), u"-scale-to-y"_s, QString::number(size.height()),
            u"-png"_s, u"-singlefile"_s, pdf, outBase});
  if (!pr.waitForFinished(60000) || pr.exitCode() != 0) return QImage();
  return QImage(outBase + u".png"_s);
}

// Share of pixels whose colour differs by more than 48 in a channel.
double Differing(const QImage &a0, const QImage &b0) {
  // Images of different sizes count as entirely different (1.0).
  if (a0.size() != b0.size()) return 1;
  // Converting both to RGB32 makes pixel() return comparable values whatever the source formats
  // were.
  const QImage a = a0.convertToFormat(QImage::Format_RGB32);
  const QImage b = b0.convertToFormat(QImage::Format_RGB32);
  qint64 bad = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 ||
          std::abs(qBlue(p) - qBlue(q)) > 48)
        ++bad;
    }
  return double(bad) / (a.width() * a.height());
}

class PdfViewTest : public ::testing::Test {
 protected:
  // English is forced so message texts can be compared, and the previous language is restored in
  // TearDown. MsgBoxHook records each message and answers IDOK, so no box waits for a user.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    saved = CurrentLanguage;
    CurrentLanguage = kLangEnglish;
    pdf = dir.filePath(u"three.pdf"_s);
    WritePdf(pdf, 3);
    MsgBoxHook = [this](int, const QString &text) {
      boxes << text;
      return IDOK;
    };
  }
  void TearDown() override {
    MsgBoxHook = nullptr;
    DocViewShownHook = nullptr;
    DocViewActions().AskSaveName = nullptr;
    CurrentLanguage = saved;
  }
  QTemporaryDir dir;
  QString pdf;
  QStringList boxes;
  int saved = 0;
};

TEST_F(PdfViewTest, PagesEqualPoppler) {
  if (!testsupport::HaveProgram(u"pdftoppm"_s) || !testsupport::HaveProgram(u"qpdf"_s))
    GTEST_SKIP() << "poppler-utils or qpdf missing";
  QPdfDocument doc;
  ASSERT_EQ(doc.load(pdf), QPdfDocument::Error::None);
  const QSize size(620, 877);
  // RenderPdfPage counts pages from 0 and pdftoppm from 1, so index 1 and page 2 are the same
  // page.
  const QImage ours = RenderPdfPage(&doc, 1, size, 0);
  const QImage theirs = Pdftoppm(pdf, 2, size, dir.filePath(u"p2"_s));
  ASSERT_FALSE(theirs.isNull());
  EXPECT_LT(Differing(ours, theirs), 0.01);
  // Page 1 differs from page 2: the comparison sees layouts.
  EXPECT_GT(Differing(RenderPdfPage(&doc, 0, size, 0), theirs), 0.001);

  const QString turned = dir.filePath(u"turned.pdf"_s);
  // qpdf turns the pages inside a new file. The canvas instead turns while rendering, with
  // rotation 180, and both results must match.
  ASSERT_EQ(QProcess::execute(u"qpdf"_s, {u"--rotate=180"_s, pdf, turned}), 0);
  const QImage turnedOurs = RenderPdfPage(&doc, 1, size, 180);
  const QImage turnedTheirs = Pdftoppm(turned, 2, size, dir.filePath(u"t2"_s));
  EXPECT_LT(Differing(turnedOurs, turnedTheirs), 0.01);
}

TEST_F(PdfViewTest, KeysMoveByPagesAndScrollAtTheEnds) {
  TPDFCanvas c;
  c.resize(400, 300);
  c.show();
  ASSERT_TRUE(ImportIntoCanvas(c, pdf));
  EXPECT_EQ(c.PageCount(), 3);
  auto key = [&](int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&c, &e);
    return c.ScrollPos(true);
  };
  // Page Down jumps to the top of the next page rather than by a screenful.
  EXPECT_EQ(key(Qt::Key_PageDown), c.PagePosition(2));
  EXPECT_EQ(c.CurrentPage(), 2);
  EXPECT_EQ(key(Qt::Key_End), c.PagePosition(3));
  EXPECT_EQ(c.CurrentPage(), 3);
  EXPECT_EQ(key(Qt::Key_Home), 0);
  key(Qt::Key_End);
  const int before = c.ScrollPos(true);
  const int pageStep = c.verticalScrollBar()->pageStep();
  // On the last page there is no next page, so Page Down scrolls by the scroll bar's page step,
  // capped at the maximum.
  EXPECT_EQ(key(Qt::Key_PageDown), std::min(before + pageStep, c.verticalScrollBar()->maximum()));
  EXPECT_GT(c.ScrollPos(true), before);
  // Page Up on page 1 scrolls instead.
  key(Qt::Key_Home);
  // Page Up on page 1 goes to position 0.
  EXPECT_EQ(key(Qt::Key_PageUp), 0);
}

TEST_F(PdfViewTest, WithoutAutoScrollScrollMessagesAreIgnored) {
  TPDFCanvas c;
  c.resize(400, 300);
  c.show();
  ASSERT_TRUE(ImportIntoCanvas(c, pdf));
  c.ScrollMessage(true, 3);
  EXPECT_GT(c.ScrollPos(true), 0);
  // This second message must bring the view back to 0, since the check after disabling expects 0.
  c.ScrollMessage(true, 6);
  c.SetAutoScroll(false);
  c.ScrollMessage(true, 3);
  EXPECT_EQ(c.ScrollPos(true), 0);
  int wheels = 0;
  // With auto scroll off, the wheel handler is still called, but the view does not move.
  c.OnMouseWheel = [&](QObject *, QWheelEvent *, bool &) { ++wheels; };
  QWheelEvent w(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(c.viewport(), &w);
  EXPECT_EQ(wheels, 1);
  EXPECT_EQ(c.ScrollPos(true), 0);
}

TEST_F(PdfViewTest, DamagedFileIsRefused) {
  const QString bad = dir.filePath(u"bad.pdf"_s);
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The catalog names no /Pages and the trailer is empty, so there are no pages to read.
  f.write("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << >>\n%%EOF\n");
  f.close();
  TPDFCanvas c;
  c.resize(300, 300);
  EXPECT_FALSE(ImportIntoCanvas(c, bad));
  // Closing a canvas that never opened a file leaves a page count of 0.
  c.CloseFile();
  EXPECT_EQ(c.PageCount(), 0);
}

TEST_F(PdfViewTest, RendersArriveAndTheCacheStaysBounded) {
  TPDFCanvas c;
  c.resize(500, 400);
  // A limit of 1 keeps at most one page in the cache, as the last check measures.
  c.SetCacheLimit(1);  // one page at most
  c.show();
  ASSERT_TRUE(ImportIntoCanvas(c, pdf));
  int newPage = 0;
  c.OnNewPage = [&](QObject *, int p) { newPage = p; };
  c.Redraw();
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return c.CacheBytes() > 0 && c.PendingRenders() == 0; }));
  EXPECT_EQ(newPage, 1);
  const QImage shot = c.viewport()->grab().toImage();
  // The red block of page 1 is on screen.
  bool red = false;
  for (int y = 0; y < shot.height() && !red; y += 2)
    for (int x = 0; x < shot.width() && !red; x += 2)
      red = qRed(shot.pixel(x, y)) > 180 && qGreen(shot.pixel(x, y)) < 80;
  EXPECT_TRUE(red);
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QApplication::sendEvent(&c, &end);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return c.PendingRenders() == 0 && newPage == 3; }));
  // Bytes of one rendered page at 4 bytes per pixel: the cache must hold no more after the view
  // moves from page 1 to page 3.
  const qint64 onePage = qint64(c.Layout().Pages[2].width()) * c.Layout().Pages[2].height() * 4;
  EXPECT_LE(c.CacheBytes(), onePage);
}

TEST_F(PdfViewTest, ClosingWhileARenderRunsIsSafe) {
  for (int i = 0; i < 5; ++i) {
    auto *c = new TPDFCanvas;
    c->resize(800, 1000);
    c->show();
    ASSERT_TRUE(ImportIntoCanvas(*c, pdf));
    // Zoom 4 makes the renders large enough to still be running when the canvas is deleted right
    // after.
    c->Zoom(4.0);
    c->repaint();  // requests renders
    delete c;
  }
  // Delivers anything the workers queued for the deleted canvases. The test passes if nothing
  // crashes.
  QApplication::processEvents();
  SUCCEED();
}

TEST_F(PdfViewTest, ViewerShowsTurnsAndSavesAPdf) {
  QString label, rotatedLabel;
  int rotation = -1;
  bool deleteEnabled = true;
  const QString copy = dir.filePath(u"copy"_s);
  QStringList asked;
  // The first answer is a new name without an extension; the checks below expect ".pdf" to be
  // added. The second answer is the shown file itself.
  DocViewActions().AskSaveName = [&](QWidget *, const QString &, const QString &filter,
                                     const QString &) {
    asked << filter;
    return asked.size() == 1 ? copy : pdf;  // the second time onto the shown file
  };
  const QByteArray original = [&] {
    QFile f(pdf);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  DocViewShownHook = [&](TfrmDocView *f) {
    // Deferred with singleShot, so the clicks run once the viewer's event loop is running, and the
    // close button ends ShowDocFile.
    QTimer::singleShot(0, f, [&, f] {
      label = f->lblPage->text();
      deleteEnabled = f->sbDeletePage->isEnabled();
      // One click of the turn button gives 180 degrees.
      f->sbTurnPage->click();
      rotation = f->FPDFCanvas->GetRotate();
      f->sbNextPage->click();
      rotatedLabel = f->lblPage->text();
      f->sbSaveAs->click();
      f->sbSaveAs->click();
      f->btnClose->click();
    });
  };
  TShowDocParams p;
  InitShowDocParams(p);
  p.WindowParams = u"10,10,700,600,1"_s;
  EXPECT_FALSE(ShowDocFile(pdf, p));
  EXPECT_EQ(label, u"1/3"_s);
  EXPECT_FALSE(deleteEnabled);
  EXPECT_EQ(rotation, 180);
  EXPECT_EQ(rotatedLabel, u"2/3"_s);
  EXPECT_EQ(asked, (QStringList{u"Adobe PDF (*.pdf)"_s, u"Adobe PDF (*.pdf)"_s}));
  QFile saved(copy + u".pdf"_s);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Both saves write the file's original bytes. The turn is not stored, and saving onto the shown
  // file leaves it unchanged.
  EXPECT_EQ(saved.readAll(), original);
  QFile shown(pdf);
  ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
  EXPECT_EQ(shown.readAll(), original);
  // No message box may have appeared during the whole run.
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
}

TEST_F(PdfViewTest, TiffSaveDialogOffersNoMetafile) {
  QStringList filters;
  DocViewActions().AskSaveName = [&](QWidget *, const QString &, const QString &filter,
                                     const QString &) {
    filters << filter;
    return QString();
  };
  // Stubs keep SaveAs from writing anything. AskSaveName returns an empty name, and the filters it
  // received are all that is checked.
  DocViewActions().SaveTiffAs = [](TNoltTIFFFile *, const QString &) {};
  DocViewActions().SaveMetaDocAs = [](TMetaDoc *, const QString &) {};
  TNoltTIFFFile tiff;
  auto *g = new TNoltTIFFGraphic;
  QImage img(100, 100, QImage::Format_Mono);
  img.fill(1);
  g->LoadFromBitmap(img);
  tiff.Add(g);
  TMetaDoc meta;
  meta.AddPage(emf::TEnhMetaFile::FromBytes(emftest::ToBytes(emftest::FixtureShapes())));
  {
    TfrmDocView f;
    f.SetDocument(&tiff, nullptr, QString());
    f.SaveAs();
  }
  {
    TfrmDocView f;
    f.SetDocument(nullptr, &meta, QString());
    f.SaveAs();
  }
  DocViewActions().SaveTiffAs = nullptr;
  DocViewActions().SaveMetaDocAs = nullptr;
  ASSERT_EQ(filters.size(), 2);
  EXPECT_FALSE(filters[0].contains(u"emf"_s));
  EXPECT_TRUE(filters[1].contains(u"*.emf"_s));
}

#ifdef MEROWIN_HAVE_LIBEMF
TEST_F(PdfViewTest, ColouredMetaDocPageShowsAsABlackAndWhiteFax) {
  TMetaDoc meta;
  meta.AddPage(emf::TEnhMetaFile::FromBytes(emftest::ToBytes(emftest::FixtureColors())));
  TMetaDocPageSource source(&meta);
  ASSERT_TRUE(source.IsColored(1));
  TfrmDocView f;
  f.SetDocument(nullptr, &meta, QString());
  f.SetModes(pm_SendDateTime, bm_OKCancel);
  f.frameVersandSelect->SetDocType(0);
  f.frameVersandSelect->SetColorMode(0);
  f.show();
  QApplication::processEvents();
  // Shown for fax sending in black and white, the coloured page becomes a 1-bit image of this
  // size, with the resolution set to 196.
  EXPECT_EQ(f.PageImage().size(), QSize(1620, 2292));
  EXPECT_EQ(f.PageImage().depth(), 1);
  EXPECT_EQ(f.FXRes, 196);
  // Colour chosen: the page itself.
  f.frameVersandSelect->rbColor->click();
  EXPECT_TRUE(f.PageImage().isNull());
}
#endif

}  // namespace

namespace {

TEST_F(PdfViewTest, EngineThatCannotStartEndsInTheSilentAbort) {
  // EngineVersion is replaced to make the engine check fail, and it is put back after the throw is
  // checked.
  auto saved = TPDFCanvas::EngineVersion;
  TPDFCanvas::EngineVersion = [] { return u"3.0.8"_s; };
  TShowDocParams p;
  InitShowDocParams(p);
  EXPECT_THROW(ShowDocFile(pdf, p), EAbort);
  TPDFCanvas::EngineVersion = saved;
  // Exactly one message is shown before the abort, and it begins with the engine error text.
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].startsWith(u"Cannot show document.\rWrong dynapdf.dll version!"_s));
}

}  // namespace
