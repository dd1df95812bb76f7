// The print player's clips, pictures, shadings, patterns and transparency
// judged from outside: small PDFs played through the driver (pages kept by
// the fake control library), drawn by our EMF player at fax resolution
// next to pdftoppm's grey rendering of the same PDF at 196 dpi. Both are
// compared at a quarter of that size, where two renderers' edge pixels and
// dither no longer count: the mean grey difference (0..255) over the box
// of the drawing stays below each case's limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"
#include "tests/support/TestSupport.h"

namespace {

// Directory of the built player program, fixed when the tests are built through MEROWIN_BUILD_DIR.
const QString kPlayerLib = QStringLiteral(MEROWIN_BUILD_DIR "/lib/merowin");

// /Length is the byte count of data as given, so data must be the raw bytes that go between the
// stream and endstream keywords.
QByteArray StreamObject(const QByteArray &dict, const QByteArray &data) {
  return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// mediaBox is pasted as it stands after /MediaBox, so it may carry further page keys, as the crop
// box case does.
struct PdfPage {
  QByteArray mediaBox;
  QByteArray content;
};

// A PDF of pages sharing one resource dictionary; further objects are
// numbered from 3 + 2 * pages on.
QByteArray PagesPdf(const std::vector<PdfPage> &pages, const QByteArray &resources,
                    const QList<QByteArray> &extra) {
  // Object 1 is the catalog and 2 the page tree; page k takes 3 + 2k and its content stream 4 +
  // 2k. With one page the first extra object is therefore 5, which is why the resources in the
  // tests name 5 0 R onward.
  QList<QByteArray> objects;
  QByteArray kids;
  const int n = int(pages.size());
  for (int k = 0; k < n; ++k) kids += QByteArray::number(3 + 2 * k) + " 0 R ";
  objects << "<< /Type /Catalog /Pages 2 0 R >>"
          << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(n) + " >>";
  for (int k = 0; k < n; ++k) {
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox " + pages[size_t(k)].mediaBox +
                   " /Contents " + QByteArray::number(4 + 2 * k) + " 0 R /Resources " + resources +
                   " >>";
    objects << StreamObject("", pages[size_t(k)].content);
  }
  objects << extra;
  return testsupport::PdfOfObjects(objects);
}

// True only when the file opened, was truncated and took every byte.
bool WriteBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// ours and theirs are greyscale images of the same pixel size; emfBytes is the size of the played
// page's EMF file.
struct PlayedPage {
  QImage ours, theirs;
  qint64 emfBytes = 0;
};

// Plays the PDF as a print job and draws each played page at the size of
// pdftoppm's page; empty with a reason in *why when something failed.
std::vector<PlayedPage> PlayAndDraw(const QString &name, const QByteArray &pdf,
                                    const QString &options, std::string *why) {
  // Each case gets its own spool directory, emptied first, so pages left from an earlier run
  // cannot be read as this run's.
  std::vector<PlayedPage> pages;
  const QString root = testsupport::TestRoot(), spool = root + QStringLiteral("/areas-") + name;
  QDir(spool).removeRecursively();
  QDir().mkpath(spool);
  QDir().mkpath(root + QStringLiteral("/rootdata/printers"));
  // The printer store names libfakectrl.so as the control library and NUL: as the port; with
  // FAKECTRL_SAVE pointing at the spool directory, the played pages are read back from there as
  // page-N.emf.
  const QString store = root + QStringLiteral("/rootdata/printers/Merowin_Fax.printer");
  if (!WriteBytes(store, "CtrlDLL=libfakectrl.so\nPort=NUL:\n") ||
      !WriteBytes(spool + QStringLiteral("/job-1.pdf"), pdf) ||
      !WriteBytes(spool + QStringLiteral("/job-1.job"),
                  "title=Areas\noptions=" + options.toUtf8() + "\n")) {
    *why = "cannot write the job";
    return pages;
  }
  chmod(store.toLocal8Bit().constData(), 0644);
  QProcess player;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FAKECTRL_SAVE"), spool);
  player.setProcessEnvironment(env);
  player.start(kPlayerLib + QStringLiteral("/merowin-printplayer"),
               {spool + QStringLiteral("/job-1.job")});
  // A run longer than two minutes or a non-zero exit code ends the case with the player's error
  // output as the reason.
  if (!player.waitForFinished(120000) || player.exitCode() != 0) {
    *why = "player: " + player.readAllStandardError().toStdString();
    return pages;
  }
  // The Fine option doubles the vertical resolution, so pdftoppm renders at 196 by 392 dpi to
  // match the played page; -cropbox makes it render the crop box rather than the media box, and
  // -gray gives one grey byte per pixel.
  const bool fine = options.contains(QStringLiteral("Fine"));
  QProcess pdftoppm;
  pdftoppm.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-rx"), QStringLiteral("196"), QStringLiteral("-ry"),
                  fine ? QStringLiteral("392") : QStringLiteral("196"), QStringLiteral("-gray"),
                  QStringLiteral("-cropbox"), spool + QStringLiteral("/job-1.pdf"),
                  spool + QStringLiteral("/theirs")});
  if (!pdftoppm.waitForFinished(120000) || pdftoppm.exitCode() != 0) {
    *why = "pdftoppm failed";
    return pages;
  }
  // pdftoppm writes one theirs-N.pgm per page, listed here sorted by name; their count decides how
  // many EMF pages are read, and the list position pairs each one with its page number.
  const QStringList made =
      QDir(spool).entryList({QStringLiteral("theirs-*.pgm")}, QDir::Files, QDir::Name);
  for (int page = 1; page <= made.size(); ++page) {
    QFile emfFile(spool + QStringLiteral("/page-%1.emf").arg(page));
    if (!emfFile.open(QIODevice::ReadOnly)) {
      *why = "no page " + std::to_string(page);
      // A missing EMF page drops the pages already drawn, so the caller sees an empty result with
      // the reason.
      return {};
    }
    PlayedPage p;
    p.emfBytes = emfFile.size();
    const auto emf = emf::TEnhMetaFile::FromBytes(emfFile.readAll());
    p.theirs = QImage(spool + QStringLiteral("/") + made[page - 1])
                   .convertToFormat(QImage::Format_Grayscale8);
    // Our page is drawn on white at pdftoppm's pixel size, so the two images line up pixel for
    // pixel whatever size the EMF declares.
    QImage ours(p.theirs.size(), QImage::Format_RGB32);
    ours.fill(Qt::white);
    {
      QPainter painter(&ours);
      EnhMetaFileToDC(&painter, emf, ours.rect(), true);
    }
    p.ours = ours.convertToFormat(QImage::Format_Grayscale8);
    // Setting MEROWIN_JUDGE_KEEP saves both renderings of each page, so a failing case can be
    // looked at.
    if (qEnvironmentVariableIsSet("MEROWIN_JUDGE_KEEP")) {
      p.ours.save(QStringLiteral("/tmp/areas_%1_%2_ours.png").arg(name).arg(page));
      p.theirs.save(QStringLiteral("/tmp/areas_%1_%2_theirs.png").arg(name).arg(page));
    }
    pages.push_back(p);
  }
  return pages;
}

