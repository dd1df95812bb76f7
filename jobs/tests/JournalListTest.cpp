// The journal window and its list over a job's journal file: result
// filters, search, the actions' enabling, the recipient editor, assigning
// rows to a group and exporting them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cups/cups.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <cstdio>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/Notification.h"
#include "imaging/tiff/TIFFImage.h"
#include "jobs/JournalFile.h"
#include "jobs/dmQZPPrint.h"
#include "jobs/fmQZPProtokoll.h"
#include "jobs/fmeProtokoll.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::WaitUntil;

namespace {

// Builds one journal line from fields joined by NUL bytes and ended by CR LF, with a fixed "x"
// after the result and "30" last. Line("+49 1", "", "OK: 1") gives "+49 1", an empty field, "OK:
// 1", "x", "13.12.26", "10:00:00" and "30".
QByteArray Line(const QByteArray &to, const QByteArray &id, const QByteArray &result,
                const QByteArray &date = "13.12.26", const QByteArray &time = "10:00:00") {
  QByteArray out = to;
  // '\0' + f puts the separator in front of each following field, so the recipient has none before
  // it and the line carries seven fields.
  for (const QByteArray &f : {id, result, QByteArray("x"), date, time, QByteArray("30")})
    out += '\0' + f;
  return out + "\r\n";
}

// Fixture on the main data fixture with an open database and German as the language. Each test has
// at most one journal window open at a time, opened through OpenJournal, and reads its list
// through Column.
class JournalList : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    CurrentLanguage = kLangGerman;
  }
  // The window is dropped before the hooks are reset and the base fixture is torn down, so it
  // never outlives the data and hooks it was opened with.
  void TearDown() override {
    form.reset();
    JournalHooks = {};
    MainDataFixture::TearDown();
  }

  // A recipient of group 1; its record id.
  std::int32_t AddRecipient(const QString &name, const QString &first, const QString &kdNr) {
    // Text slot 0 takes the customer number, slot 6 the name and slot 7 the first name. The list
    // later shows the recipient as "name, first".
    TEmpfaengerProvider p(MainData->QZPConnection());
    TEmpfaengerProvider::TTexts texts;
    texts[0] = kdNr;
    texts[6] = name;
    texts[7] = first;
    // Inserted into group 1. The id returned is what tests write, in hex, into a journal line's id
    // field so that the row resolves to this recipient.
    EXPECT_TRUE(p.Insert(1, texts));
    return p.RecId();
  }

  // A finished job of the kind with the journal file; opens its window.
  void OpenJournal(const QByteArray &spr, int kind = 0) {
    // The job's second value names its files: the journal is read from J0000001.spr in the journal
    // folder.
    TAuftragProvider jobs(MainData->QZPConnection());
    ASSERT_TRUE(jobs.Insert(u"4711"_s, u"J0000001"_s, QDateTime(QDate(2026, 12, 13), QTime(9, 0)),
                            u"Rundschreiben"_s, QDateTime(QDate(2026, 12, 13), QTime(10, 0)), 1, 12,
                            100, 0, 3, kind));
    // The folder may not exist yet in a fresh fixture.
    QDir().mkpath(Ini->GetProtVerz());
    QFile f(Ini->GetProtVerz() + u"/J0000001.spr"_s);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(spr);
    f.close();
    // FormShow loads the journal, so the file must be written and closed before it.
    form = std::make_unique<TfrmDispProtokoll>(nullptr, Ini, jobs.RecId());
    form->FormShow();
    frame = form->Frame();
  }

  QStringList Column(int column) {
    QStringList out;
    TVirtualStringTree *tree = frame->vstStringTree;
    // Rows may be loaded lazily; fetching them all first makes the walk cover every shown row.
    tree->Model()->FetchAll();
    for (TTreeNode *n = tree->GetFirst(); n; n = tree->GetNext(n))
      out << tree->Model()->data(tree->Model()->IndexOf(n, column), Qt::DisplayRole).toString();
    return out;
  }
  void Focus(int index) {
    TVirtualStringTree *tree = frame->vstStringTree;
    TTreeNode *n = tree->GetFirst();
    // Steps index nodes on from the first. Too few rows leave n null, and the assertion fails.
    for (int i = 0; i < index && n; ++i) n = tree->GetNext(n);
    ASSERT_NE(n, nullptr);
    tree->SetFocusedNode(n);
    tree->SetSelected(n, true);
    // Selecting a node by code raises no user event, so the actions' enabling is refreshed by
    // hand.
    frame->UpdateActions(n);
  }

  std::unique_ptr<TfrmDispProtokoll> form;
  TFrameProtokoll *frame = nullptr;
};

// Twelve journal lines, one per result text. The recipient "+49 n" carries the index n, so a
// filter's output reads as the set of result indices it lets through.
QByteArray EveryResult() {
  const QByteArray results[] = {"Unbekannt",      "OK: 1",           "* Busy *",
                                "* No Answer *",  "* Voice *",       "* No Ring *",
                                "* Intercept *",  "* Call Failed *", "* Send-Fail *",
                                "* Black-List *", "Noch offen",      "Sendung l\xe4uft"};
  QByteArray out;
  for (int code = 0; code < 12; ++code)
    out += Line("+49 " + QByteArray::number(code), "", results[code]);
  return out;
}

}  // namespace

