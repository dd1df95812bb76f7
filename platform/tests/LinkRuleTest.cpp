// The one rule for links of the program's own files (platform/SharedFolder.h),
// seen from a real account with a private group of its own (made for the
// test), beside a second account in the program's group: a link is followed
// where only root or the user can have put it, never where another account
// could have; what a followed link names is walked by the same rule.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace linkrule {
namespace {

constexpr uid_t kOther = 65531;  // another member of the program's group

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

void MakeLink(const QString &target, const QString &path, uid_t owner) {
  ASSERT_EQ(::symlink(Native(target).constData(), Native(path).constData()), 0)
      << path.toStdString();
  ASSERT_EQ(::lchown(Native(path).constData(), owner, owner), 0);
}

// A second entry in the machine's group data with the number of an
// account's private group, as "groupadd -o" makes one, listing the members
// given ("" for the account alone); removed when the object goes.
class SecondGroupEntry {
 public:
  SecondGroupEntry(const char *members, gid_t gid, const QString &account) {
    if (!members) return;
    const QString list = *members ? QString::fromLatin1(members) : account;
    FName = u"mwdup%1"_s.arg(gid);
    FMade = Run(u"groupadd"_s, {u"-o"_s, u"-g"_s, QString::number(gid), u"-U"_s, list, FName});
    if (!FMade) FName.clear();
  }
  ~SecondGroupEntry() {
    if (!FName.isEmpty()) Run(u"groupdel"_s, {u"-f"_s, FName});
  }
  SecondGroupEntry(const SecondGroupEntry &) = delete;
  SecondGroupEntry &operator=(const SecondGroupEntry &) = delete;
  bool Made() const { return FMade; }

 private:
  static bool Run(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }
  QString FName;
  bool FMade = true;
};

// The test root and a folder of root's below it that every account may
// pass, the machine folder shared with a group of its own (its number
// given) as the install script shares it.
class LinkRule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make accounts and act as them";
    FAccount = std::make_unique<testsupport::TTestAccount>();
    if (!FAccount->Valid()) GTEST_SKIP() << "no account could be made (useradd)";
    FGroup = testsupport::ShareMachineFolder();
    ASSERT_NE(FGroup, 0u);
    static int count = 0;
    FBase = testsupport::TestRoot() + u"/link-rule-%1"_s.arg(++count);
    testsupport::MakeOwnedFolder(FBase, 0, 0, 0755);
    // What the user keeps to itself: the target of the links.
    FTarget = FBase + u"/own"_s;
    testsupport::MakeOwnedFolder(FTarget, User(), User(), 0700);
    testsupport::WriteAll(FTarget + u"/f"_s, "own");
    ASSERT_EQ(::chown(Native(FTarget + u"/f"_s).constData(), User(), User()), 0);
  }

  uid_t User() const { return FAccount->Uid(); }

  // Runs the walk as the user (its private group, the program's group
  // beside it); the result of body.
  int AsUser(const std::function<int()> &body) {
    return testsupport::RunAsUser(User(), {gid_t(User()), FGroup}, body);
  }

  std::unique_ptr<testsupport::TTestAccount> FAccount;
  gid_t FGroup = 0;
  QString FBase, FTarget;
};

