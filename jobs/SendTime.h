#pragma once
// The rules of the send-time choices: the default start, the special
// instructions a job may have, the time steps and the weekend tariff's days.
// Every rule takes the moment "now" from its caller, so a clock can be
// injected. The start time is local wall-clock time; it becomes UTC when it
// is put into the job parameters (foundation/DateTimeText.h: a time in the
// skipped hour of a clock change is read with standard time).
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QStringList>

constexpr int kTarifNight = 0;
constexpr int kTarifExpress = 1;
constexpr int kTarifWeekend = 2;

constexpr int kStartNone = 0;
constexpr int kStartPark = 1;
constexpr int kStartAtOnce = 2;

// now + minutes, rounded down to a quarter hour.
QDateTime QuarterHourAhead(const QDateTime &now, int minutes);

// The special instructions offered: fax jobs have "send at once" only with
// the express tariff.
QStringList SpecialInstructionEntries(int jobArt, int tarif);
// The index kept when the list changes: the old one while it is still in
// the list, otherwise 0.
int KeepSpecialInstruction(int index, int entries);
// The text of the repetition entry 1 for the tariff.
QString RepetitionText(int tarif);

// The start after the special instruction changed.
QDateTime ApplySpecialInstruction(const QDateTime &start, const QDateTime &now, int option);
// The start set each time the recipients page is left forward.
QDateTime InitialSendTime(const QDateTime &now, int jobArt, int tarif, int option);
// The time steps: up by 15 minutes without bound; down by 15 minutes only
// while the start lies later than now + 45 minutes.
QDateTime TimeUp(const QDateTime &start);
QDateTime TimeDown(const QDateTime &start, const QDateTime &now);
// A day picked in the calendar: the new start, or the old one when the
// weekend tariff refuses a weekday.
QDateTime PickDay(const QDateTime &start, const QDate &day, int jobArt, int tarif);
// The Saturdays and Sundays of the month (day numbers).
QList<int> WeekendDaysOfMonth(int year, int month);
// The text of the time field as a time of day: "h", "h:mm" or "h:mm:ss"
// with a 24-hour clock. Raises EConvertError (in the user's language) for
// any other text.
QTime StrToTimeOfDay(const QString &text);
