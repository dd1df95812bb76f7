// Screenshots of the new-job wizard (the step markers of each kind), the
// recipient window, the recipient editor and the group dialog, each on a
// private Xvfb display in German and in Spanish. Each PNG is checked not to
// be blank and kept in the build tree's "screenshots" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "core/db/TableProviders.h"
#include "jobs/fmEmpfaengerEdit.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmeEmpfaenger.h"
#include "jobs/fmeGruppen.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::WaitUntil;

namespace {

// The child: one form on the display it was given, grabbed once painted.
TEST_CHILD_ROUTINE(AddressBookScreenshot) {
  TdmQZPMainData mainData;
  if (!mainData.InitApplication()) return 2;
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  const QString which = qEnvironmentVariable("MEROWIN_SCREEN_FORM");
  TQZIniFile *ini = mainData.IniFile();
  QSqlDatabase *connection = &mainData.QZPConnection();
  for (int page : {int(tsFaxbox), int(tsSMS), int(tsMail)})
    RegisterNewJobPage(page, [](TfrmNewJob &) {
      TNewJobPage p;
      p.Sheet = new QLabel(u"Dokument"_s);
      return p;
    });
  TEmpfaengerProvider provider(*connection);
  std::unique_ptr<QWidget> form;
  if (which.startsWith(u"wizard"_s)) {
    auto *w = new TfrmNewJob(nullptr, ini, *connection, which.right(1).toInt(), QString());
    form.reset(w);
    w->show();
    w->NextStep();
  } else if (which == u"recipients"_s) {
    form = std::make_unique<TfrmEmpf>(nullptr, ini, connection, 0, u"Kunden"_s);
    form->show();
  } else if (which == u"editor"_s) {
    provider.SelectRecords(u"*"_s);
    form = std::make_unique<TfrmEmpfaengerEdit>(nullptr, ini, &provider, provider.RecId(),
                                                provider.RecGrpId(), false);
    form->show();
  } else {
    form = std::make_unique<TfrmGruppen>(nullptr, ini, connection);
    form->show();
  }
  bool painted = false;
  QTimer::singleShot(700, [&] { painted = true; });
  WaitUntil([&] { return painted && form->isVisible(); }, 10000);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  return shot.save(qEnvironmentVariable("MEROWIN_SCREENSHOT")) ? 0 : 4;
}

// A private X server; display number from -displayfd.
class TXvfb {
 public:
  TXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    FProcess.setProgram(u"Xvfb"_s);
    FProcess.setArguments({u"-displayfd"_s, QString::number(fds[1]), u"-screen"_s, u"0"_s,
                           u"1280x800x24"_s, u"-nolisten"_s, u"tcp"_s});
    FProcess.setChildProcessModifier([fd = fds[1]] { fcntl(fd, F_SETFD, 0); });
    FProcess.start();
    ::close(fds[1]);
    if (!FProcess.waitForStarted(10000)) {
      ::close(fds[0]);
      return;
    }
    char buf[16] = {};
    ssize_t n = 0, got = 0;
    while (got < ssize_t(sizeof buf) - 1 &&
           (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0) {
      got += n;
      if (buf[got - 1] == '\n') break;
    }
    ::close(fds[0]);
    FDisplay = QString::fromLatin1(buf).trimmed();
  }
  ~TXvfb() {
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) FProcess.kill();
    FProcess.waitForFinished(5000);
  }
  QString Display() const { return FDisplay.isEmpty() ? QString() : u":"_s + FDisplay; }

 private:
  QProcess FProcess;
  QString FDisplay;
};

bool NotBlank(const QImage &image, QString *why) {
  if (image.isNull()) {
    *why = u"no image"_s;
    return false;
  }
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) ++counts[image.pixel(x, y)];
  int top = 0, total = 0;
  for (int c : counts) {
    top = std::max(top, c);
    total += c;
  }
  *why = u"%1 colours, most common %2 of %3"_s.arg(counts.size()).arg(top).arg(total);
  return counts.size() >= 16 && top < total * 9 / 10;
}

class AddressBookScreenshots : public jobstest::MainDataFixture {};

TEST_F(AddressBookScreenshots, WizardRecipientsEditorAndGroupsInGermanAndSpanish) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  TGruppenProvider g(MainData->QZPConnection());
  ASSERT_TRUE(g.InsertNew(u"Kunden"_s));
  const std::int32_t kunden = g.RecId();
  ASSERT_TRUE(g.InsertNew(u"Presse"_s));
  TEmpfaengerProvider e(MainData->QZPConnection());
  const char *names[][3] = {{"Müller", "Anna", "0221 4711"},
                            {"O'Brien", "Sean", "0221 815"},
                            {"García", "Lucía", "0221 42"}};
  for (const auto &n : names) {
    TEmpfaengerProvider::TTexts t;
    t[1] = QString::fromUtf8(n[2]);
    t[6] = QString::fromUtf8(n[0]);
    t[7] = QString::fromUtf8(n[1]);
    t[10] = u"DE"_s;
    t[12] = u"Köln"_s;
    ASSERT_TRUE(e.Insert(kunden, t));
  }
  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  for (const auto &[language, tag] : {std::pair{kLangGerman, "de"}, std::pair{3, "es"}}) {
    Ini->SetSprache(language);
    for (const char *form : {"wizard0", "wizard1", "wizard2", "recipients", "editor", "groups"}) {
      SCOPED_TRACE(std::string(tag) + " " + form);
      TXvfb xvfb;
      ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
      const QString png =
          folder + u"/"_s + QLatin1String(form) + u"-"_s + QLatin1String(tag) + u".png"_s;
      QFile::remove(png);
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable),
                 u"AddressBookScreenshot"_s);
      env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
      env.insert(u"DISPLAY"_s, xvfb.Display());
      env.insert(u"MEROWIN_SCREENSHOT"_s, png);
      env.insert(u"MEROWIN_SCREEN_FORM"_s, QLatin1String(form));
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::MergedChannels);
      child.start(QCoreApplication::applicationFilePath(), {});
      ASSERT_TRUE(child.waitForFinished(90000));
      ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
      QString why;
      EXPECT_TRUE(NotBlank(QImage(png), &why)) << why.toStdString();
    }
  }
}

}  // namespace
