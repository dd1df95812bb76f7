#pragma once
// The fixture of the tests that drive the new-job wizard in the built
// program (tests/support/ProgramDriver.h): merowin on a private X server,
// talking to the provider stand-in, an address book of one group with two
// recipients, and the clicks, keys and waits such a test needs.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "core/db/TableProviders.h"
#include "core/tests/TransTestTools.h"
#include "foundation/Language.h"
#include "foundation/tests/IniTestTools.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

namespace jobstest {

class WizardProgramFixture : public MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    QString why;
    if (!testsupport::TProgramDriver::Available(&why)) GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(OpenDatabase());
    // The address book: one group "Kunden" of two recipients with fax
    // numbers and e-mail addresses.
    TGruppenProvider groups(MainData->QZPConnection());
    ASSERT_TRUE(groups.InsertNew(QStringLiteral("Kunden")));
    AddRecipient(MainData->QZPConnection(), groups.RecId(), QStringLiteral("K1"),
                 QStringLiteral("0301234567"), QStringLiteral("Alt"), QStringLiteral("Anna"), {},
                 {}, QStringLiteral("anna@example.org"));
    AddRecipient(MainData->QZPConnection(), groups.RecId(), QStringLiteral("K2"),
                 QStringLiteral("0307654321"), QStringLiteral("Bau"), QStringLiteral("Bernd"), {},
                 {}, QStringLiteral("bernd@example.org"));
    UseStandinAccount(*Ini);
    Ini->SetSprache(kLangGerman);
    QDir().mkpath(Ini->GetAufVerz());
    QDir().mkpath(Ini->GetProtVerz());
    // A known account (a number) set up: the program starts to its main
    // window; no print server for the fax printer's check at start unless
    // the test gives one.
    Ini->SetQZUserId(QStringLiteral("4711"));
    Ini->SetQZVersion(601);
    Standin = std::make_unique<servertest::TStandinServer>(
        QStringList{QStringLiteral("--user"), QStringLiteral("4711:pw1234ab")});
    ASSERT_GT(Standin->Port(), 0);
    Extra.insert(QStringLiteral("CUPS_SERVER"),
                 testsupport::TestRoot() + QStringLiteral("/no-cups.sock"));
    Extra.insert(QStringLiteral("MEROWIN_PROVIDER_LOOPBACK"),
                 QStringLiteral("127.0.0.1:%1").arg(Standin->Port()));
  }
  void TearDown() override {
    Driver.reset();
    Standin.reset();
    MainDataFixture::TearDown();
  }

  // At most that long, and never past the case's time.
  int Bound(int ms) const { return int(std::clamp<qint64>(Case.remainingTime(), 0, ms)); }

  // Waits for what is named; false with a failure naming it when it did
  // not come within the bound.
  bool Wait(const QString &what, const std::function<bool()> &condition, int ms = 30000) {
    const int bound = Bound(ms);
    if (testsupport::WaitUntil(condition, bound)) return true;
    ADD_FAILURE() << "waited " << bound / 1000 << " s for " << what.toStdString();
    return false;
  }

  // Waits until a visible widget of that name or text is there.
  std::optional<testsupport::TWidgetInfo> Await(const QString &name, int timeoutMs = 30000) {
    std::optional<testsupport::TWidgetInfo> found;
    testsupport::WaitUntil([&] { return bool(found = Driver->Find(name)); }, timeoutMs);
    return found;
  }
  bool ClickOn(const QString &name) {
    const auto w = Await(name);
    return w && Driver->Click(*w);
  }
  // Waits until the widget is there and enabled, then clicks it.
  bool ClickWhenEnabled(const QString &name, int timeoutMs = 30000) {
    std::optional<testsupport::TWidgetInfo> w;
    return testsupport::WaitUntil(
               [&] {
                 w = Driver->Find(name);
                 return w && w->Enabled;
               },
               timeoutMs) &&
           Driver->Click(*w);
  }
  // A radio button takes a click on its circle or its text only.
  bool Choose(const QString &name) {
    const auto w = Await(name);
    return w && Driver->Click(At(w->Rect.left() + 7, w->Rect.center().y()));
  }
  bool HasFocus(const QString &name) {
    return testsupport::WaitUntil([&] {
      const auto w = Driver->Find(name);
      return w && w->Focus && w->ActiveWindow;
    });
  }
  // Chooses a file through the file dialog the button opens, typing its
  // path as a user may.
  bool ChooseFile(const QString &button, const QString &path) {
    const auto dialogs = [this] {
      return Driver->WindowLog().filter(QStringLiteral("show QFileDialog")).size();
    };
    const qsizetype shown = dialogs();
    if (!ClickOn(button)) return false;
    if (!testsupport::WaitUntil([&] { return dialogs() > shown; }, 30000)) return false;
    // Keys go where the focus is: the dialog is shown before it is the
    // active window, and a busy machine can take its time between the two.
    const auto nameField = [this] { return Driver->Find(QStringLiteral("fileNameEdit")); };
    if (!testsupport::WaitUntil(
            [&] {
              const auto field = nameField();
              return field && field->Focus && field->ActiveWindow;
            },
            30000))
      return false;
    if (!Driver->Type(path)) return false;
    if (!testsupport::WaitUntil(
            [&] {
              const auto field = nameField();
              return field && field->Text == path;
            },
            30000))
      return false;
    return Driver->Key(QStringLiteral("Return")) &&
           testsupport::WaitUntil([&] { return !nameField(); }, 30000);
  }
  // Waits until every window of the class that was shown is hidden again.
  bool WindowClosed(const QString &className, int timeoutMs = 30000) {
    return testsupport::WaitUntil(
        [&] {
          const QStringList log = Driver->WindowLog();
          const qsizetype shown = log.filter(QStringLiteral("show ") + className + u' ').size();
          return shown > 0 &&
                 log.filter(QStringLiteral("hide ") + className + u' ').size() >= shown;
        },
        timeoutMs);
  }
  // Every visible widget, for a failure's message.
  std::string Dump() {
    QString out;
    for (const testsupport::TWidgetInfo &w : Driver->Widgets())
      out +=
          QStringLiteral("%1 %2 '%3' %4 %5\n").arg(w.Class, w.Name, w.Text, w.Window).arg(w.Focus);
    return out.toStdString();
  }
  std::string Windows() const { return Driver->WindowLog().join(u'\n').toStdString(); }
  // A place on the screen to click at.
  static testsupport::TWidgetInfo At(int x, int y) {
    testsupport::TWidgetInfo spot;
    spot.Rect = QRect(x - 1, y - 1, 3, 3);
    return spot;
  }
  // The whole screen at a step, for a person to look at:
  // screenshots/<prefix><name>.png in the build folder.
  void Shot(const QString &prefix, const QString &name) {
    EXPECT_TRUE(Driver->Screenshot(QStringLiteral(MEROWIN_BUILD_DIR "/screenshots/") + prefix +
                                   name + QStringLiteral(".png")));
  }
  // The job folder's one file with that extension; empty unless exactly one.
  QString JobFile(const QString &ext) const {
    const QStringList found =
        QDir(Ini->GetAufVerz()).entryList({QStringLiteral("*.") + ext}, QDir::Files);
    return found.size() == 1 ? Ini->GetAufVerz() + u'/' + found.first() : QString();
  }
  // The hand-over from the recipients page on: the group ticked by a click
  // on its name (the first row under the header), the send time left as it
  // is, the description typed, the job handed over and the confirmation
  // closed with Enter; ready runs when the hand-over button is ready.
  // Failures fail the calling test.
  void HandOver(const QString &description, const std::function<void()> &ready = {}) {
    const auto tree = Driver->Find(QStringLiteral("vtGruppen"));
    ASSERT_TRUE(tree);
    ASSERT_TRUE(Driver->Click(At(tree->Rect.left() + 80, tree->Rect.top() + 24)));
    ASSERT_TRUE(ClickOn(QStringLiteral("btnWeiter")));
    ASSERT_TRUE(Await(QStringLiteral("tsSendeTermin"))) << Dump();
    ASSERT_TRUE(ClickOn(QStringLiteral("btnWeiter")));
    ASSERT_TRUE(HasFocus(QStringLiteral("edEingabe")));
    ASSERT_TRUE(Driver->Type(description));
    ASSERT_TRUE(Driver->Key(QStringLiteral("Return")));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          const auto start = Driver->Find(QStringLiteral("btnAuftragErteilen"));
          return start && start->Enabled;
        },
        60000));
    if (ready) ready();
    ASSERT_TRUE(ClickOn(QStringLiteral("btnAuftragErteilen"))) << Dump();
    // The hand-over is confirmed; OK closes the message and the wizard.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          const auto ok = Driver->Find(QStringLiteral("btnCancel"));
          return ok && ok->Window == QStringLiteral("frmQZMessage") && ok->Focus &&
                 ok->ActiveWindow;
        },
        60000))
        << Dump();
    ASSERT_TRUE(Driver->Find(QStringLiteral("Der Auftrag wurde eingerichtet."))) << Dump();
    ASSERT_TRUE(Driver->Key(QStringLiteral("Return")));
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return !Driver->Find(QStringLiteral("pgStep")); }, 60000))
        << Dump();
  }

  std::unique_ptr<servertest::TStandinServer> Standin;
  std::unique_ptr<testsupport::TProgramDriver> Driver;
  QProcessEnvironment Extra;
  // The case's own time, set by the test when its case starts.
  QDeadlineTimer Case;
};

}  // namespace jobstest
