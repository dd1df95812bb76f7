// The wizard's e-mail page, offscreen: the job document it writes, read by
// python3's email package, the job sent again, the checks of Next and the
// synced flag of the two texts.
#include <gtest/gtest.h>
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <iostream>

#include "foundation/AnsiText.h"
#include "foundation/HistoryCombo.h"
#include "imaging/mail/MsgEdit.h"
#include "jobs/RecipientFile.h"
#include "jobs/fmEmpfaengerPage.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmNewJobMail.h"
#include "jobs/frameHTMLEdit.h"
#include "jobs/tests/ImportTestTools.h"
#include "jobs/tests/JobsTestTools.h"
#include "platform/PlatformPaths.h"
#include "tests/support/InlinePictureMails.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

// Fixture for every test here. SetUp brings the base fixture up first, because Ini is used right
// after it, then sets German, makes the job and protocol folders and registers the mail page.
// TearDown clears every new-job page slot before the base fixture goes down, so a page one test
// registers (the recipients page below) does not carry into the next test. Files is a temporary
// folder that holds each test's input files and is removed with the fixture.
class MailPage : public jobstest::MainDataFixture {
 protected:
  // Order matters: the base SetUp runs first because every later step uses Ini. German is set so
  // the message texts the tests compare come out in German unless a test switches language itself.
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    // Both folders must exist before a wizard is made. Job() builds the document paths inside
    // GetAufVerz, and the tests look for files there.
    QDir().mkpath(Ini->GetAufVerz());
    QDir().mkpath(Ini->GetProtVerz());
    // Registered before any wizard is made, so kind 2 offers the mail page. The first test checks
    // exactly this with NewJobKindAvailable(2).
    RegisterMailPage();
  }
  void TearDown() override {
    // An empty registration in each of the kNewJobPageCount slots undoes RegisterMailPage and any
    // RegisterRecipientsPage a test made.
    for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
    MainDataFixture::TearDown();
  }
  // Builds a wizard of kind 2 and shows it. With an empty id it starts a new job; with the
  // FaxTitel of an earlier job it opens that job's document, which is how the tests "send again".
  // Clock is pinned to one fixed moment so every run sees the same time. The caller owns the
  // window, and the tests end it with SetModalResult before it is destroyed.
  std::unique_ptr<TfrmNewJob> Make(const QString &id = {}) {
    auto w = std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), 2, id);
    w->Clock = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5)); };
    w->show();
    return w;
  }
  // findChild returns null when the wizard built no mail page, so the tests that depend on the
  // page assert it is not null first.
  static TMailPage *Page(TfrmNewJob &w) { return w.findChild<TMailPage *>(); }
  // Path of a file in the job folder. The tests pass the job's FaxTitel plus ".eml" to reach the
  // document NextStep writes.
  QString Job(const QString &name) const { return Ini->GetAufVerz() + u'/' + name; }
  QTemporaryDir Files;
};

// The kind is checked before any wizard exists, so only the registration in SetUp can make it
// available. The test then checks the defaults: the placeholder button is shown but never takes
// the focus itself, HTML is the chosen body, and the plain text starts synced with it.
TEST_F(MailPage, TheEmailKindIsAvailableOnceThePageIsRegistered) {
  EXPECT_TRUE(NewJobKindAvailable(2));
  auto w = Make();
  TMailPage *page = Page(*w);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->mbMailVariable->isVisibleTo(w.get()));
  EXPECT_EQ(page->mbMailVariable->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(page->rbMailHTML->isChecked());
  EXPECT_TRUE(page->IsPlainTextSynced());
}

// A full round trip. The page is filled, Next writes the job document, and python3's email package
// checks its structure. A wizard opened on the same job must then show every field, attachment and
// the inline picture again.
TEST_F(MailPage, DocumentIsWrittenAndASendAgainRestoresEveryField) {
  // A real PNG that the HTML refers to by its absolute path, so the document must carry it as an
  // inline image part.
  QImage img(20, 10, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  ASSERT_TRUE(img.save(Files.filePath(u"flyer.png"_s)));
  // 16 header bytes plus 300 'x' make 316 bytes, the decoded length the script must report for
  // this attachment.
  WriteAll(Files.filePath(u"preise.pdf"_s),
           QByteArray("%PDF-1.4 preise\n", 16) + QByteArray(300, 'x'));
  // A text file with a non-ASCII character; it is added twice below.
  WriteAll(Files.filePath(u"agb.txt"_s),
           "Allgemeine Gesch\xC3\xA4"
           "ftsbedingungen\n");

  auto w = Make();
  TMailPage *page = Page(*w);
  ASSERT_NE(page, nullptr);
  // A placeholder, umlauts, an en dash and the euro sign. The subject must come back unchanged
  // both from Python's decoder and from the reopened wizard.
  const QString subject = u"Grüße für $Name$ – 5 €"_s;
  page->hcbMailFrom->setEditText(u"absender@example.org"_s);
  page->hcbMailNameFrom->setEditText(u"Müller GmbH"_s);
  page->edMailBetreff->setText(subject);
  // The script's HTML line checks each piece of this page: the table, the link, a "cid:" reference
  // in place of the local picture path, and the placeholder kept as typed. All four must print
  // True.
  page->frHTMLEdit->SetText(
      u"<html><body><p>Hallo $Vorname$ $Name$,</p>"
      u"<table border=\"1\"><tr><td>Zelle A</td><td>Zelle B</td></tr></table>"
      u"<p><img src=\""_s +
      Files.filePath(u"flyer.png"_s) +
      u"\"></p><p><a href=\"https://example.org/angebot\">Angebot</a></p></body></html>"_s);
  // The plain text is made out of date on purpose. HTMLToText must replace "x" with text built
  // from the HTML, keep the placeholder and set the synced flag again.
  page->mmTextBody->setPlainText(u"x"_s);
  page->SetPlainTextSynced(false);
  page->HTMLToText();
  EXPECT_TRUE(page->IsPlainTextSynced());
  EXPECT_TRUE(page->mmTextBody->toPlainText().contains(u"$Vorname$"_s));
  page->AddAttachment(Files.filePath(u"preise.pdf"_s));
  page->AddAttachment(Files.filePath(u"agb.txt"_s));
  // The same path twice. The document must hold one part for it (the count of 1 below), and the
  // reopened job lists two attachments, not three.
  page->AddAttachment(Files.filePath(u"agb.txt"_s));  // twice: one part
  // On failure the first message box is printed, since it says why NextStep refused.
  ASSERT_TRUE(w->NextStep()) << (Boxes.isEmpty() ? std::string() : Boxes[0].Text.toStdString());
  // FaxTitel serves as the job's id. The document NextStep writes is that id plus ".eml" in the
  // job folder, and Make(id) reopens it.
  const QString id = w->FaxTitel;
  const QString eml = Job(id + u".eml"_s);
  ASSERT_TRUE(QFileInfo::exists(eml));

  // Walks every part. Containers print MULTI with their type, and the unnamed plain text prints
  // whether its placeholder survived. The HTML prints four checks. Every other part prints its
  // type, file name, decoded size, and whether a Content-ID makes it inline.
  const QString script =
      uR"(
import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
print('FROM', m['From'].addresses[0].addr_spec, m['From'].addresses[0].display_name)
print('SUBJECT', m['Subject'])
for p in m.walk():
    ct = p.get_content_type()
    if p.is_multipart():
        print('MULTI', ct)
    elif ct == 'text/plain' and not p.get_filename():
        print('PLAIN', '$Vorname$' in p.get_content())
    elif ct == 'text/html':
        h = p.get_content()
        print('HTML', '<table' in h.lower(), 'https://example.org/angebot' in h, 'cid:' in h, '$Vorname$' in h)
    else:
        print('PART', ct, p.get_filename(), len(p.get_payload(decode=True)), 'inline' if p['Content-ID'] else 'attached')
)"_s;
  QProcess py;
  py.start(u"python3"_s, {u"-c"_s, script, eml});
  // Waits up to 60 s. A missing python3 or a hang fails the test here instead of passing with
  // empty output.
  ASSERT_TRUE(py.waitForFinished(60000));
  const QString out = QString::fromUtf8(py.readAllStandardOutput());
  // Python's stdout and stderr go into every failure below, so a mismatch shows what the email
  // package actually read.
  SCOPED_TRACE(out.toStdString() + py.readAllStandardError().toStdString());
  EXPECT_TRUE(out.contains(u"FROM absender@example.org Müller GmbH"_s));
  EXPECT_TRUE(out.contains(u"SUBJECT "_s + subject));
  // Both containers must exist: mixed for the attachments, alternative for the plain and HTML
  // forms of the body.
  EXPECT_TRUE(out.contains(u"MULTI multipart/mixed"_s));
  EXPECT_TRUE(out.contains(u"MULTI multipart/alternative"_s));
  EXPECT_TRUE(out.contains(u"PLAIN True"_s));
  EXPECT_TRUE(out.contains(u"HTML True True True True"_s));
  // Only the picture's type and name are fixed; its length and disposition are not checked here.
  EXPECT_TRUE(out.contains(u"PART image/png flyer.png"_s));
  // 316 is the 16 + 300 bytes written above, so the attachment decodes byte for byte, and it has
  // no Content-ID.
  EXPECT_TRUE(out.contains(u"application/pdf preise.pdf 316 attached"_s));
  // The name occurs once in the whole output, which shows the file added twice became a single
  // part.
  EXPECT_EQ(out.count(u"agb.txt"_s), 1);
  // The wizard is closed with a result and destroyed before the second one opens on the same job.
  w->SetModalResult(mrOk);
  w.reset();

  // Sending again: the wizard opens on the document.
  auto again = Make(id);
  TMailPage *p2 = Page(*again);
  ASSERT_NE(p2, nullptr);
  // Sender address, sender name and subject come back from the document's headers exactly as
  // typed, non-ASCII characters included.
  EXPECT_EQ(p2->hcbMailFrom->currentText(), u"absender@example.org"_s);
  EXPECT_EQ(p2->hcbMailNameFrom->currentText(), u"Müller GmbH"_s);
  EXPECT_EQ(p2->edMailBetreff->text(), subject);
  EXPECT_TRUE(p2->rbMailHTML->isChecked());
  EXPECT_TRUE(p2->mmTextBody->toPlainText().contains(u"Hallo $Vorname$ $Name$,"_s));
  // The table's cell text and the link are back in the HTML editor, so the reopened body came from
  // the HTML part, not from the plain text.
  EXPECT_TRUE(p2->frHTMLEdit->GetPlainText().contains(u"Zelle B"_s));
  EXPECT_TRUE(p2->frHTMLEdit->Text().contains(u"https://example.org/angebot"_s));
  // Two, not three: the duplicate added earlier stays merged after the reopen.
  ASSERT_EQ(p2->lbAttachments->count(), 2);
  // Reopening writes each attachment and the inline picture as files into the wizard's temporary
  // folder under their own names. The list shows bare names, so the paths are built from this
  // folder.
  const QString temp = again->JobTempDir();
  EXPECT_EQ(ReadAll(temp + u'/' + p2->lbAttachments->item(0)->text()),
            ReadAll(Files.filePath(u"preise.pdf"_s)));
  EXPECT_EQ(ReadAll(temp + u'/' + p2->lbAttachments->item(1)->text()),
            ReadAll(Files.filePath(u"agb.txt"_s)));
  EXPECT_EQ(ReadAll(temp + u"/flyer.png"_s), ReadAll(Files.filePath(u"flyer.png"_s)));
  // The HTML now refers to the temporary copy of the picture rather than to a "cid:" name, so the
  // editor can show it.
  EXPECT_TRUE(p2->frHTMLEdit->Text().contains(temp + u"/flyer.png"_s));
  again->SetModalResult(mrOk);
}

