/*
 * Tests the send-time rules as free functions, without any window. They cover the default start
 * from a clock, job kind, tariff and option, the changes made by a special instruction, 15-minute
 * time steps, day picking, weekend days of a month, the localized lists and the conversion of a
 * local start to UTC in the job parameters. Most cases are tables traced under SCOPED_TRACE. Only
 * the last test changes process state: it sets TZ, calls tzset and afterwards restores or unsets
 * the old value.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "foundation/JobParams.h"
#include "foundation/Language.h"
#include "jobs/SendTime.h"

using namespace Qt::StringLiterals;

namespace {

QDateTime At(int y, int m, int d, int h, int min) {
  return QDateTime(QDate(y, m, d), QTime(h, min));
}

TEST(SendTime, DefaultStartFollowsTheClockAndTheTariff) {
  struct Case {
    const char *name;
    QDateTime now;
    int jobArt, tarif, option;
    QDateTime start;
  };
  // Worked cases: 10:07 + 45 = 10:52, giving 10:45. 10:16 + 45 = 11:01, giving 11:00. Friday 23:50
  // + 45 = 00:35 on Saturday, giving 00:30, already a weekend day. Tuesday 14:00 under tariff 2
  // moves to Saturday 14:45. Option 2 returns now unchanged.
  const Case cases[] = {
      {"10:07", At(2026, 3, 3, 10, 7), 1, 0, 0, At(2026, 3, 3, 10, 45)},
      {"10:16", At(2026, 3, 3, 10, 16), 1, 0, 0, At(2026, 3, 3, 11, 0)},
      {"Fri 23:50 weekend", At(2026, 3, 6, 23, 50), 0, 2, 0, At(2026, 3, 7, 0, 30)},
      {"Tue 14:00 weekend", At(2026, 3, 3, 14, 0), 0, 2, 0, At(2026, 3, 7, 14, 45)},
      {"at once", At(2026, 3, 3, 14, 3), 2, 0, 2, At(2026, 3, 3, 14, 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InitialSendTime(c.now, c.jobArt, c.tarif, c.option), c.start);
  }
}

TEST(SendTime, SpecialInstructionAndTimeSteps) {
  const QDateTime now = At(2026, 3, 3, 10, 7);
  // Back from "at once" with a start in the past: now + 45 min, quarter hour.
  EXPECT_EQ(ApplySpecialInstruction(At(2026, 3, 3, 9, 0), now, 0), At(2026, 3, 3, 10, 45));
  // Not before the quarter hour of now + 30 minutes (10:30): stays.
  EXPECT_EQ(ApplySpecialInstruction(At(2026, 3, 3, 10, 30), now, 1), At(2026, 3, 3, 10, 30));
  // 10:29 falls before 10:30, so it moves to now + 45 rounded down, 10:45.
  EXPECT_EQ(ApplySpecialInstruction(At(2026, 3, 3, 10, 29), now, 1), At(2026, 3, 3, 10, 45));
  // Option 2 ignores the given start and returns now.
  EXPECT_EQ(ApplySpecialInstruction(At(2026, 3, 3, 12, 0), now, 2), now);

  // TimeDown goes back 15 minutes but not below 10:45.
  EXPECT_EQ(TimeDown(At(2026, 3, 3, 11, 0), now), At(2026, 3, 3, 10, 45));
  EXPECT_EQ(TimeDown(At(2026, 3, 3, 10, 45), now), At(2026, 3, 3, 10, 45));
  // TimeUp adds 15 minutes across midnight into the next day.
  EXPECT_EQ(TimeUp(At(2026, 3, 3, 23, 50)), At(2026, 3, 4, 0, 5));

  // Under tariff 2 with 0 as the third argument, a Monday is refused and the start stays. A Sunday
  // is taken with the time kept. With 1, the Monday is accepted.
  EXPECT_EQ(PickDay(At(2026, 3, 7, 9, 0), QDate(2026, 3, 9), 0, 2), At(2026, 3, 7, 9, 0));
  EXPECT_EQ(PickDay(At(2026, 3, 7, 9, 0), QDate(2026, 3, 8), 0, 2), At(2026, 3, 8, 9, 0));
  EXPECT_EQ(PickDay(At(2026, 3, 7, 9, 0), QDate(2026, 3, 9), 1, 2), At(2026, 3, 9, 9, 0));
  // All Saturdays and Sundays of the month, in ascending order.
  EXPECT_EQ(WeekendDaysOfMonth(2026, 2), (QList<int>{1, 7, 8, 14, 15, 21, 22, 28}));
}

TEST(SendTime, SpecialInstructionListsByKindAndTariff) {
  CurrentLanguage = kLangGerman;
  EXPECT_EQ(SpecialInstructionEntries(0, 0).size(), 2);
  EXPECT_EQ(SpecialInstructionEntries(0, 1).size(), 3);
  // An index past the end of the list falls back to 0, and one inside it is kept.
  EXPECT_EQ(KeepSpecialInstruction(2, SpecialInstructionEntries(0, 0).size()), 0);
  EXPECT_EQ(KeepSpecialInstruction(1, SpecialInstructionEntries(0, 0).size()), 1);
  CurrentLanguage = kLangSpanish;
  const QStringList spanish = SpecialInstructionEntries(1, 0);
  ASSERT_EQ(spanish.size(), 3);
  EXPECT_EQ(spanish[1], u"Retención de llamadas, liberación indispensable"_s);
  EXPECT_EQ(RepetitionText(2), u"el lunes que viene"_s);
  // German is restored so later tests do not inherit Spanish.
  CurrentLanguage = kLangGerman;
}

TEST(SendTime, StartTimeBecomesUtcInBerlin) {
  const QByteArray old = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  tzset();
  struct Case {
    const char *name;
    QDateTime local;
    QString utc;
  };
  // Berlin is UTC+2 in summer and UTC+1 in winter. 02:30 on the spring change day does not exist
  // locally and comes out as 01:30 UTC.
  const Case cases[] = {
      {"summer", At(2026, 7, 1, 9, 0), u"2026-07-01 07:00:00"_s},
      {"winter", At(2026, 1, 15, 9, 0), u"2026-01-15 08:00:00"_s},
      {"skipped hour", At(2026, 3, 29, 2, 30), u"2026-03-29 01:30:00"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TBroadcastJobParams params;
    params.SetStartDateTime(c.local);
    EXPECT_EQ(params.Values(u"Z-START"_s), c.utc);
  }
  // A TZ that was unset before is unset again rather than set to an empty value.
  if (old.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", old);
  }
  tzset();
}

}  // namespace
