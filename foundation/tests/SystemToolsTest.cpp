#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <optional>

#include "foundation/AnsiText.h"
#include "foundation/SystemTools.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

namespace {

// Sets (or with nullopt removes) an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char *name, std::optional<QByteArray> value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      qputenv(name_, *old_);
    else
      qunsetenv(name_);
  }

 private:
  const char *name_;
  std::optional<QByteArray> old_;
};

void WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

bool WaitFor(const std::function<bool()> &condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    if (condition()) return true;
    QThread::msleep(20);
  }
  return condition();
}

// A copy of sleep(1) under a name no other process carries.
QString MakeSleeper(const QTemporaryDir &dir, const QString &name) {
  const QString path = dir.filePath(name);
  if (!QFile::copy(QStringLiteral("/bin/sleep"), path)) return {};
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// Processes

TEST(RunAndWait, ArgumentsArriveVerbatim) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath(QStringLiteral("out.txt"));
  const QString script = QStringLiteral("printf '%s' \"$1\" > \"$2\"");
  const QString cases[] = {
      QStringLiteral("two words"),
      QStringLiteral("say \"hello\" and 'bye'"),
      QStringLiteral("$HOME; rm -rf x | cat & `id` $(id)"),
      QStringLiteral("back\\slash \\\" end"),
      QStringLiteral("  leading and trailing  "),
      QStringLiteral("Grüße €"),
      QString(),
  };
  for (const QString &argument : cases) {
    QFile::remove(out);
    ASSERT_TRUE(RunAndWait(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), script, QStringLiteral("sh"), argument, out},
                           true, 15000));
    EXPECT_EQ(QString::fromUtf8(ReadFile(out)), argument);
  }
}

TEST(RunAndWait, QuickProgramReturnsWithoutWaitingTheTimeOut) {
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(RunAndWait(QStringLiteral("true"), {}, true, 15000));
  EXPECT_LT(timer.elapsed(), 5000);
  // The exit code does not matter; only whether it ended in time.
  EXPECT_TRUE(RunAndWait(QStringLiteral("false"), {}, false, 15000));
}

TEST(RunAndWait, TimeOutEndsTheChild) {
  QTemporaryDir dir;
  const QString sleeper = MakeSleeper(dir, QStringLiteral("MwTimeoutSleeper"));
  ASSERT_FALSE(sleeper.isEmpty());
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(RunAndWait(sleeper, {QStringLiteral("30")}, true, 1000));
  EXPECT_GE(timer.elapsed(), 900);
  EXPECT_LT(timer.elapsed(), 10000);
  EXPECT_FALSE(IsProcessRunning(QStringLiteral("MwTimeoutSleeper")));
}

TEST(RunAndWait, NoTimeOutReturnsAtOnceAndLeavesTheProgramRunning) {
  QTemporaryDir dir;
  const QString sleeper = MakeSleeper(dir, QStringLiteral("MwDetachedSleeper"));
  ASSERT_FALSE(sleeper.isEmpty());
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(RunAndWait(sleeper, {QStringLiteral("3")}, false, 0));
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_TRUE(WaitFor([] { return IsProcessRunning(QStringLiteral("MwDetachedSleeper")); }, 2000));
}

TEST(RunAndWait, FailedStartRaisesTheSystemError) {
  QTemporaryDir dir;
  const QString notExecutable = dir.filePath(QStringLiteral("plain.txt"));
  WriteFile(notExecutable, "echo hi\n");
  struct Case {
    QString program;
    int code;
  };
  const Case cases[] = {
      {QStringLiteral("merowin-no-such-program"), ENOENT},
      {dir.filePath(QStringLiteral("missing")), ENOENT},
      {notExecutable, EACCES},
  };
  for (const Case &c : cases) {
    try {
      RunAndWait(c.program, {}, true, 1000);
      ADD_FAILURE() << "no error for " << c.program.toStdString();
    } catch (const EOSError &e) {
      EXPECT_EQ(e.Code(), c.code) << c.program.toStdString();
      EXPECT_TRUE(e.Message().startsWith(c.program)) << e.what();
      EXPECT_TRUE(e.Message().contains(QString::fromLocal8Bit(strerror(c.code)))) << e.what();
    }
  }
  qint64 pid = 123;
  EXPECT_FALSE(RunProgram(QStringLiteral("merowin-no-such-program"), {}, pid, true));
}

TEST(IsProcessRunning, MatchesTheExecutableNameInAnyCase) {
  QTemporaryDir dir;
  const QString sleeper = MakeSleeper(dir, QStringLiteral("MwCaseSleeper"));
  ASSERT_FALSE(sleeper.isEmpty());
  qint64 pid = 0;
  ASSERT_TRUE(RunProgram(sleeper, {QStringLiteral("30")}, pid, false));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([] { return IsProcessRunning(QStringLiteral("MwCaseSleeper")); }, 2000));
  EXPECT_TRUE(IsProcessRunning(QStringLiteral("mwcasesleeper")));
  EXPECT_TRUE(IsProcessRunning(QStringLiteral("MWCASESLEEPER.exe and more")));
  EXPECT_FALSE(IsProcessRunning(QStringLiteral("MwCaseSleepe")));
  // A name is matched by the running programs' names it begins with, so the
  // test's name begins with nothing that runs beside it (not "merowin").
  EXPECT_FALSE(IsProcessRunning(QStringLiteral("qq7-surely-not-running")));
  ::kill(pid_t(pid), SIGKILL);
  EXPECT_TRUE(WaitFor([] { return !IsProcessRunning(QStringLiteral("MwCaseSleeper")); }, 5000));
}

