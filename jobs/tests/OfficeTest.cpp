// The main window, offscreen: buttons and title by account and client mode,
// the after-show steps, the stored rectangle, the notification relay.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "core/db/SqlDialect.h"
#include "core/dialogs/SettingsDialogs.h"
#include "core/tests/DialogTestTools.h"
#include "foundation/Language.h"
#include "foundation/Notification.h"
#include "foundation/ini/IniFile.h"
#include "jobs/fmQZPOffice.h"
#include "jobs/fmeAuftraege.h"
#include "jobs/tests/JobsTestTools.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::WaitUntil;

namespace {

// Fixture for the main window tests: it opens the database before each test and sets German, so
// the expected captions and box texts are German. The window hooks that would open other dialogs
// are replaced by recorders that append to Steps.
class Office : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
  }
  // Builds the window with the given command-line parameters. The registration and job-wizard
  // hooks are replaced here, so no test shows those dialogs. Tests that need other hooks set them
  // on the returned window.
  std::unique_ptr<TfrmQZPOffice> Make(const QStringList &parameters = {}) {
    auto office = std::make_unique<TfrmQZPOffice>(nullptr, *MainData, parameters);
    // Records that the first-run choice was shown and returns 2 to the window in place of a real
    // user choice.
    office->OnShowRegSel = [this](int) {
      Steps << u"regsel"_s;
      return 2;
    };
    // Records the wizard call as kind and id. With document 13121530.tif the test expects "wizard
    // 0 13121530", so the id arrives without the extension.
    office->OnShowNewJob = [this](int kind, const QString &id) {
      Steps << u"wizard %1 %2"_s.arg(kind).arg(id);
    };
    return office;
  }
  // Shows the window and lets the after-show steps run.
  void ShowAndSettle(TfrmQZPOffice &office) {
    office.show();
    const int before = int(Steps.size());
    // The after-show action arrives once the loop is idle; a later timer
    // marks the point where it has run.
    bool settled = false;
    // The outer timer is queued behind the after-show action and only then queues the inner one.
    // As a result, settled turns true after two idle passes of the loop, which is after that
    // action has run.
    QTimer::singleShot(0, &office,
                       [&] { QTimer::singleShot(0, &office, [&] { settled = true; }); });
    // The job frame pointer must also be set, because later tests install filters on it and would
    // dereference null otherwise.
    ASSERT_TRUE(WaitUntil([&] { return settled && office.FFrameAuftraege; }));
    (void)before;
  }
  // Ordered record of the hooks called; tests compare it as a whole list.
  QStringList Steps;
};

// Runs every stored account id in single- and multi-client mode. Blank, zero, padded zero and
// letters must all count as no account; 4711 counts as an account with or without surrounding
// blanks.
TEST_F(Office, ButtonsAndTitleByAccountAndClientMode) {
  struct Case {
    const char *userId;
    bool configured;
  };
  const Case cases[] = {{"", false},    {"0", false},   {" 0 ", false},
                        {"abc", false}, {"4711", true}, {" 4711 ", true}};
  Ini->SetName(u"Firma Muster"_s);
  const QString version = Ini->GetQZProgramVersionString();
  for (const bool multi : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(multi ? "multi " : "single ") + "\"" + c.userId + "\"");
      Ini->SetQZMultiMandant(multi);
      // As an older installation or an editor may have stored it: blanks
      // and letters are no valid id for the setter.
      TIniFile(platform::MachineDataDir() + u"/Merowin.ini"_s)
          .WriteString(u"QuazelProf"_s, u"Account"_s, QString::fromLatin1(c.userId));
      // Confirms that the raw write reached the getter, so the window below really reads the odd
      // value. The comparison trims both sides because the padded cases keep their blanks.
      ASSERT_EQ(Ini->GetQZUserId().trimmed(), QString::fromLatin1(c.userId).trimmed());
      auto office = Make();
      // Called directly because the window is not shown here, so no after-show code has refreshed
      // it.
      office->UpdateCaption();
      EXPECT_EQ(office->mbRegistrierung->isVisibleTo(office.get()), !c.configured);
      EXPECT_EQ(office->mbBenutzerdaten->isVisibleTo(office.get()), c.configured);
      EXPECT_EQ(office->mbKontostand->isEnabled(), c.configured);
      EXPECT_FALSE(office->lblIhreFaxNr->isVisibleTo(office.get()));
      // The clients button follows only the mode, not the account.
      EXPECT_EQ(office->mbMandanten->isVisibleTo(office.get()), multi);
      // Example: in multi-client mode with id 4711 the title is the version string, then " - Firma
      // Muster[4711]". In single-client mode the title is the version alone.
      const QString expected =
          multi ? u"%1 - %2[%3]"_s.arg(version, u"Firma Muster"_s, Ini->GetQZUserId()) : version;
      EXPECT_EQ(office->windowTitle(), expected);
    }
  }
}

