/*
 * Prints a job's send protocol and per-recipient send reports. TMmCanvas turns millimetre
 * positions inside the printable area into printer pixels, and TabText places text in column
 * boxes. Each print method shows the dialog through ShowPrintDialog, which tests can replace via
 * PrintDialogHook. PrintSendReport finds each requested journal row, looks up the customer number
 * and calls PrintReport. PrintReport draws the data block and the document's TIFF pages. FJobId,
 * FJobDescription, FDokFilename and FPrintDateTime carry the job data from the public methods into
 * the drawing code.
 */
#include "jobs/dmQZPPrint.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <memory>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "imaging/tiff/TIFFImage.h"
#include "jobs/JournalFile.h"

using namespace Qt::StringLiterals;

std::function<bool(QPrinter &printer)> TdmMerowinPrint::PrintDialogHook;

namespace {

const TLangText kPage = {u"Seite %d"_s, u"Page %d"_s, u"Página %d"_s};
const TLangText kReportTitle = {u"Sendebericht"_s, u"Send report"_s, u"El informe de emisión"_s};
const TLangText kJournalTitle = {u"Sendeprotokoll"_s, u"Send protocol"_s,
                                 u"El informe de emisión"_s};
const TLangText kJob = {u"Auftrag"_s, u"Job"_s, u"Tarea"_s};
const TLangText kName = {u"Name"_s, u"Name"_s};
const TLangText kRecipient = {u"Empfänger"_s, u"Recipient"_s};
const TLangText kCustomerName = {u"Kundenname"_s, u"Recipient"_s};
const TLangText kCustomerNr = {u"Kunden Nr."_s, u"Recipient"_s};
const TLangText kFaxNr = {u"Fax Nr."_s, u"Recipient"_s, u"Tarea"_s};
const TLangText kSending = {u"Versand"_s};
const TLangText kSendTime = {u"Sendezeit"_s, u"Sent on"_s, u"Envíado a las"_s};
const TLangText kResult = {u"Ergebnis"_s, u"Result"_s, u"Resultado"_s};
const TLangText kRemoteId = {u"Remote-Id"_s, u"Remote-Id"_s, u"Id Remoto"_s};
const TLangText kDocument = {u"Dokument"_s, u"Document"_s};
const TLangText kPages = {u"Seiten"_s, u"Pages"_s};
const TLangText kNoDocument = {
    u"Dokument nicht gefunden. Der Bericht wird ohne Dokument erstellt."_s,
    u"Cannot find document. Creating report w/o document"_s,
    u"Documento no encontrado. Creando informe sin documento."_s};

const QString kFontFamily = u"Liberation Sans"_s;  // metric-compatible with Arial

QString PageText(int page) {
  // The translated texts use a "%d" placeholder, which is replaced literally instead of through
  // QString::arg.
  return LangStr(kPage).replace(u"%d"_s, QString::number(page));
}

// Drawing in millimetres from the top left corner of the printable area.
class TMmCanvas {
 public:
  TMmCanvas(QPrinter &printer, QPainter &painter) : FPrinter(printer), FPainter(painter) {
    // Printer pixels per millimetre. For example, at 600 dpi this is about 23.6.
    FScale = printer.resolution() / 25.4;
    const QPageLayout layout = printer.pageLayout();
    const QRectF full = layout.fullRectPoints();
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    // The full page size is given in points, at 72 per inch, so it is converted to millimetres.
    FPageWidth = full.width() / 72.0 * 25.4;
    FPageHeight = full.height() / 72.0 * 25.4;
    FLeft = margins.left();
    FRight = margins.right();
    FTop = margins.top();
    FBottom = margins.bottom();
    SetFont(10, false);
  }
  double px(double mm) const { return mm * FScale; }
  // The printable area's size.
  double Width() const { return FPageWidth - FLeft - FRight; }
  double Height() const { return FPageHeight - FTop - FBottom; }
  double PageWidth() const { return FPageWidth; }
  double Left() const { return FLeft; }
  void SetFont(double points, bool bold) {
    QFont font(kFontFamily);
    font.setPointSizeF(points);
    font.setBold(bold);
    FPainter.setFont(font);
    // Line height is kept in millimetres. It changes with every SetFont, so y steps follow the
    // current font.
    FLine = QFontMetricsF(font, &FPrinter).lineSpacing() / FScale;
  }
  double LineHeight() const { return FLine; }
  // Text whose top edge is at y, in a box from x, width w.
  void Text(double x, double y, double w, const QString &text, Qt::Alignment align) {
    const QRectF box(px(x), px(y), px(w), px(FLine));
    // Text wider than its box is cut with an ellipsis, so a long value never runs into the next
    // column.
    const QString shown = FPainter.fontMetrics().elidedText(text, Qt::ElideRight, int(box.width()));
    FPainter.drawText(box, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
  }
  void HLine(double x1, double x2, double y) {
    FPainter.drawLine(QPointF(px(x1), px(y)), QPointF(px(x2), px(y)));
  }
  QRectF Rect(double x1, double y1, double x2, double y2) const {
    return QRectF(QPointF(px(x1), px(y1)), QPointF(px(x2), px(y2)));
  }
  QPainter &Painter() { return FPainter; }

 private:
  QPrinter &FPrinter;
  QPainter &FPainter;
  double FScale = 1;
  double FPageWidth = 0, FPageHeight = 0, FLeft = 0, FRight = 0, FTop = 0, FBottom = 0;
  double FLine = 4;
};

struct TTab {
  double Left;
  double Width;
  double Margin;
};

void TabText(TMmCanvas &c, const TTab &tab, double y, const QString &text) {
  // The margin is taken from both sides, so text stays inside the column box.
  c.Text(tab.Left + tab.Margin, y, tab.Width - 2 * tab.Margin, text, Qt::AlignLeft);
}

}  // namespace

bool TdmMerowinPrint::ShowPrintDialog(QPrinter &printer) {
  // Resets the copy count to 1 before the dialog or hook sees the printer.
  printer.setCopyCount(1);
  if (PrintDialogHook) return PrintDialogHook(printer);
  QPrintDialog dialog(&printer);
  return dialog.exec() == QDialog::Accepted;
}

void TdmMerowinPrint::PrintProtokoll(const QString &jobId, const QString &jobDescription,
                                     const TClientDataSet &journal) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                    QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
  if (!ShowPrintDialog(printer)) return;
  FJobId = jobId;
  FJobDescription = jobDescription;
  printer.setDocName(
      u"%1 %2 %3 - %4"_s.arg(u"Merowin"_s, LangStr(kJournalTitle), jobId, jobDescription));
  QPainter painter;
  if (!painter.begin(&printer)) return;
  TMmCanvas c(printer, painter);
  // The columns total 190 mm, the width of A4 portrait minus the two 10 mm margins.
  const TTab tabs[5] = {{0, 35, 0}, {35, 40, 2}, {75, 35, 2}, {110, 40, 2}, {150, 40, 2}};
  int page = 1;
  double y = 0;
  const auto header = [&] {
    c.SetFont(10, true);
    // Each page starts at the top. The title and the page number share one line, left- and
    // right-aligned.
    y = 0;
    c.Text(0, y, c.Width(), u"%1 %2 %3"_s.arg(LangStr(kJournalTitle), FJobId, FJobDescription),
           Qt::AlignLeft);
    c.Text(0, y, c.Width(), PageText(page), Qt::AlignRight);
    y += 2 * c.LineHeight();
    for (int i = 0; i < 5; ++i) TabText(c, tabs[i], y, GetProtokollCaption(3 + i));
    y += c.LineHeight();
    c.HLine(0, c.Width(), y);
    y += c.LineHeight();
    c.SetFont(10, false);
  };
  header();
  // Every row in file order, whatever the list shows.
  for (const QList<QVariant> &r : journal.Records) {
    // A page break happens when the next row would pass the printable height. The new page gets
    // the header again.
    if (y + c.LineHeight() > c.Height()) {
      printer.newPage();
      ++page;
      header();
    }
    const QString values[5] = {
        r.value(jfPrRecipient).toString(), r.value(jfPrKundenName).toString(),
        GetProtokollResultText(r.value(jfPrResultCode).toInt()), r.value(jfPrRemoteId).toString(),
        JournalSendTimeText(r.value(jfPrSendDateTime))};
    for (int i = 0; i < 5; ++i) TabText(c, tabs[i], y, values[i]);
    y += c.LineHeight();
  }
  painter.end();
}

