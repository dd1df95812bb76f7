// TIFF files judged by libtiff and its tools: the layout of our multi-page
// files, and files that tiffcp codes with LZW, PackBits, deflate and JPEG.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "FaxTestSupport.h"
#include "TiffTestSupport.h"
#include "imaging/tiff/TIFFImage.h"
#include "tests/support/TestSupport.h"

using namespace tifftest;

namespace {

// True only when tiffcp, tiffinfo, tiffdump and tiffcmp are all found; the fixture skips every
// test otherwise, since each test runs at least one of them.
bool HaveTools() {
  for (const char *t : {"tiffcp", "tiffinfo", "tiffdump", "tiffcmp"})
    if (!testsupport::HaveProgram(QString::fromLatin1(t))) return false;
  return true;
}

using testsupport::ReadAll;

// Our page bitmap as RGB pixels.
QImage Pixels(TNoltTIFFGraphic &page) {
  // Turns a page of any stored format (one bit, palette, grey, colour) into one 32-bit RGB format,
  // so that it can be compared with libtiff's RGBA reading or with the source image.
  return page.Bitmap().convertToFormat(QImage::Format_RGB32);
}

// Each test gets its own temporary directory, and File names a path inside it, so the names
// fax.tif, coded.tif and so on never collide between tests.
class TiffFileLibtiff : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "libtiff-tools missing";
  }
  QString File(const QString &name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

// Writes two MMR fax pages and one ZIP colour page with two comments. It then checks the raw
// layout byte by byte, has libtiff's tools read the file, copy it and compare the copy, and
// finally reads the file back with our reader.
TEST_F(TiffFileLibtiff, ThreePageFaxFileIsValidEvenSortedAndSameAsTiffcpCopy) {
  const QImage fax1 = faxtest::TextPage(1728, 2200);
  const QImage fax2 = faxtest::PatternPage(1728, 2200, 9);
  const QImage colour = ColourPage(640, 480);
  const QString path = File("fax.tif");
  {
    TNoltTIFFFile file;
    file.Comments() << QStringLiteral("Fax to 0123 456") << QStringLiteral("Größe: A4");
    for (const QImage *img : {&fax1, &fax2, &colour}) {
      auto *page = new TNoltTIFFGraphic;
      page->LoadFromBitmap(*img);
      page->SetCompression(img == &colour ? TCompression::ZIP : TCompression::MMR);
      page->SetXRes(196);
      page->SetYRes(196);
      file.Add(page);
    }
    file.SaveToFile(path);
  }
  const QByteArray raw = ReadAll(path);
  ASSERT_GT(raw.size(), 1000);

  // Header, comment block behind it, even first IFD.
  EXPECT_EQ(raw.left(4), QByteArray("II*\0", 4));
  // The comments as raw bytes, each line ended by CR LF and the non-ASCII letters as single
  // Latin-1 bytes; the block starts right after the 8-byte header.
  const QByteArray comment = QByteArray(
      "Fax to 0123 456\r\nGr\xf6\xdf"
      "e: A4\r\n");
  EXPECT_EQ(raw.mid(8, comment.size()), comment);
  const uint32_t first = Get32(raw, 4);
  // The first IFD follows the comment block, rounded up to an even offset. Here 8 + 28 = 36 is
  // already even; a block ending at 35 would give (35 + 1) & ~1 = 36.
  EXPECT_EQ(first, uint32_t((8 + comment.size() + 1) & ~1));

  // Every IFD: even offset, ascending tags, page number, strip behind the values.
  uint32_t at = first;
  // Walks the directory chain through each IFD's next-offset link and expects exactly three
  // directories.
  for (int page = 0; page < 3; ++page) {
    ASSERT_NE(at, 0u);
    EXPECT_EQ(at % 2, 0u) << page;
    const int n = Get16(raw, at);
    int prevTag = -1;
    uint32_t stripOffset = 0, pageNumber = 0xFFFFFFFF, outOfLine = 0;
    for (int i = 0; i < n; ++i) {
      const qint64 e = at + 2 + 12 * i;
      const int tag = Get16(raw, e), type = Get16(raw, e + 2);
      const uint32_t count = Get32(raw, e + 4), value = Get32(raw, e + 8);
      EXPECT_GT(tag, prevTag);
      prevTag = tag;
      // Byte sizes of TIFF types 1 to 5 (BYTE, ASCII, SHORT, LONG, RATIONAL); entries of other
      // types are not checked. A value longer than 4 bytes must lie right behind the IFD's 2 + 12n
      // + 4 bytes, in tag order and with no gap. For example, with n = 15 at 36 the first such
      // value sits at 222 and an 8-byte RATIONAL there puts the next one at 230.
      static const int sizes[] = {0, 1, 1, 2, 4, 8};
      if (type < 6 && count * sizes[type] > 4) {
        EXPECT_EQ(value, at + 2 + 12 * n + 4 + outOfLine) << tag;
        outOfLine += count * sizes[type];
      }
      // StripOffsets is taken from the entry's own value field, so this expects one strip per
      // page, starting right after the last out-of-line value.
      if (tag == 273) stripOffset = value;
      if (tag == 297) pageNumber = value;
    }
    EXPECT_EQ(pageNumber, uint32_t(page));
    EXPECT_EQ(stripOffset, at + 2 + 12 * n + 4 + outOfLine);
    at = Get32(raw, at + 2 + 12 * n);
  }
  // A next-IFD offset of zero after the third page ends the chain.
  EXPECT_EQ(at, 0u);

  // tiffinfo -D decodes every page without a word of complaint.
  const TToolResult info = RunTool(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), path});
  // -D decodes every strip; an empty stderr means libtiff gave neither an error nor a warning.
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_TRUE(info.err.isEmpty()) << info.err.constData();

  // tiffdump: even directory offsets, tags in ascending order.
  const TToolResult dump = RunTool(QStringLiteral("tiffdump"), {path});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.constData();
  int dirs = 0, lastTag = -1;
  // Directory lines reset lastTag, so ascending order is checked within each directory only. Tag
  // lines look like "Name (number) TYPE (count)", and the first parenthesised number is the tag.
  for (const QByteArray &line : dump.out.split('\n')) {
    const QRegularExpressionMatch d =
        QRegularExpression(QStringLiteral("^Directory \\d+: offset (\\d+)"))
            .match(QString::fromLatin1(line));
    if (d.hasMatch()) {
      ++dirs;
      lastTag = -1;
      EXPECT_EQ(d.captured(1).toLongLong() % 2, 0) << line.constData();
      continue;
    }
    const QRegularExpressionMatch t =
        QRegularExpression(QStringLiteral("^\\S.* \\((\\d+)\\) \\S+ \\(\\d+\\) "))
            .match(QString::fromLatin1(line));
    if (t.hasMatch()) {
      EXPECT_GT(t.captured(1).toInt(), lastTag) << line.constData();
      lastTag = t.captured(1).toInt();
    }
  }
  EXPECT_EQ(dirs, 3);

  // A tiffcp copy holds no difference.
  const QString copy = File("copy.tif");
  // tiffcmp exits with 0 only when the tiffcp copy has the same fields and pixel data on every
  // page.
  ASSERT_EQ(RunTool(QStringLiteral("tiffcp"), {path, copy}).exitCode, 0);
  const TToolResult cmp = RunTool(QStringLiteral("tiffcmp"), {path, copy});
  EXPECT_EQ(cmp.exitCode, 0) << cmp.out.constData() << cmp.err.constData();

  // libtiff sees our pixels.
  EXPECT_EQ(Compare(LibtiffRGBA(path, 0), fax1).max, 0);
  EXPECT_EQ(Compare(LibtiffRGBA(path, 2), colour).max, 0);

  // And we read back what we wrote.
  TNoltTIFFFile back;
  back.LoadFromFile(path);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Comments(),
            QStringList({QStringLiteral("Fax to 0123 456"), QStringLiteral("Größe: A4")}));
  // The first two pages are the fax pages; the colour page is checked separately after the loop.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.GetGraphic(i)->Compression(), TCompression::MMR);
    EXPECT_EQ(back.GetGraphic(i)->BitsPerPixel(), 1);
    EXPECT_EQ(back.GetGraphic(i)->XRes(), 196);
  }
  EXPECT_TRUE(faxtest::SamePixels(back.GetGraphic(0)->Bitmap(), fax1));
  EXPECT_TRUE(faxtest::SamePixels(back.GetGraphic(1)->Bitmap(), fax2));
  EXPECT_EQ(back.GetGraphic(2)->Compression(), TCompression::ZIP);
  EXPECT_EQ(Compare(Pixels(*back.GetGraphic(2)), colour).max, 0);
}

