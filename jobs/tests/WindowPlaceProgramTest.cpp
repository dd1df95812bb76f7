// Where the built program's windows open, as the X server shows them: the
// main window, the three new-job wizards, the settings, the recipient editor
// and the import window, each opened from the main window in German,
// English and Spanish, on screens of 1024x768, 1280x1024 and 1920x1080, under
// real window managers (openbox, fluxbox, icewm, xfwm4, metacity) and without
// one. Each must open whole in the window manager's work area (beside its
// panel), title bar included, with its frame in the middle of it, once its
// size and frame have settled; it must go to the screen with the size it
// keeps, and never smaller than its contents need. The main window comes
// back where it was left, under every one of them, and keeps the size its
// user gave it through a day's work; so does every window whose place is
// stored, which comes back at the size it was left with.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <ostream>

#include "core/db/TableProviders.h"
#include "core/uQZPTrans.h"
#include "foundation/Language.h"
#include "imaging/tiff/TIFFImage.h"
#include "jobs/fmFaxPage.h"
#include "jobs/tests/WizardProgramFixture.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::TProgramDriver;
using testsupport::TScreenSetup;
using testsupport::TWindowManager;
using testsupport::TWindowPlace;
using testsupport::WaitUntil;

namespace {

// How far a frame may lie from the middle (rounding, odd sizes).
constexpr int kTolerance = 3;
// The time a case may take: well inside CTest's five minutes, so that a
// case that cannot finish fails with what it waited for.
constexpr int kCaseMs = 200000;

// The windows a case opens.
enum TWindow { wFax, wSms, wMail, wSettings, wRecipient, wImport };

struct TPlaceCase {
  const char *Name;
  int Language;
  QSize Screen;
  TWindowManager Manager;
  QList<TWindow> Windows;
};

const QList<TWindow> kAll{wFax, wSms, wMail, wSettings, wRecipient, wImport};
constexpr QSize k1024{1024, 768}, k1280{1280, 1024}, k1920{1920, 1080};
constexpr auto kNone = TWindowManager::None;
constexpr auto kOpenbox = TWindowManager::Openbox;
constexpr auto kFluxbox = TWindowManager::Fluxbox;
constexpr auto kIceWM = TWindowManager::IceWM;
constexpr auto kXfwm4 = TWindowManager::Xfwm4;
constexpr auto kMetacity = TWindowManager::Metacity;

// Every window in every language on the smallest screen under openbox; under
// every other window manager (and none) every language on that screen with
// the import window and two others each, so that each manager sees every
// window; every screen size under fluxbox (with its toolbar); and a smaller
// cross of the other screens with openbox and without a window manager.
const TPlaceCase kCases[] = {
    {"German1024Wm", kLangGerman, k1024, kOpenbox, kAll},
    {"English1024Wm", kLangEnglish, k1024, kOpenbox, kAll},
    {"Spanish1024Wm", kLangSpanish, k1024, kOpenbox, kAll},
    {"Spanish1024", kLangSpanish, k1024, kNone, {wSms, wMail, wImport}},
    {"English1280Wm", kLangEnglish, k1280, kOpenbox, {wSms, wImport, wRecipient}},
    {"English1280", kLangEnglish, k1280, kNone, {wFax, wImport, wSettings}},
    {"German1920Wm", kLangGerman, k1920, kOpenbox, {wFax, wSettings, wImport}},
    {"Spanish1920", kLangSpanish, k1920, kNone, {wMail, wRecipient}},
    {"German1024", kLangGerman, k1024, kNone, {wImport, wFax, wSettings}},
    {"English1024", kLangEnglish, k1024, kNone, {wImport, wRecipient}},
    {"German1024Fluxbox", kLangGerman, k1024, kFluxbox, {wImport, wFax, wSms}},
    {"English1024Fluxbox", kLangEnglish, k1024, kFluxbox, {wImport, wMail, wSettings}},
    {"Spanish1024Fluxbox", kLangSpanish, k1024, kFluxbox, {wImport, wRecipient, wMail}},
    {"German1024IceWM", kLangGerman, k1024, kIceWM, {wImport, wMail, wSettings}},
    {"English1024IceWM", kLangEnglish, k1024, kIceWM, {wImport, wRecipient, wFax}},
    {"Spanish1024IceWM", kLangSpanish, k1024, kIceWM, {wImport, wFax, wSms}},
    {"German1024Xfwm4", kLangGerman, k1024, kXfwm4, {wImport, wRecipient, wMail}},
    {"English1024Xfwm4", kLangEnglish, k1024, kXfwm4, {wImport, wFax, wSms}},
    {"Spanish1024Xfwm4", kLangSpanish, k1024, kXfwm4, {wImport, wMail, wSettings}},
    {"German1024Metacity", kLangGerman, k1024, kMetacity, {wImport, wFax, wSms}},
    {"English1024Metacity", kLangEnglish, k1024, kMetacity, {wImport, wMail, wSettings}},
    {"Spanish1024Metacity", kLangSpanish, k1024, kMetacity, {wImport, wRecipient, wMail}},
    {"English1280Fluxbox", kLangEnglish, k1280, kFluxbox, {wImport, wFax, wSettings}},
    {"German1920Fluxbox", kLangGerman, k1920, kFluxbox, {wImport, wMail}},
    {"English1920Fluxbox", kLangEnglish, k1920, kFluxbox, {wImport, wRecipient}},
    {"Spanish1920Fluxbox", kLangSpanish, k1920, kFluxbox, {wImport, wSms}},
    {"English1920IceWM", kLangEnglish, k1920, kIceWM, {wImport, wSettings}},
};

// The case by its name in the test's output.
void PrintTo(const TPlaceCase &c, std::ostream *os) { *os << c.Name; }

QString Describe(const TWindowPlace &place) {
  const QRect f = place.FrameRect(), c = place.Client;
  return u"frame %1,%2 %3x%4, window %5,%6 %7x%8; %9"_s.arg(f.x())
      .arg(f.y())
      .arg(f.width())
      .arg(f.height())
      .arg(c.x())
      .arg(c.y())
      .arg(c.width())
      .arg(c.height())
      .arg(place.SizeHints.simplified());
}

QString SizeText(const QSize &size) { return u"%1x%2"_s.arg(size.width()).arg(size.height()); }

// Why the window is not whole and in the middle of the work area; empty
// when it is. A frame taller than the area keeps its title bar on it.
QString Misplaced(const TWindowPlace &place, const QRect &area) {
  const QRect frame = place.FrameRect();
  QStringList faults;
  if (!area.contains(frame)) faults << u"not whole in the work area"_s;
  const int left = area.left() + std::max(0, (area.width() - frame.width()) / 2);
  const int top = area.top() + std::max(0, (area.height() - frame.height()) / 2);
  if (std::abs(frame.left() - left) > kTolerance) faults << u"not centred across"_s;
  if (std::abs(frame.top() - top) > kTolerance) faults << u"not centred down"_s;
  if (!place.MinimumSize.isEmpty() &&
      (place.Client.width() < place.MinimumSize.width() ||
       place.Client.height() < place.MinimumSize.height()))
    faults << u"smaller than its contents need (%1)"_s.arg(SizeText(place.MinimumSize));
  return faults.join(u", "_s);
}

// The driven program under a window manager on a screen of that size, with
// waits bounded by the case's own time.
class ProgramOnScreen : public jobstest::WizardProgramFixture {
 protected:
  ProgramOnScreen() { Case = QDeadlineTimer(kCaseMs); }

