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

#include <cstdlib>

#include "foundation/tests/IniTestTools.h"
#include "jobs/tests/WizardProgramFixture.h"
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

class WizardProgram : public jobstest::WizardProgramFixture {
 protected:
  void SetUp() override {
    WizardProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const QStringList senders{u"absender@example.org"_s};
    Ini->SetHistMailTx(&senders, senders.first());
    Files = initest::FreshDir(u"files"_s);
    QDir(Files).mkpath(u"a"_s);
    QDir(Files).mkpath(u"b"_s);
    WriteAll(Files + u"/a/agb.txt"_s, "erste Fassung\n");
    WriteAll(Files + u"/b/agb.txt"_s, "zweite Fassung\n");
    WriteAll(Files + u"/alt.eml"_s,
             "From: alt@example.org\r\nSubject: Die alte Mail\r\n\r\nText der alten Mail\r\n");
  }

  // Adds an attachment through the file dialog, typing the path.
  bool Attach(const QString &path) { return ChooseFile(u"imAddAttachment"_s, path); }
  void Shot(const QString &name) { WizardProgramFixture::Shot(u"wizard-program-"_s, name); }

  QString Files;
};

TEST_F(WizardProgram, AnEmailJobTypedLineByLineWithItsAttachmentsAndSentAgain) {
  Driver = std::make_unique<TProgramDriver>();
  ASSERT_TRUE(Driver->Start({}, Extra));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmQZPOffice"_s)) << Driver->WindowLog().join(u'\n').toStdString();
  ASSERT_TRUE(ClickOn(u"mbeMailVersand"_s));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmNewJob"_s, testsupport::kChildWaitMs))
      << Driver->WindowLog().join(u'\n').toStdString();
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

  // On to the hand-over.
  HandOver(u"Angebot Dezember"_s, [&] { Shot(u"start"_s); });
  if (HasFatalFailure()) return;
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

// Qt's own dialogs speak the interface language: the file dialog of the SMS
// page's text loading has its buttons in German and in Spanish.
TEST_F(WizardProgram, QtsOwnDialogsSpeakTheInterfaceLanguage) {
  const struct {
    int Language;
    QString Open, Cancel;
  } cases[] = {{kLangGerman, u"Öffnen"_s, u"Abbrechen"_s},
               {kLangSpanish, u"Abrir"_s, u"Cancelar"_s}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Language);
    Ini->SetSprache(c.Language);
    Driver = std::make_unique<TProgramDriver>();
    ASSERT_TRUE(Driver->Start({}, Extra));
    ASSERT_TRUE(Driver->WaitForWindow(u"TfrmQZPOffice"_s, testsupport::kChildWaitMs)) << Windows();
    ASSERT_TRUE(ClickOn(u"mbSMSVersand"_s));
    ASSERT_TRUE(Driver->WaitForWindow(u"TfrmNewJob"_s, testsupport::kChildWaitMs)) << Windows();
    ASSERT_TRUE(ClickOn(u"btnSMSLoadText"_s)) << Dump();
    ASSERT_TRUE(Driver->WaitForWindow(u"QFileDialog"_s, testsupport::kChildWaitMs)) << Windows();
    QStringList buttons;
    EXPECT_TRUE(WaitUntil(
        [&] {
          buttons.clear();
          for (const TWidgetInfo &w : Driver->Widgets())
            if (w.Class == u"QPushButton"_s && w.ActiveWindow)
              buttons << QString(w.Text).remove(u'&');
          return buttons.contains(c.Open) && buttons.contains(c.Cancel);
        },
        30000))
        << buttons.join(u", "_s).toStdString();
    Shot(u"file-dialog-"_s + QString::number(c.Language));
    ASSERT_TRUE(Driver->Key(u"Escape"_s));
    EXPECT_TRUE(Driver->End()) << Driver->Output().toStdString();
    Driver.reset();
  }
}

// Whether the window of that class is whole on the 1280 x 1024 screen and
// in its middle, as the program sees it; why not in *where.
bool CentredOnTheScreen(TProgramDriver &driver, const QString &className, QString *where) {
  for (const TWidgetInfo &w : driver.Widgets()) {
    if (w.Class != className) continue;
    const QRect r = w.Rect;
    *where = u"%1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    return QRect(0, 0, 1280, 1024).contains(r) && std::abs(r.x() - (1280 - r.width()) / 2) <= 1 &&
           std::abs(r.y() - (1024 - r.height()) / 2) <= 1;
  }
  *where = u"not shown"_s;
  return false;
}

// The wizards open whole in the middle of the screen, every time, with the
// size their pages and language give them.
TEST_F(WizardProgram, TheWizardsOpenWholeInTheMiddleOfTheScreen) {
  Driver = std::make_unique<TProgramDriver>();
  ASSERT_TRUE(Driver->Start({}, Extra));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmQZPOffice"_s, testsupport::kChildWaitMs)) << Windows();
  QString where;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const qsizetype shown = Driver->WindowLog().filter(u"show TfrmNewJob"_s).size();
    ASSERT_TRUE(ClickOn(u"mbSMSVersand"_s));
    ASSERT_TRUE(
        WaitUntil([&] { return Driver->WindowLog().filter(u"show TfrmNewJob"_s).size() > shown; },
                  testsupport::kChildWaitMs))
        << Windows();
    ASSERT_TRUE(
        WaitUntil([&] { return CentredOnTheScreen(*Driver, u"TfrmNewJob"_s, &where); }, 30000))
        << where.toStdString();
    // Given up: the question whether to drop the job is answered Yes.
    ASSERT_TRUE(ClickOn(u"btnCancel"_s));
    ASSERT_TRUE(WaitUntil([&] {
      const auto yes = Driver->Find(u"btnMB2"_s);
      return yes && yes->Focus && yes->ActiveWindow;
    })) << Dump();
    ASSERT_TRUE(Driver->Key(u"Return"_s));
    ASSERT_TRUE(WaitUntil([&] { return !Driver->Find(u"pgStep"_s); }, 30000)) << Dump();
  }
  ASSERT_TRUE(ClickOn(u"mbEmpfaenger"_s));
  ASSERT_TRUE(ClickOn(u"Import"_s));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmImport"_s, testsupport::kChildWaitMs)) << Windows();
  EXPECT_TRUE(
      WaitUntil([&] { return CentredOnTheScreen(*Driver, u"TfrmImport"_s, &where); }, 30000))
      << where.toStdString();
  Shot(u"import-centred"_s);
  EXPECT_TRUE(Driver->End()) << Driver->Output().toStdString();
}

}  // namespace
