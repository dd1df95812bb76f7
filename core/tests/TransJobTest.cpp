// Job operations with the real client library against the provider stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "core/tests/TransTestTools.h"
#include "core/uQZPTrans.h"
#include "foundation/JobParams.h"

using namespace Qt::StringLiterals;
using namespace servertest;

namespace {

// This fixture adds helpers that put a job archive where the client looks for it and send a whole
// new job.
class TransJob : public ScenarioFixture {
 protected:
  // A job archive in the client's job folder.
  QString JobArchive(const QString &id) {
    // The archive is named after the client job id in the job folder. A kept .job file lands
    // beside it, in the same folder.
    const QString path = Ini->GetAufVerz() + u'/' + id + u".zip"_s;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));  // an empty zip
    return path;
  }
  // Sends a new job and returns its server number ("" on failure).
  QString NewJob(const QString &id) {
    QString jobNr;
    int status = -1;
    // The parameters are CR LF separated lines, and the job name contains a non-ASCII letter.
    const QString params = u"JOBID="_s + id + u"\r\nJOBART=0\r\nJOBNAME=Rundschreiben März\r\n"_s;
    // No record callback or stage pointer is passed here and the status is ignored. A failure
    // gives an empty number, which callers check.
    if (!AuftragNew(*Ini, params, JobArchive(id), jobNr, status)) return QString();
    return jobNr;
  }
};

TEST_F(TransJob, NewJobGivesTheServerNumberToBeRecorded) {
  QString recordedNr;
  int recordedStatus = -1;
  QString jobNr;
  int status = -1;
  // The callback receives the same number and status as the out-parameters. The first job of a
  // test gets 1000 with status 1.
  ASSERT_TRUE(AuftragNew(*Ini, u"JOBID=A1\r\nJOBNAME=Grüße\r\n"_s, JobArchive(u"A1"_s), jobNr,
                         status, [&](const QString &nr, int st) {
                           recordedNr = nr;
                           recordedStatus = st;
                         }));
  EXPECT_EQ(jobNr, u"1000"_s);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(recordedNr, u"1000"_s);
  EXPECT_EQ(recordedStatus, 1);
  EXPECT_TRUE(Boxes.isEmpty());
  // The server keeps the parameters it was sent.
  QString reply;
  // The reply only has to start with the sent parameters, so the server may add lines after them.
  ASSERT_TRUE(AuftragRequest(*Ini, jobNr, QString(),
                             [&](const QString &, const QString &text) { reply = text; }));
  EXPECT_TRUE(reply.startsWith(u"JOBID=A1\r\nJOBNAME=Grüße\r\n"_s)) << reply.toStdString();
}

// For each language, the refused send must not call the record callback, and the single error box
// shows the code's text in the language set through SetSprache.
TEST_F(TransJob, RefusedJobShowsTheCodeTextInTheUsersLanguage) {
  for (auto [language, text] :
       {std::pair{kLangGerman, u"ungültige Daten"_s}, std::pair{kLangEnglish, u"Invalid data"_s},
        std::pair{kLangSpanish, u"Datos inválidos"_s}}) {
    Ini->SetSprache(language);
    Faults(R"({"JobSend": {"result": 420}})");
    Boxes.clear();
    bool recorded = false;
    QString jobNr;
    int status = 0;
    EXPECT_FALSE(AuftragNew(*Ini, u"JOBID=B1\r\n"_s, JobArchive(u"B1"_s), jobNr, status,
                            [&](const QString &, int) { recorded = true; }));
    EXPECT_FALSE(recorded);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
    EXPECT_EQ(Boxes[0].Text, text);
  }
}

