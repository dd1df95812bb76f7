// The fax document page of the wizard, used as a new user would: pictures,
// TIFF files and an EMF loaded, a page deleted, the document written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <tuple>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QtEndian>

#include <sys/resource.h>

#include "core/PrinterInstall.h"
#include "core/SystemLayer.h"
#include "core/tests/RecordingSystemLayer.h"
#include "foundation/Status.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/conversion/DocConvert.h"
#include "imaging/emf/Metafile.h"
#include "imaging/scanner/SaneApi.h"
#include "imaging/scanner/TwainScanner.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/DocView.h"
#include "imaging/viewer/DocumentActions.h"
#include "imaging/viewer/SmsView.h"
#include "jobs/fmFaxPage.h"
#include "jobs/fmNewJob.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

bool Tool(const QString &program, const QStringList &args, QString *output = nullptr) {
  QProcess p;
  // ImageMagick's threads only slow it down on a loaded machine.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(u"MAGICK_THREAD_LIMIT"_s, u"1"_s);
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(120000)) return false;
  if (output) *output = QString::fromLocal8Bit(p.readAll());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class FaxPage : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    QDir().mkpath(Ini->GetAufVerz());
    QDir().mkpath(Ini->GetProtVerz());
    RegisterFaxPage();
    NewWizard();
    Files = QDir(Ini->GetAufVerz()).filePath(u"pictures"_s);
    QDir().mkpath(Files);
  }
  // A new wizard: its fax page looks for scanners as it is set up. SANE
  // is started and asked once per program run: a fresh run takes the
  // configuration as the test wrote it.
  void NewWizard(bool freshRun = true) {
    Page = nullptr;
    Wizard.reset();
    if (freshRun) EndSane();
    Wizard = std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), 0, QString());
    Wizard->Clock = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5)); };
    Wizard->resize(900, 600);
    Wizard->show();
    // A colour fax printer: colour pages stay colour.
    Wizard->FFaxForceBW = false;
    Page = Wizard->findChild<TframeFaxbox *>();
    ASSERT_NE(Page, nullptr);
    // The devices come after the wizard has opened.
    ASSERT_TRUE(testsupport::WaitUntil([] { return !TwainScannerListing(); }, 60000));
  }
  void TearDown() override {
    Wizard.reset();
    EndSane();
    SaneLibraryFile = u"libsane.so.1"_s;
    testsupport::WriteSaneConfig(QString(), {});
    for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
    MainDataFixture::TearDown();
  }
  QString File(const QString &name) const { return QDir(Files).filePath(name); }
  void Load(const QString &file) {
    Page->ChoosePictureFile = [file](const QString &) { return file; };
    Page->btnLoadFile->click();
  }

  // Loading the file is refused with that message and adds no page.
  void ExpectRefused(const QString &file, const QString &message) {
    const int pages = Page->AnzSeiten();
    try {
      Load(file);
      ADD_FAILURE() << "no error";
    } catch (const EMerowinError &e) {
      EXPECT_EQ(e.Message(), message);
    }
    EXPECT_EQ(Page->AnzSeiten(), pages);
  }

  // What the page says of a file it cannot read, and of a damaged picture.
  static inline const QString kUnreadable[] = {
      u"Die Datei \"%1\" kann nicht als Bild gelesen werden: %2"_s,
      u"The file \"%1\" cannot be read as a picture: %2"_s,
      u"El archivo \"%1\" no se puede leer como imagen: %2"_s};
  static inline const QString kDamaged[] = {u"Das Bild ist unvollständig oder beschädigt."_s,
                                            u"The picture is incomplete or damaged."_s,
                                            u"La imagen está incompleta o dañada."_s};

  std::unique_ptr<TfrmNewJob> Wizard;
  TframeFaxbox *Page = nullptr;
  QString Files;
};

// The picture as the picture reader gives it, turned upright, at most at
// page size and keeping its aspect, as the page always asked for it.
QImage ReaderPicture(const QString &path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.width() > faxpage::kPageWidth || size.height() > faxpage::kPageHeight)
    reader.setScaledSize(
        size.scaled(faxpage::kPageWidth, faxpage::kPageHeight, Qt::KeepAspectRatio));
  return reader.read();
}

}  // namespace

// The advice speaks of what the program uses here: any application printing
// to the fax printer (named as the printer table's first row names it),
// scanners through SANE.
TEST_F(FaxPage, TheAdviceNamesThePrinterAndSane) {
  ASSERT_EQ(core::PrinterRow(1)->Printername, u"Merowin Fax"_s);
  const QString expected[] = {
      u"Einen neuen Auftrag erteilen Sie aus der Anwendung, mit der Sie Ihr Dokument "
      u"erstellen. Drucken Sie Ihr Dokument mit dem Drucker \"Merowin Fax\", die "
      u"Auftragserstellung startet dann automatisch.\n\nSie können aber auch hier Dokumente "
      u"einscannen, wenn an Ihrem PC ein Scanner angeschlossen ist, den SANE unterstützt, oder "
      u"Dokumente laden, die in einem Grafikformat gespeichert sind."_s,
      u"You place a new job from the application in which you create your document. Print "
      u"your document on the printer \"Merowin Fax\", and the job creation then starts "
      u"automatically.\n\nYou can also scan documents here if a scanner supported by SANE is "
      u"connected to your PC, or load documents saved in a graphics format."_s,
      u"Un nuevo pedido se crea desde la aplicación con la que crea su documento. Imprima su "
      u"documento con la impresora \"Merowin Fax\" y la creación del pedido se iniciará "
      u"automáticamente.\n\nTambién puede escanear documentos aquí si hay un escáner "
      u"compatible con SANE conectado a su PC, o cargar documentos guardados en un formato "
      u"gráfico."_s};
  for (int language = kLangGerman; language <= kLangSpanish; ++language) {
    Page->SetLanguage(language);
    EXPECT_EQ(Page->lblJobCreateAdvice->text(), expected[language - kLangGerman]);
  }
}

TEST_F(FaxPage, ANewUserBuildsAFaxFromFiles) {
  EXPECT_TRUE(NewJobKindAvailable(0));
  // Fixtures from outside writers.
  ASSERT_TRUE(Tool(u"convert"_s,
                   {u"-size"_s, u"800x600"_s, u"gradient:red-blue"_s, File(u"colour.jpg"_s)}));
  ASSERT_TRUE(Tool(u"convert"_s,
                   {u"-size"_s, u"300x400"_s, u"gradient:white-black"_s, File(u"grey.gif"_s)}));
  ASSERT_TRUE(Tool(u"convert"_s,
                   {u"-size"_s, u"2000x3000"_s, u"xc:white"_s, u"-fill"_s, u"black"_s, u"-draw"_s,
                    u"rectangle 100,100 1900,300"_s, u"BMP3:"_s + File(u"big.bmp"_s)}));
  {
    QFile ps(File(u"three.ps"_s));
    ASSERT_TRUE(ps.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 3; ++i)
      ps.write(
          QStringLiteral(
              "/Helvetica findfont 60 scalefont setfont 100 600 moveto (Seite %1) show showpage\n")
              .arg(i)
              .toLatin1());
  }
  ASSERT_TRUE(Tool(u"gs"_s, {u"-q"_s, u"-dSAFER"_s, u"-dBATCH"_s, u"-dNOPAUSE"_s,
                             u"-sDEVICE=tiffg3"_s, u"-r204x196"_s, u"-sPAPERSIZE=a4"_s, u"-o"_s,
                             File(u"three.tif"_s), File(u"three.ps"_s)}));
  ASSERT_TRUE(Tool(u"tiffcp"_s, {u"-f"_s, u"lsb2msb"_s, u"-r"_s, u"64"_s, u"-c"_s, u"g4"_s,
                                 File(u"three.tif"_s), File(u"lsb.tiff"_s)}));
  const QString emf = QDir::cleanPath(
      QStringLiteral(MEROWIN_TEST_DATA "/../../../imaging/tests/data/textpage.emf"));
  ASSERT_TRUE(QFile::exists(emf));

  // Three pages, then the middle one goes: the former third is selected.
  Load(File(u"colour.jpg"_s));
  Load(File(u"grey.gif"_s));
  Load(File(u"big.bmp"_s));
  ASSERT_EQ(Page->AnzSeiten(), 3);
  EXPECT_TRUE(Boxes.isEmpty());
  TNoltTIFFGraphic *third = Page->TIFFFile().GetGraphic(2);
  Page->SelectPageThumbnail(1);
  Page->btnDeletePage->click();
  ASSERT_EQ(Page->AnzSeiten(), 2);
  EXPECT_EQ(Page->Selected(), 1);
  EXPECT_EQ(Page->TIFFFile().GetGraphic(1), third);
  EXPECT_TRUE(Page->btnDeletePage->isEnabled());

  Load(File(u"three.tif"_s));
  Load(File(u"lsb.tiff"_s));
  Load(emf);
  ASSERT_EQ(Page->AnzSeiten(), 9);

  // Files that are no pictures give an error and keep what is there.
  {
    QFile text(File(u"notes.jpg"_s));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("This is a letter, not a picture.\n");
  }
  {
    QFile gif(File(u"huge.gif"_s));
    ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
    // 60000 x 60000 pixels declared, a global colour table, an image block.
    gif.write(QByteArray("GIF89a\x60\xEA\x60\xEA\x80\x00\x00", 13));
    gif.write(QByteArray(6, '\0'));
    gif.write(QByteArray("\x2C\0\0\0\0\x60\xEA\x60\xEA\x00\x02\x02\x44\x01\x00\x3B", 16));
  }
  for (const QString &bad : {File(u"notes.jpg"_s), File(u"huge.gif"_s)}) {
    SCOPED_TRACE(bad.toStdString());
    try {
      Load(bad);
      ADD_FAILURE() << "no error";
    } catch (const EMerowinError &e) {
      EXPECT_TRUE(e.Message().contains(QFileInfo(bad).fileName())) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().startsWith(u"Die Datei"_s)) << e.Message().toStdString();
    }
    EXPECT_EQ(Page->AnzSeiten(), 9);
  }

  ASSERT_TRUE(Wizard->NextStep());
  const QString document = QDir(Ini->GetAufVerz()).filePath(Wizard->FaxTitel + u".tif"_s);
  QString info;
  ASSERT_TRUE(Tool(u"tiffinfo"_s, {u"-D"_s, document}, &info)) << info.toStdString();
  EXPECT_EQ(info.count(u"Image Width: 1728 Image Length: 2210"_s), 9) << info.toStdString();
  EXPECT_EQ(info.count(u"Resolution: 196, 196 pixels/inch"_s), 9);
  EXPECT_EQ(info.count(u"CCITT Group 4"_s), 8);
  EXPECT_EQ(info.count(u"Deflate"_s), 1);  // the colour picture, colour allowed
  EXPECT_FALSE(info.contains(u"Error"_s));
  TNoltTIFFFile back;
  back.LoadFromFile(document);
  ASSERT_EQ(back.Count(), 9);
  // In order: the colour page first, then the squeezed bitmap with its bar.
  EXPECT_EQ(back.GetGraphic(0)->BitsPerPixel(), 24);
  const QImage bmp = back.GetGraphic(1)->Bitmap().convertToFormat(QImage::Format_RGB32);
  EXPECT_LT(qGray(bmp.pixel(864, 200)), 128);
  EXPECT_EQ(qGray(bmp.pixel(864, 1200)), 255);
}

TEST_F(FaxPage, ThumbnailsAreMadeWhenScrolledIntoView) {
  QImage blank(200, 300, QImage::Format_RGB32);
  blank.fill(Qt::white);
  for (int i = 0; i < 500; ++i) Page->AddPageBitmap(blank);
  ASSERT_EQ(Page->AnzSeiten(), 500);
  QApplication::processEvents();
  // Only the slots in view (the last ones) have thumbnails.
  EXPECT_GT(Page->ThumbnailsMade(), 0);
  EXPECT_LT(Page->ThumbnailsMade(), 30);
  EXPECT_NE(Page->Thumbnail(499), nullptr);
  EXPECT_EQ(Page->Thumbnail(0), nullptr);
  Page->scbPages->horizontalScrollBar()->setValue(0);
  QTRY_VERIFY(Page->Thumbnail(0) != nullptr);

  Page->btnScanDeleteAll->click();
  EXPECT_EQ(Page->AnzSeiten(), 0);
  EXPECT_FALSE(Page->btnDeletePage->isEnabled());
  EXPECT_FALSE(Page->btnShowPage->isEnabled());
}

TEST_F(FaxPage, NextWithoutPagesDeletesThePrintout) {
  const QString document = QDir(Ini->GetAufVerz()).filePath(Wizard->FaxTitel + u".tif"_s);
  {
    QFile f(document);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  EXPECT_FALSE(Wizard->NextStep());
  EXPECT_FALSE(QFile::exists(document));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 16);
  EXPECT_EQ(Boxes[0].Text, u"kein Faxdokument vorhanden"_s);
}

TEST(FaxPageRules, PicturesAreNormalisedToTheFaxPage) {
  struct Case {
    QColor colour;
    bool forceBW;
    int depth;
  };
  const Case cases[] = {{QColor(200, 20, 20), false, 24},
                        {QColor(200, 20, 20), true, 1},
                        {QColor(120, 130, 125), false, 1}};  // grey within 16
  for (const Case &c : cases) {
    SCOPED_TRACE(c.colour.name().toStdString() + (c.forceBW ? " bw" : ""));
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(c.colour);
    const QImage page = faxpage::NormalizeFaxPage(picture, c.forceBW);
    EXPECT_EQ(page.size(), QSize(1728, 2210));
    EXPECT_EQ(page.depth(), c.depth);
    auto coded = faxpage::MakeFaxPage(page);
    EXPECT_EQ(coded->XRes(), 196);
    EXPECT_EQ(coded->Compression(), c.depth == 1 ? TCompression::MMR : TCompression::ZIP);
    EXPECT_FALSE(coded->BitmapCurrent());
    // Centred on white.
    const QImage back = coded->Bitmap().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(back.pixel(10, 10), qRgb(255, 255, 255));
  }
}