TEST(ProcessPendingMessages, DeliversPostedWork) {
  bool ran = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
  ProcessPendingMessages();
  EXPECT_TRUE(ran);
}

TEST(ShellOpen, HandsTheWholeTargetToTheOpenerAsOneArgument) {
  QTemporaryDir dir;
  const QString record = dir.filePath(QStringLiteral("args.txt"));
  const QString opener = dir.filePath(QStringLiteral("xdg-open"));
  WriteFile(opener, "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > \"" + record.toUtf8() +
                        ".tmp\"\n"
                        "mv \"" +
                        record.toUtf8() + ".tmp\" \"" + record.toUtf8() + "\"\n");
  QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner);
  EnvVar path("PATH", dir.path().toUtf8() + ":/usr/bin:/bin");

  QString address = QStringLiteral("https://portal.example.com/login?key=");
  address += QString(150, QLatin1Char('A')) + QStringLiteral("&lang=de;x=1 2");
  ASSERT_GT(address.size(), 100);
  ASSERT_TRUE(ShellOpen(address));
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(record); }, 5000));
  EXPECT_EQ(QString::fromUtf8(ReadFile(record)), QStringLiteral("1\n") + address);

  QFile::remove(record);
  ASSERT_TRUE(ShellOpen(QStringLiteral("-x.pdf")));
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(record); }, 5000));
  EXPECT_EQ(QString::fromUtf8(ReadFile(record)), QStringLiteral("1\n./-x.pdf"));

  EnvVar noPath("PATH", QByteArray("/nonexistent"));
  EXPECT_FALSE(ShellOpen(QStringLiteral("https://example.com")));
}

// ---------------------------------------------------------------------------
// Files and folders

TEST(DeleteDirectoryTree, RemovesALinkAsALinkAndNeverItsTarget) {
  QTemporaryDir dir;
  const QString outside = dir.filePath(QStringLiteral("outside"));
  ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/deep")));
  WriteFile(outside + QStringLiteral("/keep.txt"), "keep");
  WriteFile(outside + QStringLiteral("/deep/keep2.txt"), "keep");

  const QString tree = dir.filePath(QStringLiteral("tree"));
  ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/sub/subsub")));
  WriteFile(tree + QStringLiteral("/a.txt"), "a");
  WriteFile(tree + QStringLiteral("/.hidden"), "h");
  WriteFile(tree + QStringLiteral("/sub/subsub/b.txt"), "b");
  ASSERT_EQ(symlink(outside.toUtf8().constData(), (tree + "/sub/link").toUtf8().constData()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").toUtf8().constData(),
                    (tree + "/filelink").toUtf8().constData()),
            0);
  ASSERT_EQ(symlink("/nonexistent/target", (tree + "/dangling").toUtf8().constData()), 0);

  EXPECT_TRUE(DeleteDirectoryTree(tree));
  EXPECT_FALSE(QFileInfo::exists(tree));
  EXPECT_EQ(ReadFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
  EXPECT_EQ(ReadFile(outside + QStringLiteral("/deep/keep2.txt")), QByteArray("keep"));

  // The folder given is itself a link: the link goes, the target stays.
  const QString folderLink = dir.filePath(QStringLiteral("folderlink"));
  ASSERT_EQ(symlink(outside.toUtf8().constData(), folderLink.toUtf8().constData()), 0);
  EXPECT_TRUE(DeleteDirectoryTree(folderLink + QStringLiteral("/")));
  EXPECT_FALSE(QFileInfo(folderLink).isSymLink());
  EXPECT_EQ(ReadFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));

  EXPECT_FALSE(DeleteDirectoryTree(dir.filePath(QStringLiteral("missing"))));
}

TEST(DeleteDirectoryTree, StopsAtAPartThatCannotBeDeleted) {
  QTemporaryDir dir;
  const QString tree = dir.filePath(QStringLiteral("tree"));
  const QString locked = tree + QStringLiteral("/b-locked");
  ASSERT_TRUE(QDir().mkpath(locked));
  ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/c-after")));
  WriteFile(tree + QStringLiteral("/a.txt"), "a");
  WriteFile(locked + QStringLiteral("/inner.txt"), "i");
  WriteFile(tree + QStringLiteral("/c-after/c.txt"), "c");

  // Root ignores permissions; an immutable folder stops root too.
  bool immutable = false;
  if (geteuid() == 0) {
    immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) == 0;
    if (!immutable) GTEST_SKIP() << "root without chattr support";
  } else {
    ASSERT_EQ(chmod(locked.toUtf8().constData(), 0555), 0);
  }
  const bool result = DeleteDirectoryTree(tree);
  if (immutable)
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
  else
    chmod(locked.toUtf8().constData(), 0755);

  EXPECT_FALSE(result);
  EXPECT_FALSE(QFileInfo::exists(tree + QStringLiteral("/a.txt")));  // went before the stop
  EXPECT_TRUE(QFileInfo::exists(locked + QStringLiteral("/inner.txt")));
  EXPECT_TRUE(QFileInfo::exists(tree + QStringLiteral("/c-after/c.txt")));  // after the stop
}

