// The program's windows as its users meet them: each window shown on a
// private Xvfb display with the look the program applies at start
// (ApplyVisualStyle, the same call the program body makes), in German,
// English and Spanish. Each is judged (tests/support/FormJudge.h: text in
// its panel's colour, text cut by its widget or drawn over another) and
// kept as "look-<window>-<language>.png" in the build tree's "screenshots"
// folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <memory>

#include "core/Clients.h"
#include "core/db/TableProviders.h"
#include "core/dialogs/About.h"
#include "core/dialogs/QZConnectSetup.h"
#include "core/dialogs/QZPassword.h"
#include "core/dialogs/QZRegSel.h"
#include "core/dialogs/SettingsDialogs.h"
#include "foundation/MsgBox.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/forms/QZInput.h"
#include "foundation/forms/QZMessage.h"
#include "foundation/forms/QZStatus.h"
#include "foundation/lists/ColumnEdit.h"
#include "imaging/mail/MailView.h"
#include "imaging/mail/MsgEdit.h"
#include "imaging/scanner/ScannerDialogs.h"
#include "imaging/viewer/DocumentActions.h"
#include "imaging/viewer/SmsView.h"
#include "jobs/WizardPages.h"
#include "jobs/fmBlacklist.h"
#include "jobs/fmEmpfaengerEdit.h"
#include "jobs/fmEmpfaengerPage.h"
#include "jobs/fmFaxPage.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmNewJobMail.h"
#include "jobs/fmQZPImport.h"
#include "jobs/fmQZPOffice.h"
#include "jobs/fmQZPProtokoll.h"
#include "jobs/fmSendOptions.h"
#include "jobs/fmSmsPage.h"
#include "jobs/fmStartPage.h"
#include "jobs/fmeEmpfaenger.h"
#include "jobs/fmeGruppen.h"
#include "jobs/import/OdbcSource.h"
#include "jobs/import/OdbcSourceForm.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/FormJudge.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::NotBlank;
using testsupport::TXvfb;

