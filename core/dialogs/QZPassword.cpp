/*
 * Builds a modal password dialog with two panels in the same place: one asks for the account
 * password and whether to keep it, the other takes an old password and a new one twice.
 * SetChangeMode decides which panel is shown. In change mode, done lets OK close the dialog only
 * after CheckNewPassword accepts the new password. Enter in the password edit or the confirmation
 * edit clicks OK once the edit holds text. AskPassword and AskPasswordChange each run one form and
 * copy its edits back only on mrOk.
 */
#include "core/dialogs/QZPassword.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kExplanation = {
    u"Geben Sie Ihr Kennwort für die Verbindung mit dem Server ein. Dieses Kennwort entnehmen "
    u"Sie bitte Ihrer Registrierungsbestätigung, die Ihnen per eMail zugesendet wurde:"_s,
    u"Please enter your password to connect to the server. You have received this password "
    u"with your registration mail."_s};
const TLangText kKennwort = {u"Kennwort"_s, u"Password"_s};
const TLangText kSavePassword = {u"Kennwort speichern"_s, u"Save password"_s};
const TLangText kOldPassword = {u"altes Kennwort"_s, u"Old password"_s};
const TLangText kNewPassword = {u"neues Kennwort"_s, u"New password"_s};
const TLangText kConfirm = {u"Bestätigung"_s, u"Confirm"_s};
const TLangText kLostPassword = {u"Kennwort vergessen"_s, u"Lost password"_s};
const TLangText kOk = {u"&OK"_s};
const TLangText kAbort = {u"Abbruch"_s, u"Abort"_s, u"Cancelar"_s};
const TLangText kMismatch = {
    u"Kennwort und Bestätigung stimmen nicht überein"_s,
    u"Password/confirmation mismatch. Please enter again."_s,
    u"Contraseña/Confirmación no coinciden. Por favor introduzcalas de nuevo."_s};
const TLangText kTooWeak = {
    u"Bitte geben Sie ein Kennwort mit mindestens %1 Zeichen an, das aus Buchstaben UND Ziffern "
    u"besteht."_s,
    u"Please enter a password of at least %1 chars, containing letters AND numbers."_s,
    u"Por favor introduzca su contraseña que contenga %1 carácteres alfabeticos y numéricos."_s};
const TLangText kHidden = {u"[hidden]"_s};

// This limit applies only to the three edits of the change panel. The edit on the get panel is
// built with 0 and keeps QLineEdit's default limit.
constexpr int kMaxPasswordLength = 20;

// Creates a masked edit owned by parent. A maxLength of 0 or less leaves the length unset.
QLineEdit *PasswordEdit(const QString &name, QWidget *parent, int maxLength) {
  auto *edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setEchoMode(QLineEdit::Password);
  if (maxLength > 0) edit->setMaxLength(maxLength);
  edit->setMinimumWidth(220);
  return edit;
}

