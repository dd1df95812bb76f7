// Installing update archives written by Python's zipfile into a prefix of
// the test's own: refused archives leave the prefix as it was, a failed or
// killed swap is rolled back, a good one replaces files by renames.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <tuple>

#include "core/ProgramUpdate.h"
#include "core/UpdateInstall.h"
#include "core/tests/ClientApiTestTools.h"
#include "core/tests/RecordingSystemLayer.h"
#include "core/tests/TestCertificates.h"
#include "core/tests/TransTestTools.h"
#include "core/uQZTrans.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/IniFile.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Writes an archive with Python's zipfile (see update_zip.py for the specs).
bool MakeZip(const QString &out, const QStringList &specs, const QStringList &flags = {}) {
  QProcess p;
  p.start(u"python3"_s, QStringList{TEST_DATA(u"update_zip.py"_s), out} + specs + flags);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Several archives in one run of Python: (out, specs) pairs.
bool MakeZips(const QList<std::pair<QString, QStringList>> &archives) {
  QJsonArray list;
  for (const auto &[out, specs] : archives)
    list.append(QJsonObject{{u"out"_s, out}, {u"specs"_s, QJsonArray::fromStringList(specs)}});
  QProcess p;
  p.start(u"python3"_s, QStringList{TEST_DATA(u"update_zip.py"_s), u"--json"_s});
  p.write(QJsonDocument(list).toJson());
  p.closeWriteChannel();
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void WriteFile(const QString &path, const QByteArray &data, int mode = 0644) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
  f.close();
  ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Everything in the folder: names, kinds, rights and contents, hidden
// entries included.
QByteArray TreeDigest(const QString &root) {
  QStringList lines;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    QString line = QDir(root).relativeFilePath(path) + u' ' + QString::number(st.st_mode, 8);
    if (S_ISREG(st.st_mode))
      line +=
          u' ' + QString::fromLatin1(
                     QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256).toHex());
    lines.append(line);
  }
  lines.sort();
  return QCryptographicHash::hash(lines.join(u'\n').toUtf8(), QCryptographicHash::Sha256).toHex();
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = initest::FreshDir(u"update"_s);
    Prefix = Dir + u"/prefix"_s;
    WriteFile(Prefix + u"/bin/merowin"_s, "old program", 0755);
    WriteFile(Prefix + u"/lib/merowin/libqzcsoap.so"_s, "old library", 0644);
    WriteFile(Prefix + u"/share/merowin/help.html"_s, "old help", 0644);
    Archive = Dir + u"/update.zip"_s;
  }
  bool Install(const QStringList &specs, std::function<bool(int)> hook = {}) {
    EXPECT_TRUE(MakeZip(Archive, specs));
    return InstallMade(Archive, std::move(hook));
  }
  bool InstallMade(const QString &archive, std::function<bool(int)> hook = {}) {
    TUpdateInstallOptions o;
    o.Archive = archive;
    o.Prefix = Prefix;
    o.OwnExecutable = u"bin/merowin"_s;
    o.BeforeRename = std::move(hook);
    return InstallUpdateArchive(o);
  }
  // Nothing of the installer is left in the prefix.
  void ExpectNoLeftovers() {
    EXPECT_FALSE(QFileInfo::exists(UpdateJournalPath(Prefix)));
    EXPECT_FALSE(QFileInfo::exists(UpdateStagingDir(Prefix)));
  }
  QString Dir, Prefix, Archive;
};

TEST_F(UpdateInstall, RefusedArchivesLeaveThePrefixAsItWas) {
  WriteFile(Prefix + u"/outside.txt"_s, "x");
  QDir().mkpath(Prefix + u"/share/merowin/folder"_s);
  ::symlink("/tmp", QFile::encodeName(Prefix + u"/linked"_s).constData());
  struct Case {
    const char *what;
    QStringList specs;
  };
  const Case cases[] = {
      {"absolute", {u"bin/a=1"_s, u"/etc/merowin-test=2"_s}},
      {"absolute with backslash", {u"bin/a=1"_s, u"\\etc\\x=2"_s}},
      {"dot dot", {u"bin/a=1"_s, u"../escape=2"_s}},
      {"dot dot inside", {u"bin/a=1"_s, u"bin/../../escape=2"_s}},
      {"dot dot with backslash", {u"bin/a=1"_s, u"bin\\..\\..\\escape=2"_s}},
      {"drive", {u"bin/a=1"_s, u"C:/Windows/x=2"_s}},
      {"drive relative", {u"bin/a=1"_s, u"c:x=2"_s}},
      {"link entry", {u"bin/a=1"_s, u"bin/evil@/etc/passwd"_s}},
      {"repeated name", {u"bin/a=1"_s, u"bin/a=2"_s}},
      {"repeated through backslash", {u"bin\\a=1"_s, u"bin/a=2"_s}},
      {"empty component", {u"bin//a=1"_s}},
      {"dot component", {u"bin/./a=1"_s}},
      {"installer's own name", {u".merowin-update/files/x=1"_s}},
      {"file over a folder", {u"bin/a=1"_s, u"share/merowin/folder=2"_s}},
      {"through a linked folder", {u"bin/a=1"_s, u"linked/x=2"_s}},
      {"file and folder of one name", {u"bin/a=1"_s, u"bin/a/b=2"_s}},
      {"new name on a moved-aside name", {u"bin/merowin=1"_s, u"bin/merowin.old=2"_s}},
  };
  QList<std::pair<QString, QStringList>> archives;
  for (const Case &c : cases)
    archives.append({Dir + u"/refused-%1.zip"_s.arg(archives.size()), c.specs});
  ASSERT_TRUE(MakeZips(archives));
  const QByteArray before = TreeDigest(Prefix);
  qsizetype i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(InstallMade(archives[i++].first), EUpdateError);
    EXPECT_EQ(TreeDigest(Prefix), before);
  }
  EXPECT_FALSE(QFileInfo::exists(u"/etc/merowin-test"_s));
}