namespace {

// Names of the environment variables the parent test sets for each child run: the screenshot
// folder, the language tag in each file name, and the record id of the job the journal window
// opens on.
constexpr char kLookFolder[] = "MEROWIN_LOOK_FOLDER";
constexpr char kLookTag[] = "MEROWIN_LOOK_TAG";
constexpr char kLookJob[] = "MEROWIN_LOOK_JOB";

// A row of the window table; its name goes into the screenshot file name and into the child's
// FAULT lines, which the parent matches as "FAULT\t<name>\t", so names must be unique.
struct TWindowCase {
  const char *name;
  std::function<std::unique_ptr<QWidget>(TdmQZPMainData &)> make;
};

// A wizard of the kind, at the step given.
std::unique_ptr<QWidget> Wizard(TdmQZPMainData &data, int jobArt, int page) {
  // A page below zero leaves the wizard at the step it opens with; the window is shown before
  // GotoStep and is shown again by the child.
  auto w = std::make_unique<TfrmNewJob>(nullptr, data.IniFile(), data.QZPConnection(), jobArt,
                                        QString());
  w->show();
  if (page >= 0) w->GotoStep(page);
  return w;
}

// A mail as a sent e-mail job keeps it: sender, subject, a plain text and
// two attachments.
QString LookMail() {
  // The mail and its two attachments are written under the screenshot folder; the attachment files
  // must exist before MsgAddAttachment is given their paths.
  const QString folder = QDir(qEnvironmentVariable(kLookFolder)).filePath(u"look-mail"_s);
  QDir().mkpath(folder);
  testsupport::WriteAll(folder + u"/Preisliste.pdf"_s, "%PDF-1.4 list");
  testsupport::WriteAll(folder + u"/Anfahrt.txt"_s, "Anfahrt\n");
  TMsgMessage *m = MsgCreate();
  MsgSetFromAddress(m, u"versand@example.org"_s);
  MsgSetFromName(m, u"Müller Bürobedarf"_s);
  MsgSetSubject(m, u"Newsletter Dezember"_s);
  MsgSetPlainText(m, u"Sehr geehrte Damen und Herren,\n\nanbei unsere neue Preisliste."_s);
  MsgAddAttachment(m, folder + u"/Preisliste.pdf"_s);
  MsgAddAttachment(m, folder + u"/Anfahrt.txt"_s);
  const QString eml = folder + u"/newsletter.eml"_s;
  // MsgSaveToFile's result is taken as failure here; on failure the mail viewer gets an empty path
  // instead of the .eml file.
  const bool failed = MsgSaveToFile(m, eml);
  MsgFree(m);
  return failed ? QString() : eml;
}

// What a flatbed scanner with a feeder offers.
TScanOptionSet LookScanOptions() {
  // Mode and source are offered with their choices, the first choice selected; the resolution is a
  // list of integers with 200 selected.
  TScanOptionSet o;
  o.Mode = {true, {u"Lineart"_s, u"Gray"_s, u"Color"_s}, u"Lineart"_s};
  o.Source = {true, {u"Flatbed"_s, u"Automatic Document Feeder"_s}, u"Flatbed"_s};
  o.Resolution.Present = true;
  o.Resolution.Integer = true;
  o.Resolution.List = {75, 150, 200, 300, 600};
  o.Resolution.Value = 200;
  // Each edge of the scan area is present and ranges from 0 to its maximum; left and top start at
  // 0, right at 210 and bottom at 297, so the area starts as 210 by 297 inside a bed of 215.9 by
  // 297.
  for (auto [range, max, value] :
       {std::tuple{&o.Left, 215.9, 0.0}, std::tuple{&o.Top, 297.0, 0.0},
        std::tuple{&o.Right, 215.9, 210.0}, std::tuple{&o.Bottom, 297.0, 297.0}}) {
    range->Present = true;
    range->Min = 0;
    range->Max = max;
    range->Value = value;
  }
  return o;
}

// A message window with the same German text each time; the flags choose its icon and buttons, as
// combined for the last two table rows.
std::unique_ptr<QWidget> Message(int flags) {
  auto m = std::make_unique<TfrmQZMessage>();
  m->SetupMessage(flags, u"Die Verbindung zum Server ist fehlgeschlagen."_s);
  return m;
}

// The child opens the windows in this order, one at a time; each lambda only builds the window,
// and the child shows and raises it.
const TWindowCase kWindows[] = {
    {"main-window",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmQZPOffice>(nullptr, d, QStringList());
     }},
    {"recipients",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmEmpf>(nullptr, d.IniFile(), &d.QZPConnection(), 0, u"Kunden"_s);
     }},
    {"recipient-editor",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       // Kept in a static because the editor is handed a raw pointer to it; the previous provider
       // is deleted on the next call and the last one lives until the child exits.
       static TEmpfaengerProvider *provider = nullptr;
       delete provider;
       provider = new TEmpfaengerProvider(d.QZPConnection());
       // Records are selected first so that RecId and RecGrpId give the record the provider then
       // stands on, which the editor opens with.
       provider->SelectRecords(u"*"_s);
       return std::make_unique<TfrmEmpfaengerEdit>(nullptr, d.IniFile(), provider,
                                                   provider->RecId(), provider->RecGrpId(), false);
     }},
    {"groups",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmGruppen>(nullptr, d.IniFile(), &d.QZPConnection());
     }},
    {"blacklist",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmBlacklist>(nullptr, d.IniFile(), &d.QZPConnection());
     }},
    {"journal",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       // The job's record id arrives through the environment from the fixture's Fill, whose
       // journal file the parent copied into the journal folder.
       auto f = std::make_unique<TfrmDispProtokoll>(nullptr, d.IniFile(),
                                                    qEnvironmentVariableIntValue(kLookJob));
       f->FormShow();
       return f;
     }},
    {"wizard-fax", [](TdmQZPMainData &d) { return Wizard(d, 0, -1); }},
    {"wizard-fax-recipients", [](TdmQZPMainData &d) { return Wizard(d, 0, tsEmpfaenger); }},
    {"wizard-fax-send-time", [](TdmQZPMainData &d) { return Wizard(d, 0, tsSendeTermin); }},
    {"wizard-fax-summary", [](TdmQZPMainData &d) { return Wizard(d, 0, tsStart); }},
    {"wizard-sms", [](TdmQZPMainData &d) { return Wizard(d, 1, -1); }},
    {"wizard-mail", [](TdmQZPMainData &d) { return Wizard(d, 2, -1); }},
    {"settings",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       auto f = std::make_unique<TfrmSetup>();
       f->SetIniFile(d.IniFile());
       return f;
     }},
    {"fax-printer-settings",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       auto f = std::make_unique<TfrmFaxprinterSetup>();
       f->SetIniFile(d.IniFile());
       return f;
     }},
    {"proxy-settings",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmProxySettings>(*d.IniFile(), 1);
     }},
    {"connection-setup",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmQZConnectSetup>(u"soap.merowin.de"_s);
     }},
    {"registration",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> { return std::make_unique<TfrmQZRegSel>(); }},
    {"column-editor",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmColumnEdit>();
     }},
    {"sms-view",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       auto f = std::make_unique<TfrmSMSView>();
       // These windows take the language explicitly; the others get it from the settings the
       // parent saved with SetSprache.
       f->SetLanguage(CurrentLanguage);
       f->mmSMS->setPlainText(u"Ihr Termin am 14.12. um 10:00 Uhr ist bestätigt."_s);
       return f;
     }},
    {"about",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmAbout>(d.IniFile());
     }},
    {"password",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmQZPassword>();
     }},
    {"input",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       auto f = std::make_unique<TfrmQZInput>();
       f->lblPrompt->setText(u"Neue Gruppe"_s);
       return f;
     }},
    {"status",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       auto f = std::make_unique<TfrmQZStatus>();
       f->SetLanguage(CurrentLanguage);
       f->SetTitle(u"Protokoll exportieren ..."_s);
       f->SetMessage(u"Protokoll exportieren ..."_s);
       // Progress from 0 to 100 and the abort control enabled, so both show in the screenshot.
       f->InitProgress(0, 100);
       f->InitAbort(true, nullptr);
       return f;
     }},
    {"clients",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       auto f = std::make_unique<TfrmMandant>();
       f->FAllowAdministration = true;
       return f;
     }},
    {"mail-viewer",
     [](TdmQZPMainData &d) -> std::unique_ptr<QWidget> {
       // If LookMail failed, the viewer is given an empty path and LoadMail runs on it.
       auto f = std::make_unique<TfrmMailView>(d.IniFile(), LookMail());
       f->LoadMail();
       return f;
     }},
    {"odbc-sources",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmODBCAdministrator>();
     }},
    {"odbc-source",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       // "Adressen" is the data source the parent writes into the user-odbc.ini it hands to the
       // child.
       return std::make_unique<TfrmODBCSource>(kOdbcUserDsn, u"Adressen"_s);
     }},
    {"scanner-select",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       // Two scanners offered, the first one selected.
       return std::make_unique<TfrmScannerSelect>(
           nullptr, QStringList{u"Canon CanoScan LiDE 300"_s, u"HP OfficeJet Pro 9010"_s}, 0);
     }},
    {"scanner-options",
     [](TdmQZPMainData &) -> std::unique_ptr<QWidget> {
       return std::make_unique<TfrmScanOptions>(nullptr, LookScanOptions());
     }},
    {"error-box", [](TdmQZPMainData &) { return Message(MB_ICONERROR | MB_OK); }},
    {"question-box", [](TdmQZPMainData &) { return Message(MB_ICONQUESTION | MB_YESNOCANCEL); }},
};

