/*
 * Tests helpers of the service client: the OS version code worked out from a reported version and
 * a version probe, the client identifier kept in the machine key store, string padding, DOS date
 * stamps, file dates, and status-window creation through a replaceable factory. The version tests
 * combine a reported version with probe answers so that systems reporting an older version still
 * get their true code. The status test installs a fake factory that records what the window was
 * told, then restores the original.
 */
#include "serviceclient/ClientSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/MachineIdentity.h"
#include "platform/KeyStore.h"
#include "platform/PlatformPaths.h"

namespace {

// A system that is Windows major.minor as far as the probe can tell.
TVersionProbe ProbeOf(int major, int minor) {
  // The first function answers for a major version alone, the second for major and minor together.
  // A system matches only its own version.
  return {[=](int m) { return m == major; },
          [=](int m, int n) { return m == major && n == minor; }};
}

// The code is platform × 1000 + major × 100 + minor. For example, {2, 5, 1} gives 2000 + 500 + 1 =
// 2501.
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
  // The process's own system gives 0, as the empty-probe case does.
  EXPECT_EQ(GetOSVersionCode(), 0);
}

TEST(ClientSupport, ClientIdentifierInTheMachineHive) {
  ASSERT_TRUE(platform::EnsureDir(platform::RootDataDir()));
  platform::KeyStore machine(platform::KeyStore::Machine);
  const QString print = QString::fromLatin1(kPrintKey);
  const QString name = QString::fromLatin1(kClientIdValue);
  // None stored: a new one is created under the print key and kept.
  ASSERT_TRUE(machine.WriteValue(print, name, QString()));
  const QString made = serviceclient::GetClientId();
  // A new identifier is 36 characters long, is written back, and is returned again on the next
  // call.
  EXPECT_EQ(made.size(), 36);
  EXPECT_EQ(machine.ReadValue(print, name).value_or(QString()), made);
  EXPECT_EQ(serviceclient::GetClientId(), made);
  // The library reads the print key only, never the fax security key.
  ASSERT_TRUE(machine.WriteValue(QString::fromLatin1(kFaxSecurityKey), name, "FAX-KEY-ID"));
  EXPECT_EQ(serviceclient::GetClientId(), made);
  // 38 characters fit the buffer; 40 do not and are replaced.
  const QString fits(38, u'A');
  ASSERT_TRUE(machine.WriteValue(print, name, fits));
  EXPECT_EQ(serviceclient::GetClientId(), fits);
  ASSERT_TRUE(machine.WriteValue(print, name, QString(40, u'B')));
  const QString replaced = serviceclient::GetClientId();
  EXPECT_EQ(replaced.size(), 36);
  EXPECT_NE(replaced, made);
  EXPECT_EQ(machine.ReadValue(print, name).value_or(QString()), replaced);
}

TEST(ClientSupport, ClientIdentifierWithoutAHive) {
  const QByteArray saved = qgetenv("MEROWIN_ROOT");
  // With no reachable key store, the identifier is the text "none". The variable is restored for
  // later tests.
  qputenv("MEROWIN_ROOT", "/nonexistent/merowin-root");
  EXPECT_EQ(serviceclient::GetClientId(), u"none");
  qputenv("MEROWIN_ROOT", saved);
}

TEST(ClientSupport, StringRoutines) {
  EXPECT_EQ(CharString(u'x', 3), u"xxx");
  EXPECT_EQ(CharString(u'x', 0), u"");
  // Zero or negative counts give empty text.
  EXPECT_EQ(CharString(u'x', -2), u"");
  EXPECT_EQ(PadLeft("7", u'0', 3), u"007");
  // PadLeft only pads and never shortens a longer text.
  EXPECT_EQ(PadLeft("1234", u'0', 3), u"1234");
  EXPECT_EQ(Spaces(2), u"  ");
}