void TdmMerowinPrint::PrintSendReport(const QString &jobId, const QString &jobDescription,
                                      const QString &dokFilename, const TClientDataSet &journal,
                                      const TRecIdList &recIds, const QSqlDatabase &connection) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                    QMarginsF(10, 15, 10, 10), QPageLayout::Millimeter));
  if (!ShowPrintDialog(printer)) return;
  FJobId = jobId;
  FDokFilename = dokFilename;
  FJobDescription = jobDescription;
  for (const std::int32_t id : recIds.Ids()) {
    const QList<QVariant> *row = nullptr;
    for (const QList<QVariant> &r : journal.Records)
      if (r.value(jfPrId).toInt() == id) row = &r;
    if (!row) continue;
    // The customer number of the address-book recipient the row came from.
    QString kdNr;
    const std::int32_t kdId = row->value(jfPrKdId).toInt();
    // The lookup runs only with an open connection and a nonzero id. Any failure leaves the
    // customer number empty, and the report still prints.
    if (kdId != 0 && connection.isOpen()) {
      try {
        TEmpfaengerProvider provider(connection);
        if (provider.Find(kdId)) kdNr = provider.RecKdNr();
      } catch (const std::exception &) {
        // The row stays empty.
      }
    }
    // Each report gets its own print time and document name, with the id zero-padded to eight
    // digits.
    FPrintDateTime = QDateTime::currentDateTime();
    printer.setDocName(
        u"%1 %2 %3"_s.arg(u"Merowin"_s, LangStr(kReportTitle)).arg(id, 8, 10, QChar(u'0')));
    PrintReport(printer, *row, kdNr);
  }
}

