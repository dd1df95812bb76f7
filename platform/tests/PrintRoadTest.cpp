// The CUPS road of the fax printer against a private cupsd: our PPD and
// backend in a queue of their own, the per-user print receiver and a stub
// player in place of the real one.
#include <cups/cups.h>
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/spooler/PrintSpool.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestSupport.h"

namespace {

const QString kBuild = QStringLiteral(MEROWIN_BUILD_DIR);
const QString kPpd = kBuild + QStringLiteral("/lib/merowin/cups/Merowin_Fax.ppd");
const QString kBackend = kBuild + QStringLiteral("/lib/merowin/cups/merowinfax");
const QString kReceiver = kBuild + QStringLiteral("/bin/merowin-printreceiver");

QString RunTool(const QString &program, const QStringList &args, int *code = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(60000);
  if (code) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAll());
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A one-page PDF showing one line of text.
QByteArray MiniPdf(const QByteArray &text) {
  const QByteArray content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
          "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return testsupport::PdfOfObjects(objects);
}

class PrivateCups : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
    root_ = testsupport::TestRoot();
    machine_ = MachineRoot();
    played_ = root_ + QStringLiteral("/played");
    spool_ = machine_ + QStringLiteral("/home/.local/share/merowin/PrintSpool");
    // Each test starts with a server, spool and receiver of its own.
    QDir(played_).removeRecursively();
    QDir(spool_).removeRecursively();
    QDir().mkpath(played_);
    chmod(played_.toLocal8Bit().constData(), 0755);
    std::string why;
    ASSERT_TRUE(cups_.Start(root_, &why, machine_)) << why;
    socket_ = cups_.Socket();
    const QString backend = cups_.ServerBin() + QStringLiteral("/backend/merowinfax");
    ASSERT_TRUE(QFile::copy(kBackend, backend));
    chmod(backend.toLocal8Bit().constData(), 0755);
    int code = 0;
    const QString out =
        RunTool(QStringLiteral("lpadmin"),
                {QStringLiteral("-h"), socket_, QStringLiteral("-p"), QStringLiteral("Merowin_Fax"),
                 QStringLiteral("-E"), QStringLiteral("-v"), QStringLiteral("merowinfax:/"),
                 QStringLiteral("-P"), kPpd, QStringLiteral("-D"), QStringLiteral("Merowin Fax"),
                 QStringLiteral("-o"), QStringLiteral("printer-is-shared=false")},
                &code);
    ASSERT_EQ(code, 0) << out.toStdString();
    SetPlayer("cp \"$1\" \"" + played_.toUtf8() + "/\" && cp \"${1%.job}.pdf\" \"" +
              played_.toUtf8() + "/\"\n");
  }
  // The MEROWIN_ROOT of the backend and the receiver.
  virtual QString MachineRoot() { return root_; }
  void SetPlayer(const QByteArray &script) {
    const QString player = root_ + QStringLiteral("/player.sh");
    ASSERT_TRUE(WriteFile(player, "#!/bin/sh\n" + script));
    chmod(player.toLocal8Bit().constData(), 0755);
    qputenv("MEROWIN_PRINT_PLAYER", player.toUtf8());
  }

  void TearDown() override {
    if (receiver_.state() != QProcess::NotRunning) {
      receiver_.terminate();
      receiver_.waitForFinished(testsupport::kChildWaitMs);
    }
    cups_.Stop();
    qunsetenv("MEROWIN_PRINT_PLAYER");
  }

  std::string Log() const { return cups_.Log(); }

  int Print(const QString &file, const QStringList &options = {}) {
    QStringList args = {QStringLiteral("-h"), socket_, QStringLiteral("-d"),
                        QStringLiteral("Merowin_Fax")};
    for (const QString &o : options) args << QStringLiteral("-o") << o;
    args << file;
    const QString out = RunTool(QStringLiteral("lp"), args);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Merowin_Fax-(\\d+)")).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }

  // The job's line of "lpstat -l" (state and reasons) for every job.
  QString JobStates() {
    return RunTool(QStringLiteral("lpstat"), {QStringLiteral("-h"), socket_, QStringLiteral("-l"),
                                              QStringLiteral("-o"), QStringLiteral("Merowin_Fax")});
  }
  bool Completed(int job) {
    const QString out =
        RunTool(QStringLiteral("lpstat"),
                {QStringLiteral("-h"), socket_, QStringLiteral("-W"), QStringLiteral("completed"),
                 QStringLiteral("-o"), QStringLiteral("Merowin_Fax")});
    return out.contains(QStringLiteral("Merowin_Fax-%1 ").arg(job));
  }
  void StartReceiver() {
    receiver_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver_.start(kReceiver, {});
    ASSERT_TRUE(receiver_.waitForStarted());
    ASSERT_TRUE(testsupport::WaitUntil([] { return spool::ReceiverAnswers(getuid()); },
                                       testsupport::kChildWaitMs));
  }
  // The job's state as the server reports it; 0 when it has no such job.
  int JobStateOf(int job) {
    cups_job_t *jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "Merowin_Fax", 0, CUPS_WHICHJOBS_ALL);
    int state = 0;
    for (int i = 0; i < n; ++i)
      if (jobs[i].id == job) state = jobs[i].state;
    cupsFreeJobs(n, jobs);
    return state;
  }
  // The queue as the installation sets it up: jobs only from proven users.
  void AuthenticatedPolicy() {
    int code = 0;
    const QString out =
        RunTool(QStringLiteral("lpadmin"),
                {QStringLiteral("-h"), socket_, QStringLiteral("-p"), QStringLiteral("Merowin_Fax"),
                 QStringLiteral("-o"), QStringLiteral("printer-op-policy=authenticated")},
                &code);
    ASSERT_EQ(code, 0) << out.toStdString();
  }
  QByteArray MessagesLog() {
    QFile log(spool_ + QStringLiteral("/messages.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
  }
  // Where the receiver keeps a document that cannot be converted: in the
  // user's own data folder, beside the spool folder.
  QString KeptFolder() const {
    return QFileInfo(spool_).path() + QStringLiteral("/Nicht umgewandelt");
  }
  QStringList Played(const char *suffix) {
    return QDir(played_).entryList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files);
  }
  QByteArray PlayedFile(const QString &name) {
    QFile f(played_ + QLatin1Char('/') + name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }

  QString root_, machine_, socket_, played_, spool_;
  testsupport::PrivateCups cups_;
  QProcess receiver_;
};

// A root so deep that the receiver's socket path is longer than a socket
// address holds, as under a long temporary folder.
class DeepRootCups : public PrivateCups {
 protected:
  QString MachineRoot() override {
    QString deep = root_ + QStringLiteral("/a-root-deeper-than-a-socket-address");
    while (deep.size() < 120) deep += QStringLiteral("/deeper");
    QDir().mkpath(deep);
    qputenv("MEROWIN_ROOT", deep.toUtf8());
    return deep;
  }
  void TearDown() override {
    PrivateCups::TearDown();
    qputenv("MEROWIN_ROOT", root_.toUtf8());
    QDir(root_ + QStringLiteral("/a-root-deeper-than-a-socket-address")).removeRecursively();
  }
};

}  // namespace

