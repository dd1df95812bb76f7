// Reaching files in folders other accounts may write in through
// descriptors: what is followed, what is refused, what is never waited on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SharedFolder.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

// A link as an account other than root puts it (root's own links are the
// administrator's and followed anywhere): the test's own when it does not
// run as root, else another account's.
bool PlaceLink(const QByteArray &target, const QString &path) {
  return ::symlink(target.constData(), Native(path).constData()) == 0 &&
         (::geteuid() != 0 || ::lchown(Native(path).constData(), 65531, 65531) == 0);
}

// Every kind of entry at a file's name, in a folder others may write in
// (0777) and in one of the user's closed to others (0700): a plain file is
// read wherever it is; a link only in the closed folder; a FIFO, a folder
// and a dangling link nowhere, and nothing waits.
TEST(SharedFolder, WhatTheOpeningOfAFileFollowsAndRefuses) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString target = root.filePath(u"target"_s);
  testsupport::WriteAll(target, "target");
  enum TAt { Plain, Link, Dangling, Fifo, Folder };
  const struct {
    const char *Name;
    TAt At;
    bool Shared;
    bool Opens;
  } cases[] = {
      {"plain file, shared folder", Plain, true, true},
      {"plain file, own folder", Plain, false, true},
      {"link, shared folder", Link, true, false},
      {"link, own folder", Link, false, true},
      {"dangling link, shared folder", Dangling, true, false},
      {"dangling link, own folder", Dangling, false, false},
      {"FIFO, shared folder", Fifo, true, false},
      {"FIFO, own folder", Fifo, false, false},
      {"folder, shared folder", Folder, true, false},
      {"folder, own folder", Folder, false, false},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString folder = root.filePath(u"f%1"_s.arg(n++));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(Native(folder).constData(), c.Shared ? 0777 : 0700), 0);
    const QString name = folder + u"/x"_s;
    switch (c.At) {
      case Plain: testsupport::WriteAll(name, "plain"); break;
      case Link: ASSERT_TRUE(PlaceLink(Native(target), name)); break;
      case Dangling: ASSERT_TRUE(PlaceLink("missing", name)); break;
      case Fifo: ASSERT_EQ(::mkfifo(Native(name).constData(), 0666), 0); break;
      case Folder: ASSERT_TRUE(QDir().mkpath(name)); break;
    }
    QByteArray data;
    QString error;
    EXPECT_EQ(platform::ReadPlainFile(name, 1024, &data, &error), c.Opens) << error.toStdString();
    if (c.Opens) {
      EXPECT_EQ(data, c.At == Plain ? QByteArray("plain") : QByteArray("target"));
    }
    QFile file;
    EXPECT_EQ(platform::OpenPlainFileForReading(file, name), c.Opens);
  }
}

// A folder on the way that is a link is followed only where nobody else
// could have put it.
TEST(SharedFolder, AFolderLinkIsFollowedOnlyInAClosedFolder) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString real = root.filePath(u"real"_s);
  ASSERT_TRUE(QDir().mkpath(real));
  testsupport::WriteAll(real + u"/file"_s, "in real");
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "closed");
    const QString folder = root.filePath(shared ? u"shared"_s : u"closed"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(Native(folder).constData(), shared ? 0777 : 0700), 0);
    ASSERT_TRUE(PlaceLink(Native(real), folder + u"/via"_s));
    platform::UniqueFd fd(platform::OpenFolderNoFollow(folder + u"/via"_s));
    EXPECT_EQ(fd.valid(), !shared);
    QByteArray data;
    QString error;
    EXPECT_EQ(platform::ReadPlainFile(folder + u"/via/file"_s, 1024, &data, &error), !shared);
  }
}

// A read takes at most the bound; a file growing past it is refused.
TEST(SharedFolder, AReadIsBounded) {
  QTemporaryDir root;
  const QString name = root.filePath(u"big"_s);
  testsupport::WriteAll(name, QByteArray(4096, 'x'));
  QByteArray data;
  QString error;
  EXPECT_TRUE(platform::ReadPlainFile(name, 4096, &data, &error));
  EXPECT_EQ(data.size(), 4096);
  EXPECT_FALSE(platform::ReadPlainFile(name, 4095, &data, &error));
  EXPECT_TRUE(data.isEmpty());
}

// Files written through a folder's descriptor replace a link at the name
// (never writing through it) or refuse a taken name, as asked; a private
// folder is the process's alone and goes with its files.
TEST(SharedFolder, WritingReplacesOrRefusesAndThePrivateFolderGoes) {
  QTemporaryDir root;
  const QString target = root.filePath(u"target"_s);
  testsupport::WriteAll(target, "target");
  ASSERT_EQ(::symlink(Native(target).constData(), Native(root.filePath(u"x"_s)).constData()), 0);
  platform::UniqueFd dir(platform::OpenFolderNoFollow(root.path()));
  ASSERT_TRUE(dir.valid());
  QString error;
  EXPECT_FALSE(platform::WriteFileAt(dir.get(), u"x"_s, "new", platform::TPlaceMode::NoReplace,
                                     &error));
  EXPECT_TRUE(platform::WriteFileAt(dir.get(), u"x"_s, "new", platform::TPlaceMode::Replace,
                                    &error));
  EXPECT_EQ(testsupport::ReadAll(target), QByteArray("target"));
  EXPECT_EQ(testsupport::ReadAll(root.filePath(u"x"_s)), QByteArray("new"));
  QString name;
  {
    platform::PrivateSubfolder staging(dir.get(), u".stage-"_s);
    ASSERT_TRUE(staging.IsValid());
    name = staging.Name();
    struct stat st;
    ASSERT_EQ(::fstat(staging.Fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    platform::UniqueFd f(staging.CreateFile(u"a"_s));
    EXPECT_TRUE(f.valid());
  }
  EXPECT_FALSE(QFileInfo::exists(root.filePath(name)));
  EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{u"target"_s, u"x"_s}));
}

}  // namespace
