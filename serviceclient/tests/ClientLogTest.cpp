/*
 * Tests the file logger TFileLog and its helpers. It covers how a configured name becomes a log
 * path, how the lifetime setting adds a day, month or year suffix, and how lines are stamped,
 * split and written single-byte encoded. It also covers which old logs are removed, what happens
 * to a message while another writer locks the file, and the process-wide logger slot. Most tests
 * replace the Now member with a fixed clock so dated names and stamps are predictable. The rest
 * check that links, FIFOs and a swapped shared folder never lead the logger to write or remove a
 * file outside its log folder.
 */
#include "serviceclient/ClientLog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "foundation/AnsiText.h"

using namespace Qt::StringLiterals;

namespace {

// Fixed clock assigned to each logger's Now member, so dated file names and time stamps come out
// the same on every run.
const QDateTime kNow(QDate(2026, 12, 13), QTime(9, 8, 7));

using testsupport::ReadAll;

// Creates or truncates the file with the single byte "x" and sets its modification time. A failing
// ASSERT here returns only from this helper, not from the calling test.
void Touch(const QString &path, const QDateTime &when) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  ASSERT_TRUE(f.flush());
  ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

TEST(ClientLog, FileNameResolution) {
  // The host executable's folder and base name supply whatever the configured name leaves out.
  const QString host = "/opt/merowin/bin/Merowin.exe";
  EXPECT_EQ(ResolveLogFileName("/var/log/qz/QZP DFÜ-Protokoll.txt", host),
            u"/var/log/qz/QZP DFÜ-Protokoll.txt");
  EXPECT_EQ(ResolveLogFileName("client.log", host), u"/opt/merowin/bin/client.log");
  // A last component without an extension is taken as a folder, so the host's base name plus
  // ".log" is appended. The trailing-slash form resolves the same way.
  EXPECT_EQ(ResolveLogFileName("/var/log/qz", host), u"/var/log/qz/Merowin.log");
  EXPECT_EQ(ResolveLogFileName("/var/log/qz/", host), u"/var/log/qz/Merowin.log");
  EXPECT_EQ(ResolveLogFileName("", host), u"/opt/merowin/bin/Merowin.log");
  // A host without an extension still gets ".log" added to its full name.
  EXPECT_EQ(ResolveLogFileName("", "/usr/bin/merowin"), u"/usr/bin/merowin.log");
  // Only the last component decides: a dot in a parent folder's name does not make "qz" a file
  // name.
  EXPECT_EQ(ResolveLogFileName("/var/log.d/qz", host), u"/var/log.d/qz/Merowin.log");
}

// Lifetime 1 inserts the day, 2 the month and 3 the year before the extension. Lifetime 0 and an
// unknown value such as 7 leave the name unchanged.
TEST(ClientLog, DailyMonthlyYearlyNames) {
  QTemporaryDir dir;
  const QString base = dir.filePath("QZP DFÜ-Protokoll.txt");
  const struct {
    int lifetime;
    const char *suffix;
  } cases[] = {{1, "-2026-12-13"}, {2, "-2026-12"}, {3, "-2026"}, {0, ""}, {7, ""}};
  for (const auto &c : cases) {
    // Arguments as the tests use them: path, highest level written, lifetime, header text, and
    // whether lines get a time stamp.
    TFileLog log(base, 6, c.lifetime, QString(), true);
    log.Now = [] { return kNow; };
    EXPECT_EQ(log.GetLogFileName(),
              dir.filePath(QStringLiteral("QZP DFÜ-Protokoll%1.txt").arg(c.suffix)))
        << c.lifetime;
  }
}

// The log folder is shared by the program's users: a link or FIFO another
// user put in place of the log file is never written through (nor waited
// for), and a new log file is the group's in a shared folder.
TEST(ClientLog, LinksInTheLogFolderAreNotFollowed) {
  QTemporaryDir dir, other;
  // Setgid, group-shared folder mode; the fresh-file check at the end relies on it.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 02770), 0);
  const QString priv = other.filePath("own.txt");
  {
    QFile f(priv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("private\n");
  }
  const QString linked = dir.filePath("linked.log");
  ASSERT_TRUE(QFile::link(priv, linked));
  const QString fifo = dir.filePath("fifo.log");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
  // Each name is only logged to. Opening the FIFO for writing with no reader would block, so this
  // loop finishing shows it is not waited on.
  for (const QString &name : {linked, fifo}) {
    TFileLog log(name, 6, 0, QString(), true);
    log.LogMsg(3, "injected");
  }
  EXPECT_EQ(ReadAll(priv), "private\n");
  // The link is neither followed nor replaced by a regular file.
  EXPECT_TRUE(QFileInfo(linked).isSymLink());

  const QString fresh = dir.filePath("fresh.log");
  TFileLog(fresh, 6, 0, QString(), true).LogMsg(3, "first");
  struct stat st;
  ASSERT_EQ(::lstat(QFile::encodeName(fresh).constData(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Group read and write only, as the comment above the test requires for a shared folder.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_TRUE(ReadAll(fresh).endsWith("first\r\n"));
}

TEST(ClientLog, LinesAreStampedAndAnsi) {
  QTemporaryDir dir;
  // Lifetime 1, so the file gets the day suffix. The two-line header is written first, one stamped
  // line per header line.
  TFileLog log(dir.filePath("c.log"), 6, 1, "Kopf Zeile 1\r\nZeile 2", true);
  log.Now = [] { return kNow; };
  // CR LF, lone CR and lone LF each end a line, so this one message becomes four stamped lines.
  log.LogMsg(3, "Übertragung\r\nzweite\rdritte\nvierte");
  log.LogMsg(3, "noch eine");
  log.LogMsg(7, "zu genau");  // above the sink's level
  const QByteArray text = ReadAll(dir.filePath("c-2026-12-13.log"));
  EXPECT_EQ(AnsiToString(text),
            u"13.12.2026 09:08:07 : Kopf Zeile 1\r\n"
            u"13.12.2026 09:08:07 : Zeile 2\r\n"
            u"13.12.2026 09:08:07 : Übertragung\r\n"
            u"13.12.2026 09:08:07 : zweite\r\n"
            u"13.12.2026 09:08:07 : dritte\r\n"
            u"13.12.2026 09:08:07 : vierte\r\n"
            u"13.12.2026 09:08:07 : noch eine\r\n");
  // "Ü" is stored as one byte, not as two UTF-8 bytes.
  EXPECT_TRUE(text.contains("\xDC"));  // Windows-1252 "Ü"
  TFileLog plain(dir.filePath("p.log"), 6, 0, QString(), false);
  plain.LogMsg(1, "ohne Zeit");
  // With stamping off, the message is written as given plus CR LF.
  EXPECT_EQ(ReadAll(dir.filePath("p.log")), "ohne Zeit\r\n");
}

TEST(ClientLog, CleanUpRemovesOnlyOldFilesOfItsOwnNames) {
  QTemporaryDir dir;
  // With a 14-day limit, 15 days old is removed and 13 days old is kept.
  const QDateTime old = kNow.addDays(-15);
  const QDateTime recent = kNow.addDays(-13);
  // Every dated form (day, month, year) of the base name, and the undated name itself, counts as
  // the log's own.
  const char *removed[] = {"QZP DFÜ-Protokoll-2026-11-01.txt", "QZP DFÜ-Protokoll-2026-11.txt",
                           "QZP DFÜ-Protokoll-2025.txt", "QZP DFÜ-Protokoll.txt"};
  // Old, but not the log's names: another suffix, another base, another extension, an extra
  // trailing extension, or a leading character.
  const char *kept_old[] = {
      "QZP DFÜ-Protokoll-backup.txt", "Other-2026-11-01.txt", "QZP DFÜ-Protokoll-2026-11-01.log",
      "QZP DFÜ-Protokoll-2026-11-01.txt.bak", "xQZP DFÜ-Protokoll-2026-11-01.txt"};
  for (const char *n : removed) Touch(dir.filePath(QString::fromUtf8(n)), old);
  for (const char *n : kept_old) Touch(dir.filePath(QString::fromUtf8(n)), old);
  Touch(dir.filePath("QZP DFÜ-Protokoll-2026-12-01.txt"), recent);
  TFileLog log(dir.filePath("QZP DFÜ-Protokoll.txt"), 6, 1, QString(), true);
  log.Now = [] { return kNow; };
  DeleteOldLogFiles(&log, 14);
  for (const char *n : removed)
    EXPECT_FALSE(QFile::exists(dir.filePath(QString::fromUtf8(n)))) << n;
  for (const char *n : kept_old)
    EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromUtf8(n)))) << n;
  EXPECT_TRUE(QFile::exists(dir.filePath("QZP DFÜ-Protokoll-2026-12-01.txt")));
  // A null logger is accepted and simply does nothing.
  DeleteOldLogFiles(nullptr, 14);
}

TEST(ClientLog, MessageToAFileThatStaysLockedIsDropped) {
  QTemporaryDir dir;
  TFileLog log(dir.filePath("c.log"), 6, 0, QString(), false);
  QFile other(dir.filePath("c.log"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  // flock on a separate open file description conflicts with the logger's own lock.
  ASSERT_EQ(flock(other.handle(), LOCK_EX), 0);  // another writer holds the file
  // The message is dropped rather than waited for. Only "kept" reaches the file afterwards.
  log.LogMsg(1, "lost");
  flock(other.handle(), LOCK_UN);
  other.close();
  log.LogMsg(1, "kept");
  EXPECT_EQ(ReadAll(dir.filePath("c.log")), "kept\r\n");
}

TEST(ClientLog, LibraryLoggerSlot) {
  QTemporaryDir dir;
  // OpenFileLog returns a heap object that the caller owns and deletes.
  TFileLog *log = OpenFileLog(dir.filePath("lib.log"), 6, 0);
  ASSERT_NE(log, nullptr);
  // Installs the process-wide logger. Slot 2 reads back the same object.
  SetLogger(log);
  EXPECT_EQ(GetLogger(), log);
  EXPECT_EQ(GetLogSlot(2), log);
  // GetLogLevel gives the logger's level, or -1 when no logger is installed.
  EXPECT_EQ(GetLogLevel(GetLogger()), 6);
  LogMessage(3, "through the slot");
  // Cleared before the delete below, so the global never points at a freed logger.
  SetLogger(nullptr);
  EXPECT_EQ(GetLogger(), nullptr);
  EXPECT_EQ(GetLogLevel(GetLogger()), -1);
  LogMessage(3, "nowhere");
  delete log;
  // Read after the delete, so the written line has surely reached the file.
  EXPECT_TRUE(ReadAll(dir.filePath("lib.log")).endsWith(" : through the slot\r\n"));
}

TEST(ClientLog, LoggerForAFolderThatCannotBeMade) {
  QTemporaryDir dir;
  Touch(dir.filePath("file"), kNow);
  // "file" is a regular file, so the folder "file/sub" cannot be made and no logger is returned.
  EXPECT_EQ(OpenFileLog(dir.filePath("file/sub/c.log"), 6, 1), nullptr);
  // A last component without an extension is a folder. It is created and the log file is placed
  // inside it.
  TFileLog *log = OpenFileLog(dir.filePath("new/folder"), 6, 1);
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(QFileInfo(log->LogFile()).path() == dir.filePath("new/folder"));
  delete log;
}

}  // namespace

namespace {

// Two distinct user ids the test runs code as: one swaps the folder, the other owns the private
// files and logs.
constexpr uid_t kLogSwapper = 65531, kLogOwner = 65532;

}  // namespace

// A member's program logs to the shared log folder and cleans old logs up
// many times while another member swaps the folder with a link to the
// member's own folder, which holds an old file of the log's name: that file
// is neither written nor removed, and nothing is made beside it.
TEST(ClientLog, AnotherMembersSwappedLogFolderNeverReachesAMembersOwnFiles) {
  // Running as other users requires switching user ids.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const QByteArray oldRoot = qgetenv("MEROWIN_ROOT");
  const QString root = QString::fromUtf8(oldRoot) + u"/log-swap"_s;
  ASSERT_TRUE(QDir().mkpath(root));
  // The root is changed only while the shared machine folder is set up beneath it, then restored
  // for later tests.
  qputenv("MEROWIN_ROOT", root.toUtf8());
  const gid_t group = testsupport::ShareMachineFolder();
  qputenv("MEROWIN_ROOT", oldRoot);
  ASSERT_NE(group, 0u);
  const QString logs = root + u"/machine/LogFiles"_s, own = root + u"/own"_s;
  const auto name = [](const QString &path) { return QFile::encodeName(path); };
  ASSERT_TRUE(QDir().mkpath(own));
  const QString canary = own + u"/Merowin.log"_s;
  // A long-past time, so DeleteOldLogs(30) would remove this file if it ever reached it.
  Touch(canary, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
  ASSERT_EQ(::chown(name(canary).constData(), kLogOwner, kLogOwner), 0);
  ASSERT_EQ(::chmod(name(canary).constData(), 0600), 0);
  ASSERT_EQ(::chown(name(own).constData(), kLogOwner, kLogOwner), 0);
  ASSERT_EQ(::chmod(name(own).constData(), 0700), 0);
  struct stat before {};
  ASSERT_EQ(::lstat(name(canary).constData(), &before), 0);
  // The lambda returns the number of failed calls, so 0 means the setgid folder and the link next
  // to it both exist.
  ASSERT_EQ(testsupport::RunAsUser(kLogSwapper, {group},
                                   [&] {
                                     return (::mkdir(name(logs).constData(), 0770) != 0) +
                                            (::chmod(name(logs).constData(), 02770) != 0) +
                                            (::symlink(name(own).constData(),
                                                       name(logs + u".link"_s).constData()) != 0);
                                   }),
            0);
  long rounds = 0;
  int owner = -1;
  {
    // Each round exchanges the real folder and the link twice with atomic renames. The folder path
    // therefore keeps flipping between the shared folder and a route into the owner's folder.
    testsupport::TRacingUser swapper(kLogSwapper, {group}, [&] {
      const QByteArray a = name(logs), b = name(logs + u".link"_s);
      ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
      ::sched_yield();
      ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
      ::sched_yield();
    });
    // The owner creates, writes and cleans up a fresh logger each round, up to 300 rounds or 60
    // seconds.
    owner = testsupport::RunAsUser(kLogOwner, {group}, [&] {
      ::alarm(240);  // a hang ends the child, and the test fails
      const QDeadlineTimer deadline(60000);
      for (int n = 0; n < 300 && !deadline.hasExpired(); ++n) {
        TFileLog log(logs + u"/Merowin.log"_s, 6, 0, QString(), true);
        log.LogMsg(3, u"line %1"_s.arg(n));
        log.DeleteOldLogs(30);
      }
      return 0;
    });
    // Stop returns how many swap rounds ran. More than zero shows a race actually took place.
    rounds = swapper.Stop();
  }
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(owner, 0);
  struct stat after {};
  ASSERT_EQ(::lstat(name(canary).constData(), &after), 0) << "the member's own file was removed";
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(ReadAll(canary), "x");
  // The owner's folder still holds only the canary: no log was created next to it.
  EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"Merowin.log"_s});
}