TEST_F(UpdateInstall, EntryPaths) {
  struct Case {
    QString stored, path;
  };
  const Case cases[] = {
      {u"bin/merowin"_s, u"bin/merowin"_s},
      {u"bin\\merowin"_s, u"bin/merowin"_s},
      {u"share\\help\\"_s, u"share/help"_s},
      {u"a..b/c"_s, u"a..b/c"_s},
      {u"/bin/x"_s, u""_s},
      {u"..\\x"_s, u""_s},
      {u"D:x"_s, u""_s},
      {u"a/b:c"_s, u""_s},
      {u""_s, u""_s},
      {u"/"_s, u""_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    EXPECT_EQ(UpdateEntryPath(c.stored), c.path);
  }
}

TEST_F(UpdateInstall, ExecutableReplacedAsksForRestart) {
  WriteFile(Prefix + u"/bin/merowin.old"_s, "from an earlier update");
  EXPECT_TRUE(Install({u"bin/merowin=new program"_s}));
  EXPECT_EQ(ReadFile(Prefix + u"/bin/merowin"_s), "new program");
  EXPECT_EQ(ReadFile(Prefix + u"/bin/merowin.old"_s), "old program");
  EXPECT_TRUE(QFileInfo(Prefix + u"/bin/merowin"_s).isExecutable());
  ExpectNoLeftovers();
}

TEST_F(UpdateInstall, HelpFileOnlyAsksForNoRestart) {
  EXPECT_FALSE(Install({u"share\\merowin\\help.html=new help"_s}));
  EXPECT_EQ(ReadFile(Prefix + u"/share/merowin/help.html"_s), "new help");
  EXPECT_EQ(ReadFile(Prefix + u"/share/merowin/help.old"_s), "old help");
  EXPECT_EQ(ReadFile(Prefix + u"/bin/merowin"_s), "old program");
  ExpectNoLeftovers();
}

TEST_F(UpdateInstall, NewSubfolderIsCreated) {
  EXPECT_FALSE(Install({u"share/merowin/forms/"_s, u"share/merowin/forms/deep/new.txt=n"_s,
                        u"lib/merowin/tool+x=t"_s}));
  EXPECT_EQ(ReadFile(Prefix + u"/share/merowin/forms/deep/new.txt"_s), "n");
  EXPECT_TRUE(QFileInfo(Prefix + u"/lib/merowin/tool"_s).isExecutable());
  EXPECT_FALSE(QFileInfo(Prefix + u"/share/merowin/forms/deep/new.txt"_s).isExecutable());
  ExpectNoLeftovers();
}

TEST_F(UpdateInstall, FailingSwapRollsBackEveryStep) {
  const QStringList specs = {u"bin/merowin=new program"_s, u"lib/merowin/libqzcsoap.so=new lib"_s,
                             u"share/merowin/new/x.txt=x"_s, u"share/merowin/help.html=h"_s};
  ASSERT_TRUE(MakeZip(Archive, specs));
  const QByteArray before = TreeDigest(Prefix);
  // Two renames for each replaced file, one for the new one.
  for (int failAt = 0; failAt < 7; ++failAt) {
    SCOPED_TRACE(failAt);
    EXPECT_THROW(InstallMade(Archive, [&](int step) { return step != failAt; }), EUpdateError);
    EXPECT_EQ(TreeDigest(Prefix), before);
    ExpectNoLeftovers();
  }
  EXPECT_TRUE(InstallMade(Archive, [](int step) { return step < 7; }));
}

TEST_CHILD_ROUTINE(UpdateKilledInSwap) {
  TUpdateInstallOptions o;
  o.Archive = qEnvironmentVariable("UPDATE_ARCHIVE");
  o.Prefix = qEnvironmentVariable("UPDATE_PREFIX");
  const int killAt = qEnvironmentVariableIntValue("UPDATE_KILL_AT");
  o.BeforeRename = [killAt](int step) {
    if (step == killAt) ::raise(SIGKILL);
    return true;
  };
  InstallUpdateArchive(o);
  return 0;
}

TEST_F(UpdateInstall, CopyKilledInSwapIsRolledBack) {
  ASSERT_TRUE(MakeZip(Archive, {u"bin/merowin=new program"_s, u"share/merowin/new/x.txt=x"_s,
                                u"lib/merowin/libqzcsoap.so=new lib"_s}));
  const QByteArray before = TreeDigest(Prefix);
  for (int killAt = 0; killAt < 5; ++killAt) {
    SCOPED_TRACE(killAt);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable), u"UpdateKilledInSwap"_s);
    env.insert(u"UPDATE_ARCHIVE"_s, Archive);
    env.insert(u"UPDATE_PREFIX"_s, Prefix);
    env.insert(u"UPDATE_KILL_AT"_s, QString::number(killAt));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    const bool ended = child.waitForFinished(60000);
    if (!ended) {
      child.kill();
      child.waitForFinished(testsupport::kChildWaitMs);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(QFileInfo::exists(UpdateJournalPath(Prefix)));
    EXPECT_TRUE(RecoverInterruptedUpdate(Prefix));
    EXPECT_EQ(TreeDigest(Prefix), before);
    // A second recovery finds nothing more to do.
    EXPECT_TRUE(RecoverInterruptedUpdate(Prefix));
    EXPECT_EQ(TreeDigest(Prefix), before);
  }
}