  bool StartScreen(const QSize &screen, TWindowManager manager, int language) {
    QString why;
    if (!TProgramDriver::WindowManagerAvailable(manager, &why)) {
      Skip = why;
      return false;
    }
    Ini->SetSprache(language);
    Case = QDeadlineTimer(kCaseMs);
    Driver = std::make_unique<TProgramDriver>(TScreenSetup{screen, manager});
    EXPECT_TRUE(Driver->ScreenFailure().isEmpty()) << Driver->ScreenFailure().toStdString();
    return Driver->ScreenFailure().isEmpty();
  }

  // The X window of the shown window of that class.
  quint64 XWindowOf(const QString &className) {
    for (const testsupport::TWidgetInfo &w : Driver->Widgets())
      if (w.Class == className && w.XWindow) return w.XWindow;
    return 0;
  }

  // The window's place once its frame has stayed where it is for a second.
  std::optional<TWindowPlace> SteadyPlace(const QString &className) {
    std::optional<TWindowPlace> last;
    QElapsedTimer still;
    still.start();
    const bool steady = Wait(className + u" to stay in one place for a second"_s, [&] {
      const std::optional<TWindowPlace> now = Driver->WindowPlace(XWindowOf(className));
      if (!now || !last || now->FrameRect() != last->FrameRect()) still.restart();
      last = now;
      return last && still.elapsed() >= 1000;
    });
    if (!steady) {
      ADD_FAILURE() << className.toStdString() << " last seen at "
                    << (last ? Describe(*last) : u"nowhere"_s).toStdString();
      return std::nullopt;
    }
    return last;
  }

  QString Skip;
};

class WindowPlaceProgram : public ProgramOnScreen, public testing::WithParamInterface<TPlaceCase> {
 protected:
  void SetUp() override {
    WizardProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!StartScreen(GetParam().Screen, GetParam().Manager, GetParam().Language)) {
      if (!Skip.isEmpty()) GTEST_SKIP() << Skip.toStdString();
      FAIL() << "no screen";
    }
    Area = Driver->WorkArea();
    ASSERT_FALSE(Area.isEmpty());
  }

  // Judges the window of that class once steady: whole and centred in the
  // work area, at least as large as its contents need, and as large as it
  // was when it went to be mapped (the mapping sizes before are left out).
  void ExpectCentred(const QString &className, qsizetype mappedBefore) {
    SCOPED_TRACE(className.toStdString());
    const std::optional<TWindowPlace> place = SteadyPlace(className);
    if (!place) return;
    const QString fault = Misplaced(*place, Area);
    EXPECT_TRUE(fault.isEmpty()) << fault.toStdString() << ": " << Describe(*place).toStdString()
                                 << "; work area " << Area.x() << ',' << Area.y() << ' '
                                 << SizeText(Area.size()).toStdString();
    const QList<QSize> mapped = Driver->MappedSizes(className).mid(mappedBefore);
    ASSERT_FALSE(mapped.isEmpty()) << Windows();
    EXPECT_EQ(SizeText(mapped.last()), SizeText(place->Client.size()))
        << "mapped at one size, shown at another: " << Describe(*place).toStdString();
  }