TEST(FaxPrinterPpd, CupstestppdPassesIt) {
  if (!testsupport::HaveProgram(QStringLiteral("cupstestppd"))) GTEST_SKIP();
  int code = -1;
  const QString out = RunTool(QStringLiteral("cupstestppd"), {kPpd}, &code);
  EXPECT_EQ(code, 0) << out.toStdString();
}

TEST_F(PrivateCups, AJobWithoutReceiverIsHeldAndPrintedOnceItStarts) {
  const QString pdf = root_ + QStringLiteral("/letter.pdf");
  ASSERT_TRUE(WriteFile(pdf, MiniPdf("Fax to $FAX+4930123456$")));
  const int job = Print(pdf, {QStringLiteral("FaxResolution=Fine")});
  ASSERT_GT(job, 0) << Log();
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return JobStates().contains(QStringLiteral("no print receiver")); }, 60000))
      << JobStates().toStdString() << Log();
  EXPECT_FALSE(Completed(job));
  StartReceiver();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Completed(job); }, 60000))
      << JobStates().toStdString() << Log();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Played(".pdf").size() == 1; }, 20000));
  EXPECT_TRUE(PlayedFile(Played(".pdf").first()).startsWith("%PDF"));
  const QByteArray fields = PlayedFile(Played(".job").first());
  EXPECT_TRUE(fields.contains("default-ColorModel=Gray\n")) << fields.toStdString();
  EXPECT_TRUE(fields.contains("FaxResolution=Fine")) << fields.toStdString();
  EXPECT_TRUE(fields.contains("title=letter.pdf\n")) << fields.toStdString();
}