TEST_F(UpdateInstall, DamagedArchivesAreRefused) {
  struct Case {
    const char *what;
    QStringList flags;
  };
  const Case cases[] = {{"truncated", {u"--truncate"_s}}, {"changed data", {u"--flip"_s}}};
  const QByteArray before = TreeDigest(Prefix);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(MakeZip(
        Archive,
        {u"bin/merowin=new program, long enough to be deflated"_s, u"share/merowin/help.html=h"_s},
        c.flags));
    TUpdateInstallOptions o;
    o.Archive = Archive;
    o.Prefix = Prefix;
    EXPECT_THROW(InstallUpdateArchive(o), EUpdateError);
    EXPECT_EQ(TreeDigest(Prefix), before);
    ExpectNoLeftovers();
  }
}

TEST_F(UpdateInstall, VerifiedCopyNeedsTheDigest) {
  ASSERT_TRUE(MakeZip(Archive, {u"bin/merowin=new"_s}));
  const QString digest = FileSha256Hex(Archive);
  ASSERT_EQ(digest.size(), 64);
  const QString copy = Dir + u"/copy.zip"_s;
  QString error;
  struct Case {
    const char *what;
    QString digest;
    bool ok;
  };
  QString wrong = digest;
  wrong[0] = wrong[0] == u'0' ? u'1' : u'0';
  const Case cases[] = {{"right", digest, true},
                        {"upper case digest", digest.toUpper(), true},
                        {"wrong digest", wrong, false},
                        {"short digest", digest.left(10), false},
                        {"empty digest", QString(), false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = ::open(QFile::encodeName(Archive).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(CopyVerifiedArchive(fd, c.digest, copy, error), c.ok);
    ::close(fd);
    EXPECT_EQ(QFileInfo::exists(copy), c.ok);
    EXPECT_EQ(error.isEmpty(), c.ok);
    if (c.ok) {
      EXPECT_EQ(ReadFile(copy), ReadFile(Archive));
    }
    QFile::remove(copy);
  }
}

// Two members of the program's group (real uids) for the tests that have
// one act against the other.
constexpr uid_t kCaller = 65532, kMember = 65531;

// The machine folder shared by a fresh group, as the install script makes
// it, and every folder from the test's root up open to the members; the
// group.
gid_t ShareMachineFolder(const QString &root) {
  gid_t group = 47110;
  while (::getgrgid(group)) ++group;
  for (QString d = root; d.size() > 1; d = QFileInfo(d).path()) {
    struct stat st {};
    if (::stat(QFile::encodeName(d).constData(), &st) != 0 || (st.st_mode & S_ISVTX)) break;
    ::chmod(QFile::encodeName(d).constData(), (st.st_mode & 07777) | 0755);
  }
  const QByteArray machine = QFile::encodeName(platform::MachineDataDir());
  QDir().mkpath(platform::MachineDataDir());
  ::chown(machine.constData(), 0, group);
  ::chmod(machine.constData(), 02770);
  for (const QString &name : QDir(platform::MachineDataDir()).entryList(QDir::Files)) {
    const QByteArray file = QFile::encodeName(platform::MachineDataDir() + u'/' + name);
    ::chown(file.constData(), 0, group);
    ::chmod(file.constData(), 0660);
  }
  return group;
}

// The member writes a value into the shared settings, as any member may.
int MemberSets(gid_t group, const QString &section, const QString &key, const QString &value) {
  return testsupport::RunAsUser(kMember, {group}, [&] {
    TIniFile(SystemIniFileName(ini_Prof_3)).WriteString(section, key, value);
    return TIniFile(SystemIniFileName(ini_Prof_3)).ReadString(section, key, {}) == value ? 0 : 1;
  });
}

class UpdateSwitch : public servertest::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    SetSystemLayer(&System);
    Prefix = initest::FreshDir(u"prefix"_s);
    WriteFile(Prefix + u"/bin/merowin"_s, "old program", 0755);
    Executable = Prefix + u"/bin/merowin"_s;
    qputenv("PKEXEC_UID", "1000");
  }
  void TearDown() override {
    qunsetenv("PKEXEC_UID");
    SetSystemLayer(nullptr);
    ServerFixture::TearDown();
  }
  // The archive is the download of the user who asked (PKEXEC_UID).
  static void GiveToCaller(const QString &archive) {
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(QFile::encodeName(archive).constData(), 1000, 1000), 0);
    }
  }
  QString Prefix, Executable;
  RecordingSystemLayer System;
};

