// The TIFF page's two states and the file's layout, reading and writing.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include "FaxTestSupport.h"
#include "TiffTestSupport.h"
#include "foundation/Exceptions.h"
#include "imaging/tiff/TIFFImage.h"

using namespace tifftest;

namespace {

// A white page with one black rectangle over columns w/3 to w/2 and rows h/4 to h/2; for 90 by 30
// that is columns 30 to 44 and rows 7 to 14, so comparisons check both colours and the rectangle's
// edges.
QImage MonoPage(int w, int h) {
  QImage img = faxtest::WhitePage(w, h);
  for (int y = h / 4; y < h / 2; ++y)
    for (int x = w / 3; x < w / 2; ++x) img.setPixel(x, y, 0);
  return img;
}

// The compression is set after LoadFromBitmap because loading a bitmap picks a compression of its
// own, which would override an earlier choice.
TNoltTIFFGraphic *NewPage(const QImage &img, TCompression c) {
  auto *page = new TNoltTIFFGraphic;
  page->LoadFromBitmap(img);
  page->SetCompression(c);
  return page;
}

// bytes is taken by value, so the buffer reads a private copy and callers can keep patching their
// array between loads.
void Load(TNoltTIFFFile &file, QByteArray bytes) {
  QBuffer b(&bytes);
  b.open(QIODevice::ReadOnly);
  file.LoadFromStream(b);
}

// Offset of the entry `tag` in the IFD at `ifd` of a little-endian file; -1 if absent.
qint64 EntryAt(const QByteArray &raw, uint32_t ifd, int tag) {
  // The first 16-bit word of an IFD is its entry count and each entry is 12 bytes, tag first, so
  // entry i starts at ifd + 2 + 12 * i; callers add 8 to reach the value field, for example the
  // third entry of an IFD at 14 starts at 40 and its value at 48.
  const int n = Get16(raw, ifd);
  for (int i = 0; i < n; ++i)
    if (Get16(raw, ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
  return -1;
}

void Put16(QByteArray &raw, qint64 at, uint16_t v) {
  // Low byte first, matching the little-endian files these tests write and patch.
  raw[at] = char(v & 0xFF);
  raw[at + 1] = char(v >> 8);
}
void Put32(QByteArray &raw, qint64 at, uint32_t v) {
  // Same order over four bytes: 0xFFFFFFFF writes four 0xFF bytes, 0 writes four zero bytes.
  for (int i = 0; i < 4; ++i) raw[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Returns 0 when f throws nothing; only ENoltTIFFException is caught, so any other exception fails
// the test as an error.
int32_t ErrorCodeOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const ENoltTIFFException &e) {
    return e.ErrorCode();
  }
  return 0;
}

// Returns the bytes of a saved one-page file so tests can read and patch the layout directly.
QByteArray OnePageFile(const QImage &img, TCompression c) {
  TNoltTIFFFile file;
  file.Add(NewPage(img, c));
  return tifftest::FileBytes(file);
}

// A 1728 by 2210 white bitmap becomes a 1-bit MH page of photometric 0 at 203 dpi whose bitmap
// alone is current; a colour bitmap switches it to 24-bit ZIP, and a format the page does not take
// raises.
TEST(TiffPage, LoadFromBitmapTakesThePropertiesOfTheBitmap) {
  TNoltTIFFGraphic page;
  page.LoadFromBitmap(faxtest::WhitePage(1728, 2210));
  EXPECT_EQ(page.Compression(), TCompression::MH);
  EXPECT_EQ(page.PhotometricInterpretation(), 0);
  EXPECT_EQ(page.BitsPerPixel(), 1);
  EXPECT_EQ(page.XRes(), 203);
  EXPECT_EQ(page.YRes(), 203);
  EXPECT_TRUE(page.BitmapCurrent());
  EXPECT_FALSE(page.StripsCurrent());
  EXPECT_TRUE(page.IsWhite());
  page.LoadFromBitmap(ColourPage(30, 20));
  EXPECT_EQ(page.Compression(), TCompression::ZIP);
  EXPECT_EQ(page.BitsPerPixel(), 24);
  EXPECT_FALSE(page.IsWhite());
  // 32-bit images are kept as 24-bit colour pages.
  page.LoadFromBitmap(ColourPage(30, 20).convertToFormat(QImage::Format_ARGB32));
  EXPECT_EQ(page.BitsPerPixel(), 24);
  EXPECT_THROW(page.LoadFromBitmap(QImage(4, 4, QImage::Format_RGB555)), ENoltTIFFException);
}

TEST(TiffPage, MmrOnAColourPageSavesOneBitPhotometricZero) {
  const QByteArray raw = OnePageFile(ColourPage(64, 40), TCompression::MMR);
  // The header keeps the first IFD's offset at byte 4; the colour page must be written as 1 bit
  // with photometric 0, tag 259 set to 4 and tag 293 set to 0, and must read back with the same
  // depth and compression.
  const uint32_t ifd = Get32(raw, 4);
  EXPECT_EQ(Get16(raw, EntryAt(raw, ifd, 262) + 8), 0);
  EXPECT_EQ(Get16(raw, EntryAt(raw, ifd, 258) + 8), 1);
  EXPECT_EQ(Get16(raw, EntryAt(raw, ifd, 259) + 8), 4);
  EXPECT_EQ(Get32(raw, EntryAt(raw, ifd, 293) + 8), 0u);
  TNoltTIFFFile back;
  Load(back, raw);
  EXPECT_EQ(back.GetGraphic(0)->BitsPerPixel(), 1);
  EXPECT_EQ(back.GetGraphic(0)->Compression(), TCompression::MMR);
}

TEST(TiffPage, DrawingOnTheBitmapResetsTheCompression) {
  TNoltTIFFGraphic page;
  page.LoadFromBitmap(MonoPage(100, 50));
  page.SetCompression(TCompression::MMR);
  {
    QPainter p(&page.Bitmap());
    p.fillRect(0, 0, 10, 10, Qt::black);
  }
  EXPECT_EQ(page.Compression(), TCompression::MH);
  page.LoadFromBitmap(ColourPage(40, 20));
  page.SetCompression(TCompression::MMR);
  page.Bitmap().scanLine(3)[0] = 7;
  EXPECT_EQ(page.Compression(), TCompression::ZIP);
}

TEST(TiffPage, SizesFollowTheImageOnly) {
  TNoltTIFFGraphic page;
  page.LoadFromBitmap(MonoPage(80, 60));
  // Both setters raise, each with its own code, and the size stays what the image gives.
  EXPECT_EQ(ErrorCodeOf([&] { page.SetWidth(10); }), 15020);
  EXPECT_EQ(ErrorCodeOf([&] { page.SetHeight(10); }), 15016);
  EXPECT_EQ(page.Width(), 80);
  EXPECT_EQ(page.Height(), 60);
  try {
    page.SetHeight(1);
  } catch (const ENoltTIFFException &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("height changes not allowed"));
  }
}

TEST(TiffPage, AssignCopiesStateAndTheWholeColourTable) {
  QImage indexed(20, 10, QImage::Format_Indexed8);
  QList<QRgb> pal;
  // Sixteen entries whose blue equals their index, so entry 15 has blue 15; filling with index 5
  // makes every pixel pal[5], which lets the strip-only copy be checked after decoding.
  for (int i = 0; i < 16; ++i) pal << qRgb(i * 16, 255 - i * 16, i);
  indexed.setColorTable(pal);
  indexed.fill(5);
  TNoltTIFFGraphic a, b;
  a.LoadFromBitmap(indexed);
  b.Assign(a);
  EXPECT_EQ(b.ColorTable().Count, 16);
  EXPECT_EQ(b.ColorTable().Table[15].Blue, 15);
  EXPECT_EQ(b.BitsPerPixel(), 8);
  // From a page whose strips alone are current.
  a.CompressR();
  TNoltTIFFGraphic c;
  c.Assign(a);
  EXPECT_TRUE(c.StripsCurrent());
  EXPECT_FALSE(c.BitmapCurrent());
  EXPECT_EQ(c.Bitmap().pixel(3, 3), pal[5]);
}

TEST(TiffPage, CompressRReleasesAndDecodesAgainOnDemand) {
  const QImage img = MonoPage(333, 77);
  TNoltTIFFGraphic page;
  page.LoadFromBitmap(img);
  // A width of 333 is not a multiple of 8, so the last byte of each 1-bit row is only partly used.
  page.CompressR();
  EXPECT_FALSE(page.BitmapCurrent());
  EXPECT_TRUE(faxtest::SamePixels(page.Bitmap(), img));
  // A strip-only page coded again codes the decoded image, not an empty one.
  page.CompressR();
  // Coding a strip-only page as MMR has to decode the strips first; the second CompressR then
  // releases the bitmap again, and decoding must still give the original pixels.
  page.SetCompression(TCompression::MMR);
  page.Compress();
  page.CompressR();
  EXPECT_TRUE(faxtest::SamePixels(page.Bitmap(), img));
}

TEST(TiffPage, ResolutionWithZeroDenominatorReadsZero) {
  QByteArray raw = OnePageFile(MonoPage(16, 16), TCompression::MH);
  const uint32_t ifd = Get32(raw, 4);
  // The XResolution value field holds the offset of its rational; its denominator is the second
  // 32-bit word at at + 4, set to 0 here so XRes reads 0 while YRes keeps 203.
  const uint32_t at = Get32(raw, EntryAt(raw, ifd, 282) + 8);
  Put32(raw, at + 4, 0);
  TNoltTIFFFile file;
  Load(file, raw);
  EXPECT_EQ(file.GetGraphic(0)->XRes(), 0);
  EXPECT_EQ(file.GetGraphic(0)->YRes(), 203);
  TNoltTIFFGraphic fresh;
  // A page that was never loaded also reports 0.
  EXPECT_EQ(fresh.XRes(), 0);
}

TEST(TiffPage, BlackIsZeroPagesKeepTheirLook) {
  // A 1-bit page of photometric 1, read and saved again, shown or not: its
  // strip is kept with photometric 1.
  const QImage img = MonoPage(90, 30);
  QByteArray raw = OnePageFile(img, TCompression::none);
  const uint32_t ifd = Get32(raw, 4);
  // Invert the data and mark it black-is-zero: the same look.
  const uint32_t strip = Get32(raw, EntryAt(raw, ifd, 273) + 8);
  const uint32_t bytes = Get32(raw, EntryAt(raw, ifd, 279) + 8);
  for (uint32_t i = 0; i < bytes; ++i) raw[strip + i] = char(~raw[strip + i]);
  Put16(raw, EntryAt(raw, ifd, 262) + 8, 1);
  // decode true forces the bitmap to be decoded before the save, so the page is saved both unshown
  // and shown, and both saves must keep photometric 1 and the same pixels.
  for (bool decode : {false, true}) {
    TNoltTIFFFile file;
    Load(file, raw);
    EXPECT_TRUE(faxtest::SamePixels(file.GetGraphic(0)->Bitmap(), img));
    TNoltTIFFFile file2;
    Load(file2, raw);
    if (decode) file2.GetGraphic(0)->Bitmap();
    const QByteArray saved = tifftest::FileBytes(file2);
    EXPECT_EQ(Get16(saved, EntryAt(saved, Get32(saved, 4), 262) + 8), 1);
    TNoltTIFFFile back;
    Load(back, saved);
    EXPECT_TRUE(faxtest::SamePixels(back.GetGraphic(0)->Bitmap(), img)) << decode;
  }
}

TEST(TiffFile, OddCommentIsPaddedAndEndsAtTheZeroByte) {
  TNoltTIFFFile file;
  file.Comments() << QStringLiteral("abc");
  file.Add(NewPage(MonoPage(8, 8), TCompression::MH));
  const QByteArray raw = tifftest::FileBytes(file);
  // The comment follows the 8-byte header as "abc" plus CRLF, 5 bytes, and one zero byte that pads
  // it to an even 6, so the IFD starts at 8 + 6 = 14; reading back gives the comment without the
  // line end.
  EXPECT_EQ(raw.mid(8, 6), QByteArray("abc\r\n\0", 6));
  EXPECT_EQ(Get32(raw, 4), 14u);
  TNoltTIFFFile back;
  Load(back, raw);
  EXPECT_EQ(back.Comments(), QStringList{QStringLiteral("abc")});
}

TEST(TiffFile, BigEndianTwinReadsTheSameAndSavesLittleEndian) {
  QTemporaryDir dir;
  const QImage img = ColourPage(50, 31);
  const QString le = dir.filePath("le.tif"), be = dir.filePath("be.tif");
  ASSERT_TRUE(WriteLibtiffSource(le, img, TSource::Rgb24, false));
  ASSERT_TRUE(WriteLibtiffSource(be, img, TSource::Rgb24, true));
  TNoltTIFFFile a, b;
  a.LoadFromFile(le);
  b.LoadFromFile(be);
  EXPECT_EQ(b.FileHeader().order_id, 0x4D4D);
  ASSERT_EQ(b.Count(), 1);
  EXPECT_EQ(b.GetGraphic(0)->ImageProperties().Width, 50);
  EXPECT_EQ(b.GetGraphic(0)->ImageProperties().Height, 31);
  EXPECT_EQ(b.GetGraphic(0)->LinesPerStrip(), a.GetGraphic(0)->LinesPerStrip());
  EXPECT_EQ(b.GetGraphic(0)->XRes(), 200);
  EXPECT_EQ(Compare(b.GetGraphic(0)->Bitmap(), a.GetGraphic(0)->Bitmap()).max, 0);
  EXPECT_EQ(Compare(b.GetGraphic(0)->Bitmap(), img).max, 0);
  const QByteArray saved = tifftest::FileBytes(b);
  EXPECT_EQ(saved.left(2), QByteArray("II"));
}

TEST(TiffFile, EntriesChangedOrMissing) {
  const QImage img = MonoPage(40, 24);
  const QByteArray raw = OnePageFile(img, TCompression::MH);
  const uint32_t ifd = Get32(raw, 4);
  // RowsPerStrip missing, or -1 as LONG: one strip of Height rows.
  for (bool missing : {true, false}) {
    QByteArray r = raw;
    const qint64 e = EntryAt(r, ifd, 278);
    if (missing) {
      // Renaming the entry's tag to a number no reader looks for hides it; the other branch
      // retypes it as LONG (type 4) holding 0xFFFFFFFF, and either way the single strip must hold
      // all 24 rows.
      Put16(r, e, 65000);
    } else {
      Put16(r, e + 2, 4);
      Put32(r, e + 8, 0xFFFFFFFF);
    }
    TNoltTIFFFile f;
    Load(f, r);
    EXPECT_EQ(f.GetGraphic(0)->StripData().GetSItem(0)->Lines(), 24);
    EXPECT_TRUE(faxtest::SamePixels(f.GetGraphic(0)->Bitmap(), img));
  }
  // Compression 2 or none at all: 15012, nothing kept.
  for (bool missing : {true, false}) {
    QByteArray r = raw;
    const qint64 e = EntryAt(r, ifd, 259);
    if (missing)
      Put16(r, e, 65001);
    else
      Put16(r, e + 8, 2);
    TNoltTIFFFile f;
    EXPECT_EQ(ErrorCodeOf([&] { Load(f, r); }), 15012);
    // A failed load adds no partial page.
    EXPECT_EQ(f.Count(), 0);
  }
  // No resolutions: 72 dpi.
  QByteArray r = raw;
  Put16(r, EntryAt(r, ifd, 282), 65002);
  Put16(r, EntryAt(r, ifd, 283), 65003);
  TNoltTIFFFile f;
  Load(f, r);
  EXPECT_EQ(f.GetGraphic(0)->XRes(), 72);
  EXPECT_EQ(f.GetGraphic(0)->YRes(), 72);
  // Version 43 (BigTIFF): not supported, 15004.
  r = raw;
  // The 16-bit word at offset 2 is the header's version field; f is reused across the failing
  // loads.
  Put16(r, 2, 43);
  EXPECT_EQ(ErrorCodeOf([&] { Load(f, r); }), 15004);
  // Another version: 15008.
  Put16(r, 2, 44);
  EXPECT_EQ(ErrorCodeOf([&] { Load(f, r); }), 15008);
}

TEST(TiffFile, ListOperations) {
  TNoltTIFFFile file;
  // Add rejects a null page with -1 and otherwise returns the new page's index; an out-of-range
  // GetGraphic gives nullptr and an out-of-range Delete changes nothing.
  EXPECT_EQ(file.Add(nullptr), -1);
  auto *a = NewPage(MonoPage(8, 8), TCompression::MH);
  auto *b = NewPage(MonoPage(8, 8), TCompression::MH);
  EXPECT_EQ(file.Add(a), 0);
  EXPECT_EQ(file.Add(b), 1);
  EXPECT_EQ(file.GetGraphic(-1), nullptr);
  EXPECT_EQ(file.GetGraphic(2), nullptr);
  file.Delete(2);
  EXPECT_EQ(file.Count(), 2);
  // Deleting by pointer removes a, so b moves down to index 0.
  file.Delete(a);
  EXPECT_EQ(file.IndexOf(b), 0);
  TNoltTIFFFile copy;
  copy.Comments() << QStringLiteral("kept");
  // Assign replaces the pages with copies of file's but keeps copy's own comments, so the count is
  // 1, the comment stays and the page is a different object from b.
  copy.Assign(file);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Comments(), QStringList{QStringLiteral("kept")});
  EXPECT_NE(copy.GetGraphic(0), b);
}

TEST(TiffFile, EmptyFileSavesNoBytes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("empty.tif");
  TNoltTIFFFile file;
  // An empty file still creates the file on disk, with zero bytes.
  file.SaveToFile(path);
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_EQ(QFile(path).size(), 0);
}

TEST(TiffFile, SaveReplacesWholeOrNotAtAll) {
  QTemporaryDir dir;
  const QString path = dir.filePath("doc.tif");
  TNoltTIFFFile file;
  file.Add(NewPage(MonoPage(16, 16), TCompression::MH));
  file.SaveToFile(path);
  const qint64 before = QFile(path).size();
  // A page that cannot be coded: the old file stays as it was.
  auto *bad = NewPage(ColourPage(8, 8), TCompression::GIF);
  file.Add(bad);
  EXPECT_THROW(file.SaveToFile(path), std::exception);
  EXPECT_EQ(QFile(path).size(), before);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST(TiffFile, FileNameLoadsOtherFilesOnly) {
  QTemporaryDir dir;
  const QString one = dir.filePath("one.tif"), two = dir.filePath("two.tif");
  TNoltTIFFFile w;
  w.Add(NewPage(MonoPage(8, 8), TCompression::MH));
  w.SaveToFile(one);
  w.Add(NewPage(MonoPage(8, 8), TCompression::MH));
  w.SaveToFile(two);
  TNoltTIFFFile file;
  int changes = 0;
  // changes counts only notifications sent with the file itself as sender.
  file.OnChange = [&](QObject *sender) { changes += sender == &file; };
  file.SetFileName(one);
  EXPECT_EQ(file.Count(), 1);
  EXPECT_EQ(changes, 1);
  file.Add(NewPage(MonoPage(8, 8), TCompression::MH));
  // Setting the same name again does not reload, so the page added in memory stays and the count
  // is 2; two.tif has two pages on disk, and a name with no file behind it leaves no page.
  file.SetFileName(one);
  EXPECT_EQ(file.Count(), 2);
  file.SetFileName(two);
  EXPECT_EQ(file.Count(), 2);
  EXPECT_EQ(file.FileName(), two);
  file.SetFileName(dir.filePath("none.tif"));
  EXPECT_EQ(file.Count(), 0);
}

TEST(TiffFile, LzwPagesAreWrittenBackReadable) {
  QTemporaryDir dir;
  const QImage img = ColourPage(64, 48);
  const QString src = dir.filePath("src.tif"), lzw = dir.filePath("lzw.tif"),
                out = dir.filePath("out.tif");
  ASSERT_TRUE(WriteLibtiffSource(src, img, TSource::Rgb24, false));
  // Copies the source with LZW coding and 1000 rows per strip through the tiffcp tool; without the
  // tool the test is skipped rather than failed.
  if (RunTool(QStringLiteral("tiffcp"), {QStringLiteral("-c"), QStringLiteral("lzw"),
                                         QStringLiteral("-r"), QStringLiteral("1000"), src, lzw})
          .exitCode != 0)
    GTEST_SKIP() << "tiffcp missing";
  TNoltTIFFFile file;
  file.LoadFromFile(lzw);
  EXPECT_EQ(file.GetGraphic(0)->Compression(), TCompression::LZW);
  // The page read as LZW is saved again and must read back as LZW with the source's pixels.
  file.SaveToFile(out);
  TNoltTIFFFile back;
  back.LoadFromFile(out);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetGraphic(0)->Compression(), TCompression::LZW);
  EXPECT_EQ(Compare(back.GetGraphic(0)->Bitmap(), img).max, 0);
  // Setting LZW on a page has no encoder.
  TNoltTIFFGraphic page;
  page.LoadFromBitmap(img);
  page.SetCompression(TCompression::LZW);
  EXPECT_THROW(page.Compress(), EMerowinError);
}

TEST(TiffFile, EightBitPagesTakeTheirPropertiesFromTheDecodedBitmap) {
  QTemporaryDir dir;
  const QImage img = ColourPage(40, 20);
  for (TSource s : {TSource::Grey8, TSource::Palette8}) {
    const QString src = dir.filePath("src.tif"), out = dir.filePath("out.tif");
    // Both passes reuse the same file names, so the previous pass's files are removed first.
    QFile::remove(src);
    ASSERT_TRUE(WriteLibtiffSource(src, img, s, false));
    TNoltTIFFFile file;
    file.LoadFromFile(src);
    TNoltTIFFGraphic &page = *file.GetGraphic(0);
    const QImage expected = LibtiffRGBA(src);
    EXPECT_EQ(Compare(page.Bitmap(), expected).max, 0);
    // Grey and palette sources both become 24-bit pages of photometric 2 whose pixels equal
    // libtiff's own RGBA decoding, before and after saving.
    EXPECT_EQ(page.BitsPerPixel(), 24);
    EXPECT_EQ(page.PhotometricInterpretation(), 2);
    QFile::remove(out);
    file.SaveToFile(out);
    EXPECT_EQ(Compare(LibtiffRGBA(out), expected).max, 0);
  }
}

TEST(TiffFile, PageChangesReachTheFile) {
  TNoltTIFFFile file;
  file.Add(NewPage(MonoPage(8, 8), TCompression::MH));
  TNoltTIFFFile loaded;
  QObject *seen = nullptr;
  Load(loaded, tifftest::FileBytes(file));
  loaded.OnChange = [&](QObject *sender) { seen = sender; };
  // Changed on a page of a loaded file reaches the file's OnChange with the page itself as sender.
  loaded.GetGraphic(0)->Changed();
  EXPECT_EQ(seen, loaded.GetGraphic(0));
}

}  // namespace