// The program as the look children run it (its style applied first): its
// data module, message boxes answered OK, the document actions and the
// wizard's pages.
bool StartLookProgram(TdmQZPMainData &mainData) {
  // A failed start makes the child return 2, which the parent reports through its exit-code
  // assertion together with the child's output.
  if (!mainData.InitApplication()) return false;
  // Every message box is answered OK at once, so none raised while a window is built can block the
  // child with no one to click it.
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  InstallDocumentActions();
  RegisterWizardPages();
  return true;
}

// Judges a window that was shown (rightEdge: also the last column at its
// lists' right edge; fitIn: a screen it must fit), prints its faults as
// "FAULT\t<name>\t<fault>", grabs it into file and closes it.
void JudgeAndGrab(std::unique_ptr<QWidget> window, const QString &name, const QString &file,
                  bool rightEdge, const QSize &fitIn = {}) {
  const QByteArray tag = name.toUtf8();
  // A window that never settles gets a single fault and is neither judged nor grabbed; with no PNG
  // written, the parent's blank-image check for it fails too.
  if (!testsupport::SettleOnScreen(*window, 400)) {
    std::printf("FAULT\t%s\tnever shown\n", tag.constData());
    return;
  }
  for (const QString &fault : testsupport::JudgeWindow(window.get(), rightEdge))
    std::printf("FAULT\t%s\t%s\n", tag.constData(), fault.toUtf8().constData());
  // boundedTo takes the smaller width and height, so any growth past the screen shows: 1100x700
  // bounded to 1024x768 gives 1024x700, which differs, and is reported.
  const QSize size = window->frameGeometry().size();
  if (fitIn.isValid() && size.boundedTo(fitIn) != size)
    std::printf("FAULT\t%s\t%dx%d is larger than a %dx%d screen\n", tag.constData(), size.width(),
                size.height(), fitIn.width(), fitIn.height());
  // Grabbed from the screen while still shown; hiding first would leave nothing to grab.
  testsupport::GrabFromScreen(*window).save(file);
  // Hidden and destroyed, then pending events run, so the next window opens without this one on
  // the display.
  window->hide();
  window.reset();
  QApplication::processEvents();
}