TEST_F(DeepRootCups, AJobReachesTheReceiverBelowARootDeeperThanASocketAddressHolds) {
  StartReceiver();
  const std::string sockets = [] {
    std::string all;
    for (const std::string &s : spool::ReceiverSockets(getuid())) all += s + "\n";
    return all;
  }();
  ASSERT_GE(sockets.size(), sizeof(sockaddr_un::sun_path)) << sockets;
  const QString pdf = root_ + QStringLiteral("/deep.pdf");
  ASSERT_TRUE(WriteFile(pdf, MiniPdf("Fax to $FAX+4930123456$")));
  const int job = Print(pdf);
  ASSERT_GT(job, 0) << Log();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Completed(job); }, 60000))
      << JobStates().toStdString() << Log();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Played(".pdf").size() == 1; }, 20000));
  EXPECT_TRUE(PlayedFile(Played(".pdf").first()).startsWith("%PDF"));
  receiver_.terminate();
  ASSERT_TRUE(receiver_.waitForFinished(testsupport::kChildWaitMs));
  // The receiver took its socket and folder away again.
  EXPECT_TRUE(spool::ReceiverSockets(getuid()).empty());
}

TEST_F(PrivateCups, ATextFileBecomesAPdfForTheReceiver) {
  StartReceiver();
  const QString text = root_ + QStringLiteral("/note.txt");
  ASSERT_TRUE(WriteFile(text, "Bitte an $FAX+4930123456$ senden.\n"));
  const int job = Print(text);
  ASSERT_GT(job, 0) << Log();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Completed(job); }, 60000))
      << JobStates().toStdString() << Log();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Played(".pdf").size() == 1; }, 20000));
  const QString played = played_ + QLatin1Char('/') + Played(".pdf").first();
  EXPECT_TRUE(PlayedFile(Played(".pdf").first()).startsWith("%PDF"));
  // texttopdf writes no ToUnicode map: the text is the player's to read
  // from the embedded font; here the document must be a sound one-page PDF.
  if (testsupport::HaveProgram(QStringLiteral("pdfinfo"))) {
    const QString info = RunTool(QStringLiteral("pdfinfo"), {played});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))))
        << info.toStdString();
  }
  // The job left the receiver's spool folder once it was played.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return QDir(spool_).entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty(); },
      10000));
}

// Plain text has no layout of its own: CUPS's text filter sets it inside
// the printer's printable area, which must leave the margins a fax loses.
TEST_F(PrivateCups, PlainTextStaysInsideTheFaxMargins) {
  if (!testsupport::HaveProgram(QStringLiteral("pdftoppm"))) GTEST_SKIP() << "pdftoppm is missing";
  StartReceiver();
  // Lines longer than the page is wide and more lines than fit on it: the
  // text reaches every edge of the printable area.
  QByteArray lines;
  for (int i = 0; i < 90; ++i) lines += QByteArray(120, 'M') + '\n';
  const QString text = root_ + QStringLiteral("/full.txt");
  ASSERT_TRUE(WriteFile(text, lines));
  const int job = Print(text);
  ASSERT_GT(job, 0) << Log();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Completed(job); }, 60000))
      << JobStates().toStdString() << Log();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Played(".pdf").size() == 1; }, 20000));
  const QString played = played_ + QLatin1Char('/') + Played(".pdf").first();
  // The first page at 72 dpi: one pixel per point.
  const QString picture = root_ + QStringLiteral("/page");
  int code = -1;
  const QString out = RunTool(QStringLiteral("pdftoppm"),
                              {QStringLiteral("-gray"), QStringLiteral("-r"), QStringLiteral("72"),
                               QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                               QStringLiteral("1"), QStringLiteral("-singlefile"), played, picture},
                              &code);
  ASSERT_EQ(code, 0) << out.toStdString();
  const QImage page(picture + QStringLiteral(".pgm"));
  ASSERT_EQ(page.size(), QSize(595, 842));
  // The sure area of an A4 fax page: 196.6 x 281.46 mm, centred.
  const QRect sure(19, 22, 595 - 2 * 19, 842 - 2 * 22);
  int inside = 0;
  QStringList outside;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      if (qGray(page.pixel(x, y)) >= 128) continue;
      if (sure.contains(x, y))
        ++inside;
      else if (outside.size() < 5)
        outside << QStringLiteral("(%1,%2)").arg(x).arg(y);
    }
  }
  EXPECT_GT(inside, 10000);
  EXPECT_TRUE(outside.isEmpty()) << "ink in the margins at " << outside.join(u' ').toStdString();
}