// The copy with root rights refreshes the printer, but never starts the
// program itself: a program started there would run in pkexec's
// environment, without the user's session. It tells the user's copy by its
// exit code to start the new program.
TEST_F(UpdateSwitch, InstallsPrinterAndLeavesTheRestartToTheUsersCopy) {
  struct Case {
    const char *what;
    QStringList specs;
    bool printer, admin;
    QStringList calls;
    int exit;
  };
  const Case cases[] = {
      {"help only", {u"share/h.html=h"_s}, false, true, {}, ueInstalled},
      {"program", {u"bin/merowin=new"_s}, false, true, {}, ueRestartLeft},
      {"program and printer", {u"bin/merowin=newer"_s, u"lib/x.so=z"_s}, true, false,
       {u"RunElevatedFaxPrinterUpdate"_s}, ueRestartLeft},
      {"printer as admin", {u"lib/x.so=x"_s}, true, true, {u"InstallFaxPrinterVerbose 0"_s},
       ueInstalled},
      {"printer as user", {u"lib/x.so=y"_s}, true, false, {u"RunElevatedFaxPrinterUpdate"_s},
       ueInstalled},
  };
  Ini->SetSprache(2);
  QList<std::pair<QString, QStringList>> archives;
  for (const Case &c : cases)
    archives.append({Prefix + u"/../switch-%1.zip"_s.arg(archives.size()), c.specs});
  ASSERT_TRUE(MakeZips(archives));
  qsizetype i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    System.Calls.clear();
    Boxes.clear();
    System.PrinterNeeded = c.printer;
    System.Admin = c.admin;
    const QString archive = Ini->GetQZUpdateFile();
    QDir().mkpath(QFileInfo(archive).path());
    QFile::remove(archive);
    ASSERT_TRUE(QFile::copy(archives[i++].first, archive));
    GiveToCaller(archive);
    EXPECT_EQ(InstallUpdateSwitch({u"/IU"_s, FileSha256Hex(archive), archive}, Prefix, Executable),
              c.exit);
    EXPECT_EQ(System.Calls, c.calls);
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.value(0).Text.toStdString();
  }
}

TEST_F(UpdateSwitch, WrongDigestInstallsNothingAndDeletesTheArchive) {
  const QString archive = Ini->GetQZUpdateFile();
  QDir().mkpath(QFileInfo(archive).path());
  ASSERT_TRUE(MakeZip(archive, {u"bin/merowin=new"_s}));
  const QByteArray before = TreeDigest(Prefix);
  Ini->SetSprache(1);
  const QString made = archive + u".made"_s;
  ASSERT_TRUE(QFile::rename(archive, made));
  for (const QStringList &args :
       {QStringList{u"/IU"_s, QString(64, u'0'), archive}, QStringList{u"/IU"_s, {}, archive}}) {
    ASSERT_TRUE(QFile::copy(made, archive));
    GiveToCaller(archive);
    Boxes.clear();
    InstallUpdateSwitch(args, Prefix, Executable);
    EXPECT_TRUE(System.Calls.isEmpty());
    EXPECT_EQ(TreeDigest(Prefix), before);
    EXPECT_FALSE(QFileInfo::exists(archive));
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  }
  EXPECT_EQ(Boxes[0].Text, u"Dem Update fehlt die Prüfsumme des Archivs"_s);
}

