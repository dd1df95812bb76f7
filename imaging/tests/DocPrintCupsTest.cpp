// Printing as a new user would, on a private CUPS scheduler: started in a
// temporary folder, listening only on a socket there, with a raw queue whose
// backend of our own keeps every job it receives.
#include <gtest/gtest.h>

#include "imaging/print/DocPrint.h"
#include "imaging/tests/PdfTestSupport.h"
#include "imaging/tiff/TIFFImage.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>

#include <cups/cups.h>
#include <unistd.h>

namespace {

// Runs its own cupsd from a temporary folder with one queue, capq, whose backend writes each job
// to a file. Start must succeed before Jobs is used. The destructor stops the scheduler and puts
// back the CUPS_SERVER value saved at construction.
class PrivateCups {
 public:
  // Returns false at the first step that fails: the folder, the scheduler start, the socket within
  // 20 s, or lpadmin. After a failed Start the destructor still stops a scheduler that is running.
  bool Start() {
    // A short folder: the socket's path must fit its address.
    if (!dir_.isValid()) return false;
    const QString d = dir_.path();
    // The tree matches the paths written into cups-files.conf below; out is where the backend
    // leaves the jobs that Jobs reads back.
    for (const char *sub : {"etc", "bin/backend", "spool", "tmp", "cache", "state", "log", "out"})
      QDir().mkpath(d + QLatin1Char('/') + QLatin1String(sub));
    // QTemporaryDir creates its folder for the owner alone; opening it to group and others for
    // reading and entering lets processes that the scheduler runs under another user id reach the
    // files inside.
    QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                 QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                 QFile::ExeOther);
    // The scheduler listens on this Unix socket only, so it needs no network port.
    socket_ = d + QStringLiteral("/cups.sock");
    // Every request is allowed at / and /admin, which lets lpadmin add the queue over the socket.
    Write(d + QStringLiteral("/etc/cupsd.conf"),
          QStringLiteral("Listen %1\nLogLevel warn\nWebInterface No\n"
                         "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                         "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n")
              .arg(socket_));
    // Every directory the scheduler writes to lies in the temporary folder; only DataDir points at
    // the system's shared CUPS data.
    Write(d + QStringLiteral("/etc/cups-files.conf"),
          QStringLiteral("ServerRoot %1/etc\nServerBin %1/bin\nDataDir /usr/share/cups\n"
                         "RequestRoot %1/spool\nTempDir %1/tmp\nCacheDir %1/cache\n"
                         "StateDir %1/state\nAccessLog %1/log/access_log\n"
                         "ErrorLog %1/log/error_log\nPageLog %1/log/page_log\n")
              .arg(d));
    // Run without arguments, the script prints one device line, as when backends are listed. For a
    // job, it copies the file named in its sixth argument, or standard input when there is none,
    // to out/job-<first argument>, so each job id gets its own file.
    const QString backend = d + QStringLiteral("/bin/backend/capture");
    Write(backend, QStringLiteral("#!/bin/sh\n"
                                  "[ $# -eq 0 ] && { echo 'direct capture \"Unknown\" "
                                  "\"Capture\"'; exit 0; }\n"
                                  "out=%1/out/job-$1\n"
                                  "if [ -n \"$6\" ]; then cat \"$6\" > \"$out\"; else cat > "
                                  "\"$out\"; fi\n")
                       .arg(d));
    // The backend gets owner-only read, write and execute; the test using this class skips unless
    // it runs as root.
    QFile::setPermissions(backend, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // ServerBin is the temporary bin folder, so the system's filters and helper daemons are linked
    // in next to the private backend.
    QFile::link(QStringLiteral("/usr/lib/cups/filter"), d + QStringLiteral("/bin/filter"));
    QFile::link(QStringLiteral("/usr/lib/cups/daemon"), d + QStringLiteral("/bin/daemon"));
    // -f keeps cupsd in the foreground as this QProcess's child, so the destructor's terminate and
    // kill reach it; -c and -s name the two files just written.
    cupsd_.start(QStringLiteral("/usr/sbin/cupsd"),
                 {QStringLiteral("-f"), QStringLiteral("-c"), d + QStringLiteral("/etc/cupsd.conf"),
                  QStringLiteral("-s"), d + QStringLiteral("/etc/cups-files.conf")});
    if (!cupsd_.waitForStarted()) return false;
    // The socket appears only once the scheduler is ready; it is polled every 20 ms for up to 20
    // s.
    const QDeadlineTimer deadline(20000);
    while (!QFile::exists(socket_) && !deadline.hasExpired()) QThread::msleep(20);
    if (!QFile::exists(socket_)) return false;
    // The environment variable reaches child processes such as lpadmin, while cupsSetServer points
    // this process's own libcups calls at the socket.
    qputenv("CUPS_SERVER", socket_.toUtf8());
    cupsSetServer(socket_.toUtf8().constData());
    QProcess lpadmin;
    // Adds queue capq and enables it (-E); the scheme of the device URI, capture, selects the
    // backend script written above.
    lpadmin.start(QStringLiteral("lpadmin"),
                  {QStringLiteral("-p"), QStringLiteral("capq"), QStringLiteral("-v"),
                   QStringLiteral("capture:/x"), QStringLiteral("-E")});
    // Succeeds only when lpadmin finishes within the shared child timeout and exits with 0.
    return lpadmin.waitForFinished(testsupport::kChildWaitMs) && lpadmin.exitCode() == 0;
  }
  // Asks the scheduler to stop and kills it if it has not exited within the child timeout. Then it
  // restores CUPS_SERVER and sends libcups back to its default server. dir_ is destroyed after
  // this body and removes the folder.
  ~PrivateCups() {
    if (cupsd_.state() != QProcess::NotRunning) {
      cupsd_.terminate();
      if (!cupsd_.waitForFinished(testsupport::kChildWaitMs)) cupsd_.kill();
    }
    qputenv("CUPS_SERVER", savedServer_);
    cupsSetServer(nullptr);
  }
  // The jobs the backend kept, once the queue has no job left.
  QStringList Jobs(int expected) {
    // Polls every 50 ms for up to 30 s until capq has no active job and at least expected files
    // exist. On timeout it returns whatever files are there, so callers check the count. Example:
    // Jobs(2) after two prints returns two paths once both backend runs have finished.
    const QDeadlineTimer deadline(30000);
    QStringList files;
    while (!deadline.hasExpired()) {
      cups_job_t *jobs = nullptr;
      // Only the count of active jobs is needed, so the list is freed at once.
      const int active = cupsGetJobs(&jobs, "capq", 0, CUPS_WHICHJOBS_ACTIVE);
      cupsFreeJobs(active, jobs);
      files = QDir(dir_.path() + QStringLiteral("/out")).entryList(QDir::Files);
      if (active == 0 && files.size() >= expected) break;
      QThread::msleep(50);
    }
    QStringList paths;
    // Full paths, in the order QDir lists the file names.
    for (const QString &f : files) paths << dir_.path() + QStringLiteral("/out/") + f;
    return paths;
  }

 private:
  // Read when the object is built, before Start changes the variable, so the destructor can put
  // the old value back.
  const QByteArray savedServer_ = qgetenv("CUPS_SERVER");
  // Write failures are ignored here; a missing file shows up later as Start failing.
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

// Prints a PDF by association and then a TIFF document to the private queue. It checks that the
// backend kept one job identical to the PDF file, then a second job for the TIFF.
TEST(PrintCups, TiffAndPdfArriveOnceThePdfByteForByte) {
  if (geteuid() != 0) GTEST_SKIP() << "the capture backend must belong to root";
  if (!QFile::exists(QStringLiteral("/usr/sbin/cupsd"))) GTEST_SKIP() << "cups-daemon missing";
  SKIP_WITHOUT("lpadmin");
  PrivateCups cups;
  ASSERT_TRUE(cups.Start());
  // Answers the print dialog for the user: it chooses the native print path to queue capq and
  // accepts.
  SetPrintDialogRunner([](QPrintDialog &dialog) {
    dialog.printer()->setOutputFormat(QPrinter::NativeFormat);
    dialog.printer()->setPrinterName(QStringLiteral("capq"));
    return int(QDialog::Accepted);
  });
  // A PDF first: it reaches the queue once, unchanged.
  TNoltTIFFFile tiff;
  // A 200×100 one-bit page; fill(0) selects colour table entry 0, which is black.
  QImage bits(200, 100, QImage::Format_Mono);
  bits.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  bits.fill(0);
  // Add hands the page to the TIFF file, which is printed in the second half of the test.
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
  // The PDF goes to the queue as it is; Jobs(1) waits until the backend has kept it.
  EXPECT_TRUE(PrintFileByAssociation(pdf));
  QStringList jobs = cups.Jobs(1);
  ASSERT_EQ(jobs.size(), 1);
  EXPECT_EQ(ReadAll(jobs[0]), ReadAll(pdf));
  // Then a TIFF document through the printer object: one more job.
  if (AppPrinter().printerName() == QStringLiteral("capq")) {
    EXPECT_TRUE(PrintTiffFile(tiff, 1));
    // Jobs counts every kept file, so exactly 2 means the TIFF added exactly one job.
    jobs = cups.Jobs(2);
    EXPECT_EQ(jobs.size(), 2);
  } else {
    ADD_FAILURE() << "Qt does not list the private queue";
  }
  // Clears the runner set above so later tests do not inherit it.
  SetPrintDialogRunner(nullptr);
}

namespace {

// A PostScript queue that offers two-sided printing, as the print dialog
// learns it from the queue's PPD.
const char kDuplexPpd[] =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"DUPLEX.PPD\"\n"
    "*Manufacturer: \"Test\"\n*Product: \"(Duplex)\"\n*ModelName: \"Test Duplex\"\n"
    "*ShortNickName: \"Test Duplex\"\n*NickName: \"Test Duplex\"\n"
    "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: True\n"
    "*DefaultColorSpace: RGB\n*FileSystem: False\n*Throughput: \"1\"\n"
    "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
    "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
    "*DefaultPageSize: A4\n*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
    "*DefaultPageRegion: A4\n*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"18 18 577 824\"\n"
    "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n"
    "*OpenUI *Duplex/2-Sided Printing: PickOne\n*OrderDependency: 10 AnySetup *Duplex\n"
    "*DefaultDuplex: None\n*Duplex None/Off: \"<</Duplex false>>setpagedevice\"\n"
    "*Duplex DuplexNoTumble/Long Edge: \"<</Duplex true/Tumble false>>setpagedevice\"\n"
    "*Duplex DuplexTumble/Short Edge: \"<</Duplex true/Tumble true>>setpagedevice\"\n"
    "*CloseUI: *Duplex\n";

// The job attributes the scheduler holds for the queue's jobs, as
// "name=value" lines.
QStringList JobAttributes(const char *queue) {
  // A Get-Jobs request for every job of the queue, finished ones included, asking for all
  // attributes. cupsDoRequest sends it to the server chosen with cupsSetServer and frees the
  // request.
  ipp_t *request = ippNewRequest(IPP_OP_GET_JOBS);
  const QByteArray uri = QByteArray("ipp://localhost/printers/") + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
  ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  QStringList out;
  // With no response the list is empty, and each of the caller's contains checks then fails with
  // an empty dump.
  if (!response) return out;
  for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    // Unnamed attributes mark group boundaries in the response. Only job-group attributes are
    // kept, so operation and printer details never appear. The lines of several jobs follow one
    // another with nothing between them.
    if (!ippGetName(a) || ippGetGroupTag(a) != IPP_TAG_JOB) continue;
    char value[1024];
    // Values longer than the buffer are cut to fit it.
    ippAttributeString(a, value, sizeof value);
    out << QString::fromUtf8(ippGetName(a)) + QLatin1Char('=') + QString::fromUtf8(value);
  }
  ippDelete(response);
  return out;
}

}  // namespace

// A PDF printed from the viewer takes the copies, their collation, the sides
// and the page set the user chose in the print dialog to the queue.
TEST(PrintCups, ThePrintDialogsChoicesReachTheQueueWithAPdf) {
  if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
  SKIP_WITHOUT("cupsdisable");
  testsupport::PrivateCups cups;
  std::string why;
  // Runs under the shared test root's dlg folder; on failure why carries the reason into the
  // assertion message.
  ASSERT_TRUE(cups.Start(testsupport::TestRoot() + QStringLiteral("/dlg"), &why)) << why;
  // The backend named keep does nothing and exits 0; it is made readable and executable by
  // everyone.
  const QString backend = cups.ServerBin() + QStringLiteral("/backend/keep");
  testsupport::WriteAll(backend, "#!/bin/sh\nexit 0\n");
  QFile::setPermissions(backend, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                     QFile::ExeOther);
  // The PPD gives the queue its Duplex option, which the dialog's two-sided controls depend on.
  const QString ppd = testsupport::TestRoot() + QStringLiteral("/dlg/duplex.ppd");
  testsupport::WriteAll(ppd, kDuplexPpd);
  int code = -1;
  // Adds the enabled queue dlgq on the private scheduler, with the keep backend and the duplex
  // PPD; -h aims lpadmin at the socket.
  QString out = testsupport::PrivateCups::Run(
      QStringLiteral("lpadmin"),
      {QStringLiteral("-h"), cups.Socket(), QStringLiteral("-p"), QStringLiteral("dlgq"),
       QStringLiteral("-E"), QStringLiteral("-v"), QStringLiteral("keep:/"), QStringLiteral("-P"),
       ppd},
      &code);
  ASSERT_EQ(code, 0) << out.toStdString();
  // A stopped queue keeps the job with what it was given.
  out = testsupport::PrivateCups::Run(QStringLiteral("cupsdisable"),
                                      {QStringLiteral("-h"), cups.Socket(), QStringLiteral("dlgq")},
                                      &code);
  ASSERT_EQ(code, 0) << out.toStdString();
  // Points this process's libcups, which JobAttributes uses, at the private scheduler; it is reset
  // at the end of the test.
  cupsSetServer(cups.Socket().toUtf8().constData());

  // A two-page PDF, so choosing Odd Pages still leaves a page to print.
  const QString pdf = pdftest::TempPath(QStringLiteral("dialog-source.pdf"));
  {
    QPrinter toFile;
    toFile.setOutputFileName(pdf);
    QPainter p(&toFile);
    p.drawText(QPoint(100, 100), QStringLiteral("Seite 1"));
    toFile.newPage();
    p.drawText(QPoint(100, 100), QStringLiteral("Seite 2"));
  }
  QString seen;
  // Sets the dialog's controls, found by the object names Qt's print dialog gives them. A missing
  // control or an unlisted queue rejects the dialog and records the reason in seen, which then
  // fails the check on it.
  SetPrintDialogRunner([&](QPrintDialog &dialog) {
    auto *printers = dialog.findChild<QComboBox *>(QStringLiteral("printers"));
    auto *copies = dialog.findChild<QSpinBox *>(QStringLiteral("copies"));
    auto *collate = dialog.findChild<QCheckBox *>(QStringLiteral("collate"));
    auto *duplexLong = dialog.findChild<QRadioButton *>(QStringLiteral("duplexLong"));
    auto *pageSet = dialog.findChild<QComboBox *>(QStringLiteral("pageSetCombo"));
    if (!printers || !copies || !collate || !duplexLong || !pageSet) {
      seen = QStringLiteral("controls missing");
      return int(QDialog::Rejected);
    }
    printers->setCurrentIndex(printers->findText(QStringLiteral("dlgq")));
    if (printers->currentText() != QStringLiteral("dlgq")) {
      seen = QStringLiteral("queue not listed");
      return int(QDialog::Rejected);
    }
    copies->setValue(3);
    collate->setChecked(false);
    // Records whether the PPD's duplex option reached the dialog before the button is clicked,
    // since a disabled button would not take the click.
    seen = duplexLong->isEnabled() ? QStringLiteral("duplex") : QStringLiteral("no duplex");
    duplexLong->click();
    // MatchContains finds the entry by part of its visible text.
    pageSet->setCurrentIndex(pageSet->findText(QStringLiteral("Odd Pages"), Qt::MatchContains));
    // accept() lets the dialog copy its controls' values into the printer before the result is
    // returned.
    dialog.accept();
    return dialog.result();
  });
  EXPECT_TRUE(PrintFileByAssociation(pdf));
  SetPrintDialogRunner(nullptr);
  EXPECT_EQ(seen, QStringLiteral("duplex"));
  // The stopped queue still holds the job, so its attributes show what the dialog sent: three
  // copies, no collation, long-edge two-sided, odd pages.
  const QStringList attributes = JobAttributes("dlgq");
  const std::string all = attributes.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(attributes.contains(QStringLiteral("copies=3"))) << all;
  EXPECT_TRUE(attributes.contains(
      QStringLiteral("multiple-document-handling=separate-documents-uncollated-copies")))
      << all;
  EXPECT_TRUE(attributes.contains(QStringLiteral("sides=two-sided-long-edge"))) << all;
  EXPECT_TRUE(attributes.contains(QStringLiteral("page-set=odd"))) << all;
  // Leaves libcups pointing at its default server for later tests.
  cupsSetServer(nullptr);
}
