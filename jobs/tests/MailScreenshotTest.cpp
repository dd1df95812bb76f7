// Screenshots of the e-mail page and the editor windows, taken on a private
// Xvfb display. Each PNG is checked not to be blank and kept in the build
// tree's "screenshots" folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/HistoryCombo.h"
#include "foundation/forms/FormStyle.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmNewJobMail.h"
#include "jobs/fmQZTextEditors.h"
#include "jobs/frameHTMLEdit.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/FormJudge.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::WaitUntil;

namespace {

// Shows the widget and waits up to 10 s for it to become visible. It then keeps the event loop
// running for 400 ms so the first paint can finish, and only then grabs the window's pixels by its
// native id. The PNG is written to the folder named by MEROWIN_SCREENSHOT. The result is false if
// the window never appears, the save fails or JudgeWindow reports any fault.
bool Shoot(QWidget *w, const QString &name) {
  w->show();
  w->raise();
  if (!WaitUntil([&] { return w->isVisible(); }, 10000)) return false;
  bool painted = false;
  // The timer only sets a flag, and WaitUntil processes events until it fires, so pending paint
  // events run first. The second WaitUntil's result is ignored because its 5000 ms limit is far
  // above the 400 ms delay.
  QTimer::singleShot(400, [&] { painted = true; });
  WaitUntil([&] { return painted; }, 5000);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(w->winId());
  const bool saved =
      shot.save(qEnvironmentVariable("MEROWIN_SCREENSHOT") + u'/' + name + u".png"_s);
  // Judged as its user reads it; the faults go to the output.
  const QStringList faults = testsupport::JudgeWindow(w);
  // Each fault becomes one tab-separated line carrying the screenshot name. The parent merges the
  // child's output and prints it when the exit code is not 0, which any fault here causes.
  for (const QString &fault : faults)
    std::printf("FAULT\t%s\t%s\n", name.toUtf8().constData(), fault.toUtf8().constData());
  return saved && faults.isEmpty();
}

// Runs in the child process that the test below starts on the Xvfb display. Each failure returns
// its own exit code, so the parent's exit-code check tells which step broke: 2 for setup, 3 for a
// missing mail page, and 4 to 8 for the five screenshots in order.
TEST_CHILD_ROUTINE(MailScreenshots) {
  // The look the program applies at start.
  ApplyVisualStyle(*qApp);
  TdmQZPMainData mainData;
  if (!mainData.InitApplication()) return 2;
  // Every message box is answered with IDOK at once, so no dialog can block the unattended run.
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  const QString folder = qEnvironmentVariable("MEROWIN_SCREENSHOT");
  // Writes a 160x90 single-colour image into the screenshot folder; the HTML below refers to it
  // only by the relative name bild.png.
  QImage img(160, 90, QImage::Format_RGB32);
  img.fill(QColor(30, 120, 200));
  img.save(folder + u"/bild.png"_s);
  // One body holds placeholders, umlauts, a bordered table, a relative image and a link, so each
  // editor screenshot shows every kind of content at once.
  const QString html =
      u"<p><b>Sommerangebot</b> für $Vorname$ $Name$</p><table border=\"1\" width=\"80%\">"
      u"<tr><td>Artikel</td><td>Preis</td></tr><tr><td>Schirm</td><td>12 €</td></tr></table>"
      u"<p><img src=\"bild.png\"></p><p><a href=\"https://example.org\">Zum Angebot</a></p>"_s;
  // Registered before the wizard below is constructed; that wizard is then searched for a
  // TMailPage child, and without one the routine returns 3.
  RegisterMailPage();
  {
    TfrmNewJob wizard(nullptr, mainData.IniFile(), mainData.QZPConnection(), 2, {});
    wizard.resize(980, 700);
    wizard.show();
    TMailPage *page = wizard.findChild<TMailPage *>();
    if (!page) return 3;
    page->hcbMailFrom->setEditText(u"info@example.org"_s);
    page->hcbMailNameFrom->setEditText(u"Müller GmbH"_s);
    page->edMailBetreff->setText(u"Grüße für $Name$"_s);
    // The image is copied into the wizard's JobTempDir before SetText receives the HTML that names
    // it, so a file called bild.png exists there.
    QFile::copy(folder + u"/bild.png"_s, wizard.JobTempDir() + u"/bild.png"_s);
    page->frHTMLEdit->SetText(html);
    // Only the path is listed as an attachment; no file is created for it here.
    page->AddAttachment(u"/tmp/preise.pdf"_s);
    if (!Shoot(&wizard, u"mail-page"_s)) return 4;
    wizard.hide();
  }
  {
    TfrmHTMLEdit form(nullptr, [](QWidget *, TGetStrProc) {});
    // The HTML editor loads from a file, so the body is written as MailBody.htm into the
    // screenshot folder beside bild.png.
    QFile f(folder + u"/MailBody.htm"_s);
    f.open(QIODevice::WriteOnly);
    f.write(html.toUtf8());
    f.close();
    form.frHTMLEdit->Load(folder + u"/MailBody.htm"_s);
    if (!Shoot(&form, u"html-editor"_s)) return 5;
    form.hide();
  }
  {
    TfrmRichEdit form(nullptr, [](QWidget *, TGetStrProc) {});
    form.SetPlainText(false);
    form.reFax->setPlainText(u"Sehr geehrte Damen und Herren,\n\nanbei unser Angebot."_s);
    if (!Shoot(&form, u"rich-editor"_s)) return 6;
    form.hide();
  }
  {
    // The selection window gets a local owner widget as parent for the length of this block; here
    // it is only closed, not deleted.
    QWidget owner;
    auto *sel = SelectVariable(&owner, nullptr, {u"Name"_s, u"Vorname"_s, u"Ort"_s}, nullptr);
    if (!Shoot(sel, u"placeholder-selection"_s)) return 7;
    sel->close();
  }
  {
    TfrmHTMLTable dlg;
    dlg.SetProps(THTMLTableProps{});
    if (!Shoot(&dlg, u"insert-table"_s)) return 8;
  }
  return 0;
}

// A private X server; display number from -displayfd.
class TXvfb {
 public:
  // Starts Xvfb with -displayfd, which writes the display number the server picked to the given
  // descriptor. The child-process modifier clears FD_CLOEXEC on the write end in the child only.
  // The parent then closes its own copy, so the read below ends at end-of-file if the server dies.
  // On any failure FDisplay stays empty.
  TXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    FProcess.setProgram(u"Xvfb"_s);
    FProcess.setArguments({u"-displayfd"_s, QString::number(fds[1]), u"-screen"_s, u"0"_s,
                           u"1280x800x24"_s, u"-nolisten"_s, u"tcp"_s});
    FProcess.setChildProcessModifier([fd = fds[1]] { fcntl(fd, F_SETFD, 0); });
    FProcess.start();
    ::close(fds[1]);
    if (!FProcess.waitForStarted(testsupport::kChildWaitMs)) {
      ::close(fds[0]);
      return;
    }
    // At most 15 bytes are read, so the buffer keeps a terminating zero. The loop stops at a
    // newline, end-of-file or a read error.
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
  // terminate asks the server to quit. If it is still running after kChildWaitMs, it is killed and
  // waited for once more.
  ~TXvfb() {
    FProcess.terminate();
    if (!FProcess.waitForFinished(testsupport::kChildWaitMs)) FProcess.kill();
    FProcess.waitForFinished(testsupport::kChildWaitMs);
  }
  // Turns a number such as "99" into ":99", the form DISPLAY takes. An empty number stays empty so
  // the test can see a failed start.
  QString Display() const { return FDisplay.isEmpty() ? QString() : u":"_s + FDisplay; }

