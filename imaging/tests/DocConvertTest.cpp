// Document conversion and saving: EMF pages to fax TIFF pages, pictures of
// TIFF pages judged by outside readers, and the stationery overlay.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include "foundation/Language.h"
#include "foundation/SystemTools.h"
#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/conversion/DocConvert.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/Metafile.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/tests/EmfTestSupport.h"
#include "imaging/tiff/TIFFImage.h"

using namespace emftest;
using namespace Qt::StringLiterals;

namespace {

// Merging the channels puts the tool's error text in the returned string. When the process does
// not finish within 120 s, including when it never starts, the text is "<timeout>" and exitCode is
// left as the caller set it, so the callers' -1 fails their check.
QString RunTool(const QString &program, const QStringList &args, int *exitCode = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(120000)) return u"<timeout>"_s;
  if (exitCode) *exitCode = p.exitCode();
  return QString::fromLocal8Bit(p.readAll());
}

// A page of the given size and format with a black bar and, for colour, a
// red and a blue square.
QImage TestPage(int w, int h, bool colour) {
  // Drawn in RGB32 and then turned into a 1-bit halftone or a 24-bit BGR888 page. On a 1728-wide
  // page the bar starts at column 172 and is 864 wide.
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.fillRect(QRect(w / 10, h / 10, w / 2, h / 20), Qt::black);
  if (colour) {
    p.fillRect(QRect(w / 5, h / 2, w / 5, h / 5), QColor(220, 30, 30));
    p.fillRect(QRect(w / 2, h / 2, w / 5, h / 5), QColor(30, 30, 200));
  }
  p.end();
  if (!colour) {
    BitmapToMonochrome(image);
    return image;
  }
  return image.convertToFormat(QImage::Format_BGR888);
}

TNoltTIFFGraphic *MakePage(const QImage &image, int xres, int yres) {
  auto *page = new TNoltTIFFGraphic;
  page->LoadFromBitmap(image);
  // 1-bit pages get MMR and all others ZIP, the pairing MetaDocToTiff output is checked against
  // below.
  page->SetCompression(image.depth() == 1 ? TCompression::MMR : TCompression::ZIP);
  page->SetXRes(uint16_t(xres));
  page->SetYRes(uint16_t(yres));
  return page;
}

void LoadPages(TMetaDoc &doc, const std::vector<std::vector<uint8_t>> &pages) {
  // Each byte vector becomes a metafile page appended at the end of the document.
  for (const auto &bytes : pages) doc.AddPage(emf::TEnhMetaFile::FromBytes(ToBytes(bytes)));
}

}  // namespace

TEST(MulDivRound, RoundsHalvesAwayFromZero) {
  // 2100 * 196 / 254 = 1620.47 gives 1620, the A4 width in tenths of a millimetre at 196 dpi, and
  // 2970 * 98 / 254 = 1145.9 gives 1146.
  EXPECT_EQ(MulDivRound(2100, 196, 254), 1620);
  EXPECT_EQ(MulDivRound(2970, 98, 254), 1146);
  EXPECT_EQ(MulDivRound(2100, 204, 254), 1687);
  EXPECT_EQ(MulDivRound(1146, 204, 98), 2386);
  // The exact halves 1.5 and -1.5 round away from zero, to 2 and -2.
  EXPECT_EQ(MulDivRound(3, 1, 2), 2);
  EXPECT_EQ(MulDivRound(-3, 1, 2), -2);
}

