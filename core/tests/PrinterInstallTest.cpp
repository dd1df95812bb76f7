// Installing the virtual fax printer into a private cupsd.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "core/PrinterInstall.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "platform/PlatformPaths.h"
#include "platform/spooler/PrintSpool.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestSupport.h"

namespace {

class PrinterInstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
    std::string why;
    ASSERT_TRUE(cups_.Start(testsupport::TestRoot(), &why)) << why;
    qputenv("CUPS_SERVERBIN", cups_.ServerBin().toUtf8());
  }
  void TearDown() override {
    cups_.Stop();
    qputenv("CUPS_SERVERBIN", savedServerBin_);
  }
  bool QueueListed() {
    return testsupport::PrivateCups::Run(QStringLiteral("lpstat"), {QStringLiteral("-p")})
        .contains(QStringLiteral("Merowin_Fax"));
  }
  QByteArray Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  testsupport::PrivateCups cups_;
  const QByteArray savedServerBin_ = qgetenv("CUPS_SERVERBIN");
};

}  // namespace

TEST_F(PrinterInstallFixture, InstallMakesQueueBackendStoreAndAutostart) {
  EXPECT_TRUE(core::PrinterUpdateNeeded(1));
  ASSERT_TRUE(core::InstallPrinter(1)) << core::GetPrinterInstallError().toStdString();
  EXPECT_TRUE(QueueListed());
  const QString backend = core::CupsBackendDir() + QStringLiteral("/merowinfax");
  struct stat st {};
  ASSERT_EQ(stat(backend.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(Read(core::PrinterStoreFile(1)).contains("CtrlDLL=libprintcatch.so\n"));
  EXPECT_TRUE(Read(core::ReceiverAutostartFile()).contains("merowin-printreceiver\""));
  EXPECT_FALSE(core::PrinterUpdateNeeded(1));
  const QString info = testsupport::PrivateCups::Run(
      QStringLiteral("lpstat"),
      {QStringLiteral("-l"), QStringLiteral("-p"), QStringLiteral("Merowin_Fax")});
  EXPECT_TRUE(info.contains(QStringLiteral("Merowin Fax"))) << info.toStdString();
}

TEST_F(PrinterInstallFixture, ColourAndFineModeSurviveAReinstall) {
  ASSERT_TRUE(core::InstallPrinter(1)) << core::GetPrinterInstallError().toStdString();
  bool color = true, fine = true;
  ASSERT_TRUE(core::GetPrinterDocMode(1, &color, &fine));
  EXPECT_FALSE(color);
  EXPECT_FALSE(fine);
  struct Case {
    bool color, fine;
  } cases[] = {{true, true}, {false, true}, {true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.color * 2 + c.fine);
    ASSERT_TRUE(core::SetPrinterDocMode(1, c.color, c.fine));
    ASSERT_TRUE(core::InstallPrinter(1)) << core::GetPrinterInstallError().toStdString();
    ASSERT_TRUE(core::GetPrinterDocMode(1, &color, &fine));
    EXPECT_EQ(color, c.color);
    EXPECT_EQ(fine, c.fine);
  }
}

// The user switches the fax printer between colour and black and white in
// the settings, back and forth: each choice is read back as made, also the
// queue's first one, whatever queue of that name the machine's own print
// server holds.
TEST_F(PrinterInstallFixture, EachDocumentModeSetIsReadBack) {
  ASSERT_TRUE(core::InstallPrinter(1)) << core::GetPrinterInstallError().toStdString();
  struct Case {
    bool color, fine;
  } cases[] = {{true, false}, {false, false}, {false, true}, {true, true}, {false, true},
               {true, false}, {false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.color * 2 + c.fine);
    ASSERT_TRUE(core::SetPrinterDocMode(1, c.color, c.fine))
        << core::GetPrinterInstallError().toStdString();
    bool color = !c.color, fine = !c.fine;
    ASSERT_TRUE(core::GetPrinterDocMode(1, &color, &fine));
    EXPECT_EQ(color, c.color);
    EXPECT_EQ(fine, c.fine);
  }
}

TEST_F(PrinterInstallFixture, AnUpdateIsNeededWhenQueueOrBackendChanged) {
  ASSERT_TRUE(core::InstallPrinter(1)) << core::GetPrinterInstallError().toStdString();
  const QString backend = core::CupsBackendDir() + QStringLiteral("/merowinfax");
  {
    QFile f(backend);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x");
  }
  EXPECT_TRUE(core::PrinterUpdateNeeded(1));
  ASSERT_TRUE(core::InstallPrinter(1));
  EXPECT_FALSE(core::PrinterUpdateNeeded(1));
  testsupport::PrivateCups::Run(QStringLiteral("lpadmin"),
                                {QStringLiteral("-x"), QStringLiteral("Merowin_Fax")});
  EXPECT_TRUE(core::PrinterUpdateNeeded(1));
}

TEST_F(PrinterInstallFixture, UninstallRemovesEverything) {
  ASSERT_TRUE(core::InstallPrinter(1));
  ASSERT_TRUE(core::UninstallPrinter(1)) << core::GetPrinterInstallError().toStdString();
  EXPECT_FALSE(QueueListed());
  EXPECT_FALSE(QFile::exists(core::PrinterStoreFile(1)));
  EXPECT_FALSE(QFile::exists(core::ReceiverAutostartFile()));
  EXPECT_FALSE(QFile::exists(core::CupsBackendDir() + QStringLiteral("/merowinfax")));
}

TEST_F(PrinterInstallFixture, AFailedCopyFailsTheInstallation) {
  QDir(core::CupsBackendDir()).removeRecursively();
  {
    QFile blocker(core::CupsBackendDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  EXPECT_FALSE(core::InstallPrinter(1));
  EXPECT_TRUE(core::GetPrinterInstallError().contains(QStringLiteral("merowinfax")))
      << core::GetPrinterInstallError().toStdString();
  EXPECT_FALSE(QueueListed());
  QFile::remove(core::CupsBackendDir());
}

TEST_F(PrinterInstallFixture, TheFaxPrinterWrappersShowOnlyWhatTheyAreAskedTo) {
  QList<std::pair<int, QString>> boxes;
  MsgBoxHook = [&](int flags, const QString &text) {
    boxes.append({flags, text});
    return IDOK;
  };
  const std::int32_t language = CurrentLanguage;
  CurrentLanguage = kLangEnglish;
  // Silent: installed, nothing shown.
  EXPECT_TRUE(core::InstallFaxPrinter(false, false));
  EXPECT_TRUE(QueueListed());
  EXPECT_TRUE(boxes.isEmpty());
  // Nothing needed: nothing done or shown, even when verbose.
  EXPECT_TRUE(core::InstallFaxPrinter(true, false));
  EXPECT_TRUE(boxes.isEmpty());
  // Forced and verbose: the result is shown; the colour and fine choice stay.
  ASSERT_TRUE(core::SetPrinterDocMode(1, true, true));
  EXPECT_TRUE(core::InstallFaxPrinter(true, true));
  bool color = false, fine = false;
  EXPECT_TRUE(core::GetPrinterDocMode(1, &color, &fine));
  EXPECT_TRUE(color && fine);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].first, MB_ICONINFORMATION);
  EXPECT_EQ(boxes[0].second, QStringLiteral("Printers successfully installed."));
  core::UninstallPrinterWithMessage(1);
  EXPECT_FALSE(QueueListed());
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_EQ(boxes[1].second, QStringLiteral("Printers successfully uninstalled."));
  // A failed copy: the error follows an empty line; silently only kept.
  QDir(core::CupsBackendDir()).removeRecursively();
  {
    QFile blocker(core::CupsBackendDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  EXPECT_FALSE(core::InstallFaxPrinter(false, true));
  EXPECT_EQ(boxes.size(), 2);
  EXPECT_FALSE(core::GetPrinterInstallError().isEmpty());
  core::InstallPrinterWithMessage(1);
  ASSERT_EQ(boxes.size(), 3);
  EXPECT_EQ(boxes[2].first, MB_ICONERROR);
  EXPECT_TRUE(boxes[2].second.startsWith(QStringLiteral("Printer installation failed.\r\r")));
  EXPECT_TRUE(boxes[2].second.contains(QStringLiteral("merowinfax")))
      << boxes[2].second.toStdString();
  QFile::remove(core::CupsBackendDir());
  MsgBoxHook = nullptr;
  CurrentLanguage = language;
}

namespace {

// A two-page PDF, one line of Helvetica text on each page.
QByteArray TwoPagePdf() {
  const QByteArray pages[] = {"0 g BT /F1 12 Tf 72 700 Td ($FAX+4930123456$) Tj ET",
                              "0 g BT /F1 12 Tf 72 700 Td (Seite zwei) Tj ET"};
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 7 0 R >> >> >>",
      "<< /Length " + QByteArray::number(pages[0].size()) + " >>\nstream\n" + pages[0] +
          "\nendstream",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R "
      "/Resources << /Font << /F1 7 0 R >> >> >>",
      "<< /Length " + QByteArray::number(pages[1].size()) + " >>\nstream\n" + pages[1] +
          "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return testsupport::PdfOfObjects(objects);
}

}  // namespace

TEST_F(PrinterInstallFixture, APrintoutOfTheInstalledQueueReachesTheControlSideInTheChosenMode) {
  ASSERT_TRUE(core::InstallPrinter(1)) << core::GetPrinterInstallError().toStdString();
  ASSERT_TRUE(core::SetPrinterDocMode(1, true, true));
  // The driver tests' control library stands in for the print-job plug-in.
  QByteArray store = Read(core::PrinterStoreFile(1));
  store.replace("CtrlDLL=libprintcatch.so", "CtrlDLL=libfakectrl.so");
  {
    QFile f(core::PrinterStoreFile(1));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(store);
  }
  const QString root = testsupport::TestRoot(), log = root + QStringLiteral("/fakectrl.log");
  QFile::remove(log);
  qputenv("MEROWIN_FAKECTRL_LOG", log.toUtf8());
  QProcess receiver;
  receiver.setProcessChannelMode(QProcess::ForwardedChannels);
  receiver.start(platform::ProgramDir() + QStringLiteral("/../bin/merowin-printreceiver"), {});
  ASSERT_TRUE(receiver.waitForStarted());
  const QString pdf = root + QStringLiteral("/brief.pdf");
  {
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(TwoPagePdf());
  }
  // The receiver may come up after the job: the job waits held for it.
  const QString out = testsupport::PrivateCups::Run(
      QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Merowin_Fax"), pdf});
  ASSERT_TRUE(out.contains(QStringLiteral("Merowin_Fax-"))) << out.toStdString();
  const bool ended = testsupport::WaitUntil([&] { return Read(log).contains("EndDocW"); }, 120000);
  receiver.terminate();
  receiver.waitForFinished(testsupport::kChildWaitMs);
  qunsetenv("MEROWIN_FAKECTRL_LOG");
  ASSERT_TRUE(ended) << cups_.Log() << Read(log).toStdString();
  const QList<QByteArray> calls = Read(log).trimmed().split('\n');
  ASSERT_EQ(calls.size(), 11) << Read(log).toStdString();
  EXPECT_EQ(calls[0], "StartDocW brief.pdf 0");
  EXPECT_EQ(calls[3], "JobInfoW ok 3 color=2 y=1440");
  EXPECT_TRUE(calls[5].startsWith("TextOutW ok [$FAX+4930123456$]"));
  EXPECT_EQ(calls[6], "SendPageW ok emf");
  EXPECT_EQ(calls[10], "EndDocW ok 0");
}

namespace {

// Owner and mode of a path itself (a link is not followed).
std::pair<uid_t, mode_t> OwnerAndMode(const std::string &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {uid_t(-1), 0};
  return {st.st_uid, st.st_mode};
}

// Runs a routine in a child, as nobody when asked; its exit code.
int RunInChildProcess(bool asNobody, const std::function<int()> &routine) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(routine());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether what stands at `print` is the receivers' folder as it must be.
void ExpectSoundReceiverFolder() {
  const auto [uid, mode] = OwnerAndMode(spool::ReceiverFolder());
  EXPECT_EQ(uid, 0u);
  EXPECT_TRUE(S_ISDIR(mode));
  EXPECT_EQ(mode & 07777, 01777u);
}

}  // namespace

// Another user may put anything under the name of the receivers' folder
// before the installation (the machine root is open to all): the
// installation follows no link, leaves the link's target as it was and
// still leaves a folder every user's receiver can use.
TEST_F(PrinterInstallFixture, WhatAUserPutAtThePrintFolderIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "the installation runs as root";
  const std::string root = testsupport::TestRoot().toStdString();
  const std::string print = spool::ReceiverFolder();
  const std::string file = root + "/root-file", folder = root + "/root-folder";
  struct Case {
    const char *name;
    std::function<void()> plant;
  } cases[] = {
      {"link to a file of root's", [&] { ASSERT_EQ(symlink(file.c_str(), print.c_str()), 0); }},
      {"link to a folder of root's", [&] { ASSERT_EQ(symlink(folder.c_str(), print.c_str()), 0); }},
      {"plain file", [&] { testsupport::WriteAll(QString::fromStdString(print), "x"); }},
      {"folder of another user's",
       [&] {
         ASSERT_EQ(mkdir(print.c_str(), 01777), 0);
         ASSERT_EQ(chown(print.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QDir(QString::fromStdString(print)).removeRecursively();
    unlink(print.c_str());
    QFile::remove(QString::fromStdString(file));
    rmdir(folder.c_str());
    testsupport::WriteAll(QString::fromStdString(file), "secret");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    c.plant();
    ASSERT_TRUE(core::InstallPrinter(1)) << core::GetPrinterInstallError().toStdString();
    EXPECT_EQ(OwnerAndMode(file), std::make_pair(uid_t(0), mode_t(S_IFREG | 0600)));
    EXPECT_EQ(OwnerAndMode(folder), std::make_pair(uid_t(0), mode_t(S_IFDIR | 0700)));
    ExpectSoundReceiverFolder();
    // Another user's receiver makes its folder in it, and the user's own
    // receiver starts and answers.
    EXPECT_EQ(RunInChildProcess(true,
                                [] {
                                  std::string error;
                                  return spool::MakeReceiverSocketFolder(&error).empty() ? 1 : 0;
                                }),
              0);
    QProcess receiver;
    receiver.start(platform::ProgramDir() + QStringLiteral("/../bin/merowin-printreceiver"), {});
    ASSERT_TRUE(receiver.waitForStarted());
    EXPECT_TRUE(testsupport::WaitUntil([] { return spool::ReceiverAnswers(geteuid()); },
                                       testsupport::kChildWaitMs));
    receiver.terminate();
    receiver.waitForFinished(testsupport::kChildWaitMs);
  }
  // The other user's folder was moved aside, not taken over nor followed.
  const QStringList aside =
      QDir(QString::fromStdString(print.substr(0, print.rfind('/'))))
          .entryList({QStringLiteral("print.*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(aside.size(), 1) << aside.join(u' ').toStdString();
}

// Another local user (nobody) races the installation for the name of the
// receivers' folder in the machine root (open to all under the sticky bit):
// again and again it puts a link to a file or folder of root's, a folder
// or a pipe of its own there. Nothing root does follows the link, and
// root's folder, once made, stays.
TEST(PrinterInstallRace, AnotherUsersRacerIsNeverFollowedAndRootsFolderStays) {
  if (geteuid() != 0) GTEST_SKIP() << "the installation runs as root";
  const std::string root = testsupport::TestRoot().toStdString(), machine = root + "/rootdata";
  const std::string print = spool::ReceiverFolder();
  ASSERT_EQ(print, machine + "/print");
  QDir().mkpath(QString::fromStdString(machine));
  struct stat machineBefore {};
  ASSERT_EQ(stat(machine.c_str(), &machineBefore), 0);
  ASSERT_EQ(chmod(machine.c_str(), 01777), 0);
  for (const bool toFolder : {false, true}) {
    SCOPED_TRACE(toFolder ? "folder" : "file");
    const std::string target = root + (toFolder ? "/kept-folder" : "/kept-file");
    if (toFolder)
      ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    else
      testsupport::WriteAll(QString::fromStdString(target), "secret");
    ASSERT_EQ(chmod(target.c_str(), 0700), 0);
    const auto before = OwnerAndMode(target);
    QDir(QString::fromStdString(print)).removeRecursively();
    unlink(print.c_str());
    const pid_t racer = fork();
    if (racer == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      for (unsigned i = 0;; ++i) {
        switch (i % 3) {
          case 0:
            symlink(target.c_str(), print.c_str());
            break;
          case 1:
            mkdir(print.c_str(), 0777);
            break;
          default:
            mkfifo(print.c_str(), 0666);
        }
      }
    }
    ASSERT_GT(racer, 0);
    int successes = 0, lostAfterwards = 0;
    ino_t made = 0;
    for (int i = 0; i < 2000; ++i) {
      QString why;
      const bool ok = core::PrepareReceiverFolder(&why);
      struct stat st {};
      const bool there = lstat(print.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
      if (successes > 0 && (!ok || !there || st.st_ino != made)) ++lostAfterwards;
      if (ok && successes++ == 0) made = st.st_ino;
    }
    kill(racer, SIGKILL);
    int status = 0;
    waitpid(racer, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the racer could not become nobody";
    EXPECT_EQ(OwnerAndMode(target), before);
    if (!toFolder) {
      EXPECT_EQ(testsupport::ReadAll(QString::fromStdString(target)), "secret");
    }
    EXPECT_GT(successes, 0);
    EXPECT_EQ(lostAfterwards, 0);
    ExpectSoundReceiverFolder();
  }
  // The racer's folders that were moved aside.
  for (const QString &aside : QDir(QString::fromStdString(machine))
                                  .entryList({QStringLiteral("print.moved-*")},
                                             QDir::Dirs | QDir::NoDotAndDotDot))
    QDir(QString::fromStdString(machine) + QLatin1Char('/') + aside).removeRecursively();
  chmod(machine.c_str(), machineBefore.st_mode & 07777);
}

// What a copy started through pkexec tells by its result: that it ran with
// the rights and ended within the time, whatever its own exit code (the
// update's copy ends with 10 to 13); not when pkexec was refused or
// dismissed, or the copy crashed.
TEST(ElevatedRun, TellsWhetherTheCopyRanWithTheRights) {
  const QString bin = testsupport::TestRoot() + QStringLiteral("/elevated-run-bin");
  QDir().mkpath(bin);
  // pkexec as a user who has the rights: it runs the program.
  testsupport::WriteAll(bin + QStringLiteral("/pkexec"), "#!/bin/sh\nexec \"$@\"\n");
  ASSERT_EQ(chmod(QFile::encodeName(bin + QStringLiteral("/pkexec")).constData(), 0755), 0);
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin) + ':' + savedPath);
  const struct {
    const char *script;
    bool result;
  } cases[] = {{"exit 0", true},    {"exit 10", true},   {"exit 12", true},     {"exit 13", true},
               {"exit 126", false}, {"exit 127", false}, {"kill -9 $$", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(core::RunElevated(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"), QString::fromLatin1(c.script)}, 120000),
              c.result);
  }
  qputenv("PATH", savedPath);
  QDir(bin).removeRecursively();
}
