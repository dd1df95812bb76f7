/*
 * Shows a PDF as a scrolling column, or two columns, of pages. TPDFImport opens the file through
 * the platform's reading rule into a QPdfDocument. TPDFCanvas lays the pages out at a zoom from
 * ZoomFactor and paints page images from a byte-limited LRU cache. Missing pages are rendered on a
 * two-thread pool and returned through a queued signal, and a generation counter discards pages of
 * a closed document. Loaded must succeed before InitBaseObjects, which needs an imported document;
 * CloseFile waits for running renders before the document closes.
 */
#include "imaging/viewer/PDFCanvas.h"

#include <QFile>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QScreen>
#include <QScrollBar>

#include <cmath>

#include "imaging/viewer/DocViewParams.h"
#include "imaging/viewer/PageSource.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {
// kBorderH is the gap in pixels left of, between and right of the columns. kBorderV is the gap
// above, between and below the rows.
constexpr int kBorderH = 4;
constexpr int kBorderV = 8;
}  // namespace

// ---- import -----------------------------------------------------------------

TPDFImport::TPDFImport() : FDoc(std::make_unique<QPdfDocument>()) {}

// Returns 0 on success or the negated QPdfDocument error. The QFile is kept as a member because
// the document is given only a pointer to it.
int TPDFImport::OpenImportFile(const QString &fileName, int, const QString &) {
  FImported = false;
  // A protected file stays closed: the viewer never asks for its password.
  FDoc->setPassword(QString());
  // Read from the descriptor the program's rule for its own folders gives
  // (a job's document), or as any program opens a file picked elsewhere.
  FDoc->close();
  FFile = std::make_unique<QFile>();
  // A file the platform routine cannot open is reported as FileNotFound.
  if (!platform::OpenDocumentForReading(*FFile, fileName))
    return -int(QPdfDocument::Error::FileNotFound);
  FDoc->load(FFile.get());
  const QPdfDocument::Error e = FDoc->error();
  return e == QPdfDocument::Error::None ? 0 : -int(e);
}

// Succeeds only when the load left the document Ready. The page count it returns is what
// InitBaseObjects later reads.
int TPDFImport::ImportPDFFile(int, double, double) {
  if (FDoc->status() != QPdfDocument::Status::Ready) return -1;
  FImported = true;
  return FDoc->pageCount();
}

// Answers the Qt library's version string, which Loaded checks through CheckPdfEngineVersion.
QString TPDFImport::GetDynaPDFVersion() {
  return QLibraryInfo::version().toString();
}

// The document is closed before the file it reads from is released.
void TPDFImport::Close() {
  FImported = false;
  FDoc->close();
  FFile.reset();
}

// ---- errors and layout ------------------------------------------------------

int AppendErrorEntries(QStringList &log, int maxCount, const QList<TPDFErrorEntry> &entries) {
  // Stops once the log holds maxCount lines, and returns how many entries were added. Pages are
  // zero-padded to five digits: page 3 becomes "Page 00003: …". Entries with no page leave the
  // page out.
  int taken = 0;
  for (const TPDFErrorEntry &e : entries) {
    if (log.size() >= maxCount) break;
    if (e.Page > 0)
      log << u"Page %1: %2, ObjNum: %3, Offset: %4"_s.arg(e.Page, 5, 10, QChar(u'0'))
                 .arg(e.Message)
                 .arg(e.ObjNum)
                 .arg(e.Offset);
    else
      log << u"%1, ObjNum: %2, Offset: %3"_s.arg(e.Message).arg(e.ObjNum).arg(e.Offset);
    ++taken;
  }
  return taken;
}

