// The multi-page EMF document: its file format, pages and colour tests.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "imaging/emf/EmfFormat.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tests/EmfTestSupport.h"

using namespace emftest;

namespace {

// Packs each value as four little-endian bytes of its two's-complement form, so a negative length
// such as -5 is written as FB FF FF FF and can be fed to the loader.
QByteArray Le(std::initializer_list<int32_t> values) {
  QByteArray out;
  for (int32_t v : values) {
    const uint32_t u = uint32_t(v);
    const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF),
                       char(u >> 24)};
    out.append(b, 4);
  }
  return out;
}

// Saves into a growable in-memory buffer and returns every byte written, so tests compare the
// exact stored layout without touching the file system.
QByteArray Save(const TMetaDoc &doc) {
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  doc.SaveToStream(buffer);
  return buffer.data();
}

// QBuffer needs a non-const array, so the input is copied; the copy lives in this scope until
// LoadFromStream has returned.
void Load(TMetaDoc &doc, const QByteArray &bytes) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  doc.LoadFromStream(buffer);
}

// A 210 x 297 mm page recorded at 196 dpi with the given records.
QByteArray Page(const Raw &records) {
  return Wrap(records, 21000, 29700, 196);
}

// Builds a one-record page whose only colour is the given value, placed where each record kind
// keeps it: the sole word for text and background colour, the fifth word of the pen record, the
// third of the brush record. Any other record kind leaves the page empty.
QByteArray PageWithColour(uint32_t record, uint32_t colour) {
  Raw r;
  switch (record) {
    case emf::EMR_SETTEXTCOLOR:
    case emf::EMR_SETBKCOLOR:
      r.Begin(record).U32(colour).End();
      break;
    case emf::EMR_CREATEPEN:
      r.Begin(record).U32(1).U32(0).I32(1).I32(0).U32(colour).End();
      break;
    case emf::EMR_CREATEBRUSHINDIRECT:
      r.Begin(record).U32(1).U32(0).U32(colour).U32(0).End();
      break;
  }
  return Page(r);
}

// The page holds a text-colour record and a stretch-bits record drawing the image as a 24-bit DIB,
// so the colour checks see both the text colour and every pixel of the bitmap.
QByteArray PageWithBitmap(const QImage &image, uint32_t textColour) {
  const Dib dib = MakeDib(image, 24, false);
  const uint32_t bmi = uint32_t(dib.bmi.size()), bits = uint32_t(dib.bits.size());
  Raw r;
  r.Begin(emf::EMR_SETTEXTCOLOR).U32(textColour).End();
  r.Begin(emf::EMR_STRETCHDIBITS).I32(0).I32(0).I32(10).I32(10);
  r.I32(0).I32(0).I32(0).I32(0).I32(image.width()).I32(image.height());
  // The bits offset is the info offset plus the info size, so the bits are declared right after
  // the bitmap info, in the order Bytes appends them below.
  r.U32(80).U32(bmi).U32(80 + bmi).U32(bits).U32(0).U32(0x00CC0020).I32(10).I32(10);
  r.Bytes(dib.bmi).Bytes(dib.bits).End();
  return Page(r);
}

}  // namespace

// The header is five little-endian words; as the tests here show, the second is the page count,
// the third 20 plus the comment length, the fourth 20 and the fifth the comment length, so an
// empty document is the header alone.
TEST(MetaDoc, EmptyDocumentIsTwentyBytes) {
  TMetaDoc doc;
  EXPECT_EQ(Save(doc), Le({0x1234, 0, 20, 20, 0}));
}

TEST(MetaDoc, CommentsRoundTrip) {
  TMetaDoc doc;
  doc.Comments = QStringList{QStringLiteral("A"), QStringLiteral("B")};
  const QByteArray bytes = Save(doc);
  // Each comment is followed by CR LF, the last one too: "A\r\nB\r\n" is 6 bytes, so the third
  // word becomes 20 + 6 = 26.
  EXPECT_EQ(bytes, Le({0x1234, 0, 26, 20, 6}) + QByteArray("A\r\nB\r\n"));
  TMetaDoc back;
  Load(back, bytes);
  EXPECT_EQ(back.Comments, doc.Comments);
  EXPECT_EQ(back.PageCount(), 0);

  // Windows-1252 on disk.
  doc.Comments = QStringList{QStringLiteral("Grüße 5 €")};
  const QByteArray ansi = Save(doc);
  // Every character, the euro sign included, takes one byte in Windows-1252, and loading decodes
  // the bytes back to the same strings.
  EXPECT_EQ(ansi.mid(20), QByteArray("Gr\xFC\xDF"
                                     "e 5 \x80\r\n"));
  Load(back, ansi);
  EXPECT_EQ(back.Comments, doc.Comments);
}