// A member of the group (a second real uid) prepares what the copy with
// root rights could be made to take in place of the caller's download: its
// own archive, named as the update's place in the shared settings (with
// the archive's own digest), and the caller has left files of every other
// kind that must not be taken. The copy installs only the caller's own
// plain file from a folder nobody else may write, reads nothing else
// (a huge file is not copied, a pipe not waited for) and deletes no file
// that is not the caller's own download.
TEST_F(UpdateSwitch, TakesOnlyTheCallersOwnDownload) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = ShareMachineFolder(root_);
  qputenv("PKEXEC_UID", QByteArray::number(kCaller));
  const QString mine = root_ + u"/caller"_s, member = root_ + u"/member"_s,
                open = root_ + u"/open"_s;
  for (const auto &[dir, owner, mode] :
       {std::tuple{mine, kCaller, 0755}, std::tuple{member, kMember, 0755},
        std::tuple{open, uid_t(0), 0777}}) {
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), owner, owner), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), mode), 0);
  }
  const QString good = root_ + u"/good.zip"_s, evil = root_ + u"/evil.zip"_s;
  ASSERT_TRUE(MakeZip(good, {u"share/merowin/help.html=new help"_s}));
  ASSERT_TRUE(MakeZip(evil, {u"bin/merowin-tool=the member's"_s}));
  const QByteArray goodBytes = ReadFile(good), evilBytes = ReadFile(evil);
  const QString goodDigest = FileSha256Hex(good), evilDigest = FileSha256Hex(evil);
  // The member's archive where the shared settings put the update before.
  const QString planted = member + u"/QZPUpdate.zip"_s;
  ASSERT_EQ(testsupport::RunAsUser(kMember, {group},
                                   [&] {
                                     QFile f(planted);
                                     return f.open(QIODevice::WriteOnly) &&
                                                    f.write(evilBytes) == evilBytes.size()
                                                ? 0
                                                : 1;
                                   }),
            0);
  ASSERT_EQ(MemberSets(group, u"VERZEICHNISSE"_s, u"Common Data"_s, member), 0);

  // The caller's own files, made as the caller.
  const auto asCaller = [&](const std::function<bool()> &make) {
    return testsupport::RunAsUser(kCaller, {group}, [&] { return make() ? 0 : 1; });
  };
  const auto write = [](const QString &path, const QByteArray &bytes, mode_t mode) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
  };
  const QByteArray big = QFile::encodeName(mine + u"/big.zip"_s);
  struct Case {
    const char *what;
    QString path, digest;
    std::function<bool()> make;  // as the caller
    bool installed;
  };
  const Case cases[] = {
      {"the member's archive", planted, evilDigest, [] { return true; }, false},
      {"a link to it", mine + u"/link.zip"_s, evilDigest,
       [&] { return QFile::link(planted, mine + u"/link.zip"_s); }, false},
      {"a second name", mine + u"/two.zip"_s, goodDigest,
       [&] {
         return write(mine + u"/two.zip"_s, goodBytes, 0644) &&
                ::link(QFile::encodeName(mine + u"/two.zip"_s).constData(),
                       QFile::encodeName(mine + u"/second.zip"_s).constData()) == 0;
       },
       false},
      {"writable by the group", mine + u"/group.zip"_s, goodDigest,
       [&] { return write(mine + u"/group.zip"_s, goodBytes, 0664); }, false},
      {"in a folder others may write", open + u"/open.zip"_s, goodDigest,
       [&] { return write(open + u"/open.zip"_s, goodBytes, 0644); }, false},
      {"larger than an update may be", mine + u"/big.zip"_s, goodDigest,
       [&] {
         return write(mine + u"/big.zip"_s, goodBytes, 0644) &&
                ::truncate(big.constData(), kMaxUpdateArchiveBytes + 1) == 0;
       },
       false},
      {"a pipe", mine + u"/pipe.zip"_s, goodDigest,
       [&] { return ::mkfifo(QFile::encodeName(mine + u"/pipe.zip"_s).constData(), 0644) == 0; },
       false},
      {"the caller's own download", mine + u"/QZPUpdate.zip"_s, goodDigest,
       [&] { return write(mine + u"/QZPUpdate.zip"_s, goodBytes, 0600); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(asCaller(c.make), 0);
    const QByteArray before = TreeDigest(Prefix);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(c.path).constData(), &st), 0);
    const QByteArray content = S_ISREG(st.st_mode) ? ReadFile(c.path) : QByteArray();
    Boxes.clear();
    const int code = InstallUpdateSwitch({u"/IU"_s, c.digest, c.path}, Prefix, Executable);
    EXPECT_EQ(code, c.installed ? ueInstalled : ueNotInstalled);
    EXPECT_EQ(TreeDigest(Prefix) != before, c.installed);
    EXPECT_EQ(ReadFile(Prefix + u"/share/merowin/help.html"_s),
              c.installed ? "new help" : "<missing>");
    EXPECT_FALSE(QFileInfo::exists(Prefix + u"/bin/merowin-tool"_s));
    struct stat after {};
    EXPECT_EQ(::lstat(QFile::encodeName(c.path).constData(), &after) == 0, !c.installed);
    if (!c.installed && S_ISREG(st.st_mode)) {
      EXPECT_EQ(after.st_ino, st.st_ino);
      EXPECT_EQ(ReadFile(c.path), content);
    }
    if (!c.installed) {
      ASSERT_EQ(Boxes.size(), 1);
      EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
    }
  }
  EXPECT_EQ(ReadFile(planted), evilBytes);
}

