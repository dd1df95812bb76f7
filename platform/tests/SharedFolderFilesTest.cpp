// The file routines every part uses in the folders the program's users
// share (settings, key files, job files, the print plug-in's TIFF and token
// files, logs): another member may rename, link and replace anything there
// while they run, and must never reach a member's own files through them.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <vector>

#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t kSwapper = 65531, kOwner = 65532;

struct TFileState {
  uid_t Owner = 0;
  mode_t Mode = 0;
  QByteArray Content;
  bool operator==(const TFileState &) const = default;
};

void PrintTo(const TFileState &s, std::ostream *os) {
  *os << "owner " << s.Owner << ", mode " << std::oct << s.Mode << std::dec << ", \""
      << s.Content.toStdString() << '"';
}

TFileState StateOf(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {st.st_uid, st.st_mode, testsupport::ReadAll(path)};
}

// A root of the test's own (MEROWIN_ROOT) with the machine folder shared
// as the install script shares it.
class SharedFolderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    FOldRoot = qgetenv("MEROWIN_ROOT");
    static int count = 0;
    const QString root = QString::fromUtf8(FOldRoot) + u"/shared-files-%1"_s.arg(++count);
    ASSERT_TRUE(QDir().mkpath(root));
    qputenv("MEROWIN_ROOT", root.toUtf8());
    FGroup = testsupport::ShareMachineFolder();
    ASSERT_NE(FGroup, 0u);
  }
  void TearDown() override {
    if (!FOldRoot.isNull()) qputenv("MEROWIN_ROOT", FOldRoot);
  }
  QByteArray FOldRoot;
  gid_t FGroup = 0;
};

// What a member's program does with the files of a shared folder, each a
// routine of LockedFile.h or PlatformPaths.h as the parts use it; n tells
// the round. Each returns false when it read the other member's secret.
struct TOperation {
  const char *Name;
  std::function<bool(const QString &folder, int n)> Run;
};

const QByteArray kSecret = "the owner's own secret";

const std::vector<TOperation> &Operations() {
  static const std::vector<TOperation> operations = {
      {"ReadFileShared",
       [](const QString &folder, int) {
         QByteArray data;
         bool exists = false;
         QString error;
         platform::ReadFileShared(folder + u"/Probe.ini"_s, &data, &exists, &error);
         return !data.contains(kSecret);
       }},
      {"UpdateFileLocked",
       [](const QString &folder, int n) {
         QString error;
         bool leaked = false;
         platform::UpdateFileLocked(
             folder + u"/Probe.ini"_s,
             [&](const QByteArray &old, bool) -> std::optional<QByteArray> {
               leaked = leaked || old.contains(kSecret);
               return "[Probe]\nn=" + QByteArray::number(n) + "\n";
             },
             &error);
         return !leaked;
       }},
      {"WriteFileReplacing",
       [](const QString &folder, int) {
         QString error;
         platform::WriteFileReplacing(folder + u"/Probe.ini"_s, "[Probe]\nn=w\n", &error);
         return true;
       }},
      {"ReplacingFile (a TIFF file)",
       [](const QString &folder, int) {
         platform::ReplacingFile file(folder + u"/Probe.ini"_s);
         if (file.open(QIODevice::WriteOnly)) {
           file.write("[Probe]\nn=r\n");
           file.commit();
         }
         return true;
       }},
      {"ReplacingFile (a document the user named there)",
       [](const QString &folder, int) {
         platform::ReplacingFile file(folder + u"/Probe.ini"_s, platform::ReplacingFile::Document);
         if (file.open(QIODevice::WriteOnly)) {
           file.write("[Probe]\nn=d\n");
           file.commit();
         }
         return true;
       }},
      {"CreateNewFile and RemoveFile (the plug-in's reservation)",
       [](const QString &folder, int n) {
         const QString name = folder + u"/%1.tif"_s.arg(n);
         const int fd = platform::CreateNewFile(name);
         if (fd >= 0) ::close(fd);
         platform::RemoveFileInFolder(name);
         return true;
       }},
      {"RenameNoReplace",
       [](const QString &folder, int n) {
         QString error;
         const QString from = folder + u"/new-%1"_s.arg(n), to = folder + u"/Probe.ini.%1"_s.arg(n);
         if (platform::WriteFileReplacing(from, "moved\n", &error))
           platform::RenameNoReplace(from, to, &error);
         platform::RemoveFileInFolder(from);
         platform::RemoveFileInFolder(to);
         return true;
       }},
      {"RemoveFile",
       [](const QString &folder, int) {
         platform::RemoveFileInFolder(folder + u"/Probe.old"_s);
         return true;
       }},
      {"EnsureDir",
       [](const QString &folder, int) {
         platform::EnsureDir(folder + u"/Sub"_s);
         return true;
       }},
  };
  return operations;
}

}  // namespace