TEST(DeleteFilesByMask, MatchesLikeTheWindowsFileSearch) {
  const QStringList files = {QStringLiteral("12051030.tif"), QStringLiteral("12051030.DAT"),
                             QStringLiteral("12051030"),     QStringLiteral("12051030.job.bak"),
                             QStringLiteral("12051031.tif"), QStringLiteral("x12051030.tif")};
  struct Case {
    const char *mask;
    QStringList remaining;
  };
  const Case cases[] = {
      {"12051030.*", {QStringLiteral("12051031.tif"), QStringLiteral("x12051030.tif")}},
      {"12051030*.*", {QStringLiteral("12051031.tif"), QStringLiteral("x12051030.tif")}},
      {"*.tif",
       {QStringLiteral("12051030"), QStringLiteral("12051030.DAT"),
        QStringLiteral("12051030.job.bak")}},
      {"12051030.dat",
       {QStringLiteral("12051030"), QStringLiteral("12051030.job.bak"),
        QStringLiteral("12051030.tif"), QStringLiteral("12051031.tif"),
        QStringLiteral("x12051030.tif")}},
      {"1205103?.tif",
       {QStringLiteral("12051030"), QStringLiteral("12051030.DAT"),
        QStringLiteral("12051030.job.bak"), QStringLiteral("x12051030.tif")}},
      {"*.*", {}},
      {"nothing.*", files},
  };
  for (const Case &c : cases) {
    QTemporaryDir dir;
    for (const QString &f : files) WriteFile(dir.filePath(f), "x");
    EXPECT_TRUE(DeleteFilesByMask(dir.path(), QString::fromLatin1(c.mask))) << c.mask;
    QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QStringList expected = c.remaining;
    expected.sort();
    left.sort();
    EXPECT_EQ(left, expected) << c.mask;
  }
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("12051030.d")));
  EXPECT_FALSE(DeleteFilesByMask(dir.path(), QStringLiteral("12051030.*")));
  EXPECT_TRUE(DeleteFilesByMask(dir.filePath(QStringLiteral("missing")), QStringLiteral("*.*")));
}

TEST(MoveDirectory, MovesReplacesAnEmptyTargetAndKeepsAFullOne) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("Kunde A"));
  ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/Aufträge")));
  WriteFile(source + QStringLiteral("/Aufträge/1.job"), "job");
  const QString target = dir.filePath(QStringLiteral("Kunde B"));
  ASSERT_TRUE(QDir().mkpath(target));  // empty: removed first
  EXPECT_TRUE(MoveDirectory(source, target));
  EXPECT_FALSE(QFileInfo::exists(source));
  EXPECT_EQ(ReadFile(target + QStringLiteral("/Aufträge/1.job")), QByteArray("job"));

  const QString other = dir.filePath(QStringLiteral("other"));
  ASSERT_TRUE(QDir().mkpath(other));
  WriteFile(other + QStringLiteral("/x"), "x");
  EXPECT_FALSE(MoveDirectory(other, target));  // target not empty
  EXPECT_EQ(ReadFile(other + QStringLiteral("/x")), QByteArray("x"));
  EXPECT_EQ(ReadFile(target + QStringLiteral("/Aufträge/1.job")), QByteArray("job"));
}

TEST(MoveDirectory, CopiesAcrossFileSystems) {
  if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) GTEST_SKIP() << "no /dev/shm";
  QTemporaryDir here;
  QTemporaryDir there(QStringLiteral("/dev/shm/merowin-test-XXXXXX"));
  ASSERT_TRUE(here.isValid() && there.isValid());
  struct stat a, b;
  ASSERT_EQ(stat(here.path().toUtf8().constData(), &a), 0);
  ASSERT_EQ(stat(there.path().toUtf8().constData(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "same file system";

  const QString source = here.filePath(QStringLiteral("src"));
  ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/sub")));
  WriteFile(source + QStringLiteral("/sub/f.txt"), "payload");
  ASSERT_EQ(symlink("sub/f.txt", (source + "/link").toUtf8().constData()), 0);
  const QString target = there.filePath(QStringLiteral("dst"));
  EXPECT_TRUE(MoveDirectory(source, target));
  EXPECT_FALSE(QFileInfo::exists(source));
  EXPECT_EQ(ReadFile(target + QStringLiteral("/sub/f.txt")), QByteArray("payload"));
  EXPECT_TRUE(QFileInfo(target + QStringLiteral("/link")).isSymLink());
  EXPECT_EQ(QDir(there.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("dst")});  // no partial copy left behind

  // A full target stops the move; the source stays whole and nothing is left over.
  const QString again = here.filePath(QStringLiteral("again"));
  ASSERT_TRUE(QDir().mkpath(again));
  WriteFile(again + QStringLiteral("/g.txt"), "g");
  EXPECT_FALSE(MoveDirectory(again, target));
  EXPECT_EQ(ReadFile(again + QStringLiteral("/g.txt")), QByteArray("g"));
  EXPECT_EQ(QDir(there.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("dst")});
}

TEST(GetFileSizeByName, SizeOrMinusOne) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("f.bin"));
  WriteFile(file, QByteArray(12345, 'x'));
  EXPECT_EQ(GetFileSizeByName(file), 12345);
  WriteFile(dir.filePath(QStringLiteral("empty")), {});
  EXPECT_EQ(GetFileSizeByName(dir.filePath(QStringLiteral("empty"))), 0);
  EXPECT_EQ(GetFileSizeByName(dir.filePath(QStringLiteral("missing"))), -1);
  EXPECT_EQ(GetFileSizeByName(dir.path()), -1);
}