// One tiffcp coding applied to one kind of source file; lossy loosens the pixel tolerances from
// exact to small means or maxima.
struct TCodingCase {
  const char *coding;  // tiffcp -c
  TSource source;
  bool lossy;
};

// Short name of a source kind, used only in the trace label of each case.
QString SourceName(TSource s) {
  switch (s) {
    case TSource::Grey8:
      return QStringLiteral("grey8");
    case TSource::Rgb24:
      return QStringLiteral("rgb24");
    case TSource::Palette8:
      return QStringLiteral("palette8");
    case TSource::Bilevel0:
      return QStringLiteral("bilevel0");
    case TSource::Bilevel1:
      return QStringLiteral("bilevel1");
  }
  return {};
}

// Each coding and source runs four times, in both byte orders and with -r 1000 (one strip for 77
// rows) or -r 16 (ceil(77/16) = 5 strips). The reference is libtiff's own RGBA reading of tiffcp's
// output, not the source picture.
TEST_F(TiffFileLibtiff, TiffcpCodedFilesReadRightAndResaveValid) {
  const TCodingCase cases[] = {
      {"lzw", TSource::Grey8, false},         {"lzw", TSource::Rgb24, false},
      {"lzw", TSource::Palette8, false},      {"lzw", TSource::Bilevel0, false},
      {"lzw:2", TSource::Rgb24, false},       {"packbits", TSource::Grey8, false},
      {"packbits", TSource::Rgb24, false},    {"packbits", TSource::Bilevel1, false},
      {"packbits", TSource::Bilevel0, false}, {"zip:p2", TSource::Grey8, false},
      {"zip:p2", TSource::Rgb24, false},      {"zip:p2", TSource::Palette8, false},
      {"zip", TSource::Bilevel1, false},      {"none", TSource::Rgb24, false},
      {"jpeg", TSource::Grey8, true},         {"jpeg", TSource::Rgb24, true},
      {"jpeg:r", TSource::Rgb24, true},
  };
  const QImage picture = ColourPage(203, 77);
  for (const TCodingCase &c : cases) {
    for (bool big : {false, true}) {
      for (bool oneStrip : {false, true}) {
        const QString tag =
            QStringLiteral("%1 %2 %3 %4")
                .arg(QString::fromLatin1(c.coding), SourceName(c.source),
                     big ? QStringLiteral("MM") : QStringLiteral("II"),
                     oneStrip ? QStringLiteral("one strip") : QStringLiteral("strips"));
        SCOPED_TRACE(tag.toStdString());
        const QString src = File("src.tif"), coded = File("coded.tif"), saved = File("saved.tif");
        // Removes the previous case's output, so a case can only read what tiffcp wrote for it.
        QFile::remove(coded);
        ASSERT_TRUE(WriteLibtiffSource(src, picture, c.source, big));
        QStringList args{QStringLiteral("-c"), QString::fromLatin1(c.coding),
                         big ? QStringLiteral("-B") : QStringLiteral("-L")};
        args << QStringLiteral("-r") << (oneStrip ? QStringLiteral("1000") : QStringLiteral("16"));
        const TToolResult cp = RunTool(QStringLiteral("tiffcp"), args << src << coded);
        ASSERT_EQ(cp.exitCode, 0) << cp.err.constData();
        const QImage expected = LibtiffRGBA(coded);
        ASSERT_FALSE(expected.isNull());

        TNoltTIFFFile file;
        file.LoadFromFile(coded);
        ASSERT_EQ(file.Count(), 1);
        EXPECT_EQ(file.GetGraphic(0)->XRes(), 200);
        EXPECT_EQ(file.GetGraphic(0)->YRes(), 100);
        const TDiff read = Compare(Pixels(*file.GetGraphic(0)), expected);
        if (c.lossy)
          EXPECT_LE(read.max, 8);
        else
          EXPECT_EQ(read.max, 0);

        // Saved again without touching the pages, then after decoding them.
        for (bool decode : {false, true}) {
          TNoltTIFFFile again;
          again.LoadFromFile(coded);
          if (decode) again.GetGraphic(0)->Bitmap();
          QFile::remove(saved);
          again.SaveToFile(saved);
          const TToolResult info =
              RunTool(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), saved});
          EXPECT_EQ(info.exitCode, 0) << decode;
          EXPECT_TRUE(info.err.isEmpty()) << decode << " " << info.err.constData();
          const TDiff d = Compare(LibtiffRGBA(saved), expected);
          if (c.lossy) {
            EXPECT_LE(d.mean, 3.0) << decode;
          } else {
            EXPECT_EQ(d.max, 0) << decode;
          }
          TNoltTIFFFile reread;
          reread.LoadFromFile(saved);
          ASSERT_EQ(reread.Count(), 1);
          // Our second reading of the saved file must match libtiff's first reading; lossless
          // codings allow a mean difference of zero only.
          EXPECT_LE(Compare(Pixels(*reread.GetGraphic(0)), expected).mean, c.lossy ? 3.0 : 0.0);
        }
      }
    }
  }
}