namespace {

// Runs a routine as another user (nobody) in a child; its exit code.
pid_t AsNobody(const std::function<int()> &routine) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(routine());
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(PrivateCups, AnotherUserCannotTakeOrBlockTheReceiversPlace) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The shared folder as the installation leaves it.
  const std::string folder = spool::ReceiverFolder();
  mkdir(folder.c_str(), 01777);
  chmod(folder.c_str(), 01777);
  const std::string uid = std::to_string(getuid());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Another user listens first under every name the user's receiver might
  // take: the plain one and a folder of the user's prefix.
  const pid_t squatter = AsNobody([&] {
    const std::string own = folder + "/" + uid + "-squat";
    mkdir(own.c_str(), 0755);
    for (const std::string &path :
         {folder + "/" + uid + ".sock", own + "/receiver.sock", folder + "/" + uid + "-x"}) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.data(), path.size());
      if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
        return 1;
      chmod(path.c_str(), 0666);
    }
    (void)!write(ready[1], "r", 1);
    pause();
    return 0;
  });
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  const QString pdf = root_ + QStringLiteral("/letter.pdf");
  ASSERT_TRUE(WriteFile(pdf, MiniPdf("Hallo")));
  const int job = Print(pdf);
  ASSERT_GT(job, 0) << Log();
  // The other user's sockets get nothing ...
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return JobStates().contains(QString::fromLatin1(spool::kHoldNoReceiver)); }, 60000))
      << JobStates().toStdString();
  EXPECT_FALSE(Completed(job));
  // ... and the user's receiver starts all the same and prints the job.
  StartReceiver();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Completed(job); }, 60000))
      << JobStates().toStdString() << Log();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Played(".pdf").size() == 1; }, 20000));
  kill(squatter, SIGKILL);
  Wait(squatter);
  close(ready[0]), close(ready[1]);
}

TEST_F(PrivateCups, TheReceiverTakesNoJobFromAnotherUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartReceiver();
  const std::string path = spool::ReceiverSockets(getuid()).at(0);
  const pid_t intruder = AsNobody([&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return 2;
    spool::WriteHead(fd, {{"title", "intruder"}});
    spool::WriteChunk(fd, "%PDF-1.4", 8);
    spool::WriteChunk(fd, nullptr, 0);
    char answer = 0;
    return recv(fd, &answer, 1, 0) == 1 ? 1 : 0;  // 0: closed without an answer
  });
  EXPECT_EQ(Wait(intruder), 0);
  EXPECT_TRUE(QDir(spool_).entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty());
}