TEST(IsFileUnlocked, FalseWhileAnybodyHasTheFileOpen) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("db.sqlite"));
  WriteFile(file, "data");
  EXPECT_TRUE(IsFileUnlocked(file));
  {
    QFile open(file);
    ASSERT_TRUE(open.open(QIODevice::ReadOnly));
    EXPECT_FALSE(IsFileUnlocked(file));
  }
  EXPECT_TRUE(IsFileUnlocked(file));

  // Another process holding it open with a lock.
  QProcess holder;
  holder.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("exec 9<>\"$1\"; flock 9; exec sleep 30"),
                QStringLiteral("sh"), file});
  ASSERT_TRUE(holder.waitForStarted());
  EXPECT_TRUE(WaitFor([&] { return !IsFileUnlocked(file); }, 3000));
  holder.kill();
  holder.waitForFinished();
  EXPECT_TRUE(WaitFor([&] { return IsFileUnlocked(file); }, 3000));

  EXPECT_FALSE(IsFileUnlocked(dir.filePath(QStringLiteral("missing"))));
  EXPECT_FALSE(IsFileUnlocked(dir.path()));
}

// ---------------------------------------------------------------------------
// Office conversions

// The folder's entries (hidden ones too) with their bytes.
QMap<QString, QByteArray> FolderFiles(const QString &folder) {
  QMap<QString, QByteArray> files;
  for (const QString &name :
       QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    files.insert(name, ReadFile(QDir(folder).filePath(name)));
  return files;
}

QString OfficeFolder() {
  return platform::UserLocalDataDir() + QStringLiteral("/office");
}

// A work folder in the user's cache folder below the user's home, which is
// there as a login makes it.
std::unique_ptr<QTemporaryDir> NewWorkFolder() {
  EXPECT_TRUE(QDir().mkpath(platform::HomeDir()));
  return OfficeWorkFolder();
}

TEST(OfficeWorkFolder, IsTheUsersAloneAndGoesWithItsObject) {
  struct Case {
    const char *name;
    QFileDevice::Permissions officeMode;  // of the folder "office" made before
    bool made;
  };
  const QFileDevice::Permissions own =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  const Case cases[] = {
      {"made anew", {}, true},
      {"there already", own, true},
      {"open to others", own | QFileDevice::ReadOther | QFileDevice::ExeOther, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QDir(OfficeFolder()).removeRecursively();
    if (c.officeMode.toInt() != 0) {
      ASSERT_TRUE(QDir().mkpath(OfficeFolder()));
      ASSERT_TRUE(QFile::setPermissions(OfficeFolder(), c.officeMode));
    }
    std::unique_ptr<QTemporaryDir> work = NewWorkFolder();
    ASSERT_EQ(work != nullptr, c.made);
    if (!work) continue;
    for (const QString &folder : {OfficeFolder(), work->path()}) {
      struct stat st;
      ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0) << folder.toStdString();
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u) << folder.toStdString();
      EXPECT_EQ(st.st_uid, ::geteuid());
    }
    EXPECT_EQ(QFileInfo(work->path()).absolutePath(), OfficeFolder());
    EXPECT_TRUE(FolderFiles(work->path()).isEmpty());
    // Whatever a conversion leaves in it goes with it.
    ASSERT_TRUE(QDir(work->path()).mkpath(QStringLiteral("out/deep")));
    WriteFile(work->path() + QStringLiteral("/out/deep/page.htm"), "<p>x</p>");
    work.reset();
    EXPECT_TRUE(FolderFiles(OfficeFolder()).isEmpty());
  }
  QDir(OfficeFolder()).removeRecursively();
}

