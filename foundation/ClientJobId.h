#pragma once
// The client's job identifiers and the private working folders of the
// programs that make jobs (the new-job wizard and the print-job plug-in).
#include <QDateTime>
#include <QString>

#include <functional>

// Tells whether a job row of the client's database carries the identifier.
using TJobIdInUse = std::function<bool(const QString &identifier)>;

// A new job identifier: the local time "ddMMhhmm" (day, month, hour on the
// 24-hour clock, minute). A candidate is in use when the job folder holds
// "<id>.<anything>", the journal folder holds "<id>.spr", or a job row
// carries it; then the next minute is tried, without waiting. Empty only
// when every minute of a year is taken.
QString NewClientJobId(const QString &jobFolder, const QString &journalFolder, const QDateTime &now,
                       const TJobIdInUse &usedByJob = {});

// True when the job folder holds a file named "<identifier>.<anything>".
bool JobFilesExist(const QString &jobFolder, const QString &identifier);

// Makes a fresh folder below the system's temporary folder that only this
// user can enter (mode 0700), named "Quazel-" and a random part; empty when
// it could not be made. The caller deletes it when done.
QString CreatePrivateJobTempDir();
