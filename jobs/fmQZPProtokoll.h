#pragma once
// TfrmDispProtokoll: the modal window with the transmission journal of one
// job. It reads the journal file once when shown, hands the rows to the
// journal list, and keeps its rectangle and the list layout ("Protocol").
#include <memory>

#include "core/db/ColumnTexts.h"
#include "foundation/forms/QZVorlage.h"

class QLabel;
class TAuftragProvider;
class TEmpfaengerProvider;
class TFrameProtokoll;
class TQZIniFile;

class TfrmDispProtokoll : public TfrmQZVorlage {
  Q_OBJECT
 public:
  TfrmDispProtokoll(QWidget *owner, TQZIniFile *ini, std::int32_t auId);
  ~TfrmDispProtokoll() override;

  void SetLanguage(int language) override;
  // Reads the journal of the job the job provider stands on.
  void LoadJournal();
  // Positions on the job, loads the journal and the list; raises when the
  // journal cannot be read.
  void FormShow();
  void FormHide();

  TFrameProtokoll *Frame() const { return FFrameProtokoll; }
  const TClientDataSet &Journal() const { return cdsProtokoll; }

  QLabel *lblCaption = nullptr;
  QFrame *pnlTree = nullptr;

 protected:
  void DefaultHandler(const TWindowMessage &message) override;
  void hideEvent(QHideEvent *e) override;

 private:
  QString LayoutFile() const;

  TQZIniFile *FIniFile = nullptr;
  TFrameProtokoll *FFrameProtokoll = nullptr;
  std::int32_t FAuId = 0;
  std::unique_ptr<TEmpfaengerProvider> FEmpfaengerProvider;
  std::unique_ptr<TAuftragProvider> FAuftragProvider;
  TClientDataSet cdsProtokoll;
  bool FShown = false;
};

// Opens the journal window of the job modally; the modal result. An error
// reading the journal reaches the caller and no window stays open.
int ShowJournal(TQZIniFile *ini, std::int32_t auId);
