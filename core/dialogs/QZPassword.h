#pragma once
// TfrmQZPassword: asks for the account password before a server operation,
// or takes a password change. Two panels in the same place, one shown:
//   pnlGetPassword     the password, and whether to save it
//   pnlChangePassword  old, new and confirmed password (20 characters each)
// btnRequest ("lost password") closes with mrAbort in both modes.
#include "foundation/forms/QZVorlage.h"

class QCheckBox;
class QLabel;
class QLineEdit;

// The checks of a new password, in their order.
enum class TPasswordCheck { Ok, Mismatch, TooWeak };
// Mismatch when new and confirmation differ; TooWeak when the new password
// has fewer than kMinPasswordLength characters or lacks a digit or a
// character that is not a digit.
constexpr int kMinPasswordLength = 8;
TPasswordCheck CheckNewPassword(const QString &newPassword, const QString &confirmation);

class TfrmQZPassword : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmQZPassword(QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  // Shows the one panel and hides the other.
  void SetChangeMode(bool change);
  bool ChangeMode() const { return FChangeMode; }

  // Closing with OK in change mode is refused while the new password fails
  // its checks (message shown, new edits emptied).
  void done(int result) override;

  QFrame *pnlGetPassword = nullptr;
  QLabel *Label3 = nullptr;
  QLabel *lblKennwort = nullptr;
  QLineEdit *edKennwort = nullptr;
  QCheckBox *cbSavePassword = nullptr;

  QFrame *pnlChangePassword = nullptr;
  QLabel *lblKennwortAlt = nullptr;
  QLineEdit *edKennwortAlt = nullptr;
  QLabel *lblKennwortNeu = nullptr;
  QLineEdit *edKennwortNeu = nullptr;
  QLabel *lblKennwortBestaetigung = nullptr;
  QLineEdit *edKennwortBestaetigung = nullptr;

  QPushButton *btnRequest = nullptr;
  QPushButton *btnOK = nullptr;

 protected:
  void DlgChange(bool &noDlgChange) override;
  void AfterShow() override;

 private:
  bool ValidateChange();
  void EnterPressed(QLineEdit *edit);

  bool FChangeMode = false;
};

// The placeholder shown for a stored password.
QString HiddenPasswordText();

// Asks for the password (always on top); the save box starts as Save says.
// OK: Password and Save from the dialog. Any other result: "" and false.
// Returns the modal result (1 OK, 2 cancel, 3 lost password).
int AskPassword(QString &Password, bool &Save);

// Takes a password change. The old edit shows the placeholder when
// OldPassword (the stored one) is not empty. OK: OldPassword is the edited
// text unless the placeholder was left, NewPassword the new text. Any other
// result: both "". Returns the modal result (1 OK, 2 cancel, 3 lost password).
int AskPasswordChange(QString &OldPassword, QString &NewPassword);
