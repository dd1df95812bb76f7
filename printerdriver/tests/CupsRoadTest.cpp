// The whole road from "lp" to the control side: a private cupsd with our
// queue, the backend, the user's print receiver, the real print player,
// the driver, the control server and the fake control library -- or the
// print-job plug-in itself, which makes the fax TIFF.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRawFont>

#include <QRegularExpression>

#include "DocCtrlSupport.h"
#include "core/PrinterInstall.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/tiff/TIFFImage.h"
#include "platform/spooler/PrintMessages.h"
#include "platform/spooler/PrintSpool.h"
#include "tests/support/PrintDocuments.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestSupport.h"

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
  QList<QByteArray> bodies;
  for (const std::string &o : objects) bodies << QByteArray::fromStdString(o);
  return testsupport::PdfOfObjects(bodies).toStdString();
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
  ASSERT_TRUE(testsupport::WaitUntil([] { return spool::ReceiverAnswers(getuid()); }, 10000));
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
        !testsupport::HaveProgram(QStringLiteral("tiffinfo")) ||
        !testsupport::HaveProgram(QStringLiteral("pdftoppm")))
      GTEST_SKIP() << "no CUPS server programs, tiffinfo or pdftoppm";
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
    // The player, through a script that keeps the PDF it plays: what the
    // CUPS filters made of the document, which the fax is judged against.
    QFile player(prefix_ + QStringLiteral("/bin/keep-and-play"));
    ASSERT_TRUE(player.open(QIODevice::WriteOnly));
    player.write("#!/bin/sh\ncp \"${1%.job}.pdf\" \"$(dirname \"$0\")/played.pdf\"\nexec \"" +
                 QFile::encodeName(lib) + "/merowin-printplayer\" \"$@\"\n");
    player.close();
    chmod(QFile::encodeName(player.fileName()).constData(), 0755);
    qputenv("MEROWIN_PRINT_PLAYER", QFile::encodeName(player.fileName()));
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetFaxprinterPreview(false);
    jobs_ = QDir::cleanPath(ini.GetAufVerz());
    // The program's own installation: backend from the build's prefix into
    // the server's backend folder, queue, printer store and autostart.
    std::string why;
    ASSERT_TRUE(cups_.Start(root_, &why)) << why;
    qputenv("CUPS_SERVERBIN", cups_.ServerBin().toUtf8());
    ASSERT_TRUE(core::InstallPrinter(1)) << core::GetPrinterInstallError().toStdString();
    QFile store(core::PrinterStoreFile(1));
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    ASSERT_TRUE(store.readAll().contains("CtrlDLL=libprintcatch.so\n"));
    ASSERT_NO_FATAL_FAILURE(StartReceiver(receiver_));
  }
  void TearDown() override {
    receiver_.terminate();
    receiver_.waitForFinished(10000);
    cups_.Stop();
    qputenv("CUPS_SERVERBIN", savedServerBin_);
    qputenv("FONTCONFIG_FILE", savedFonts_);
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
    QFile::remove(Played());
  }
  // The PDF the player played last.
  QString Played() const { return prefix_ + QStringLiteral("/bin/played.pdf"); }
  std::string Trail() const {
    QFile log(root_ + QStringLiteral("/home/.local/share/merowin/PrintSpool/messages.log"));
    log.open(QIODevice::ReadOnly);
    return "jobs: " + JobFiles().join(QLatin1Char(' ')).toStdString() +
           "\nreceiver: " + log.readAll().toStdString() + "\ncups: " + cups_.Log();
  }

  // A one-page document printed through the road in standard or fine
  // mode: its fax page.
  void PrintToFax(const QString &file, bool fine, QImage &ours) {
    Reset();
    ASSERT_TRUE(core::SetPrinterDocMode(1, false, fine))
        << core::GetPrinterInstallError().toStdString();
    const QString out =
        Tool(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Merowin_Fax"), file});
    ASSERT_TRUE(out.contains(QStringLiteral("Merowin_Fax-"))) << out.toStdString();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !StubCalls().isEmpty(); }, 120000)) << Trail();
    const QStringList tiffs = QDir(jobs_).entryList({QStringLiteral("*.tif")}, QDir::Files);
    ASSERT_EQ(tiffs.size(), 1) << Trail();
    TNoltTIFFFile fax;
    fax.LoadFromFile(jobs_ + QLatin1Char('/') + tiffs.first());
    ASSERT_EQ(fax.Count(), 1);
    ours = fax.GetGraphic(0)->Bitmap().convertToFormat(QImage::Format_Grayscale8);
  }

  // A one-page document printed through the road in standard or fine
  // mode: the fax page, and the PDF the player played as pdftoppm draws it
  // at the fax's resolution (196 dpi across; down 196, or 392 in fine
  // mode), black and white. pdftoppm's page lies in the middle of the fax
  // line, from column left on.
  struct TDrawnPage {
    QImage ours, theirs;
    int left = 0;
  };
  void PrintOnePage(const QString &file, bool fine, TDrawnPage &page) {
    ASSERT_NO_FATAL_FAILURE(PrintToFax(file, fine, page.ours));
    const QString prefix = root_ + QStringLiteral("/page-theirs");
    ASSERT_EQ(QProcess::execute(
                  QStringLiteral("pdftoppm"),
                  {QStringLiteral("-rx"), QStringLiteral("196"), QStringLiteral("-ry"),
                   fine ? QStringLiteral("392") : QStringLiteral("196"), QStringLiteral("-mono"),
                   QStringLiteral("-singlefile"), Played(), prefix}),
              0);
    page.theirs =
        QImage(prefix + QStringLiteral(".pbm")).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(page.theirs.isNull());
    ASSERT_LE(page.theirs.width(), page.ours.width());
    page.left = (page.ours.width() - page.theirs.width()) / 2;
  }

  // Page p of a PDF as pdftoppm draws it at the fax's resolution, black
  // and white, for a fax page of the given width. pdftoppm's two
  // resolutions hold for the page before its /Rotate and do not turn with
  // it: a turned page in fine mode is drawn at 392 dpi and every second
  // column taken.
  void PdftoppmPage(const QString &pdf, int p, bool fine, int faxWidth, QImage &theirs) {
    for (const bool turned : {false, true}) {
      const QString prefix = root_ + QStringLiteral("/theirs");
      const QStringList resolution =
          turned ? QStringList{QStringLiteral("-r"), QStringLiteral("392"), QStringLiteral("-mono")}
                 : QStringList{QStringLiteral("-rx"), QStringLiteral("196"), QStringLiteral("-ry"),
                               fine ? QStringLiteral("392") : QStringLiteral("196"),
                               QStringLiteral("-mono")};
      ASSERT_EQ(
          QProcess::execute(QStringLiteral("pdftoppm"),
                            resolution + QStringList{QStringLiteral("-f"), QString::number(p),
                                                     QStringLiteral("-l"), QString::number(p),
                                                     QStringLiteral("-singlefile"), pdf, prefix}),
          0);
      theirs = QImage(prefix + QStringLiteral(".pbm")).convertToFormat(QImage::Format_Grayscale8);
      ASSERT_FALSE(theirs.isNull());
      if (turned)
        theirs = theirs.scaled(theirs.width() / 2, theirs.height(), Qt::IgnoreAspectRatio,
                               Qt::FastTransformation);
      if (!fine || theirs.width() <= faxWidth) break;
    }
  }

  // From here to the end of the test the road and pdftoppm have only the
  // given font files, with fontconfig's rules from the given files of its
  // own (names in /usr/share/fontconfig/conf.avail): the receiver starts
  // again, so the player and the plug-in it starts read them.
  void UseFonts(const QStringList &files, const QStringList &rules) {
    const QString folder = root_ + QStringLiteral("/fonts");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/files")));
    QByteArray conf =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n  <dir>" +
        QFile::encodeName(folder) + "/files</dir>\n  <cachedir>" + QFile::encodeName(folder) +
        "/cache</cachedir>\n";
    for (const QString &file : files)
      ASSERT_TRUE(QFile::link(file, folder + QStringLiteral("/files/") + QFileInfo(file).fileName()))
          << file.toStdString();
    for (const QString &rule : rules)
      conf += "  <include>/usr/share/fontconfig/conf.avail/" + rule.toUtf8() + "</include>\n";
    conf += "</fontconfig>\n";
    QFile f(folder + QStringLiteral("/fonts.conf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(conf);
    f.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(f.fileName()));
    receiver_.terminate();
    receiver_.waitForFinished(10000);
    ASSERT_NO_FATAL_FAILURE(StartReceiver(receiver_));
  }

  // The document written under the name in the test's root; its path.
  QString Document(const QString &name, const QByteArray &bytes) {
    const QString file = root_ + QLatin1Char('/') + name;
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return file;
  }
  // A drawing of as many shapes as pdftoppm draws, printed in standard and
  // fine mode: each fax page holds pdftoppm's shapes (defined below).
  void ExpectTheShapesOfPdftoppmInBothModes(const QString &file, size_t shapes, int near,
                                            int margin);

  QString root_, prefix_, jobs_;
  testsupport::PrivateCups cups_;
  QProcess receiver_;
  const QByteArray savedServerBin_ = qgetenv("CUPS_SERVERBIN");
  const QByteArray savedFonts_ = qgetenv("FONTCONFIG_FILE");
};

// Each tiffinfo line starting with the key, without the key.
QStringList TiffField(const QString &info, const QString &key) {
  QStringList values;
  for (const QString &line : info.split(QLatin1Char('\n')))
    if (line.trimmed().startsWith(key)) values << line.trimmed().mid(key.size()).trimmed();
  return values;
}

// A4 at 196 dpi.
constexpr int kA4Width = 1620;

// The fields of a token file's line: the quoted run (commas and all), then
// page, row, column, height, width and the font.
QList<QByteArray> TokenFields(QByteArray line) {
  line = line.trimmed();
  const qsizetype end = line.startsWith('"') ? line.indexOf("\",", 1) : -1;
  if (end < 0) return line.split(',');
  QList<QByteArray> fields = {line.left(end + 1)};
  fields += line.mid(end + 2).split(',');
  return fields;
}

// A page as the share of ink in each 4x4 block (0 white, 255 all black):
// what a reader sees, without the dither patterns and edge pixels that two
// renderers place differently.
constexpr int kInkBlock = 4;
QImage InkBlocks(const QImage &page, const QRect &area) {
  const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
  QImage blocks(area.width() / kInkBlock, area.height() / kInkBlock, QImage::Format_Grayscale8);
  for (int by = 0; by < blocks.height(); ++by)
    for (int bx = 0; bx < blocks.width(); ++bx) {
      int ink = 0;
      for (int y = 0; y < kInkBlock; ++y) {
        const uchar *row = grey.constScanLine(area.top() + by * kInkBlock + y) + area.left();
        for (int x = 0; x < kInkBlock; ++x) ink += row[bx * kInkBlock + x] < 128;
      }
      blocks.scanLine(by)[bx] = uchar(ink * 255 / (kInkBlock * kInkBlock));
    }
  return blocks;
}

struct TInkDifference {
  double mean = 0;     // mean absolute difference of all blocks' ink, 0..255
  double strayed = 0;  // share of the blocks inked in either page whose ink
                       // differs by more than half the block
};

TInkDifference CompareInk(const QImage &a, const QImage &b) {
  TInkDifference d;
  const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
  long sum = 0, inked = 0, strayed = 0;
  for (int y = 0; y < h; ++y) {
    const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      const int diff = std::abs(int(pa[x]) - int(pb[x]));
      sum += diff;
      inked += pa[x] > 0 || pb[x] > 0;
      strayed += diff > 128;
    }
  }
  d.mean = double(sum) / (double(w) * h);
  d.strayed = inked ? double(strayed) / double(inked) : 0.0;
  return d;
}

}  // namespace

