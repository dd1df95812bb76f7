#include "jobs/AuftragRules.h"

TAuftragRules::TAuftragRules(TClock clock) : FClock(std::move(clock)) {}

QDateTime TAuftragRules::Now() const {
  return FClock ? FClock() : QDateTime::currentDateTime();
}

bool TAuftragRules::NeedsJournal(int action, int status) {
  return action == aaProtokoll || (action == aaStatus && (status == 0 || status == 5));
}

bool TAuftragRules::CanDoAction(const TAuftragFacts &job, int action) const {
  if (!job.Found) return false;
  const int status = job.Status;
  // A job without a start time counts as started long ago.
  const auto startPlusDays = [&](int days) {
    return job.Start.isValid() ? job.Start.addDays(days) : QDateTime();
  };
  switch (action) {
    case aaShow:
      return job.DocumentExists;
    case aaStatus:
      return status == 1 || status == 4 || ((status == 0 || status == 5) && !job.JournalExists);
    case aaEinrichten:
      return status == 6;
    case aaRelease:
      return (status == 1 && job.Start.isValid() && job.Start > Now()) || status == 4;
    case aaCancel: {
      const QDateTime limit = startPlusDays(1);
      return (status == 1 && limit.isValid() && Now() < limit) || status == 4;
    }
    case aaDelete: {
      if (status == 4) return false;
      if (status != 1) return true;
      const QDateTime limit = startPlusDays(1);
      return !limit.isValid() || Now() > limit;
    }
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
