/*
 * Tests the conversions between local time and UTC under several TZ settings, and the writing and
 * reading of fixed-layout UTC date-time texts. TimeZoneGuard changes TZ for one test and restores
 * it afterwards. Values are compared as text from Show, so the date, the time to the millisecond
 * and the time kind must all match.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <time.h>

#include "foundation/DateTimeText.h"

namespace {

// Sets TZ for one test and puts the old value back.
class TimeZoneGuard {
 public:
  // had_ tells an unset TZ apart from an empty one, so the destructor can restore either case
  // exactly.
  explicit TimeZoneGuard(const char *zone)
      : had_(qEnvironmentVariableIsSet("TZ")), saved_(qgetenv("TZ")) {
    Set(zone);
  }
  ~TimeZoneGuard() {
    if (had_)
      qputenv("TZ", saved_);
    else
      qunsetenv("TZ");
    // tzset after restoring makes the C library's time functions read the original zone again for
    // later tests.
    tzset();
  }
  void Set(const char *zone) {
    qputenv("TZ", zone);
    // TZ is reread by the C library's time functions only after tzset, so every change is followed
    // by it.
    tzset();
  }

 private:
  bool had_;
  QByteArray saved_;
};

// Seconds and milliseconds default to 0.
QDateTime Local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}
QDateTime Utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The fields and kind of a value; QDateTime's own comparison would go
// through Qt's reading of local times in the changed hours.
std::string Show(const QDateTime &v) {
  // Writing the kind as text makes a wrong kind visible in the failure message, next to the
  // fields.
  const char *spec = v.timeSpec() == Qt::LocalTime ? " local"
                     : v.timeSpec() == Qt::UTC     ? " UTC"
                                                   : " other";
  return (v.date().toString(Qt::ISODate) + u' ' + v.time().toString(u"HH:mm:ss.zzz"))
             .toStdString() +
         spec;
}

struct Conversion {
  // The TZ value that is set before the conversion.
  const char *zone;
  QDateTime from;
  QDateTime to;
};

}  // namespace

// Each case sets its own zone. The guard's first zone only matters for what is restored. In
// Berlin, 12:00 is 11:00 UTC in winter (+1) and 10:00 UTC in summer (+2). Across the forward gap,
// 02:30 is read as +1 and gives 01:30, while 03:00 is read as +2 and gives 01:00, so 02:00 and
// 03:00 both land at 01:00 UTC.
TEST(DateTimeText, LocalToUTCUsesTheRulesOfTheValuesOwnDate) {
  TimeZoneGuard tz("Europe/Berlin");
  const Conversion cases[] = {
      // Winter and summer, whatever the season now.
      {"Europe/Berlin", Local(2024, 1, 15, 12, 0), Utc(2024, 1, 15, 11, 0)},
      {"Europe/Berlin", Local(2024, 7, 15, 12, 0, 0, 123), Utc(2024, 7, 15, 10, 0, 0, 123)},
      {"Europe/Berlin", Local(2024, 1, 1, 0, 30), Utc(2023, 12, 31, 23, 30)},
      {"Europe/Berlin", Local(2050, 7, 1, 12, 0), Utc(2050, 7, 1, 10, 0)},
      // Before 1970: no summer time in 1960, double summer time in 1945.
      {"Europe/Berlin", Local(1960, 7, 1, 12, 0, 0, 500), Utc(1960, 7, 1, 11, 0, 0, 500)},
      {"Europe/Berlin", Local(1945, 7, 1, 15, 0), Utc(1945, 7, 1, 12, 0)},
      // Clocks forward on 31 March: 02:00 to 02:59 do not exist and read as
      // standard time, so they land an hour later on the clock.
      {"Europe/Berlin", Local(2024, 3, 31, 1, 59, 59), Utc(2024, 3, 31, 0, 59, 59)},
      {"Europe/Berlin", Local(2024, 3, 31, 2, 0), Utc(2024, 3, 31, 1, 0)},
      {"Europe/Berlin", Local(2024, 3, 31, 2, 30), Utc(2024, 3, 31, 1, 30)},
      {"Europe/Berlin", Local(2024, 3, 31, 3, 0), Utc(2024, 3, 31, 1, 0)},
      // Clocks back on 27 October: 02:00 to 02:59 happen twice; standard
      // time (the second pass) is taken.
      {"Europe/Berlin", Local(2024, 10, 27, 1, 59, 59), Utc(2024, 10, 26, 23, 59, 59)},
      {"Europe/Berlin", Local(2024, 10, 27, 2, 0), Utc(2024, 10, 27, 1, 0)},
      {"Europe/Berlin", Local(2024, 10, 27, 2, 30), Utc(2024, 10, 27, 1, 30)},
      {"Europe/Berlin", Local(2024, 10, 27, 3, 0), Utc(2024, 10, 27, 2, 0)},
      // Southern hemisphere: forward in October, back in April.
      {"Australia/Sydney", Local(2024, 10, 6, 2, 30), Utc(2024, 10, 5, 16, 30)},
      {"Australia/Sydney", Local(2024, 4, 7, 2, 30), Utc(2024, 4, 6, 16, 30)},
      {"Australia/Sydney", Local(2024, 1, 10, 12, 0), Utc(2024, 1, 10, 1, 0)},
      // Half an hour of summer time.
      {"Australia/Lord_Howe", Local(2024, 4, 7, 1, 45), Utc(2024, 4, 6, 15, 15)},
      {"Australia/Lord_Howe", Local(2024, 10, 6, 2, 15), Utc(2024, 10, 5, 15, 45)},
      // A POSIX rule without tzdata.
      {"CET-1CEST,M3.5.0,M10.5.0/3", Local(2024, 7, 15, 12, 0), Utc(2024, 7, 15, 10, 0)},
      {"UTC", Local(2024, 7, 15, 12, 0), Utc(2024, 7, 15, 12, 0)},
  };
  for (const Conversion &c : cases) {
    // The zone is set anew before each conversion, so no case depends on the previous one.
    tz.Set(c.zone);
    EXPECT_EQ(Show(LocalToUTC(c.from)), Show(c.to)) << c.zone << " " << Show(c.from);
  }
}

// Berlin's 00:30 and 01:30 UTC on 27 October both show as 02:30 local, and 01:00 UTC on 31 March
// shows as 03:00 local, because 02:00 to 02:59 does not exist that day.
TEST(DateTimeText, UTCToLocalUsesTheRulesOfTheValuesOwnDate) {
  TimeZoneGuard tz("Europe/Berlin");
  const Conversion cases[] = {
      {"Europe/Berlin", Utc(2024, 1, 15, 11, 0), Local(2024, 1, 15, 12, 0)},
      {"Europe/Berlin", Utc(2024, 7, 15, 10, 0, 0, 456), Local(2024, 7, 15, 12, 0, 0, 456)},
      {"Europe/Berlin", Utc(2024, 12, 31, 23, 30), Local(2025, 1, 1, 0, 30)},
      {"Europe/Berlin", Utc(1959, 12, 31, 23, 59, 59, 500), Local(1960, 1, 1, 0, 59, 59, 500)},
      {"Europe/Berlin", Utc(1945, 7, 1, 12, 0), Local(1945, 7, 1, 15, 0)},
      {"Europe/Berlin", Utc(2024, 3, 31, 0, 59, 59), Local(2024, 3, 31, 1, 59, 59)},
      {"Europe/Berlin", Utc(2024, 3, 31, 1, 0), Local(2024, 3, 31, 3, 0)},
      {"Europe/Berlin", Utc(2024, 10, 27, 0, 30), Local(2024, 10, 27, 2, 30)},
      {"Europe/Berlin", Utc(2024, 10, 27, 1, 30), Local(2024, 10, 27, 2, 30)},
      {"Europe/Berlin", Utc(2024, 10, 27, 2, 0), Local(2024, 10, 27, 3, 0)},
      {"Australia/Sydney", Utc(2024, 1, 10, 1, 0), Local(2024, 1, 10, 12, 0)},
      {"America/New_York", Utc(2024, 7, 4, 16, 0), Local(2024, 7, 4, 12, 0)},
      {"America/New_York", Utc(2024, 12, 4, 17, 0), Local(2024, 12, 4, 12, 0)},
  };
  for (const Conversion &c : cases) {
    tz.Set(c.zone);
    EXPECT_EQ(Show(UTCToLocal(c.from)), Show(c.to)) << c.zone << " " << Show(c.from);
  }
}

// Steps through the leap year 2024 in 15-minute steps. A UTC value between 00:00 and 00:59 on 27
// October maps to local 02:xx, which is read back as standard time and returns one hour later.
// Every other value returns unchanged.
TEST(DateTimeText, LocalRoundTripLosesOnlyTheFirstPassOfTheRepeatedHour) {
  TimeZoneGuard tz("Europe/Berlin");
  const QDateTime firstPass = Utc(2024, 10, 27, 0, 0);
  const QDateTime secondPass = Utc(2024, 10, 27, 1, 0);
  int checked = 0;
  for (QDateTime u = Utc(2024, 1, 1, 0, 0); u < Utc(2025, 1, 1, 0, 0); u = u.addSecs(15 * 60)) {
    const QDateTime back = LocalToUTC(UTCToLocal(u));
    const QDateTime expected = (u >= firstPass && u < secondPass) ? u.addSecs(3600) : u;
    ASSERT_EQ(Show(back), Show(expected)) << Show(u);
    ++checked;
  }
  // 366 days times 96 quarter hours a day: every step was checked.
  EXPECT_EQ(checked, 366 * 96);
}

// The second result follows the new zone, so each conversion reads the current TZ and not a value
// kept from an earlier call.
TEST(DateTimeText, ConversionFollowsAChangedTimeZone) {
  TimeZoneGuard tz("Europe/Berlin");
  EXPECT_EQ(Show(LocalToUTC(Local(2024, 7, 15, 12, 0))), Show(Utc(2024, 7, 15, 10, 0)));
  tz.Set("America/New_York");
  EXPECT_EQ(Show(LocalToUTC(Local(2024, 7, 15, 12, 0))), Show(Utc(2024, 7, 15, 16, 0)));
}

// A value that already names its offset is converted exactly. 13:00 at +3 is 10:00 UTC, which is
// 12:00 in Berlin summer time. A UTC value passes through LocalToUTC unchanged, a local value
// passes through UTCToLocal unchanged, and an invalid value stays invalid.
TEST(DateTimeText, ValuesThatNameTheirOffsetConvertExactly) {
  TimeZoneGuard tz("Europe/Berlin");
  const QDateTime utc = Utc(2024, 7, 15, 10, 0);
  EXPECT_EQ(Show(LocalToUTC(utc)), Show(utc));
  const QDateTime plusThree(QDate(2024, 7, 15), QTime(13, 0), Qt::OffsetFromUTC, 3 * 3600);
  EXPECT_EQ(Show(LocalToUTC(plusThree)), Show(utc));
  EXPECT_EQ(Show(UTCToLocal(plusThree)), Show(Local(2024, 7, 15, 12, 0)));
  const QDateTime local = Local(2024, 7, 15, 12, 0);
  EXPECT_EQ(Show(UTCToLocal(local)), Show(local));
  EXPECT_FALSE(LocalToUTC(QDateTime()).isValid());
  EXPECT_FALSE(UTCToLocal(QDateTime()).isValid());
}

TEST(DateTimeText, FormatAlwaysUsesDashesAndColons) {
  // A locale whose own time separator is not ":".
  const QLocale saved;
  // The default locale is restored at the end even if an EXPECT fails, because EXPECT does not
  // leave the test.
  QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
  struct Case {
    QDateTime value;
    const char *expected;
  };
  const Case cases[] = {
      {Utc(2019, 1, 14, 8, 5, 9), "2019-01-14 08:05:09"},
      {Local(2019, 1, 14, 8, 5, 9), "2019-01-14 08:05:09"},
      {Utc(1, 1, 1, 0, 0), "0001-01-01 00:00:00"},
      {Utc(9999, 12, 31, 23, 59, 59, 999), "9999-12-31 23:59:59"},
      {Utc(2024, 2, 29, 13, 0, 0, 500), "2024-02-29 13:00:00"},
  };
  for (const Case &c : cases) EXPECT_EQ(FormatDateTimeStr(c.value).toStdString(), c.expected);
  QLocale::setDefault(saved);
}

// An invalid value and years outside 1 to 9999 throw EConvertError.
TEST(DateTimeText, FormatRefusesWhatFourDigitsCannotHold) {
  EXPECT_THROW(FormatDateTimeStr(QDateTime()), EConvertError);
  EXPECT_THROW(FormatDateTimeStr(Utc(10000, 1, 1, 0, 0)), EConvertError);
  EXPECT_THROW(FormatDateTimeStr(Utc(-5, 1, 1, 0, 0)), EConvertError);
}

// Fields are read at fixed character positions: the separator characters may be anything, text
// after the seconds is ignored, missing fields read 0, and a field that is not a number reads 0.
// The result is always UTC.
TEST(DateTimeText, ParseReadsFixedPositions) {
  struct Case {
    const char *text;
    QDateTime expected;
  };
  const Case cases[] = {
      {"2019-01-14 08:05:09", Utc(2019, 1, 14, 8, 5, 9)},
      {"2019/01/14T08.05.09", Utc(2019, 1, 14, 8, 5, 9)},       // separators ignored
      {"2019-01-14 08:05:09.123Z", Utc(2019, 1, 14, 8, 5, 9)},  // the rest ignored
      {"2019-01-14", Utc(2019, 1, 14, 0, 0)},                   // missing time reads 0
      {"2019-01-14 08", Utc(2019, 1, 14, 8, 0)},
      {"2019-01-14 08:5", Utc(2019, 1, 14, 8, 5)},
      {"2019-01-14 xx:05:09", Utc(2019, 1, 14, 0, 5, 9)},  // not a number reads 0
      {"2020-02-29 23:59:59", Utc(2020, 2, 29, 23, 59, 59)},
      {"0001-01-01 00:00:00", Utc(1, 1, 1, 0, 0)},
      {"9999-12-31 23:59:59", Utc(9999, 12, 31, 23, 59, 59)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Show(ParseDateTimeStr(QString::fromLatin1(c.text))), Show(c.expected)) << c.text;
}

TEST(DateTimeText, ImpossibleDatesAndTimesRaise) {
  const char *const texts[] = {
      "",                     // month and day 0
      "2019-02-30 00:00:00",  // no such day
      "1900-02-29 00:00:00",  // not a leap year
      "2019-00-10 00:00:00",
      "2019-01-00 00:00:00",
      "2019-13-01 00:00:00",
      "0000-01-01 00:00:00",  // no year 0
      "abcd-01-14 00:00:00",
      "2019-1-14 08:05:09",  // month "1-" is no number
      "2019-01-14 24:00:00",
      "2019-01-14 23:60:00",
      "2019-01-14 23:59:60",
      "2019-01-14 -1:00:00",
  };
  for (const char *text : texts) {
    EXPECT_THROW(ParseDateTimeStr(QString::fromLatin1(text)), EConvertError) << text;
    // Each impossible text must also throw through UTCStrToLocal.
    EXPECT_THROW(UTCStrToLocal(QString::fromLatin1(text)), EConvertError) << text;
  }
  EXPECT_THROW(ParseDateStr(QString()), EConvertError);
  EXPECT_THROW(ParseTimeStr(QStringLiteral("24:00:00")), EConvertError);
  // An empty time text reads as midnight, while an empty date text throws.
  EXPECT_EQ(ParseTimeStr(QString()), QTime(0, 0));
  EXPECT_EQ(ParseDateStr(QStringLiteral("2019-01-14")), QDate(2019, 1, 14));
  EXPECT_EQ(ParseTimeStr(QStringLiteral("08:05:09")), QTime(8, 5, 9));
}

// LocalToUTCStr writes the UTC value without milliseconds. UTCStrToLocal reads it back as local
// time, so the round trip loses only the milliseconds: 12:00:59.999 gives "10:00:59".
TEST(DateTimeText, UTCTextsRoundTripThroughLocalTime) {
  TimeZoneGuard tz("Europe/Berlin");
  struct Case {
    QDateTime local;
    const char *text;
  };
  const Case cases[] = {
      {Local(2024, 1, 15, 12, 0), "2024-01-15 11:00:00"},
      {Local(2024, 7, 15, 12, 0, 59, 999), "2024-07-15 10:00:59"},
      {Local(2024, 3, 31, 3, 0), "2024-03-31 01:00:00"},
      {Local(2024, 10, 27, 3, 0), "2024-10-27 02:00:00"},
      {Local(2024, 1, 1, 0, 59, 59), "2023-12-31 23:59:59"},
  };
  for (const Case &c : cases) {
    const QString text = LocalToUTCStr(c.local);
    EXPECT_EQ(text.toStdString(), c.text);
    const QDateTime back = UTCStrToLocal(text);
    // The expected value is the local input with its milliseconds removed.
    EXPECT_EQ(Show(back), Show(c.local.addMSecs(-c.local.time().msec()))) << c.text;
  }
  EXPECT_THROW(LocalToUTCStr(QDateTime()), EConvertError);
}
