#pragma once
// Hands a prepared job to the server, or keeps it for later.
//
// The job exists locally from the moment it is handed over (a row with
// status 6); it ends accepted (the server's number and status on the row),
// kept for later (status 6 and <id>.job), or removed again.
#include <QSqlDatabase>
#include <QString>

#include <functional>

#include "core/uQZPTrans.h"
#include "foundation/JobParams.h"

class TQZIniFile;

// The server call; AuftragNew with the user's configuration in the program.
// stage: where the hand-over ended.
using TAuftragNewCall = std::function<bool(
    const QString &jobParams, const QString &jobDataFile, QString &jobNr, int &status,
    const TAuftragAcceptedEvent &onAccepted, THandOverStage &stage)>;
TAuftragNewCall AuftragNewCall(TQZIniFile &ini);

// The mark of a kept job whose hand-over broke off after it had gone out
// (its ".job" file holds it as "<key>=1"). It is never sent: a set up asks
// first and removes it.
extern const QString kPossiblySentKey;
bool IsMarkedPossiblySent(const TBroadcastJobParams &params);
// Keeps the parameters as <id>.job with the mark.
void SavePossiblySent(const TBroadcastJobParams &params, const QString &jobFile);

enum class TSubmitResult {
  Accepted,      // the server has it: the wizard closes with OK
  Kept,          // refused, kept as <id>.job: closes with OK
  PossiblySent,  // the connection broke after the job went out; kept as
                 // <id>.job, marked: closes with OK
  Discarded,     // refused, not kept: closes with abort, the files go
  Stay,          // refused and cancelled (or not recorded): the wizard stays
};

// The local row of the job (status 6); False when it could not be written
// (the user has been told). recNo: the new row.
bool InsertJobRow(const QSqlDatabase &connection, const TBroadcastJobParams &params,
                  std::int64_t &recNo);

TSubmitResult SubmitJob(const QSqlDatabase &connection, const TBroadcastJobParams &params,
                        const QString &jobFolder, const QString &jobId,
                        const TAuftragNewCall &send);

// Keeps the job without sending: the row and <id>.job. False, after telling
// the user, when the row or the file could not be written; the wizard then
// stays open.
bool SaveJobForLater(const QSqlDatabase &connection, const TBroadcastJobParams &params,
                     const QString &jobFolder, const QString &jobId);
