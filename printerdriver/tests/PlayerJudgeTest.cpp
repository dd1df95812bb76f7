// The print player's pages judged from outside: a PDF of filled and
// stroked shapes played through the driver (pages kept by the fake control
// library), drawn by our EMF player at fax resolution, next to pdftoppm's
// monochrome rendering of the same PDF at 196 dpi.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"
#include "tests/support/TestSupport.h"

namespace {

// The print player and the other built programs are started from this folder under the build tree.
const QString kLib = QStringLiteral(MEROWIN_BUILD_DIR "/lib/merowin");

// The page is a filled rectangle, a line stroked 6 units wide, a circle filled from four Bézier
// curves, and a triangle with a triangular hole. The hole comes from the even-odd fill f*, so both
// renderers must agree on fill rules as well as shapes.
QByteArray ShapesPdf() {
  const QByteArray content =
      "0 g 72 600 200 100 re f "
      "0 G 6 w 72 400 m 520 300 l S "
      "0 g 300 200 m 300 255 345 300 400 300 c 455 300 500 255 500 200 c "
      "500 145 455 100 400 100 c 345 100 300 145 300 200 c f "
      "0 g 100 100 m 250 100 l 175 250 l h 130 130 m 220 130 l 175 220 l h f*";
  // The bodies refer to one another as objects 2, 3 and 4, so their order in the list is their
  // object number from 1. The stream's /Length is taken from the content's real byte count.
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
          "\nendstream"};
  return testsupport::PdfOfObjects(objects);
}

bool Write(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  // Succeeds only when the file opens, is truncated, and every byte is written. A short write
  // counts as failure, so a half-written job file can't pass the ASSERTs.
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool Black(const QImage &image, int x, int y) {
  // A pixel is black when its grey is below 128. This lets the colour EMF rendering and the 1-bit
  // PBM be compared on the same terms.
  return qGray(image.pixel(x, y)) < 128;
}

}  // namespace

TEST(PlayerJudge, APageOfShapesMatchesPdftoppmAtFaxResolution) {
  if (!testsupport::HaveProgram(QStringLiteral("pdftoppm"))) GTEST_SKIP() << "no pdftoppm";
  const QString root = testsupport::TestRoot(), spool = root + QStringLiteral("/judge");
  // The spool folder is emptied first so that a page-1.emf or theirs.pbm left by an earlier run
  // can't stand in for this run's output.
  QDir(spool).removeRecursively();
  QDir().mkpath(spool);
  QDir().mkpath(root + QStringLiteral("/rootdata/printers"));
  const QString store = root + QStringLiteral("/rootdata/printers/Merowin_Fax.printer");
  // The queue names the fake control library and the NUL: port. The spooler test below shows that
  // a queue file left writable by all (0666) won't open, hence the 0644.
  ASSERT_TRUE(Write(store, "CtrlDLL=libfakectrl.so\nPort=NUL:\n"));
  chmod(store.toLocal8Bit().constData(), 0644);
  ASSERT_TRUE(Write(spool + QStringLiteral("/job-1.pdf"), ShapesPdf()));
  ASSERT_TRUE(Write(spool + QStringLiteral("/job-1.job"), "title=Shapes\noptions=\n"));

  QProcess player;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // FAKECTRL_SAVE makes the fake control library keep each page it receives in the spool folder,
  // which is where page-1.emf is read from below.
  env.insert(QStringLiteral("FAKECTRL_SAVE"), spool);
  player.setProcessEnvironment(env);
  player.start(kLib + QStringLiteral("/merowin-printplayer"),
               {spool + QStringLiteral("/job-1.job")});
  // A player that hangs past a minute fails here instead of blocking the suite. A nonzero exit
  // reports the player's stderr.
  ASSERT_TRUE(player.waitForFinished(60000));
  ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();

  QFile emfFile(spool + QStringLiteral("/page-1.emf"));
  ASSERT_TRUE(emfFile.open(QIODevice::ReadOnly));
  const auto emf = emf::TEnhMetaFile::FromBytes(emfFile.readAll());
  // 595 by 842 points at 196 dpi come to about 1619.7 by 2292.1 pixels, hence a 1620 by 2292
  // canvas matching pdftoppm's page.
  QImage ours(1620, 2292, QImage::Format_RGB32);
  ours.fill(Qt::white);
  {
    QPainter painter(&ours);
    EnhMetaFileToDC(&painter, emf, ours.rect(), true);
  }
  int code = -1;
  QProcess pdftoppm;
  // -singlefile makes pdftoppm write theirs.pbm with no page number in the name. -mono gives the
  // 1-bit image that a fax page is.
  pdftoppm.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("196"), QStringLiteral("-mono"),
                  QStringLiteral("-singlefile"), spool + QStringLiteral("/job-1.pdf"),
                  spool + QStringLiteral("/theirs")});
  ASSERT_TRUE(pdftoppm.waitForFinished(60000));
  code = pdftoppm.exitCode();
  ASSERT_EQ(code, 0);
  const QImage theirs(spool + QStringLiteral("/theirs.pbm"));
  ASSERT_FALSE(theirs.isNull());
  // Only the area both images cover is compared, so a one-pixel difference in page size doesn't
  // count as ink that differs.
  const int w = std::min(ours.width(), theirs.width()),
            h = std::min(ours.height(), theirs.height());
  long differ = 0, black = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool a = Black(ours, x, y), b = Black(theirs, x, y);
      // black counts pixels inked in either image and differ counts pixels inked in just one. The
      // ratio is therefore taken over the ink, not the mostly white page. With 100000 inked and
      // 3000 differing, the ratio 0.03 already fails.
      black += a || b;
      differ += a != b;
    }
  // Setting MEROWIN_JUDGE_KEEP leaves both renderings in /tmp for inspection.
  if (qEnvironmentVariableIsSet("MEROWIN_JUDGE_KEEP")) {
    ours.save(QStringLiteral("/tmp/pr_ours.png"));
    theirs.save(QStringLiteral("/tmp/pr_theirs.png"));
  }
  // This guards against two blank pages agreeing perfectly.
  ASSERT_GT(black, 100000);
  EXPECT_LT(double(differ) / double(black), 0.03) << differ << " of " << black;
}

