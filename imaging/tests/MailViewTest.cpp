// The e-mail viewer: what it shows, what it refuses to load, and its
// private folder (also against a second running copy and on a real X
// server under Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>

#include "MailTestSupport.h"
#include "foundation/Language.h"
#include "imaging/mail/MailView.h"
#include "imaging/mail/MsgEdit.h"
#include "tests/support/InlinePictureMails.h"
#include "tests/support/TestSupport.h"

using namespace mailtest;
using namespace Qt::StringLiterals;

namespace {

constexpr char kMailVariable[] = "MEROWIN_MAIL_FILE";
constexpr char kReportVariable[] = "MEROWIN_MAIL_REPORT";
constexpr char kShotVariable[] = "MEROWIN_SCREENSHOT";

// A mail with HTML (an inline picture and the given extra HTML), a plain
// alternative and two attachments, written to the folder.
QString WriteMail(const QString &folder, const QString &extraHtml = QString(), bool html = true) {
  WriteFile(folder + u"/red.png"_s, PngBytes(QColor(255, 0, 0), 64));
  WriteFile(folder + u"/Bericht.pdf"_s, "%PDF-1.4 report");
  WriteFile(folder + u"/notes.txt"_s, "notes\n");
  TMsgMessage *m = MsgCreate();
  MsgSetFromAddress(m, u"versand@example.org"_s);
  MsgSetFromName(m, u"Müller"_s);
  MsgSetSubject(m, u"Angebot"_s);
  if (html)
    MsgSetBody(
        m, u"<html><body><p>HTML body</p><img src=\"red.png\">"_s + extraHtml + u"</body></html>"_s,
        folder);
  MsgSetPlainText(m, u"Plain body"_s);
  MsgAddAttachment(m, folder + u"/Bericht.pdf"_s);
  MsgAddAttachment(m, folder + u"/notes.txt"_s);
  const QString eml = folder + u"/mail.eml"_s;
  const bool failed = MsgSaveToFile(m, eml);
  MsgFree(m);
  return failed ? QString() : eml;
}

int CountColor(const QImage &image, QRgb rgb) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xffffff) == (rgb & 0xffffff)) ++n;
  return n;
}

class MailViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    previousLanguage = CurrentLanguage;
    CurrentLanguage = kLangEnglish;
  }
  void TearDown() override { CurrentLanguage = previousLanguage; }
  QTemporaryDir dir;
  int previousLanguage = 0;
};

}  // namespace

TEST_F(MailViewTest, ShowsHtmlOverPlainAndListsTheAttachments) {
  const QString eml = WriteMail(dir.path());
  ASSERT_FALSE(eml.isEmpty());
  TfrmMailView form(nullptr, eml);
  ASSERT_TRUE(form.LoadMail());
  EXPECT_EQ(form.edSender->text(), u"Müller <versand@example.org>"_s);
  EXPECT_EQ(form.edBetreff->text(), u"Angebot"_s);
  EXPECT_TRUE(form.FwbMail->isVisibleTo(&form));
  EXPECT_FALSE(form.redMail->isVisibleTo(&form));
  EXPECT_TRUE(form.FwbMail->toPlainText().contains(u"HTML body"_s));
  const QString folder = form.GetMailViewDir();
  ASSERT_FALSE(folder.isEmpty());
  EXPECT_EQ(form.edAttachments->text(), folder + u"/Bericht.pdf;"_s + folder + u"/notes.txt"_s);
  EXPECT_EQ(ReadFile(folder + u"/Bericht.pdf"_s), QByteArray("%PDF-1.4 report"));
  EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());  // nobody else
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);  // the picture is not an attachment
  // The inline picture is drawn.
  form.show();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return form.FwbMail->isVisible(); }));
  const QImage shot = form.FwbMail->viewport()->grab().toImage();
  EXPECT_GT(CountColor(shot, qRgb(255, 0, 0)), 64 * 64 / 2);
  EXPECT_TRUE(form.FwbMail->RefusedUrls().isEmpty())
      << form.FwbMail->RefusedUrls().join(u' ').toStdString();
  form.done(mrCancel);
  EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(MailViewTest, PlainMailInTheTextView) {
  const QString eml = WriteMail(dir.path(), QString(), false);
  TfrmMailView form(nullptr, eml);
  ASSERT_TRUE(form.LoadMail());
  EXPECT_TRUE(form.redMail->isVisibleTo(&form));
  EXPECT_FALSE(form.FwbMail->isVisibleTo(&form));
  EXPECT_EQ(form.redMail->toPlainText(), u"Plain body"_s);
  EXPECT_TRUE(form.redMail->isReadOnly());
}

