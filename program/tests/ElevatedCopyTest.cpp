// The program's elevated copies as pkexec starts them: the built merowin
// with its PRINTER switches, as root and without a display, against a
// private cupsd; and the fax queue that hands each job to its own user only.
#include <gtest/gtest.h>
#include <grp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QMap>
#include <QXmlStreamReader>

#include "core/PrinterInstall.h"
#include "core/SystemLayer.h"
#include "foundation/tests/IniTestTools.h"
#include "platform/spooler/PrintSpool.h"
#include "program/tests/ReceiverTestTools.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

QString ElevatedProgram() {
  return QStringLiteral(MEROWIN_BUILD_DIR "/bin/merowin");
}

// What pkexec passes on without the program's polkit action: no display.
QProcessEnvironment EnvironmentWithoutDisplay() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"XAUTHORITY"_s,
                              u"QT_QPA_PLATFORM"_s})
    env.remove(name);
  return env;
}

// Runs the elevated copy's command line to its end; its exit code (-1 when
// it did not end within two minutes) and what it wrote.
int RunElevatedCopy(const QStringList &args, QString *output) {
  QProcess p;
  p.setProcessEnvironment(EnvironmentWithoutDisplay());
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(ElevatedProgram(), args);
  const bool ended = p.waitForFinished(120000);
  if (!ended) {
    p.kill();
    p.waitForFinished(testsupport::kChildWaitMs);
  }
  *output = QString::fromLocal8Bit(p.readAll());
  return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A child that runs as nobody, as another local user would.
pid_t ForkAsNobody(const std::function<int()> &work) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(work());
  }
  return pid;
}

// The same, waited for: its exit code.
int RunAsNobody(const std::function<int()> &work) {
  const pid_t pid = ForkAsNobody(work);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ElevatedCopy : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the elevated copy installs the printer as root";
    if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
    ASSERT_TRUE(QDir().mkpath(root_ + u"/machine"_s));
    ASSERT_TRUE(QDir().mkpath(root_ + u"/rootdata"_s));
    std::string why;
    ASSERT_TRUE(cups_.Start(root_, &why)) << why;
    qputenv("CUPS_SERVERBIN", cups_.ServerBin().toUtf8());
    cupsRunning_ = true;
  }
  void TearDown() override {
    receivertest::StopAnsweringReceiver();
    if (receiver_.state() != QProcess::NotRunning) {
      receiver_.terminate();
      receiver_.waitForFinished(testsupport::kChildWaitMs);
    }
    if (cupsRunning_) {
      cups_.Stop();
      qputenv("CUPS_SERVERBIN", savedServerBin_);
    }
    qunsetenv("MEROWIN_PRINT_PLAYER");
    FreshRoots::TearDown();
  }
  static bool QueueListed(const QString &queue) {
    return testsupport::PrivateCups::Run(u"lpstat"_s, {u"-p"_s}).contains(queue + u' ');
  }
  static QString Backend() { return core::CupsBackendDir() + u"/merowinfax"_s; }

  testsupport::PrivateCups cups_;
  bool cupsRunning_ = false;
  const QByteArray savedServerBin_ = qgetenv("CUPS_SERVERBIN");
  QProcess receiver_;
};

}  // namespace