// Each radio button is clicked in turn on the same window. The expected recipients name result
// indices from EveryResult; for example, rbBusy keeps only "+49 2", whose result is "* Busy *".
TEST_F(JournalList, ResultFiltersShowTheirCodes) {
  OpenJournal(EveryResult());
  struct Case {
    const char *button;
    QStringList recipients;
  };
  const Case cases[] = {
      {"rbAll",
       {u"+49 0"_s, u"+49 1"_s, u"+49 2"_s, u"+49 3"_s, u"+49 4"_s, u"+49 5"_s, u"+49 6"_s,
        u"+49 7"_s, u"+49 8"_s, u"+49 9"_s, u"+49 10"_s, u"+49 11"_s}},
      {"rbSentOK", {u"+49 1"_s}},
      {"rbError",
       {u"+49 0"_s, u"+49 2"_s, u"+49 3"_s, u"+49 4"_s, u"+49 5"_s, u"+49 6"_s, u"+49 7"_s,
        u"+49 8"_s, u"+49 9"_s, u"+49 10"_s, u"+49 11"_s}},
      {"rbBusy", {u"+49 2"_s}},
      {"rbCallFailed", {u"+49 7"_s}},
      {"rbBlacklist", {u"+49 9"_s}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.button);
    auto *rb = frame->findChild<QRadioButton *>(QString::fromLatin1(c.button));
    ASSERT_NE(rb, nullptr);
    rb->click();
    EXPECT_EQ(Column(3), c.recipients);
  }
  EXPECT_EQ(frame->rbBusy->text(), u"besetzt"_s);
  EXPECT_EQ(frame->lblJobValue->text(), u"4711  Rundschreiben"_s);
  EXPECT_EQ(frame->lblErrorsValue->text(), u"9"_s);
  // The window's data set is untouched by the filter.
  EXPECT_EQ(form->Journal().Records.size(), 12);
}

// Only the first line's id resolves to a recipient, so only that line has a customer name for the
// search to match.
TEST_F(JournalList, LowerCaseSearchFindsMixedCaseAndClearingReloadsAtOnce) {
  const std::int32_t id = AddRecipient(u"MüLLer"_s, u"Jan"_s, u"K-1"_s);
  OpenJournal(Line("+49 1", QByteArray::number(id, 16), "OK: 1") + Line("+49 2", "", "OK: 1"));
  EXPECT_EQ(Column(4).value(0), u"MüLLer, Jan"_s);
  // The search may be applied after the text change rather than at once, so the test waits until
  // only one row remains.
  frame->edSearchFilter->setText(u"müll"_s);
  ASSERT_TRUE(WaitUntil([this] { return frame->vstStringTree->RootNodeCount() == 1; }));
  EXPECT_EQ(Column(3), QStringList{u"+49 1"_s});
  // Clearing must reload without a timed wait: two passes of the event loop must be enough for
  // both rows to return.
  frame->edSearchFilter->clear();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->vstStringTree->RootNodeCount(), 2);
}

// Kind 0 enables the send report and kind 1 does not. The edit action needs a row whose id names a
// known recipient, and only the second line has one.
TEST_F(JournalList, ReportOnlyForFaxJobsEditOnlyForKnownRecipients) {
  const std::int32_t id = AddRecipient(u"Muster"_s, u"Erika"_s, u"K-42"_s);
  const QByteArray spr =
      Line("+49 1", "", "OK: 1") + Line("+49 2", QByteArray::number(id, 16), "OK: 1");
  struct Case {
    int kind;
    bool report;
  };
  for (const Case c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.kind);
    OpenJournal(spr, c.kind);
    Focus(0);
    EXPECT_EQ(frame->acSendebericht->isEnabled(), c.report);
    EXPECT_FALSE(frame->acEditRecipient->isEnabled());
    Focus(1);
    EXPECT_TRUE(frame->acEditRecipient->isEnabled());
    // The window is dropped so that the next pass opens a fresh one.
    form.reset();
  }
  OpenJournal(spr, 0);
  std::int32_t edited = 0, group = 0;
  // The hook stands in for the recipient editor and records the ids it is called with.
  JournalHooks.EditRecipient = [&](std::int32_t kdId, std::int32_t grpId) {
    edited = kdId;
    group = grpId;
  };
  Focus(0);
  frame->acDblClick->trigger();
  // A double-click on a row without a known recipient calls no editor.
  EXPECT_EQ(edited, 0);
  Focus(1);
  frame->acDblClick->trigger();
  EXPECT_EQ(edited, id);
  // The group passed is group 1, the recipient's group from AddRecipient.
  EXPECT_EQ(group, 1);
}