TEST_F(CupsRoadToPlugin, APrintoutBecomesTheFaxTiffWithItsTokensAndStartsTheProgram) {
  struct Case {
    const char *name;
    QByteArray document;  // written to a file of this name
    QStringList options;  // on the lp line
    bool colour, fine;    // the queue's defaults, as the printer settings set them
    int pages, tokenPage;
    QString resolution;
    QString compression = QStringLiteral("CCITT Group 4");
    bool judge = false;  // each page compared with pdftoppm's
  };
  const std::string twoPages = PagesPdf({"Seite eins", "An $FAX+4930123456$ bitte"});
  const QByteArray pdf(twoPages.data(), qsizetype(twoPages.size()));
  // A red square under the text: colour only where the queue's colour
  // choice lets it through.
  const std::string red = PagesPdf({"An $FAX+4930123456$ bitte"}, "1 0 0 rg 72 300 200 200 re f ");
  const QByteArray colour(red.data(), qsizetype(red.size()));
  // A letter LibreOffice wrote (faxletter.fodt exported as PDF): text with
  // the token, a table and a photo on the first page, text on the second.
  QFile office(QStringLiteral(MEROWIN_TEST_DATA "/faxletter.pdf"));
  ASSERT_TRUE(office.open(QIODevice::ReadOnly));
  const QByteArray letter = office.readAll();
  const QString standard = QStringLiteral("196, 196 pixels/inch"),
                fine = QStringLiteral("196, 392 pixels/inch");
  const Case cases[] = {
      {"letter.pdf", pdf, {}, false, false, 2, 2, standard},
      {"letter.pdf", pdf, {}, false, true, 2, 2, fine},
      {"note.txt",
       "Bitte an $FAX+4930123456$ senden.\n",
       {QStringLiteral("FaxResolution=Fine")},
       false,
       false,
       1,
       1,
       fine},
      {"colour.pdf", colour, {}, false, false, 1, 1, standard},
      {"colour.pdf", colour, {}, true, false, 1, 1, standard, QStringLiteral("Deflate")},
      {"office.pdf",
       letter,
       {},
       false,
       false,
       2,
       1,
       standard,
       QStringLiteral("CCITT Group 4"),
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.options.join(QLatin1Char(' ')).toStdString() +
                 (c.colour ? " colour" : "") + (c.fine ? " fine" : ""));
    Reset();
    ASSERT_TRUE(core::SetPrinterDocMode(1, c.colour, c.fine))
        << core::GetPrinterInstallError().toStdString();
    const QString file = Document(QLatin1String(c.name), c.document);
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
    const QList<QByteArray> fields = TokenFields(tok.readLine());
    ASSERT_GE(fields.size(), 2);
    EXPECT_TRUE(fields[0].contains("$FAX+4930123456$")) << fields[0].toStdString();
    EXPECT_EQ(fields[1], QByteArray::number(c.tokenPage));

    // The taken run is not drawn: its rectangle (196 dpi units on the A4
    // page, which lies in the middle of the fax line) stays white on its
    // page, while the page's other text is drawn. The coloured cases put a
    // square under it.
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
    // The token file's units are the fax's pixels (196 per 720 device
    // units, in fine mode 392 per inch down the page as the device's).
    const int margin = (page.width() - kA4Width) / 2;
    const QRect box = QRect(margin + col, row, width, height).intersected(page.rect());
    ASSERT_FALSE(box.isEmpty());
    int ink = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) ink += qGray(page.pixel(x, y)) < 128;
    EXPECT_EQ(ink, 0) << "token rectangle " << box.x() << "," << box.y() << " " << box.width()
                      << "x" << box.height();
    if (!c.judge) continue;

    // Each fax page next to pdftoppm's monochrome rendering of the same
    // PDF page at the fax resolution, placed in the middle of the fax line.
    // Both are seen as the ink of 4x4 blocks, so neither dithering nor
    // edge pixels count; the token's run, taken off the fax page, is taken
    // off pdftoppm's page too. Fewer than 0.1% of the blocks inked on
    // either page may differ by more than half their pixels (the letter's
    // bold drawn regular makes 0.3%, its token line left out 0.5%), and the
    // mean difference of all blocks' ink stays below 2 of 255 (a photo a
    // quarter lighter would make about 5).
    for (int p = 1; p <= c.pages; ++p) {
      SCOPED_TRACE(p);
      const QString prefix = root_ + QStringLiteral("/theirs-%1").arg(p);
      ASSERT_EQ(
          QProcess::execute(QStringLiteral("pdftoppm"),
                            {QStringLiteral("-r"), QStringLiteral("196"), QStringLiteral("-mono"),
                             QStringLiteral("-f"), QString::number(p), QStringLiteral("-l"),
                             QString::number(p), QStringLiteral("-singlefile"), file, prefix}),
          0);
      QImage theirs(prefix + QStringLiteral(".pbm"));
      ASSERT_FALSE(theirs.isNull());
      theirs = theirs.convertToFormat(QImage::Format_Grayscale8);
      const QImage ours =
          fax.GetGraphic(p - 1)->Bitmap().convertToFormat(QImage::Format_Grayscale8);
      ASSERT_GE(ours.width(), theirs.width());
      ASSERT_NEAR(ours.height(), theirs.height(), 1);
      const int left = (ours.width() - kA4Width) / 2;
      const QSize common(theirs.width(), std::min(ours.height(), theirs.height()));
      const QImage ourInk = InkBlocks(ours, QRect(QPoint(left, 0), common));
      if (p == c.tokenPage) {
        // The measure sees the run the fax page leaves out...
        EXPECT_GT(CompareInk(ourInk, InkBlocks(theirs, QRect(QPoint(0, 0), common))).strayed,
                  0.002);
        // ...which pdftoppm draws where the token file puts it.
        int drawn = 0;
        const QRect run = QRect(col, row, width, height).intersected(theirs.rect());
        for (int y = run.top(); y <= run.bottom(); ++y)
          for (int x = run.left(); x <= run.right(); ++x) drawn += qGray(theirs.pixel(x, y)) < 128;
        EXPECT_GT(drawn, width * height / 20);
        QPainter blank(&theirs);
        blank.fillRect(QRect(col, row, width, height).adjusted(-2, -2, 2, 2), Qt::white);
      }
      const TInkDifference d = CompareInk(ourInk, InkBlocks(theirs, QRect(QPoint(0, 0), common)));
      if (qEnvironmentVariableIsSet("MEROWIN_JUDGE_KEEP")) {
        ours.save(QStringLiteral("/tmp/road_ours_%1.png").arg(p));
        theirs.save(QStringLiteral("/tmp/road_theirs_%1.png").arg(p));
      }
      EXPECT_LT(d.strayed, 0.001) << "mean " << d.mean;
      EXPECT_LT(d.mean, 2.0) << "strayed " << d.strayed;
      RecordProperty("page" + std::to_string(p) + "_strayed", std::to_string(d.strayed));
      RecordProperty("page" + std::to_string(p) + "_mean", std::to_string(d.mean));
    }
  }
}