  // Opens the window by the button, judges its place and closes it again.
  void OpenAndJudge(TWindow which) {
    struct TWay {
      const char *Button, *Class;
    };
    static const TWay kWays[] = {
        {"mbFaxVersand", "TfrmNewJob"},     {"mbSMSVersand", "TfrmNewJob"},
        {"mbeMailVersand", "TfrmNewJob"},   {"mbSetup", "TfrmSetup"},
        {"mbNewAddress", "TfrmEmpfaengerEdit"}, {"mbImport", "TfrmImport"},
    };
    const TWay &way = kWays[which];
    const QString className = QString::fromLatin1(way.Class);
    const QString button = QString::fromLatin1(way.Button);
    SCOPED_TRACE(way.Button);
    if (which == wRecipient || which == wImport) {
      // The address book's buttons.
      ASSERT_TRUE(ClickOn(u"mbEmpfaenger"_s));
      ASSERT_TRUE(Wait(button, [&] { return bool(Driver->Find(button)); })) << Dump();
    }
    const qsizetype shown = Driver->WindowLog().filter(u"show "_s + className + u' ').size();
    const qsizetype mapped = Driver->MappedSizes(className).size();
    ASSERT_TRUE(Wait(button + u" enabled"_s, [&] {
      const auto w = Driver->Find(button);
      return w && w->Enabled;
    })) << Dump();
    ASSERT_TRUE(ClickOn(button)) << Dump();
    ASSERT_TRUE(Wait(className + u" shown"_s, [&] {
      return Driver->WindowLog().filter(u"show "_s + className + u' ').size() > shown;
    })) << Windows();
    ExpectCentred(className, mapped);
    Shot(u"window-place-"_s, QString::fromLatin1(GetParam().Name) + u'-' + button);
    ASSERT_TRUE(ClickOn(u"btnCancel"_s)) << Dump();
    if (className == u"TfrmNewJob"_s) {
      // Given up: the question whether to drop the job is answered Yes.
      ASSERT_TRUE(Wait(u"the question whether to drop the job"_s, [&] {
        const auto yes = Driver->Find(u"btnMB2"_s);
        return yes && yes->Focus && yes->ActiveWindow;
      })) << Dump();
      ASSERT_TRUE(Driver->Key(u"Return"_s));
    }
    ASSERT_TRUE(Wait(className + u" closed"_s, [&] {
      const QStringList log = Driver->WindowLog();
      return log.filter(u"hide "_s + className + u' ').size() >=
             log.filter(u"show "_s + className + u' ').size();
    })) << Windows();
  }

  QRect Area;
};

TEST_P(WindowPlaceProgram, EveryWindowOpensWholeInTheMiddleOfTheScreen) {
  ASSERT_TRUE(Driver->Start({}, Extra));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmQZPOffice"_s, Bound(60000)))
      << "waited for the main window: " << Windows() << Driver->Output().toStdString();
  ExpectCentred(u"TfrmQZPOffice"_s, 0);
  for (TWindow which : GetParam().Windows) {
    OpenAndJudge(which);
    if (HasFatalFailure()) break;
  }
  EXPECT_TRUE(Driver->End()) << Driver->Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowPlaceProgram, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TPlaceCase> &info) {
                           return std::string(info.param.Name);
                         });

// The main window, started and closed as its user does.
class MainWindowOnScreen : public ProgramOnScreen {
 protected:
  // Starts the program and gives the main window's place once steady.
  std::optional<TWindowPlace> Open() {
    // Each start begins a new window log.
    if (!Driver->Start({}, Extra)) {
      ADD_FAILURE() << "the program did not start";
      return std::nullopt;
    }
    if (!Wait(u"the main window"_s, [&] {
          return !Driver->WindowLog().filter(u"show TfrmQZPOffice "_s).isEmpty();
        }))
      return std::nullopt;
    return SteadyPlace(u"TfrmQZPOffice"_s);
  }

  // Closes the main window by its close button, as a person ends the
  // program, and waits until the program has ended.
  bool Close() {
    if (!ClickOn(u"btnCancel"_s)) {
      ADD_FAILURE() << "no close button: " << Dump();
      return false;
    }
    return Wait(u"the program to end after its main window closed"_s,
                [&] { return Driver->Process().state() == QProcess::NotRunning; }, 60000);
  }

  // The main window's place as stored.
  QString Stored() {
    const TRect r = Ini->GetWindowRect(u"Jobcenter"_s);
    return u"%1,%2 %3x%4"_s.arg(r.Left).arg(r.Top).arg(r.Width()).arg(r.Height());
  }
};

// The main window under a window manager: where it was left, dragged by its
// title bar, it comes back after the program was closed and started again,
// and again after a second start, with the place stored unchanged.
class MainWindowPlace : public MainWindowOnScreen,
                        public testing::WithParamInterface<TWindowManager> {
 protected:
  void SetUp() override {
    WizardProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!StartScreen(k1280, GetParam(), kLangEnglish)) {
      if (!Skip.isEmpty()) GTEST_SKIP() << Skip.toStdString();
      FAIL() << "no screen";
    }
  }
};