TEST_F(TransJob, AcceptedJobThatCannotBeRecordedIsKeptWithItsNumber) {
  CurrentLanguage = kLangEnglish;
  QString jobNr;
  int status = 0;
  const QString archive = JobArchive(u"C7"_s);
  EXPECT_TRUE(AuftragNew(*Ini, u"JOBID=C7\r\nJOBNAME=Wichtig\r\n"_s, archive, jobNr, status,
                         [](const QString &, int) { throw EMerowinError(u"database locked"_s); }));
  EXPECT_EQ(jobNr, u"1000"_s);
  const QString jobFile = QFileInfo(archive).path() + u"/C7.job"_s;
  TBroadcastJobParams kept;
  kept.LoadFromFile(jobFile);
  EXPECT_EQ(kept.GetClientJobId(), u"C7"_s);
  EXPECT_EQ(kept.GetJobDescription(), u"Wichtig"_s);
  EXPECT_EQ(kept.GetServerJobId(), u"1000"_s);
  EXPECT_EQ(kept.GetJobStatus(), 1);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  EXPECT_TRUE(Boxes[0].Text.contains(u"under the number 1000"_s)) << Boxes[0].Text.toStdString();
  EXPECT_TRUE(Boxes[0].Text.contains(u"database locked"_s));
  EXPECT_TRUE(Boxes[0].Text.contains(jobFile));
}

TEST_F(TransJob, CancelAndRelease) {
  const QString jobNr = NewJob(u"D1"_s);
  ASSERT_FALSE(jobNr.isEmpty());
  EXPECT_TRUE(AuftragFreigeben(*Ini, jobNr));
  int status = -1;
  // Cancelling the released job reports status 2.
  EXPECT_TRUE(AuftragStornieren(*Ini, jobNr, status));
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(Boxes.isEmpty());

  // Jobs the server does not know.
  EXPECT_FALSE(AuftragFreigeben(*Ini, u"77"_s));
  EXPECT_FALSE(AuftragStornieren(*Ini, u"77"_s, status));
  // The unknown number 77 gives one "Unknown document" box per call, so two boxes appear.
  ASSERT_EQ(Boxes.size(), 2);
  EXPECT_EQ(Boxes[0].Text, u"Unknown document"_s);
  EXPECT_EQ(Boxes[1].Text, u"Unknown document"_s);
}

TEST_F(TransJob, RequestOverThreeJobsUnpacksTheJournalsAndReportsEach) {
  QStringList numbers;
  for (const QString &id : {u"E1"_s, u"E2"_s, u"E3"_s}) numbers << NewJob(id);
  ASSERT_EQ(numbers, (QStringList{u"1000"_s, u"1001"_s, u"1002"_s}));
  QStringList reported;
  // Numbers are joined with ';' into one request with an account. Each job is reported in order
  // with its parameter text, whose server id has to match the reported number.
  ASSERT_TRUE(AuftragRequest(*Ini, numbers.join(u';'), u"K1"_s,
                             [&](const QString &nr, const QString &params) {
                               reported << nr;
                               TBroadcastJobParams p;
                               p.SetText(params);
                               EXPECT_EQ(p.GetServerJobId(), nr);
                             }));
  EXPECT_EQ(reported, numbers);
  // Each journal is named after the job's own identifier.
  for (int i = 0; i < numbers.size(); ++i) {
    const QString nr = numbers[i];
    // numbers[i] belongs to the client id E(i+1), which names its journal.
    QFile journal(Ini->GetProtVerz() + u"/E"_s + QString::number(i + 1) + u".spr"_s);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly)) << journal.fileName().toStdString();
    // The explicit length of 20 makes the comparison include the embedded NUL bytes, which a C
    // string literal alone would cut off.
    EXPECT_TRUE(journal.readAll().startsWith(QByteArray("+49 30 5550000\0001\0OK:", 20)));
    // No archive named after the server number is left in the journal folder.
    EXPECT_FALSE(QFile::exists(Ini->GetProtVerz() + u'/' + nr + u".zip"_s));
  }
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(TransJob, RequestSkipsJobsTheServerRefusesOnlyWhenSeveral) {
  const QString known = NewJob(u"F1"_s);
  QStringList reported;
  auto report = [&](const QString &nr, const QString &) { reported << nr; };
  // With more than one number, the refused 4711 is passed over without a box and only the known
  // job is reported.
  EXPECT_TRUE(AuftragRequest(*Ini, u"4711;"_s + known, QString(), report));
  EXPECT_EQ(reported, QStringList{known});
  EXPECT_TRUE(Boxes.isEmpty());

  // One number: the refusal ends it with its text.
  reported.clear();
  EXPECT_FALSE(AuftragRequest(*Ini, u"4711"_s, QString(), report));
  EXPECT_TRUE(reported.isEmpty());
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Unknown document"_s);

  // One number without a journal yet: passed over, no report.
  Boxes.clear();
  // With the JobProtokoll answer faulted to 201, the one known job gets no report and no box, yet
  // the request returns true.
  Faults(R"({"JobProtokoll": {"result": 201}})");
  EXPECT_TRUE(AuftragRequest(*Ini, known, QString(), report));
  EXPECT_TRUE(reported.isEmpty());
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(TransJob, RequestStopsAtAConnectionFailureInsteadOfGoingOn) {
  const QString a = NewJob(u"G1"_s);
  const QString b = NewJob(u"G2"_s);
  const QString c = NewJob(u"G3"_s);
  // The first status request loses its connection (and the transport's own
  // second try on a fresh connection); the later jobs would work.
  Faults(R"({"JobStatus": {"drop": true, "times": 2}})");
  QStringList reported;
  EXPECT_FALSE(AuftragRequest(*Ini, a + u';' + b + u';' + c, QString(),
                              [&](const QString &nr, const QString &) { reported << nr; }));
  EXPECT_TRUE(reported.isEmpty());
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);

  // A time-out ends it as well, after one wait and not one per job.
  Boxes.clear();
  // A 1000 ms time-out against a 4 s delay leaves exactly one box, so the request must not go on
  // to the other two numbers.
  Ini->SetQZTimeOut(1000);
  Faults(R"({"JobStatus": {"delay": 4}})");
  EXPECT_FALSE(AuftragRequest(*Ini, a + u';' + b + u';' + c, QString(),
                              [&](const QString &nr, const QString &) { reported << nr; }));
  EXPECT_TRUE(reported.isEmpty());
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Timeout while waiting for server response"_s);
}

