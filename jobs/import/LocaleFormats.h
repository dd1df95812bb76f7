#pragma once
// Numbers and dates in the locale's form, as the import shows source values
// and reads the comparison values of conditions.
#include <QDateTime>
#include <QLocale>
#include <QString>

// Up to 15 significant digits, the locale's decimal separator, no thousands
// separators (the Windows general float format, as older installations
// wrote it).
QString FormatLocaleFloat(double value, const QLocale &locale);

// The locale's short date format with a four-digit year.
QString LocaleDateFormat(const QLocale &locale);
// The locale's long time format (hours, minutes, seconds), without zone.
QString LocaleTimeFormat(const QLocale &locale);

// A date, a date with a time or a time alone in the locale's formats; an
// invalid QDateTime when the text is none of them. A time alone lies on
// 30 December 1899 (day zero of the Windows date format).
QDateTime ParseLocaleDateTime(const QString &text, const QLocale &locale);