namespace {

// A PostScript page in Helvetica whose glyphs are renamed (names no reader
// knows) and reached by the codes 1, 2, 3, ...: ps2pdf makes it a CFF font
// with a custom encoding and, told so, no ToUnicode map. The characters of
// keep keep their names and codes.
QByteArray RenamedGlyphsPs(const QStringList &lines, const QString &keep = {}) {
  QString all;
  for (QChar c : lines.join(QString()))
    if (!keep.contains(c)) all += c;
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  const QString digits[] = {QStringLiteral("zero"),  QStringLiteral("one"),
                            QStringLiteral("two"),   QStringLiteral("three"),
                            QStringLiteral("four"),  QStringLiteral("five"),
                            QStringLiteral("six"),   QStringLiteral("seven"),
                            QStringLiteral("eight"), QStringLiteral("nine")};
  auto standardName = [&](QChar c) {
    if (c.isLetter()) return QString(c);
    if (c.isDigit()) return digits[c.digitValue()];
    if (c == QLatin1Char(',')) return QStringLiteral("comma");
    if (c == QLatin1Char('.')) return QStringLiteral("period");
    if (c == QLatin1Char('$')) return QStringLiteral("dollar");
    return QStringLiteral("space");
  };
  // Letters only: a name with digits would read as a character number.
  auto newName = [](int code) {
    QString name = QStringLiteral("z");
    for (QChar d : QString::number(code)) name += QChar(u'a' + d.digitValue());
    return name;
  };
  auto code = [&](QChar c) { return keep.contains(c) ? int(c.unicode()) : all.indexOf(c) + 1; };
  QString ps = QStringLiteral(
      "%!PS\n/src /Helvetica findfont def\n/cs src /CharStrings get def\n"
      "/newcs 100 dict def\nnewcs /.notdef cs /.notdef get put\n"
      "/enc 256 array def 0 1 255 {enc exch /.notdef put} for\n");
  for (int i = 0; i < all.size(); ++i)
    ps += QStringLiteral("newcs /%1 cs /%2 get put enc %3 /%1 put\n")
              .arg(newName(i + 1), standardName(all[i]))
              .arg(i + 1);
  for (QChar c : keep)
    ps += QStringLiteral("newcs /%1 cs /%1 get put enc %2 /%1 put\n")
              .arg(standardName(c))
              .arg(int(c.unicode()));
  ps += QStringLiteral(
      "/Renamed src dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall\n"
      "/CharStrings newcs def /Encoding enc def currentdict end definefont pop\n");
  int y = 700;
  for (const QString &line : lines) {
    QString hex;
    for (QChar c : line) hex += QStringLiteral("%1").arg(code(c), 2, 16, QLatin1Char('0'));
    ps += QStringLiteral("/Renamed findfont 16 scalefont setfont 72 %1 moveto <%2> show\n")
              .arg(y)
              .arg(hex);
    y -= 40;
  }
  return (ps + QStringLiteral("showpage\n")).toLatin1();
}

// An outside tool run in a folder; its output in the failure message.
void Make(const QString &folder, const QString &program, const QStringList &args) {
  QProcess p;
  p.setWorkingDirectory(folder);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  ASSERT_TRUE(p.waitForFinished(120000)) << program.toStdString();
  ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAll().toStdString();
}

// The box of the inked blocks (empty when there are none).
QRect InkBox(const QImage &blocks) {
  QRect box;
  for (int y = 0; y < blocks.height(); ++y) {
    const uchar *row = blocks.constScanLine(y);
    for (int x = 0; x < blocks.width(); ++x)
      if (row[x] > 64) box |= QRect(x, y, 1, 1);
  }
  return box;
}

double InkSum(const QImage &blocks) {
  double sum = 0;
  for (int y = 0; y < blocks.height(); ++y)
    for (int x = 0; x < blocks.width(); ++x) sum += blocks.constScanLine(y)[x];
  return sum;
}

int InkIn(const QImage &page, const QRect &area) {
  int ink = 0;
  const QRect r = area.intersected(page.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ink += qGray(page.pixel(x, y)) < 128;
  return ink;
}

}  // namespace

// Every letter of a printout reaches the fax, in the document's own face,
// whichever way the driver draws it: LibreOffice's TrueType subsets (their
// only cmap a Macintosh table), upright and turned (a landscape page style,
// "-o landscape", a page turned by /Rotate), the output of the CUPS text
// filter and of Ghostscript's text printer (Courier embedded, which the
// system has under another face), groff's embedded Type 1 fonts (and its
// standard fonts, left to the system's faces) and a CFF font with renamed
// glyphs and no ToUnicode map; in standard mode and in fine mode, which
// draws all text as outlines. Each row goes once through the road; each
// fax page is judged against pdftoppm's rendering of the PDF the player
// played, at the fax's resolution: as the ink of 4x4 blocks (missing text
// strays), the page's total ink (another face inks 18% to 51% more or
// less) and the box of the ink. Tokens are taken off the fax where the
// token file says; pdftoppm draws them there.
TEST_F(CupsRoadToPlugin, EveryLetterReachesTheFaxInTheDocumentsOwnFace) {
  for (const char *tool : {"soffice", "groff", "gs", "ps2pdf", "qpdf"})
    if (!testsupport::HaveProgram(QLatin1String(tool))) GTEST_SKIP() << "no " << tool;
  const QString made = root_ + QStringLiteral("/made");
  QDir(made).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(made));
  const QString letter = QStringLiteral(MEROWIN_TEST_DATA "/faxletter.pdf");
  // The letter with a landscape page style, as LibreOffice exports it.
  {
    QFile fodt(QStringLiteral(MEROWIN_TEST_DATA "/faxletter.fodt"));
    ASSERT_TRUE(fodt.open(QIODevice::ReadOnly));
    QByteArray xml = fodt.readAll();
    const QByteArray portrait = R"(fo:page-width="21cm" fo:page-height="29.7cm")";
    ASSERT_TRUE(xml.contains(portrait));
    xml.replace(
        portrait,
        R"(fo:page-width="29.7cm" fo:page-height="21cm" style:print-orientation="landscape")");
    QFile wide(made + QStringLiteral("/wide.fodt"));
    ASSERT_TRUE(wide.open(QIODevice::WriteOnly));
    wide.write(xml);
  }
  ASSERT_NO_FATAL_FAILURE(
      Make(made, QStringLiteral("soffice"),
           {QStringLiteral("-env:UserInstallation=file://") + made + QStringLiteral("/profile"),
            QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
            QStringLiteral("wide.fodt")}));
  {
    QFile note(made + QStringLiteral("/note.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(
        "Sehr geehrte Damen und Herren,\n\n"
        "die Lieferung vom 12. Mai ist vollständig eingetroffen.\n"
        "The quick brown fox jumps over the lazy dog: 0123456789.\n"
        "Mit freundlichen Grüßen\n");
  }
  {
    QFile ms(made + QStringLiteral("/groff.ms"));
    ASSERT_TRUE(ms.open(QIODevice::WriteOnly));
    ms.write(
        ".TL\nA letter set by groff\n.PP\nDear reader, this page is set in Times, in "
        "\\fBbold\\fP and in \\fIitalic\\fP type, with the fonts embedded.\n.PP\n"
        "The quick brown fox jumps over the lazy dog. 0123456789.\n");
  }
  // groff's PDF with its Type 1 fonts embedded, and with the standard
  // fonts left to the reader (the system's faces for Times).
  for (const bool embed : {true, false}) {
    QProcess groff;
    groff.setWorkingDirectory(made);
    groff.setStandardOutputFile(
        made + (embed ? QStringLiteral("/groff.pdf") : QStringLiteral("/groff-plain.pdf")));
    QStringList args = {QStringLiteral("-ms"), QStringLiteral("-Tpdf"), QStringLiteral("groff.ms")};
    if (embed) args.insert(2, QStringLiteral("-P-e"));
    groff.start(QStringLiteral("groff"), args);
    ASSERT_TRUE(groff.waitForFinished(60000));
    ASSERT_EQ(groff.exitCode(), 0) << groff.readAllStandardError().toStdString();
  }
  {
    QFile ps(made + QStringLiteral("/renamed.ps"));
    ASSERT_TRUE(ps.open(QIODevice::WriteOnly));
    ps.write(RenamedGlyphsPs({QStringLiteral("Renamed glyphs without a map, in the CFF font."),
                              QStringLiteral("Drawn from the embedded font 0123456789.")}));
  }
  ASSERT_NO_FATAL_FAILURE(Make(made, QStringLiteral("ps2pdf"),
                               {QStringLiteral("-dWantsToUnicode=false"),
                                QStringLiteral("renamed.ps"), QStringLiteral("renamed.pdf")}));
  // The same text through Ghostscript's text printer: Courier embedded as
  // a CFF subset, which the system has under another face.
  ASSERT_NO_FATAL_FAILURE(
      Make(made, QStringLiteral("gs"),
           {QStringLiteral("-q"), QStringLiteral("-dSAFER"),
            QStringLiteral("--permit-file-read=") + made + QLatin1Char('/'),
            QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-o"), QStringLiteral("gslp.pdf"),
            QStringLiteral("--"), QStringLiteral("gslp.ps"), made + QStringLiteral("/note.txt")}));
  ASSERT_NO_FATAL_FAILURE(
      Make(made, QStringLiteral("qpdf"),
           {letter, QStringLiteral("--rotate=+90:1"), QStringLiteral("turned.pdf")}));

  struct Row {
    const char *name;
    QString file;
    QStringList options;
    int pages;
  };
  const Row rows[] = {
      {"LibreOffice letter", letter, {}, 2},
      {"LibreOffice letter, landscape page style", made + QStringLiteral("/wide.pdf"), {}, 2},
      {"LibreOffice letter, -o landscape", letter, {QStringLiteral("landscape")}, 2},
      {"text file", made + QStringLiteral("/note.txt"), {}, 1},
      {"text file through Ghostscript", made + QStringLiteral("/gslp.pdf"), {}, 1},
      {"groff, embedded Type 1", made + QStringLiteral("/groff.pdf"), {}, 1},
      {"groff, standard fonts not embedded", made + QStringLiteral("/groff-plain.pdf"), {}, 1},
      {"CFF, renamed glyphs, no ToUnicode", made + QStringLiteral("/renamed.pdf"), {}, 1},
      {"page turned by /Rotate", made + QStringLiteral("/turned.pdf"), {}, 2},
  };
  for (const Row &row : rows)
    for (const bool fine : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (fine ? ", fine" : ", standard"));
      Reset();
      ASSERT_TRUE(core::SetPrinterDocMode(1, false, fine))
          << core::GetPrinterInstallError().toStdString();
      QStringList args = {QStringLiteral("-d"), QStringLiteral("Merowin_Fax")};
      for (const QString &o : row.options) args << QStringLiteral("-o") << o;
      const QString out = Tool(QStringLiteral("lp"), args << row.file);
      ASSERT_TRUE(out.contains(QStringLiteral("Merowin_Fax-"))) << out.toStdString();
      ASSERT_TRUE(testsupport::WaitUntil([&] { return !StubCalls().isEmpty(); }, 120000))
          << Trail();
      const QStringList tiffs = QDir(jobs_).entryList({QStringLiteral("*.tif")}, QDir::Files);
      ASSERT_EQ(tiffs.size(), 1) << Trail();
      const QString id = QFileInfo(tiffs.first()).completeBaseName();
      TNoltTIFFFile fax;
      fax.LoadFromFile(jobs_ + QLatin1Char('/') + tiffs.first());
      ASSERT_EQ(fax.Count(), row.pages);
      ASSERT_TRUE(QFileInfo::exists(Played()));

      // The tokens, page by page, as rectangles on the fax page.
      std::vector<std::pair<int, QRect>> tokens;
      QFile tok(jobs_ + QLatin1Char('/') + id + QStringLiteral(".tok"));
      if (tok.open(QIODevice::ReadOnly))
        while (!tok.atEnd()) {
          const QList<QByteArray> f = TokenFields(tok.readLine());
          ASSERT_GE(f.size(), 6);
          EXPECT_GT(f[4].toInt(), 0) << f[0].toStdString();
          EXPECT_GT(f[5].toInt(), 0) << f[0].toStdString();
          tokens.push_back(
              {f[1].toInt(), QRect(f[3].toInt(), f[2].toInt(), f[5].toInt(), f[4].toInt())});
        }

      for (int p = 1; p <= row.pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        const QImage ours =
            fax.GetGraphic(p - 1)->Bitmap().convertToFormat(QImage::Format_Grayscale8);
        QImage theirs;
        ASSERT_NO_FATAL_FAILURE(PdftoppmPage(Played(), p, fine, ours.width(), theirs));
        EXPECT_LE(theirs.width(), ours.width());
        EXPECT_NEAR(theirs.height(), ours.height(), 2);
        // pdftoppm's page in the middle of the fax line.
        const int left = (ours.width() - theirs.width()) / 2;
        QImage placed(ours.size(), QImage::Format_Grayscale8);
        placed.fill(255);
        {
          QPainter paint(&placed);
          paint.drawImage(left, 0, theirs);
        }
        // The token runs are taken off the fax; pdftoppm draws them inside
        // the token's rectangle (in the fax's pixels: the token file gives
        // the driver's units at 196 per 720).
        const int yScale = fine ? 2 : 1;
        for (const auto &[page, r] : tokens) {
          if (page != p) continue;
          const QRect box = r.translated(left, 0);
          EXPECT_GT(InkIn(placed, box), box.width() * box.height() / 20)
              << "token " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
          EXPECT_EQ(InkIn(ours, box), 0);
          QPainter blank(&placed);
          blank.fillRect(box.adjusted(-2, -2 * yScale, 2, 2 * yScale), Qt::white);
        }
        const QRect all(QPoint(0, 0),
                        QSize(ours.width(), std::min(ours.height(), placed.height())));
        const QImage ourInk = InkBlocks(ours, all), theirInk = InkBlocks(placed, all);
        const TInkDifference d = CompareInk(ourInk, theirInk);
        const double ratio = InkSum(ourInk) / std::max(1.0, InkSum(theirInk));
        const QRect ourBox = InkBox(ourInk), theirBox = InkBox(theirInk);
        if (qEnvironmentVariableIsSet("MEROWIN_JUDGE_KEEP")) {
          const QString tag = QStringLiteral("/tmp/letters_%1_%2_%3")
                                  .arg(&row - rows)
                                  .arg(fine ? QStringLiteral("fine") : QStringLiteral("std"))
                                  .arg(p);
          QFile::remove(tag + QStringLiteral(".pdf"));
          QFile::copy(Played(), tag + QStringLiteral(".pdf"));
          QFile::copy(tok.fileName(), tag + QStringLiteral(".tok"));
          ours.save(tag + QStringLiteral("_ours.png"));
          placed.save(tag + QStringLiteral("_theirs.png"));
        }
        RecordProperty(
            std::string(row.name) + (fine ? " fine p" : " standard p") + std::to_string(p),
            "strayed " + std::to_string(d.strayed) + " mean " + std::to_string(d.mean) + " ink " +
                std::to_string(ratio));
        ASSERT_GT(InkSum(theirInk), 0);
        EXPECT_LT(d.strayed, 0.01) << "mean " << d.mean << " ink " << ratio;
        EXPECT_LT(d.mean, 3.0) << "strayed " << d.strayed;
        EXPECT_NEAR(ratio, 1.0, 0.1) << "strayed " << d.strayed;
        // Blocks of 4 pixels: the ink ends within two blocks of pdftoppm's.
        EXPECT_NEAR(ourBox.left(), theirBox.left(), 2);
        EXPECT_NEAR(ourBox.right(), theirBox.right(), 2);
        EXPECT_NEAR(ourBox.top(), theirBox.top(), 2 * yScale);
        EXPECT_NEAR(ourBox.bottom(), theirBox.bottom(), 2 * yScale);
      }
    }
}

// A string whose glyph names the reader does not know (and which has no
// ToUnicode map) comes with control characters for them: those are no
// text. The driver is offered the string's real characters only, a space
// for each of the others, and a string without any real character is not
// offered at all.
TEST_F(CupsRoad, OnlyRealCharactersAreOfferedAsText) {
  if (!testsupport::HaveProgram(QStringLiteral("ps2pdf"))) GTEST_SKIP() << "no ps2pdf";
  {
    QFile ps(root_ + QStringLiteral("/renamed.ps"));
    ASSERT_TRUE(ps.open(QIODevice::WriteOnly));
    ps.write(RenamedGlyphsPs({QStringLiteral("$FAX Hallo"), QStringLiteral("Hallo")},
                             QStringLiteral("$FAX ")));
  }
  QProcess gs;
  gs.setWorkingDirectory(root_);
  gs.start(QStringLiteral("ps2pdf"), {QStringLiteral("-dWantsToUnicode=false"),
                                      QStringLiteral("renamed.ps"), QStringLiteral("renamed.pdf")});
  ASSERT_TRUE(gs.waitForFinished(60000));
  ASSERT_EQ(gs.exitCode(), 0) << gs.readAllStandardError().toStdString();
  const QString out = testsupport::PrivateCups::Run(
      QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Merowin_Fax"),
                             root_ + QStringLiteral("/renamed.pdf")});
  ASSERT_TRUE(out.contains(QStringLiteral("Merowin_Fax-"))) << out.toStdString();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Ended(); }, 120000))
      << cups_.Log() << ::testing::PrintToString(Calls());
  std::vector<std::string> texts;
  for (const std::string &c : Calls())
    if (c.rfind("TextOutW", 0) == 0) texts.push_back(c.substr(0, c.find(']') + 1));
  EXPECT_EQ(texts, std::vector<std::string>{"TextOutW ok [$FAX      ]"});
}

namespace {

// The ink runs along a line of pixels, in order, each as the indexes of
// its first and last pixel.
std::vector<std::pair<int, int>> InkSpans(const QImage &page, QPoint from, QPoint step, int count) {
  std::vector<std::pair<int, int>> spans;
  int first = -1;
  for (int i = 0; i < count; ++i, from += step) {
    const bool ink = page.rect().contains(from) && qGray(page.pixel(from)) < 128;
    if (ink && first < 0) first = i;
    if ((!ink || i + 1 == count) && first >= 0) {
      spans.push_back({first, ink ? i : i - 1});
      first = -1;
    }
  }
  return spans;
}

// The lengths of the ink runs along a line of pixels, in order.
std::vector<int> InkRuns(const QImage &page, QPoint from, QPoint step, int count) {
  std::vector<int> runs;
  for (const auto &[first, last] : InkSpans(page, from, step, count))
    runs.push_back(last - first + 1);
  return runs;
}

}  // namespace