namespace {

// The JPEG with EXIF data behind its start marker asking for the
// orientation (1 to 8).
QByteArray WithOrientation(const QByteArray &jpeg, int orientation) {
  QByteArray exif("\xFF\xE1\x00\x22" "Exif\0\0" "II*\0\x08\0\0\0"
                  "\x01\0" "\x12\x01\x03\0\x01\0\0\0\x00\0\0\0" "\0\0\0\0",
                  36);
  exif[4 + 6 + 8 + 2 + 8] = char(orientation);
  return jpeg.left(2) + exif + jpeg.mid(2);
}

}  // namespace

// The page decodes a JPEG itself, once: colour, grey, CMYK (as Adobe
// writes it), a turn asked by the picture's EXIF data and a picture larger
// than the page give the page the picture reader gives.
TEST(FaxPageRules, JpegPagesAreThoseOfThePictureReader) {
  if (!testsupport::HaveProgram(u"convert"_s)) GTEST_SKIP() << "ImageMagick missing";
  QTemporaryDir dir;
  struct Case {
    const char *file;
    QStringList make;
  };
  const Case cases[] = {
      {"colour.jpg", {u"-size"_s, u"800x600"_s, u"plasma:fractal"_s}},
      {"grey.jpg", {u"-size"_s, u"600x800"_s, u"gradient:white-black"_s, u"-colorspace"_s,
                    u"Gray"_s}},
      {"cmyk.jpg", {u"-size"_s, u"640x480"_s, u"gradient:red-blue"_s, u"-colorspace"_s,
                    u"CMYK"_s}},
      {"turned.jpg", {u"-size"_s, u"800x400"_s, u"gradient:red-blue"_s, u"-fill"_s,
                      u"black"_s, u"-draw"_s, u"rectangle 0,0 100,50"_s}},
      {"large.jpg", {u"-size"_s, u"3000x4200"_s, u"gradient:yellow-blue"_s, u"-interlace"_s,
                     u"JPEG"_s}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(Tool(u"convert"_s, QStringList(c.make) << path));
    if (QByteArray(c.file) == "turned.jpg") {
      // Orientation 6: turned right.
      testsupport::WriteAll(path, WithOrientation(testsupport::ReadAll(path), 6));
      QImageReader turned(path);
      ASSERT_EQ(turned.transformation(), QImageIOHandler::TransformationRotate90);
    }
    QList<QImage> pictures;
    faxpage::LoadPictureFile(path, dir.path(), [&](const QImage &p) { pictures.append(p); });
    ASSERT_EQ(pictures.size(), 1);
    const QImage read = ReaderPicture(path);
    ASSERT_FALSE(read.isNull());
    const QImage ours = faxpage::NormalizeFaxPage(pictures[0], false);
    const QImage theirs = faxpage::NormalizeFaxPage(read, false);
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(ours.format(), theirs.format());
    const QImage a = ours.convertToFormat(QImage::Format_RGB32);
    const QImage b = theirs.convertToFormat(QImage::Format_RGB32);
    qint64 difference = 0;
    for (int y = 0; y < a.height(); ++y) {
      const auto *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
      const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
      for (int x = 0; x < a.width(); ++x)
        difference += std::abs(qRed(la[x]) - qRed(lb[x])) +
                      std::abs(qGreen(la[x]) - qGreen(lb[x])) +
                      std::abs(qBlue(la[x]) - qBlue(lb[x]));
    }
    // Black-and-white pages may differ by a pixel at an edge; colour by
    // the rounding of the scaled decoding.
    EXPECT_LT(double(difference) / (3.0 * a.width() * a.height()), 2.0);
  }
}

namespace {

// The box of a picture's pixels of one kind; empty when there are none.
QRect BoxOf(const QImage &picture, const std::function<bool(QRgb)> &kind) {
  const QImage a = picture.convertToFormat(QImage::Format_RGB32);
  int l = a.width(), t = a.height(), r = -1, b = -1;
  for (int y = 0; y < a.height(); ++y) {
    const auto *line = reinterpret_cast<const QRgb *>(a.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      if (kind(line[x])) {
        l = std::min(l, x);
        r = std::max(r, x);
        t = std::min(t, y);
        b = std::max(b, y);
      }
  }
  return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

// Pixels of a picture whose colour lies further than the given levels
// outside the colours the judge, of the same size, has within a pixel of
// it (its own and its eight neighbours'), in any channel.
qint64 PixelsBeyondAPixel(const QImage &picture, const QImage &judge, int levels) {
  const QImage a = picture.convertToFormat(QImage::Format_RGB32);
  const QImage b = judge.convertToFormat(QImage::Format_RGB32);
  qint64 beyond = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto *line = reinterpret_cast<const QRgb *>(a.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
      for (int v = std::max(0, y - 1); v <= std::min(b.height() - 1, y + 1); ++v) {
        const auto *near = reinterpret_cast<const QRgb *>(b.constScanLine(v));
        for (int u = std::max(0, x - 1); u <= std::min(b.width() - 1, x + 1); ++u) {
          const int c[3] = {qRed(near[u]), qGreen(near[u]), qBlue(near[u])};
          for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], c[k]);
            high[k] = std::max(high[k], c[k]);
          }
        }
      }
      const int c[3] = {qRed(line[x]), qGreen(line[x]), qBlue(line[x])};
      for (int k = 0; k < 3; ++k)
        if (c[k] < low[k] - levels || c[k] > high[k] + levels) {
          ++beyond;
          break;
        }
    }
  }
  return beyond;
}

// What a JPEG's frame says of its coding: the frame marker (0xC0 baseline,
// 0xC1 extended, 0xC2 progressive, 0xC9 arithmetic), the number of
// components, the first one's sampling (0x22 for 4:2:0, 0x11 for 4:4:4),
// and whether restart markers are asked for.
struct TJpegCoding {
  int frame = 0, components = 0, sampling = 0;
  bool restart = false;
};
TJpegCoding CodingOf(const QByteArray &jpeg) {
  TJpegCoding c;
  for (qsizetype i = 2; i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF;) {
    const uchar marker = uchar(jpeg[i + 1]);
    if (marker == 0xDA) break;
    if (marker == 0xDD) c.restart = true;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
        marker != 0xCC && i + 12 <= jpeg.size()) {
      c.frame = marker;
      c.components = uchar(jpeg[i + 9]);
      c.sampling = uchar(jpeg[i + 11]);
    }
    i += 2 + ((uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]));
  }
  return c;
}

// The picture of the table: white, a black circle in the middle, at least
// eight pixels across so that a picture one pixel thin keeps some of it,
// and marks in two corners, bluish at the top left and reddish at the
// bottom right, lighter than the circle, that show a turn or a mirror.
QImage TablePicture(const QSize &size) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter p(&picture);
  const int w = size.width(), h = size.height(), r = std::max(4, std::min(w, h) / 3);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawEllipse(QPoint(w / 2, h / 2), r, r);
  p.fillRect(0, 0, w / 4 + 1, h / 10 + 1, QColor(40, 90, 255));
  p.fillRect(w - 1 - w / 6, h - 1 - h / 8, w / 6 + 1, h / 8 + 1, QColor(255, 60, 40));
  return picture;
}

bool Dark(QRgb c) {
  return qGray(c) < 64 && std::max({qRed(c), qGreen(c), qBlue(c)}) -
                                  std::min({qRed(c), qGreen(c), qBlue(c)}) < 64;
}
// Also half a mark's colour, blended with white where a thin picture is
// shrunk.
bool Bluish(QRgb c) {
  return qBlue(c) - qRed(c) > 40 && qBlue(c) - qGreen(c) > 20;
}
bool Reddish(QRgb c) {
  return qRed(c) - qBlue(c) > 40 && qRed(c) - qGreen(c) > 20;
}

// The parts of the table's picture, told by their colours.
struct TPart {
  const char *name;
  bool (*test)(QRgb);
};
constexpr TPart kParts[] = {{"circle", &Dark}, {"bluish mark", &Bluish}, {"reddish mark", &Reddish}};

// Two boxes within a pixel of each other on every side, or both empty.
bool WithinAPixel(const QRect &a, const QRect &b) {
  if (a.isEmpty() || b.isEmpty()) return a.isEmpty() == b.isEmpty();
  return std::abs(a.left() - b.left()) <= 1 && std::abs(a.top() - b.top()) <= 1 &&
         std::abs(a.right() - b.right()) <= 1 && std::abs(a.bottom() - b.bottom()) <= 1;
}

QString BoxText(const QRect &r) {
  return r.isEmpty() ? u"none"_s
                     : u"%1,%2-%3,%4"_s.arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}

// How the picture the page takes from a file of the table's picture
// compares with ImageMagick's fit of it to the page (-auto-orient -resize
// 1728x2210>): the same size, its circle and, with colour, its marks where
// ImageMagick's are to a pixel, and each of its pixels within 32 levels of
// the colours ImageMagick's has within a pixel of it.
struct TJudgement {
  enum TKind { Same, Refused, OtherSize, Moved, Apart } Kind = Same;
  QString Text;
};
TJudgement JudgedByImageMagick(const QString &path, const QString &workDir, bool colour) {
  const QString judged = QDir(workDir).filePath(u"judged.ppm"_s);
  QString output;
  if (!Tool(u"convert"_s, {path, u"-auto-orient"_s, u"-resize"_s, u"1728x2210>"_s,
                           u"-colorspace"_s, u"sRGB"_s, u"PPM:"_s + judged},
            &output))
    return {TJudgement::Refused, u"ImageMagick failed: "_s + output};
  const QImage judge(judged);
  QImage ours;
  try {
    faxpage::LoadPictureFile(path, workDir, [&](const QImage &p) { ours = p; });
  } catch (const EMerowinError &e) {
    return {TJudgement::Refused, u"refused: "_s + e.Message()};
  }
  if (const QString keep = qEnvironmentVariable("MEROWIN_JPEG_TABLE_KEEP"); !keep.isEmpty()) {
    const QString name = QDir(keep).filePath(QFileInfo(path).completeBaseName());
    QFile::copy(path, name + u"."_s + QFileInfo(path).suffix());
    ours.save(name + u"-ours.png"_s);
    judge.save(name + u"-imagemagick.png"_s);
  }
  if (judge.isNull() || ours.size() != judge.size())
    return {TJudgement::OtherSize, u"%1x%2, ImageMagick %3x%4"_s.arg(ours.width())
                                       .arg(ours.height())
                                       .arg(judge.width())
                                       .arg(judge.height())};
  QStringList moved;
  for (int k = 0; k < (colour ? 3 : 1); ++k) {
    const QRect a = BoxOf(ours, kParts[k].test), b = BoxOf(judge, kParts[k].test);
    if (!WithinAPixel(a, b))
      moved << u"%1 %2, ImageMagick %3"_s.arg(QLatin1String(kParts[k].name), BoxText(a),
                                              BoxText(b));
  }
  if (!moved.isEmpty()) return {TJudgement::Moved, moved.join(u"; "_s)};
  const qint64 pixels = qint64(ours.width()) * ours.height();
  const qint64 apart = PixelsBeyondAPixel(ours, judge, 32);
  if (apart > 0)
    return {TJudgement::Apart, u"%1 of %2 pixels apart"_s.arg(apart).arg(pixels)};
  return {};
}

}  // namespace

