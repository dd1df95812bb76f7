/*
 * Builds date and time formats from a QLocale and parses text with them. ParseLocaleDateTime tries
 * date plus long time, then date plus short time, then the date alone, then each time format
 * alone; the first valid result wins.
 */
#include "jobs/import/LocaleFormats.h"

#include <QRegularExpression>

QString FormatLocaleFloat(double value, const QLocale &locale) {
  QLocale l = locale;
  l.setNumberOptions(QLocale::OmitGroupSeparator);
  // The 'g' format with precision 15 and no grouping: 1234.5 in a German locale gives "1234,5".
  return l.toString(value, 'g', 15);
}

QString LocaleDateFormat(const QLocale &locale) {
  QString format = locale.dateFormat(QLocale::ShortFormat);
  // Qt's short formats carry two-digit years ("dd.MM.yy"); the import reads
  // birthdays and contract dates, so the century must stay.
  if (!format.contains(QLatin1String("yyyy")))
    format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return format;
}

QString LocaleTimeFormat(const QLocale &locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  // Drop the zone ("t") with the blanks around it.
  static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
  format.replace(zone, QString());
  return format.trimmed();
}

QDateTime ParseLocaleDateTime(const QString &text, const QLocale &locale) {
  const QString t = text.trimmed();
  const QString date = LocaleDateFormat(locale);
  const QString time = LocaleTimeFormat(locale);
  const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
  // A time found without a date is placed on this day.
  const QDate day0(1899, 12, 30);
  for (const QString &f : {date + u' ' + time, date + u' ' + shortTime}) {
    const QDateTime dt = locale.toDateTime(t, f);
    if (dt.isValid()) return dt;
  }
  const QDate d = locale.toDate(t, date);
  if (d.isValid()) return QDateTime(d, QTime(0, 0));
  for (const QString &f : {time, shortTime}) {
    const QTime tm = locale.toTime(t, f);
    if (tm.isValid()) return QDateTime(day0, tm);
  }
  return {};
}