QLabel *PlainLabel(const QString &name, QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// Uses a fixed language index, so the placeholder is the same text whatever language is current.
// AskPasswordChange writes this text into the old edit and later compares the edit against it.
QString HiddenPasswordText() {
  return LangStrIdx(kHidden, kLangGerman);
}

// The confirmation is checked before strength, so an unequal pair reports only Mismatch. Two empty
// equal strings pass the first test and then fail as TooWeak, because their length is 0.
TPasswordCheck CheckNewPassword(const QString &newPassword, const QString &confirmation) {
  if (newPassword != confirmation) return TPasswordCheck::Mismatch;
  bool digit = false;
  bool other = false;
  // The ternary picks which flag to set. Only '0' to '9' count as digits; letters, blanks and
  // digits of other scripts all set other.
  for (QChar c : newPassword) (c >= u'0' && c <= u'9' ? digit : other) = true;
  // With kMinPasswordLength 8: "abc12345" is Ok, "12345678" is TooWeak (no non-digit), and
  // "abc1234" is TooWeak (7 characters).
  if (newPassword.size() < kMinPasswordLength || !digit || !other) return TPasswordCheck::TooWeak;
  return TPasswordCheck::Ok;
}

TfrmQZPassword::TfrmQZPassword(QWidget *owner) : TfrmQZVorlage(owner) {
  setObjectName(u"frmQZPassword"_s);

  // Both panels go into the same right layout. SetChangeMode hides one of them, so they take the
  // same place.
  pnlGetPassword = new QFrame(pnlRight);
  pnlGetPassword->setObjectName(u"pnlGetPassword"_s);
  auto *get = new QGridLayout(pnlGetPassword);
  Label3 = PlainLabel(u"Label3"_s, pnlGetPassword);
  Label3->setWordWrap(true);
  Label3->setMinimumWidth(320);
  get->addWidget(Label3, 0, 0, 1, 2);
  lblKennwort = PlainLabel(u"lblKennwort"_s, pnlGetPassword);
  edKennwort = PasswordEdit(u"edKennwort"_s, pnlGetPassword, 0);
  lblKennwort->setBuddy(edKennwort);
  get->addWidget(lblKennwort, 1, 0);
  get->addWidget(edKennwort, 1, 1);
  cbSavePassword = new QCheckBox(pnlGetPassword);
  cbSavePassword->setObjectName(u"cbSavePassword"_s);
  get->addWidget(cbSavePassword, 2, 1);
  RightLayout()->addWidget(pnlGetPassword);

  pnlChangePassword = new QFrame(pnlRight);
  pnlChangePassword->setObjectName(u"pnlChangePassword"_s);
  auto *change = new QGridLayout(pnlChangePassword);
  // The reference members bind to this form's pointer members. Assigning r.label and r.edit in the
  // loop therefore sets lblKennwortAlt, edKennwortAlt and the other pairs directly.
  struct {
    QLabel *&label;
    QLineEdit *&edit;
    const char *labelName;
    const char *editName;
  } rows[] = {
      {lblKennwortAlt, edKennwortAlt, "lblKennwortAlt", "edKennwortAlt"},
      {lblKennwortNeu, edKennwortNeu, "lblKennwortNeu", "edKennwortNeu"},
      {lblKennwortBestaetigung, edKennwortBestaetigung, "lblKennwortBestaetigung",
       "edKennwortBestaetigung"},
  };
  int row = 0;
  for (auto &r : rows) {
    r.label = PlainLabel(QString::fromLatin1(r.labelName), pnlChangePassword);
    r.edit = PasswordEdit(QString::fromLatin1(r.editName), pnlChangePassword, kMaxPasswordLength);
    r.label->setBuddy(r.edit);
    change->addWidget(r.label, row, 0);
    change->addWidget(r.edit, row, 1);
    ++row;
  }
  RightLayout()->addWidget(pnlChangePassword);
  RightLayout()->addStretch(1);

  btnRequest = new QPushButton(pnlBottom);
  btnRequest->setObjectName(u"btnRequest"_s);
  // In both modes the "lost password" button closes the dialog with mrAbort. done lets that result
  // through without any check.
  BottomLayout()->insertWidget(1, btnRequest, 0, Qt::AlignTop | Qt::AlignRight);
  SetButtonModalResult(btnRequest, mrAbort);
  btnOK = new QPushButton(pnlBottom);
  btnOK->setObjectName(u"btnOK"_s);
  // Matches the width of the OK button to the cancel button the base form created.
  btnOK->setMinimumWidth(btnCancel->minimumWidth());
  BottomLayout()->insertWidget(2, btnOK, 0, Qt::AlignTop | Qt::AlignRight);
  SetButtonModalResult(btnOK, mrOk);

  // Only these two edits react to Enter. Enter in the old or new edit of the change panel is left
  // to the base form.
  for (QLineEdit *edit : {edKennwort, edKennwortBestaetigung})
    connect(edit, &QLineEdit::returnPressed, this, [this, edit] { EnterPressed(edit); });

  // The dialog starts in get mode. The Ask functions set their own mode again before exec.
  SetChangeMode(false);
  SetLanguage(CurrentLanguage);
}

void TfrmQZPassword::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  Label3->setText(LangStrIdx(kExplanation, language));
  lblKennwort->setText(LangStrIdx(kKennwort, language));
  cbSavePassword->setText(LangStrIdx(kSavePassword, language));
  lblKennwortAlt->setText(LangStrIdx(kOldPassword, language));
  lblKennwortNeu->setText(LangStrIdx(kNewPassword, language));
  lblKennwortBestaetigung->setText(LangStrIdx(kConfirm, language));
  btnRequest->setText(LangStrIdx(kLostPassword, language));
  btnOK->setText(LangStrIdx(kOk, language));
  btnCancel->setText(LangStrIdx(kAbort, language));
}

