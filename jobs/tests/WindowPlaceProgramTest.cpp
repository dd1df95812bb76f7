// Where the built program's windows open, as the X server shows them: the
// main window, the three new-job wizards, the settings, the recipient editor
// and the import window, each opened from the main window in German,
// English and Spanish, on screens of 1024x768, 1280x1024 and 1920x1080, under
// a real window manager (openbox) and without one. Each must open whole on
// the screen, title bar included, with its frame in the middle of it, once
// its size and frame have settled.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>
#include <ostream>

#include "foundation/Language.h"
#include "jobs/tests/WizardProgramFixture.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::TProgramDriver;
using testsupport::TScreenSetup;
using testsupport::TWindowPlace;
using testsupport::WaitUntil;

namespace {

// How far a frame may lie from the middle (rounding, odd sizes).
constexpr int kTolerance = 3;

// The windows a case opens.
enum TWindow { wFax, wSms, wMail, wSettings, wRecipient, wImport };

struct TPlaceCase {
  const char *Name;
  int Language;
  QSize Screen;
  bool WindowManager;
  QList<TWindow> Windows;
};

const QList<TWindow> kAll{wFax, wSms, wMail, wSettings, wRecipient, wImport};

// Every window in every language on the smallest screen with the window
// manager; a smaller cross of the other screens, with and without one.
const TPlaceCase kCases[] = {
    {"German1024Wm", kLangGerman, {1024, 768}, true, kAll},
    {"English1024Wm", kLangEnglish, {1024, 768}, true, kAll},
    {"Spanish1024Wm", kLangSpanish, {1024, 768}, true, kAll},
    {"Spanish1024", kLangSpanish, {1024, 768}, false, {wSms, wMail, wImport}},
    {"English1280Wm", kLangEnglish, {1280, 1024}, true, {wSms, wImport, wRecipient}},
    {"English1280", kLangEnglish, {1280, 1024}, false, {wFax, wImport, wSettings}},
    {"German1920Wm", kLangGerman, {1920, 1080}, true, {wFax, wSettings, wImport}},
    {"Spanish1920", kLangSpanish, {1920, 1080}, false, {wMail, wRecipient}},
};

// The case by its name in the test's output.
void PrintTo(const TPlaceCase &c, std::ostream *os) { *os << c.Name; }

// Why the window is not whole and in the middle of the screen; empty when
// it is.
QString Misplaced(const TWindowPlace &place, const QSize &screen) {
  const QRect frame = place.FrameRect();
  QStringList faults;
  if (!QRect(QPoint(0, 0), screen).contains(frame)) faults << u"not whole on the screen"_s;
  if (std::abs(frame.left() - (screen.width() - frame.width()) / 2) > kTolerance)
    faults << u"not centred across"_s;
  if (std::abs(frame.top() - (screen.height() - frame.height()) / 2) > kTolerance)
    faults << u"not centred down"_s;
  return faults.join(u", "_s);
}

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

class WindowPlaceProgram : public jobstest::WizardProgramFixture,
                           public testing::WithParamInterface<TPlaceCase> {
 protected:
  void SetUp() override {
    WizardProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QString why;
    if (!TProgramDriver::WindowManagerAvailable(&why)) GTEST_SKIP() << why.toStdString();
    Ini->SetSprache(GetParam().Language);
    Driver = std::make_unique<TProgramDriver>(
        TScreenSetup{GetParam().Screen, GetParam().WindowManager});
  }

  // The X window of the shown window of that class.
  quint64 XWindowOf(const QString &className) {
    for (const testsupport::TWidgetInfo &w : Driver->Widgets())
      if (w.Class == className && w.XWindow) return w.XWindow;
    return 0;
  }

  // Waits until the window of that class has kept one place for a second
  // and that place is whole and centred; fails the calling test with where
  // it lies when it does not come to that.
  void ExpectCentred(const QString &className) {
    SCOPED_TRACE(className.toStdString());
    const QSize screen = GetParam().Screen;
    std::optional<TWindowPlace> last;
    QString fault = u"not shown"_s;
    QElapsedTimer still;
    still.start();
    WaitUntil(
        [&] {
          const std::optional<TWindowPlace> now = Driver->WindowPlace(XWindowOf(className));
          if (!now) {
            last.reset();
            fault = u"not shown"_s;
            return false;
          }
          if (!last || now->FrameRect() != last->FrameRect()) still.start();
          last = now;
          fault = Misplaced(*now, screen);
          return fault.isEmpty() && still.elapsed() >= 1000;
        },
        30000);
    EXPECT_TRUE(fault.isEmpty()) << fault.toStdString() << ": "
                                 << (last ? Describe(*last) : QString()).toStdString();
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
    SCOPED_TRACE(way.Button);
    if (which == wRecipient || which == wImport) {
      // The address book's buttons.
      ASSERT_TRUE(ClickOn(u"mbEmpfaenger"_s));
      ASSERT_TRUE(Await(QString::fromLatin1(way.Button))) << Dump();
    }
    const qsizetype shown = Driver->WindowLog().filter(u"show "_s + className + u' ').size();
    ASSERT_TRUE(ClickWhenEnabled(QString::fromLatin1(way.Button))) << Dump();
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Driver->WindowLog().filter(u"show "_s + className + u' ').size() > shown;
        },
        testsupport::kChildWaitMs))
        << Windows();
    ExpectCentred(className);
    Shot(u"window-place-"_s, QString::fromLatin1(GetParam().Name) + u'-' +
                                 QString::fromLatin1(way.Button));
    ASSERT_TRUE(ClickOn(u"btnCancel"_s)) << Dump();
    if (className == u"TfrmNewJob"_s) {
      // Given up: the question whether to drop the job is answered Yes.
      ASSERT_TRUE(WaitUntil([&] {
        const auto yes = Driver->Find(u"btnMB2"_s);
        return yes && yes->Focus && yes->ActiveWindow;
      })) << Dump();
      ASSERT_TRUE(Driver->Key(u"Return"_s));
    }
    ASSERT_TRUE(WindowClosed(className)) << Windows();
  }
};

TEST_P(WindowPlaceProgram, EveryWindowOpensWholeInTheMiddleOfTheScreen) {
  ASSERT_TRUE(Driver->Start({}, Extra));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmQZPOffice"_s, testsupport::kChildWaitMs)) << Windows();
  ExpectCentred(u"TfrmQZPOffice"_s);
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

}  // namespace
