// The recipient list, offscreen: group and search with bound values, the
// counters, copying to a group with and without the status window, the
// group an edit keeps, the columns per job kind, the CSV export.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>

#include "core/db/TableProviders.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "jobs/fmeEmpfaenger.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

namespace {

// A status window that records its steps and reports an abort after Limit.
class TFakeStatus final : public IStatus {
 public:
  // Keeps the title, the progress maximum and the abortable flag so that tests can inspect them.
  // Free only sets Freed, so the test deletes the window itself after checking it.
  explicit TFakeStatus(int limit) : Limit(limit) {}
  void SetTitle(const QString &t) override { Title = t; }
  void SetMessage(const QString &) override {}
  void InitProgress(int, int max) override { Max = max; }
  void InitAbort(bool abortable, TStatusAbortHandler) override { Abortable = abortable; }
  void IncProgress(int step) override { Steps += step; }
  void SetProgress(int) override {}
  bool Aborted() override { return Limit >= 0 && Steps >= Limit; }
  void SetLanguage(int) override {}
  void SetTopMost() override {}
  void Show() override {}
  void Close() override {}
  void Free() override { Freed = true; }
  int Limit;
  int Steps = 0, Max = 0;
  bool Abortable = false, Freed = false;
  QString Title;
};

// Sets German both in Ini and in CurrentLanguage, and creates the two groups Kunden and Presse.
class RecipientList : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    CurrentLanguage = kLangGerman;
    TGruppenProvider g(MainData->QZPConnection());
    ASSERT_TRUE(g.InsertNew(u"Kunden"_s));
    G1 = g.RecId();
    ASSERT_TRUE(g.InsertNew(u"Presse"_s));
    G2 = g.RecId();
  }
  void TearDown() override {
    // Drops the frame before clearing the status factory and before the base teardown.
    Frame.reset();
    StatusFactory = nullptr;
    MainDataFixture::TearDown();
  }
  // Puts fax, SMS and mail in slots 1 to 3, the name in slot 6 and Feld1 in slot 13, then inserts
  // into grp. It returns the new id.
  std::int32_t Add(std::int32_t grp, const QString &name, const QString &fax = {},
                   const QString &sms = {}, const QString &mail = {}, const QString &feld1 = {}) {
    TEmpfaengerProvider p(MainData->QZPConnection());
    TEmpfaengerProvider::TTexts t;
    t[1] = fax;
    t[2] = sms;
    t[3] = mail;
    t[6] = name;
    t[13] = feld1;
    EXPECT_TRUE(p.Insert(grp, t));
    return p.RecId();
  }
  // Sets the job kind before Initialize. Kind 99 shows all of columns 3 to 14, as the column test
  // below shows.
  void MakeFrame(int jobArt = 99) {
    Frame = std::make_unique<TFrameEmpfaenger>(nullptr, Ini);
    Frame->SetJobArt(jobArt);
    Frame->Initialize(&MainData->QZPConnection());
  }
  // Collects the int32 id stored in each tree node and sorts the ids, so the order of the tree
  // does not affect comparisons.
  QList<std::int32_t> Ids() {
    QList<std::int32_t> out;
    for (TTreeNode *n = Frame->vstStringTree->GetFirst(); n; n = Frame->vstStringTree->GetNext(n))
      out << TVirtualStringTree::NodeData<std::int32_t>(n);
    std::sort(out.begin(), out.end());
    return out;
  }
  int Members(std::int32_t grp) {
    TEmpfaengerProvider p(MainData->QZPConnection());
    return p.CountGroupMembers(grp);
  }
  std::unique_ptr<TFrameEmpfaenger> Frame;
  std::int32_t G1 = 0, G2 = 0;
};