// Four cases in order, each on a fresh wizard: no sender, a sender without an at sign, an
// attachment that no longer exists, and one that passes.
TEST_F(MailPage, NextStopsOnABadSenderAndAMissingAttachment) {
  WriteAll(Files.filePath(u"da.txt"_s), "da");
  struct Case {
    const char *Name;
    QString From;
    QString Attachment;
    bool Passes;
    QString Box;
  };
  // Only the first case compares the whole message, including the carriage return between its two
  // sentences; the others compare a prefix. The missing file's path is expected in native
  // separators.
  const Case cases[] = {
      {"no sender", u""_s, QString(), false,
       u"Die Absender eMail Adresse fehlt oder ist fehlerhaft. Geben Sie eine gültige eMail "
       u"Adresse ein.\rIn den Benutzerdaten können Sie eine Vorgabe hinterlegen."_s},
      {"bad sender", u"kein-at"_s, QString(), false, u"Die Absender eMail Adresse"_s},
      {"attachment gone", u"a@example.org"_s, Files.filePath(u"weg.pdf"_s), false,
       u"Der Anhang "_s + QDir::toNativeSeparators(Files.filePath(u"weg.pdf"_s)) +
           u" wurde nicht gefunden."_s},
      {"fine", u"a@example.org"_s, Files.filePath(u"da.txt"_s), true, QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // Boxes is shared across the cases, so it is cleared first, and a failing case must add
    // exactly one box.
    Boxes.clear();
    auto w = Make();
    TMailPage *page = Page(*w);
    page->hcbMailFrom->setEditText(c.From);
    page->mmTextBody->setPlainText(u"Text"_s);
    // An empty Attachment means the case adds none.
    if (!c.Attachment.isEmpty()) page->AddAttachment(c.Attachment);
    EXPECT_EQ(w->NextStep(), c.Passes);
    if (c.Passes) {
      EXPECT_TRUE(Boxes.isEmpty());
      // Only a passing step enables the preview button.
      EXPECT_TRUE(w->mbPreview->isEnabled());
    } else {
      ASSERT_EQ(Boxes.size(), 1);
      // Every refusal here carries the same flags value, 16.
      EXPECT_EQ(Boxes[0].Flags, 16);
      EXPECT_TRUE(Boxes[0].Text.startsWith(c.Box)) << Boxes[0].Text.toStdString();
      // A refused step must leave no document behind for the job.
      EXPECT_FALSE(QFileInfo::exists(Job(w->FaxTitel + u".eml"_s)));
    }
    w->SetModalResult(mrOk);
  }
}

// Checks the synced flag through a real key press, the marker on the text radio button, the
// convert button, placeholder insertion at the caret, the placeholder names and the delete button.
TEST_F(MailPage, SyncedFlagAndPlaceholders) {
  auto w = Make();
  TMailPage *page = Page(*w);
  page->frHTMLEdit->SetText(u"<p>Inhalt</p>"_s);
  // Switching to text while the flag is set fills the text from the HTML: "<p>Inhalt</p>" becomes
  // "Inhalt".
  page->rbMailPlainText->click();
  EXPECT_EQ(page->mmTextBody->toPlainText(), u"Inhalt"_s);
  page->mmTextBody->setFocus();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, u"a"_s);
  // A real key event, not setPlainText, so the edit takes the same path as typing. It clears the
  // flag, puts "*" before the radio caption and enables the convert button.
  QApplication::sendEvent(page->mmTextBody, &key);
  EXPECT_FALSE(page->IsPlainTextSynced());
  EXPECT_EQ(page->rbMailPlainText->text(), u"*Text"_s);
  EXPECT_TRUE(page->btnHTML2Text->isEnabled());
  // Converting again restores the caption and disables the button until the next edit.
  page->btnHTML2Text->click();
  EXPECT_EQ(page->rbMailPlainText->text(), u"Text"_s);
  EXPECT_FALSE(page->btnHTML2Text->isEnabled());

  // A placeholder in the middle of the subject leaves the caret behind it.
  page->edMailBetreff->setText(u"Hallo !"_s);
  page->edMailBetreff->setFocus();
  // Worked example: caret 6 sits before "!" in "Hallo !". Inserting "$Name$" (6 characters) gives
  // "Hallo $Name$!" and leaves the caret at 6 + 6 = 12, right behind the placeholder.
  page->edMailBetreff->setCursorPosition(6);
  page->InsertPlaceholder(u"$Name$"_s);
  EXPECT_EQ(page->edMailBetreff->text(), u"Hallo $Name$!"_s);
  EXPECT_EQ(page->edMailBetreff->cursorPosition(), 12);
  // The names: recipient captions, then the personalisation titles.
  const QStringList names = page->PlaceholderNames();
  EXPECT_EQ(names.value(0), u"Kd.-Nr."_s);
  EXPECT_EQ(names.value(12), u"Ort"_s);
  EXPECT_EQ(names.size(), 23);
  // Deleting empties both texts.
  page->btnMailDeleteText->click();
  EXPECT_TRUE(page->frHTMLEdit->IsEmpty());
  EXPECT_TRUE(page->mmTextBody->toPlainText().isEmpty());
  w->SetModalResult(mrOk);
}

TEST_F(MailPage, TextFilesLoadAsUtf8OrWindows1252) {
  struct Case {
    const char *Name;
    QByteArray Bytes;
    QString Text;
  };
  // Both byte strings must load as the same text. The first is valid UTF-8; the second is not, so
  // per the test's name it is read as Windows-1252.
  const Case cases[] = {{"utf-8",
                         "Gr\xC3\xBC\xC3\x9F"
                         "e \xE2\x82\xAC",
                         u"Grüße €"_s},
                        {"ansi",
                         "Gr\xFC\xDF"
                         "e \x80",
                         u"Grüße €"_s}};
  // One wizard serves both cases; each load replaces the text body.
  auto w = Make();
  TMailPage *page = Page(*w);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Files.filePath(QString::fromLatin1(c.Name) + u".txt"_s);
    WriteAll(file, c.Bytes);
    // An empty return means no error, and loading a .txt file switches the page to the plain-text
    // body.
    EXPECT_TRUE(page->LoadBodyFromFile(file).isEmpty());
    EXPECT_TRUE(page->rbMailPlainText->isChecked());
    EXPECT_EQ(page->mmTextBody->toPlainText(), c.Text);
  }
  w->SetModalResult(mrOk);
}

// The fields of one line of a recipient file: quoted, comma-separated, a
// double quote inside a value doubled.
QStringList SplitRecipientLine(const QString &line) {
  QStringList fields;
  QString value;
  // While set, commas belong to the value. A quote outside quoting sets it, even in the middle of
  // a value.
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar ch = line[i];
    if (quoted) {
      // Inside quotes, a pair "" becomes one quote and the extra ++i skips the second. The bound
      // check keeps a quote at the very end from reading past the line. Example: "a""b",c yields
      // a"b and c.
      if (ch == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
        value += u'"';
        ++i;
      } else if (ch == u'"') {
        quoted = false;
      } else {
        value += ch;
      }
    } else if (ch == u'"') {
      quoted = true;
    } else if (ch == u',') {
      fields << value;
      value.clear();
    } else {
      value += ch;
    }
  }
  // The last field is appended after the loop. So an empty line gives one empty field, and "a,"
  // gives "a" and an empty field.
  fields << value;
  return fields;
}

// For each of three languages, a recipient file is built from the same rows and a mail using every
// placeholder is written. Each row's values are then filled into subject, plain text and HTML the
// way the comment below describes. Every placeholder must resolve, and every value must appear.
TEST_F(MailPage, EveryPlaceholderIsResolvedForEveryRecipient) {
  // The recipient file of the job, written by the recipient file's own
  // builder: its header names the columns by the same captions the page
  // offers as placeholders.
  const QStringList sourceFields = {
      u"KdId"_s,   u"KdNr"_s,         u"KdeMail"_s,   u"KdAnrede"_s, u"KdVorname"_s,
      u"KdName"_s, u"KdNameZusatz"_s, u"KdSTRASSE"_s, u"KdLKZ"_s,    u"KdPLZ"_s,
      u"KdOrt"_s,  u"KdFax"_s,        u"KdSMS"_s,     u"KdTelefon"_s};
  // Ten personalisation titles, "Feld 1" to "Feld 10". The same titles go into Ini and into the
  // builder, so the page's names and the file's header can agree.
  QStringList titles;
  for (int i = 1; i <= 10; ++i) titles << u"Feld %1"_s.arg(i);
  QStringList fields = sourceFields;
  // 14 source fields plus Feld1 to Feld10 give 24 columns per row.
  for (int i = 1; i <= 10; ++i) fields << u"Feld%1"_s.arg(i);
  QList<QStringList> rows;
  // Three rows; cell i of row r is "R<r>V<i>", so row 2, column 5 is "R2V5". Column 0 becomes the
  // row number and column 2 an address, so every value differs from every other in the file.
  for (int r = 1; r <= 3; ++r) {
    QStringList row;
    for (int i = 0; i < fields.size(); ++i) row << u"R%1V%2"_s.arg(r).arg(i);
    row[0] = QString::number(r);
    row[2] = u"empf%1@example.org"_s.arg(r);
    rows << row;
  }
  // Captions differ by language, so the whole check runs once per language. CurrentLanguage is set
  // beside Ini's language and put back to German after the loop.
  for (int language : {kLangGerman, kLangEnglish, kLangSpanish}) {
    SCOPED_TRACE(language);
    Ini->SetSprache(language);
    CurrentLanguage = language;
    for (int i = 1; i <= 10; ++i) Ini->SetPersonalisierung(i, titles[i - 1]);
    TRecipientFileBuilder builder(kRecipientJobMail, false);
    builder.SetPersonalisationTitles(titles);
    ASSERT_TRUE(builder.RunRecipientDataSet(TRecipientFieldMap(fields), rows, nullptr));
    const QString datFile = Files.filePath(u"empf%1.dat"_s.arg(language));
    builder.Save(datFile);
    // The saved file is read as ANSI text and split on CRLF, dropping empty lines. One header and
    // three rows make four.
    QStringList lines = AnsiToString(ReadAll(datFile)).split(u"\r\n"_s, Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    // takeFirst leaves only the three data lines in lines.
    const QStringList header = SplitRecipientLine(lines.takeFirst());

    auto w = Make();
    TMailPage *page = Page(*w);
    const QStringList names = page->PlaceholderNames();
    // The same 23 names as in the German test above, in each language.
    ASSERT_EQ(names.size(), 23);
    page->hcbMailFrom->setEditText(u"a@example.org"_s);
    QString all;
    // Every name between dollar signs, each followed by a blank, such as "$Ort$ ".
    for (const QString &n : names) all += u'$' + n + u"$ "_s;
    page->edMailBetreff->setText(u"Betreff "_s + all);
    // In the HTML the names are escaped, so a caption with "&" or "<" still reads as text. The
    // replacement below tries both forms of each key.
    page->frHTMLEdit->SetText(u"<p>"_s + all.toHtmlEscaped() + u"</p>"_s);
    // The plain text is rebuilt from the HTML so that it too holds every placeholder.
    page->HTMLToText();
    ASSERT_TRUE(w->NextStep());
    TMsgMessage *msg = MsgCreate();
    // Loads back the document NextStep wrote; 0 means success. The three texts are copied out
    // before MsgFree releases the message.
    ASSERT_EQ(MsgLoadFromFile(msg, Job(w->FaxTitel + u".eml"_s)), 0);
    const QString texts[] = {MsgGetSubject(msg), MsgGetPlainText(msg), MsgGetHTMLText(msg)};
    MsgFree(msg);
    // An empty text would let every check below pass without testing anything.
    for (const QString &t : texts) ASSERT_FALSE(t.isEmpty());
    for (const QString &line : lines) {
      const QStringList values = SplitRecipientLine(line);
      // Every row must split into as many fields as the header.
      ASSERT_EQ(values.size(), header.size());
      // text is a copy, so each row starts from the unfilled texts.
      for (QString text : texts) {
        // As the server fills them: each "$caption$" by the value of the
        // first column of that caption.
        for (qsizetype col = header.size() - 1; col >= 0; --col) {
          // Only the first column with a caption counts. A later column with the same caption is
          // skipped because indexOf finds the earlier one.
          if (header.indexOf(header[col]) != col) continue;
          const QString key = u'$' + header[col] + u'$';
          text.replace(key, values[col]);
          // The escaped key covers captions as they stand in the HTML; in subject and plain text
          // the first replace already did the work.
          text.replace(key.toHtmlEscaped(), values[col].toHtmlEscaped());
        }
        // No '$' may remain. That holds only if every placeholder was a header caption, since the
        // values themselves contain no '$'.
        EXPECT_FALSE(text.contains(u'$')) << text.toStdString();
        for (const QString &n : names) {
          // Each offered name must be a column of the file, and its value must appear. The values
          // hold no HTML special characters, so escaping leaves them unchanged in all three texts.
          const qsizetype col = header.indexOf(n);
          ASSERT_GE(col, 0) << n.toStdString() << " is no column of the recipient file";
          EXPECT_TRUE(text.contains(values[col].toHtmlEscaped()))
              << n.toStdString() << " in " << text.toStdString();
        }
      }
    }
    w->SetModalResult(mrOk);
  }
  // Restores the global language for the tests that follow.
  CurrentLanguage = kLangGerman;
}

// The sender-name box fills from Ini's history. With no history and no last name it shows the
// client's name set here; otherwise it shows the last name. Its list holds exactly the history
// entries.
TEST_F(MailPage, SenderBoxesRememberAndFallBackToTheClientsName) {
  Ini->SetName(u"Kanzlei Beispiel"_s);
  struct Case {
    const char *name;
    QStringList history;
    QString last;
    QString expect;
  };
  // In the third case a last name without history is shown although the list stays empty, with
  // count 0.
  const Case cases[] = {
      {"nothing sent yet", {}, QString(), u"Kanzlei Beispiel"_s},
      {"a history", {u"Anna Alt"_s, u"Bernd Bau"_s}, u"Bernd Bau"_s, u"Bernd Bau"_s},
      {"a last name alone", {}, u"Clara Chor"_s, u"Clara Chor"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The history is passed by address together with the last name used.
    Ini->SetHistMailNameTx(&c.history, c.last);
    auto w = Make();
    TMailPage *page = Page(*w);
    // Both sender boxes must be history combo boxes; any other widget makes the cast return null.
    EXPECT_NE(qobject_cast<THistoryCombobox *>(page->hcbMailFrom), nullptr);
    EXPECT_NE(qobject_cast<THistoryCombobox *>(page->hcbMailNameFrom), nullptr);
    EXPECT_EQ(page->hcbMailNameFrom->currentText(), c.expect);
    EXPECT_EQ(page->hcbMailNameFrom->count(), c.history.size());
    w->SetModalResult(mrOk);
  }
}

// The body kind chosen is stored in Ini at once, and a new wizard starts with it.
TEST_F(MailPage, TheLastChoiceOfHtmlOrTextIsKept) {
  // HTML is the stored default before any choice.
  EXPECT_TRUE(Ini->GetLastMailHTML());
  struct Case {
    const char *name;
    bool chooseText;
  };
  // Text is chosen first and HTML second, so the second case also checks that choosing HTML
  // overwrites a stored text choice.
  for (const Case &c : {Case{"text chosen", true}, Case{"HTML chosen", false}}) {
    SCOPED_TRACE(c.name);
    {
      auto w = Make();
      TMailPage *page = Page(*w);
      (c.chooseText ? page->rbMailPlainText : page->rbMailHTML)->click();
      EXPECT_EQ(Ini->GetLastMailHTML(), !c.chooseText);
      w->SetModalResult(mrOk);
    }
    // A new wizard picks the stored choice up. The text body is visible to the page only when text
    // is chosen.
    auto w = Make();
    TMailPage *page = Page(*w);
    EXPECT_EQ(page->rbMailPlainText->isChecked(), c.chooseText);
    EXPECT_EQ(page->mmTextBody->isVisibleTo(page), c.chooseText);
    w->SetModalResult(mrOk);
  }
}

// ChooseBodyFile and ChooseAttachment stand in for the file dialogs. They receive what a dialog
// would be opened with, and their return value is taken as the user's pick.
TEST_F(MailPage, DialogsOfferTheirKindsAndTheTemplateFolderIsKept) {
  QDir(Files.path()).mkpath(u"vorlagen"_s);
  QDir(Files.path()).mkpath(u"neu"_s);
  const QString body = Files.filePath(u"neu/gruss.txt"_s);
  WriteAll(body, "Guten Tag");
  // The template folder starts at "vorlagen", while the file picked lies in "neu".
  Ini->SetLastTemplateDir(Files.filePath(u"vorlagen"_s));
  auto w = Make();
  TMailPage *page = Page(*w);
  QString folder, filter;
  page->ChooseBodyFile = [&](const QString &f, const QString &flt) {
    folder = f;
    filter = flt;
    return body;
  };
  // With HTML chosen, the HTML filters come first and Text last.
  page->rbMailHTML->click();
  page->btnMailLoadText->click();
  EXPECT_EQ(folder, Files.filePath(u"vorlagen"_s));
  EXPECT_EQ(filter, u"HTML Text (*.htm *.html);;Webarchiv (*.mht);;Mail (*.eml);;Text (*.txt)"_s);
  // Loading a .txt puts its text into the plain body, and the stored template folder moves to that
  // file's folder.
  EXPECT_EQ(page->mmTextBody->toPlainText(), u"Guten Tag"_s);
  // cleanPath, so only the folder counts and not how Ini spells it.
  EXPECT_EQ(QDir::cleanPath(Ini->GetLastTemplateDir()), Files.filePath(u"neu"_s));
  // With Text chosen the text entry comes first; the next dialog opens where
  // the last file was.
  page->ChooseBodyFile = [&](const QString &f, const QString &flt) {
    folder = f;
    filter = flt;
    return QString();
  };
  // The .txt load before switched the page to text, so now the Text filter comes first, and the
  // dialog opens in "neu", the folder of the last file.
  page->btnMailLoadText->click();
  EXPECT_EQ(QDir::cleanPath(folder), Files.filePath(u"neu"_s));
  EXPECT_EQ(filter, u"Text (*.txt);;HTML Text (*.htm *.html);;Webarchiv (*.mht);;Mail (*.eml)"_s);
  page->ChooseAttachment = [&](const QString &flt) {
    filter = flt;
    return body;
  };
  // The attachment dialog gets only a filter, all files. The returned path is listed as given.
  page->imAddAttachment->click();
  EXPECT_EQ(filter, u"Alle (*)"_s);
  ASSERT_EQ(page->lbAttachments->count(), 1);
  EXPECT_EQ(page->lbAttachments->item(0)->text(), body);
  w->SetModalResult(mrOk);

  // The filters follow Ini's language when the wizard is made. In Spanish both texts are
  // translated while the patterns stay the same.
  Ini->SetSprache(kLangSpanish);
  auto es = Make();
  page = Page(*es);
  page->rbMailHTML->click();
  EXPECT_EQ(page->BodyFileFilter(),
            u"Texto HTML (*.htm *.html);;Web archivo (*.mht);;Mail (*.eml);;Texto (*.txt)"_s);
  EXPECT_EQ(page->AttachmentFilter(), u"Todos (*)"_s);
  es->SetModalResult(mrOk);
}

// The placeholder button is enabled exactly while a text that can take a placeholder has the
// focus.
TEST_F(MailPage, PlaceholderButtonIsEnabledWhileATextHasTheFocus) {
  auto w = Make();
  TMailPage *page = Page(*w);
  // Focus moves only inside the active window, so the wizard is activated and the test waits until
  // Qt reports it.
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return w->isActiveWindow(); }));
  page->rbMailHTML->click();
  struct Case {
    const char *name;
    QWidget *focus;
    bool enabled;
  };
  // Subject, HTML editor and, below, the plain text enable the button; the sender box and the
  // attachment list disable it. "subject again" shows it turns back on after being off.
  const Case cases[] = {
      {"subject", page->edMailBetreff, true},
      {"sender box", page->hcbMailFrom, false},
      {"HTML editor", page->frHTMLEdit->WebBrowser, true},
      {"attachments", page->lbAttachments, false},
      {"subject again", page->edMailBetreff, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.focus->setFocus(Qt::OtherFocusReason);
    // Focus changes arrive through events, so each case waits for focusWidget before reading the
    // button.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return QApplication::focusWidget() == c.focus; }));
    EXPECT_EQ(page->mbMailVariable->isEnabled(), c.enabled);
  }
  // The plain text, once it is shown.
  page->rbMailPlainText->click();
  page->mmTextBody->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return QApplication::focusWidget() == page->mmTextBody; }));
  EXPECT_TRUE(page->mbMailVariable->isEnabled());
  page->lbAttachments->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return QApplication::focusWidget() == page->lbAttachments; }));
  EXPECT_FALSE(page->mbMailVariable->isEnabled());

  // Leaving the changed HTML editor writes its file.
  page->rbMailHTML->click();
  page->frHTMLEdit->WebBrowser->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return QApplication::focusWidget() == page->frHTMLEdit->WebBrowser; }));
  page->frHTMLEdit->WebBrowser->textCursor().insertText(u"Neuer Inhalt"_s);
  ASSERT_TRUE(page->frHTMLEdit->IsDirty());
  page->edMailBetreff->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return QApplication::focusWidget() == page->edMailBetreff; }));
  EXPECT_TRUE(ReadAll(page->MailBodyFile()).contains("Neuer Inhalt"));
  w->SetModalResult(mrOk);
}

