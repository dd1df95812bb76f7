// The whole road from "lp" to the control side: a private cupsd with our
// queue, the backend, the user's print receiver, the real print player,
// the driver, the control server and the fake control library -- or the
// print-job plug-in itself, which makes the fax TIFF.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <QRegularExpression>

#include "DocCtrlSupport.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/tiff/TIFFImage.h"
#include "platform/spooler/PrintSpool.h"
#include "tests/support/PrivateCups.h"

using namespace drivertest;

namespace {

const QString kBuild = QStringLiteral(MEROWIN_BUILD_DIR);

// A PDF of the given pages, each one line of Helvetica text over what
// paint draws.
std::string PagesPdf(const std::vector<std::string> &lines, const std::string &paint = {}) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const size_t font = 3 + 2 * lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t page = 3 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    const std::string content = paint + "0 g BT /F1 12 Tf 72 700 Td (" + lines[i] + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                      std::to_string(page + 1) + " 0 R /Resources << /Font << /F1 " +
                      std::to_string(font) + " 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(lines.size()) + " >>";
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    const std::string n = std::to_string(o);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A private cupsd with our backend and the fax queue on our PPD.
void StartQueue(const QString &root, testsupport::PrivateCups &cups) {
  std::string why;
  ASSERT_TRUE(cups.Start(root, &why)) << why;
  const QString backend = cups.ServerBin() + QStringLiteral("/backend/merowinfax");
  ASSERT_TRUE(QFile::copy(kBuild + QStringLiteral("/lib/merowin/cups/merowinfax"), backend));
  chmod(backend.toLocal8Bit().constData(), 0755);
  int code = 0;
  const QString out = testsupport::PrivateCups::Run(
      QStringLiteral("lpadmin"),
      {QStringLiteral("-p"), QStringLiteral("Merowin_Fax"), QStringLiteral("-E"),
       QStringLiteral("-v"), QStringLiteral("merowinfax:/"), QStringLiteral("-P"),
       kBuild + QStringLiteral("/lib/merowin/cups/Merowin_Fax.ppd")},
      &code);
  ASSERT_EQ(code, 0) << out.toStdString();
}

// The user's print receiver, accepting once it returns.
void StartReceiver(QProcess &receiver) {
  receiver.setProcessChannelMode(QProcess::ForwardedChannels);
  receiver.start(kBuild + QStringLiteral("/bin/merowin-printreceiver"), {});
  ASSERT_TRUE(receiver.waitForStarted());
  ASSERT_TRUE(testsupport::WaitUntil(
      [] { return QFileInfo::exists(QString::fromStdString(spool::ReceiverSocket(getuid()))); },
      10000));
}

class CupsRoad : public DocCtrlFixture {
 protected:
  void SetUp() override {
    if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
    DocCtrlFixture::SetUp();
    WriteQueue("Merowin_Fax", {{"CtrlDLL", "libfakectrl.so"}, {"Port", "NUL:"}});
    root_ = testsupport::TestRoot();
    ASSERT_NO_FATAL_FAILURE(StartQueue(root_, cups_));
    setenv("FAKECTRL_TAKE", "$FAX", 1);
    ASSERT_NO_FATAL_FAILURE(StartReceiver(receiver_));
  }
  void TearDown() override {
    receiver_.terminate();
    receiver_.waitForFinished(10000);
    cups_.Stop();
    DocCtrlFixture::TearDown();
  }
  bool Ended() {
    for (const std::string &c : Calls())
      if (c.rfind("EndDocW", 0) == 0) return true;
    return false;
  }

  QString root_;
  testsupport::PrivateCups cups_;
  QProcess receiver_;
};

}  // namespace

TEST_F(CupsRoad, ATwoPagePdfReachesTheControlSideWithItsOptions) {
  const QString pdf = root_ + QStringLiteral("/letter.pdf");
  {
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string bytes = PagesPdf({"An $FAX+4930123456$ bitte", "Seite zwei"});
    f.write(bytes.data(), qint64(bytes.size()));
  }
  const QString out = testsupport::PrivateCups::Run(
      QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Merowin_Fax"),
                             QStringLiteral("-o"), QStringLiteral("FaxResolution=Fine"), pdf});
  ASSERT_TRUE(out.contains(QStringLiteral("Merowin_Fax-"))) << out.toStdString();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Ended(); }, 120000))
      << cups_.Log() << ::testing::PrintToString(Calls());
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "StartDocW letter.pdf 0");
  EXPECT_EQ(calls[3], "JobInfoW ok 3 color=1 y=1440");
  std::vector<std::string> rest(calls.begin() + 4, calls.end());
  for (std::string &c : rest)
    if (c.rfind("TextOutW", 0) == 0) c = c.substr(0, c.find(']') + 1);
  const std::vector<std::string> expected = {"StartPageW ok",
                                             "TextOutW ok [An $FAX+4930123456$ bitte]",
                                             "SendPageW ok emf",
                                             "StartPageW ok",
                                             "TextOutW ok [Seite zwei]",
                                             "SendPageW ok emf",
                                             "EndDocW ok 0"};
  EXPECT_EQ(rest, expected);
}