TEST(MetaDocToTiff, FaxPagesPassTiffinfoAtEveryResolution) {
  QTemporaryDir dir;
  struct Case {
    int xres, yres;
    bool mono;
    int height;
    const char *compression;
  } cases[] = {
      {196, 98, true, 1146, "CCITT Group 4"},
      {196, 196, true, 2292, "CCITT Group 4"},
      {196, 392, true, 4584, "CCITT Group 4"},
      {196, 196, false, 2292, "Deflate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.xres << "x" << c.yres << " mono " << c.mono);
    TMetaDoc doc;
    LoadPages(doc, {FixtureTextPage(30), FixtureColors()});
    TNoltTIFFFile tiff;
    MetaDocToTiff(tiff, doc, c.xres, c.yres, c.mono, true, true);
    ASSERT_EQ(tiff.Count(), 2);
    const QString name =
        dir.filePath(QStringLiteral("p%1_%2_%3.tif").arg(c.xres).arg(c.yres).arg(c.mono));
    tiff.SaveToFile(name);
    int rc = -1;
    const QString info = RunTool(u"tiffinfo"_s, {u"-D"_s, name}, &rc);
    EXPECT_EQ(rc, 0) << info.toStdString();
    // Both pages must show the fax width, so the count is 2.
    EXPECT_EQ(info.count(QStringLiteral("Image Width: 1728 Image Length: %1").arg(c.height)), 2)
        << info.toStdString();
    EXPECT_EQ(info.count(QStringLiteral("Resolution: %1, %2 pixels/inch").arg(c.xres).arg(c.yres)),
              2)
        << info.toStdString();
    EXPECT_TRUE(info.contains(QString::fromLatin1(c.compression))) << info.toStdString();
    EXPECT_FALSE(info.contains(u"Error"_s)) << info.toStdString();
    if (!c.mono) {
      EXPECT_TRUE(info.contains(u"Samples/Pixel: 3"_s)) << info.toStdString();
      EXPECT_TRUE(info.contains(u"Bits/Sample: 8"_s)) << info.toStdString();
    }
  }
}

TEST(MetaDocToTiff, PagesBeforeAFailingPageStayBehindThoseThereBefore) {
  QTemporaryDir dir;
  TMetaDoc doc;
  LoadPages(doc, {FixtureTextPage(30)});
  // A null page makes MetaDocToTiff throw EOSError once the first page has been added, and the
  // third page is never reached.
  doc.AddPage(HENHMETAFILE());  // no metafile: the player refuses it
  LoadPages(doc, {FixtureColors()});
  TNoltTIFFFile tiff;
  tiff.Add(MakePage(TestPage(1728, 1146, false), 204, 98));
  EXPECT_THROW(MetaDocToTiff(tiff, doc, 196, 196, true, true, true), EOSError);
  // The page already in the file stays first at 98 lines, followed by the one converted page at
  // 196. The 2292-line count of 1 below shows that nothing else was written.
  ASSERT_EQ(tiff.Count(), 2);
  EXPECT_EQ(tiff.GetGraphic(0)->YRes(), 98);
  EXPECT_EQ(tiff.GetGraphic(1)->YRes(), 196);
  const QString name = dir.filePath(u"kept.tif"_s);
  tiff.SaveToFile(name);
  int rc = -1;
  const QString info = RunTool(u"tiffinfo"_s, {name}, &rc);
  EXPECT_EQ(rc, 0) << info.toStdString();
  EXPECT_EQ(info.count(u"Image Width: 1728 Image Length: 2292"_s), 1) << info.toStdString();
}

TEST(MetaDocToTiff, NarrowPagesAreCentredWithWhiteMargins) {
  TMetaDoc doc;
  LoadPages(doc, {FixtureShapes()});
  TNoltTIFFFile tiff;
  MetaDocToTiff(tiff, doc, 196, 98, true, true, true);
  ASSERT_EQ(tiff.Count(), 1);
  TNoltTIFFGraphic &page = *tiff.GetGraphic(0);
  EXPECT_EQ(page.Compression(), TCompression::MMR);
  const QImage image = page.Bitmap().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.width(), 1728);
  bool marginWhite = true, innerInk = false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const bool black = qGray(image.pixel(x, y)) < 128;
      // The 1620 drawn columns sit between the 54-column margins, so any ink outside columns
      // 54..1673 breaks the centring.
      if (black && (x < 54 || x >= 54 + 1620)) marginWhite = false;
      if (black) innerInk = true;
    }
  EXPECT_TRUE(marginWhite);
  EXPECT_TRUE(innerInk);

  // Without FitWidth and Mono the page keeps the frame and 24 bits.
  TNoltTIFFFile colour;
  MetaDocToTiff(colour, doc, 300, 300, false, true, false);
  // At 300 dpi the A4 frame is 2100 * 300 / 254 = 2480.3, giving 2480 wide, and 2970 * 300 / 254 =
  // 3507.9, giving 3508 high.
  EXPECT_EQ(colour.GetGraphic(0)->Width(), 2480);
  EXPECT_EQ(colour.GetGraphic(0)->Height(), 3508);
  EXPECT_EQ(colour.GetGraphic(0)->Compression(), TCompression::ZIP);
  TNoltTIFFFile wide;
  MetaDocToTiff(wide, doc, 300, 300, false, true, true);
  // FitWidth narrows the page to 1728 columns but leaves the height at 3508, so only the width is
  // scaled.
  EXPECT_EQ(wide.GetGraphic(0)->Width(), 1728);
  EXPECT_EQ(wide.GetGraphic(0)->Height(), 3508);
}

