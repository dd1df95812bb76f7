#pragma once
// TfrmQZRegSel: the first-run choice of a user without an account: register
// (mrYes), enter an existing account (mrAbort) or register later (mrCancel).
#include "foundation/forms/QZVorlage.h"

class TfrmQZRegSel : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmQZRegSel(QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  QLabel *lblAnmeldungSelect = nullptr;
  QLabel *lblNeuanmeldung = nullptr;
  QPushButton *btnNeuanmeldung = nullptr;
  QLabel *lblAltkunde = nullptr;
  QPushButton *btnAltkunde = nullptr;
};

// Shows the choice in the language (1 German, 2 English, 3 Spanish) and
// returns its modal result: 6 new registration, 3 existing customer, 2 later.
int ShowRegSel(int language);
