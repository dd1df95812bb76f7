#include "foundation/DateTimeText.h"

#include <time.h>

#include <algorithm>
#include <array>

namespace {

constexpr qint64 kDaySecs = 86400;

qint64 FloorDiv(qint64 a, qint64 b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Offset east of UTC, in seconds, in force at the instant t (seconds since
// the epoch) by the system's time-zone rules.
qint64 LocalOffsetAt(qint64 t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm fields {};
  if (!localtime_r(&tt, &fields)) return 0;
  return fields.tm_gmtoff;
}

// The UTC offset for a local wall-clock time, given as seconds since the
// epoch as if it were UTC. Offsets valid for the wall time are those o with
// LocalOffsetAt(wall - o) == o: one in ordinary times, two in a repeated
// hour, none in a skipped hour; of the candidates the smallest is taken.
qint64 OffsetForWallTime(qint64 wall) {
  // The instant lies within a day of the wall time; the offsets a day
  // before and after, and at the instants they point to, include both
  // sides of any one change near it.
  std::array<qint64, 6> candidates{LocalOffsetAt(wall - kDaySecs), LocalOffsetAt(wall),
                                   LocalOffsetAt(wall + kDaySecs)};
  for (int i = 0; i < 3; ++i) candidates[3 + i] = LocalOffsetAt(wall - candidates[i]);
  qint64 best = 0;
  bool found = false;
  for (const qint64 o : candidates) {
    if (LocalOffsetAt(wall - o) != o) continue;
    if (!found || o < best) best = o;
    found = true;
  }
  if (found) return best;
  // Skipped hour: the offset in force before the change.
  return *std::min_element(candidates.begin(), candidates.end());
}

bool HasFields(const QDateTime &value) {
  return value.date().isValid() && value.time().isValid();
}

// The wall-clock fields of a value as milliseconds since the epoch, read as
// if they were UTC.
qint64 WallMSecs(const QDateTime &value) {
  return QDateTime(value.date(), value.time(), Qt::UTC).toMSecsSinceEpoch();
}

// Characters first .. first+length-1 (counted from 1) as a decimal number;
// 0 when they are not one. Leading blanks and a sign are allowed.
// A text for an error message: outside input, so cut short.
QString Quoted(const QString &text) {
  return u'"' + (text.size() > 40 ? text.left(40) + QStringLiteral("...") : text) + u'"';
}

int NumberAt(const QString &text, qsizetype first, qsizetype length) {
  const QString field = text.mid(first - 1, length);
  qsizetype i = 0;
  while (i < field.size() && field[i] == u' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) {
    negative = field[i] == u'-';
    ++i;
  }
  if (i == field.size()) return 0;
  int value = 0;
  for (; i < field.size(); ++i) {
    const char16_t c = field[i].unicode();
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  return negative ? -value : value;
}

}  // namespace

QDateTime LocalToUTC(const QDateTime &local) {
  if (!HasFields(local)) return QDateTime();
  if (local.timeSpec() != Qt::LocalTime) return local.toUTC();
  tzset();  // follow a changed TZ
  const qint64 wallMs = WallMSecs(local);
  const qint64 offset = OffsetForWallTime(FloorDiv(wallMs, 1000));
  return QDateTime::fromMSecsSinceEpoch(wallMs - offset * 1000, Qt::UTC);
}

QDateTime UTCToLocal(const QDateTime &utc) {
  if (!HasFields(utc)) return QDateTime();
  if (utc.timeSpec() == Qt::LocalTime) return utc;
  tzset();
  const qint64 ms = utc.toMSecsSinceEpoch();
  const qint64 offset = LocalOffsetAt(FloorDiv(ms, 1000));
  const QDateTime wall = QDateTime::fromMSecsSinceEpoch(ms + offset * 1000, Qt::UTC);
  return QDateTime(wall.date(), wall.time(), Qt::LocalTime);
}

QString FormatDateTimeStr(const QDateTime &value) {
  if (!HasFields(value)) throw EConvertError(QStringLiteral("No date-time to format"));
  const QDate d = value.date();
  const QTime t = value.time();
  if (d.year() < 1 || d.year() > 9999)
    throw EConvertError(QStringLiteral("Year %1 cannot be written with four digits").arg(d.year()));
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                           t.minute(), t.second());
}

QDate ParseDateStr(const QString &text) {
  const int year = NumberAt(text, 1, 4);
  const int month = NumberAt(text, 6, 2);
  const int day = NumberAt(text, 9, 2);
  if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
    throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid date"));
  return QDate(year, month, day);
}

QTime ParseTimeStr(const QString &text) {
  const int hour = NumberAt(text, 1, 2);
  const int minute = NumberAt(text, 4, 2);
  const int second = NumberAt(text, 7, 2);
  if (!QTime::isValid(hour, minute, second))
    throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid time"));
  return QTime(hour, minute, second);
}

QDateTime ParseDateTimeStr(const QString &text) {
  const QDate date = ParseDateStr(text.left(10));
  const QTime time = ParseTimeStr(text.mid(11, 8));
  return QDateTime(date, time, Qt::UTC);
}

QString LocalToUTCStr(const QDateTime &local) {
  return FormatDateTimeStr(LocalToUTC(local));
}

QDateTime UTCStrToLocal(const QString &text) {
  return UTCToLocal(ParseDateTimeStr(text));
}
