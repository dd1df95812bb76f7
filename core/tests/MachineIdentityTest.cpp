/*
 * Tests the machine's client ID and the key store behind it. They cover two GUID text formats,
 * which stored key GetClientId prefers, creating and storing a new ID once, length limits on
 * stored values, a user who cannot write the machine hive, and the key store's file format and
 * input checks. The fixture points MEROWIN_ROOT at a fresh directory for every test, so each
 * starts with an empty machine hive, and restores the variable afterwards. Put and Get read and
 * write the value kClientIdValue under a key of the machine hive.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/MachineIdentity.h"
#include "platform/KeyStore.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

namespace {

// Upper-case hex digits only, in groups of 8-4-4-4-12, without braces.
const QRegularExpression kGuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");

// Every test on a machine of its own.
class MachineIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot_ = qgetenv("MEROWIN_ROOT");
    // A new UUID per test keeps each test's files apart under the shared test root.
    root_ = testsupport::TestRoot() + "/m-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    qputenv("MEROWIN_ROOT", root_.toUtf8());
    ASSERT_TRUE(platform::EnsureDir(platform::RootDataDir()));
  }
  void TearDown() override { qputenv("MEROWIN_ROOT", oldRoot_); }

  // The ASSERT inside this void helper fails the test, but returns only from the helper.
  static void Put(const char *key, const QString &value) {
    platform::KeyStore store(platform::KeyStore::Machine);
    ASSERT_TRUE(store.WriteValue(QString::fromLatin1(key), kClientIdValue, value));
  }
  // Yields "<missing>" when no value exists, so that absent and empty values can be told apart.
  static QString Get(const char *key) {
    return platform::KeyStore(platform::KeyStore::Machine)
        .ReadValue(QString::fromLatin1(key), kClientIdValue)
        .value_or("<missing>");
  }

  QString root_;

 private:
  QByteArray oldRoot_;
};

TEST_F(MachineIdentity, GuidTexts) {
  QSet<QString> seen;
  for (int i = 0; i < 100; ++i) {
    const QString g = CreateGUIDString();
    EXPECT_TRUE(kGuid.match(g).hasMatch()) << qPrintable(g);
    seen.insert(g);
  }
  // All 100 generated IDs must be distinct.
  EXPECT_EQ(seen.size(), 100);
  for (int i = 0; i < 2000; ++i) {
    const QString g = CreateFallbackGUIDString();
    ASSERT_TRUE(kGuid.match(g).hasMatch()) << qPrintable(g);
    // The fallback GUID's fields must stay within fixed ranges. The second and third groups are at
    // most 0xFFFE, and the first at most 65534 × 65534.
    EXPECT_LE(g.mid(9, 4).toUInt(nullptr, 16), 0xFFFEu);
    EXPECT_LE(g.mid(14, 4).toUInt(nullptr, 16), 0xFFFEu);
    EXPECT_LE(g.left(8).toULongLong(nullptr, 16), 65534ull * 65534ull);
    // The fourth group (4 hex digits) plus the last (12) gives 16 hex digits, checked as 8 bytes
    // of at most 0xFE each.
    const QString bytes = g.mid(19, 4) + g.mid(24);
    for (int b = 0; b < 8; ++b) EXPECT_LE(bytes.mid(2 * b, 2).toUInt(nullptr, 16), 0xFEu);
  }
}

// With both keys set, the fax security key wins.
TEST_F(MachineIdentity, FaxSecurityKeyComesFirst) {
  Put(kFaxSecurityKey, "11111111-2222-3333-4444-555555555555");
  Put(kPrintKey, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  EXPECT_EQ(GetClientId(), "11111111-2222-3333-4444-555555555555");
}

TEST_F(MachineIdentity, CreatedOnceUnderThePrintKey) {
  // With nothing stored, an ID is created and written under the print key only. A second call
  // returns the same ID.
  const QString id = GetClientId();
  EXPECT_TRUE(kGuid.match(id).hasMatch()) << qPrintable(id);
  EXPECT_EQ(Get(kPrintKey), id);
  EXPECT_EQ(Get(kFaxSecurityKey), "<missing>");
  EXPECT_EQ(GetClientId(), id);
  QFile hive(platform::KeyStore::HiveFile(platform::KeyStore::Machine));
  ASSERT_TRUE(hive.open(QIODevice::ReadOnly));
  // The hive file holds exactly one line: the key path, the value name, "=" and the ID.
  EXPECT_EQ(hive.readAll(), "Software\\Microsoft\\Windows NT\\CurrentVersion\\Print\\ClientId=" +
                                id.toLatin1() + "\n");
}

TEST_F(MachineIdentity, ValuesTooLargeForTheBuffer) {
  // A value of this size is passed over. With the fax key too large the print key is used. With
  // the print key too large as well, a new GUID replaces it and is stored.
  const QString big(39, QLatin1Char('X'));  // 39 characters and the zero: 80 bytes
  Put(kFaxSecurityKey, big);
  Put(kPrintKey, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  EXPECT_EQ(GetClientId(), "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  Put(kPrintKey, big);
  const QString id = GetClientId();
  EXPECT_TRUE(kGuid.match(id).hasMatch());
  EXPECT_EQ(Get(kPrintKey), id);
  // 38 characters still fit.
  Put(kFaxSecurityKey, QString(38, QLatin1Char('Y')));
  EXPECT_EQ(GetClientId(), QString(38, QLatin1Char('Y')));
}

// A user without the right to change the machine hive gets nothing and
// writes nothing.
TEST_F(MachineIdentity, StandardUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a part as another user";
  // Writing a value first makes the hive file exist. Mode 0644 then lets the other user read it
  // but not write it.
  Put(kFaxSecurityKey, "");
  const QString hive = platform::KeyStore::HiveFile(platform::KeyStore::Machine);
  ::chmod(QFile::encodeName(hive).constData(), 0644);
  // Let the other user reach the folders (they stay unwritable for it).
  for (QString dir = platform::RootDataDir(); dir.startsWith(testsupport::TestRoot());
       dir = QFileInfo(dir).absolutePath())
    ::chmod(QFile::encodeName(dir).constData(), 0755);
  QFile before(hive);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray content = before.readAll();

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child drops to group and user 65534, the group first, and writes its ID followed by "|".
  // It exits 0 only if the switch and the full write both succeeded.
  if (child == 0) {
    ::close(fds[0]);
    int rc = 1;
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const QByteArray id = GetClientId().toUtf8() + "|";
      rc = ::write(fds[1], id.constData(), size_t(id.size())) == id.size() ? 0 : 1;
    }
    ::_exit(rc);
  }
  ::close(fds[1]);
  char buf[128] = {};
  const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // A lone "|" means the child got an empty ID, and the unchanged hive below shows that it wrote
  // nothing.
  EXPECT_EQ(QByteArray(buf, int(n)), "|");
  QFile after(hive);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), content);
}

TEST_F(MachineIdentity, KeyStoreHives) {
  platform::KeyStore user(platform::KeyStore::User);
  EXPECT_EQ(user.FileName(), platform::UserConfigDir() + "/user.keys");
  EXPECT_FALSE(user.ReadValue("Software\\X", "A").has_value());
  ASSERT_TRUE(platform::EnsureDir(platform::UserConfigDir()));
  // Key and value names match regardless of case, a trailing backslash on the key is ignored, and
  // values may contain "=". A second write replaces the value.
  EXPECT_TRUE(user.WriteValue("Software\\X\\", "A", "1=2"));
  EXPECT_EQ(user.ReadValue("software\\x", "a").value_or(""), "1=2");
  EXPECT_TRUE(user.WriteValue("Software\\X", "a", "3"));
  EXPECT_EQ(user.ReadValue("Software\\X", "A").value_or(""), "3");
  // Rejected: a newline in a value or key, "=" in a value name, or an empty value name. A rejected
  // write leaves nothing behind.
  EXPECT_FALSE(user.WriteValue("Software\\X", "B", "x\ny"));
  EXPECT_FALSE(user.WriteValue("Software\\X\nEvil", "B", "1"));
  EXPECT_FALSE(user.WriteValue("Software\\X", "B=C", "1"));
  EXPECT_FALSE(user.WriteValue("Software\\X", "", "1"));
  EXPECT_FALSE(user.ReadValue("Software\\X", "B").has_value());
  // A store whose directory does not exist reports that it cannot write, and its writes fail.
  platform::KeyStore nowhere(root_ + "/no/such/dir/h.keys");
  EXPECT_FALSE(nowhere.CanWrite());
  EXPECT_FALSE(nowhere.WriteValue("K", "V", "1"));
}

}  // namespace
