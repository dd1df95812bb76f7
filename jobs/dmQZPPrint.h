#pragma once
// TdmMerowinPrint: prints the journal of a job and the transmission report
// of fax recipients, drawn with QPainter on the chosen printer in
// millimetres. Made for one print action.
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <functional>

#include "core/db/ColumnTexts.h"

class QPainter;
class QPrinter;
class TRecIdList;

class TdmMerowinPrint {
 public:
  // The print dialog: True with the printer set up, False when cancelled.
  // Tests answer it with a PDF file or a queue of their own.
  static std::function<bool(QPrinter &printer)> PrintDialogHook;

  // Every journal row in file order, whatever the list shows.
  void PrintProtokoll(const QString &jobId, const QString &jobDescription,
                      const TClientDataSet &journal);
  // One report per PrId of the list; the customer number comes from the
  // address-book recipient the row was found as (connection may be closed).
  void PrintSendReport(const QString &jobId, const QString &jobDescription,
                       const QString &dokFilename, const TClientDataSet &journal,
                       const TRecIdList &recIds, const QSqlDatabase &connection);

 private:
  bool ShowPrintDialog(QPrinter &printer);
  void PrintReport(QPrinter &printer, const QList<QVariant> &row, const QString &kdNr);

  QString FJobId;
  QString FJobDescription;
  QDateTime FPrintDateTime;
  QString FDokFilename;
};