// Mean grey difference over a box given in PDF points (origin bottom
// left) of a page of the given height, both pages brought to a quarter.
double BoxDifference(const PlayedPage &page, const QRectF &points, double pageHeight,
                     double pageWidth = 595) {
  // Scales points to pdftoppm's pixels and flips y, since PDF's origin is bottom left. Example:
  // QRectF(100, 300, 400, 400) on an 842-point page has bottom() 700, so its top pixel row is (842
  // - 700) * ky; the box is then cut to the page.
  const double kx = page.theirs.width() / pageWidth, ky = page.theirs.height() / pageHeight;
  const QRect box = QRectF(points.left() * kx, (pageHeight - points.bottom()) * ky,
                           points.width() * kx, points.height() * ky)
                        .toAlignedRect() &
                    page.theirs.rect();
  // Both copies shrink to a quarter of the box in each direction with smooth scaling, which
  // averages edge pixels and dither away before the comparison.
  const QSize quarter = box.size() / 4;
  const QImage a =
      page.ours.copy(box).scaled(quarter, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage b =
      page.theirs.copy(box).scaled(quarter, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return testsupport::MeanGreyDifference(a, b);
}

// Helvetica in WinAnsiEncoding, named F1, for the cases that draw text.
const QByteArray kFont =
    "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
    "/Encoding /WinAnsiEncoding >> >>";
// A circle of radius 150 around (300, 500).
const QByteArray kCircle =
    "150 500 m 150 583 217 650 300 650 c 383 650 450 583 450 500 c "
    "450 417 383 350 300 350 c 217 350 150 417 150 500 c ";

// box is where the difference is measured, in PDF points with origin bottom left, and limit the
// largest mean grey difference the case accepts.
struct AreaCase {
  const char *name;
  QByteArray content;
  QByteArray resources;
  QList<QByteArray> extra;
  QRectF box;  // PDF points
  double limit;
};

// Each case becomes a single A4 page with its own content, resources and extra objects; the
// difference found is also stored as a test property, so passing runs show how near each case came
// to its limit.
void JudgeCases(const std::vector<AreaCase> &cases) {
  for (const AreaCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto pages = PlayAndDraw(QString::fromLatin1(c.name),
                                   PagesPdf({{"[0 0 595 842]", c.content}}, c.resources, c.extra),
                                   QString(), &why);
    ASSERT_EQ(pages.size(), 1u) << why;
    const double difference = BoxDifference(pages[0], c.box, 842);
    EXPECT_LT(difference, c.limit);
    ::testing::Test::RecordProperty(c.name, std::to_string(difference));
  }
}

}  // namespace

// Each content clips with W or W* and then paints over a large area, so a clip that is dropped or
// misplaced shows as black outside its shape.
TEST(PlayerAreas, ClipPathsKeepTextAndFillsInsideTheirShape) {
  if (!testsupport::HaveProgram(QStringLiteral("pdftoppm"))) GTEST_SKIP() << "no pdftoppm";
  const QByteArray font = "<< " + kFont + " >>";
  JudgeCases({
      {"round",
       "q " + kCircle + "W n 0 g 100 300 400 400 re f Q",
       font,
       {},
       QRectF(100, 300, 400, 400),
       3.0},
      {"diagonal with text",
       "q 72 400 m 540 400 l 72 720 l h W n 0 g BT /F1 60 Tf 80 420 Td (MEROWIN FAX) Tj ET "
       "0 g BT /F1 60 Tf 80 560 Td (MEROWIN FAX) Tj ET 0.5 g 72 650 468 40 re f Q",
       font,
       {},
       QRectF(72, 400, 468, 320),
       3.0},
      {"plain text",
       "0 g BT /F1 60 Tf 80 420 Td (MEROWIN FAX) Tj ET",
       font,
       {},
       QRectF(72, 400, 468, 320),
       3.0},
      {"text that clips",
       "q BT 7 Tr /F1 150 Tf 60 450 Td (FAX) Tj ET 0 g 0 0 595 842 re f Q "
       "0.5 g 60 300 200 50 re f",
       font,
       {},
       QRectF(40, 280, 500, 300),
       3.0},
      {"even-odd with a hole",
       "q 100 100 300 300 re 150 150 200 200 re W* n 0 g 0 0 595 842 re f Q",
       font,
       {},
       QRectF(80, 80, 340, 340),
       3.0},
      {"nested clips intersect",
       "q " + kCircle +
           "W n q 300 300 200 400 re W n 0 g 0 0 595 842 re f Q "
           "0.5 g 100 300 100 100 re f Q 0 g 480 720 50 50 re f",
       font,
       {},
       QRectF(100, 300, 450, 480),
       3.0},
  });
}

// Each picture lies where the cm matrix before Do maps the image's unit square. The extras become
// objects 5 to 9 in order, so /SMask 9 0 R names the 4x1 grey image; in the turned case 173.2 and
// 100 are 200 cos 30 and 200 sin 30.
TEST(PlayerAreas, TurnedShearedAndMirroredPicturesLieAsTheirTransformPutsThem) {
  if (!testsupport::HaveProgram(QStringLiteral("pdftoppm"))) GTEST_SKIP() << "no pdftoppm";
  // A 4x4 picture of black, white and grey squares, and an 8x8 stencil of
  // an arrow pointing up.
  const QByteArray picture = StreamObject(
      "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
      "000000 FFFFFF 000000 808080 FFFFFF 000000 FFFFFF 000000 "
      "000000 FFFFFF 808080 FFFFFF 808080 000000 FFFFFF 000000>");
  const QByteArray stencil = StreamObject(
      "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true "
      "/BitsPerComponent 1 /Filter /ASCIIHexDecode",
      "E7 C3 81 00 E7 E7 E7 E7>");
  const QByteArray keyed = StreamObject(
      "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /ASCIIHexDecode /Mask [0 0 0 0 0 0]",
      "000000 FFFFFF 000000 808080 FFFFFF 000000 FFFFFF 000000 "
      "000000 FFFFFF 808080 FFFFFF 808080 000000 FFFFFF 000000>");
  const QByteArray softMasked = StreamObject(
      "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /ASCIIHexDecode /SMask 9 0 R",
      "000000 000000 000000 000000 000000 000000 000000 000000 "
      "000000 000000 000000 000000 000000 000000 000000 000000>");
  const QByteArray alpha = StreamObject(
      "/Type /XObject /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
      "00 55 AA FF>");
  const QByteArray resources = "<< /XObject << /Im1 5 0 R /Im2 6 0 R /Im3 7 0 R /Im4 8 0 R >> >>";
  JudgeCases({
      {"upright",
       "q 200 0 0 200 100 500 cm /Im1 Do Q",
       resources,
       {picture, stencil, keyed, softMasked, alpha},
       QRectF(80, 480, 240, 240),
       4.0},
      {"turned 30 degrees",
       "q 173.2 100 -100 173.2 250 300 cm /Im1 Do Q",
       resources,
       {picture, stencil, keyed, softMasked, alpha},
       QRectF(130, 280, 350, 300),
       4.0},
      {"sheared",
       "q 200 0 80 150 100 100 cm /Im1 Do Q",
       resources,
       {picture, stencil, keyed, softMasked, alpha},
       QRectF(80, 80, 320, 200),
       4.0},
      {"mirrored",
       "q -200 0 0 200 500 500 cm /Im1 Do Q",
       resources,
       {picture, stencil, keyed, softMasked, alpha},
       QRectF(280, 480, 240, 240),
       4.0},
      {"colour-keyed over grey",
       "0.5 g 100 500 200 200 re f q 200 0 0 200 100 500 cm /Im3 Do Q",
       resources,
       {picture, stencil, keyed, softMasked, alpha},
       QRectF(80, 480, 240, 240),
       4.0},
      {"soft-masked over stripes",
       "0 g 100 500 200 20 re f 100 560 200 20 re f 100 620 200 20 re f "
       "q 200 0 0 200 100 500 cm /Im4 Do Q",
       resources,
       {picture, stencil, keyed, softMasked, alpha},
       QRectF(80, 480, 240, 240),
       4.0},
      {"reaching over the page's corner",
       "q 400 0 0 400 400 600 cm /Im1 Do Q",
       resources,
       {picture, stencil, keyed, softMasked, alpha},
       QRectF(380, 580, 215, 262),
       4.0},
      {"far larger than the page",
       "q 4000 0 0 4000 -1300 -1900 cm /Im1 Do Q",
       resources,
       {picture, stencil, keyed, softMasked, alpha},
       QRectF(0, 0, 595, 842),
       4.0},
      {"turned stencil",
       "q 0 g 141 141 -141 141 300 300 cm /Im2 Do Q",
       resources,
       {picture, stencil, keyed, softMasked, alpha},
       QRectF(140, 280, 320, 320),
       4.0},
  });
}

// The extras become objects 5 to 11 in order: axial shading 5, function 6, radial shading 7,
// function shading 8 (naming function 6), tiling pattern 9, mask group 10 (drawing shading 5) and
// form group 11.
TEST(PlayerAreas, ShadingsPatternsAndSoftMasksAreDrawnInTheirShape) {
  if (!testsupport::HaveProgram(QStringLiteral("pdftoppm"))) GTEST_SKIP() << "no pdftoppm";
  // The ramp runs from black at 0 to white at 1, linearly since /N is 1.
  const QByteArray ramp = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  const QByteArray axial =
      "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [100 0 500 0] /Function " + ramp +
      " /Extend [true true] >>";
  const QByteArray radial =
      "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [300 500 0 300 500 150] /Function " +
      ramp + " >>";
  // The grey at (x, y) is their mean, so the function shading is a diagonal ramp over the 400 by
  // 300 rectangle that its matrix maps the unit square onto.
  const QByteArray function =
      StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ add 2 div }");
  const QByteArray functionShading =
      "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] "
      "/Matrix [400 0 0 300 100 300] /Function 6 0 R >>";
  const QByteArray tile = StreamObject(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep 100 /YStep 100 "
      "/Resources << >>",
      "0 g 0 0 50 50 re f");
  const QByteArray maskGroup = StreamObject(
      "/Type /XObject /Subtype /Form /BBox [0 0 595 842] "
      "/Group << /S /Transparency /CS /DeviceGray >> /Resources << /Shading << /S 5 0 R >> >>",
      "/S sh");
  const QByteArray group = StreamObject(
      "/Type /XObject /Subtype /Form /BBox [100 300 500 700] "
      "/Group << /S /Transparency >> /Resources << >>",
      "0 g 100 300 400 300 re f");
  const QByteArray resources =
      "<< /Shading << /Ax 5 0 R /Ra 7 0 R /Fn 8 0 R >> /XObject << /Fm 11 0 R >> "
      "/Pattern << /Sp << /PatternType 2 /Shading 5 0 R >> /Ti 9 0 R >> "
      "/ExtGState << /Soft << /SMask << /S /Luminosity /G 10 0 R >> >> /Half << /ca 0.5 >> >> " +
      kFont + " >>";
  const QList<QByteArray> extra{axial, function, radial, functionShading, tile, maskGroup, group};
  const QRectF box(100, 300, 400, 400);
  JudgeCases({
      {"axial", "q 100 300 400 300 re W n /Ax sh Q", resources, extra, box, 4.0},
      {"radial", "q 100 300 400 400 re W n /Ra sh Q", resources, extra, box, 4.0},
      {"function-based", "q 100 300 400 300 re W n /Fn sh Q", resources, extra, box, 4.0},
      {"shading pattern in a circle", "/Pattern cs /Sp scn " + kCircle + "f", resources, extra, box,
       4.0},
      {"tiling pattern in a circle", "/Pattern cs /Ti scn " + kCircle + "f", resources, extra, box,
       4.0},
      {"text filled with a shading", "/Pattern cs /Sp scn BT /F1 150 Tf 100 450 Td (FAX) Tj ET",
       resources, extra, box, 4.0},
      {"a line stroked with a shading", "/Pattern CS /Sp SCN 30 w 100 350 m 500 650 l S", resources,
       extra, box, 4.0},
      {"soft mask", "q /Soft gs 0 g 100 300 400 300 re f Q", resources, extra, box, 4.0},
      {"a group at half opacity", "0 g 20 w 100 300 m 500 700 l S q /Half gs /Fm Do Q", resources,
       extra, box, 4.0},
      {"half opacity", "0 g 20 w 100 300 m 500 700 l S q /Half gs 0 g 100 400 400 200 re f Q",
       resources, extra, box, 4.0},
  });
}

