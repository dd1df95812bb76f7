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

#include <sqlite3.h>

#include "core/db/ClientDatabase.h"
#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"
#include "foundation/JobParams.h"
#include "foundation/Language.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t kMemberA = 65531, kMemberB = 65532, kOutsider = 65533;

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
  // As the install script makes it: root's and the group's, setgid; the
  // members' homes both below the one test root.
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString machine = platform::MachineDataDir();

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

namespace {

// A folder of the member's own, closed to everyone else.
QString PrivateFolderOf(uid_t member, const QString &name) {
  const QString folder = testsupport::TestRoot() + u'/' + name;
  EXPECT_TRUE(QDir().mkpath(folder));
  EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), member, member), 0);
  EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
  return folder;
}

// As the member: a link at the name to the target (which may not exist).
int PlantLink(uid_t member, gid_t group, const QString &target, const QString &name) {
  return RunAsUser(member, {group}, [&] {
    ::unlink(QFile::encodeName(name).constData());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData());
  });
}

// The journal mode byte pair of an SQLite file's header (1: rollback, 2: WAL).
QByteArray JournalModeBytes(const QString &file) {
  return testsupport::ReadAll(file).mid(18, 2);
}

}  // namespace

// Another member puts a link to this member's private SQLite file, or a link
// to a name in this member's private folder, where the client database
// belongs: this member's program neither opens nor makes the file there.
TEST(SharedInstallation, TheClientDatabaseIsNoLinkAnotherMemberPutThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString own = PrivateFolderOf(kMemberB, u"own-b"_s);
  const QString secret = own + u"/private.db"_s;
  ASSERT_EQ(RunAsUser(kMemberB, {},
                      [&] {
                        sqlite3 *db = nullptr;
                        const int rc = sqlite3_open(QFile::encodeName(secret).constData(), &db);
                        const bool ok = rc == SQLITE_OK &&
                                        sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1)",
                                                     nullptr, nullptr, nullptr) == SQLITE_OK;
                        sqlite3_close(db);
                        return ok ? 0 : 1;
                      }),
            0);
  const QByteArray before = testsupport::ReadAll(secret);
  ASSERT_EQ(JournalModeBytes(secret), QByteArray("\x01\x01"));
  const QString database = platform::MachineDataDir() + u"/Merowin.mdb"_s;

  ASSERT_EQ(PlantLink(kMemberA, group, secret, database), 0);
  EXPECT_EQ(RunAsUser(kMemberB, {group},
                      [&] {
                        const QString name = UniqueConnectionName(u"victim"_s);
                        int rc = 0;
                        for (int language = 1; language <= 3 && rc == 0; ++language) {
                          CurrentLanguage = language;
                          try {
                            DefaultDialect().OpenNew(TQZIniFile(0, ini_Prof_3).GetQZPDatabase(),
                                                     name, false);
                            rc = 1;
                          } catch (const EDatabaseError &e) {
                            const char *said[] = {"Verweis", "symbolic link", "enlace"};
                            if (!e.Message().contains(QLatin1StringView(said[language - 1])) ||
                                !e.Message().contains(database))
                              rc = 2;
                          }
                          RemoveConnection(name);
                        }
                        return rc;
                      }),
            0);
  EXPECT_EQ(testsupport::ReadAll(secret), before);
  EXPECT_FALSE(QFileInfo::exists(secret + u"-wal"_s));

  // A dangling link: a new database is not made at its target.
  const QString fresh = own + u"/fresh.db"_s;
  ASSERT_EQ(PlantLink(kMemberA, group, fresh, database), 0);
  EXPECT_EQ(RunAsUser(kMemberB, {group},
                      [&] {
                        try {
                          CreateDatabaseFile(database);
                          return 1;
                        } catch (const EDatabaseError &) {
                          return 0;
                        }
                      }),
            0);
  EXPECT_FALSE(QFileInfo::exists(fresh));
  EXPECT_TRUE(QFileInfo(database).isSymLink());
  ::unlink(QFile::encodeName(database).constData());
}