// Pages follow the comments as their EMF bytes, unchanged and back to back: the 20-byte header
// plus the 5 bytes of "job\r\n" give 25.
TEST(MetaDoc, PagesRoundTripAndTheHeaderCountIsNotTrusted) {
  TMetaDoc doc;
  doc.Comments << QStringLiteral("job");
  const QByteArray shapes = ToBytes(FixtureShapes()), colours = ToBytes(FixtureColors());
  doc.AddPage(emf::TEnhMetaFile::FromBytes(shapes));
  doc.AddPage(emf::TEnhMetaFile::FromBytes(colours));
  QByteArray bytes = Save(doc);
  EXPECT_EQ(bytes, Le({0x1234, 2, 25, 20, 5}) + QByteArray("job\r\n") + shapes + colours);

  // A header that claims five pages still loads the two present.
  bytes.replace(4, 4, Le({5}));
  TMetaDoc back;
  // Loading finds pages by walking the EMF data present, not by the header's count word.
  Load(back, bytes);
  ASSERT_EQ(back.PageCount(), 2);
  EXPECT_EQ(back.GetPage(0)->Handle()->Bytes(), shapes);
  EXPECT_EQ(back.GetPage(1)->Handle()->Bytes(), colours);

  // Deleting the last page and saving gives a page count one less.
  back.DeletePage(1);
  const QByteArray fewer = Save(back);
  EXPECT_EQ(fewer.mid(4, 4), Le({1}));
  // The count word now reads 1, and only the first page's bytes follow the 25 bytes of header and
  // comment.
  EXPECT_EQ(fewer.size(), 25 + shapes.size());
}

// Bytes that are just EMF files one after another load as pages too, and the comments held before
// are cleared.
TEST(MetaDoc, TwoBareEmfsLoadAsTwoPages) {
  const QByteArray a = ToBytes(FixtureShapes()), b = ToBytes(FixturePaths());
  TMetaDoc doc;
  doc.Comments << QStringLiteral("old");
  Load(doc, a + b);
  ASSERT_EQ(doc.PageCount(), 2);
  EXPECT_TRUE(doc.Comments.isEmpty());
  EXPECT_EQ(doc.GetPage(1)->Handle()->Bytes(), b);
}

TEST(MetaDoc, SaveWritesFromPositionZero) {
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  // The buffer's position stands at 100 here, so the test shows that saving starts again at offset
  // 0 rather than appending.
  buffer.write(QByteArray(100, 'x'));
  TMetaDoc doc;
  doc.SaveToStream(buffer);
  EXPECT_EQ(buffer.data().left(20), Le({0x1234, 0, 20, 20, 0}));
}

TEST(MetaDoc, BrokenFilesGiveOrderlyErrors) {
  const QByteArray page = ToBytes(FixtureColors());
  struct Case {
    const char *what;
    QByteArray bytes;
    int pagesKept;
  } const cases[] = {
      {"comment length beyond the file", Le({0x1234, 0, 20, 20, 1000000}) + "abc", 0},
      {"negative comment length", Le({0x1234, 0, 20, 20, -5}), 0},
      {"page cut short", page.left(page.size() - 8), 0},
      {"garbage after a page", page + QByteArray(200, 'z'), 1},
      {"placeable key with a wrong checksum", Le({int32_t(0x9AC6CDD7)}) + QByteArray(200, '\0'), 0},
      {"too short for a page", Le({0x1234, 0, 20, 20, 0}) + "tiny", 0},
  };
  // Each broken input throws EMerowinError; pages read before the break stay loaded, so one good
  // page followed by garbage keeps that page.
  for (const Case &c : cases) {
    TMetaDoc doc;
    EXPECT_THROW(Load(doc, c.bytes), EMerowinError) << c.what;
    EXPECT_EQ(doc.PageCount(), c.pagesKept) << c.what;
  }
}

TEST(MetaDoc, FilesAreWrittenWholeAndCommentsLoadAlone) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("collect.emf"));
  TMetaDoc doc;
  doc.Filename = QStringLiteral("kept");
  doc.Comments << QStringLiteral("one") << QStringLiteral("two");
  doc.AddPage(emf::TEnhMetaFile::FromBytes(ToBytes(FixtureColors())));
  doc.SaveToFile(path);
  // After saving, the target is the only file in the folder.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("collect.emf")});
  TMetaDoc back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.PageCount(), 1);
  EXPECT_EQ(back.Comments, doc.Comments);
  // Loading does not fill Filename from the path it read.
  EXPECT_TRUE(back.Filename.isEmpty());
  TMetaDoc comments;
  comments.LoadComments(path);
  EXPECT_EQ(comments.Comments, doc.Comments);
  EXPECT_EQ(comments.PageCount(), 0);
  // Opening a missing path throws EFOpenError and the document keeps the page it held.
  EXPECT_THROW(back.LoadFromFile(dir.filePath(QStringLiteral("missing.emf"))), emf::EFOpenError);
  EXPECT_EQ(back.PageCount(), 1) << "a failed open changes nothing";
}

