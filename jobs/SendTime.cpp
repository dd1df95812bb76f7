/*
 * Rules for the job's start time and its special-instruction list. Each function takes "now" from
 * the caller, and QuarterHourAhead is the common rounding step. InitialSendTime sets the first
 * start, and ApplySpecialInstruction, TimeUp, TimeDown and PickDay move it. StrToTimeOfDay parses
 * the typed time.
 */
#include "jobs/SendTime.h"

#include <QRegularExpression>

#include "foundation/Exceptions.h"
#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kNone = {u"keine"_s, u"none"_s, u"ninguno"_s};
const TLangText kPark = {u"PARKEN, Freigabe erforderlich"_s, u"PARK, release required"_s,
                         u"liberación indispensable"_s};
const TLangText kAtOnce = {u"SOFORT-Versand"_s, u"immediately"_s, u"enviar inmediatamente"_s};
const TLangText kNoneOther = {u"keine"_s, u"none"_s, u"no"_s};
const TLangText kParkOther = {u"PARKEN, Freigabe erforderlich"_s, u"PARK, release required"_s,
                              u"Retención de llamadas, liberación indispensable"_s};
const TLangText kAtOnceOther = {u"SOFORT-Versand"_s, u"immediately"_s, u"enseguida"_s};
const TLangText kRepeat[] = {
    {u"am nächsten Morgen"_s, u"Next morning"_s, u"la mañana siguiente"_s},
    {u"2 Std. später"_s, u"2 hours later"_s, u"2 horas más tarde"_s},
    {u"am nächsten Montag"_s, u"Next Monday"_s, u"el lunes que viene"_s},
};

const TLangText kInvalidTime = {u"'%1' ist keine gültige Uhrzeit"_s, u"'%1' is not a valid time"_s,
                                u"'%1' no es una hora válida"_s};

bool IsWeekend(const QDate &d) {
  // Qt numbers Monday as 1, so 6 and 7 are Saturday and Sunday.
  return d.dayOfWeek() >= 6;
}

}  // namespace

QDateTime QuarterHourAhead(const QDateTime &now, int minutes) {
  const QDateTime ahead = now.addSecs(qint64(minutes) * 60);
  const QTime t = ahead.time();
  // Seconds are dropped and minutes are rounded down. For example, now 10:07 plus 45 minutes is
  // 10:52, which gives 10:45.
  return QDateTime(ahead.date(), QTime(t.hour(), t.minute() / 15 * 15), now.timeSpec());
}

QStringList SpecialInstructionEntries(int jobArt, int tarif) {
  // The entry order follows kStartNone, kStartPark and kStartAtOnce, so the selected index is the
  // option.
  if (jobArt != 0) return {LangStr(kNoneOther), LangStr(kParkOther), LangStr(kAtOnceOther)};
  QStringList entries = {LangStr(kNone), LangStr(kPark)};
  if (tarif == kTarifExpress) entries.append(LangStr(kAtOnce));
  return entries;
}

int KeepSpecialInstruction(int index, int entries) {
  return index >= 0 && index < entries ? index : 0;
}

QString RepetitionText(int tarif) {
  // An unknown tariff falls back to the first text.
  return LangStr(kRepeat[tarif >= 0 && tarif <= 2 ? tarif : 0]);
}

QDateTime ApplySpecialInstruction(const QDateTime &start, const QDateTime &now, int option) {
  if (option == kStartAtOnce) return now;
  // With now at 10:07, the limit is 10:30. A start of 10:15, or none at all, moves to 10:45. A
  // start of 11:00 stays.
  if (!start.isValid() || start < QuarterHourAhead(now, 30)) return QuarterHourAhead(now, 45);
  return start;
}

QDateTime InitialSendTime(const QDateTime &now, int jobArt, int tarif, int option) {
  QDateTime start = option == kStartAtOnce ? now : QuarterHourAhead(now, 45);
  if (jobArt == 0 && tarif == kTarifWeekend) {
    while (!IsWeekend(start.date())) start = start.addDays(1);
  }
  return start;
}

QDateTime TimeUp(const QDateTime &start) {
  return start.addSecs(15 * 60);
}

QDateTime TimeDown(const QDateTime &start, const QDateTime &now) {
  // With now at 10:07, the bound is 10:52. A start of 11:00 steps down to 10:45, while 10:45
  // stays.
  return start > now.addSecs(45 * 60) ? start.addSecs(-15 * 60) : start;
}

QDateTime PickDay(const QDateTime &start, const QDate &day, int jobArt, int tarif) {
  if (jobArt == 0 && tarif == kTarifWeekend && !IsWeekend(day)) return start;
  return QDateTime(day, start.time(), start.timeSpec());
}

QList<int> WeekendDaysOfMonth(int year, int month) {
  QList<int> days;
  const QDate first(year, month, 1);
  for (int d = 1; d <= first.daysInMonth(); ++d) {
    if (IsWeekend(QDate(year, month, d))) days.append(d);
  }
  return days;
}

QTime StrToTimeOfDay(const QString &text) {
  static const QRegularExpression pattern(
      u"^\\s*(\\d{1,2})(?::(\\d{1,2}))?(?::(\\d{1,2}))?\\s*$"_s);
  const QRegularExpressionMatch m = pattern.match(text);
  if (m.hasMatch()) {
    const int h = m.captured(1).toInt();
    const int min = m.capturedLength(2) ? m.captured(2).toInt() : 0;
    const int sec = m.capturedLength(3) ? m.captured(3).toInt() : 0;
    // Ranges are checked after the match, so "24" or "9:60" also raises the error.
    if (h < 24 && min < 60 && sec < 60) return QTime(h, min, sec);
  }
  throw EConvertError(LangStr(kInvalidTime).arg(text));
}