// Stroked lines are as thick on the fax as the page draws them, across and
// down: rules of 0.5 to 4 points, drawn across the page and down it, in
// standard mode and in fine mode (twice the rows down the page), are as many
// fax rows and columns thick as pdftoppm draws them at the fax's resolution,
// to a pixel.
TEST_F(CupsRoadToPlugin, StrokedLinesAreAsThickAcrossAsDown) {
  const char *widths[] = {"0.5", "1", "2", "3", "4"};
  std::string paint = "0 G ";
  for (int i = 0; i < 5; ++i) {
    const std::string across = std::to_string(780 - 40 * i), down = std::to_string(100 + 40 * i);
    paint += std::string(widths[i]) + " w 200 " + across + " m 400 " + across + " l S ";
    paint += std::string(widths[i]) + " w " + down + " 100 m " + down + " 500 l S ";
  }
  const QString file =
      Document(QStringLiteral("lines.pdf"), QByteArray::fromStdString(PagesPdf({"Linien"}, paint)));
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
    const QImage &ours = page.ours, &theirs = page.theirs;
    const int left = page.left;
    // The rules across the page, seen down the column through their middle
    // (300 points from the left), and the rules down the page, seen across
    // the row through theirs (300 points from the bottom), as pdftoppm puts
    // them; a few columns and rows beside them as well.
    const int column = theirs.width() * 300 / 595, row = theirs.height() * (842 - 300) / 842;
    for (const int beside : {-6, 0, 6}) {
      SCOPED_TRACE(beside);
      const std::vector<int> theirAcross =
          InkRuns(theirs, QPoint(column + beside, 0), QPoint(0, 1), theirs.height());
      const std::vector<int> ourAcross =
          InkRuns(ours, QPoint(left + column + beside, 0), QPoint(0, 1), ours.height());
      const std::vector<int> theirDown =
          InkRuns(theirs, QPoint(0, row + beside), QPoint(1, 0), theirs.width());
      const std::vector<int> ourDown =
          InkRuns(ours, QPoint(left, row + beside), QPoint(1, 0), theirs.width());
      ASSERT_EQ(theirAcross.size(), 5u) << ::testing::PrintToString(theirAcross);
      ASSERT_EQ(theirDown.size(), 5u) << ::testing::PrintToString(theirDown);
      ASSERT_EQ(ourAcross.size(), 5u) << ::testing::PrintToString(ourAcross);
      ASSERT_EQ(ourDown.size(), 5u) << ::testing::PrintToString(ourDown);
      for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(widths[i]);
        EXPECT_NEAR(ourAcross[i], theirAcross[i], 1) << "rows of the rule across";
        EXPECT_NEAR(ourDown[i], theirDown[i], 1) << "columns of the rule down";
      }
    }
  }
}

// A page of lines printed through the road and drawn by pdftoppm; each
// probe is a row or a column of the page (in points, from x0/y0 to x1/y1)
// whose runs of ink, first and last pixel each, must lie within ends fax
// pixels of pdftoppm's, their middles within middle. Where a probe crosses
// slanted edges (the arms of a V, or the corner where they meet),
// pdftoppm's black and white drawing inks every pixel an edge touches, a
// pixel more on each side: there the ends lie within two pixels. A line
// that goes through poppler's own rendering comes from a picture of a
// third of the device's resolution, which thins a sharp corner's point by
// up to two of its pixels (four fax rows in fine mode).
struct TLineProbe {
  const char *what;
  double x0, y0, x1, y1;
  int ends = 1;
  double middle = 1;
};

// Lines end where their caps end them, open paths stay open, corners are
// mitered within the miter limit, rounded or bevelled as the page asks, and
// dashes are dashes, in standard mode and in fine mode (twice the rows down
// the page); so are lines that go through poppler's own rendering (a blend
// mode, a pattern).
TEST_F(CupsRoadToPlugin, LinesKeepTheirCapsJoinsMiterLimitsAndDashes) {
  const std::string paint =
      "0 G "
      // Rules: butt ends at 1 and 6 points, round and square ends.
      "q 1 w 100 790 m 300 790 l S Q "
      "q 6 w 100 770 m 300 770 l S Q "
      "q 6 w 1 J 100 745 m 300 745 l S Q "
      "q 6 w 2 J 100 720 m 300 720 l S Q "
      // Open right-angled Vs of 8 points: miter (limit 10), round, bevel,
      // miter beyond a limit of 1.2; a sharp V of 4 points beyond the
      // limit of 10.
      "q 8 w 100 560 m 140 600 l 180 560 l S Q "
      "q 8 w 1 j 200 560 m 240 600 l 280 560 l S Q "
      "q 8 w 2 j 300 560 m 340 600 l 380 560 l S Q "
      "q 8 w 1.2 M 400 560 m 440 600 l 480 560 l S Q "
      "q 4 w 510 560 m 520 680 l 530 560 l S Q "
      // Dashes: butt ends; round ends and a phase.
      "q 2 w [12 6] 0 d 100 480 m 274 480 l S Q "
      "q 3 w 1 J [12 6] 3 d 100 450 m 274 450 l S Q "
      // Drawn through poppler's rendering: a blend mode, a pattern (Vs whose
      // miter is 5.1 times the width).
      "q /M gs 6 w 1 J 100 380 m 300 380 l S Q "
      "q /M gs 6 w 100 200 m 120 300 l 140 200 l S Q "
      "q /Pattern CS /P SCN 6 w 400 200 m 420 300 l 440 200 l S Q "
      "q /Pattern CS /P SCN 6 w 2 J 100 330 m 300 330 l S Q ";
  const TLineProbe probes[] = {
      {"1 point rule, butt ends", 50, 790, 350, 790},
      {"6 point rule, butt ends", 50, 770, 350, 770},
      {"round ends", 50, 745, 350, 745},
      {"square ends", 50, 720, 350, 720},
      // Corners down to just above the inside of the V.
      {"mitered corner", 140, 630, 140, 597},
      {"mitered V, open ends", 85, 563, 195, 563, 2},
      {"mitered V, arms", 85, 580, 195, 580, 2},
      {"round corner", 240, 630, 240, 597},
      {"round V, open ends", 185, 563, 295, 563, 2},
      {"bevelled corner", 340, 630, 340, 597},
      {"bevelled V, open ends", 285, 563, 395, 563, 2},
      {"corner beyond the miter limit 1.2", 440, 630, 440, 597},
      {"sharp corner beyond the miter limit 10", 520, 720, 520, 670},
      {"sharp V, open ends", 495, 565, 545, 565, 2},
      {"dashes", 50, 480, 350, 480},
      {"round dashes with a phase", 50, 450, 350, 450},
      {"rule in a blend mode", 50, 380, 350, 380},
      {"V in a blend mode, corner", 120, 340, 120, 295, 4, 2},
      {"V in a blend mode, open ends", 80, 205, 160, 205, 2},
      {"V in a pattern, corner", 420, 340, 420, 295, 4, 2},
      {"V in a pattern, open ends", 380, 205, 460, 205, 2},
      {"rule in a pattern", 50, 330, 350, 330},
  };
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources "
      "<< /ExtGState << /M << /BM /Multiply >> >> /Pattern << /P 5 0 R >> >> >>",
      "<< /Length " + QByteArray::number(qsizetype(paint.size())) + " >>\nstream\n" +
          QByteArray::fromStdString(paint) + "\nendstream",
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 595 0] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >> >> >>"};
  const QString file = Document(QStringLiteral("corners.pdf"), testsupport::PdfOfObjects(objects));
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
    const double kx = page.theirs.width() / 595.0, ky = page.theirs.height() / 842.0;
    for (const TLineProbe &probe : probes) {
      SCOPED_TRACE(probe.what);
      const QPoint from(int(std::lround(probe.x0 * kx)), int(std::lround((842 - probe.y0) * ky)));
      const QPoint to(int(std::lround(probe.x1 * kx)), int(std::lround((842 - probe.y1) * ky)));
      const QPoint step(to.x() > from.x(), to.y() > from.y());
      const int count = std::max(to.x() - from.x(), to.y() - from.y()) + 1;
      const std::vector<std::pair<int, int>> theirs = InkSpans(page.theirs, from, step, count);
      const std::vector<std::pair<int, int>> ours =
          InkSpans(page.ours, from + QPoint(page.left, 0), step, count);
      ASSERT_FALSE(theirs.empty());
      EXPECT_EQ(ours.size(), theirs.size()) << "ours " << ::testing::PrintToString(ours)
                                            << " pdftoppm's " << ::testing::PrintToString(theirs);
      if (ours.size() != theirs.size()) continue;
      for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i].first, theirs[i].first, probe.ends) << "run " << i << " begins";
        EXPECT_NEAR(ours[i].second, theirs[i].second, probe.ends) << "run " << i << " ends";
        EXPECT_NEAR((ours[i].first + ours[i].second) / 2.0,
                    (theirs[i].first + theirs[i].second) / 2.0, probe.middle)
            << "run " << i << " lies";
      }
    }
  }
}

namespace {

// A PDF of one page of the given size holding only content.
QByteArray DrawingPdf(const QByteArray &content, int width = 595, int height = 842) {
  return testsupport::PdfOfObjects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(width) + " " +
           QByteArray::number(height) + "] /Contents 4 0 R >>",
       "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
           "\nendstream"});
}

// The boxes of the shapes of ink on a page (pixels joined at sides or
// corners).
std::vector<QRect> InkShapes(const QImage &page) {
  const int w = page.width(), h = page.height();
  std::vector<char> seen(size_t(w) * size_t(h), 0);
  auto ink = [&](int x, int y) { return page.constScanLine(y)[x] < 128; };
  std::vector<QRect> shapes;
  std::vector<QPoint> todo;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (seen[size_t(y) * size_t(w) + size_t(x)] || !ink(x, y)) continue;
      QRect box(x, y, 1, 1);
      todo.assign(1, QPoint(x, y));
      seen[size_t(y) * size_t(w) + size_t(x)] = 1;
      while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        box |= QRect(p, QSize(1, 1));
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = p.x() + dx, ny = p.y() + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            char &mark = seen[size_t(ny) * size_t(w) + size_t(nx)];
            if (mark || !ink(nx, ny)) continue;
            mark = 1;
            todo.push_back(QPoint(nx, ny));
          }
      }
      shapes.push_back(box);
    }
  return shapes;
}

// Each shape pdftoppm draws is on the fax where pdftoppm puts it: the box
// of our ink within margin pixels around its box lies within near pixels of
// it on every side; and we draw nothing away from its shapes.
void ExpectTheShapesOfPdftoppm(const QImage &ours, const QImage &theirs, int left, int near,
                               int margin) {
  const std::vector<QRect> shapes = InkShapes(theirs);
  ASSERT_FALSE(shapes.empty());
  QImage away = ours.copy();
  for (const QRect &shape : shapes) {
    const QRect around = shape.adjusted(-margin, -margin, margin, margin).translated(left, 0);
    QRect box;
    for (int y = std::max(0, around.top()); y <= std::min(ours.height() - 1, around.bottom()); ++y)
      for (int x = std::max(0, around.left()); x <= std::min(ours.width() - 1, around.right());
           ++x) {
        if (ours.constScanLine(y)[x] < 128) box |= QRect(x - left, y, 1, 1);
        away.scanLine(y)[x] = 255;
      }
    const std::string where = "pdftoppm's shape at " + std::to_string(shape.left()) + "," +
                              std::to_string(shape.top()) + " " + std::to_string(shape.width()) +
                              "x" + std::to_string(shape.height());
    ASSERT_FALSE(box.isEmpty()) << where << ": no ink of ours";
    EXPECT_NEAR(box.left(), shape.left(), near) << where << ", ours from " << box.left();
    EXPECT_NEAR(box.right(), shape.right(), near) << where << ", ours to " << box.right();
    EXPECT_NEAR(box.top(), shape.top(), near) << where << ", ours from row " << box.top();
    EXPECT_NEAR(box.bottom(), shape.bottom(), near) << where << ", ours to row " << box.bottom();
  }
  for (const QRect &stray : InkShapes(away))
    ADD_FAILURE() << "ink of ours where pdftoppm has none: " << stray.x() - left << "," << stray.y()
                  << " " << stray.width() << "x" << stray.height();
}

void CupsRoadToPlugin::ExpectTheShapesOfPdftoppmInBothModes(const QString &file, size_t shapes,
                                                            int near, int margin) {
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
    EXPECT_EQ(InkShapes(page.theirs).size(), shapes);
    ExpectTheShapesOfPdftoppm(page.ours, page.theirs, page.left, near, margin);
  }
}

}  // namespace