// Enter inserts a line break in both bodies and keeps the focus there, while elsewhere it moves to
// the next control. Each page puts the focus into its first field when entered.
TEST_F(MailPage, EnterMakesALineBreakInEitherBodyAndPagesFocusTheirFirstField) {
  // The recipients page must be registered so that Next has a page to go to.
  RegisterRecipientsPage();
  auto w = Make();
  TMailPage *page = Page(*w);
  // MakeActive makes the wizard the active window so focus and key events reach it.
  ASSERT_TRUE(jobstest::MakeActive(w.get()));
  // Entering the page puts the caret into the subject.
  EXPECT_EQ(QApplication::focusWidget(), page->edMailBetreff);
  // Elsewhere Enter moves on to the next control.
  jobstest::UserKey(Qt::Key_Return);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return QApplication::focusWidget() != page->edMailBetreff; }));
  EXPECT_TRUE(page->edMailBetreff->text().isEmpty());

  ASSERT_TRUE(page->rbMailHTML->isChecked());
  page->frHTMLEdit->WebBrowser->setFocus(Qt::OtherFocusReason);
  jobstest::UserType(u"ab"_s);
  jobstest::UserKey(Qt::Key_Return);
  jobstest::UserType(u"cd"_s);
  jobstest::UserKey(Qt::Key_Return);
  jobstest::UserType(u"ef"_s);
  // Three lines separated by "\n" in the editor's plain text, and the focus never left the editor.
  EXPECT_EQ(page->frHTMLEdit->GetPlainText(), u"ab\ncd\nef"_s);
  EXPECT_EQ(QApplication::focusWidget(), page->frHTMLEdit->WebBrowser);

  page->rbMailPlainText->click();
  // clear() drops any text carried over from the HTML before typing.
  page->mmTextBody->clear();
  page->mmTextBody->setFocus(Qt::OtherFocusReason);
  jobstest::UserType(u"gh"_s);
  jobstest::UserKey(Qt::Key_Return);
  jobstest::UserType(u"ij"_s);
  EXPECT_EQ(page->mmTextBody->toPlainText(), u"gh\nij"_s);
  EXPECT_EQ(QApplication::focusWidget(), page->mmTextBody);

  // The recipients page puts the focus into its source tree.
  page->hcbMailFrom->setEditText(u"a@example.org"_s);
  ASSERT_TRUE(w->NextStep()) << (Boxes.isEmpty() ? std::string() : Boxes[0].Text.toStdString());
  auto *recipients = w->findChild<TfmeEmpfaengerPage *>();
  ASSERT_NE(recipients, nullptr);
  // After Next, the recipients page's source tree has the focus.
  EXPECT_EQ(QApplication::focusWidget(), recipients->vtGruppen);
  w->SetModalResult(mrOk);
}

// Two attachments share the name agb.txt and a third shares the body file's name. Reopened and
// sent again, each keeps its own bytes, and the body is not replaced.
TEST_F(MailPage, SendingAgainKeepsTwoAttachmentsOfTheSameName) {
  QDir(Files.path()).mkpath(u"a"_s);
  QDir(Files.path()).mkpath(u"b"_s);
  WriteAll(Files.filePath(u"a/agb.txt"_s), "erste Fassung\n");
  WriteAll(Files.filePath(u"b/agb.txt"_s), "zweite Fassung\n");
  // An attachment named like the body file does not replace the body.
  WriteAll(Files.filePath(u"MailBody.htm"_s), "<p>Anhang</p>\n");
  auto w = Make();
  TMailPage *page = Page(*w);
  page->hcbMailFrom->setEditText(u"a@example.org"_s);
  page->frHTMLEdit->SetText(u"<p>Rumpf</p>"_s);
  page->AddAttachment(Files.filePath(u"a/agb.txt"_s));
  page->AddAttachment(Files.filePath(u"b/agb.txt"_s));
  page->AddAttachment(Files.filePath(u"MailBody.htm"_s));
  ASSERT_TRUE(w->NextStep());
  const QString id = w->FaxTitel;
  w->SetModalResult(mrOk);
  w.reset();

  auto again = Make(id);
  TMailPage *p2 = Page(*again);
  // Three entries: both agb.txt and MailBody.htm. The two of one name are listed under the same
  // bare name.
  ASSERT_EQ(p2->lbAttachments->count(), 3);
  EXPECT_EQ(p2->lbAttachments->item(0)->text(), u"agb.txt"_s);
  EXPECT_EQ(p2->lbAttachments->item(1)->text(), u"agb.txt"_s);
  // AttachmentPath gives each entry its own file, so two parts of one name keep their own bytes.
  EXPECT_EQ(ReadAll(p2->AttachmentPath(0)), "erste Fassung\n");
  EXPECT_EQ(ReadAll(p2->AttachmentPath(1)), "zweite Fassung\n");
  EXPECT_EQ(ReadAll(p2->AttachmentPath(2)), "<p>Anhang</p>\n");
  EXPECT_TRUE(p2->frHTMLEdit->GetPlainText().contains(u"Rumpf"_s));
  // The sender is set again before the second send.
  p2->hcbMailFrom->setEditText(u"a@example.org"_s);
  ASSERT_TRUE(again->NextStep());
  // Prints, one line per part, each named part's file name and the Python bytes repr of its
  // content, in document order.
  const QString script = uR"(
import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
for p in m.walk():
    if p.get_filename():
        print(p.get_filename(), p.get_payload(decode=True))
)"_s;
  QProcess py;
  py.start(u"python3"_s, {u"-c"_s, script, Job(again->FaxTitel + u".eml"_s)});
  ASSERT_TRUE(py.waitForFinished(60000));
  // The exact output fixes order and content: the first and second agb.txt in the order added,
  // then MailBody.htm.
  EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()),
            u"agb.txt b'erste Fassung\\n'\nagb.txt b'zweite Fassung\\n'\n"
            u"MailBody.htm b'<p>Anhang</p>\\n'\n"_s)
      << py.readAllStandardError().toStdString();
  again->SetModalResult(mrOk);
}