TEST_F(JournalList, AssignToGroupFillsTheColumnOfTheJobKind) {
  const std::int32_t known = AddRecipient(u"Muster"_s, u"Erika"_s, u"K-42"_s);
  // Two groups are added. Rows go to the second one, whose id must differ from group 1, where the
  // known recipient lives.
  TGruppenProvider groups(MainData->QZPConnection());
  ASSERT_TRUE(groups.InsertNew(u"Adressen"_s));
  ASSERT_TRUE(groups.InsertNew(u"Aus dem Protokoll"_s));
  const std::int32_t grpId = groups.RecId();
  ASSERT_NE(grpId, 1);
  struct Case {
    int kind;
    const char *column;
    QByteArray address;
  };
  // The job kind selects the address column: 0 fax, 1 SMS, 2 e-mail. col = kind + 1 indexes that
  // column in the query's row of KdNr, KdFax, KdSMS and KdeMail.
  const Case cases[] = {{0, "KdFax", "+49 30 1"},
                        {1, "KdSMS", "+49 170 1"},
                        {2, "KdeMail", "a{b}.c@beispiel-mit-langem-namen.example.de"}};
  // Members accumulate in the same group across the passes: 2, then 4, then 6.
  int members = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.column);
    // One line carries the known recipient's id and one carries none. Both are assigned; the known
    // one takes its customer number and the other is left without one.
    OpenJournal(Line(c.address, QByteArray::number(known, 16), "OK: 1") +
                    Line("x" + c.address, "", "* Busy *"),
                c.kind);
    // The hook stands in for the group chooser and answers with the target group and true.
    JournalHooks.ShowGroups = [grpId](std::int32_t &g) {
      g = grpId;
      return true;
    };
    frame->acAssignToGroup->trigger();
    members += 2;
    QSqlQuery q(MainData->QZPConnection());
    ASSERT_TRUE(q.exec(
        u"select KdNr, KdFax, KdSMS, KdeMail from QZPKUNDEN where KdGrId=%1 order by KdId"_s.arg(
            grpId)));
    QList<QStringList> rows;
    while (q.next())
      rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                          q.value(3).toString()};
    ASSERT_EQ(rows.size(), members);
    const int col = c.kind + 1;
    // Rows are ordered by KdId, so the known recipient's copy is second to last. It must carry the
    // address only in the kind's column, which the loop below checks.
    EXPECT_EQ(rows[members - 2][col], QString::fromLatin1(c.address));
    EXPECT_EQ(rows[members - 2][0], u"K-42"_s);
    EXPECT_EQ(rows[members - 1][0], QString());
    for (int other = 1; other <= 3; ++other) {
      if (other != col) {
        EXPECT_EQ(rows[members - 2][other], QString());
      }
    }
    // The group's stored member count must follow the rows added.
    ASSERT_TRUE(q.exec(u"select GpMembers from QZPGRUPPEN where GpId=%1"_s.arg(grpId)));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), members);
    form.reset();
  }
}