TEST_P(MainWindowPlace, ComesBackWhereItWasLeft) {
  std::optional<TWindowPlace> first = Open();
  ASSERT_TRUE(first);
  if (GetParam() != TWindowManager::None) {
    // Dragged by the middle of its title bar to another place.
    const QRect frame = first->FrameRect();
    const QPoint grip(frame.center().x(), frame.top() + std::max(1, first->Frame.top() / 2));
    ASSERT_TRUE(Driver->Drag(grip, grip + QPoint(-97, -61)));
    ASSERT_TRUE(Wait(u"the main window to be moved by its title bar"_s, [&] {
      const auto now = Driver->WindowPlace(XWindowOf(u"TfrmQZPOffice"_s));
      return now && now->FrameRect().topLeft() != frame.topLeft();
    })) << Describe(*first).toStdString();
    first = SteadyPlace(u"TfrmQZPOffice"_s);
    ASSERT_TRUE(first);
  }
  ASSERT_TRUE(Close());
  const QString stored = Stored();
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    const std::optional<TWindowPlace> again = Open();
    ASSERT_TRUE(again);
    EXPECT_EQ(Describe(*again).section(u';', 0, 0), Describe(*first).section(u';', 0, 0))
        << "left at " << Describe(*first).toStdString() << "; back at "
        << Describe(*again).toStdString();
    ASSERT_TRUE(Close());
    EXPECT_EQ(Stored(), stored) << "the place stored at the first close";
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, MainWindowPlace,
                         testing::Values(TWindowManager::None, TWindowManager::Openbox,
                                         TWindowManager::Fluxbox, TWindowManager::IceWM,
                                         TWindowManager::Xfwm4, TWindowManager::Metacity),
                         [](const testing::TestParamInfo<TWindowManager> &info) {
                           return testsupport::WindowManagerName(info.param).toStdString();
                         });

// The main window's size through a working day, as its user goes about it:
// the size the user gave it by dragging its corner (without a window
// manager: the size another program asked the X server for) it keeps
// through everything else the user does, it is stored at closing and it
// comes back at the next start, also on a screen of another size.
enum TDayStep {
  dsNarrow,      // the window made narrower and lower by its corner
  dsWiden,       // and wider and higher again
  dsMail,        // the e-mail wizard opened and given up
  dsRecipients,  // the recipients shown
  dsJobs,        // the jobs shown
  dsUpdate,      // "Update all jobs" after the server changed a job's status
  dsLanguage,    // the settings' next language saved
  dsRestart,     // closed by its button and started again
  dsScreen,      // closed, and started again on a screen of another size
};

struct TDayCase {
  const char *Name;
  int Language;
  QSize Screen;
  TWindowManager Manager;
  QList<TDayStep> Steps;
};

// Each row on one X server and its window manager, the program started
// anew only where the row restarts it.
const TDayCase kDayCases[] = {
    {"GermanOpenbox", kLangGerman, k1280, kOpenbox,
     {dsNarrow, dsRecipients, dsJobs, dsMail, dsUpdate, dsLanguage, dsRecipients, dsLanguage,
      dsJobs, dsWiden, dsRestart, dsNarrow, dsScreen}},
    {"EnglishOpenbox1024", kLangEnglish, k1024, kOpenbox,
     {dsMail, dsUpdate, dsNarrow, dsLanguage, dsRecipients, dsJobs, dsRestart, dsWiden, dsScreen}},
    {"SpanishFluxbox", kLangSpanish, k1280, kFluxbox,
     {dsNarrow, dsUpdate, dsRecipients, dsJobs, dsLanguage, dsMail, dsWiden, dsRestart}},
    {"GermanIceWM", kLangGerman, k1024, kIceWM,
     {dsUpdate, dsNarrow, dsRecipients, dsMail, dsJobs, dsLanguage, dsRestart}},
    {"EnglishXfwm4", kLangEnglish, k1280, kXfwm4,
     {dsNarrow, dsRecipients, dsMail, dsJobs, dsUpdate, dsScreen}},
    {"SpanishMetacity", kLangSpanish, k1024, kMetacity,
     {dsUpdate, dsNarrow, dsLanguage, dsRecipients, dsJobs, dsRestart}},
    {"EnglishNone", kLangEnglish, k1280, kNone,
     {dsNarrow, dsRecipients, dsJobs, dsUpdate, dsLanguage, dsMail, dsWiden, dsRestart}},
};

void PrintTo(const TDayCase &c, std::ostream *os) { *os << c.Name; }

const char *StepName(TDayStep step) {
  static const char *const kNames[] = {"narrow", "widen",           "e-mail wizard", "recipients",
                                       "jobs",   "update all jobs", "language",      "restart",
                                       "screen"};
  return kNames[step];
}

