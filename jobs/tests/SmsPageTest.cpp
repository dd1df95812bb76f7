// The SMS page of the wizard: the job file's text, templates, the sender
// rules and the page as a user fills it in.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QToolButton>

#include "foundation/HistoryCombo.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/viewer/SmsView.h"
#include "jobs/JobSummary.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmSmsPage.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

// FileText trims the memo and turns a blank one into empty text. It writes each line break as the
// four characters \r\n and doubles each backslash. The euro sign passes unchanged. A character the
// file cannot hold, here Omega, empties the result and is returned through bad.
TEST(SmsPageRules, FileTextIsTrimmedCrLfAndEscaped) {
  struct Case {
    QString memo, file, bad;
  };
  const Case cases[] = {
      {u"  Hallo\n"_s, u"Hallo"_s, {}},
      {u"   \n\t "_s, {}, {}},
      {u"a\nb"_s, u"a\\r\\nb"_s, {}},
      {u"a\r\nb\\c"_s, u"a\\r\\nb\\\\c"_s, {}},
      {u"Preis 5 \u20AC"_s, u"Preis 5 \u20AC"_s, {}},
      {u"Gr\u00FC\u00DFe \u03A9 x"_s, {}, u"\u03A9"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.memo.toStdString());
    QString bad;
    EXPECT_EQ(smspage::FileText(c.memo, &bad), c.file);
    EXPECT_EQ(bad, c.bad);
  }
  // MemoText reverses the escapes: both \r\n and a bare \n become a line break, and a doubled
  // backslash becomes one backslash.
  EXPECT_EQ(smspage::MemoText(u"a\\r\\nb\\\\c\\nd"_s), u"a\nb\\c\nd"_s);
}

TEST(SmsPageRules, TemplatesGoUnderTheLastPartOfTheName) {
  struct Case {
    QString typed, file;
  };
  const Case cases[] = {{u"Gruss"_s, u"/s/Gruss.sms"_s},
                        {u"../x"_s, u"/s/x.sms"_s},
                        {u"a\\b\\c"_s, u"/s/c.sms"_s},
                        {u"/etc/passwd"_s, u"/s/passwd.sms"_s},
                        {u"dir/"_s, QString()},
                        {u".."_s, QString()},
                        // One extension: a typed one gives way to ".sms".
                        {u"Gruss.sms"_s, u"/s/Gruss.sms"_s},
                        {u"Gruss.SMS "_s, u"/s/Gruss.sms"_s},
                        {u"Gruss.txt"_s, u"/s/Gruss.sms"_s},
                        {u"a.b.sms"_s, u"/s/a.b.sms"_s},
                        {u"Gruss."_s, u"/s/Gruss.sms"_s},
                        {u"../x.sms"_s, u"/s/x.sms"_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    EXPECT_EQ(smspage::TemplateFile(u"/s"_s, c.typed), c.file);
  }
  // The proposal takes the lowest free number: 1 with no names, and 2 when 1 and 3 are taken.
  EXPECT_EQ(smspage::ProposedTemplateName({}), u"Standard SMS 1"_s);
  EXPECT_EQ(smspage::ProposedTemplateName({u"Standard SMS 1"_s, u"Standard SMS 3"_s}),
            u"Standard SMS 2"_s);
}

namespace {

// Fixture with an SMS wizard (kind 1) that is shown, with its clock fixed at 09:05. TearDown
// destroys the wizard before clearing the page registrations it was built from.
class SmsPage : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    QDir().mkpath(Ini->GetAufVerz());
    QDir().mkpath(Ini->GetProtVerz());
    RegisterSmsPage();
    Wizard = std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), 1, QString());
    Wizard->Clock = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5)); };
    Wizard->show();
    Page = Wizard->findChild<TframeSMS *>();
    ASSERT_NE(Page, nullptr);
  }
  void TearDown() override {
    Wizard.reset();
    for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
    MainDataFixture::TearDown();
  }
  // The job file is named after the wizard's title and sits in the job folder.
  QString JobFile() const { return QDir(Ini->GetAufVerz()).filePath(Wizard->FaxTitel + u".sms"_s); }
  QByteArray Read(const QString &name) const {
    QFile f(name);
    // A missing file reads as an empty array, so comparisons fail without throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  std::unique_ptr<TfrmNewJob> Wizard;
  TframeSMS *Page = nullptr;
};

}  // namespace

