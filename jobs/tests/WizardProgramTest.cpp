// The new-job wizard in the built program, as a user meets it: merowin on a
// private X server, talking to the provider stand-in, every key sent to the
// active window. An e-mail job with its body typed line by line in plain
// text and in HTML and with attachments of the same name and a mail, read
// back with python3's email package, handed over and then sent again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/tests/IniTestTools.h"
#include "jobs/tests/JobsTestTools.h"
#include "core/tests/TransTestTools.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::ReadAll;
using testsupport::TProgramDriver;
using testsupport::TWidgetInfo;
using testsupport::WaitUntil;
using testsupport::WriteAll;

namespace {

// What python3's email package reads of a job document (the SMTP form of
// the file undone first): sender, subject, the plain and HTML texts and
// every attachment with its type, transfer encoding and content.
const char *const kReadBack = R"(
import email, sys
from email import policy
lines = open(sys.argv[1], 'rb').read().split(b'\r\n')
assert lines[-2:] == [b'.', b''], lines[-3:]
data = b'\r\n'.join(l[1:] if l.startswith(b'.') else l for l in lines[:-2]) + b'\r\n'
m = email.message_from_bytes(data, policy=policy.default)
print('FROM', m['From'])
print('SUBJECT', m['Subject'])
def show(p):
    ct = p.get_content_type()
    if ct == 'message/rfc822':
        inner = p.get_payload()[0]
        print('MAIL', p.get_filename(), p['Content-Transfer-Encoding'], inner['Subject'])
    elif p.is_multipart():
        for q in p.get_payload():
            show(q)
    elif p.get_filename():
        print('FILE', p.get_filename(), p.get_payload(decode=True))
    elif ct == 'text/plain':
        print('PLAIN', repr(p.get_content().replace('\r\n', '\n').strip()))
    elif ct == 'text/html':
        print('HTML', repr(p.get_content()))
show(m)
)";

QString ReadBack(const QString &eml) {
  QProcess py;
  py.start(u"python3"_s, {u"-c"_s, QString::fromLatin1(kReadBack), eml});
  if (!py.waitForFinished(60000)) return u"python3 did not end"_s;
  return QString::fromUtf8(py.readAllStandardOutput() + py.readAllStandardError());
}

