#pragma once
// TPDFCanvas: the PDF page view. Pages are stacked from top to bottom with
// a border around each, laid out from their point sizes; only the pages in
// view are rendered, on worker threads, at the current zoom and rotation,
// and the rendered images are kept in a cache bounded in bytes. Qt PDF
// (QPdfDocument) parses and renders; everything else is ours.
#include <QAbstractScrollArea>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPdfDocument>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>

// The document side of the view: what the viewer calls to import a file.
class TPDFImport {
 public:
  TPDFImport();
  void SetImportFlags(unsigned flags) { FImportFlags = flags; }
  // Starts an empty output document; nothing is written, the view only reads.
  bool CreateNewPDF(const QString &) { return true; }
  // Loads the file; a password is never asked. 0 on success, negative on error.
  int OpenImportFile(const QString &fileName, int pwdType, const QString &password);
  // Makes the opened file's pages the document's pages; negative on error.
  int ImportPDFFile(int destPage, double scaleX, double scaleY);
  int GetInPageCount() const { return FImported ? FDoc->pageCount() : 0; }
  // The engine's version, checked when the view loads.
  static QString GetDynaPDFVersion();
  QPdfDocument *Document() const { return FDoc.get(); }
  void Close();

 private:
  std::unique_ptr<QFile> FFile;  // what FDoc reads: it outlives FDoc
  std::unique_ptr<QPdfDocument> FDoc;
  unsigned FImportFlags = 0;
  bool FImported = false;
};

// One entry of the engine's error log.
struct TPDFErrorEntry {
  int Page = 0;  // 0: not tied to a page
  QString Message;
  int ObjNum = 0;
  int Offset = 0;
};
// Appends as many entries to log as fit within maxCount lines; the number taken.
int AppendErrorEntries(QStringList &log, int maxCount, const QList<TPDFErrorEntry> &entries);

// How pages are arranged: one column, or two columns with the odd pages
// on the left (TwoColumnLeft) or on the right, the first page alone
// (TwoColumnRight), as PDF's own page layouts name them.
// (In a namespace of its own: the PDF writer's page layouts share the names.)
namespace pdfview {
enum TPDFPageLayout { plOneColumn = 0, plTwoColumnLeft = 1, plTwoColumnRight = 2 };
}  // namespace pdfview
using pdfview::TPDFPageLayout;

// Page layout for a zoom (pixels per point), rotation and arrangement.
struct TPDFLayout {
  QList<QRect> Pages;  // in document pixels
  QSize DocumentSize;
};
TPDFLayout CalculatePDFLayout(const QList<QSizeF> &pointSizes, double zoom, int rotation,
                              int pageLayout = pdfview::plOneColumn);

// Where a bookmark leads, as the view executes it.
struct TPDFBookmarkTarget {
  int Flags = 0;     // 1 a destination in this document, 4 with a zoom of its own
  int Page = 0;      // from 1
  QPointF Location;  // in points from the page's top left corner
  double Zoom = 0;   // 1 is the page at its printed size
};
// The bookmarks of a document in reading order (depth first).
QList<TPDFBookmarkTarget> ReadPdfBookmarks(QPdfDocument *doc);