// Point sizes are multiplied by zoom, in pixels per point, and rounded to at least 1 pixel.
// Rotations of 90 and 270 swap width and height first. Each column is as wide as its widest page.
TPDFLayout CalculatePDFLayout(const QList<QSizeF> &pointSizes, double zoom, int rotation,
                              int pageLayout) {
  TPDFLayout l;
  const bool turned = rotation == 90 || rotation == 270;
  const int columns =
      pageLayout == pdfview::plTwoColumnLeft || pageLayout == pdfview::plTwoColumnRight ? 2 : 1;
  // TwoColumnRight leaves the first slot empty: page 1 stands on the right.
  const int shift = pageLayout == pdfview::plTwoColumnRight ? 1 : 0;
  QList<QSize> sizes;
  int colW[2] = {0, 0};
  for (qsizetype i = 0; i < pointSizes.size(); ++i) {
    QSizeF s = pointSizes[i];
    if (turned) s.transpose();
    const QSize px(std::max(1, int(std::lround(s.width() * zoom))),
                   std::max(1, int(std::lround(s.height() * zoom))));
    sizes << px;
    // In TwoColumnRight with three pages, the slots are 1, 2 and 3. Page 1 sits in row 0, column
    // 1; pages 2 and 3 fill row 1.
    const int col = int(i + shift) % columns;
    colW[col] = std::max(colW[col], px.width());
  }
  // Example: two 600 x 800 pixel pages side by side. The columns start at x 4 and x 608, and the
  // document is 1212 x 816.
  const int colX[2] = {kBorderH, kBorderH + colW[0] + kBorderH};
  int y = kBorderV, rowH = 0, row = -1;
  for (qsizetype i = 0; i < sizes.size(); ++i) {
    const int slot = int(i) + shift;
    // A new row begins when slot / columns changes. The y position then advances by the tallest
    // page of the previous row plus one border.
    if (slot / columns != row) {
      if (row >= 0) y += rowH + kBorderV;
      row = slot / columns;
      rowH = 0;
    }
    const int col = slot % columns;
    const QSize px = sizes[i];
    // Narrower pages are centred in their column.
    l.Pages << QRect(QPoint(colX[col] + (colW[col] - px.width()) / 2, y), px);
    rowH = std::max(rowH, px.height());
  }
  // Closes the last row. An empty list still yields a height of one border and a width of two
  // borders.
  if (row >= 0) y += rowH + kBorderV;
  const int width = columns == 1 ? colW[0] + 2 * kBorderH : colW[0] + colW[1] + 3 * kBorderH;
  l.DocumentSize = QSize(width, y);
  return l;
}

// Walks the bookmark tree depth first, each parent before its children. The list index is
// therefore the index ExecBookmark receives. A bookmark whose page is outside the document is
// still appended with its defaults, so later indices stay aligned. Flag 1 marks a valid page,
// which is converted to 1-based. Flag 4 marks a positive zoom.
QList<TPDFBookmarkTarget> ReadPdfBookmarks(QPdfDocument *doc) {
  QList<TPDFBookmarkTarget> result;
  if (!doc || doc->status() != QPdfDocument::Status::Ready) return result;
  QPdfBookmarkModel model;
  model.setDocument(doc);
  const std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
      const QModelIndex i = model.index(r, 0, parent);
      TPDFBookmarkTarget t;
      const int page0 = i.data(int(QPdfBookmarkModel::Role::Page)).toInt();
      if (page0 >= 0 && page0 < doc->pageCount()) {
        t.Flags = 1;
        t.Page = page0 + 1;
        t.Location = i.data(int(QPdfBookmarkModel::Role::Location)).toPointF();
        t.Zoom = i.data(int(QPdfBookmarkModel::Role::Zoom)).toReal();
        if (t.Zoom > 0) t.Flags |= 4;
      }
      result << t;
      walk(i);
    }
  };
  walk(QModelIndex());
  return result;
}

// ---- the view ---------------------------------------------------------------

std::function<QString()> TPDFCanvas::EngineVersion = [] { return TPDFImport::GetDynaPDFVersion(); };
// RequestRender copies this into each task, so replacing it affects only tasks queued afterward.
std::function<QImage(QPdfDocument *, int, QSize, int)> TPDFCanvas::PageRenderer = RenderPdfPage;

// The queued connection makes OnRendered run on the canvas's thread, whichever pool thread emitted
// PageRendered.
TPDFCanvas::TPDFCanvas(QWidget *owner) : QAbstractScrollArea(owner) {
  FPool.setMaxThreadCount(2);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::ArrowCursor);
  // The cursor follows what lies under the mouse, button held or not.
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  connect(this, &TPDFCanvas::PageRendered, this, &TPDFCanvas::OnRendered, Qt::QueuedConnection);
}