// Dashes finer than the fax can show come out as pdftoppm draws them: a
// pattern repeating within a pixel of the fax as a line (2 point rules
// dashed [0.05 0.05] and [0.01 0.01], across the page and down it),
// dashes shorter than a pixel with wide gaps as dots a pixel long. The
// same rule as [5 5] in a drawing scaled 1:100 is the rule [0.05 0.05]
// (pdftoppm draws this one as a dot; ghostscript as the line). A page of a
// hundred such rules is a page of a hundred lines.
TEST_F(CupsRoadToPlugin, DashesFinerThanTheFaxAreDrawnAsPdftoppmDrawsThem) {
  QByteArray paint = "0 G 2 w ";
  const char *patterns[] = {"[0.05 0.05] 0 d", "[0.01 0.01] 0 d", "[0.01 3] 0 d"};
  for (int i = 0; i < 3; ++i) {
    paint += "q " + QByteArray(patterns[i]) + " 100 " + QByteArray::number(800 - 20 * i) +
             " m 500 " + QByteArray::number(800 - 20 * i) + " l S Q ";
    paint += "q " + QByteArray(patterns[i]) + " " + QByteArray::number(100 + 20 * i) + " 100 m " +
             QByteArray::number(100 + 20 * i) + " 500 l S Q ";
  }
  paint += "q 0.01 0 0 0.01 100 740 cm 200 w [5 5] 0 d 0 0 m 40000 0 l S Q ";
  paint += "q 0.01 0 0 0.01 160 100 cm 200 w [5 5] 0 d 0 0 m 0 40000 l S Q ";
  // The rest of the hundred.
  for (int i = 0; i < 92; ++i)
    paint += "q [0.05 0.05] 0 d 200 " + QByteArray::number(700 - 6 * i) + " m 500 " +
             QByteArray::number(700 - 6 * i) + " l S Q ";
  const QString file = Document(QStringLiteral("fine-dashes.pdf"), DrawingPdf(paint));
  // Rules across at these heights and down at these places (points), seen
  // along their middles from 50 points before their start, each against
  // pdftoppm's drawing of the rule at the second place.
  const std::tuple<const char *, double, double> across[] = {
      {"[0.05 0.05] across", 800, 800},
      {"[0.01 0.01] across", 780, 780},
      {"[0.01 3] across", 760, 760},
      {"[5 5] at 1:100 across", 740, 800},
      {"[0.05 0.05], the last of the page", 700 - 6 * 91, 700 - 6 * 91}};
  const std::tuple<const char *, double, double> down[] = {{"[0.05 0.05] down", 100, 100},
                                                           {"[0.01 0.01] down", 120, 120},
                                                           {"[0.01 3] down", 140, 140},
                                                           {"[5 5] at 1:100 down", 160, 100}};
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
    const double kx = page.theirs.width() / 595.0, ky = page.theirs.height() / 842.0;
    auto judge = [&](const char *what, QPoint from, QPoint twin, QPoint step, int count) {
      SCOPED_TRACE(what);
      const std::vector<std::pair<int, int>> theirs = InkSpans(page.theirs, twin, step, count);
      const std::vector<std::pair<int, int>> ours =
          InkSpans(page.ours, from + QPoint(page.left, 0), step, count);
      ASSERT_FALSE(theirs.empty());
      ASSERT_EQ(ours.size(), theirs.size()) << "ours " << ::testing::PrintToString(ours)
                                            << " pdftoppm's " << ::testing::PrintToString(theirs);
      for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i].first, theirs[i].first, 2) << "run " << i << " begins";
        EXPECT_NEAR(ours[i].second, theirs[i].second, 2) << "run " << i << " ends";
      }
    };
    const int x0 = int(std::lround(50 * kx)), y0 = int(std::lround((842 - 550) * ky));
    for (const auto &[what, y, twin] : across)
      judge(what, QPoint(x0, int(std::lround((842 - y) * ky))),
            QPoint(x0, int(std::lround((842 - twin) * ky))), QPoint(1, 0),
            int(std::lround(500 * kx)));
    for (const auto &[what, x, twin] : down)
      judge(what, QPoint(int(std::lround(x * kx)), y0), QPoint(int(std::lround(twin * kx)), y0),
            QPoint(0, 1), int(std::lround(500 * ky)));
  }
}

namespace {

// The ink runs along a rule of a page: on the line of pixels (a row, or a
// column as step goes) within two of the one given that has the most ink
// over count pixels, since either page may have the rule a pixel aside.
std::vector<std::pair<int, int>> RuleSpans(const QImage &page, QPoint from, QPoint step,
                                           int count) {
  const QPoint aside(step.y(), step.x());
  std::vector<std::pair<int, int>> best;
  int most = -1;
  for (int d = -2; d <= 2; ++d) {
    std::vector<std::pair<int, int>> spans = InkSpans(page, from + aside * d, step, count);
    int ink = 0;
    for (const auto &[first, last] : spans) ink += last - first + 1;
    if (ink > most) {
      most = ink;
      best = std::move(spans);
    }
  }
  return best;
}

// A rule of a drawing, across the page or down it: where it starts and how
// long it is, in points from the page's bottom left.
struct TRule {
  std::string what;
  double x, y, length;
  bool down;
};

// Each rule is on the fax dash for dash as pdftoppm draws it: along its
// middle, from 10 points before it to 10 points after it, as many runs of
// ink, each beginning and ending within 2 pixels of pdftoppm's (the
// tolerance of the dash tests above). How many rules hold goes to the
// test's record under the name given.
void ExpectTheRulesOfPdftoppm(const QImage &ours, const QImage &theirs, int left,
                              const std::vector<TRule> &rules, const std::string &record) {
  const double kx = theirs.width() / 595.0, ky = theirs.height() / 842.0;
  size_t held = 0;
  for (const TRule &r : rules) {
    const QPoint step = r.down ? QPoint(0, 1) : QPoint(1, 0);
    const QPoint from(int(std::lround((r.down ? r.x : r.x - 10) * kx)),
                      int(std::lround((842 - (r.down ? r.y + r.length + 10 : r.y)) * ky)));
    const int count = int(std::lround((r.length + 20) * (r.down ? ky : kx)));
    const std::vector<std::pair<int, int>> theirSpans = RuleSpans(theirs, from, step, count);
    const std::vector<std::pair<int, int>> ourSpans =
        RuleSpans(ours, from + QPoint(left, 0), step, count);
    if (theirSpans.empty()) {
      ADD_FAILURE() << r.what << ": pdftoppm draws nothing";
      continue;
    }
    if (ourSpans.size() != theirSpans.size()) {
      ADD_FAILURE() << r.what << ": " << ourSpans.size() << " runs of ink, pdftoppm "
                    << theirSpans.size();
      continue;
    }
    size_t i = 0;
    while (i < ourSpans.size() && std::abs(ourSpans[i].first - theirSpans[i].first) <= 2 &&
           std::abs(ourSpans[i].second - theirSpans[i].second) <= 2)
      ++i;
    if (i < ourSpans.size()) {
      ADD_FAILURE() << r.what << ": run " << i << " from " << ourSpans[i].first << " to "
                    << ourSpans[i].second << ", pdftoppm's from " << theirSpans[i].first << " to "
                    << theirSpans[i].second;
      continue;
    }
    ++held;
  }
  ::testing::Test::RecordProperty(
      record, std::to_string(held) + " of " + std::to_string(rules.size()) + " rules");
  EXPECT_EQ(held, rules.size());
}

}  // namespace

// Every dash of a page is drawn, however many the page has: 300 rules of
// 500 points dashed [1 1], 250 dashes each and 75,000 on the page, are on
// the fax dash for dash as pdftoppm draws them, the last rule as the first,
// in standard and in fine mode.
TEST_F(CupsRoadToPlugin, EveryDashOfAPageOfThreeHundredDashedRulesIsDrawn) {
  QByteArray paint = "0 G 1 w [1 1] 0 d ";
  std::vector<TRule> rules;
  for (int i = 0; i < 300; ++i) {
    const QByteArray y = QByteArray::number(820 - 2.65 * i, 'f', 2);
    paint += "50 " + y + " m 550 " + y + " l S ";
    rules.push_back({"rule " + std::to_string(i + 1), 50, y.toDouble(), 500, false});
  }
  const QString file = Document(QStringLiteral("three-hundred-rules.pdf"), DrawingPdf(paint));
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
    ExpectTheRulesOfPdftoppm(page.ours, page.theirs, page.left, rules, fine ? "fine" : "standard");
  }
}

// Dashes are on the fax as pdftoppm draws them whatever the pattern (dashes
// and gaps of points, a phase, an odd count, mixed lengths, finer than a
// dot, dots, a cluster of twenty tiny dashes, a period of sixty entries),
// the line's width and caps, the rule's length and the subpaths it is
// made of (each starting the pattern anew): a table crossing them all,
// across the page and down it, in standard and in fine mode. Each subpath
// ends in the middle of a dash, and every gap the caps leave is either
// none or a point at least, since a gap of a pixel or two shows on one
// rendering and not on the other.
TEST_F(CupsRoadToPlugin, DashesOfEveryKindOfRuleAreDrawnAsPdftoppmDrawsThem) {
  // Name, the pattern's entries and its phase (points).
  struct TPattern {
    const char *name;
    std::vector<double> entries;
    double phase;
  };
  std::vector<double> cluster, sixty;
  for (int i = 0; i < 20; ++i) cluster.insert(cluster.end(), {0.02, i < 19 ? 0.02 : 4.0});
  for (int i = 0; i < 30; ++i)
    sixty.insert(sixty.end(), {0.5 + 0.5 * (i % 5), 1.5 + 0.5 * (i % 3)});
  const TPattern patterns[] = {{"[2 2]", {2, 2}, 0},
                               {"[6 4] from 2", {6, 4}, 2},
                               {"[4]", {4}, 0},
                               {"[4 2 0.5 2]", {4, 2, 0.5, 2}, 0},
                               {"[0.05 0.05]", {0.05, 0.05}, 0},
                               {"[0.01 4]", {0.01, 4}, 0},
                               {"twenty tiny dashes and a gap", cluster, 0},
                               {"a period of sixty entries", sixty, 0}};
  // The middle of a dash of the pattern nearest to a length along a
  // subpath.
  auto middleNear = [](const TPattern &pattern, double want) {
    std::vector<double> e = pattern.entries;
    if (e.size() % 2) e.insert(e.end(), e.begin(), e.end());
    double at = -pattern.phase, best = -1;
    for (size_t k = 0; at < want + 200; k = (k + 1) % e.size()) {
      if (k % 2 == 0 && at + e[k] > 0) {
        const double middle = (std::max(0.0, at) + at + e[k]) / 2;
        if (best < 0 || std::abs(middle - want) < std::abs(best - want)) best = middle;
      }
      at += e[k];
    }
    return best;
  };
  const char *widths[] = {"0.5", "3"};
  const char *caps[] = {"butt", "round"};
  const double lengths[] = {30, 400};
  const int pieces[] = {1, 12};
  for (const bool down : {false, true}) {
    SCOPED_TRACE(down ? "down" : "across");
    QByteArray paint = "0 G ";
    std::vector<TRule> rules;
    for (const TPattern &pattern : patterns)
      for (int w = 0; w < 2; ++w)
        for (int c = 0; c < 2; ++c)
          for (const double length : lengths)
            for (const int count : pieces) {
              const int i = int(rules.size());
              const double x = down ? 40 + 4.2 * i : 80, y = down ? 400 : 800 - 5.95 * i;
              const double each = middleNear(pattern, length / count);
              QByteArray dash = "[";
              for (const double e : pattern.entries) dash += QByteArray::number(e) + " ";
              dash[dash.size() - 1] = ']';
              paint += "q " + dash + " " + QByteArray::number(pattern.phase) + " d " +
                       QByteArray(widths[w]) + " w " + QByteArray::number(c) + " J ";
              for (int k = 0; k < count; ++k) {
                auto at = [&](double along) {
                  return QByteArray::number(down ? x : x + along, 'f', 4) + " " +
                         QByteArray::number(down ? y + along : y, 'f', 4);
                };
                paint += at(each * k) + " m " + at(each * (k + 1)) + " l ";
              }
              paint += "S Q\n";
              rules.push_back({std::string(pattern.name) + ", " + widths[w] + " pt, " + caps[c] +
                                   " caps, " + std::to_string(int(length)) + " pt in " +
                                   std::to_string(count),
                               x, y, each * count, down});
            }
    const QString file =
        Document(down ? QStringLiteral("dashes-down.pdf") : QStringLiteral("dashes-across.pdf"),
                 DrawingPdf(paint));
    for (const bool fine : {false, true}) {
      SCOPED_TRACE(fine ? "fine" : "standard");
      TDrawnPage page;
      ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
      ExpectTheRulesOfPdftoppm(page.ours, page.theirs, page.left, rules,
                               std::string(down ? "down" : "across") + (fine ? ", fine" : ""));
    }
  }
}

// A subpath of no length with round caps is a dot of the line's width, as
// pdftoppm draws it (a line to its own start, a closed point, three points
// on one place), at 1 to 8 points; with butt or square caps it draws
// nothing, as PDF asks and pdftoppm does.
TEST_F(CupsRoadToPlugin, PointsOfRoundCappedLinesAreDots) {
  QByteArray paint = "0 G ";
  const char *widths[] = {"1", "2", "4", "8"};
  const char *forms[] = {"X Y m X Y l", "X Y m h", "X Y m X Y l X Y l"};
  for (int w = 0; w < 4; ++w)
    for (int f = 0; f < 3; ++f)
      for (int cap = 0; cap < 3; ++cap) {
        QByteArray at = forms[f];
        at.replace("X", QByteArray::number(80 + 40 * (3 * f + cap)))
            .replace("Y", QByteArray::number(780 - 60 * w));
        paint += "q " + QByteArray(widths[w]) + " w " + QByteArray::number((cap + 1) % 3) + " J " +
                 at + " S Q ";
      }
  // A row of dots.
  for (int i = 0; i < 40; ++i)
    paint += "q 1 J 3 w " + QByteArray::number(80 + 12 * i) + " 500 m " +
             QByteArray::number(80 + 12 * i) + " 500 l S Q ";
  ExpectTheShapesOfPdftoppmInBothModes(Document(QStringLiteral("dots.pdf"), DrawingPdf(paint)),
                                       12 + 40, 1, 6);
}

