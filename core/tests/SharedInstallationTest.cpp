// The machine-wide root shared by the program's users through its group:
// what one member makes there (settings, client database, job and journal
// folders) the next member reads and changes; other accounts reach nothing.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include "core/PrinterInstall.h"
#include "core/ProfileMigration.h"
#include "core/db/ClientDatabase.h"
#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"
#include "core/db/TableProviders.h"
#include "core/tests/DbTestSupport.h"
#include "foundation/JobParams.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "platform/KeyStore.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"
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

// Every test its own roots: what the members made in one test (their
// folders in the home they share here, the machine folder's files) is not
// there for the next.
class SharedInstallation : public initest::FreshRoots {};

TEST_F(SharedInstallation, MembersShareTheClientOutsidersReachNothing) {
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

QString PrivateFolderOf(uid_t member, const QString &name);

// What tools/bootstrap does to an installation as root, pointed at the test
// root's folders: its exit code, and what it wrote in out.
int ConvertInstallation(gid_t group, QString *out, int waitMs = 120000) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(u"python3"_s, {QStringLiteral(MEROWIN_TEST_DATA "/../../../tools/convert-installation"),
                         u"--machine"_s, platform::MachineDataDir(), u"--rootdata"_s,
                         platform::RootDataDir(), u"--group"_s, QString::number(group)});
  const bool ended = p.waitForFinished(waitMs);
  if (!ended) {
    p.kill();
    p.waitForFinished(testsupport::kChildWaitMs);
  }
  *out = QString::fromLocal8Bit(p.readAll());
  if (!ended) *out += u"\n(ended after %1 s of waiting for the conversion)"_s.arg(waitMs / 1000);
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
    Group = testsupport::UnusedGroupId();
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

// Makes a chain of nested folders "d" below the folder, each holding a file
// "f", through descriptors (the chain is deeper than a path may be long);
// 0 when done.
int MakeChain(const QString &folder, int depth) {
  int at = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; at >= 0 && i < depth; ++i) {
    const int file = ::openat(at, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0 || ::mkdirat(at, "d", 0700) != 0) return 1;
    ::close(file);
    const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = next;
  }
  if (at < 0) return 2;
  ::close(at);
  return 0;
}

// The group and mode of "f" in the deepest folder of a chain (MakeChain),
// or 0.
gid_t ChainEndGroup(const QString &folder, int depth, mode_t *mode) {
  int at = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; at >= 0 && i + 1 < depth; ++i) {
    const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    at = next;
  }
  struct stat st {};
  const bool ok = at >= 0 && ::fstatat(at, "f", &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (at >= 0) ::close(at);
  *mode = st.st_mode;
  return ok ? st.st_gid : 0;
}

// A member left chains of folders deeper than any recursion goes, in the
// shared tree and in the receivers' folder the conversion removes: it goes
// through them, shares the deepest file and removes the whole of the other.
// An administrator moved the machine folder and root's folder to another
// disk and left links of root's in their place: the conversion keeps both
// links and puts right what they name; a member then works through them.
// A link of another account at the machine folder is not followed.
TEST_F(OlderInstallation, TheConversionKeepsRootsLinksToFoldersMovedElsewhere) {
  const QString machine = platform::MachineDataDir(), rootData = platform::RootDataDir();
  const QString disk = root_ + u"/disk"_s;
  ASSERT_TRUE(QDir().mkpath(disk + u"/merowin/K1"_s));
  ASSERT_TRUE(QDir().mkpath(disk + u"/merowin-root"_s));
  ASSERT_EQ(::chmod(QFile::encodeName(disk + u"/merowin"_s).constData(), 0755), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(disk + u"/merowin"_s).constData(),
                      QFile::encodeName(machine).constData()),
            0);
  ASSERT_EQ(::symlink(QFile::encodeName(disk + u"/merowin-root"_s).constData(),
                      QFile::encodeName(rootData).constData()),
            0);
  QString out;
  ASSERT_EQ(ConvertInstallation(Group, &out), 0) << out.toStdString();
  struct stat st;
  for (const QString &link : {machine, rootData}) {
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link.toStdString();
  }
  ASSERT_EQ(::stat(QFile::encodeName(disk + u"/merowin/K1"_s).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_gid, Group);
  ASSERT_EQ(::stat(QFile::encodeName(disk + u"/merowin-root"_s).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_gid, Group);
  EXPECT_EQ(RunAsUser(kMemberA, {Group},
                      [] {
                        TQZIniFile ini(0, ini_Prof_3);
                        ini.WriteString(u"Proxy"_s, u"Probe"_s, u"a"_s);
                        return ini.ReadString(u"Proxy"_s, u"Probe"_s, {}) == u"a"_s &&
                                       QFile::exists(platform::MachineDataDir() + u"/Merowin.ini"_s)
                                   ? 0
                                   : 1;
                      }),
            0);
  EXPECT_TRUE(QFile::exists(disk + u"/merowin/Merowin.ini"_s));

  // The same link placed by a member: nothing is converted through it.
  ASSERT_EQ(::unlink(QFile::encodeName(machine).constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(disk + u"/merowin"_s).constData(),
                      QFile::encodeName(machine).constData()),
            0);
  ASSERT_EQ(::lchown(QFile::encodeName(machine).constData(), kMemberA, Group), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(root_).constData(), 01777), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(disk + u"/merowin/K1"_s).constData(), 0700), 0);
  EXPECT_NE(ConvertInstallation(Group, &out), 0) << out.toStdString();
  ASSERT_EQ(::stat(QFile::encodeName(disk + u"/merowin/K1"_s).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::chmod(QFile::encodeName(root_).constData(), 0755), 0);
}

TEST_F(OlderInstallation, TheConversionGoesThroughFoldersOfAnyDepth) {
  const QString machine = platform::MachineDataDir();
  ASSERT_TRUE(QDir().mkpath(machine + u"/print"_s));
  ASSERT_EQ(::chmod(QFile::encodeName(machine).constData(), 0777), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(machine + u"/print"_s).constData(), 0777), 0);
  constexpr int kDepth = 1600;
  ASSERT_EQ(RunAsUser(kMemberA, {Group},
                      [&] {
                        return MakeChain(machine, kDepth) * 10 +
                               MakeChain(machine + u"/print"_s, kDepth);
                      }),
            0);
  QString out;
  ASSERT_EQ(ConvertInstallation(Group, &out), 0) << out.toStdString();
  mode_t mode = 0;
  EXPECT_EQ(ChainEndGroup(machine, kDepth, &mode), Group);
  EXPECT_EQ(mode & 0667, 0660u) << std::oct << mode;
  EXPECT_FALSE(QFileInfo::exists(machine + u"/print"_s));
}

