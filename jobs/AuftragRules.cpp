/*
 * Implements the job-list rules on plain facts. CanDoAction switches on the action code and reads
 * the status, the existence flags and, only where a branch needs it, the start time judged against
 * the clock. The start judgement comes from the caller's precomputed StartTimes when present,
 * otherwise from JudgeStart with the injectable clock. The file also checks that a job identifier
 * is one bare file name and builds the message shown when it is not.
 */
#include "jobs/AuftragRules.h"

#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kBadJobIdentifier = {
    u"Die Dateien dieses Auftrags werden nicht geöffnet: sein Eintrag in der Datenbank nennt sie "
    u"\"%1\", und das ist kein einfacher Dateiname. Legen Sie den Auftrag neu an."_s,
    u"The files of this job are not opened: its entry in the database names them \"%1\", "
    u"which is no plain file name. Create the job anew."_s,
    u"Los archivos de esta tarea no se abren: su entrada en la base de datos los nombra "
    u"\"%1\", que no es un nombre de archivo simple. Cree la tarea de nuevo."_s};

}  // namespace

TAuftragRules::TAuftragRules(TClock clock) : FClock(std::move(clock)) {}

QDateTime TAuftragRules::Now() const {
  // An empty clock means the system's local time; a given clock lets tests fix "now".
  return FClock ? FClock() : QDateTime::currentDateTime();
}

bool TAuftragRules::NeedsJournal(int action, int status) {
  // Matches CanDoAction: aaStatus reads JournalExists only for status 0 or 5, and aaProtokoll
  // always reads it.
  return action == aaProtokoll || (action == aaStatus && (status == 0 || status == 5));
}

TAuftragFacts::TStartTimes TAuftragRules::JudgeStart(const QDateTime &start) const {
  TAuftragFacts::TStartTimes t;
  // No start time counts as long past: aaDelete is allowed for status 1, while aaRelease and
  // aaCancel are not.
  if (!start.isValid()) {
    t.OneDayPassed = true;
    return t;
  }
  const QDateTime now = Now();
  const QDateTime limit = start.addDays(1);
  t.InFuture = start > now;
  // At exactly start plus one day, both WithinOneDay and OneDayPassed are false, so status 1 can
  // then be neither cancelled nor deleted.
  t.WithinOneDay = now < limit;
  t.OneDayPassed = now > limit;
  return t;
}

bool TAuftragRules::CanDoAction(const TAuftragFacts &job, int action) const {
  if (!job.Found) return false;
  const int status = job.Status;
  // A lambda, so the clock is read only in the branches that need the time, and only when the
  // caller gave no StartTimes.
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
      // Status 4 is never deletable, status 1 only once a day has passed since its start, and
      // every other status always.
      return status != 1 || times().OneDayPassed;
    case aaProtokoll:
      return job.JournalExists;
    default:
      return false;
  }
}

bool IsSafeJobIdentifier(const QString &identifier, int maxLength) {
  if (identifier.isEmpty() || identifier.size() > maxLength) return false;
  // Any run of two dots is refused, so "a..b" fails as well as "..".
  if (identifier == u"." || identifier.contains(u"..")) return false;
  static const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
  for (const QChar c : identifier)
    if (kForbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  // A leading dot or dash is refused too, for example ".x" or "-x".
  return !identifier.startsWith(u'.') && !identifier.startsWith(u'-');
}

QString BadJobIdentifierText(const QString &identifier) {
  // Shown as read, but no control character, and not beyond a line.
  QString shown;
  // Control characters become '?', so the message cannot break lines or carry them. Text past 80
  // characters is cut and ends in an ellipsis.
  for (const QChar c : identifier) shown += c.unicode() < 0x20 || c.unicode() == 0x7F ? u'?' : c;
  if (shown.size() > 80) shown = shown.left(80) + u"…"_s;
  return LangStr(kBadJobIdentifier).arg(shown);
}