TEST_F(MailViewTest, UnreadableMailIsSaidInTheUsersLanguage) {
  struct Case {
    int language;
    const char *start;
    const char *from;
    const char *close;
  };
  const Case cases[] = {
      {kLangGerman, "Die E-Mail kann nicht gelesen werden", "Absender", "Schließen"},
      {kLangEnglish, "The e-mail cannot be read", "From", "Close"},
      {kLangSpanish, "No se puede leer el correo electrónico", "De", "Cerrar"},
  };
  WriteFile(dir.path() + u"/empty.eml"_s, QByteArray());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language);
    CurrentLanguage = c.language;
    for (const QString &file : {dir.path() + u"/missing.eml"_s, dir.path() + u"/empty.eml"_s}) {
      TfrmMailView form(nullptr, file);
      EXPECT_FALSE(form.LoadMail());
      EXPECT_TRUE(form.redMail->isVisibleTo(&form));
      EXPECT_TRUE(form.redMail->toPlainText().startsWith(QString::fromUtf8(c.start)));
      EXPECT_EQ(form.Label1->text(), QString::fromUtf8(c.from));
      EXPECT_EQ(form.btnCancel->text(), QString::fromUtf8(c.close));
      EXPECT_TRUE(form.edSender->text().isEmpty());
    }
  }
}

// Remote pictures and links of a mail reach no server.
TEST_F(MailViewTest, RemoteContentIsNeverFetched) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const QString base = u"http://127.0.0.1:"_s + QString::number(server.serverPort());
  const QString extra =
      u"<img src=\""_s + base + u"/pixel.png\"><a href=\""_s + base +
      u"/click\">link</a><img src=\"file:///etc/hostname\"><img src=\"notes.txt\">"_s +
      u"<img src=\"ftp://127.0.0.1/x.png\"><script>fetch('"_s + base + u"/js')</script>"_s;
  const QString eml = WriteMail(dir.path(), extra);
  TfrmMailView form(nullptr, eml);
  ASSERT_TRUE(form.LoadMail());
  form.show();
  const QString remote = base + u"/pixel.png"_s;
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    form.FwbMail->viewport()->grab();
    return form.FwbMail->RefusedUrls().contains(remote);
  }));
  EXPECT_TRUE(form.FwbMail->RefusedUrls().contains(u"file:///etc/hostname"_s));
  EXPECT_TRUE(form.FwbMail->RefusedUrls().contains(u"ftp://127.0.0.1/x.png"_s));
  EXPECT_FALSE(form.FwbMail->openLinks());
  EXPECT_FALSE(form.FwbMail->openExternalLinks());
  QCoreApplication::processEvents();
  EXPECT_FALSE(server.waitForNewConnection(0));
  EXPECT_FALSE(server.hasPendingConnections());
}

// A second running copy: loads the mail, reports its attachment path, and
// closes its window when the report file is removed.
TEST_CHILD_ROUTINE(MailViewSecondCopy) {
  CurrentLanguage = kLangEnglish;
  const QString report = qEnvironmentVariable(kReportVariable);
  TfrmMailView form(nullptr, qEnvironmentVariable(kMailVariable));
  if (!form.LoadMail()) return 3;
  if (!WriteFile(report + u".tmp"_s, form.edAttachments->text().toUtf8())) return 4;
  QFile::rename(report + u".tmp"_s, report);
  if (!testsupport::WaitUntil([&] { return !QFileInfo::exists(report); }, 60000)) return 5;
  form.done(mrCancel);
  return QFileInfo::exists(form.GetMailViewDir()) ? 6 : 0;
}