TPDFCanvas::~TPDFCanvas() {
  // No render may outlive the document it reads.
  FPool.clear();
  // clear drops tasks not yet started. This line waits for tasks already running, which still use
  // this canvas and the document.
  FPool.waitForDone();
}

// FHaveCache gates loading, zoom, scrolling and painting. A failed version check leaves it false
// and keeps the text in FInitError. The resolution comes from the screen's logical dpi, and it is
// never below 72.
void TPDFCanvas::Loaded() {
  try {
    const QString error = CheckPdfEngineVersion(EngineVersion());
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    if (const QScreen *s = screen()) FResolution = int(std::lround(s->logicalDotsPerInchX()));
    if (FResolution < 72) FResolution = 72;
    FHaveCache = true;
  } catch (const std::exception &e) {
    FInitError = QString::fromUtf8(e.what());
    FHaveCache = false;
  }
  SetAutoScroll(FAutoScroll);
}

// Both scroll bars are either always shown or always hidden. ScrollMessage and wheel scrolling
// only act while the value is true.
void TPDFCanvas::SetAutoScroll(bool value) {
  FAutoScroll = value;
  const Qt::ScrollBarPolicy p = value ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  setVerticalScrollBarPolicy(p);
  setHorizontalScrollBarPolicy(p);
  InitScrollBars();
}

void TPDFCanvas::SetBackColor(const QColor &c) {
  FBackColor = c;
  Redraw();
}

// Messages past FErrMaxCount are dropped silently, and OnError fires only for a message actually
// added.
void TPDFCanvas::AddError(const QString &message) {
  if (FErrors.size() < FErrMaxCount) {
    FErrors << message;
    if (OnError) OnError(this);
  }
}

// Fails without a successful Loaded. It also fails when the document has no pages, or when any
// page reports an empty size; in both cases the page count is 0. Raising the generation makes
// renders of the previous document arrive stale. The text areas are cleared because they belong to
// the old pages.
bool TPDFCanvas::InitBaseObjects(int) {
  if (!FHaveCache) return false;
  FErrors.clear();
  FOldPage = 0;
  FZoomMode = false;
  FHavePos = false;
  FPageLayout = FDefPageLayout;
  FTextBounds.clear();
  FPageCount = FPDF.GetInPageCount();
  FPointSizes.clear();
  QPdfDocument *doc = FPDF.Document();
  for (int i = 0; i < FPageCount; ++i) {
    const QSizeF s = doc->pagePointSize(i);
    if (s.isEmpty()) {
      FPageCount = 0;
      break;
    }
    FPointSizes << s;
  }
  FFirstPage = FPageCount > 0 ? 1 : 0;
  if (FFirstPage <= 0 || FPageCount <= 0) {
    FPageCount = 0;
    return false;
  }
  ++FGeneration;
  ClearCache();
  Relayout(false);
  ScrollTo(FFirstPage);
  viewport()->setCursor(Qt::OpenHandCursor);
  return true;
}

// Renders still running read the document, so the pool is drained before FPDF.Close. Raising the
// generation discards any signals already queued.
void TPDFCanvas::CloseFile() {
  FPool.clear();
  FPool.waitForDone();
  ++FGeneration;
  ClearCache();
  FPDF.Close();
  FErrors.clear();
  viewport()->setCursor(Qt::ArrowCursor);
  FFirstPage = FPageCount = 0;
  FPointSizes.clear();
  FTextBounds.clear();
  FLayout = TPDFLayout();
  verticalScrollBar()->setRange(0, 0);
  horizontalScrollBar()->setRange(0, 0);
  verticalScrollBar()->setEnabled(false);
  horizontalScrollBar()->setEnabled(false);
  Redraw();
}

