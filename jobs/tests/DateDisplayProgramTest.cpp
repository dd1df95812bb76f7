// Dates in the built program's lists, as a user sees them around a change of
// the interface language: merowin on a private X server with the system
// locale of the case (LANG, or none at all), a job with its start and send
// times and its journal. The job list, the address book's lists, the
// journal window and the send-time page of the e-mail wizard are read before
// the interface language is changed in the settings, right after it, and
// after the program was closed and started again. Right after the change
// every one of them shows what it shows after the new start, and every date
// and time in them follows the system locale (the regional settings), never
// the interface language.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>

#include <ostream>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "jobs/tests/WizardProgramFixture.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::TProgramDriver;
using testsupport::TWidgetInfo;

namespace {

// The time a case may take, well inside CTest's five minutes.
constexpr int kDatesCaseMs = 240000;

struct TDateCase {
  const char *Name;
  const char *Lang;            // LANG for the program; nullptr: no locale variable at all
  int From, To;                // the interface language before and after the change
  const char *Time = nullptr;  // LC_TIME where dates follow another locale
};

const TDateCase kDateCases[] = {
    {"EnglishSystemToGerman", "en_US.UTF-8", kLangEnglish, kLangGerman},
    {"EnglishSystemToSpanish", "en_US.UTF-8", kLangGerman, kLangSpanish},
    {"GermanSystemToEnglish", "de_DE.UTF-8", kLangGerman, kLangEnglish},
    {"GermanSystemToSpanish", "de_DE.UTF-8", kLangEnglish, kLangSpanish},
    {"SpanishSystemToGerman", "es_ES.UTF-8", kLangEnglish, kLangGerman},
    {"CSystemToGerman", "C", kLangEnglish, kLangGerman},
    {"NoLocaleToGerman", nullptr, kLangEnglish, kLangGerman},
    {"NoLocaleToEnglish", nullptr, kLangGerman, kLangEnglish},
    {"GermanSystemEnglishTimesToSpanish", "de_DE.UTF-8", kLangGerman, kLangSpanish, "en_US.UTF-8"},
};

void PrintTo(const TDateCase &c, std::ostream *os) {
  *os << c.Name;
}

// The locale variables a program reads, all taken out of the test's
// environment for the case and put back afterwards.
const char *const kDatesLocaleVariables[] = {"LANG",       "LANGUAGE",   "LC_ALL",
                                             "LC_TIME",    "LC_NUMERIC", "LC_MESSAGES",
                                             "LC_COLLATE", "LC_CTYPE",   "LC_MONETARY"};

// The job shown in the lists: started and sent on these local times.
const QDateTime kDatesStart(QDate(2026, 12, 14), QTime(19, 15));
const QDateTime kDatesSent(QDate(2026, 12, 14), QTime(19, 20));
const QString kDatesJobId = u"14121915"_s;
// Its journal as the provider writes it: the send times in the journal's
// own fixed form, the fields of a line apart by NUL characters.
constexpr char kDatesJournalText[] =
    "+49 30 1234567\0"
    "0000002A\0"
    "OK: 030 1234567\0"
    "x\0"
    "14.12.26\0"
    "19:20:05\0"
    "42\r\n"
    "+49 40 7654321\0"
    "0000002B\0"
    "* Busy *\0"
    "x\0"
    "14.12.26\0"
    "19:21:40\0"
    "0\r\n";
const QByteArray kDatesJournal(kDatesJournalText, sizeof kDatesJournalText - 1);

const TLangText kDatesJobsCaption = {u"Aufträge"_s, u"Jobs"_s, u"Tareas"_s};
const TLangText kDatesRecipientsCaption = {u"Empfänger"_s, u"Recipients"_s, u"Destinatarios"_s};

class DateDisplayProgram : public jobstest::WizardProgramFixture,
                           public testing::WithParamInterface<TDateCase> {
 protected:
  DateDisplayProgram() { Case = QDeadlineTimer(kDatesCaseMs); }

  void SetUp() override {
    for (const char *name : kDatesLocaleVariables) {
      if (qEnvironmentVariableIsSet(name)) Saved.insert(name, qgetenv(name));
      qunsetenv(name);
    }
    if (GetParam().Lang) qputenv("LANG", GetParam().Lang);
    if (GetParam().Time) qputenv("LC_TIME", GetParam().Time);
    WizardProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TAuftragProvider jobs(MainData->QZPConnection());
    ASSERT_TRUE(jobs.Insert(u"4711000"_s, kDatesJobId, kDatesStart, u"Rundschreiben"_s, kDatesSent,
                            2, 2, 1234, 0, 2, 1));
    testsupport::WriteAll(Ini->GetProtVerz() + u'/' + kDatesJobId + u".spr"_s, kDatesJournal);
    Ini->SetSprache(GetParam().From);
    const QStringList senders{u"absender@example.org"_s};
    Ini->SetHistMailTx(&senders, senders.first());
  }
  void TearDown() override {
    WizardProgramFixture::TearDown();
    for (const char *name : kDatesLocaleVariables) qunsetenv(name);
    for (auto it = Saved.cbegin(); it != Saved.cend(); ++it) qputenv(it.key(), it.value());
  }

  // The regional settings the program's dates follow: the locale of
  // LC_TIME, else of LANG, the C locale without either.
  QLocale Regional() const {
    const char *name = GetParam().Time ? GetParam().Time : GetParam().Lang;
    return name ? QLocale(QString::fromLatin1(name)) : QLocale::c();
  }
  QString ListDate(const QDateTime &dt) const {
    const QLocale l = Regional();
    return l.toString(dt.date(), QLocale::ShortFormat) + u' ' +
           l.toString(dt.time(), QLocale::ShortFormat);
  }

  // The rows of every list in the window (by its objectName), each list
  // under its own name.
  QMap<QString, QStringList> ListsOf(const QString &window) {
    QMap<QString, QStringList> lists;
    for (const TWidgetInfo &w : Driver->Widgets())
      if (w.Window == window && !w.Rows.isEmpty()) lists.insert(w.Name, w.Rows);
    return lists;
  }
  static QString Text(const QMap<QString, QStringList> &lists) {
    QString out;
    for (auto it = lists.cbegin(); it != lists.cend(); ++it)
      out += it.key() + u": "_s + it.value().join(u" | "_s) + u'\n';
    return out;
  }

  // The main window in the language, with the job's row in its list.
  void AwaitMainWindow(int language) {
    ASSERT_TRUE(
        Wait(u"the main window"_s,
             [&] { return !Driver->WindowLog().filter(u"show TfrmQZPOffice "_s).isEmpty(); }))
        << Windows() << Driver->Output().toStdString();
    ShowJobs(language);
  }
  void ShowJobs(int language) {
    ASSERT_TRUE(ClickOn(u"mbAuftraege"_s)) << Dump();
    const QString caption = LangStrIdx(kDatesJobsCaption, language);
    ASSERT_TRUE(Wait(u"the job list in \""_s + caption + u'"', [&] {
      const auto context = Driver->Find(u"lblContext"_s);
      return context && context->Text == caption &&
             !ListsOf(u"frmQZPOffice"_s)
                  .value(u"vstStringTree"_s)
                  .filter(u"Rundschreiben"_s)
                  .isEmpty();
    })) << Dump();
  }

  // What every list shows now: the job list, the address book's lists, the
  // journal and the e-mail wizard's send-time page, each read once settled.
  QMap<QString, QStringList> Read(int language) {
    QMap<QString, QStringList> all;
    const auto add = [&](const QString &prefix, const QMap<QString, QStringList> &lists) {
      for (auto it = lists.cbegin(); it != lists.cend(); ++it)
        all.insert(prefix + it.key(), it.value());
    };
    ShowJobs(language);
    if (HasFatalFailure()) return all;
    add(u"jobs."_s, ListsOf(u"frmQZPOffice"_s));

    // The address book in the main window.
    if (!ClickOn(u"mbEmpfaenger"_s)) {
      ADD_FAILURE() << Dump();
      return all;
    }
    Wait(u"the address book's lists"_s, [&] {
      const auto context = Driver->Find(u"lblContext"_s);
      return context && context->Text == LangStrIdx(kDatesRecipientsCaption, language) &&
             Text(ListsOf(u"frmQZPOffice"_s)).contains(u"anna@example.org"_s);
    });
    if (HasFailure()) ADD_FAILURE() << Text(ListsOf(u"frmQZPOffice"_s)).toStdString() << Dump();
    add(u"recipients."_s, ListsOf(u"frmQZPOffice"_s));

    // The journal: the job's row chosen and opened with Enter.
    ShowJobs(language);
    if (HasFatalFailure()) return all;
    const auto list = Driver->Find(u"vstStringTree"_s);
    if (!list) {
      ADD_FAILURE() << Dump();
      return all;
    }
    TWidgetInfo row;
    row.Rect = QRect(list->Rect.left() + list->Rect.width() / 4, list->Rect.top() + 26, 1, 1);
    if (!Driver->Click(row) || !Driver->Key(u"Return"_s)) ADD_FAILURE() << "no click on the job";
    if (Wait(u"the journal's two lines"_s, [&] {
          return ListsOf(u"frmDispProtokoll"_s).value(u"vstStringTree"_s).size() == 2;
        })) {
      add(u"journal."_s, ListsOf(u"frmDispProtokoll"_s));
      Driver->Key(u"Escape"_s);
      Wait(u"the journal to close"_s, [&] { return !Driver->Find(u"frmDispProtokoll"_s); });
    } else {
      ADD_FAILURE() << Dump();
    }

    // The e-mail wizard's send-time page: a subject and a line typed, the
    // group ticked.
    if (!ClickOn(u"mbeMailVersand"_s) || !HasFocus(u"edMailBetreff"_s) ||
        !Driver->Type(u"Angebot"_s) || !Choose(u"rbMailPlainText"_s) || !ClickOn(u"mmTextBody"_s) ||
        !HasFocus(u"mmTextBody"_s) || !Driver->Type(u"Hallo"_s) || !ClickOn(u"btnWeiter"_s) ||
        !HasFocus(u"vtGruppen"_s)) {
      ADD_FAILURE() << "the e-mail page: " << Dump();
      return all;
    }
    const auto tree = Driver->Find(u"vtGruppen"_s);
    if (!tree || !Driver->Click(At(tree->Rect.left() + 80, tree->Rect.top() + 24)) ||
        !ClickOn(u"btnWeiter"_s) || !Await(u"tsSendeTermin"_s)) {
      ADD_FAILURE() << "the recipients page: " << Dump();
      return all;
    }
    Wait(u"the send-time page's date"_s, [&] {
      const auto date = Driver->Find(u"edDate"_s);
      return date && !date->Text.isEmpty();
    });
    // The start proposed follows the clock: the fixed form of its date and
    // time is compared, and whether the calendar names its month and the
    // days of the week by the regional settings.
    static const QRegularExpression digit(u"[0-9]"_s);
    QStringList page;
    QDate shown;
    QString month, days;
    for (const TWidgetInfo &w : Driver->Widgets()) {
      if (w.Window != u"frmNewJob"_s) continue;
      if (w.Name == u"edDate"_s || w.Name == u"edTime"_s)
        page << w.Name + u'=' + QString(w.Text).replace(digit, u"9"_s);
      if (w.Name == u"edDate"_s) shown = QDate::fromString(w.Text, u"dd.MM.yyyy"_s);
      if (w.Name == u"qt_calendar_monthbutton"_s) month = w.Text;
      if (w.Name == u"qt_calendar_calendarview"_s && !w.Rows.isEmpty())
        days = w.Rows.first().simplified();
    }
    const QLocale regional = Regional();
    QStringList regionalDays;
    for (int d = 1; d <= 7; ++d) regionalDays << regional.dayName(d, QLocale::ShortFormat);
    const QString expectedMonth = regional.standaloneMonthName(shown.month(), QLocale::LongFormat);
    page << (month == expectedMonth ? u"month=regional"_s
                                    : u"month=\"%1\", not \"%2\""_s.arg(month, expectedMonth));
    page << (days == regionalDays.join(u' ')
                 ? u"days=regional"_s
                 : u"days=\"%1\", not \"%2\""_s.arg(days, regionalDays.join(u' ')));
    all.insert(u"sendtime.page"_s, page);
    std::optional<TWidgetInfo> cancel;
    for (const TWidgetInfo &w : Driver->Widgets())
      if (w.Window == u"frmNewJob"_s && w.Name == u"btnCancel"_s) cancel = w;
    if (cancel && Driver->Click(*cancel) && Wait(u"the question whether to drop the job"_s, [&] {
          const auto yes = Driver->Find(u"btnMB2"_s);
          return yes && yes->Focus && yes->ActiveWindow;
        }))
      Driver->Key(u"Return"_s);
    else
      ADD_FAILURE() << Dump();
    Wait(u"the wizard to close"_s, [&] { return WindowClosed(u"TfrmNewJob"_s, 1000); });
    return all;
  }

  // The dates of the job list and the journal follow the regional settings.
  void ExpectRegionalDates(const QMap<QString, QStringList> &lists, const char *when) {
    SCOPED_TRACE(when);
    const QString jobs = lists.value(u"jobs.vstStringTree"_s).join(u'\n');
    EXPECT_TRUE(jobs.contains(u'\t' + ListDate(kDatesStart) + u'\t'))
        << "start " << ListDate(kDatesStart).toStdString() << " not in " << jobs.toStdString();
    EXPECT_TRUE(jobs.contains(u'\t' + ListDate(kDatesSent) + u'\t'))
        << "sent " << ListDate(kDatesSent).toStdString() << " not in " << jobs.toStdString();
    EXPECT_EQ(lists.value(u"sendtime.page"_s).join(u", "_s).toStdString(),
              "edDate=99.99.9999, edTime=99:99, month=regional, days=regional");
    const QString journal = lists.value(u"journal.vstStringTree"_s).join(u'\n');
    const QDateTime line(QDate(2026, 12, 14), QTime(19, 20, 5));
    EXPECT_TRUE(journal.contains(ListDate(line)))
        << ListDate(line).toStdString() << " not in " << journal.toStdString();
  }

  // Changes the interface language in the settings, as a user does.
  void SwitchLanguage(int language) {
    ASSERT_TRUE(ClickOn(u"mbSetup"_s)) << Dump();
    ASSERT_TRUE(Wait(u"the settings"_s, [&] { return bool(Driver->Find(u"mblangGerman"_s)); }));
    const QString button = language == kLangGerman    ? u"mblangGerman"_s
                           : language == kLangSpanish ? u"mblangSpanish"_s
                                                      : u"mblangEnglish"_s;
    ASSERT_TRUE(ClickOn(button)) << Dump();
    ASSERT_TRUE(ClickOn(u"btnSaveAndExit"_s)) << Dump();
    ASSERT_TRUE(Wait(u"the settings to close"_s, [&] {
      return WindowClosed(u"TfrmSetup"_s, 1000);
    })) << Windows();
  }

  bool Close() {
    if (!ClickOn(u"btnCancel"_s)) {
      ADD_FAILURE() << "no close button: " << Dump();
      return false;
    }
    return Wait(
        u"the program to end after its main window closed"_s,
        [&] { return Driver->Process().state() == QProcess::NotRunning; }, 60000);
  }

  QMap<QByteArray, QByteArray> Saved;
};

TEST_P(DateDisplayProgram, ListsShowAfterALanguageChangeWhatTheyShowAfterANewStart) {
  const TDateCase &c = GetParam();
  Case = QDeadlineTimer(kDatesCaseMs);
  Driver = std::make_unique<TProgramDriver>();
  ASSERT_TRUE(Driver->Start({}, Extra));
  AwaitMainWindow(c.From);
  ASSERT_FALSE(HasFatalFailure());
  const QMap<QString, QStringList> before = Read(c.From);
  ASSERT_FALSE(HasFatalFailure());
  ExpectRegionalDates(before, "before the change");

  SwitchLanguage(c.To);
  ASSERT_FALSE(HasFatalFailure());
  const QMap<QString, QStringList> switched = Read(c.To);
  ASSERT_FALSE(HasFatalFailure());
  ExpectRegionalDates(switched, "right after the change");

  ASSERT_TRUE(Close());
  ASSERT_TRUE(Driver->Start({}, Extra));
  AwaitMainWindow(c.To);
  ASSERT_FALSE(HasFatalFailure());
  const QMap<QString, QStringList> restarted = Read(c.To);
  ASSERT_FALSE(HasFatalFailure());
  ExpectRegionalDates(restarted, "after a new start");

  EXPECT_EQ(Text(switched).toStdString(), Text(restarted).toStdString())
      << "before the change:\n"
      << Text(before).toStdString();
  EXPECT_TRUE(Driver->End()) << Driver->Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Locales, DateDisplayProgram, testing::ValuesIn(kDateCases),
                         [](const testing::TestParamInfo<TDateCase> &info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
