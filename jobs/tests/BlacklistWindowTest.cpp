// The exclusion list window, offscreen: the buttons of each work state, new,
// change, delete and cancel on the table, an overlong entry refused with the
// typed text kept, the status window from 101 lines on, export then import
// through the window, and the recipient list opening it.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>

#include "core/db/TableProviders.h"
#include "foundation/AnsiText.h"
#include "foundation/Language.h"
#include "foundation/Status.h"
#include "foundation/lists/StringTree.h"
#include "jobs/BlacklistFile.h"
#include "jobs/fmBlacklist.h"
#include "jobs/fmeEmpfaenger.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

namespace {

// A status window that records how it was set up and its steps.
class TFakeStatus final : public IStatus {
 public:
  void SetTitle(const QString &t) override { Title = t; }
  void SetMessage(const QString &m) override { Message = m; }
  void InitProgress(int, int max) override { Max = max; }
  // Only whether the window can be aborted is kept; the handler is dropped.
  void InitAbort(bool abortable, TStatusAbortHandler) override { Abortable = abortable; }
  void IncProgress(int step) override { Steps += step; }
  void SetProgress(int) override {}
  // Never reports an abort, so an import through this window always runs to its end.
  bool Aborted() override { return false; }
  void SetLanguage(int) override {}
  void SetTopMost() override {}
  void Show() override {}
  void Close() override {}
  // Only flags the call instead of deleting, so the test can read the fields afterwards; the test
  // deletes the object itself.
  void Free() override { Freed = true; }
  int Steps = 0, Max = 0;
  bool Abortable = false, Freed = false;
  QString Title, Message;
};

TEST(BlacklistButtons, FollowTheWorkState) {
  struct Case {
    TWorkState state;
    bool focused;
    TBlacklistButtons expected;
  };
  const Case cases[] = {
      {ws_Browse, false, {true, false, false, false, false}},
      {ws_Browse, true, {true, true, true, false, false}},
      {ws_Insert, true, {false, false, false, true, true}},
      {ws_Edit, false, {false, false, false, true, true}},
  };
  for (const Case &c : cases) {
    // The trace value encodes the case, e.g. ws_Browse with focus as state*10+1.
    SCOPED_TRACE(int(c.state) * 10 + int(c.focused));
    EXPECT_EQ(BlacklistButtons(c.state, c.focused), c.expected);
  }
}

// Browsing with no current record (-1) turns typing into a new entry; with a record, into a change
// of it. Insert and edit stay as they are.
TEST(BlacklistButtons, TypingWhileBrowsingStartsANewOrAChangedEntry) {
  struct Case {
    TWorkState state;
    std::int32_t recId;
    TWorkState expected;
  };
  const Case cases[] = {{ws_Browse, -1, ws_Insert},
                        {ws_Browse, 7, ws_Edit},
                        {ws_Insert, 7, ws_Insert},
                        {ws_Edit, -1, ws_Edit}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.state) * 100 + c.recId);
    EXPECT_EQ(StateAfterTyping(c.state, c.recId), c.expected);
  }
}

class BlacklistWindow : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    ASSERT_TRUE(Dir.isValid());
    // The texts checked below, such as "Zeile 2" and "Importiere %1 Sperreinträge", are the German
    // ones.
    Ini->SetSprache(kLangGerman);
  }
  void TearDown() override {
    // The form goes first, while the connection and ini it was given still exist; StatusFactory is
    // cleared so a later test does not call a factory that refers to a finished test's locals.
    Form.reset();
    StatusFactory = nullptr;
    MainDataFixture::TearDown();
  }
  void MakeForm(const QString &newEntry = {}) {
    Form = std::make_unique<TfrmBlacklist>(nullptr, Ini, &MainData->QZPConnection(), newEntry);
    Form->show();
  }
  std::int32_t Add(const QString &entry, const QString &reason) {
    TBlacklistProvider p(MainData->QZPConnection());
    EXPECT_TRUE(p.InsertNew(entry, reason));
    return p.RecId();
  }
  // The table's rows as "entry;reason", sorted.
  QStringList Rows() {
    TBlacklistProvider p(MainData->QZPConnection());
    QStringList out;
    if (p.SelectRecords(u"*"_s))
      for (p.First(); !p.Eof(); p.Next()) out << p.RecSperrNummer() + u';' + p.RecSperrGrund();
    // Sorted so the comparison does not depend on record ids or read order.
    out.sort();
    return out;
  }
  QString WriteFile(const QString &name, const QByteArray &bytes) {
    const QString path = Dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  QTemporaryDir Dir;
  std::unique_ptr<TfrmBlacklist> Form;
};

