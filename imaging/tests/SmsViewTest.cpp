/*
 * Tests the SMS text reader, the SMS window and the job-document opener by swapping the opener's
 * routes and the message-box hook for lambdas that record calls instead of showing windows.
 * JobDocumentTest installs recording routes in SetUp and restores default routes in TearDown,
 * while plain TESTs that set a route reset it themselves at the end. Each test writes its input
 * files under the test root or the profile's job folder before calling the code under test. The
 * screen test grabs the SMS window and a print dialog to check that both draw more than a blank.
 */
#include <gtest/gtest.h>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/SmsView.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// Creates the folder first so a write into a fresh test root or job folder works; returns an empty
// path only when the file cannot be opened, and callers compare against the returned path as the
// exact string the routes log.
QString WriteFile(const QString &folder, const QString &name, const QByteArray &bytes) {
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return QString();
  f.write(bytes);
  return path;
}

// Records what the opener does instead of showing windows.
class JobDocumentTest : public testing::Test {
 protected:
  void SetUp() override {
    TJobDocumentRoutes &r = JobDocumentRoutes();
    // Every route appends one line naming itself and its argument to calls, so a test can check
    // both which route ran and with what; Document and TiffPages also record the security flag
    // they got and return the window text with a "+" appended, which the opener is expected to
    // store back.
    r.Document = [this](const QString &window, bool jorv, const QString &path) {
      calls << u"doc "_s + path;
      security = jorv;
      return window + u"+"_s;
    };
    r.TiffPages = [this](const QString &window, bool jorv, TNoltTIFFFile &, int start) {
      calls << u"pages %1"_s.arg(start);
      security = jorv;
      return window + u"+"_s;
    };
    r.Sms = [this](const QString &path) { calls << u"sms "_s + path; };
    r.Mail = [this](TQZIniFile *, const QString &path) { calls << u"mail "_s + path; };
    r.Other = [this](const QString &path) { calls << u"other "_s + path; };
  }
  // Assigning a default-constructed set of routes drops the lambdas, which capture this, before
  // the fixture goes away.
  void TearDown() override { JobDocumentRoutes() = TJobDocumentRoutes(); }
  QStringList calls;
  bool security = false;
};

}  // namespace