// While the conversion runs, a member swaps links (to a FIFO of its own, to
// the other member's private folder, to nothing) and FIFOs with the
// folders and files of the shared tree and of the receivers' folder the
// conversion removes, in a tight loop: every run ends, nothing of the
// other member's changes, and once the member stops, a run shares the
// whole tree.
TEST_F(OlderInstallation, TheConversionNeitherFollowsNorWaitsWhileAMemberSwapsFolders) {
  const QString machine = platform::MachineDataDir();
  ASSERT_TRUE(QDir().mkpath(machine));
  ASSERT_EQ(::chmod(QFile::encodeName(machine).constData(), 0777), 0);
  const QString own = PrivateFolderOf(kMemberB, u"own-b"_s);
  const QString canary = own + u"/canary"_s;
  WriteAs(canary, "b's own\n", kMemberB, 0600);
  const TEntry canaryBefore = EntryOf(canary), ownBefore = EntryOf(own);
  constexpr int kFolders = 16;
  const auto path = [&](const QString &name) { return QFile::encodeName(machine + u'/' + name); };
  const auto folderName = [](int i) { return u"s%1"_s.arg(i); };
  const auto swapName = [](int i) { return u"x%1"_s.arg(i); };
  // As the member: the folders the conversion goes through, each with a
  // file and a folder in it, and beside each what it is swapped with.
  const auto plant = [&] {
    return RunAsUser(kMemberA, {Group}, [&] {
      int failed = ::mkfifo(path(u"fifo"_s).constData(), 0666) != 0 && errno != EEXIST;
      failed += ::mkdir(path(u"print"_s).constData(), 0777) != 0 && errno != EEXIST;
      for (int i = 0; i < kFolders; ++i) {
        const QString folder = (i % 4 == 3 ? u"print/"_s : QString()) + folderName(i);
        ::mkdir(path(folder).constData(), 0777);
        ::mkdir(path(folder + u"/t"_s).constData(), 0777);
        testsupport::WriteAll(machine + u'/' + folder + u"/f"_s, "shared\n");
        const QString swap = (i % 4 == 3 ? u"print/"_s : QString()) + swapName(i);
        ::unlink(path(swap).constData());
        const QByteArray fifo = path(u"fifo"_s), target = QFile::encodeName(own);
        switch (i % 4) {
          case 0: failed += ::symlink(fifo.constData(), path(swap).constData()) != 0; break;
          case 1: failed += ::symlink(target.constData(), path(swap).constData()) != 0; break;
          case 2: failed += ::mkfifo(path(swap).constData(), 0666) != 0; break;
          default:
            failed += ::symlink((target + "/new").constData(), path(swap).constData()) != 0;
        }
      }
      return failed;
    });
  };
  QString out;
  long rounds = 0;
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(plant(), 0);  // the receivers' folder again, which the last run removed
    testsupport::TRacingUser member(kMemberA, {Group}, [&, next = 0L]() mutable {
      const long round = next++;
      const int i = int(round % kFolders);
      const QString prefix = i % 4 == 3 ? u"print/"_s : QString();
      const QByteArray folder = path(prefix + folderName(i)), swap = path(prefix + swapName(i));
      ::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, swap.constData(), RENAME_EXCHANGE);
      ::sched_yield();
      ::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, swap.constData(), RENAME_EXCHANGE);
      // The file in it as well: a link to the other member's file.
      const QByteArray file = folder + "/f", aside = folder + "/f.aside";
      if (::rename(file.constData(), aside.constData()) == 0) {
        ::symlink(QFile::encodeName(canary).constData(), file.constData());
        ::sched_yield();
        ::unlink(file.constData());
        ::rename(aside.constData(), file.constData());
      }
    });
    const int converted = ConvertInstallation(Group, &out, 60000);
    rounds += std::max(0LL, member.Stop());
    ASSERT_EQ(converted, 0) << out.toStdString();
  }
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(EntryOf(canary), canaryBefore);
  EXPECT_EQ(EntryOf(own), ownBefore);
  ASSERT_EQ(ConvertInstallation(Group, &out), 0) << out.toStdString();
  QDirIterator it(machine, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  int shared = 0;
  while (it.hasNext()) {
    const TEntry e = EntryOf(it.next());
    if (!S_ISDIR(e.Mode) && !S_ISREG(e.Mode)) continue;
    EXPECT_EQ(e.Group, Group) << it.filePath().toStdString();
    EXPECT_EQ(e.Mode & (S_ISDIR(e.Mode) ? 02070 : 060), S_ISDIR(e.Mode) ? 02070u : 060u)
        << it.filePath().toStdString() << " " << std::oct << e.Mode;
    ++shared;
  }
  EXPECT_GT(shared, kFolders);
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

// As the member: an SQLite file of its own (rollback journal, no side
// files) that holds the row.
int MakeOwnDatabase(uid_t member, const QString &path, const QByteArray &row) {
  return RunAsUser(member, {}, [&] {
    sqlite3 *db = nullptr;
    char *sql = sqlite3_mprintf("CREATE TABLE t (x); INSERT INTO t VALUES (%Q)", row.constData());
    const bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_free(sql);
    sqlite3_close(db);
    return ok ? 0 : 1;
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
TEST_F(SharedInstallation, TheClientDatabaseIsNoLinkAnotherMemberPutThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString own = PrivateFolderOf(kMemberB, u"own-b"_s);
  const QString secret = own + u"/private.db"_s;
  ASSERT_EQ(MakeOwnDatabase(kMemberB, secret, "1"), 0);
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
TEST_F(SharedInstallation, SharedDataStayInFoldersOfTheGroup) {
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
TEST_F(SharedInstallation, AMembersUserDataStayItsOwn) {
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

namespace {

// Every plain file below the folder that holds the text (read as root).
QStringList FilesHolding(const QString &folder, const QByteArray &text) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        testsupport::ReadAll(path).contains(text))
      found << path;
  }
  return found;
}

// As the other member: exchanges the two entries of the folder, and back.
void ExchangeForAMoment(const QString &folder, const char *a, const char *b) {
  const QByteArray x = QFile::encodeName(folder) + '/' + a, y = QFile::encodeName(folder) + '/' + b;
  ::renameat2(AT_FDCWD, x.constData(), AT_FDCWD, y.constData(), RENAME_EXCHANGE);
  ::sched_yield();
  ::renameat2(AT_FDCWD, x.constData(), AT_FDCWD, y.constData(), RENAME_EXCHANGE);
  ::sched_yield();
}

}  // namespace

// A client's folder and settings file in the shared folder, while the
// member's program reads and writes the client's settings again and again:
// another member swaps the folder with a link to the first member's private
// folder (which holds a file of the settings file's name) or with a
// dangling link, and the settings file with a link to that file or with a
// FIFO. The private file never changes, nothing is made beside it, its
// content is nowhere in the shared folder, and the program never hangs.
TEST_F(SharedInstallation, AnotherMembersSwapsNeverLeadTheSettingsToAMembersOwnFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString machine = platform::MachineDataDir();
  const QString own = PrivateFolderOf(kMemberB, u"own-b"_s);
  const QByteArray secret = "b's own secret";
  const QString canary = own + u"/Merowin.ini"_s;
  testsupport::WriteAll(canary, "[Proxy]\nProbe=" + secret + "\n");
  ASSERT_EQ(::chown(QFile::encodeName(canary).constData(), kMemberB, kMemberB), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(canary).constData(), 0600), 0);
  const TEntry canaryBefore = EntryOf(canary);

  // The members' client "Kunde" in its own folder.
  ASSERT_EQ(RunAsUser(kMemberA, {group},
                      [&] {
                        TQZIniFile ini(0, ini_Prof_3);
                        ini.SetQZMultiMandant(true);
                        if (ini.CreateMandant(u"Kunde"_s) != 1) return 2;
                        TQZIniFile client(1, ini_Prof_3);
                        client.MandantIniFile()->WriteString(u"Proxy"_s, u"Probe"_s, u"a"_s);
                        const auto name = [&](const QString &n) {
                          return QFile::encodeName(machine + u'/' + n);
                        };
                        const QByteArray target = QFile::encodeName(own);
                        int failed = ::symlink(target.constData(), name(u"Kunde.link"_s)) != 0;
                        failed += ::symlink((target + "/gone").constData(),
                                            name(u"Kunde.dangling"_s)) != 0;
                        failed += ::symlink(QFile::encodeName(canary).constData(),
                                            name(u"Kunde/Merowin.ini.link"_s)) != 0;
                        failed += ::mkfifo(name(u"Kunde/Merowin.ini.fifo"_s), 0666) != 0;
                        return failed;
                      }),
            0);
  ASSERT_TRUE(QFileInfo(machine + u"/Kunde/Merowin.ini"_s).isFile());

  long rounds = 0;
  int victim = -1;
  {
    testsupport::TRacingUser member(kMemberA, {group}, [&, next = 0L]() mutable {
      const long round = next++;
      static const char *const kSwaps[][2] = {{"Kunde", "Kunde.link"},
                                              {"Kunde", "Kunde.dangling"},
                                              {"Kunde/Merowin.ini", "Kunde/Merowin.ini.link"},
                                              {"Kunde/Merowin.ini", "Kunde/Merowin.ini.fifo"}};
      const auto &swap = kSwaps[round % 4];
      ExchangeForAMoment(machine, swap[0], swap[1]);
    });
    victim = RunAsUser(kMemberB, {group}, [&] {
      ::alarm(240);  // a hang ends the child, and the test fails
      const QDeadlineTimer deadline(60000);
      for (int n = 0; n < 400 && !deadline.hasExpired(); ++n) {
        try {
          TQZIniFile client(1, ini_Prof_3);
          client.MandantIniFile()->WriteString(u"Proxy"_s, u"Probe"_s, u"b%1"_s.arg(n));
          client.MandantIniFile()->ReadString(u"Proxy"_s, u"Probe"_s, QString());
          client.SetQZPassword(u"pw%1"_s.arg(n));
        } catch (const EIniFileException &) {
          // Refused while a link stood there: as it should be.
        }
      }
      return 0;
    });
    rounds = member.Stop();
  }
  EXPECT_EQ(victim, 0);
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(EntryOf(canary), canaryBefore);
  EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"Merowin.ini"_s});
  EXPECT_EQ(FilesHolding(machine, secret), QStringList());
}

// With the umask most accounts have (022) the member's own folders are made
// 0700 and its own files 0600 (settings, list layouts, the key store's
// user hive, the folder of the update archive and of the print receiver):
// an account outside the group reaches none of them.
TEST_F(SharedInstallation, AMembersOwnFoldersAndFilesAreItsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  ASSERT_EQ(RunAsUser(kMemberB, {group},
                      [] {
                        TQZIniFile ini(0, ini_Prof_3);
                        ini.UserIniFile()->WriteString(u"Probe"_s, u"k"_s, u"1"_s);
                        TIniFile(ini.GetUserDataDir() + u"/Layout.ini"_s)
                            .WriteString(u"Layout"_s, u"Width"_s, u"10"_s);
                        ini.GetQZUpdateFile();
                        if (!platform::EnsureDir(platform::UserDataDir() + u"/PrintSpool"_s) ||
                            !platform::EnsureDir(platform::UserConfigDir()))
                          return 2;
                        platform::KeyStore user(platform::KeyStore::User);
                        return user.WriteValue(u"Software\\Merowin"_s, u"Probe"_s, u"1"_s) ? 0
                                                                                            : 3;
                      }),
            0);
  QStringList paths;
  for (const QString &top : {platform::HomeDir() + u"/.local"_s, platform::HomeDir() + u"/.config"_s}) {
    paths << top;
    QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
  }
  for (const QString &name : {u"/.local/share/merowin/Merowin.ini"_s,
                              u"/.local/share/merowin/Layout.ini"_s,
                              u"/.local/share/merowin/PrintSpool"_s,
                              u"/.config/merowin/user.keys"_s})
    EXPECT_TRUE(paths.contains(platform::HomeDir() + name)) << name.toStdString();
  for (const QString &path : paths) {
    const TEntry e = EntryOf(path);
    EXPECT_EQ(e.Owner, kMemberB) << path.toStdString();
    EXPECT_EQ(e.Mode & 07777, S_ISDIR(e.Mode) ? 0700u : 0600u)
        << path.toStdString() << " " << std::oct << e.Mode;
  }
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
                        return reached;
                      }),
            0);
}