// Three of the four lines are busy. The busy filter and a descending sort on the name column show
// Zeta, MÖller, Alpha, yet the export is expected in ascending order. The first line has an empty
// date and time.
TEST_F(JournalList, ExportWritesShownRowsAscendingQuotedUtf8WithCrLf) {
  OpenJournal(Line("+49 3", "Zeta; AG", "* Busy *", "", "") + Line("+49 1", "Alpha", "* Busy *") +
              Line("+49 2", "\"Beta\"", "OK: 7") + Line("+49 0", "M\\ller", "* Busy *"));
  frame->rbBusy->click();
  frame->vstStringTree->SetSortColumn(4);
  frame->vstStringTree->SetSortDirection(sdDescending);
  frame->ReloadTree();
  EXPECT_EQ(Column(4), (QStringList{u"Zeta; AG"_s, u"MÖller"_s, u"Alpha"_s}));
  const QString path = initest::FreshDir(u"export"_s) + u"/out.txt"_s;
  // The save hook stands in for the file dialog. It checks the suggested name built from the job
  // number and the extension, then returns the path to write.
  JournalHooks.SaveFileName = [&](const QString &, const QString &name, const QString &ext) {
    EXPECT_EQ(name, u"Sendeprotokoll-4711"_s);
    EXPECT_EQ(ext, u"txt"_s);
    return path;
  };
  frame->acExportToFile->trigger();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // The file must not start with a UTF-8 byte order mark.
  EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
  // Three lines ended by CR LF leave a fourth, empty piece after the last newline.
  const QList<QByteArray> lines = bytes.split('\n');
  ASSERT_EQ(lines.size(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(lines[i].endsWith('\r'));
  EXPECT_TRUE(lines[0].startsWith("+49 1;Alpha;besetzt;"));
  EXPECT_TRUE(lines[1].startsWith("+49 0;M\xC3\x96ller;besetzt;"));
  // A field that contains the separator is quoted. The empty date and time give the two empty
  // trailing fields.
  EXPECT_EQ(lines[2], QByteArray("+49 3;\"Zeta; AG\";besetzt;;\r"));

  // iconv converting from UTF-8 to UTF-8 fails on invalid bytes, so exit code 0 shows that the
  // file is valid UTF-8.
  QProcess iconv;
  iconv.start(u"iconv"_s, {u"-f"_s, u"UTF-8"_s, u"-t"_s, u"UTF-8"_s, path});
  ASSERT_TRUE(iconv.waitForFinished(testsupport::kChildWaitMs));
  EXPECT_EQ(iconv.exitCode(), 0);
  QProcess py;
  // Python's csv reader parses the file with ";" and prints the second field of each row and the
  // number of distinct row lengths. A count of 1 means every row has the same number of fields.
  py.start(
      u"python3"_s,
      {u"-c"_s,
       u"import csv,sys\nrows=list(csv.reader(open(sys.argv[1],encoding='utf-8',newline=''),delimiter=';'))\nprint('|'.join(r[1] for r in rows), len(set(map(len,rows))))"_s,
       path});
  ASSERT_TRUE(py.waitForFinished(testsupport::kChildWaitMs));
  EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(), u"Alpha|MÖller|Zeta; AG 1"_s);
}

// The save dialog must start in the last import folder, and saving somewhere else must leave that
// setting unchanged.
TEST_F(JournalList, ExportStartsInTheLastImportFolderAndLeavesIt) {
  OpenJournal(Line("+49 1", "Alpha", "OK: 1"));
  const QString folder = initest::FreshDir(u"imports"_s) + u'/';
  Ini->SetLastImportDir(folder);
  QString offered;
  JournalHooks.SaveFileName = [&](const QString &start, const QString &, const QString &) {
    offered = start;
    return folder + u"elsewhere/out.txt"_s;
  };
  // The target folder must exist, since an export that cannot be created raises.
  QDir().mkpath(folder + u"elsewhere"_s);
  frame->acExportToFile->trigger();
  EXPECT_EQ(offered, folder);
  EXPECT_TRUE(QFile::exists(folder + u"elsewhere/out.txt"_s));
  EXPECT_EQ(Ini->GetLastImportDir(), folder);
}

// The notification is posted, not sent, so the caption changes only once the event loop delivers
// it; the test waits for that.
TEST_F(JournalList, LanguageNotificationSwitchesTheCaptions) {
  OpenJournal(Line("+49 1", "", "OK: 1"));
  EXPECT_EQ(frame->vstStringTree->ColumnCaption(3), u"Empfänger"_s);
  CurrentLanguage = kLangEnglish;
  PostWindowMessage(form.get(), NotificationMessage, 0x3001, 0);
  ASSERT_TRUE(
      WaitUntil([this] { return frame->vstStringTree->ColumnCaption(3) == u"Recipient"_s; }));
}

// ---- Printing ----------------------------------------------------------------------------

namespace {

// Waits up to a minute. A child that crashed reports exit code -1. Only standard output is
// returned.
QString RunTool(const QString &program, const QStringList &args, int *exitCode = nullptr) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(60000);
  if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Page count read from pdfinfo, or -1 when its output has no "Pages:" line.
int PdfPages(const QString &pdf) {
  const QRegularExpressionMatch m =
      QRegularExpression(u"Pages:\\s+(\\d+)"_s).match(RunTool(u"pdfinfo"_s, {pdf}));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Page size in points, rounded: an A4 portrait page reads "595x842" and a landscape page
// "842x595".
QString PdfSize(const QString &pdf) {
  const QRegularExpressionMatch m = QRegularExpression(u"Page size:\\s+([0-9.]+) x ([0-9.]+)"_s)
                                        .match(RunTool(u"pdfinfo"_s, {pdf}));
  return m.hasMatch() ? QString::number(qRound(m.captured(1).toDouble())) + u"x"_s +
                            QString::number(qRound(m.captured(2).toDouble()))
                      : QString();
}

// qpdf --check exits with 0 only for a file it accepts; on failure the path is named in the
// message.
void ExpectQpdfCheck(const QString &pdf) {
  int rc = -1;
  RunTool(u"qpdf"_s, {u"--check"_s, pdf}, &rc);
  EXPECT_EQ(rc, 0) << pdf.toStdString();
}

// Pages of the text of a PDF (pdftotext -layout, pages split at form feed).
QStringList PdfTextPages(const QString &pdf) {
  QStringList pages = RunTool(u"pdftotext"_s, {u"-layout"_s, pdf, u"-"_s}).split(u'\f');
  // The text ends with a form feed, which leaves an empty last piece. Dropping it makes the count
  // match the page count.
  if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
  return pages;
}

// Each page is an 864 by 1100 one-bit image with a 300 by 200 block drawn at x 100 and y 100 + 50
// * i, so the pages differ. The pages are added in order and saved to path.
void WriteFax(const QString &path, int pages) {
  TNoltTIFFFile file;
  for (int i = 0; i < pages; ++i) {
    QImage img(864, 1100, QImage::Format_Mono);
    img.fill(1);
    for (int y = 100 + 50 * i; y < 300 + 50 * i; ++y)
      for (int x = 100; x < 400; ++x) img.setPixel(x, y, 0);
    auto *page = new TNoltTIFFGraphic;
    page->LoadFromBitmap(img);
    file.Add(page);
  }
  file.SaveToFile(path);
}

}  // namespace

// Replaces the print dialog with a hook that counts its calls and sends each print to a PDF file
// in a fresh folder.
class JournalPrint : public JournalList {
 protected:
  void SetUp() override {
    JournalList::SetUp();
    pdf = initest::FreshDir(u"pdf"_s) + u"/out.pdf"_s;
    TdmMerowinPrint::PrintDialogHook = [this](QPrinter &printer) {
      ++dialogs;
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      return true;
    };
  }
  void TearDown() override {
    // The hook belongs to the class, not the fixture, so it is reset to keep later tests from
    // printing to this fixture's file.
    TdmMerowinPrint::PrintDialogHook = nullptr;
    JournalList::TearDown();
  }
  QString pdf;
  int dialogs = 0;
};

TEST_F(JournalPrint, JournalOf200RowsPrintsEveryRowInFileOrderWithHeaderOnEachPage) {
  QByteArray spr;
  for (int i = 0; i < 200; ++i) {
    // Three digits, as in "007", so each printed recipient matches the row pattern below and the
    // order check can read its number.
    const QByteArray nr = QByteArray::number(i).rightJustified(3, '0');
    if (i == 7)
      spr += Line("+49 " + nr, "Name" + nr, "* Busy *", "", "");
    else
      spr += Line("+49 " + nr, "Name" + nr, i % 3 ? "OK: 1" : "* Busy *");
  }
  OpenJournal(spr);
  // What the list shows does not count.
  frame->rbBusy->click();
  frame->vstStringTree->SetSortColumn(3);
  frame->vstStringTree->SetSortDirection(sdDescending);
  frame->ReloadTree();
  frame->acPrint->trigger();
  ASSERT_EQ(dialogs, 1);
  ExpectQpdfCheck(pdf);
  EXPECT_EQ(PdfSize(pdf), u"595x842"_s);
  const QStringList pages = PdfTextPages(pdf);
  const int count = PdfPages(pdf);
  EXPECT_EQ(pages.size(), count);
  EXPECT_EQ(count, 4);
  // next counts matched rows. Each page's rows must continue the file order from where the
  // previous page stopped and end at 200.
  int next = 0;
  for (int k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(pages[k].contains(u"Seite %1"_s.arg(k + 1)));
    EXPECT_TRUE(pages[k].contains(u"Sendeprotokoll 4711 Rundschreiben"_s));
    for (const QString &caption :
         {u"Empfänger"_s, u"Kundenname"_s, u"Ergebnis"_s, u"Remote-Id"_s, u"Sendezeit"_s})
      EXPECT_TRUE(pages[k].contains(caption)) << caption.toStdString();
    for (const QString &line : pages[k].split(u'\n')) {
      // Only lines that begin with "+49" and three digits count as rows; headers and page captions
      // are skipped.
      const QRegularExpressionMatch m = QRegularExpression(u"^\\+49 (\\d{3})\\s"_s).match(line);
      if (!m.hasMatch()) continue;
      EXPECT_EQ(m.captured(1).toInt(), next);
      ++next;
      // The row with an empty date and time must print neither a date nor "1899".
      if (m.captured(1) == u"007"_s) {
        EXPECT_FALSE(line.contains(u"1899"_s));
        EXPECT_FALSE(
            QRegularExpression(u"\\d+\\.\\d+\\.\\d+|\\d+/\\d+/\\d+"_s).match(line).hasMatch())
            << line.toStdString();
      }
    }
  }
  EXPECT_EQ(next, 200);
}

// The report prints in landscape. A 1-page document gives 1 sheet and a 4-page document gives 3.
// With no document there is a message and still 1 sheet.
TEST_F(JournalPrint, TransmissionReportGivesOneSheetPerTwoFaxPages) {
  const std::int32_t id = AddRecipient(u"Muster"_s, u"Erika"_s, u"K-42"_s);
  struct Case {
    int pages;  // 0: no document
    int sheets;
  };
  for (const Case c : {Case{1, 1}, Case{4, 3}, Case{0, 1}}) {
    SCOPED_TRACE(c.pages);
    // Boxes is cleared so that only this pass's messages are counted.
    Boxes.clear();
    QDir().mkpath(Ini->GetAufVerz());
    const QString tif = Ini->GetAufVerz() + u"/J0000001.tif"_s;
    // Any document from the previous pass is removed so that the 0-page case finds none.
    QFile::remove(tif);
    if (c.pages > 0) WriteFax(tif, c.pages);
    OpenJournal(Line("+49 30 1", QByteArray::number(id, 16), "OK: 4711"));
    Focus(0);
    frame->acSendebericht->trigger();
    ExpectQpdfCheck(pdf);
    EXPECT_EQ(PdfPages(pdf), c.sheets);
    EXPECT_EQ(PdfSize(pdf), u"842x595"_s);
    const QString images = RunTool(u"pdfimages"_s, {u"-list"_s, pdf});
    // pdfimages -list prints two header lines and then one line per image, so what remains must
    // equal the number of fax pages.
    EXPECT_EQ(images.split(u'\n', Qt::SkipEmptyParts).size() - 2, c.pages) << images.toStdString();
    const QString text = PdfTextPages(pdf).join(u'\f');
    EXPECT_TRUE(text.contains(u"K-42"_s));
    EXPECT_TRUE(text.contains(u"Muster, Erika"_s));
    EXPECT_EQ(text.contains(u"Seite 1"_s), true);
    if (c.pages == 0) {
      ASSERT_EQ(Boxes.size(), 1);
      EXPECT_EQ(Boxes[0].Text,
                u"Dokument nicht gefunden. Der Bericht wird ohne Dokument erstellt."_s);
    } else {
      EXPECT_TRUE(Boxes.isEmpty());
      // The last page's number appears in the report.
      EXPECT_TRUE(text.contains(u"Seite %1"_s.arg(c.pages)));
    }
    form.reset();
  }
}

// The job's row, in the database all members share, names the job's files.
// Another member may change it while the window is open: a name that is no
// bare file name (up and away to the user's own fax, absolute, empty, with
// a NUL, too long) opens nothing, neither the journal nor the send report's
// document, and is told in the user's language; honest names work.
TEST_F(JournalPrint, AJobsNameForItsFilesFromTheDatabaseOpensNothingUnlessItIsABareName) {
  // jobs is the folder of job documents and journals the folder of journal files.
  const QString jobs = Ini->GetAufVerz(), journals = Ini->GetProtVerz();
  QDir().mkpath(jobs);
  // The user's own fax of 2 pages, with a journal beside it.
  const QString own = initest::FreshDir(u"own"_s) + u"/passport"_s;
  WriteFax(own + u".tif"_s, 2);
  const QByteArray line = Line("+49 30 1", "", "OK: 4711");
  testsupport::WriteAll(own + u".spr"_s, line);
  // Each case writes a title into the job's row. Honest marks a bare name whose files are created
  // in the proper folders and must open.
  const struct {
    const char *Name;
    QString Title;
    int Language;
    bool Honest;
  } cases[] = {
      {"up and away", QDir(jobs).relativeFilePath(own), kLangGerman, false},
      {"up and away, English", QDir(jobs).relativeFilePath(own), kLangEnglish, false},
      {"up and away, Spanish", QDir(jobs).relativeFilePath(own), kLangSpanish, false},
      {"absolute", own, kLangGerman, false},
      {"a folder below", u"Unter/J1"_s, kLangGerman, false},
      {"empty", u""_s, kLangGerman, false},
      {"with a NUL", QString::fromUtf16(u"J00\0..x", 7), kLangGerman, false},
      {"..", u".."_s, kLangGerman, false},
      {"too long", QString(65, u'J'), kLangGerman, false},
      {"the client's own", u"J0000002"_s, kLangGerman, true},
      {"a new job's", u"13122230"_s, kLangGerman, true},
  };
  // The fragment of the message expected in each case's language.
  const auto told = [](int language) {
    return language == kLangEnglish   ? u"not opened"_s
           : language == kLangSpanish ? u"no se abren"_s
                                      : u"nicht geöffnet"_s;
  };
  // rows counts the cases and wrong counts the failed checks, two checks per case.
  int rows = 0, wrong = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    CurrentLanguage = c.Language;
    if (c.Honest) {
      WriteFax(jobs + u'/' + c.Title + u".tif"_s, 1);
      testsupport::WriteAll(journals + u'/' + c.Title + u".spr"_s, line);
    }
    // The window is opened on the normal files first; the title is changed under it afterwards.
    OpenJournal(line);
    Focus(0);
    const std::int32_t id = frame->AuftragProvider()->RecId();
    // As a member's own program may write it: no check of the column.
    QSqlQuery q(MainData->QZPConnection());
    // SQLite's ignore_check_constraints lets the update store a title that the column's check
    // would refuse. It is switched off again right after.
    ASSERT_TRUE(q.exec(u"pragma ignore_check_constraints = on"_s));
    ASSERT_TRUE(q.prepare(u"update QZPAUFTRAG set AuTitel = ? where AuId = ?"_s));
    q.addBindValue(c.Title);
    q.addBindValue(id);
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    ASSERT_TRUE(q.exec(u"pragma ignore_check_constraints = off"_s));
    // Re-reading the row makes the window's provider see the changed title.
    ASSERT_TRUE(frame->AuftragProvider()->Find(id));
    ASSERT_EQ(frame->AuftragProvider()->RecLocalJobId(), c.Title);
    // The send report of the open window: printed with the document's
    // pages, or told and nothing printed.
    Boxes.clear();
    dialogs = 0;
    QFile::remove(pdf);
    frame->acSendebericht->trigger();
    // A refused name must give exactly one box, in the current language.
    const bool toldReport = Boxes.size() == 1 && Boxes[0].Text.contains(told(c.Language));
    // With no PDF written the page count is -1; otherwise the images are counted from pdfimages,
    // minus its two header lines.
    const int pages = QFileInfo::exists(pdf) ? int(RunTool(u"pdfimages"_s, {u"-list"_s, pdf})
                                                       .split(u'\n', Qt::SkipEmptyParts)
                                                       .size()) -
                                                   2
                                             : -1;
    // An honest name opens the dialog once, prints its one-page document and gives no box. Any
    // other name must be told and must open no print dialog.
    const bool reportRight = c.Honest ? Boxes.isEmpty() && dialogs == 1 && pages == 1
                                      : toldReport && dialogs == 0 && pages < 0;
    EXPECT_TRUE(reportRight) << "send report: " << dialogs << " print dialogs, document pages "
                             << pages << ", boxes " << Boxes.size();
    // The journal window opened anew for the row.
    form.reset();
    // A fresh window on the same row shows whether the journal itself is refused; a refusal
    // arrives as an EInOutError.
    TfrmDispProtokoll again(nullptr, Ini, id);
    QString journalError;
    try {
      again.FormShow();
    } catch (const EInOutError &e) {
      journalError = QString::fromUtf8(e.what());
    }
    const bool journalRight =
        c.Honest ? journalError.isEmpty() : journalError.contains(told(c.Language));
    EXPECT_TRUE(journalRight) << "journal: "
                              << (journalError.isEmpty() ? "opened" : qPrintable(journalError));
    ++rows;
    wrong += !reportRight + !journalRight;
  }
  // Summary of both checks over all cases, printed beside the test output.
  std::printf("job file names x (send report, journal): %d rows, %d wrong\n", 2 * rows, wrong);
}

// A one-page document is written so the report has a document. Each language's report must contain
// the texts listed for it.
TEST_F(JournalPrint, ReportHeadingsInEachLanguage) {
  QDir().mkpath(Ini->GetAufVerz());
  WriteFax(Ini->GetAufVerz() + u"/J0000001.tif"_s, 1);
  struct Case {
    int language;
    QStringList texts;
  };
  const Case cases[] = {
      {kLangGerman,
       {u"Sendebericht"_s, u"Auftrag"_s, u"Empfänger"_s, u"Versand"_s, u"Dokument"_s, u"Seiten"_s,
        u"Sendezeit"_s}},
      {kLangEnglish,
       {u"Send report"_s, u"Job"_s, u"Recipient"_s, u"Versand"_s, u"Document"_s, u"Pages"_s,
        u"Sent on"_s}},
      {kLangSpanish,
       {u"El informe de emisión"_s, u"Tarea"_s, u"Recipient"_s, u"Document"_s, u"Envíado a las"_s,
        u"Resultado"_s}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language);
    CurrentLanguage = c.language;
    OpenJournal(Line("+49 30 1", "", "OK: 4711"));
    Focus(0);
    frame->acSendebericht->trigger();
    const QString text = PdfTextPages(pdf).join(u'\f');
    for (const QString &t : c.texts) EXPECT_TRUE(text.contains(t)) << t.toStdString();
    form.reset();
  }
}

namespace {

// A print server of the test's own on a socket in a temporary folder, with
// one queue whose device writes each job into a file.
class TPrivateCups {
 public:
  // QTemporaryDir replaces the trailing XXXXXX with a unique suffix and removes the folder with
  // the object.
  TPrivateCups() : dir_(u"/tmp/mwcups-XXXXXX"_s) {
    const QString d = dir_.path();
    // Private folders for spool, cache, state, temporary files, logs, the backend and the output
    // keep cupsd's files apart from the system's.
    for (const char *sub : {"spool", "cache", "state", "tmp", "log", "sb/backend", "out"})
      QDir().mkpath(d + u'/' + QString::fromLatin1(sub));
    // ServerBin points into the private folder, so the system's helper folders are linked in; any
    // that do not exist are skipped.
    for (const char *sub : {"filter", "daemon", "cgi-bin", "monitor", "notifier", "driver"}) {
      const QString target = u"/usr/lib/cups/"_s + QString::fromLatin1(sub);
      if (QFileInfo::exists(target)) QFile::link(target, d + u"/sb/"_s + QString::fromLatin1(sub));
    }
    // With no arguments, the backend announces the "savefile" scheme. Otherwise it copies the job
    // file given as $6, or standard input, to the path after "savefile:" by way of a .part file,
    // so the output appears only once it is complete.
    Write(u"sb/backend/savefile"_s,
          "#!/bin/sh\n"
          "[ $# -eq 0 ] && { echo 'file savefile \"Unknown\" \"Save to file\"'; exit 0; }\n"
          "out=\"${DEVICE_URI#savefile:}\"\n"
          "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi &&"
          " mv \"$out.part\" \"$out\"\n");
    QFile::setPermissions(d + u"/sb/backend/savefile"_s,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                              QFileDevice::ReadOther | QFileDevice::ExeOther);
    // The backend runs as an unprivileged user when the test runs as root.
    QFile::setPermissions(d + u"/out"_s, QFileDevice::Permissions(0x7777));
    // cupsd listens only on the socket in the private folder and allows every request there.
    Write(u"cupsd.conf"_s, (u"Listen %1/cups.sock\nLogLevel warn\n<Location />\n  Order "
                            u"allow,deny\n  Allow all\n</Location>\n"_s.arg(d))
                               .toUtf8());
    // FileDevice Yes permits the file-like device URI that the queue uses.
    QString files =
        u"FileDevice Yes\nServerRoot %1\nRequestRoot %1/spool\nCacheDir %1/cache\n"
        u"StateDir %1/state\nTempDir %1/tmp\nErrorLog %1/log/error_log\n"
        u"AccessLog %1/log/access_log\nPageLog %1/log/page_log\nServerBin %1/sb\n"
        u"DataDir /usr/share/cups\n"_s.arg(d);
    // When the test is not root, cupsd is told to run as the current user and group. The lines are
    // added only if both lookups succeed.
    if (geteuid() != 0) {
      const passwd *user = getpwuid(geteuid());
      const group *grp = getgrgid(getegid());
      if (user && grp)
        files += u"User %1\nGroup %2\nSystemGroup %2\n"_s.arg(QString::fromLocal8Bit(user->pw_name),
                                                              QString::fromLocal8Bit(grp->gr_name));
    }
    Write(u"cups-files.conf"_s, files.toUtf8());
    cupsd_.start(u"/usr/sbin/cupsd"_s,
                 {u"-f"_s, u"-c"_s, d + u"/cupsd.conf"_s, u"-s"_s, d + u"/cups-files.conf"_s});
    cupsd_.waitForStarted(testsupport::kChildWaitMs);
    // The test waits for the socket to exist before any client call uses it.
    testsupport::WaitUntil([this] { return QFileInfo::exists(Socket()); },
                           testsupport::kChildWaitMs);
    // Both this process's CUPS client and the child processes are pointed at the private socket.
    cupsSetServer(Socket().toLocal8Bit().constData());
    qputenv("CUPS_SERVER", Socket().toLocal8Bit());
    QProcess lpadmin;
    lpadmin.setProcessEnvironment(Env());
    // A raw queue named mwjournal on the savefile backend; -E enables it and lets it accept jobs.
    lpadmin.start(u"lpadmin"_s, {u"-p"_s, u"mwjournal"_s, u"-E"_s, u"-v"_s,
                                 u"savefile:"_s + Output(), u"-m"_s, u"raw"_s});
    lpadmin.waitForFinished(testsupport::kChildWaitMs);
    // Ok only when cupsd is still running and lpadmin succeeded. The test asserts this and prints
    // the error log otherwise.
    ok_ = cupsd_.state() == QProcess::Running && lpadmin.exitCode() == 0;
  }
  // Restores the saved server setting, then stops cupsd, killing it if it does not end in time.
  ~TPrivateCups() {
    qputenv("CUPS_SERVER", savedServer_);
    cupsSetServer(nullptr);
    cupsd_.terminate();
    if (!cupsd_.waitForFinished(testsupport::kChildWaitMs)) cupsd_.kill();
    cupsd_.waitForFinished(testsupport::kChildWaitMs);
  }
  bool Ok() const { return ok_; }
  QString Socket() const { return dir_.path() + u"/cups.sock"_s; }
  QString Output() const { return dir_.path() + u"/out/job.pdf"_s; }
  QString Log() const {
    QFile f(dir_.path() + u"/log/error_log"_s);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 private:
  // Initialised before the constructor body changes CUPS_SERVER, so it holds the earlier value.
  const QByteArray savedServer_ = qgetenv("CUPS_SERVER");
  QProcessEnvironment Env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"CUPS_SERVER"_s, Socket());
    return env;
  }
  void Write(const QString &name, const QByteArray &bytes) {
    QFile f(dir_.path() + u'/' + name);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  }
  QTemporaryDir dir_;
  QProcess cupsd_;
  bool ok_ = false;
};

}  // namespace