class TPDFCanvas : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TPDFCanvas(QWidget *owner = nullptr);
  ~TPDFCanvas() override;

  // Once after creation: checks the engine, makes the cache; on failure
  // InitError holds the message and the view only paints its background.
  void Loaded();
  QString InitError() const { return FInitError; }
  // For the tests: the engine version Loaded checks.
  static std::function<QString()> EngineVersion;

  // Waits for running renders first: importing replaces the document they read.
  TPDFImport *PDFInstance() {
    FPool.waitForDone();
    return &FPDF;
  }
  bool InitBaseObjects(int flags);
  void CloseFile();

  bool AutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool value);
  QColor BackColor() const { return FBackColor; }
  void SetBackColor(const QColor &c);
  int MaxErrCount() const { return FErrMaxCount; }
  void SetMaxErrCount(int n) { FErrMaxCount = n; }
  QStringList &ErrorLog() { return FErrors; }
  void AddError(const QString &message);
  int FirstPage() const { return FFirstPage; }
  int PageCount() const { return FPageCount; }
  int Resolution() const { return FResolution; }
  bool ZoomMode() const { return FZoomMode; }
  bool UseScrollWindow() const { return FScrollWindow; }
  void SetUseScrollWindow(bool v) { FScrollWindow = v; }

  void Zoom(double value);  // pixels per point
  double ZoomFactor() const;
  // 0 fit to width, 1 fit to height.
  int PageScale() const { return FPageScale; }
  void SetPageScale(int value);
  void SetRotate(int degrees);
  int GetRotate() const { return FRotate; }
  // Arrangement of the pages (TPDFPageLayout); DefPageLayout is the one a
  // newly opened document starts with.
  int PageLayout() const { return FPageLayout; }
  void SetPageLayout(int value);
  int DefPageLayout() const { return FDefPageLayout; }
  void SetDefPageLayout(int value) { FDefPageLayout = ValidLayout(value); }
  // Goes to the bookmark at Index (reading order); the bookmark's flags, 0
  // when there is none.
  int ExecBookmark(int index);
  // Pixels one line of scrolling moves; False for a value below 1.
  bool SetScrollLineDelta(bool vertical, int value);
  int GetScrollLineDelta(bool vertical) const { return FLineDelta[vertical ? 1 : 0]; }
  void ScrollTo(int pageNum);
  void DisplayFirstPage() { ScrollTo(FFirstPage); }
  void Redraw() { viewport()->update(); }

  // The page at the top of the view, from 1; 0 without pages.
  int CurrentPage() const;
  int PagePosition(int pageNum) const;
  int ScrollPos(bool vertical) const;
  // The page under a point of the view, and there the point on the unturned
  // page in points; 0 when no page is there.
  int PageAt(const QPoint &viewPos, QPointF *pagePoint = nullptr) const;
  // Whether text lies under a point of the view: the text beam shows there.
  bool TextAt(const QPoint &viewPos);
  const TPDFLayout &Layout() const { return FLayout; }

  // A scroll request as the scroll bars send them (the codes of Windows'
  // scroll messages): 0 line up, 1 line down, 2 page up, 3 page down,
  // 4 thumb position, 5 thumb track, 6 top, 7 bottom, 8 end scroll.
  void ScrollMessage(bool vertical, int code, int trackPos = 0);

  // For the tests: what renders a page on a worker thread.
  static std::function<QImage(QPdfDocument *, int page0, QSize, int rotation)> PageRenderer;

  // Bytes the cache of rendered pages may hold.
  void SetCacheLimit(qint64 bytes) { FCacheLimit = bytes; }
  qint64 CacheBytes() const { return FCacheBytes; }
  int PendingRenders() const { return int(FPending.size()); }

  std::function<void(QObject *)> OnError;
  std::function<void(QObject *, int)> OnNewPage;
  std::function<void(QObject *, QPainter &, int)> OnPaint;
  std::function<void(QObject *, bool vertical, int code, int pos, int page)> OnScroll;
  std::function<void(QObject *, QWheelEvent *, bool &handled)> OnMouseWheel;
  std::function<void(QObject *, QKeyEvent *)> OnKeyDown;
  // A key that gives a character, after OnKeyDown.
  std::function<void(QObject *, QKeyEvent *)> OnKeyPress;
  std::function<void(QObject *, QKeyEvent *)> OnKeyUp;
  std::function<void(QObject *, QMouseEvent *)> OnMouseDown;
  std::function<void(QObject *, QMouseEvent *)> OnMouseUp;
  std::function<void(QObject *, QMouseEvent *)> OnMouseMove;
  std::function<void(QObject *)> OnEnter;
  std::function<void(QObject *)> OnExit;
  std::function<void(QObject *)> OnResize;

 signals:
  // Crosses from a render thread to the GUI thread.
  void PageRendered(quint64 generation, int page, QSize size, int rotation, QImage image);

 protected:
  void paintEvent(QPaintEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void keyReleaseEvent(QKeyEvent *e) override;
  void focusInEvent(QFocusEvent *e) override;
  void focusOutEvent(QFocusEvent *e) override;
  void wheelEvent(QWheelEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void scrollContentsBy(int, int) override { viewport()->update(); }

 private:
  struct CacheKey {
    int page;
    int width;
    int height;
    int rotation;
    friend bool operator==(const CacheKey &, const CacheKey &) = default;
  };
  friend size_t qHash(const CacheKey &k, size_t seed) {
    return qHashMulti(seed, k.page, k.width, k.height, k.rotation);
  }
  void Relayout(bool keepPage);
  void InitScrollBars();
  void RequestRender(int page, QSize size);
  void OnRendered(quint64 generation, int page, QSize size, int rotation, QImage image);
  void ClearCache();
  void Evict();
  void SetPos(bool vertical, int pos);
  void HandleKeyDown(QKeyEvent *e);
  static int ValidLayout(int value) {
    return value >= pdfview::plOneColumn && value <= pdfview::plTwoColumnRight
               ? value
               : pdfview::plOneColumn;
  }

  TPDFImport FPDF;
  bool FHaveCache = false;
  bool FAutoScroll = true;
  QColor FBackColor = QColor(48, 48, 48);
  int FErrMaxCount = 100;
  QStringList FErrors;
  int FFirstPage = 0;
  bool FHavePos = false;
  QPoint FDragPos;
  QString FInitError;
  int FOldPage = 0;
  int FPageCount = 0;
  int FResolution = 96;
  bool FScrollWindow = true;
  bool FZoomMode = false;
  double FZoom = 1;
  int FPageScale = 0;
  int FRotate = 0;
  int FPageLayout = pdfview::plOneColumn;
  int FDefPageLayout = pdfview::plOneColumn;
  int FLineDelta[2] = {40, 40};  // horizontal, vertical
  QList<QSizeF> FPointSizes;
  TPDFLayout FLayout;
  QHash<int, QList<QRectF>> FTextBounds;  // by page: where its text lies, in points

  QThreadPool FPool;
  quint64 FGeneration = 1;
  QHash<CacheKey, QImage> FCache;
  QList<CacheKey> FLru;  // least recently used first
  QSet<CacheKey> FPending;
  qint64 FCacheBytes = 0;
  qint64 FCacheLimit = 96ll << 20;
};
