// The CUPS road of the fax printer against a private cupsd: our PPD and
// backend in a queue of their own, the per-user print receiver and a stub
// player in place of the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/spooler/PrintSpool.h"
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
  QByteArray pdf = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  const QByteArray content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
  const QByteArray objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
          "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (int i = 0; i < 5; ++i) {
    offsets << pdf.size();
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (qsizetype o : offsets) pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

class PrivateCups : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *tool : {"cupsd", "lpadmin", "lp", "lpstat", "cupstestppd"})
      if (!testsupport::HaveProgram(QString::fromLatin1(tool)))
        GTEST_SKIP() << tool << " is not installed";
    root_ = testsupport::TestRoot();
    cups_ = root_ + QStringLiteral("/cups");
    socket_ = cups_ + QStringLiteral("/cups.sock");
    played_ = root_ + QStringLiteral("/played");
    // Each test starts with a server, spool and receiver of its own.
    QDir(cups_).removeRecursively();
    QDir(played_).removeRecursively();
    // The CUPS user runs filters and backend: it must reach the spool and
    // the receiver's socket.
    for (const QString &d : {root_, root_ + QStringLiteral("/machine"), cups_, played_}) {
      QDir().mkpath(d);
      chmod(d.toLocal8Bit().constData(), 0755);
    }
    for (QString d = root_; d.size() > 1; d = QFileInfo(d).path())
      chmod(d.toLocal8Bit().constData(), 0755);
    for (const char *sub :
         {"ppd", "spool", "spool/tmp", "cache", "state", "log", "serverbin", "serverbin/backend"})
      QDir().mkpath(cups_ + QLatin1Char('/') + QLatin1String(sub));
    for (const QString &entry :
         QDir(QStringLiteral("/usr/lib/cups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (entry == QLatin1String("backend")) continue;
      QFile::link(QStringLiteral("/usr/lib/cups/") + entry,
                  cups_ + QStringLiteral("/serverbin/") + entry);
    }
    const QString backend = cups_ + QStringLiteral("/serverbin/backend/merowinfax");
    ASSERT_TRUE(QFile::copy(kBackend, backend));
    chmod(backend.toLocal8Bit().constData(), 0755);
    ASSERT_TRUE(WriteFile(cups_ + QStringLiteral("/cupsd.conf"),
                          "Listen " + socket_.toUtf8() +
                              "\nLogLevel debug\nBrowsing Off\nWebInterface No\n"
                              "DefaultPolicy default\n"
                              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                              "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                              "  </Limit>\n</Policy>\n"));
    const QByteArray c = cups_.toUtf8();
    ASSERT_TRUE(WriteFile(cups_ + QStringLiteral("/cups-files.conf"),
                          "ServerRoot " + c + "\nServerBin " + c +
                              "/serverbin\nDataDir /usr/share/cups\n"
                              "DocumentRoot /usr/share/cups/doc-root\nRequestRoot " +
                              c + "/spool\nTempDir " + c + "/spool/tmp\nCacheDir " + c +
                              "/cache\nStateDir " + c + "/state\nAccessLog " + c +
                              "/log/access_log\nErrorLog " + c + "/log/error_log\nPageLog " + c +
                              "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\n"
                              "SetEnv MEROWIN_ROOT " +
                              root_.toUtf8() + "\n"));
    cupsd_.start(QStringLiteral("cupsd"),
                 {QStringLiteral("-f"), QStringLiteral("-c"), cups_ + QStringLiteral("/cupsd.conf"),
                  QStringLiteral("-s"), cups_ + QStringLiteral("/cups-files.conf")});
    ASSERT_TRUE(cupsd_.waitForStarted());
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          return RunTool(QStringLiteral("lpstat"),
                         {QStringLiteral("-h"), socket_, QStringLiteral("-r")})
              .contains(QStringLiteral("scheduler is running"));
        },
        20000))
        << Log();
    qputenv("CUPS_SERVER", socket_.toUtf8());
    int code = 0;
    const QString out =
        RunTool(QStringLiteral("lpadmin"),
                {QStringLiteral("-h"), socket_, QStringLiteral("-p"), QStringLiteral("Merowin_Fax"),
                 QStringLiteral("-E"), QStringLiteral("-v"), QStringLiteral("merowinfax:/"),
                 QStringLiteral("-P"), kPpd, QStringLiteral("-D"), QStringLiteral("Merowin Fax"),
                 QStringLiteral("-o"), QStringLiteral("printer-is-shared=false")},
                &code);
    ASSERT_EQ(code, 0) << out.toStdString();
    const QString player = root_ + QStringLiteral("/player.sh");
    ASSERT_TRUE(WriteFile(player, "#!/bin/sh\ncp \"$1\" \"" + played_.toUtf8() +
                                      "/\" && cp \"${1%.job}.pdf\" \"" + played_.toUtf8() +
                                      "/\"\n"));
    chmod(player.toLocal8Bit().constData(), 0755);
    qputenv("MEROWIN_PRINT_PLAYER", player.toUtf8());
  }

  void TearDown() override {
    if (receiver_.state() != QProcess::NotRunning) {
      receiver_.terminate();
      receiver_.waitForFinished(10000);
    }
    if (cupsd_.state() != QProcess::NotRunning) {
      cupsd_.terminate();
      cupsd_.waitForFinished(10000);
    }
    qunsetenv("CUPS_SERVER");
    qunsetenv("MEROWIN_PRINT_PLAYER");
  }

  std::string Log() const {
    QFile f(cups_ + QStringLiteral("/log/error_log"));
    f.open(QIODevice::ReadOnly);
    return f.readAll().right(4000).toStdString();
  }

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
    ASSERT_TRUE(testsupport::WaitUntil(
        [] { return QFileInfo::exists(QString::fromStdString(spool::ReceiverSocket(getuid()))); },
        10000));
  }
  QStringList Played(const char *suffix) {
    return QDir(played_).entryList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files);
  }
  QByteArray PlayedFile(const QString &name) {
    QFile f(played_ + QLatin1Char('/') + name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }

  QString root_, cups_, socket_, played_;
  QProcess cupsd_, receiver_;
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
      [&] {
        return QDir(root_ + QStringLiteral("/home/.local/share/merowin/PrintSpool"))
            .entryList({QStringLiteral("*.pdf")}, QDir::Files)
            .isEmpty();
      },
      10000));
}