// The child: the program's look, then every window of the table on the
// display it was given: judged, grabbed, closed. Faults go to standard
// output as "FAULT\t<window>\t<fault>".
TEST_CHILD_ROUTINE(WindowLook) {
  // The style is applied before the data module starts, as the program does.
  ApplyVisualStyle(*qApp);
  TdmQZPMainData mainData;
  // Exit code 2 tells the parent the program itself did not start, as opposed to windows with
  // faults.
  if (!StartLookProgram(mainData)) return 2;
  const QString folder = qEnvironmentVariable(kLookFolder);
  const QString tag = qEnvironmentVariable(kLookTag);
  // Every window is also checked against 1024x768 and grabbed as "look-<name>-<tag>.png".
  for (const TWindowCase &c : kWindows) {
    std::unique_ptr<QWidget> window = c.make(mainData);
    window->show();
    window->raise();
    // Every window fits the smallest screen the program is used on.
    JudgeAndGrab(std::move(window), QLatin1String(c.name),
                 folder + u"/look-"_s + QLatin1String(c.name) + u"-"_s + tag + u".png"_s, false,
                 QSize(1024, 768));
  }
  // Flushed so that the parent reads every FAULT line, even those printf still buffers when the
  // child returns.
  std::fflush(stdout);
  return 0;
}

// The lists and the import maximised on a screen of 1280 x 1024, as users
// meet them there: every column's caption and widest value whole, also the
// last one at the list's right edge, and every box's text whole.
TEST_CHILD_ROUTINE(WindowLookMaximised) {
  ApplyVisualStyle(*qApp);
  TdmQZPMainData mainData;
  if (!StartLookProgram(mainData)) return 2;
  const QString folder = qEnvironmentVariable(kLookFolder);
  const QString tag = qEnvironmentVariable(kLookTag);
  // Names paired with builders; the outer loop runs over the table, so the lists keep the table's
  // order whatever the order of the names below.
  std::vector<std::pair<QString, std::function<std::unique_ptr<QWidget>()>>> windows;
  for (const TWindowCase &c : kWindows)
    for (const char *name : {"main-window", "recipients", "groups", "blacklist", "journal"})
      if (qstrcmp(c.name, name) == 0)
        windows.emplace_back(QLatin1String(name), [&c, &mainData] { return c.make(mainData); });
  // The import comes last; it is shown before ChooseImportFile loads the test CSV into it.
  windows.emplace_back(u"import"_s, [&mainData]() -> std::unique_ptr<QWidget> {
    auto f = std::make_unique<TfrmImport>(mainData.IniFile(), kImportModeImport,
                                          mainData.QZPConnection());
    f->show();
    f->ChooseImportFile(QStringLiteral(MEROWIN_TEST_DATA "/ImportKunden.csv"));
    return f;
  });
  for (const auto &[name, make] : windows) {
    std::unique_ptr<QWidget> window = make();
    // What a maximised window gets; the test display has no window manager
    // to do it.
    window->showMaximized();
    // Without a window manager, showMaximized alone leaves the size as it is, so the geometry is
    // set to the screen's available area by hand.
    window->setGeometry(window->screen()->availableGeometry());
    window->raise();
    // Judged with the right-edge check on and no screen bound, since the window fills the screen.
    JudgeAndGrab(std::move(window), name,
                 folder + u"/look-maximised-"_s + name + u"-"_s + tag + u".png"_s, true);
  }
  std::fflush(stdout);
  return 0;
}

