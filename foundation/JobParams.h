#pragma once
// A job's parameters: lines NAME=value, as the new-job wizard builds them,
// the ".job" file keeps them and the server returns them.
//
// - The name is the text before the first "="; the value everything after.
// - A name is looked up without regard to case; the first match wins; a
//   missing name reads as "".
// - Writing a non-empty value replaces the first match's value or appends a
//   line at the end; writing "" deletes the first match.
// - The text is every line followed by CR LF; reading a text splits it at
//   CR LF, a lone CR or a lone LF.
// - A value or name holding CR, LF or NUL is refused (EJobParamsError): it
//   would add lines of its own (a second ACCOUNT=, ...).
// - The ".job" file is the text in Windows-1252 without byte-order mark; a
//   text with a character Windows-1252 cannot hold is refused.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "foundation/Exceptions.h"

class EJobParamsError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// The typed properties: (Name, Type, Key) in the order of declaration.
// Types: Text (stored unchanged), Int (decimal; unreadable reads 0),
// Bool ("1"/"0"; any non-zero number is true).
// clang-format off
#define MEROWIN_JOB_KEYS(X)                     \
  X(Account, Text, "ACCOUNT")                   \
  X(ServerJobId, Text, "SERVERJOBID")           \
  X(JobArt, Int, "JOBART")                      \
  X(ClientJobId, Text, "JOBID")                 \
  X(JobStatus, Int, "STATUS")                   \
  X(JobDescription, Text, "JOBNAME")            \
  X(TotalRecipients, Int, "RECIPIENTS")         \
  X(SentOK, Int, "SENTOK")                      \
  X(SentError, Int, "SENTERROR")                \
  X(Pages, Int, "SEITEN")                       \
  X(DocSize, Int, "SIZE")                       \
  X(Kostenstelle, Text, "KOSTENSTELLE")         \
  X(StartOption, Int, "STARTOPTION")            \
  X(Tarif, Int, "TARIF")                        \
  X(Wiederholung, Bool, "WIEDERHOLUNG")         \
  X(FaxMitHeader, Bool, "FAXHEADER")            \
  X(FaxHeader, Text, "FAXHEADERNAME")           \
  X(FaxOriginator, Text, "FAXORIGINATOR")       \
  X(SMSMitAbsender, Bool, "SMSABSENDER")        \
  X(SMSOriginator, Text, "SMSORIGINATOR")       \
  X(SMSFlash, Bool, "SMSFLASH")
// clang-format on

using JobType_Text = QString;
using JobType_Int = int;
using JobType_Bool = bool;

class TBroadcastJobParams {
 public:
  TBroadcastJobParams() = default;

  // The lines as they stand.
  const QStringList &Strings() const { return FLines; }
  int Count() const { return int(FLines.size()); }
  void Clear() { FLines.clear(); }
  void Add(const QString &line);

  QString Text() const;
  void SetText(const QString &text);

  // Index of the first line with that name, -1 when none.
  int IndexOfName(const QString &name) const;
  QString Values(const QString &name) const;
  void SetValues(const QString &name, const QString &value);

  // The ".job" file: written whole (temporary file, then rename), through a
  // descriptor of its folder reached without following another account's
  // link. Read as a plain file only (a link, FIFO or folder at the name is
  // refused), of at most kMaxJobFileBytes.
  static constexpr qint64 kMaxJobFileBytes = 1024 * 1024;
  void SaveToFile(const QString &fileName) const;
  void LoadFromFile(const QString &fileName);

#define MEROWIN_JOB_DECLARE(Name, Type, Key) \
  JobType_##Type Get##Name() const;          \
  void Set##Name(const JobType_##Type &Value);
  MEROWIN_JOB_KEYS(MEROWIN_JOB_DECLARE)
#undef MEROWIN_JOB_DECLARE

  // "Z-START" in UTC; the property is local time. A missing or malformed
  // value raises EConvertError.
  QDateTime GetStartDateTime() const;
  void SetStartDateTime(const QDateTime &Value);
  // "Z-SENT"; a missing or malformed value gives QDateTime() (no date).
  QDateTime GetSendDateTime() const;
  void SetSendDateTime(const QDateTime &Value);

 private:
  QStringList FLines;
};

// The job document's extension: 0 ".tif", 1 ".sms", 2 ".eml", 7 ".vm",
// otherwise "".
QString GetJobFileExt(int JobType);
// folder + "/" (when missing) + the job name with its extension replaced by
// GetJobFileExt(JobType) (an empty extension removes it).
QString GetJobFileName(int JobType, const QString &Folder, const QString &JobName);
