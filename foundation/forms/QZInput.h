#pragma once
// TfrmQZInput: the one-line input dialog behind InputQueryEx.
#include "foundation/forms/QZVorlage.h"

class QLabel;
class QLineEdit;

class TfrmQZInput : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmQZInput(QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  QLabel *lblPrompt = nullptr;
  QLineEdit *edEingabe = nullptr;
  QPushButton *btnOK = nullptr;

 protected:
  // Enter in the edit field closes with OK; on a bottom button presses it.
  void DlgChange(bool &noDlgChange) override;
};