TEST_F(UpdateSwitch, DamagedArchiveGivesAnErrorBoxAndIsDeleted) {
  const QString archive = Ini->GetQZUpdateFile();
  QDir().mkpath(QFileInfo(archive).path());
  ASSERT_TRUE(MakeZip(archive, {u"bin/merowin=new"_s}, {u"--truncate"_s}));
  bool restart = true;
  EXPECT_FALSE(
      UnpackUpdate(archive, ::geteuid(), Prefix, Executable, FileSha256Hex(archive), restart));
  EXPECT_FALSE(restart);
  EXPECT_FALSE(QFileInfo::exists(archive));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  EXPECT_EQ(ReadFile(Executable), "old program");
}

}  // namespace

namespace {

// From the provider's file list to the installed files: the stand-in serves
// its update folder over HTTPS (and the session, on port 80, over plain
// HTTP), the download lands at QZUpdateFile, the elevated copy (called
// directly here) installs it into a prefix.
class UpdateEndToEnd : public servertest::ScenarioFixture {
 protected:
  void SetUp() override {
    servertest::ScenarioFixture::SetUp();
    OldCa = qgetenv("MEROWIN_PROVIDER_CAFILE");
    Certs = initest::FreshDir(u"certs"_s);
    // The update's address is the provider's own, whatever the settings
    // name as host ("provider.test").
    ASSERT_TRUE(testcerts::MakeCertificates(Certs, DefaultServerHost()));
    qputenv("MEROWIN_PROVIDER_CAFILE", (Certs + u"/ca.pem"_s).toUtf8());
    Updates = initest::FreshDir(u"updates"_s);
    // Names the test's own prefix lacks, so the server's files count as newer.
    WriteFile(Updates + u"/bin/merowin-e2e-tool"_s, "new tool", 0755);
    WriteFile(Updates + u"/share/merowin-e2e/help.html"_s, "new help");
    SetSystemLayer(&Layer);
  }
  void TearDown() override {
    SetSystemLayer(nullptr);
    if (OldCa.isNull())
      qunsetenv("MEROWIN_PROVIDER_CAFILE");
    else
      qputenv("MEROWIN_PROVIDER_CAFILE", OldCa);
    servertest::ScenarioFixture::TearDown();
  }
  // Plain HTTP on the stand-in's port, HTTPS with `cert` on a second one;
  // the update folder `updates` (the test's own when empty).
  void StartBoth(const QString &cert, const QString &updates = {}) {
    Start({u"--https-port"_s, u"0"_s, u"--tls-cert"_s, Certs + u'/' + cert + u".pem"_s,
           u"--tls-key"_s, Certs + u'/' + cert + u".key"_s, u"--update-dir"_s,
           updates.isEmpty() ? Updates : updates});
  }

  QByteArray OldCa;
  QString Certs;
  QString Updates;
  RecordingSystemLayer Layer;
};

TEST_F(UpdateEndToEnd, DownloadedOverHttpsAndInstalled) {
  for (const int port : {80, 10010}) {
    SCOPED_TRACE(port);
    StartBoth(u"server"_s);
    Ini->SetQZPort(port);
    // A session over HTTPS goes to the name the certificate is for; over
    // plain HTTP it stays with "provider.test".
    if (port != 80) Ini->SetQZHost(DefaultServerHost());
    Ini->SetQZUpdateAvailable(true);
    const QString archive = Ini->GetQZUpdateFile();
    QFile::remove(archive);
    Boxes.clear();
    Layer.Calls.clear();

    PerformProgramUpdate(*Ini);
    EXPECT_TRUE(Boxes.isEmpty()) << (Boxes.isEmpty() ? "" : Boxes[0].Text.toStdString());
    EXPECT_FALSE(Ini->GetQZUpdateAvailable());
    ASSERT_TRUE(QFileInfo::exists(archive));
    const QStringList served = Standin->Served();
    EXPECT_TRUE(served.contains(u"GetFiles https"_s)) << served.join(u", "_s).toStdString();
    EXPECT_TRUE(served.contains(u"GetFileList https"_s));
    for (const QString &call : served.filter(u"GetFile"_s))
      EXPECT_TRUE(call.endsWith(u" https"_s)) << call.toStdString();
    EXPECT_TRUE(served.contains(port == 80 ? u"ClientInfo http"_s : u"ClientInfo https"_s));
    const QString digest = FileSha256Hex(archive);
    ASSERT_EQ(Layer.Calls.size(), 1);
    EXPECT_EQ(Layer.Calls[0], u"RunElevated %1 /IU %2 %3 10000"_s.arg(
                                  QCoreApplication::applicationFilePath(), digest, archive));

    const QString prefix = initest::FreshDir(u"prefix"_s);
    Layer.Calls.clear();
    InstallUpdateSwitch({u"/IU"_s, digest, archive}, prefix, prefix + u"/bin/merowin"_s);
    EXPECT_EQ(ReadFile(prefix + u"/bin/merowin-e2e-tool"_s), "new tool");
    EXPECT_EQ(ReadFile(prefix + u"/share/merowin-e2e/help.html"_s), "new help");
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_TRUE(Layer.Calls.isEmpty());
  }
}

TEST_F(UpdateEndToEnd, NothingNewerWritesNoArchive) {
  StartBoth(u"server"_s, initest::FreshDir(u"no-updates"_s));
  Ini->SetQZPort(80);
  const QString archive = Ini->GetQZUpdateFile();
  QFile::remove(archive);
  EXPECT_TRUE(DownloadUpdate(*Ini));
  EXPECT_FALSE(QFile::exists(archive));
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_TRUE(Standin->Served().contains(u"GetFileList https"_s));

  PerformProgramUpdate(*Ini);
  EXPECT_FALSE(QFile::exists(archive));
  EXPECT_TRUE(Layer.Calls.isEmpty());
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONINFORMATION);
  EXPECT_EQ(Boxes[0].Text, u"No update available"_s);
}