class MainWindowSize : public MainWindowOnScreen, public testing::WithParamInterface<TDayCase> {
 protected:
  void SetUp() override {
    WizardProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A job handed to the provider, waiting there: "Update all jobs" asks
    // for its status.
    const QString zip = Ini->GetAufVerz() + u"/hand-over.zip"_s;
    testsupport::WriteAll(zip, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    const QByteArray oldRedirect = qgetenv("MEROWIN_PROVIDER_LOOPBACK");
    qputenv("MEROWIN_PROVIDER_LOOPBACK", "127.0.0.1:" + QByteArray::number(Standin->Port()));
    int status = 0;
    const bool sent = AuftragNew(*Ini,
                                 u"JOBID=%1\r\nJOBART=0\r\nJOBNAME=Rundschreiben\r\nSEITEN=2\r\n"
                                 u"RECIPIENTS=4\r\nSIZE=1234\r\n"_s.arg(kJobId),
                                 zip, JobNr, status);
    qputenv("MEROWIN_PROVIDER_LOOPBACK", oldRedirect);
    QFile::remove(zip);
    ASSERT_TRUE(sent);
    TAuftragProvider jobs(MainData->QZPConnection());
    ASSERT_TRUE(jobs.Insert(JobNr, kJobId, QDateTime::currentDateTime().addDays(-2),
                            u"Rundschreiben"_s, {}, 2, 4, 1234, 1, 0, 0));
    if (!StartScreen(GetParam().Screen, GetParam().Manager, GetParam().Language)) {
      if (!Skip.isEmpty()) GTEST_SKIP() << Skip.toStdString();
      FAIL() << "no screen";
    }
    Language = GetParam().Language;
    Screen = GetParam().Screen;
  }

  // xdotool on the test's X server.
  bool XDoTool(const QStringList &args) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, Driver->Display());
    tool.setProcessEnvironment(env);
    tool.start(u"xdotool"_s, args);
    return tool.waitForFinished(testsupport::kChildWaitMs) && tool.exitCode() == 0;
  }

  // The user's resize by that much: the frame's bottom right corner
  // dragged; without a window manager the window resized as another
  // program asks the X server, never below the least size it tells. The
  // size the window then has, once steady: the one the user gave it.
  std::optional<QSize> Resize(const TWindowPlace &before, const QPoint &by) {
    const quint64 window = XWindowOf(u"TfrmQZPOffice"_s);
    if (GetParam().Manager == TWindowManager::None) {
      const QSize asked =
          (before.Client.size() + QSize(by.x(), by.y())).expandedTo(before.MinimumSize);
      if (!XDoTool({u"windowsize"_s, QString::number(window), QString::number(asked.width()),
                    QString::number(asked.height())})) {
        ADD_FAILURE() << "xdotool windowsize";
        return std::nullopt;
      }
    } else {
      const QRect frame = before.FrameRect();
      const QPoint corner(frame.right() - std::max(1, before.Frame.right() / 2),
                          frame.bottom() - std::max(1, before.Frame.bottom() / 2));
      if (!Driver->Drag(corner, corner + by)) {
        ADD_FAILURE() << "no drag";
        return std::nullopt;
      }
    }
    if (!Wait(u"the main window to take another size"_s, [&] {
          const auto now = Driver->WindowPlace(window);
          return now && now->Client.size() != before.Client.size();
        }))
      return std::nullopt;
    const std::optional<TWindowPlace> after = SteadyPlace(u"TfrmQZPOffice"_s);
    if (!after) return std::nullopt;
    return after->Client.size();
  }

  // Waits until the widget is there and enabled, then clicks it.
  bool Press(const QString &name) {
    if (!Wait(name + u" enabled"_s, [&] {
          const auto w = Driver->Find(name);
          return w && w->Enabled;
        }))
      return false;
    return ClickOn(name);
  }

  bool Shown(const QString &className, qsizetype before) {
    return Wait(className + u" shown"_s, [&] {
      return Driver->WindowLog().filter(u"show "_s + className + u' ').size() > before;
    });
  }
  bool Hidden(const QString &className) {
    return Wait(className + u" closed"_s, [&] {
      const QStringList log = Driver->WindowLog();
      return log.filter(u"hide "_s + className + u' ').size() >=
             log.filter(u"show "_s + className + u' ').size();
    });
  }
  qsizetype Shows(const QString &className) const {
    return Driver->WindowLog().filter(u"show "_s + className + u' ').size();
  }

  // One step of the user's; false when it could not be done.
  bool Do(TDayStep step) {
    switch (step) {
      case dsMail: {
        const qsizetype shown = Shows(u"TfrmNewJob"_s);
        if (!Press(u"mbeMailVersand"_s) || !Shown(u"TfrmNewJob"_s, shown)) return false;
        if (!SteadyPlace(u"TfrmNewJob"_s) || !ClickOn(u"btnCancel"_s)) return false;
        // Given up: the question whether to drop the job is answered Yes.
        if (!Wait(u"the question whether to drop the job"_s, [&] {
              const auto yes = Driver->Find(u"btnMB2"_s);
              return yes && yes->Focus && yes->ActiveWindow;
            }))
          return false;
        return Driver->Key(u"Return"_s) && Hidden(u"TfrmNewJob"_s);
      }
      case dsRecipients:
        return Press(u"mbEmpfaenger"_s) && Wait(u"the recipients' buttons"_s, [&] {
                 return bool(Driver->Find(u"mbNewAddress"_s));
               });
      case dsJobs:
        return Press(u"mbAuftraege"_s) &&
               Wait(u"the jobs' buttons"_s, [&] { return bool(Driver->Find(u"mbStatus"_s)); });
      case dsUpdate: {
        // The server carried the job out meanwhile; the status query
        // brings its journal.
        const QString journal = Ini->GetProtVerz() + u'/' + kJobId + u".spr"_s;
        // Asked again: without its journal the finished job is asked for
        // once more.
        QFile::remove(journal);
        if (!Standin->Job(u"{\"id\": %1, \"status\": 0, \"sentok\": 3}"_s.arg(JobNr).toUtf8()))
          return false;
        return Press(u"btnSendAndReceive"_s) &&
               Wait(u"the job's journal"_s, [&] { return QFile::exists(journal); }) &&
               Wait(u"the status window to close"_s,
                    [&] { return !Driver->Find(u"frmQZStatus"_s); });
      }
      case dsLanguage: {
        static const char *const kButtons[] = {"mblangGerman", "mblangEnglish", "mblangSpanish"};
        Language = Language % 3 + 1;
        const qsizetype shown = Shows(u"TfrmSetup"_s);
        // Clicked once the window manager has put the settings where they
        // stay: a click while it still moves them may miss the button.
        return Press(u"mbSetup"_s) && Shown(u"TfrmSetup"_s, shown) &&
               SteadyPlace(u"TfrmSetup"_s) && Press(QString::fromLatin1(kButtons[Language - 1])) && Press(u"btnSaveAndExit"_s) &&
               Hidden(u"TfrmSetup"_s) && Wait(u"the main window in the new language"_s, [&] {
                 const auto button = Driver->Find(u"mbAuftraege"_s);
                 return button && button->Text == LangStrIdx(kJobsCaption, Language);
               });
      }
      default:
        return false;
    }
  }

  static inline const QString kJobId = u"13122200"_s;
  static inline const TLangText kJobsCaption = {u"Aufträge"_s, u"Jobs"_s, u"Tareas"_s};
  QString JobNr;
  int Language = kLangGerman;
  QSize Screen;
};

