#pragma once
// The client library's log file: one file per day (or month, year), every
// line time-stamped, opened and closed for each message so other programs
// can read it meanwhile; files older than a number of days are removed.
#include <functional>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "foundation/Logging.h"

// The log file name for a LogFile argument (the library's log setting):
// - with an extension and a folder: as given;
// - with an extension, no folder: beside the host program;
// - without an extension: a folder, holding the host program's name + ".log";
// - empty: the host program's path with the extension ".log".
QString ResolveLogFileName(const QString &logFile, const QString &hostProgram);

// The executable that loaded the library.
QString HostProgramPath();

class TFileLog : public TLogObj {
 public:
  // lifeTime: 1 a file per day, 2 per month, 3 per year, other values one file.
  TFileLog(const QString &logFile, int logLevel, int logLifeTime, const QString &logHeader,
           bool logDateTime);
  const QString &LogFile() const { return FLogFile; }
  // The file of the present day (month, year): FLogFile with "-yyyy-mm-dd",
  // "-yyyy-mm" or "-yyyy" before its extension.
  QString GetLogFileName() const;
  // Removes this log's files (its own dated and undated names only) whose
  // modification time lies more than days days back.
  void DeleteOldLogs(int days);

  // The clock of the time stamps, file names and the clean-up (tests fix it).
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

 protected:
  // Appends the message's lines to the present file (see the unit comment).
  void WriteLog(int level, const QString &message) override;

 private:
  bool IsOwnFile(const QString &fileName) const;
  QString FLogFile;
  QString FLogHeader;
  int FLogLifetime;
  bool FLogDateTime;
};

// A new logger, or null when the log file cannot be created.
TFileLog *CreateFileLog(const QString &logFile, int logLevel, int logLifeTime,
                        const QString &logHeader, bool logDateTime);
// CreateFileLog without header and with time stamps.
TFileLog *OpenFileLog(const QString &logFile, int logLevel, int logLifeTime);
void DeleteOldLogFiles(TFileLog *logger, int days);

// The library's logger: the second sink slot of LogMessage. SetLogger
// replaces it (null empties the slot) and does not free the old one.
TLogObj *GetLogger();
void SetLogger(TLogObj *logger);