// With no account and a job command, the first-run choice must come first and the job wizard
// second, and neither may raise a message box.
TEST_F(Office, FirstRunChoiceComesBeforeTheJobCommand) {
  Ini->SetQZUserId(QString());
  // The document has to exist in the job folder, or the command ends in the missing-document error
  // instead.
  QFile doc(Ini->GetAufVerz() + u"/13121530.tif"_s);
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  // Four bytes are enough for the file to exist with a TIFF byte-order header; nothing checks its
  // content beyond that.
  doc.write("II*\0", 4);
  doc.close();
  auto office = Make({u"AUFTRAG"_s, u"13121530.tif"_s});
  ShowAndSettle(*office);
  ASSERT_TRUE(WaitUntil([&] { return Steps.size() >= 2; }));
  EXPECT_EQ(Steps, (QStringList{u"regsel"_s, u"wizard 0 13121530"_s}));
  EXPECT_TRUE(Boxes.isEmpty());
  // The window ends in view mode 1, the job list.
  EXPECT_EQ(office->ViewMode(), 1);
}

TEST_F(Office, JobCommandWithAMissingOrUnsafeDocumentGivesOneErrorBox) {
  Ini->SetQZUserId(u"4711"_s);
  struct Case {
    const char *name;
    QStringList parameters;
    int boxes;
  };
  // Every malformed or missing document name gives exactly one error box. A lower-case command is
  // not recognised at all, so it gives no box.
  const Case cases[] = {
      {"missing document", {u"AUFTRAG"_s, u"13121531.tif"_s}, 1},
      {"no document name", {u"AUFTRAG"_s}, 1},
      {"folder in the name", {u"AUFTRAG"_s, u"../13121531.tif"_s}, 1},
      {"wildcard", {u"AUFTRAG"_s, u"*.tif"_s}, 1},
      {"question mark", {u"AUFTRAG"_s, u"1312153?.tif"_s}, 1},
      {"dot dot", {u"AUFTRAG"_s, u"...tif"_s}, 1},
      {"lower case is no command", {u"auftrag"_s, u"13121531.tif"_s}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both recorders are reset per case, because the fixture keeps them across loop rounds.
    Boxes.clear();
    Steps.clear();
    auto office = Make(c.parameters);
    ShowAndSettle(*office);
    ASSERT_EQ(Boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
      EXPECT_EQ(Boxes[0].Text,
                u"Das Dokument wurde nicht gefunden! Bitte überprüfen Sie Ihre Einstellungen!"_s);
    }
    // An account is set and no document is accepted, so neither the first-run choice nor the
    // wizard may run; the joined list shows what did run.
    EXPECT_TRUE(Steps.isEmpty()) << Steps.join(u", "_s).toStdString();
    // Closed explicitly so each case ends with the window's close handling before the next one
    // starts.
    office->close();
  }
}

TEST_F(Office, ClosingWhileMaximisedKeepsTheStoredRectangle) {
  Ini->SetQZUserId(u"4711"_s);
  // Written as left, top, right, bottom, giving 700 by 560 at 40,30.
  const TRect stored{40, 30, 40 + 700, 30 + 560};
  Ini->SetWindowRect(u"Jobcenter"_s, stored);
  {
    auto office = Make();
    ShowAndSettle(*office);
    office->showMaximized();
    ASSERT_TRUE(WaitUntil([&] { return office->isMaximized(); }));
    office->close();
  }
  // Closing while maximised must leave the earlier normal rectangle stored rather than the
  // maximised one.
  EXPECT_EQ(Ini->GetWindowRect(u"Jobcenter"_s), stored);
  // The layout file is written even on this close.
  EXPECT_TRUE(QFile::exists(Ini->GetUserDataDir() + u"/Layout.ini"_s));
  {
    auto office = Make();
    ShowAndSettle(*office);
    // A normal window's geometry is stored on close. Only the size is checked, since the position
    // may shift by the frame.
    office->setGeometry(60, 50, 720, 580);
    office->close();
  }
  const TRect now = Ini->GetWindowRect(u"Jobcenter"_s);
  EXPECT_EQ(now.Width(), 720);
  EXPECT_EQ(now.Height(), 580);
}

// Notes the notifications a widget receives.
class MessageRecorder : public QObject {
 public:
  // Notification codes in arrival order, taken from the message's WParam.
  QList<quint16> codes;
  // Returns false in every case, so the watched widget still handles each event it is shown.
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == TWindowMessageEvent::EventType()) {
      const TWindowMessage &m = static_cast<TWindowMessageEvent *>(e)->Message;
      if (m.Msg == NotificationMessage) codes << quint16(m.WParam);
    }
    return false;
  }
};