TEST_F(SmsPage, TheKindCanStartOnceThePageExists) {
  EXPECT_TRUE(NewJobKindAvailable(1));
  EXPECT_EQ(Wizard->CurrentPage(), int(tsSMS));
}

TEST_F(SmsPage, AUserTypesAMessageAndGoesOn) {
  Page->mmSMS->setFocus();
  QTest::keyClicks(Page->mmSMS, u"Hallo Welt"_s);
  QTest::keyClick(Page->mmSMS, Qt::Key_Return);
  // Characters beyond ASCII come as the keyboard's input method gives them.
  Page->mmSMS->insertPlainText(u"Gr\u00FC\u00DFe \u20AC"_s);
  QTest::keyClicks(Page->mmSMS, u" 5\\x"_s);
  // 10 + CR LF + 12 + the euro sign twice.
  EXPECT_EQ(Page->lblSMSChars->text(), u"25"_s);
  EXPECT_EQ(Page->lblSMSNachrichten->text(), u"1"_s);
  Page->hcbSMSAbsender->setEditText(u"+4930123456"_s);
  // NextStep checks the page and writes the job file read below.
  ASSERT_TRUE(Wizard->NextStep());
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_TRUE(Wizard->mbPreview->isEnabled());
  // The preview shows the written document in the SMS viewer.
  QString previewed;
  // The viewer route is replaced by a hook that copies the shown text and returns 0. It is reset
  // afterwards, so other tests get the normal viewer.
  JobDocumentRoutes().RunSmsView = [&](TfrmSMSView &view) {
    previewed = view.mmSMS->toPlainText();
    return 0;
  };
  Wizard->mbPreview->click();
  JobDocumentRoutes().RunSmsView = nullptr;
  EXPECT_EQ(previewed, u"Hallo Welt\nGr\u00FC\u00DFe \u20AC 5\\x"_s);

  // The expected file bytes: an escaped line break, single bytes for the characters beyond ASCII
  // and a doubled backslash. The iconv call below reads this encoding as Windows-1252.
  const QByteArray expected(
      "Hallo Welt\\r\\nGr\xFC\xDF"
      "e \x80 5\\\\x");
  EXPECT_EQ(Read(JobFile()), expected);
  // Outside tools agree: the same bytes, and iconv reads them as Windows-1252.
  const QString reference = QDir(Ini->GetAufVerz()).filePath(u"reference.bin"_s);
  {
    QFile f(reference);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(expected);
  }
  // cmp exits with 0 only when both files are identical byte for byte.
  EXPECT_EQ(QProcess::execute(u"cmp"_s, {reference, JobFile()}), 0);
  QProcess iconv;
  iconv.start(u"iconv"_s, {u"-f"_s, u"WINDOWS-1252"_s, u"-t"_s, u"UTF-8"_s, JobFile()});
  ASSERT_TRUE(iconv.waitForFinished());
  EXPECT_EQ(iconv.exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(iconv.readAllStandardOutput()),
            u"Hallo Welt\\r\\nGr\u00FC\u00DFe \u20AC 5\\\\x"_s);

  // The document comes back with its line break when the job is opened again.
  Page->mmSMS->clear();
  // LoadSMSFile undoes the file escapes and the encoding, so the memo gets back the text that was
  // typed.
  ASSERT_TRUE(Page->LoadSMSFile(JobFile()));
  EXPECT_EQ(Page->mmSMS->toPlainText(), u"Hallo Welt\nGr\u00FC\u00DFe \u20AC 5\\x"_s);
}

