// The new-job wizard, offscreen, with a small document page of the tests:
// step markers, Next and Back, Esc, the close questions and the clean-up,
// the job identifier and sending again.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/db/TableProviders.h"
#include "foundation/ClientJobId.h"
#include "foundation/forms/VelmoraScaledForm.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmQZPOffice.h"
#include "jobs/fmeAuftraege.h"
#include "jobs/fmeEmpfaenger.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Writes a single byte. A failing ASSERT here returns only from this helper; the calling test
// keeps running.
void WriteFile(const QString &path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

class NewJob : public jobstest::MainDataFixture {
 protected:
  // Opens the database, switches to German and creates the job and journal folders before any
  // wizard exists. It then registers a page factory for the five page ids. Each page's Check
  // counts into Checks and returns CheckPasses, Reload counts Reloads, and SaveJobForLater counts
  // Saved and returns true. The lambdas capture this, so every count belongs to the running test.
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    QDir().mkpath(Ini->GetAufVerz());
    QDir().mkpath(Ini->GetProtVerz());
    // A small document page for every kind: its check passes while
    // CheckPasses holds and counts its calls.
    for (int page : {int(tsFaxbox), int(tsSMS), int(tsMail), int(tsEmpfaenger), int(tsStart)}) {
      RegisterNewJobPage(page, [this, page](TfrmNewJob &) {
        TNewJobPage p;
        p.Sheet = new QLabel(u"page %1"_s.arg(page));
        p.Check = [this] {
          ++Checks;
          return CheckPasses;
        };
        p.Reload = [this] { ++Reloads; };
        p.SaveJobForLater = [this] {
          ++Saved;
          return true;
        };
        return p;
      });
    }
  }
  // Unregisters every page slot from 0 to kNewJobPageCount - 1, including slots a test replaced,
  // and clears ShowRecipientsHook, so no factory or hook reaches the next test.
  void TearDown() override {
    for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
    ShowRecipientsHook = nullptr;
    MainDataFixture::TearDown();
  }
  // Clock is replaced only after construction. Later calls that read it, such as NewClientJobId,
  // see the fixed time.
  std::unique_ptr<TfrmNewJob> Make(int kind, const QString &id = {}) {
    auto w = std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), kind, id);
    w->Clock = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5)); };
    w->show();
    return w;
  }
  QString Job(const QString &name) const { return Ini->GetAufVerz() + u'/' + name; }

  int Checks = 0, Reloads = 0, Saved = 0;
  bool CheckPasses = true;
};

