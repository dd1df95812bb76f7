// The machine-wide root shared by the program's users through its group:
// what one member makes there (settings, client database, job and journal
// folders) the next member reads and changes; other accounts reach nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/db/ClientDatabase.h"
#include "core/db/SqlDialect.h"
#include "foundation/JobParams.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t kMemberA = 65531, kMemberB = 65532, kOutsider = 65533;

gid_t UnusedGroupId() {
  gid_t g = 47110;
  while (::getgrgid(g)) ++g;
  return g;
}

using testsupport::RunAsUser;

// Adds the number n to the table "probe" of the client database; true when
// it then holds n rows.
bool AddToClientDatabase(const QString &path, int n) {
  const QString name = UniqueConnectionName(u"member"_s);
  bool ok = false;
  try {
    QSqlDatabase db = DefaultDialect().OpenNew(path, name, false);
    TSqlDialect::Exec(db, u"CREATE TABLE IF NOT EXISTS probe (n INTEGER)"_s);
    TSqlDialect::Exec(db, u"INSERT INTO probe VALUES (%1)"_s.arg(n));
    QSqlQuery q(db);
    ok = q.exec(u"SELECT count(*) FROM probe"_s) && q.next() && q.value(0).toInt() == n;
  } catch (...) {
  }
  RemoveConnection(name);
  return ok;
}

bool SaveJob(const QString &folder, const QString &id) {
  TBroadcastJobParams p;
  p.SetClientJobId(id);
  p.SaveToFile(folder + u'/' + id + u".job"_s);
  return true;
}

TEST(SharedInstallation, MembersShareTheClientOutsidersReachNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  ASSERT_TRUE(QSqlDatabase::isDriverAvailable(u"QSQLITE"_s));
  const gid_t group = UnusedGroupId();
  const QString root = testsupport::TestRoot();
  ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
  const QString machine = platform::MachineDataDir();
  // As the install script makes it: root's and the group's, setgid.
  ASSERT_TRUE(QDir().mkpath(machine));
  ASSERT_EQ(::chown(QFile::encodeName(machine).constData(), 0, group), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(machine).constData(), 02770), 0);
  // The members' homes (both below the one test root).
  ASSERT_TRUE(QDir().mkpath(platform::HomeDir()));
  ASSERT_EQ(::chmod(QFile::encodeName(platform::HomeDir()).constData(), 01777), 0);

  // The first member sets the client up.
  ASSERT_EQ(RunAsUser(kMemberA, {group},
                      [] {
                        TQZIniFile ini(0, ini_Prof_3);
                        ini.WriteString(u"Proxy"_s, u"Probe"_s, u"a"_s);
                        const QString db = ini.GetQZPDatabase();
                        CreateDatabaseFile(db);
                        if (!AddToClientDatabase(db, 1)) return 2;
                        SaveJob(ini.GetAufVerz(), u"1"_s);
                        ini.GetProtVerz();
                        ini.GetLogFilesDir();
                        ini.GetFilVerz();
                        return 0;
                      }),
            0);
  // The second member uses and changes it.
  EXPECT_EQ(RunAsUser(kMemberB, {group},
                      [] {
                        TQZIniFile ini(0, ini_Prof_3);
                        if (ini.ReadString(u"Proxy"_s, u"Probe"_s, u""_s) != u"a"_s) return 2;
                        ini.WriteString(u"Proxy"_s, u"Probe"_s, u"b"_s);
                        if (!AddToClientDatabase(ini.GetQZPDatabase(), 2)) return 3;
                        SaveJob(ini.GetAufVerz(), u"1"_s);
                        SaveJob(ini.GetAufVerz(), u"2"_s);
                        return 0;
                      }),
            0);
  EXPECT_EQ(TIniFile(machine + u"/Merowin.ini"_s).ReadString(u"Proxy"_s, u"Probe"_s, u""_s),
            u"b"_s);

  // Everything below the root is the group's, and nothing is left for
  // other accounts.
  QStringList paths;
  QDirIterator it(machine, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  EXPECT_TRUE(paths.contains(machine + u"/Merowin.mdb"_s)) << paths.join(u' ').toStdString();
  for (const QString &path : paths) {
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_gid, group) << path.toStdString();
    EXPECT_EQ(st.st_mode & 07, 0u) << path.toStdString() << " " << std::oct << st.st_mode;
    if (S_ISDIR(st.st_mode))
      EXPECT_EQ(st.st_mode & 02070, 02070u) << path.toStdString() << " " << std::oct << st.st_mode;
    else
      EXPECT_EQ(st.st_mode & 060, 060u) << path.toStdString() << " " << std::oct << st.st_mode;
  }
  paths.prepend(machine);
  EXPECT_EQ(RunAsUser(kOutsider, {},
                      [&] {
                        int reached = 0;
                        for (const QString &path : paths) {
                          const int fd = ::open(QFile::encodeName(path).constData(),
                                                O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                          if (fd >= 0) {
                            ++reached;
                            ::close(fd);
                          }
                        }
                        try {
                          TQZIniFile ini(0, ini_Prof_3);
                          if (ini.ReadString(u"Proxy"_s, u"Probe"_s, u""_s) == u"b"_s) ++reached;
                          ini.WriteString(u"Proxy"_s, u"Probe"_s, u"c"_s);
                          ++reached;
                        } catch (...) {
                        }
                        return reached;
                      }),
            0);
}

}  // namespace