TEST_F(ElevatedCopy, TheSwitchesWorkWithoutADisplayAndRowsShareTheirParts) {
  QString out;
  ASSERT_EQ(RunElevatedCopy({u"/PRINTER"_s, u"/I"_s, u"/A"_s}, &out), 0) << out.toStdString();
  ASSERT_TRUE(QueueListed(u"Merowin_Fax"_s)) << out.toStdString();
  EXPECT_FALSE(core::PrinterUpdateNeeded(1));
  // The receivers' shared socket folder is root's, open only under the
  // sticky bit.
  struct stat st {};
  ASSERT_EQ(lstat(spool::ReceiverFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  // A row never installed, removed with its message (which goes to the
  // error channel, as nobody could answer a box): row 1 keeps the parts
  // the rows share.
  ASSERT_EQ(RunElevatedCopy({u"/PRINTER"_s, u"/U"_s, u"/V"_s, u"/ID2"_s}, &out), 0)
      << out.toStdString();
  EXPECT_FALSE(out.trimmed().isEmpty());
  EXPECT_TRUE(QueueListed(u"Merowin_Fax"_s));
  EXPECT_TRUE(QFileInfo::exists(Backend()));
  EXPECT_TRUE(QFileInfo::exists(core::ReceiverAutostartFile()));
  EXPECT_FALSE(core::PrinterUpdateNeeded(1));

  // Row 2 installed and removed again: the same.
  ASSERT_EQ(RunElevatedCopy({u"/PRINTER"_s, u"/I"_s, u"/V"_s, u"/ID2"_s}, &out), 0)
      << out.toStdString();
  EXPECT_TRUE(QueueListed(u"Merowin_SMS"_s)) << out.toStdString();
  ASSERT_EQ(RunElevatedCopy({u"/PRINTER"_s, u"/U"_s, u"/V"_s, u"/ID2"_s}, &out), 0)
      << out.toStdString();
  EXPECT_FALSE(QueueListed(u"Merowin_SMS"_s));
  EXPECT_TRUE(QFileInfo::exists(Backend()));
  EXPECT_FALSE(core::PrinterUpdateNeeded(1));

  // With the last printer of the family its shared parts go.
  ASSERT_EQ(RunElevatedCopy({u"/PRINTER"_s, u"/U"_s, u"/A"_s}, &out), 0) << out.toStdString();
  EXPECT_FALSE(QueueListed(u"Merowin_Fax"_s));
  EXPECT_FALSE(QFileInfo::exists(Backend()));
  EXPECT_FALSE(QFileInfo::exists(core::ReceiverAutostartFile()));
}

TEST_F(ElevatedCopy, ACopyThatActsAfterTheWaitStillDoesItsWork) {
  // pkexec as a user who takes 15 seconds at the password prompt; like
  // pkexec it passes no display on.
  const QString bin = initest::FreshDir(u"pkexec-bin"_s);
  testsupport::WriteAll(bin + u"/pkexec"_s,
                        "#!/bin/sh\nsleep 15\n"
                        "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$@\"\n");
  ASSERT_EQ(chmod(QFile::encodeName(bin + u"/pkexec"_s).constData(), 0755), 0);
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin) + ':' + savedPath);
  const QString marker = root_ + u"/update-installed"_s;

  // The printer installation's copy ...
  QElapsedTimer waited;
  waited.start();
  EXPECT_FALSE(core::RunElevated(ElevatedProgram(), {u"/PRINTER"_s, u"/I"_s, u"/ID2"_s}));
  EXPECT_LT(waited.elapsed(), 15000);
  // ... and the update's.
  SystemLayer().RunElevated(u"/bin/sh"_s, {u"-c"_s, u"touch \"$0\""_s, marker}, 10000);
  qputenv("PATH", savedPath);

  EXPECT_TRUE(testsupport::WaitUntil([] { return QueueListed(u"Merowin_SMS"_s); }, 90000))
      << cups_.Log();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return QFileInfo::exists(marker); }, 30000));
}