class WizardProgram : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    QString why;
    if (!TProgramDriver::Available(&why)) GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(OpenDatabase());
    // The address book: one group of two e-mail recipients.
    TGruppenProvider groups(MainData->QZPConnection());
    ASSERT_TRUE(groups.InsertNew(u"Kunden"_s));
    jobstest::AddRecipient(MainData->QZPConnection(), groups.RecId(), u"K1"_s, u"0301234567"_s,
                           u"Alt"_s, u"Anna"_s, {}, {}, u"anna@example.org"_s);
    jobstest::AddRecipient(MainData->QZPConnection(), groups.RecId(), u"K2"_s, u"0307654321"_s,
                           u"Bau"_s, u"Bernd"_s, {}, {}, u"bernd@example.org"_s);
    jobstest::UseStandinAccount(*Ini);
    Ini->SetSprache(kLangGerman);
    const QStringList senders{u"absender@example.org"_s};
    Ini->SetHistMailTx(&senders, senders.first());
    QDir().mkpath(Ini->GetAufVerz());
    QDir().mkpath(Ini->GetProtVerz());
    Files = initest::FreshDir(u"files"_s);
    QDir(Files).mkpath(u"a"_s);
    QDir(Files).mkpath(u"b"_s);
    WriteAll(Files + u"/a/agb.txt"_s, "erste Fassung\n");
    WriteAll(Files + u"/b/agb.txt"_s, "zweite Fassung\n");
    WriteAll(Files + u"/alt.eml"_s,
             "From: alt@example.org\r\nSubject: Die alte Mail\r\n\r\nText der alten Mail\r\n");
    // A known account (a number) set up: the program starts to its main
    // window; no print server for the fax printer's check at start.
    Ini->SetQZUserId(u"4711"_s);
    Ini->SetQZVersion(601);
    Standin = std::make_unique<servertest::TStandinServer>(QStringList{u"--user"_s, u"4711:pw1234ab"_s});
    ASSERT_GT(Standin->Port(), 0);
    Extra.insert(u"CUPS_SERVER"_s, testsupport::TestRoot() + u"/no-cups.sock"_s);
    Extra.insert(u"MEROWIN_PROVIDER_LOOPBACK"_s, u"127.0.0.1:%1"_s.arg(Standin->Port()));
  }
  void TearDown() override {
    Driver.reset();
    Standin.reset();
    MainDataFixture::TearDown();
  }

  // Waits until a visible widget of that name or text is there.
  std::optional<TWidgetInfo> Await(const QString &name, int timeoutMs = 30000) {
    std::optional<TWidgetInfo> found;
    WaitUntil([&] { return bool(found = Driver->Find(name)); }, timeoutMs);
    return found;
  }
  bool ClickOn(const QString &name) {
    const auto w = Await(name);
    return w && Driver->Click(*w);
  }
  // A radio button takes a click on its circle or its text only.
  bool Choose(const QString &name) {
    const auto w = Await(name);
    return w && Driver->Click(At(w->Rect.left() + 7, w->Rect.center().y()));
  }
  bool HasFocus(const QString &name) {
    return WaitUntil([&] {
      const auto w = Driver->Find(name);
      return w && w->Focus && w->ActiveWindow;
    });
  }
  // Adds an attachment through the file dialog, typing the path.
  bool Attach(const QString &path) {
    const auto dialogs = [this] {
      return Driver->WindowLog().filter(u"show QFileDialog"_s).size();
    };
    const qsizetype shown = dialogs();
    if (!ClickOn(u"imAddAttachment"_s)) return false;
    if (!WaitUntil([&] { return dialogs() > shown; }, 30000))
      return false;
    return Driver->Type(path) && Driver->Key(u"Return"_s) &&
           WaitUntil([&] { return !Driver->Find(u"fileNameEdit"_s); }, 30000);
  }
  std::string Dump() {
    QString out;
    for (const TWidgetInfo &w : Driver->Widgets())
      out += u"%1 %2 '%3' %4 %5\n"_s.arg(w.Class, w.Name, w.Text, w.Window).arg(w.Focus);
    return out.toStdString();
  }
  // A place on the screen to click at.
  static TWidgetInfo At(int x, int y) {
    TWidgetInfo spot;
    spot.Rect = QRect(x - 1, y - 1, 3, 3);
    return spot;
  }
  // The whole screen at a step, for a person to look at.
  void Shot(const QString &name) {
    EXPECT_TRUE(Driver->Screenshot(QStringLiteral(MEROWIN_BUILD_DIR "/screenshots/wizard-program-") +
                                   name + u".png"_s));
  }
  QString JobFile(const QString &ext) const {
    const QStringList found = QDir(Ini->GetAufVerz()).entryList({u"*."_s + ext}, QDir::Files);
    return found.size() == 1 ? Ini->GetAufVerz() + u'/' + found.first() : QString();
  }

  QString Files;
  std::unique_ptr<servertest::TStandinServer> Standin;
  std::unique_ptr<TProgramDriver> Driver;
  QProcessEnvironment Extra;
};