// Where the link stands, whose it is, and whether it is followed: as a
// folder on the way, and at a file's name.
TEST_F(LinkRule, ALinkIsFollowedExactlyWhereOnlyRootOrTheUserCanHavePutIt) {
  enum TWho { TheUser, Other, Root };
  const struct {
    const char *Name;
    TWho FolderOwner;
    bool PrivateGroup;  // else the program's group
    mode_t Mode;
    const char *Acl;  // setfacl -m entry, or none
    TWho LinkOwner;
    bool Followed;
    // A second entry of the group data with the private group's number
    // ("groupadd -o") listing these members ("" for the user), or none.
    const char *SecondEntry = nullptr;
  } cases[] = {
      {"the user's folder 0700", TheUser, true, 0700, nullptr, TheUser, true},
      {"the user's folder 0775 of its private group (umask 002)", TheUser, true, 0775, nullptr,
       TheUser, true},
      {"the same, a read entry for another account", TheUser, true, 0775, "u:65531:r-x", TheUser,
       true},
      {"the same, a write entry for another account", TheUser, true, 0775, "u:65531:rwx", TheUser,
       false},
      {"the user's folder 0775 of the program's group", TheUser, false, 0775, nullptr, TheUser,
       false},
      {"the user's folder 0757", TheUser, true, 0757, nullptr, TheUser, false},
      {"root's folder 0755, another account's link", Root, false, 0755, nullptr, Other, true},
      {"the shared folder 2770, another member's link", Root, false, 02770, nullptr, Other, false},
      {"the shared folder 2770, the user's own link", Root, false, 02770, nullptr, TheUser, false},
      {"the shared folder 2770, root's link", Root, false, 02770, nullptr, Root, true},
      {"a sticky folder 1777, the user's own link", Root, false, 01777, nullptr, TheUser, true},
      {"a sticky folder 1777, another account's link", Root, false, 01777, nullptr, Other, false},
      {"a sticky folder 1777, root's link", Root, false, 01777, nullptr, Root, true},
      {"another account's sticky folder 1777, the user's own link", Other, false, 01777, nullptr,
       TheUser, false},
      {"the user's folder 0775 of its private group, a second entry of its number naming "
       "another account",
       TheUser, true, 0775, nullptr, TheUser, false, "nobody"},
      {"the same, the second entry naming the user alone", TheUser, true, 0775, nullptr, TheUser,
       true, ""},
      {"another account's folder 0755, its link", Other, false, 0755, nullptr, Other, false},
  };
  const auto uidOf = [&](TWho who) { return who == TheUser ? User() : who == Other ? kOther : 0; };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString folder = FBase + u"/c%1"_s.arg(n++);
    testsupport::MakeOwnedFolder(folder, uidOf(c.FolderOwner),
                                 c.PrivateGroup && c.FolderOwner == TheUser ? User() : FGroup,
                                 c.Mode);
    if (c.Acl) {
      QProcess acl;
      acl.start(u"setfacl"_s, {u"-m"_s, QString::fromLatin1(c.Acl), folder});
      ASSERT_TRUE(acl.waitForFinished(30000) && acl.exitCode() == 0);
    }
    const SecondGroupEntry second(c.SecondEntry, User(), FAccount->Name());
    ASSERT_TRUE(second.Made());
    MakeLink(FTarget, folder + u"/way"_s, uidOf(c.LinkOwner));
    MakeLink(FTarget + u"/f"_s, folder + u"/file"_s, uidOf(c.LinkOwner));
    const QString way = folder + u"/way"_s, file = folder + u"/file"_s;
    // Bits: 1 the folder, 2 a file through it, 4 the file's link; 8 a
    // refusal not told as ELOOP with the link named.
    const int result = AsUser([&] {
      int got = 0;
      platform::UniqueFd dir(platform::OpenFolderNoFollow(way));
      if (dir.valid()) got |= 1;
      else if (errno != ELOOP || platform::RefusedLink() != way) got |= 8;
      if (platform::UniqueFd(platform::OpenPlainFileNoFollow(way + u"/f"_s, O_RDONLY)).valid())
        got |= 2;
      platform::UniqueFd f(platform::OpenPlainFileNoFollow(file, O_RDONLY));
      if (f.valid()) got |= 4;
      else if (errno != ELOOP || platform::RefusedLink() != file) got |= 8;
      return got;
    });
    EXPECT_EQ(result, c.Followed ? 7 : 0);
  }
}

