// Recorded pages judged from outside: our EMF reader's strict walk,
// emf2svg, our player's rendering next to LibreOffice Draw's, and the pages
// saved as PDF next to the player.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PageSamples.h"
#include "imaging/conversion/EmfToPdf.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/pdf/PdfDoc.h"
#include "tests/support/TestSupport.h"

namespace {

// LibreOffice leaves the page transparent and fits the drawing onto a page
// of its own: both go onto white, are cut to what is drawn and brought to a
// common size.
QImage Grey(const QImage &image, const QSize &size) {
  // The image is drawn onto opaque white so that transparent pixels in LibreOffice's PNG count as
  // white and not black.
  QImage onWhite(image.size(), QImage::Format_RGB32);
  onWhite.fill(Qt::white);
  {
    QPainter p(&onWhite);
    p.drawImage(0, 0, image);
  }
  const QImage grey = onWhite.convertToFormat(QImage::Format_Grayscale8);
  QRect drawn;
  for (int y = 0; y < grey.height(); ++y) {
    const uchar *line = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x)
      if (line[x] < 248) drawn |= QRect(x, y, 1, 1);
  }
  // A page with nothing drawn keeps its whole area, because copying an empty rectangle would give
  // a null image.
  if (drawn.isEmpty()) drawn = grey.rect();
  // Scaling both crops to the same size, ignoring aspect ratio, cancels LibreOffice's own page
  // fit, so only the drawing is compared.
  return grey.copy(drawn).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

TEST(PageJudge, EveryPagePassesTheStrictWalk) {
  const std::vector<SamplePage> pages_ = RecordSamplePages();
  // The nine pages are paths, clips, pens, fills, three bitmap depths, masked and landscape.
  ASSERT_EQ(pages_.size(), 9u);
  for (const SamplePage &p : pages_) {
    SCOPED_TRACE(p.name);
    const QByteArray bytes(p.bytes.data(), qsizetype(p.bytes.size()));
    HENHMETAFILE emf;
    ASSERT_NO_THROW(emf = emf::TEnhMetaFile::FromBytes(bytes));
    EXPECT_FALSE(emf->Truncated());
    // The strict walk must find exactly as many records and bytes as the header declares, and the
    // last record must be EOF.
    EXPECT_EQ(uint32_t(emf->RecordCount()), emf->Header().records);
    EXPECT_EQ(emf->Header().bytes, uint32_t(bytes.size()));
    EXPECT_EQ(emf->Record(emf->RecordCount() - 1).Type(), uint32_t(emf::EMR_EOF));
    QImage image(emf->Header().deviceCx, emf->Header().deviceCy, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Playback onto a white image of the device size must report success.
    EXPECT_NE(EnhMetaFileToDC(&painter, emf, image.rect(), false), 0);
  }
}

TEST(PageJudge, Emf2svgConvertsEveryPage) {
  if (!testsupport::HaveProgram(QStringLiteral("emf2svg-conv")))
    GTEST_SKIP() << "emf2svg-conv missing";
  const std::vector<SamplePage> pages_ = RecordSamplePages();
  QTemporaryDir dir;
  for (const SamplePage &p : pages_) {
    SCOPED_TRACE(p.name);
    const QString emf = dir.filePath(QString::fromStdString(p.name) + ".emf");
    const QString svg = dir.filePath(QString::fromStdString(p.name) + ".svg");
    QFile f(emf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(p.bytes.data(), qint64(p.bytes.size()));
    f.close();
    QProcess conv;
    conv.start(QStringLiteral("emf2svg-conv"),
               {QStringLiteral("-i"), emf, QStringLiteral("-o"), svg});
    // Each conversion gets up to 60 seconds.
    ASSERT_TRUE(conv.waitForFinished(60000));
    EXPECT_EQ(conv.exitCode(), 0) << conv.readAllStandardError().toStdString();
    ASSERT_TRUE(QFileInfo(svg).size() > 0);
    // emf2svg writes a rectangle inside a path bracket as markup inside an
    // attribute (its own fault): the clip page's SVG is not well-formed.
    if (p.name != "clips" && testsupport::HaveProgram(QStringLiteral("xmllint"))) {
      QProcess lint;
      lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), svg});
      ASSERT_TRUE(lint.waitForFinished(60000));
      EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    }
  }
}