// Switching to multi-client mode after the window is up must reach the window through a posted
// notification. It must also be passed on to the job list.
TEST_F(Office, MultiClientNotificationUpdatesTitleAndButtonAndReachesTheJobList) {
  Ini->SetQZUserId(u"4711"_s);
  Ini->SetName(u"Muster"_s);
  auto office = Make();
  ShowAndSettle(*office);
  EXPECT_FALSE(office->mbMandanten->isVisibleTo(office.get()));
  MessageRecorder recorder;
  // Recording on the job frame rather than on the window proves the notification was passed on.
  office->FFrameAuftraege->installEventFilter(&recorder);
  // The ini changes first, and the window learns of it only from the message below.
  Ini->SetQZMultiMandant(true);
  PostWindowMessage(office.get(), NotificationMessage, ncMultiClientChanged, 0);
  ASSERT_TRUE(WaitUntil([&] { return recorder.codes.contains(ncMultiClientChanged); }));
  EXPECT_TRUE(office->mbMandanten->isVisibleTo(office.get()));
  EXPECT_TRUE(office->windowTitle().endsWith(u" - Muster[4711]"_s))
      << office->windowTitle().toStdString();
}

// Clicking the view button that is already checked keeps view 1 and leaves the button checked. The
// send buttons of that view stay disabled.
TEST_F(Office, ViewButtonThatIsDownChangesNothing) {
  Ini->SetQZUserId(u"4711"_s);
  auto office = Make();
  ShowAndSettle(*office);
  EXPECT_TRUE(office->mbAuftraege->isChecked());
  EXPECT_EQ(office->lblContext->text(), u"Aufträge"_s);
  office->mbAuftraege->click();
  EXPECT_EQ(office->ViewMode(), 1);
  EXPECT_TRUE(office->mbAuftraege->isChecked());
  for (QWidget *w :
       {static_cast<QWidget *>(office->mbFaxVersand), static_cast<QWidget *>(office->mbSMSVersand),
        static_cast<QWidget *>(office->mbeMailVersand)})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(office->btnSendAndReceive->isEnabled());
  EXPECT_TRUE(office->mbSetup->isEnabled());
}

TEST_F(Office, UpdateAsksFirstAndRunsOnlyOnYes) {
  Ini->SetQZUserId(u"4711"_s);
  auto office = Make();
  int updates = 0;
  office->OnPerformUpdate = [&] { ++updates; };
  ShowAndSettle(*office);
  ASSERT_TRUE(office->mbUpdate->isEnabled());
  // No comes first, then yes. The update count carries over, so it must still be 0 after no and be
  // 1 after yes.
  for (const int answer : {IDNO, IDYES}) {
    Boxes.clear();
    Answer = answer;
    office->mbUpdate->click();
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(Boxes[0].Text,
              u"Möchten Sie jetzt nach einer neueren Programmversion suchen und diese "
              u"installieren?"_s);
    EXPECT_EQ(updates, answer == IDYES ? 1 : 0);
  }
}

