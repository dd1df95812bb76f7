#pragma once
// TfrmQZStatus: the status window behind IStatus.
#include "foundation/Status.h"
#include "foundation/forms/QZVorlage.h"

class QLabel;
class QProgressBar;

class TfrmQZStatus : public TfrmQZVorlage, public IStatus {
  Q_OBJECT
 public:
  explicit TfrmQZStatus(QWidget *owner = nullptr);

  // IStatus
  void SetTitle(const QString &title) override;
  void SetMessage(const QString &message) override;
  void InitProgress(int min, int max) override;
  void InitAbort(bool abortable, TStatusAbortHandler handler) override;
  void IncProgress(int step) override;
  void SetProgress(int value) override;
  bool Aborted() override { return FAbbruch; }
  void SetLanguage(int language) override;
  void SetTopMost() override { TfrmQZVorlage::SetTopMost(); }
  // Shows the window and paints it before returning: waits, the user
  // interface running, until the window is on the screen (at most two
  // seconds).
  void Show() override;
  void Close() override;
  void Free() override;

  int Position() const { return FPosition; }
  int StepWidth() const { return FStepWidth; }

  QLabel *lblSign = nullptr;
  QLabel *lblStatus = nullptr;
  QFrame *pnlStatus = nullptr;
  QFrame *bvTitle = nullptr;
  QLabel *lbStatusText = nullptr;
  QProgressBar *pbStatus = nullptr;

 public slots:
  void CancelClick();

 protected:
  // Esc acts as the cancel button while it shows; the window has no close
  // box and does not close for the user.
  void HandleEscape() override;
  void reject() override;
  void showEvent(QShowEvent *e) override;

 private:
  bool FAbbruch = false;
  TStatusAbortHandler FOnCancel;
  int FPosition = 0;
  int FStepWidth = 100;
  QPointer<QWidget> FParentWindow;
};
