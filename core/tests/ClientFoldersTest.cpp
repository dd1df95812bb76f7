// Client folders in a common data folder other members of the program's
// group can change: renaming and deleting a client reaches nothing but that
// folder, and a common data folder is taken only on a way nobody outside
// can change.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/Clients.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/IniFile.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

struct TFolderClientsHost : TClientHost {
  std::unique_ptr<TQZIniFile> ini = std::make_unique<TQZIniFile>(0, ini_Prof_3);
  TQZIniFile &GlobalIni() override { return *ini; }
  void CloseDatabase() override {}
  bool OpenDatabase(const QString &) override { return true; }
};

// Two real accounts, members of the program's group: the user, who keeps a
// private folder of its own, and another member.
class ClientFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    FUser = std::make_unique<testsupport::TTestAccount>();
    FOther = std::make_unique<testsupport::TTestAccount>();
    if (!FUser->Valid() || !FOther->Valid()) GTEST_SKIP() << "no account could be made (useradd)";
    FOldRoot = qgetenv("MEROWIN_ROOT");
    FRoot = testsupport::TestRoot() + u"/client-folders-"_s +
            QUuid::createUuid().toString(QUuid::Id128);
    ASSERT_TRUE(QDir().mkpath(FRoot));
    qputenv("MEROWIN_ROOT", FRoot.toUtf8());
    FGroup = testsupport::ShareMachineFolder();
    ASSERT_NE(FGroup, 0u);
    FMachine = QDir::cleanPath(platform::MachineDataDir());
    // The user's own: a 0700 folder with 0600 files, as ~/Documents.
    FOwn = FRoot + u"/own"_s;
    MakeFolder(FOwn, User(), User(), 0700);
    MakeOwnDocuments();
    MsgBoxHook = [](int, const QString &) { return IDYES; };
  }
  void TearDown() override {
    MsgBoxHook = nullptr;
    if (!FRoot.isEmpty()) qputenv("MEROWIN_ROOT", FOldRoot);
  }

  uid_t User() const { return FUser->Uid(); }
  uid_t Other() const { return FOther->Uid(); }
  std::vector<gid_t> Groups(uid_t uid) const { return {gid_t(uid), FGroup}; }

  static void MakeFolder(const QString &path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
  }

  // The user's Documents: two private files and a folder with a third.
  void MakeOwnDocuments() {
    const QString docs = FOwn + u"/Documents"_s;
    MakeFolder(docs + u"/letters"_s, User(), User(), 0700);
    ASSERT_EQ(::chmod(QFile::encodeName(docs).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(docs).constData(), User(), User()), 0);
    for (const QString &name : {u"passport"_s, u"taxes"_s, u"letters/to-the-bank"_s}) {
      testsupport::WriteAll(docs + u'/' + name, "CANARY-own-" + name.toUtf8());
      ASSERT_EQ(::chown(QFile::encodeName(docs + u'/' + name).constData(), User(), User()), 0);
      ASSERT_EQ(::chmod(QFile::encodeName(docs + u'/' + name).constData(), 0600), 0);
    }
  }

  // Everything below the user's own folder: path, inode and content.
  QStringList OwnState() const {
    QStringList state;
    QDirIterator it(FOwn, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      struct stat st;
      ::lstat(QFile::encodeName(path).constData(), &st);
      state << u"%1 %2 %3"_s.arg(path.mid(FOwn.size())).arg(st.st_ino).arg(
                   QString::fromUtf8(S_ISREG(st.st_mode) ? testsupport::ReadAll(path) : "dir"));
    }
    state.sort();
    return state;
  }

  // Files below the machine-wide folder holding a piece of the user's own.
  QStringList OwnFilesInTheMachineFolder() const {
    QStringList found;
    QDirIterator it(FMachine, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      if (testsupport::ReadAll(file).contains("CANARY-own")) found << file;
    }
    return found;
  }

  // Names the common data folder in the machine's settings, which the
  // members share.
  void NameCommonData(const QString &folder) {
    const QString ini = FMachine + u"/Merowin.ini"_s;
    TIniFile(ini).WriteString(u"VERZEICHNISSE"_s, u"Common Data"_s, folder);
    ASSERT_EQ(::chown(QFile::encodeName(ini).constData(), 0, FGroup), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0660), 0);
  }

  std::unique_ptr<testsupport::TTestAccount> FUser, FOther;
  gid_t FGroup = 0;
  QByteArray FOldRoot;
  QString FRoot, FMachine, FOwn;
};

// What the user did and saw in the rounds, kept in memory the forked user
// shares with the test.
struct TRounds {
  int Rounds = 0;
  int Renamed = 0;    // renames that went through
  int Deleted = 0;    // client folders that went
  int Disturbed = 0;  // rounds after which the user's own Documents had changed
};