// A saved mail with only plain text, loaded as the body, switches the page from HTML to text.
TEST_F(MailPage, APlainTextMailLoadsAsTheBody) {
  const QString eml = Files.filePath(u"nur-text.eml"_s);
  {
    TMsgMessage *msg = MsgCreate();
    MsgSetFromAddress(msg, u"a@example.org"_s);
    MsgSetSubject(msg, u"Nur Text"_s);
    MsgSetPlainText(msg, u"Zeile eins\r\nZeile zwei"_s);
    // MsgSaveToFile returns zero on success, hence ASSERT_FALSE.
    ASSERT_FALSE(MsgSaveToFile(msg, eml));
    MsgFree(msg);
  }
  auto w = Make();
  TMailPage *page = Page(*w);
  ASSERT_TRUE(page->rbMailHTML->isChecked());
  EXPECT_TRUE(page->LoadBodyFromFile(eml).isEmpty());
  EXPECT_TRUE(page->rbMailPlainText->isChecked());
  EXPECT_TRUE(page->mmTextBody->isVisibleTo(w.get()));
  // The CRLF line break comes back as "\n". The text is trimmed so that line breaks at either end
  // do not matter.
  EXPECT_EQ(page->mmTextBody->toPlainText().trimmed(), u"Zeile eins\nZeile zwei"_s);
  w->SetModalResult(mrOk);
}

// An attached .eml that parses as a mail goes as message/rfc822, and a file that is not a mail
// goes as base64 bytes. Both come back unchanged when the job is reopened.
TEST_F(MailPage, AnAttachedMailTravelsAsAMessageOrAsBytes) {
  // The line beginning with "." checks that the document's dot handling does not leak into the
  // attached mail's text.
  const QByteArray mail =
      "From: Alt <alt@example.org>\r\nSubject: Die alte Mail\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "Gr\xC3\xBC\xC3\x9F"
      "e aus der alten Mail\r\n.Punkt am Anfang\r\n";
  WriteAll(Files.filePath(u"alt.eml"_s), mail);
  // No mail at all: a NUL byte and a line too long for a message part.
  const QByteArray odd = QByteArray("Subject: kaputt\r\n\r\n") + QByteArray(1200, 'x') +
                         QByteArray("\0\r\n", 3);
  WriteAll(Files.filePath(u"kaputt.eml"_s), odd);
  auto w = Make();
  TMailPage *page = Page(*w);
  page->hcbMailFrom->setEditText(u"a@example.org"_s);
  page->mmTextBody->setPlainText(u"Anbei"_s);
  page->AddAttachment(Files.filePath(u"alt.eml"_s));
  page->AddAttachment(Files.filePath(u"kaputt.eml"_s));
  ASSERT_TRUE(w->NextStep());
  const QString script = uR"(
import email, sys
from email import policy
# The document is in the form SMTP carries: a closing "." line, and lines
# that begin with a dot carry one more.
lines = open(sys.argv[1], 'rb').read().split(b'\r\n')
assert lines[-2:] == [b'.', b'']
data = b'\r\n'.join(l[1:] if l.startswith(b'.') else l for l in lines[:-2]) + b'\r\n'
m = email.message_from_bytes(data, policy=policy.default)
for p in m.walk():
    if not p.get_filename():
        continue
    print(p.get_filename(), p.get_content_type(), p['Content-Transfer-Encoding'])
    if p.get_content_type() == 'message/rfc822':
        inner = p.get_payload()[0]
        print('INNER', inner['Subject'], inner['From'], repr(inner.get_content().replace('\r\n', '\n')))
    else:
        print('BYTES', p.get_payload(decode=True) == open(sys.argv[2], 'rb').read())
)"_s;
  QProcess py;
  py.start(u"python3"_s, {u"-c"_s, script, Job(w->FaxTitel + u".eml"_s),
                          Files.filePath(u"kaputt.eml"_s)});
  // sys.argv[2] is the kaputt.eml on disk, so BYTES compares the decoded part with that file.
  ASSERT_TRUE(py.waitForFinished(60000));
  const QString out = QString::fromUtf8(py.readAllStandardOutput());
  SCOPED_TRACE(out.toStdString() + py.readAllStandardError().toStdString());
  // The mail goes with its 8bit encoding, and its text comes back without the extra dot.
  EXPECT_TRUE(out.contains(u"alt.eml message/rfc822 8bit\n"_s));
  EXPECT_TRUE(out.contains(
      u"INNER Die alte Mail Alt <alt@example.org> 'Grüße aus der alten Mail\\n.Punkt am Anfang\\n'"_s));
  // The other file goes as base64 application/octet-stream and decodes to the exact bytes.
  EXPECT_TRUE(out.contains(u"kaputt.eml application/octet-stream base64\nBYTES True"_s));
  // Sent again, the mail keeps its name.
  const QString id = w->FaxTitel;
  w->SetModalResult(mrOk);
  w.reset();
  auto again = Make(id);
  TMailPage *p2 = Page(*again);
  ASSERT_EQ(p2->lbAttachments->count(), 2);
  EXPECT_EQ(p2->lbAttachments->item(0)->text(), u"alt.eml"_s);
  // The mail comes back as a file with its headers, and the bytes-only part comes back byte for
  // byte.
  EXPECT_TRUE(ReadAll(p2->AttachmentPath(0)).contains("Subject: Die alte Mail"));
  EXPECT_EQ(ReadAll(p2->AttachmentPath(1)), odd);
  again->SetModalResult(mrOk);
}

// A picture whose file name has umlauts and blanks gets a Content-ID of ASCII only, the HTML
// refers to it by that ID, and a reopened job finds the picture under the ASCII name.
TEST_F(MailPage, APictureNamedWithUmlautsGetsAnAsciiContentId) {
  QImage img(12, 8, QImage::Format_RGB32);
  img.fill(Qt::darkRed);
  ASSERT_TRUE(img.save(Files.filePath(u"Grüße aus Köln.png"_s)));
  auto w = Make();
  TMailPage *page = Page(*w);
  page->hcbMailFrom->setEditText(u"a@example.org"_s);
  page->frHTMLEdit->SetText(u"<p>Bild</p><p><img src=\""_s + Files.filePath(u"Grüße aus Köln.png"_s) +
                            u"\"></p>"_s);
  ASSERT_TRUE(w->NextStep());
  const QString eml = Job(w->FaxTitel + u".eml"_s);
  const QByteArray bytes = ReadAll(eml);
  // Every header line starting with "Content-ID" may hold only ASCII bytes. Splitting on "\n"
  // leaves the "\r" in, which is ASCII too.
  for (const QByteArray &line : bytes.split('\n')) {
    if (!line.startsWith("Content-ID")) continue;
    for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << line.toStdString();
  }
  const QString script = uR"(
import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
html = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content()
for p in m.walk():
    if p['Content-ID']:
        cid = p['Content-ID'].strip('<>')
        print('CID', cid, ('cid:' + cid) in html, p.get_content_type())
)"_s;
  QProcess py;
  py.start(u"python3"_s, {u"-c"_s, script, eml});
  ASSERT_TRUE(py.waitForFinished(60000));
  // Exactly one part has an ID. It spells the umlauts and ß with ASCII letters, and the HTML
  // refers to it by "cid:".
  EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()),
            u"CID Gruesse aus Koeln.png True image/png\n"_s)
      << py.readAllStandardError().toStdString();
  // Sent again, the picture is found where the HTML refers to it.
  const QString id = w->FaxTitel;
  w->SetModalResult(mrOk);
  w.reset();
  auto again = Make(id);
  TMailPage *p2 = Page(*again);
  // The reopened picture is written under the ASCII name, the HTML points at that path, and the
  // first pixel matches the image saved.
  const QString picture = again->JobTempDir() + u"/Gruesse aus Koeln.png"_s;
  EXPECT_TRUE(p2->frHTMLEdit->Text().contains(picture));
  EXPECT_EQ(QImage(picture).pixel(0, 0), img.pixel(0, 0));
  again->SetModalResult(mrOk);
}

// Even when the document cannot be read, exactly one body kind is chosen and only its editor is
// visible.
TEST_F(MailPage, ADocumentThatCannotBeReadStillLeavesOneBodyChosen) {
  const QString id = u"07030905"_s;
  // A folder where the document should be: it cannot be read.
  QDir().mkpath(Job(id + u".eml"_s));
  auto w = Make(id);
  TMailPage *page = Page(*w);
  EXPECT_NE(page->rbMailHTML->isChecked(), page->rbMailPlainText->isChecked());
  EXPECT_EQ(page->frHTMLEdit->isVisibleTo(w.get()), page->rbMailHTML->isChecked());
  EXPECT_EQ(page->mmTextBody->isVisibleTo(w.get()), page->rbMailPlainText->isChecked());
  w->SetModalResult(mrOk);
  // Removes the folder so later tests using the same job folder do not meet it.
  QDir().rmdir(Job(id + u".eml"_s));
}

// Next with a body file that cannot be written shows one box, keeps the edits and the dirty flag,
// and succeeds once the file can be written.
TEST_F(MailPage, ABodyFileThatCannotBeWrittenIsReportedAndTheEditsStay) {
  auto w = Make();
  TMailPage *page = Page(*w);
  page->hcbMailFrom->setEditText(u"a@example.org"_s);
  page->frHTMLEdit->SetText(u"<p>Alt</p>"_s);
  // A fresh editor's cursor sits at the start, so the text becomes "Neu Alt" and the editor is
  // dirty.
  page->frHTMLEdit->WebBrowser->textCursor().insertText(u"Neu "_s);
  ASSERT_TRUE(page->frHTMLEdit->IsDirty());
  // The body file's place is taken by a folder with something in it.
  const QString body = page->MailBodyFile();
  QFile::remove(body);
  QDir().mkpath(body + u"/x"_s);
  Boxes.clear();
  EXPECT_FALSE(w->NextStep());
  // One box: the page's own line, then why.
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 16);
  EXPECT_TRUE(Boxes[0].Text.startsWith(u"Konnte eMail nicht speichern!\nDie Datei "_s +
                                       QDir::toNativeSeparators(body) +
                                       u" kann nicht geschrieben werden."_s))
      << Boxes[0].Text.toStdString();
  // The failed write neither drops the edits nor clears the dirty flag.
  EXPECT_TRUE(page->frHTMLEdit->GetPlainText().contains(u"Neu Alt"_s));
  EXPECT_TRUE(page->frHTMLEdit->IsDirty());
  // Once the file can be written again, the edits go into the document.
  QDir(body).removeRecursively();
  Boxes.clear();
  ASSERT_TRUE(w->NextStep());
  EXPECT_TRUE(ReadAll(body).contains("Neu Alt"));
  w->SetModalResult(mrOk);
}

// Every file below the folder (hidden ones too) by its path there: its bytes.
QMap<QString, QByteArray> FilesBelow(const QString &folder) {
  QMap<QString, QByteArray> files;
  // Hidden and system files are included, so no file escapes the snapshot. Keys are paths relative
  // to the folder and QMap sorts them, so two snapshots are equal only with the same files and
  // bytes.
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(folder).relativeFilePath(path), ReadAll(path));
  }
  return files;
}

// Whether two files hold the same bytes, as cmp judges.
bool SameBytes(const QString &a, const QString &b) {
  QProcess cmp;
  cmp.start(u"cmp"_s, {u"-s"_s, a, b});
  // cmp -s exits 0 only for equal files. A missing cmp, a timeout, a crash, or exit code 1 or 2
  // all count as different.
  return cmp.waitForFinished(60000) && cmp.exitStatus() == QProcess::NormalExit &&
         cmp.exitCode() == 0;
}

// Every entry below the folder by its path there, folders with a "/".
QStringList EntriesBelow(const QString &folder) {
  QStringList entries;
  // Folders are listed too, with a trailing "/", but "." and ".." are not. The list is sorted so
  // snapshots compare as lists.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    entries << QDir(folder).relativeFilePath(path) + (it.fileInfo().isDir() ? u"/"_s : QString());
  }
  entries.sort();
  return entries;
}

// The program's folder for the conversions' work folders.
QString OfficeFolder() {
  // This folder's mode is changed by one case below, and the folder must be empty after every
  // case.
  return platform::UserLocalDataDir() + u"/office"_s;
}

// Three ways a .doc import can fail must all give the same message, keep the old body, change
// nothing beside the document and leave the office folder empty.
TEST_F(MailPage, ADocLibreOfficeCannotConvertIsReported) {
  struct Case {
    const char *name;
    bool needsOffice;
    QByteArray path;  // PATH while converting; null: as it is
    bool officeFolderOpen;
  };
  // The first case needs soffice and is skipped without it. The second hides it by pointing PATH
  // at a folder that does not exist. The third opens the office folder to others with mode 0755.
  const Case cases[] = {
      {"LibreOffice cannot load it", true, {}, false},
      {"no LibreOffice", false, "/nonexistent", false},
      {"the program's folder for it is open to others", false, {}, true},
  };
  const QString doc = Files.filePath(u"kaputt.doc"_s);
  // 64 NUL bytes: a .doc no converter can load.
  WriteAll(doc, QByteArray(64, '\0'));
  // A page of the document's base name lies beside it. The snapshot must match after every case,
  // so the import may neither overwrite that page nor leave files there.
  WriteAll(Files.filePath(u"kaputt.htm"_s), "<p>eigene Seite</p>");
  const QMap<QString, QByteArray> beside = FilesBelow(Files.path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsOffice && !testsupport::HaveProgram(u"soffice"_s)) continue;
    auto w = Make();
    TMailPage *page = Page(*w);
    page->frHTMLEdit->SetText(u"<p>bleibt</p>"_s);
    // PATH is saved and restored right after the load, before the checks, so a failing check
    // cannot leave it changed.
    const QByteArray path = qgetenv("PATH");
    if (!c.path.isNull()) qputenv("PATH", c.path);
    if (c.officeFolderOpen) {
      ASSERT_TRUE(QDir().mkpath(OfficeFolder()));
      ASSERT_EQ(::chmod(QFile::encodeName(OfficeFolder()).constData(), 0755), 0);
    }
    const QString error = page->LoadBodyFromFile(doc);
    qputenv("PATH", path);
    ::chmod(QFile::encodeName(OfficeFolder()).constData(), 0700);
    // The same message in all three cases, with the path in native separators.
    EXPECT_EQ(error, u"Das Dokument "_s + QDir::toNativeSeparators(doc) +
                         u" konnte nicht umgewandelt werden."_s);
    EXPECT_TRUE(page->frHTMLEdit->GetPlainText().contains(u"bleibt"_s));
    EXPECT_EQ(FilesBelow(Files.path()), beside);
    EXPECT_EQ(EntriesBelow(OfficeFolder()), QStringList());
    w->SetModalResult(mrOk);
  }
}