TEST(TiffPageToBitmap, PagesGetSquarePixels) {
  struct Case {
    int w, h, xres, yres, outW, outH;
  } cases[] = {
      {1728, 1146, 204, 98, 1728, 2386},   // normal resolution: twice as tall
      {1728, 2292, 204, 196, 1728, 2292},  // square already
      {1728, 4584, 196, 392, 1728, 2292},  // fine: half as tall
      {1728, 2292, 196, 196, 1728, 2292},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.xres << "x" << c.yres);
    std::unique_ptr<TNoltTIFFGraphic> page(MakePage(TestPage(c.w, c.h, false), c.xres, c.yres));
    QImage bitmap;
    TiffPageToBitmap(bitmap, *page);
    EXPECT_EQ(bitmap.width(), c.outW);
    EXPECT_EQ(bitmap.height(), c.outH);
  }
}

TEST(PageFileName, NumbersFollowingPages) {
  struct Case {
    const char *name;
    int index;
    const char *expected;
  } cases[] = {{"/t/doc.bmp", 0, "/t/doc.bmp"},
               {"/t/doc.bmp", 1, "/t/doc-02.bmp"},
               {"/t/doc.bmp", 2, "/t/doc-03.bmp"},
               {"/t/doc.bmp", 99, "/t/doc-100.bmp"},
               {"/t/a.b/doc.jpg", 8, "/t/a.b/doc-09.jpg"},
               {"/t/doc.bmp", -1, "/t/doc.bmp"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(PageFileName(QString::fromLatin1(c.name), c.index), QString::fromLatin1(c.expected));
  }
}

TEST(SaveTiffAs, PicturesDecodeToThePagePixels) {
  QTemporaryDir dir;
  TNoltTIFFFile tiff;
  tiff.Add(MakePage(TestPage(1728, 2292, false), 196, 196));
  tiff.Add(MakePage(TestPage(1728, 2292, true), 196, 196));
  tiff.Add(MakePage(TestPage(1728, 1146, false), 204, 98));
  std::vector<QImage> expected;
  for (int i = 0; i < tiff.Count(); ++i) {
    QImage image;
    TiffPageToBitmap(image, *tiff.GetGraphic(i));
    // The references are the square-pixel bitmaps in RGB32, saved as PNG for ImageMagick to
    // compare against.
    expected.push_back(image.convertToFormat(QImage::Format_RGB32));
    ASSERT_TRUE(expected.back().save(dir.filePath(QStringLiteral("expected%1.png").arg(i))));
  }
  // The third page, 1146 lines at 204x98, comes out 2386 rows tall, showing that the saved
  // pictures use the square-pixel form.
  EXPECT_EQ(expected[2].height(), 2386);

  for (const char *ext : {"bmp", "gif", "jpg"}) {
    SCOPED_TRACE(ext);
    const QString base = dir.filePath(u"doc."_s + QString::fromLatin1(ext));
    EXPECT_EQ(SaveTiffAs(tiff, base), 0);
    for (int i = 0; i < tiff.Count(); ++i) {
      SCOPED_TRACE(i);
      const QString file = PageFileName(base, i);
      ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
      const QString pnm = file + u".pnm"_s;
      int rc = -1;
      QString out;
      const QString ex = QString::fromLatin1(ext);
      if (ex == u"bmp"_s) {
        // ImageMagick counts the differing pixels of the two pictures.
        out = RunTool(u"compare"_s,
                      {u"-metric"_s, u"AE"_s, file,
                       dir.filePath(QStringLiteral("expected%1.png").arg(i)), u"null:"_s},
                      &rc);
        EXPECT_EQ(rc, 0) << out.toStdString();
        EXPECT_EQ(out.trimmed(), u"0"_s);
        continue;
      }
      if (ex == u"gif"_s)
        out = RunTool(u"sh"_s, {u"-c"_s, u"giftopnm \"$0\" > \"$1\""_s, file, pnm}, &rc);
      else
        out = RunTool(u"sh"_s, {u"-c"_s, u"djpeg -pnm \"$0\" > \"$1\""_s, file, pnm}, &rc);
      ASSERT_EQ(rc, 0) << out.toStdString();
      const QImage decoded = QImage(pnm).convertToFormat(QImage::Format_RGB32);
      ASSERT_EQ(decoded.size(), expected[size_t(i)].size());
      int64_t sum = 0, worst = 0;
      for (int y = 0; y < decoded.height(); ++y)
        for (int x = 0; x < decoded.width(); ++x) {
          const QRgb a = decoded.pixel(x, y), b = expected[size_t(i)].pixel(x, y);
          // The largest channel difference of each pixel; the sum feeds the mean and the maximum
          // gives the worst pixel.
          const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
          sum += d;
          worst = std::max<int64_t>(worst, d);
        }
      const double mean = double(sum) / (decoded.width() * decoded.height());
      // GIF must reproduce the 1-bit pages exactly; the colour page (index 1) and every JPEG page
      // only need a mean difference below 3.
      if (ex == u"gif"_s && i != 1)
        EXPECT_EQ(worst, 0);
      else
        EXPECT_LT(mean, 3.0);
    }
  }
}

TEST(SaveTiffAs, UnknownExtensionsAndEmptyDocumentsAreErrors) {
  QTemporaryDir dir;
  TNoltTIFFFile empty;
  // An empty document is refused for every extension tried, and no file is created.
  EXPECT_THROW(SaveTiffAs(empty, dir.filePath(u"none.tif"_s)), EDocConvertError);
  EXPECT_FALSE(QFile::exists(dir.filePath(u"none.tif"_s)));
  EXPECT_THROW(SaveTiffAs(empty, dir.filePath(u"none.bmp"_s)), EDocConvertError);

  TNoltTIFFFile tiff;
  tiff.Add(MakePage(TestPage(1728, 2292, false), 196, 196));
  // An unknown extension is refused even when the document has pages.
  EXPECT_THROW(SaveTiffAs(tiff, dir.filePath(u"page.xyz"_s)), EDocConvertError);
  EXPECT_FALSE(QFile::exists(dir.filePath(u"page.xyz"_s)));
  EXPECT_THROW(SaveTiffAs(empty, dir.filePath(u"none.pdf"_s)), EDocConvertError);
  EXPECT_FALSE(QFile::exists(dir.filePath(u"none.pdf"_s)));
  // PDF in any case of the extension: one page that qpdf accepts.
  for (const char *name : {"Doc.Pdf", "doc.PDF"}) {
    SCOPED_TRACE(name);
    const QString pdf = dir.filePath(QString::fromLatin1(name));
    EXPECT_EQ(SaveTiffAs(tiff, pdf), 0);
    int rc = -1;
    RunTool(u"qpdf"_s, {u"--check"_s, pdf}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(RunTool(u"pdfinfo"_s, {pdf}).contains(QRegularExpression(u"Pages:\\s+1\\n"_s)));
  }
  for (const char *name : {"a.tif", "b.TIFF", "c.Tiff"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SaveTiffAs(tiff, dir.filePath(QString::fromLatin1(name))), 0);
    TNoltTIFFFile back;
    back.LoadFromFile(dir.filePath(QString::fromLatin1(name)));
    EXPECT_EQ(back.Count(), 1);
  }
}

// A file that cannot be written is told in the interface language with its
// name and what is wrong, never with the system's English text: a target
// behind a plain file (no folder on the way) and a target that is a folder,
// both refused to root as well.
TEST(SaveTiffAs, RefusedFilesAreToldInTheUsersLanguage) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(u"taken.gif"_s) && QDir(dir.path()).mkdir(u"taken.pdf"_s) &&
              QDir(dir.path()).mkdir(u"taken.jpg"_s));
  QFile plain(dir.filePath(u"plain"_s));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  TNoltTIFFFile tiff;
  tiff.Add(MakePage(TestPage(1728, 1146, false), 204, 98));
  const auto saveTiff = [&tiff](const QString &path) { SaveTiffAs(tiff, path); };
  const auto savePdf = [](const QString &path) {
    TPdfDoc doc;
    doc.NewDoc();
    doc.AddPage();
    doc.SaveToFile(path);
  };
  struct TCase {
    const char *name;
    std::function<void(const QString &)> save;
    const char *german;
  };
  const TCase cases[] = {
      {"plain/out.gif", saveTiff, "Ein Teil des Pfades ist kein Ordner"},
      {"plain/out.pdf", saveTiff, "Ein Teil des Pfades ist kein Ordner"},
      {"plain/out.bmp", saveTiff, "Ein Teil des Pfades ist kein Ordner"},
      {"plain/doc.pdf", savePdf, "Ein Teil des Pfades ist kein Ordner"},
      {"taken.gif", saveTiff, "sondern ein Ordner"},
      {"taken.jpg", saveTiff, "sondern ein Ordner"},
      {"taken.pdf", savePdf, "sondern ein Ordner"},
  };
  const std::int32_t language = CurrentLanguage;
  // The global interface language is switched to German and set back after the loop.
  CurrentLanguage = kLangGerman;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromLatin1(c.name));
    QString told;
    try {
      // "plain/..." cannot be created because "plain" is an ordinary file, and each "taken.*" name
      // is already a folder.
      c.save(path);
    } catch (const std::exception &e) {
      told = QString::fromStdString(e.what());
    }
    EXPECT_TRUE(told.contains(u'"' + path + u'"')) << told.toStdString();
    EXPECT_TRUE(told.contains(QString::fromUtf8(c.german))) << told.toStdString();
    EXPECT_FALSE(told.contains(u"directory"_s, Qt::CaseInsensitive)) << told.toStdString();
  }
  CurrentLanguage = language;
  // Nothing is left behind beside the refused names.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4);
  EXPECT_TRUE(QDir(dir.filePath(u"taken.pdf"_s)).isEmpty());
}