TEST_F(ElevatedCopy, TheFaxQueueTakesNoJobInAnotherUsersName) {
  QString out;
  ASSERT_EQ(RunElevatedCopy({u"/PRINTER"_s, u"/I"_s, u"/A"_s}, &out), 0) << out.toStdString();
  // root's receiver, with a player that keeps what it gets.
  const QString played = initest::FreshDir(u"played"_s);
  const QString player = root_ + u"/player.sh"_s;
  testsupport::WriteAll(player, "#!/bin/sh\ncp \"$1\" \"" + QFile::encodeName(played) + "/\"\n");
  ASSERT_EQ(chmod(QFile::encodeName(player).constData(), 0755), 0);
  qputenv("MEROWIN_PRINT_PLAYER", QFile::encodeName(player));
  receiver_.start(QStringLiteral(MEROWIN_BUILD_DIR "/bin/merowin-printreceiver"), {});
  ASSERT_TRUE(receiver_.waitForStarted());
  ASSERT_TRUE(testsupport::WaitUntil([] { return spool::ReceiverAnswers(0); }, 10000));

  const QString text = root_ + u"/note.txt"_s;
  testsupport::WriteAll(text, "Bitte an $FAX+4930123456$\n");
  ASSERT_EQ(chmod(QFile::encodeName(text).constData(), 0644), 0);
  // Another local user (nobody) prints, once in root's name and once in
  // its own.
  const auto asNobody = [&](const QStringList &args) {
    QProcess lp;
    lp.setProcessChannelMode(QProcess::MergedChannels);
    lp.setChildProcessModifier([] {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    });
    lp.start(u"lp"_s,
             QStringList{u"-h"_s, cups_.Socket(), u"-d"_s, u"Merowin_Fax"_s} + args + QStringList{text});
    lp.waitForFinished(60000);
    return QString::fromLocal8Bit(lp.readAll());
  };
  const QString spoofed = asNobody({u"-U"_s, u"root"_s});
  const QString own = asNobody({});
  ASSERT_TRUE(own.contains(u"Merowin_Fax-"_s)) << own.toStdString() << cups_.Log();
  // nobody's own job waits for nobody's receiver; the one in root's name
  // never reached root's.
  const auto states = [&] {
    return testsupport::PrivateCups::Run(
        u"lpstat"_s, {u"-h"_s, cups_.Socket(), u"-l"_s, u"-o"_s, u"Merowin_Fax"_s});
  };
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return states().contains(QString::fromLatin1(spool::kHoldNoReceiver)); }, 60000))
      << states().toStdString() << cups_.Log();
  // (a job root's receiver had taken would be played within moments)
  EXPECT_FALSE(testsupport::WaitUntil(
      [&] { return !QDir(played).entryList(QDir::Files).isEmpty(); }, 3000))
      << spoofed.toStdString() << states().toStdString();
}

namespace {

// Owner, kind and mode of a path itself (a link is not followed) and the
// content of a plain file.
struct TPathState {
  uid_t Owner = uid_t(-1);
  mode_t Mode = 0;
  QByteArray Content;
  bool operator==(const TPathState &) const = default;
};
TPathState StateOf(const QString &path) {
  TPathState state;
  struct stat st {};
  if (lstat(QFile::encodeName(path).constData(), &st) != 0) return state;
  state.Owner = st.st_uid;
  state.Mode = st.st_mode;
  if (S_ISREG(st.st_mode)) state.Content = testsupport::ReadAll(path);
  return state;
}

void EndChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

// Another local user (nobody) makes the printer store's folder before the
// first installation and puts a link to a file of root's, or a pipe it
// writes lines into, under the store's name: the installation's elevated
// copy leaves the link's target as it was, reads and writes nothing of the
// user's, and the store it leaves is root's, in a folder of root's.
TEST_F(ElevatedCopy, AStoreFolderOfAnotherUserIsNeitherFollowedNorKept) {
  const QString printers = root_ + u"/rootdata/printers"_s;
  const QString store = core::PrinterStoreFile(1);
  ASSERT_EQ(QFileInfo(store).path(), printers);
  const QString secret = root_ + u"/root-only"_s;
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "link");
    QDir(printers).removeRecursively();
    testsupport::WriteAll(secret, "secret\n");
    ASSERT_EQ(chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const TPathState before = StateOf(secret);
    ASSERT_EQ(mkdir(QFile::encodeName(printers).constData(), 0755), 0);
    ASSERT_EQ(chown(QFile::encodeName(printers).constData(), 65534, 65534), 0);
    pid_t writer = -1;
    if (pipe) {
      // nobody makes the pipe and offers a line to whoever reads it.
      ASSERT_EQ(RunAsNobody([&] {
                  return mkfifo(QFile::encodeName(store).constData(), 0666) == 0 ? 0 : 1;
                }),
                0);
      const QByteArray name = QFile::encodeName(store);
      writer = ForkAsNobody([name] {
        for (;;) {
          const int fd = open(name.constData(), O_WRONLY);
          if (fd < 0) return 1;
          const char line[] = "CtrlDLL=libnobody.so\nMonitor=/etc/cron.d/nobody\n";
          (void)!write(fd, line, sizeof line - 1);
          close(fd);
        }
      });
    } else {
      ASSERT_EQ(RunAsNobody([&] {
                  return symlink(QFile::encodeName(secret).constData(),
                                 QFile::encodeName(store).constData()) == 0
                             ? 0
                             : 1;
                }),
                0);
    }
    QString out;
    const int code = RunElevatedCopy({u"/PRINTER"_s, u"/I"_s, u"/A"_s}, &out);
    EndChild(writer);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_EQ(StateOf(secret), before);
    const TPathState folder = StateOf(printers);
    EXPECT_EQ(folder.Owner, 0u);
    EXPECT_EQ(folder.Mode, mode_t(S_IFDIR | 0755));
    const TPathState kept = StateOf(store);
    EXPECT_EQ(kept.Owner, 0u);
    EXPECT_EQ(kept.Mode, mode_t(S_IFREG | 0644));
    EXPECT_TRUE(kept.Content.contains("CtrlDLL=libprintcatch.so\n")) << kept.Content.toStdString();
    EXPECT_FALSE(kept.Content.contains("nobody")) << kept.Content.toStdString();
    EXPECT_FALSE(kept.Content.contains("secret")) << kept.Content.toStdString();
    EXPECT_FALSE(core::PrinterUpdateNeeded(1));
  }
}