// While a member's program runs every file routine on a shared folder many
// times, another member swaps that folder with a link to the member's own
// folder (0700, holding files of the same names) or with a dangling link,
// and the file with a link to the member's own file or with a FIFO, in a
// tight loop. The member's files never change, nothing is made or removed
// in its folder, nothing read holds its secret, and nothing hangs.
TEST_F(SharedFolderFiles, NoRoutineReachesAMembersOwnFilesWhileAnotherSwapsThem) {
  const QString machine = platform::MachineDataDir();
  const QString folder = machine + u"/Auftr"_s;
  const QString own = testsupport::TestRoot() + u"/own"_s;
  ASSERT_TRUE(QDir().mkpath(own));
  for (const QString &name : {u"Probe.ini"_s, u"Probe.old"_s}) {
    testsupport::WriteAll(own + u'/' + name, "[Probe]\nn=" + kSecret + "\n");
    ASSERT_EQ(::chown(QFile::encodeName(own + u'/' + name).constData(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(own + u'/' + name).constData(), 0600), 0);
  }
  ASSERT_EQ(::chown(QFile::encodeName(own).constData(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  const TFileState ownIni = StateOf(own + u"/Probe.ini"_s), ownOld = StateOf(own + u"/Probe.old"_s);
  const QStringList ownNames = QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

  const auto name = [](const QString &path) { return QFile::encodeName(path); };
  ASSERT_EQ(testsupport::RunAsUser(kSwapper, {FGroup},
                                   [&] {
                                     int failed = ::mkdir(name(folder).constData(), 0770) != 0;
                                     failed += ::chmod(name(folder).constData(), 02770) != 0;
                                     for (const QString &file : {u"/Probe.ini"_s, u"/Probe.old"_s}) {
                                       testsupport::WriteAll(folder + file, "[Probe]\n");
                                       failed += ::chmod(name(folder + file).constData(), 0660) != 0;
                                     }
                                     failed += ::symlink(name(own).constData(),
                                                         name(folder + u".link"_s).constData()) != 0;
                                     failed += ::symlink(name(own + u"/gone"_s).constData(),
                                                         name(folder + u".dangling"_s).constData()) != 0;
                                     failed += ::symlink(name(own + u"/Probe.ini"_s).constData(),
                                                         name(folder + u"/Probe.ini.link"_s).constData()) != 0;
                                     failed += ::mkfifo(name(folder + u"/Probe.ini.fifo"_s).constData(), 0666) != 0;
                                     return failed;
                                   }),
            0);

  long rounds = 0;
  int owner = -1;
  {
    testsupport::TRacingUser swapper(kSwapper, {FGroup}, [&, next = 0L]() mutable {
      const long round = next++;
      static const char *const kSwaps[][2] = {{"", ".link"},
                                              {"", ".dangling"},
                                              {"/Probe.ini", "/Probe.ini.link"},
                                              {"/Probe.ini", "/Probe.ini.fifo"}};
      const auto &swap = kSwaps[round % 4];
      const QByteArray a = name(folder) + swap[0], b = name(folder) + swap[1];
      ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
      ::sched_yield();
      ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
      ::sched_yield();
    });
    owner = testsupport::RunAsUser(kOwner, {FGroup}, [&] {
      ::alarm(240);  // a hang ends the child, and the test fails
      int leaked = 0;
      const QDeadlineTimer deadline(90000);
      for (int n = 0; n < 150 && !deadline.hasExpired(); ++n)
        for (size_t i = 0; i < Operations().size(); ++i)
          if (!Operations()[i].Run(folder, n)) leaked |= 1 << i;
      return leaked;
    });
    rounds = swapper.Stop();
  }
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(owner, 0) << "-1: it hung; else the operations (bit i: operation i) that read the "
                         "secret";
  for (size_t i = 0; owner > 0 && i < Operations().size(); ++i)
    if (owner & (1 << i)) ADD_FAILURE() << Operations()[i].Name << " read the other's file";
  EXPECT_EQ(StateOf(own + u"/Probe.ini"_s), ownIni);
  EXPECT_EQ(StateOf(own + u"/Probe.old"_s), ownOld);
  EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), ownNames);
}

// Made in a folder of the user's own, whatever the umask: folders 0700,
// files 0600; in the shared folder the group's (02770, 0660).
TEST_F(SharedFolderFiles, NewFoldersAndFilesAreTheUsersOwnOrTheGroups) {
  const QString home = platform::HomeDir();
  const auto made = [&](const QString &base) {
    return testsupport::RunAsUser(kOwner, {FGroup}, [&] {
      ::umask(022);
      QString error;
      platform::ReplacingFile replacing(base + u"/a/b/replacing"_s);
      const bool ok = platform::EnsureDir(base + u"/a/b"_s) &&
                      platform::WriteFileReplacing(base + u"/a/b/whole"_s, "x", &error) &&
                      platform::UpdateFileLocked(
                          base + u"/a/b/locked"_s,
                          [](const QByteArray &, bool) -> std::optional<QByteArray> { return "y"; },
                          &error) &&
                      replacing.open(QIODevice::WriteOnly) && replacing.commit();
      const int fd = platform::CreateNewFile(base + u"/a/b/new"_s);
      if (fd >= 0) ::close(fd);
      return ok && fd >= 0 ? 0 : 1;
    });
  };
  struct Case {
    QString Base;
    mode_t Folder, File;
  };
  for (const Case &c : {Case{home + u"/own"_s, 0700, 0600},
                        Case{platform::MachineDataDir(), 02770, 0660}}) {
    SCOPED_TRACE(c.Base.toStdString());
    ASSERT_EQ(made(c.Base), 0);
    for (const QString &folder : {u"/a"_s, u"/a/b"_s})
      EXPECT_EQ(StateOf(c.Base + folder).Mode & 07777, c.Folder) << folder.toStdString();
    for (const QString &file : {u"whole"_s, u"locked"_s, u"replacing"_s, u"new"_s})
      EXPECT_EQ(StateOf(c.Base + u"/a/b/"_s + file).Mode & 07777, c.File) << file.toStdString();
  }
}