// An installation that did not happen is told with its reason; whatever
// became of it, the archive is gone afterwards and the next try downloads
// it anew.
TEST_F(UpdateEndToEnd, EveryTryDownloadsAnewAndLeavesNoArchive) {
  StartBoth(u"server"_s);
  Ini->SetQZPort(80);
  const QString archive = Ini->GetQZUpdateFile();
  QFile::remove(archive);
  const auto downloads = [&] { return Standin->Served().filter(u"GetFiles "_s).size(); };
  const struct {
    const char *Name;
    TElevatedEnd End;
    int Flags;
    QString Text;
  } cases[] = {
      {"prompt dismissed", {true, false, 126, {}}, MB_ICONERROR,
       u"The update was not installed.\r\rThe administrator authentication was cancelled."_s},
      {"no authorisation", {true, false, 127, {}}, MB_ICONERROR,
       u"The update was not installed.\r\rAdministrator rights were not granted: not "
       "authorised, or no authentication service (polkit) is running."_s},
      {"no pkexec", {false, false, -1, {}}, MB_ICONERROR,
       u"The update was not installed.\r\rpkexec could not be started."_s},
      {"copy crashed", {true, true, -1, {}}, MB_ICONERROR,
       u"The update was not installed.\r\rThe installation ended unexpectedly (code -)."_s},
      {"unpacking failed without a display",
       {true, false, ueNotInstalled, u"Qt says something\nmerowin: The archive is damaged\n"_s},
       MB_ICONERROR, u"The update was not installed.\r\rThe archive is damaged"_s},
      {"installed", {true, false, ueInstalled, {}}, MB_ICONINFORMATION,
       u"The update has been installed."_s},
  };
  int tries = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Boxes.clear();
    Layer.Calls.clear();
    Layer.ElevatedEnd = c.End;
    PerformProgramUpdate(*Ini);
    EXPECT_FALSE(ApplicationTerminating());
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, c.Flags);
    EXPECT_EQ(Boxes[0].Text, c.Text);
    EXPECT_EQ(downloads(), ++tries);
    EXPECT_FALSE(QFileInfo::exists(archive));
    ASSERT_EQ(Layer.Calls.size(), 1);
    EXPECT_TRUE(Layer.Calls[0].contains(u" /IU "_s)) << Layer.Calls[0].toStdString();
  }

  // Nothing newer on offer: no archive, nothing to install.
  StartBoth(u"server"_s, initest::FreshDir(u"no-updates"_s));
  Boxes.clear();
  Layer.Calls.clear();
  PerformProgramUpdate(*Ini);
  EXPECT_FALSE(QFileInfo::exists(archive));
  EXPECT_TRUE(Layer.Calls.isEmpty());
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"No update available"_s);
}

