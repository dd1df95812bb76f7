// The password dialog: asking and changing, checks of a new password, texts.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/dialogs/QZPassword.h"
#include "core/tests/ClientApiTestTools.h"
#include "core/tests/DialogTestTools.h"

using namespace Qt::StringLiterals;
using dialogtest::OnModal;
using dialogtest::PressKey;

namespace {

class DialogPassword : public servertest::ServerFixture {};

// Plain TEST because the check needs no dialog. The cases show the rules. Unequal texts give
// Mismatch even when the new one is also weak ("a" vs "b"). Equal texts pass only with at least 8
// characters including at least one digit and one non-digit. So 7 characters, all letters, all
// digits, or empty give TooWeak.
TEST(DialogPasswordCheck, NewPasswordRules) {
  struct Case {
    const char16_t *newPassword;
    const char16_t *confirmation;
    TPasswordCheck expected;
  } cases[] = {
      {u"abcd1234", u"abcd1234", TPasswordCheck::Ok},
      {u"1234567x", u"1234567x", TPasswordCheck::Ok},
      {u"!!!!!!!1", u"!!!!!!!1", TPasswordCheck::Ok},  // any non-digit counts
      {u"Grüße 99", u"Grüße 99", TPasswordCheck::Ok},
      {u"abcdefgh", u"abcdefgh", TPasswordCheck::TooWeak},
      {u"12345678", u"12345678", TPasswordCheck::TooWeak},
      {u"abc1234", u"abc1234", TPasswordCheck::TooWeak},
      {u"", u"", TPasswordCheck::TooWeak},
      {u"abcd1234", u"abcd1235", TPasswordCheck::Mismatch},
      {u"a", u"b", TPasswordCheck::Mismatch},
      {u"abcdefghijk12", u"", TPasswordCheck::Mismatch},
  };
  // The new password is streamed on failure to show which case broke.
  for (const Case &c : cases)
    EXPECT_EQ(
        CheckNewPassword(QString::fromUtf16(c.newPassword), QString::fromUtf16(c.confirmation)),
        c.expected)
        << QString::fromUtf16(c.newPassword).toStdString();
}

TEST_F(DialogPassword, AskingReturnsPasswordAndSaveFlagOnlyOnOk) {
  // Asking mode: only the get-password panel shows, the window stays on top, the entry is masked,
  // and the save box starts from the caller's flag (false here).
  OnModal<TfrmQZPassword>([](TfrmQZPassword *f) {
    EXPECT_FALSE(f->ChangeMode());
    EXPECT_TRUE(f->pnlGetPassword->isVisible());
    EXPECT_FALSE(f->pnlChangePassword->isVisible());
    EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(f->edKennwort->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(f->cbSavePassword->isChecked());
    f->edKennwort->setText(u"geheim1"_s);
    f->cbSavePassword->setChecked(true);
    f->btnOK->click();
  });
  QString password;
  bool save = false;
  // OK returns mrOk, and the typed password and the ticked save box reach both output arguments.
  EXPECT_EQ(AskPassword(password, save), mrOk);
  EXPECT_EQ(password, u"geheim1"_s);
  EXPECT_TRUE(save);

  // Cancel gives mrCancel and "lost password" (btnRequest) gives mrAbort. With either, the typed
  // text is dropped and both outputs are cleared, though they held "old" and true on entry.
  for (auto [button, expected] : {std::pair{0, mrCancel}, std::pair{1, mrAbort}}) {
    OnModal<TfrmQZPassword>([button](TfrmQZPassword *f) {
      // The box is ticked because save is set to true before AskPassword runs this callback.
      EXPECT_TRUE(f->cbSavePassword->isChecked());  // started from the flag
      f->edKennwort->setText(u"typed"_s);
      (button == 0 ? f->btnCancel : f->btnRequest)->click();
    });
    password = u"old"_s;
    save = true;
    EXPECT_EQ(AskPassword(password, save), expected);
    EXPECT_EQ(password, QString());
    EXPECT_FALSE(save);
  }
  // None of these paths may show a message box.
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(DialogPassword, EnterInAFilledPasswordEditPressesOk) {
  OnModal<TfrmQZPassword>([](TfrmQZPassword *f) {
    f->edKennwort->setFocus();
    // Return in the empty edit does not accept the dialog.
    PressKey(f->edKennwort, Qt::Key_Return);  // empty: moves on, stays open
    EXPECT_TRUE(f->isVisible());
    f->edKennwort->setFocus();
    f->edKennwort->setText(u"x"_s);
    // With text present, Return accepts as if OK were pressed.
    PressKey(f->edKennwort, Qt::Key_Return);
  });
  QString password;
  bool save = false;
  EXPECT_EQ(AskPassword(password, save), mrOk);
  EXPECT_EQ(password, u"x"_s);
}

TEST_F(DialogPassword, ChangeKeepsStoredOldPasswordBehindThePlaceholder) {
  OnModal<TfrmQZPassword>([](TfrmQZPassword *f) {
    EXPECT_TRUE(f->ChangeMode());
    EXPECT_TRUE(f->pnlChangePassword->isVisible());
    EXPECT_FALSE(f->pnlGetPassword->isVisible());
    // With a stored old password, the old edit shows the placeholder. After OK the caller's stored
    // password comes back unchanged, not the placeholder.
    EXPECT_EQ(f->edKennwortAlt->text(), u"[hidden]"_s);
    EXPECT_EQ(f->edKennwortNeu->text(), QString());
    for (QLineEdit *e : {f->edKennwortAlt, f->edKennwortNeu, f->edKennwortBestaetigung}) {
      // All three edits are masked and limited to 20 characters.
      EXPECT_EQ(e->maxLength(), 20);
      EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    }
    f->edKennwortNeu->setText(u"neu12345"_s);
    f->edKennwortBestaetigung->setText(u"neu12345"_s);
    f->btnOK->click();
  });
  QString oldPassword = u"stored9x"_s;
  QString newPassword;
  EXPECT_EQ(AskPasswordChange(oldPassword, newPassword), mrOk);
  EXPECT_EQ(oldPassword, u"stored9x"_s);
  EXPECT_EQ(newPassword, u"neu12345"_s);

  // Nothing stored: the old edit starts empty and its text is taken.
  OnModal<TfrmQZPassword>([](TfrmQZPassword *f) {
    EXPECT_EQ(f->edKennwortAlt->text(), QString());
    f->edKennwortAlt->setText(u"typedOld"_s);
    f->edKennwortNeu->setText(u"neu12345"_s);
    f->edKennwortBestaetigung->setText(u"neu12345"_s);
    f->btnOK->click();
  });
  // With nothing stored, the old edit starts empty and whatever the user typed is returned as the
  // old password.
  oldPassword.clear();
  EXPECT_EQ(AskPasswordChange(oldPassword, newPassword), mrOk);
  EXPECT_EQ(oldPassword, u"typedOld"_s);

  // Cancel and "lost password" give two empty texts.
  for (int button : {0, 1}) {
    OnModal<TfrmQZPassword>([button](TfrmQZPassword *f) {
      f->edKennwortNeu->setText(u"neu12345"_s);
      (button == 0 ? f->btnCancel : f->btnRequest)->click();
    });
    oldPassword = u"stored9x"_s;
    EXPECT_EQ(AskPasswordChange(oldPassword, newPassword), button == 0 ? mrCancel : mrAbort);
    EXPECT_EQ(oldPassword, QString());
    EXPECT_EQ(newPassword, QString());
  }
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(DialogPassword, ChangeIsRefusedUntilTheNewPasswordPasses) {
  // Sets the language that the error boxes are worded in.
  CurrentLanguage = kLangSpanish;
  OnModal<TfrmQZPassword>([this](TfrmQZPassword *f) {
    f->edKennwortNeu->setText(u"abcdefgh"_s);
    f->edKennwortBestaetigung->setText(u"abcdefgh"_s);
    // A weak new password keeps the dialog open and shows one error box. It also empties both
    // new-password edits and puts focus on the new edit, ready to retype.
    f->btnOK->click();
    EXPECT_TRUE(f->isVisible());
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
    EXPECT_EQ(Boxes[0].Text,
              u"Por favor introduzca su contraseña que contenga 8 carácteres alfabeticos y "
              u"numéricos."_s);
    EXPECT_EQ(f->edKennwortNeu->text(), QString());
    EXPECT_EQ(f->edKennwortBestaetigung->text(), QString());
    EXPECT_EQ(f->focusWidget(), f->edKennwortNeu);

    f->edKennwortNeu->setText(u"abcd1234"_s);
    // Passes the strength rule but differs from the confirmation, so a second box follows with the
    // mismatch text.
    f->edKennwortBestaetigung->setText(u"abcd1243"_s);
    f->btnOK->click();
    EXPECT_TRUE(f->isVisible());
    ASSERT_EQ(Boxes.size(), 2);
    EXPECT_EQ(Boxes[1].Text,
              u"Contraseña/Confirmación no coinciden. Por favor introduzcalas de nuevo."_s);

    f->edKennwortNeu->setText(u"abcd1234"_s);
    f->edKennwortBestaetigung->setText(u"abcd1234"_s);
    f->edKennwortBestaetigung->setFocus();
    // Return in the confirmation edit accepts once the pair is valid. The count of 2 afterwards
    // proves no third box appeared.
    PressKey(f->edKennwortBestaetigung, Qt::Key_Return);
  });
  QString oldPassword = u"x"_s;
  QString newPassword;
  EXPECT_EQ(AskPasswordChange(oldPassword, newPassword), mrOk);
  EXPECT_EQ(newPassword, u"abcd1234"_s);
  EXPECT_EQ(Boxes.size(), 2);
}

TEST_F(DialogPassword, ValidationMessagesInGermanAndEnglish) {
  for (auto [language, weak, mismatch] :
       {std::tuple{kLangGerman,
                   u"Bitte geben Sie ein Kennwort mit mindestens 8 Zeichen an, das aus "
                   u"Buchstaben UND Ziffern besteht."_s,
                   u"Kennwort und Bestätigung stimmen nicht überein"_s},
        std::tuple{kLangEnglish,
                   u"Please enter a password of at least 8 chars, containing letters AND "
                   u"numbers."_s,
                   u"Password/confirmation mismatch. Please enter again."_s}}) {
    CurrentLanguage = language;
    Boxes.clear();
    TfrmQZPassword form;
    form.SetChangeMode(true);
    form.edKennwortNeu->setText(u"1234567"_s);
    form.edKennwortBestaetigung->setText(u"1234567"_s);
    // Calls done directly on a form that is not shown, which still runs the new-password check.
    // Seven digits fail as too weak. Then "a" against "1234567" fails as a mismatch, giving the
    // two boxes in that order.
    form.done(mrOk);
    form.edKennwortNeu->setText(u"a"_s);
    form.done(mrOk);
    ASSERT_EQ(Boxes.size(), 2);
    EXPECT_EQ(Boxes[0].Text, weak);
    EXPECT_EQ(Boxes[1].Text, mismatch);
  }
}

// The Spanish row expects the English texts for request, save, old password and confirm, and only
// Cancel is translated. The OK caption, with its "&" accelerator, is the same in all three
// languages.
TEST_F(DialogPassword, TextsInThreeLanguages) {
  TfrmQZPassword form;
  struct {
    int language;
    QString request, save, cancel, old, confirm;
  } rows[] = {
      {kLangGerman, u"Kennwort vergessen"_s, u"Kennwort speichern"_s, u"Abbruch"_s,
       u"altes Kennwort"_s, u"Bestätigung"_s},
      {kLangEnglish, u"Lost password"_s, u"Save password"_s, u"Abort"_s, u"Old password"_s,
       u"Confirm"_s},
      {kLangSpanish, u"Lost password"_s, u"Save password"_s, u"Cancelar"_s, u"Old password"_s,
       u"Confirm"_s},
  };
  for (const auto &r : rows) {
    form.SetLanguage(r.language);
    EXPECT_EQ(form.btnRequest->text(), r.request);
    EXPECT_EQ(form.cbSavePassword->text(), r.save);
    EXPECT_EQ(form.btnCancel->text(), r.cancel);
    EXPECT_EQ(form.lblKennwortAlt->text(), r.old);
    EXPECT_EQ(form.lblKennwortBestaetigung->text(), r.confirm);
    EXPECT_EQ(form.btnOK->text(), u"&OK"_s);
  }
  // The long instruction text is checked only by how it starts (German) and how it ends (English).
  form.SetLanguage(kLangGerman);
  EXPECT_TRUE(form.Label3->text().startsWith(u"Geben Sie Ihr Kennwort"_s));
  form.SetLanguage(kLangEnglish);
  EXPECT_TRUE(form.Label3->text().endsWith(u"with your registration mail."_s));
}

}  // namespace