// The hook selects the private queue and returns true only if the printer name was accepted. 80
// lines must arrive as a valid PDF of 2 pages.
TEST_F(JournalPrint, JournalPrintedToAQueueArrives) {
  TPrivateCups cups;
  ASSERT_TRUE(cups.Ok()) << cups.Log().toStdString();
  TdmMerowinPrint::PrintDialogHook = [](QPrinter &printer) {
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(u"mwjournal"_s);
    return printer.printerName() == u"mwjournal"_s;
  };
  QByteArray spr;
  for (int i = 0; i < 80; ++i) spr += Line("+49 " + QByteArray::number(i), "", "OK: 1");
  OpenJournal(spr);
  frame->acPrint->trigger();
  // The backend renames its output into place only when it is complete, so the file's existence
  // means the job arrived whole.
  ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(cups.Output()); }, 60000))
      << cups.Log().toStdString();
  ExpectQpdfCheck(cups.Output());
  EXPECT_EQ(PdfPages(cups.Output()), 2);
}

TEST_F(JournalList, MissingJournalRaisesAndNoWindowStays) {
  TAuftragProvider jobs(MainData->QZPConnection());
  // A job whose journal file was never written.
  ASSERT_TRUE(jobs.Insert(u"4711"_s, u"J0000009"_s, {}, u"Ohne"_s, {}, 1, 1, 1, 0, 0, 0));
  EXPECT_THROW(ShowJournal(Ini, jobs.RecId()), EInOutError);
  // After the exception, no modal dialog and no journal window may remain.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(
      QApplication::topLevelWidgets().isEmpty() ||
      std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                   [](QWidget *w) { return qobject_cast<TfrmDispProtokoll *>(w) != nullptr; }));
}