TEST_F(TransJob, UpdateCheckOnlyWhileNoUpdateIsKnown) {
  // Before any update is known, a check runs and finds none.
  EXPECT_TRUE(AuftragRequest(*Ini, QString(), QString(), {}));
  EXPECT_FALSE(Ini->GetQZUpdateAvailable());

  Start({u"--update-available"_s});
  EXPECT_TRUE(AuftragRequest(*Ini, QString(), QString(), {}));
  EXPECT_TRUE(Ini->GetQZUpdateAvailable());

  // Known already: no check, so a server without news leaves it set.
  Start({});
  EXPECT_TRUE(AuftragRequest(*Ini, QString(), QString(), {}));
  EXPECT_TRUE(Ini->GetQZUpdateAvailable());
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(TransJob, NoPasswordAndNoLibraryEndQuietly) {
  // No stored password, and the dialog is not possible off the main thread.
  Ini->SetQZPassword(QString());
  bool result = true;
  // result starts as true, so false proves the call on the worker thread returned false. wait()
  // joins the thread before result is read and before the thread object is deleted.
  QThread *worker = QThread::create([&] { result = AuftragFreigeben(*Ini, u"1000"_s); });
  worker->start();
  worker->wait();
  delete worker;
  EXPECT_FALSE(result);

  Ini->SetQZPassword(u"pw1234ab"_s);
  Ini->SetQZUseSOAP(false);  // the other transport, not installed
  int status = 0;
  EXPECT_FALSE(AuftragStornieren(*Ini, u"1000"_s, status));
  EXPECT_TRUE(Boxes.isEmpty());
  // AccountDataChanged shows no box under these settings either.
  AccountDataChanged(*Ini);
  EXPECT_TRUE(Boxes.isEmpty());
}

}  // namespace