TEST_F(PrivateCups, APlayerKilledMidJobLeavesTheJobAndTellsTheUser) {
  SetPlayer("kill -9 $$\n");
  StartReceiver();
  const QString text = root_ + QStringLiteral("/note.txt");
  ASSERT_TRUE(WriteFile(text, "Hallo\n"));
  const int job = Print(text);
  ASSERT_GT(job, 0) << Log();
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return !QDir(spool_).entryList({QStringLiteral("*.failed")}, QDir::Files).isEmpty(); },
      60000))
      << JobStates().toStdString() << Log();
  EXPECT_EQ(QDir(spool_).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 1);
  QFile log(spool_ + QStringLiteral("/messages.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("PLAY_FAILED\tnote.txt\t"));
}

// A damaged PDF can never be converted: the user is told once, with the
// place of the document's copy in the user's own data folder, and the job
// is cancelled rather than left held in the queue.
TEST_F(PrivateCups, ADocumentTheFiltersRejectIsKeptAndTold) {
  AuthenticatedPolicy();
  QDir(KeptFolder()).removeRecursively();
  StartReceiver();
  const QString bad = root_ + QStringLiteral("/broken.pdf");
  const QByteArray damaged = "%PDF-1.4\nthis is no document\n%%EOF\n";
  ASSERT_TRUE(WriteFile(bad, damaged));
  const int job = Print(bad);
  ASSERT_GT(job, 0) << Log();
  const QString copy = KeptFolder() + QStringLiteral("/broken.pdf");
  const QByteArray told = "NOT_CONVERTED_KEPT\tbroken.pdf\t" + copy.toUtf8() + "\n";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return MessagesLog().contains(told); }, 60000))
      << MessagesLog().toStdString() << JobStates().toStdString() << Log();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return JobStateOf(job) == IPP_JSTATE_CANCELED; }, 60000))
      << JobStateOf(job) << JobStates().toStdString() << Log();
  QFile kept(copy);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), damaged);
  EXPECT_TRUE(QDir(spool_).entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty());
  EXPECT_EQ(MessagesLog().count("NOT_CONVERTED"), 1);
}

// Another local user (nobody) makes "Nicht umgewandelt" first, open to
// all, where the machine's shared folders are, and in place of the user's
// own: neither receives a copy (the job then stays held), and the copy kept
// in the user's own folder can be neither listed, renamed nor deleted by
// that user.
TEST_F(PrivateCups, AnotherUsersFolderNeitherReceivesNorLosesAKeptCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's folder is made by root";
  AuthenticatedPolicy();
  const auto asNobody = [](const std::function<int()> &work) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      _exit(work());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // nobody may pass through the test's folders (never list or write them).
  for (QString dir = KeptFolder(); dir.size() > root_.size();) {
    dir = QFileInfo(dir).path();
    QDir().mkpath(dir);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(dir).constData(), &st), 0);
    ASSERT_EQ(chmod(QFile::encodeName(dir).constData(), (st.st_mode & 07777) | 0001), 0);
  }
  const QString shared = root_ + QStringLiteral("/machine/Nicht umgewandelt");
  QDir(shared).removeRecursively();
  QDir(KeptFolder()).removeRecursively();
  QDir().mkpath(root_ + QStringLiteral("/machine"));
  ASSERT_EQ(mkdir(QFile::encodeName(shared).constData(), 0700), 0);
  ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
  ASSERT_EQ(chown(QFile::encodeName(shared).constData(), 65534, 65534), 0);

  StartReceiver();
  const QString bad = root_ + QStringLiteral("/broken.pdf");
  const QByteArray damaged = "%PDF-1.4\nthis is no document\n%%EOF\n";
  ASSERT_TRUE(WriteFile(bad, damaged));
  const int job = Print(bad);
  ASSERT_GT(job, 0) << Log();
  const QString copy = KeptFolder() + QStringLiteral("/broken.pdf");
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return MessagesLog().contains("NOT_CONVERTED_KEPT\tbroken.pdf\t"); }, 60000))
      << MessagesLog().toStdString() << JobStates().toStdString() << Log();
  EXPECT_TRUE(MessagesLog().contains("NOT_CONVERTED_KEPT\tbroken.pdf\t" + copy.toUtf8() + "\n"))
      << MessagesLog().toStdString();
  EXPECT_TRUE(QDir(shared).isEmpty());
  EXPECT_TRUE(testsupport::WaitUntil([&] { return JobStateOf(job) == IPP_JSTATE_CANCELED; }, 60000))
      << JobStates().toStdString();
  // nobody can neither list nor rename nor delete the copy.
  const QByteArray kept = QFile::encodeName(copy), folder = QFile::encodeName(KeptFolder()),
                   away = QFile::encodeName(shared + QStringLiteral("/taken.pdf"));
  EXPECT_EQ(asNobody([&] {
              int refused = 0;
              DIR *d = opendir(folder.constData());
              if (!d) ++refused;
              else closedir(d);
              if (rename(kept.constData(), away.constData()) != 0) ++refused;
              if (unlink(kept.constData()) != 0) ++refused;
              if (rename(folder.constData(), away.constData()) != 0) ++refused;
              return refused;
            }),
            4);
  EXPECT_EQ(testsupport::ReadAll(copy), damaged);

  // The user's own place taken by nobody: no copy goes there; the job
  // stays held and the message says so.
  QDir(KeptFolder()).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(KeptFolder()));
  ASSERT_EQ(chmod(folder.constData(), 01777), 0);
  ASSERT_EQ(chown(folder.constData(), 65534, 65534), 0);
  const int held = Print(bad);
  ASSERT_GT(held, 0) << Log();
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return MessagesLog().contains("NOT_CONVERTED\tbroken.pdf\n"); }, 60000))
      << MessagesLog().toStdString() << JobStates().toStdString() << Log();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return JobStateOf(held) == IPP_JSTATE_HELD; }, 60000))
      << JobStates().toStdString();
  EXPECT_TRUE(QDir(KeptFolder()).isEmpty());
  EXPECT_TRUE(QDir(shared).isEmpty());
  QDir(KeptFolder()).removeRecursively();
  QDir(shared).removeRecursively();
}