TEST_F(Office, TheTitleAndF1OpenTheAboutBox) {
  Ini->SetQZUserId(u"4711"_s);
  auto office = Make();
  int abouts = 0;
  office->OnShowAbout = [&] { ++abouts; };
  ShowAndSettle(*office);
  // Activated so the F1 key press is handled by this window.
  office->activateWindow();
  QTest::mouseClick(office->lbstVELMORA, Qt::LeftButton);
  EXPECT_EQ(abouts, 1);
  QTest::keyClick(office.get(), Qt::Key_F1);
  EXPECT_EQ(abouts, 2);
  EXPECT_EQ(office->lbstVELMORA->toolTip(), u"Über Merowin"_s);
}

// A failed switch to client 2 must fall back to client 1, with its database open again and
// writable.
TEST_F(Office, FailedClientChangeOpensThePreviousClientsDatabaseAgain) {
  Ini->SetQZMultiMandant(true);
  Ini->SetMandantKurzname(1, u"eins"_s);
  Ini->SetMandantKurzname(2, u"zwei"_s);
  // Selecting client 2 first makes the database getter return client 2's file, which is then
  // overwritten.
  Ini->SetAktMandant(2);
  // Client 2's database file is no database.
  const QString broken = Ini->GetQZPDatabase();
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 8192 bytes of one letter: the file exists but holds no database.
    f.write(QByteArray(8192, 'x'));
  }
  Ini->SetAktMandant(1);
  Ini->SetQZUserId(u"4711"_s);
  // Client 1's database is opened, and its path is kept for the comparison below.
  ASSERT_TRUE(OpenDatabase());
  const QString first = Ini->GetQZPDatabase();
  auto office = Make();
  ShowAndSettle(*office);
  // Set after showing, so only the click below switches to client 2.
  office->OnSelectMandant = [this](bool) {
    Ini->SetAktMandant(2);
    return true;
  };
  Boxes.clear();
  office->MandantenClick();
  EXPECT_FALSE(Boxes.isEmpty());  // the core said why client 2 failed
  EXPECT_EQ(Ini->GetAktMandant(), 1);
  EXPECT_TRUE(MainData->DatabaseActive());
  // Canonical paths make the comparison independent of how each path was written.
  EXPECT_EQ(QFileInfo(DefaultDialect().DatabaseFile(MainData->QZPConnection())).canonicalFilePath(),
            QFileInfo(first).canonicalFilePath());
  TAuftragProvider jobs(MainData->QZPConnection());
  // An insert proves the reopened connection works, not just that it is flagged active.
  EXPECT_TRUE(jobs.Insert(u"1"_s, u"A1"_s, {}, u"x"_s, {}, 1, 1, 1, 1, 0, 0));
}