namespace {

// Grey image brought to a quarter of its size: what a fax page shows,
// without the dither and edge pixels two renderers place differently.
QImage Coarse(const QImage &image, const QSize &size) {
  // Dividing the size by 4 with smooth scaling averages each 4 by 4 block of grey. For example, a
  // 1620 by 2292 page becomes 405 by 573.
  return image.convertToFormat(QImage::Format_Grayscale8)
      .scaled(size / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

TEST(PlayerJudge, ALibreOfficeLetterWithTablePhotoAndTokenPlaysLikePdftoppmDrawsIt) {
  if (!testsupport::HaveProgram(QStringLiteral("pdftoppm"))) GTEST_SKIP() << "no pdftoppm";
  const QString root = testsupport::TestRoot(), spool = root + QStringLiteral("/letter");
  QDir(spool).removeRecursively();
  QDir().mkpath(spool);
  QDir().mkpath(root + QStringLiteral("/rootdata/printers"));
  const QString store = root + QStringLiteral("/rootdata/printers/Merowin_Fax.printer");
  ASSERT_TRUE(Write(store, "CtrlDLL=libfakectrl.so\nPort=NUL:\n"));
  chmod(store.toLocal8Bit().constData(), 0644);
  QFile::copy(QStringLiteral(MEROWIN_TEST_DATA "/letter.pdf"),
              spool + QStringLiteral("/job-1.pdf"));
  ASSERT_TRUE(
      Write(spool + QStringLiteral("/job-1.job"), "title=Letter\noptions=ColorModel=RGB\n"));
  QProcess player;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FAKECTRL_SAVE"), spool);
  // FAKECTRL_TAKE gives the fake library a token to take. The calls log checked below must show
  // it.
  env.insert(QStringLiteral("FAKECTRL_TAKE"), QStringLiteral("$FAX+4930123456$"));
  env.insert(QStringLiteral("MEROWIN_FAKECTRL_LOG"), spool + QStringLiteral("/calls.log"));
  player.setProcessEnvironment(env);
  player.start(kLib + QStringLiteral("/merowin-printplayer"),
               {spool + QStringLiteral("/job-1.job")});
  ASSERT_TRUE(player.waitForFinished(60000));
  ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
  QFile calls(spool + QStringLiteral("/calls.log"));
  ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
  const QByteArray log = calls.readAll();
  // Both pages of the letter must reach the control side as EMF pages.
  EXPECT_EQ(log.count("SendPageW ok emf"), 2);
  EXPECT_TRUE(log.contains("$FAX+4930123456$")) << log.toStdString();

  QProcess pdftoppm;
  // Without -singlefile, pdftoppm numbers each page's file, which the loop reads as theirs-1.pgm
  // and theirs-2.pgm.
  pdftoppm.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("196"), QStringLiteral("-gray"),
                  spool + QStringLiteral("/job-1.pdf"), spool + QStringLiteral("/theirs")});
  ASSERT_TRUE(pdftoppm.waitForFinished(60000));
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    QFile emfFile(spool + QStringLiteral("/page-%1.emf").arg(page));
    ASSERT_TRUE(emfFile.open(QIODevice::ReadOnly));
    const auto emf = emf::TEnhMetaFile::FromBytes(emfFile.readAll());
    const QImage theirs(spool + QStringLiteral("/theirs-%1.pgm").arg(page));
    ASSERT_FALSE(theirs.isNull());
    // Our page is drawn at pdftoppm's exact size, so the two coarse images have the same
    // dimensions pixel for pixel.
    QImage ours(theirs.size(), QImage::Format_RGB32);
    ours.fill(Qt::white);
    {
      QPainter painter(&ours);
      EnhMetaFileToDC(&painter, emf, ours.rect(), true);
    }
    if (qEnvironmentVariableIsSet("MEROWIN_JUDGE_KEEP")) {
      ours.save(QStringLiteral("/tmp/pr_letter_ours_%1.png").arg(page));
      theirs.save(QStringLiteral("/tmp/pr_letter_theirs_%1.png").arg(page));
    }
    // Whole page: the mean grey difference of the two quartered images must stay under 6.0.
    const double difference =
        testsupport::MeanGreyDifference(Coarse(ours, theirs.size()), Coarse(theirs, theirs.size()));
    EXPECT_LT(difference, 6.0);
    // The table below the (taken) first line: every cell's text in place.
    const QRect table(0, 140, theirs.width(), 260);
    const double inTable = testsupport::MeanGreyDifference(
        Coarse(ours.copy(table), table.size()), Coarse(theirs.copy(table), table.size()));
    EXPECT_LT(inTable, 2.0);
    // The page's difference is stored in the test's XML report, to follow it between runs.
    RecordProperty("difference", std::to_string(difference));
  }
}
