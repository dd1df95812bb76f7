// Installing the virtual fax printer into a private cupsd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "core/PrinterInstall.h"
#include "platform/PlatformPaths.h"
#include "tests/support/PrivateCups.h"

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
    qunsetenv("CUPS_SERVERBIN");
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