TEST_F(TiffFileLibtiff, OurJpegPagesAreValidForLibtiff) {
  const QImage picture = ColourPage(160, 120);
  // Photometric values 2, 6 and 10 are the TIFF codes for RGB, YCbCr and ITU Lab, each saved as a
  // JPEG-coded page.
  for (uint8_t photometric : {2, 6, 10}) {
    SCOPED_TRACE(int(photometric));
    TNoltTIFFFile file;
    auto *page = new TNoltTIFFGraphic;
    page->LoadFromBitmap(picture);
    page->SetCompression(TCompression::JPEG);
    page->SetPhotometricInterpretation(photometric);
    file.Add(page);
    const QString path = File("jpeg.tif");
    // The same file name is reused for each photometric, so the previous file is removed before
    // saving.
    QFile::remove(path);
    file.SaveToFile(path);
    TNoltTIFFFile back;
    back.LoadFromFile(path);
    ASSERT_EQ(back.Count(), 1);
    const TDiff ours = Compare(Pixels(*back.GetGraphic(0)), picture);
    EXPECT_LT(ours.mean, 4.0);
    if (photometric == 10) continue;  // libtiff reads no JPEG-coded ITU Lab
    const TToolResult info = RunTool(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), path});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.err.isEmpty()) << info.err.constData();
    EXPECT_LT(Compare(LibtiffRGBA(path), picture).mean, 4.0);
  }
}

}  // namespace
