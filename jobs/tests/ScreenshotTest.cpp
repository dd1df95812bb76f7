// Screenshots of the main window with jobs in every status, taken on a
// private Xvfb display in German and in English. Each PNG is checked not to
// be blank and kept in the build tree's "screenshots" folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <QPainter>
#include <QPlainTextEdit>

#include "foundation/HistoryCombo.h"
#include "foundation/forms/FormStyle.h"
#include "jobs/fmFaxPage.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmQZPOffice.h"
#include "jobs/fmQZPProtokoll.h"
#include "jobs/fmSmsPage.h"
#include "jobs/fmeAuftraege.h"
#include "jobs/fmeProtokoll.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::NotBlank;
using testsupport::TXvfb;
using testsupport::WaitUntil;

namespace {

// The child: the main window on the display it was given, grabbed from the
// X server once its job list shows all rows.
TEST_CHILD_ROUTINE(OfficeScreenshot) {
  // The look the program applies at start.
  ApplyVisualStyle(*qApp);
  // The main data must start before any window is built; if it does not, the child ends with exit
  // code 2, and the parent's ExitCode check fails with the child's output attached.
  TdmQZPMainData mainData;
  if (!mainData.InitApplication()) return 2;
  // Every message box is answered with OK at once, so no modal dialog can hold the child on a
  // display nobody looks at.
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  TfrmQZPOffice office(nullptr, mainData, {});
  office.show();
  // Seven root nodes are the seven jobs the parent inserted, one for each status from 0 to 6.
  // Waiting up to 30 s for that count makes sure the list is filled before the grab; otherwise the
  // child exits with 3.
  if (!WaitUntil(
          [&] {
            return office.isVisible() &&
                   office.FFrameAuftraege->vstStringTree->RootNodeCount() == 7;
          },
          30000))
    return 3;
  // Let the window manager-less server map and paint it.
  bool painted = false;
  // The single-shot timer sets the flag after 500 ms, and WaitUntil polls until then, which gives
  // the server time to paint. WaitUntil's result is not checked, so the grab follows either way.
  QTimer::singleShot(500, [&] { painted = true; });
  WaitUntil([&] { return painted; }, 5000);
  // Window id 0 is the root window, so the picture covers the whole Xvfb screen with the office
  // window where the ini placed it.
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  // The exit code is 0 only if the PNG is written to the path the parent passed in
  // MEROWIN_SCREENSHOT; a failed save gives 4.
  return shot.save(qEnvironmentVariable("MEROWIN_SCREENSHOT")) ? 0 : 4;
}

// The child: the journal window of the job MEROWIN_JOURNAL_JOB, grabbed
// once its list shows every row of the fixture.
TEST_CHILD_ROUTINE(JournalScreenshot) {
  // The look the program applies at start.
  ApplyVisualStyle(*qApp);
  TdmQZPMainData mainData;
  if (!mainData.InitApplication()) return 2;
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  // The language comes from the ini, so the German or English choice that the parent wrote with
  // SetSprache before starting the child reaches the journal form.
  CurrentLanguage = mainData.IniFile()->GetSprache();
  // The job is given by its record id, read from the environment as an integer; the parent sets it
  // to the RecId of the job it inserted.
  TfrmDispProtokoll form(nullptr, mainData.IniFile(),
                         qEnvironmentVariableIntValue("MEROWIN_JOURNAL_JOB"));
  form.FormShow();
  form.show();
  // Eight root nodes are the rows the journal fixture yields, so the grab waits for the loaded
  // list, and exits with 3 after 30 s without it.
  if (!WaitUntil(
          [&] { return form.isVisible() && form.Frame()->vstStringTree->RootNodeCount() == 8; },
          30000))
    return 3;
  bool painted = false;
  QTimer::singleShot(500, [&] { painted = true; });
  WaitUntil([&] { return painted; }, 5000);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  return shot.save(qEnvironmentVariable("MEROWIN_SCREENSHOT")) ? 0 : 4;
}

// The child: the fax page with a few pages and the SMS page with a text,
// each grabbed once painted.
TEST_CHILD_ROUTINE(NewJobPagesScreenshot) {
  // The look the program applies at start.
  ApplyVisualStyle(*qApp);
  TdmQZPMainData mainData;
  if (!mainData.InitApplication()) return 2;
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  RegisterFaxPage();
  RegisterSmsPage();
  // Here MEROWIN_SCREENSHOT is a base path without an extension; each page appends its own
  // "-fax.png" or "-sms.png" to it.
  const QString base = qEnvironmentVariable("MEROWIN_SCREENSHOT");
  // The widget is moved to the screen origin, so a grab of the root window from (0,0) with the
  // frame's width and height covers exactly the widget. The lambda waits 800 ms for painting and
  // returns whether the save worked.
  auto grab = [](QWidget &w, const QString &file) {
    w.move(0, 0);
    w.show();
    bool painted = false;
    QTimer::singleShot(800, [&] { painted = true; });
    WaitUntil([&] { return painted; }, 5000);
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, 0, 0, w.frameGeometry().width(), w.frameGeometry().height())
        .save(file);
  };
  {
    // Kind 0 builds the wizard that holds the fax page, which findChild looks up below; if the
    // page is missing, the child exits with 3.
    TfrmNewJob fax(nullptr, mainData.IniFile(), mainData.QZPConnection(), 0, {});
    fax.resize(900, 620);
    fax.show();
    fax.FFaxForceBW = false;
    auto *page = fax.findChild<TframeFaxbox *>();
    if (!page) return 3;
    for (int i = 0; i < 6; ++i) {
      QImage picture(1000, 1400, QImage::Format_RGB32);
      picture.fill(Qt::white);
      QPainter p(&picture);
      p.setFont(QFont(u"Liberation Sans"_s, 60));
      p.drawText(QRect(80, 80, 840, 300), Qt::AlignLeft, u"Seite %1"_s.arg(i + 1));
      for (int line = 0; line < 14; ++line)
        p.fillRect(QRect(80, 400 + line * 60, 600 + (line * 37 + i * 53) % 240, 18),
                   i == 2 ? QColor(30, 60, 200) : Qt::black);
      // The painter is ended before the image is handed to the page, so the drawing is complete
      // when the page takes it.
      p.end();
      page->AddPageBitmap(picture);
    }
    page->SelectPageThumbnail(1);
    if (!grab(fax, base + u"-fax.png"_s)) return 4;
  }
  {
    // Kind 1 gives the wizard with the SMS page; exit codes 5 and 6 tell this step apart from the
    // fax step's 3 and 4.
    TfrmNewJob sms(nullptr, mainData.IniFile(), mainData.QZPConnection(), 1, {});
    sms.resize(900, 620);
    sms.show();
    auto *page = sms.findChild<TframeSMS *>();
    if (!page) return 5;
    // The text holds an umlaut and a euro sign, so the picture shows characters beyond ASCII in
    // the memo.
    page->mmSMS->setPlainText(
        u"Sehr geehrte Kundin, sehr geehrter Kunde,\nIhr Termin am 14.12. um 10:00 Uhr ist "
        u"best\u00E4tigt. Preis: 25 \u20AC\nIhr Praxisteam"_s);
    page->hcbSMSAbsender->setEditText(u"Praxis"_s);
    if (!grab(sms, base + u"-sms.png"_s)) return 6;
  }
  // Reaching this line means both PNGs were saved.
  return 0;
}

