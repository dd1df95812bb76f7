#include "imaging/print/DocPrint.h"

#include "imaging/emf/MetaToDC.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tiff/TIFFImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>

#include <cups/cups.h>

#include <algorithm>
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
    const double ratio =
        page.XRes() > 0 && page.YRes() > 0 ? double(page.XRes()) / page.YRes() : 1.0;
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
    // Printing to a file: the PDF itself, written whole or not at all.
    const QString target = printer.outputFileName();
    if (target.isEmpty()) return false;
    QFile in(FileName);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = in.readAll();
    return out.write(bytes) == bytes.size() && out.commit();
  }
  const QByteArray queue = printer.printerName().toUtf8();
  if (queue.isEmpty()) return false;
  // The queue takes the file as it is, once; success is a job id.
  const int job =
      cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.constData(), QFile::encodeName(FileName).constData(),
                     QFileInfo(FileName).fileName().toUtf8().constData(), 0, nullptr);
  return job > 0;
}