// Every JPEG lands on the fax page as ImageMagick fits it (see
// JudgedByImageMagick): sizes below, at and above the page, pictures one
// or two pixels thin either way, primes and A4 at 150, 300 and 600 dpi,
// each coded grey, 4:2:0, 4:4:4, CMYK, progressive, with restart markers
// and arithmetic (written by cjpeg and ImageMagick), with each EXIF
// orientation 1 to 8. By default each size up to 4.5 megapixels meets one
// coding in one orientation, every other size one turned by a quarter;
// MEROWIN_JPEG_TABLE=all crosses every size, coding and orientation (1176
// files), MEROWIN_JPEG_TABLE_SHARD=k/n takes only every n-th size from the
// k-th on and MEROWIN_JPEG_TABLE_CODING=c only the c-th coding (for runs
// side by side), and MEROWIN_JPEG_TABLE_KEEP names a folder that gets each
// file with the picture the page takes and ImageMagick's.
TEST(FaxPageRules, JpegPagesAreImageMagicksFitAtEverySizeCodingAndOrientation) {
  for (const QString &tool : {u"convert"_s, u"cjpeg"_s})
    if (!testsupport::HaveProgram(tool)) GTEST_SKIP() << tool.toStdString() << " missing";
  const bool all = qEnvironmentVariable("MEROWIN_JPEG_TABLE") == u"all"_s;
  QTemporaryDir dir;
  // Below the page, at it, thin, above it.
  const QSize sizes[] = {{1, 1},       {13, 7},      {800, 600},   {997, 1009},  {1240, 1754},
                         {1727, 2209}, {1728, 2210}, {2210, 1728}, {1729, 2211}, {1729, 1},
                         {1, 2211},    {3457, 2},    {2, 4421},    {4099, 37},   {1800, 2401},
                         {2401, 1800}, {2003, 3001}, {2480, 3508}, {7000, 4000}, {4000, 3000},
                         {4961, 7016}};
  struct Coding {
    const char *name;
    QString tool;
    QStringList args;
    TJpegCoding coding;  // what the file's frame says
  };
  const Coding codings[] = {
      {"grey", u"cjpeg"_s, {u"-grayscale"_s}, {0xC0, 1, 0x11, false}},
      {"4:2:0", u"cjpeg"_s, {u"-sample"_s, u"2x2"_s}, {0xC0, 3, 0x22, false}},
      {"4:4:4", u"cjpeg"_s, {u"-sample"_s, u"1x1"_s}, {0xC0, 3, 0x11, false}},
      {"cmyk", u"convert"_s, {u"-colorspace"_s, u"CMYK"_s}, {0xC0, 4, 0x11, false}},
      {"progressive", u"cjpeg"_s, {u"-progressive"_s}, {0xC2, 3, 0x22, false}},
      {"restart", u"cjpeg"_s, {u"-restart"_s, u"3B"_s}, {0xC0, 3, 0x22, true}},
      {"arithmetic", u"cjpeg"_s, {u"-arithmetic"_s}, {0xC9, 3, 0x22, false}},
  };
  const int kCodings = int(std::size(codings));
  int files = 0;
  int counts[TJudgement::Apart + 1] = {};
  QStringList wrong;
  const QString base = dir.filePath(u"picture.ppm"_s);
  const QString coded = dir.filePath(u"coded.jpg"_s);
  const QStringList shard = qEnvironmentVariable("MEROWIN_JPEG_TABLE_SHARD").split(u'/');
  const int shards = shard.size() == 2 ? std::max(1, shard[1].toInt()) : 1;
  const int first = shard.size() == 2 ? shard[0].toInt() : 0;
  bool oneCoding = false;
  const int onlyCoding = qEnvironmentVariableIntValue("MEROWIN_JPEG_TABLE_CODING", &oneCoding);
  for (int i = first; i < int(std::size(sizes)); i += shards) {
    const QSize size = sizes[i];
    bool drawn = false;
    for (int c = 0; c < kCodings; ++c) {
      if (oneCoding && c != onlyCoding) continue;
      QList<int> orientations;
      if (all)
        orientations = {1, 2, 3, 4, 5, 6, 7, 8};
      else if ((i + c) % kCodings == 0 && size.width() * size.height() <= 4500000)
        orientations = {i % 4 + (i % 2 ? 5 : 1)};
      if (orientations.isEmpty()) continue;
      if (!std::exchange(drawn, true)) {
        ASSERT_TRUE(TablePicture(size).save(base, "PPM"));
      }
      const Coding &coding = codings[c];
      const QStringList quality{u"-quality"_s, u"90"_s};
      ASSERT_TRUE(coding.tool == u"cjpeg"_s
                      ? Tool(coding.tool,
                             quality + coding.args + QStringList{u"-outfile"_s, coded, base})
                      : Tool(coding.tool, QStringList{base} + coding.args + quality +
                                              QStringList{coded}))
          << coding.name;
      const QByteArray jpeg = testsupport::ReadAll(coded);
      const TJpegCoding made = CodingOf(jpeg);
      ASSERT_EQ(std::tie(made.frame, made.components, made.sampling, made.restart),
                std::tie(coding.coding.frame, coding.coding.components, coding.coding.sampling,
                         coding.coding.restart))
          << coding.name;
      for (const int orientation : orientations) {
        const QString path = dir.filePath(u"%1x%2-%3-o%4.jpg"_s.arg(size.width())
                                              .arg(size.height())
                                              .arg(c)
                                              .arg(orientation));
        testsupport::WriteAll(path, WithOrientation(jpeg, orientation));
        const TJudgement j = JudgedByImageMagick(path, dir.path(), made.components > 1);
        QFile::remove(path);
        ++files;
        ++counts[j.Kind];
        if (j.Kind != TJudgement::Same)
          wrong << u"%1x%2 %3 orientation %4: %5"_s.arg(size.width())
                       .arg(size.height())
                       .arg(QLatin1String(coding.name))
                       .arg(orientation)
                       .arg(j.Text);
      }
    }
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " of " << files
                               << " files unlike ImageMagick's fit (refused "
                               << counts[TJudgement::Refused] << ", other size "
                               << counts[TJudgement::OtherSize] << ", circle or marks moved "
                               << counts[TJudgement::Moved] << ", pixels apart "
                               << counts[TJudgement::Apart] << "):\n"
                               << wrong.join(u'\n').toStdString();
}

// Pictures of the other formats one or two pixels thin, in either
// direction, keep a pixel when they are fitted to the page, as
// ImageMagick fits them (see JudgedByImageMagick).
TEST(FaxPageRules, ThinPicturesOfEveryFormatKeepTheirPixelOnThePage) {
  if (!testsupport::HaveProgram(u"convert"_s)) GTEST_SKIP() << "ImageMagick missing";
  QTemporaryDir dir;
  const QString base = dir.filePath(u"picture.ppm"_s);
  for (const QSize &size : {QSize(1729, 1), QSize(1, 2211), QSize(3457, 2), QSize(2, 4421)}) {
    ASSERT_TRUE(TablePicture(size).save(base, "PPM"));
    for (const QString &format : {u"PNG24"_s, u"GIF"_s, u"BMP3"_s}) {
      const QString name = u"%1x%2 %3"_s.arg(size.width()).arg(size.height()).arg(format);
      SCOPED_TRACE(name.toStdString());
      const QString path = dir.filePath(u"thin."_s + format.left(3).toLower());
      ASSERT_TRUE(Tool(u"convert"_s, {base, format + u":"_s + path}));
      const TJudgement j = JudgedByImageMagick(path, dir.path(), true);
      EXPECT_EQ(j.Kind, TJudgement::Same) << j.Text.toStdString();
    }
  }
}

namespace {

// The same BMP stored top down: its rows in the other order and its height
// negative. Empty unless it is an uncompressed BMP with the usual header.
QByteArray TopDownBmp(const QByteArray &bmp) {
  if (bmp.size() < 54 || !bmp.startsWith("BM")) return {};
  const quint32 offset = qFromLittleEndian<quint32>(bmp.constData() + 10);
  const qint32 width = qFromLittleEndian<qint32>(bmp.constData() + 18);
  const qint32 height = qFromLittleEndian<qint32>(bmp.constData() + 22);
  const int bits = qFromLittleEndian<quint16>(bmp.constData() + 28);
  if (qFromLittleEndian<quint32>(bmp.constData() + 30) != 0 || width <= 0 || height <= 0)
    return {};
  const qsizetype stride = (qsizetype(width) * bits + 31) / 32 * 4;
  if (offset + stride * height > bmp.size()) return {};
  QByteArray out = bmp;
  for (qint32 y = 0; y < height; ++y)
    std::memcpy(out.data() + offset + stride * y, bmp.constData() + offset + stride * (height - 1 - y),
                size_t(stride));
  qToLittleEndian<qint32>(-height, out.data() + 22);
  return out;
}

}  // namespace

// PNG and BMP pictures of every kind, at sizes above the page in either
// direction, at it and below it: the page is the one the picture reader
// gives, asked for the picture at most at page size keeping its aspect, to
// the pixel (pictures larger than the page are read through the status
// window's progress). A BMP stored top down gives the page of the same
// picture stored bottom up.
TEST(FaxPageRules, PngAndBmpPagesAreThoseOfThePictureReaderAtEverySize) {
  if (!testsupport::HaveProgram(u"convert"_s)) GTEST_SKIP() << "ImageMagick missing";
  QTemporaryDir dir;
  struct Kind {
    const char *name;
    QStringList args;  // convert's, between the picture and the file
    QString prefix;    // ImageMagick's name of the file's format
    bool alpha;        // half the picture translucent first
    bool topDown;      // also stored top down
    int depth, type, interlace;
  };
  // What the file's header says: PNG bit depth, colour type and
  // interlacing; BMP bits per pixel and compression.
  const Kind kinds[] = {
      {"png-grey", {u"-colorspace"_s, u"Gray"_s, u"-depth"_s, u"8"_s, u"-define"_s,
                    u"png:color-type=0"_s},
       u"PNG:"_s, false, false, 8, 0, 0},
      {"png-grey16", {u"-colorspace"_s, u"Gray"_s, u"-depth"_s, u"16"_s, u"-define"_s,
                      u"png:color-type=0"_s, u"-define"_s, u"png:bit-depth=16"_s},
       u"PNG:"_s, false, false, 16, 0, 0},
      {"png-palette", {u"-define"_s, u"png:color-type=3"_s}, u"PNG:"_s, false, false, 8, 3, 0},
      {"png-rgb", {}, u"PNG24:"_s, false, false, 8, 2, 0},
      {"png-rgba", {}, u"PNG32:"_s, true, false, 8, 6, 0},
      {"png-rgba16", {u"-depth"_s, u"16"_s}, u"PNG64:"_s, true, false, 16, 6, 0},
      {"png-interlaced", {u"-interlace"_s, u"PNG"_s}, u"PNG24:"_s, false, false, 8, 2, 1},
      {"bmp1", {u"+dither"_s, u"-colors"_s, u"2"_s, u"-compress"_s, u"None"_s}, u"BMP3:"_s,
       false, true, 1, 0, 0},
      {"bmp4", {u"+dither"_s, u"-colors"_s, u"16"_s, u"-compress"_s, u"None"_s}, u"BMP3:"_s,
       false, false, 4, 0, 0},
      {"bmp8", {u"+dither"_s, u"-colors"_s, u"256"_s, u"-compress"_s, u"None"_s}, u"BMP3:"_s,
       false, true, 8, 0, 0},
      {"bmp8-rle", {u"+dither"_s, u"-colors"_s, u"256"_s, u"-compress"_s, u"RLE"_s}, u"BMP3:"_s,
       false, false, 8, 1, 0},
      {"bmp24", {u"-type"_s, u"TrueColor"_s}, u"BMP3:"_s, false, true, 24, 0, 0},
      {"bmp32", {u"-type"_s, u"TrueColorAlpha"_s, u"-define"_s, u"bmp3:alpha=true"_s},
       u"BMP3:"_s, true, false, 32, 0, 0},
      {"bmp32-bitfields", {u"-type"_s, u"TrueColorAlpha"_s}, u"BMP:"_s, true, false, 32, 3, 0},
  };
  const QSize sizes[] = {{1901, 800}, {700, 2301}, {1728, 2210}, {37, 23}};
  // The picture a file puts on the page, and the one the picture reader
  // gives (the same picture gives the same page).
  auto ours = [&dir](const QString &path) {
    QList<QImage> pictures;
    try {
      faxpage::LoadPictureFile(path, dir.path(), [&](const QImage &p) { pictures.append(p); });
    } catch (const EMerowinError &e) {
      ADD_FAILURE() << e.Message().toStdString();
    }
    return pictures.size() == 1 ? pictures[0] : QImage();
  };
  auto readers = [](const QString &path) {
    const QImage read = ReaderPicture(path);
    // Transparent parts laid on white as the page lays them (judged by
    // ImageMagick in TransparentPicturesLieOnWhiteAsImageMagickLaysThem).
    if (read.hasAlphaChannel()) return PictureOnWhite(read);
    QImage onWhite(read.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    QPainter(&onWhite).drawImage(0, 0, read);
    return onWhite;
  };
  for (const QSize &size : sizes) {
    const int w = size.width(), h = size.height(), r = std::max(1, std::min(w, h) / 3);
    const QString base = dir.filePath(u"picture-%1x%2.png"_s.arg(w).arg(h));
    // Forty bands from red to blue, a circle, a box and a line: few
    // colours, so that palette files need no quantizing.
    ASSERT_TRUE(Tool(u"convert"_s,
                     {u"-size"_s, u"1x40"_s, u"gradient:red-blue"_s, u"-sample"_s,
                      u"%1x%2!"_s.arg(w).arg(h), u"+antialias"_s, u"-fill"_s,
                      u"black"_s, u"-draw"_s, u"circle %1,%2 %1,%3"_s.arg(w / 2).arg(h / 2).arg(h / 2 + r),
                      u"-fill"_s, u"#33cc88"_s, u"-draw"_s, u"rectangle 0,0 %1,%2"_s.arg(w / 4).arg(h / 10),
                      u"-stroke"_s, u"#806040"_s, u"-draw"_s, u"line 0,%1 %2,0"_s.arg(h - 1).arg(w - 1),
                      base}));
    const QStringList translucent = {
        u"("_s,        u"-size"_s,  u"%1x%2"_s.arg(w).arg(h), u"xc:white"_s, u"-fill"_s, u"gray30"_s,
        u"-draw"_s,    u"rectangle 0,0 %1,%2"_s.arg(w / 2).arg(h - 1),       u")"_s,
        u"-alpha"_s,   u"off"_s,    u"-compose"_s,             u"CopyOpacity"_s, u"-composite"_s};
    for (const Kind &kind : kinds) {
      const QString name = u"%1-%2x%3"_s.arg(QLatin1String(kind.name)).arg(w).arg(h);
      SCOPED_TRACE(name.toStdString());
      const QString path =
          dir.filePath(name + (kind.prefix.startsWith(u"PNG"_s) ? u".png"_s : u".bmp"_s));
      QStringList args{base};
      if (kind.alpha) args << translucent;
      ASSERT_TRUE(Tool(u"convert"_s, args << kind.args << kind.prefix + path));
      QFile written(path);
      ASSERT_TRUE(written.open(QIODevice::ReadOnly));
      const QByteArray head = written.read(34);
      ASSERT_EQ(head.size(), 34);
      if (head.startsWith("\x89PNG"))
        EXPECT_EQ(std::make_tuple(int(head[24]), int(head[25]), int(head[28])),
                  std::make_tuple(kind.depth, kind.type, kind.interlace));
      else
        EXPECT_EQ(std::make_pair(int(qFromLittleEndian<quint16>(head.constData() + 28)),
                                 int(qFromLittleEndian<quint32>(head.constData() + 30))),
                  std::make_pair(kind.depth, kind.type));
      const QImage picture = ours(path);
      const QImage theirs = readers(path);
      ASSERT_FALSE(theirs.isNull());
      EXPECT_EQ(picture.size(), theirs.size());
      EXPECT_TRUE(picture == theirs);
      if (!kind.topDown) continue;
      QFile in(path);
      ASSERT_TRUE(in.open(QIODevice::ReadOnly));
      const QByteArray topDown = TopDownBmp(in.readAll());
      ASSERT_FALSE(topDown.isEmpty());
      const QString turned = dir.filePath(name + u"-topdown.bmp"_s);
      QFile out(turned);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      ASSERT_EQ(out.write(topDown), topDown.size());
      out.close();
      EXPECT_TRUE(ours(turned) == picture);
    }
  }
}

TEST_F(FaxPage, AWindowsMetafileBecomesAPage) {
  // LibreOffice writes the metafile and, through our page, reads it again.
  {
    QFile svg(File(u"box.svg"_s));
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\">"
        "<rect x=\"20\" y=\"20\" width=\"360\" height=\"60\" fill=\"black\"/></svg>");
  }
  const QString profile = QUrl::fromLocalFile(File(u"profile"_s)).toString();
  QString out;
  ASSERT_TRUE(Tool(u"soffice"_s,
                   {u"-env:UserInstallation="_s + profile, u"--headless"_s, u"--convert-to"_s,
                    u"wmf"_s, u"--outdir"_s, Files, File(u"box.svg"_s)},
                   &out))
      << out.toStdString();
  ASSERT_TRUE(QFile::exists(File(u"box.wmf"_s))) << out.toStdString();
  Load(File(u"box.wmf"_s));
  ASSERT_EQ(Page->AnzSeiten(), 1);
  const QImage page =
      Page->TIFFFile().GetGraphic(0)->Bitmap().convertToFormat(QImage::Format_RGB32);
  int black = 0;
  for (int y = 0; y < page.height(); y += 4)
    for (int x = 0; x < page.width(); x += 4) black += qGray(page.pixel(x, y)) < 128;
  EXPECT_GT(black, 100);
}

TEST_F(FaxPage, PicturesKeepTheirColourOnlyWhenTheFaxPrinterIsSetToColour) {
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(QColor(200, 20, 20));
  ASSERT_TRUE(picture.save(File(u"rot.png"_s)));
  struct Case {
    const char *Name;
    bool Readable, Color;
    int Depth;
  };
  const Case cases[] = {{"colour printer", true, true, 24},
                        {"black-and-white printer", true, false, 1},
                        {"printer not readable", false, true, 1}};
  RecordingSystemLayer layer;
  SetSystemLayer(&layer);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    layer.Calls.clear();
    layer.DocModeReadable = c.Readable;
    layer.Color = c.Color;
    Page = nullptr;
    Wizard.reset();
    Wizard = std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), 0, QString());
    Wizard->show();
    Page = Wizard->findChild<TframeFaxbox *>();
    ASSERT_NE(Page, nullptr);
    EXPECT_EQ(layer.Calls, QStringList{u"GetPrinterDocMode 1"_s});
    EXPECT_EQ(Wizard->FFaxForceBW, c.Depth == 1);
    Load(File(u"rot.png"_s));
    ASSERT_EQ(Page->AnzSeiten(), 1);
    TNoltTIFFGraphic *page = Page->TIFFFile().GetGraphic(0);
    EXPECT_EQ(page->Compression(), c.Depth == 1 ? TCompression::MMR : TCompression::ZIP);
    EXPECT_EQ(page->Bitmap().depth() == 1 ? 1 : 24, c.Depth);
  }
  SetSystemLayer(nullptr);
}