TEST_F(SmsPage, NextRefusesWhatCannotBeSent) {
  struct Case {
    QString text, sender;
    int flags;
    QString message;
  };
  // Four refusals: blank text, a 12-letter sender, a 17-character number and a text with Omega,
  // which the message quotes. Each gives exactly one box with the checked flags, and no job file
  // is written.
  const Case cases[] = {
      {u"   "_s, u"4930"_s, 48, u"Keine gültige SMS!"_s},
      {u"Hallo"_s, u"ABCDEFGHIJKL"_s, 16, u"Absendernummer fehlt"_s},
      {u"Hallo"_s, u"+1234567890123456"_s, 16, u"Absendernummer fehlt"_s},
      {u"Hallo \u03A9"_s, u"4930"_s, 48, u"\"\u03A9\""_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " / " + c.sender.toStdString());
    Boxes.clear();
    Page->mmSMS->setPlainText(c.text);
    // A sender from the history is not cut by the typing limit.
    Page->hcbSMSAbsender->lineEdit()->setMaxLength(32767);
    Page->hcbSMSAbsender->setEditText(c.sender);
    EXPECT_FALSE(Page->CheckSMSStep());
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, c.flags);
    EXPECT_TRUE(Boxes[0].Text.contains(c.message)) << Boxes[0].Text.toStdString();
    EXPECT_FALSE(QFile::exists(JobFile()));
  }
  // An 11-letter name, a 16-digit number and an empty sender are all accepted.
  for (const QString &sender : {u"ABCDEFGHIJK"_s, u"1234567890123456"_s, QString()}) {
    SCOPED_TRACE(sender.toStdString());
    Page->mmSMS->setPlainText(u"Hallo"_s);
    Page->hcbSMSAbsender->setEditText(sender);
    EXPECT_TRUE(Page->CheckSMSStep());
  }
}

TEST_F(SmsPage, TypingALetterLimitsTheSender) {
  QLineEdit *edit = Page->hcbSMSAbsender->lineEdit();
  edit->clear();
  QTest::keyClicks(edit, u"+49"_s);
  // A plus sign and digits allow 16 characters.
  EXPECT_EQ(Page->SenderMaxLength(), 16);
  QTest::keyClicks(edit, u"a"_s);
  // From the next key press on: eleven characters in all.
  QTest::keyClicks(edit, u"1234567890"_s);
  // The letter sets the limit to 11: "+49a" plus the first seven digits.
  EXPECT_EQ(Page->SenderMaxLength(), 11);
  EXPECT_EQ(edit->text(), u"+49a1234567"_s);
  // Unchecking the sender box disables the sender field.
  Page->cbSMSAbsender->setChecked(false);
  EXPECT_FALSE(Page->hcbSMSAbsender->isEnabled());
}

TEST_F(SmsPage, ASenderPickedFromTheListIsSentWhole) {
  Page->hcbSMSAbsender->clear();
  Page->hcbSMSAbsender->addItems({u"4930"_s, u"+4930123456789"_s});
  Page->hcbSMSAbsender->setEditText(QString());
  Page->mmSMS->setPlainText(u"Hallo"_s);
  // The window is made active so the simulated keys reach the focused sender field.
  ASSERT_TRUE(jobstest::MakeActive(Wizard.get()));
  Page->hcbSMSAbsender->setFocus();
  // A name typed first sets the limit of eleven characters ...
  jobstest::UserType(u"Merowin"_s);
  // "Merowin" has 7 characters and "ABCD" fills it to 11; "EF" is cut off.
  jobstest::UserType(u"ABCDEF"_s);
  EXPECT_EQ(Page->hcbSMSAbsender->currentText(), u"MerowinABCD"_s);
  // ... which the number then picked from the list does not cut.
  jobstest::UserKey(Qt::Key_Down);
  EXPECT_EQ(Page->hcbSMSAbsender->currentText(), u"+4930123456789"_s);
  ASSERT_TRUE(Wizard->NextStep());
  EXPECT_TRUE(Boxes.isEmpty());
  TJobChoices choices;
  Wizard->FillJobChoices(choices);
  EXPECT_EQ(choices.SMSSender, u"+4930123456789"_s);
}