TEST_F(RecipientList, GroupAndSearchGiveTheExpectedIdsAndCounters) {
  const auto r1 = Add(G1, u"O'Brien"_s, u"0301"_s);
  const auto r2 = Add(G1, u"Meier"_s, {}, u"0171"_s, {}, u"50% Rabatt"_s);
  const auto r3 = Add(G2, u"o'brien"_s, {}, {}, u"a@b.de"_s);
  const auto r4 = Add(G2, u"Schulz"_s, u"0302"_s);
  const auto r5 = Add(G1, u"Nr 5000"_s);
  MakeFrame();
  struct Case {
    QString group;
    QString search;
    QList<std::int32_t> ids;
    int total, fax, sms, mail;
  };
  // The counters follow the group and not the search text. "Alle" counts all five recipients: fax
  // r1 and r4, SMS r2, mail r3. "Kunden" counts three: fax r1, SMS r2, no mail. "O'Brien" also
  // finds "o'brien". "50%" finds r2 through Feld1 and r5 through "Nr 5000". The quoted OR text
  // finds nobody.
  const Case cases[] = {
      {u"Alle"_s, {}, {r1, r2, r3, r4, r5}, 5, 2, 1, 1},
      {u"Alle"_s, u"O'Brien"_s, {r1, r3}, 5, 2, 1, 1},
      // "%" keeps its meaning as a pattern character.
      {u"Alle"_s, u"50%"_s, {r2, r5}, 5, 2, 1, 1},
      {u"Alle"_s, u"x' OR '1'='1"_s, {}, 5, 2, 1, 1},
      {u"Kunden"_s, {}, {r1, r2, r5}, 3, 1, 1, 0},
      {u"Kunden"_s, u"O'Brien"_s, {r1}, 3, 1, 1, 0},
      {u"Kunden"_s, u"50%"_s, {r2, r5}, 3, 1, 1, 0},
      {u"Kunden"_s, u"x' OR '1'='1"_s, {}, 3, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((c.group + u" / "_s + c.search).toStdString());
    Frame->SetSelectedGroupname(c.group);
    Frame->edSearchFilter->setText(c.search);
    Frame->LoadTree();
    EXPECT_EQ(Frame->SelectedGroupname(), c.group);
    EXPECT_EQ(Ids(), c.ids);
    EXPECT_EQ(Frame->CountTotal, c.total);
    EXPECT_EQ(Frame->CountFax, c.fax);
    EXPECT_EQ(Frame->CountSMS, c.sms);
    EXPECT_EQ(Frame->CountMail, c.mail);
  }
  // Group 0 counts all five stored recipients.
  EXPECT_EQ(Members(0), 5);  // nothing was changed by a search
}

TEST_F(RecipientList, CopyingShowsTheStatusWindowFromOneHundredAndOneAndKeepsAnAbortsCopies) {
  // Fills Kunden with 101 recipients, one more than the largest selection copied without a status
  // window.
  for (int i = 0; i < 101; ++i) Add(G1, u"R%1"_s.arg(i));
  struct Case {
    int selected;
    int abortAfter;
    bool window;
    int copied;
  };
  // Selecting 100 copies without a window. Selecting 101 opens one. With an abort after 40 steps,
  // the 40 copies already made remain.
  const Case cases[] = {{100, -1, false, 100}, {101, -1, true, 101}, {101, 40, true, 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selected * 1000 + c.abortAfter);
    // Empties Presse so that each case counts only its own copies.
    TEmpfaengerProvider(MainData->QZPConnection()).DeleteRecords(u"KdGrId = ?"_s, {G2});
    TFakeStatus *made = nullptr;
    StatusFactory = [&]() -> IStatus * { return made = new TFakeStatus(c.abortAfter); };
    MakeFrame();
    Frame->SetSelectedGroupname(u"Kunden"_s);
    Frame->LoadTree();
    int k = 0;
    for (TTreeNode *n = Frame->vstStringTree->GetFirst(); n && k < c.selected;
         n = Frame->vstStringTree->GetNext(n), ++k)
      Frame->vstStringTree->SetSelected(n, true);
    // Stands in for the group picker and always chooses Presse as the target.
    Frame->OnShowGroups = [this](std::int32_t &id) {
      id = G2;
      return true;
    };
    Frame->acCopyToGroupExecute();
    EXPECT_EQ(made != nullptr, c.window);
    if (made) {
      EXPECT_TRUE(made->Abortable);
      // The progress maximum is one less than the selection, for example 100 for 101 selected
      // recipients.
      EXPECT_EQ(made->Max, c.selected - 1);
      EXPECT_TRUE(made->Freed);
      delete made;
    }
    EXPECT_EQ(Members(G2), c.copied);
    // The source group keeps all 101 recipients, so copying does not move them.
    EXPECT_EQ(Members(G1), 101);
    // The target's stored counter was recounted.
    QSqlQuery q(MainData->QZPConnection());
    ASSERT_TRUE(q.exec(u"select GpMembers from QZPGRUPPEN where GpId = %1"_s.arg(G2)));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), c.copied);
    // After the copy the list shows the target group.
    EXPECT_EQ(Frame->SelectedGroupname(), u"Presse"_s);
  }
}

TEST_F(RecipientList, AnEditUnderAllKeepsTheRecipientsGroup) {
  Add(G2, u"Schulz"_s);
  MakeFrame();
  Frame->SetSelectedGroupname(u"Alle"_s);
  Frame->LoadTree();
  TTreeNode *node = Frame->vstStringTree->GetFirst();
  ASSERT_NE(node, nullptr);
  Frame->vstStringTree->SetSelected(node, true);
  std::int32_t handed = -1;
  // Records the group id the frame hands over when editing the recipient selected under "Alle".
  // The id must be the recipient's own group, G2.
  Frame->OnEditRecipient = [&](std::int32_t, std::int32_t grpId, bool isNew) {
    EXPECT_FALSE(isNew);
    handed = grpId;
    return false;
  };
  Frame->acEditAddressExecute();
  EXPECT_EQ(handed, G2);
}