TEST(MetaDoc, PagesByIndexAndTheGreyFlag) {
  TMetaDoc doc;
  doc.AddPage(emf::TEnhMetaFile::FromBytes(ToBytes(FixtureColors())));
  // Indices outside 0 to PageCount() - 1, negative ones included, throw EListError when reading,
  // deleting or replacing.
  EXPECT_THROW(doc.GetPage(1), EListError);
  EXPECT_THROW(doc.GetPage(-1), EListError);
  EXPECT_THROW(doc.DeletePage(3), EListError);
  doc.GrayScaled = true;
  // Pages are handed out as TOpaqueMetafile and follow the document's GrayScaled flag, here set
  // after the page was added.
  auto *page = dynamic_cast<TOpaqueMetafile *>(doc.GetPage(0));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->DrawGrayScaled());
  // Replacing a page frees the old one (checked by the sanitizer build).
  auto replacement = std::make_unique<TMetafile>();
  replacement->SetHandle(emf::TEnhMetaFile::FromBytes(ToBytes(FixtureShapes())));
  doc.SetPage(0, std::move(replacement));
  // Setting a plain TMetafile still leaves a TOpaqueMetafile at that index.
  EXPECT_NE(dynamic_cast<TOpaqueMetafile *>(doc.GetPage(0)), nullptr);
  EXPECT_THROW(doc.SetPage(1, nullptr), EListError);
}

TEST(MetaDoc, OpaquePageDrawsOnWhiteAndInGrey) {
  TMetaDoc doc;
  doc.AddPage(emf::TEnhMetaFile::FromBytes(ToBytes(FixtureColors())));
  QImage img(200, 200, QImage::Format_RGB32);
  // The black fill shows whether the page paints white where the EMF itself draws nothing.
  img.fill(Qt::black);
  {
    QPainter p(&img);
    doc.GetPage(0)->Draw(p, QRect(0, 0, 200, 200));
  }
  EXPECT_EQ(img.pixelColor(100, 190), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(15, 30), QColor(255, 0, 0));
  doc.GrayScaled = true;
  {
    QPainter p(&img);
    doc.GetPage(0)->Draw(p, QRect(0, 0, 200, 200));
  }
  // The red pixel drawn again in grey mode comes out with three equal channels.
  EXPECT_EQ(img.pixelColor(15, 30), QColor(28, 28, 28));
}

// A page can be neither coloured nor black and white, as the grey pen and the grey text show; the
// barely tinted image still counts as black and white, the tinted one as coloured.
TEST(MetaDoc, ColourAndBlackAndWhiteTable) {
  QImage grey(4, 4, QImage::Format_RGB32);
  grey.fill(qRgb(120, 120, 120));
  QImage tinted = grey;
  tinted.setPixel(2, 2, qRgb(200, 180, 200));
  QImage barely = grey;
  barely.setPixel(2, 2, qRgb(200, 190, 210));
  // Colours are 0x00BBGGRR words, so 0x6E6464 is red 100, green 100, blue 110, and 0xFF is pure
  // red.
  struct Case {
    const char *what;
    QByteArray page;
    bool colored, bw;
  } const cases[] = {
      {"black text", PageWithColour(emf::EMR_SETTEXTCOLOR, 0), false, true},
      {"white background", PageWithColour(emf::EMR_SETBKCOLOR, 0xFFFFFF), false, true},
      {"RGB(100,100,110)", PageWithColour(emf::EMR_CREATEPEN, 0x6E6464), false, false},
      {"red brush", PageWithColour(emf::EMR_CREATEBRUSHINDIRECT, 0xFF), true, false},
      {"green differs only from blue", PageWithColour(emf::EMR_SETTEXTCOLOR, 0xFF0000 | 0x000000),
       true, false},
      {"palette-relative black", PageWithColour(emf::EMR_SETTEXTCOLOR, 0x02000000), false, true},
      {"grey image, black text", PageWithBitmap(grey, 0), false, true},
      {"grey image, grey text", PageWithBitmap(grey, 0x808080), false, false},
      {"tinted image", PageWithBitmap(tinted, 0), true, false},
      {"barely tinted image", PageWithBitmap(barely, 0), false, true},
  };
  for (const Case &c : cases) {
    TMetafile page;
    page.SetHandle(emf::TEnhMetaFile::FromBytes(c.page));
    EXPECT_EQ(IsColoredMetafile(page), c.colored) << c.what;
    EXPECT_EQ(IsBWMetafile(page), c.bw) << c.what;
  }
  // An empty document counts as black and white and not coloured; one coloured page makes the
  // whole document coloured and no longer black and white.
  TMetaDoc doc;
  EXPECT_FALSE(doc.IsColored());
  EXPECT_TRUE(doc.IsBW());
  doc.AddPage(emf::TEnhMetaFile::FromBytes(cases[0].page));
  doc.AddPage(emf::TEnhMetaFile::FromBytes(cases[3].page));
  EXPECT_TRUE(doc.IsColored());
  EXPECT_FALSE(doc.IsBW());
}

TEST(MetaDoc, ResolutionOfThePage) {
  TMetafile page;
  // A page without a handle reports 1440; with one, the resolution recorded in the EMF, here 196
  // on both axes.
  EXPECT_EQ(GetMetafileXRes(page), 1440);
  page.SetHandle(emf::TEnhMetaFile::FromBytes(Page(Raw())));
  EXPECT_EQ(GetMetafileXRes(page), 196);
  EXPECT_EQ(GetMetafileYRes(page), 196);
  EXPECT_EQ(page.MMWidth(), 21000);
  EXPECT_EQ(page.Width(), 1621);
}