// Fixture for the screenshot tests. It inherits the database and ini from MainDataFixture.
// ShootInGermanAndEnglish runs one child routine on its own Xvfb for each language and checks the
// PNG it leaves behind.
class Screenshots : public jobstest::MainDataFixture {
 protected:
  // The child routine's picture, on a fresh display each time, in German
  // and in English: kept as <name>-de.png and <name>-en.png in the build
  // tree's "screenshots" folder and checked not to be blank.
  void ShootInGermanAndEnglish(const QString &routine, const QString &name,
                               QHash<QString, QString> extra) {
    // MEROWIN_BUILD_DIR is a string literal given at compile time, joined with "/screenshots" by
    // literal concatenation.
    const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    // The same steps run for each language: write the language to the ini the child reads, start a
    // new Xvfb, and run the child for at most 90 s.
    for (const auto &[language, tag] :
         {std::pair{kLangGerman, "de"}, std::pair{kLangEnglish, "en"}}) {
      SCOPED_TRACE(tag);
      Ini->SetSprache(language);
      // A new server for each language keeps the German picture from leaving anything on the
      // English display; an empty Display() means the server did not start.
      TXvfb xvfb;
      ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
      const QString png = folder + u"/"_s + name + u"-"_s + QLatin1String(tag) + u".png"_s;
      // An old PNG is removed first, so a file left by an earlier run cannot pass the blank check
      // after a failed child.
      QFile::remove(png);
      // extra is taken by value, so this insert replaces the path of the previous language without
      // changing the caller's map.
      extra.insert(u"MEROWIN_SCREENSHOT"_s, png);
      const testsupport::TChildRun child =
          testsupport::RunChildOnDisplay(routine, xvfb.Display(), extra, 90000);
      // Finished is false when the child did not end within the time limit; a non-zero exit code
      // prints the child's output.
      ASSERT_TRUE(child.Finished);
      ASSERT_EQ(child.ExitCode, 0) << child.Output.toStdString();
      QString why;
      // EXPECT rather than ASSERT, so a blank German picture still lets the English one be taken
      // and checked.
      EXPECT_TRUE(NotBlank(QImage(png), &why)) << why.toStdString();
    }
  }
};