// Sharp corners whose miter the page's miter limit cuts are bevelled,
// whichever way they point, in fine mode too, where the device has twice
// the pixels down the page; on portrait and landscape pages. Wedges of 6
// degrees (their miter 19 times the width, the limit 10) at 3 and 6
// points, pointing eight ways.
TEST_F(CupsRoadToPlugin, CornersBeyondTheMiterLimitAreBevelledWhicheverWayTheyPoint) {
  for (const bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    const int width = landscape ? 842 : 595, height = landscape ? 595 : 842;
    QByteArray paint = "0 G ";
    for (int i = 0; i < 16; ++i) {
      const double pointing = M_PI / 4 * (i % 8), half = 3 * M_PI / 180, arm = 60;
      // The corner where the wedge's middle lies in the middle of its cell.
      const double cx = width * (0.5 + i % 4) / 4, cy = height * (0.5 + i / 4) / 4;
      const double x = cx + arm / 2 * std::cos(pointing), y = cy + arm / 2 * std::sin(pointing);
      auto point = [&](double angle) {
        return QByteArray::number(x - arm * std::cos(angle), 'f', 2) + " " +
               QByteArray::number(y - arm * std::sin(angle), 'f', 2);
      };
      paint += "q " + QByteArray(i < 8 ? "3" : "6") + " w " + point(pointing + half) + " m " +
               QByteArray::number(x, 'f', 2) + " " + QByteArray::number(y, 'f', 2) + " l " +
               point(pointing - half) + " l S Q ";
    }
    ExpectTheShapesOfPdftoppmInBothModes(
        Document(QStringLiteral("wedges.pdf"), DrawingPdf(paint, width, height)), 16, 2, 60);
  }
}

// A path that comes back to its start without being closed is capped
// there, not joined: triangles of 4 and 6 points whose open ends meet at
// their sharp corner (where a join would be a miter within the limit),
// with butt and square caps.
TEST_F(CupsRoadToPlugin, APathBackAtItsStartIsCappedThereNotJoined) {
  QByteArray paint = "0 G ";
  const char *widths[] = {"4", "6"};
  for (int w = 0; w < 2; ++w)
    for (int cap = 0; cap < 3; cap += 2) {
      const double x = 100 + 250 * (cap / 2), y = 780 - 150 * w;
      auto at = [&](double dx, double dy) {
        return QByteArray::number(x + dx, 'f', 2) + " " + QByteArray::number(y + dy, 'f', 2);
      };
      paint += "q " + QByteArray(widths[w]) + " w " + QByteArray::number(cap) + " J " + at(0, 0) +
               " m " + at(150, 15.77) + " l " + at(150, -15.77) + " l " + at(0, 0) + " l S Q ";
    }
  ExpectTheShapesOfPdftoppmInBothModes(Document(QStringLiteral("back.pdf"), DrawingPdf(paint)), 4,
                                       2, 80);
}

// A curve that comes back to its start without being closed is drawn:
// teardrops of one curve ("m c", no "h"), and of a line and a curve back,
// at 1 and 4 points with butt, round and square caps, lie where pdftoppm
// draws them, in standard and in fine mode.
TEST_F(CupsRoadToPlugin, ACurveBackAtItsStartIsDrawn) {
  QByteArray paint = "0 G ";
  const char *forms[] = {"X Y m X+60 Y+30 X+60 Y-30 X Y c",
                         "X Y m X+60 Y l X+60 Y-40 X Y-40 X Y c"};
  int shapes = 0;
  for (int f = 0; f < 2; ++f)
    for (int w = 0; w < 2; ++w)
      for (int cap = 0; cap < 3; ++cap) {
        const int x = 80 + 160 * cap, y = 780 - 180 * f - 90 * w;
        QByteArray at = forms[f];
        for (const int d : {60, 40, 30})
          at.replace("X+" + QByteArray::number(d), QByteArray::number(x + d))
              .replace("Y+" + QByteArray::number(d), QByteArray::number(y + d))
              .replace("Y-" + QByteArray::number(d), QByteArray::number(y - d));
        at.replace("X", QByteArray::number(x)).replace("Y", QByteArray::number(y));
        paint += "q " + QByteArray(w ? "4" : "1") + " w " + QByteArray::number(cap) + " J " + at +
                 " S Q ";
        ++shapes;
      }
  ExpectTheShapesOfPdftoppmInBothModes(Document(QStringLiteral("teardrops.pdf"), DrawingPdf(paint)),
                                       size_t(shapes), 2, 20);
}

namespace {

// The rows of one line of text.
struct TBand {
  int top, bottom;  // rows, inclusive
};

// The lines of text on a page: the bands of rows with ink, parted by white
// rows.
std::vector<TBand> InkBands(const QImage &page) {
  std::vector<TBand> bands;
  bool open = false;
  for (int y = 0; y < page.height(); ++y) {
    bool ink = false;
    const uchar *row = page.constScanLine(y);
    for (int x = 0; x < page.width() && !ink; ++x) ink = row[x] < 128;
    if (ink && !open) bands.push_back({y, y});
    if (ink) bands.back().bottom = y;
    open = ink;
  }
  return bands;
}

// The bars of the e's of a line: where a column crosses the ink three times
// (the e's arch, its bar and its bowl), in runs of such columns; runs a
// column apart count as one bar.
int EBars(const QImage &page, const QRect &band) {
  int bars = 0, gap = 2;
  for (int x = band.left(); x <= band.right(); ++x) {
    const std::vector<int> runs = InkRuns(page, QPoint(x, band.top()), QPoint(0, 1), band.height());
    if (runs.size() >= 3) {
      if (gap > 1) ++bars;
      gap = 0;
    } else {
      ++gap;
    }
  }
  return bars;
}

}  // namespace

namespace {

// A one-page PDF of the content, its font F1 a TrueType font (the dictionary
// without its descriptor, the descriptor without its program) with the
// program embedded, written to the file.
void WriteEmbeddedFontPage(const QString &file, const QByteArray &content, const QByteArray &font,
                           const QByteArray &descriptor, const QByteArray &program) {
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
          "\nendstream",
      "<< /Type /Font /Subtype /TrueType " + font + " /FontDescriptor 6 0 R >>",
      "<< /Type /FontDescriptor " + descriptor + " /FontFile2 7 0 R >>",
      "<< /Length " + QByteArray::number(program.size()) + " /Length1 " +
          QByteArray::number(program.size()) + " >>\nstream\n" + program + "\nendstream",
  };
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(testsupport::PdfOfObjects(objects));
}

}  // namespace

// Letters keep every stroke that the page shows at the fax's resolution: a
// page of 80 lines of e's in an embedded serif face at 10 to 11 points,
// each line's baseline a little further through the fax's pixel grid, gets
// the bar of each e as pdftoppm draws it, in standard and in fine mode,
// and the letters are no bolder for it. The face is embedded under another
// family's name, so the driver draws the document's outlines.
TEST_F(CupsRoadToPlugin, ThinStrokesOfLettersStayOnTheFax) {
  QFile face(kBuild + QStringLiteral("/tests/fonts/files/LiberationSerif-Regular.ttf"));
  if (!face.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no Liberation Serif";
  const QByteArray program = face.readAll();
  QByteArray content;
  for (int i = 0; i < 80; ++i) {
    const double size = 10 + 0.5 * (i % 3);
    content += "BT /F1 " + QByteArray::number(size) + " Tf " + QByteArray::number(72 + i % 7) +
               " " + QByteArray::number(800 - 9.3 * i, 'f', 2) + " Td (eeeeeeeeee) Tj ET\n";
  }
  const QString file = root_ + QStringLiteral("/eee.pdf");
  ASSERT_NO_FATAL_FAILURE(WriteEmbeddedFontPage(
      file, content,
      "/BaseFont /Times-Roman /FirstChar 101 /LastChar 101 /Widths [444] /Encoding "
      "/WinAnsiEncoding",
      "/FontName /Times-Roman /Flags 34 /FontBBox [-177 -303 1007 981] /ItalicAngle 0 /Ascent "
      "891 /Descent -216 /CapHeight 662 /StemV 80",
      program));
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
    const QImage &ours = page.ours, &theirs = page.theirs;
    const int left = page.left;
    const std::vector<TBand> lines = InkBands(theirs);
    ASSERT_EQ(lines.size(), 80u);
    int ourBars = 0, theirBars = 0;
    long ourInk = 0, theirInk = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 1));
      // A row of white above and below: the two pages may stand a row
      // apart.
      const int pad = fine ? 2 : 1;
      const QRect band(0, lines[i].top - pad, theirs.width(),
                       lines[i].bottom - lines[i].top + 1 + 2 * pad);
      const int theirsHere = EBars(theirs, band), oursHere = EBars(ours, band.translated(left, 0));
      EXPECT_GE(oursHere, theirsHere - 1) << "of " << theirsHere;
      ourBars += oursHere;
      theirBars += theirsHere;
      ourInk += InkIn(ours, band.translated(left, 0));
      theirInk += InkIn(theirs, band);
    }
    RecordProperty(fine ? "fine" : "standard",
                   "bars " + std::to_string(ourBars) + " of " + std::to_string(theirBars) +
                       ", ink " + std::to_string(ourInk) + " of " + std::to_string(theirInk));
    EXPECT_GE(theirBars, 780);
    EXPECT_GE(ourBars, theirBars - 8);
    EXPECT_NEAR(double(ourInk) / double(theirInk), 1.0, 0.1);
  }
}

namespace {

// A one-page PDF of a line of text in each of the fonts, named and not
// embedded: line i in font i of the subtype, at size(i) points on the
// baseline at y(i).
template <size_t N, typename Size, typename Baseline>
QByteArray NamedFontsPdf(const char *const (&fonts)[N], const QByteArray &subtype, Size size,
                         Baseline y, const QByteArray &text) {
  QByteArray content, resources;
  QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "", ""};
  for (int line = 0; line < int(N); ++line) {
    const QByteArray name = "/F" + QByteArray::number(line);
    resources += name + " " + QByteArray::number(objects.size() + 1) + " 0 R ";
    objects << "<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + QByteArray(fonts[line]) +
                   " /Encoding /WinAnsiEncoding >>";
    content += "BT " + name + " " + QByteArray::number(size(line)) + " Tf 72 " +
               QByteArray::number(y(line)) + " Td (" + text + ") Tj ET\n";
  }
  objects[2] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << " +
      resources + ">> >> >>";
  objects[3] = "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
               "\nendstream";
  return testsupport::PdfOfObjects(objects);
}

// A bar of ink: the rows (or columns) it spans and how far it reaches along
// them.
struct TBar {
  int from, to, first, last;
};

// The bars of ink in an area of a page lying across it (rows) or standing
// (columns): runs of lines with ink, parted by lines without.
std::vector<TBar> InkBars(const QImage &page, const QRect &area, bool rows) {
  std::vector<TBar> bars;
  bool open = false;
  const int lines = rows ? area.height() : area.width(),
            along = rows ? area.width() : area.height();
  for (int l = 0; l < lines; ++l) {
    int first = -1, last = -1;
    for (int a = 0; a < along; ++a) {
      const QPoint p = rows ? area.topLeft() + QPoint(a, l) : area.topLeft() + QPoint(l, a);
      if (!page.rect().contains(p) || page.constScanLine(p.y())[p.x()] >= 128) continue;
      if (first < 0) first = a;
      last = a;
    }
    if (first >= 0 && !open) bars.push_back({l, l, first, last});
    if (first >= 0) {
      TBar &b = bars.back();
      b.to = l;
      b.first = std::min(b.first, first);
      b.last = std::max(b.last, last);
    }
    open = first >= 0;
  }
  return bars;
}

}  // namespace

// A glyph of a hundred strokes each thinner than a dot of the fax (an
// embedded CFF font, 200 points, its strokes 0.2 points: fifty bars across
// and fifty standing) keeps every stroke where pdftoppm draws it, each
// within 2 pixels of pdftoppm's at either side and end, in standard and in
// fine mode.
TEST_F(CupsRoadToPlugin, AGlyphOfAHundredThinStrokesKeepsThemAll) {
  const QString folder = root_ + QStringLiteral("/bars");
  QDir(folder).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(folder));
  Document(QStringLiteral("bars/bars.ps"),
           QByteArray::fromStdString(testsupport::ThinStrokesGlyphPs(100)));
  ASSERT_NO_FATAL_FAILURE(
      Make(folder, QStringLiteral("gs"),
           {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
            QStringLiteral("-o"), QStringLiteral("bars.pdf"), QStringLiteral("bars.ps")}));
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(folder + QStringLiteral("/bars.pdf"), fine, page));
    const double kx = page.theirs.width() / 595.0, ky = page.theirs.height() / 842.0;
    // Areas in points from the page's bottom left: the glyph's origin lies
    // at (100, 300), its bars across at 100 to 180 by 400 to 498, those
    // standing at 200 to 298 by 300 to 380.
    auto area = [&](double left, double bottom, double right, double top) {
      return QRect(QPoint(int(left * kx), int((842 - top) * ky)),
                   QPoint(int(right * kx), int((842 - bottom) * ky)));
    };
    const std::tuple<const char *, QRect, bool> groups[] = {
        {"across", area(95, 395, 185, 503), true}, {"standing", area(195, 295, 303, 385), false}};
    for (const auto &[what, where, rows] : groups) {
      SCOPED_TRACE(what);
      const std::vector<TBar> theirs = InkBars(page.theirs, where, rows);
      const std::vector<TBar> ours = InkBars(page.ours, where.translated(page.left, 0), rows);
      ASSERT_EQ(theirs.size(), 50u);
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("bar " + std::to_string(i + 1));
        EXPECT_NEAR(ours[i].from, theirs[i].from, 2);
        EXPECT_NEAR(ours[i].to, theirs[i].to, 2);
        EXPECT_NEAR(ours[i].first, theirs[i].first, 2);
        EXPECT_NEAR(ours[i].last, theirs[i].last, 2);
      }
    }
  }
}

