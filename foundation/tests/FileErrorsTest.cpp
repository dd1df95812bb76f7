#include "foundation/FileErrors.h"

#include "foundation/Language.h"
#include "platform/SharedFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A refusal names the path in every interface language, in that language's
// own words, never as the system's bare English text.
TEST(FileErrors, EveryReasonNamesThePathInEachLanguageInItsOwnWords) {
  const std::int32_t saved = CurrentLanguage;
  const QString path = u"/var/lib/merowin/K1/Merowin.mdb"_s;
  for (const int err : {ELOOP, EACCES, EPERM, ENOENT, ENOTDIR, EINVAL, EISDIR, ENXIO, EROFS,
                        ENOSPC, EDQUOT, EFBIG, ENAMETOOLONG}) {
    SCOPED_TRACE(std::strerror(err));
    QStringList texts;
    for (const std::int32_t language : {kLangGerman, kLangEnglish, kLangSpanish}) {
      CurrentLanguage = language;
      const QString text = FileErrorText(path, err);
      EXPECT_TRUE(text.contains(path)) << text.toStdString();
      EXPECT_FALSE(text.contains(QString::fromLocal8Bit(std::strerror(err)), Qt::CaseInsensitive))
          << text.toStdString();
      EXPECT_FALSE(texts.contains(text)) << text.toStdString();
      texts << text;
    }
  }
  CurrentLanguage = saved;
}

TEST(FileErrors, AnUnforeseenReasonKeepsTheSystemsNumberAndText) {
  const std::int32_t saved = CurrentLanguage;
  CurrentLanguage = kLangGerman;
  const QString text = FileErrorText(u"/tmp/x"_s, EIO);
  CurrentLanguage = saved;
  EXPECT_TRUE(text.startsWith(u"\"/tmp/x\" kann nicht verwendet werden (Systemfehler "_s))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(EIO))));
}

// Links that lead round in a circle are told as such, not as a link another
// account may have placed.
TEST(FileErrors, LinksInACircleAreToldAsACircle) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray a = QFile::encodeName(dir.filePath(u"a"_s));
  const QByteArray b = QFile::encodeName(dir.filePath(u"b"_s));
  ASSERT_EQ(::symlink(b.constData(), a.constData()), 0);
  ASSERT_EQ(::symlink(a.constData(), b.constData()), 0);
  const std::int32_t saved = CurrentLanguage;
  CurrentLanguage = kLangEnglish;
  const QString path = dir.filePath(u"a/file"_s);
  const int fd = platform::OpenPlainFileNoFollow(path, O_RDONLY);
  const int err = errno;
  const QString text = FileErrorText(path, err);
  CurrentLanguage = saved;
  ASSERT_EQ(fd, -1);
  EXPECT_EQ(err, ELOOP);
  EXPECT_TRUE(text.contains(u"loop"_s)) << text.toStdString();
  EXPECT_FALSE(text.contains(u"another account"_s)) << text.toStdString();
}

// Refusals seen from a real account (made for the test, with a private group
// of its own) beside the program's group that shares the machine folder.
class FileRefusalsAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an account and act as it";
    Account = std::make_unique<testsupport::TTestAccount>();
    if (!Account->Valid()) GTEST_SKIP() << "no account could be made (useradd)";
    Group = testsupport::ShareMachineFolder();
    ASSERT_NE(Group, 0u);
    static int count = 0;
    Base = testsupport::TestRoot() + u"/refusals-%1"_s.arg(++count);
    MakeFolder(Base, 0, 0, 0755);
  }
  static void MakeFolder(const QString &path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
  }
  // The texts of the three languages for what body leaves in errno, made
  // as the user (in the program's group when member): a bit for each
  // language whose text lacks one of the parts wanted.
  int TextsAsUser(bool member, const std::function<QString()> &fail, const QStringList &wanted) {
    std::vector<gid_t> groups{Account->Gid()};
    if (member) groups.push_back(Group);
    return testsupport::RunAsUser(Account->Uid(), groups, [&] {
      const QString path = fail();
      const int err = errno;
      int wrong = 0;
      QStringList seen;
      for (const std::int32_t language : {kLangGerman, kLangEnglish, kLangSpanish}) {
        CurrentLanguage = language;
        const QString text = FileErrorText(path, err);
        for (const QString &part : wanted)
          if (!text.contains(part)) wrong |= 1 << language;
        if (seen.contains(text) || text.contains(QString::fromLocal8Bit(std::strerror(err))))
          wrong |= 1 << language;
        seen << text;
      }
      return wrong;
    });
  }
  std::unique_ptr<testsupport::TTestAccount> Account;
  gid_t Group = 0;
  QString Base;
};

