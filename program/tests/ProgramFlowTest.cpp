// The built merowin as a user meets it, driven on a private X server: two
// running copies keeping their job lists in step. Each step is kept as a
// screenshot in <build>/screenshots/program-flow.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <functional>
#include <optional>

#include "core/db/TableProviders.h"
#include "core/dmQZPMain.h"
#include "core/tests/TransTestTools.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "imaging/tiff/TIFFImage.h"
#include "jobs/fmFaxPage.h"
#include "program/tests/DrivenProgramFixture.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::TProgramDriver;
using testsupport::TWidgetInfo;

namespace {

QString FlowShot(const QString &name) {
  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots/program-flow");
  QDir().mkpath(folder);
  return folder + u'/' + name + u".png"_s;
}

// The first visible widget with that object name or text (ampersands
// ignored) that satisfies the condition, within the time.
std::optional<TWidgetInfo> WaitForWidget(
    TProgramDriver &app, const QString &nameOrText,
    const std::function<bool(const TWidgetInfo &)> &ok = [](const TWidgetInfo &) { return true; },
    int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  do {
    for (const TWidgetInfo &w : app.Widgets())
      if ((w.Name == nameOrText || QString(w.Text).remove(u'&') == nameOrText) && ok(w)) return w;
    QThread::msleep(100);
  } while (t.elapsed() < timeoutMs);
  return std::nullopt;
}

// The rows now shown by the lists of the window with that object name.
QStringList ListRows(TProgramDriver &app, const QString &window) {
  QStringList rows;
  for (const TWidgetInfo &w : app.Widgets())
    if (w.Window == window) rows += w.Rows;
  return rows;
}

bool Enabled(const TWidgetInfo &w) { return w.Enabled; }

class ProgramFlow : public DrivenProgramTest {
 protected:
  // The provider redirected to the stand-in; no print server for the fax
  // printer's check at start.
  static QProcessEnvironment Environment(int port) {
    QProcessEnvironment extra = NoPrintServer();
    extra.insert(u"MEROWIN_PROVIDER_LOOPBACK"_s, u"127.0.0.1:%1"_s.arg(port));
    return extra;
  }
};

// Two copies as a user has them: the one started by hand, and the one a
// printout starts with its document ("AUFTRAG <id>.tif"). The job set up in
// the second copy's wizard appears in the first copy's list on its own.
TEST_F(ProgramFlow, AJobSetUpInTheCopyAPrintoutStartedAppearsInTheFirstCopy) {
  servertest::TStandinServer standin({u"--user"_s, u"4711:pw1234ab"_s});
  ASSERT_GT(standin.Port(), 0);
  // An installation past its first start: the stand-in's account over plain
  // HTTP, one group with one fax recipient, and the printed document in the
  // job folder.
  {
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetQZHost(u"provider.test"_s);
    ini.SetQZPort(80);
    ini.SetQZUseSOAP(true);
    ini.SetSprache(kLangGerman);
    MsgBoxHook = [](int, const QString &) { return IDOK; };
    TdmQZPMainData data;
    ASSERT_TRUE(data.TestUpdateOpenDatabase());
    TGruppenProvider groups(data.QZPConnection());
    ASSERT_TRUE(groups.InsertNew(u"Kunden"_s));
    const std::int32_t group = groups.RecId();
    TEmpfaengerProvider recipients(data.QZPConnection());
    TEmpfaengerProvider::TTexts texts;
    texts[1] = u"+49301234567"_s;
    texts[6] = u"Muster"_s;
    texts[7] = u"Erika"_s;
    ASSERT_TRUE(recipients.Insert(group, texts));
    UpdateGroupCounters(data.QZPConnection(), group);
    MsgBoxHook = nullptr;
    QDir().mkpath(ini.GetAufVerz());
    QImage picture(1728, 2200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.fillRect(QRect(150, 150, 1200, 60), Qt::black);
    p.end();
    TNoltTIFFFile tiff;
    tiff.Add(faxpage::MakeFaxPage(faxpage::NormalizeFaxPage(picture, true)).release());
    tiff.SaveToFile(ini.GetAufVerz() + u"/13122230.tif"_s);
    ASSERT_TRUE(QFile::exists(ini.GetAufVerz() + u"/13122230.tif"_s));
  }
  TProgramDriver first;
  TProgramDriver second(&first);
  ASSERT_TRUE(first.Start({}, Environment(standin.Port())));
  ASSERT_TRUE(first.WaitForWindow(u"TfrmQZPOffice"_s)) << first.Output().toStdString();
  ASSERT_TRUE(WaitForWidget(first, u"btnSendAndReceive"_s, Enabled));
  EXPECT_EQ(ListRows(first, u"frmQZPOffice"_s).filter(u"Rundschreiben"_s), QStringList());
  first.Screenshot(FlowShot(u"1-first-copy"_s));

  ASSERT_TRUE(second.Start({u"AUFTRAG"_s, u"13122230.tif"_s}, Environment(standin.Port())));
  const bool wizard = second.WaitForWindow(u"TfrmNewJob"_s);
  second.Screenshot(FlowShot(u"2-second-copy-wizard"_s));
  ASSERT_TRUE(wizard) << second.WindowLog().join(u", "_s).toStdString() << "\n"
                      << second.Output().toStdString();
  // On the wizard's page with that name, on to the next one.
  const auto next = [&](const QString &page) {
    if (!WaitForWidget(second, page)) {
      ADD_FAILURE() << "no page " << page.toStdString();
      return false;
    }
    const auto button = WaitForWidget(second, u"btnWeiter"_s, Enabled);
    return button && second.Click(*button);
  };
  ASSERT_TRUE(next(u"tsFaxbox"_s));     // the document
  ASSERT_TRUE(next(u"tsSendeArt"_s));   // the send settings
  // The recipients: the group's row, the first below the tree's header
  // (some 18 pixels high), ticked
  // by a click on its name.
  const auto tree = WaitForWidget(second, u"vtGruppen"_s,
                                  [](const TWidgetInfo &w) { return !w.Rows.isEmpty(); });
  second.Screenshot(FlowShot(u"3-second-copy-recipients"_s));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->Rows.filter(u"Kunden"_s).size(), 1) << tree->Rows.join(u" | "_s).toStdString();
  TWidgetInfo row;  // a spot in the tree, not the tree's middle
  row.Rect = QRect(tree->Rect.left() + tree->Rect.width() / 4, tree->Rect.top() + 26, 1, 1);
  ASSERT_TRUE(second.Click(row));
  second.Screenshot(FlowShot(u"4-second-copy-group-ticked"_s));
  ASSERT_TRUE(next(u"vtGruppen"_s));      // the recipients
  ASSERT_TRUE(next(u"tsSendeTermin"_s));  // the send time
  // The summary asks for a description.
  const bool asked = second.WaitForWindow(u"TfrmQZInput"_s);
  second.Screenshot(FlowShot(u"5-second-copy-description"_s));
  ASSERT_TRUE(asked) << second.WindowLog().join(u", "_s).toStdString();
  ASSERT_TRUE(WaitForWidget(second, u"edEingabe"_s, [](const TWidgetInfo &w) { return w.Focus; }));
  ASSERT_TRUE(second.Type(u"Rundschreiben"_s));
  ASSERT_TRUE(second.Key(u"Return"_s));
  const auto establish = WaitForWidget(second, u"btnAuftragErteilen"_s, Enabled);
  ASSERT_TRUE(establish) << second.WindowLog().join(u", "_s).toStdString();
  second.Screenshot(FlowShot(u"6-second-copy-summary"_s));
  ASSERT_TRUE(second.Click(*establish));

  // The first copy's list shows the job, with the server's number, while
  // its user does nothing there.
  QElapsedTimer waited;
  waited.start();
  QStringList rows;
  do {
    rows = ListRows(first, u"frmQZPOffice"_s).filter(u"Rundschreiben"_s);
    if (!rows.isEmpty() && rows.first().split(u'\t').contains(u"1000"_s)) break;
    QThread::msleep(200);
  } while (waited.elapsed() < 60000);
  first.Screenshot(FlowShot(u"7-first-copy-lists-the-job"_s));
  ASSERT_EQ(rows.size(), 1) << ListRows(first, u"frmQZPOffice"_s).join(u" | "_s).toStdString();
  EXPECT_TRUE(rows.first().split(u'\t').contains(u"1000"_s)) << rows.first().toStdString();
  // The second copy told its user the job was set up.
  const auto told = WaitForWidget(second, u"lblMsgText"_s, Enabled, 20000);
  second.Screenshot(FlowShot(u"8-second-copy-told"_s));
  ASSERT_TRUE(told);
  EXPECT_EQ(told->Text, u"Der Auftrag wurde eingerichtet."_s);

  // One "merowin -kill" ends both copies, the second one with its message
  // still open.
  EXPECT_TRUE(first.End()) << first.Output().toStdString();
  EXPECT_TRUE(second.Process().waitForFinished(30000)) << second.Output().toStdString();
  EXPECT_TRUE(second.End()) << second.Output().toStdString();
}

}  // namespace
