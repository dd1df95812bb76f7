#pragma once
// Local time, UTC and the date-time text "YYYY-MM-DD HH:NN:SS".
//
// Job times travel to and from the server, and are kept in job files, as UTC
// texts of that form. A date-time value here is a QDateTime:
// Qt::LocalTime for the user's wall clock, Qt::UTC for UTC.
//
// Local wall-clock times are converted with the time-zone rules (tzdata, the
// TZ variable honoured at every call) in force on the value's own date, so a
// summer date converts with the summer offset even while it is winter. A
// local time that does not exist (skipped when the clocks go forward) or
// exists twice (repeated when they go back) is read with the smaller of the
// two UTC offsets around the change, which is standard time in zones with
// summer time:
//   Europe/Berlin 2024-03-31 02:30 (skipped)  -> 01:30 UTC (shown as 03:30)
//   Europe/Berlin 2024-10-27 02:30 (repeated) -> 01:30 UTC (the second 02:30)
// For Qt::LocalTime values only date() and time() count, even where Qt calls
// the value invalid because it lies in a skipped hour.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include "foundation/Exceptions.h"

// The value as UTC (Qt::UTC). A Qt::LocalTime value is converted by the rule
// above; a value that already names its offset or zone is converted exactly.
// A value without a valid date or time comes back as QDateTime().
QDateTime LocalToUTC(const QDateTime &local);

// The value as local wall-clock time (Qt::LocalTime). A Qt::LocalTime value
// comes back unchanged; any other is taken as the instant it names.
// A value without a valid date or time comes back as QDateTime().
QDateTime UTCToLocal(const QDateTime &utc);

// The value's own date and time fields as "YYYY-MM-DD HH:NN:SS" (leading
// zeros, hour of 24, milliseconds dropped); the separators are always "-"
// and ":", whatever the user's regional settings. Raises EConvertError for
// a value without a valid date or time, or a year outside 1 to 9999.
QString FormatDateTimeStr(const QDateTime &value);

// Year from characters 1 to 4, month from 6 and 7, day from 9 and 10, each 0
// when it is not a decimal number or lies beyond the text's end. Raises
// EConvertError when no such date exists (month or day 0, 2019-02-30, ...).
QDate ParseDateStr(const QString &text);

// Hour from characters 1 and 2, minute from 4 and 5, second from 7 and 8,
// read the same way. Raises EConvertError for an impossible time (hour 24).
QTime ParseTimeStr(const QString &text);

// ParseDateStr of characters 1 to 10 and ParseTimeStr of the 8 characters
// from position 12, as a Qt::UTC value. Separators are not checked.
QDateTime ParseDateTimeStr(const QString &text);

// FormatDateTimeStr(LocalToUTC(local)).
QString LocalToUTCStr(const QDateTime &local);

// UTCToLocal(ParseDateTimeStr(text)).
QDateTime UTCStrToLocal(const QString &text);
