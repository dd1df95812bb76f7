/*
 * Takes a job the wizard has prepared and either hands it to the server or keeps it locally.
 * Before anything else it writes the local job row (InsertJobRow), and then calls send, which is
 * AuftragNewCall in the program. When the server accepts the job, the row is updated inside that
 * call. When the job may have gone out, the row is kept and "<id>.job" is saved with the
 * possibly-sent mark. When the server refuses it, the user chooses to save it for later, discard
 * it or cancel, and the row is removed in every case except saving. Each outcome that leaves a job
 * in the list broadcasts kJobListChanged.
 */
#include "jobs/JobSubmission.h"

#include <QDir>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Notification.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kEstablished = {u"Der Auftrag wurde eingerichtet."_s,
                                u"Job established successfully."_s,
                                u"La tarea ha sido realizada satisfactoriamente."_s};
const TLangText kSaveForLater = {
    u"Der Auftrag wurde nicht eingerichtet. Sie können den Auftrag speichern und ihn später "
    u"über die Auftragsverwaltung einrichten.\rSoll der Auftrag gespeichert werden?"_s,
    u"Job not established. You may save this job now and establish it later under job "
    u"adminstration.\rSave this job now?"_s,
    u"La tarea no ha sido realizada. Puede guardar la tarea ahora y reanudarla más tarde en "
    u"Administración de tareas.\r¿Desea guardar la tarea?"_s};
const TLangText kNotStored = {u"Der Auftrag konnte nicht gespeichert werden:\r%1"_s,
                              u"The job could not be saved:\r%1"_s,
                              u"No se pudo guardar la tarea:\r%1"_s};

const TLangText kPossiblySent = {
    u"Die Verbindung zum Server ist abgebrochen, nachdem der Auftrag abgeschickt war. Der "
    u"Server hat ihn möglicherweise erhalten und versendet ihn.\rDer Auftrag bleibt in der "
    u"Auftragsverwaltung gespeichert und ist als möglicherweise gesendet markiert. Prüfen Sie "
    u"seinen Stand, bevor Sie ihn erneut einrichten."_s,
    u"The connection to the server broke off after the job had been sent. The server may have "
    u"received it and may be sending it.\rThe job is kept in the job administration, marked as "
    u"possibly sent. Please check its state before you establish it again."_s,
    u"La conexión con el servidor se interrumpió después de enviar la tarea. Es posible que el "
    u"servidor la haya recibido y la esté enviando.\rLa tarea queda guardada en la "
    u"Administración de tareas, marcada como posiblemente enviada. Compruebe su estado antes de "
    u"volver a realizarla."_s};

// The notification code sent to other windows whenever a job row or job file is kept, so that job
// lists can refresh.
constexpr quint16 kJobListChanged = 0x0001;

QString JobFilePath(const QString &jobFolder, const QString &jobId) {
  return QDir(jobFolder).filePath(jobId + u".job"_s);
}

}  // namespace

const QString kPossiblySentKey = u"POSSIBLYSENT"_s;

// The returned function holds a reference to ini, so it must not be called after ini is gone.
TAuftragNewCall AuftragNewCall(TQZIniFile &ini) {
  return [&ini](const QString &jobParams, const QString &jobDataFile, QString &jobNr, int &status,
                const TAuftragAcceptedEvent &onAccepted, THandOverStage &stage) {
    return AuftragNew(ini, jobParams, jobDataFile, jobNr, status, onAccepted, &stage);
  };
}

bool IsMarkedPossiblySent(const TBroadcastJobParams &params) {
  // Surrounding spaces are ignored, but any value other than exactly "1" counts as unmarked.
  return params.Values(kPossiblySentKey).trimmed() == u"1"_s;
}

void SavePossiblySent(const TBroadcastJobParams &params, const QString &jobFile) {
  // The mark goes on a copy, so the caller's params stay unmarked; SaveToFile may throw
  // EMerowinError, which the caller handles.
  TBroadcastJobParams marked = params;
  marked.SetValues(kPossiblySentKey, u"1"_s);
  marked.SaveToFile(jobFile);
}