TEST_F(NewJob, StepMarkersPerKind) {
  struct Case {
    int kind;
    int steps;
    QList<int> pages;
    QString label;
  };
  // Fax walks five pages, and SMS and eMail walk four each; all three end on pages 4, 5 and 6.
  const Case cases[] = {{0, 5, {0, 1, 4, 5, 6}, u"Fax"_s},
                        {1, 4, {2, 4, 5, 6}, u"SMS"_s},
                        {2, 4, {3, 4, 5, 6}, u"eMail"_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    auto w = Make(c.kind);
    EXPECT_EQ(w->FStepList, c.pages);
    EXPECT_EQ(w->lblJobArt->text(), c.label);
    // Markers beyond the kind's step count are hidden: index 3 only for four or more steps, index
    // 4 only for five.
    EXPECT_EQ(w->stStep[3]->isVisibleTo(w.get()), c.steps > 3);
    EXPECT_EQ(w->stStep[4]->isVisibleTo(w.get()), c.steps > 4);
    EXPECT_EQ(w->shStep[4]->isVisibleTo(w.get()), c.steps > 4);
    EXPECT_EQ(w->stStep[0]->text(), u"1. Schritt"_s);
    EXPECT_TRUE(w->stStep[0]->font().bold());
    // Red marks the current step and grey the steps still ahead.
    EXPECT_EQ(w->shStep[0]->property("penColor").value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(w->shStep[1]->property("penColor").value<QColor>(), QColor(160, 160, 164));
    EXPECT_FALSE(w->btnZurueck->isEnabled());
    EXPECT_TRUE(w->btnWeiter->isEnabled());
    EXPECT_EQ(w->FaxTitel, u"07030905"_s);
    EXPECT_FALSE(w->mbPreview->isEnabled());
    // steps - 1 successful NextStep calls reach the last step, where Next is disabled and the
    // first marker has turned green.
    for (int i = 1; i < c.steps; ++i) EXPECT_TRUE(w->NextStep());
    EXPECT_FALSE(w->btnWeiter->isEnabled());
    EXPECT_EQ(w->shStep[0]->property("penColor").value<QColor>(), QColor(0, 128, 0));
    w->PrevStep();
    EXPECT_EQ(w->shStep[c.steps - 1]->property("penColor").value<QColor>(), QColor(160, 160, 164));
    // Each wizard is ended with mrOk before its unique_ptr goes out of scope.
    w->SetModalResult(mrOk);
  }
}

// A failing page check keeps the wizard on step 0 after exactly one Check call.
TEST_F(NewJob, NextStaysOnAFailingCheckAndBackChecksNothing) {
  auto w = Make(1);
  CheckPasses = false;
  EXPECT_FALSE(w->NextStep());
  EXPECT_EQ(w->AktStep, 0);
  EXPECT_EQ(Checks, 1);
  CheckPasses = true;
  EXPECT_TRUE(w->NextStep());  // SMS page
  CheckPasses = false;
  // On the recipients page, the failing check also produces one message box with the recipients
  // text and flags 48.
  EXPECT_FALSE(w->NextStep());  // recipients: the frame's message
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 48);
  EXPECT_EQ(Boxes[0].Text, u"Ohne Empfänger läßt sich kein Auftrag einrichten!"_s);
  EXPECT_EQ(w->CurrentPage(), int(tsEmpfaenger));
  // Back runs no Check at all: the counter is unchanged and the markers fall back to red for step
  // 0 and grey for step 1.
  const int before = Checks;
  w->PrevStep();
  EXPECT_EQ(Checks, before);
  EXPECT_EQ(w->AktStep, 0);
  EXPECT_EQ(w->shStep[0]->property("penColor").value<QColor>(), QColor(255, 0, 0));
  EXPECT_EQ(w->shStep[1]->property("penColor").value<QColor>(), QColor(160, 160, 164));
  w->SetModalResult(mrOk);
}

// Esc on step two goes back with no question. On step one it asks, and only IDYES hides the wizard
// with mrCancel.
TEST_F(NewJob, EscGoesBackOnStepTwoAndAsksOnStepOne) {
  auto w = Make(2);
  ASSERT_TRUE(w->NextStep());
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_EQ(w->AktStep, 0);
  EXPECT_TRUE(Boxes.isEmpty());
  Answer = IDNO;
  QTest::keyClick(w.get(), Qt::Key_Escape);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 36);
  EXPECT_TRUE(w->isVisible());
  Answer = IDYES;
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->ModalResult(), mrCancel);
}

TEST_F(NewJob, CloseQuestionsWithEveryAnswer) {
  struct Case {
    bool lastStep;
    int answer;
    bool stays;
    int result;
    int saved;
  };
  // On the last step the question has flags 35: IDYES saves for later and ends with mrOk, IDNO
  // ends with mrCancel, IDCANCEL keeps the wizard open. Earlier the flags are 36: IDYES cancels
  // and IDNO keeps it open.
  const Case cases[] = {{true, IDYES, false, mrOk, 1},
                        {true, IDNO, false, mrCancel, 0},
                        {true, IDCANCEL, true, 0, 0},
                        {false, IDYES, false, mrCancel, 0},
                        {false, IDNO, true, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(u"%1 %2"_s.arg(c.lastStep).arg(c.answer).toStdString());
    Boxes.clear();
    Saved = 0;
    auto w = Make(1);
    // NextStep returns false once no step is left, so the empty loop stops on the last step.
    if (c.lastStep)
      while (w->NextStep()) {
      }
    Answer = c.answer;
    w->close();
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, c.lastStep ? 35 : 36);
    EXPECT_EQ(w->isVisible(), c.stays);
    if (!c.stays) {
      EXPECT_EQ(w->ModalResult(), c.result);
    }
    EXPECT_EQ(Saved, c.saved);
    // A wizard that stayed open is ended here so it does not outlive its case.
    if (c.stays) w->SetModalResult(mrOk);
  }
}