// Pages whose pictures bear the names of a reopened job's files (its
// attachments, its inline picture, the folder a second part of one name
// is kept in, the page's own file, one name again in capitals) and names
// with "&", as an HTML file with the pictures beside it and as web archives
// (.mht, .eml); and a page with one picture larger than the file-size limit
// the test sets.
// Prints the files, and each <img>'s picture in the page's order.
const char *const kWritePages = R"PY(
import base64, json, os, struct, sys, zlib
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

out = sys.argv[1]

def png(seed, padding=0):
    w, h = 3 + seed % 5, 2 + seed % 3
    rows = b''.join(b'\0' + bytes((seed * 37 + x * 11 + y * 5) % 256 for x in range(w * 3)) for y in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'tEXt', b'x\0' + b'y' * padding) + chunk(b'IEND', b''))

def write(name, pictures):
    # pictures: (name, bytes, type of the archive's part)
    html = ('<html><head><meta charset="utf-8"></head><body><p>Seite</p>' +
            ''.join('<p><img src="%s"></p>' % n.replace('&', '&amp;') for n, _, _ in pictures) + '</body></html>')
    folder = os.path.join(out, name)
    os.makedirs(folder)
    with open(os.path.join(folder, 'seite.htm'), 'w', encoding='utf-8') as f:
        f.write(html)
    for n, data, _ in pictures:
        with open(os.path.join(folder, n), 'wb') as f:
            f.write(data)
    related = MIMEMultipart('related', type='text/html')
    related.attach(MIMEText(html, 'html', 'utf-8'))
    for n, data, kind in pictures:
        image = MIMEImage(data, kind)
        image['Content-Location'] = n
        related.attach(image)
    related['Subject'] = 'Seite'
    for ext in ('mht', 'eml'):
        with open(os.path.join(folder, 'seite.' + ext), 'wb') as f:
            f.write(related.as_bytes())
    return {'files': [os.path.join(folder, 'seite.' + e) for e in ('htm', 'mht', 'eml')],
            'imgs': [{'picture': base64.b64encode(d).decode()} for _, d, _ in pictures]}

# "part1" is typed so that it gets no extension: the name of the folder.
names = [('bild.png', 'png'), ('anhang.pdf', 'png'), ('notiz.txt', 'png'), ('foto.png', 'png'),
         ('part1', 'x-bild'), ('MailBody.htm', 'png'), ('BILD.PNG', 'png'), ('a&amp;b.png', 'png'),
         ('c&d.png', 'png')]
print(json.dumps({
    'colliding': write('colliding', [(n, png(i), k) for i, (n, k) in enumerate(names)]),
    'large': write('large', [('klein.png', png(1), 'png'), ('gross.png', png(2, 200000), 'png'),
                             ('auch-klein.png', png(3), 'png')]),
}))
)PY";

// The pages of kWritePages' set `which`, written below the folder.
QJsonObject WritePages(const QString &folder, const QString &which, QString *error) {
  // Runs kWritePages with folder as its one argument and returns the object of the set named
  // which, with its "files" and "imgs". On failure the object is empty and error says why.
  return importtest::RunPythonJson(QString::fromUtf8(kWritePages), {folder}, error)
      .object()[which]
      .toObject();
}

// Prints for each <img> of a job document's page the bytes of the part it
// names, and the name and bytes of each attachment.
const char *const kSentPicturesAndAttachments = R"PY(
import email, sys
from email import policy
from html.parser import HTMLParser
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
ids = {p['Content-ID'].strip('<>'): p for p in m.walk() if p['Content-ID']}
class Images(HTMLParser):
    def handle_starttag(self, tag, attrs):
        src = dict(attrs).get('src') or ''
        if tag == 'img' and src.startswith('cid:') and src[4:] in ids:
            print('img', ids[src[4:]].get_payload(decode=True).hex())
        elif tag == 'img':
            print('img names no part:', src)
Images().feed([p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content())
for p in m.walk():
    if p.get_filename() and not p['Content-ID']:
        print(p.get_filename(), p.get_payload(decode=True).hex())
)PY";

// The judge's row for the page of the frame: per picture, empty when shown.
QJsonArray JudgedPage(const QString &page, const QJsonArray &imgs, const QString &scratch) {
  // Writes a one-page list for importtest::JudgePages into scratch, overwriting the list of any
  // earlier call. The returned row holds one string per entry of imgs: empty when that picture is
  // shown, otherwise a reason such as "names nothing" or "names no file".
  const QString list = scratch + u"/pages.json"_s;
  WriteAll(list,
           QJsonDocument(QJsonArray{QJsonObject{{u"page"_s, page}, {u"imgs"_s, imgs}}}).toJson());
  QString error;
  const QJsonArray rows = importtest::JudgePages(list, &error);
  EXPECT_EQ(rows.size(), 1) << error.toStdString();
  return rows.at(0).toArray();
}

// Writes larger than the limit fail while the object lives (with EFBIG, as
// on a full disk writes fail with ENOSPC).
class TFileSizeLimit {
 public:
  // Saves the current limits, then lowers only the soft limit so it can be raised back. SIGXFSZ is
  // ignored meanwhile: its default action ends the process, while ignored it lets the write fail
  // with EFBIG.
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &FSaved);
    FSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FSaved;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores both the limits and the earlier handler. The tests scope the object to the calls
  // whose writes must fail.
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FSignal);
  }

 private:
  rlimit FSaved{};
  void (*FSignal)(int) = nullptr;
};

// For each of the HTML file, .mht and .eml of the "colliding" set, the saved job is reopened and
// the page imported over it. No job file may change, every picture must show, and the job must go
// out with the imported pictures and its own attachments.
TEST_F(MailPage, AnImportedPageKeepsEveryFileOfAReopenedJobAndShowsEachPicture) {
  QString error;
  const QJsonObject pages = WritePages(Files.filePath(u"pages"_s), u"colliding"_s, &error);
  ASSERT_FALSE(pages.isEmpty()) << error.toStdString();
  // The job: a page with an inline picture, attachments named as the
  // pictures of the pages, and a second "foto.png", kept in "part1".
  QImage inline_(6, 4, QImage::Format_RGB32);
  inline_.fill(Qt::darkGreen);
  ASSERT_TRUE(inline_.save(Files.filePath(u"foto.png"_s)));
  QDir(Files.path()).mkdir(u"anhaenge"_s);
  // bild.png is the inline picture's bytes followed by more, so it shares a name with a page
  // picture but differs from every picture in bytes.
  const QMap<QString, QByteArray> attachments = {
      {u"bild.png"_s, ReadAll(Files.filePath(u"foto.png"_s)) + "anhang"},
      {u"anhang.pdf"_s, "%PDF-1.4 anhang\n"},
      {u"notiz.txt"_s, "Notiz\n"},
      {u"foto.png"_s, "kein Bild\n"}};
  auto w = Make();
  TMailPage *page = Page(*w);
  page->hcbMailFrom->setEditText(u"a@example.org"_s);
  page->frHTMLEdit->SetText(u"<p>Auftrag</p><p><img src=\""_s + Files.filePath(u"foto.png"_s) +
                            u"\"></p>"_s);
  for (auto it = attachments.begin(); it != attachments.end(); ++it) {
    WriteAll(Files.filePath(u"anhaenge/"_s + it.key()), it.value());
    page->AddAttachment(Files.filePath(u"anhaenge/"_s + it.key()));
  }
  ASSERT_TRUE(w->NextStep());
  const QString id = w->FaxTitel;
  w->SetModalResult(mrOk);
  w.reset();
  // The document is kept, since each pass sends the job again and overwrites it; every pass writes
  // it back before reopening.
  const QByteArray job = ReadAll(Job(id + u".eml"_s));

  for (const QVariant &file : pages[u"files"_s].toArray().toVariantList()) {
    SCOPED_TRACE(file.toString().toStdString());
    WriteAll(Job(id + u".eml"_s), job);
    auto again = Make(id);
    TMailPage *p2 = Page(*again);
    const QString temp = again->JobTempDir();
    ASSERT_TRUE(QFileInfo(temp + u"/part1/foto.png"_s).isFile());
    ASSERT_TRUE(QFileInfo(temp + u"/foto.png"_s).isFile());
    // Snapshot of the reopened job's files. The body file is left out because the import is meant
    // to replace it.
    QMap<QString, QByteArray> before = FilesBelow(temp);
    before.remove(u"MailBody.htm"_s);
    p2->ChooseBodyFile = [&](const QString &, const QString &) { return file.toString(); };
    Boxes.clear();
    p2->btnMailLoadText->click();
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.value(0).Text.toStdString();
    const QMap<QString, QByteArray> after = FilesBelow(temp);
    QStringList changed, unshown;
    // value() returns an empty array for a file that vanished, so a removed file counts as changed
    // too.
    for (auto it = before.begin(); it != before.end(); ++it)
      if (after.value(it.key()) != it.value()) changed << it.key();
    const QJsonArray row =
        JudgedPage(temp + u"/MailBody.htm"_s, pages[u"imgs"_s].toArray(), Files.path());
    for (const QJsonValue outcome : row)
      if (!outcome.toString().isEmpty()) unshown << outcome.toString();
    // One summary line per file type on stdout beside the checks.
    std::cout << QFileInfo(file.toString()).suffix().toStdString() << ": job files changed "
              << changed.size() << " of " << before.size() << ", pictures not shown "
              << unshown.size() << " of " << row.size() << "\n";
    EXPECT_EQ(changed, QStringList());
    EXPECT_EQ(unshown, QStringList());
    // The job goes out with its own attachments.
    ASSERT_TRUE(again->NextStep());
    QProcess py;
    py.start(u"python3"_s,
             {u"-c"_s, QString::fromUtf8(kSentPicturesAndAttachments), Job(id + u".eml"_s)});
    ASSERT_TRUE(py.waitForFinished(60000));
    // Its page shows the pictures imported, and it has its own attachments.
    QStringList expected;
    // Expected lines: one per picture of the page with its bytes, then each attachment with name
    // and bytes. Both lists are sorted because only the set of lines matters.
    for (const QJsonValue img : pages[u"imgs"_s].toArray())
      expected << u"img "_s +
                      QString::fromLatin1(
                          QByteArray::fromBase64(img[u"picture"_s].toString().toLatin1()).toHex());
    for (auto it = attachments.begin(); it != attachments.end(); ++it)
      expected << it.key() + u' ' + QString::fromLatin1(it.value().toHex());
    expected.sort();
    QStringList sent =
        QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    sent.sort();
    EXPECT_EQ(sent, expected) << py.readAllStandardError().toStdString();
    again->SetModalResult(mrCancel);
  }
}

TEST_F(MailPage, APictureThatCannotBeWrittenIsToldAndThePageComesWithTheOthers) {
  QString error;
  const QJsonObject pages = WritePages(Files.filePath(u"pages"_s), u"large"_s, &error);
  ASSERT_FALSE(pages.isEmpty()) << error.toStdString();
  const QJsonArray files = pages[u"files"_s].toArray();
  // The exact box in German and in English; only gross.png is reported.
  const QString told[] = {
      u"Die Seite wurde übernommen, aber diese Bilder fehlen darin:\n"
      u"Beim Schreiben: \"gross.png\" ist zu groß."_s,
      u"The page was imported, but these pictures are missing from it:\n"
      u"When writing: \"gross.png\" is too large."_s};
  // The wizard's button in German, the editor's own in English; the HTML
  // file and a web archive.
  for (int english = 0; english < 2; ++english) {
    // Only the first two files, the HTML file and the .mht.
    for (const QVariant &file : files.toVariantList().mid(0, 2)) {
      SCOPED_TRACE(file.toString().toStdString());
      Ini->SetSprache(english ? kLangEnglish : kLangGerman);
      auto w = Make();
      TMailPage *page = Page(*w);
      page->frHTMLEdit->SetText(u"<p>alte Seite</p>"_s);
      const QString temp = w->JobTempDir();
      Boxes.clear();
      {
        // 100000 bytes. gross.png is padded past 200000 while the other two are small, so only its
        // write fails, and only while the load runs.
        TFileSizeLimit limit(100000);
        if (english) {
          // In the English runs the editor's own load button is used, with its AskLoadFile hook in
          // place of a dialog.
          page->frHTMLEdit->AskLoadFile = [&](QWidget *, const QString &) {
            return file.toString();
          };
          page->frHTMLEdit->sbLoadHTML->click();
        } else {
          page->ChooseBodyFile = [&](const QString &, const QString &) { return file.toString(); };
          page->btnMailLoadText->click();
        }
      }
      ASSERT_EQ(Boxes.size(), 1);
      EXPECT_EQ(Boxes[0].Text, told[english]);
      EXPECT_TRUE(page->frHTMLEdit->GetPlainText().contains(u"Seite"_s));
      // The old page is replaced even though one picture is missing.
      EXPECT_FALSE(page->frHTMLEdit->GetPlainText().contains(u"alte Seite"_s));
      const QJsonArray row =
          JudgedPage(temp + u"/MailBody.htm"_s, pages[u"imgs"_s].toArray(), Files.path());
      // One entry per picture: the first and third are shown, and the middle one names no file.
      ASSERT_EQ(row.size(), 3);
      EXPECT_EQ(row[0].toString(), QString());
      EXPECT_TRUE(row[1].toString().startsWith(u"names no file"_s))
          << row[1].toString().toStdString();
      EXPECT_EQ(row[2].toString(), QString());
      // Nothing is left of the picture that could not be written.
      for (const QString &name : QDir(temp).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name == u"MailBody.htm"_s || name.endsWith(u"klein.png"_s))
            << name.toStdString();
      w->SetModalResult(mrCancel);
    }
  }
}

