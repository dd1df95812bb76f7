#pragma once
// The wizard's summary page: the last check of the job, shown row by row,
// the package, and the button that hands the job to the server.
#include <QSqlDatabase>
#include <QWidget>

#include <functional>

#include "foundation/JobParams.h"
#include "jobs/JobSubmission.h"
#include "jobs/JobSummary.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class TfrmNewJob;

class TfmeStartPage : public QWidget {
  Q_OBJECT
 public:
  explicit TfmeStartPage(TfrmNewJob &wizard);

  void SetLanguage();
  // On entering the page: True when the job is complete and packed.
  bool BuildJobParams();
  void AddSummaryRow(const QString &caption, const QString &value, int state);
  // The button: hands the job over; closes the wizard as the outcome asks.
  void imStartClick();
  bool SaveJobForLater();

  // The pause after each summary row (tests shorten it).
  int RowPauseMs = 250;
  // The pages before fill in their choices here.
  std::function<void(TJobChoices &)> FillChoices;
  // The job description (the input box; tests answer it).
  std::function<QString(const QString &defaultText)> AskDescription;
  // The server (AuftragNew with the user's configuration).
  TAuftragNewCall Send;
  // The moment the summary is built.
  std::function<QDateTime()> Clock;

  TBroadcastJobParams FAuftrag;
  QLabel *lblStartTitle = nullptr;
  QTreeWidget *vtZusammenfassung = nullptr;
  QPushButton *btnAuftragErteilen = nullptr;

 private:
  TfrmNewJob &FWizard;
};

// Makes the wizard use this page.
void RegisterStartPage();