// Another member names a folder every account may write in (as /tmp) as the
// common data folder, or puts a link to one in place of the job folder:
// nothing of this member's goes there. A folder of the group is shared.
TEST(SharedInstallation, SharedDataStayInFoldersOfTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString machine = platform::MachineDataDir();
  const QString open = testsupport::TestRoot() + u"/open"_s;
  ASSERT_TRUE(QDir().mkpath(open));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 01777), 0);
  const QString groupData = testsupport::TestRoot() + u"/groupdata"_s;
  ASSERT_TRUE(QDir().mkpath(groupData));
  ASSERT_EQ(::chown(QFile::encodeName(groupData).constData(), 0, group), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(groupData).constData(), 02770), 0);
  const auto nameCommonData = [&](const QString &folder) {
    return RunAsUser(kMemberA, {group}, [&] {
      TIniFile(machine + u"/Merowin.ini"_s).WriteString(u"VERZEICHNISSE"_s, u"Common Data"_s, folder);
      return 0;
    });
  };
  // What the member's program writes for the client: settings, password, a job.
  const auto useClient = [&](const QString &expected) {
    return RunAsUser(kMemberB, {group}, [&] {
      TQZIniFile ini(0, ini_Prof_3);
      if (ini.GetCommonDataDir() != expected) return 2;
      ini.MandantIniFile()->WriteString(u"Proxy"_s, u"Probe"_s, u"b"_s);
      ini.SetQZPassword(u"secret"_s);
      SaveJob(ini.GetAufVerz(), u"1"_s);
      return 0;
    });
  };
  const auto isEmpty = [](const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot)
        .isEmpty();
  };

  ASSERT_EQ(nameCommonData(open), 0);
  EXPECT_EQ(useClient(machine + u'/'), 0);
  EXPECT_TRUE(isEmpty(open));
  EXPECT_TRUE(QFileInfo::exists(machine + u"/Aufträge/1.job"_s));

  ASSERT_EQ(nameCommonData(groupData), 0);
  EXPECT_EQ(useClient(groupData + u'/'), 0);
  EXPECT_TRUE(QFileInfo::exists(groupData + u"/Aufträge/1.job"_s));

  // A link in place of the shared job folder is refused.
  ASSERT_EQ(nameCommonData(QString()), 0);
  ASSERT_EQ(RunAsUser(kMemberA, {group},
                      [&] {
                        return QDir(machine + u"/Aufträge"_s).removeRecursively() ? 0 : 1;
                      }),
            0);
  ASSERT_EQ(PlantLink(kMemberA, group, open, machine + u"/Aufträge"_s), 0);
  EXPECT_EQ(RunAsUser(kMemberB, {group},
                      [&] {
                        TQZIniFile ini(0, ini_Prof_3);
                        try {
                          SaveJob(ini.GetAufVerz(), u"2"_s);
                          return 1;
                        } catch (const EIniFileException &) {
                          return 0;
                        }
                      }),
            0);
  EXPECT_TRUE(isEmpty(open));
}

// Another member names a user data folder in a folder of its own: the
// member's own settings stay in its own folder, and nothing is made there.
TEST(SharedInstallation, AMembersUserDataStayItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString machine = platform::MachineDataDir();
  const QString x = testsupport::TestRoot() + u"/x"_s;
  ASSERT_TRUE(QDir().mkpath(x));
  ASSERT_EQ(::chown(QFile::encodeName(x).constData(), kMemberA, kMemberA), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(x).constData(), 0777), 0);
  // The member's own closed folder, but in a folder the other one may change.
  const QString inside = x + u"/b"_s;
  ASSERT_TRUE(QDir().mkpath(inside));
  ASSERT_EQ(::chown(QFile::encodeName(inside).constData(), kMemberB, kMemberB), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(inside).constData(), 0700), 0);
  for (const QString &named : {x + u"/All Users"_s, inside}) {
    SCOPED_TRACE(named.toStdString());
    ASSERT_EQ(RunAsUser(kMemberA, {group},
                        [&] {
                          TIniFile(machine + u"/Merowin.ini"_s)
                              .WriteString(u"VERZEICHNISSE"_s, u"User Data"_s, named);
                          return 0;
                        }),
              0);
    EXPECT_EQ(RunAsUser(kMemberB, {group},
                        [&] {
                          TQZIniFile ini(0, ini_Prof_3);
                          if (ini.GetUserDataDir() != platform::UserDataDir()) return 2;
                          ini.UserIniFile()->WriteString(u"Probe"_s, u"k"_s, u"1"_s);
                          return 0;
                        }),
              0);
    EXPECT_EQ(QDir(x).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{u"b"_s});
    EXPECT_TRUE(QDir(inside).isEmpty());
  }
}