// The stored rectangle is 800 by 500 at 50, 60. After maximising and closing it must stay as it
// was, while the column width of 222 goes to Layout.ini under [Protocol].
TEST_F(JournalList, ClosingMaximisedKeepsTheStoredRectangleAndSavesTheLayout) {
  Ini->SetWindowRect(u"Protocol"_s, TRect{50, 60, 50 + 800, 60 + 500});
  OpenJournal(Line("+49 1", "", "OK: 1"));
  form->show();
  form->showMaximized();
  ASSERT_TRUE(WaitUntil([this] { return form->isMaximized(); }));
  frame->vstStringTree->SetColumnWidth(3, 222);
  form->hide();
  const TRect kept = Ini->GetWindowRect(u"Protocol"_s);
  EXPECT_EQ(kept.Left, 50);
  EXPECT_EQ(kept.Top, 60);
  EXPECT_EQ(kept.Width(), 800);
  QFile layout(Ini->GetUserDataDir() + u"/Layout.ini"_s);
  ASSERT_TRUE(layout.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(layout.readAll());
  EXPECT_TRUE(text.contains(u"[Protocol]"_s));
  EXPECT_TRUE(text.contains(u",222"_s));
  // Not maximised, the window's place is kept.
  form->showNormal();
  form->setGeometry(QRect(70, 80, 700, 450));
  form->hide();
  // Closing from the normal state stores the window's current rectangle, so the width is no longer
  // 800.
  EXPECT_EQ(Ini->GetWindowRect(u"Protocol"_s).Width(), form->GetFormRect().width());
  EXPECT_NE(Ini->GetWindowRect(u"Protocol"_s).Width(), 800);
}

TEST_F(JournalList, ExportThatCannotBeCreatedRaisesAndWritesNothing) {
  OpenJournal(Line("+49 1", "", "OK: 1"));
  // The folder in the export path does not exist.
  const QString path = initest::FreshDir(u"export"_s) + u"/missing/out.txt"_s;
  EXPECT_THROW(frame->ExportToFile(path), EInOutError);
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(JournalPrint, CancelledPrintDialogPrintsNothing) {
  // The hook cancels every dialog. The journal print and the send report each ask once, and
  // neither writes a PDF or shows a message.
  TdmMerowinPrint::PrintDialogHook = [this](QPrinter &) {
    ++dialogs;
    return false;
  };
  OpenJournal(Line("+49 1", "", "OK: 1"));
  Focus(0);
  frame->acPrint->trigger();
  frame->acSendebericht->trigger();
  EXPECT_EQ(dialogs, 2);
  EXPECT_FALSE(QFileInfo::exists(pdf));
  EXPECT_TRUE(Boxes.isEmpty());
}