void TdmMerowinPrint::PrintReport(QPrinter &printer, const QList<QVariant> &row,
                                  const QString &kdNr) {
  QPainter painter;
  if (!painter.begin(&printer)) return;
  TMmCanvas c(printer, painter);
  const TTab tabs[3] = {{0, 40, 0}, {20, 40, 2}, {60, 80, 2}};
  int page = 1;
  double y = 0;
  const auto header = [&] {
    c.SetFont(10, true);
    y = 0;
    c.Text(0, y, c.Width(), JournalSendTimeText(FPrintDateTime, u" - "_s), Qt::AlignLeft);
    const double titleWidth =
        c.Painter().fontMetrics().horizontalAdvance(LangStr(kReportTitle)) / c.px(1);
    // Text positions are relative to the printable area, so subtracting the left margin centres
    // the title on the physical page.
    c.Text(c.PageWidth() / 2 - c.Left() - titleWidth / 2, y, titleWidth + 2, LangStr(kReportTitle),
           Qt::AlignLeft);
    c.Text(0, y, c.Width(), PageText(page), Qt::AlignRight);
    y += c.LineHeight();
    c.HLine(0, c.Width(), y);
    y += c.LineHeight();
    c.SetFont(10, false);
  };
  header();
  // Top of the content area on each sheet. The picture frames start here.
  const double y0 = y;

  // The document first: its page count belongs to the data block.
  std::unique_ptr<TNoltTIFFFile> tiff;
  bool documentOk = true;
  try {
    tiff = std::make_unique<TNoltTIFFFile>();
    tiff->LoadFromFile(FDokFilename);
  } catch (const std::exception &) {
    documentOk = false;
  }
  // The page count is 0 when loading failed. The data block then shows an empty count.
  const int pages = documentOk ? tiff->Count() : 0;

  const auto heading = [&](const TLangText &text) {
    y += c.LineHeight();
    c.SetFont(12, true);
    TabText(c, tabs[0], y, LangStr(text));
    y += c.LineHeight();
  };
  const auto line = [&](const TLangText &label, const QString &value) {
    c.SetFont(10, false);
    TabText(c, tabs[1], y, LangStr(label));
    TabText(c, tabs[2], y, value);
    y += c.LineHeight();
  };
  heading(kJob);
  line(kJob, FJobId);
  line(kName, FJobDescription);
  heading(kRecipient);
  line(kCustomerName, row.value(jfPrKundenName).toString());
  line(kCustomerNr, kdNr);
  line(kFaxNr, row.value(jfPrRecipient).toString());
  heading(kSending);
  line(kSendTime, JournalSendTimeText(row.value(jfPrSendDateTime), u" - "_s));
  line(kResult, GetProtokollResultText(row.value(jfPrResultCode).toInt()));
  line(kRemoteId, row.value(jfPrRemoteId).toString());
  heading(kDocument);
  line(kPages, documentOk ? QString::number(pages) : QString());

  c.SetFont(8, false);
  // The page caption stands under each picture, inside the printable area.
  const double bottom = c.Height() - c.LineHeight();
  try {
    if (!documentOk) throw EInOutError(FDokFilename);
    for (int i = 0; i < pages; ++i) {
      double left, right;
      // Picture 1 goes on the first sheet's right half, beside the data block. Every odd picture
      // starts a new sheet on its left half, and the next even one fills that sheet's right half.
      // For example, three pictures give sheet 1 with the data and picture 1, and sheet 2 with
      // pictures 2 and 3.
      if (i % 2 == 1) {
        printer.newPage();
        ++page;
        header();
        c.SetFont(8, false);
        left = 0;
        right = c.PageWidth() / 2 - c.Left();
      } else {
        left = c.PageWidth() / 2;
        right = c.Width();
      }
      c.Text(left, bottom, right - left, PageText(i + 1), Qt::AlignHCenter);
      painter.drawRect(c.Rect(left, y0, right, bottom));
      TNoltTIFFGraphic *graphic = tiff->GetGraphic(i);
      if (!graphic) throw EInOutError(FDokFilename);
      // The image is inset 1 mm inside its frame.
      painter.drawImage(c.Rect(left + 1, y0 + 1, right - 1, bottom - 1), graphic->Bitmap());
      graphic->Compress();
    }
  } catch (const std::exception &) {
    // Any document failure ends the pictures with a warning. The data block already drawn stays in
    // the report.
    MsgBox(MB_ICONWARNING, LangStr(kNoDocument));
  }
  painter.end();
}
