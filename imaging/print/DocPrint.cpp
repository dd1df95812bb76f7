#include "imaging/print/DocPrint.h"

#include "foundation/Exceptions.h"
#include "foundation/FileErrors.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tiff/TIFFImage.h"
#include "platform/SharedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <memory>

const char *const kPrintJobTitle = "Solvane Dokument";

namespace {

TPrintDialogRunner &Runner() {
  static TPrintDialogRunner runner;
  return runner;
}

int RunDialog(QPrintDialog &dialog) {
  if (Runner()) return Runner()(dialog);
  return dialog.exec();
}

// Ends the job on every path: a failure discards what was spooled so far
// rather than printing half a document.
class TPrintJob {
 public:
  explicit TPrintJob(QPrinter &printer) : printer_(printer) {
    printer_.setDocName(QString::fromLatin1(kPrintJobTitle));
    if (!painter_.begin(&printer_))
      throw std::runtime_error("the printer could not start the print job");
  }
  ~TPrintJob() {
    if (painter_.isActive()) {
      if (!done_) printer_.abort();
      painter_.end();
    }
  }
  QPainter &Painter() { return painter_; }
  void NewPage() {
    if (!printer_.newPage()) throw std::runtime_error("the printer could not start a new page");
  }
  void Done() {
    done_ = true;
    painter_.end();
  }

 private:
  QPrinter &printer_;
  QPainter painter_;
  bool done_ = false;
};

// The job options the print dialog chose for a file the queue prints as it
// is: copies and their collation, the sides, and the options the dialog
// keeps for the queue itself (page set, pages per sheet and the like, as
// name and value in turn under the engine's key 0xfe00).
QList<QPair<QByteArray, QByteArray>> DialogJobOptions(QPrinter &printer) {
  QList<QPair<QByteArray, QByteArray>> options;
  const auto add = [&options](const QByteArray &name, const QByteArray &value) {
    options.append(qMakePair(name, value));
  };
  if (printer.copyCount() > 1) {
    add("copies", QByteArray::number(printer.copyCount()));
    add("multiple-document-handling", printer.collateCopies()
                                          ? "separate-documents-collated-copies"
                                          : "separate-documents-uncollated-copies");
  }
  switch (printer.duplex()) {
    case QPrinter::DuplexLongSide:
      add("sides", "two-sided-long-edge");
      break;
    case QPrinter::DuplexShortSide:
      add("sides", "two-sided-short-edge");
      break;
    case QPrinter::DuplexAuto:
      add("sides", printer.pageLayout().orientation() == QPageLayout::Landscape
                       ? "two-sided-short-edge"
                       : "two-sided-long-edge");
      break;
    case QPrinter::DuplexNone:
      add("sides", "one-sided");
      break;
  }
  if (QPrintEngine *engine = printer.printEngine()) {
    const QStringList queueOptions =
        engine->property(QPrintEngine::PrintEnginePropertyKey(0xfe00)).toStringList();
    for (qsizetype i = 0; i + 1 < queueOptions.size(); i += 2)
      add(queueOptions[i].toUtf8(), queueOptions[i + 1].toUtf8());
  }
  return options;
}

}  // namespace

QPrinter &AppPrinter() {
  static QPrinter printer(QPrinter::HighResolution);
  return printer;
}

QString GetCurrentPrinterName() {
  return AppPrinter().printerName();
}

void SetPrintDialogRunner(TPrintDialogRunner Runner_) {
  Runner() = std::move(Runner_);
}

bool PrintSetup(int CurrentPage, int PageCount, int &FirstPage, int &LastPage) {
  FirstPage = 1;
  LastPage = PageCount;
  QPrinter &printer = AppPrinter();
  printer.setPrintRange(QPrinter::AllPages);
  printer.setFromTo(1, std::max(PageCount, 1));
  QPrintDialog dialog(&printer);
  QAbstractPrintDialog::PrintDialogOptions options =
      QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange;
  // The current page is offered as its own range only when there is a choice.
  if (CurrentPage > 0 && PageCount > 1) options |= QAbstractPrintDialog::PrintCurrentPage;
  dialog.setOptions(options);
  dialog.setMinMax(1, std::max(PageCount, 1));
  if (RunDialog(dialog) != QDialog::Accepted) return false;
  switch (printer.printRange()) {
    case QPrinter::CurrentPage:
      FirstPage = LastPage = std::clamp(CurrentPage, 1, std::max(PageCount, 1));
      break;
    case QPrinter::PageRange:
      FirstPage = std::clamp(printer.fromPage(), 1, std::max(PageCount, 1));
      LastPage = std::clamp(printer.toPage(), FirstPage, std::max(PageCount, 1));
      break;
    default:
      break;
  }
  // The pages are chosen here; the printer must not pick from them again.
  printer.setPrintRange(QPrinter::AllPages);
  printer.setFromTo(0, 0);
  return true;
}