namespace {

// The user cancels in the library's status window while the second of three
// jobs is being asked for.
TEST_F(TransJob, CancelInTheStatusWindowEndsTheRequest) {
  CurrentLanguage = kLangEnglish;
  QStringList numbers;
  for (const QString &id : {u"H1"_s, u"H2"_s, u"H3"_s}) numbers << NewJob(id);
  // A 1.5 s delay on each status answer keeps the status window open while the second job is being
  // asked for.
  Faults(R"({"JobStatus": {"delay": 1.5}})");
  QStringList reported;
  int clicks = 0;
  QTimer cancel;
  cancel.setInterval(20);
  // The timer fires on this thread, so it can only click while AuftragRequest is processing
  // events.
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    // A non-empty reported list means the first job is done, so the click lands on the second job,
    // and the click counter limits it to one click.
    if (reported.isEmpty() || clicks > 0) return;
    for (QWidget *w : QApplication::topLevelWidgets()) {
      if (w->objectName() != u"frmQZStatus"_s || !w->isVisible()) continue;
      auto *button = w->findChild<QPushButton *>(u"btnCancel"_s);
      if (button && button->isVisible()) {
        ++clicks;
        button->click();
      }
    }
  });
  cancel.start();
  EXPECT_FALSE(AuftragRequest(*Ini, numbers.join(u';'), QString(),
                              [&](const QString &nr, const QString &) { reported << nr; }));
  cancel.stop();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(reported, QStringList{numbers[0]});
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Connection aborted by user"_s);
}

}  // namespace

namespace {

// The number of jobs the stand-in holds, activated ones only.
int ServerJobCount(int port) {
  // -f makes an HTTP error fail the call, and --noproxy "*" keeps the loopback request away from
  // any proxy setting.
  QProcess curl;
  curl.start(u"curl"_s,
             {u"-sf"_s, u"--noproxy"_s, u"*"_s, u"http://127.0.0.1:%1/_control/jobs"_s.arg(port)});
  curl.waitForFinished(testsupport::kChildWaitMs);
  // The count is the number of members in the JSON object. A failed call or invalid JSON gives an
  // empty object, so the count is 0.
  return int(QJsonDocument::fromJson(curl.readAllStandardOutput()).object().size());
}

TEST_F(TransJob, NewJobTellsWhereTheHandOverEnded) {
  struct Case {
    const char *name;
    const char *faults;  // stand-in fault script
    int timeoutMs;
    bool wrongPassword;
    THandOverStage stage;
    int serverJobs;  // jobs the server holds afterwards
  };
  // Only the accepted case leaves a job on the server. A dropped or late answer after the send or
  // the activation gives PossiblySent, a refused login gives NotSent, and a refused send or
  // activation gives Refused.
  const Case cases[] = {
      {"accepted", "{}", 20000, false, THandOverStage::Accepted, 1},
      {"send refused", R"({"JobSend": {"result": 420}})", 20000, false, THandOverStage::Refused, 0},
      {"activation refused", R"({"JobActivate": {"result": 420}})", 20000, false,
       THandOverStage::Refused, 0},
      {"login refused", "{}", 20000, true, THandOverStage::NotSent, 0},
      {"answer to the send dropped", R"({"JobSend": {"drop": true}})", 20000, false,
       THandOverStage::PossiblySent, 0},
      {"answer to the activation dropped", R"({"JobActivate": {"drop": true}})", 20000, false,
       THandOverStage::PossiblySent, 0},
      // The client stops waiting; the stand-in then finds the session closed.
      {"activation answered too late", R"({"JobActivate": {"delay": 3}})", 1000, false,
       THandOverStage::PossiblySent, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Start is called for each case, so each job count covers only that case's job.
    Start({});
    Ini->SetQZTimeOut(c.timeoutMs);
    if (c.wrongPassword) Ini->SetQZPassword(u"wrong"_s);
    Faults(c.faults);
    QString jobNr;
    int status = 0;
    THandOverStage stage = THandOverStage::NotSent;
    const bool ok =
        AuftragNew(*Ini, u"JOBID=D1\r\n"_s, JobArchive(u"D1"_s), jobNr, status, {}, &stage);
    EXPECT_EQ(ok, c.stage == THandOverStage::Accepted);
    EXPECT_EQ(int(stage), int(c.stage));
    // The late answer: wait until the server has done its part.
    if (c.timeoutMs < 20000) QThread::msleep(2500);
    EXPECT_EQ(ServerJobCount(Standin->Port()), c.serverJobs);
  }
}

}  // namespace