TEST_F(BlacklistWindow, APrefilledEntryClosedWithCloseStoresNothing) {
  MakeForm(u"0221 4711"_s);
  // A prefilled entry opens the window in insert state with save enabled and new disabled.
  EXPECT_EQ(Form->WorkState(), ws_Insert);
  EXPECT_EQ(Form->edEntry->text(), u"0221 4711"_s);
  EXPECT_TRUE(Form->btnEditSave->isEnabled());
  EXPECT_FALSE(Form->btnEditNew->isEnabled());
  Form->btnCancel->click();
  EXPECT_FALSE(Form->isVisible());
  // The prefilled entry was never saved, so the table stays empty.
  EXPECT_TRUE(Rows().isEmpty());
}

TEST_F(BlacklistWindow, NewChangeAndDeleteReachTheTable) {
  const std::int32_t kept = Add(u"0800"_s, u"Hotline"_s);
  MakeForm();
  EXPECT_EQ(Form->WorkState(), ws_Browse);
  EXPECT_EQ(Form->ListIds(), std::vector<std::int32_t>{kept});
  // Column 1 shows the entry, column 2 the reason.
  EXPECT_EQ(Form->CellText(Form->vstBlacklist->GetFirst(), 1), u"0800"_s);
  EXPECT_EQ(Form->CellText(Form->vstBlacklist->GetFirst(), 2), u"Hotline"_s);

  // New, typed, saved.
  Form->btnEditNew->click();
  EXPECT_EQ(Form->WorkState(), ws_Insert);
  Form->edEntry->setText(u"+4930"_s);
  Form->edReason->setText(u"Berlin"_s);
  Form->btnEditSave->click();
  EXPECT_EQ(Form->WorkState(), ws_Browse);
  EXPECT_EQ(Rows(), (QStringList{u"+4930;Berlin"_s, u"0800;Hotline"_s}));
  // After saving, the window stands on the new record.
  const std::int32_t added = Form->RecId();
  EXPECT_NE(added, kept);
  EXPECT_EQ(Form->ListIds().size(), 2u);

  // Selecting shows the entry; typing turns browsing into a change.
  ASSERT_TRUE(Form->SelectId(kept));
  EXPECT_EQ(Form->RecId(), kept);
  EXPECT_EQ(Form->edEntry->text(), u"0800"_s);
  EXPECT_TRUE(Form->btnEditEdit->isEnabled());
  Form->edReason->setFocus();
  Form->edReason->selectAll();
  // Real key clicks into the focused field while browsing are what switch the state to edit.
  QTest::keyClicks(Form->edReason, u"Service"_s);
  EXPECT_EQ(Form->WorkState(), ws_Edit);
  // Enter in the reason field saves.
  QTest::keyClick(Form->edReason, Qt::Key_Return);
  EXPECT_EQ(Form->WorkState(), ws_Browse);
  EXPECT_EQ(Rows(), (QStringList{u"+4930;Berlin"_s, u"0800;Service"_s}));

  // Cancel drops the change and keeps the table.
  Form->btnEditEdit->click();
  Form->edEntry->setText(u"0900"_s);
  Form->btnEditCancel->click();
  EXPECT_EQ(Form->WorkState(), ws_Browse);
  EXPECT_EQ(Rows(), (QStringList{u"+4930;Berlin"_s, u"0800;Service"_s}));

  // Deleting asks nothing: the selected entry is gone at once.
  ASSERT_TRUE(Form->SelectId(added));
  Form->btnEditDelete->click();
  // No message box was shown, i.e. nothing asked for confirmation.
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_EQ(Rows(), QStringList{u"0800;Service"_s});
  EXPECT_EQ(Form->ListIds(), std::vector<std::int32_t>{kept});
}