TEST_P(MainWindowSize, KeepsTheSizeItsUserGaveIt) {
  std::optional<TWindowPlace> place = Open();
  ASSERT_TRUE(place);
  // The size it opened at is the one it went to the screen with.
  const QList<QSize> mapped = Driver->MappedSizes(u"TfrmQZPOffice"_s);
  ASSERT_FALSE(mapped.isEmpty()) << Windows();
  EXPECT_EQ(SizeText(mapped.last()), SizeText(place->Client.size()))
      << Describe(*place).toStdString();
  // The size the user gave it, and the one it had before each step.
  QSize given = place->Client.size();
  QSize before = given;
  const QSize opened = given;
  QStringList done{u"opened at "_s + SizeText(given)};
  for (const TDayStep step : GetParam().Steps) {
    done << QString::fromLatin1(StepName(step));
    SCOPED_TRACE(done.join(u", "_s).toStdString());
    if (step == dsNarrow || step == dsWiden) {
      // Down to its least size by the corner, and back.
      const QSize back = opened - before;
      const QPoint by = step == dsNarrow ? QPoint(-400, -300) : QPoint(back.width(), back.height());
      const std::optional<QSize> got = Resize(*place, by);
      ASSERT_TRUE(got);
      given = before = *got;
      done.last() += u" to "_s + SizeText(given);
    } else if (step == dsRestart || step == dsScreen) {
      ASSERT_TRUE(Close());
      const TRect stored = Ini->GetWindowRect(u"Jobcenter"_s);
      EXPECT_EQ(SizeText(QSize(stored.Width(), stored.Height())), SizeText(given))
          << "the size stored at closing is not the one the user gave it";
      before = given;  // the size it comes back at is judged below
      if (step == dsScreen) {
        // Another X server with the same window manager, the other size.
        Screen = Screen == k1024 ? k1280 : k1024;
        Driver.reset();
        const QDeadlineTimer left = Case;  // the case's time goes on
        ASSERT_TRUE(StartScreen(Screen, GetParam().Manager, Language));
        Case = left;
        done.last() += u" "_s + SizeText(Screen);
      }
      place = Open();
      ASSERT_TRUE(place);
    } else {
      ASSERT_TRUE(Do(step)) << Dump();
    }
    place = SteadyPlace(u"TfrmQZPOffice"_s);
    ASSERT_TRUE(place);
    // A window that grew is judged at its next steps from its grown size,
    // so that each step's own fault shows.
    EXPECT_EQ(SizeText(place->Client.size()), SizeText(before))
        << "not the size the user gave it (" << SizeText(given).toStdString()
        << ") nor the one it had: " << Describe(*place).toStdString();
    before = place->Client.size();
  }
  ASSERT_TRUE(Close());
}

INSTANTIATE_TEST_SUITE_P(Day, MainWindowSize, testing::ValuesIn(kDayCases),
                         [](const testing::TestParamInfo<TDayCase> &info) {
                           return std::string(info.param.Name);
                         });

// The windows whose place is stored, each opened from the main window as its
// user opens it: the recipient administration of the new-job wizard, the group
// administration of the address book, and from the job list the journal, the
// e-mail viewer and the document viewer, and from the e-mail wizard its
// text and HTML editors.
enum TStoredWindow {
  swRecipients,
  swGroups,
  swJournal,
  swMailView,
  swDocView,
  swRichEdit,
  swHTMLEdit
};

struct TStoredWindowWay {
  const char *Name, *Class;
};
const TStoredWindowWay kStoredWindows[] = {
    {"recipients", "TfrmEmpf"},         {"groups", "TfrmGruppen"},
    {"journal", "TfrmDispProtokoll"},   {"mail viewer", "TfrmMailView"},
    {"document viewer", "TfrmDocView"}, {"text editor", "TfrmRichEdit"},
    {"HTML editor", "TfrmHTMLEdit"},
};

// A window manager and the stored windows judged under it in one program
// start: those opened from the main window's lists, or those of the
// new-job wizards.
struct TStoredCase {
  const char *Name;
  TWindowManager Manager;
  QList<TStoredWindow> Windows;
};

const QList<TStoredWindow> kFromLists{swGroups, swJournal, swMailView, swDocView};
const QList<TStoredWindow> kFromWizards{swRecipients, swRichEdit, swHTMLEdit};
const TStoredCase kStoredCases[] = {
    {"NoneLists", kNone, kFromLists},          {"NoneWizards", kNone, kFromWizards},
    {"OpenboxLists", kOpenbox, kFromLists},    {"OpenboxWizards", kOpenbox, kFromWizards},
    {"FluxboxLists", kFluxbox, kFromLists},    {"FluxboxWizards", kFluxbox, kFromWizards},
    {"IceWMLists", kIceWM, kFromLists},        {"IceWMWizards", kIceWM, kFromWizards},
    {"Xfwm4Lists", kXfwm4, kFromLists},        {"Xfwm4Wizards", kXfwm4, kFromWizards},
    {"MetacityLists", kMetacity, kFromLists},  {"MetacityWizards", kMetacity, kFromWizards},
};