// Another local user (nobody) leaves an archive of its own under the
// archive's name, with the digest of its own files beside it, after an
// update of its own that was not installed: the next user's update never
// hashes or passes it on; the elevated copy installs the files the server
// offers.
TEST_F(UpdateEndToEnd, AnArchiveLeftByAnotherUserNeverReachesTheElevatedCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file is made by root";
  StartBoth(u"server"_s);
  Ini->SetQZPort(80);
  const QString archive = Ini->GetQZUpdateFile(), offer = archive + u".offer"_s;
  QFile::remove(archive);
  QFile::remove(offer);
  Layer.ElevatedEnd = TElevatedEnd{true, false, 127, {}};
  PerformProgramUpdate(*Ini);
  const auto downloads = [&] { return Standin->Served().filter(u"GetFiles "_s).size(); };
  ASSERT_EQ(downloads(), 1);

  // The other user's files, with the digest of its archive where a digest
  // was kept.
  const QString planted = initest::FreshDir(u"planted"_s) + u"/evil.zip"_s;
  ASSERT_TRUE(MakeZip(planted, {u"bin/merowin-e2e-tool=evil"_s}));
  QFile::remove(archive);
  ASSERT_TRUE(QFile::copy(planted, archive));
  const QString evil = FileSha256Hex(archive);
  QList<QByteArray> lines = QFileInfo::exists(offer) ? ReadFile(offer).split('\n')
                                                     : QList<QByteArray>{QByteArray()};
  lines[0] = evil.toLatin1();
  WriteFile(offer, lines.join('\n'));
  for (const QString &f : {archive, offer})
    ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);

  Layer.ElevatedEnd.reset();
  Layer.Calls.clear();
  Boxes.clear();
  PerformProgramUpdate(*Ini);
  EXPECT_TRUE(Boxes.isEmpty()) << (Boxes.isEmpty() ? "" : Boxes[0].Text.toStdString());
  EXPECT_EQ(downloads(), 2);
  ASSERT_EQ(Layer.Calls.size(), 1);
  EXPECT_FALSE(Layer.Calls[0].contains(evil)) << Layer.Calls[0].toStdString();
  const QString call = Layer.Calls[0];
  const QString digest = call.mid(call.indexOf(u" /IU "_s) + 5, 64);
  const QString prefix = initest::FreshDir(u"prefix"_s);
  InstallUpdateSwitch({u"/IU"_s, digest, archive}, prefix, prefix + u"/bin/merowin"_s);
  EXPECT_EQ(ReadFile(prefix + u"/bin/merowin-e2e-tool"_s), "new tool");
  EXPECT_FALSE(QFileInfo::exists(archive));
  QFile::remove(offer);
}

// A member of the group (a second real uid) names a server of its own as
// the shared settings' host, with a certificate the machine trusts. The
// next member's update still goes to the provider's own update address:
// that certificate does not fit it, so nothing is downloaded or handed to
// the copy with root rights, and the user is told that the update address
// cannot be reached.
TEST_F(UpdateEndToEnd, TheSharedHostNeverDecidesWhereTheUpdateComesFrom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QString memberCerts = initest::FreshDir(u"member-certs"_s);
  ASSERT_TRUE(testcerts::MakeCertificates(memberCerts, u"member.test"_s));
  qputenv("MEROWIN_PROVIDER_CAFILE", (memberCerts + u"/ca.pem"_s).toUtf8());
  Start({u"--https-port"_s, u"0"_s, u"--tls-cert"_s, memberCerts + u"/server.pem"_s,
         u"--tls-key"_s, memberCerts + u"/server.key"_s, u"--update-dir"_s, Updates});
  const gid_t group = ShareMachineFolder(root_);
  for (const int port : {80, 10010}) {
    SCOPED_TRACE(port);
    Ini->SetQZPort(port);
    ASSERT_EQ(MemberSets(group, u"QuazelProf"_s, u"Host"_s, u"member.test"_s), 0);
    ASSERT_EQ(Ini->GetQZHost(), u"member.test"_s);
    const QString archive = Ini->GetQZUpdateFile();
    Boxes.clear();
    Layer.Calls.clear();

    PerformProgramUpdate(*Ini);
    EXPECT_TRUE(Layer.Calls.isEmpty()) << Layer.Calls.join(u", "_s).toStdString();
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_TRUE(Standin->Served().filter(u"GetFile"_s).isEmpty());
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags & MB_ICONERROR, MB_ICONERROR);
    EXPECT_TRUE(Boxes[0].Text.contains(u"The update address %1 cannot be reached"_s.arg(
        DefaultServerHost())))
        << Boxes[0].Text.toStdString();
  }
}

// A session over plain HTTP never takes the update over plain HTTP: when the
// HTTPS listener's certificate is not trusted, or the HTTPS connection meets
// plain HTTP, the download fails with the error box, no archive is written
// and nothing is installed.
TEST_F(UpdateEndToEnd, NoTrustedHttpsNoDownload) {
  const struct {
    const char *Name;
    const char *Cert;
    bool HttpsToPlainPort;
  } cases[] = {
      {"self-signed", "self", false},
      {"plain HTTP behind the HTTPS address", "server", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    StartBoth(QString::fromUtf8(c.Cert));
    if (c.HttpsToPlainPort)
      qputenv("MEROWIN_PROVIDER_LOOPBACK_HTTPS",
              QByteArray("127.0.0.1:") + QByteArray::number(Standin->Port()));
    Ini->SetQZPort(80);
    Ini->SetQZUpdateAvailable(true);
    const QString archive = Ini->GetQZUpdateFile();
    QFile::remove(archive);
    Boxes.clear();
    Layer.Calls.clear();

    PerformProgramUpdate(*Ini);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags & MB_ICONERROR, MB_ICONERROR);
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_TRUE(Layer.Calls.isEmpty());
    EXPECT_TRUE(Ini->GetQZUpdateAvailable());
    EXPECT_TRUE(Standin->Served().filter(u"GetFile"_s).isEmpty());
  }
}

}  // namespace
