/*
 * Runs the account's server operations, each as one ServerOperation session whose Calls lambda
 * makes one library call and returns its code. AccountOperation puts the password step in front of
 * a logged-in session. When no password is known, it returns false before any session starts.
 * RequestPassword runs without login or password. ChangePassword logs in with the old password it
 * is handed, not the stored one. The password dialogs turn the "lost password" choice (mrAbort)
 * into the password request.
 */
#include "core/uQZTrans.h"

#include <QCoreApplication>
#include <QThread>

#include "core/QZClientAPI.h"
#include "core/dialogs/QZPassword.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kPasswordMailed = {u"Ihr Passwort wird Ihnen per email zugesendet"_s,
                                   u"Your password will be delivered by email"_s,
                                   u"Recibirá su contraseña vía email"_s};
const TLangText kPasswordChanged = {u"Ihr Kennwort wurde geändert"_s, u"Password changed"_s,
                                    u"Su contraseña ha sido cambiada"_s};

// True only when an application object exists and the caller runs on its thread. The password
// dialog is shown only then; other threads get no dialog and an empty password.
bool OnMainThread() {
  auto *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// An operation with the account's login after the password step; false at
// once (nothing shown, nothing loaded) when no password is known.
bool AccountOperation(TQZIniFile &IniFile, const QString &UserId, bool ShowStatus,
                      const std::function<int32_t(QZHandle)> &Calls) {
  QString password;
  if (!GetAccountPassword(IniFile, password)) return false;
  return ServerOperation(IniFile, {.ShowStatus = ShowStatus,
                                   .Login = true,
                                   .UserId = UserId,
                                   .Password = password,
                                   .Calls = Calls});
}

}  // namespace

// Worked example: "a\r\nb\rc\n" becomes "a\nb\nc\n", the last break is chopped, and three lines a,
// b, c remain. An empty text gives no lines, but "\n" alone gives one empty line.
QStringList TextLines(const QString &text) {
  if (text.isEmpty()) return {};
  QString t = text;
  // CR LF is replaced before lone CRs; the other order would turn each CR LF into two breaks and
  // an extra empty line.
  t.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
  if (t.endsWith(u'\n')) t.chop(1);
  return t.split(u'\n');
}

bool GetAccountPassword(TQZIniFile &IniFile, QString &Password) {
  Password = IniFile.GetQZPassword();
  if (Password.isEmpty() && OnMainThread()) {
    bool save = false;
    // mrOk keeps the typed password and stores it only when "save" is ticked. mrAbort sends the
    // password request and leaves no password. Any other result cancels, so the result is false.
    switch (AskPassword(Password, save)) {
      case mrOk:
        if (save) IniFile.SetQZPassword(Password);
        break;
      case mrAbort:
        Password.clear();
        SendPasswordRequest(IniFile, IniFile.GetQZUserId());
        break;
      default:
        Password.clear();
        break;
    }
  }
  return !Password.isEmpty();
}

void SendPasswordRequest(TQZIniFile &IniFile, const QString &AccountId) {
  if (RequestPassword(IniFile, AccountId)) MsgBox(MB_ICONINFORMATION, LangStr(kPasswordMailed));
}

void ChangePasswordDialog(TQZIniFile &IniFile) {
  QString oldPassword = IniFile.GetQZPassword();
  QString newPassword;
  switch (AskPasswordChange(oldPassword, newPassword)) {
    case mrOk:
      if (ChangePassword(IniFile, IniFile.GetQZUserId(), oldPassword, newPassword)) {
        // Only a stored password is replaced; none stays none.
        if (!IniFile.GetQZPassword().isEmpty()) IniFile.SetQZPassword(newPassword);
        MsgBox(MB_ICONINFORMATION, LangStr(kPasswordChanged));
      }
      break;
    case mrAbort:
      if (RequestPassword(IniFile, IniFile.GetQZUserId()))
        MsgBox(MB_ICONINFORMATION, LangStr(kPasswordMailed));
      break;
    default:
      break;
  }
}

bool RequestUserData(TQZIniFile &IniFile, const QString &AccountId, QStringList &List) {
  // List is replaced by the lines of whatever text came back, even when the code reports a
  // failure.
  return AccountOperation(IniFile, AccountId, true, [&](QZHandle h) {
    QString text;
    const int32_t code = QZRequestUserData(h, text, kUserDataMaxLen);
    List = TextLines(text);
    return code;
  });
}

bool RequestPassword(TQZIniFile &IniFile, const QString &AccountId) {
  return ServerOperation(IniFile, {.ShowStatus = true, .Login = false, .Calls = [&](QZHandle h) {
                                     return QZRequestPassword(h, AccountId);
                                   }});
}

bool ChangePassword(TQZIniFile &IniFile, const QString &AccountId, const QString &OldPassword,
                    const QString &NewPassword) {
  // Uses the old password from the dialog, so a change also works when no password is stored.
  return ServerOperation(IniFile,
                         {.ShowStatus = true,
                          .Login = true,
                          .UserId = AccountId,
                          .Password = OldPassword,
                          .Calls = [&](QZHandle h) { return QZChangePassword(h, NewPassword); }});
}

bool DownloadUpdate(TQZIniFile &IniFile) {
  return AccountOperation(IniFile, IniFile.GetQZUserId(), true, [&](QZHandle h) {
    return QZGetUpdateFile(h, IniFile.GetQZProductCode(), platform::InstallPrefix(),
                           IniFile.GetQZUpdateFile());
  });
}

bool RequestAccessKey(TQZIniFile &IniFile, QString &AccessKey) {
  // Cleared first, so a failure, including the missing-password case that starts no session,
  // leaves the key empty.
  AccessKey.clear();
  return AccountOperation(IniFile, IniFile.GetQZUserId(), false, [&](QZHandle h) {
    return QZGetAccessKey(h, AccessKey, kAccessKeyMaxLen);
  });
}