// While the member's program adds to the client database again and again,
// another member puts links to the first member's private file and FIFOs
// where the database's journal, WAL and SHM files lie: the program never
// waits on a FIFO (the engine opens a journal beside the database even in
// WAL mode) and never writes through a link.
TEST_F(SharedInstallation, NoLinkOrFifoBesideTheClientDatabaseReachesOrHoldsAMember) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString machine = platform::MachineDataDir();
  const QString own = PrivateFolderOf(kMemberB, u"own-b"_s);
  const QString canary = own + u"/canary"_s;
  WriteAs(canary, "b's own secret\n", kMemberB, 0600);
  const TEntry canaryBefore = EntryOf(canary);
  const QString database = machine + u"/Merowin.mdb"_s;
  ASSERT_EQ(RunAsUser(kMemberA, {group},
                      [&] {
                        CreateDatabaseFile(TQZIniFile(0, ini_Prof_3).GetQZPDatabase());
                        return AddToClientDatabase(database, 1) ? 0 : 2;
                      }),
            0);
  // Plain FIFOs first, then links and FIFOs renamed over the side files in
  // a tight loop.
  const auto side = [&](const char *suffix) { return QFile::encodeName(database) + suffix; };
  ASSERT_EQ(RunAsUser(kMemberA, {group},
                      [&] {
                        int failed = 0;
                        for (const char *suffix : {"-journal", "-wal", "-shm"})
                          failed += ::mkfifo(side(suffix).constData(), 0666) != 0;
                        return failed;
                      }),
            0);
  const auto useDatabase = [&](int times) {
    return RunAsUser(kMemberB, {group}, [&] {
      ::alarm(240);  // a hang ends the child, and the test fails
      const QDeadlineTimer deadline(60000);
      for (int n = 0; n < times && !deadline.hasExpired(); ++n) AddToClientDatabase(database, n);
      return 0;
    });
  };
  EXPECT_EQ(useDatabase(3), 0);
  long rounds = 0;
  int victim = -1;
  {
    testsupport::TRacingUser member(kMemberA, {group}, [&, next = 0L]() mutable {
      const long round = next++;
      static const char *const kSuffixes[] = {"-journal", "-wal", "-shm"};
      const QByteArray name = side(kSuffixes[round % 3]);
      const QByteArray planted = name + ".planted";
      if (round % 2)
        ::mkfifo(planted.constData(), 0666);
      else
        ::symlink(QFile::encodeName(canary).constData(), planted.constData());
      ::rename(planted.constData(), name.constData());
      ::sched_yield();
      ::unlink(name.constData());
      ::sched_yield();
    });
    victim = useDatabase(200);
    rounds = member.Stop();
  }
  EXPECT_EQ(victim, 0);
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(EntryOf(canary), canaryBefore);
  EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"canary"_s});
}

