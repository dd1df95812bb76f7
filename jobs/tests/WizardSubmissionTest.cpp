// The summary page hands the job over through the real client library to
// the provider stand-in: accepted, refused and answered Yes, No or Cancel,
// accepted but not recorded, and broken off after the job went out.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "core/db/TableProviders.h"
#include "core/tests/TransTestTools.h"
#include "foundation/JobParams.h"
#include "foundation/Language.h"
#include "foundation/Notification.h"
#include "jobs/JobSubmission.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmSendOptions.h"
#include "jobs/fmStartPage.h"
#include "jobs/fmeAuftraege.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::WaitUntil;

namespace {

// A fixed moment for every clock the wizard and the job list are given, so the send time and the
// summary do not depend on the day the test runs.
const QDateTime kSubmitNow(QDate(2026, 12, 14), QTime(9, 0));

// The stand-in's activated jobs: id -> job.
QJsonObject StandinJobs(int port) {
  QProcess curl;
  curl.start(u"curl"_s,
             {u"-sf"_s, u"--noproxy"_s, u"*"_s, u"http://127.0.0.1:%1/_control/jobs"_s.arg(port)});
  curl.waitForFinished(testsupport::kChildWaitMs);
  return QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
}

class WizardSubmission : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    // Kept before it is replaced, so TearDown can put the process environment back for later
    // tests.
    oldRedirect_ = qgetenv("MEROWIN_PROVIDER_LOOPBACK");
    ASSERT_TRUE(OpenDatabase());
    Standin = std::make_unique<servertest::TStandinServer>();
    ASSERT_GT(Standin->Port(), 0);
    qputenv("MEROWIN_PROVIDER_LOOPBACK",
            QByteArray("127.0.0.1:") + QByteArray::number(Standin->Port()));
    jobstest::UseStandinAccount(*Ini);
    Ini->SetSprache(kLangGerman);
    // Set with the stored language so that box texts come out in German, as the tests compare
    // them.
    CurrentLanguage = kLangGerman;
    QDir().mkpath(Ini->GetAufVerz());
    // The wizard finds its send-option and start pages only through these registrations; TearDown
    // clears every one of the kNewJobPageCount slots.
    RegisterSendOptionPages();
    RegisterStartPage();
    // Keeps the WParam of each notification message; the tests read it only after Settle has let
    // posted messages through.
    OnApplicationMessage = [this](const TWindowMessage &m) {
      if (m.Msg == NotificationMessage) Notifications << quint16(m.WParam);
    };
  }
  void TearDown() override {
    // Empty registrations, so no page of this test is left for the next.
    for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
    Standin.reset();
    qputenv("MEROWIN_PROVIDER_LOOPBACK", oldRedirect_);
    MainDataFixture::TearDown();
  }
  QString Folder() const { return Ini->GetAufVerz(); }
  bool Exists(const QString &id, const char *ext) const {
    return QFile::exists(QDir(Folder()).filePath(id + u'.' + QString::fromLatin1(ext)));
  }
  // An SMS job's document and recipient file.
  void WriteJobFiles(const QString &id) {
    QFile sms(QDir(Folder()).filePath(id + u".sms"_s));
    ASSERT_TRUE(sms.open(QIODevice::WriteOnly));
    sms.write("Hallo Welt");
    QFile dat(QDir(Folder()).filePath(id + u".dat"_s));
    ASSERT_TRUE(dat.open(QIODevice::WriteOnly));
    // The recipient file: a quoted header line, then one quoted mobile number, each ended by CRLF.
    dat.write("\"Mobil\"\r\n\"01701234567\"\r\n");
  }
  // A wizard on the summary of an SMS job, packed and ready to hand over.
  std::unique_ptr<TfrmNewJob> ReadyWizard(const QString &id) {
    WriteJobFiles(id);
    auto w = std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), 1, id);
    // Fixed before SetupSteps and GotoStep, so the send-time page sees kSubmitNow too.
    w->findChild<TfmeSendeTerminPage *>()->Clock = [] { return kSubmitNow; };
    w->SetupSteps();
    // One recipient, matching the one number in the .dat file.
    w->AnzE = w->AnzTotal = 1;
    auto *start = w->findChild<TfmeStartPage *>();
    // No pause between rows, and a fixed description in place of the question to the user.
    start->RowPauseMs = 0;
    start->Clock = [] { return kSubmitNow; };
    start->AskDescription = [](const QString &) { return u"Rundschreiben"_s; };
    // Reaching the summary packs the job; the two expectations check the button and the zip that
    // packing leaves.
    w->GotoStep(tsStart);
    EXPECT_TRUE(start->btnAuftragErteilen->isEnabled());
    EXPECT_TRUE(Exists(id, "zip"));
    // Cleared so each test counts only the boxes its hand-over shows.
    Boxes.clear();
    return w;
  }
  static TfmeStartPage *Start(TfrmNewJob &w) { return w.findChild<TfmeStartPage *>(); }
  // The job rows: number and status.
  QList<QPair<QString, int>> JobRows() {
    QList<QPair<QString, int>> rows;
    // Ordered by AuId, so rows come in the order they were written.
    QSqlQuery q(MainData->QZPConnection());
    EXPECT_TRUE(q.exec(u"SELECT AuJobNr, AuStatus FROM QZPAUFTRAG ORDER BY AuId"_s));
    while (q.next()) rows.append({q.value(0).toString(), q.value(1).toInt()});
    return rows;
  }
  int FirstRowId() {
    QSqlQuery q(MainData->QZPConnection());
    EXPECT_TRUE(q.exec(u"SELECT AuId FROM QZPAUFTRAG ORDER BY AuId"_s));
    // -1 when the table holds no row.
    return q.next() ? q.value(0).toInt() : -1;
  }
  // Sets the job of the row up again from the job list.
  void SetUpFromJobList(int recId) {
    TFrameAuftraege frame(nullptr, Ini);
    frame.SetClock([] { return kSubmitNow; });
    frame.Initialize(&MainData->QZPConnection());
    frame.LoadTree();
    TTreeNode *node = nullptr;
    // Walks every node of the loaded tree; the last one with that RecId is set up again through
    // DoEinrichten.
    for (TTreeNode *n = frame.vstStringTree->GetFirst(); n; n = frame.vstStringTree->GetNext(n))
      if (TVirtualStringTree::NodeData<TAuftragNodeData>(n).RecId == recId) node = n;
    ASSERT_NE(node, nullptr);
    frame.DoEinrichten(node);
  }
  // Runs the event loop for at least 20 ms, so messages posted during the hand-over are delivered
  // before Notifications is read.
  void Settle() {
    bool done = false;
    QTimer::singleShot(20, [&] { done = true; });
    WaitUntil([&] { return done; });
  }

  std::unique_ptr<servertest::TStandinServer> Standin;
  QList<quint16> Notifications;

 private:
  QByteArray oldRedirect_;
};