TEST_F(FaxPage, TurningAPageAfterADeletionTurnsThatPageInTheFile) {
  // A printout of three pages, each marked by its number of bars.
  const QString id = u"07030905"_s;
  const QString document = QDir(Ini->GetAufVerz()).filePath(id + u".tif"_s);
  {
    TNoltTIFFFile tiff;
    for (int i = 0; i < 3; ++i) {
      QImage page(1728, 2210, QImage::Format_RGB32);
      page.fill(Qt::white);
      for (int b = 0; b <= i; ++b)
        for (int y = 100; y < 140; ++y)
          for (int x = 100 + b * 80; x < 140 + b * 80; ++x) page.setPixel(x, y, qRgb(0, 0, 0));
      tiff.Add(faxpage::MakeFaxPage(faxpage::NormalizeFaxPage(page, true)).release());
    }
    tiff.SaveToFile(document);
  }
  Page = nullptr;
  Wizard.reset();
  Wizard = std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), 0, id);
  Wizard->show();
  Page = Wizard->findChild<TframeFaxbox *>();
  ASSERT_NE(Page, nullptr);
  ASSERT_EQ(Page->AnzSeiten(), 3);
  // The first page goes on the page strip, then the first page left (the
  // file's second) is turned in the viewer.
  Page->SelectPageThumbnail(0);
  Page->btnDeletePage->click();
  ASSERT_EQ(Page->AnzSeiten(), 2);
  // The program's own viewer.
  const TJobDocumentRoutes routes = JobDocumentRoutes();
  const TDocViewActions actions = DocViewActions();
  InstallDocumentActions();
  bool shown = false;
  DocViewShownHook = [&shown](TfrmDocView *f) {
    shown = true;
    QTimer::singleShot(0, f, [f] {
      f->sbTurnPage->click();
      f->btnClose->isVisible() ? f->btnClose->click() : f->btnCancel->click();
    });
  };
  Page->SelectPageThumbnail(0);
  Page->btnShowPage->click();
  DocViewShownHook = nullptr;
  JobDocumentRoutes() = routes;
  DocViewActions() = actions;
  ASSERT_TRUE(shown);

  QString info;
  ASSERT_TRUE(Tool(u"tiffinfo"_s, {document}, &info)) << info.toStdString();
  EXPECT_EQ(info.count(u"Image Width: 1728"_s), 3);
  TNoltTIFFFile back;
  back.LoadFromFile(document);
  ASSERT_EQ(back.Count(), 3);
  auto ink = [](TNoltTIFFGraphic *g, int x, int y) {
    return qGray(g->Bitmap().convertToFormat(QImage::Format_RGB32).pixel(x, y)) < 128;
  };
  // File page 1 as it was; file page 2 turned: its two bars at the bottom
  // right; file page 3 as it was.
  EXPECT_TRUE(ink(back.GetGraphic(0), 120, 120));
  EXPECT_FALSE(ink(back.GetGraphic(1), 120, 120));
  EXPECT_TRUE(ink(back.GetGraphic(1), 1727 - 120, 2209 - 120));
  EXPECT_TRUE(ink(back.GetGraphic(1), 1727 - 200, 2209 - 120));
  EXPECT_TRUE(ink(back.GetGraphic(2), 120, 120));
  EXPECT_TRUE(ink(back.GetGraphic(2), 280, 120));
  // The wizard's own pages: the turned one leads.
  EXPECT_TRUE(ink(Page->TIFFFile().GetGraphic(0), 1727 - 120, 2209 - 120));
}

// A placeable metafile is played at fax resolution at the size its header
// gives, without LibreOffice.
TEST_F(FaxPage, APlaceableWindowsMetafileBecomesAPageOnItsOwn) {
  // 2 x 1 inch (400 x 200 units at 200 per inch), a black box over the left
  // half: a brush, a pen without outline, the rectangle, the end.
  QByteArray wmf;
  auto put = [&](std::initializer_list<int> words) {
    for (int v : words) {
      wmf.append(char(v & 0xFF));
      wmf.append(char((v >> 8) & 0xFF));
    }
  };
  put({0xCDD7, 0x9AC6, 0, 0, 0, 400, 200, 200, 0, 0});
  uint16_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum ^= uint16_t(uchar(wmf[i]) | uchar(wmf[i + 1]) << 8);
  put({sum});
  put({1, 9, 0x0300, 9 + 7 + 4 + 8 + 4 + 7 + 3, 0, 2, 8, 0, 0});
  put({7, 0, 0x02FC, 0, 0, 0, 0});  // solid black brush
  put({4, 0, 0x012D, 0});
  put({8, 0, 0x02FA, 5, 0, 0, 0, 0});  // no outline
  put({4, 0, 0x012D, 1});
  put({7, 0, 0x041B, 200, 200, 0, 0});  // bottom, right, top, left
  put({3, 0, 0});
  {
    QFile f(File(u"box2.wmf"_s));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(wmf);
  }
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray());
  try {
    Load(File(u"box2.wmf"_s));
  } catch (const EMerowinError &e) {
    ADD_FAILURE() << e.Message().toStdString();
  }
  qputenv("PATH", path);
  ASSERT_EQ(Page->AnzSeiten(), 1);
  const QImage page =
      Page->TIFFFile().GetGraphic(0)->Bitmap().convertToFormat(QImage::Format_RGB32);
  // 196 x 196 pixels of black at 196 dpi.
  int black = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) black += qGray(page.pixel(x, y)) < 128;
  EXPECT_NEAR(black, 196 * 196, 196 * 4);
}

TEST_F(FaxPage, TheStripFollowsPagesTheViewerChanged) {
  QImage blank(200, 300, QImage::Format_RGB32);
  blank.fill(Qt::white);
  QImage dark = blank;
  dark.fill(Qt::black);
  Page->AddPageBitmap(blank);
  Page->AddPageBitmap(dark);
  Page->AddPageBitmap(blank);
  QApplication::processEvents();
  int shownFrom = 0;
  Page->ShowPages = [&](TNoltTIFFFile &pages, int first) {
    shownFrom = first;
    pages.Delete(0);  // the user deletes the first page in the viewer
  };
  Page->SelectPageThumbnail(2);
  Page->btnShowPage->click();
  EXPECT_EQ(shownFrom, 3);
  ASSERT_EQ(Page->AnzSeiten(), 2);
  EXPECT_EQ(Page->Selected(), 1);
  QApplication::processEvents();
  // The first thumbnail now shows the dark page, not the deleted one.
  Page->scbPages->horizontalScrollBar()->setValue(0);
  QTRY_VERIFY(Page->Thumbnail(0) != nullptr);
  EXPECT_LT(qGray(Page->Thumbnail(0)->pixel(54, 69)), 128);
  Page->btnDeletePage->click();
  EXPECT_EQ(Page->AnzSeiten(), 1);
  EXPECT_EQ(Page->Selected(), 0);
}

TEST_F(FaxPage, ScannedPagesJoinTheDocument) {
  // One scanner: it is used without asking.
  testsupport::WriteSaneConfig(
      u"test"_s, {u"number_of_devices 1"_s, u"mode Color"_s, u"test-picture \"Color pattern\""_s});
  NewWizard();
  ASSERT_NE(TwainScanner, nullptr);
  ASSERT_TRUE(Page->btnScanPage->isEnabled());
  int asked = 0;
  TwainScanner->ChooseScanner = [&](const QStringList &, int) { return ++asked, 0; };
  QList<bool> enabledWhileScanning;
  QString mode = u"Color"_s;
  TwainScanner->EditOptions = [&](TScanOptionSet &options) {
    enabledWhileScanning.append(Wizard->isEnabled());
    options.Mode.Value = mode;
    return true;
  };
  Page->btnScanPage->click();
  ASSERT_EQ(Page->AnzSeiten(), 1);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(enabledWhileScanning, QList<bool>{false});
  EXPECT_TRUE(Wizard->isEnabled());
  // A colour page with colour allowed; the fax page's size and resolution.
  {
    TNoltTIFFGraphic *page = Page->TIFFFile().GetGraphic(0);
    const QImage bitmap = page->Bitmap();
    EXPECT_EQ(bitmap.size(), QSize(1728, 2210));
    EXPECT_EQ(page->Compression(), TCompression::ZIP);
    EXPECT_EQ(page->XRes(), 196);
    EXPECT_EQ(page->YRes(), 196);
  }
  // Grey becomes black and white (G4).
  mode = u"Gray"_s;
  Page->btnScanPage->click();
  ASSERT_EQ(Page->AnzSeiten(), 2);
  EXPECT_EQ(Page->TIFFFile().GetGraphic(1)->Compression(), TCompression::MMR);
  EXPECT_EQ(Page->Selected(), 1);
  // Cancel in the scanner's settings adds nothing and says nothing.
  TwainScanner->EditOptions = [](TScanOptionSet &) { return false; };
  Page->btnScanPage->click();
  EXPECT_EQ(Page->AnzSeiten(), 2);
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_TRUE(Wizard->isEnabled());

  // Next writes both pages.
  ASSERT_TRUE(Wizard->NextStep());
  const QString document = QDir(Ini->GetAufVerz()).filePath(Wizard->FaxTitel + u".tif"_s);
  QString info;
  ASSERT_TRUE(Tool(u"tiffinfo"_s, {document}, &info));
  EXPECT_EQ(info.count(u"Image Width: 1728 Image Length: 2210"_s), 2) << info.toStdString();
  EXPECT_EQ(info.count(u"Resolution: 196, 196 pixels/inch"_s), 2) << info.toStdString();
  EXPECT_TRUE(info.contains(u"Compression Scheme: CCITT Group 4"_s)) << info.toStdString();
  EXPECT_TRUE(info.contains(u"Photometric Interpretation: RGB color"_s)) << info.toStdString();
}

TEST_F(FaxPage, SeveralScannersAskWhichOne) {
  testsupport::WriteSaneConfig(u"test"_s, {u"number_of_devices 2"_s});
  NewWizard();
  ASSERT_TRUE(Page->btnScanPage->isEnabled());
  ASSERT_EQ(TwainScanner->Count(), 2);
  int answer = -1, asked = 0;
  TwainScanner->ChooseScanner = [&](const QStringList &names, int) {
    ++asked;
    EXPECT_EQ(names.size(), 2);
    return answer;
  };
  TwainScanner->EditOptions = [](TScanOptionSet &) { return true; };
  // Chosen once, then used without asking.
  answer = 1;
  Page->btnScanPage->click();
  Page->btnScanPage->click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Page->AnzSeiten(), 2);
  EXPECT_EQ(TwainScanner->SelectedScanner(), 1);

  // Cancelled: no scan; the first scanner, SANE's default, stays current
  // and the next click scans with it.
  NewWizard();
  answer = -1;
  asked = 0;
  TwainScanner->ChooseScanner = [&](const QStringList &, int) { return ++asked, answer; };
  TwainScanner->EditOptions = [](TScanOptionSet &) { return true; };
  Page->btnScanPage->click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Page->AnzSeiten(), 0);
  EXPECT_EQ(TwainScanner->SelectedScanner(), 0);
  Page->btnScanPage->click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Page->AnzSeiten(), 1);
  EXPECT_TRUE(Boxes.isEmpty());
}

namespace {

// SANE's device listing held until the test lets it go, as a network
// backend holds it while it searches.
std::mutex HeldLock;
std::condition_variable HeldChanged;
bool HeldRelease = false, HeldEntered = false;
SANE_Status (*RealGetDevices)(const SANE_Device ***, SANE_Bool) = nullptr;

SANE_Status HeldGetDevices(const SANE_Device ***list, SANE_Bool localOnly) {
  {
    std::unique_lock<std::mutex> lock(HeldLock);
    HeldEntered = true;
    HeldChanged.notify_all();
    // Let go at the latest after a minute, so a wizard that waits for the
    // listing cannot hang the test for good.
    HeldChanged.wait_for(lock, std::chrono::seconds(60), [] { return HeldRelease; });
  }
  return RealGetDevices(list, localOnly);
}

}  // namespace

