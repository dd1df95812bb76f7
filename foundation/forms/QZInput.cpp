/*
 * Builds the one-line input dialog on the template's panels: a word-wrapped prompt and an edit
 * field stacked in the right panel, and an OK button beside the template's cancel button. Enter in
 * the edit field closes the dialog with mrOk.
 */
#include "foundation/forms/QZInput.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Language.h"

namespace {
using namespace Qt::StringLiterals;
const TLangText kOk = {u"OK"_s};
const TLangText kCancel = {u"Abbruch"_s, u"Cancel"_s, u"Cancelar"_s};
}  // namespace

TfrmQZInput::TfrmQZInput(QWidget *owner) : TfrmQZVorlage(owner) {
  setObjectName(u"frmQZInput"_s);
  lblPrompt = new QLabel(pnlRight);
  lblPrompt->setObjectName(u"lblPrompt"_s);
  StyleTitleLabel(lblPrompt);
  lblPrompt->setWordWrap(true);
  RightLayout()->addWidget(lblPrompt);
  edEingabe = new QLineEdit(pnlRight);
  edEingabe->setObjectName(u"edEingabe"_s);
  edEingabe->setMinimumWidth(300);
  RightLayout()->addWidget(edEingabe);
  RightLayout()->addStretch(1);

  btnOK = new QPushButton(pnlBottom);
  btnOK->setObjectName(u"btnOK"_s);
  btnOK->setMinimumWidth(btnCancel->minimumWidth());
  // Index 0 holds the layout's stretch, so index 1 puts OK right of it and left of btnCancel.
  BottomLayout()->insertWidget(1, btnOK, 0, Qt::AlignTop | Qt::AlignRight);
  SetButtonModalResult(btnOK, mrOk);
  connect(edEingabe, &QLineEdit::returnPressed, this, [this] { done(mrOk); });
  edEingabe->setFocus();
  // Runs last because SetLanguage writes to btnOK, which must already exist.
  SetLanguage(CurrentLanguage);
}

void TfrmQZInput::SetLanguage(int language) {
  btnOK->setText(LangStrIdx(kOk, language));
  btnCancel->setText(LangStrIdx(kCancel, language));
}

void TfrmQZInput::DlgChange(bool &noDlgChange) {
  TfrmQZVorlage::DlgChange(noDlgChange);
  // Keeps the base rule for bottom buttons and adds the edit field, whose Enter closes with OK.
  if (focusWidget() == edEingabe) noDlgChange = true;
}
