// The PDF page view's events, bookmarks, page layouts and line steps, and a
// render error travelling from a worker thread to ErrorLog and OnError.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include "imaging/tests/CanvasTestSupport.h"
#include "imaging/viewer/PDFCanvas.h"
#include "imaging/viewer/PageSource.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Three A4 pages and an outline: "Two" leads 200 points into page 2, "Three"
// to the top of page 3, 100 points in, at zoom 2; "Nowhere" leads nowhere.
QByteArray BookmarkedPdf() {
  // All three pages share one content stream that fills a square at 100,100 of 200 by 200 points;
  // its text is 9 + 16 + 4 = 29 bytes, which /Length states. Each /Dest is [page /XYZ left top
  // zoom] with top counted up from the page bottom: 842 - 642 = 200 points from the top for "Two",
  // 842 - 842 = 0 for "Three". "Nowhere" has no /Dest at all.
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R >>",
      "<< /Length 29 >>\nstream\n0 0 1 rg 100 100 200 200 re f\nendstream",
      "<< /Type /Outlines /First 8 0 R /Last 10 0 R /Count 3 >>",
      "<< /Title (Two) /Parent 7 0 R /Next 9 0 R /Dest [4 0 R /XYZ 0 642 null] >>",
      "<< /Title (Three) /Parent 7 0 R /Prev 8 0 R /Next 10 0 R /Dest [5 0 R /XYZ 100 842 2] >>",
      "<< /Title (Nowhere) /Parent 7 0 R /Prev 9 0 R >>",
  };
  return testsupport::PdfOfObjects(objects);
}

// At resolution 72 with zero margins, painter units are PDF points from the page corner, so each
// page gets the same red block at 40,40. newPage comes before every page but the first, because
// the painter already starts on page 1.
void WritePlainPdf(const QString &path, int pages) {
  QPdfWriter w(path);
  w.setPageSize(QPageSize(QPageSize::A4));
  w.setResolution(72);
  w.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter p(&w);
  for (int i = 0; i < pages; ++i) {
    if (i > 0) w.newPage();
    p.fillRect(QRect(40, 40, 200, 120), QColor(200, 30, 30));
  }
}

// Each test gets a fresh temporary directory holding a plain three-page file and the bookmarked
// file.
class PdfCanvasEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    pdf = dir.filePath(u"three.pdf"_s);
    WritePlainPdf(pdf, 3);
    marked = dir.filePath(u"marked.pdf"_s);
    QFile f(marked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(BookmarkedPdf());
  }
  // PageRenderer is static, so a test that replaces it would change rendering for every later test
  // unless it is put back here.
  void TearDown() override { TPDFCanvas::PageRenderer = RenderPdfPage; }
  QTemporaryDir dir;
  QString pdf, marked;
};

TEST_F(PdfCanvasEventsTest, RenderErrorReachesTheLogAndOnErrorOnTheGuiThread) {
  std::atomic<bool> renderedOffGui{false};
  QThread *gui = QThread::currentThread();
  // Page 2 cannot be rendered; the others can.
  TPDFCanvas::PageRenderer = [&, gui](QPdfDocument *doc, int page0, QSize size, int rotation) {
    if (QThread::currentThread() != gui) renderedOffGui = true;
    return page0 == 1 ? QImage() : RenderPdfPage(doc, page0, size, rotation);
  };
  TPDFCanvas c;
  c.resize(400, 300);
  c.show();
  ASSERT_TRUE(ImportIntoCanvas(c, pdf));
  int errors = 0;
  bool onGui = true;
  // The handler counts calls and stays true only while every call runs on the GUI thread and names
  // the canvas as sender.
  c.OnError = [&](QObject *sender) {
    ++errors;
    onGui = onGui && QThread::currentThread() == gui && sender == &c;
  };
  c.ScrollTo(2);
  c.Redraw();
  // Waiting for both conditions keeps renders still in flight from adding errors after the checks
  // below.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return errors > 0 && c.PendingRenders() == 0; }));
  EXPECT_TRUE(renderedOffGui);
  EXPECT_TRUE(onGui);
  EXPECT_EQ(errors, 1);
  // The logged page number is the 1-based page, padded to five digits.
  EXPECT_EQ(c.ErrorLog(), QStringList{u"Page 00002: Cannot render page, ObjNum: 0, Offset: 0"_s});

  // A full log takes no more lines and stays quiet.
  c.SetMaxErrCount(1);
  // Turning the page changes the size of every rendered image, so page 2 is requested again and
  // fails a second time.
  c.SetRotate(90);  // new sizes: page 2 is asked for again
  c.Redraw();
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return c.PendingRenders() == 0 && c.CacheBytes() > 0; }));
  // Lets any error report still queued for the GUI thread arrive before errors is counted.
  QApplication::processEvents();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(c.ErrorLog().size(), 1);
}