TEST(ClientSupport, DosStamps) {
  const QDateTime t(QDate(2026, 12, 13), QTime(10, 20, 31));
  const std::int32_t stamp = DateTimeToDosStamp(t);
  // High 16 bits hold the date: year minus 1980 shifted by 9, month by 5, then the day.
  EXPECT_EQ(static_cast<quint32>(stamp) >> 16, ((2026u - 1980u) << 9) | (12u << 5) | 13u);
  // Low 16 bits hold the time in two-second units, so 31 seconds is stored as 15.
  EXPECT_EQ(static_cast<quint32>(stamp) & 0xFFFF, (10u << 11) | (20u << 5) | 15u);
  // Reading back gives 15 × 2 = 30 seconds; the odd second is lost.
  EXPECT_EQ(DosStampToDateTime(stamp), QDateTime(QDate(2026, 12, 13), QTime(10, 20, 30)));
  // Dates before 1980 cannot be encoded and give -1.
  EXPECT_EQ(DateTimeToDosStamp(QDateTime(QDate(1979, 12, 31), QTime(23, 0))), -1);
  EXPECT_FALSE(DosStampToDateTime(-1).isValid());
  EXPECT_FALSE(DosStampToDateTime(0).isValid());  // month 0
}

TEST(ClientSupport, FileDates) {
  QTemporaryDir dir;
  const QString name = dir.filePath("f.txt");
  // A missing file gives -1 and an invalid date-time.
  EXPECT_EQ(GetFileDate(name), -1);
  EXPECT_FALSE(GetFileDateTime(name).isValid());
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  const QDateTime when(QDate(2025, 3, 4), QTime(5, 6, 8));
  // Opened for appending, so setting the time leaves the content in place. The even seconds value
  // survives the DOS stamp exactly.
  ASSERT_TRUE(f.open(QIODevice::Append));
  ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  f.close();
  EXPECT_EQ(GetFileDateTime(name), when);
  EXPECT_EQ(GetFileDate(name), DateTimeToDosStamp(when));
}

// Records what the session's status window was asked to be.
class TFakeStatus final : public IStatus {
 public:
  void SetTitle(const QString &t) override { Title = t; }
  void SetMessage(const QString &) override {}
  void InitProgress(int, int) override {}
  void InitAbort(bool abortable, TStatusAbortHandler handler) override {
    Abortable = abortable;
    Handler = std::move(handler);
  }
  void IncProgress(int) override {}
  void SetProgress(int) override {}
  bool Aborted() override { return false; }
  void SetLanguage(int language) override { Language = language; }
  void SetTopMost() override {}
  void Show() override {}
  void Close() override {}
  void Free() override { delete this; }
  QString Title;
  bool Abortable = false;
  int Language = 0;
  TStatusAbortHandler Handler;
};

TEST(ClientSupport, StatusWindowWithAbortCallback) {
  const TStatusFactory saved = StatusFactory;
  StatusFactory = nullptr;
  // With no factory installed, no window is made and nullptr is returned.
  EXPECT_EQ(CreateStatusWithAbort(
                "", "", -1, -1, [] {}, 2),
            nullptr);
  TFakeStatus *made = nullptr;
  // The factory keeps a pointer to each fake it makes, so the test can inspect the latest window.
  StatusFactory = [&made]() -> IStatus * { return made = new TFakeStatus(); };
  int calls = 0;
  IStatus *status = CreateStatusWithAbort(
      "T", "", -1, -1, [&calls] { ++calls; }, 3);
  ASSERT_EQ(status, made);
  EXPECT_TRUE(made->Abortable);
  EXPECT_EQ(made->Language, 3);
  ASSERT_TRUE(made->Handler);
  // The handler the window received forwards to the callback that was passed in.
  made->Handler(nullptr);
  EXPECT_EQ(calls, 1);
  StatusClose(status);
  // A null callback makes the window not abortable. made now points at the second fake.
  status = CreateStatusWithAbort("T", "", -1, -1, nullptr, 1);
  EXPECT_FALSE(made->Abortable);
  StatusClose(status);
  // Restores the factory shared with other tests.
  StatusFactory = saved;
}

}  // namespace
