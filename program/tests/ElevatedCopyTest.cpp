// The program's elevated copies as pkexec starts them: the built merowin
// with its PRINTER switches, as root and without a display, against a
// private cupsd; and the fax queue that hands each job to its own user only.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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

class ElevatedCopy : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the elevated copy installs the printer as root";
    if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
    ASSERT_TRUE(QDir().mkpath(root_ + u"/machine"_s));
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