void PrintTo(const TStoredCase &c, std::ostream *os) { *os << c.Name; }

// Every stored window under a window manager: dragged by the middle of its
// title bar (without a window manager left where it opened), closed and
// opened again, it comes back where it was left and at the size it had,
// within a pixel.
class StoredWindowPlace : public MainWindowOnScreen,
                          public testing::WithParamInterface<TStoredCase> {
 protected:
  void SetUp() override {
    WizardProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Two finished jobs: a fax with its document, an e-mail with its
    // document and its journal.
    TAuftragProvider jobs(MainData->QZPConnection());
    const QDateTime start(QDate(2026, 12, 14), QTime(9, 15));
    ASSERT_TRUE(jobs.Insert(u"4711001"_s, u"14120915"_s, start, u"Faxauftrag"_s, start, 1, 2, 100,
                            0, 2, 0));
    ASSERT_TRUE(jobs.Insert(u"4711002"_s, u"14120916"_s, start, u"Mailauftrag"_s, start, 1, 2, 100,
                            0, 2, 2));
    QImage page(faxpage::kPageWidth, faxpage::kPageHeight, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter(&page).fillRect(100, 100, 400, 40, Qt::black);
    TNoltTIFFFile tiff;
    tiff.Add(faxpage::MakeFaxPage(faxpage::NormalizeFaxPage(page, true)).release());
    tiff.SaveToFile(Ini->GetAufVerz() + u"/14120915.tif"_s);
    testsupport::WriteAll(Ini->GetAufVerz() + u"/14120916.eml"_s,
                          "From: absender@example.org\r\nTo: anna@example.org\r\n"
                          "Subject: Angebot\r\n\r\nHallo\r\n");
    constexpr char journal[] =
        "anna@example.org\0"
        "00000001\0"
        "OK: x\0"
        "x\0"
        "14.12.26\0"
        "09:20:05\0"
        "1\r\n";
    testsupport::WriteAll(Ini->GetProtVerz() + u"/14120916.spr"_s,
                          QByteArray(journal, sizeof journal - 1));
    if (!StartScreen(k1280, GetParam().Manager, kLangEnglish)) {
      if (!Skip.isEmpty()) GTEST_SKIP() << Skip.toStdString();
      FAIL() << "no screen";
    }
  }

  // The widget of that name in the window of that objectName.
  std::optional<testsupport::TWidgetInfo> In(const QString &window, const QString &name) {
    for (const testsupport::TWidgetInfo &w : Driver->Widgets())
      if (w.Window == window && w.Name == name) return w;
    return std::nullopt;
  }
  bool ClickIn(const QString &window, const QString &name) {
    std::optional<testsupport::TWidgetInfo> w;
    return Wait(name + u" in "_s + window, [&] { return (w = In(window, name)) && w->Enabled; }) &&
           Driver->Click(*w);
  }
  qsizetype Count(const QString &what, const QString &className) {
    return Driver->WindowLog().filter(what + u' ' + className + u' ').size();
  }

  // The job list filtered to the job of that name, its one row chosen.
  void ChooseJob(const QString &name) {
    ASSERT_TRUE(ClickIn(u"frmQZPOffice"_s, u"mbAuftraege"_s));
    ASSERT_TRUE(ClickIn(u"frmQZPOffice"_s, u"edSearchFilter"_s));
    ASSERT_TRUE(Driver->Key(u"ctrl+a"_s));
    ASSERT_TRUE(Driver->Type(name));
    std::optional<testsupport::TWidgetInfo> list;
    ASSERT_TRUE(Wait(u"the job list showing only "_s + name, [&] {
      list = In(u"frmQZPOffice"_s, u"vstStringTree"_s);
      return list && list->Rows.size() == 1 && list->Rows.first().contains(name);
    })) << Dump();
    testsupport::TWidgetInfo row;
    row.Rect = QRect(list->Rect.left() + list->Rect.width() / 4, list->Rect.top() + 26, 1, 1);
    ASSERT_TRUE(Driver->Click(row));
  }

  // Opens the window as its user does and gives its place once steady.
  std::optional<TWindowPlace> OpenStored(TStoredWindow which) {
    const QString className = QString::fromLatin1(kStoredWindows[which].Class);
    const qsizetype shown = Count(u"show"_s, className);
    switch (which) {
      case swRecipients:
        // The recipient administration of the SMS wizard, opened once for
        // both openings.
        if (!In(u"frmNewJob"_s, u"mbEmpfaenger"_s)) {
          if (!ClickIn(u"frmQZPOffice"_s, u"mbSMSVersand"_s)) return std::nullopt;
          // Clicked in once the window manager has put it where it stays:
          // a click while it still moves the wizard may miss the button.
          if (!Wait(u"the SMS wizard"_s,
                    [&] { return bool(In(u"frmNewJob"_s, u"mbEmpfaenger"_s)); }) ||
              !SteadyPlace(u"TfrmNewJob"_s))
            return std::nullopt;
        }
        if (!ClickIn(u"frmNewJob"_s, u"mbEmpfaenger"_s)) return std::nullopt;
        break;
      case swGroups:
        if (!ClickIn(u"frmQZPOffice"_s, u"mbEmpfaenger"_s) ||
            !ClickIn(u"frmQZPOffice"_s, u"mbGroups"_s))
          return std::nullopt;
        break;
      case swJournal:
        ChooseJob(u"Mailauftrag"_s);
        if (HasFatalFailure() || !Driver->Key(u"Return"_s)) return std::nullopt;
        break;
      case swRichEdit:
      case swHTMLEdit:
        // The e-mail wizard, opened once for both editors and openings.
        if (!In(u"frmNewJob"_s, u"btnMailFormatText"_s)) {
          if (!ClickIn(u"frmQZPOffice"_s, u"mbeMailVersand"_s)) return std::nullopt;
          if (!Wait(u"the e-mail wizard"_s,
                    [&] { return bool(In(u"frmNewJob"_s, u"btnMailFormatText"_s)); }) ||
              !SteadyPlace(u"TfrmNewJob"_s))
            return std::nullopt;
        }
        {
          // The body's kind chosen, clicked again while its editor does not
          // show (a click as the wizard still opens can go astray).
          const QString radio = which == swRichEdit ? u"rbMailPlainText"_s : u"rbMailHTML"_s;
          const QString body = which == swRichEdit ? u"mmTextBody"_s : u"WebBrowser"_s;
          QElapsedTimer since;
          if (!Wait(body + u" shown for "_s + radio, [&] {
                if (In(u"frmNewJob"_s, body)) return true;
                if (!since.isValid() || since.elapsed() > 2000) {
                  since.start();
                  Choose(radio);
                }
                return false;
              }))
            return std::nullopt;
        }
        if (!ClickIn(u"frmNewJob"_s, u"btnMailFormatText"_s)) return std::nullopt;
        break;
      case swMailView:
      case swDocView:
        ChooseJob(which == swMailView ? u"Mailauftrag"_s : u"Faxauftrag"_s);
        if (HasFatalFailure() || !ClickIn(u"frmQZPOffice"_s, u"mbShow"_s)) return std::nullopt;
        break;
    }
    if (!Wait(className + u" shown"_s, [&] { return Count(u"show"_s, className) > shown; }))
      return std::nullopt;
    return SteadyPlace(className);
  }

  // Closes the window with Escape, as a person leaves it.
  // The editors by their cancel button, as they leave Escape to the text.
  bool CloseStored(TStoredWindow which) {
    const QString className = QString::fromLatin1(kStoredWindows[which].Class);
    const bool closing =
        which == swRichEdit   ? ClickIn(u"frmRichEdit"_s, u"btnCancel"_s)
        : which == swHTMLEdit ? ClickIn(u"frmHTMLEdit"_s, u"btnCancel"_s)
                              : Driver->Key(u"Escape"_s);
    return closing && Wait(className + u" closed"_s, [&] {
             return Count(u"hide"_s, className) >= Count(u"show"_s, className);
           });
  }

  // The new-job wizard given up, the question whether to drop the job
  // answered Yes where it comes.
  void CloseWizard() {
    if (!In(u"frmNewJob"_s, u"btnCancel"_s)) return;
    ASSERT_TRUE(ClickIn(u"frmNewJob"_s, u"btnCancel"_s));
    if (WaitUntil([&] { return bool(In(u"frmQZMessage"_s, u"btnMB2"_s)); }, Bound(5000))) {
      ASSERT_TRUE(Driver->Key(u"Return"_s));
    }
    ASSERT_TRUE(Wait(u"the wizard to close"_s, [&] {
      return Count(u"hide"_s, u"TfrmNewJob"_s) >= Count(u"show"_s, u"TfrmNewJob"_s);
    }));
  }
};

TEST_P(StoredWindowPlace, EveryStoredWindowComesBackWhereItWasLeft) {
  ASSERT_TRUE(Open());
  for (TStoredWindow which : GetParam().Windows) {
    SCOPED_TRACE(kStoredWindows[which].Name);
    // The SMS wizard the recipient administration was opened from is given
    // up before the e-mail wizard of the editors.
    if (which == swRichEdit) CloseWizard();
    ASSERT_FALSE(HasFatalFailure());
    const QString className = QString::fromLatin1(kStoredWindows[which].Class);
    std::optional<TWindowPlace> left = OpenStored(which);
    ASSERT_TRUE(left) << Windows() << Dump();
    if (GetParam().Manager != TWindowManager::None) {
      const QRect frame = left->FrameRect();
      const QPoint grip(frame.center().x(), frame.top() + std::max(1, left->Frame.top() / 2));
      ASSERT_TRUE(Driver->Drag(grip, grip + QPoint(-97, -61)));
      ASSERT_TRUE(Wait(className + u" to be moved by its title bar"_s, [&] {
        const auto now = Driver->WindowPlace(XWindowOf(className));
        return now && now->FrameRect().topLeft() != frame.topLeft();
      })) << Describe(*left).toStdString();
      left = SteadyPlace(className);
      ASSERT_TRUE(left);
    }
    ASSERT_TRUE(CloseStored(which)) << Windows();
    const std::optional<TWindowPlace> again = OpenStored(which);
    ASSERT_TRUE(again) << Windows() << Dump();
    const QRect a = again->FrameRect(), l = left->FrameRect();
    EXPECT_TRUE(std::abs(a.left() - l.left()) <= 1 && std::abs(a.top() - l.top()) <= 1 &&
                std::abs(a.width() - l.width()) <= 1 && std::abs(a.height() - l.height()) <= 1)
        << "left at " << Describe(*left).toStdString() << "; back at "
        << Describe(*again).toStdString();
    ASSERT_TRUE(CloseStored(which)) << Windows();
  }
  CloseWizard();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Driver->End()) << Driver->Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Managers, StoredWindowPlace, testing::ValuesIn(kStoredCases),
                         [](const testing::TestParamInfo<TStoredCase> &info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