TEST_F(PrivateCups, AJobThatCannotBeConvertedIsToldOnceAndNotRetried) {
  AuthenticatedPolicy();
  const QString bad = root_ + QStringLiteral("/broken.pdf");
  ASSERT_TRUE(WriteFile(bad, "%PDF-1.4\nthis is no document\n%%EOF\n"));
  const QString good = root_ + QStringLiteral("/letter.pdf");
  ASSERT_TRUE(WriteFile(good, MiniPdf("Hallo")));
  StartReceiver();
  const int failed = Print(bad);
  ASSERT_GT(failed, 0) << Log();
  const auto told = [&] { return MessagesLog().count("NOT_CONVERTED"); };
  ASSERT_TRUE(testsupport::WaitUntil([&] { return told() == 1; }, 60000))
      << JobStates().toStdString() << Log();
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return JobStateOf(failed) == IPP_JSTATE_CANCELED; }, 60000))
      << JobStates().toStdString();
  // Without a receiver one job waits for it, another the user holds.
  receiver_.terminate();
  ASSERT_TRUE(receiver_.waitForFinished(testsupport::kChildWaitMs));
  const int waiting = Print(good);
  const int kept = Print(good, {QStringLiteral("job-hold-until=indefinite")});
  ASSERT_GT(waiting, 0) << Log();
  ASSERT_GT(kept, 0) << Log();
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return JobStates().contains(QString::fromLatin1(spool::kHoldNoReceiver)); }, 60000))
      << JobStates().toStdString();
  // Started again and again: the waiting job is printed, the user was told
  // of the broken one once, its job stays cancelled and the user's own
  // stays held.
  for (int start = 0; start < 3; ++start) {
    StartReceiver();
    if (start == 0) {
      ASSERT_TRUE(testsupport::WaitUntil([&] { return Completed(waiting); }, 60000))
          << JobStates().toStdString() << Log();
    }
    // past the receiver's second look at held jobs
    testsupport::WaitUntil([] { return false; }, 3000);
    receiver_.terminate();
    ASSERT_TRUE(receiver_.waitForFinished(testsupport::kChildWaitMs));
  }
  EXPECT_EQ(told(), 1);
  EXPECT_EQ(JobStateOf(failed), IPP_JSTATE_CANCELED);
  EXPECT_EQ(JobStateOf(kept), IPP_JSTATE_HELD);
  EXPECT_EQ(JobStateOf(waiting), IPP_JSTATE_COMPLETED);
}