// In zoom mode the explicit FZoom applies. Otherwise the zoom fits the largest turned page. With
// FPageScale 1 it fits the tallest page's height: a viewport 800 high and a page 842 pt tall give
// (800 - 16) / 842, about 0.93. Any layout other than one column fits two of the widest pages
// across. Otherwise one page fits across. The zoom is never below 0.01.
double TPDFCanvas::ZoomFactor() const {
  if (FZoomMode || FPointSizes.isEmpty()) return FZoom;
  const bool turned = FRotate == 90 || FRotate == 270;
  double maxW = 0, maxH = 0;
  for (QSizeF s : FPointSizes) {
    if (turned) s.transpose();
    maxW = std::max(maxW, s.width());
    maxH = std::max(maxH, s.height());
  }
  const QSize vp = viewport()->size();
  if (FPageScale == 1) return std::max(0.01, (vp.height() - 2.0 * kBorderV) / maxH);
  if (FPageLayout != pdfview::plOneColumn)
    return std::max(0.01, (vp.width() - 3.0 * kBorderH) / (2 * maxW));
  return std::max(0.01, (vp.width() - 2.0 * kBorderH) / maxW);
}

// With keepPage, the scroll position keeps its share of the document height. Example: position 500
// of a 2000-pixel document becomes 1000 when the document grows to 4000.
void TPDFCanvas::Relayout(bool keepPage) {
  const int page = keepPage ? CurrentPage() : 0;
  const double oldH = std::max(1, FLayout.DocumentSize.height());
  const int oldPos = verticalScrollBar()->value();
  FLayout = CalculatePDFLayout(FPointSizes, ZoomFactor(), FRotate, FPageLayout);
  InitScrollBars();
  if (keepPage && page > 0) {
    // Keep the same share of the document at the top of the view.
    SetPos(true, int(std::lround(oldPos * FLayout.DocumentSize.height() / oldH)));
  }
  Redraw();
}

// The range is the document size minus the viewport, or 0 when the document fits, in which case
// that bar is disabled.
void TPDFCanvas::InitScrollBars() {
  const QSize vp = viewport()->size();
  QScrollBar *v = verticalScrollBar(), *h = horizontalScrollBar();
  v->setRange(0, std::max(0, FLayout.DocumentSize.height() - vp.height()));
  v->setPageStep(std::max(1, vp.height()));
  v->setSingleStep(FLineDelta[1]);
  h->setRange(0, std::max(0, FLayout.DocumentSize.width() - vp.width()));
  h->setPageStep(std::max(1, vp.width()));
  h->setSingleStep(FLineDelta[0]);
  v->setEnabled(v->maximum() > 0);
  h->setEnabled(h->maximum() > 0);
}

// Every positioning goes through here, so out-of-range values are clamped to the bar's range.
void TPDFCanvas::SetPos(bool vertical, int pos) {
  QScrollBar *b = vertical ? verticalScrollBar() : horizontalScrollBar();
  b->setValue(std::clamp(pos, b->minimum(), b->maximum()));
  Redraw();
}

int TPDFCanvas::ScrollPos(bool vertical) const {
  return vertical ? verticalScrollBar()->value() : horizontalScrollBar()->value();
}

// Page image keys include the pixel size, so images at the old zoom could never be hit again;
// clearing the cache frees them. The zoom is in pixels per point.
void TPDFCanvas::Zoom(double value) {
  if (!FHaveCache) return;
  FZoomMode = true;
  FZoom = value;
  FOldPage = 0;
  ClearCache();
  Relayout(true);
}

// Returns early when already fitting with this scale. Leaving zoom mode always re-applies the
// scale. The page read before the change is scrolled back into view afterward.
void TPDFCanvas::SetPageScale(int value) {
  if (!FZoomMode && value == FPageScale) return;
  const int page = CurrentPage();
  FZoomMode = false;
  FPageScale = value;
  ClearCache();
  Relayout(false);
  SetPos(false, 0);
  if (page > 0) ScrollTo(page);
}

// Normalises any angle into 0..359, so -90 becomes 270 and 450 becomes 90.
void TPDFCanvas::SetRotate(int degrees) {
  const int page = CurrentPage();
  FRotate = ((degrees % 360) + 360) % 360;
  ClearCache();
  Relayout(false);
  if (page > 0) ScrollTo(page);
}

void TPDFCanvas::SetPageLayout(int value) {
  value = ValidLayout(value);
  if (value == FPageLayout) return;
  const int page = CurrentPage();
  FPageLayout = value;
  ClearCache();
  Relayout(false);
  SetPos(false, 0);
  // The same page stays in view, whatever the arrangement.
  if (page > 0) ScrollTo(page);
}