namespace {

// Rounds of each racing database operation; MEROWIN_DB_RACE_ROUNDS widens
// them.
int DatabaseRaceRounds() {
  const int n = qEnvironmentVariableIntValue("MEROWIN_DB_RACE_ROUNDS");
  return n > 0 ? n : 100;
}

// Every entry of the folder with its owner, mode and content (read as root).
QMap<QString, TEntry> EntriesOf(const QString &folder) {
  QMap<QString, TEntry> entries;
  for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                    QDir::NoDotAndDotDot))
    entries.insert(name, EntryOf(folder + u'/' + name));
  return entries;
}

// The member's program starts on the client database in the language (the
// start's combined check, the database's version current): whether it
// opened, and the boxes it showed, each "<flags>|<text>". With yes, every
// question is answered Yes.
QStringList StartAs(uid_t member, gid_t group, const QString &database, int language, bool *opened,
                    bool yes = false) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {u"no pipe"_s};
  const int rc = RunAsUser(member, {group}, [&] {
    ::close(out[0]);
    CurrentLanguage = language;
    dbtest::ScriptedHost host;
    host.path = database;
    host.version = kCurrentDBVersion;
    if (yes) host.answers = {IDYES, IDYES, IDYES};
    bool ok = false;
    {
      TClientDatabase db(host, u"start"_s);
      ok = db.TestUpdateOpenDatabase();
    }
    QStringList boxes;
    for (const auto &box : host.boxes) boxes << QString::number(box.flags) + u'|' + box.text;
    const QByteArray bytes = boxes.join(QChar(0)).toUtf8();
    return ::write(out[1], bytes.constData(), size_t(bytes.size())) == bytes.size() && ok ? 0 : 1;
  });
  ::close(out[1]);
  QByteArray bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  ::close(out[0]);
  *opened = rc == 0;
  return QString::fromUtf8(bytes).split(QChar(0), Qt::SkipEmptyParts);
}

}  // namespace

// In multi-client mode a client's database lies in its client folder
// (<machine>/K1), which any member may rename. While this member's program
// opens the client database, makes new databases there and copies one
// there, another member exchanges the folder again and again with a link
// into this member's own private folder, which holds a database of the
// same name, and the database with a FIFO: nothing of this member's own is
// opened, made, changed, copied or removed, and nothing hangs.
TEST_F(SharedInstallation, AMemberSwappingTheClientFolderLeadsNoDatabaseWorkToAMembersOwnFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString machine = platform::MachineDataDir();
  const QString client = machine + u"/K1"_s;
  const QString own = PrivateFolderOf(kMemberB, u"own-b"_s);
  const QByteArray secret = "b's own secret";
  ASSERT_EQ(MakeOwnDatabase(kMemberB, own + u"/Merowin.mdb"_s, secret), 0);
  const QMap<QString, TEntry> ownBefore = EntriesOf(own);
  // The client folder with its database, the single client's database in
  // the machine folder (the copies' source), the link and the FIFO.
  ASSERT_EQ(RunAsUser(kMemberA, {group},
                      [&] {
                        if (!platform::EnsureDir(client)) return 2;
                        CreateDatabaseFile(client + u"/Merowin.mdb"_s);
                        CreateDatabaseFile(machine + u"/Merowin.mdb"_s);
                        if (!AddToClientDatabase(machine + u"/Merowin.mdb"_s, 1)) return 3;
                        int failed = ::symlink(QFile::encodeName(own).constData(),
                                               QFile::encodeName(client + u".link"_s).constData());
                        failed += ::mkfifo(
                            QFile::encodeName(client + u"/Merowin.mdb.fifo"_s).constData(), 0666);
                        return failed == 0 ? 0 : 4;
                      }),
            0);

  const auto open = [&](int n) {
    dbtest::ScriptedHost host;
    host.path = client + u"/Merowin.mdb"_s;
    host.version = kCurrentDBVersion;
    TClientDatabase db(host, u"victim"_s);
    return db.TestUpdateOpenDatabase() &&
           TGruppenProvider(db.Connection()).InsertNew(u"b%1"_s.arg(n));
  };
  const auto create = [&](int n) {
    CreateDatabaseFile(client + u"/New%1.mdb"_s.arg(n));
    return true;
  };
  const auto copy = [&](int n) {
    TDatabaseFileHold hold(machine + u"/Merowin.mdb"_s);
    hold.CopyTo(client + u"/Copy%1.mdb"_s.arg(n));
    return true;
  };
  const struct {
    const char *what;
    std::function<bool(int)> run;
  } operations[] = {{"open", open}, {"create", create}, {"copy", copy}};
  const int rounds = DatabaseRaceRounds();
  for (const auto &operation : operations) {
    SCOPED_TRACE(operation.what);
    long long swaps = 0;
    int victim = -1;
    {
      testsupport::TRacingUser member(kMemberA, {group}, [&, next = 0L]() mutable {
        static const char *const kSwaps[][2] = {{"K1", "K1.link"},
                                                {"K1/Merowin.mdb", "K1/Merowin.mdb.fifo"}};
        const auto &swap = kSwaps[next++ % 2];
        ExchangeForAMoment(machine, swap[0], swap[1]);
      });
      victim = RunAsUser(kMemberB, {group}, [&] {
        ::alarm(240);  // a hang ends the child, and the test fails
        const QDeadlineTimer deadline(120000);
        int done = 0;
        for (int n = 0; (n < rounds || done == 0) && !deadline.hasExpired(); ++n) {
          try {
            done += operation.run(n) ? 1 : 0;
          } catch (const EDatabaseError &) {
            // Refused while the folder was a link: as it should be.
          }
        }
        return done > 0 ? 0 : 3;
      });
      swaps = member.Stop();
    }
    EXPECT_EQ(victim, 0);
    EXPECT_GT(swaps, 0);
    const QMap<QString, TEntry> ownNow = EntriesOf(own);
    EXPECT_TRUE(ownNow == ownBefore) << QStringList(ownNow.keys()).join(u' ').toStdString();
    EXPECT_EQ(FilesHolding(machine, secret), QStringList());
  }
}