// Text in the standard fonts that the document does not carry stands on
// its baseline: Times, Helvetica and Courier in their four styles, drawn
// by the faces a machine with the CUPS filters has for them (the URW
// faces, whose cell reaches higher than their ascent says), lie on the
// fax in the rows pdftoppm gives them, in standard and in fine mode.
TEST_F(CupsRoadToPlugin, StandardFontsTheDocumentDoesNotCarryStandOnTheirBaseline) {
  const QDir urw(QStringLiteral("/usr/share/fonts/opentype/urw-base35"));
  const QStringList files =
      urw.entryList({QStringLiteral("NimbusRoman-*.otf"), QStringLiteral("NimbusSans-*.otf"),
                     QStringLiteral("NimbusMonoPS-*.otf")},
                    QDir::Files);
  if (files.size() < 12) GTEST_SKIP() << "no URW faces of the standard fonts";
  QStringList paths;
  for (const QString &file : files) paths << urw.filePath(file);
  ASSERT_NO_FATAL_FAILURE(UseFonts(paths, {QStringLiteral("urw-nimbus-roman.conf"),
                                           QStringLiteral("urw-nimbus-sans.conf"),
                                           QStringLiteral("urw-nimbus-mono-ps.conf")}));
  const char *fonts[] = {"Times-Roman", "Times-Bold",     "Times-Italic",     "Times-BoldItalic",
                         "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Courier",
                         "Courier-Bold", "Courier-Oblique"};
  const QString file = Document(QStringLiteral("standard-fonts.pdf"),
                                NamedFontsPdf(
                                    fonts, "Type1", [](int i) { return 10 + 4 * (i % 3); },
                                    [](int i) { return 790 - 72 * i; }, "Hxgpy Hamburg"));
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
    const std::vector<TBand> theirs = InkBands(page.theirs), ours = InkBands(page.ours);
    ASSERT_EQ(theirs.size(), std::size(fonts));
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i) {
      SCOPED_TRACE(fonts[i]);
      // A row of the fax's grid either way; two in fine mode.
      const int rows = fine ? 2 : 1;
      EXPECT_NEAR(ours[i].top, theirs[i].top, rows);
      EXPECT_NEAR(ours[i].bottom, theirs[i].bottom, rows);
    }
  }
}

namespace {

// The pixels inked in one page with no ink of the other within a pixel
// of them, both ways, as a share of the other's ink in the area (the
// other page from column left on).
double StrayInk(const QImage &page, const QImage &other, const QRect &area, int left) {
  auto inked = [](const QImage &image, int x, int y) {
    return image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 128;
  };
  long stray = 0, ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      ink += inked(other, x + left, y);
      if (!inked(page, x, y)) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) near = inked(other, x + left + dx, y + dy);
      stray += !near;
    }
  return ink ? double(stray) / double(ink) : 1.0;
}

}  // namespace

// The Windows core fonts that a document names without carrying them
// (Word's "TimesNewRomanPSMT", "Arial-BoldMT", "CourierNewPS-ItalicMT" and
// the TrueType names "TimesNewRoman,Bold" and the like) are drawn in the
// faces of their metrics (Liberation), as pdftoppm draws them in a Times-,
// Helvetica- and Courier-like face: each line's ink begins, ends and
// stands where pdftoppm's does, in standard and in fine mode, with the
// test's fonts (where pdftoppm takes the same faces, so the shapes agree
// too) and with the faces a machine with the CUPS filters has (Liberation
// and the URW faces of the standard fonts, with fontconfig's rules).
TEST_F(CupsRoadToPlugin, WindowsCoreFontsTheDocumentDoesNotCarryKeepTheirFace) {
  const char *fonts[] = {"TimesNewRomanPSMT",
                         "TimesNewRomanPS-BoldMT",
                         "TimesNewRomanPS-ItalicMT",
                         "TimesNewRomanPS-BoldItalicMT",
                         "ArialMT",
                         "Arial-BoldMT",
                         "Arial-ItalicMT",
                         "Arial-BoldItalicMT",
                         "CourierNewPSMT",
                         "CourierNewPS-BoldMT",
                         "CourierNewPS-ItalicMT",
                         "CourierNewPS-BoldItalicMT",
                         "TimesNewRoman,Bold",
                         "Arial,Italic",
                         "CourierNew"};
  const QString file =
      Document(QStringLiteral("core-fonts.pdf"),
               NamedFontsPdf(
                   fonts, "TrueType", [](int) { return 13; }, [](int i) { return 800 - 50 * i; },
                   "Hxgpy Hamburg, the quick brown fox 0123"));
  const QDir urw(QStringLiteral("/usr/share/fonts/opentype/urw-base35")),
      liberation(QStringLiteral("/usr/share/fonts/truetype/liberation2")),
      dejavu(QStringLiteral("/usr/share/fonts/truetype/dejavu"));
  QStringList machine;
  for (const QString &f :
       urw.entryList({QStringLiteral("NimbusRoman-*.otf"), QStringLiteral("NimbusSans-*.otf"),
                      QStringLiteral("NimbusMonoPS-*.otf")},
                     QDir::Files))
    machine << urw.filePath(f);
  for (const QString &f : liberation.entryList({QStringLiteral("Liberation*.ttf")}, QDir::Files))
    machine << liberation.filePath(f);
  for (const QString &f : dejavu.entryList({QStringLiteral("DejaVuSans*.ttf")}, QDir::Files))
    machine << dejavu.filePath(f);
  for (const bool machineFonts : {false, true}) {
    SCOPED_TRACE(machineFonts ? "the machine's faces" : "the test's faces");
    if (machineFonts) {
      if (machine.size() < 12 + 12) GTEST_SKIP() << "no URW or Liberation faces";
      ASSERT_NO_FATAL_FAILURE(UseFonts(
          machine,
          {QStringLiteral("30-metric-aliases.conf"), QStringLiteral("urw-nimbus-roman.conf"),
           QStringLiteral("urw-nimbus-sans.conf"), QStringLiteral("urw-nimbus-mono-ps.conf"),
           QStringLiteral("45-latin.conf"), QStringLiteral("60-latin.conf")}));
    }
    for (const bool fine : {false, true}) {
      SCOPED_TRACE(fine ? "fine" : "standard");
      TDrawnPage page;
      ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
      const std::vector<TBand> theirs = InkBands(page.theirs), ours = InkBands(page.ours);
      ASSERT_EQ(theirs.size(), std::size(fonts));
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t i = 0; i < theirs.size(); ++i) {
        SCOPED_TRACE(fonts[i]);
        const QRect band(0, theirs[i].top - 2, page.theirs.width(),
                         theirs[i].bottom - theirs[i].top + 5);
        const double ourStray =
            StrayInk(page.ours, page.theirs, band.translated(page.left, 0), -page.left);
        const double theirStray = StrayInk(page.theirs, page.ours, band, page.left);
        RecordProperty(std::string(machineFonts ? "machine " : "test ") +
                           (fine ? "fine " : "standard ") + fonts[i],
                       std::to_string(ourStray) + " " + std::to_string(theirStray));
        // Where the line's ink begins and ends.
        auto extent = [](const QImage &image, const QRect &area) {
          int first = -1, last = -1;
          for (int x = area.left(); x <= area.right(); ++x)
            if (InkIn(image, QRect(x, area.top(), 1, area.height())) > 0) {
              if (first < 0) first = x;
              last = x;
            }
          return std::pair{first - area.left(), last - area.left()};
        };
        const auto ourLine = extent(page.ours, band.translated(page.left, 0)),
                   theirLine = extent(page.theirs, band);
        // With the machine's faces pdftoppm takes the URW faces of the
        // standard fonts for these names, we the faces of the fonts' own
        // metrics: the same widths and baseline, another design (Liberation
        // Mono's capitals stand higher than Nimbus Mono's).
        const int rows = fine ? 2 : 1;
        if (!machineFonts) EXPECT_NEAR(ours[i].top, theirs[i].top, 2 * rows);
        EXPECT_NEAR(ours[i].bottom, theirs[i].bottom, 2 * rows);
        EXPECT_NEAR(ourLine.first, theirLine.first, machineFonts ? 3 : 2);
        EXPECT_NEAR(ourLine.second, theirLine.second, machineFonts ? 3 : 2);
        const double stray = machineFonts ? 0.5 : 0.02;
        EXPECT_LT(ourStray, stray);
        EXPECT_LT(theirStray, stray);
      }
    }
  }
}

// An embedded italic is drawn in its own shapes where its family is
// installed without the italic (DejaVu Serif alone, as fonts-dejavu-core
// has it): not as the installed regular face slanted, whose "a" has two
// storeys where the italic's has one. Judged against pdftoppm in standard
// and in fine mode: each line's ink lies where pdftoppm's lies, to a pixel.
TEST_F(CupsRoadToPlugin, AnEmbeddedItalicKeepsItsShapesWhereOnlyTheRegularIsInstalled) {
  QFile face(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf"));
  if (!face.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no DejaVu Serif Italic";
  const QByteArray program = face.readAll();
  ASSERT_NO_FATAL_FAILURE(UseFonts(
      {QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf")},
      {QStringLiteral("90-synthetic.conf")}));
  // The widths of the letters as the face has them.
  const QString text = QStringLiteral("aefgkvwy");
  const QRawFont raw(program, 1000);
  ASSERT_TRUE(raw.isValid());
  QByteArray widths;
  for (char16_t c = u'a'; c <= u'y'; ++c) {
    quint32 glyph = 0;
    int n = 1;
    const QChar ch(c);
    ASSERT_TRUE(raw.glyphIndexesForChars(&ch, 1, &glyph, &n));
    widths += QByteArray::number(std::lround(raw.advancesForGlyphIndexes({glyph})[0].x())) + " ";
  }
  QByteArray content;
  for (int i = 0; i < 6; ++i)
    content += "BT /F1 " + QByteArray::number(12 + 6 * i) + " Tf 72 " +
               QByteArray::number(780 - 110 * i) + " Td (" + text.toLatin1() + " " +
               text.toLatin1() + ") Tj ET\n";
  const QString file = root_ + QStringLiteral("/italic.pdf");
  ASSERT_NO_FATAL_FAILURE(WriteEmbeddedFontPage(
      file, content,
      "/BaseFont /DejaVuSerif-Italic /FirstChar 97 /LastChar 121 /Widths [" + widths +
          "] /Encoding /WinAnsiEncoding",
      "/FontName /DejaVuSerif-Italic /Flags 96 /FontBBox [-872 -347 1768 1109] /ItalicAngle -11 "
      "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80",
      program));
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, fine, page));
    const std::vector<TBand> lines = InkBands(page.theirs);
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 1));
      const QRect band(0, lines[i].top - 2, page.theirs.width(),
                       lines[i].bottom - lines[i].top + 5);
      const double ours = StrayInk(page.ours, page.theirs, band.translated(page.left, 0), -page.left);
      const double theirs = StrayInk(page.theirs, page.ours, band, page.left);
      RecordProperty(std::string(fine ? "fine" : "standard") + "_line" + std::to_string(i + 1),
                     std::to_string(ours) + " " + std::to_string(theirs));
      EXPECT_LT(ours, 0.05);
      EXPECT_LT(theirs, 0.05);
    }
  }
}