// The page's own file cannot be written. One error box appears, the old page stays, and none of
// the new page's pictures are written into the temporary folder.
TEST_F(MailPage, APageThatCannotBeWrittenIsToldAndLeavesNothingOfItsPictures) {
  QString error;
  const QJsonObject pages = WritePages(Files.filePath(u"pages"_s), u"large"_s, &error);
  ASSERT_FALSE(pages.isEmpty()) << error.toStdString();
  auto w = Make();
  TMailPage *page = Page(*w);
  page->frHTMLEdit->SetText(u"<p>alte Seite</p>"_s);
  // The page's file is a folder with something in it.
  const QString body = page->MailBodyFile();
  QFile::remove(body);
  QDir().mkpath(body + u"/x"_s);
  // files[1] is the .mht of the set.
  const QString file = pages[u"files"_s][1].toString();
  page->frHTMLEdit->AskLoadFile = [&](QWidget *, const QString &) { return file; };
  Boxes.clear();
  page->frHTMLEdit->sbLoadHTML->click();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  EXPECT_TRUE(Boxes[0].Text.startsWith(u"Die Datei "_s + QDir::toNativeSeparators(body) +
                                       u" kann nicht geschrieben werden."_s))
      << Boxes[0].Text.toStdString();
  EXPECT_TRUE(page->frHTMLEdit->GetPlainText().contains(u"alte Seite"_s));
  // The only entry left is the folder standing in for the body file.
  EXPECT_EQ(QDir(w->JobTempDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"MailBody.htm"_s});
  w->SetModalResult(mrCancel);
}

// A Word document imported as the page beside files of the names its
// conversion gives the page and its pictures: each stays as it was, no file
// is made there, no work folder stays behind, and the page and the mail
// sent have the document's pictures. Brief.doc and its pictures are made by
// data/make-doc-fixtures.sh; LibreOffice's HTML export names the page
// "Brief.html" and the pictures after their contents.
TEST_F(MailPage, ADocImportLeavesEveryFileBesideTheDocumentAsItWas) {
  // Skipped, not failed, when soffice is not installed.
  if (!testsupport::HaveProgram(u"soffice"_s)) GTEST_SKIP() << "LibreOffice is not installed";
  const QString pictures[] = {QStringLiteral(MEROWIN_TEST_DATA "/Brief-rot.png"),
                              QStringLiteral(MEROWIN_TEST_DATA "/Brief-blau.png")};
  const QString pictureNames[] = {u"Brief_html_fe00af202d76fb16.png"_s,
                                  u"Brief_html_652540c65f9c8d0.png"_s};
  struct Case {
    const char *what;
    QString name;
  };
  // The second picture's name is left free.
  const Case beside[] = {{"the document", u"Brief.doc"_s},
                         {"the user's own page of the name Word gives it", u"Brief.htm"_s},
                         {"a page of the name LibreOffice gives it", u"Brief.html"_s},
                         {"a file of the first picture's name", pictureNames[0]}};
  const QString folder = Files.filePath(u"briefe"_s);
  const QString kept = Files.filePath(u"kept"_s);
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QDir().mkpath(kept));
  ASSERT_TRUE(QFile::copy(QStringLiteral(MEROWIN_TEST_DATA "/Brief.doc"), folder + u"/Brief.doc"_s));
  for (const Case &c : beside) {
    // Brief.doc is already copied. Every other name gets a small file saying what it stands for.
    if (c.name != u"Brief.doc"_s)
      WriteAll(folder + u'/' + c.name, "Eigene Datei: " + QByteArray(c.what));
    // A copy of each goes to "kept" for the cmp comparison after the import.
    ASSERT_TRUE(QFile::copy(folder + u'/' + c.name, kept + u'/' + c.name));
  }
  // Entries of the temporary and local data folders before the import. "office/" is dropped
  // because the check below ignores it anyway.
  const QStringList temps = EntriesBelow(platform::TempDir());
  QStringList caches = EntriesBelow(platform::UserLocalDataDir());
  caches.removeAll(u"office/"_s);

  auto w = Make();
  TMailPage *page = Page(*w);
  page->hcbMailFrom->setEditText(u"a@example.org"_s);
  page->ChooseBodyFile = [&](const QString &, const QString &) {
    return folder + u"/Brief.doc"_s;
  };
  Boxes.clear();
  page->btnMailLoadText->click();
  EXPECT_TRUE(Boxes.isEmpty()) << Boxes.value(0).Text.toStdString();

  // The files beside the document, judged by cmp.
  int changed = 0;
  // Everything in the folder after the import. Each known name is removed, so anything left was
  // made by the import.
  QStringList made = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot);
  for (const Case &c : beside) {
    SCOPED_TRACE(c.what);
    const bool same = SameBytes(folder + u'/' + c.name, kept + u'/' + c.name);
    EXPECT_TRUE(same);
    changed += same ? 0 : 1;
    made.removeAll(c.name);
  }
  EXPECT_EQ(made, QStringList());
  // Work folders: none left where the conversion may have worked.
  QStringList left;
  // Anything new under either folder is a work entry left behind.
  for (const QString &entry : EntriesBelow(platform::TempDir()))
    if (!temps.contains(entry)) left << entry;
  for (const QString &entry : EntriesBelow(platform::UserLocalDataDir()))
    if (!caches.contains(entry) && entry != u"office/"_s) left << entry;
  EXPECT_EQ(left, QStringList());

  // The page: the document's text and its pictures, under the names the
  // conversion gave them.
  EXPECT_TRUE(page->rbMailHTML->isChecked());
  EXPECT_TRUE(page->frHTMLEdit->GetPlainText().contains(u"Grüße aus Köln"_s));
  EXPECT_TRUE(page->frHTMLEdit->GetPlainText().contains(u"Ende des Briefs"_s));
  // The plain text holds the document's text too.
  EXPECT_TRUE(page->mmTextBody->toPlainText().contains(u"Ende des Briefs"_s));
  QJsonArray imgs;
  for (const QString &picture : pictures)
    imgs << QJsonObject{{u"picture"_s, QString::fromLatin1(ReadAll(picture).toBase64())}};
  int shown = 0;
  // Both pictures must be shown by the body file.
  for (const QJsonValue outcome : JudgedPage(page->MailBodyFile(), imgs, Files.path())) {
    EXPECT_EQ(outcome.toString(), QString());
    shown += outcome.toString().isEmpty() ? 1 : 0;
  }
  // The pictures are in the temporary folder under the conversion's names, byte for byte.
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(SameBytes(w->JobTempDir() + u'/' + pictureNames[i], pictures[i]))
        << pictureNames[i].toStdString();

  // The mail sent, taken apart by ripmime: both pictures.
  ASSERT_TRUE(w->NextStep()) << Boxes.value(0).Text.toStdString();
  const QString parts = Files.filePath(u"parts"_s);
  ASSERT_TRUE(QDir().mkpath(parts));
  QProcess ripmime;
  // ripmime writes every part of the document as a file into parts. Each picture must equal one of
  // those files.
  ripmime.start(u"ripmime"_s, {u"-i"_s, Job(w->FaxTitel + u".eml"_s), u"-d"_s, parts});
  ASSERT_TRUE(ripmime.waitForFinished(60000));
  int sent = 0;
  for (const QString &picture : pictures) {
    SCOPED_TRACE(picture.toStdString());
    bool found = false;
    for (const QString &part : QDir(parts).entryList(QDir::Files))
      found = found || SameBytes(parts + u'/' + part, picture);
    EXPECT_TRUE(found);
    sent += found ? 1 : 0;
  }
  std::cout << "doc import: files beside changed " << changed << " of " << std::size(beside)
            << ", made beside " << made.size() << ", work entries left " << left.size()
            << ", pictures shown " << shown << " of 2, sent " << sent << " of 2\n";
  w->SetModalResult(mrCancel);
}

// The <img> lines kSentPicturesAndAttachments prints for the pictures.
QStringList SentImgLines(const QList<QByteArray> &pictures) {
  // One "img <hex>" line per picture, in the order given: the form kSentPicturesAndAttachments
  // prints for a picture found by its "cid:".
  QStringList lines;
  for (const QByteArray &picture : pictures)
    lines << u"img "_s + QString::fromLatin1(picture.toHex());
  return lines;
}

// A page with pictures beside it that cannot be brought along (one
// missing, one unreadable, one no picture), and a mail whose page names a
// "cid:" and a file it holds no part for, imported into a reopened job whose
// attachments are pictures of those names: the import tells each with why,
// its page names none of the job's files, and the job sends nothing in
// their place.
TEST_F(MailPage, PicturesAnImportCannotBringAreToldAndSentAsNothing) {
  // InlinePicture(0) is the one good picture, present both beside the HTML file and as a part of
  // the mail.
  const QByteArray good = testsupport::InlinePicture(0);
  QDir(Files.path()).mkpath(u"seite"_s);
  WriteAll(Files.filePath(u"seite/gut.png"_s), good);
  const QString secret = Files.filePath(u"seite/geheim.png"_s);
  WriteAll(secret, testsupport::InlinePicture(1));
  // Mode 0 makes geheim.png unreadable.
  ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0), 0);
  WriteAll(Files.filePath(u"seite/notiz.png"_s), "kein Bild\n");
  const QString htm = Files.filePath(u"seite/seite.htm"_s);
  // Four pictures: one good, one missing, one unreadable and one that is not a picture.
  WriteAll(htm,
           "<html><body><p>Seite</p><p><img src=\"gut.png\"></p><p><img src=\"fehlt.png\"></p>"
           "<p><img src=\"geheim.png\"></p><p><img src=\"notiz.png\"></p></body></html>");
  const QString eml = Files.filePath(u"seite/seite.eml"_s);
  // The mail holds a part for cid:gut.png only; cid:ohne.png and relativ.png name nothing in it.
  WriteAll(eml,
           "Subject: Seite\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><body><p>Seite</p><p><img src=\"cid:gut.png\"></p>"
           "<p><img src=\"cid:ohne.png\"></p><p><img src=\"relativ.png\"></p></body></html>\r\n"
           "--b\r\nContent-Type: image/png\r\nContent-ID: <gut.png>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
               good.toBase64() + "\r\n--b--\r\n");
  // The job: its attachments are pictures named as those the import lacks.
  QDir(Files.path()).mkpath(u"anhaenge"_s);
  // Attachments named exactly as the pictures that cannot come along, each with bytes of its own.
  // If the page used one of them, the sent picture would carry those bytes.
  const QStringList names = {u"fehlt.png"_s, u"geheim.png"_s, u"notiz.png"_s, u"ohne.png"_s,
                             u"relativ.png"_s};
  QStringList attachments;
  auto w = Make();
  TMailPage *page = Page(*w);
  page->hcbMailFrom->setEditText(u"a@example.org"_s);
  page->frHTMLEdit->SetText(u"<p>Auftrag</p>"_s);
  for (int i = 0; i < names.size(); ++i) {
    const QByteArray picture = testsupport::InlinePicture(10 + i);
    WriteAll(Files.filePath(u"anhaenge/"_s + names[i]), picture);
    page->AddAttachment(Files.filePath(u"anhaenge/"_s + names[i]));
    attachments << names[i] + u' ' + QString::fromLatin1(picture.toHex());
  }
  ASSERT_TRUE(w->NextStep());
  const QString id = w->FaxTitel;
  w->SetModalResult(mrOk);
  w.reset();
  const QByteArray job = ReadAll(Job(id + u".eml"_s));

  struct Case {
    QString file;
    QStringList told;  // what each line of the message tells, after the first
    int leftOut;       // pictures after the good one
  };
  const QString folder = QDir::toNativeSeparators(Files.filePath(u"seite"_s));
  // The HTML file leaves three pictures out, each with its own reason; the mail leaves two out.
  const Case cases[] = {
      {htm,
       {u"\""_s + folder + u"/fehlt.png\" ist nicht vorhanden."_s,
        u"\""_s + folder + u"/geheim.png\" kann nicht verwendet werden"_s,
        u"\""_s + folder + u"/notiz.png\" ist kein Bild."_s},
       3},
      {eml,
       {u"\"cid:ohne.png\" ist in der übernommenen Datei nicht enthalten."_s,
        u"\"relativ.png\" ist in der übernommenen Datei nicht enthalten."_s},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    WriteAll(Job(id + u".eml"_s), job);
    auto again = Make(id);
    TMailPage *p2 = Page(*again);
    p2->ChooseBodyFile = [&](const QString &, const QString &) { return c.file; };
    Boxes.clear();
    {
      // The modes object lives only while the import runs.
      testsupport::TFileModesForRoot modes;
      p2->btnMailLoadText->click();
    }
    EXPECT_EQ(Boxes.size(), 1);
    const QStringList lines = Boxes.value(0).Text.split(u'\n');
    // The first line heads the list. Each further line starts with one left-out picture and why,
    // in page order.
    EXPECT_EQ(lines.value(0), u"Die Seite wurde übernommen, aber diese Bilder fehlen darin:"_s);
    EXPECT_EQ(lines.size(), c.told.size() + 1) << lines.join(u'\n').toStdString();
    int told = 0;
    for (int i = 0; i < c.told.size(); ++i) {
      EXPECT_TRUE(lines.value(i + 1).startsWith(c.told[i])) << lines.value(i + 1).toStdString();
      told += lines.value(i + 1).startsWith(c.told[i]);
    }
    // The page shows the picture it brought and names nothing for the others.
    QJsonArray imgs{QJsonObject{{u"picture"_s, QString::fromLatin1(good.toBase64())}}};
    // Left-out pictures get an empty picture, and the judge must report "names nothing" for each.
    for (int i = 0; i < c.leftOut; ++i) imgs.append(QJsonObject{{u"picture"_s, QString()}});
    const QJsonArray row = JudgedPage(p2->MailBodyFile(), imgs, Files.path());
    ASSERT_EQ(row.size(), c.leftOut + 1);
    EXPECT_EQ(row[0].toString(), QString());
    int namingAFile = 0;
    for (int i = 1; i <= c.leftOut; ++i) {
      EXPECT_EQ(row[i].toString(), u"names nothing"_s);
      namingAFile += row[i].toString() != u"names nothing"_s;
    }
    // The job goes out with the picture in its place, nothing for the
    // others, and its own attachments.
    ASSERT_TRUE(again->NextStep());
    QProcess py;
    py.start(u"python3"_s,
             {u"-c"_s, QString::fromUtf8(kSentPicturesAndAttachments), Job(id + u".eml"_s)});
    ASSERT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.readAllStandardError(), QByteArray());
    QStringList sent =
        QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QStringList expected = SentImgLines({good});
    // A left-out picture goes out as an <img> with an empty or missing source, so the script
    // prints nothing after the colon.
    for (int i = 0; i < c.leftOut; ++i) expected << u"img names no part: "_s;
    int sentInPlace = 0;
    // Counts the left-out pictures the script did find a part for.
    for (int i = 1; i <= c.leftOut; ++i)
      sentInPlace += !sent.value(i).startsWith(u"img names no part"_s);
    std::cout << QFileInfo(c.file).suffix().toStdString() << ": pictures left out " << c.leftOut
              << ", told " << told << ", naming a file " << namingAFile
              << ", sent with other bytes " << sentInPlace << "\n";
    // The job's own attachments follow unchanged, in the order added. The list is compared
    // unsorted.
    expected += attachments;
    EXPECT_EQ(sent, expected);
    again->SetModalResult(mrCancel);
  }
}