TEST_F(FaxPage, TheWizardOpensWhileTheScannersAreSoughtAndScansOnceFound) {
  testsupport::WriteSaneConfig(u"test"_s, {u"number_of_devices 1"_s});
  auto *api = const_cast<TSaneApi *>(LoadSaneApi());
  ASSERT_NE(api, nullptr);
  RealGetDevices = api->get_devices;
  api->get_devices = HeldGetDevices;
  struct TRestore {
    TSaneApi *Api;
    ~TRestore() {
      {
        std::lock_guard<std::mutex> lock(HeldLock);
        HeldRelease = true;
      }
      HeldChanged.notify_all();
      testsupport::WaitUntil([] { return !TwainScannerListing(); }, 60000);
      Api->get_devices = RealGetDevices;
    }
  } restore{api};
  bool shownWhileHeld = false, usableWhileHeld = false, scanOffWhileHeld = false;
  {
    std::lock_guard<std::mutex> lock(HeldLock);
    HeldRelease = HeldEntered = false;
  }
  Page = nullptr;
  Wizard.reset();
  EndSane();
  Wizard = std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), 0, QString());
  Wizard->resize(900, 600);
  Wizard->show();
  Page = Wizard->findChild<TframeFaxbox *>();
  ASSERT_NE(Page, nullptr);
  {
    std::lock_guard<std::mutex> lock(HeldLock);
    // The wizard stands and works while SANE still searches.
    shownWhileHeld = Wizard->isVisible() && !HeldRelease;
  }
  ASSERT_TRUE(testsupport::WaitUntil([] {
    std::lock_guard<std::mutex> lock(HeldLock);
    return HeldEntered;
  }));
  scanOffWhileHeld = !Page->btnScanPage->isEnabled();
  const QString picture = File(u"page.png"_s);
  QImage white(200, 100, QImage::Format_RGB32);
  white.fill(Qt::white);
  white.save(picture);
  Load(picture);
  usableWhileHeld = Page->AnzSeiten() == 1 && TwainScannerListing();
  EXPECT_TRUE(shownWhileHeld);
  EXPECT_TRUE(scanOffWhileHeld);
  EXPECT_TRUE(usableWhileHeld);
  {
    std::lock_guard<std::mutex> lock(HeldLock);
    HeldRelease = true;
  }
  HeldChanged.notify_all();
  // Found: the button comes on and scans.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Page->btnScanPage->isEnabled(); }, 60000));
  TwainScanner->EditOptions = [](TScanOptionSet &) { return true; };
  Page->btnScanPage->click();
  EXPECT_EQ(Page->AnzSeiten(), 2);
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(FaxPage, WithoutScannerTheButtonIsDisabledSilently) {
  struct Case {
    const char *Name;
    QString Library;
    QString Backend;
  };
  const Case cases[] = {{"no SANE", u"/nonexistent/libsane.so.1"_s, u"test"_s},
                        {"no device", u"libsane.so.1"_s, QString()}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    SaneLibraryFile = c.Library;
    testsupport::WriteSaneConfig(c.Backend, {});
    NewWizard();
    EXPECT_FALSE(Page->btnScanPage->isEnabled());
    Page->btnScanPageClick();
    EXPECT_EQ(Page->AnzSeiten(), 0);
    EXPECT_TRUE(Boxes.isEmpty());
  }
  // The wizard ends the scanner it started.
  Wizard.reset();
  EXPECT_EQ(TwainScanner, nullptr);
}

int OpenDescriptors() {
  return int(QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size());
}

// A working day opens the fax wizard again and again under the usual limit
// of 1024 descriptors, on a SANE whose device listing takes descriptors
// that nothing gives back (libusb under SANE's backends does): after the
// first opening, fifty more leave the count where it was.
TEST_F(FaxPage, OpeningTheWizardAgainAndAgainCostsNoDescriptors) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit usual = old;
  usual.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
  struct TRestore {
    rlimit Limit;
    ~TRestore() { setrlimit(RLIMIT_NOFILE, &Limit); }
  } restore{old};
  SaneLibraryFile = QStringLiteral(LEAKY_SANE);
  ASSERT_NE(LoadSaneApi(), nullptr);
  NewWizard();
  Wizard.reset();
  const int atStart = OpenDescriptors();
  for (int i = 0; i < 50; ++i) {
    NewWizard(false);
    ASSERT_TRUE(Page->isVisible());
    EXPECT_FALSE(Page->btnScanPage->isEnabled());
    Wizard.reset();
  }
  EXPECT_EQ(OpenDescriptors(), atStart);
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(FaxPage, ScannerErrorsAreShownAndKeepThePages) {
  if (const char *why = testsupport::SaneFailingTransfersSkipped()) GTEST_SKIP() << why;
  struct Case {
    const char *Name;
    QStringList Conf;
    QString Text;
  };
  const Case cases[] = {
      {"jammed",
       {u"read-status-code \"SANE_STATUS_JAMMED\""_s},
       u"Beim Scannen ist ein Fehler aufgetreten:\nTransfer failed because of a feeder error"_s},
      {"out of memory",
       {u"read-status-code \"SANE_STATUS_NO_MEM\""_s},
       u"Beim Scannen ist ein Fehler aufgetreten:\nNot enough memory to complete operation."_s},
  };
  QImage blank(200, 300, QImage::Format_RGB32);
  blank.fill(Qt::white);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::WriteSaneConfig(u"test"_s, QStringList{u"number_of_devices 1"_s} + c.Conf);
    NewWizard();
    Boxes.clear();
    Page->AddPageBitmap(blank);
    TwainScanner->EditOptions = [](TScanOptionSet &) { return true; };
    Page->btnScanPage->click();
    EXPECT_EQ(Page->AnzSeiten(), 1);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, 16);
    EXPECT_EQ(Boxes[0].Text, c.Text);
    EXPECT_TRUE(Wizard->isEnabled());
  }
  // A device another program holds.
  testsupport::WriteSaneConfig(u"test"_s, {u"number_of_devices 1"_s});
  NewWizard();
  Boxes.clear();
  const TSaneApi *api = LoadSaneApi();
  SANE_Handle other = nullptr;
  ASSERT_EQ(api->open("test:0", &other), SANE_STATUS_GOOD);
  TwainScanner->EditOptions = [](TScanOptionSet &) { return true; };
  Page->btnScanPage->click();
  api->close(other);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(
      Boxes[0].Text,
      u"Beim Scannen ist ein Fehler aufgetreten:\nDS Error at TWOpenDS:\nSource is connected to maximum supported number of applications."_s);
  EXPECT_TRUE(Wizard->isEnabled());
  // Free again: the next scan works.
  Page->btnScanPage->click();
  EXPECT_EQ(Page->AnzSeiten(), 1);
}

TEST_F(FaxPage, ClosingTheWizardDuringAScanEndsIt) {
  testsupport::WriteSaneConfig(
      u"test"_s, {u"number_of_devices 1"_s, u"read-delay true"_s, u"br_x 200"_s, u"br_y 200"_s,
                  u"read-delay-duration 100000"_s, u"read-limit true"_s, u"read-limit-size 64"_s});
  NewWizard();
  ASSERT_TRUE(Page->btnScanPage->isEnabled());
  TwainScanner->EditOptions = [](TScanOptionSet &) { return true; };
  QTimer poll;
  bool closed = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!closed && TwainScanner && TwainScanner->BytesRead() > 0) {
      closed = true;
      Page = nullptr;
      Wizard.reset();
    }
  });
  poll.start(20);
  QPointer<QPushButton> scan(Wizard->findChild<TframeFaxbox *>()->btnScanPage);
  scan->click();
  EXPECT_TRUE(closed);
  EXPECT_EQ(TwainScanner, nullptr);
  EXPECT_TRUE(Boxes.isEmpty());
}