TEST_F(MailViewTest, TwoCopiesKeepTheirFilesApart) {
  const QString eml = WriteMail(dir.path());
  TfrmMailView mine(nullptr, eml);
  ASSERT_TRUE(mine.LoadMail());
  const QString myPdf = mine.edAttachments->text().section(u';', 0, 0);
  ASSERT_TRUE(QFileInfo::exists(myPdf));

  const QString report = dir.path() + u"/report.txt"_s;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable), u"MailViewSecondCopy"_s);
  env.insert(QString::fromLatin1(kMailVariable), eml);
  env.insert(QString::fromLatin1(kReportVariable), report);
  env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(child.waitForStarted(testsupport::kChildWaitMs));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return QFileInfo::exists(report); }, 60000));
  const QString theirs = QString::fromUtf8(ReadFile(report));
  const QString theirPdf = theirs.section(u';', 0, 0);
  EXPECT_TRUE(QFileInfo::exists(theirPdf));
  EXPECT_NE(QFileInfo(theirPdf).absolutePath(), QFileInfo(myPdf).absolutePath());
  QFile::remove(report);  // the other copy closes its window
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(theirPdf).absolutePath()));
  EXPECT_EQ(ReadFile(myPdf), QByteArray("%PDF-1.4 report"));
  mine.done(mrCancel);
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(myPdf).absolutePath()));
}

// Runs on the private Xvfb display with the xcb platform.
TEST_CHILD_ROUTINE(MailViewScreenshot) {
  const QString path = qEnvironmentVariable(kShotVariable);
  if (path.isEmpty()) return 5;
  CurrentLanguage = kLangGerman;
  TfrmMailView form(nullptr, qEnvironmentVariable(kMailVariable));
  if (!form.LoadMail()) return 3;
  form.show();
  if (!testsupport::SettleOnScreen(form, 500)) return 6;
  const QPixmap shot = testsupport::GrabFromScreen(form);
  if (shot.isNull() || !shot.save(path, "PNG")) return 7;
  form.done(mrCancel);
  return 0;
}

TEST_F(MailViewTest, ScreenshotUnderXvfbShowsTheRedPicture) {
  if (!testsupport::HaveProgram(u"Xvfb"_s))
    GTEST_SKIP() << "Xvfb is not installed (package xvfb, tools/bootstrap)";
  const QString eml = WriteMail(dir.path());
  const QString artifacts = QStringLiteral(MEROWIN_BUILD_DIR "/artifacts");
  ASSERT_TRUE(QDir().mkpath(artifacts));
  const QString path = artifacts + u"/mailview-red.png"_s;
  QFile::remove(path);
  testsupport::TXvfb xvfb(u"1024x768x24"_s);
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  const testsupport::TChildRun run = testsupport::RunChildOnDisplay(
      u"MailViewScreenshot"_s, xvfb.Display(),
      {{QString::fromLatin1(kShotVariable), path}, {QString::fromLatin1(kMailVariable), eml}},
      60000);
  ASSERT_TRUE(run.Finished);
  ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();
  const QImage image(path);
  ASSERT_FALSE(image.isNull());
  QString why;
  EXPECT_TRUE(testsupport::NotBlank(image, &why, 8, 1)) << why.toStdString();
  EXPECT_GT(testsupport::CountColours(image).Counts.value(0xff0000),
            64 * 64 / 2);  // the inline picture
  RecordProperty("screenshot", path.toStdString());
}

