#include "serviceclient/ClientSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A system that is Windows major.minor as far as the probe can tell.
TVersionProbe ProbeOf(int major, int minor) {
  return {[=](int m) { return m == major; },
          [=](int m, int n) { return m == major && n == minor; }};
}

TEST(ClientSupport, OSVersionCodes) {
  struct Case {
    TOSVersionInfo info;
    TVersionProbe probe;
    int expected;
  };
  const Case cases[] = {
      {{2, 5, 1, {}}, ProbeOf(5, 1), 2501},      // XP
      {{2, 6, 0, {}}, ProbeOf(6, 0), 2600},      // Vista
      {{1, 4, 10, u'A'}, ProbeOf(4, 10), 1411},  // 98 SE
      {{1, 4, 10, u'B'}, ProbeOf(4, 10), 1410},
      {{2, 6, 2, {}}, ProbeOf(6, 1), 2601},   // 7 reports 6.1 itself; probing agrees
      {{2, 6, 2, {}}, ProbeOf(6, 3), 2603},   // 8.1 reported as 6.2
      {{2, 6, 2, {}}, ProbeOf(10, 0), 3000},  // 10 reported as 6.2
      {{2, 6, 2, {}}, TVersionProbe{}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(OSVersionCodeOf(c.info, c.probe), c.expected);
  EXPECT_EQ(GetOSVersionCode(), 0);
}

TEST(ClientSupport, StringRoutines) {
  EXPECT_EQ(CharString(u'x', 3), u"xxx");
  EXPECT_EQ(CharString(u'x', 0), u"");
  EXPECT_EQ(CharString(u'x', -2), u"");
  EXPECT_EQ(PadLeft("7", u'0', 3), u"007");
  EXPECT_EQ(PadLeft("1234", u'0', 3), u"1234");
  EXPECT_EQ(Spaces(2), u"  ");
}

TEST(ClientSupport, DosStamps) {
  const QDateTime t(QDate(2026, 12, 13), QTime(10, 20, 31));
  const std::int32_t stamp = DateTimeToDosStamp(t);
  EXPECT_EQ(static_cast<quint32>(stamp) >> 16, ((2026u - 1980u) << 9) | (12u << 5) | 13u);
  EXPECT_EQ(static_cast<quint32>(stamp) & 0xFFFF, (10u << 11) | (20u << 5) | 15u);
  EXPECT_EQ(DosStampToDateTime(stamp), QDateTime(QDate(2026, 12, 13), QTime(10, 20, 30)));
  EXPECT_EQ(DateTimeToDosStamp(QDateTime(QDate(1979, 12, 31), QTime(23, 0))), -1);
  EXPECT_FALSE(DosStampToDateTime(-1).isValid());
  EXPECT_FALSE(DosStampToDateTime(0).isValid());  // month 0
}

TEST(ClientSupport, FileDates) {
  QTemporaryDir dir;
  const QString name = dir.filePath("f.txt");
  EXPECT_EQ(GetFileDate(name), -1);
  EXPECT_FALSE(GetFileDateTime(name).isValid());
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  const QDateTime when(QDate(2025, 3, 4), QTime(5, 6, 8));
  ASSERT_TRUE(f.open(QIODevice::Append));
  ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  f.close();
  EXPECT_EQ(GetFileDateTime(name), when);
  EXPECT_EQ(GetFileDate(name), DateTimeToDosStamp(when));
}

}  // namespace
