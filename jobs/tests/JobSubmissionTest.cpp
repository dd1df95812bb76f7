/*
 * Drives SubmitJob and SaveJobForLater against the fixture's opened client database. A callback
 * plays the server: it records what it was sent and then either accepts, raising the
 * accepted-event as it goes, or refuses at a chosen hand-over stage. Each test then reads back the
 * job table, the .job file in a temporary folder and the message boxes the fixture's hook
 * collected. The hook's return value, Answer, decides the user's reply.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "jobs/JobSubmission.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

namespace {

class JobSubmission : public jobstest::MainDataFixture {
 protected:
  // The database must be open before SubmitJob touches the job table, and German is set so box
  // texts such as the possibly-sent warning can be matched.
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    CurrentLanguage = kLangGerman;
    P.SetJobArt(0);
    P.SetClientJobId(u"F0000001"_s);
    P.SetPages(2);
    P.SetTotalRecipients(5);
    P.SetDocSize(1000);
    P.SetStartDateTime(QDateTime(QDate(2026, 1, 15), QTime(8, 0)));
    P.SetJobDescription(u"Rundschreiben"_s);
    Folder = Dir.path();
  }
  QSqlDatabase &Db() { return MainData->QZPConnection(); }

  // The rows of the job table: number and status.
  QList<QPair<QString, int>> JobRows() {
    QList<QPair<QString, int>> rows;
    QSqlQuery q(Db());
    EXPECT_TRUE(q.exec(u"SELECT AuJobNr, AuStatus FROM QZPAUFTRAG ORDER BY AuId"_s));
    while (q.next()) rows.append({q.value(0).toString(), q.value(1).toInt()});
    return rows;
  }

  // A server stand-in: accepts (recording through onAccepted as the client
  // library's wrapper does) or refuses.
  TAuftragNewCall Server(bool accept, THandOverStage failure = THandOverStage::Refused) {
    // Params and zip are captured before the decision, so tests can inspect what went out even on
    // a refusal. An exception from onAccepted is caught into RecordFailed while true is still
    // returned, which is how a failed local record still counts as accepted.
    return [this, accept, failure](const QString &params, const QString &zip, QString &jobNr,
                                   int &status, const TAuftragAcceptedEvent &onAccepted,
                                   THandOverStage &stage) {
      SentParams = params;
      SentZip = zip;
      stage = accept ? THandOverStage::Accepted : failure;
      if (!accept) return false;
      jobNr = u"4711"_s;
      status = 1;
      try {
        onAccepted(jobNr, status);
      } catch (const std::exception &) {
        RecordFailed = true;
      }
      return true;
    };
  }

  QTemporaryDir Dir;
  QString Folder;
  TBroadcastJobParams P;
  QString SentParams, SentZip;
  bool RecordFailed = false;
};

TEST_F(JobSubmission, AnAcceptedJobHoldsTheServersNumberAndStatus) {
  EXPECT_EQ(SubmitJob(Db(), P, Folder, u"F0000001"_s, Server(true)), TSubmitResult::Accepted);
  EXPECT_EQ(JobRows(), (QList<QPair<QString, int>>{{u"4711"_s, 1}}));
  EXPECT_EQ(SentParams, P.Text());
  EXPECT_EQ(SentZip, QDir(Folder).filePath(u"F0000001.zip"_s));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 64);
  EXPECT_FALSE(QFile::exists(QDir(Folder).filePath(u"F0000001.job"_s)));
}

TEST_F(JobSubmission, ARefusalEndsAsTheUserAnswers) {
  struct Case {
    int answer;
    TSubmitResult result;
    int rows;
    bool jobFile;
  };
  const Case cases[] = {
      {IDYES, TSubmitResult::Kept, 1, true},
      {IDNO, TSubmitResult::Discarded, 0, false},
      {IDCANCEL, TSubmitResult::Stay, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    // Each case starts from an empty job table, no .job file and no boxes, because the previous
    // answer may have left a row and a file behind.
    QSqlQuery(Db()).exec(u"DELETE FROM QZPAUFTRAG"_s);
    QFile::remove(QDir(Folder).filePath(u"F0000001.job"_s));
    Boxes.clear();
    Answer = c.answer;
    EXPECT_EQ(SubmitJob(Db(), P, Folder, u"F0000001"_s, Server(false)), c.result);
    EXPECT_EQ(JobRows().size(), c.rows);
    if (c.rows == 1) {
      // A kept job's row carries status 6 beside its .job file, while discarding or staying leaves
      // neither.
      EXPECT_EQ(JobRows()[0].second, 6);
    }
    EXPECT_EQ(QFile::exists(QDir(Folder).filePath(u"F0000001.job"_s)), c.jobFile);
    ASSERT_EQ(Boxes.size(), 1);
    // Every answer is asked through exactly one box, always with flags 35.
    EXPECT_EQ(Boxes[0].Flags, 35);
  }
}

TEST_F(JobSubmission, ARowThatRefusesTheNumberLetsTheClientKeepTheJob) {
  // The trigger aborts every UPDATE on the job table, so writing the server's number back fails
  // inside onAccepted. The submission still reports Accepted, and the failure shows only in
  // RecordFailed.
  ASSERT_TRUE(QSqlQuery(Db()).exec(
      u"CREATE TRIGGER refuse BEFORE UPDATE ON QZPAUFTRAG BEGIN SELECT RAISE(ABORT, 'no'); END"_s));
  EXPECT_EQ(SubmitJob(Db(), P, Folder, u"F0000001"_s, Server(true)), TSubmitResult::Accepted);
  EXPECT_TRUE(RecordFailed);
}

TEST_F(JobSubmission, AHandOverThatBrokeOffAfterSendingIsKeptMarked) {
  // No question whether to keep it: the server may be sending it already.
  Answer = IDNO;
  // Answer is IDNO, which would discard the job if the user were asked. Getting PossiblySent and a
  // kept row with an empty number shows that no question was put.
  EXPECT_EQ(SubmitJob(Db(), P, Folder, u"F0000001"_s, Server(false, THandOverStage::PossiblySent)),
            TSubmitResult::PossiblySent);
  EXPECT_EQ(JobRows(), (QList<QPair<QString, int>>{{u""_s, 6}}));
  TBroadcastJobParams kept;
  kept.LoadFromFile(QDir(Folder).filePath(u"F0000001.job"_s));
  EXPECT_TRUE(IsMarkedPossiblySent(kept));
  EXPECT_EQ(kept.GetClientJobId(), u"F0000001"_s);
  // The mark never went to the server.
  EXPECT_FALSE(SentParams.contains(kPossiblySentKey));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 48);
  EXPECT_TRUE(Boxes[0].Text.contains(u"möglicherweise gesendet"_s));
}

TEST_F(JobSubmission, SaveForLaterNeverReportsAJobItDidNotKeep) {
  EXPECT_TRUE(SaveJobForLater(Db(), P, Folder, u"F0000001"_s));
  EXPECT_EQ(JobRows(), (QList<QPair<QString, int>>{{u""_s, 6}}));
  EXPECT_TRUE(QFile::exists(QDir(Folder).filePath(u"F0000001.job"_s)));

  QFile::remove(QDir(Folder).filePath(u"F0000001.job"_s));
  // With inserts refused, SaveJobForLater must return false and must leave no .job file behind
  // without a row. One box with flags 16 reports it.
  ASSERT_TRUE(QSqlQuery(Db()).exec(
      u"CREATE TRIGGER refuse BEFORE INSERT ON QZPAUFTRAG BEGIN SELECT RAISE(ABORT, 'no'); END"_s));
  Boxes.clear();
  EXPECT_FALSE(SaveJobForLater(Db(), P, Folder, u"F0000001"_s));
  EXPECT_FALSE(QFile::exists(QDir(Folder).filePath(u"F0000001.job"_s)));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 16);
}

}  // namespace
