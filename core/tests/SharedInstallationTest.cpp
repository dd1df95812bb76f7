// The machine-wide root shared by the program's users through its group:
// what one member makes there (settings, client database, job and journal
// folders) the next member reads and changes; other accounts reach nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/PrinterInstall.h"
#include "core/db/ClientDatabase.h"
#include "core/db/SqlDialect.h"
#include "foundation/JobParams.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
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

// What tools/bootstrap does to an installation as root, pointed at the test
// root's folders: its exit code, and what it wrote in out.
int ConvertInstallation(gid_t group, QString *out) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(u"python3"_s, {QStringLiteral(MEROWIN_TEST_DATA "/../../../tools/convert-installation"),
                         u"--machine"_s, platform::MachineDataDir(), u"--rootdata"_s,
                         platform::RootDataDir(), u"--group"_s, QString::number(group)});
  const bool ended = p.waitForFinished(120000);
  if (!ended) {
    p.kill();
    p.waitForFinished(testsupport::kChildWaitMs);
  }
  *out = QString::fromLocal8Bit(p.readAll());
  return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct TEntry {
  uid_t Owner = 0;
  gid_t Group = 0;
  mode_t Mode = 0;
  QByteArray Content;
  bool operator==(const TEntry &) const = default;
};

TEntry EntryOf(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
  QFile f(path);
  const bool plain = S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly);
  return {st.st_uid, st.st_gid, st.st_mode, plain ? f.readAll() : QByteArray()};
}

void WriteAs(const QString &path, const QByteArray &content, uid_t owner, mode_t mode) {
  testsupport::WriteAll(path, content);
  ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

const QByteArray kHive = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Print\\ClientId="
                         "11111111-2222-3333-4444-555555555555\n";

// A test root of its own, open to the members as the machine's folders are.
class OlderInstallation : public initest::FreshRoots {
 protected:
  void SetUp() override {
    const QString outer = testsupport::TestRoot();
    FreshRoots::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    Group = UnusedGroupId();
    for (QString d = root_; d.startsWith(outer); d = QFileInfo(d).path())
      ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(platform::HomeDir()));
    ASSERT_EQ(::chmod(QFile::encodeName(platform::HomeDir()).constData(), 01777), 0);
  }
  gid_t Group = 0;
};