// Pictures cut short (as a broken download or a full disk leaves them):
// the page refuses each with the reason in the user's language and adds
// nothing; the whole file before it was cut still becomes a page.
// Pictures inside the program's own limits (each side up to 65535, at most
// 2^27 pixels) become pages, however much the picture reader needs for them
// (an A4 page at 600 dpi in colour takes some 140 MB, a GIF's screen of
// 6400 x 6400 some 160 MB); a picture beyond the limits is refused as too
// large.
TEST_F(FaxPage, PicturesWithinTheProgramsLimitsBecomePages) {
  // A small GIF by ImageMagick with its screen, and its frame too, made
  // larger.
  const QString small = File(u"small.gif"_s);
  ASSERT_TRUE(Tool(u"convert"_s, {u"-size"_s, u"20x20"_s, u"xc:white"_s, small}));
  auto largeGif = [&](const QString &name, quint16 side, bool frameToo) {
    QFile in(small);
    if (!in.open(QIODevice::ReadOnly)) return QString();
    QByteArray gif = in.readAll();
    // Behind the header and its colour table of two: the frame's control
    // block, then the frame.
    const qsizetype frame = gif.indexOf('\x2C', 13 + 6);
    if (frame < 0) return QString();
    auto put = [&gif](qsizetype at, quint16 value) {
      gif[at] = char(value & 0xFF);
      gif[at + 1] = char(value >> 8);
    };
    put(6, side);
    put(8, side);
    if (frameToo) {
      put(frame + 5, side);
      put(frame + 7, side);
    }
    QFile out(File(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(gif) != gif.size()) return QString();
    return out.fileName();
  };
  struct Case {
    const char *file;
    QStringList make;  // convert's arguments before the file; none: a GIF
  };
  const Case cases[] = {
      {"a4-600dpi-grey.png",
       {u"-size"_s, u"4960x7016"_s, u"xc:gray60"_s, u"-colorspace"_s, u"Gray"_s, u"-depth"_s,
        u"8"_s}},
      {"a4-600dpi.bmp", {u"-size"_s, u"4960x7016"_s, u"xc:gray60"_s, u"-type"_s, u"TrueColor"_s}},
      {"large.gif", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const QString name = QString::fromLatin1(c.file);
    QString path = File(name);
    if (c.make.isEmpty()) {
      path = largeGif(name, 6400, false);
      ASSERT_FALSE(path.isEmpty());
    } else {
      const QString prefix = name.endsWith(u".bmp"_s) ? u"BMP3:"_s : QString();
      ASSERT_TRUE(Tool(u"convert"_s, QStringList(c.make) << prefix + path));
    }
    const int before = Page->AnzSeiten();
    Load(path);
    ASSERT_EQ(Page->AnzSeiten(), before + 1);
    QFile::remove(path);
  }
  // Beyond the limits: 65535 x 65535 pixels.
  const QString huge = largeGif(u"huge.gif"_s, 65535, true);
  ASSERT_FALSE(huge.isEmpty());
  const int pages = Page->AnzSeiten();
  try {
    Load(huge);
    ADD_FAILURE() << "no error";
  } catch (const EMerowinError &e) {
    EXPECT_EQ(e.Message(),
              u"Die Datei \"huge.gif\" kann nicht als Bild gelesen werden: Das Bild ist zu groß "
              u"(65535 × 65535 Pixel)."_s);
  }
  EXPECT_EQ(Page->AnzSeiten(), pages);
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_TRUE(Wizard->isEnabled());
}

// A GIF is shown as the picture reader reads it, its whole screen, also
// where the screen is larger than the first frame: fitted to the page as
// ImageMagick tells the screen's size, not cut or left wider than the page.
// The frame, red with a blue band at columns 20 to 39, stands at the
// screen's top left.
TEST_F(FaxPage, AGifTakesThePageAsItsWholeScreen) {
  struct Case {
    const char *screen;
    QSize fit;  // the screen fitted to the page
  };
  const Case cases[] = {{"3000x30", {faxpage::kPageWidth, 17}},
                        {"600x3000", {int(std::lround(600.0 * faxpage::kPageHeight / 3000)),
                                      faxpage::kPageHeight}},
                        {"300x200", {300, 200}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.screen);
    const QString gif = File(u"screen-%1.gif"_s.arg(QLatin1String(c.screen)));
    ASSERT_TRUE(Tool(u"convert"_s,
                     {u"-size"_s, u"40x30"_s, u"xc:red"_s, u"-fill"_s, u"blue"_s, u"-draw"_s,
                      u"rectangle 20,0 39,29"_s, u"-page"_s, QLatin1String(c.screen) + u"+0+0"_s,
                      gif}));
    QString said;
    ASSERT_TRUE(Tool(u"identify"_s, {u"-format"_s, u"%W %H"_s, gif}, &said));
    const QStringList screen = said.split(u' ');
    ASSERT_EQ(screen.size(), 2) << said.toStdString();
    ASSERT_EQ(u"%1x%2"_s.arg(screen[0], screen[1]), QLatin1String(c.screen));
    QImage picture;
    faxpage::LoadPictureFile(gif, File(QString()), [&](const QImage &p) { picture = p; });
    ASSERT_EQ(picture.size(), c.fit);
    // The blue band where the screen's column 30 lands, and nowhere right
    // of the frame.
    const int band = int(std::lround(30.0 * c.fit.width() / screen[0].toInt()));
    const QRgb inBand = picture.pixel(band, 0), right = picture.pixel(c.fit.width() / 2, 0);
    EXPECT_TRUE(qBlue(inBand) > 200 && qRed(inBand) < 60) << std::hex << inBand;
    EXPECT_LT(qBlue(right), 60) << std::hex << right;
  }
}

// A status window that records what it was told and is cancelled after a
// number of positions (never with a negative number).
class TPictureStatus final : public IStatus {
 public:
  explicit TPictureStatus(int cancelAfter) : CancelAfter(cancelAfter) { ++Made; }
  void SetTitle(const QString &title) override { Title = title; }
  void SetMessage(const QString &message) override { Message = message; }
  void InitProgress(int, int) override {}
  void InitAbort(bool abortable, TStatusAbortHandler) override { Abortable = abortable; }
  void IncProgress(int) override {}
  void SetProgress(int value) override { Positions.append(value); }
  bool Aborted() override { return CancelAfter >= 0 && Positions.size() >= CancelAfter; }
  void SetLanguage(int) override {}
  void SetTopMost() override {}
  void Show() override {}
  void Close() override {}
  void Free() override {
    ++Freed;
    delete this;
  }
  int CancelAfter;
  static inline int Made = 0, Freed = 0;
  static inline QString Title, Message;
  static inline bool Abortable = false;
  static inline QList<int> Positions;
};

// A picture larger than the page (a JPEG, a GIF, a PNG, a BMP) loads under
// the status window, which follows the decoding and whose cancel button
// ends it: nothing is added, no file written, nothing said, and the wizard
// takes input again.
TEST_F(FaxPage, ALargePictureLoadsUnderTheStatusWindowAndCanBeCancelled) {
  const QString jpg = File(u"large.jpg"_s);
  ASSERT_TRUE(Tool(u"convert"_s, {u"-size"_s, u"3000x4000"_s, u"gradient:red-blue"_s,
                                  u"-interlace"_s, u"JPEG"_s, jpg}));
  // A GIF of two frames over 3000 x 4000 pixels: black and white stripes
  // as nine-bit codes, each a pixel.
  const QString gifFile = File(u"large.gif"_s);
  {
    QByteArray gif("GIF89a\xB8\x0B\xA0\x0F\x80\0\0\xFF\xFF\xFF\0\0\0", 19);
    for (int frame = 0; frame < 2; ++frame) {
      gif += QByteArray(",\0\0\0\0\xB8\x0B\xA0\x0F\0\x08", 11);
      QByteArray data;
      quint32 bits = 0;
      int count = 0, codes = 0;
      auto code = [&](int c) {
        bits |= quint32(c) << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8) data += char(bits & 0xFF);
      };
      code(256);
      for (int y = 0; y < 4000; ++y)
        for (int x = 0; x < 3000; ++x) {
          if (++codes == 250) {
            code(256);
            codes = 1;
          }
          code((y / 100) & 1);
        }
      code(257);
      if (count > 0) data += char(bits & 0xFF);
      for (qsizetype at = 0; at < data.size(); at += 255)
        gif += char(data.mid(at, 255).size()) + data.mid(at, 255);
      gif += char(0);
    }
    gif += ';';
    QFile out(gifFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(gif), gif.size());
  }
  // A PNG and a 24-bit BMP of 2000 x 2400 pixels with fine detail (the
  // PNG some megabytes), decoded by the picture reader.
  const QString pngFile = File(u"large.png"_s), bmpFile = File(u"large.bmp"_s);
  {
    QImage detail(2000, 2400, QImage::Format_RGB32);
    for (int y = 0; y < detail.height(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(detail.scanLine(y));
      for (int x = 0; x < detail.width(); ++x) {
        const quint32 h = (quint32(x) * 2654435761u) ^ (quint32(y) * 40503u);
        line[x] = qRgb(int(h >> 24), x / 8 & 0xFF, int(h >> 8) & 0xFF);
      }
    }
    QImageWriter png(pngFile, "png");
    png.setCompression(1);
    ASSERT_TRUE(png.write(detail));
    ASSERT_TRUE(QImageWriter(bmpFile, "bmp").write(detail));
  }
  // Every file below the job's folders, to see that a cancelled load
  // leaves none behind.
  auto filesLeft = [this] {
    QStringList files;
    for (const QString &folder : {Wizard->JobFolder(), Wizard->JobTempDir()}) {
      QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) files << it.next();
    }
    files.sort();
    return files;
  };
  struct TResetFactory {
    ~TResetFactory() { StatusFactory = nullptr; }
  } reset;
  for (const QString &picture : {jpg, gifFile, pngFile, bmpFile})
  for (const int cancelAfter : {3, -1}) {
    SCOPED_TRACE(picture.toStdString() + " " + std::to_string(cancelAfter));
    TPictureStatus::Made = TPictureStatus::Freed = 0;
    TPictureStatus::Positions.clear();
    StatusFactory = [cancelAfter]() -> IStatus * { return new TPictureStatus(cancelAfter); };
    const int pages = Page->AnzSeiten();
    const QStringList files = filesLeft();
    Load(picture);
    EXPECT_EQ(TPictureStatus::Made, 1);
    EXPECT_EQ(TPictureStatus::Freed, 1);
    EXPECT_EQ(TPictureStatus::Title, u"Grafik laden"_s);
    EXPECT_EQ(TPictureStatus::Message, QFileInfo(picture).fileName());
    EXPECT_TRUE(TPictureStatus::Abortable);
    EXPECT_TRUE(std::is_sorted(TPictureStatus::Positions.begin(), TPictureStatus::Positions.end()));
    if (cancelAfter > 0) {
      EXPECT_EQ(TPictureStatus::Positions.size(), cancelAfter);
      EXPECT_EQ(Page->AnzSeiten(), pages);
      EXPECT_EQ(filesLeft(), files);
    } else {
      EXPECT_GT(TPictureStatus::Positions.size(), 10);
      EXPECT_EQ(Page->AnzSeiten(), pages + 1);
    }
    EXPECT_TRUE(Boxes.isEmpty());
    EXPECT_TRUE(Wizard->isEnabled());
  }
  // A picture no larger than the page loads without the window.
  const QString small = File(u"small.jpg"_s);
  ASSERT_TRUE(Tool(u"convert"_s, {u"-size"_s, u"800x600"_s, u"gradient:red-blue"_s, small}));
  TPictureStatus::Made = 0;
  Load(small);
  EXPECT_EQ(TPictureStatus::Made, 0);
}

TEST_F(FaxPage, ACutPictureIsRefusedAndAddsNothing) {
  struct Case {
    const char *file;
    QStringList make;  // convert's arguments before the file
    qint64 keep;       // bytes kept; 0: half the file
  };
  const Case cases[] = {
      {"cut.jpg", {u"-size"_s, u"800x600"_s, u"gradient:red-blue"_s}, 3000},
      {"cut-progressive.jpg",
       {u"-size"_s, u"800x600"_s, u"gradient:red-blue"_s, u"-interlace"_s, u"JPEG"_s},
       3000},
      {"cut-grey.jpg", {u"-size"_s, u"800x600"_s, u"gradient:white-black"_s}, 0},
      {"cut.png", {u"-size"_s, u"400x300"_s, u"gradient:red-blue"_s}, 0},
      {"cut-end.png", {u"-size"_s, u"400x300"_s, u"gradient:red-blue"_s}, -12},
      {"cut.gif", {u"-size"_s, u"300x400"_s, u"gradient:white-black"_s}, 0},
      {"cut.bmp", {u"-size"_s, u"400x300"_s, u"gradient:red-blue"_s, u"-type"_s,
                   u"TrueColor"_s}, 0},
      {"cut-rle.bmp", {u"-size"_s, u"400x300"_s, u"gradient:white-black"_s, u"-colors"_s,
                       u"16"_s, u"-type"_s, u"Palette"_s, u"-compress"_s, u"RLE"_s}, 0},
  };
  const int previousLanguage = CurrentLanguage;
  int language = kLangGerman;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const QString name = QString::fromLatin1(c.file);
    const QString whole = File(u"whole-"_s + name);
    QString bmp = name.endsWith(u".bmp"_s) ? u"BMP3:"_s : QString();
    ASSERT_TRUE(Tool(u"convert"_s, QStringList(c.make) << bmp + whole));
    // The whole picture is read.
    const int before = Page->AnzSeiten();
    Load(whole);
    ASSERT_GT(Page->AnzSeiten(), before);
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const qint64 keep = c.keep > 0 ? c.keep : c.keep < 0 ? bytes.size() + c.keep : bytes.size() / 2;
    ASSERT_LT(keep, bytes.size());
    QFile out(File(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(keep));
    out.close();
    // Each case in the next language.
    CurrentLanguage = language;
    const int index = language - kLangGerman;
    ExpectRefused(File(name), kUnreadable[index].arg(name, kDamaged[index]));
    language = language == kLangSpanish ? kLangGerman : language + 1;
  }
  CurrentLanguage = previousLanguage;
  EXPECT_TRUE(Boxes.isEmpty());
}

// A fax TIFF cut short, as a download cut short leaves it (ImageMagick
// writes each page's directory behind its strip, Ghostscript in front of
// it): the pages before the cut, those libtiff's tiffcp copies whole, are
// added, and the fax page says the file is damaged, in the user's language.
TEST_F(FaxPage, ACutFaxFileAddsItsWholePagesAndSaysItIsDamaged) {
  for (const char *tool : {"convert", "gs", "tiffcp"})
    if (!testsupport::HaveProgram(QString::fromLatin1(tool))) GTEST_SKIP() << tool << " missing";
  const QString magick = File(u"magick.tif"_s);
  ASSERT_TRUE(Tool(u"convert"_s, {u"-size"_s, u"1728x2200"_s, u"pattern:bricks"_s,
                                  u"pattern:hexagons"_s, u"pattern:crosshatch30"_s,
                                  u"-compress"_s, u"Group4"_s, magick}));
  const QString ghost = File(u"ghost.tif"_s);
  ASSERT_TRUE(Tool(u"gs"_s, {u"-q"_s, u"-dNOPAUSE"_s, u"-dBATCH"_s, u"-dSAFER"_s,
                             u"-sDEVICE=tiffg4"_s, u"-r196"_s, u"-g1728x2200"_s,
                             u"-sOutputFile="_s + ghost, u"-c"_s,
                             u"/Helvetica findfont 60 scalefont setfont 1 1 3 { pop 72 1000 "
                             u"moveto (Seite) show 50 40 700 { 200 exch 600 20 rectfill } for "
                             u"showpage } for"_s}));
  const int previousLanguage = CurrentLanguage;
  int language = kLangGerman;
  int wholeSeen = 0;
  // tiffcp's MH in strips of 256 rows: the strip lists stand behind the
  // strips, so a file cut late lacks strips of its last page.
  const QString mh = File(u"mh.tif"_s);
  ASSERT_TRUE(Tool(u"tiffcp"_s, {u"-c"_s, u"g3"_s, u"-r"_s, u"256"_s, magick, mh}));
  for (const QString &source : {magick, ghost, mh}) {
    QFile in(source);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    for (const int percent : {25, 50, 90, 98, 99}) {
      SCOPED_TRACE(QStringLiteral("%1 %2 %").arg(source).arg(percent).toStdString());
      const QString name = QStringLiteral("cut-%1.tif").arg(percent);
      QFile out(File(name));
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(bytes.left(bytes.size() * percent / 100));
      out.close();
      // libtiff's judgement: the leading pages tiffcp copies without error.
      int whole = 0;
      while (whole < 3 &&
             Tool(u"tiffcp"_s, {File(name) + u","_s + QString::number(whole), File(u"copy.tif"_s)}))
        ++whole;
      wholeSeen += whole;
      CurrentLanguage = language;
      const int index = language - kLangGerman;
      const int pages = Page->AnzSeiten();
      try {
        Load(File(name));
        ADD_FAILURE() << "no error";
      } catch (const EMerowinError &e) {
        EXPECT_EQ(e.Message(), kUnreadable[index].arg(name, kDamaged[index]));
      }
      EXPECT_EQ(Page->AnzSeiten(), pages + whole);
      language = language == kLangSpanish ? kLangGerman : language + 1;
    }
  }
  CurrentLanguage = previousLanguage;
  EXPECT_GT(wholeSeen, 0);
  EXPECT_TRUE(Boxes.isEmpty());
}

// Files that are no picture: the reason is told in the user's language.
namespace {

// A TIFF file of one white bilevel page of the given size, its one strip
// coded as G4 (every row the same as the white row above: one bit each) or
// deflated.
QByteArray WhiteTiff(quint32 width, quint32 height, bool deflate) {
  QByteArray strip;
  if (deflate) {
    const QByteArray rows(qsizetype((width + 7) / 8) * height, '\xFF');
    strip = qCompress(rows, 9).mid(4);
  } else {
    strip = QByteArray(qsizetype((height + 7) / 8), '\xFF');
    strip[strip.size() - 1] = char(0xFF << ((8 - height % 8) % 8));
    strip += QByteArray("\x00\x10\x01\x00\x10\x01", 6);  // EOFB, byte aligned after
  }
  QByteArray tiff("II*\0\x08\0\0\0", 8);
  struct Entry {
    quint16 tag, type;
    quint32 value;
  };
  const quint32 stripAt = 8 + 2 + 10 * 12 + 4;
  const Entry entries[] = {{256, 4, width},         {257, 4, height},
                           {258, 3, 1},             {259, 3, deflate ? 8u : 4u},
                           {262, 3, 0},             {273, 4, stripAt},
                           {277, 3, 1},             {278, 4, height},
                           {279, 4, quint32(strip.size())}, {284, 3, 1}};
  auto put16 = [&tiff](quint16 v) { tiff += char(v & 0xFF), tiff += char(v >> 8); };
  auto put32 = [&](quint32 v) { put16(quint16(v & 0xFFFF)), put16(quint16(v >> 16)); };
  put16(10);
  for (const Entry &e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(1);
    if (e.type == 3) {
      put16(quint16(e.value));
      put16(0);
    } else {
      put32(e.value);
    }
  }
  put32(0);
  return tiff + strip;
}

}  // namespace

// Legal fax and deflate pages beyond the page limits (each side up to
// 65535, at most 2^27 pixels), as libtiff reads their directories: told too
// large for a fax page in the user's language, not damaged; the pages
// before one are kept.
TEST_F(FaxPage, ATiffPageBeyondTheLimitsIsToldTooLarge) {
  struct Case {
    const char *file;
    quint32 width, height;
    bool deflate;
  } const cases[] = {{"side.tif", 65535, 65535, false},
                     {"long.tif", 1728, 1000000, false},
                     {"deflate.tif", 20000, 20000, true}};
  const QString tooLarge[] = {u"Das Bild ist zu groß oder zu aufwendig für eine Faxseite."_s,
                              u"The picture is too large or too complex for a fax page."_s,
                              u"La imagen es demasiado grande o demasiado compleja para una página de fax."_s};
  const int previousLanguage = CurrentLanguage;
  int language = kLangGerman;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const QString name = QString::fromLatin1(c.file);
    QFile out(File(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(WhiteTiff(c.width, c.height, c.deflate));
    out.close();
    if (testsupport::HaveProgram(u"tiffinfo"_s)) {
      QString said;
      EXPECT_TRUE(Tool(u"tiffinfo"_s, {File(name)}, &said)) << said.toStdString();
      EXPECT_TRUE(said.contains(u"Image Width: %1 Image Length: %2"_s.arg(c.width).arg(c.height)))
          << said.toStdString();
    }
    CurrentLanguage = language;
    const int index = language - kLangGerman;
    ExpectRefused(File(name), kUnreadable[index].arg(name, tooLarge[index]));
    language = language == kLangSpanish ? kLangGerman : language + 1;
  }
  CurrentLanguage = previousLanguage;
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(FaxPage, AFileThatIsNoPictureIsToldInTheUsersLanguage) {
  if (!testsupport::HaveProgram(u"gs"_s)) GTEST_SKIP() << "gs missing";
  const QString empty = File(u"leer.jpg"_s);
  {
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString pdf = File(u"brief.pdf"_s);
  ASSERT_TRUE(Tool(u"gs"_s, {u"-q"_s, u"-dNOPAUSE"_s, u"-dBATCH"_s, u"-dSAFER"_s,
                             u"-sDEVICE=pdfwrite"_s, u"-sOutputFile="_s + pdf, u"-c"_s,
                             u"100 100 200 200 rectfill showpage"_s}));
  // Named as a GIF, without the GIF signature, with a header of a screen
  // of 2000 x 64315 pixels (found by the picture fuzz target), loaded after
  // a picture.
  const QString picture = File(u"klein.png"_s);
  QImage small(8, 8, QImage::Format_RGB32);
  small.fill(Qt::white);
  ASSERT_TRUE(small.save(picture));
  Load(picture);
  ASSERT_EQ(Page->AnzSeiten(), 1);
  const QString notGif = File(u"bild.gif"_s);
  testsupport::WriteAll(
      notGif,
      QByteArray::fromBase64(
          "R0Y4STlh0Ac7+/EAAChY/////6KiogMDAyH5BAApAAAALHBuZwDQBzwAAAL+7Q+jnLTai7PevPsPhuKIBOaJpu"
          "rKtu4Lx/JM1/aN5/rO9wLyDAqHxKLxiExwbmem86fUqvWKzWpnpK73Cw6Lx+SyZ6bzCY1Kp9Sq9YrNamekrvcL"
          "DovH5LL5jFZs1w0eLj5OAAAAAAAAAAAAAAEAhRp+CGI4SCRYaHiImKiYANjo+AgZKTlJWWl5iZmpuQAAAAANDQ"
          "0AMIwyMDAAzhg8"));
  const QString emptyReason[] = {u"Die Datei ist leer."_s, u"The file is empty."_s,
                                 u"El archivo está vacío."_s};
  const QString noPicture[] = {
      u"Die Datei ist kein Bild in einem der Formate GIF, TIFF, JPEG, PNG, BMP, EMF oder WMF."_s,
      u"The file is no picture in one of the formats GIF, TIFF, JPEG, PNG, BMP, EMF or WMF."_s,
      u"El archivo no es una imagen en uno de los formatos GIF, TIFF, JPEG, PNG, BMP, EMF o "
      u"WMF."_s};
  const int previousLanguage = CurrentLanguage;
  for (const int language : {kLangGerman, kLangEnglish, kLangSpanish}) {
    CurrentLanguage = language;
    const int index = language - kLangGerman;
    for (const auto &[file, reason] :
         {std::pair{empty, emptyReason[index]}, std::pair{pdf, noPicture[index]},
          std::pair{notGif, noPicture[index]}}) {
      SCOPED_TRACE(file.toStdString());
      try {
        Load(file);
        ADD_FAILURE() << "no error";
      } catch (const EMerowinError &e) {
        EXPECT_EQ(e.Message(), kUnreadable[index].arg(QFileInfo(file).fileName(), reason));
      }
    }
  }
  CurrentLanguage = previousLanguage;
  EXPECT_EQ(Page->AnzSeiten(), 1);
  EXPECT_TRUE(Boxes.isEmpty());
}

namespace {

// A PPM file as ImageMagick writes it (P6, any maximum value), each sample
// rounded to the nearest 8-bit level; a null image when it is none.
QImage ReadPpm(const QString &path) {
  const QByteArray data = testsupport::ReadAll(path);
  QList<QByteArray> fields;
  qsizetype at = 0;
  while (fields.size() < 4 && at < data.size()) {
    while (at < data.size() && std::isspace(uchar(data[at]))) ++at;
    const qsizetype start = at;
    while (at < data.size() && !std::isspace(uchar(data[at]))) ++at;
    fields << data.mid(start, at - start);
  }
  ++at;  // the one blank after the maximum value
  if (fields.size() < 4 || fields[0] != "P6") return {};
  const int w = fields[1].toInt(), h = fields[2].toInt(), max = fields[3].toInt();
  const int bytes = max > 255 ? 2 : 1;
  if (w <= 0 || h <= 0 || max <= 0 || data.size() - at < qsizetype(w) * h * 3 * bytes) return {};
  const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      int c[3];
      for (int &v : c) {
        const int s = bytes == 2 ? p[0] << 8 | p[1] : p[0];
        p += bytes;
        v = (2 * s * 255 + max) / (2 * max);
      }
      line[x] = qRgb(c[0], c[1], c[2]);
    }
  }
  return img;
}

// The pictures as ImageMagick lays them on white (-background white -alpha
// remove), in 16 bits, rounded to 8 (its own 8-bit writers drop the
// fraction); null images where it failed.
QList<QImage> ImageMagickOnWhite(const QStringList &paths, const QString &workDir) {
  const QString out = QDir(workDir).filePath(u"on-white-%04d.ppm"_s);
  QList<QImage> pictures;
  QString said;
  const bool made = Tool(u"convert"_s,
                         paths + QStringList{u"-background"_s, u"white"_s, u"-alpha"_s, u"remove"_s,
                                             u"-depth"_s, u"16"_s, u"PPM:"_s + out},
                         &said);
  for (int i = 0; i < paths.size(); ++i) {
    const QString one = QDir(workDir).filePath(u"on-white-%1.ppm"_s.arg(i, 4, 10, QChar(u'0')));
    pictures << (made ? ReadPpm(one) : QImage());
    QFile::remove(one);
  }
  return pictures;
}

// Samples of two pictures that differ, and the largest difference.
struct TSamplesApart {
  qint64 count = -1;  // -1: other sizes
  int most = 0;
};
TSamplesApart SamplesApart(const QImage &ours, const QImage &judge) {
  TSamplesApart d;
  if (ours.isNull() || ours.size() != judge.size()) return d;
  const QImage a = ours.convertToFormat(QImage::Format_RGB32);
  const QImage b = judge.convertToFormat(QImage::Format_RGB32);
  d.count = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
    const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      for (const int shift : {16, 8, 0}) {
        const int diff = std::abs(int(la[x] >> shift & 0xFF) - int(lb[x] >> shift & 0xFF));
        d.count += diff != 0;
        d.most = std::max(d.most, diff);
      }
  }
  return d;
}

}  // namespace

// Transparent pictures of every format the page takes, judged sample by
// sample by ImageMagick's picture laid on white (-alpha remove): the
// picture read, the fax page the wizard writes (the job's document, read by
// ImageMagick, against ImageMagick's picture made a fax page the same way),
// a TIFF file as the viewer shows it, and a TIFF file saved again from the
// viewer, which keeps its samples and their alpha. TIFF pages written by
// ImageMagick and by tiffcp: RGBA, grey and palette with alpha; associated,
// unassociated, unspecified and undeclared alpha; 8 and 16 bits; planes,
// tiles, both byte orders; no compression, LZW, deflate and PackBits, with
// and without predictor. PNG (RGBA, grey with alpha, palette with tRNS, 16
// bits), GIF with a transparent colour, BMP with an alpha mask (V4 and V5).
TEST_F(FaxPage, TransparentPicturesLieOnWhiteAsImageMagickLaysThem) {
  for (const QString &tool : {u"convert"_s, u"tiffcp"_s, u"tiffset"_s, u"tiffcmp"_s, u"tiffcrop"_s})
    if (!testsupport::HaveProgram(tool)) GTEST_SKIP() << tool.toStdString() << " missing";
  const QSize size(256, 64);
  const QString geometry = u"%1x%2"_s.arg(size.width()).arg(size.height());
  // The pictures, 16 bits a sample: the red rectangle on a transparent
  // ground with a translucent blue disc; colours under every level of
  // alpha. Grey formats hold them in grey (a fax page of one bit), the
  // others in colour.
  struct TPicture {
    const char *name;
    QStringList make;
  };
  const TPicture pictures[] = {
      {"red rectangle",
       {u"-size"_s, geometry, u"xc:none"_s, u"-fill"_s, u"red"_s, u"-draw"_s,
        u"rectangle 40,10 200,50"_s, u"-fill"_s, u"rgba(0,0,255,0.5)"_s, u"-draw"_s,
        u"circle 128,32 128,60"_s}},
      {"every alpha",
       {u"-size"_s, geometry, u"gradient:#ff8000-#0040c0"_s, u"("_s, u"-size"_s,
        u"%1x%2"_s.arg(size.height()).arg(size.width()), u"gradient:white-black"_s, u"-rotate"_s,
        u"-90"_s, u")"_s, u"-alpha"_s, u"off"_s, u"-compose"_s, u"CopyOpacity"_s, u"-composite"_s}},
  };
  // Each format is written by ImageMagick from the picture (its options and
  // the writer's name), or made by a tool from the file of another format
  // ({in}, {out}); tiffinfo tells what the file holds. Two grey pages with
  // alpha are judged by their twin in one plane, min-is-black, since
  // ImageMagick reads them otherwise: it takes the samples of a min-is-white
  // one as min-is-black (and writes them so: the file here holds the
  // picture's negative), and leaves the alpha of one in planes aside.
  struct TFormat {
    const char *name;
    QStringList magick = {};
    QString writer = u"TIFF:"_s;
    const char *from = nullptr;
    QStringList tool = {};
    QStringList info = {};
    bool bigEndian = false;
    const char *judgedBy = nullptr;
  };
  const QStringList rgba8 = {u"-type"_s, u"TrueColorAlpha"_s, u"-depth"_s, u"8"_s};
  const QStringList rgba16 = {u"-type"_s, u"TrueColorAlpha"_s, u"-depth"_s, u"16"_s};
  auto greyOf = [](const QString &depth) {
    return QStringList{u"-colorspace"_s,    u"Gray"_s,   u"-type"_s,
                       u"GrayscaleAlpha"_s, u"-depth"_s, depth};
  };
  const QStringList grey8 = greyOf(u"8"_s), grey16 = greyOf(u"16"_s);
  const QStringList palette = {u"+dither"_s, u"-colors"_s, u"60"_s, u"-depth"_s, u"8"_s};
  const QStringList none = {u"-compress"_s, u"None"_s}, lzw = {u"-compress"_s, u"LZW"_s},
                    zip = {u"-compress"_s, u"Zip"_s}, packbits = {u"-compress"_s, u"RLE"_s},
                    noPredictor = {u"-define"_s, u"tiff:predictor=1"_s},
                    predictor = {u"-define"_s, u"tiff:predictor=2"_s},
                    associated = {u"-define"_s, u"tiff:alpha=associated"_s},
                    unspecified = {u"-define"_s, u"tiff:alpha=unspecified"_s},
                    msb = {u"-define"_s, u"tiff:endian=msb"_s},
                    tiles = {u"-define"_s, u"tiff:tile-geometry=32x32"_s},
                    negative = {u"-channel"_s, u"RGB"_s,     u"-negate"_s,
                                u"+channel"_s, u"-define"_s, u"quantum:polarity=min-is-white"_s};
  auto tiffcp = [](const QStringList &args) {
    return QStringList{u"tiffcp"_s} + args + QStringList{u"{in}"_s, u"{out}"_s};
  };
  const QStringList unset = {u"tiffset"_s, u"-u"_s, u"338"_s, u"{out}"_s};
  const QString unassoc = u"Extra Samples: 1<unassoc-alpha>"_s,
                assoc = u"Extra Samples: 1<assoc-alpha>"_s,
                unspec = u"Extra Samples: 1<unspecified>"_s, noExtra = u"Samples/Pixel: "_s,
                b8 = u"Bits/Sample: 8"_s, b16 = u"Bits/Sample: 16"_s,
                rgb = u"Photometric Interpretation: RGB color"_s,
                black = u"Photometric Interpretation: min-is-black"_s,
                white = u"Photometric Interpretation: min-is-white"_s,
                pal = u"Photometric Interpretation: palette color"_s,
                planes = u"Planar Configuration: separate image planes"_s,
                tiled = u"Tile Width: 32 Tile Length: "_s,
                diff = u"Predictor: horizontal differencing"_s,
                cNone = u"Compression Scheme: None"_s, cLzw = u"Compression Scheme: LZW"_s,
                cZip = u"Compression Scheme: AdobeDeflate"_s,
                cPack = u"Compression Scheme: PackBits"_s;
  const TFormat formats[] = {
      {.name = "rgba 8 unassociated", .magick = rgba8 + none, .info = {b8, rgb, unassoc, cNone}},
      {.name = "rgba 8 unassociated lzw",
       .magick = rgba8 + lzw + noPredictor,
       .info = {rgb, unassoc, cLzw}},
      {.name = "rgba 8 associated lzw predictor",
       .magick = rgba8 + associated + lzw,
       .info = {rgb, assoc, cLzw, diff}},
      {.name = "rgba 8 unspecified deflate",
       .magick = rgba8 + unspecified + zip + noPredictor,
       .info = {rgb, unspec, cZip}},
      {.name = "rgba 8 associated tiles deflate",
       .magick = rgba8 + associated + tiles + zip,
       .info = {rgb, assoc, tiled, cZip}},
      {.name = "rgba 8 big-endian packbits",
       .magick = rgba8 + msb + packbits,
       .info = {rgb, unassoc, cPack},
       .bigEndian = true},
      {.name = "rgba 16 unassociated", .magick = rgba16 + none, .info = {b16, rgb, unassoc, cNone}},
      {.name = "rgba 16 associated deflate predictor",
       .magick = rgba16 + associated + zip + predictor,
       .info = {b16, assoc, cZip, diff}},
      {.name = "rgba 16 big-endian lzw predictor",
       .magick = rgba16 + msb + lzw + predictor,
       .info = {b16, unassoc, cLzw, diff},
       .bigEndian = true},
      {.name = "grey 8 unassociated", .magick = grey8 + lzw, .info = {b8, black, unassoc, cLzw}},
      {.name = "grey 8 associated",
       .magick = grey8 + associated + none,
       .info = {black, assoc, cNone}},
      {.name = "grey 8 unspecified",
       .magick = grey8 + unspecified + packbits,
       .info = {black, unspec, cPack}},
      {.name = "grey 8 min-is-white",
       .magick = grey8 + negative + none,
       .info = {b8, white, unassoc},
       .judgedBy = "grey 8 unassociated"},
      {.name = "grey 16 unassociated",
       .magick = grey16 + zip + predictor,
       .info = {b16, black, unassoc, diff}},
      {.name = "grey 16 associated big-endian",
       .magick = grey16 + associated + msb + none,
       .info = {b16, black, assoc},
       .bigEndian = true},
      {.name = "grey 4 unassociated packbits",
       .magick = greyOf(u"4"_s) + packbits,
       .info = {u"Bits/Sample: 4"_s, black, unassoc, cPack}},
      {.name = "grey 2 associated",
       .magick = greyOf(u"2"_s) + associated + none,
       .info = {u"Bits/Sample: 2"_s, black, assoc}},
      {.name = "palette unassociated", .magick = palette + lzw, .info = {b8, pal, unassoc, cLzw}},
      {.name = "palette 4 unassociated",
       .magick = QStringList{u"+dither"_s, u"-colors"_s, u"12"_s, u"-depth"_s, u"4"_s} + lzw,
       .info = {u"Bits/Sample: 4"_s, pal, unassoc, cLzw}},
      {.name = "palette associated", .magick = palette + associated + none, .info = {pal, assoc}},
      {.name = "palette unspecified",
       .magick = palette + unspecified + zip,
       .info = {pal, unspec, cZip}},
      {.name = "rgba 8 undeclared",
       .from = "rgba 8 unassociated",
       .tool = unset,
       .info = {rgb, noExtra + u"4"_s}},
      {.name = "grey 8 undeclared",
       .from = "grey 8 unassociated",
       .tool = unset,
       .info = {black, noExtra + u"2"_s}},
      {.name = "rgba 16 big-endian associated planes",
       .from = "rgba 16 associated deflate predictor",
       .tool = QStringList{u"convert"_s, u"{in}"_s, u"-interlace"_s, u"Plane"_s, u"-compress"_s,
                           u"Zip"_s} +
               associated + msb + QStringList{u"TIFF:{out}"_s},
       .info = {b16, assoc, planes, cZip},
       .bigEndian = true},
      {.name = "tiffcp rgba 8 planes lzw",
       .from = "rgba 8 unassociated",
       .tool = tiffcp({u"-p"_s, u"separate"_s, u"-c"_s, u"lzw"_s}),
       .info = {unassoc, planes, cLzw}},
      {.name = "tiffcp rgba 8 lzw predictor",
       .from = "rgba 8 unassociated",
       .tool = tiffcp({u"-c"_s, u"lzw:2"_s}),
       .info = {unassoc, cLzw, diff}},
      {.name = "tiffcp rgba 8 big-endian deflate predictor",
       .from = "rgba 8 associated lzw predictor",
       .tool = tiffcp({u"-B"_s, u"-c"_s, u"zip:2"_s}),
       .info = {assoc, cZip, diff},
       .bigEndian = true},
      {.name = "tiffcp rgba 8 planes tiles packbits",
       .from = "rgba 8 unassociated",
       .tool = tiffcp({u"-p"_s, u"separate"_s, u"-t"_s, u"-w"_s, u"32"_s, u"-l"_s, u"16"_s, u"-c"_s,
                       u"packbits"_s}),
       .info = {unassoc, planes, tiled, cPack}},
      {.name = "tiffcp rgba 16 big-endian tiles lzw predictor",
       .from = "rgba 16 unassociated",
       .tool = tiffcp({u"-B"_s, u"-t"_s, u"-w"_s, u"32"_s, u"-l"_s, u"32"_s, u"-c"_s, u"lzw:2"_s}),
       .info = {b16, unassoc, tiled, cLzw, diff},
       .bigEndian = true},
      {.name = "tiffcp grey 8 planes deflate",
       .from = "grey 8 unassociated",
       .tool = tiffcp({u"-p"_s, u"separate"_s, u"-c"_s, u"zip"_s}),
       .info = {black, unassoc, planes, cZip},
       .judgedBy = "grey 8 unassociated"},
      {.name = "tiffcp grey 16 big-endian strips",
       .from = "grey 16 unassociated",
       .tool = tiffcp({u"-B"_s, u"-r"_s, u"5"_s, u"-c"_s, u"none"_s}),
       .info = {b16, black, unassoc, cNone},
       .bigEndian = true},
      {.name = "tiffcp palette tiles lzw",
       .from = "palette unassociated",
       .tool = tiffcp({u"-t"_s, u"-w"_s, u"32"_s, u"-l"_s, u"32"_s, u"-c"_s, u"lzw"_s}),
       .info = {pal, unassoc, tiled, cLzw}},
      {.name = "png rgba", .writer = u"PNG32:"_s},
      {.name = "png rgba 16", .magick = {u"-depth"_s, u"16"_s}, .writer = u"PNG64:"_s},
      {.name = "png grey alpha",
       .magick = grey8 + QStringList{u"-define"_s, u"png:color-type=4"_s},
       .writer = u"PNG:"_s},
      {.name = "png grey alpha 16",
       .magick = grey16 + QStringList{u"-define"_s, u"png:color-type=4"_s},
       .writer = u"PNG:"_s},
      {.name = "png palette trns",
       .magick = palette + QStringList{u"-define"_s, u"png:color-type=3"_s},
       .writer = u"PNG:"_s},
      {.name = "gif transparent", .magick = palette, .writer = u"GIF:"_s},
      {.name = "bmp v5 alpha", .magick = rgba8, .writer = u"BMP:"_s},
      {.name = "bmp v4 alpha",
       .magick = rgba8 + QStringList{u"-define"_s, u"bmp:format=bmp4"_s},
       .writer = u"BMP:"_s},
  };
  const QString work = File(u"alpha"_s);
  ASSERT_TRUE(QDir().mkpath(work));
  // The cells: a picture in a format, with the file that judges it.
  struct TCell {
    QString name, file, judgedBy;
    bool tiff;
  };
  QList<TCell> cells;
  for (const TPicture &picture : pictures) {
    const QString stem = QDir(work).filePath(QString::fromLatin1(picture.name).replace(u' ', u'-'));
    const QString src = stem + u".png"_s;
    ASSERT_TRUE(Tool(u"convert"_s, QStringList(picture.make)
                                       << u"-depth"_s << u"16"_s << u"PNG64:"_s + src));
    QHash<QString, QString> files;
    QStringList magick = {src, u"-respect-parentheses"_s};
    for (const TFormat &format : formats) {
      const QString name = QString::fromLatin1(format.name);
      const bool tiff = format.writer == u"TIFF:"_s;
      const QString file =
          stem + u"-"_s + QString(name).replace(u' ', u'-') + (tiff ? u".tif"_s : u".pic"_s);
      files.insert(name, file);
      if (!format.from)
        magick << u"("_s << u"+clone"_s << format.magick << u"-write"_s << format.writer + file
               << u"+delete"_s << u")"_s;
    }
    QString said;
    ASSERT_TRUE(Tool(u"convert"_s, magick << u"null:"_s, &said)) << said.toStdString();
    for (const TFormat &format : formats) {
      const QString name = QString::fromLatin1(format.name);
      const QString file = files.value(name);
      const QString cell = u"%1 / %2"_s.arg(QLatin1String(picture.name), name);
      SCOPED_TRACE(cell.toStdString());
      if (format.from) {
        const QString in = files.value(QString::fromLatin1(format.from));
        QStringList args = format.tool;
        const QString program = args.takeFirst();
        if (program == u"tiffset"_s) {
          ASSERT_TRUE(QFile::copy(in, file));
        }
        for (QString &a : args) a.replace(u"{in}"_s, in).replace(u"{out}"_s, file);
        ASSERT_TRUE(Tool(program, args, &said)) << said.toStdString();
      }
      const bool tiff = format.writer == u"TIFF:"_s;
      if (tiff) {
        QString info;
        Tool(u"tiffinfo"_s, {file}, &info);
        for (const QString &line : format.info)
          EXPECT_TRUE(info.contains(line)) << line.toStdString() << "\n" << info.toStdString();
        EXPECT_EQ(info.contains(u"Extra Samples"_s), !format.info.join(u' ').contains(noExtra));
        EXPECT_EQ(testsupport::ReadAll(file).left(2), format.bigEndian ? "MM" : "II");
      }
      cells.append({cell, file,
                    format.judgedBy ? files.value(QString::fromLatin1(format.judgedBy)) : file,
                    tiff});
    }
  }
  // ImageMagick's reading of every file, and the judge of each cell.
  QStringList files;
  for (const TCell &cell : cells) files << cell.file;
  const QList<QImage> asRead = ImageMagickOnWhite(files, work);
  QList<QImage> judges;
  for (const TCell &cell : cells) judges << asRead[files.indexOf(cell.judgedBy)];

  QStringList apart;
  auto same = [&](const QString &what, const QString &cell, const TSamplesApart &d) {
    if (d.count == 0) return true;
    apart << u"%1 %2: %3"_s.arg(
        what, cell,
        d.count < 0 ? u"other size"_s
                    : u"%1 samples apart, up to %2 levels"_s.arg(d.count).arg(d.most));
    return false;
  };
  int picturesSame = 0, faxSame = 0, viewerSame = 0, savedSame = 0, tiffCells = 0;
  QStringList saved;
  TfrmDocView view;
  view.SetViewMode(3);
  for (int i = 0; i < cells.size(); ++i) {
    const TCell &cell = cells[i];
    SCOPED_TRACE(cell.name.toStdString());
    ASSERT_EQ(judges[i].size(), size) << "ImageMagick's picture of " << cell.judgedBy.toStdString();
    // The picture the page takes from the file.
    QImage ours;
    try {
      faxpage::LoadPictureFile(cell.file, work, [&](const QImage &p) { ours = p; });
    } catch (const EMerowinError &e) {
      ADD_FAILURE() << e.Message().toStdString();
    }
    picturesSame += same(u"picture"_s, cell.name, SamplesApart(ours, judges[i]));
    // The fax page, through the wizard.
    Load(cell.file);
    if (!cell.tiff) continue;
    ++tiffCells;
    // The viewer, as a TIFF document is opened.
    std::unique_ptr<TNoltTIFFFile> tiff;
    std::unique_ptr<TMetaDoc> meta;
    QString pdf;
    ASSERT_TRUE(LoadDocFile(cell.file, tiff, meta, pdf));
    view.SetDocument(tiff.get(), nullptr, QString());
    if (view.isVisible())
      view.SetCurrentPage(1);
    else
      view.show();
    QApplication::processEvents();
    viewerSame +=
        same(u"viewer"_s, cell.name, SamplesApart(view.imFax->grab().toImage(), judges[i]));
    // Saved again once shown, as the viewer saves it: the samples as read,
    // alpha and all.
    saved << cell.file + u"-saved.tif"_s;
    SaveTiffAs(*tiff, saved.last());
    view.SetDocument(nullptr, nullptr, QString());
  }
  ASSERT_EQ(Page->AnzSeiten(), cells.size());
  const QList<QImage> savedOnWhite = ImageMagickOnWhite(saved, work);
  for (int i = 0, k = 0; i < cells.size(); ++i) {
    if (!cells[i].tiff) continue;
    const QString &again = saved[k];
    QString said;
    bool kept = Tool(u"tiffcmp"_s, {cells[i].file, again}, &said);
    if (!kept) apart << u"saved %1: %2"_s.arg(cells[i].name, said.trimmed());
    // With the same extra samples.
    QString before, after;
    Tool(u"tiffinfo"_s, {cells[i].file}, &before);
    Tool(u"tiffinfo"_s, {again}, &after);
    const QRegularExpression extra(u"Extra Samples: .*"_s);
    if (extra.match(before).captured() != extra.match(after).captured()) {
      apart << u"saved %1: %2"_s.arg(cells[i].name, extra.match(after).captured());
      kept = false;
    }
    savedSame += kept && same(u"saved"_s, cells[i].name, SamplesApart(savedOnWhite[k], asRead[i]));
    ++k;
  }

  // The job's document: where each picture lies on its page (centred on
  // white), with a pixel of the page around it, cut out by tiffcrop and
  // read by ImageMagick.
  ASSERT_TRUE(Wizard->NextStep());
  const QString document = QDir(Ini->GetAufVerz()).filePath(Wizard->FaxTitel + u".tif"_s);
  const QRect box(QPoint((faxpage::kPageWidth - size.width()) / 2 - 1,
                         (faxpage::kPageHeight - size.height()) / 2 - 1),
                  size + QSize(2, 2));
  const QString boxes = QDir(work).filePath(u"boxes.tif"_s);
  QString said;
  ASSERT_TRUE(Tool(u"tiffcrop"_s,
                   {u"-U"_s, u"px"_s, u"-z"_s,
                    // counted from 1
                    u"%1,%2,%3,%4"_s.arg(box.left() + 1)
                        .arg(box.top() + 1)
                        .arg(box.right() + 1)
                        .arg(box.bottom() + 1),
                    document, boxes},
                   &said))
      << said.toStdString();
  ASSERT_TRUE(Tool(
      u"convert"_s,
      {boxes, u"-depth"_s, u"16"_s, u"PPM:"_s + QDir(work).filePath(u"page-%04d.ppm"_s)}, &said))
      << said.toStdString();
  for (int i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(cells[i].name.toStdString());
    const QImage page = ReadPpm(QDir(work).filePath(u"page-%1.ppm"_s.arg(i, 4, 10, QChar(u'0'))));
    const QImage expected = faxpage::NormalizeFaxPage(judges[i], false).copy(box);
    faxSame += same(u"fax page"_s, cells[i].name, SamplesApart(page, expected));
  }
  std::cout << "transparent pictures: " << cells.size() << " (" << tiffCells
            << " TIFF); as ImageMagick lays them on white: picture read " << picturesSame
            << ", fax page " << faxSame << ", viewer " << viewerSame << " of " << tiffCells
            << ", saved again " << savedSame << " of " << tiffCells << std::endl;
  EXPECT_TRUE(apart.isEmpty()) << apart.join(u'\n').toStdString();
}
