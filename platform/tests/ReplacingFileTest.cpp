// The one way a file is written whole, as an account of its own: what a
// link at the name, the old file's mode and its rights make of a document
// the user named and of a file of the program's own, and that pieces
// written around a seek land where they were written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/LockedFile.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t kUser = 65533;

QByteArray NativePath(const QString &path) {
  return QFile::encodeName(path);
}

mode_t ModeOfFile(const QString &path) {
  struct stat st {};
  return ::stat(NativePath(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file of the user's with that content and mode.
void PlaceUserFile(const QString &path, const QByteArray &content, mode_t mode) {
  testsupport::WriteAll(path, content);
  ASSERT_EQ(::chown(NativePath(path).constData(), kUser, kUser), 0);
  ASSERT_EQ(::chmod(NativePath(path).constData(), mode), 0);
}

TEST(ReplacingFile, ALinkAModeAndTheRightsAtTheNameAsTheUserMeetsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  QTemporaryDir top;
  ASSERT_TRUE(top.isValid());
  ASSERT_EQ(::chmod(NativePath(top.path()).constData(), 0755), 0);
  using platform::ReplacingFile;
  struct Case {
    const char *Name;
    // Makes what stands at the name (in folder, with elsewhere beside it).
    std::function<void(const QString &folder, const QString &elsewhere)> Before;
    ReplacingFile::TTarget Target;
    bool Cancel;
    int Errno;  // what commit() or open() gives, 0 for success
    // The outcome, judged by path: what the name is, where the content went.
    std::function<void(const QString &folder, const QString &elsewhere)> After;
  };
  const auto content = [](const QString &path) { return testsupport::ReadAll(path); };
  const auto isLinkTo = [](const QString &path, const QString &target) {
    return QFileInfo(path).isSymLink() && QFileInfo(path).symLinkTarget() == target;
  };
  const Case cases[] = {
      {"a document over a file of mode 0640",
       [](const QString &f, const QString &) { PlaceUserFile(f + u"/out.csv"_s, "old", 0640); },
       ReplacingFile::Document, false, 0,
       [&](const QString &f, const QString &) {
         EXPECT_EQ(content(f + u"/out.csv"_s), "new");
         EXPECT_EQ(ModeOfFile(f + u"/out.csv"_s), 0640u);
       }},
      {"a document at a link to a file elsewhere",
       [](const QString &f, const QString &e) {
         PlaceUserFile(e + u"/real.csv"_s, "old", 0604);
         ASSERT_EQ(::symlink(NativePath(e + u"/real.csv"_s), NativePath(f + u"/out.csv"_s)), 0);
       },
       ReplacingFile::Document, false, 0,
       [&](const QString &f, const QString &e) {
         EXPECT_TRUE(isLinkTo(f + u"/out.csv"_s, e + u"/real.csv"_s));
         EXPECT_EQ(content(e + u"/real.csv"_s), "new");
         EXPECT_EQ(ModeOfFile(e + u"/real.csv"_s), 0604u);
       }},
      {"a document at a link to a file not there yet",
       [](const QString &f, const QString &e) {
         ASSERT_EQ(::symlink(NativePath(e + u"/made.csv"_s), NativePath(f + u"/out.csv"_s)), 0);
       },
       ReplacingFile::Document, false, 0,
       [&](const QString &f, const QString &e) {
         EXPECT_TRUE(isLinkTo(f + u"/out.csv"_s, e + u"/made.csv"_s));
         EXPECT_EQ(content(e + u"/made.csv"_s), "new");
         EXPECT_EQ(ModeOfFile(e + u"/made.csv"_s), 0640u);
       }},
      {"a document the user may not write",
       [](const QString &f, const QString &) { PlaceUserFile(f + u"/out.csv"_s, "old", 0444); },
       ReplacingFile::Document, false, EACCES,
       [&](const QString &f, const QString &) {
         EXPECT_EQ(content(f + u"/out.csv"_s), "old");
         EXPECT_EQ(ModeOfFile(f + u"/out.csv"_s), 0444u);
       }},
      {"a document where a folder is",
       [](const QString &f, const QString &) { ASSERT_TRUE(QDir().mkdir(f + u"/out.csv"_s)); },
       ReplacingFile::Document, false, EISDIR,
       [&](const QString &f, const QString &) {
         EXPECT_TRUE(QFileInfo(f + u"/out.csv"_s).isDir());
       }},
      {"a new document", [](const QString &, const QString &) {}, ReplacingFile::Document, false, 0,
       [&](const QString &f, const QString &) {
         EXPECT_EQ(content(f + u"/out.csv"_s), "new");
         EXPECT_EQ(ModeOfFile(f + u"/out.csv"_s), 0640u);
       }},
      {"a document given up on",
       [](const QString &f, const QString &) { PlaceUserFile(f + u"/out.csv"_s, "old", 0644); },
       ReplacingFile::Document, true, ECANCELED,
       [&](const QString &f, const QString &) { EXPECT_EQ(content(f + u"/out.csv"_s), "old"); }},
      {"a file of the program's own at a link",
       [](const QString &f, const QString &e) {
         PlaceUserFile(e + u"/real.csv"_s, "old", 0644);
         ASSERT_EQ(::symlink(NativePath(e + u"/real.csv"_s), NativePath(f + u"/out.csv"_s)), 0);
       },
       ReplacingFile::OwnFile, false, 0,
       [&](const QString &f, const QString &e) {
         EXPECT_FALSE(QFileInfo(f + u"/out.csv"_s).isSymLink());
         EXPECT_EQ(content(f + u"/out.csv"_s), "new");
         EXPECT_EQ(ModeOfFile(f + u"/out.csv"_s), 0600u);
         EXPECT_EQ(content(e + u"/real.csv"_s), "old");
       }},
      {"a new file of the program's own where one is",
       [](const QString &f, const QString &) { PlaceUserFile(f + u"/out.csv"_s, "old", 0644); },
       ReplacingFile::NewOwnFile, false, EEXIST,
       [&](const QString &f, const QString &) { EXPECT_EQ(content(f + u"/out.csv"_s), "old"); }},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString folder = top.filePath(u"f%1"_s.arg(n)), elsewhere = top.filePath(u"e%1"_s.arg(n));
    ++n;
    for (const QString &dir : {folder, elsewhere}) {
      ASSERT_TRUE(QDir().mkdir(dir));
      ASSERT_EQ(::chown(NativePath(dir).constData(), kUser, kUser), 0);
      ASSERT_EQ(::chmod(NativePath(dir).constData(), 0700), 0);
    }
    c.Before(folder, elsewhere);
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot);
    const int result = testsupport::RunAsUser(kUser, {}, [&] {
      // A new document takes the umask as in any program; the program's
      // own files do not.
      ::umask(027);
      ReplacingFile file(folder + u"/out.csv"_s, c.Target);
      if (!file.open(QIODevice::WriteOnly)) return errno;
      file.write("new");
      if (c.Cancel) file.cancelWriting();
      return file.commit() ? 0 : errno;
    });
    EXPECT_EQ(result, c.Errno);
    c.After(folder, elsewhere);
    // Nothing is left beside the file, whatever came of it.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
              before.isEmpty() ? QStringList{u"out.csv"_s} : before);
  }
}

TEST(ReplacingFile, PiecesWrittenAroundASeekLandWhereTheyWereWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(u"out.bin"_s);
  platform::ReplacingFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A piece larger than what is gathered, small ones gathered, a seek back
  // over them and the size read while some are still gathered.
  const QByteArray large(100000, 'a');
  EXPECT_EQ(file.write(large), large.size());
  EXPECT_EQ(file.write("bc"), 2);
  EXPECT_EQ(file.size(), large.size() + 2);
  EXPECT_EQ(file.write("de"), 2);
  ASSERT_TRUE(file.seek(1));
  EXPECT_EQ(file.write("X"), 1);
  EXPECT_EQ(file.pos(), 2);
  ASSERT_TRUE(file.seek(large.size() + 3));
  EXPECT_EQ(file.write("Y"), 1);
  ASSERT_TRUE(file.commit());
  QByteArray expected = large + "bcde";
  expected[1] = 'X';
  expected[large.size() + 3] = 'Y';
  EXPECT_EQ(testsupport::ReadAll(path), expected);
}

}  // namespace