void TfrmQZPassword::SetChangeMode(bool change) {
  FChangeMode = change;
  // The used panel takes the place of both, without a border.
  QFrame *used = change ? pnlChangePassword : pnlGetPassword;
  QFrame *other = change ? pnlGetPassword : pnlChangePassword;
  other->hide();
  used->setFrameShape(QFrame::NoFrame);
  used->show();
  (change ? edKennwortAlt : edKennwort)->setFocus();
}

// An empty edit does nothing here, so Enter in a blank field never submits.
void TfrmQZPassword::EnterPressed(QLineEdit *edit) {
  if (!edit->text().isEmpty()) btnOK->click();
}

void TfrmQZPassword::DlgChange(bool &noDlgChange) {
  // The base runs first. Afterwards this form may only set noDlgChange, which overrides the base's
  // decision for the two edits that click OK themselves.
  TfrmQZVorlage::DlgChange(noDlgChange);
  auto *edit = qobject_cast<QLineEdit *>(focusWidget());
  // Enter in a filled password or confirmation edit presses OK instead.
  if (edit && (edit == edKennwort || edit == edKennwortBestaetigung) && !edit->text().isEmpty())
    noDlgChange = true;
}

void TfrmQZPassword::AfterShow() {
  // When AskPasswordChange has put the placeholder into the old edit, focus goes to the new edit.
  // This runs before the base's AfterShow.
  if (FChangeMode && !edKennwortAlt->text().isEmpty()) edKennwortNeu->setFocus();
  TfrmQZVorlage::AfterShow();
}

// Returns true only for TPasswordCheck::Ok. Each refusal first shows its message, then falls
// through to the clearing below.
bool TfrmQZPassword::ValidateChange() {
  switch (CheckNewPassword(edKennwortNeu->text(), edKennwortBestaetigung->text())) {
    case TPasswordCheck::Ok:
      return true;
    case TPasswordCheck::Mismatch:
      MsgBox(MB_ICONERROR, LangStr(kMismatch));
      break;
    case TPasswordCheck::TooWeak:
      MsgBox(MB_ICONERROR, LangStr(kTooWeak).arg(kMinPasswordLength));
      break;
  }
  // Both new edits are emptied on any refusal, so the user types the pair again. The old edit
  // keeps its text.
  edKennwortNeu->clear();
  edKennwortBestaetigung->clear();
  edKennwortNeu->setFocus();
  return false;
}

void TfrmQZPassword::done(int result) {
  // Only an OK in change mode is checked. Cancel and the mrAbort of btnRequest close without
  // validation, and a refused OK leaves the dialog open.
  if (result == mrOk && FChangeMode && !ValidateChange()) return;
  TfrmQZVorlage::done(result);
}

int AskPassword(QString &Password, bool &Save) {
  // The form has no parent. The unique_ptr destroys it when the function returns, after its edits
  // have been read.
  auto form = std::make_unique<TfrmQZPassword>();
  form->SetChangeMode(false);
  form->cbSavePassword->setChecked(Save);
  form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const int result = form->exec();
  if (result == mrOk) {
    Password = form->edKennwort->text();
    Save = form->cbSavePassword->isChecked();
  } else {
    Password.clear();
    Save = false;
  }
  return result;
}

int AskPasswordChange(QString &OldPassword, QString &NewPassword) {
  auto form = std::make_unique<TfrmQZPassword>();
  form->SetChangeMode(true);
  // A stored OldPassword is never shown. The edit shows only the placeholder, or stays empty when
  // nothing is stored.
  form->edKennwortAlt->setText(OldPassword.isEmpty() ? QString() : HiddenPasswordText());
  const int result = form->exec();
  if (result == mrOk) {
    // If the placeholder was left as it is, the caller's OldPassword stays unchanged. Any other
    // text replaces it, and an edit the user cleared gives an empty OldPassword.
    if (form->edKennwortAlt->text() != HiddenPasswordText())
      OldPassword = form->edKennwortAlt->text();
    NewPassword = form->edKennwortNeu->text();
  } else {
    OldPassword.clear();
    NewPassword.clear();
  }
  return result;
}