TEST(PlayerAreas, EachPageKeepsItsOwnSheet) {
  if (!testsupport::HaveProgram(QStringLiteral("pdftoppm"))) GTEST_SKIP() << "no pdftoppm";
  // A black square near each sheet's far corner and a frame along its
  // edges: on the sheet before it they would be cut off or misplaced.
  auto marks = [](int w, int h) {
    auto ring = [&](int in) {
      const QByteArray l = QByteArray::number(in), r = QByteArray::number(w - in),
                       t = QByteArray::number(h - in);
      return l + " " + l + " m " + r + " " + l + " l " + r + " " + t + " l " + l + " " + t +
             " l h ";
    };
    return "0 g " + QByteArray::number(w - 120) + " 20 100 100 re f " + ring(10) + ring(14) + "f*";
  };
  // In the crop box case the sheet is 545 - 50 by 742 - 100, so 495 by 642 points, and its content
  // paints a frame along the crop box.
  struct Case {
    const char *name;
    std::vector<PdfPage> pages;
    QString options;
    std::vector<QSizeF> sheets;  // points, as pdftoppm shows each page
  } cases[] = {
      {"portrait then landscape",
       {{"[0 0 595 842]", marks(595, 842)}, {"[0 0 842 595]", marks(842, 595)}},
       QString(),
       {{595, 842}, {842, 595}}},
      {"A4 then A5 in fine mode",
       {{"[0 0 595 842]", marks(595, 842)}, {"[0 0 420 595]", marks(420, 595)}},
       QStringLiteral("FaxResolution=Fine"),
       {{595, 842}, {420, 595}}},
      {"a crop box inside the media box",
       {{"[0 0 595 842] /CropBox [50 100 545 742]",
         "0 g 50 100 m 545 100 l 545 742 l 50 742 l h 60 110 m 60 732 l 535 732 l 535 110 l h "
         "f 200 300 100 100 re f"}},
       QString(),
       {{495, 642}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto pages =
        PlayAndDraw(QString::fromLatin1(c.name), PagesPdf(c.pages, "<< >>", {}), c.options, &why);
    ASSERT_EQ(pages.size(), c.sheets.size()) << why;
    // Each page is judged over its whole sheet with that sheet's own width and height as the
    // point-to-pixel scale, under a tighter limit of 2.
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE(k + 1);
      const QSizeF sheet = c.sheets[k];
      EXPECT_LT(
          BoxDifference(pages[k], QRectF(QPointF(0, 0), sheet), sheet.height(), sheet.width()),
          2.0);
    }
  }
}

// The circle has radius 290 around (297, 421), and the forty bars are 15 points high from y = 120
// to 720, the band judged below.
TEST(PlayerAreas, APageHighRoundClipReachesTheDriverInFewBands) {
  if (!testsupport::HaveProgram(QStringLiteral("pdftoppm"))) GTEST_SKIP() << "no pdftoppm";
  // A circle over the whole page height and forty touching bars under it:
  // each drawing carries the clip's rectangles, one per device row if
  // nothing held their number down.
  QByteArray content =
      "q 7 421 m 7 581 137 711 297 711 c 457 711 587 581 587 421 c 587 261 457 131 297 131 c "
      "137 131 7 261 7 421 c W n 0 g ";
  for (int i = 0; i < 40; ++i) content += "0 " + QByteArray::number(120 + 15 * i) + " 595 15 re f ";
  content += "Q";
  std::string why;
  const auto pages =
      PlayAndDraw(QStringLiteral("page-high circle"),
                  PagesPdf({{"[0 0 595 842]", content}}, "<< >>", {}), QString(), &why);
  ASSERT_EQ(pages.size(), 1u) << why;
  // The mean difference is taken over the bars' band only, where the clip's round edge crosses
  // every bar.
  EXPECT_LT(BoxDifference(pages[0], QRectF(0, 120, 595, 600), 842), 3.0);
  // One band per device row makes the page 3.5 MB; bands of four rows a
  // third of that.
  EXPECT_LT(pages[0].emfBytes, 2000000);
}