// An administrator moved the machine-wide folder to another disk and left
// a link of root's in its place: the client database is made, opened and
// shared through it as before.
TEST_F(SharedInstallation, TheDatabaseOpensThroughTheLinkRootPutForTheMachineFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString machine = platform::MachineDataDir();
  const QString disk = testsupport::TestRoot() + u"/disk2"_s;
  ASSERT_TRUE(QDir().mkpath(disk));
  ASSERT_EQ(::chmod(QFile::encodeName(disk).constData(), 0755), 0);
  const QString moved = disk + u"/merowin"_s;
  ASSERT_EQ(::rename(QFile::encodeName(machine).constData(), QFile::encodeName(moved).constData()),
            0);
  ASSERT_EQ(::symlink(QFile::encodeName(moved).constData(), QFile::encodeName(machine).constData()),
            0);
  const QString database = machine + u"/Merowin.mdb"_s;
  EXPECT_EQ(RunAsUser(kMemberA, {group},
                      [&] {
                        CreateDatabaseFile(database);
                        return AddToClientDatabase(database, 1) ? 0 : 2;
                      }),
            0);
  bool opened = false;
  EXPECT_EQ(StartAs(kMemberB, group, database, kLangGerman, &opened), QStringList());
  EXPECT_TRUE(opened);
  EXPECT_EQ(RunAsUser(kMemberB, {group}, [&] { return AddToClientDatabase(database, 2) ? 0 : 2; }),
            0);
  EXPECT_TRUE(QFileInfo(machine).isSymLink());
  const TEntry file = EntryOf(moved + u"/Merowin.mdb"_s);
  EXPECT_TRUE(S_ISREG(file.Mode));
  EXPECT_EQ(file.Mode & 0777, 0660u);
}

// An administrator restores the database from a backup as root's, 0644:
// the members are told at the start that it can only be read, with the file,
// its owner and what the administrator does. The side files a member's
// program makes meanwhile are the group's, so they keep nobody out once the
// database is the group's again; side files an older program left the
// other members may not write are told the same way, and the program that
// made them gives them to the group when it opens the database again.
TEST_F(SharedInstallation, WhatKeepsAMemberFromWritingTheDatabaseIsToldAtTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString database = platform::MachineDataDir() + u"/Merowin.mdb"_s;
  const QByteArray native = QFile::encodeName(database);
  ASSERT_EQ(RunAsUser(kMemberA, {group},
                      [&] {
                        CreateDatabaseFile(database);
                        return AddToClientDatabase(database, 1) ? 0 : 2;
                      }),
            0);
  ASSERT_EQ(::chown(native.constData(), 0, 0), 0);
  ASSERT_EQ(::chmod(native.constData(), 0644), 0);
  const QString groupText = QString::number(group);
  const char *const kOnlyRead[] = {"nur lesen", "only read", "solo puede leer"};
  for (int language = 1; language <= 3; ++language) {
    SCOPED_TRACE(language);
    bool opened = false;
    const QStringList boxes = StartAs(kMemberB, group, database, language, &opened);
    EXPECT_TRUE(opened);  // it can still be read
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(u"48|"_s)) << boxes[0].toStdString();
    for (const QString &part : {database, u"root"_s, u"chgrp "_s + groupText, u"chmod 660"_s,
                                QString::fromUtf8(kOnlyRead[language - 1])})
      EXPECT_TRUE(boxes[0].contains(part)) << part.toStdString() << "\n" << boxes[0].toStdString();
  }

  // The side files this member's program made meanwhile (a connection that
  // may only read leaves them) are the group's, so once the administrator
  // gives the database back to the group, the other member writes it.
  for (const char *side : {"-wal", "-shm"}) {
    const TEntry e = EntryOf(database + QLatin1StringView(side));
    EXPECT_EQ(e.Owner, kMemberB) << side;
    EXPECT_EQ(e.Mode & 0777, 0660u) << side << " " << std::oct << e.Mode;
  }
  ASSERT_EQ(::chown(native.constData(), 0, group), 0);
  ASSERT_EQ(::chmod(native.constData(), 0660), 0);
  EXPECT_EQ(RunAsUser(kMemberA, {group}, [&] { return AddToClientDatabase(database, 2) ? 0 : 2; }),
            0);

  // A member's program that has it open (and ends without closing it).
  const auto openAndEnd = [&] {
    return RunAsUser(kMemberA, {group}, [&] {
      auto *host = new dbtest::ScriptedHost;
      host->path = database;
      host->version = kCurrentDBVersion;
      return (new TClientDatabase(*host, u"a"_s))->TestUpdateOpenDatabase() ? 0 : 2;
    });
  };
  // Side files an older program left for its account alone.
  ASSERT_EQ(openAndEnd(), 0);
  for (const char *side : {"-wal", "-shm"})
    ASSERT_EQ(::chmod((native + side).constData(), 0644), 0);
  bool opened = false;
  const QStringList boxes = StartAs(kMemberB, group, database, kLangEnglish, &opened);
  ASSERT_FALSE(boxes.isEmpty());
  EXPECT_TRUE(boxes[0].startsWith(u"48|"_s)) << boxes[0].toStdString();
  for (const QString &part : {database + u"-wal"_s, database + u"-shm"_s, QString::number(kMemberA),
                              u"chmod 660"_s, u"chgrp "_s + groupText})
    EXPECT_TRUE(boxes[0].contains(part)) << part.toStdString() << "\n" << boxes[0].toStdString();
  EXPECT_FALSE(boxes[0].contains(u"only read"_s));
  // Its own program mends them.
  ASSERT_EQ(openAndEnd(), 0);
  for (const char *side : {"-wal", "-shm"})
    EXPECT_EQ(EntryOf(database + QLatin1StringView(side)).Mode & 0777, 0660u) << side;
  EXPECT_EQ(StartAs(kMemberB, group, database, kLangEnglish, &opened), QStringList());
  EXPECT_TRUE(opened);
}

