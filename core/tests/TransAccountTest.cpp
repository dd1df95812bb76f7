// Account operations with the real client library against the provider
// stand-in, with the password dialog driven like a user would.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "core/dialogs/QZPassword.h"
#include "core/tests/DialogTestTools.h"
#include "core/tests/TransTestTools.h"
#include "core/uQZTrans.h"

using namespace Qt::StringLiterals;
using namespace servertest;
using dialogtest::OnModal;

namespace {

class TransAccount : public ScenarioFixture {};

// CR LF, a lone CR and a lone LF each end a line. A trailing break adds no empty last line, but an
// empty line between two breaks is kept, so "\r\n" alone gives one empty line and empty text gives
// no lines.
TEST(TransText, LinesOfAText) {
  struct {
    QString text;
    QStringList lines;
  } cases[] = {
      {u""_s, {}},
      {u"a"_s, {u"a"_s}},
      {u"a\r\nb\r\n"_s, {u"a"_s, u"b"_s}},
      {u"a\rb\nc"_s, {u"a"_s, u"b"_s, u"c"_s}},
      {u"\r\n"_s, {u""_s}},
      {u"a\r\n\r\nb"_s, {u"a"_s, u""_s, u"b"_s}},
  };
  for (const auto &c : cases) EXPECT_EQ(TextLines(c.text), c.lines) << c.text.toStdString();
}

TEST_F(TransAccount, UserDataAndAccessKey) {
  QStringList data;
  // The login uses the fixture's stored password, and the answer comes back as key=value lines.
  ASSERT_TRUE(RequestUserData(*Ini, u"K1"_s, data));
  EXPECT_EQ(data, (QStringList{u"KdNr=K1"_s, u"Name=Demo account"_s, u"Saldo=100,00"_s,
                               u"Waehrung=EUR"_s}));
  QString key;
  ASSERT_TRUE(RequestAccessKey(*Ini, key));
  EXPECT_TRUE(key.startsWith(u"AK-"_s)) << key.toStdString();
  // The key is checked only by its prefix and its length of 15.
  EXPECT_EQ(key.size(), 15);
  EXPECT_TRUE(Boxes.isEmpty());

  // A refused login: its text, and no key.
  Ini->SetQZPassword(u"wrong"_s);
  // The key is preset so the test can show that a refused login empties it instead of leaving the
  // earlier value.
  key = u"old"_s;
  EXPECT_FALSE(RequestAccessKey(*Ini, key));
  EXPECT_EQ(key, QString());
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Acces denied.\r\nCheck your user-id and password"_s);
}

TEST_F(TransAccount, PasswordRequestNeedsNoLogin) {
  // With no password stored, success shows that a password request does not log in.
  Ini->SetQZPassword(QString());  // nothing to log in with
  EXPECT_TRUE(RequestPassword(*Ini, u"K1"_s));
  EXPECT_TRUE(Boxes.isEmpty());

  // The German texts are expected once CurrentLanguage is German, and for the unknown account the
  // ini language is set to German as well.
  CurrentLanguage = kLangGerman;
  SendPasswordRequest(*Ini, u"K1"_s);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONINFORMATION);
  EXPECT_EQ(Boxes[0].Text, u"Ihr Passwort wird Ihnen per email zugesendet"_s);

  // An account the server does not know: its text, no confirmation.
  Boxes.clear();
  Ini->SetSprache(kLangGerman);
  SendPasswordRequest(*Ini, u"K9"_s);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  EXPECT_EQ(Boxes[0].Text, u"unbekannte BenutzerId"_s);
}

TEST_F(TransAccount, PasswordChangeLogsInWithTheOldPassword) {
  // The first attempt fails with a wrong old password, which shows that the change logs in with
  // the old password passed in.
  EXPECT_FALSE(ChangePassword(*Ini, u"K1"_s, u"nottheold"_s, u"neu12345"_s));
  ASSERT_TRUE(ChangePassword(*Ini, u"K1"_s, u"pw1234ab"_s, u"neu12345"_s));
  // The server now takes the new one only.
  QStringList data;
  // The ini still holds a password the server now refuses, so this request has to fail until the
  // new one is set.
  EXPECT_FALSE(RequestUserData(*Ini, u"K1"_s, data));
  Ini->SetQZPassword(u"neu12345"_s);
  EXPECT_TRUE(RequestUserData(*Ini, u"K1"_s, data));
}