// Returns the bookmark's flags, or 0 when no document is shown or the index is out of range. A
// bookmark without a valid page only redraws.
int TPDFCanvas::ExecBookmark(int index) {
  if (!FHaveCache || FLayout.Pages.isEmpty()) return 0;
  const QList<TPDFBookmarkTarget> marks = ReadPdfBookmarks(FPDF.Document());
  if (index < 0 || index >= marks.size()) return 0;
  const TPDFBookmarkTarget &m = marks[index];
  if (!(m.Flags & 1)) {
    Redraw();
    return m.Flags;
  }
  if (m.Flags & 4) {
    // A bookmark's zoom of 1 shows the page at its printed size.
    FZoomMode = true;
    // Converts the bookmark's zoom into pixels per point: at 96 dpi, zoom 1 gives 1.333.
    FZoom = m.Zoom * FResolution / 72.0;
    FOldPage = 0;
    ClearCache();
    Relayout(false);
  }
  // The target point, in points from the top left of the unturned page,
  // turned with the page.
  const QSizeF ps = FPointSizes[m.Page - 1];
  const QPointF l = m.Location;
  QPointF t = l;
  switch (FRotate) {
    case 90:
      t = QPointF(ps.height() - l.y(), l.x());
      break;
    case 180:
      t = QPointF(ps.width() - l.x(), ps.height() - l.y());
      break;
    case 270:
      t = QPointF(l.y(), ps.width() - l.x());
      break;
    default:
      break;
  }
  const double z = ZoomFactor();
  const QRect r = FLayout.Pages[m.Page - 1];
  FHavePos = false;
  // The target point is scrolled to the top left of the view, with the page border subtracted so
  // the point itself sits at the edge.
  SetPos(true, r.top() - kBorderV + int(std::lround(t.y() * z)));
  SetPos(false, r.left() - kBorderH + int(std::lround(t.x() * z)));
  Redraw();
  return m.Flags;
}

// Rejects deltas below 1. The current positions are applied again because InitScrollBars may have
// changed the ranges.
bool TPDFCanvas::SetScrollLineDelta(bool vertical, int value) {
  if (value < 1) return false;
  FLineDelta[vertical ? 1 : 0] = value;
  const int v = verticalScrollBar()->value(), h = horizontalScrollBar()->value();
  InitScrollBars();
  SetPos(true, v);
  SetPos(false, h);
  return true;
}

// The scroll value that puts the page's top border at the top of the view. Pages out of range give
// 0.
int TPDFCanvas::PagePosition(int pageNum) const {
  if (pageNum < 1 || pageNum > FLayout.Pages.size()) return 0;
  return FLayout.Pages[pageNum - 1].top() - kBorderV;
}

void TPDFCanvas::ScrollTo(int pageNum) {
  if (!FHaveCache || FLayout.Pages.isEmpty()) return;
  FHavePos = false;
  SetPos(true, PagePosition(pageNum));
}

// Uses the same centring offset as paintEvent, so a hit matches what is drawn. Returns the 1-based
// page, or 0 between pages.
int TPDFCanvas::PageAt(const QPoint &viewPos, QPointF *pagePoint) const {
  const int dx = std::max(0, (viewport()->width() - FLayout.DocumentSize.width()) / 2);
  const QPoint doc =
      viewPos + QPoint(horizontalScrollBar()->value() - dx, verticalScrollBar()->value());
  for (int i = 0; i < FLayout.Pages.size(); ++i) {
    const QRect r = FLayout.Pages[i];
    if (!r.contains(doc)) continue;
    // z is pixels per point along the turned page's width. Each rotation case inverts the mapping
    // ExecBookmark applies: for 90, point (x, y) came from (h - y, x).
    if (pagePoint && i < FPointSizes.size()) {
      // Back from the turned page in pixels to the unturned page in points.
      const double z =
          double(r.width()) /
          ((FRotate == 90 || FRotate == 270) ? FPointSizes[i].height() : FPointSizes[i].width());
      const QPointF t = QPointF(doc - r.topLeft()) / z;
      const QSizeF ps = FPointSizes[i];
      switch (FRotate) {
        case 90:
          *pagePoint = QPointF(t.y(), ps.height() - t.x());
          break;
        case 180:
          *pagePoint = QPointF(ps.width() - t.x(), ps.height() - t.y());
          break;
        case 270:
          *pagePoint = QPointF(ps.width() - t.y(), t.x());
          break;
        default:
          *pagePoint = t;
          break;
      }
    }
    return i + 1;
  }
  return 0;
}