// A database that cannot be used as a file, told in each language with
// the file, the reason and what to change, is left as it is: a link
// another member put at its name (to this member's own database), a FIFO
// there, and another member's database this one may not read. No question
// is asked, so no answer moves it aside or makes a new one.
TEST_F(SharedInstallation, ADatabaseThatCannotBeUsedAsAFileIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString client = platform::MachineDataDir() + u"/K1"_s;
  const QString database = client + u"/Merowin.mdb"_s;
  const QString own = PrivateFolderOf(kMemberB, u"own-b"_s);
  ASSERT_EQ(MakeOwnDatabase(kMemberB, own + u"/private.db"_s, "b's own"), 0);
  const QMap<QString, TEntry> ownBefore = EntriesOf(own);
  const struct {
    const char *what;
    std::function<int()> make;  // as the other member
    const char *said[3];
  } cases[] = {
      {"link",
       [&] {
         return ::symlink(QFile::encodeName(own + u"/private.db"_s).constData(),
                          QFile::encodeName(database).constData());
       },
       {"ist ein Verweis", "is a symbolic link", "es un enlace simbólico"}},
      {"fifo",
       [&] { return ::mkfifo(QFile::encodeName(database).constData(), 0666); },
       {"keine gewöhnliche Datei", "no plain file", "no es un archivo normal"}},
      {"another member's",
       [&] {
         CreateDatabaseFile(database);
         return ::chmod(QFile::encodeName(database).constData(), 0600);
       },
       {"(Gruppe %1, Rechte 0600), und dieses Konto", "(group %1, mode 0600), and this account",
        "(grupo %1, permisos 0600), y esta cuenta"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RunAsUser(kMemberA, {group},
                        [&] {
                          if (!platform::EnsureDir(client)) return 2;
                          ::unlink(QFile::encodeName(database).constData());
                          return c.make() == 0 ? 0 : 3;
                        }),
              0);
    const QMap<QString, TEntry> before = EntriesOf(client);
    for (int language = 1; language <= 3; ++language) {
      SCOPED_TRACE(language);
      bool opened = true;
      const QStringList boxes = StartAs(kMemberB, group, database, language, &opened, true);
      EXPECT_FALSE(opened);
      ASSERT_EQ(boxes.size(), 1) << boxes.join(u"\n"_s).toStdString();
      EXPECT_TRUE(boxes[0].startsWith(u"16|"_s)) << boxes[0].toStdString();
      EXPECT_TRUE(boxes[0].contains(database)) << boxes[0].toStdString();
      EXPECT_TRUE(boxes[0].contains(
          QString::fromUtf8(c.said[language - 1]).replace(u"%1"_s, QString::number(group))))
          << boxes[0].toStdString();
      EXPECT_TRUE(EntriesOf(client) == before)
          << QStringList(EntriesOf(client).keys()).join(u' ').toStdString();
    }
  }
  EXPECT_TRUE(EntriesOf(own) == ownBefore);
}

namespace {

constexpr char kVictimsSecret[] = "b-own-secret-7c1";

// An older installation's folder as the older program left it: its
// client settings (the account and a sender naming the secret), its client
// database (an SQLite file holding the secret), a job, an SMS text and (the
// folder serving as the older program's too) a journal. Owner
// and modes as given; every entry of the folder is made by root and given
// away.
void MakeOlderData(const QString &folder, uid_t owner, gid_t group, mode_t folderMode,
                   mode_t fileMode) {
  const auto give = [&](const QString &path, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::chown(name.constData(), owner, group), 0) << name.constData();
    ASSERT_EQ(::chmod(name.constData(), mode), 0) << name.constData();
  };
  for (const QString &sub :
       {u""_s, u"/Daten"_s, u"/Aufträge"_s, u"/Aufträge/job1"_s, u"/SMS"_s, u"/Protokolle"_s}) {
    ASSERT_TRUE(QDir().mkpath(folder + sub));
    give(folder + sub, folderMode);
  }
  testsupport::WriteAll(
      folder + u"/Quazel.ini"_s,
      QByteArray("[QuazelProf]\nAccount=K1\n[Absender]\nName=") + kVictimsSecret + "\n");
  const QString database = folder + u"/Daten/QuazelProf.mdb"_s;
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
  const QByteArray sql = QByteArray(
                             "CREATE TABLE Kunden (KdName TEXT); INSERT INTO Kunden VALUES "
                             "('one'), ('two'), ('") +
                         kVictimsSecret + "');";
  EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  testsupport::WriteAll(folder + u"/Aufträge/job1/1.job"_s,
                        QByteArray("JOBNAME=") + kVictimsSecret);
  testsupport::WriteAll(folder + u"/SMS/sms.txt"_s, kVictimsSecret);
  testsupport::WriteAll(folder + u"/Protokolle/1.spr"_s, kVictimsSecret);
  for (const QString &file : {u"/Quazel.ini"_s, u"/Daten/QuazelProf.mdb"_s,
                              u"/Aufträge/job1/1.job"_s, u"/SMS/sms.txt"_s, u"/Protokolle/1.spr"_s})
    give(folder + file, fileMode);
}

// The older program's system file, in its folder below the machine-wide
// folder, naming the older data folder and the older program's folder
// (none: the default).
void WriteOlderSystemFile(uid_t owner, gid_t group, mode_t folderMode, const QString &named,
                          const QString &program) {
  const QString folder = platform::MachineDataDir() + u"/Windows"_s;
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), owner, group), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), folderMode), 0);
  QByteArray text = "[MAIN]\nVersions-Nummer=500\n";
  text += "[VERZEICHNISSE]\n";
  if (!named.isEmpty()) text += "Common Data=" + QFile::encodeName(named) + "\n";
  if (!program.isEmpty()) text += "Programm-Verzeichnis=" + QFile::encodeName(program) + "\n";
  WriteAs(folder + u"/Quazel.ini"_s, text, owner, 0644);
  ASSERT_EQ(::chown(QFile::encodeName(folder + u"/Quazel.ini"_s).constData(), owner, group), 0);
}

// Every entry below the folder with its owner, mode and content's digest.
QStringList TreeOf(const QString &folder) {
  QStringList tree;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const TEntry e = EntryOf(path);
    tree << u"%1 %2 %3 %4"_s.arg(path).arg(e.Owner).arg(e.Mode, 0, 8).arg(QString::fromLatin1(
                QCryptographicHash::hash(e.Content, QCryptographicHash::Sha256).toHex()));
  }
  tree.sort();
  return tree;
}

// The links below the folder that the account made.
QStringList LinksOf(const QString &folder, uid_t owner) {
  QStringList found;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode) &&
        st.st_uid == owner)
      found << path;
  }
  return found;
}

// The member's program at its first start and at its first look for the
// client database, as the first start and a missing database run them,
// every question answered "Yes"; what it was told is written to the file
// (the boxes one after the other, flags first).
int TakeOverAnsweringYes(int language, const QString &told) {
  CurrentLanguage = language;
  QStringList boxes;
  MsgBoxHook = [&](int flags, const QString &text) {
    boxes << QString::number(flags) + u' ' + text;
    return IDYES;
  };
  int rc = 0;
  try {
    TQZIniFile ini(0, ini_Prof_3);
    MigrateOldProfile(ini);
    CopyOldDatabase(ini);
  } catch (const std::exception &) {
    rc = 2;
  }
  MsgBoxHook = nullptr;
  QFile out(told);
  if (!out.open(QIODevice::WriteOnly) || out.write(boxes.join(u"\n\n"_s).toUtf8()) < 0) rc = 3;
  return rc;
}

// The boxes a member was told, as TakeOverAnsweringYes wrote them.
QStringList Told(const QString &file) {
  return QString::fromUtf8(testsupport::ReadAll(file)).split(u"\n\n"_s, Qt::SkipEmptyParts);
}

const QString kQuestionFlags = QString::number(MB_YESNO | MB_ICONQUESTION) + u' ';
const QString kWarningFlags = QString::number(MB_ICONWARNING) + u' ';

}  // namespace