// Attachments of a received mail whose names lead elsewhere are written
// into the window's folder under bare names of their own.
TEST_F(MailViewTest, AttachmentNamesStayInTheWindowsFolder) {
  QByteArray mail =
      "From: a@example.org\r\nSubject: names\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nsee attachments\r\n";
  const char *names[] = {"../../x", "/abs/x", "C:\\\\x", ".."};
  int i = 0;
  for (const char *name : names) {
    mail +=
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
        "filename=\"" +
        QByteArray(name) + "\"\r\n\r\npart" + QByteArray::number(++i) + "\r\n";
  }
  mail += "--b--\r\n";
  const QString eml = dir.path() + u"/in/names.eml"_s;
  QDir().mkpath(dir.path() + u"/in"_s);
  ASSERT_TRUE(WriteFile(eml, mail));
  TfrmMailView form(nullptr, eml);
  ASSERT_TRUE(form.LoadMail());
  const QString folder = form.GetMailViewDir();
  const QStringList paths = form.edAttachments->text().split(u';');
  EXPECT_EQ(paths, (QStringList{folder + u"/x"_s, folder + u"/x-2"_s, folder + u"/x-3"_s,
                                folder + u"/attachment"_s}));
  for (int k = 0; k < paths.size(); ++k)
    EXPECT_EQ(ReadFile(paths[k]), QByteArray("part") + QByteArray::number(k + 1));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{u"in"_s});
  EXPECT_EQ(QDir(dir.path() + u"/in"_s).entryList(QDir::Files), QStringList{u"names.eml"_s});
  EXPECT_FALSE(QFileInfo::exists(u"/abs/x"_s));
  form.done(mrCancel);
  EXPECT_FALSE(QFileInfo::exists(folder));
}

// A picture is found by its Content-ID (with or without angle brackets);
// one the HTML names by another id is not shown.
TEST_F(MailViewTest, PicturesAreFoundByContentId) {
  const QByteArray red = PngBytes(QColor(255, 0, 0), 40).toBase64();
  const QByteArray blue = PngBytes(QColor(0, 0, 255), 40).toBase64();
  const QByteArray mail =
      "From: a@example.org\r\nSubject: ids\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<html><body><img src=\"cid:red.png\"><img src=\"cid:blue.png\"></body></html>\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: "
      "<red.png>\r\n"
      "Content-Disposition: inline; filename=red.png\r\n\r\n" +
      red +
      "\r\n--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: "
      "<other@example.org>\r\n"
      "Content-Disposition: inline; filename=blue.png\r\n\r\n" +
      blue + "\r\n--b--\r\n";
  const QString eml = dir.path() + u"/ids.eml"_s;
  ASSERT_TRUE(WriteFile(eml, mail));
  const bool strictBefore = MsgSetStrictCharsets(true);
  TfrmMailView form(nullptr, eml);
  ASSERT_TRUE(form.LoadMail());
  EXPECT_TRUE(MsgStrictCharsets());  // the reading bracket restored the flag
  EXPECT_TRUE(form.edAttachments->text().isEmpty());
  form.show();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return form.FwbMail->isVisible(); }));
  const QImage shot = form.FwbMail->viewport()->grab().toImage();
  EXPECT_GT(CountColor(shot, qRgb(255, 0, 0)), 40 * 40 / 2);
  EXPECT_EQ(CountColor(shot, qRgb(0, 0, 255)), 0);
  EXPECT_EQ(form.FwbMail->RefusedUrls(), QStringList{u"cid:blue.png"_s});
  MsgSetStrictCharsets(strictBefore);
}