// What a followed link names is walked by the same rule: a relative link
// as dotfiles set-ups make them is followed, one whose way passes another
// member's link is refused naming that link, a loop and a dangling link
// end.
TEST_F(LinkRule, WhatAFollowedLinkNamesIsWalkedByTheSameRule) {
  const QString home = FBase + u"/home"_s, shared = FBase + u"/shared"_s;
  testsupport::MakeOwnedFolder(home, User(), User(), 0775);
  testsupport::MakeOwnedFolder(home + u"/.config"_s, User(), User(), 0775);
  testsupport::MakeOwnedFolder(home + u"/dotfiles/merowin"_s, User(), User(), 0775);
  ASSERT_EQ(::chown(Native(home + u"/dotfiles"_s).constData(), User(), User()), 0);
  testsupport::WriteAll(home + u"/dotfiles/merowin/Merowin.ini"_s, "[x]\n");
  MakeLink(u"../dotfiles/merowin"_s, home + u"/.config/merowin"_s, User());
  testsupport::MakeOwnedFolder(shared, 0, FGroup, 02770);
  MakeLink(FTarget, shared + u"/planted"_s, kOther);
  MakeLink(shared + u"/planted"_s, home + u"/via-shared"_s, User());
  MakeLink(u"loop-b"_s, home + u"/loop-a"_s, User());
  MakeLink(u"loop-a"_s, home + u"/loop-b"_s, User());
  MakeLink(u"missing"_s, home + u"/dangling"_s, User());
  const int result = AsUser([&] {
    int wrong = 0;
    if (!platform::UniqueFd(platform::OpenPlainFileNoFollow(
                                home + u"/.config/merowin/Merowin.ini"_s, O_RDONLY))
             .valid())
      wrong |= 1;
    if (platform::UniqueFd(platform::OpenFolderNoFollow(home + u"/via-shared"_s)).valid() ||
        errno != ELOOP || platform::RefusedLink() != shared + u"/planted"_s)
      wrong |= 2;
    if (platform::UniqueFd(platform::OpenFolderNoFollow(home + u"/loop-a"_s)).valid() ||
        errno != ELOOP || !platform::RefusedLink().isEmpty())
      wrong |= 4;
    if (platform::UniqueFd(platform::OpenFolderNoFollow(home + u"/dangling"_s)).valid() ||
        errno != ENOENT)
      wrong |= 8;
    // Folders are made below a followed link, never at its end.
    if (!platform::EnsureDir(home + u"/.config/merowin/PrintSpool/a"_s)) wrong |= 16;
    if (platform::EnsureDir(home + u"/dangling/a"_s) ||
        QFile::exists(home + u"/missing"_s))
      wrong |= 32;
    return wrong;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(QFileInfo(home + u"/dotfiles/merowin/PrintSpool/a"_s).isDir());
}

// Another member swaps the folder on the way between a folder of its own,
// a link to the user's own folder, and a link to a link of its own, as fast
// as it can, while the user's walk runs: the walk never reaches the user's
// folder through it; the user's own link in its private-group folder and
// root's link in the shared folder are followed all the while.
TEST_F(LinkRule, AMembersSwapsOnTheWayNeverLeadTheWalkToTheUsersFiles) {
  const QString shared = FBase + u"/shared"_s, home = FBase + u"/home"_s;
  testsupport::MakeOwnedFolder(shared, 0, FGroup, 02770);
  testsupport::MakeOwnedFolder(home, User(), User(), 0775);
  testsupport::MakeOwnedFolder(FBase + u"/disk/Auftraege"_s, 0, FGroup, 02770);
  testsupport::WriteAll(FBase + u"/disk/Auftraege/job"_s, "job");
  MakeLink(FBase + u"/disk/Auftraege"_s, shared + u"/Auftraege"_s, 0);
  MakeLink(FTarget, home + u"/data"_s, User());
  testsupport::MakeOwnedFolder(shared + u"/K1"_s, kOther, FGroup, 02770);
  testsupport::WriteAll(FTarget + u"/Merowin.mdb"_s, "secret");
  testsupport::WriteAll(shared + u"/K1/Merowin.mdb"_s, "shared");
  ASSERT_EQ(::chown(Native(shared + u"/K1/Merowin.mdb"_s).constData(), kOther, FGroup), 0);

  const QByteArray k1 = Native(shared + u"/K1"_s), aside = Native(shared + u"/K1.aside"_s),
                   link = Native(shared + u"/K1.link"_s), hop = Native(shared + u"/hop"_s);
  const QByteArray target = Native(FTarget);
  int round = 0;
  testsupport::TRacingUser other(kOther, {FGroup}, [&] {
    // K1 becomes a link to the user's folder, or to a link of the member's
    // own that names it, then the folder again.
    ::unlink(link.constData());
    ::unlink(hop.constData());
    if (round++ % 2) {
      (void)!::symlink(target.constData(), link.constData());
    } else {
      (void)!::symlink(target.constData(), hop.constData());
      (void)!::symlink("hop", link.constData());
    }
    ::rename(k1.constData(), aside.constData());
    ::rename(link.constData(), k1.constData());
    sched_yield();
    ::rename(k1.constData(), link.constData());
    ::rename(aside.constData(), k1.constData());
  });
  const int result = AsUser([&] {
    int reached = 0, own = 0, roots = 0, sharedRead = 0;
    for (int i = 0; i < 3000; ++i) {
      QByteArray data;
      QString error;
      if (platform::ReadPlainFile(shared + u"/K1/Merowin.mdb"_s, 64, &data, &error)) {
        if (data == "secret") ++reached;
        else ++sharedRead;
      } else if (errno != ELOOP && errno != ENOENT) {
        ++reached;  // no other way of failing is expected
      }
      platform::UniqueFd fd(platform::OpenFolderNoFollow(shared + u"/K1"_s));
      struct stat st, mine;
      if (fd.valid() && ::fstat(fd.get(), &st) == 0 &&
          ::stat(target.constData(), &mine) == 0 && st.st_ino == mine.st_ino)
        ++reached;
      if (platform::UniqueFd(platform::OpenPlainFileNoFollow(home + u"/data/f"_s, O_RDONLY))
              .valid())
        ++own;
      if (platform::UniqueFd(
              platform::OpenPlainFileNoFollow(shared + u"/Auftraege/job"_s, O_RDONLY))
              .valid())
        ++roots;
    }
    // 0 when all is right: the bits tell what went wrong.
    return (reached ? 1 : 0) | (own != 3000 ? 2 : 0) | (roots != 3000 ? 4 : 0) |
           (sharedRead == 0 ? 8 : 0);
  });
  const long long steps = other.Stop();
  EXPECT_GT(steps, 0) << "the other member did not run";
  EXPECT_EQ(result, 0) << "1 the user's file reached, 2 its own link not followed, 4 root's "
                          "link not followed, 8 the shared file never read";
}

}  // namespace
}  // namespace linkrule