TEST(ConvertToCsvWithExcel, WritesTheFirstSheetAsWindows1252Csv) {
  if (!testsupport::HaveProgram(QStringLiteral("soffice"))) GTEST_SKIP() << "no LibreOffice";
  QTemporaryDir dir;
  const QString sheet = dir.filePath(QStringLiteral("Empfänger Liste.xlsx"));
  ASSERT_TRUE(QFile::copy(TEST_DATA("Empfaenger.xlsx"), sheet));
  // The user's own file of the name a spreadsheet program would save to.
  WriteFile(dir.filePath(QStringLiteral("Empfänger Liste.csv")), "old content");
  const QMap<QString, QByteArray> beside = FolderFiles(dir.path());

  std::unique_ptr<QTemporaryDir> work = NewWorkFolder();
  ASSERT_TRUE(work);
  QString csv;
  ASSERT_EQ(ConvertToCsvWithExcel(sheet, work->path(), csv), 0);
  EXPECT_TRUE(csv.startsWith(work->path() + QLatin1Char('/'))) << csv.toStdString();
  const QByteArray expected =
      StringToAnsi(QStringLiteral("Name;Ort;Bemerkung;Betrag\r\n"
                                  "Müller;Köln;Straße 5, Hinterhaus;12.5\r\n"
                                  "Ärger;Zürich;\"sagt \"\"hallo\"\"\";\r\n"
                                  "Peña;Málaga;€ 100;-3\r\n"));
  EXPECT_EQ(ReadFile(csv), expected);
  EXPECT_EQ(ReadFile(csv).at(ReadFile(csv).indexOf("M") + 1), char(0xFC));  // ü as one byte
  // Nothing beside the spreadsheet is made, removed or replaced.
  EXPECT_EQ(FolderFiles(dir.path()), beside);
  work.reset();
  EXPECT_TRUE(FolderFiles(OfficeFolder()).isEmpty());
}

TEST(ConvertToCsvWithExcel, ResultCodes) {
  QTemporaryDir dir;
  std::unique_ptr<QTemporaryDir> work = NewWorkFolder();
  ASSERT_TRUE(work);
  QString csv;
  // 2: the file cannot be opened.
  EXPECT_EQ(ConvertToCsvWithExcel(dir.filePath(QStringLiteral("missing.xlsx")), work->path(), csv),
            2);
  EXPECT_TRUE(csv.isEmpty());
  const QString sheet = dir.filePath(QStringLiteral("sheet.xlsx"));
  ASSERT_TRUE(QFile::copy(TEST_DATA("Empfaenger.xlsx"), sheet));
  // 1: no work folder (a file stands in its place).
  const QString notAFolder = dir.filePath(QStringLiteral("no-folder"));
  WriteFile(notAFolder, "x");
  EXPECT_EQ(ConvertToCsvWithExcel(sheet, notAFolder, csv), 1);
  // 1: no LibreOffice.
  {
    EnvVar path("PATH", QByteArray("/nonexistent"));
    EXPECT_EQ(ConvertToCsvWithExcel(sheet, work->path(), csv), 1);
  }
  const QMap<QString, QByteArray> beside = FolderFiles(dir.path());
  if (testsupport::HaveProgram(QStringLiteral("soffice"))) {
    // 2 or 3: a file LibreOffice cannot load.
    const QString broken = dir.filePath(QStringLiteral("broken.xlsx"));
    WriteFile(broken, "PK\x03\x04 this is no workbook");
    const int result = ConvertToCsvWithExcel(broken, work->path(), csv);
    EXPECT_TRUE(result == 2 || result == 3) << result;
    EXPECT_TRUE(csv.isEmpty());
    QMap<QString, QByteArray> now = FolderFiles(dir.path());
    now.remove(QStringLiteral("broken.xlsx"));
    EXPECT_EQ(now, beside);
  }
}

TEST(ConvertToHtmlWithWord, WritesThePageInItsFolderAndNothingBesideTheDocument) {
  if (!testsupport::HaveProgram(QStringLiteral("soffice"))) GTEST_SKIP() << "no LibreOffice";
  QTemporaryDir dir;
  const QString doc = dir.filePath(QStringLiteral("Brief.docx"));
  ASSERT_TRUE(QFile::copy(TEST_DATA("Brief.docx"), doc));
  // The user's own pages of the names Word or LibreOffice would save to.
  WriteFile(dir.filePath(QStringLiteral("Brief.htm")), "old");
  WriteFile(dir.filePath(QStringLiteral("Brief.html")), "old too");
  const QMap<QString, QByteArray> beside = FolderFiles(dir.path());

  std::unique_ptr<QTemporaryDir> work = NewWorkFolder();
  ASSERT_TRUE(work);
  QString page;
  ASSERT_TRUE(ConvertToHtmlWithWord(doc, work->path(), page));
  EXPECT_TRUE(page.startsWith(work->path() + QLatin1Char('/'))) << page.toStdString();
  const QByteArray html = ReadFile(page);
  EXPECT_TRUE(html.contains("<html") || html.contains("<HTML")) << html.left(200).constData();
  EXPECT_TRUE(html.contains("Zweite Zeile")) << html.constData();
  EXPECT_TRUE(html.contains("charset=utf-8")) << html.left(400).constData();
  EXPECT_EQ(FolderFiles(dir.path()), beside);

  EXPECT_FALSE(ConvertToHtmlWithWord(dir.filePath(QStringLiteral("missing.docx")), work->path(),
                                     page));
  EXPECT_TRUE(page.isEmpty());
  EXPECT_EQ(FolderFiles(dir.path()), beside);
}