// Fixture filling the database and folders that the child windows read; the parent keeps the data,
// the child only reads it.
class WindowLook : public jobstest::MainDataFixture {
 protected:
  // Address book, exclusion list and one fax job with its journal.
  void Fill() {
    jobstest::FillScreenshotAddressBook(MainData->QZPConnection());
    // Stops if the address book fill already failed fatally, since the job insert would then run
    // on a half-filled database.
    if (HasFatalFailure()) return;
    TAuftragProvider p(MainData->QZPConnection());
    ASSERT_TRUE(p.Insert(u"4711042"_s, u"J0001042"_s, QDateTime(QDate(2026, 12, 13), QTime(9, 30)),
                         u"Newsletter Dezember"_s, QDateTime(QDate(2026, 12, 13), QTime(9, 35)), 2,
                         8, 20480, 0, 4, 0));
    // The new job's record id, handed to the child as MEROWIN_LOOK_JOB for the journal window.
    Job = p.RecId();
    // Both job folders are created because QFile::copy fails if the target folder does not exist.
    QDir().mkpath(Ini->GetAufVerz());
    QDir().mkpath(Ini->GetProtVerz());
    // The journal is stored under the job's second key with the .spr suffix, where the journal
    // window looks for it.
    ASSERT_TRUE(
        QFile::copy(TEST_DATA(u"journal-window.spr"_s), Ini->GetProtVerz() + u"/J0001042.spr"_s));
  }
  std::int32_t Job = 0;
};

TEST_F(WindowLook, EveryWindowIsReadableAndWholeInGermanEnglishAndSpanish) {
  // The test is skipped, not failed, on machines without Xvfb.
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  Ini->SetQZUserId(u"4711"_s);
  ASSERT_NO_FATAL_FAILURE(Fill());
  // Two clients for the clients window; the installation stays single-client.
  Ini->SetMandantKurzname(1, u"Zentrale"_s);
  // Two client short names exist for the clients window's list.
  Ini->SetMandantKurzname(2, u"Filiale Süd"_s);
  // One data source for the ODBC windows, in files of the test's own.
  const QString odbc = testsupport::TestRoot() + u"/odbc"_s;
  QDir().mkpath(odbc);
  // The driver, an empty system file and a user data source; the child is pointed at them through
  // ODBCSYSINI, ODBCINSTINI and ODBCINI below.
  testsupport::WriteAll(odbc + u"/odbcinst.ini"_s, "[SQLite3]\nDescription=SQLite3 ODBC Driver\n");
  testsupport::WriteAll(odbc + u"/odbc.ini"_s, "");
  testsupport::WriteAll(odbc + u"/user-odbc.ini"_s,
                        "[Adressen]\nDriver=SQLite3\nDatabase=/srv/daten/adressen.db\n");
  // The screenshots go into the build tree and stay there after the test.
  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  // Spanish is given as the number 3; German and English use their named constants.
  for (const auto &[language, tag] :
       {std::pair{kLangGerman, "de"}, std::pair{kLangEnglish, "en"}, std::pair{3, "es"}}) {
    SCOPED_TRACE(tag);
    Ini->SetSprache(language);
    // Screenshots of an earlier run are removed first, so that a window the child never grabbed
    // fails the blank check instead of passing on an old image.
    for (const TWindowCase &c : kWindows)
      QFile::remove(folder + u"/look-"_s + QLatin1String(c.name) + u"-"_s + QLatin1String(tag) +
                    u".png"_s);
    // Each language gets its own Xvfb display and its own child, so no window state carries over
    // between languages.
    TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
    // The child routine "WindowLook" runs on that display with at most 240000 ms to finish.
    const testsupport::TChildRun child =
        testsupport::RunChildOnDisplay(u"WindowLook"_s, xvfb.Display(),
                                       {{QString::fromLatin1(kLookFolder), folder},
                                        {QString::fromLatin1(kLookTag), QLatin1String(tag)},
                                        {QString::fromLatin1(kLookJob), QString::number(Job)},
                                        {u"ODBCSYSINI"_s, odbc},
                                        {u"ODBCINSTINI"_s, u"odbcinst.ini"_s},
                                        {u"ODBCINI"_s, odbc + u"/user-odbc.ini"_s}},
                                       240000);
    // A child that did not finish or failed ends the test here; its output is printed with the
    // exit code.
    ASSERT_TRUE(child.Finished);
    ASSERT_EQ(child.ExitCode, 0) << child.Output.toStdString();
    for (const TWindowCase &c : kWindows) {
      SCOPED_TRACE(c.name);
      // The tab after the name keeps a name from matching the faults of a longer one, such as
      // "wizard-fax" and "wizard-fax-recipients".
      const QString prefix = u"FAULT\t"_s + QLatin1String(c.name) + u"\t"_s;
      QStringList faults;
      for (const QString &line : child.Output.split(u'\n'))
        if (line.startsWith(prefix)) faults << line.mid(prefix.size());
      EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
      QString why;
      // A missing file loads as a null QImage, which NotBlank is expected to reject with its
      // reason in why.
      EXPECT_TRUE(NotBlank(QImage(folder + u"/look-"_s + QLatin1String(c.name) + u"-"_s +
                                  QLatin1String(tag) + u".png"_s),
                           &why))
          << why.toStdString();
    }
  }
}