// Page and point come from PageAt, in points of the unturned page.
bool TPDFCanvas::TextAt(const QPoint &viewPos) {
  QPointF pt;
  const int page = PageAt(viewPos, &pt);
  if (page < 1) return false;
  auto it = FTextBounds.find(page);
  if (it == FTextBounds.end()) {
    // Asked once per page, when the mouse first comes over it.
    // The engine answers character by character: neighbours on one line
    // become one area, so the beam does not flicker between letters.
    QList<QRectF> areas;
    for (const QPolygonF &poly : FPDF.Document()->getAllText(page - 1).bounds()) {
      const QRectF r = poly.boundingRect();
      if (!areas.isEmpty()) {
        QRectF &last = areas.last();
        const double overlap = std::min(last.bottom(), r.bottom()) - std::max(last.top(), r.top());
        const double gap = r.left() - last.right();
        // Example: the last box spans y 100 to 112 and the next spans 101 to 113. The overlap of
        // 11 exceeds half of 12, and a gap of 2 lies within ±13, so the boxes merge.
        if (overlap > 0.5 * std::min(last.height(), r.height()) && gap < r.height() &&
            gap > -r.height()) {
          last = last.united(r);
          continue;
        }
      }
      areas << r;
    }
    // Cached until InitBaseObjects or CloseFile clears FTextBounds.
    it = FTextBounds.insert(page, areas);
  }
  for (const QRectF &r : *it)
    if (r.contains(pt)) return true;
  return false;
}

// Returns 0 without a layout. A page counts once less than half a border of it remains above the
// view's top border. Example: a page from 8 to 807 is current at scroll 800 (811 > 808) but not at
// 804 (811 < 812). Past every page it answers the last one.
int TPDFCanvas::CurrentPage() const {
  if (FLayout.Pages.isEmpty()) return 0;
  const int y = verticalScrollBar()->value();
  // The page that fills the top of the view, past its upper border.
  for (int i = 0; i < FLayout.Pages.size(); ++i)
    if (FLayout.Pages[i].bottom() + kBorderV / 2 > y + kBorderV) return i + 1;
  return int(FLayout.Pages.size());
}

// The codes are: 0 line up, 1 line down, 2 page up, 3 page down, 4 and 5 the thumb position
// trackPos, 6 top, 7 bottom. Any other code returns without moving or notifying. OnScroll receives
// the clamped position.
void TPDFCanvas::ScrollMessage(bool vertical, int code, int trackPos) {
  if (!FHaveCache || !FAutoScroll) return;
  QScrollBar *b = vertical ? verticalScrollBar() : horizontalScrollBar();
  int pos = b->value();
  switch (code) {
    case 0:
      pos -= b->singleStep();
      break;
    case 1:
      pos += b->singleStep();
      break;
    case 2:
      pos -= b->pageStep();
      break;
    case 3:
      pos += b->pageStep();
      break;
    case 4:
    case 5:
      pos = trackPos;
      break;
    case 6:
      pos = 0;
      break;
    case 7:
      pos = b->maximum();
      break;
    default:
      return;  // end scroll
  }
  SetPos(vertical, pos);
  if (OnScroll) OnScroll(this, vertical, code, b->value(), CurrentPage());
}

// In fit mode the zoom depends on the viewport, so the cached images no longer match and are
// cleared. An explicit zoom keeps them.
void TPDFCanvas::resizeEvent(QResizeEvent *e) {
  QAbstractScrollArea::resizeEvent(e);
  if (FHaveCache && !FPointSizes.isEmpty()) {
    if (!FZoomMode) ClearCache();
    Relayout(true);
  } else {
    InitScrollBars();
  }
  if (OnResize) OnResize(this);
}

// OnKeyPress fires only for keys that produce text, after HandleKeyDown has run.
void TPDFCanvas::keyPressEvent(QKeyEvent *e) {
  HandleKeyDown(e);
  if (OnKeyPress && !e->text().isEmpty()) OnKeyPress(this, e);
}