// Another local user writes folders of its own choosing into the machine's
// configuration (which every user of the program may change): no elevated
// copy makes any of them.
TEST_F(ElevatedCopy, AnElevatedCopyMakesNoFolderTheConfigurationNames) {
  const QString chosen = root_ + u"/chosen"_s;
  ASSERT_TRUE(QDir().mkpath(chosen));
  ASSERT_EQ(chown(QFile::encodeName(chosen).constData(), 65534, 65534), 0);
  const QStringList folders = {chosen + u"/common/data"_s, chosen + u"/user/data"_s};
  testsupport::WriteAll(root_ + u"/machine/Merowin.ini"_s,
                        "[VERZEICHNISSE]\nCommon Data=" + QFile::encodeName(folders[0]) +
                            "\nUser Data=" + QFile::encodeName(folders[1]) + "\n");
  const QList<QStringList> switches = {{u"/PRINTER"_s, u"/I"_s, u"/A"_s},
                                       {u"/IU"_s, QString(64, u'0')}};
  for (const QStringList &args : switches) {
    SCOPED_TRACE(args.join(u' ').toStdString());
    QString out;
    RunElevatedCopy(args, &out);
    EXPECT_TRUE(QDir(chosen).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty())
        << out.toStdString();
  }
  EXPECT_TRUE(QueueListed(u"Merowin_Fax"_s));
}

TEST(ElevatedCopyPolicy, KeepsTheDisplayForTheInstalledProgramOnly) {
  // The polkit action installed with the program, as the build made it.
  const QString policy =
      QStringLiteral(MEROWIN_BUILD_DIR "/share/polkit-1/actions/org.merowin.merowin.elevated.policy");
  const QByteArray xml = testsupport::ReadAll(policy);
  ASSERT_FALSE(xml.isEmpty()) << policy.toStdString();
  if (testsupport::HaveProgram(u"xmllint"_s)) {
    QProcess lint;
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start(u"xmllint"_s, {u"--noout"_s, u"--nonet"_s, policy});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAll().toStdString();
  }
  QMap<QString, QString> annotations;
  int actions = 0;
  QXmlStreamReader reader(xml);
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    if (reader.name() == u"action"_s) ++actions;
    if (reader.name() == u"annotate"_s) {
      const QString key = reader.attributes().value(u"key"_s).toString();
      annotations[key] = reader.readElementText();
    }
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  EXPECT_EQ(actions, 1);
  const QString program = annotations.value(u"org.freedesktop.policykit.exec.path"_s);
  EXPECT_TRUE(program.startsWith(u'/') && program.endsWith(u"/bin/merowin"_s))
      << program.toStdString();
  EXPECT_EQ(annotations.value(u"org.freedesktop.policykit.exec.allow_gui"_s), u"true"_s);
}