// A page whose picture is gone, may not be read or is no picture any more
// when the user leaves the page, in German and English: the job goes to
// many recipients, so Next stops with one box that tells the picture and
// why, and no document is written; once the picture is there again, the
// job goes out with both pictures.
TEST_F(MailPage, APagePictureThatCannotGoWithTheMailStopsNextAndIsTold) {
  struct Case {
    const char *Name;
    std::function<void(const QString &picture)> Spoil;
    TLangText Why;  // the line telling why, without its path
  };
  // Three ways to spoil the second picture after the page names it. Each case gives the reason
  // line in German and English, with %1 for the path.
  const Case cases[] = {
      {"removed",
       [](const QString &picture) { QFile::remove(picture); },
       {u"\"%1\" ist nicht vorhanden."_s, u"\"%1\" does not exist."_s}},
      {"mode 0",
       [](const QString &picture) {
         ASSERT_EQ(::chmod(QFile::encodeName(picture).constData(), 0), 0);
       },
       {u"\"%1\" kann nicht verwendet werden: \"%1\" gehört root"_s,
        u"\"%1\" cannot be used: \"%1\" belongs to root"_s}},
      {"no picture any more",
       [](const QString &picture) { WriteAll(picture, "kein Bild\n"); },
       {u"\"%1\" ist kein Bild."_s, u"\"%1\" is not a picture."_s}},
  };
  // Two different pictures; the second, bild.png, is the one spoiled and then mended.
  const QByteArray good = testsupport::InlinePicture(1), spoilt = testsupport::InlinePicture(2);
  int n = 0, runs = 0, stopped = 0, told = 0, written = 0, sentWhole = 0;
  for (const Case &c : cases) {
    for (const std::int32_t language : {kLangGerman, kLangEnglish}) {
      SCOPED_TRACE(testing::Message() << c.Name << ", language " << language);
      Ini->SetSprache(language);
      CurrentLanguage = language;
      // A fresh folder for every run, numbered by n, so an earlier run's files cannot stand in for
      // a later one's.
      const QString folder = Files.filePath(u"seite%1"_s.arg(++n));
      ASSERT_TRUE(QDir().mkpath(folder));
      WriteAll(folder + u"/gut.png"_s, good);
      const QString picture = folder + u"/bild.png"_s;
      WriteAll(picture, spoilt);
      auto w = Make();
      TMailPage *page = Page(*w);
      page->hcbMailFrom->setEditText(u"a@example.org"_s);
      page->frHTMLEdit->SetText(u"<p>Rundschreiben</p><p><img src=\""_s + folder +
                                u"/gut.png\"></p><p><img src=\""_s + picture + u"\"></p>"_s);
      // Spoiled only after SetText, so the page named a valid picture when it was edited.
      c.Spoil(picture);
      Boxes.clear();
      bool passed = false;
      {
        // The modes object lives only during NextStep.
        testsupport::TFileModesForRoot modes;
        passed = w->NextStep();
      }
      const QString eml = Job(w->FaxTitel + u".eml"_s);
      // Expected start of the box: the failure line, the heading, and the reason with the native
      // path in place of %1.
      const QString expected =
          (language == kLangGerman
               ? u"Konnte eMail nicht speichern!\nDiese Bilder der Seite können nicht "
                 u"mitgeschickt werden:\n"_s
               : u"Unable to store eMail!\nThese pictures of the page cannot be sent with it:\n"_s) +
          LangStrIdx(c.Why, language).arg(QDir::toNativeSeparators(picture));
      const bool toldIt =
          Boxes.size() == 1 && Boxes[0].Flags == MB_ICONERROR && Boxes[0].Text.startsWith(expected);
      ++runs;
      stopped += !passed;
      told += toldIt;
      written += QFileInfo::exists(eml);
      EXPECT_FALSE(passed);
      EXPECT_TRUE(toldIt) << Boxes.value(0).Text.toStdString();
      EXPECT_FALSE(QFileInfo::exists(eml));
      // The picture there again: the job goes out whole.
      ::chmod(QFile::encodeName(picture).constData(), 0644);
      WriteAll(picture, spoilt);
      Boxes.clear();
      // Next runs again only if the first one refused. Either way the document must then hold both
      // pictures in page order.
      if (!passed) {
        EXPECT_TRUE(w->NextStep()) << Boxes.value(0).Text.toStdString();
      }
      QProcess py;
      py.start(u"python3"_s, {u"-c"_s, QString::fromUtf8(kSentPicturesAndAttachments), eml});
      ASSERT_TRUE(py.waitForFinished(60000));
      const QStringList sent =
          QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
      EXPECT_EQ(sent, SentImgLines({good, spoilt})) << py.readAllStandardError().toStdString();
      // Counts only runs where Next first refused and the mended job went out whole.
      sentWhole += sent == SentImgLines({good, spoilt}) && !passed;
      w->SetModalResult(mrCancel);
    }
  }
  std::cout << "pages with a picture that cannot go: " << runs << ", Next stopped " << stopped
            << ", told in one box " << told << ", document written with the hole " << written
            << ", sent whole once mended " << sentWhole << "\n";
  CurrentLanguage = kLangGerman;
}

// One attachment of a job document (base64, as a writer sends it).
QByteArray AttachmentPart(const QByteArray &name, const QByteArray &bytes) {
  // An attachment part for the boundary "m"; toBase64 gives the body as a single line with no
  // breaks.
  return "--m\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64() + "\r\n";
}