 private:
  QProcess FProcess;
  QString FDisplay;
};

// True when the picture is more than a plain area: many colours, and no
// colour covering nearly all of it.
bool NotBlank(const QImage &image, QString *why) {
  // A null image fails with the reason "no image".
  if (image.isNull()) {
    *why = u"no image"_s;
    return false;
  }
  // Samples every second pixel in both directions. A 980x700 window gives 490 * 350 = 171500
  // samples.
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) ++counts[image.pixel(x, y)];
  int top = 0, total = 0;
  for (int c : counts) {
    top = std::max(top, c);
    total += c;
  }
  *why = u"%1 colours, most common %2 of %3"_s.arg(counts.size()).arg(top).arg(total);
  // Needs at least 16 colours, and the most common one must stay under 90 % in integer arithmetic.
  // With 171500 samples, top must be below 154350.
  return counts.size() >= 16 && top < total * 9 / 10;
}

// MainDataFixture supplies OpenDatabase and Ini.
class MailScreenshotTest : public jobstest::MainDataFixture {};

// The windows are shot in a separate process: this same test binary, relaunched with the
// child-routine variable set to MailScreenshots. It runs the routine above through the xcb
// platform on the private Xvfb display. The parent then checks each PNG for blankness.
TEST_F(MailScreenshotTest, MailPageAndEditorWindows) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  Ini->SetSprache(kLangGerman);
  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots/mail");
  // Old screenshots are removed first, so a PNG left by an earlier run cannot pass NotBlank.
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  TXvfb xvfb;
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable), u"MailScreenshots"_s);
  env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
  env.insert(u"DISPLAY"_s, xvfb.Display());
  env.insert(u"MEROWIN_SCREENSHOT"_s, folder);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {});
  // Two minutes for the child to start, build and shoot all five windows.
  ASSERT_TRUE(child.waitForFinished(120000));
  // The merged child output, including FAULT lines, is shown only when the exit code is not 0.
  ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  for (const char *name :
       {"mail-page", "html-editor", "rich-editor", "placeholder-selection", "insert-table"}) {
    SCOPED_TRACE(name);
    QString why;
    EXPECT_TRUE(NotBlank(QImage(folder + u'/' + QLatin1String(name) + u".png"_s), &why))
        << why.toStdString();
  }
}

}  // namespace