TEST_F(BlacklistWindow, AnEmptyEntrySavesNothingAndEscCancels) {
  MakeForm();
  Form->btnEditNew->click();
  Form->edReason->setText(u"ohne Sperre"_s);
  // An empty entry with a reason stores no row, yet the window goes back to browsing.
  Form->btnEditSave->click();
  EXPECT_EQ(Form->WorkState(), ws_Browse);
  EXPECT_TRUE(Rows().isEmpty());

  Form->btnEditNew->click();
  Form->edEntry->setFocus();
  // Escape in an edit field only cancels the editing; a second Escape, in the list, closes the
  // window.
  QTest::keyClick(Form->edEntry, Qt::Key_Escape);
  EXPECT_EQ(Form->WorkState(), ws_Browse);
  EXPECT_TRUE(Form->isVisible());
  QTest::keyClick(Form->vstBlacklist, Qt::Key_Escape);
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(BlacklistWindow, AnOverlongEntryOrReasonIsRefusedAndTheTextStays) {
  struct Case {
    int entryLength, reasonLength;
    bool stored;
  };
  // The limits are 100 characters for the entry and 40 for the reason; one more in either gives a
  // box, keeps the insert state and leaves both typed texts in place.
  const Case cases[] = {{100, 40, true}, {101, 0, false}, {5, 41, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entryLength * 1000 + c.reasonLength);
    // Empties the table, which holds for every row with a positive id.
    TBlacklistProvider(MainData->QZPConnection()).DeleteRecords(u"BlId > 0"_s);
    Boxes.clear();
    MakeForm();
    Form->btnEditNew->click();
    const QString entry(c.entryLength, u'1');
    const QString reason(c.reasonLength, u'x');
    Form->edEntry->setText(entry);
    Form->edReason->setText(reason);
    Form->btnEditSave->click();
    EXPECT_EQ(Rows().size(), c.stored ? 1 : 0);
    EXPECT_EQ(Boxes.size(), c.stored ? 0 : 1);
    EXPECT_EQ(Form->WorkState(), c.stored ? ws_Browse : ws_Insert);
    EXPECT_EQ(Form->edEntry->text(), entry);
    EXPECT_EQ(Form->edReason->text(), reason);
  }
}

TEST_F(BlacklistWindow, TheStatusWindowShowsFromOneHundredAndOneLines) {
  struct Case {
    int lines;
    bool window;
  };
  // A file of 100 lines is imported without a status window; 101 lines bring one up.
  const Case cases[] = {{100, false}, {101, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    TBlacklistProvider(MainData->QZPConnection()).DeleteRecords(u"BlId > 0"_s);
    QByteArray text;
    for (int i = 0; i < c.lines; ++i) text += "0221 " + QByteArray::number(i) + ";Grund\r\n";
    const QString path = WriteFile(u"lines.txt"_s, text);
    TFakeStatus *made = nullptr;
    StatusFactory = [&]() -> IStatus * { return made = new TFakeStatus; };
    MakeForm();
    // Returns the test file in place of the file dialog.
    Form->OnImportFileName = [&](const QString &) { return path; };
    Form->mbImport->click();
    EXPECT_EQ(made != nullptr, c.window);
    if (made) {
      EXPECT_TRUE(made->Abortable);
      // The range ends one below the line count, yet one step is counted per line: 101 lines give
      // Max 100 and 101 steps.
      EXPECT_EQ(made->Max, c.lines - 1);
      EXPECT_EQ(made->Message, u"Importiere %1 Sperreinträge"_s.arg(c.lines));
      EXPECT_EQ(made->Steps, c.lines);
      EXPECT_TRUE(made->Freed);
      delete made;
    }
    EXPECT_EQ(Rows().size(), qsizetype(c.lines));
    EXPECT_EQ(Form->ListIds().size(), size_t(c.lines));
    StatusFactory = nullptr;
  }
}

TEST_F(BlacklistWindow, ARefusedLineStopsTheImportNamingItAndKeepsTheLinesBefore) {
  const QByteArray text = "1;a\r\n" + QByteArray(101, '2') + ";b\r\n3;c\r\n";
  const QString path = WriteFile(u"long.txt"_s, text);
  MakeForm();
  Form->OnImportFileName = [&](const QString &) { return path; };
  Form->mbImport->click();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_TRUE(Boxes[0].Text.contains(u"Zeile 2"_s)) << Boxes[0].Text.toStdString();
  EXPECT_EQ(Rows(), QStringList{u"1;a"_s});
}

TEST_F(BlacklistWindow, ExportThenImportGivesTheSameTable) {
  struct Case {
    const char *name;
    QList<std::pair<QString, QString>> rows;
    QByteArray head;  // how the file starts
  };
  const Case cases[] = {
      {"windows", {{u"0221 4711"_s, u"Müller"_s}, {u"@spam.de"_s, u"Werbung"_s}}, "0221"},
      {"utf8", {{u"+48 22"_s, u"Łódź"_s}, {u"0800"_s, u""_s}}, "\xEF\xBB\xBF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TBlacklistProvider(MainData->QZPConnection()).DeleteRecords(u"BlId > 0"_s);
    QStringList expected;
    for (const auto &[entry, reason] : c.rows) {
      Add(entry, reason);
      expected << entry + u';' + reason;
    }
    expected.sort();
    const QString path = Dir.filePath(QLatin1String(c.name) + u".txt"_s);
    MakeForm();
    Form->OnExportFileName = [&](const QString &) { return path; };
    Form->mbExport->click();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith(c.head));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // The table is emptied so that only the import can bring the rows back.
    TBlacklistProvider(MainData->QZPConnection()).DeleteRecords(u"BlId > 0"_s);
    Form->OnImportFileName = [&](const QString &) { return path; };
    Form->mbImport->click();
    EXPECT_EQ(Rows(), expected);
    EXPECT_TRUE(Boxes.isEmpty());
  }
}

TEST_F(BlacklistWindow, AFileThatCannotBeReadIsReportedAndChangesNothing) {
  Add(u"0800"_s, u"Hotline"_s);
  MakeForm();
  // The file does not exist: one box names it and the existing row stays.
  Form->OnImportFileName = [&](const QString &) { return Dir.filePath(u"missing.txt"_s); };
  Form->mbImport->click();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_TRUE(Boxes[0].Text.contains(u"missing.txt"_s));
  EXPECT_EQ(Rows(), QStringList{u"0800;Hotline"_s});
}

TEST_F(BlacklistWindow, TheRecipientListOpensItEmptyOrWithTheFaxNumber) {
  TEmpfaengerProvider e(MainData->QZPConnection());
  TEmpfaengerProvider::TTexts t;
  // Index 1 holds the number the exclusion window should open with; index 6 a name.
  t[1] = u"0221 4711"_s;
  t[6] = u"Müller"_s;
  ASSERT_TRUE(e.Insert(0, t));
  TFrameEmpfaenger frame(nullptr, Ini);
  frame.Initialize(&MainData->QZPConnection());
  frame.LoadTree();
  QStringList opened;
  frame.OnShowBlacklist = [&](const QString &entry) { opened << entry; };
  // With nothing selected, only the plain exclusion action is enabled; triggering it opens the
  // window with an empty entry.
  EXPECT_TRUE(frame.acBlacklist->isEnabled());
  EXPECT_FALSE(frame.acBlockAddress->isEnabled());
  frame.acBlacklist->trigger();
  frame.vstStringTree->SetSelected(frame.vstStringTree->GetFirst(), true);
  ASSERT_TRUE(frame.acBlockAddress->isEnabled());
  // Once the recipient is selected, blocking its address opens the window with its number, the
  // second string recorded.
  frame.acBlockAddress->trigger();
  EXPECT_EQ(opened, (QStringList{QString(), u"0221 4711"_s}));
}

}  // namespace
