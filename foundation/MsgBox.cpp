/*
 * Routes message and input boxes either through installable hooks or to one of two dialogs: a
 * QMessageBox built from Windows-style flags, or the program's TfrmQZMessage form in
 * CurrentLanguage. MsgBox always asks the platform box to stay on top, and MsgBoxDontShowAgain
 * without its hook falls back to MsgBox with the box reported unticked. The input routines edit a
 * caller-owned string in TfrmQZInput and write it back however the form closes.
 */
#include "foundation/MsgBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "foundation/Language.h"
#include "foundation/forms/QZInput.h"
#include "foundation/forms/QZMessage.h"

TMsgBoxHook MsgBoxHook;
TMsgBoxDontShowAgainHook MsgBoxDontShowAgainHook;
QString MsgBoxCaption;

namespace {

// The platform's box, without owner, above every other window.
int PlatformMessageBox(int flags, const QString &text) {
  QMessageBox box;
  // Stay-on-top is set only for MB_SERVICE_NOTIFICATION, which MsgBox always adds.
  box.setWindowFlag(Qt::WindowStaysOnTopHint, (flags & MB_SERVICE_NOTIFICATION) != 0);
  SetPlainWindowTitle(&box, MsgBoxCaption);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONWARNING:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  // Only the default button depends on MB_DEFBUTTON2: for MB_YESNO | MB_DEFBUTTON2 (0x104), Enter
  // presses No.
  const bool second = (flags & MB_DEFMASK) == MB_DEFBUTTON2;
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(second ? QMessageBox::Cancel : QMessageBox::Ok);
      break;
    case MB_YESNOCANCEL:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
      break;
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
      break;
    // MB_OK and any other group value show a single OK button.
    default:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    // Cancel and any other result give IDCANCEL.
    default:
      return IDCANCEL;
  }
}

int RunMessageForm(int flags, const QString &text, bool showCheckBox, bool *dontShowAgain) {
  TfrmQZMessage form;
  form.SetLanguage(CurrentLanguage);
  form.cbDontShowAgain->setVisible(showCheckBox);
  form.SetupMessage(flags, text);
  // The form's exec() code is returned unchanged as the button result.
  const int result = form.exec();
  // The tick is read after the form closes, whatever button closed it.
  if (dontShowAgain) *dontShowAgain = form.cbDontShowAgain->isChecked();
  return result;
}

}  // namespace

int MsgBox(int flags, const QString &text) {
  if (MsgBoxHook) return MsgBoxHook(flags, text);
  return PlatformMessageBox(flags | MB_SERVICE_NOTIFICATION, text);
}

int MsgBoxDontShowAgain(int flags, const QString &text, bool &dontShowAgain) {
  if (MsgBoxDontShowAgainHook) return MsgBoxDontShowAgainHook(flags, text, dontShowAgain);
  dontShowAgain = false;
  return MsgBox(flags, text);
}

int ShowMessageBox(int flags, const QString &text) {
  return RunMessageForm(flags, text, false, nullptr);
}

int ShowMessageBoxDontShowAgain(int flags, const QString &text, bool &dontShowAgain) {
  return RunMessageForm(flags, text, true, &dontShowAgain);
}

bool InputQueryEx(const QString &prompt, QString &text, int maxLength, int flags) {
  TfrmQZInput form;
  form.SetLanguage(CurrentLanguage);
  SetPlainWindowTitle(&form, prompt);
  form.lblPrompt->setText(prompt);
  form.edEingabe->setText(text);
  // A limit never cuts the text given, so nothing of it is lost.
  if (maxLength > 0) form.edEingabe->setMaxLength(qMax<qsizetype>(maxLength, text.size()));
  if (flags & ibPassword) {
    form.edEingabe->setEchoMode(QLineEdit::Password);
    // 42 is the character code of "*", the mask character that ibPassword promises.
    form.edEingabe->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  }
  const bool ok = form.exec() == mrOk;
  text = form.edEingabe->text();
  return ok;
}

QString InputBoxEx(const QString &prompt, const QString &defaultText, int maxLength, int flags) {
  QString text = defaultText;
  // Cancel gives QString(), so an empty text confirmed with OK and a cancel look the same to the
  // caller.
  return InputQueryEx(prompt, text, maxLength, flags) ? text : QString();
}