namespace {

QString Tool(const QString &program, const QStringList &args) {
  return testsupport::PrivateCups::Run(program, args);
}

// The driver's folder copied into a prefix of its own (with a blank in its
// name), whose bin/merowin is a stub that records how it was started: the
// plug-in starts the program of its own prefix.
class CupsRoadToPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::PrivateCups::Available() ||
        !testsupport::HaveProgram(QStringLiteral("tiffinfo")))
      GTEST_SKIP() << "no CUPS server programs or no tiffinfo";
    root_ = testsupport::TestRoot();
    prefix_ = root_ + QStringLiteral("/pre fix");
    QDir(prefix_).removeRecursively();
    const QString lib = prefix_ + QStringLiteral("/lib/merowin");
    ASSERT_TRUE(QDir().mkpath(lib));
    ASSERT_TRUE(QDir().mkpath(prefix_ + QStringLiteral("/bin")));
    for (const char *file : {"libmerowinddi.so", "libpagetrap.so", "libprintcatch.so", "jobrelay",
                             "merowin-printplayer", "Fxp.INI"})
      ASSERT_TRUE(QFile::copy(kBuild + QStringLiteral("/lib/merowin/") + QLatin1String(file),
                              lib + QLatin1Char('/') + QLatin1String(file)))
          << file;
    QFile stub(prefix_ + QStringLiteral("/bin/merowin"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write(
        "#!/bin/sh\n"
        "line=$(printf '[%s]' \"$@\")\n"
        "printf '%s\\n' \"$line\" >> \"$(dirname \"$0\")/calls.log\"\n");
    stub.close();
    chmod(QFile::encodeName(stub.fileName()).constData(), 0755);
    // The copies find the prefix's spooler layer, so the driver looks for
    // its control library and server in the prefix.
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(lib));
    qputenv("MEROWIN_PRINT_PLAYER",
            QFile::encodeName(lib + QStringLiteral("/merowin-printplayer")));
    drivertest::WriteQueue("Merowin_Fax", {{"CtrlDLL", "libprintcatch.so"}, {"Port", "NUL:"}});
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetFaxprinterPreview(false);
    jobs_ = QDir::cleanPath(ini.GetAufVerz());
    ASSERT_NO_FATAL_FAILURE(StartQueue(root_, cups_));
    ASSERT_NO_FATAL_FAILURE(StartReceiver(receiver_));
  }
  void TearDown() override {
    receiver_.terminate();
    receiver_.waitForFinished(10000);
    cups_.Stop();
    qunsetenv("LD_LIBRARY_PATH");
    qunsetenv("MEROWIN_PRINT_PLAYER");
  }

  QStringList StubCalls() const {
    QFile f(prefix_ + QStringLiteral("/bin/calls.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QStringList JobFiles() const { return QDir(jobs_).entryList(QDir::Files, QDir::Name); }
  void Reset() {
    QDir(jobs_).removeRecursively();
    QDir().mkpath(jobs_);
    QFile::remove(prefix_ + QStringLiteral("/bin/calls.log"));
  }
  std::string Trail() const {
    QFile log(root_ + QStringLiteral("/home/.local/share/merowin/PrintSpool/messages.log"));
    log.open(QIODevice::ReadOnly);
    return "jobs: " + JobFiles().join(QLatin1Char(' ')).toStdString() +
           "\nreceiver: " + log.readAll().toStdString() + "\ncups: " + cups_.Log();
  }

  QString root_, prefix_, jobs_;
  testsupport::PrivateCups cups_;
  QProcess receiver_;
};

// Each tiffinfo line starting with the key, without the key.
QStringList TiffField(const QString &info, const QString &key) {
  QStringList values;
  for (const QString &line : info.split(QLatin1Char('\n')))
    if (line.trimmed().startsWith(key)) values << line.trimmed().mid(key.size()).trimmed();
  return values;
}

}  // namespace

TEST_F(CupsRoadToPlugin, APrintoutBecomesTheFaxTiffWithItsTokensAndStartsTheProgram) {
  struct Case {
    const char *name;
    QByteArray document;  // written to a file of this name
    QStringList options;
    int pages, tokenPage;
    QString resolution;
    QString compression = QStringLiteral("CCITT Group 4");
  };
  const std::string twoPages = PagesPdf({"Seite eins", "An $FAX+4930123456$ bitte"});
  const QByteArray pdf(twoPages.data(), qsizetype(twoPages.size()));
  // A red square under the text: colour only where the queue's colour
  // choice lets it through.
  const std::string red = PagesPdf({"An $FAX+4930123456$ bitte"}, "1 0 0 rg 72 300 200 200 re f ");
  const QByteArray colour(red.data(), qsizetype(red.size()));
  const Case cases[] = {
      {"letter.pdf", pdf, {}, 2, 2, QStringLiteral("196, 196 pixels/inch")},
      {"letter.pdf",
       pdf,
       {QStringLiteral("FaxResolution=Fine")},
       2,
       2,
       QStringLiteral("196, 392 pixels/inch")},
      {"note.txt",
       "Bitte an $FAX+4930123456$ senden.\n",
       {},
       1,
       1,
       QStringLiteral("196, 196 pixels/inch")},
      {"colour.pdf", colour, {}, 1, 1, QStringLiteral("196, 196 pixels/inch")},
      {"colour.pdf",
       colour,
       {QStringLiteral("ColorModel=RGB")},
       1,
       1,
       QStringLiteral("196, 196 pixels/inch"),
       QStringLiteral("Deflate")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.options.join(QLatin1Char(' ')).toStdString());
    Reset();
    const QString file = root_ + QLatin1Char('/') + QLatin1String(c.name);
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(c.document);
    }
    QStringList args = {QStringLiteral("-d"), QStringLiteral("Merowin_Fax")};
    for (const QString &o : c.options) args << QStringLiteral("-o") << o;
    const QString out = Tool(QStringLiteral("lp"), args << file);
    ASSERT_TRUE(out.contains(QStringLiteral("Merowin_Fax-"))) << out.toStdString();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !StubCalls().isEmpty(); }, 120000)) << Trail();
    const QStringList tiffs = QDir(jobs_).entryList({QStringLiteral("*.tif")}, QDir::Files);
    ASSERT_EQ(tiffs.size(), 1) << Trail();
    const QString id = QFileInfo(tiffs.first()).completeBaseName();
    EXPECT_EQ(StubCalls(), QStringList{QStringLiteral("[AUFTRAG][%1.tif]").arg(id)});

    const QString info =
        Tool(QStringLiteral("tiffinfo"), {jobs_ + QLatin1Char('/') + tiffs.first()});
    EXPECT_EQ(TiffField(info, QStringLiteral("TIFF Directory at offset")).size(), c.pages)
        << info.toStdString();
    QStringList widths;
    for (const QString &w : TiffField(info, QStringLiteral("Image Width:")))
      widths << w.section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(widths, QStringList(c.pages, QStringLiteral("1728"))) << info.toStdString();
    EXPECT_EQ(TiffField(info, QStringLiteral("Compression Scheme:")),
              QStringList(c.pages, c.compression))
        << info.toStdString();
    EXPECT_EQ(TiffField(info, QStringLiteral("Resolution:")), QStringList(c.pages, c.resolution));

    QFile tok(jobs_ + QLatin1Char('/') + id + QStringLiteral(".tok"));
    ASSERT_TRUE(tok.open(QIODevice::ReadOnly)) << Trail();
    // The token file lists the run that holds the token, with its page.
    const QList<QByteArray> fields = tok.readAll().split(',');
    ASSERT_GE(fields.size(), 2);
    EXPECT_TRUE(fields[0].contains("$FAX+4930123456$")) << fields[0].toStdString();
    EXPECT_EQ(fields[1], QByteArray::number(c.tokenPage));

    // The taken run is not drawn: its rectangle (196 dpi units) stays white
    // on its page, while the page's other text is drawn. The coloured
    // cases put a square under it.
    if (c.document.contains(" rg ")) continue;
    ASSERT_GE(fields.size(), 6);
    const int row = fields[2].toInt(), col = fields[3].toInt(), height = fields[4].toInt(),
              width = fields[5].toInt();
    ASSERT_GT(height, 0);
    ASSERT_GT(width, 0);
    TNoltTIFFFile fax;
    fax.LoadFromFile(jobs_ + QLatin1Char('/') + tiffs.first());
    ASSERT_EQ(fax.Count(), c.pages);
    const QImage page =
        fax.GetGraphic(c.tokenPage - 1)->Bitmap().convertToFormat(QImage::Format_Grayscale8);
    const int yScale = page.dotsPerMeterY() > page.dotsPerMeterX() * 3 / 2 ? 2 : 1;
    const QRect box = QRect(col, row * yScale, width, height * yScale).intersected(page.rect());
    ASSERT_FALSE(box.isEmpty());
    int ink = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) ink += qGray(page.pixel(x, y)) < 128;
    EXPECT_EQ(ink, 0) << "token rectangle " << box.x() << "," << box.y() << " " << box.width()
                      << "x" << box.height();
  }
}