// A dotfiles link in a folder the user's group may write (a group other
// accounts are in): the walk tells which folder it is, with its owner,
// group and mode, and every language names it and the command that closes
// it.
TEST_F(FileRefusalsAsUser, ARefusedLinkNamesTheFolderOthersCanWriteAndTheCommand) {
  const QString config = Base + u"/config"_s;
  MakeFolder(config, Account->Uid(), Group, 0775);
  MakeFolder(Base + u"/dotfiles/merowin"_s, Account->Uid(), Account->Gid(), 0775);
  const QString link = config + u"/merowin"_s;
  ASSERT_EQ(::symlink("../dotfiles/merowin", QFile::encodeName(link).constData()), 0);
  ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), Account->Uid(), Account->Gid()), 0);
  const QString file = link + u"/Merowin.ini"_s;
  // What the walk exposes.
  EXPECT_EQ(testsupport::RunAsUser(
                Account->Uid(), {Account->Gid()},
                [&] {
                  const platform::UniqueFd fd(platform::OpenPlainFileNoFollow(file, O_RDONLY));
                  const platform::TRefusedFolder folder = platform::RefusedLinkFolder();
                  return (fd.valid() || errno != ELOOP ? 1 : 0) |
                         (platform::RefusedLink() != link ? 2 : 0) |
                         (folder.Path != config ? 4 : 0) |
                         (folder.Owner != Account->Uid() || folder.Group != Group ? 8 : 0) |
                         (folder.Mode != (S_IFDIR | 0775) ? 16 : 0);
                }),
            0);
  EXPECT_EQ(TextsAsUser(false,
                        [&] {
                          (void)platform::OpenPlainFileNoFollow(file, O_RDONLY);
                          return file;
                        },
                        {u'"' + file + u'"', u'"' + link + u'"', u'"' + config + u'"',
                         Account->Name(), u"0775"_s, u"chmod g-w "_s + config, u"(root)"_s}),
            0);
}

// A folder of the shared machine folder that the account may not write
// in: the text names it with its owner, group and mode and what the
// administrator changes: the group's rights for a member, the membership
// for an account outside the group.
TEST_F(FileRefusalsAsUser, AccessRefusedNamesTheFolderAndWhatToChange) {
  const QString jobs = platform::MachineDataDir() + u"/Aufträge"_s;
  MakeFolder(jobs, 0, Group, 02750);
  const QString file = jobs + u"/13122230.tif"_s;
  const auto write = [&] {
    QString error;
    (void)platform::WriteFileInFolder(file, "II*", platform::TPlaceMode::Replace, &error);
    return file;
  };
  const QString group = GroupNameOf(Group);
  EXPECT_EQ(TextsAsUser(true, write,
                        {u'"' + file + u'"', u'"' + jobs + u'"', u"root"_s, u"2750"_s,
                         Account->Name(), u"sudo chmod g+rwxs"_s}),
            0);
  // Outside the group not even the machine folder is passed.
  EXPECT_EQ(TextsAsUser(false, write,
                        {u'"' + file + u'"', u'"' + platform::MachineDataDir() + u'"', u"2770"_s,
                         u"sudo usermod -aG %1 %2"_s.arg(group, Account->Name())}),
            0);
}

}  // namespace
