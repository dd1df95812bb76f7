#include "core/uQZPTrans.h"

#include <QFileInfo>

#include "core/QZClientAPI.h"
#include "core/uQZTrans.h"
#include "foundation/JobParams.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "foundation/StringTools.h"
#include "foundation/ini/QZIniFile.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int32_t kNoJournalYet = 12;

const TLangText kNotRecorded = {
    u"Der Server hat den Auftrag unter der Nummer %1 angenommen, er konnte aber nicht in der "
    u"Auftragsverwaltung gespeichert werden:\r\n%2\r\n\r\n%3"_s,
    u"The server accepted the job under the number %1, but it could not be recorded in the job "
    u"list:\r\n%2\r\n\r\n%3"_s,
    u"El servidor ha aceptado la orden con el número %1, pero no se ha podido guardar en la "
    u"gestión de órdenes:\r\n%2\r\n\r\n%3"_s};
const TLangText kKeptIn = {
    u"Die Auftragsdaten mit der Auftragsnummer sind in der Datei %1 gesichert."_s,
    u"The job's parameters with its number are kept in the file %1."_s,
    u"Los datos de la orden con su número se han guardado en el archivo %1."_s};
const TLangText kNotKept = {
    u"Auch die Auftragsdaten konnten nicht gesichert werden (%1). Bitte notieren Sie die "
    u"Auftragsnummer."_s,
    u"The job's parameters could not be kept either (%1). Please note the job number."_s,
    u"Tampoco se han podido guardar los datos de la orden (%1). Por favor anote el número de "
    u"la orden."_s};

// The job operations: password step, status window, the account's login.
bool JobOperation(TQZIniFile &IniFile, const std::function<int32_t(QZHandle)> &Calls,
                  const QString &Subject = {}, int32_t *Result = nullptr) {
  QString password;
  if (!GetAccountPassword(IniFile, password)) return false;
  return ServerOperation(IniFile, {.ShowStatus = true,
                                   .Login = true,
                                   .UserId = IniFile.GetQZUserId(),
                                   .Password = password,
                                   .Calls = Calls,
                                   .Subject = Subject,
                                   .Result = Result});
}

// The server has the job but it could not be recorded: keeps the parameters
// with the number beside the archive and tells the user.
void KeepAcceptedJob(const QString &JobParams, const QString &JobDataFile, const QString &JobNr,
                     int Status, const QString &why) {
  const QFileInfo archive(JobDataFile);
  const QString jobFile = archive.path() + u'/' + archive.completeBaseName() + u".job"_s;
  QString kept;
  try {
    TBroadcastJobParams params;
    params.SetText(JobParams);
    params.SetServerJobId(JobNr);
    params.SetJobStatus(Status);
    params.SaveToFile(jobFile);
    kept = LangStr(kKeptIn).arg(jobFile);
  } catch (...) {
    kept = LangStr(kNotKept).arg(CurrentExceptionText());
  }
  LogMessage(3, u"Job "_s + JobNr + u" accepted by the server but not recorded: "_s + why);
  MsgBox(MB_ICONERROR, LangStr(kNotRecorded).arg(JobNr, why, kept));
}

// A code of the hand-over after which the server may have the job: the
// request left, but its answer was lost (time-out, connection or transport
// failure, an answer that could not be read). Also a hand-over the library
// called good that the session then failed. An abort by the user or an
// unreadable archive stops before the job is activated; every other code is
// the server's own answer.
bool HandOverMayHaveArrived(int32_t code) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 500:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsConnectionFailure(int Code) {
  switch (Code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 500:
      return true;
    default:
      return false;
  }
}

bool AuftragNew(TQZIniFile &IniFile, const QString &JobParams, const QString &JobDataFile,
                QString &JobNr, int &Status, const TAuftragAcceptedEvent &OnAccepted,
                THandOverStage *Stage) {
  // The library answers one code for the whole hand-over (send, then
  // activate); only a failure of the connection itself leaves open whether
  // the server got the job.
  constexpr int32_t kNotCalled = -1;
  int32_t handOver = kNotCalled;
  const bool ok = JobOperation(IniFile, [&](QZHandle h) {
    QString number;
    int32_t status = 0;
    const int32_t code = QZAuftragNew(h, JobParams, JobDataFile, number, kJobNrMaxLen, status);
    handOver = code;
    if (code == 0) {
      JobNr = number;
      Status = status;
    }
    return code;
  });
  if (Stage) {
    if (ok)
      *Stage = THandOverStage::Accepted;
    else if (handOver == kNotCalled)
      *Stage = THandOverStage::NotSent;
    else
      *Stage =
          HandOverMayHaveArrived(handOver) ? THandOverStage::PossiblySent : THandOverStage::Refused;
  }
  if (ok && OnAccepted) {
    try {
      OnAccepted(JobNr, Status);
    } catch (...) {
      KeepAcceptedJob(JobParams, JobDataFile, JobNr, Status, CurrentExceptionText());
    }
  }
  return ok;
}

bool AuftragStornieren(TQZIniFile &IniFile, const QString &JobNr, int &Status,
                       const QString &Subject, int32_t *Result) {
  return JobOperation(
      IniFile,
      [&](QZHandle h) {
        int32_t status = 0;
        const int32_t code = QZAuftragStornieren(h, JobNr, status);
        Status = status;
        return code;
      },
      Subject, Result);
}

bool AuftragFreigeben(TQZIniFile &IniFile, const QString &JobNr, const QString &Subject,
                      int32_t *Result) {
  return JobOperation(
      IniFile, [&](QZHandle h) { return QZAuftragFreigeben(h, JobNr); }, Subject, Result);
}

bool AuftragRequest(TQZIniFile &IniFile, const QString &JobNrs, const QString &KdNr,
                    const TAuftragRequestEvent &OnResult, const QString &Subject) {
  const bool several = StrTokenCount(JobNrs, u';') > 1;
  const auto calls = [&](QZHandle h) {
    // The library reports what the server said at connect; no request.
    if (!IniFile.GetQZUpdateAvailable()) {
      int32_t available = 0;
      if (QZCheckForUpdate(h, IniFile.GetQZProductCode(), IniFile.GetProgramDir(), available) ==
              0 &&
          available == 1)
        IniFile.SetQZUpdateAvailable(true);
    }
    QString rest = JobNrs;
    const QString journalDir = IniFile.GetProtVerz();
    int32_t code = 0;
    while (!rest.isEmpty() && code == 0) {
      const QString jobNr = StrNextToken(rest, u';');
      QString reply;
      code = QZAuftragRequest(h, jobNr, KdNr, journalDir, reply, kJobParamsMaxLen);
      if (code == 0) {
        if (OnResult) OnResult(jobNr, reply);
      } else if (several ? !IsConnectionFailure(code) : code == kNoJournalYet) {
        // The server's answer about this one job: go on with the next.
        LogMessage(4, u"Job "_s + jobNr + u" skipped, code "_s + QString::number(code));
        code = 0;
      }
      if (QZAborted(h) == 1) code = 3;
    }
    return code;
  };
  // An error about several jobs is no one job's.
  return JobOperation(IniFile, calls, several ? QString() : Subject);
}

void AccountDataChanged(TQZIniFile &IniFile) {
  (void)IniFile;
}