TEST(PageJudge, OurPlayerDrawsWhatLibreOfficeDraws) {
  if (!testsupport::HaveProgram(QStringLiteral("soffice"))) GTEST_SKIP() << "soffice missing";
  if (!QFileInfo::exists(QStringLiteral("/usr/lib/libreoffice/program/libsdlo.so")))
    GTEST_SKIP() << "LibreOffice Draw missing";
  const std::vector<SamplePage> pages_ = RecordSamplePages();
  QTemporaryDir dir;
  QStringList files;
  for (const SamplePage &p : pages_) {
    const QString emf = dir.filePath(QString::fromStdString(p.name) + ".emf");
    QFile f(emf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(p.bytes.data(), qint64(p.bytes.size()));
    files << emf;
  }
  QProcess office;
  // A private profile in the temporary folder keeps the headless run away from any user profile,
  // and one call converts every file into png/.
  office.start(
      QStringLiteral("soffice"),
      QStringList{
          QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
          QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("png"),
          QStringLiteral("--outdir"), dir.filePath(QStringLiteral("png"))} +
          files);
  // All pages are converted in one run, so it gets up to 240 seconds.
  ASSERT_TRUE(office.waitForFinished(240000));
  for (const SamplePage &p : pages_) {
    SCOPED_TRACE(p.name);
    const QImage theirs(
        dir.filePath(QStringLiteral("png/") + QString::fromStdString(p.name) + ".png"));
    ASSERT_FALSE(theirs.isNull()) << office.readAllStandardError().toStdString();
    const HENHMETAFILE emf =
        emf::TEnhMetaFile::FromBytes(QByteArray(p.bytes.data(), qsizetype(p.bytes.size())));
    QImage ours(emf->Header().deviceCx, emf->Header().deviceCy, QImage::Format_RGB32);
    ours.fill(Qt::white);
    {
      QPainter painter(&ours);
      EnhMetaFileToDC(&painter, emf, ours.rect(), false);
    }
    // Both images are brought to 100 × 100 grey, and a mean grey difference below 4.0 counts as
    // the same drawing.
    const QSize common(100, 100);
    const double diff = testsupport::MeanGreyDifference(Grey(ours, common), Grey(theirs, common));
    EXPECT_LT(diff, 4.0) << "mean grey difference " << diff;
    // The difference is also stored as a property in the test's XML output.
    RecordProperty(p.name + "_difference", std::to_string(diff));
  }
}

// Every recorded page saved as PDF: qpdf accepts the file, and poppler's
// rendering at 100 dpi matches our player's bitmap of the page.
TEST(PageJudge, PdfOfEveryPageRendersLikeThePlayer) {
  if (!testsupport::HaveProgram(QStringLiteral("qpdf")) ||
      !testsupport::HaveProgram(QStringLiteral("pdftoppm")))
    GTEST_SKIP() << "qpdf or pdftoppm missing";
  constexpr int kDpi = 100;
  QTemporaryDir dir;
  for (const SamplePage &p : RecordSamplePages()) {
    SCOPED_TRACE(p.name);
    const HENHMETAFILE emf =
        emf::TEnhMetaFile::FromBytes(QByteArray(p.bytes.data(), qsizetype(p.bytes.size())));
    const QString pdf = dir.filePath(QString::fromStdString(p.name) + ".pdf");
    {
      TPdfDoc doc;
      doc.NewDoc();
      doc.CompressionMethod = cmFlateDecode;
      doc.AddPage();
      // EmfToPdfPage draws the metafile onto the one page added before it, and the page is saved
      // with Flate compression.
      EmfToPdfPage(doc, emf);
      doc.SaveToFile(pdf);
    }
    QProcess check;
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    ASSERT_TRUE(check.waitForFinished(60000));
    // qpdf --check exits with 0 only when it finds no error in the file.
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    const QString prefix = dir.filePath(QString::fromStdString(p.name));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(kDpi),
                                                       QStringLiteral("-singlefile"), pdf, prefix}),
        0);
    const QImage shown(prefix + ".ppm");
    const auto &h = emf->Header();
    // The frame is in 0.01 mm units, 2540 to the inch. A 21000 × 29700 frame gives 826.8 + 0.5 →
    // 827 by 1169.3 + 0.5 → 1169 pixels at 100 dpi.
    QImage expected(int((h.frameRight - h.frameLeft) / 2540.0 * kDpi + 0.5),
                    int((h.frameBottom - h.frameTop) / 2540.0 * kDpi + 0.5), QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
      QPainter painter(&expected);
      EnhMetaFileToDC(&painter, emf, expected.rect(), false);
    }
    ASSERT_FALSE(shown.isNull());
    // pdftoppm may round the page size differently, so a difference of one pixel is allowed.
    EXPECT_NEAR(shown.width(), expected.width(), 1);
    EXPECT_NEAR(shown.height(), expected.height(), 1);
    // Only the overlap of the two sizes is compared, so the copies never reach past either image.
    const QSize common = shown.size().boundedTo(expected.size());
    const QImage a = shown.convertToFormat(QImage::Format_Grayscale8).copy(QRect({}, common));
    const QImage b = expected.convertToFormat(QImage::Format_Grayscale8).copy(QRect({}, common));
    const double mean = testsupport::MeanGreyDifference(a, b);
    std::printf("%s: mean grey difference %.2f\n", p.name.c_str(), mean);
    // There is no rescaling here, so the limit is tighter than in the LibreOffice comparison.
    EXPECT_LT(mean, 2.0);
    // Setting KEEP_RENDER saves both images under /tmp for inspection.
    if (qEnvironmentVariableIsSet("KEEP_RENDER")) {
      shown.save(QStringLiteral("/tmp/driverpdf-%1-shown.png").arg(QString::fromStdString(p.name)));
      expected.save(
          QStringLiteral("/tmp/driverpdf-%1-expected.png").arg(QString::fromStdString(p.name)));
    }
  }
}