TEST_F(Screenshots, MainWindowWithJobsInEveryStatusInGermanAndEnglish) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  Ini->SetQZUserId(u"4711"_s);
  // The window where a user left it.
  Ini->SetWindowRect(u"Jobcenter"_s, TRect{60, 40, 60 + 1160, 40 + 700});
  TAuftragProvider p(MainData->QZPConnection());
  const QDateTime start(QDate(2026, 12, 1), QTime(9, 15));
  const char *names[] = {
      "Newsletter Dezember",  "Terminerinnerung", "Preisliste 2027",     "Umfrage",
      "Rundschreiben Januar", "Mahnung",          "Einladung Sommerfest"};
  // One job for each status from 0 to 6. For example, status 3 gets number 4711003, "01121003",
  // "Umfrage" and a start three days after the first. Status 6 gets an empty number, and only
  // statuses 0, 2 and 5 get a second time one day after their start. The other fields grow with
  // the status so the rows differ.
  for (int status = 0; status <= 6; ++status)
    ASSERT_TRUE(p.Insert(
        status == 6 ? QString() : QString::number(4711000 + status), u"0112%1"_s.arg(1000 + status),
        start.addDays(status), QString::fromUtf8(names[status]),
        status == 0 || status == 2 || status == 5 ? start.addDays(status + 1) : QDateTime(),
        status + 1, 120 + status, 20480 + status * 512, status, 100 + status, status % 3));
  ShootInGermanAndEnglish(u"OfficeScreenshot"_s, u"main-window"_s, {});
}

TEST_F(Screenshots, JournalWindowOnAFixtureInGermanAndEnglish) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  // A 900x560 journal window at (40,30).
  Ini->SetWindowRect(u"Protocol"_s, TRect{40, 30, 40 + 900, 30 + 560});
  TEmpfaengerProvider recipients(MainData->QZPConnection());
  TEmpfaengerProvider::TTexts texts;
  // 0x2B = 43 recipients in list 1. Texts 6 and 7 are "N1".."N41" with "Hans" for the first 41,
  // then "Muster"/"Erika" for the 42nd and "Beispiel"/"Hans" for the 43rd.
  for (int i = 1; i <= 0x2B; ++i) {
    texts[6] = i == 0x2A ? u"Muster"_s : i == 0x2B ? u"Beispiel"_s : u"N%1"_s.arg(i);
    texts[7] = i == 0x2A ? u"Erika"_s : u"Hans"_s;
    ASSERT_TRUE(recipients.Insert(1, texts));
  }
  TAuftragProvider p(MainData->QZPConnection());
  ASSERT_TRUE(p.Insert(u"4711042"_s, u"J0001042"_s, QDateTime(QDate(2026, 12, 13), QTime(9, 30)),
                       u"Newsletter Dezember"_s, QDateTime(QDate(2026, 12, 13), QTime(9, 35)), 2, 8,
                       20480, 0, 4, 0));
  // RecId is the id of the job just inserted; the child receives it as MEROWIN_JOURNAL_JOB.
  const int job = p.RecId();
  QDir().mkpath(Ini->GetProtVerz());
  // The fixture journal is copied into the protocol folder under "J0001042.spr", matching the
  // second field of the inserted job.
  ASSERT_TRUE(
      QFile::copy(TEST_DATA(u"journal-window.spr"_s), Ini->GetProtVerz() + u"/J0001042.spr"_s));
  ShootInGermanAndEnglish(u"JournalScreenshot"_s, u"journal-window"_s,
                          {{u"MEROWIN_JOURNAL_JOB"_s, QString::number(job)}});
}

// One child run takes both wizard pages in German only, so the result is new-job-fax.png and
// new-job-sms.png rather than a pair per language.
TEST_F(Screenshots, FaxAndSmsPagesOfTheWizard) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  Ini->SetSprache(kLangGerman);
  QDir().mkpath(Ini->GetAufVerz());
  QDir().mkpath(Ini->GetProtVerz());
  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString base = folder + u"/new-job"_s;
  // Both old files are removed first, so each of them must be written again by this run.
  for (const QString &suffix : {u"-fax.png"_s, u"-sms.png"_s}) QFile::remove(base + suffix);
  TXvfb xvfb;
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  const testsupport::TChildRun child = testsupport::RunChildOnDisplay(
      u"NewJobPagesScreenshot"_s, xvfb.Display(), {{u"MEROWIN_SCREENSHOT"_s, base}}, 90000);
  ASSERT_TRUE(child.Finished);
  ASSERT_EQ(child.ExitCode, 0) << child.Output.toStdString();
  // Each picture is checked on its own, with its suffix in the trace.
  for (const QString &suffix : {u"-fax.png"_s, u"-sms.png"_s}) {
    SCOPED_TRACE(suffix.toStdString());
    QString why;
    EXPECT_TRUE(NotBlank(QImage(base + suffix), &why)) << why.toStdString();
  }
}

}  // namespace