TEST_F(NewJob, ClosingCleansUpTheJobFiles) {
  struct Case {
    int result;
    QStringList left;
  };
  // mrOk keeps J1's .tif, .dat and .job and drops .zip; mrAbort and mrCancel drop all four.
  const Case cases[] = {{mrOk, {u".tif"_s, u".dat"_s, u".job"_s}}, {mrAbort, {}}, {mrCancel, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    Answer = IDYES;
    auto w = Make(0, u"J1"_s);
    for (const char *ext : {".tif", ".dat", ".job", ".zip"})
      WriteFile(Job(u"J1"_s + QLatin1String(ext)));
    // J10.tif shares the J1 prefix and must survive every case.
    WriteFile(Job(u"J10.tif"_s));  // another job, same beginning
    const QString temp = w->JobTempDir();
    ASSERT_TRUE(QFileInfo(temp).isDir());
    // Masking with 0x7777 keeps Qt's owner, user, group and other bits. Expecting only owner and
    // user bits means group and others have no access to the temp folder.
    EXPECT_EQ(QFile::permissions(temp) & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                     QFileDevice::WriteUser | QFileDevice::ExeUser);
    WriteFile(temp + u"/MailBody.htm"_s);
    w->SetModalResult(c.result);
    QStringList left = QDir(Ini->GetAufVerz()).entryList({u"J1.*"_s}, QDir::Files);
    // mid(2) strips the J1 prefix, so "J1.tif" becomes ".tif".
    for (QString &name : left) name = name.mid(2);
    QStringList expected = c.left;
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(QFile::exists(Job(u"J10.tif"_s)));
    EXPECT_FALSE(QFileInfo::exists(temp));
    // Empties the job folder so the next case starts from nothing.
    for (const QString &name : QDir(Ini->GetAufVerz()).entryList(QDir::Files))
      QFile::remove(Job(name));
  }
}

TEST_F(NewJob, IdentifierSkipsEveryKindOfUse) {
  const QDateTime now(QDate(2026, 12, 31), QTime(23, 59));
  struct Case {
    const char *name;
    QString file;  // made in the job or journal folder
    bool jobRow;
    QString expected;
  };
  // A free identifier is the clock's own. A document in the job folder, a journal file or a job
  // row each force the next minute's identifier, which at this clock wraps to 01010000.
  const Case cases[] = {
      {"free", {}, false, u"31122359"_s},
      {"document present", u"job:31122359.tif"_s, false, u"01010000"_s},
      {"only the journal", u"prot:31122359.spr"_s, false, u"01010000"_s},
      {"only a job row", {}, true, u"01010000"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TAuftragProvider jobs(MainData->QZPConnection());
    // The job table and both folders are emptied so each case sees only its own kind of use.
    jobs.DeleteRecords(u"1 = 1"_s);
    for (const QString &folder : {Ini->GetAufVerz(), Ini->GetProtVerz()})
      for (const QString &name : QDir(folder).entryList(QDir::Files))
        QFile::remove(folder + u'/' + name);
    if (c.file.startsWith(u"job:"_s)) WriteFile(Job(c.file.mid(4)));
    if (c.file.startsWith(u"prot:"_s)) WriteFile(Ini->GetProtVerz() + u'/' + c.file.mid(5));
    if (c.jobRow) jobs.Insert(u"77"_s, u"31122359"_s, now, u"x"_s, now, 1, 1, 1, 1, 0, 0);
    auto w = Make(0);
    w->Clock = [now] { return now; };
    EXPECT_EQ(w->NewClientJobId(), c.expected);
    w->SetModalResult(mrOk);
  }
}

// Clicking recipient administration from pages after the recipients runs ShowRecipientsHook with
// kind 0 and no group. The wizard then returns to the recipients page with marker index 2 red. Two
// targets give two hook calls and two Reloads.
TEST_F(NewJob, RecipientAdministrationReturnsToTheRecipientsPage) {
  int shown = 0;
  ShowRecipientsHook = [&](TQZIniFile *, int kind, const QString &group) {
    ++shown;
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(group.isEmpty());
    return mrCancel;
  };
  for (int target : {int(tsSendeTermin), int(tsStart)}) {
    SCOPED_TRACE(target);
    auto w = Make(0);
    while (w->CurrentPage() != target) ASSERT_TRUE(w->NextStep());
    w->mbEmpfaenger->click();
    EXPECT_EQ(w->CurrentPage(), int(tsEmpfaenger));
    EXPECT_EQ(w->shStep[2]->property("penColor").value<QColor>(), QColor(255, 0, 0));
    w->SetModalResult(mrOk);
  }
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(Reloads, 2);
}

TEST_F(NewJob, ClosingOneWizardLeavesAnothersFiles) {
  // The second wizard runs in another process: this test program on the
  // helper below, which keeps its wizard open until it reads a line.
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(u"MEROWIN_WIZARD_CHILD"_s, u"1"_s);
  env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {u"--gtest_filter=NewJobChild.HoldsAWizardOpen"_s});
  ASSERT_TRUE(child.waitForStarted());
  QString theirs;
  // Reads child lines until one starts with "TEMP " or the child stops; every other line is
  // ignored.
  while (theirs.isEmpty() && child.state() == QProcess::Running) {
    child.waitForReadyRead(60000);
    while (child.canReadLine()) {
      const QString line = QString::fromUtf8(child.readLine()).trimmed();
      if (line.startsWith(u"TEMP "_s)) theirs = line.mid(5);
    }
  }
  ASSERT_FALSE(theirs.isEmpty());
  ASSERT_TRUE(QFile::exists(theirs + u"/MailBody.htm"_s));

  // This wizard creates its own .eml and mail body; closing with IDYES must remove only its own
  // temp folder.
  auto w = Make(2);
  WriteFile(Job(w->FaxTitel + u".eml"_s));
  WriteFile(w->JobTempDir() + u"/MailBody.htm"_s);
  const QString mine = w->JobTempDir();
  EXPECT_NE(mine, theirs);
  Answer = IDYES;
  w->close();
  EXPECT_FALSE(QFileInfo::exists(mine));
  EXPECT_TRUE(QFile::exists(theirs + u"/MailBody.htm"_s));

  // The newline releases the child's getline, so the child closes its wizard; after it exits, its
  // temp folder must be gone too.
  child.write("\n");
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(theirs));
}