// Pictures whose Content-IDs hold dots, slashes, blanks, control
// characters or very many characters, with and without file names: the
// viewer shows every one.
TEST_F(MailViewTest, EveryInlinePictureIsShownWhateverItsContentId) {
  const std::vector<testsupport::TInlinePictureCase> cases = testsupport::InlinePictureCases();
  for (const bool withNames : {false, true}) {
    SCOPED_TRACE(withNames ? "parts with file names" : "parts without file names");
    const testsupport::TInlinePictureMail mail = testsupport::InlinePictureMail(cases, withNames);
    const QString eml = dir.path() + u"/ids.eml"_s;
    ASSERT_TRUE(WriteFile(eml, mail.Mail));
    TfrmMailView form(nullptr, eml);
    ASSERT_TRUE(form.LoadMail());
    // Tall enough for every picture at once.
    form.resize(600, 80 * int(cases.size()));
    form.show();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return form.FwbMail->isVisible(); }));
    const QImage shot = form.FwbMail->viewport()->grab().toImage();
    int unshown = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].Name);
      const QRgb colour = QImage::fromData(mail.Pictures[qsizetype(i)]).pixel(0, 0);
      EXPECT_GE(CountColor(shot, colour), 12 * 12);
      unshown += CountColor(shot, colour) < 12 * 12;
    }
    std::printf("%s file names: pictures not shown %d of %zu\n", withNames ? "with" : "without",
                unshown, cases.size());
    EXPECT_EQ(form.FwbMail->RefusedUrls(), QStringList());
    form.done(mrCancel);
  }
}

// Mails whose From and subject Python's email package folded, with CR LF
// and with LF line ends: the viewer shows what Python reads.
TEST_F(MailViewTest, FoldedSendersShowAsTheSenderWroteThem) {
  const char *script = R"PY(
import sys, os, json, email, email.policy
from email.message import EmailMessage
from email.headerregistry import Address
names = ['Vertriebsabteilung der Musterfirma Aktiengesellschaft Niederlassung Süd Bereich Nord',
         'Vertriebsabteilung der Musterfirma Aktiengesellschaft Niederlassung Sued Bereich Nord Ost',
         'Müller, Hans; Vertriebsabteilung der Musterfirma Aktiengesellschaft Niederlassung Nord']
cases = []
for i, name in enumerate(names):
    for policy in (email.policy.default, email.policy.SMTP):
        m = EmailMessage(policy=policy)
        m['From'] = Address(name, 'vertrieb', 'example.com')
        m['Subject'] = 'Angebot der ' + name
        m.set_content('Hallo')
        path = os.path.join(sys.argv[1], 'py%d%s.eml' % (i, policy.linesep == '\r\n' and 'crlf' or 'lf'))
        open(path, 'wb').write(bytes(m))
        back = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
        a = back['From'].addresses[0]
        cases.append({'file': path, 'from': '%s <%s>' % (a.display_name, a.addr_spec),
                      'subject': str(back['Subject']), 'folded': b'\n ' in open(path, 'rb').read().split(b'Subject')[0]})
print(json.dumps(cases))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray cases = QJsonDocument::fromJson(out).array();
  ASSERT_EQ(cases.size(), 6);
  for (const auto &v : cases) {
    const QJsonObject c = v.toObject();
    SCOPED_TRACE(c[u"file"].toString().toStdString());
    EXPECT_TRUE(c[u"folded"].toBool());
    TfrmMailView form(nullptr, c[u"file"].toString());
    ASSERT_TRUE(form.LoadMail());
    EXPECT_EQ(form.edSender->text(), c[u"from"].toString());
    EXPECT_EQ(form.edBetreff->text(), c[u"subject"].toString());
  }
}