// ---------------------------------------------------------------------------
// Settings of the system and the user

TEST(ParseProxyServerText, TakesTheEntryOfTheProtocol) {
  struct Case {
    const char *text;
    int index;
    bool found;
    const char *host;
    quint16 port;
  };
  const Case cases[] = {
      {"http=a:1;https=b:2", 3, true, "b", 2},
      {"http=a:1;https=b:2", 2, true, "a", 1},
      {"http=a:1;https=b:2", 0, false, "", 0},
      {"http=a:1;https=b:2", 5, false, "", 0},
      {"a:8080", 0, true, "a", 8080},
      {"a:8080", 1, true, "a", 8080},
      {"a:8080", 4, true, "a", 8080},
      {"a:8080", 5, false, "", 0},
      {"a:8080", -1, false, "", 0},
      {"proxy", 2, true, "proxy", 0},        // port missing
      {"proxy:99999", 2, true, "proxy", 0},  // not a 16-bit port
      {"proxy:80x", 2, true, "proxy", 0},
      {"HTTP=a:1;https=b:2", 2, false, "", 0},          // protocol names are case-sensitive
      {"ftp=f:21;http=a:1;http=c:3", 2, true, "a", 1},  // the first entry wins
      {"https=b:2", 3, true, "b", 2},                   // one entry with a protocol: that one only
      {"https=b:2", 2, false, "", 0},
      {"socks=s:1080;", 4, true, "s", 1080},
      {"http=[::1]:3128;https=[fe80::2]:8443", 3, true, "[fe80::2]", 8443},
      {"", 2, false, "", 0},
      {"http=:8080;https=b:2", 2, false, "", 0},  // no host
  };
  for (const Case &c : cases) {
    QString host = QStringLiteral("junk");
    quint16 port = 7;
    EXPECT_EQ(ParseProxyServerText(QString::fromLatin1(c.text), c.index, host, port), c.found)
        << c.text << " " << c.index;
    EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.text << " " << c.index;
    EXPECT_EQ(port, c.port) << c.text << " " << c.index;
  }
}

TEST(GetIEProxy, ReadsTheProxyVariables) {
  const char *names[] = {"ftp_proxy",   "gopher_proxy", "http_proxy",  "https_proxy",
                         "socks_proxy", "all_proxy",    "FTP_PROXY",   "GOPHER_PROXY",
                         "HTTP_PROXY",  "HTTPS_PROXY",  "SOCKS_PROXY", "ALL_PROXY"};
  std::vector<std::unique_ptr<EnvVar>> cleared;
  for (const char *n : names) cleared.push_back(std::make_unique<EnvVar>(n, std::nullopt));

  QString host;
  quint16 port = 0;
  EXPECT_FALSE(GetIEProxy(3, host, port));  // proxies switched off

  {
    EnvVar https("HTTPS_PROXY", QByteArray("http://user:secret@b.example:2/"));
    EnvVar http("http_proxy", QByteArray("a.example:1"));
    EXPECT_TRUE(GetIEProxy(3, host, port));
    EXPECT_EQ(host, QStringLiteral("b.example"));
    EXPECT_EQ(port, 2);
    EXPECT_TRUE(GetIEProxy(2, host, port));
    EXPECT_EQ(host, QStringLiteral("a.example"));
    EXPECT_EQ(port, 1);
    EXPECT_FALSE(GetIEProxy(0, host, port));
    EXPECT_FALSE(GetIEProxy(5, host, port));
  }
  {
    EnvVar all("all_proxy", QByteArray("socks5://s.example:1080"));
    EnvVar https("https_proxy", QByteArray("https://h.example:8443"));
    EXPECT_TRUE(GetIEProxy(4, host, port));
    EXPECT_EQ(host, QStringLiteral("s.example"));
    EXPECT_EQ(port, 1080);
    EXPECT_TRUE(GetIEProxy(3, host, port));
    EXPECT_EQ(host, QStringLiteral("h.example"));
    EXPECT_EQ(port, 8443);
  }
  {
    EnvVar only("https_proxy", QByteArray("only.example:3128"));
    EXPECT_TRUE(GetIEProxy(3, host, port));
    EXPECT_EQ(host, QStringLiteral("only.example"));
    EXPECT_FALSE(GetIEProxy(2, host, port));
  }
}

