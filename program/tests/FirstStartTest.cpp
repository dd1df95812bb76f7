// The first start as the README has a new user try the program: the
// provider stand-in on a port of its own over plain HTTP, the built merowin
// on a fresh root (no account, no first start done) redirected to it, driven
// on a private X server in German, English and Spanish. Each step is kept as
// a screenshot in <build>/screenshots/first-start.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>
#include <optional>

#include "core/tests/TransTestTools.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "program/tests/DrivenProgramFixture.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::TProgramDriver;
using testsupport::TWidgetInfo;

namespace {

QString FirstStartShot(const QString &language, const QString &step) {
  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots/first-start");
  QDir().mkpath(folder);
  return folder + u'/' + language + u'-' + step + u".png"_s;
}

// The visible widget with that object name that is enabled, within the time.
std::optional<TWidgetInfo> WaitForEnabled(TProgramDriver &app, const QString &name,
                                          int timeoutMs = 60000) {
  std::optional<TWidgetInfo> found;
  testsupport::WaitUntil(
      [&] {
        for (const TWidgetInfo &w : app.Widgets())
          if (w.Name == name && w.Enabled) {
            found = w;
            return true;
          }
        return false;
      },
      timeoutMs);
  return found;
}

struct TFirstStartCase {
  const char *code, *locale;
  QString notice, existing, account;
};
void PrintTo(const TFirstStartCase &c, std::ostream *os) { *os << c.code; }

class FirstStart : public FreshDrivenProgramTest,
                   public ::testing::WithParamInterface<TFirstStartCase> {};

TEST_P(FirstStart, TheReadmesStandinCarriesANewUserToAWorkingAccount) {
  const TFirstStartCase &c = GetParam();
  const QString language = QString::fromLatin1(c.code);
  // The README's stand-in: plain HTTP on a port of its own.
  servertest::TStandinServer standin;
  ASSERT_GT(standin.Port(), 0) << "the stand-in does not listen";
  // The browser: records the page the program opens.
  const QString bin = initest::FreshDir(u"bin-"_s + language);
  const QString opened = bin + u"/opened"_s;
  testsupport::WriteAll(
      bin + u"/xdg-open"_s,
      (u"#!/bin/sh\ncp \"${1#file://}\" \""_s + opened + u".page\"\nprintf '%s' \"$1\" > \""_s +
       opened + u".tmp\"\nmv \""_s + opened + u".tmp\" \""_s + opened + u"\"\n"_s)
          .toUtf8());
  QFile::setPermissions(bin + u"/xdg-open"_s, QFile::ReadOwner | QFile::ExeOwner);

  QProcessEnvironment env = NoPrintServer();
  env.insert(u"MEROWIN_PROVIDER_LOOPBACK"_s, u"127.0.0.1:%1"_s.arg(standin.Port()));
  env.insert(u"LANG"_s, QString::fromLatin1(c.locale));
  env.insert(u"LC_ALL"_s, QString::fromLatin1(c.locale));
  env.insert(u"PATH"_s, bin + u':' + qEnvironmentVariable("PATH"));
  TProgramDriver app;
  ASSERT_TRUE(app.Start({}, env));

  // 1. The connection set-up finds the stand-in over plain HTTP and says,
  // readably beside its button, that logins would go unencrypted.
  ASSERT_TRUE(app.WaitForWindow(u"TfrmQZConnectSetup"_s)) << app.Output().toStdString();
  const auto notice = app.WaitForWidget(u"lblUnencrypted"_s, 60000);
  ASSERT_TRUE(notice.has_value()) << "no notice of plain HTTP";
  EXPECT_TRUE(notice->Text.startsWith(c.notice)) << notice->Text.toStdString();
  const auto accept = WaitForEnabled(app, u"btnSaveAndExit"_s);
  ASSERT_TRUE(accept.has_value()) << "the set-up did not find the stand-in";
  const auto window = app.Find(u"frmQZConnectSetup"_s);
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE(window->Rect.contains(notice->Rect)) << "the notice lies outside its window";
  ASSERT_TRUE(app.Screenshot(FirstStartShot(language, u"1-connection"_s)));

  // 2. The user accepts; the main window asks whether they are registered.
  ASSERT_TRUE(app.Click(*accept));
  const auto existing = app.WaitForWidget(u"btnAltkunde"_s);
  ASSERT_TRUE(existing.has_value()) << app.WindowLog().join(u", "_s).toStdString();
  EXPECT_EQ(QString(existing->Text).remove(u'&'), c.existing);
  ASSERT_TRUE(app.Screenshot(FirstStartShot(language, u"2-registered"_s)));

  // 3. The settings, holding the connection found, take the account.
  ASSERT_TRUE(app.Click(*existing));
  ASSERT_TRUE(app.WaitForWindow(u"TfrmSetup"_s));
  const auto port = app.WaitForWidget(u"edQZPPort"_s);
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->Text, u"80"_s);
  for (const auto &[field, text] :
       {std::pair{u"edKundenId"_s, u"12345"_s}, std::pair{u"edPassword"_s, u"demo"_s}}) {
    const auto edit = app.WaitForWidget(field);
    ASSERT_TRUE(edit.has_value()) << field.toStdString();
    ASSERT_TRUE(app.Click(*edit));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          const auto now = app.Find(field);
          return now && now->Focus;
        },
        10000))
        << field.toStdString();
    ASSERT_TRUE(app.Type(text));
  }
  ASSERT_TRUE(app.Screenshot(FirstStartShot(language, u"3-account"_s)));
  const auto ok = app.WaitForWidget(u"btnSaveAndExit"_s);
  ASSERT_TRUE(ok.has_value());
  ASSERT_TRUE(app.Click(*ok));

  // 4. The main window works with the account: "My account" is enabled
  // and fetches the account page's key from the stand-in.
  const auto account = WaitForEnabled(app, u"mbKontostand"_s, 30000);
  ASSERT_TRUE(account.has_value()) << "the account is not taken as one";
  EXPECT_EQ(account->Text, c.account);
  EXPECT_FALSE(app.Find(u"mbRegistrierung"_s).has_value());
  ASSERT_TRUE(app.Screenshot(FirstStartShot(language, u"4-main-window"_s)));
  ASSERT_TRUE(app.Click(*account));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return QFileInfo::exists(opened); }, 30000))
      << "no page was opened";
  const QString page = QString::fromUtf8(testsupport::ReadAll(opened + u".page"_s));
  EXPECT_TRUE(page.contains(u"/center/account?accessKey=AK-"_s)) << page.toStdString();
  const QStringList served = standin.Served();
  EXPECT_TRUE(served.contains(u"Login http"_s)) << served.join(u", "_s).toStdString();
  EXPECT_TRUE(served.contains(u"GetAccessKey http"_s)) << served.join(u", "_s).toStdString();
  // Nothing blocked the way: no message box came.
  for (const QString &line : app.WindowLog())
    EXPECT_FALSE(line.contains(u"Message"_s)) << app.WindowLog().join(u", "_s).toStdString();
  EXPECT_TRUE(app.End()) << app.Output().toStdString();

  TQZIniFile ini(0, ini_Prof_3);
  EXPECT_EQ(ini.GetQZPort(), 80);
  EXPECT_TRUE(ini.GetQZUseSOAP());
  EXPECT_EQ(ini.GetQZUserId(), u"12345"_s);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, FirstStart,
    ::testing::Values(
        TFirstStartCase{"de", "de_DE.UTF-8", u"Nur unverschlüsseltes HTTP erreicht den Server"_s,
                        u"ich bin schon Kunde"_s, u"Kontostand"_s},
        TFirstStartCase{"en", "en_US.UTF-8", u"Only unencrypted HTTP reaches the server"_s,
                        u"I am already registered"_s, u"My account"_s},
        TFirstStartCase{"es", "es_ES.UTF-8", u"Solo HTTP sin cifrar llega al servidor"_s,
                        u"Ya estoy registrado"_s, u"Estado de la cuenta"_s}),
    [](const ::testing::TestParamInfo<TFirstStartCase> &info) {
      return std::string(info.param.code);
    });