// A reopened job whose page lacks a picture and one of whose attachments
// cannot be kept (the disk under the wizard's temporary folder is full), in
// German and English: one box tells the picture and the attachment with
// why, and the job lists and sends the others. A part named as the folder
// a second part of one name is kept in stays a part of its own.
TEST_F(MailPage, AReopenedJobTellsEveryAttachmentItCannotKeepInTheBoxOfItsPictures) {
  // A job document with a page naming a picture it has no part for and two attachments, one 300000
  // bytes, one small.
  const QByteArray large(300000, 'x'), small = "klein\n";
  const QString id = u"07030908"_s;
  const QByteArray job =
      "From: a@example.org\r\nSubject: Rundschreiben\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
      "--m\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<html><body><p>Rundschreiben</p><p><img src=\"cid:fehlt.png\"></p></body></html>\r\n" +
      AttachmentPart("gross.pdf", large) + AttachmentPart("klein.txt", small) + "--m--\r\n";
  int runs = 0, told = 0, listedWithoutFile = 0, sentRight = 0;
  // Only root can mount the full disk. Without root the loop exits at once and only the second
  // half of the test runs.
  const bool mounting = ::geteuid() == 0;
  for (const std::int32_t language : {kLangGerman, kLangEnglish}) {
    if (!mounting) break;
    SCOPED_TRACE(testing::Message() << "language " << language);
    Ini->SetSprache(language);
    CurrentLanguage = language;
    WriteAll(Job(id + u".eml"_s), job);
    const QString tmp = initest::FreshDir(u"tmp%1"_s.arg(language));
    jobstest::TFullFolder disk(tmp);
    ASSERT_TRUE(disk.Mounted());
    const QByteArray tmpdir = qgetenv("TMPDIR");
    // TMPDIR points into the full folder only while the wizard is made, so its temporary folder is
    // created there. Afterwards the old value is put back, or the variable is unset if it had
    // none.
    qputenv("TMPDIR", QFile::encodeName(tmp));
    Boxes.clear();
    auto w = Make(id);
    if (tmpdir.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", tmpdir);
    TMailPage *page = Page(*w);
    const QString temp = w->JobTempDir();
    // Shows that the temporary folder lies on the full disk.
    ASSERT_TRUE(temp.startsWith(QDir(tmp).canonicalPath())) << temp.toStdString();
    const QStringList expected =
        language == kLangGerman
            ? QStringList{u"Die Seite wurde übernommen, aber diese Bilder fehlen darin:"_s,
                          u"\"cid:fehlt.png\" ist in der übernommenen Datei nicht enthalten."_s,
                          QString(),
                          u"Diese Anhänge konnten nicht übernommen werden und fehlen im Auftrag:"_s,
                          u"\""_s + temp +
                              u"/gross.pdf\" kann nicht geschrieben werden: Der Datenträger ist "
                              u"voll."_s}
            : QStringList{
                  u"The page was imported, but these pictures are missing from it:"_s,
                  u"\"cid:fehlt.png\" is not contained in the imported file."_s, QString(),
                  u"These attachments could not be taken over and are missing from the job:"_s,
                  u"\""_s + temp + u"/gross.pdf\" cannot be written: the disk is full."_s};
    QStringList lines = Boxes.value(0).Text.split(u'\n');
    // One warning box with the same number of lines. Every line but the last must equal the
    // expected one; the last only has to start with it.
    bool toldIt =
        Boxes.size() == 1 && Boxes[0].Flags == MB_ICONWARNING && lines.size() == expected.size();
    for (qsizetype i = 0; toldIt && i < expected.size(); ++i)
      toldIt =
          lines[i].startsWith(expected[i]) && (i + 1 == expected.size() || lines[i] == expected[i]);
    EXPECT_TRUE(toldIt) << Boxes.value(0).Text.toStdString();
    QStringList listed;
    int withoutFile = 0;
    // Only klein.txt may be listed, and every listed entry must have its file.
    for (int i = 0; i < page->lbAttachments->count(); ++i) {
      listed << page->lbAttachments->item(i)->text();
      withoutFile += !QFileInfo(page->AttachmentPath(i)).isFile();
    }
    EXPECT_EQ(listed, QStringList{u"klein.txt"_s});
    EXPECT_EQ(withoutFile, 0);
    // Sent: the attachment kept, nothing in the other's place.
    page->hcbMailFrom->setEditText(u"a@example.org"_s);
    Boxes.clear();
    const bool passed = w->NextStep();
    EXPECT_TRUE(passed) << Boxes.value(0).Text.toStdString();
    QStringList sent;
    if (passed) {
      QProcess py;
      py.start(u"python3"_s,
               {u"-c"_s, QString::fromUtf8(kSentPicturesAndAttachments), Job(id + u".eml"_s)});
      ASSERT_TRUE(py.waitForFinished(60000));
      sent = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Sent: the picture with no source, and klein.txt with its bytes.
    const QStringList right = {u"img names no part: "_s,
                               u"klein.txt "_s + QString::fromLatin1(small.toHex())};
    EXPECT_EQ(sent, right);
    ++runs;
    told += toldIt;
    listedWithoutFile += withoutFile;
    sentRight += sent == right;
    w->SetModalResult(mrCancel);
  }
  if (mounting)
    std::cout << "reopened on a full disk: " << runs << ", told in the pictures' box " << told
              << ", listed naming no file " << listedWithoutFile << ", sent with what was kept "
              << sentRight << "\n";
  CurrentLanguage = kLangGerman;

  // Two parts of one name, the second kept in the folder "part1", and a part
  // of that name.
  QMap<QString, QByteArray> parts;
  // Two parts named agb.txt, to be kept in order, and a part literally named "part1", the name of
  // the folder that holds the second agb.txt.
  QByteArray named =
      "From: a@example.org\r\nSubject: Teile\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
      "--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText\r\n";
  named += AttachmentPart("agb.txt", "erste Fassung\n") +
           AttachmentPart("agb.txt", "zweite Fassung\n") +
           AttachmentPart("part1", "ein Teil namens part1\n") + "--m--\r\n";
  WriteAll(Job(id + u".eml"_s), named);
  Boxes.clear();
  auto w = Make(id);
  TMailPage *page = Page(*w);
  // Nothing here fails, so no box may appear.
  EXPECT_TRUE(Boxes.isEmpty()) << Boxes.value(0).Text.toStdString();
  QStringList kept;
  for (int i = 0; i < page->lbAttachments->count(); ++i)
    kept << page->lbAttachments->item(i)->text() + u' ' +
                QString::fromLatin1(ReadAll(page->AttachmentPath(i)).toHex());
  const QStringList all = {
      u"agb.txt "_s + QString::fromLatin1(QByteArray("erste Fassung\n").toHex()),
      u"agb.txt "_s + QString::fromLatin1(QByteArray("zweite Fassung\n").toHex()),
      u"part1 "_s + QString::fromLatin1(QByteArray("ein Teil namens part1\n").toHex())};
  EXPECT_EQ(kept, all);
  Boxes.clear();
  const bool passed = w->NextStep();
  EXPECT_TRUE(passed) << Boxes.value(0).Text.toStdString();
  QProcess py;
  // iter_attachments yields the attachment parts. Their names and hex bytes must equal the kept
  // list, in order.
  py.start(
      u"python3"_s,
      {u"-c"_s,
       u"import email, sys\nfrom email import policy\n"
       u"m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
       u"for p in m.iter_attachments(): print(p.get_filename(), p.get_payload(decode=True).hex())\n"_s,
       Job(id + u".eml"_s)});
  ASSERT_TRUE(py.waitForFinished(60000));
  const QStringList sent =
      QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  EXPECT_EQ(sent, all) << py.readAllStandardError().toStdString();
  std::cout << "a part named as the folder of a part of one name: listed " << kept.size()
            << " of 3, sent " << (passed ? sent.size() : 0) << " of 3\n";
  w->SetModalResult(mrCancel);
}

// A job document whose inline pictures have Content-IDs no file name holds
// as they stand (with and without file names of their own): reopened, the
// page shows every picture, and the job sends each where the page had it.
TEST_F(MailPage, AReopenedMailShowsEveryInlinePicture) {
  const std::vector<testsupport::TInlinePictureCase> cases = testsupport::InlinePictureCases();
  for (const bool withNames : {false, true}) {
    SCOPED_TRACE(withNames ? "parts with file names" : "parts without file names");
    const testsupport::TInlinePictureMail mail = testsupport::InlinePictureMail(cases, withNames);
    // The same id for both passes; the second pass overwrites the document.
    const QString id = u"07030906"_s;
    WriteAll(Job(id + u".eml"_s), mail.Mail);
    Boxes.clear();
    auto w = Make(id);
    TMailPage *page = Page(*w);
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.value(0).Text.toStdString();
    QJsonArray imgs;
    for (const QByteArray &picture : mail.Pictures)
      imgs.append(QJsonObject{{u"picture"_s, QString::fromLatin1(picture.toBase64())}});
    // One entry per case, and every picture must be shown.
    const QJsonArray row = JudgedPage(page->MailBodyFile(), imgs, Files.path());
    ASSERT_EQ(row.size(), qsizetype(cases.size()));
    int unshown = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].Name);
      EXPECT_EQ(row[qsizetype(i)].toString(), QString());
      unshown += !row[qsizetype(i)].toString().isEmpty();
    }
    page->hcbMailFrom->setEditText(u"a@example.org"_s);
    ASSERT_TRUE(w->NextStep());
    QProcess py;
    py.start(u"python3"_s,
             {u"-c"_s, QString::fromUtf8(kSentPicturesAndAttachments), Job(id + u".eml"_s)});
    ASSERT_TRUE(py.waitForFinished(60000));
    const QStringList sent =
        QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(py.readAllStandardError(), QByteArray());
    const QStringList expected = SentImgLines(mail.Pictures);
    // Sizes are checked first. The document has no attachments, so each line is a picture in page
    // order, and line i must be case i's picture.
    ASSERT_EQ(sent.size(), expected.size()) << sent.join(u'\n').toStdString();
    int unsent = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].Name);
      EXPECT_TRUE(sent[qsizetype(i)] == expected[qsizetype(i)])
          << sent[qsizetype(i)].left(80).toStdString();
      unsent += sent[qsizetype(i)] != expected[qsizetype(i)];
    }
    std::cout << (withNames ? "with" : "without") << " file names: pictures not shown " << unshown
              << " of " << cases.size() << ", not sent in their place " << unsent << "\n";
    w->SetModalResult(mrCancel);
  }
}

// A job document whose page names a picture it holds no part for (as
// older documents may): reopened, the page names nothing for it and the
// user is told.
TEST_F(MailPage, AReopenedMailTellsAPictureItLacks) {
  const QString id = u"07030907"_s;
  // A single-part HTML document with no part for the picture it names.
  WriteAll(Job(id + u".eml"_s),
           "From: a@example.org\r\nSubject: alt\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><body><p>Alt</p><p><img src=\"cid:fehlt.png\"></p></body></html>\r\n");
  Boxes.clear();
  auto w = Make(id);
  TMailPage *page = Page(*w);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONWARNING);
  EXPECT_EQ(Boxes[0].Text,
            u"Die Seite wurde übernommen, aber diese Bilder fehlen darin:\n"
            u"\"cid:fehlt.png\" ist in der übernommenen Datei nicht enthalten."_s);
  const QJsonArray row =
      JudgedPage(page->MailBodyFile(), {QJsonObject{{u"picture"_s, QString()}}}, Files.path());
  // The reopened page's <img> names nothing.
  EXPECT_EQ(row, QJsonArray{u"names nothing"_s});
  EXPECT_TRUE(page->frHTMLEdit->GetPlainText().contains(u"Alt"_s));
  w->SetModalResult(mrCancel);
}

}  // namespace

// A sender name long enough to be folded in the document comes back from
// "send again" as it was typed, and Python's email package reads the same.
TEST_F(MailPage, ALongSenderNameComesBackFromSendAgainUnchanged) {
  const QString name =
      u"Vertriebsabteilung der Musterfirma Aktiengesellschaft Niederlassung Süd Bereich Nord"_s;
  auto w = Make();
  TMailPage *page = Page(*w);
  ASSERT_NE(page, nullptr);
  page->hcbMailFrom->setEditText(u"vertrieb@example.org"_s);
  page->hcbMailNameFrom->setEditText(name);
  page->edMailBetreff->setText(u"Angebot"_s);
  page->mmTextBody->setPlainText(u"Text"_s);
  ASSERT_TRUE(w->NextStep()) << (Boxes.isEmpty() ? std::string() : Boxes[0].Text.toStdString());
  const QString id = w->FaxTitel;
  const QString eml = Job(id + u".eml"_s);
  // The raw document must break the header after "Niederlassung", showing the name was folded, so
  // the checks below cover unfolding.
  ASSERT_TRUE(ReadAll(eml).contains("Niederlassung\r\n")) << "the name is not folded";
  QProcess py;
  py.start(u"python3"_s,
           {u"-c"_s,
            u"import email, sys\nfrom email import policy\n"
            u"m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
            u"sys.stdout.buffer.write(m['From'].addresses[0].display_name.encode())\n"_s,
            eml});
  ASSERT_TRUE(py.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()), name);
  w->SetModalResult(mrOk);
  w.reset();

  auto again = Make(id);
  TMailPage *p2 = Page(*again);
  ASSERT_NE(p2, nullptr);
  // The reopened wizard shows the name unfolded, exactly as typed.
  EXPECT_EQ(p2->hcbMailNameFrom->currentText(), name);
  again->SetModalResult(mrOk);
}

// Sender names, subjects and attachment names in Cyrillic, Greek, Japanese
// and German with „“ and €, and text holding "=?": the document holds them
// as typed for Python's email package, "send again" shows them as typed,
// and the document written again holds them still.
TEST_F(MailPage, NamesAndSubjectsInEveryScriptComeBackFromSendAgain) {
  // Cyrillic, Greek, Japanese, German with typographic quotes and €, and a text holding "=?" that
  // must stay literal rather than be decoded as an encoded word.
  const QString texts[] = {
      u"Общество с ограниченной ответственностью «Ромашка», отдел продаж, Москва"_s,
      u"Ελληνική Εταιρεία Εμπορίου Α.Ε., Τμήμα Πωλήσεων, Αθήνα"_s,
      u"株式会社さくら商事 営業部 東京本社 お問い合わせ窓口"_s,
      u"Angebot „Sommer“ für 1.000 € – Müller & Söhne, Niederlassung Süd"_s,
      u"Preis =?utf-8?q?abc?= nur für Kunden"_s,
  };
  QStringList documents;
  QStringList expected;
  for (const QString &text : texts) {
    SCOPED_TRACE(text.toStdString());
    // The text also names the attachment, so file names in each script are checked.
    const QString file = Files.filePath(text + u".pdf"_s);
    WriteAll(file, "%PDF-1.4\n" + text.toUtf8());
    auto w = Make();
    TMailPage *page = Page(*w);
    ASSERT_NE(page, nullptr);
    page->hcbMailFrom->setEditText(u"vertrieb@example.org"_s);
    page->hcbMailNameFrom->setEditText(text);
    page->edMailBetreff->setText(text);
    page->mmTextBody->setPlainText(u"Text"_s);
    page->AddAttachment(file);
    ASSERT_TRUE(w->NextStep()) << (Boxes.isEmpty() ? std::string() : Boxes[0].Text.toStdString());
    const QString id = w->FaxTitel;
    // Each text yields two documents: the first one and the one written after reopening. expected
    // holds the text once per document.
    documents << Job(id + u".eml"_s);
    expected << text;
    w->SetModalResult(mrOk);
    w.reset();

    auto again = Make(id);
    TMailPage *p2 = Page(*again);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->hcbMailNameFrom->currentText(), text);
    EXPECT_EQ(p2->edMailBetreff->text(), text);
    ASSERT_EQ(p2->lbAttachments->count(), 1);
    EXPECT_EQ(p2->lbAttachments->item(0)->text(), text + u".pdf"_s);
    EXPECT_EQ(ReadAll(p2->AttachmentPath(0)), ReadAll(file));
    // Sending again writes a second document from the reopened fields.
    ASSERT_TRUE(again->NextStep());
    documents << Job(again->FaxTitel + u".eml"_s);
    expected << text;
    again->SetModalResult(mrOk);
  }
  // The name by Python's RFC 2047 decoder: its header registry keeps the
  // blank between two encoded words of a phrase.
  const char *script = R"PY(
import sys, re, json, email, email.policy, email.utils
from email.header import decode_header, make_header
out = []
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    m = email.message_from_bytes(data, policy=email.policy.default)
    raw = email.message_from_bytes(data, policy=email.policy.compat32)
    name = email.utils.parseaddr(re.sub(r'\r?\n(?=[ \t])', '', raw['From']))[0]
    out.append({'from': str(make_header(decode_header(name))), 'subject': str(m['Subject']),
                'names': [p.get_filename() for p in m.iter_attachments()]})
print(json.dumps(out))
)PY";
  QProcess py;
  // All documents go through one Python run.
  py.start(u"python3"_s, QStringList{u"-c"_s, QString::fromUtf8(script)} + documents);
  // 120 s for all ten documents.
  ASSERT_TRUE(py.waitForFinished(120000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  const QJsonArray read = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
  ASSERT_EQ(read.size(), documents.size());
  for (qsizetype i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(documents[i].toStdString());
    const QJsonObject d = read[i].toObject();
    // From, Subject and the one attachment name must all equal the text, for both documents of
    // each text.
    EXPECT_EQ(d[u"from"_s].toString(), expected[i]);
    EXPECT_EQ(d[u"subject"_s].toString(), expected[i]);
    EXPECT_EQ(d[u"names"_s].toVariant().toStringList(), QStringList{expected[i] + u".pdf"_s});
  }
}
