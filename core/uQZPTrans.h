#pragma once
// Job operations on the server: hand a new job over, cancel it, release a
// held job, fetch the state and journal of one or more jobs. Each is one
// whole server session (core/QZClientAPI.h) with the account's login.
#include <QString>

#include <cstdint>
#include <functional>

class TQZIniFile;

// Called once per job whose request succeeded, with the job number and the
// server's reply (the job's NAME=value parameter text).
using TAuftragRequestEvent = std::function<void(const QString &JobNr, const QString &JobParams)>;

// Records the server's number and status of a job the server accepted (the
// job's row in the job table); raises an exception when it cannot.
using TAuftragAcceptedEvent = std::function<void(const QString &JobNr, int Status)>;

// Where a hand-over of a new job ended.
enum class THandOverStage {
  NotSent,       // it never went out: no password, no connection, no login
  Refused,       // the server answered and did not take it
  PossiblySent,  // the connection failed while the job was being sent or
                 // activated (time-out, dropped answer): the server may have it
  Accepted,      // the server has it under its number
};

// Sends the job's parameter text and its archive and activates the job.
// True with the server's job number and the job status. Stage, when given,
// tells where the hand-over ended.
// When OnAccepted is given it records the accepted job; should that fail,
// the job is not lost: its parameters, with the server's number and status,
// are kept as the job's ".job" file beside the archive, and the user is
// told the number. The result is then still true: the server has the job.
bool AuftragNew(TQZIniFile &IniFile, const QString &JobParams, const QString &JobDataFile,
                QString &JobNr, int &Status, const TAuftragAcceptedEvent &OnAccepted = {},
                THandOverStage *Stage = nullptr);
// The server's answer that it does not know the job ("Unknown document").
constexpr int32_t kUnknownJob = 440;

// Subject, when given, names the job in the error box; Result receives the
// code the operation ended with (kUnknownJob: the server has no such job).
bool AuftragStornieren(TQZIniFile &IniFile, const QString &JobNr, int &Status,
                       const QString &Subject = {}, int32_t *Result = nullptr);
bool AuftragFreigeben(TQZIniFile &IniFile, const QString &JobNr, const QString &Subject = {},
                      int32_t *Result = nullptr);

// JobNrs: one job number or several joined by ";" (a ";" between double
// quotes does not separate). Checks once for a program update unless one is
// known (QZUpdateAvailable). Each job's journal is unpacked into the client's
// journal folder. With several numbers a refusal of one job by the server
// skips that job; a failure of the connection itself (time-out, transport,
// abort) ends the request. With one number only "no journal yet" (12) is
// passed over. KdNr goes to the library unchanged; OnResult may be empty and
// must not start another server operation. Subject, when given, names the
// job of a request for one number in the error box.
bool AuftragRequest(TQZIniFile &IniFile, const QString &JobNrs, const QString &KdNr,
                    const TAuftragRequestEvent &OnResult, const QString &Subject = {});

// A hook of the account settings; does nothing.
void AccountDataChanged(TQZIniFile &IniFile);

// True for the codes that concern the connection rather than one job:
// time-out (1), connection error (2), user abort (3), other failure (4),
// authorisation check (5) and transport failure (500).
bool IsConnectionFailure(int Code);