TEST_F(NewJob, SendAgainTwiceInAMinuteLeavesTheSourceIntact) {
  const QDateTime now(QDate(2026, 5, 4), QTime(10, 0));
  const QString source = u"04051000"_s;
  for (const char *ext : {".tif", ".dat", ".job", ".zip"})
    WriteFile(Job(source + QLatin1String(ext)));
  QStringList ids;
  std::vector<std::unique_ptr<TfrmNewJob>> wizards;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Each call copies only .tif and .dat of the source to a free identifier. Two calls at the
    // same minute give 04051001, then 04051002.
    const QString id = CopyJobForSendAgain(Ini->GetAufVerz(), Ini->GetProtVerz(), source, now);
    ASSERT_FALSE(id.isEmpty());
    ids << id;
    EXPECT_TRUE(QFile::exists(Job(id + u".tif"_s)));
    EXPECT_TRUE(QFile::exists(Job(id + u".dat"_s)));
    EXPECT_FALSE(QFile::exists(Job(id + u".job"_s)));
    EXPECT_FALSE(QFile::exists(Job(id + u".zip"_s)));
    wizards.push_back(Make(0, id));
    EXPECT_EQ(wizards.back()->FaxTitel, id);
  }
  EXPECT_EQ(ids, (QStringList{u"04051001"_s, u"04051002"_s}));
  Answer = IDYES;
  // Closing both copies removes every file of both new identifiers and leaves all four source
  // files.
  for (auto &w : wizards) w->close();
  for (const char *ext : {".tif", ".dat", ".job", ".zip"})
    EXPECT_TRUE(QFile::exists(Job(source + QLatin1String(ext))));
  for (const QString &id : ids)
    EXPECT_TRUE(QDir(Ini->GetAufVerz()).entryList({id + u".*"_s}).isEmpty());
}

// With the fax and mail pages unregistered, only the SMS button stays enabled. The click reports
// kind 1 with an empty identifier, and NewJobClick(0) reports nothing.
TEST_F(NewJob, MainWindowButtonsFollowTheDocumentPages) {
  RegisterNewJobPage(tsFaxbox, {});
  RegisterNewJobPage(tsMail, {});
  TfrmQZPOffice office(nullptr, *MainData, {});
  EXPECT_FALSE(office.mbFaxVersand->isEnabled());
  EXPECT_TRUE(office.mbSMSVersand->isEnabled());
  EXPECT_FALSE(office.mbeMailVersand->isEnabled());
  QStringList shown;
  office.OnShowNewJob = [&](int kind, const QString &id) { shown << u"%1 %2"_s.arg(kind).arg(id); };
  office.mbSMSVersand->click();
  office.NewJobClick(0);  // no page: nothing opens
  EXPECT_EQ(shown, QStringList{u"1 "_s});
}