namespace {

// A letter as a scanner gives it: lines of text, a table and a rule on
// white, at dpi, on A4 upright or across.
QImage ScannedLetter(int dpi, bool across, bool colour) {
  const double mm = dpi / 25.4;
  const QSize a4(int(std::lround(210 * mm)), int(std::lround(297 * mm)));
  QImage page(across ? a4.transposed() : a4,
              colour ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
  page.fill(Qt::white);
  QPainter paint(&page);
  paint.setRenderHint(QPainter::Antialiasing);
  const QColor ink = colour ? QColor(20, 30, 110) : QColor(Qt::black);
  QFont font(QStringLiteral("Liberation Serif"));
  font.setPixelSize(int(std::lround(4 * mm)));
  paint.setFont(font);
  paint.setPen(ink);
  const double width = page.width() / mm;
  for (int i = 0; i < 14; ++i)
    paint.drawText(QPointF(25 * mm, (30 + 7 * i) * mm),
                   i % 2
                       ? QStringLiteral("die Lieferung vom 12. Mai ist vollständig eingetroffen.")
                       : QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789."));
  paint.setPen(QPen(ink, 0.5 * mm));
  for (int row = 0; row <= 4; ++row)
    paint.drawLine(QPointF(25 * mm, (135 + 9 * row) * mm),
                   QPointF((width - 25) * mm, (135 + 9 * row) * mm));
  for (int col = 0; col <= 4; ++col) {
    const double x = 25 + (width - 50) * col / 4;
    paint.drawLine(QPointF(x * mm, 135 * mm), QPointF(x * mm, 171 * mm));
  }
  paint.fillRect(QRectF(25 * mm, 180 * mm, 60 * mm, 4 * mm), ink);
  return page;
}

}  // namespace

namespace {

// JPEGs as cjpeg makes them, in a page of their own size; G4 as tiff2pdf
// takes it over from a scanner's TIFF.
struct TScanCoding {
  const char *name, *tag;
  bool colour, jpeg;
};
const TScanCoding kScanCodings[] = {{"grey JPEG", "GreyJpeg", false, true},
                                    {"colour JPEG", "ColourJpeg", true, true},
                                    {"black and white G4", "BlackAndWhiteG4", false, false}};
enum TScanLayout { kUpright, kAcross, kTurned };
const char *const kScanLayouts[] = {"upright", "across", "turned by /Rotate 90"};
const char *const kScanLayoutTags[] = {"Upright", "Across", "TurnedByRotate"};

// A coding and a layout (indexes into the tables above); one road each.
class ScannedPages : public CupsRoadToPlugin,
                     public ::testing::WithParamInterface<std::tuple<int, int>> {};

}  // namespace

// A scanned page reaches the fax as pdftoppm draws it, in standard and in
// fine mode (twice the rows, a hundred million pixels of the device for a
// page-wide picture): A4 letters scanned as grey and colour JPEG (in a
// page of their size) and as black-and-white CCITT G4 (what tiff2pdf
// makes of a scanner's TIFF), at 150, 200 and 300 dpi, upright, across (a
// landscape sheet) and turned by /Rotate 90. Each fax page is judged
// against pdftoppm's drawing of the PDF the player played: the ink of 4x4
// blocks, the page's whole ink and the box of it. One test for each coding
// and layout.
TEST_P(ScannedPages, ReachTheFaxAsPdftoppmDrawsThem) {
  for (const char *tool : {"cjpeg", "convert", "tiff2pdf", "qpdf"})
    if (!testsupport::HaveProgram(QLatin1String(tool))) GTEST_SKIP() << "no " << tool;
  const QString made = root_ + QStringLiteral("/scans");
  QDir(made).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(made));
  const TScanCoding &coding = kScanCodings[std::get<0>(GetParam())];
  const TScanLayout layout = TScanLayout(std::get<1>(GetParam()));
  const char *const *layouts = kScanLayouts;
  // Each coding and each layout at each resolution, every pair of the
  // three once (a Latin square); MEROWIN_ROAD_FULL_TABLE crosses all three.
  const int resolutions[] = {150, 200, 300};
  const bool full = qEnvironmentVariableIsSet("MEROWIN_ROAD_FULL_TABLE");
  for (int r = 0; r < 3; ++r) {
    if (!full && r != (std::get<0>(GetParam()) + int(layout)) % 3) continue;
    const int dpi = resolutions[r];
    const std::string row =
        std::string(coding.name) + ", " + layouts[layout] + ", " + std::to_string(dpi) + " dpi";
    SCOPED_TRACE(row);
    const QImage letter = ScannedLetter(dpi, layout == kAcross, coding.colour);
    const QString scan = made + (coding.colour ? QStringLiteral("/scan.ppm")
                                               : QStringLiteral("/scan.pgm")),
                  pdf = made + QStringLiteral("/scan.pdf"),
                  turned = made + QStringLiteral("/turned.pdf");
    ASSERT_TRUE(letter.save(scan));
    if (coding.jpeg) {
      const QString jpeg = made + QStringLiteral("/scan.jpg");
      ASSERT_NO_FATAL_FAILURE(Make(made, QStringLiteral("cjpeg"),
                                   {QStringLiteral("-quality"), QStringLiteral("75"),
                                    QStringLiteral("-outfile"), jpeg, scan}));
      QFile f(jpeg);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QByteArray bytes = f.readAll();
      const QByteArray size = QByteArray::number(letter.width() * 72.0 / dpi, 'f', 2) + " " +
                              QByteArray::number(letter.height() * 72.0 / dpi, 'f', 2);
      const QByteArray content =
          "q " + size.split(' ')[0] + " 0 0 " + size.split(' ')[1] + " 0 0 cm /Im0 Do Q";
      QFile out(pdf);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(testsupport::PdfOfObjects(
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size +
               "] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> >> >>",
           "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
               "\nendstream",
           "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(letter.width()) +
               " /Height " + QByteArray::number(letter.height()) + " /ColorSpace " +
               (coding.colour ? "/DeviceRGB" : "/DeviceGray") +
               " /BitsPerComponent 8 /Filter /DCTDecode /Length " +
               QByteArray::number(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream"}));
    } else {
      const QString tiff = made + QStringLiteral("/scan.tif");
      ASSERT_NO_FATAL_FAILURE(
          Make(made, QStringLiteral("convert"),
               {scan, QStringLiteral("-threshold"), QStringLiteral("50%"), QStringLiteral("-type"),
                QStringLiteral("Bilevel"), QStringLiteral("-compress"), QStringLiteral("Group4"),
                QStringLiteral("-density"), QString::number(dpi), QStringLiteral("-units"),
                QStringLiteral("PixelsPerInch"), tiff}));
      ASSERT_NO_FATAL_FAILURE(
          Make(made, QStringLiteral("tiff2pdf"), {QStringLiteral("-o"), pdf, tiff}));
    }
    if (layout == kTurned)
      ASSERT_NO_FATAL_FAILURE(
          Make(made, QStringLiteral("qpdf"), {pdf, QStringLiteral("--rotate=+90"), turned}));
    const QString file = layout == kTurned ? turned : pdf;
    for (const bool fine : {false, true}) {
      SCOPED_TRACE(fine ? "fine" : "standard");
      TDrawnPage page;
      ASSERT_NO_FATAL_FAILURE(PrintToFax(file, fine, page.ours));
      QImage theirs;
      ASSERT_NO_FATAL_FAILURE(PdftoppmPage(Played(), 1, fine, page.ours.width(), theirs));
      ASSERT_LE(theirs.width(), page.ours.width());
      EXPECT_NEAR(theirs.height(), page.ours.height(), 2);
      QImage placed(page.ours.size(), QImage::Format_Grayscale8);
      placed.fill(255);
      {
        QPainter paint(&placed);
        paint.drawImage((page.ours.width() - theirs.width()) / 2, 0, theirs);
      }
      const QRect all(QPoint(0, 0),
                      QSize(page.ours.width(), std::min(page.ours.height(), placed.height())));
      const QImage ourInk = InkBlocks(page.ours, all), theirInk = InkBlocks(placed, all);
      const TInkDifference d = CompareInk(ourInk, theirInk);
      const double ratio = InkSum(ourInk) / std::max(1.0, InkSum(theirInk));
      const QRect ourBox = InkBox(ourInk), theirBox = InkBox(theirInk);
      RecordProperty(row + (fine ? ", fine" : ", standard"),
                     "strayed " + std::to_string(d.strayed) + " mean " + std::to_string(d.mean) +
                         " ink " + std::to_string(ratio));
      if (qEnvironmentVariableIsSet("MEROWIN_JUDGE_KEEP")) {
        const QString tag = QStringLiteral("/tmp/scan_%1_%2_%3_%4")
                                .arg(std::get<0>(GetParam()))
                                .arg(int(layout))
                                .arg(dpi)
                                .arg(fine ? QStringLiteral("fine") : QStringLiteral("std"));
        page.ours.save(tag + QStringLiteral("_ours.png"));
        placed.save(tag + QStringLiteral("_theirs.png"));
      }
      ASSERT_GT(InkSum(theirInk), 0);
      EXPECT_LT(d.strayed, 0.05) << "mean " << d.mean << " ink " << ratio;
      EXPECT_LT(d.mean, 5.0) << "strayed " << d.strayed << " ink " << ratio;
      // The grey edges of the letters go a little lighter, blue ones most
      // (the driver's grey takes blue at 30 %): 0.79 to 0.99
      // of pdftoppm's ink; a page without its picture has none.
      EXPECT_NEAR(ratio, 1.0, 0.25) << "strayed " << d.strayed;
      EXPECT_NEAR(ourBox.left(), theirBox.left(), 2);
      EXPECT_NEAR(ourBox.right(), theirBox.right(), 2);
      EXPECT_NEAR(ourBox.top(), theirBox.top(), 2 * (fine ? 2 : 1));
      EXPECT_NEAR(ourBox.bottom(), theirBox.bottom(), 2 * (fine ? 2 : 1));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CupsRoad, ScannedPages,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
                           return std::string(kScanCodings[std::get<0>(info.param)].tag) +
                                  kScanLayoutTags[std::get<1>(info.param)];
                         });

// A page the road cannot carry whole is never faxed without what it
// lost: two page-wide pictures over each other take more than the
// control server takes of a page in fine mode (the driver records each at
// the device's resolution). The job then ends as cancelled, no fax is
// made, and the user is told where the document is kept; in standard mode
// the same page is faxed with the pictures' ink.
TEST_F(CupsRoadToPlugin, APageTheRoadCannotCarryIsToldNotFaxedBlank) {
  if (!testsupport::HaveProgram(QStringLiteral("cjpeg"))) GTEST_SKIP() << "no cjpeg";
  QImage picture(400, 566, QImage::Format_Grayscale8);
  picture.fill(Qt::white);
  {
    QPainter paint(&picture);
    paint.fillRect(QRect(40, 40, 320, 20), Qt::black);
  }
  const QString pgm = root_ + QStringLiteral("/picture.pgm"),
                jpeg = root_ + QStringLiteral("/picture.jpg");
  ASSERT_TRUE(picture.save(pgm));
  ASSERT_NO_FATAL_FAILURE(
      Make(root_, QStringLiteral("cjpeg"), {QStringLiteral("-outfile"), jpeg, pgm}));
  QFile f(jpeg);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  const QByteArray content = "q 595 0 0 842 0 0 cm /Im0 Do Q q 595 0 0 842 0 0 cm /Im0 Do Q";
  const QString file = Document(
      QStringLiteral("two pictures.pdf"),
      testsupport::PdfOfObjects(
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << "
           "/XObject << /Im0 5 0 R >> >> >>",
           "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
               "\nendstream",
           "<< /Type /XObject /Subtype /Image /Width 400 /Height 566 /ColorSpace /DeviceGray "
           "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
               QByteArray::number(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream"}));
  {
    SCOPED_TRACE("standard");
    TDrawnPage page;
    ASSERT_NO_FATAL_FAILURE(PrintOnePage(file, false, page));
    const QRect bar(page.left + 40 * page.theirs.width() / 400, 40 * page.theirs.height() / 566,
                    320 * page.theirs.width() / 400, 20 * page.theirs.height() / 566);
    EXPECT_GT(InkIn(page.ours, bar.adjusted(4, 4, -4, -4)), bar.width() * bar.height() / 2);
  }
  SCOPED_TRACE("fine");
  Reset();
  ASSERT_TRUE(core::SetPrinterDocMode(1, false, true))
      << core::GetPrinterInstallError().toStdString();
  const QString messages =
      root_ + QStringLiteral("/home/.local/share/merowin/PrintSpool/messages.log");
  auto told = [&] {
    QFile log(messages);
    return log.open(QIODevice::ReadOnly) &&
           log.readAll().contains(QByteArray(spool::kMsgPlayFailed) + "\ttwo pictures.pdf\t");
  };
  ASSERT_FALSE(told());
  const QString out =
      Tool(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Merowin_Fax"), file});
  ASSERT_TRUE(out.contains(QStringLiteral("Merowin_Fax-"))) << out.toStdString();
  ASSERT_TRUE(testsupport::WaitUntil(told, 120000)) << "the user told of the failed job\n"
                                                    << Trail();
  EXPECT_TRUE(StubCalls().isEmpty());
  EXPECT_TRUE(QDir(jobs_).entryList({QStringLiteral("*.tif")}, QDir::Files).isEmpty()) << Trail();
}