// The change hook fires only when the dialog leaves a non-empty user id that differs from before,
// or an unchanged id with a different password. The two fields are compared separately, not as
// joined text.
TEST_F(Office, SetupPassesAChangedAccountOn) {
  struct Case {
    const char *what;
    const char *userId, *password;        // before the dialog
    const char *newUserId, *newPassword;  // what the dialog stores
    int changed;                          // AccountDataChanged calls
  };
  const Case cases[] = {
      {"nothing changed", "4711", "pw", "4711", "pw", 0},
      {"new password", "4711", "pw", "4711", "pw2", 1},
      {"password cleared", "4711", "pw", "4711", "", 1},
      {"new user id", "4711", "pw", "4712", "pw", 1},
      {"first account", "", "", "4711", "pw", 1},
      {"user id cleared", "4711", "pw", "", "pw", 0},
      {"both cleared", "4711", "pw", "", "", 0},
      // Joined into one text both pairs read "123x".
      {"the same joined text", "12", "3x", "123", "x", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Ini->SetQZUserId(QString::fromLatin1(c.userId));
    Ini->SetQZPassword(QString::fromLatin1(c.password));
    auto office = Make();
    int shown = 0, changed = 0;
    // Stands in for the settings dialog, stores the case's new values and reports OK.
    office->OnShowSetup = [&] {
      ++shown;
      Ini->SetQZUserId(QString::fromLatin1(c.newUserId));
      Ini->SetQZPassword(QString::fromLatin1(c.newPassword));
      return mrOk;
    };
    office->OnAccountDataChanged = [&] { ++changed; };
    office->mbSetup->click();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(changed, c.changed);
  }
}

// After the settings close, the account buttons and the title follow the new id at once, without
// waiting for any notification.
TEST_F(Office, AnAccountEnteredInTheSettingsTurnsTheButtonsAtOnce) {
  struct Case {
    const char *what;
    const char *before, *after;
  };
  const Case cases[] = {{"first account", "", "4711"},
                        {"account removed", "4711", ""},
                        {"another account", "4711", "4712"}};
  Ini->SetQZMultiMandant(true);
  Ini->SetName(u"Firma Muster"_s);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Ini->SetQZUserId(QString::fromLatin1(c.before));
    auto office = Make();
    ShowAndSettle(*office);
    // An empty hook keeps the account-change handling out of this test.
    office->OnAccountDataChanged = [] {};
    office->OnShowSetup = [&] {
      Ini->SetQZUserId(QString::fromLatin1(c.after));
      return mrOk;
    };
    office->mbSetup->click();
    // For example, "4711" counts as configured and the empty string does not.
    const bool configured = *c.after != 0;
    EXPECT_EQ(office->mbKontostand->isEnabled(), configured);
    EXPECT_EQ(office->mbRegistrierung->isVisibleTo(office.get()), !configured);
    EXPECT_EQ(office->mbBenutzerdaten->isVisibleTo(office.get()), configured);
    // In multi-client mode the title ends with the id in brackets, which is "[]" once the account
    // is removed.
    EXPECT_TRUE(office->windowTitle().endsWith(u"[%1]"_s.arg(QString::fromLatin1(c.after))))
        << office->windowTitle().toStdString();
  }
}

// Sign-up opens portal page kind 2 and then the settings. A cancelled settings dialog must not
// report an account change.
TEST_F(Office, SignUpOpensThePortalAndThenTheSettings) {
  Ini->SetQZUserId(u"4711"_s);
  auto office = Make();
  QStringList steps;
  office->OnOpenPortalPage = [&](int kind) { steps << u"portal %1"_s.arg(kind); };
  office->OnShowSetup = [&] {
    steps << u"setup"_s;
    return mrCancel;
  };
  office->OnAccountDataChanged = [&] { steps << u"changed"_s; };
  office->RegistrierungClick();
  EXPECT_EQ(steps, (QStringList{u"portal 2"_s, u"setup"_s}));
}

TEST_F(Office, SettingsDialogsLanguageAndAccountReachTheWindow) {
  Ini->SetQZUserId(u"4711"_s);
  Ini->SetQZPassword(u"pw"_s);
  auto office = Make();
  ShowAndSettle(*office);
  ASSERT_EQ(office->lblContext->text(), u"Aufträge"_s);
  int changed = 0;
  office->OnAccountDataChanged = [&] { ++changed; };
  MessageRecorder recorder;
  office->FFrameAuftraege->installEventFilter(&recorder);
  // The real settings dialog: English, another account, OK.
  bool answered = false;
  // The real dialog is driven when it appears modally: English is chosen, the customer id becomes
  // 4712, and the dialog is saved.
  dialogtest::OnModal<TfrmSetup>([&](TfrmSetup *setup) {
    answered = true;
    setup->mblangEnglish->click();
    setup->edKundenId->setText(u"4712"_s);
    setup->btnSaveAndExit->click();
  });
  // The callback has run by the time the click returns, as the next assertion requires.
  office->mbSetup->click();
  ASSERT_TRUE(answered);
  EXPECT_EQ(Ini->GetQZUserId(), u"4712"_s);
  EXPECT_EQ(Ini->GetSprache(), kLangEnglish);
  EXPECT_EQ(changed, 1);
  // The dialog's notification brings title and buttons into the new language.
  ASSERT_TRUE(WaitUntil([&] { return recorder.codes.contains(ncSettingsChanged); }));
  // The German captions are replaced by English ones only after the settings notification has
  // reached the window and the job list.
  EXPECT_EQ(office->lblContext->text(), u"Jobs"_s);
  EXPECT_EQ(office->mbKontostand->text(), u"My account"_s);
  EXPECT_TRUE(Boxes.isEmpty());
}

}  // namespace