TEST_F(NewJob, SendAgainFromTheJobListOpensAFreshIdentifier) {
  const QString source = u"04051000"_s;
  for (const char *ext : {".tif", ".dat", ".job"}) WriteFile(Job(source + QLatin1String(ext)));
  TAuftragProvider rows(MainData->QZPConnection());
  const QDateTime t(QDate(2026, 5, 4), QTime(10, 0));
  // One job row with the source's identifier, so the tree has a node for which Send again is
  // enabled.
  ASSERT_TRUE(rows.Insert(u"12"_s, source, t, u"R"_s, t, 1, 5, 1, 3, 0, 0));
  TFrameAuftraege frame(nullptr, Ini);
  frame.Initialize(&MainData->QZPConnection());
  frame.LoadTree();
  TTreeNode *node = frame.vstStringTree->GetFirst();
  ASSERT_NE(node, nullptr);
  frame.vstStringTree->SetFocusedNode(node);
  frame.vstStringTree->SetSelected(node, true);
  frame.UpdateActions(node);
  EXPECT_TRUE(frame.acSendAgain->isEnabled());
  QStringList ids;
  frame.OnShowNewJob = [&](int kind, const QString &id) {
    EXPECT_EQ(kind, 0);
    ids << id;
  };
  // Each trigger must report kind 0 and a new identifier that is neither the source's nor the
  // other call's. The copies have .tif but not .job, and the source files stay.
  frame.acSendAgain->trigger();
  frame.vstStringTree->SetFocusedNode(frame.vstStringTree->GetFirst());
  frame.acSendAgain->trigger();
  ASSERT_EQ(ids.size(), 2);
  EXPECT_NE(ids[0], ids[1]);
  for (const QString &id : ids) {
    EXPECT_NE(id, source);
    EXPECT_TRUE(QFile::exists(Job(id + u".tif"_s)));
    EXPECT_FALSE(QFile::exists(Job(id + u".job"_s)));
  }
  for (const char *ext : {".tif", ".dat", ".job"})
    EXPECT_TRUE(QFile::exists(Job(source + QLatin1String(ext))));
}

TEST_F(NewJob, TheMainWindowsRecipientViewAndTheWindowFollowEachOther) {
  TGruppenProvider g(MainData->QZPConnection());
  ASSERT_TRUE(g.InsertNew(u"Kunden"_s));
  Ini->SetLastGroup(u"Kunden"_s);
  TfrmQZPOffice office(nullptr, *MainData, {});
  // The selection hook answers 2, which ViewMode must then report.
  office.OnShowRegSel = [](int) { return 2; };
  office.show();
  ASSERT_TRUE(office.mbEmpfaenger->isEnabled());
  office.mbEmpfaenger->click();
  EXPECT_EQ(office.ViewMode(), 2);
  EXPECT_TRUE(office.FFrameEmpfaenger->isVisible());
  EXPECT_FALSE(office.FFrameAuftraege->isVisible());
  EXPECT_EQ(office.FFrameEmpfaenger->SelectedGroupname(), u"Kunden"_s);
  // The group is new, so the recipient view starts with no rows.
  EXPECT_EQ(office.FFrameEmpfaenger->vstStringTree->RootNodeCount(), 0);

  // A recipient saved in the recipient window reaches the main view
  // through the notification every list follows.
  TfrmEmpf window(nullptr, Ini, &MainData->QZPConnection(), 1, u"Kunden"_s);
  // The edit hook inserts a recipient into the group with text field 6 set. Both the main window's
  // view and the window's own list must then reach one row, waited for with WaitUntil.
  window.FFrameEmpfaenger->OnEditRecipient = [&](std::int32_t, std::int32_t grpId, bool) {
    TEmpfaengerProvider p(MainData->QZPConnection());
    TEmpfaengerProvider::TTexts t;
    t[6] = u"Neu"_s;
    return p.Insert(grpId, t);
  };
  window.show();
  window.FFrameEmpfaenger->acNewAddress->trigger();
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return office.FFrameEmpfaenger->vstStringTree->RootNodeCount() == 1; }));
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return window.FFrameEmpfaenger->vstStringTree->RootNodeCount() == 1; }));
  window.close();
  office.close();
  // Closing both windows leaves the last group as Kunden.
  EXPECT_EQ(Ini->GetLastGroup(), u"Kunden"_s);
}

// The other process of ClosingOneWizardLeavesAnothersFiles.
class NewJobChild : public NewJob {
 protected:
  // Skips unless MEROWIN_WIZARD_CHILD is set, so in a normal run this test does nothing.
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("MEROWIN_WIZARD_CHILD")) GTEST_SKIP();
    NewJob::SetUp();
  }
};

TEST_F(NewJobChild, HoldsAWizardOpen) {
  auto w = Make(2);
  WriteFile(Job(w->FaxTitel + u".eml"_s));
  WriteFile(w->JobTempDir() + u"/MailBody.htm"_s);
  // The path is flushed at once so the parent can read it while this process blocks on standard
  // input.
  std::printf("TEMP %s\n", qPrintable(w->JobTempDir()));
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  Answer = IDYES;
  w->close();
  EXPECT_FALSE(w->isVisible());
}

}  // namespace
