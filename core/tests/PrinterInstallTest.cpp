// Installing the virtual fax printer into a private cupsd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "core/PrinterInstall.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "platform/PlatformPaths.h"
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
  receiver.waitForFinished(10000);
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