TEST(FindCmdLineSwitchValue, FindsTheFirstQualifyingParameter) {
  struct Case {
    QStringList parameters;
    const char *name;
    const char *chars;
    bool found;
    const char *value;
  };
  const Case cases[] = {
      {{QStringLiteral("/PRINTER"), QStringLiteral("/ID3")}, "ID", "", true, "3"},
      {{QStringLiteral("-id3")}, "ID", "", true, "3"},
      {{QStringLiteral("xID7")}, "ID", "", true, "7"},    // any first character
      {{QStringLiteral("xID7")}, "ID", "/-", false, ""},  // not in the set
      {{QStringLiteral("-ID")}, "ID", "/-", true, ""},
      {{QStringLiteral("/I")}, "ID", "", false, ""},  // too short
      {{QStringLiteral("/var/lib/x"), QStringLiteral("/va2")}, "VA", "/", true, "2"},
      {{QStringLiteral("/idle/file.tif")}, "ID", "", false, ""},  // a path, not a switch
      {{QStringLiteral("AUFTRAG"), QStringLiteral("/tmp/a.tif")}, "UFTRAG", "", true, ""},
      {{QStringLiteral("-id1"), QStringLiteral("-id2")}, "ID", "-", true, "1"},
      {{}, "ID", "", false, ""},
  };
  for (const Case &c : cases) {
    QString value = QStringLiteral("junk");
    EXPECT_EQ(FindCmdLineSwitchValue(c.parameters, QString::fromLatin1(c.name),
                                     QString::fromLatin1(c.chars), value),
              c.found)
        << c.parameters.join(' ').toStdString() << " " << c.name;
    EXPECT_EQ(value, QString::fromLatin1(c.value)) << c.parameters.join(' ').toStdString();
  }
  // The program's own command line (without the program itself).
  QString value;
  EXPECT_FALSE(FindCmdLineSwitchValue(QStringLiteral("MEROWIN-NO-SUCH-SWITCH"), QString(), value));
}

TEST(GetSpecialDir, FoldersBelowTheTestRoot) {
  const QString root = testsupport::TestRoot();
  ASSERT_FALSE(root.isEmpty());
  for (int kind : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}) {
    const QString path = GetSpecialDir(kind);
    EXPECT_TRUE(path.startsWith(root + QLatin1Char('/'))) << kind << " " << path.toStdString();
  }
  EXPECT_TRUE(GetTempDir().endsWith(QLatin1Char('/')));
  EXPECT_TRUE(QFileInfo(GetTempDir()).isDir());
  EXPECT_EQ(GetSystemDir(), GetSpecialDir(2));
  EXPECT_EQ(GetSpecialDir(4), QDir::currentPath());
  for (int kind : {5, 6, 7, 8, 9, 10, 12})
    EXPECT_TRUE(QFileInfo(GetSpecialDir(kind)).isDir()) << kind;
  EXPECT_EQ(GetSpecialDir(5), GetSpecialDir(5));
  EXPECT_NE(GetSpecialDir(5), GetSpecialDir(6));
  for (int kind : {0, 13, -1}) EXPECT_TRUE(GetSpecialDir(kind).isEmpty()) << kind;

  QString path;
  const int length = GetShellFolderPath(CSIDL_PROFILE, path);
  EXPECT_EQ(length, path.size());
  EXPECT_EQ(path, GetSpecialDir(11));
  EXPECT_GT(length, 0);
  EXPECT_EQ(GetShellFolderPath(0x7F, path), 0);
  EXPECT_TRUE(path.isEmpty());
}

TEST(SystemFacts, VersionRightsArchitecturePrinterUser) {
  int platformId = 0, version = 0, build = 0;
  ASSERT_TRUE(GetWinVersion(platformId, version, build));
  EXPECT_EQ(platformId, PlatformIdNT);
  EXPECT_GE(version, 200);
  EXPECT_EQ(IsUserAdmin(), geteuid() == 0);
  EXPECT_EQ(HasAdminRights(), geteuid() == 0);

  struct Case {
    std::optional<QByteArray> wow, arch;
    const char *name;
    int index;
  };
  const Case cases[] = {
      {std::nullopt, QByteArray("x86"), "x86", 0},
      {QByteArray("AMD64"), QByteArray("x86"), "AMD64", 1},
      {std::nullopt, QByteArray("amd64"), "amd64", 1},
      {std::nullopt, QByteArray("IA64"), "IA64", 2},
      {std::nullopt, QByteArray("ARM64"), "ARM64", -1},
  };
  for (const Case &c : cases) {
    EnvVar wow("PROCESSOR_ARCHITEW6432", c.wow);
    EnvVar arch("PROCESSOR_ARCHITECTURE", c.arch);
    EXPECT_EQ(GetProcessorArchitectureName(), QString::fromLatin1(c.name));
    EXPECT_EQ(GetProcessorArchitecture(), c.index) << c.name;
  }
  {
    EnvVar wow("PROCESSOR_ARCHITEW6432", std::nullopt);
    EnvVar arch("PROCESSOR_ARCHITECTURE", std::nullopt);
    EXPECT_FALSE(GetProcessorArchitectureName().isEmpty());
#if defined(__x86_64__)
    EXPECT_EQ(GetProcessorArchitectureName(), QStringLiteral("AMD64"));
    EXPECT_EQ(GetProcessorArchitecture(), 1);
#endif
  }
  {
    EnvVar lpdest("LPDEST", std::nullopt);
    EnvVar printer("PRINTER", QByteArray("Merowin_Fax"));
    EXPECT_EQ(GetDefaultPrinterName(), QStringLiteral("Merowin_Fax"));
  }
  EXPECT_FALSE(GetWindowsUserName().isEmpty());
  if (geteuid() == 0) {
    EXPECT_EQ(GetWindowsUserName(), QStringLiteral("root"));
  }
}

// ---------------------------------------------------------------------------
// Dialog control values