// The other member swaps the common data folder, the folder above the
// client's, with a link into the user's own folder, and a folder inside the
// client's with a link to the user's Documents, while the user renames a
// client named "Documents" and back and deletes it, over and over: nothing
// of the user's own is moved or removed, and nothing of it lands in the
// shared folder. The client's folders are reached below the descriptor of
// the folder that holds them, which was reached by the rule for links.
TEST_F(ClientFolders, RenameAndDeleteNeverReachWhatAnotherMemberSwapsAboveTheClient) {
  // A team folder of the other member's inside the machine folder holds the
  // common data folder: both the group's, as the program makes them.
  const QString team = FMachine + u"/team"_s, common = team + u"/common"_s;
  MakeFolder(team, Other(), FGroup, 02770);
  MakeFolder(common, Other(), FGroup, 02770);
  NameCommonData(common);
  const QStringList before = OwnState();
  ASSERT_EQ(testsupport::RunAsUser(User(), Groups(User()),
                                   [] {
                                     TFolderClientsHost host;
                                     host.ini->SetQZMultiMandant(true);
                                     return 0;
                                   }),
            0);

  auto *rounds = static_cast<TRounds *>(
      ::mmap(nullptr, sizeof(TRounds), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(rounds, MAP_FAILED);
  *rounds = TRounds();
  const QByteArray commonPath = QFile::encodeName(common), swapPath = QFile::encodeName(team + u"/.swap"_s);
  const QByteArray innerPath = QFile::encodeName(common + u"/Documents/letters"_s),
                   innerSwap = QFile::encodeName(common + u"/Documents/.swap"_s);
  const QByteArray own = QFile::encodeName(FOwn), ownDocs = QFile::encodeName(FOwn + u"/Documents"_s);
  testsupport::TRacingUser other(Other(), Groups(Other()), [&] {
    // The link stands in the folder's place for a moment, then the folder
    // is back: the user's program works on in between.
    ::unlink(swapPath.constData());
    if (::symlink(own.constData(), swapPath.constData()) == 0 &&
        ::renameat2(AT_FDCWD, commonPath.constData(), AT_FDCWD, swapPath.constData(),
                    RENAME_EXCHANGE) == 0) {
      ::usleep(150);
      ::renameat2(AT_FDCWD, commonPath.constData(), AT_FDCWD, swapPath.constData(),
                  RENAME_EXCHANGE);
    }
    ::unlink(innerSwap.constData());
    if (::symlink(ownDocs.constData(), innerSwap.constData()) == 0)
      ::renameat2(AT_FDCWD, innerPath.constData(), AT_FDCWD, innerSwap.constData(),
                  RENAME_EXCHANGE);
    ::usleep(200);
  });

  const int result = testsupport::RunAsUser(User(), Groups(User()), [&] {
    const QString ownPath = FOwn;
    const auto ownDocuments = [&] {
      struct stat st;
      return ::stat(QFile::encodeName(ownPath + u"/Documents/letters/to-the-bank"_s).constData(), &st) == 0 &&
             ::stat(QFile::encodeName(ownPath + u"/Documents/passport"_s).constData(), &st) == 0 &&
             !QFileInfo::exists(ownPath + u"/Renamed"_s);
    };
    std::unique_ptr<TFolderClientsHost> host;
    std::unique_ptr<TFrameMandanten> frame;
    for (int round = 0; round < 150; ++round) {
      try {
        if (!frame) {
          host = std::make_unique<TFolderClientsHost>();
          frame = std::make_unique<TFrameMandanten>(nullptr, host.get());
          frame->SetAllowAdministration(true);
        }
        frame->ReloadTree();
        // A client left under the new name by a round a swap cut short.
        if (const int stale = host->ini->FindMandant(u"Renamed"_s)) frame->DeleteMandant(stale);
        int number = host->ini->FindMandant(u"Documents"_s);
        if (number == 0 && frame->NewMandant(u"Documents"_s))
          number = host->ini->FindMandant(u"Documents"_s);
        if (number != 0) {
          // Something in the client's folder, as a job would leave it.
          QDir().mkpath(common + u"/Documents/letters"_s);
          for (int twice = 0; twice < 2; ++twice) {
            if (frame->RenameMandant(number, u"Renamed"_s)) ++rounds->Renamed;
            if (frame->RenameMandant(number, u"Documents"_s)) ++rounds->Renamed;
          }
          const bool there = QFileInfo(common + u"/Documents"_s).isDir();
          frame->DeleteMandant(number);
          if (there && !QFileInfo::exists(common + u"/Documents"_s)) ++rounds->Deleted;
        }
      } catch (const std::exception &) {
        // A settings file refused while the link stood there: the next round.
      }
      ++rounds->Rounds;
      if (!ownDocuments()) {
        // Counted, and put back for the rounds to come.
        ++rounds->Disturbed;
        ::rename(QFile::encodeName(ownPath + u"/Renamed"_s).constData(),
                 QFile::encodeName(ownPath + u"/Documents"_s).constData());
        QDir().mkpath(ownPath + u"/Documents/letters"_s);
        for (const QString &name : {u"passport"_s, u"letters/to-the-bank"_s})
          if (!QFileInfo::exists(ownPath + u"/Documents/"_s + name))
            testsupport::WriteAll(ownPath + u"/Documents/"_s + name, "CANARY-own-" + name.toUtf8());
      }
    }
    return rounds->Disturbed == 0 ? 0 : 1;
  });
  const long long steps = other.Stop();
  const TRounds seen = *rounds;
  ::munmap(rounds, sizeof(TRounds));
  std::printf("rounds %d, renames %d, client folders deleted %d, rounds that disturbed the "
              "user's own folder %d, swaps %lld\n",
              seen.Rounds, seen.Renamed, seen.Deleted, seen.Disturbed, steps);
  EXPECT_EQ(result, 0);
  EXPECT_GT(steps, 0) << "the other member never got to work";
  EXPECT_EQ(seen.Rounds, 150);
  // The user's own work went on between the swaps.
  EXPECT_GT(seen.Renamed + seen.Deleted, 0);
  EXPECT_EQ(OwnState(), before);
  EXPECT_EQ(OwnFilesInTheMachineFolder(), QStringList());
}

// Without another member at work, a client is renamed and deleted in the
// shared common data folder, by a member who did not make it.
TEST_F(ClientFolders, AMemberRenamesAndDeletesAClientOfTheGroup) {
  const QString team = FMachine + u"/team"_s, common = team + u"/common"_s;
  MakeFolder(team, Other(), FGroup, 02770);
  MakeFolder(common, Other(), FGroup, 02770);
  NameCommonData(common);
  ASSERT_EQ(testsupport::RunAsUser(Other(), Groups(Other()),
                                   [&] {
                                     TFolderClientsHost host;
                                     host.ini->SetQZMultiMandant(true);
                                     TFrameMandanten frame(nullptr, &host);
                                     frame.ReloadTree();
                                     if (!frame.NewMandant(u"Kunde A"_s)) return 1;
                                     if (!frame.NewMandant(u"Kunde B"_s)) return 2;
                                     QDir().mkpath(common + u"/Kunde A/Aufträge"_s);
                                     testsupport::WriteAll(common + u"/Kunde A/Aufträge/1.job"_s,
                                                           "job");
                                     return 0;
                                   }),
            0);
  EXPECT_EQ(testsupport::RunAsUser(User(), Groups(User()),
                                   [&] {
                                     TFolderClientsHost host;
                                     if (host.ini->GetCommonDataDir() != common + u'/') return 1;
                                     TFrameMandanten frame(nullptr, &host);
                                     frame.ReloadTree();
                                     const int a = host.ini->FindMandant(u"Kunde A"_s);
                                     const int b = host.ini->FindMandant(u"Kunde B"_s);
                                     if (!frame.RenameMandant(a, u"Kunde C"_s)) return 2;
                                     if (!frame.DeleteMandant(b)) return 3;
                                     return 0;
                                   }),
            0);
  EXPECT_EQ(testsupport::ReadAll(common + u"/Kunde C/Aufträge/1.job"_s), "job");
  EXPECT_FALSE(QFileInfo::exists(common + u"/Kunde A"_s));
  EXPECT_FALSE(QFileInfo::exists(common + u"/Kunde B"_s));
}

// A stored common data folder is taken only when nobody but root, the user
// and the program's users can put another folder on its way: every folder
// above it is one only they change, or a sticky folder of root's whose
// entry on the way is root's or the user's. Otherwise the default is taken
// and nothing lands in the named folder.
TEST_F(ClientFolders, CommonDataIsTakenOnlyOnAWayNobodyOutsideCanChange) {
  enum TWho { TheUser, OtherMember, Root };
  struct TFolder {
    TWho Owner;
    bool ProgramGroup;  // else the owner's own group
    mode_t Mode;
  };
  const struct {
    const char *Name;
    QList<TFolder> Way;  // the folders below the test's folder, the common data folder last
    bool Taken;
  } cases[] = {
      {"root's folder 0755", {{Root, false, 0755}, {Root, true, 02770}}, true},
      {"the user's own folder 0700, the user's common folder",
       {{TheUser, false, 0700}, {TheUser, false, 0700}}, true},
      {"the user's folder 0775 of its private group (umask 002)",
       {{TheUser, false, 0775}, {Root, true, 02770}}, true},
      {"a folder of the program's group", {{OtherMember, true, 02770}, {OtherMember, true, 02770}},
       true},
      {"a sticky folder 1777 of root's, the user's folder in it",
       {{Root, false, 01777}, {TheUser, false, 0755}, {Root, true, 02770}}, true},
      {"a sticky folder 1777 of root's, the common folder the user's",
       {{Root, false, 01777}, {TheUser, true, 02770}}, true},
      {"a sticky folder 1777 of root's, the common folder another member's",
       {{Root, false, 01777}, {OtherMember, true, 02770}}, false},
      {"a folder others may write, 0777", {{Root, false, 0777}, {Root, true, 02770}}, false},
      {"a folder its group may write, 0775 root's", {{Root, false, 0775}, {Root, true, 02770}},
       false},
      {"another member's own folder 0755", {{OtherMember, false, 0755}, {OtherMember, true, 02770}},
       false},
      {"another member's own folder further up",
       {{OtherMember, false, 0755}, {Root, false, 0755}, {Root, true, 02770}}, false},
  };
  const auto uidOf = [&](TWho who) { return who == TheUser ? User() : who == OtherMember ? Other() : 0; };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    QString folder = FRoot + u"/way-%1"_s.arg(++n);
    for (const TFolder &f : c.Way) {
      MakeFolder(folder, uidOf(f.Owner), f.ProgramGroup ? FGroup : gid_t(uidOf(f.Owner)), f.Mode);
      folder += u"/d"_s;
    }
    folder.chop(2);
    NameCommonData(folder);
    const int got = testsupport::RunAsUser(User(), Groups(User()), [&] {
      TQZIniFile ini(0, ini_Prof_3);
      const QString dir = ini.GetCommonDataDir();
      ini.CommonIniFile()->WriteString(u"Probe"_s, u"k"_s, u"1"_s);
      return dir == folder + u'/' ? 1 : dir == FMachine + u'/' ? 0 : 2;
    });
    EXPECT_EQ(got, c.Taken ? 1 : 0);
    EXPECT_EQ(QFileInfo::exists(folder + u"/Merowin.ini"_s), c.Taken);
  }
}

// A stored common data folder that is not there yet is made only where
// the way to it keeps its place; a path through /proc (a view of the
// process itself) or one relative to the working folder is not taken, and
// nothing is made for it.
TEST_F(ClientFolders, ACommonDataFolderIsJudgedBeforeAnythingIsMade) {
  const QString base = FRoot + u"/before"_s;
  MakeFolder(base, 0, 0, 0755);
  MakeFolder(base + u"/group"_s, 0, FGroup, 02770);
  MakeFolder(base + u"/open"_s, 0, 0, 0775);
  MakeFolder(base + u"/other"_s, Other(), Other(), 0755);
  MakeFolder(base + u"/other/root"_s, 0, 0, 0755);
  const struct {
    const char *Name;
    QString Named;   // as stored
    QString Made;    // where the folder would be made
    QString WorkIn;  // the working folder of the start
    bool Taken;
  } cases[] = {
      {"below a folder of the group", base + u"/group/new"_s, base + u"/group/new"_s, {}, true},
      {"below a folder its group may write",
       base + u"/open/new"_s,
       base + u"/open/new"_s,
       {},
       false},
      {"below another member's folder",
       base + u"/other/root/new"_s,
       base + u"/other/root/new"_s,
       {},
       false},
      {"the way still to be made below such a folder",
       base + u"/open/a/b"_s,
       base + u"/open/a"_s,
       {},
       false},
      {"through /proc/self/cwd", u"/proc/self/cwd/new"_s, base + u"/group/new2"_s,
       base + u"/group"_s, false},
      {"through /proc/self/root",
       u"/proc/self/root"_s + base + u"/group/new3"_s,
       base + u"/group/new3"_s,
       {},
       false},
      {"relative to the working folder", u"new4"_s, base + u"/group/new4"_s, base + u"/group"_s,
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    NameCommonData(c.Named);
    const int got = testsupport::RunAsUser(User(), Groups(User()), [&] {
      if (!c.WorkIn.isEmpty() && ::chdir(QFile::encodeName(c.WorkIn).constData()) != 0) return 3;
      TQZIniFile ini(0, ini_Prof_3);
      const QString dir = ini.GetCommonDataDir();
      return dir == c.Named + u'/' ? 1 : dir == FMachine + u'/' ? 0 : 2;
    });
    EXPECT_EQ(got, c.Taken ? 1 : 0);
    EXPECT_EQ(QFileInfo::exists(c.Made), c.Taken);
  }
}

}  // namespace