TEST_F(WizardSubmission, AnAcceptedJobStandsInTheListWithItsNumber) {
  auto w = ReadyWizard(u"S1412001"_s);
  Start(*w)->btnAuftragErteilen->click();
  EXPECT_EQ(w->result(), 1);
  EXPECT_EQ(JobRows(), (QList<QPair<QString, int>>{{u"1000"_s, 1}}));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONINFORMATION);
  EXPECT_EQ(Boxes[0].Text, u"Der Auftrag wurde eingerichtet."_s);
  Settle();
  EXPECT_TRUE(Notifications.contains(quint16(0x0001)));
  // Only the package goes.
  EXPECT_FALSE(Exists(u"S1412001"_s, "zip"));
  EXPECT_TRUE(Exists(u"S1412001"_s, "sms"));
  EXPECT_TRUE(Exists(u"S1412001"_s, "dat"));
  EXPECT_FALSE(Exists(u"S1412001"_s, "job"));
  const QJsonObject jobs = StandinJobs(Standin->Port());
  ASSERT_EQ(jobs.size(), 1);
  const QJsonObject job = jobs.value(u"1000"_s).toObject();
  EXPECT_TRUE(QJsonDocument(job).toJson().contains("JOBID=S1412001"))
      << QJsonDocument(job).toJson().toStdString();
}