// An account outside the program's group reaches nothing in the
// machine-wide folder: before anything is tried, it is told in its language
// that the program is for the group's members and how an administrator
// makes it one; nothing is made, and the program ends once it is read.
class OutsiderStart : public FreshDrivenProgramTest {};

TEST_F(OutsiderStart, IsToldToJoinTheGroupBeforeAnythingIsTried) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another account";
  const uid_t outsider = 65534;  // nobody
  const passwd *pw = ::getpwuid(outsider);
  ASSERT_NE(pw, nullptr);
  const QString name = QString::fromLocal8Bit(pw->pw_name);
  // The machine folder as the install script makes it, for a group of its
  // own that the outsider is not in.
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString groupName = QString::number(group), machine = platform::MachineDataDir();

  const struct {
    const char *locale;
    QString start;
  } cases[] = {
      {"de_DE.UTF-8", u"Merowin steht den Mitgliedern der Gruppe „%1“ zur Verfügung."_s},
      {"en_US.UTF-8", u"Merowin is for the members of the group \"%1\"."_s},
      {"es_ES.UTF-8", u"Merowin es para los miembros del grupo «%1»."_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.locale);
    QProcessEnvironment env = NoPrintServer();
    env.insert(u"LANG"_s, QString::fromLatin1(c.locale));
    env.insert(u"LC_ALL"_s, QString::fromLatin1(c.locale));
    TProgramDriver app;
    ASSERT_TRUE(app.StartAsUser(outsider, {}, env));
    std::optional<TWidgetInfo> box;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          for (const TWidgetInfo &w : app.Widgets())
            if (w.Text.contains(u"usermod"_s)) box = w;
          return box.has_value();
        },
        60000))
        << app.WindowLog().join(u", "_s).toStdString() << app.Output().toStdString();
    const QString text = QString(box->Text).replace(u'\r', u'\n');
    EXPECT_TRUE(text.startsWith(c.start.arg(groupName))) << text.toStdString();
    EXPECT_TRUE(text.contains(u"sudo usermod -aG %1 %2"_s.arg(groupName, name)))
        << text.toStdString();
    // Nothing came before it: no connection set-up, no other box.
    const QStringList shown = app.WindowLog().filter(u"show "_s);
    EXPECT_EQ(shown.size(), 1) << shown.join(u", "_s).toStdString();
    ASSERT_TRUE(app.Key(u"Return"_s));
    EXPECT_TRUE(app.Process().waitForFinished(testsupport::kChildWaitMs))
        << "the program did not end";
  }
  // Nothing was made in the machine-wide folder.
  EXPECT_TRUE(QDir(machine).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .isEmpty());
}

}  // namespace