// Mails of Python's email package whose sender names, subjects and
// attachment names in Cyrillic, Greek, Japanese and German („“ €) it split
// into several encoded words, base64 and quoted-printable: the viewer shows
// what Python reads. Names are judged by its RFC 2047 decoder, and written
// by its Header class: its header registry writes the blank between two
// words of a phrase as the white space between two encoded words, which
// RFC 2047 has readers drop, and reads it back keeping that white space.
TEST_F(MailViewTest, NamesInEveryScriptShowAsPythonReadsThem) {
  const char *script = R"PY(
import sys, os, re, json, email, email.policy, email.utils
from email.message import EmailMessage, Message
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.application import MIMEApplication
from email.header import Header, decode_header, make_header
from email.headerregistry import Address
from email import charset as cs
texts = ['Общество с ограниченной ответственностью «Ромашка», отдел продаж, Москва',
         'Ελληνική Εταιρεία Εμπορίου Α.Ε., Τμήμα Πωλήσεων, Αθήνα',
         '株式会社さくら商事 営業部 東京本社 お問い合わせ窓口',
         'Angebot „Sommer“ für 1.000 € – Müller & Söhne, Niederlassung Süd']
files = []
for i, text in enumerate(texts):
    m = EmailMessage(policy=email.policy.SMTP)
    m['From'] = Address('Vertrieb', 'vertrieb', 'example.org')
    m['Subject'] = text
    m.set_content('Text')
    m.add_attachment(b'%PDF-1.4', maintype='application', subtype='pdf', filename=text + '.pdf')
    files.append(('py%d.eml' % i, bytes(m), text, 'Vertrieb'))
    for enc in (cs.BASE64, cs.QP):
        c = cs.Charset('utf-8')
        c.header_encoding = enc
        m = MIMEMultipart()
        m['From'] = Header(text, c, maxlinelen=40).encode() + ' <vertrieb@example.org>'
        m['Subject'] = Header(text, c, maxlinelen=40).encode()
        m.attach(MIMEText('Text', 'plain', 'utf-8'))
        a = MIMEApplication(b'%PDF-1.4', 'pdf')
        a.add_header('Content-Disposition', 'attachment',
                     filename=Header(text + '.pdf', c, maxlinelen=40).encode())
        m.attach(a)
        files.append(('h%d%s.eml' % (i, 'b' if enc == cs.BASE64 else 'q'), m.as_bytes(policy=email.policy.compat32.clone(linesep='\r\n')), text, text))
cases = []
for name, data, text, sender in files:
    path = os.path.join(sys.argv[1], name)
    open(path, 'wb').write(data)
    m = email.message_from_bytes(data, policy=email.policy.default)
    raw = email.message_from_bytes(data, policy=email.policy.compat32)
    who = email.utils.parseaddr(re.sub(r'\r?\n(?=[ \t])', '', raw['From']))
    words = lambda s: str(make_header(decode_header(re.sub(r'\r?\n(?=[ \t])', '', s))))
    attachment = [p for p in raw.walk() if p.get_content_type() == 'application/pdf'][0]
    cases.append({'file': path, 'from': '%s <%s>' % (words(who[0]), who[1]), 'subject': str(m['Subject']),
                  'name': words(attachment.get_filename()), 'split': raw['Subject'].count('=?') > 1})
    assert [cases[-1]['from'], cases[-1]['subject'], cases[-1]['name']] == \
        [sender + ' <vertrieb@example.org>', text, text + '.pdf'], cases[-1]
print(json.dumps(cases))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonArray cases = QJsonDocument::fromJson(out).array();
  ASSERT_EQ(cases.size(), 12);
  for (const auto &v : cases) {
    const QJsonObject c = v.toObject();
    SCOPED_TRACE(c[u"file"].toString().toStdString());
    EXPECT_TRUE(c[u"split"].toBool());
    TfrmMailView form(nullptr, c[u"file"].toString());
    ASSERT_TRUE(form.LoadMail());
    EXPECT_EQ(form.edSender->text(), c[u"from"].toString());
    EXPECT_EQ(form.edBetreff->text(), c[u"subject"].toString());
    EXPECT_EQ(form.edAttachments->text(), form.GetMailViewDir() + u'/' + c[u"name"].toString());
  }
}