TEST_F(TransAccount, PasswordChangeDialogReplacesOnlyAStoredPassword) {
  CurrentLanguage = kLangEnglish;
  OnModal<TfrmQZPassword>([](TfrmQZPassword *f) {
    // A stored password shows as "[hidden]" in the old-password field, and the change replaces the
    // stored value.
    EXPECT_EQ(f->edKennwortAlt->text(), u"[hidden]"_s);
    f->edKennwortNeu->setText(u"zweites2"_s);
    f->edKennwortBestaetigung->setText(u"zweites2"_s);
    f->btnOK->click();
  });
  ChangePasswordDialog(*Ini);
  EXPECT_EQ(Ini->GetQZPassword(), u"zweites2"_s);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONINFORMATION);
  EXPECT_EQ(Boxes[0].Text, u"Password changed"_s);

  // Not stored: the server's password changes, none is stored.
  Boxes.clear();
  Ini->SetQZPassword(QString());
  OnModal<TfrmQZPassword>([](TfrmQZPassword *f) {
    EXPECT_EQ(f->edKennwortAlt->text(), QString());
    f->edKennwortAlt->setText(u"zweites2"_s);
    f->edKennwortNeu->setText(u"drittes3"_s);
    f->edKennwortBestaetigung->setText(u"drittes3"_s);
    f->btnOK->click();
  });
  ChangePasswordDialog(*Ini);
  EXPECT_EQ(Ini->GetQZPassword(), QString());
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Password changed"_s);
  // This succeeds only because the server took drittes3, even though nothing was stored locally.
  EXPECT_TRUE(ChangePassword(*Ini, u"K1"_s, u"drittes3"_s, u"viertes4"_s));

  // "Lost password" in the change dialog sends the request.
  Boxes.clear();
  OnModal<TfrmQZPassword>([](TfrmQZPassword *f) { f->btnRequest->click(); });
  ChangePasswordDialog(*Ini);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Your password will be delivered by email"_s);
}

TEST_F(TransAccount, AskedPasswordIsUsedAndStoredOnlyWhenTicked) {
  Ini->SetQZPassword(QString());
  // The unticked pass runs first, so the second pass also shows that the box starts unticked even
  // after a password was used but not stored.
  for (bool tick : {false, true}) {
    bool asked = false;
    OnModal<TfrmQZPassword>([&](TfrmQZPassword *f) {
      asked = true;
      EXPECT_FALSE(f->cbSavePassword->isChecked());
      f->edKennwort->setText(u"pw1234ab"_s);
      f->cbSavePassword->setChecked(tick);
      f->btnOK->click();
    });
    QStringList data;
    EXPECT_TRUE(RequestUserData(*Ini, u"K1"_s, data));
    EXPECT_TRUE(asked);
    EXPECT_EQ(Ini->GetQZPassword(), tick ? u"pw1234ab"_s : QString());
  }
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(TransAccount, CancelOrLostPasswordInTheAskingDialog) {
  Ini->SetQZPassword(QString());
  // Cancel ends the operation with false and no box.
  OnModal<TfrmQZPassword>([](TfrmQZPassword *f) { f->btnCancel->click(); });
  QString key;
  EXPECT_FALSE(RequestAccessKey(*Ini, key));
  EXPECT_TRUE(Boxes.isEmpty());

  // The lost-password button sends the request and shows its confirmation, but the operation it
  // interrupted still fails and no password is stored.
  OnModal<TfrmQZPassword>([](TfrmQZPassword *f) { f->btnRequest->click(); });
  EXPECT_FALSE(DownloadUpdate(*Ini));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONINFORMATION);
  EXPECT_EQ(Boxes[0].Text, u"Your password will be delivered by email"_s);
  EXPECT_EQ(Ini->GetQZPassword(), QString());
}

}  // namespace
