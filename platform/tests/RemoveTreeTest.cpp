// Removing a folder with everything in it below the descriptor of the
// folder that holds it: links go as links, an entry that cannot go stops
// the removal or is passed over as asked, and a tree deeper than the bound
// is left rather than followed down.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SharedFolder.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

using platform::TRemoveMode;

// Every path left below the folder, sorted.
QStringList LeftBelow(const QString &folder) {
  QStringList left;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) left << it.next().mid(folder.size() + 1);
  left.sort();
  return left;
}

// A tree whose second entry (by name) holds a file that cannot be removed
// (its folder is read-only to the user who removes): the removal stops
// there or goes on with the rest. Links in it go as links; their targets,
// a folder and a file outside, stay.
TEST(RemoveTree, StopsOrGoesOnPastAnEntryThatCannotGoAndNeverFollowsALink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (root may remove anything)";
  constexpr uid_t kUser = 65532;
  ASSERT_NE(testsupport::ShareMachineFolder(), 0u);
  const struct {
    TRemoveMode Mode;
    QStringList Left;
  } cases[] = {
      {TRemoveMode::StopAtFailure,
       {u"tree"_s, u"tree/b-locked"_s, u"tree/b-locked/inner"_s, u"tree/c-after"_s,
        u"tree/c-after/c"_s, u"tree/c-after/file-link"_s, u"tree/d-link"_s}},
      {TRemoveMode::KeepGoing, {u"tree"_s, u"tree/b-locked"_s, u"tree/b-locked/inner"_s}},
  };
  int n = 0;
  for (const auto &c : cases) {
    const QString base = testsupport::TestRoot() + u"/remove-tree-%1"_s.arg(++n);
    const QString outside = base + u"/outside"_s, tree = base + u"/tree"_s;
    for (const QString &folder : {outside, tree + u"/b-locked"_s, tree + u"/c-after"_s})
      ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &file : {outside + u"/keep"_s, tree + u"/a"_s, tree + u"/b-locked/inner"_s,
                                tree + u"/c-after/c"_s})
      testsupport::WriteAll(file, "x");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tree + u"/d-link"_s).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + u"/keep"_s).constData(),
                        QFile::encodeName(tree + u"/c-after/file-link"_s).constData()),
              0);
    for (const QString &path : {base, tree, tree + u"/a"_s, tree + u"/b-locked"_s,
                                tree + u"/b-locked/inner"_s, tree + u"/c-after"_s,
                                tree + u"/c-after/c"_s})
      ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tree + u"/b-locked"_s).constData(), 0555), 0);
    const int result = testsupport::RunAsUser(kUser, {}, [&] {
      const platform::UniqueFd dir(platform::OpenFolderNoFollow(base));
      if (platform::RemoveTreeAt(dir.get(), u"tree"_s, c.Mode)) return 1;
      return errno == EACCES ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << int(c.Mode);
    QStringList expected = c.Left + QStringList{u"outside"_s, u"outside/keep"_s};
    expected.sort();
    EXPECT_EQ(LeftBelow(base), expected) << int(c.Mode);
    EXPECT_EQ(testsupport::ReadAll(outside + u"/keep"_s), "x");
  }
}

// A tree as deep as the bound goes whole; one folder deeper, nothing of its
// chain goes and the call fails.
TEST(RemoveTree, GoesDownNoFurtherThanTheBound) {
  QTemporaryDir base;
  const platform::UniqueFd top(platform::OpenFolderNoFollow(base.path()));
  for (const int depth : {platform::kMaxRemoveDepth, platform::kMaxRemoveDepth + 1}) {
    SCOPED_TRACE(depth);
    {
      platform::UniqueFd at(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0));
      for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(::mkdirat(at.get(), "d", 0700), 0);
        at.reset(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at.valid());
      }
      ASSERT_EQ(::close(::openat(at.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    }
    const bool removed = platform::RemoveTreeAt(top.get(), u"d"_s, TRemoveMode::KeepGoing);
    EXPECT_EQ(removed, depth <= platform::kMaxRemoveDepth);
    EXPECT_EQ(QFileInfo::exists(base.filePath(u"d"_s)), !removed);
    if (!removed) {
      EXPECT_EQ(errno, ELOOP);
      // Clear the chain for the removal of the temporary folder.
      ASSERT_EQ(QProcess::execute(u"rm"_s, {u"-rf"_s, base.filePath(u"d"_s)}), 0);
    }
  }
}

}  // namespace