// Keys with Shift, Ctrl or Alt bypass navigation and go only to OnKeyDown.
void TPDFCanvas::HandleKeyDown(QKeyEvent *e) {
  if (!FHaveCache) return;
  if (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) {
    if (OnKeyDown) OnKeyDown(this, e);
    return;
  }
  // In two columns, pages sharing a row's top are skipped: from page 1 beside page 2, next is 3.
  const int page = CurrentPage();
  // Pages side by side share a row: a page key moves a row.
  int next = page + 1;
  while (next <= FPageCount && PagePosition(next) == PagePosition(page)) ++next;
  switch (e->key()) {
    // On the first page, Page Up scrolls one screen instead, since there is no earlier page.
    case Qt::Key_PageUp:
      if (page <= 1)
        ScrollMessage(true, 2);
      else
        ScrollTo(page - 1);
      break;
    case Qt::Key_PageDown:
      if (next <= FPageCount)
        ScrollTo(next);
      else
        ScrollMessage(true, 3);
      break;
    case Qt::Key_End:
      FHavePos = false;
      // With one page, ScrollTo would only reach its top, so End goes to the bottom of the range.
      if (FPageCount == 1)
        SetPos(true, verticalScrollBar()->maximum());
      else
        ScrollTo(FPageCount);
      break;
    case Qt::Key_Home:
      ScrollTo(1);
      break;
    case Qt::Key_Up:
      ScrollMessage(true, 0);
      break;
    case Qt::Key_Down:
      ScrollMessage(true, 1);
      break;
    case Qt::Key_Left:
      ScrollMessage(false, 0);
      break;
    case Qt::Key_Right:
      ScrollMessage(false, 1);
      break;
    default:
      QAbstractScrollArea::keyPressEvent(e);
      break;
  }
  e->accept();
  if (OnKeyDown) OnKeyDown(this, e);
}

void TPDFCanvas::keyReleaseEvent(QKeyEvent *e) {
  QAbstractScrollArea::keyReleaseEvent(e);
  if (OnKeyUp) OnKeyUp(this, e);
}

void TPDFCanvas::focusInEvent(QFocusEvent *e) {
  QAbstractScrollArea::focusInEvent(e);
  if (OnEnter) OnEnter(this);
}

void TPDFCanvas::focusOutEvent(QFocusEvent *e) {
  QAbstractScrollArea::focusOutEvent(e);
  if (OnExit) OnExit(this);
}

// Each wheel event moves one line, whatever the size of the delta. The event's acceptance is
// whatever handled holds after OnMouseWheel.
void TPDFCanvas::wheelEvent(QWheelEvent *e) {
  if (!FHaveCache) return;
  bool handled = FAutoScroll;
  if (FAutoScroll) ScrollMessage(true, e->angleDelta().y() < 0 ? 1 : 0);
  if (OnMouseWheel) OnMouseWheel(this, e, handled);
  e->setAccepted(handled);
}

// A drag only starts when the left button is pressed over a loaded document.
void TPDFCanvas::mousePressEvent(QMouseEvent *e) {
  if (e->button() == Qt::LeftButton && FPageCount > 0) {
    FHavePos = true;
    FDragPos = e->position().toPoint();
    viewport()->setCursor(Qt::ClosedHandCursor);
  }
  if (OnMouseDown) OnMouseDown(this, e);
}

// Dragging moves the document with the mouse, so the scroll values change opposite to the mouse
// delta. With no button held, the cursor shows a beam over text and an open hand elsewhere.
void TPDFCanvas::mouseMoveEvent(QMouseEvent *e) {
  if (FHavePos && (e->buttons() & Qt::LeftButton)) {
    const QPoint d = e->position().toPoint() - FDragPos;
    FDragPos = e->position().toPoint();
    SetPos(false, horizontalScrollBar()->value() - d.x());
    SetPos(true, verticalScrollBar()->value() - d.y());
  } else if (e->buttons() == Qt::NoButton) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (FPageCount > 0)
      shape = TextAt(e->position().toPoint()) ? Qt::IBeamCursor : Qt::OpenHandCursor;
    viewport()->setCursor(shape);
  }
  if (OnMouseMove) OnMouseMove(this, e);
}