// An installation made before the members shared the machine folder: the
// first member's folders, settings and client database private to it,
// root's hive and printer store (with a line a member slipped in) in the
// shared folder, and a link the first member left there to a private file
// of the second one. The conversion tools/bootstrap runs gives the whole
// shared tree to the group, moves root's entries out into root's own
// folder and changes nothing a link names; the second member then uses
// the first one's client.
TEST_F(OlderInstallation, TheConversionSharesItWholeAndMovesRootsEntriesOut) {
  const QString machine = platform::MachineDataDir(), rootData = platform::RootDataDir();
  ASSERT_TRUE(QDir().mkpath(machine));
  ASSERT_EQ(::chmod(QFile::encodeName(machine).constData(), 0777), 0);
  ASSERT_EQ(RunAsUser(kMemberA, {Group},
                      [] {
                        TQZIniFile ini(0, ini_Prof_3);
                        ini.WriteString(u"Proxy"_s, u"Probe"_s, u"a"_s);
                        const QString db = ini.GetQZPDatabase();
                        CreateDatabaseFile(db);
                        if (!AddToClientDatabase(db, 1)) return 2;
                        ::chmod(QFile::encodeName(db).constData(), 0600);
                        SaveJob(ini.GetAufVerz(), u"1"_s);
                        ini.GetProtVerz();
                        return 0;
                      }),
            0);
  const QString secret = platform::HomeDir() + u"/b-private"_s;
  WriteAs(secret, "b's own\n", kMemberB, 0600);
  ASSERT_EQ(RunAsUser(kMemberA, {Group},
                      [&] {
                        return ::symlink(QFile::encodeName(secret).constData(),
                                         QFile::encodeName(machine + u"/Link.ini"_s).constData());
                      }),
            0);
  ASSERT_TRUE(QDir().mkpath(machine + u"/print"_s));
  ASSERT_EQ(::chmod(QFile::encodeName(machine + u"/print"_s).constData(), 01777), 0);
  ASSERT_TRUE(QDir().mkpath(machine + u"/printers"_s));
  WriteAs(machine + u"/printers/Merowin_Fax.printer"_s,
          "Port=NUL:\nColor=1\nCtrlDLL=libprintcatch.so\nDebug=255\nDataFile=Fxp.INI\n", 0, 0644);
  WriteAs(machine + u"/printers/Other.printer"_s, "CtrlDLL=libother.so\n", kMemberA, 0644);
  WriteAs(machine + u"/machine.keys"_s, kHive, 0, 0644);
  const TEntry secretBefore = EntryOf(secret);

  QString out;
  ASSERT_EQ(ConvertInstallation(Group, &out), 0) << out.toStdString();

  EXPECT_EQ(EntryOf(secret), secretBefore);
  QStringList paths{machine};
  QDirIterator it(machine, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  EXPECT_TRUE(paths.contains(machine + u"/Merowin.mdb"_s)) << paths.join(u' ').toStdString();
  for (const QString &name : {u"print"_s, u"printers"_s, u"machine.keys"_s})
    EXPECT_FALSE(paths.contains(machine + u'/' + name)) << name.toStdString();
  for (const QString &path : paths) {
    const TEntry e = EntryOf(path);
    if (S_ISLNK(e.Mode)) continue;
    EXPECT_EQ(e.Group, Group) << path.toStdString();
    EXPECT_EQ(e.Mode & 07, 0u) << path.toStdString() << " " << std::oct << e.Mode;
    const mode_t wanted = S_ISDIR(e.Mode) ? 02070 : 060;
    EXPECT_EQ(e.Mode & wanted, wanted) << path.toStdString() << " " << std::oct << e.Mode;
  }
  EXPECT_EQ(EntryOf(rootData), (TEntry{0, Group, S_IFDIR | 0750, {}}));
  EXPECT_EQ(EntryOf(rootData + u"/print"_s), (TEntry{0, 0, S_IFDIR | 01777, {}}));
  EXPECT_EQ(EntryOf(rootData + u"/printers"_s), (TEntry{0, 0, S_IFDIR | 0755, {}}));
  EXPECT_EQ(EntryOf(rootData + u"/printers/Merowin_Fax.printer"_s),
            (TEntry{0, 0, S_IFREG | 0644, "Port=NUL:\nCtrlDLL=libprintcatch.so\nDataFile=Fxp.INI\n"}));
  EXPECT_FALSE(QFileInfo::exists(rootData + u"/printers/Other.printer"_s));
  EXPECT_EQ(EntryOf(rootData + u"/machine.keys"_s), (TEntry{0, 0, S_IFREG | 0644, kHive}));

  // The second member takes the client over as it is.
  EXPECT_EQ(RunAsUser(kMemberB, {Group},
                      [] {
                        try {
                          TQZIniFile ini(0, ini_Prof_3);
                          if (ini.ReadString(u"Proxy"_s, u"Probe"_s, u""_s) != u"a"_s) return 2;
                          ini.WriteString(u"Proxy"_s, u"Probe"_s, u"b"_s);
                          if (!AddToClientDatabase(ini.GetQZPDatabase(), 2)) return 3;
                          SaveJob(ini.GetAufVerz(), u"2"_s);
                          return QFileInfo::exists(ini.GetAufVerz() + u"/2.job"_s) ? 0 : 4;
                        } catch (...) {
                          return 5;
                        }
                      }),
            0);
  // Run again, it changes nothing of root's.
  ASSERT_EQ(ConvertInstallation(Group, &out), 0) << out.toStdString();
  EXPECT_EQ(EntryOf(rootData + u"/machine.keys"_s), (TEntry{0, 0, S_IFREG | 0644, kHive}));
}

// A member goes for root's entries as it could while they lay in the
// shared folder: renames the printer store aside and the receivers' folder,
// with a store line of its own in it, into its place; replaces the machine
// hive; removes the receivers' folder. Nothing of it works, and root's
// next change of the store (the printer's debug level, from the settings)
// leaves only root's own line, also over a store entry another user owns.
TEST_F(OlderInstallation, RootsEntriesAreOutOfTheMembersReach) {
  const QString machine = platform::MachineDataDir(), rootData = platform::RootDataDir();
  ASSERT_TRUE(QDir().mkpath(machine));
  QString out;
  ASSERT_EQ(ConvertInstallation(Group, &out), 0) << out.toStdString();
  WriteAs(rootData + u"/machine.keys"_s, kHive, 0, 0644);
  const TEntry hive = EntryOf(rootData + u"/machine.keys"_s);
  const QString print = rootData + u"/print"_s, printers = rootData + u"/printers"_s;
  const int done = RunAsUser(kMemberA, {Group}, [&] {
    const auto name = [](const QString &path) { return QFile::encodeName(path); };
    int steps = 0;
    testsupport::WriteAll(print + u"/Merowin_Fax.printer"_s, "Color=1\nFine=1\n");
    steps += ::rename(name(printers).constData(), name(printers + u".aside"_s).constData()) == 0;
    steps += ::rename(name(print).constData(), name(printers).constData()) == 0;
    testsupport::WriteAll(machine + u"/machine.keys"_s, "forged\n");
    steps += ::rename(name(machine + u"/machine.keys"_s).constData(),
                      name(rootData + u"/machine.keys"_s).constData()) == 0;
    steps += ::unlink(name(rootData + u"/machine.keys"_s).constData()) == 0;
    steps += ::rmdir(name(print).constData()) == 0;
    steps += ::mkdir(name(rootData + u"/printers2"_s).constData(), 0777) == 0;
    return steps;
  });
  EXPECT_EQ(done, 0);
  EXPECT_EQ(EntryOf(rootData + u"/machine.keys"_s), hive);
  EXPECT_TRUE(QFileInfo(print).isDir());

  // A store entry left by another user (an older store's): root keeps
  // none of its lines.
  WriteAs(core::PrinterStoreFile(1), "Color=1\nFine=1\nCtrlDLL=libprintcatch.so\n", kMemberA, 0644);
  EXPECT_TRUE(core::SetPrinterDebugLevel(1, 7)) << core::GetPrinterInstallError().toStdString();
  EXPECT_EQ(EntryOf(core::PrinterStoreFile(1)), (TEntry{0, 0, S_IFREG | 0644, "Debug=7\n"}));
  EXPECT_EQ(QFileInfo(core::PrinterStoreFile(1)).path(), printers);
}

}  // namespace