TEST_F(RecipientList, ColumnsFollowTheJobKindWithoutASavedLayout) {
  struct Case {
    int kind;
    QList<int> shown;  // of columns 3 to 14
  };
  // Kinds 0, 1 and 2 show one of columns 3, 4 or 5 together with column 8. Kind 99 shows columns 3
  // to 14. Outside that range, columns 0 and 1 are always hidden and columns 2 and 15 to 25 are
  // shown.
  const Case cases[] = {
      {0, {3, 8}}, {1, {4, 8}}, {2, {5, 8}}, {99, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    MakeFrame(c.kind);
    for (int col = 0; col < 26; ++col) {
      const bool expected = (col >= 3 && col <= 14) ? c.shown.contains(col) : col >= 2;
      EXPECT_EQ(!Frame->vstStringTree->isColumnHidden(col), expected) << col;
    }
  }
}

class RecipientExport : public RecipientList {
 protected:
  // Exports the Kunden group to out.txt after removing any earlier file, and returns the bytes
  // written.
  QByteArray Export() {
    MakeFrame();
    Frame->SetSelectedGroupname(u"Kunden"_s);
    Frame->LoadTree();
    const QString file = Dir.filePath(u"out.txt"_s);
    QFile::remove(file);
    EXPECT_TRUE(Frame->ExportToFile(file));
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
  // Python's csv module: the number of rows and the set of row widths.
  QString PythonCsv(const QString &encoding) {
    QProcess py;
    py.start(u"python3"_s, {u"-c"_s,
                            u"import csv,sys\nrows=list(csv.reader(open(sys.argv[1], "
                            u"encoding=sys.argv[2], newline='')))\n"
                            u"print(len(rows), sorted(set(len(r) for r in rows)))"_s,
                            Dir.filePath(u"out.txt"_s), encoding});
    py.waitForFinished(30000);
    return QString::fromUtf8(py.readAllStandardOutput()).trimmed();
  }
  QTemporaryDir Dir;
};

// Text that fits Windows-1252 is written without a byte order mark. Three CRLF line ends mean a
// heading and two rows. The embedded quotes are doubled.
TEST_F(RecipientExport, WindowsTextWithCrLfAndTwentySixColumns) {
  Add(G1, u"Müller \"Kurz\""_s, u"0301"_s);
  Add(G1, u"Ölz, Anna"_s);
  const QByteArray bytes = Export();
  EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_EQ(bytes.count("\r\n"), 3);
  EXPECT_EQ(bytes.count('\n'), 3);
  EXPECT_TRUE(bytes.contains("\"M\xFCller \"\"Kurz\"\"\""));
  EXPECT_TRUE(bytes.contains("\" \""));  // an empty cell
  QProcess iconv;
  iconv.start(u"iconv"_s,
              {u"-f"_s, u"WINDOWS-1252"_s, u"-t"_s, u"UTF-8"_s, Dir.filePath(u"out.txt"_s)});
  iconv.waitForFinished(30000);
  // iconv accepts every byte as Windows-1252.
  EXPECT_EQ(iconv.exitCode(), 0);
  EXPECT_EQ(PythonCsv(u"cp1252"_s), u"3 [26]"_s);
}

// With no recipients, only the heading line is written. It starts with the quoted Id column and
// has the same 26 columns.
TEST_F(RecipientExport, AnEmptyListGivesTheHeadingAlone) {
  const QByteArray bytes = Export();
  EXPECT_EQ(bytes.count("\r\n"), 1);
  EXPECT_TRUE(bytes.startsWith("\"Id\","));
  EXPECT_EQ(PythonCsv(u"cp1252"_s), u"1 [26]"_s);
}

// "Łukasz" cannot be written in Windows-1252, so the file is UTF-8 with a byte order mark. Python
// reads it with utf-8-sig.
TEST_F(RecipientExport, ATextOutsideWindowsGivesUtf8WithAByteOrderMark) {
  Add(G1, u"Łukasz"_s);
  const QByteArray bytes = Export();
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(bytes.contains(u"\"Łukasz\""_s.toUtf8()));
  EXPECT_EQ(PythonCsv(u"utf-8-sig"_s), u"2 [26]"_s);
}

TEST_F(RecipientExport, AFileThatCannotBeWrittenShowsWhy) {
  Add(G1, u"Meier"_s);
  MakeFrame();
  Frame->SetSelectedGroupname(u"Kunden"_s);
  Frame->LoadTree();
  // The target lies in a folder that does not exist, so opening it fails with ENOENT.
  const QString target = Dir.filePath(u"missing/out.txt"_s);
  Frame->OnExportFileName = [&](const QString &) { return target; };
  QStringList shown;
  MsgBoxHook = [&](int flags, const QString &text) {
    // The bits of flags under 0xF0 must equal MB_ICONERROR. Answering IDOK lets the export go on.
    EXPECT_EQ(flags & 0xF0, MB_ICONERROR);
    shown << text;
    return IDOK;
  };
  Frame->acExport->trigger();
  // Clears the hook right after the trigger, because the lambda refers to locals of this test.
  MsgBoxHook = nullptr;
  ASSERT_EQ(shown.size(), 1);
  // The missing folder on the way, in the interface language.
  EXPECT_EQ(shown[0], FileErrorText(target, ENOENT));
  EXPECT_FALSE(QFile::exists(target));
}

}  // namespace