TEST_F(WizardProgram, AnEmailJobTypedLineByLineWithItsAttachmentsAndSentAgain) {
  Driver = std::make_unique<TProgramDriver>();
  ASSERT_TRUE(Driver->Start({}, Extra));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmQZPOffice"_s)) << Driver->WindowLog().join(u'\n').toStdString();
  ASSERT_TRUE(ClickOn(u"mbeMailVersand"_s));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmNewJob"_s, 15000)) << Driver->WindowLog().join(u'\n').toStdString();
  // The page opens with the caret in the subject.
  ASSERT_TRUE(HasFocus(u"edMailBetreff"_s));
  ASSERT_TRUE(Driver->Type(u"Angebot"_s));

  // Three lines of plain text, then three of HTML, each line ended by Enter.
  ASSERT_TRUE(Choose(u"rbMailPlainText"_s));
  ASSERT_TRUE(ClickOn(u"mmTextBody"_s)) << Dump();
  ASSERT_TRUE(HasFocus(u"mmTextBody"_s));
  for (const QString &line : {u"Zeile eins"_s, u"Zeile zwei"_s}) {
    ASSERT_TRUE(Driver->Type(line));
    ASSERT_TRUE(Driver->Key(u"Return"_s));
  }
  ASSERT_TRUE(Driver->Type(u"Zeile drei"_s));
  ASSERT_TRUE(Choose(u"rbMailHTML"_s));
  ASSERT_TRUE(ClickOn(u"WebBrowser"_s));
  ASSERT_TRUE(HasFocus(u"WebBrowser"_s));
  for (const QString &line : {u"Absatz eins"_s, u"Absatz zwei"_s}) {
    ASSERT_TRUE(Driver->Type(line));
    ASSERT_TRUE(Driver->Key(u"Return"_s));
  }
  ASSERT_TRUE(Driver->Type(u"Absatz drei"_s));

  ASSERT_TRUE(Attach(Files + u"/a/agb.txt"_s));
  ASSERT_TRUE(Attach(Files + u"/b/agb.txt"_s));
  ASSERT_TRUE(Attach(Files + u"/alt.eml"_s));
  Shot(u"mail"_s);
  ASSERT_TRUE(ClickOn(u"btnWeiter"_s));
  // The recipients page takes the focus into its source tree.
  ASSERT_TRUE(HasFocus(u"vtGruppen"_s)) << Driver->WindowLog().join(u'\n').toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !JobFile(u"eml"_s).isEmpty(); }, 30000));
  const QString eml = JobFile(u"eml"_s);
  Shot(u"recipients"_s);

  const QString expected =
      u"FROM absender@example.org\n"
      u"SUBJECT Angebot\n"
      u"PLAIN 'Zeile eins\\nZeile zwei\\nZeile drei'\n"_s;
  const QString out = ReadBack(eml);
  SCOPED_TRACE(out.toStdString());
  EXPECT_TRUE(out.startsWith(expected));
  const qsizetype html = out.indexOf(u"HTML "_s);
  ASSERT_GE(html, 0);
  const QString htmlLine = out.mid(html, out.indexOf(u'\n', html) - html);
  // Three paragraphs, in order.
  const qsizetype one = htmlLine.indexOf(u">Absatz eins</p>"_s);
  const qsizetype two = htmlLine.indexOf(u">Absatz zwei</p>"_s);
  const qsizetype three = htmlLine.indexOf(u">Absatz drei</p>"_s);
  EXPECT_TRUE(one > 0 && two > one && three > two) << htmlLine.toStdString();
  EXPECT_TRUE(out.endsWith(u"FILE agb.txt b'erste Fassung\\n'\n"
                           u"FILE agb.txt b'zweite Fassung\\n'\n"
                           u"MAIL alt.eml 7bit Die alte Mail\n"_s));

  // On to the hand-over: the group ticked by a click on its name (the
  // first row under the header), the description typed into its box.
  const auto tree = Driver->Find(u"vtGruppen"_s);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(Driver->Click(At(tree->Rect.left() + 80, tree->Rect.top() + 24)));
  ASSERT_TRUE(ClickOn(u"btnWeiter"_s));
  ASSERT_TRUE(Await(u"edTime"_s)) << Dump();
  ASSERT_TRUE(ClickOn(u"btnWeiter"_s));
  ASSERT_TRUE(HasFocus(u"edEingabe"_s));
  ASSERT_TRUE(Driver->Type(u"Angebot Dezember"_s));
  ASSERT_TRUE(Driver->Key(u"Return"_s));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto start = Driver->Find(u"btnAuftragErteilen"_s);
        return start && start->Enabled;
      },
      60000));
  Shot(u"start"_s);
  ASSERT_TRUE(ClickOn(u"btnAuftragErteilen"_s)) << Dump();
  // The hand-over is confirmed; OK closes the message and the wizard.
  ASSERT_TRUE(WaitUntil([&] {
    const auto ok = Driver->Find(u"btnCancel"_s);
    return ok && ok->Window == u"frmQZMessage"_s && ok->Focus && ok->ActiveWindow;
  }, 60000)) << Dump();
  ASSERT_TRUE(Driver->Find(u"Der Auftrag wurde eingerichtet."_s)) << Dump();
  ASSERT_TRUE(Driver->Key(u"Return"_s));
  ASSERT_TRUE(WaitUntil([&] { return !Driver->Find(u"pgStep"_s); }, 60000)) << Dump();
  Shot(u"jobs"_s);

  // Sent again from the job list: the attachments come back each with its
  // own content, and the document written again holds them as before.
  std::optional<TWidgetInfo> list;
  ASSERT_TRUE(WaitUntil([&] {
    for (const TWidgetInfo &w : Driver->Widgets())
      if (w.Class == u"TVirtualStringTree"_s) list = w;
    return bool(list);
  }));
  ASSERT_TRUE(Driver->Click(At(list->Rect.left() + 60, list->Rect.top() + 24)));
  ASSERT_TRUE(WaitUntil([&] {
    const auto again = Driver->Find(u"mbSendAgain"_s);
    return again && again->Enabled;
  })) << Dump();
  ASSERT_TRUE(ClickOn(u"mbSendAgain"_s));
  ASSERT_TRUE(HasFocus(u"edMailBetreff"_s));
  const QStringList before = QDir(Ini->GetAufVerz()).entryList({u"*.eml"_s}, QDir::Files);
  ASSERT_TRUE(ClickOn(u"btnWeiter"_s));
  ASSERT_TRUE(HasFocus(u"vtGruppen"_s));
  QString second;
  for (const QString &name : QDir(Ini->GetAufVerz()).entryList({u"*.eml"_s}, QDir::Files))
    if (Ini->GetAufVerz() + u'/' + name != eml) second = Ini->GetAufVerz() + u'/' + name;
  ASSERT_FALSE(second.isEmpty()) << before.join(u' ').toStdString();
  const QString again = ReadBack(second);
  EXPECT_EQ(again.left(again.indexOf(u"HTML "_s)), out.left(out.indexOf(u"HTML "_s)));
  EXPECT_TRUE(again.endsWith(u"FILE agb.txt b'erste Fassung\\n'\n"
                             u"FILE agb.txt b'zweite Fassung\\n'\n"
                             u"MAIL alt.eml 7bit Die alte Mail\n"_s))
      << again.toStdString();
  Shot(u"sent-again"_s);
  // The wizard is given up: its question is answered with Enter.
  ASSERT_TRUE(ClickOn(u"btnCancel"_s));
  ASSERT_TRUE(WaitUntil([&] { return Driver->WindowLog().last() == u"show TfrmQZMessage frmQZMessage"_s; }, 30000));
  Shot(u"cancel"_s);
  ASSERT_TRUE(Driver->Key(u"Return"_s));
  ASSERT_TRUE(WaitUntil([&] { return Driver->WindowLog().last() == u"hide TfrmNewJob frmNewJob"_s; }, 30000))
      << Driver->WindowLog().join(u'\n').toStdString();
  EXPECT_TRUE(Driver->End()) << Driver->Output().toStdString();
}

}  // namespace
