// Unpacking journal archives: entries land flat under their bare names and
// never outside the journal folder.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "serviceclient/ClientErrors.h"
#include "serviceclient/JournalArchive.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kLimit = 1024 * 1024;

// A zip holding the given entries (name, content), written with libzip.
void WriteZip(const QString &path, const QList<QPair<QByteArray, QByteArray>> &entries) {
  int err = 0;
  zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto &e : entries) {
    zip_source_t *src = zip_source_buffer(z, e.second.constData(), e.second.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(z, e.first.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0)
        << e.first.constData();
  }
  ASSERT_EQ(zip_close(z), 0);
}

QStringList AllFiles(const QString &root) {
  QStringList files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files.append(QDir(root).relativeFilePath(it.next()));
  files.sort();
  return files;
}

QByteArray Read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(JournalArchive, BareNames) {
  const struct {
    const char *Entry;
    const char *Bare;
  } cases[] = {
      {"1000.txt", "1000.txt"}, {"../x", "x"},     {"/etc/x", "x"}, {"a\\..\\x", "x"}, {"C:x", "x"},
      {"sub/dir/", ""},         {"..", ""},        {"a/..", ""},    {".", ""},         {"", ""},
      {"a\\b\\c.txt", "c.txt"}, {"bad\nname", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ArchiveEntryBareName(QString::fromUtf8(c.Entry)), QString::fromUtf8(c.Bare))
        << c.Entry;
}

TEST(JournalArchive, ZipSlipEntriesStayInTheFolder) {
  QTemporaryDir root;
  const QString journal = root.filePath("journal");
  ASSERT_TRUE(QDir().mkpath(journal));
  const QString zip = root.filePath("in.zip");
  WriteZip(zip, {{"../escaped.txt", "up"},
                 {"/tmp/absolute.txt", "abs"},
                 {"a\\..\\..\\back.txt", "back"},
                 {"sub/dir/deep.txt", "deep"},
                 {"sub/", ""},
                 {"1000.txt", "journal lines\r\n"}});
  const QStringList written = ExtractArchiveFlat(zip, journal, kLimit);
  EXPECT_EQ(written.size(), 5);
  EXPECT_EQ(AllFiles(root.path()),
            (QStringList{"in.zip", "journal/1000.txt", "journal/absolute.txt", "journal/back.txt",
                         "journal/deep.txt", "journal/escaped.txt"}));
  EXPECT_EQ(Read(journal + "/escaped.txt"), "up");
  EXPECT_EQ(Read(journal + "/1000.txt"), "journal lines\r\n");
  EXPECT_FALSE(QFile::exists("/tmp/absolute.txt") && Read("/tmp/absolute.txt") == "abs");
}

TEST(JournalArchive, ALinkInTheFolderIsReplacedNotFollowed) {
  QTemporaryDir root;
  const QString journal = root.filePath("journal");
  ASSERT_TRUE(QDir().mkpath(journal));
  const QString outside = root.filePath("outside.txt");
  {
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  ASSERT_TRUE(QFile::link(outside, journal + "/1000.txt"));
  const QString zip = root.filePath("in.zip");
  WriteZip(zip, {{"1000.txt", "new"}});
  ExtractArchiveFlat(zip, journal, kLimit);
  EXPECT_EQ(Read(outside), "keep");
  EXPECT_FALSE(QFileInfo(journal + "/1000.txt").isSymLink());
  EXPECT_EQ(Read(journal + "/1000.txt"), "new");
}

// In a journal folder the program's users share through its group, the
// journals are read and written by that group, whoever unpacked them.
TEST(JournalArchive, JournalsInASharedFolderAreTheGroups) {
  QTemporaryDir root;
  const QString journal = root.filePath("journal");
  ASSERT_TRUE(QDir().mkpath(journal));
  ASSERT_EQ(::chmod(QFile::encodeName(journal).constData(), 02770), 0);
  const QString zip = root.filePath("in.zip");
  WriteZip(zip, {{"1000.spr", "lines"}});
  ExtractArchiveFlat(zip, journal, kLimit);
  struct stat st;
  ASSERT_EQ(::lstat(QFile::encodeName(journal + "/1000.spr").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST(JournalArchive, NoZipRaisesAndWritesNothing) {
  QTemporaryDir root;
  const QString zip = root.filePath("bad.zip");
  {
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no zip archive");
  }
  EXPECT_THROW(ExtractArchiveFlat(zip, root.filePath("journal"), kLimit), EClientError);
  EXPECT_EQ(AllFiles(root.path()), QStringList{"bad.zip"});
}

TEST(JournalArchive, AnArchiveBeyondTheLimitWritesNothing) {
  QTemporaryDir root;
  const QString journal = root.filePath("journal");
  ASSERT_TRUE(QDir().mkpath(journal));
  {
    QFile f(journal + "/1000.spr");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old journal");
  }
  // A few kilobytes that unpack to more than the limit, after a small entry.
  const QString zip = root.filePath("in.zip");
  WriteZip(zip, {{"1000.spr", "new journal"},
                 {"1001.spr", "lines"},
                 {"big.spr", QByteArray(kLimit + 1 - 16, 'A')}});
  ASSERT_LT(QFileInfo(zip).size(), 16 * 1024);
  try {
    ExtractArchiveFlat(zip, journal, kLimit);
    FAIL() << "no error";
  } catch (const EClientError &e) {
    EXPECT_TRUE(e.Message().contains(u"more than 1 MB")) << e.Message().toStdString();
  }
  EXPECT_EQ(AllFiles(root.path()), (QStringList{"in.zip", "journal/1000.spr"}));
  EXPECT_EQ(QDir(journal).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"1000.spr"});
  EXPECT_EQ(Read(journal + "/1000.spr"), "old journal");
  // Up to the limit everything is written.
  WriteZip(zip, {{"1000.spr", "new journal"}, {"big.spr", QByteArray(kLimit - 11, 'A')}});
  EXPECT_EQ(ExtractArchiveFlat(zip, journal, kLimit), (QStringList{"1000.spr", "big.spr"}));
  EXPECT_EQ(Read(journal + "/1000.spr"), "new journal");
  EXPECT_EQ(QFileInfo(journal + "/big.spr").size(), kLimit - 11);
}

}  // namespace

namespace {

// What another member does to a shared journal folder while an archive is
// unpacked there: every staging folder it sees goes aside and a folder of
// its own takes the name, holding links to a private file of the unpacking
// user (and a FIFO) under the names of the archive's entries; at the
// journal names themselves it puts links and FIFOs.
void SwapStagingFolders(const QByteArray &journal, const QByteArray &secret,
                        const QByteArray &missing, int *round) {
  DIR *dir = ::opendir(journal.constData());
  if (!dir) return;
  QList<QByteArray> staging;
  while (const struct dirent *e = ::readdir(dir))
    if (QByteArray(e->d_name).startsWith(".unpack-")) staging << QByteArray(e->d_name);
  ::closedir(dir);
  for (const QByteArray &name : staging) {
    const QByteArray path = journal + '/' + name;
    const QByteArray aside = journal + "/.aside-" + QByteArray::number((*round)++);
    if (::rename(path.constData(), aside.constData()) != 0) continue;
    if (::mkdir(path.constData(), 0777) != 0) continue;
    ::symlink(secret.constData(), (path + "/second.spr").constData());
    ::symlink(missing.constData(), (path + "/third.spr").constData());
    ::mkfifo((path + "/big.spr").constData(), 0666);
  }
  const QByteArray second = journal + "/second.spr", third = journal + "/third.spr";
  ::unlink(second.constData());
  ::symlink(secret.constData(), second.constData());
  ::unlink(third.constData());
  ::mkfifo(third.constData(), 0666);
}

}  // namespace

// Another member renames the staging folder aside while an archive is
// unpacked into the shared journal folder and puts a folder of its own with
// links to the user's private file (and FIFOs) in its place, again and
// again: the private file never changes, nothing appears beside it, and
// the unpacking never waits on a FIFO.
TEST(JournalArchive, AMemberSwappingTheStagingFolderReachesNoPrivateFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString journal = platform::MachineDataDir() + u"/Protokolle-race"_s;
  ASSERT_TRUE(platform::EnsureDir(journal));
  const QString own = testsupport::TestRoot() + u"/own-journal"_s;
  ASSERT_TRUE(QDir().mkpath(own));
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  const QString secret = own + u"/secret"_s;
  testsupport::WriteAll(secret, "CANARY-journal-7f3e");
  ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
  // A first entry large enough to keep the staging folder open a while.
  QByteArray big(2 * 1024 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
  const QString zip = own + u"/in.zip"_s;
  WriteZip(zip, {{"big.spr", big}, {"second.spr", "HOSTILE-second"}, {"third.spr", "third"}});

  const QByteArray journalName = QFile::encodeName(journal);
  const QByteArray secretName = QFile::encodeName(secret);
  const QByteArray missingName = QFile::encodeName(own + u"/made"_s);
  int round = 0;
  testsupport::TRacingUser member(65531, {group}, [&] {
    SwapStagingFolders(journalName, secretName, missingName, &round);
  });
  int unpacked = 0;
  for (int i = 0; i < 40; ++i) {
    const bool noWait = testsupport::RanWithoutWaitingOnFifo(
        [&] {
          try {
            ExtractArchiveFlat(zip, journal, 8 * kLimit);
            ++unpacked;
          } catch (const std::exception &) {
            // Refusing is fine; reaching the private file is not.
          }
        },
        {journal});
    ASSERT_TRUE(noWait) << "the unpacking waited on a FIFO (round " << i << ")";
    ASSERT_EQ(testsupport::ReadAll(secret), QByteArray("CANARY-journal-7f3e")) << "round " << i;
    ASSERT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{u"in.zip"_s, u"secret"_s}))
        << "round " << i;
  }
  EXPECT_GT(member.Stop(), 0) << "the other member never got to work";
  EXPECT_GT(unpacked, 0);
  struct stat st {};
  ASSERT_EQ(::stat(secretName.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}
