#pragma once
// The wizard's sending options: the fax send settings (tariff, repetition,
// fax header) and the send time page (calendar, time field, special
// instruction). The rules live in jobs/SendTime.h; these pages only show
// them and keep the chosen start in the wizard's FSendeTermin.
#include <QDateTime>
#include <QWidget>

#include <functional>

class QCalendarWidget;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QToolButton;
class THistoryCombobox;
class TfrmNewJob;
struct TJobChoices;

class TfmeSendeArtPage : public QWidget {
  Q_OBJECT
 public:
  explicit TfmeSendeArtPage(TfrmNewJob &wizard);

  void SetLanguage();
  // Set-up of a fax job: the last-used choices and the header histories.
  void InitFaxOptions();
  void cbSendeTarifChange();
  void cbFaxheaderChange();
  int Tarif() const;
  // The page's part of the job's choices, and the last-used values and
  // histories stored once the summary has taken them.
  void FillChoices(TJobChoices &choices) const;
  void Remember();

  QLabel *lblFaxSendTitle = nullptr, *lblTSMode = nullptr, *lblTSRepeat = nullptr,
         *lblTSFaxHeader = nullptr, *lblTSHeaderText = nullptr, *lblTSHeaderNumber = nullptr;
  QComboBox *cbSendeTarif = nullptr, *cbAutoWieder = nullptr, *cbFaxheader = nullptr;
  THistoryCombobox *hcbFaxAbsenderName = nullptr, *hcbFaxAbsender = nullptr;

 signals:
  // The tariff changed: the send time page rebuilds its special instructions.
  void TarifChanged();

 private:
  TfrmNewJob &FWizard;
};

class TfmeSendeTerminPage : public QWidget {
  Q_OBJECT
 public:
  // faxOptions: the fax send settings page (null when there is none).
  TfmeSendeTerminPage(TfrmNewJob &wizard, TfmeSendeArtPage *faxOptions);

  void SetLanguage();
  // The special instructions for the kind and tariff, the old index kept
  // while it is still offered.
  void RebuildSpecialInstructions();
  void InitSpecialInstruction();
  void InitSendTime();
  void cbSonderanweisungChange();
  void calClick(const QDate &day);
  void calGetMonthInfo(int year, int month);
  void udTimeClick(bool up);
  // Raises EConvertError for a text that is no time of day.
  void edTimeExit();
  // Next: the time field must hold a time of day (the user is told why not).
  bool CheckTime();
  void FillChoices(TJobChoices &choices) const;
  void Remember();

  // The moment "now" of every rule (tests set their own).
  std::function<QDateTime()> Clock;

  QLabel *lblTerminTitle = nullptr, *lblVersendung = nullptr, *lblSonderanweisung = nullptr,
         *lblTime = nullptr;
  QCalendarWidget *cal = nullptr;
  QGroupBox *pnlVersand = nullptr;
  QLineEdit *edDate = nullptr, *edTime = nullptr;
  QComboBox *cbSonderanweisung = nullptr;
  QWidget *pnlTime = nullptr;
  QToolButton *udTimeUp = nullptr, *udTimeDown = nullptr;

 private:
  int JobTarif() const;
  void ShowStart();

  TfrmNewJob &FWizard;
  TfmeSendeArtPage *FFaxOptions;
};

// Makes the wizard use the fax send settings and the send time page.
void RegisterSendOptionPages();