TEST_F(WizardSubmission, ARefusalEndsAsTheUserAnswers) {
  struct Case {
    const char *name;
    int answer;
    int result;  // the wizard's modal result; 0: still open
    int rows;
    bool job, zip, documents;
  };
  const Case cases[] = {
      {"yes: kept for later", IDYES, 1, 1, true, false, true},
      {"no: thrown away", IDNO, 3, 0, false, false, false},
      {"cancel: back to the summary", IDCANCEL, 0, 0, false, true, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied each round, so the row count belongs to this case alone.
    QSqlQuery(MainData->QZPConnection()).exec(u"DELETE FROM QZPAUFTRAG"_s);
    // n counts 0, 1, 2, giving the ids S1412010, S1412011 and S1412012.
    const QString id = u"S14120%1"_s.arg(10 + n++);
    auto w = ReadyWizard(id);
    // Set after ReadyWizard, so packing is untouched and only the send is answered with 420.
    ASSERT_TRUE(Standin->Faults(R"({"JobSend": {"result": 420}})"));
    Answer = c.answer;
    Start(*w)->btnAuftragErteilen->click();
    EXPECT_EQ(w->result(), c.result);
    EXPECT_EQ(JobRows().size(), c.rows);
    if (c.rows == 1) {
      // A job kept for later stands with no server number and status 6.
      EXPECT_EQ(JobRows()[0], (QPair<QString, int>{QString(), 6}));
    }
    EXPECT_EQ(Exists(id, "job"), c.job);
    EXPECT_EQ(Exists(id, "zip"), c.zip);
    EXPECT_EQ(Exists(id, "sms"), c.documents);
    EXPECT_EQ(Exists(id, "dat"), c.documents);
    // The server's error, then the question.
    ASSERT_EQ(Boxes.size(), 2);
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
    EXPECT_EQ(Boxes[1].Flags, 35);
    // A wizard still open after Cancel must allow another try from the summary.
    if (c.result == 0) {
      EXPECT_TRUE(Start(*w)->btnAuftragErteilen->isEnabled());
    }
    EXPECT_EQ(StandinJobs(Standin->Port()).size(), 0);
  }
}

TEST_F(WizardSubmission, AnAcceptedJobTheRowCannotTakeIsNotSentAgain) {
  auto w = ReadyWizard(u"S1412002"_s);
  QSqlQuery q(MainData->QZPConnection());
  // Every UPDATE of a job row now aborts, so the server's number cannot reach the row; the .job
  // file keeps it instead.
  ASSERT_TRUE(
      q.exec(u"CREATE TRIGGER refuse_update BEFORE UPDATE ON QZPAUFTRAG "
             u"BEGIN SELECT RAISE(ABORT, 'row updates refused'); END"_s))
      << q.lastError().text().toStdString();
  Start(*w)->btnAuftragErteilen->click();
  EXPECT_EQ(w->result(), 1);
  EXPECT_EQ(JobRows(), (QList<QPair<QString, int>>{{QString(), 6}}));
  TBroadcastJobParams kept;
  kept.LoadFromFile(QDir(Folder()).filePath(u"S1412002.job"_s));
  EXPECT_EQ(kept.GetServerJobId(), u"1000"_s);
  EXPECT_EQ(kept.GetJobStatus(), 1);
  ASSERT_EQ(StandinJobs(Standin->Port()).size(), 1);

  // A later set up records the kept number and sends nothing.
  ASSERT_TRUE(q.exec(u"DROP TRIGGER refuse_update"_s));
  Boxes.clear();
  // With updates allowed again, setting the job up takes the kept number 1000 into the row without
  // sending a second job.
  SetUpFromJobList(FirstRowId());
  EXPECT_EQ(StandinJobs(Standin->Port()).size(), 1);
  EXPECT_EQ(JobRows(), (QList<QPair<QString, int>>{{u"1000"_s, 1}}));
}

TEST_F(WizardSubmission, AHandOverThatBrokeOffAfterSendingIsNeverSentAgainUnasked) {
  auto w = ReadyWizard(u"S1412003"_s);
  // The answer to the activation comes after the client has stopped waiting.
  Ini->SetQZTimeOut(1000);
  ASSERT_TRUE(Standin->Faults(R"({"JobActivate": {"delay": 3}})"));
  // The answer to the boxes shown when the hand-over breaks off.
  Answer = IDOK;
  Start(*w)->btnAuftragErteilen->click();
  EXPECT_EQ(w->result(), 1);
  EXPECT_EQ(JobRows(), (QList<QPair<QString, int>>{{QString(), 6}}));
  ASSERT_EQ(Boxes.size(), 2);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);  // the library's time-out
  EXPECT_EQ(Boxes[1].Flags, MB_ICONWARNING);
  EXPECT_TRUE(Boxes[1].Text.contains(u"möglicherweise gesendet"_s)) << Boxes[1].Text.toStdString();
  TBroadcastJobParams kept;
  kept.LoadFromFile(QDir(Folder()).filePath(u"S1412003.job"_s));
  EXPECT_TRUE(IsMarkedPossiblySent(kept));
  EXPECT_TRUE(Exists(u"S1412003"_s, "sms"));
  // The stand-in ends the late activation with the session the client
  // closed, so here the job did not arrive after all.
  QThread::msleep(2500);
  ASSERT_EQ(StandinJobs(Standin->Port()).size(), 0);

  // Setting it up again warns first; No sends nothing.
  Ini->SetQZTimeOut(20000);
  Boxes.clear();
  Answer = IDNO;
  SetUpFromJobList(FirstRowId());
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_YESNO | MB_ICONWARNING);
  EXPECT_TRUE(Boxes[0].Text.contains(u"zweites Mal"_s));
  EXPECT_EQ(StandinJobs(Standin->Port()).size(), 0);
  EXPECT_EQ(JobRows(), (QList<QPair<QString, int>>{{QString(), 6}}));

  // Yes: the user wants it sent, without the mark.
  Boxes.clear();
  Answer = IDYES;
  SetUpFromJobList(FirstRowId());
  const QJsonObject jobs = StandinJobs(Standin->Port());
  ASSERT_EQ(jobs.size(), 1);
  EXPECT_TRUE(QJsonDocument(jobs).toJson().contains("JOBID=S1412003"));
  // Sent on Yes without the possibly-sent mark, and the row then takes number 1000 with status 1.
  EXPECT_FALSE(QJsonDocument(jobs).toJson().contains("POSSIBLYSENT"));
  EXPECT_EQ(JobRows(), (QList<QPair<QString, int>>{{u"1000"_s, 1}}));
}

}  // namespace