TEST(ControlValues, UnchangedAfterSettingChangedAfterTheUser) {
  QWidget form;
  auto *edit = new QLineEdit(&form);
  edit->setObjectName(QStringLiteral("KdName"));
  auto *check = new QCheckBox(&form);
  check->setObjectName(QStringLiteral("cbAktiv"));
  auto *radio = new QRadioButton(&form);
  radio->setObjectName(QStringLiteral("rbDatei"));
  auto *spin = new QSpinBox(&form);
  spin->setObjectName(QStringLiteral("udPort"));
  spin->setRange(0, 65535);
  auto *combo = new QComboBox(&form);
  combo->setObjectName(QStringLiteral("cbLand"));
  combo->addItems({QStringLiteral("Deutschland"), QStringLiteral("Österreich")});
  auto *list = new QListWidget(&form);
  list->setObjectName(QStringLiteral("lbAdressen"));

  ControlValueRecord record;
  SetControlValue(edit, QStringLiteral("Müller"), record);
  SetControlValue(check, QStringLiteral("True"), record);
  SetControlValue(radio, QStringLiteral("0"), record);
  SetControlValue(spin, QStringLiteral("3128"), record);
  SetControlValue(combo, QStringLiteral("österreich"), record);
  SetControlValue(list, QStringLiteral("a@example.com\r\nb@example.com"), record);

  EXPECT_EQ(record.value(QStringLiteral("KdName")), QStringLiteral("Müller"));
  EXPECT_EQ(record.value(QStringLiteral("cbAktiv")), QStringLiteral("True"));
  EXPECT_EQ(record.value(QStringLiteral("rbDatei")), QStringLiteral("False"));
  EXPECT_EQ(record.value(QStringLiteral("udPort")), QStringLiteral("3128"));
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(GetControlValue(list, record), QStringLiteral("a@example.com\r\nb@example.com\r\n"));

  const QList<QWidget *> controls = {edit, check, radio, spin, combo, list};
  for (QWidget *w : controls)
    EXPECT_TRUE(ControlValueUnchanged(w, record)) << w->objectName().toStdString();

  edit->setText(QStringLiteral("Mueller"));
  check->setChecked(false);
  radio->setChecked(true);
  spin->setValue(8080);
  combo->setCurrentIndex(0);
  list->addItem(QStringLiteral("c@example.com"));
  for (QWidget *w : controls)
    EXPECT_FALSE(ControlValueUnchanged(w, record)) << w->objectName().toStdString();

  // Reading records the present value: unchanged again.
  for (QWidget *w : controls) {
    GetControlValue(w, record);
    EXPECT_TRUE(ControlValueUnchanged(w, record)) << w->objectName().toStdString();
  }
  edit->setText(QString());
  EXPECT_FALSE(ControlValueUnchanged(edit, record));
}

TEST(ControlValues, ComboBoxWithoutAMatchingItem) {
  ControlValueRecord record;
  QComboBox fixed;
  fixed.setObjectName(QStringLiteral("fixed"));
  fixed.addItems({QStringLiteral("A"), QStringLiteral("B")});
  SetControlValue(&fixed, QStringLiteral("C"), record);
  EXPECT_EQ(fixed.currentIndex(), -1);
  EXPECT_TRUE(ControlValueUnchanged(&fixed, record));  // nothing the user did

  QComboBox editable;
  editable.setObjectName(QStringLiteral("editable"));
  editable.setEditable(true);
  editable.addItems({QStringLiteral("A"), QStringLiteral("B")});
  SetControlValue(&editable, QStringLiteral("typed text"), record);
  EXPECT_EQ(editable.currentText(), QStringLiteral("typed text"));
  EXPECT_EQ(record.value(QStringLiteral("editable")), QStringLiteral("typed text"));
  EXPECT_TRUE(ControlValueUnchanged(&editable, record));
  editable.setEditText(QStringLiteral("Typed text"));
  EXPECT_FALSE(ControlValueUnchanged(&editable, record));  // texts compared exactly

  // Controls of other kinds are left alone and count as unchanged.
  QWidget other;
  other.setObjectName(QStringLiteral("other"));
  SetControlValue(&other, QStringLiteral("x"), record);
  EXPECT_FALSE(record.contains(QStringLiteral("other")));
  EXPECT_TRUE(ControlValueUnchanged(&other, record));
}

TEST(SetControlsEnabled, ChildrenThenTheContainer) {
  QWidget container;
  auto *a = new QLineEdit(&container);
  auto *inner = new QWidget(&container);
  auto *grandchild = new QLineEdit(inner);
  grandchild->setEnabled(false);
  SetControlsEnabled(&container, false);
  EXPECT_FALSE(container.isEnabled());
  EXPECT_FALSE(a->isEnabled());
  EXPECT_FALSE(inner->isEnabled());
  SetControlsEnabled(&container, true);
  EXPECT_TRUE(container.isEnabled());
  EXPECT_TRUE(a->isEnabled());
  EXPECT_TRUE(inner->isEnabled());
  EXPECT_FALSE(grandchild->isEnabled());  // only direct children are set
}