bool InsertJobRow(const QSqlDatabase &connection, const TBroadcastJobParams &params,
                  std::int64_t &recNo) {
  QString why;
  try {
    TAuftragProvider provider(connection);
    QDateTime start;
    try {
      start = params.GetStartDateTime();
    } catch (const EConvertError &) {
      // A start that cannot be converted is stored as a null date rather than blocking the row.
      start = QDateTime();
    }
    if (provider.Insert(QString(), params.GetClientJobId(), start, params.GetJobDescription(),
                        params.GetSendDateTime(), params.GetPages(), params.GetTotalRecipients(),
                        params.GetDocSize(), 6, 0, params.GetJobArt())) {
      recNo = provider.RecId();
      return true;
    }
    // Insert returned false without an exception, so there is no reason text; "-" is shown in its
    // place.
    why = u"-"_s;
  } catch (const EMerowinError &e) {
    why = e.Message();
  } catch (const std::exception &e) {
    why = QString::fromUtf8(e.what());
  }
  // Every failure path ends here, so the caller only needs to check the result and never shows a
  // message itself.
  MsgBox(MB_ICONERROR, LangStr(kNotStored).arg(why));
  return false;
}

TSubmitResult SubmitJob(const QSqlDatabase &connection, const TBroadcastJobParams &params,
                        const QString &jobFolder, const QString &jobId,
                        const TAuftragNewCall &send) {
  std::int64_t recNo = 0;
  // Without a row the job is not handed over at all, and the wizard stays open.
  if (!InsertJobRow(connection, params, recNo)) return TSubmitResult::Stay;

  QString jobNr;
  int status = 0;
  // The accepted job is recorded inside the call, so that a row that cannot
  // take the number leaves the job kept with it, never lost.
  auto recordAccepted = [&connection, recNo](const QString &number, int jobStatus) {
    TAuftragProvider provider(connection);
    if (!provider.SetJobStatus(recNo, number, jobStatus)) {
      throw EMerowinError(u"job row %1 not updated"_s.arg(recNo));
    }
  };
  const QString package = QDir(jobFolder).filePath(jobId + u".zip"_s);
  THandOverStage stage = THandOverStage::NotSent;
  // The job's files are expected to have been packed into "<id>.zip" in the job folder already;
  // stage reports how far the hand-over got when send returns false.
  if (send(params.Text(), package, jobNr, status, recordAccepted, stage)) {
    BroadcastNotification(kJobListChanged, 0);
    MsgBox(MB_ICONINFORMATION, LangStr(kEstablished));
    return TSubmitResult::Accepted;
  }

  if (stage == THandOverStage::PossiblySent) {
    // Neither discarded nor offered for a plain retry: the same mass send
    // could go out twice. The row stays; the job file carries the mark.
    try {
      // Even when the marked file cannot be saved, the outcome is still PossiblySent; the row
      // stays and the user sees both messages.
      SavePossiblySent(params, JobFilePath(jobFolder, jobId));
    } catch (const EMerowinError &e) {
      MsgBox(MB_ICONERROR, LangStr(kNotStored).arg(e.Message()));
    }
    BroadcastNotification(kJobListChanged, 0);
    MsgBox(MB_ICONWARNING, LangStr(kPossiblySent));
    return TSubmitResult::PossiblySent;
  }

  // YES keeps the row and writes the job file, NO removes both, and any other answer (Cancel or
  // closing the box) removes the row and keeps the wizard open.
  switch (MsgBox(MB_YESNOCANCEL | MB_ICONQUESTION, LangStr(kSaveForLater))) {
    case IDYES:
      try {
        params.SaveToFile(JobFilePath(jobFolder, jobId));
      } catch (const EMerowinError &e) {
        MsgBox(MB_ICONERROR, LangStr(kNotStored).arg(e.Message()));
        // If the file cannot be written, the row is removed too, so the list never shows a kept
        // job that has no file.
        TAuftragProvider(connection).DeleteRecord(recNo);
        return TSubmitResult::Stay;
      }
      BroadcastNotification(kJobListChanged, 0);
      return TSubmitResult::Kept;
    case IDNO:
      TAuftragProvider(connection).DeleteRecord(recNo);
      return TSubmitResult::Discarded;
    default:
      TAuftragProvider(connection).DeleteRecord(recNo);
      return TSubmitResult::Stay;
  }
}

bool SaveJobForLater(const QSqlDatabase &connection, const TBroadcastJobParams &params,
                     const QString &jobFolder, const QString &jobId) {
  std::int64_t recNo = 0;
  // The row comes first and the file second; a failed file removes the row again, so neither is
  // left without the other.
  if (!InsertJobRow(connection, params, recNo)) return false;
  try {
    params.SaveToFile(JobFilePath(jobFolder, jobId));
  } catch (const EMerowinError &e) {
    TAuftragProvider(connection).DeleteRecord(recNo);
    MsgBox(MB_ICONERROR, LangStr(kNotStored).arg(e.Message()));
    return false;
  }
  BroadcastNotification(kJobListChanged, 0);
  return true;
}