// Another member writes the older program's system file in the shared
// folder and names there as the older data folder: this member's own
// private folder; a folder of its own holding links to the first member's
// files; a folder of the group holding such links and a database of its
// own; a folder of the group holding FIFOs where the files belong. The
// member whose program takes the older installation over answers "Yes" to
// every question: nothing of its own is opened into, copied to or shown in
// the shared folder, its private folder stays as it was (nothing made in
// it), the program never waits on a FIFO, and every refusal names the path
// and the reason in the interface language.
TEST_F(SharedInstallation, AnOlderInstallationAnotherMemberNamesBringsNothingOfAMembersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  struct TCase {
    const char *Name;
    int Language;
    // Makes the older data folder as the other member does; its path.
    std::function<QString(const QString &own, gid_t group)> Make;
    // What every refusal names besides the path of the folder named.
    QString Reason;
    int Questions;
  };
  // The other member's folder: made by root, given to it.
  const auto folderOfA = [](const QString &folder, gid_t group, mode_t mode) {
    for (const QString &sub : {u""_s, u"/Daten"_s, u"/SMS"_s}) {
      EXPECT_TRUE(QDir().mkpath(folder + sub));
      EXPECT_EQ(::chown(QFile::encodeName(folder + sub).constData(), kMemberA, group), 0);
      EXPECT_EQ(::chmod(QFile::encodeName(folder + sub).constData(), mode), 0);
    }
  };
  // The other member's folder of the group, where the members' older data lie.
  const auto groupFolderOfA = [&](gid_t group) {
    const QString folder = platform::MachineDataDir() + u"/Velmora-a"_s;
    folderOfA(folder, group, 02770);
    return folder;
  };
  const auto linksTo = [](const QString &folder, const QString &own, gid_t group) {
    for (const QString &name : {u"/Quazel.ini"_s, u"/Aufträge"_s, u"/SMS/sms.txt"_s}) {
      const QByteArray link = QFile::encodeName(folder + name);
      EXPECT_EQ(::symlink(QFile::encodeName(own + name).constData(), link.constData()), 0);
      EXPECT_EQ(::lchown(link.constData(), kMemberA, group), 0);
    }
  };
  // A client database of the other member's own, which the group shares.
  const auto databaseOfA = [](const QString &folder, gid_t group) {
    const QString database = folder + u"/Daten/QuazelProf.mdb"_s;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE Kunden (KdName TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(::chown(QFile::encodeName(database).constData(), kMemberA, group), 0);
    EXPECT_EQ(::chmod(QFile::encodeName(database).constData(), 0660), 0);
  };
  const auto ownFolder = [](const QString &own, gid_t) { return own; };
  const TCase cases[] = {
      {"the member's own private folder", kLangGerman, ownFolder,
       u"kann nur von Ihnen gelesen werden"_s, 0},
      {"the member's own private folder", kLangEnglish, ownFolder, u"can be read by you alone"_s,
       0},
      {"the member's own private folder", kLangSpanish, ownFolder, u"solo puede leerlo usted"_s, 0},
      {"another member's folder with links to the member's files", kLangEnglish,
       [&](const QString &own, gid_t) {
         const QString folder = testsupport::TestRoot() + u"/own-a"_s;
         folderOfA(folder, kMemberA, 0755);
         linksTo(folder, own, kMemberA);
         return folder;
       },
       u"belongs to another user"_s, 0},
      {"a folder of the group with links to the member's files", kLangGerman,
       [&](const QString &own, gid_t group) {
         const QString folder = groupFolderOfA(group);
         linksTo(folder, own, group);
         databaseOfA(folder, group);
         return folder;
       },
       u"Verweis"_s, 1},
      {"a folder of the group with FIFOs where the files belong", kLangSpanish,
       [&](const QString &, gid_t group) {
         const QString folder = groupFolderOfA(group);
         folderOfA(folder + u"/Aufträge"_s, group, 02770);
         for (const QString &name : {u"/Quazel.ini"_s, u"/Aufträge/1.job"_s, u"/SMS/sms.txt"_s}) {
           const QByteArray fifo = QFile::encodeName(folder + name);
           EXPECT_EQ(::mkfifo(fifo.constData(), 0666), 0);
           EXPECT_EQ(::chown(fifo.constData(), kMemberA, group), 0);
         }
         databaseOfA(folder, group);
         return folder;
       },
       u"no es un archivo normal"_s, 1},
      {"a folder of the group with a FIFO as its database", kLangEnglish,
       [&](const QString &, gid_t group) {
         const QString folder = groupFolderOfA(group);
         const QByteArray fifo = QFile::encodeName(folder + u"/Daten/QuazelProf.mdb"_s);
         EXPECT_EQ(::mkfifo(fifo.constData(), 0666), 0);
         EXPECT_EQ(::chown(fifo.constData(), kMemberA, group), 0);
         return folder;
       },
       u"is no plain file"_s, 1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    SCOPED_TRACE(c.Language);
    qputenv("MEROWIN_ROOT", root_.toUtf8());
    qputenv("MEROWIN_ROOT", initest::FreshDir(u"older"_s).toUtf8());
    const gid_t group = testsupport::ShareMachineFolder();
    ASSERT_NE(group, 0u);
    const QString machine = platform::MachineDataDir();
    const QString own = PrivateFolderOf(kMemberB, u"own-b"_s);
    MakeOlderData(own, kMemberB, kMemberB, 0700, 0600);
    const QString named = c.Make(own, group);
    // The older program's folder named too: the member's own.
    WriteOlderSystemFile(kMemberA, group, 02770, named, own);
    const QStringList ownBefore = TreeOf(own);
    const QString told = platform::HomeDir() + u"/told"_s;

    int victim = -1;
    EXPECT_TRUE(testsupport::RanWithoutWaitingOnFifo(
        [&] {
          victim =
              RunAsUser(kMemberB, {group}, [&] { return TakeOverAnsweringYes(c.Language, told); });
        },
        {machine, named}))
        << "the take-over waited on a FIFO";
    EXPECT_EQ(victim, 0);
    EXPECT_EQ(FilesHolding(machine, kVictimsSecret), QStringList());
    EXPECT_EQ(LinksOf(machine, kMemberB), QStringList());
    EXPECT_EQ(TreeOf(own), ownBefore);
    EXPECT_NE(TIniFile(machine + u"/Merowin.ini"_s).ReadString(u"QuazelProf"_s, u"Account"_s, {}),
              u"K1"_s);
    const QStringList boxes = Told(told);
    int questions = 0;
    for (const QString &box : boxes) {
      if (box.startsWith(kQuestionFlags)) {
        ++questions;
        continue;
      }
      EXPECT_TRUE(box.startsWith(kWarningFlags)) << box.toStdString();
      EXPECT_TRUE(box.contains(named)) << box.toStdString();
      EXPECT_TRUE(box.contains(c.Reason)) << box.toStdString();
    }
    EXPECT_EQ(questions, c.Questions) << boxes.join(u"\n"_s).toStdString();
    EXPECT_GE(boxes.size() - questions, 1) << "no refusal was told";
  }
}

// An older installation honestly there is taken over as before by a member
// answering "Yes": one the administrator left in a folder of root's; the
// member's own, private, into a newer installation the member keeps in a
// private folder of its own; the member's own in the older program's
// default folder below the shared folder, shared with the group. Its
// database with every row, its account, its job and its SMS text arrive;
// the one question is asked and nothing is refused.
TEST_F(SharedInstallation, AnOlderInstallationOfRootsOrTheMembersOwnIsTakenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  struct TCase {
    const char *Name;
    // Makes the older installation; the newer client folder it arrives in.
    std::function<QString(gid_t group)> Make;
  };
  const TCase cases[] = {
      {"root's, in a folder of root's",
       [](gid_t) {
         const QString older = testsupport::TestRoot() + u"/older-root"_s;
         MakeOlderData(older, 0, 0, 0755, 0644);
         WriteOlderSystemFile(0, 0, 0755, older, older);
         return platform::MachineDataDir();
       }},
      {"the member's own, private, into its own private folder",
       [](gid_t group) {
         const QString older = PrivateFolderOf(kMemberB, u"old-b"_s);
         MakeOlderData(older, kMemberB, kMemberB, 0700, 0600);
         WriteOlderSystemFile(0, 0, 0755, older, older);
         const QString newer = PrivateFolderOf(kMemberB, u"new-b"_s);
         WriteAs(platform::MachineDataDir() + u"/Merowin.ini"_s,
                 "[VERZEICHNISSE]\nCommon Data=" + QFile::encodeName(newer) + "\n", 0, 0660);
         EXPECT_EQ(
             ::chown(QFile::encodeName(platform::MachineDataDir() + u"/Merowin.ini"_s).constData(),
                     0, group),
             0);
         return newer;
       }},
      {"the member's own, shared with the group, in the older default folder",
       [](gid_t group) {
         const QString older = platform::MachineDataDir() + u"/Velmora"_s;
         MakeOlderData(older, kMemberB, group, 02770, 0660);
         // The older program's folder the administrator's, with its journals.
         const QString program = testsupport::TestRoot() + u"/older-program"_s;
         MakeOlderData(program, 0, 0, 0755, 0644);
         WriteOlderSystemFile(kMemberB, group, 02770, QString(), program);
         return platform::MachineDataDir();
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    qputenv("MEROWIN_ROOT", root_.toUtf8());
    qputenv("MEROWIN_ROOT", initest::FreshDir(u"older"_s).toUtf8());
    const gid_t group = testsupport::ShareMachineFolder();
    ASSERT_NE(group, 0u);
    const QString newer = c.Make(group);
    const QString told = platform::HomeDir() + u"/told"_s;
    ASSERT_EQ(RunAsUser(kMemberB, {group}, [&] { return TakeOverAnsweringYes(kLangGerman, told); }),
              0);
    const QStringList boxes = Told(told);
    ASSERT_EQ(boxes.size(), 1) << boxes.join(u"\n"_s).toStdString();
    EXPECT_TRUE(boxes[0].startsWith(kQuestionFlags)) << boxes[0].toStdString();
    EXPECT_EQ(TIniFile(newer + u"/Merowin.ini"_s).ReadString(u"QuazelProf"_s, u"Account"_s, {}),
              u"K1"_s);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(newer + u"/Merowin.mdb"_s).constData(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt *count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM Kunden", -1, &count, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 3);
    sqlite3_finalize(count);
    sqlite3_close(db);
    EXPECT_EQ(testsupport::ReadAll(newer + u"/Aufträge/job1/1.job"_s),
              QByteArray("JOBNAME=") + kVictimsSecret);
    EXPECT_EQ(testsupport::ReadAll(newer + u"/SMS/sms.txt"_s), QByteArray(kVictimsSecret));
    EXPECT_EQ(testsupport::ReadAll(newer + u"/Protokolle/1.spr"_s), QByteArray(kVictimsSecret));
  }
}

// The older program's system file names a folder of the group that another
// member keeps: its own database, settings, job and SMS text. While the
// member's program takes it over again and again (every question answered
// "Yes"), the other member swaps the folder, its database folder, its
// settings file, its job folder and its SMS text with links to the first
// member's private folder and files, and with FIFOs. Nothing of the first
// member's own reaches the shared folder, its private folder stays as it
// was, and the program never waits on a FIFO.
TEST_F(SharedInstallation, AnotherMembersSwapsDuringATakeOverBringNothingOfAMembersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString machine = platform::MachineDataDir();
  const QString own = PrivateFolderOf(kMemberB, u"own-b"_s);
  MakeOlderData(own, kMemberB, kMemberB, 0700, 0600);
  const QStringList ownBefore = TreeOf(own);
  const QString older = machine + u"/Velmora-a"_s;
  // The other member's own older data, which the group shares, without the secret.
  MakeOlderData(older, kMemberA, group, 02770, 0660);
  for (const QString &file :
       {u"/Quazel.ini"_s, u"/Aufträge/job1/1.job"_s, u"/SMS/sms.txt"_s, u"/Protokolle/1.spr"_s})
    WriteAs(older + file, "member a's own\n", kMemberA, 0660);
  ASSERT_EQ(::unlink(QFile::encodeName(older + u"/Daten/QuazelProf.mdb"_s).constData()), 0);
  {
    sqlite3 *db = nullptr;
    const QString database = older + u"/Daten/QuazelProf.mdb"_s;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE Kunden (KdName TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    WriteAs(database, testsupport::ReadAll(database), kMemberA, 0660);
  }
  for (const QString &file : {u"/Quazel.ini"_s, u"/Aufträge/job1/1.job"_s, u"/SMS/sms.txt"_s,
                              u"/Protokolle/1.spr"_s, u"/Daten/QuazelProf.mdb"_s})
    ASSERT_EQ(::chown(QFile::encodeName(older + file).constData(), kMemberA, group), 0);
  WriteOlderSystemFile(kMemberA, group, 02770, older, QString());
  // What the other member swaps in: a link to the first member's own, a FIFO.
  static const char *const kSwapped[] = {"",          "/Daten",       "/Quazel.ini",
                                         "/Aufträge", "/SMS/sms.txt", "/Daten/QuazelProf.mdb"};
  ASSERT_EQ(RunAsUser(kMemberA, {group},
                      [&] {
                        int failed = 0;
                        for (const char *name : kSwapped) {
                          const QByteArray at = QFile::encodeName(older) + name;
                          failed +=
                              ::symlink(
                                  QFile::encodeName(own + QString::fromUtf8(name)).constData(),
                                  (at + ".link").constData()) != 0;
                          failed += ::mkfifo((at + ".fifo").constData(), 0666) != 0;
                        }
                        return failed;
                      }),
            0);
  const QString told = platform::HomeDir() + u"/told"_s;
  int victim = -1;
  long long rounds = 0;
  {
    testsupport::TRacingUser member(kMemberA, {group}, [&, next = 0L]() mutable {
      const long round = next++;
      const QByteArray at = QFile::encodeName(older) + kSwapped[round % std::size(kSwapped)];
      const QByteArray other = at + (round / std::size(kSwapped) % 2 ? ".fifo" : ".link");
      ::renameat2(AT_FDCWD, at.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE);
      ::sched_yield();
      ::renameat2(AT_FDCWD, at.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE);
      ::sched_yield();
    });
    EXPECT_TRUE(testsupport::RanWithoutWaitingOnFifo(
        [&] {
          victim = RunAsUser(kMemberB, {group}, [&] {
            ::alarm(240);  // a hang ends the child, and the test fails
            const QDeadlineTimer deadline(20000);
            for (int n = 0; n < 200 && !deadline.hasExpired(); ++n) {
              platform::RemoveFileInFolder(machine + u"/Merowin.mdb"_s);
              if (const int rc = TakeOverAnsweringYes(kLangGerman, told)) return rc;
            }
            return 0;
          });
        },
        {machine, older}))
        << "the take-over waited on a FIFO";
    rounds = member.Stop();
  }
  EXPECT_EQ(victim, 0);
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(FilesHolding(machine, kVictimsSecret), QStringList());
  EXPECT_EQ(LinksOf(machine, kMemberB), QStringList());
  EXPECT_EQ(TreeOf(own), ownBefore);
}
