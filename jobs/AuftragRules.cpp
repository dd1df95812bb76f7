#include "jobs/AuftragRules.h"

TAuftragRules::TAuftragRules(TClock clock) : FClock(std::move(clock)) {}

QDateTime TAuftragRules::Now() const {
  return FClock ? FClock() : QDateTime::currentDateTime();
}

bool TAuftragRules::NeedsJournal(int action, int status) {
  return action == aaProtokoll || (action == aaStatus && (status == 0 || status == 5));
}

TAuftragFacts::TStartTimes TAuftragRules::JudgeStart(const QDateTime &start) const {
  TAuftragFacts::TStartTimes t;
  if (!start.isValid()) {
    t.OneDayPassed = true;
    return t;
  }
  const QDateTime now = Now();
  const QDateTime limit = start.addDays(1);
  t.InFuture = start > now;
  t.WithinOneDay = now < limit;
  t.OneDayPassed = now > limit;
  return t;
}

bool TAuftragRules::CanDoAction(const TAuftragFacts &job, int action) const {
  if (!job.Found) return false;
  const int status = job.Status;
  const auto times = [&] { return job.StartTimes ? *job.StartTimes : JudgeStart(job.Start); };
  switch (action) {
    case aaShow:
      return job.DocumentExists;
    case aaStatus:
      return status == 1 || status == 4 || ((status == 0 || status == 5) && !job.JournalExists);
    case aaEinrichten:
      return status == 6;
    case aaRelease:
      return status == 4 || (status == 1 && times().InFuture);
    case aaCancel:
      return status == 4 || (status == 1 && times().WithinOneDay);
    case aaDelete:
      if (status == 4) return false;
      return status != 1 || times().OneDayPassed;
    case aaProtokoll:
      return job.JournalExists;
    default:
      return false;
  }
}

bool IsSafeJobIdentifier(const QString &identifier, int maxLength) {
  if (identifier.isEmpty() || identifier.size() > maxLength) return false;
  if (identifier == u"." || identifier.contains(u"..")) return false;
  static const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
  for (const QChar c : identifier)
    if (kForbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return !identifier.startsWith(u'.') && !identifier.startsWith(u'-');
}