TEST(SmsText, LinesMarksAndAnsi) {
  const QString dir = testsupport::TestRoot() + u"/sms"_s;
  // Each case is written to its own file named after the case, so a failing case leaves its input
  // on disk under the test root.
  struct Case {
    const char *name;
    QByteArray bytes;
    QString text;
  } const cases[] = {
      {"escape", QByteArray("a\\nb"), u"a\nb"_s},
      {"backslash", QByteArray("c:\\\\x"), u"c:\\x"_s},
      {"utf8-mark", QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F\x65"), u"Grüße"_s},
      {"utf16-mark", QByteArray("\xFF\xFE\xAC\x20", 4), u"€"_s},
      {"ansi-euro", QByteArray("5 \x80"), u"5 €"_s},
      {"crlf", QByteArray("x\r\ny"), u"x\ny"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = WriteFile(dir, QString::fromLatin1(c.name) + u".sms"_s, c.bytes);
    EXPECT_EQ(ReadSmsText(path), c.text);
  }
}

TEST(SmsView, ShowsTheTextOnTwoLines) {
  const QString path =
      WriteFile(testsupport::TestRoot() + u"/sms"_s, u"two.sms"_s, QByteArray("a\\nb"));
  QString shown;
  int shows = 0;
  // RunSmsView stands in for running the form: it reads the text box while the form is alive and
  // returns 0 without showing anything, and shows counts how often ShowSMSFile got that far.
  JobDocumentRoutes().RunSmsView = [&](TfrmSMSView &form) {
    ++shows;
    shown = form.mmSMS->toPlainText();
    EXPECT_TRUE(form.mmSMS->isReadOnly());
    EXPECT_FALSE(form.lblSetup2->text().isEmpty());
    return 0;
  };
  ShowSMSFile(path);
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(shown, u"a\nb"_s);
  EXPECT_EQ(shown.split(u'\n').size(), 2);
  // A missing file: an error box, no window.
  QString box;
  // The hook is saved and put back so later tests get the normal message box; shows still being 1
  // afterwards proves no window was built for the missing file.
  const TMsgBoxHook saved = MsgBoxHook;
  MsgBoxHook = [&](int flags, const QString &text) {
    EXPECT_EQ(flags & MB_ICONERROR, MB_ICONERROR);
    box = text;
    return 1;
  };
  ShowSMSFile(path + u".missing"_s);
  MsgBoxHook = saved;
  EXPECT_EQ(shows, 1);
  EXPECT_FALSE(box.isEmpty());
  // This is a plain TEST, not the fixture, so it clears the route it set itself.
  JobDocumentRoutes() = TJobDocumentRoutes();
}

TEST_F(JobDocumentTest, RoutesByKindInsideTheJobFolder) {
  TQZIniFile ini(0, ini_Prof_3);
  const QString folder = ini.GetAufVerz();
  ASSERT_FALSE(folder.isEmpty());
  // Only the file's existence in the folder returned by GetAufVerz matters here; the opener picks
  // the route by kind, not by content.
  const QString fax = WriteFile(folder, u"job1.tif"_s, "II*");
  WriteFile(folder, u"job2.sms"_s, "hi");
  WriteFile(folder, u"job3.eml"_s, "x");
  WriteFile(folder, u"job4.doc"_s, "x");
  struct Case {
    int kind;
    QString name;
    QString call;  // empty: nothing happens
  } const cases[] = {
      {0, u"job1.tif"_s, u"doc "_s + fax},
      {1, u"job2.sms"_s, u"sms "_s + QDir(folder).filePath(u"job2.sms"_s)},
      {2, u"job3.eml"_s, u"mail "_s + QDir(folder).filePath(u"job3.eml"_s)},
      {7, u"job4.doc"_s, u"other "_s + QDir(folder).filePath(u"job4.doc"_s)},
      {1, u"missing.sms"_s, QString()},
      // The name is taken bare: no way out of the job folder.
      {0, u"../../job1.tif"_s, u"doc "_s + fax},
      {0, u"..\\..\\job1.tif"_s, u"doc "_s + fax},
      {0, u".."_s, QString()},
  };
  // Kinds 0, 1, 2 and 7 go to the document, SMS, mail and other routes; a name with path parts
  // resolves to the file of that bare name inside the job folder, so "../../job1.tif" and its
  // backslash form both open job1.tif, while a missing file or ".." calls no route.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    calls.clear();
    ShowJobDocument(&ini, c.kind, c.name);
    // Exactly one call or none: a second call for one document would fail the comparison too.
    EXPECT_EQ(calls, c.call.isEmpty() ? QStringList() : QStringList{c.call});
  }
}

// Both roads to the document viewer pass the configuration's JorvSecurity
// and keep the window text under one key.
TEST_F(JobDocumentTest, SecurityAndWindowTextOnBothRoads) {
  TQZIniFile ini(0, ini_Prof_3);
  WriteFile(ini.GetAufVerz(), u"job1.tif"_s, "II*");
  ini.SetWindow(u"FaxViewer"_s, u"w"_s);
  // Setting security to the opposite of the configuration first means the equality afterwards
  // holds only if the route was called and handed the configuration's value.
  security = !ini.GetJorvSecurity();
  ShowJobDocument(&ini, 0, u"job1.tif"_s);
  EXPECT_EQ(security, ini.GetJorvSecurity());
  security = !ini.GetJorvSecurity();
  TNoltTIFFFile tiff;
  ShowTiffPages(&ini, tiff, 3);
  EXPECT_EQ(security, ini.GetJorvSecurity());
  EXPECT_EQ(calls.last(), u"pages 3"_s);
  // Each road appends one "+" through the returned text: "w" becomes "w+" after ShowJobDocument
  // and "w++" after ShowTiffPages, so both read and write the same FaxViewer key.
  EXPECT_EQ(ini.GetWindow(u"FaxViewer"_s), u"w++"_s);
}

namespace {

// Distinct colours in a picture: a blank grab has one or two.
int Colours(const QImage &img) {
  // Samples every second pixel in both directions, a quarter of the pixels, which is enough to
  // tell a drawn window from a flat one; a 200 by 100 grab gives 100 by 50 samples.
  QSet<QRgb> seen;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) seen.insert(img.pixel(x, y));
  return int(seen.size());
}

// Keeps a grab under MEROWIN_SCREENSHOTS when that names a folder.
void Keep(const QImage &img, const QString &name) {
  const QString dir = qEnvironmentVariable("MEROWIN_SCREENSHOTS");
  // With the variable unset or empty nothing is written, so by default the test leaves no files.
  if (!dir.isEmpty()) img.save(QDir(dir).filePath(name));
}

}  // namespace

// The SMS window and the print dialog draw something, not a blank window.
TEST(Screens, SmsViewAndPrintDialogAreNotBlank) {
  TfrmSMSView form;
  form.SetLanguage(0);
  form.mmSMS->setPlainText(u"Termin morgen um 10 Uhr\nGrüße"_s);
  form.show();
  const QImage sms = form.grab().toImage();
  Keep(sms, u"sms-view.png"_s);
  // More than 8 distinct colours means text, frame and controls were drawn.
  EXPECT_GT(Colours(sms), 8);
  QPrinter printer;
  QPrintDialog dialog(&printer);
  dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                    QAbstractPrintDialog::PrintCurrentPage);
  // A page range of 1 to 5 with the range and current-page options puts the page-range controls
  // into the grab.
  dialog.setMinMax(1, 5);
  dialog.show();
  const QImage print = dialog.grab().toImage();
  Keep(print, u"print-dialog.png"_s);
  EXPECT_GT(Colours(print), 8);
}
