// Printing as a new user would, on a private CUPS scheduler: started in a
// temporary folder, listening only on a socket there, with a raw queue whose
// backend of our own keeps every job it receives.
#include <gtest/gtest.h>

#include "imaging/print/DocPrint.h"
#include "imaging/tests/PdfTestSupport.h"
#include "imaging/tiff/TIFFImage.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cups/cups.h>
#include <unistd.h>

namespace {

class PrivateCups {
 public:
  bool Start() {
    // A short folder: the socket's path must fit its address.
    if (!dir_.isValid()) return false;
    const QString d = dir_.path();
    for (const char *sub : {"etc", "bin/backend", "spool", "tmp", "cache", "state", "log", "out"})
      QDir().mkpath(d + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                 QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                 QFile::ExeOther);
    socket_ = d + QStringLiteral("/cups.sock");
    Write(d + QStringLiteral("/etc/cupsd.conf"),
          QStringLiteral("Listen %1\nLogLevel warn\nWebInterface No\n"
                         "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                         "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n")
              .arg(socket_));
    Write(d + QStringLiteral("/etc/cups-files.conf"),
          QStringLiteral("ServerRoot %1/etc\nServerBin %1/bin\nDataDir /usr/share/cups\n"
                         "RequestRoot %1/spool\nTempDir %1/tmp\nCacheDir %1/cache\n"
                         "StateDir %1/state\nAccessLog %1/log/access_log\n"
                         "ErrorLog %1/log/error_log\nPageLog %1/log/page_log\n")
              .arg(d));
    const QString backend = d + QStringLiteral("/bin/backend/capture");
    Write(backend, QStringLiteral("#!/bin/sh\n"
                                  "[ $# -eq 0 ] && { echo 'direct capture \"Unknown\" "
                                  "\"Capture\"'; exit 0; }\n"
                                  "out=%1/out/job-$1\n"
                                  "if [ -n \"$6\" ]; then cat \"$6\" > \"$out\"; else cat > "
                                  "\"$out\"; fi\n")
                       .arg(d));
    QFile::setPermissions(backend, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::link(QStringLiteral("/usr/lib/cups/filter"), d + QStringLiteral("/bin/filter"));
    QFile::link(QStringLiteral("/usr/lib/cups/daemon"), d + QStringLiteral("/bin/daemon"));
    cupsd_.start(QStringLiteral("/usr/sbin/cupsd"),
                 {QStringLiteral("-f"), QStringLiteral("-c"), d + QStringLiteral("/etc/cupsd.conf"),
                  QStringLiteral("-s"), d + QStringLiteral("/etc/cups-files.conf")});
    if (!cupsd_.waitForStarted()) return false;
    const QDeadlineTimer deadline(20000);
    while (!QFile::exists(socket_) && !deadline.hasExpired()) QThread::msleep(20);
    if (!QFile::exists(socket_)) return false;
    qputenv("CUPS_SERVER", socket_.toUtf8());
    cupsSetServer(socket_.toUtf8().constData());
    QProcess lpadmin;
    lpadmin.start(QStringLiteral("lpadmin"),
                  {QStringLiteral("-p"), QStringLiteral("capq"), QStringLiteral("-v"),
                   QStringLiteral("capture:/x"), QStringLiteral("-E")});
    return lpadmin.waitForFinished(20000) && lpadmin.exitCode() == 0;
  }
  ~PrivateCups() {
    if (cupsd_.state() != QProcess::NotRunning) {
      cupsd_.terminate();
      if (!cupsd_.waitForFinished(10000)) cupsd_.kill();
    }
    qputenv("CUPS_SERVER", savedServer_);
    cupsSetServer(nullptr);
  }
  // The jobs the backend kept, once the queue has no job left.
  QStringList Jobs(int expected) {
    const QDeadlineTimer deadline(30000);
    QStringList files;
    while (!deadline.hasExpired()) {
      cups_job_t *jobs = nullptr;
      const int active = cupsGetJobs(&jobs, "capq", 0, CUPS_WHICHJOBS_ACTIVE);
      cupsFreeJobs(active, jobs);
      files = QDir(dir_.path() + QStringLiteral("/out")).entryList(QDir::Files);
      if (active == 0 && files.size() >= expected) break;
      QThread::msleep(50);
    }
    QStringList paths;
    for (const QString &f : files) paths << dir_.path() + QStringLiteral("/out/") + f;
    return paths;
  }

 private:
  const QByteArray savedServer_ = qgetenv("CUPS_SERVER");
  static void Write(const QString &path, const QString &text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(text.toUtf8());
  }
  QTemporaryDir dir_{QStringLiteral("/tmp/mw-cups-XXXXXX")};
  QString socket_;
  QProcess cupsd_;
};

using testsupport::ReadAll;

}  // namespace

TEST(PrintCups, TiffAndPdfArriveOnceThePdfByteForByte) {
  if (geteuid() != 0) GTEST_SKIP() << "the capture backend must belong to root";
  if (!QFile::exists(QStringLiteral("/usr/sbin/cupsd"))) GTEST_SKIP() << "cups-daemon missing";
  SKIP_WITHOUT("lpadmin");
  PrivateCups cups;
  ASSERT_TRUE(cups.Start());
  SetPrintDialogRunner([](QPrintDialog &dialog) {
    dialog.printer()->setOutputFormat(QPrinter::NativeFormat);
    dialog.printer()->setPrinterName(QStringLiteral("capq"));
    return int(QDialog::Accepted);
  });
  // A PDF first: it reaches the queue once, unchanged.
  TNoltTIFFFile tiff;
  QImage bits(200, 100, QImage::Format_Mono);
  bits.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  bits.fill(0);
  auto *page = new TNoltTIFFGraphic;
  page->LoadFromBitmap(bits);
  tiff.Add(page);
  const QString pdf = pdftest::TempPath(QStringLiteral("cups-source.pdf"));
  {
    QPrinter toFile;
    toFile.setOutputFileName(pdf);
    QPainter p(&toFile);
    p.drawImage(QPoint(0, 0), bits);
  }
  EXPECT_TRUE(PrintFileByAssociation(pdf));
  QStringList jobs = cups.Jobs(1);
  ASSERT_EQ(jobs.size(), 1);
  EXPECT_EQ(ReadAll(jobs[0]), ReadAll(pdf));
  // Then a TIFF document through the printer object: one more job.
  if (AppPrinter().printerName() == QStringLiteral("capq")) {
    EXPECT_TRUE(PrintTiffFile(tiff, 1));
    jobs = cups.Jobs(2);
    EXPECT_EQ(jobs.size(), 2);
  } else {
    ADD_FAILURE() << "Qt does not list the private queue";
  }
  SetPrintDialogRunner(nullptr);
}