bool PrintTiffFile(TNoltTIFFFile &TiffFile, int CurrentPage) {
  int first = 0, last = 0;
  if (!PrintSetup(CurrentPage, TiffFile.Count(), first, last)) return false;
  QPrinter &printer = AppPrinter();
  TPrintJob job(printer);
  QPainter &p = job.Painter();
  const QRectF area(QPointF(0, 0),
                    printer.pageLayout().paintRectPixels(printer.resolution()).size());
  for (int n = first; n <= last && n <= TiffFile.Count(); ++n) {
    TNoltTIFFGraphic &page = *TiffFile.GetGraphic(n - 1);
    const QImage bitmap = page.Bitmap();
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) continue;
    p.fillRect(area, Qt::white);
    // The real ratio of the resolutions: a page at 196 x 392 dpi is half as
    // high again as its rows; a missing resolution counts as square.
    const double ratio = page.XDpi() > 0 && page.YDpi() > 0 ? page.XDpi() / page.YDpi() : 1.0;
    const double sx = area.width() / bitmap.width();
    const double sy = area.height() / (bitmap.height() * ratio);
    const double s = std::min(sx, sy);
    // The printer scales the page's own pixels: no copy at printer resolution.
    p.drawImage(QRectF(0, 0, bitmap.width() * s, bitmap.height() * s * ratio), bitmap);
    if (n < last) job.NewPage();
  }
  job.Done();
  return true;
}

bool PrintMetaDoc(TMetaDoc &MetaDoc, int CurrentPage) {
  int first = 0, last = 0;
  if (!PrintSetup(CurrentPage, MetaDoc.PageCount(), first, last)) return false;
  QPrinter &printer = AppPrinter();
  TPrintJob job(printer);
  QPainter &p = job.Painter();
  const QSizeF area = printer.pageLayout().paintRectPixels(printer.resolution()).size();
  for (int n = first; n <= last && n <= MetaDoc.PageCount(); ++n) {
    const HENHMETAFILE emf = MetaDoc.GetPage(n - 1)->Handle();
    if (emf) {
      // The page keeps its aspect: as large as fits, at the top left.
      const auto &h = emf->Header();
      const double fw = std::max(1, h.frameRight - h.frameLeft);
      const double fh = std::max(1, h.frameBottom - h.frameTop);
      const double s = std::min(area.width() / fw, area.height() / fh);
      EnhMetaFileToDC(&p, emf, QRect(0, 0, int(fw * s), int(fh * s)), false);
    }
    if (n < last) job.NewPage();
  }
  job.Done();
  return true;
}

bool PrintFileByAssociation(const QString &FileName) {
  // Only a file we can open is offered for printing.
  {
    QPdfDocument probe;
    if (probe.load(FileName) != QPdfDocument::Error::None || probe.pageCount() < 1) return false;
  }
  QPrinter &printer = AppPrinter();
  QPrintDialog dialog(&printer);
  dialog.setOptions(QAbstractPrintDialog::PrintToFile);
  if (RunDialog(dialog) != QDialog::Accepted) return false;
  if (printer.outputFormat() == QPrinter::PdfFormat) {
    // Printing to a file: the PDF itself, written whole or not at all; a
    // file that cannot be read or written is told with why (a full disk as
    // such).
    const QString target = printer.outputFileName();
    if (target.isEmpty()) return false;
    QFile in;
    errno = 0;
    if (!platform::OpenDocumentForReading(in, FileName))
      throw EMerowinError(FileNotUsableText(FileName, errno, false));
    errno = 0;
    const QByteArray bytes = in.readAll();
    if (in.error() != QFile::NoError)
      throw EMerowinError(FileNotUsableText(FileName, errno, false));
    const QString failure = SaveWholeFile(target, bytes);
    if (!failure.isEmpty()) throw EMerowinError(failure);
    return true;
  }
  const QByteArray queue = printer.printerName().toUtf8();
  if (queue.isEmpty()) return false;
  // The queue takes the file as it is, once, with what the dialog chose;
  // success is a job id.
  cups_option_t *options = nullptr;
  int count = 0;
  for (const auto &[name, value] : DialogJobOptions(printer))
    count = cupsAddOption(name.constData(), value.constData(), count, &options);
  const int job =
      cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.constData(), QFile::encodeName(FileName).constData(),
                     QFileInfo(FileName).fileName().toUtf8().constData(), count, options);
  cupsFreeOptions(count, options);
  return job > 0;
}