// Same child protocol as above on a 1280x1024 display, running the maximised routine with no ODBC
// files and only the lists and the import.
TEST_F(WindowLook, ListsAndTheImportAreWholeMaximisedAt1280x1024) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  Ini->SetQZUserId(u"4711"_s);
  ASSERT_NO_FATAL_FAILURE(Fill());
  // Two large groups: 20,000 and 300,000 members with a fax number.
  for (const auto &[title, members] :
       {std::pair{u"Händler"_s, 20000}, std::pair{u"Newsletter"_s, 300000}}) {
    // Each group is inserted first so that its record id can be given to the members' rows.
    TGruppenProvider g(MainData->QZPConnection());
    ASSERT_TRUE(g.InsertNew(title));
    QSqlQuery q(MainData->QZPConnection());
    // The recursive query counts i from 1 up to the member count, giving each row the group's id,
    // a fax number and name ending in i: 20,000 and 300,000 rows.
    ASSERT_TRUE(
        q.exec(u"INSERT INTO QZPKunden (KdGrId, KdFax, KdName) "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
               "SELECT %2, '0221 ' || i, 'Kunde ' || i FROM n"_s.arg(members)
                   .arg(g.RecId())))
        << q.lastError().text().toStdString();
  }
  // The group administration as an older version left its layout: the
  // counts' columns narrow, the title's as designed.
  QDir().mkpath(Ini->GetUserDataDir());
  // A stored layout for the groups list, written before the child starts so the window reads it at
  // opening.
  testsupport::WriteAll(Ini->GetUserDataDir() + u"/Layout.ini"_s,
                        "[Groups]\nColumn1=1,1,150\nColumn2=1,2,24\nColumn3=1,3,20\n"
                        "Column4=1,4,70\nColumn5=1,5,70\nSorting=1,0\n");
  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  for (const auto &[language, tag] :
       {std::pair{kLangGerman, "de"}, std::pair{kLangEnglish, "en"}, std::pair{3, "es"}}) {
    SCOPED_TRACE(tag);
    Ini->SetSprache(language);
    // The display is 1280x1024 at 24-bit depth instead of the helper's default.
    TXvfb xvfb(u"1280x1024x24"_s);
    ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
    const testsupport::TChildRun child =
        testsupport::RunChildOnDisplay(u"WindowLookMaximised"_s, xvfb.Display(),
                                       {{QString::fromLatin1(kLookFolder), folder},
                                        {QString::fromLatin1(kLookTag), QLatin1String(tag)},
                                        {QString::fromLatin1(kLookJob), QString::number(Job)}},
                                       240000);
    ASSERT_TRUE(child.Finished);
    ASSERT_EQ(child.ExitCode, 0) << child.Output.toStdString();
    QStringList faults;
    for (const QString &line : child.Output.split(u'\n'))
      if (line.startsWith(u"FAULT\t"_s)) faults << line.mid(6);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
  }
}

}  // namespace