TEST_F(SmsPage, TemplatesAreSavedSortedLoadedAndDeleted) {
  QStringList asked;
  // "../x" is saved as x.sms inside the template folder and nowhere above it.
  QString answer = u"../x"_s;
  Page->AskTemplateName = [&](const QString &caption, const QString &proposal) {
    asked << caption + u'|' + proposal;
    return answer;
  };
  Page->mmSMS->setPlainText(u"Zeile 1\nZeile 2"_s);
  Page->sbSMSSaveTextClick();
  const QString folder = Ini->GetSMSVerz();
  EXPECT_EQ(asked, QStringList{u"Mitteilung speichern als|Standard SMS 1"_s});
  EXPECT_EQ(Read(QDir(folder).filePath(u"x.sms"_s)), QByteArray("Zeile 1\\r\\nZeile 2"));
  EXPECT_FALSE(QFile::exists(QDir(folder).filePath(u"../x.sms"_s)));
  answer = u"Anfang"_s;
  // With no item current, the next save asks for a name again and "Anfang" becomes a second
  // template.
  Page->lbSMSTexte->clearSelection();
  Page->lbSMSTexte->setCurrentItem(nullptr);
  Page->sbSMSSaveTextClick();
  // An empty answer saves nothing, so the list holds two names, sorted.
  answer = QString();  // cancelled
  Page->sbSMSSaveTextClick();
  QStringList names;
  for (int i = 0; i < Page->lbSMSTexte->count(); ++i) names << Page->lbSMSTexte->item(i)->text();
  EXPECT_EQ(names, (QStringList{u"Anfang"_s, u"x"_s}));

  Page->mmSMS->setPlainText(u"Vorher "_s);
  // Row 1 is "x" after sorting. Loading adds its text after "Vorher " instead of replacing the
  // memo.
  Page->lbSMSTexte->setCurrentRow(1);
  Page->sbSMSLoadTextClick();
  EXPECT_EQ(Page->mmSMS->toPlainText(), u"Vorher Zeile 1\nZeile 2"_s);
  // Deleting removes the current template's file and its list entry.
  Page->sbSMSDeleteTextClick();
  EXPECT_FALSE(QFile::exists(QDir(folder).filePath(u"x.sms"_s)));
  EXPECT_EQ(Page->lbSMSTexte->count(), 1);
}

TEST_F(SmsPage, TextFilesLoadInTheirEncoding) {
  const QString dir = QDir(Ini->GetAufVerz()).filePath(u"texts"_s);
  QDir().mkpath(dir);
  struct Case {
    const char *name;
    QByteArray bytes;
  };
  const Case cases[] = {{"utf8.txt", QByteArray("Gr\xC3\xBC\xC3\x9F"
                                                "e\r\n\xE2\x82\xAC")},
                        {"bom.txt", QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
                                               "e\n\xE2\x82\xAC")},
                        {"ansi.txt", QByteArray("Gr\xFC\xDF"
                                                "e\r\n\x80")}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = QDir(dir).filePath(QString::fromLatin1(c.name));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    f.close();
    // The hook returns the path instead of showing a dialog. Each load also stores the file's
    // folder as the last open directory.
    Page->ChooseTextFile = [&](const QString &) { return file; };
    Page->btnSMSLoadTextClick();
    // UTF-8 with or without a BOM and an ANSI file with CR LF or LF all give the same memo text.
    EXPECT_EQ(Page->mmSMS->toPlainText(), u"Gr\u00FC\u00DFe\n\u20AC"_s);
    EXPECT_EQ(Ini->GetLastOpenDir(), dir);
  }
  // Deleting the message resets both counters to 0.
  Page->ibDeleteMessageClick();
  EXPECT_EQ(Page->lblSMSChars->text(), u"0"_s);
  EXPECT_EQ(Page->lblSMSNachrichten->text(), u"0"_s);
}