// Attachment names longer than a file name may be (255 bytes): ASCII,
// two-, three- and four-byte characters where the cut falls inside one, a
// letter with a combining accent, without extension, with an extension too
// long to count as one, exactly 255 and 256 bytes, and two long names alike
// up to the cut. Each is saved and listed, shortened by whole characters
// before its extension to at most 255 bytes, with the content Python's
// email package reads for it (both policies agree on the names).
TEST_F(MailViewTest, LongAttachmentNamesAreSavedShortened) {
  const char *script = R"PY(
import sys, json, hashlib, email, email.policy
names = ['a' * 300 + '.pdf', 'ü' * 200 + '.pdf', 'x' + '€' * 100 + '.docx', '😀' * 80 + '.png',
         'e\u0301' * 100 + '.txt', 'b' * 300, 'c' * 10 + '.' + 'd' * 260, 'f' * 251 + '.pdf',
         'g' * 252 + '.pdf', 'Bericht ' + 'h' * 290 + ' Teil 1.pdf', 'Bericht ' + 'h' * 290 + ' Teil 2.pdf']
mail = ('From: a@example.org\r\nSubject: lang\r\nMIME-Version: 1.0\r\n'
        'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nText\r\n')
for i, name in enumerate(names):
    quoted = ''.join('%%%02X' % b for b in name.encode('utf-8'))
    mail += ('--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;'
             " filename*=utf-8''%s\r\nContent-Transfer-Encoding: base64\r\n\r\n%s\r\n"
             % (quoted, __import__('base64').b64encode(b'part %d' % i).decode()))
mail += '--b--\r\n'
path = sys.argv[1] + '/long.eml'
open(path, 'wb').write(mail.encode('ascii'))
read = []
for policy in (email.policy.default, email.policy.compat32):
    m = email.message_from_bytes(mail.encode(), policy=policy)
    read.append([(p.get_filename(), hashlib.sha256(p.get_payload(decode=True)).hexdigest())
                 for p in m.walk() if p.get_filename()])
assert read[0] == read[1] and [n for n, _ in read[0]] == names
print(json.dumps({'file': path, 'parts': read[0]}))
)PY";
  QString error;
  const QByteArray out = RunPython(script, {dir.path()}, &error);
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  const QJsonObject d = QJsonDocument::fromJson(out).object();
  const QJsonArray parts = d[u"parts"].toArray();
  ASSERT_EQ(parts.size(), 11);
  TfrmMailView form(nullptr, d[u"file"].toString());
  EXPECT_TRUE(form.LoadMail()) << form.redMail->toPlainText().toStdString();
  const QString folder = form.GetMailViewDir();
  const QStringList paths = form.edAttachments->text().split(u';', Qt::SkipEmptyParts);
  ASSERT_EQ(paths.size(), parts.size()) << form.edAttachments->text().toStdString();
  QSet<QString> distinct;
  for (int k = 0; k < parts.size(); ++k) {
    const QString name = parts[k].toArray()[0].toString();
    SCOPED_TRACE(name.toStdString());
    const QString saved = QFileInfo(paths[k]).fileName();
    EXPECT_EQ(QFileInfo(paths[k]).absolutePath(), folder);
    EXPECT_EQ(Sha256(ReadFile(paths[k])), parts[k].toArray()[1].toString().toLatin1());
    EXPECT_LE(saved.toUtf8().size(), 255);
    distinct << saved;
    if (name.toUtf8().size() <= 255) {
      EXPECT_EQ(saved, name);
      continue;
    }
    // A shortened name keeps its extension (a dot and at most 63 bytes) and
    // loses whole characters only; two alike get numbers.
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool extension = dot > 0 && name.mid(dot).toUtf8().size() <= 63;
    const QString ext = extension ? name.mid(dot) : QString();
    const QString stem = extension ? name.left(dot) : name;
    ASSERT_TRUE(saved.endsWith(ext)) << saved.toStdString();
    QString kept = saved.left(saved.size() - ext.size());
    if (!stem.startsWith(kept)) kept.chop(2);  // "-2"
    EXPECT_TRUE(stem.startsWith(kept)) << saved.toStdString();
    EXPECT_GT(kept.toUtf8().size(), 255 - ext.toUtf8().size() - 8) << saved.toStdString();
    EXPECT_FALSE(kept.back().isHighSurrogate());
    EXPECT_NE(stem.at(kept.size()).unicode(), 0x0301) << "a letter without its accent";
  }
  EXPECT_EQ(distinct.size(), parts.size());
}