TEST(SaveMetaDocAs, ContainerTiffAndPictures) {
  QTemporaryDir dir;
  TMetaDoc doc;
  LoadPages(doc, {FixtureShapes(), FixtureShapes()});
  // The .emf target writes a container holding every page; reading it back gives both pages.
  EXPECT_EQ(SaveMetaDocAs(doc, dir.filePath(u"x.emf"_s)), 0);
  TMetaDoc back;
  back.LoadFromFile(dir.filePath(u"x.emf"_s));
  EXPECT_EQ(back.PageCount(), 2);
  QFile f(dir.filePath(u"x.emf"_s));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(uint8_t(f.read(4).at(0)), 0x34);  // the container's magic

  EXPECT_EQ(SaveMetaDocAs(doc, dir.filePath(u"x.tif"_s)), 0);
  TNoltTIFFFile tiff;
  tiff.LoadFromFile(dir.filePath(u"x.tif"_s));
  ASSERT_EQ(tiff.Count(), 2);
  // The TIFF target keeps the full 300 dpi A4 width of 2480 instead of the 1728 fax width.
  EXPECT_EQ(tiff.GetGraphic(0)->Width(), 2480);
  EXPECT_EQ(tiff.GetGraphic(0)->XRes(), 300);

  TMetaDoc none;
  EXPECT_THROW(SaveMetaDocAs(none, dir.filePath(u"y.tif"_s)), EDocConvertError);
  EXPECT_THROW(SaveMetaDocAs(none, dir.filePath(u"y.bmp"_s)), EDocConvertError);
  EXPECT_THROW(SaveMetaDocAs(none, dir.filePath(u"y.pdf"_s)), EDocConvertError);
  EXPECT_FALSE(QFile::exists(dir.filePath(u"y.pdf"_s)));
  // Both EMF pages become PDF pages that qpdf accepts.
  EXPECT_EQ(SaveMetaDocAs(doc, dir.filePath(u"x.pdf"_s)), 0);
  int rc = -1;
  RunTool(u"qpdf"_s, {u"--check"_s, dir.filePath(u"x.pdf"_s)}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(RunTool(u"pdfinfo"_s, {dir.filePath(u"x.pdf"_s)})
                  .contains(QRegularExpression(u"Pages:\\s+2\\n"_s)));
  EXPECT_THROW(SaveMetaDocAs(doc, dir.filePath(u"y.doc"_s)), EDocConvertError);
  // No y.tif may exist, since the earlier refused save of the empty document must leave nothing
  // behind.
  EXPECT_FALSE(QFile::exists(dir.filePath(u"y.tif"_s)));
}

TEST(LoadTiffWithStationery, BlackStationeryInvertsOnlyItsPages) {
  QTemporaryDir dir;
  const QString docName = dir.filePath(u"doc.tif"_s);
  const QString statName = dir.filePath(u"stat.tif"_s);
  {
    TNoltTIFFFile doc;
    // Five document pages and two stationery pages; the stationery's black band covers rows 0..29.
    for (int i = 0; i < 5; ++i) doc.Add(MakePage(TestPage(400, 500, false), 196, 196));
    doc.SaveToFile(docName);
    QImage letterhead(400, 500, QImage::Format_RGB32);
    letterhead.fill(Qt::white);
    QPainter(&letterhead).fillRect(QRect(0, 0, 400, 30), Qt::black);
    BitmapToMonochrome(letterhead);
    TNoltTIFFFile stat;
    stat.Add(MakePage(letterhead, 196, 196));
    stat.Add(MakePage(letterhead, 196, 196));
    stat.SaveToFile(statName);
  }
  const QByteArray before = [&] {
    QFile f(docName);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  TNoltTIFFFile tiff;
  EXPECT_TRUE(LoadTiffWithStationery(tiff, docName, statName));
  ASSERT_EQ(tiff.Count(), 5);
  const QImage plain = TestPage(400, 500, false).convertToFormat(QImage::Format_RGB32);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const QImage page = tiff.GetGraphic(i)->Bitmap().convertToFormat(QImage::Format_RGB32);
    // The letterhead band shows black on the white page, the rest is kept.
    EXPECT_EQ(qGray(page.pixel(5, 5)) < 128, i < 2);
    EXPECT_EQ(page.pixel(200, 50), plain.pixel(200, 50));
    EXPECT_EQ(page.pixel(100, 400), plain.pixel(100, 400));
    EXPECT_EQ(tiff.GetGraphic(i)->Compression(), TCompression::MMR);
  }
  QFile f(docName);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);  // only in memory

  TNoltTIFFFile same;
  // Used as its own stationery, the document keeps (5,5) white, because that pixel lies outside
  // TestPage's bar, which starts at (40,50).
  LoadTiffWithStationery(same, docName, docName);
  EXPECT_EQ(qGray(same.GetGraphic(0)->Bitmap().convertToFormat(QImage::Format_RGB32).pixel(5, 5)),
            255);
  TNoltTIFFFile missing;
  // A missing document still returns true, with no pages loaded.
  EXPECT_TRUE(LoadTiffWithStationery(missing, dir.filePath(u"nope.tif"_s), statName));
  EXPECT_EQ(missing.Count(), 0);
}