TEST_F(PdfCanvasEventsTest, BookmarksLeadToTheirPlaceAndZoom) {
  QPdfDocument doc;
  ASSERT_EQ(doc.load(marked), QPdfDocument::Error::None);
  // ReadPdfBookmarks returns one entry per outline item, even for an item with no destination.
  const QList<TPDFBookmarkTarget> marks = ReadPdfBookmarks(&doc);
  ASSERT_EQ(marks.size(), 3);
  // Page counts from 1: the outline's second page object gives 2.
  EXPECT_EQ(marks[0].Page, 2);
  // Location is measured down from the page top, so /XYZ top 642 becomes y = 842 - 642 = 200.
  EXPECT_EQ(marks[0].Location.toPoint(), QPoint(0, 200));
  EXPECT_EQ(marks[1].Page, 3);
  EXPECT_EQ(marks[1].Location.toPoint(), QPoint(100, 0));
  EXPECT_EQ(marks[1].Zoom, 2);
  // A bookmark without a destination gives Flags 0.
  EXPECT_EQ(marks[2].Flags, 0);

  TPDFCanvas c;
  c.resize(400, 300);
  c.show();
  ASSERT_TRUE(ImportIntoCanvas(c, marked));
  struct Case {
    const char *name;
    int index;
    int flags;
    bool zoomMode;
  };
  // The cases run in order on one canvas, so zoomMode carries over: it stays true after "with
  // zoom", because bookmarks that go nowhere leave the zoom alone. Index 7 is past the three
  // bookmarks.
  const Case cases[] = {
      {"position only", 0, 1, false},
      {"with zoom", 1, 5, true},
      {"no destination", 2, 0, true},
      {"no such bookmark", 7, 0, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const int before = c.ScrollPos(true);
    EXPECT_EQ(c.ExecBookmark(k.index), k.flags);
    EXPECT_EQ(c.ZoomMode(), k.zoomMode);
    switch (k.index) {
      case 0:
        // The target is the top of page 2 plus 200 points scaled to pixels, e.g. 200 × 1.5 = 300
        // at a zoom factor of 1.5.
        EXPECT_EQ(c.ScrollPos(true), c.PagePosition(2) + int(std::lround(200 * c.ZoomFactor())));
        EXPECT_EQ(c.CurrentPage(), 2);
        break;
      case 1:
        // The bookmark's zoom 2 is applied to points shown on a Resolution-dpi screen: at 96 dpi,
        // 2 × 96 / 72 ≈ 2.67.
        EXPECT_DOUBLE_EQ(c.ZoomFactor(), 2.0 * c.Resolution() / 72);
        EXPECT_EQ(c.ScrollPos(true), c.PagePosition(3));
        EXPECT_EQ(c.ScrollPos(false), int(std::lround(100 * c.ZoomFactor())));
        EXPECT_EQ(c.CurrentPage(), 3);
        break;
      default:
        EXPECT_EQ(c.ScrollPos(true), before);
        break;
    }
  }
  // Without a document nothing happens.
  c.CloseFile();
  EXPECT_EQ(c.ExecBookmark(0), 0);
}

TEST_F(PdfCanvasEventsTest, PageLayoutsPlacePagesInColumns) {
  // Three equal 100 by 200 pages make the gaps easy to read off the expected corners.
  const QList<QSizeF> sizes(3, QSizeF(100, 200));
  struct Case {
    const char *name;
    int layout;
    QList<QPoint> topLefts;
    QSize document;
  };
  // The expected numbers imply a 4-pixel margin and column gap and an 8-pixel row gap. One column
  // gives a width of 4 + 100 + 4 = 108, rows at 8, 216 and 424, and a height of 3 × 208 + 8 = 632.
  // Two columns give a width of 4 + 100 + 4 + 100 + 4 = 212 and two rows, 2 × 208 + 8 = 424 high.
  // With odd pages on the right, page 1 sits alone in the right column.
  const Case cases[] = {
      {"one column", pdfview::plOneColumn, {{4, 8}, {4, 216}, {4, 424}}, {108, 632}},
      {"odd pages left", pdfview::plTwoColumnLeft, {{4, 8}, {108, 8}, {4, 216}}, {212, 424}},
      {"odd pages right", pdfview::plTwoColumnRight, {{108, 8}, {4, 216}, {108, 216}}, {212, 424}},
      {"unknown is one column", 9, {{4, 8}, {4, 216}, {4, 424}}, {108, 632}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const TPDFLayout l = CalculatePDFLayout(sizes, 1.0, 0, k.layout);
    ASSERT_EQ(l.Pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(l.Pages[i].topLeft(), k.topLefts[i]) << "page " << i + 1;
      EXPECT_EQ(l.Pages[i].size(), QSize(100, 200));
    }
    EXPECT_EQ(l.DocumentSize, k.document);
  }

  TPDFCanvas c;
  c.resize(400, 300);
  c.show();
  ASSERT_TRUE(ImportIntoCanvas(c, pdf));
  c.ScrollTo(3);
  c.SetPageLayout(pdfview::plTwoColumnLeft);
  EXPECT_EQ(c.PageLayout(), pdfview::plTwoColumnLeft);
  // Page 3 stays in view; two pages share the width.
  EXPECT_EQ(c.CurrentPage(), 3);
  // Fitting two pages side by side makes each page narrower than 200 pixels, and pages 1 and 2
  // share a row.
  EXPECT_LT(c.Layout().Pages[0].width(), 200);
  EXPECT_EQ(c.Layout().Pages[0].top(), c.Layout().Pages[1].top());
  // Home, then Page Down moves a whole row.
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QApplication::sendEvent(&c, &home);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
  QApplication::sendEvent(&c, &down);
  // (as far as the view can scroll)
  EXPECT_EQ(c.ScrollPos(true), std::min(c.PagePosition(3), c.verticalScrollBar()->maximum()));
  EXPECT_GT(c.ScrollPos(true), 0);
  // A newly opened document starts with the default layout.
  c.SetDefPageLayout(pdfview::plTwoColumnRight);
  c.CloseFile();
  ASSERT_TRUE(ImportIntoCanvas(c, pdf));
  EXPECT_EQ(c.PageLayout(), pdfview::plTwoColumnRight);
  // With odd pages on the right, page 1 lies to the right of page 2.
  EXPECT_GT(c.Layout().Pages[0].left(), c.Layout().Pages[1].left());
}

TEST_F(PdfCanvasEventsTest, ScrollLineDeltaSetsTheArrowStep) {
  TPDFCanvas c;
  c.resize(400, 300);
  c.show();
  ASSERT_TRUE(ImportIntoCanvas(c, pdf));
  c.ScrollTo(2);
  const int pos = c.ScrollPos(true);
  // A step of 0 is refused and the 40-pixel default stays.
  EXPECT_FALSE(c.SetScrollLineDelta(true, 0));
  EXPECT_EQ(c.GetScrollLineDelta(true), 40);
  EXPECT_TRUE(c.SetScrollLineDelta(true, 25));
  EXPECT_EQ(c.GetScrollLineDelta(true), 25);
  // The vertical step is set on its own; the horizontal one keeps 40.
  EXPECT_EQ(c.GetScrollLineDelta(false), 40);
  // Setting the step does not move the view.
  EXPECT_EQ(c.ScrollPos(true), pos);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&c, &down);
  EXPECT_EQ(c.ScrollPos(true), pos + 25);
}

TEST_F(PdfCanvasEventsTest, KeyFocusAndMouseEventsReachTheirHandlers) {
  TPDFCanvas c;
  c.resize(400, 300);
  c.show();
  ASSERT_TRUE(ImportIntoCanvas(c, pdf));
  QStringList seen;
  // OnKeyDown and OnKeyUp report the key code, OnKeyPress the typed text. The sequence below shows
  // the order: focus in, key down, press, key up, focus out.
  c.OnKeyDown = [&](QObject *, QKeyEvent *e) { seen << u"down %1"_s.arg(e->key()); };
  c.OnKeyPress = [&](QObject *, QKeyEvent *e) { seen << u"press "_s + e->text(); };
  c.OnKeyUp = [&](QObject *, QKeyEvent *e) { seen << u"up %1"_s.arg(e->key()); };
  c.OnEnter = [&](QObject *) { seen << u"enter"_s; };
  c.OnExit = [&](QObject *) { seen << u"exit"_s; };
  c.OnMouseDown = [&](QObject *, QMouseEvent *) { seen << u"mouse down"_s; };
  c.OnMouseMove = [&](QObject *, QMouseEvent *) { seen << u"mouse move"_s; };
  c.OnMouseUp = [&](QObject *, QMouseEvent *) { seen << u"mouse up"_s; };

  QFocusEvent in(QEvent::FocusIn);
  QApplication::sendEvent(&c, &in);
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, u"a"_s);
  QApplication::sendEvent(&c, &a);
  QKeyEvent aUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, u"a"_s);
  QApplication::sendEvent(&c, &aUp);
  // A key without a character fires no OnKeyPress.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&c, &down);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(&c, &out);
  EXPECT_EQ(seen,
            (QStringList{u"enter"_s, u"down %1"_s.arg(Qt::Key_A), u"press a"_s,
                         u"up %1"_s.arg(Qt::Key_A), u"down %1"_s.arg(Qt::Key_Down), u"exit"_s}));

  // Dragging with the left button: closed hand, the view follows the mouse.
  seen.clear();
  // The view is moved away from the top first, so a scroll in either direction can show.
  c.ScrollTo(2);
  const int pos = c.ScrollPos(true);
  QWidget *vp = c.viewport();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 200), vp->mapToGlobal(QPointF(100, 200)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &press);
  EXPECT_EQ(vp->cursor().shape(), Qt::ClosedHandCursor);
  QMouseEvent move(QEvent::MouseMove, QPointF(100, 150), vp->mapToGlobal(QPointF(100, 150)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  // The mouse went up 50 pixels (from 200 to 150), so the view scrolls down 50 and the page
  // follows the pointer.
  EXPECT_EQ(c.ScrollPos(true), pos + 50);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(100, 150),
                      vp->mapToGlobal(QPointF(100, 150)), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(vp, &release);
  EXPECT_EQ(vp->cursor().shape(), Qt::OpenHandCursor);
  EXPECT_EQ(seen, (QStringList{u"mouse down"_s, u"mouse move"_s, u"mouse up"_s}));
}

TEST_F(PdfCanvasEventsTest, CursorShowsTheTextBeamOverTextAndTheHandElsewhere) {
  // One A4 page with a line of text near its top left corner.
  const QString textPdf = dir.filePath(u"text.pdf"_s);
  {
    QPdfWriter w(textPdf);
    w.setPageSize(QPageSize(QPageSize::A4));
    w.setResolution(72);
    w.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&w);
    QFont f(u"Liberation Sans"_s);
    // At resolution 72 a pixel size of 40 is 40 points. The baseline sits at y = 100, so the point
    // 120,88 falls inside the glyphs of the line.
    f.setPixelSize(40);
    p.setFont(f);
    p.drawText(QPointF(50, 100), u"Rechnung Nummer 4711"_s);
  }
  TPDFCanvas c;
  c.resize(620, 500);
  c.show();
  ASSERT_TRUE(ImportIntoCanvas(c, textPdf));
  const QRect page = c.Layout().Pages[0];
  // Pixels per point of the shown page, taken from its width against the 595-point A4 width.
  const double z = page.width() / 595.0;
  // When the document is narrower than the viewport it is centred, so page x positions are shifted
  // by half the spare width.
  const int dx = std::max(0, (c.viewport()->width() - c.Layout().DocumentSize.width()) / 2);
  // A point of the page in points, as a point of the view.
  auto viewPoint = [&](QPointF pt) {
    return QPoint(dx + page.left() + int(pt.x() * z), page.top() + int(pt.y() * z)) -
           QPoint(c.ScrollPos(false), c.ScrollPos(true));
  };
  auto hover = [&](QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), c.viewport()->mapToGlobal(QPointF(at)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(c.viewport(), &move);
    return c.viewport()->cursor().shape();
  };
  QPointF pt;
  // PageAt returns the 1-based page under a view point and writes the point back in page points.
  // The tolerance of 2 absorbs the truncation done in viewPoint.
  EXPECT_EQ(c.PageAt(viewPoint(QPointF(100, 300)), &pt), 1);
  EXPECT_NEAR(pt.x(), 100, 2);
  EXPECT_NEAR(pt.y(), 300, 2);
  EXPECT_EQ(hover(viewPoint(QPointF(120, 88))), Qt::IBeamCursor);
  EXPECT_EQ(hover(viewPoint(QPointF(300, 400))), Qt::OpenHandCursor);
  // Turned upside down, the same text lies at the opposite corner.
  c.SetRotate(180);
  // At 180 degrees the text point (x, y) shows where (595 - x, 842 - y) would be unturned. PageAt
  // must still give the text's own coordinates.
  EXPECT_EQ(c.PageAt(viewPoint(QPointF(595 - 120, 842 - 88)), &pt), 1);
  EXPECT_NEAR(pt.x(), 120, 2);
  EXPECT_NEAR(pt.y(), 88, 2);
  EXPECT_EQ(hover(viewPoint(QPointF(595 - 120, 842 - 88))), Qt::IBeamCursor);
  EXPECT_EQ(hover(viewPoint(QPointF(120, 88))), Qt::OpenHandCursor);
  c.CloseFile();
  // Without a document the pointer is neither a beam nor a hand.
  EXPECT_EQ(hover(QPoint(10, 10)), Qt::ArrowCursor);
}

}  // namespace
