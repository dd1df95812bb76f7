// Screenshots of the new-job wizard (the step markers of each kind), the
// recipient window, the recipient editor, the group dialog and the exclusion
// list, each on a private Xvfb display in German and in Spanish. Each PNG is
// checked not to be blank and kept in the build tree's "screenshots" folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <memory>

#include "core/db/TableProviders.h"
#include "foundation/forms/FormStyle.h"
#include "jobs/fmBlacklist.h"
#include "jobs/fmEmpfaengerEdit.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmeEmpfaenger.h"
#include "jobs/fmeGruppen.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::NotBlank;
using testsupport::TXvfb;
using testsupport::WaitUntil;

namespace {

// The child: one form on the display it was given, grabbed once painted.
TEST_CHILD_ROUTINE(AddressBookScreenshot) {
  // The look the program applies at start.
  ApplyVisualStyle(*qApp);
  TdmQZPMainData mainData;
  // Without its application data the child can show no form; exit code 2 makes the parent's
  // exit-code assertion fail and print the child's output.
  if (!mainData.InitApplication()) return 2;
  // Every message box is answered with OK at once, so no box can hold the child on a display where
  // nobody clicks.
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  // The parent sets this per run; any name other than the wizard, recipients, editor and blacklist
  // ones, such as "groups", falls through to the group dialog.
  const QString which = qEnvironmentVariable("MEROWIN_SCREEN_FORM");
  TQZIniFile *ini = mainData.IniFile();
  QSqlDatabase *connection = &mainData.QZPConnection();
  // Each of the three job kinds gets a stub page that only shows a "Dokument" label, so the wizard
  // opens without the real document pages.
  for (int page : {int(tsFaxbox), int(tsSMS), int(tsMail)})
    RegisterNewJobPage(page, [](TfrmNewJob &) {
      TNewJobPage p;
      p.Sheet = new QLabel(u"Dokument"_s);
      return p;
    });
  // Declared before form, so it is destroyed after it; the editor gets a pointer to it, and the
  // pointer must stay valid while the form lives.
  TEmpfaengerProvider provider(*connection);
  std::unique_ptr<QWidget> form;
  if (which.startsWith(u"wizard"_s)) {
    // The last character of the name is the number passed on, e.g. "wizard2" gives 2.
    auto *w = new TfrmNewJob(nullptr, ini, *connection, which.right(1).toInt(), QString());
    form.reset(w);
    w->show();
    w->NextStep();
  } else if (which == u"recipients"_s) {
    form = std::make_unique<TfrmEmpf>(nullptr, ini, connection, 0, u"Kunden"_s);
    form->show();
  } else if (which == u"editor"_s) {
    // The editor opens on the current record after selecting all of them, i.e. one of the
    // recipients the parent filled in.
    provider.SelectRecords(u"*"_s);
    form = std::make_unique<TfrmEmpfaengerEdit>(nullptr, ini, &provider, provider.RecId(),
                                                provider.RecGrpId(), false);
    form->show();
  } else if (which == u"blacklist"_s) {
    form = std::make_unique<TfrmBlacklist>(nullptr, ini, connection, u"0221 815"_s);
    form->show();
  } else {
    form = std::make_unique<TfrmGruppen>(nullptr, ini, connection);
    form->show();
  }
  bool painted = false;
  // The form must be visible and at least 700 ms must have passed, giving it time to paint;
  // WaitUntil gives up after 10000 ms.
  QTimer::singleShot(700, [&] { painted = true; });
  WaitUntil([&] { return painted && form->isVisible(); }, 10000);
  // Window 0 is the whole screen of the private display, so the shot holds the form and whatever
  // else shows there.
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  // Exit code 4 tells a failed save apart from the start failure (2).
  return shot.save(qEnvironmentVariable("MEROWIN_SCREENSHOT")) ? 0 : 4;
}

class AddressBookScreenshots : public jobstest::MainDataFixture {};

TEST_F(AddressBookScreenshots, WizardRecipientsEditorAndGroupsInGermanAndSpanish) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  jobstest::FillScreenshotAddressBook(MainData->QZPConnection());
  // Assertions inside the fill helper only leave the helper, so a failure there is checked here
  // before going on.
  ASSERT_FALSE(HasFatalFailure());
  TBlacklistProvider b(MainData->QZPConnection());
  // One exclusion entry, so the exclusion list is not shown empty.
  ASSERT_TRUE(b.InsertNew(u"@werbung.example"_s, u"Spam"_s));
  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  for (const auto &[language, tag] : {std::pair{kLangGerman, "de"}, std::pair{3, "es"}}) {
    // The language is set before the children of that language start.
    Ini->SetSprache(language);
    for (const char *form :
         {"wizard0", "wizard1", "wizard2", "recipients", "editor", "groups", "blacklist"}) {
      SCOPED_TRACE(std::string(tag) + " " + form);
      // Each form gets a new display, so no window of an earlier form is left in its shot.
      TXvfb xvfb;
      ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
      const QString png =
          folder + u"/"_s + QLatin1String(form) + u"-"_s + QLatin1String(tag) + u".png"_s;
      // Without this, a PNG left from an earlier run could pass the blank check when the child
      // fails to save.
      QFile::remove(png);
      const testsupport::TChildRun child = testsupport::RunChildOnDisplay(
          u"AddressBookScreenshot"_s, xvfb.Display(),
          {{u"MEROWIN_SCREENSHOT"_s, png}, {u"MEROWIN_SCREEN_FORM"_s, QLatin1String(form)}}, 90000);
      ASSERT_TRUE(child.Finished);
      ASSERT_EQ(child.ExitCode, 0) << child.Output.toStdString();
      QString why;
      EXPECT_TRUE(NotBlank(QImage(png), &why)) << why.toStdString();
    }
  }
}

}  // namespace