void TPDFCanvas::mouseReleaseEvent(QMouseEvent *e) {
  FHavePos = false;
  viewport()->setCursor(FPageCount > 0 ? Qt::OpenHandCursor : Qt::ArrowCursor);
  if (OnMouseUp) OnMouseUp(this, e);
}

// Pages outside the view are skipped. A cache hit moves its key to the end of FLru. A miss paints
// white and requests a render; OnRendered redraws when the render arrives. OnNewPage fires from
// painting whenever the current page differs from the last painted one.
void TPDFCanvas::paintEvent(QPaintEvent *) {
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), FBackColor);
  if (!FHaveCache || FLayout.Pages.isEmpty()) {
    if (OnPaint) OnPaint(this, p, 0);
    return;
  }
  const QPoint off(horizontalScrollBar()->value(), verticalScrollBar()->value());
  // Centre a document narrower than the view.
  const int dx = std::max(0, (viewport()->width() - FLayout.DocumentSize.width()) / 2);
  const QRect view(off, viewport()->size());
  for (int i = 0; i < FLayout.Pages.size(); ++i) {
    const QRect r = FLayout.Pages[i];
    if (!r.intersects(view)) continue;
    const QRect target = r.translated(-off + QPoint(dx, 0));
    const CacheKey key{i + 1, r.width(), r.height(), FRotate};
    auto it = FCache.find(key);
    if (it != FCache.end()) {
      p.drawImage(target.topLeft(), *it);
      FLru.removeOne(key);
      FLru << key;
    } else {
      p.fillRect(target, Qt::white);
      RequestRender(i + 1, r.size());
    }
  }
  const int page = CurrentPage();
  if (OnPaint) OnPaint(this, p, page);
  if (page != FOldPage) {
    FOldPage = page;
    if (OnNewPage) OnNewPage(this, page);
  }
}

// FPending keeps a second task off a key already in flight. The task captures the document,
// generation, rotation and renderer by value and touches no members except emitting the signal.
void TPDFCanvas::RequestRender(int page, QSize size) {
  const CacheKey key{page, size.width(), size.height(), FRotate};
  if (FPending.contains(key)) return;
  FPending.insert(key);
  QPdfDocument *doc = FPDF.Document();
  const quint64 generation = FGeneration;
  const int rotation = FRotate;
  const auto render = PageRenderer;
  FPool.start([this, doc, generation, page, size, rotation, render] {
    const QImage img = render(doc, page - 1, size, rotation);
    // Handed over by a queued signal: the GUI thread owns the cache and the log.
    emit PageRendered(generation, page, size, rotation, img);
  });
}

// The pending mark is removed first, so a later paint can request the key again. A null image is
// logged once per failed render, while the log is below its cap. A render with an outdated
// rotation is dropped, because the cache was cleared when the rotation changed.
void TPDFCanvas::OnRendered(quint64 generation, int page, QSize size, int rotation, QImage image) {
  const CacheKey key{page, size.width(), size.height(), rotation};
  FPending.remove(key);
  if (generation != FGeneration) return;  // a closed document's page
  if (image.isNull()) {
    const int before = int(FErrors.size());
    AppendErrorEntries(FErrors, FErrMaxCount, {{page, u"Cannot render page"_s, 0, 0}});
    if (FErrors.size() > before && OnError) OnError(this);
    return;
  }
  if (rotation != FRotate) return;
  FCache.insert(key, image);
  FLru.removeOne(key);
  FLru << key;
  FCacheBytes += image.sizeInBytes();
  Evict();
  Redraw();
}

// Drops the least recently drawn images until the bytes fit the limit. One image always stays,
// even when it alone exceeds the limit.
void TPDFCanvas::Evict() {
  while (FCacheBytes > FCacheLimit && FLru.size() > 1) {
    const CacheKey k = FLru.takeFirst();
    FCacheBytes -= FCache.value(k).sizeInBytes();
    FCache.remove(k);
  }
}

// FPending is left untouched, so renders already in flight still arrive through OnRendered.
void TPDFCanvas::ClearCache() {
  FCache.clear();
  FLru.clear();
  FCacheBytes = 0;
}
