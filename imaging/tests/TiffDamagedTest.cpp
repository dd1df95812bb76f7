// Fax and JPEG TIFF files of other programs (ImageMagick, Ghostscript,
// tiffcp), cut short or with bytes changed: the reader keeps the pages
// before the damage and refuses the rest, and libtiff, reading each file in
// full, judges which pages are whole.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <vector>

#include "TiffTestSupport.h"
#include "imaging/conversion/TiffToPdf.h"
#include "imaging/tiff/TIFFImage.h"
#include "tests/support/TestSupport.h"

using namespace tifftest;
using namespace Qt::StringLiterals;

namespace tiffdamaged {

// ---- libtiff as judge

// What libtiff reports while it reads: errors, and the warnings that mean
// missing data (a fax strip or a JPEG stream that ends early, corrupt JPEG
// data).
std::vector<QString> gLibtiffComplaints;

void OnLibtiffError(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  gLibtiffComplaints.push_back(QString::fromLocal8Bit(text));
}

void OnLibtiffWarning(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  const QString s = QString::fromLocal8Bit(text);
  if (s.contains(u"Premature EOF") || s.contains(u"Corrupt JPEG data") ||
      s.contains(u"Premature end of JPEG"))
    gLibtiffComplaints.push_back(s);
}

struct TJudged {
  int wholePages = 0;  // leading pages read without complaint
  bool clean = false;  // every page so, and the directory chain read to its end
};

// Reads every directory and every strip of the file, as a full read does.
TJudged LibtiffReads(const QString &path) {
  gLibtiffComplaints.clear();
  const TIFFErrorHandler oldError = TIFFSetErrorHandler(OnLibtiffError);
  const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(OnLibtiffWarning);
  TJudged j;
  if (TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r")) {
    do {
      if (!gLibtiffComplaints.empty()) break;
      std::vector<uint8_t> buf(size_t(std::max<tmsize_t>(TIFFStripSize(tif), 1)));
      bool ok = true;
      for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && ok; ++s)
        ok = TIFFReadEncodedStrip(tif, s, buf.data(), tmsize_t(buf.size())) >= 0;
      if (!ok || !gLibtiffComplaints.empty()) break;
      ++j.wholePages;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    j.clean = gLibtiffComplaints.empty();
  }
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  return j;
}

// ---- our reader

struct TRead {
  int wholePages = 0;  // leading pages read and decoded without error
  int32_t code = 0;    // the reader's error code, 0 when all went well
  bool otherError = false;
};

// Loads the file as the program does and decodes every page it kept.
TRead OurRead(const QString &path) {
  TRead r;
  TNoltTIFFFile file;
  try {
    file.LoadFromFile(path);
  } catch (const ENoltTIFFException &e) {
    r.code = e.ErrorCode();
  } catch (const std::exception &) {
    r.otherError = true;
  }
  for (int i = 0; i < file.Count(); ++i) {
    try {
      file.GetGraphic(i)->Bitmap();
      ++r.wholePages;
    } catch (const ENoltTIFFException &e) {
      r.code = e.ErrorCode();
      break;
    } catch (const std::exception &) {
      r.otherError = true;
      break;
    }
  }
  return r;
}

bool HaveDamageTools() {
  for (const char *t : {"convert", "gs", "tiffcp"})
    if (!testsupport::HaveProgram(QString::fromLatin1(t))) return false;
  return true;
}

QByteArray Bytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Offset and byte count of the first strip of the first page.
struct TStrip {
  uint32_t offset = 0, count = 0;
  qint64 countEntry = -1;  // position of the StripByteCounts entry
  qint64 widthEntry = -1;
};
TStrip FirstStrip(const QByteArray &raw) {
  TStrip s;
  const uint32_t ifd = Get32(raw, 4);
  const int n = Get16(raw, ifd);
  for (int i = 0; i < n; ++i) {
    const qint64 e = ifd + 2 + 12 * i;
    const uint16_t tag = Get16(raw, e), type = Get16(raw, e + 2);
    const uint32_t value = type == 3 ? Get16(raw, e + 8) : Get32(raw, e + 8);
    if (tag == 273) s.offset = value;
    if (tag == 279) {
      s.count = value;
      s.countEntry = e;
    }
    if (tag == 256) s.widthEntry = e;
  }
  return s;
}

class TiffDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDamageTools()) GTEST_SKIP() << "ImageMagick, Ghostscript or tiffcp missing";
    ASSERT_TRUE(dir.isValid());
  }
  QString File(const QString &name) const { return dir.filePath(name); }
  // Runs a tool and expects it to succeed.
  void Make(const QString &program, const QStringList &args) {
    const TToolResult r = RunTool(program, args);
    ASSERT_EQ(r.exitCode, 0) << program.toStdString() << ": " << r.err.toStdString();
  }
  // Three fax pages in the layouts of other programs: ImageMagick writes
  // each directory behind its strip, Ghostscript in front of it; tiffcp
  // codes the pages anew as MH and MR.
  QStringList FaxFiles() {
    const QString magick = File(u"magick-g4.tif"_s);
    Make(u"convert"_s, {u"-size"_s, u"1728x2200"_s, u"pattern:bricks"_s, u"pattern:hexagons"_s,
                         u"pattern:crosshatch30"_s, u"-compress"_s, u"Group4"_s, magick});
    const QString ghost = File(u"gs-g4.tif"_s);
    Make(u"gs"_s,
         {u"-q"_s, u"-dNOPAUSE"_s, u"-dBATCH"_s, u"-dSAFER"_s, u"-sDEVICE=tiffg4"_s,
          u"-r196"_s, u"-g1728x2200"_s, u"-sOutputFile="_s + ghost, u"-c"_s,
          u"/Helvetica findfont 60 scalefont setfont 1 1 3 { 72 1000 moveto (Seite ) show "
          u"( ) dup 0 4 -1 roll 48 add put show 100 100 moveto 900 300 lineto 300 800 lineto "
          u"fill 50 40 700 { 200 exch 600 20 rectfill } for showpage } for"_s});
    const QString mh = File(u"tiffcp-mh.tif"_s);
    Make(u"tiffcp"_s, {u"-c"_s, u"g3"_s, magick, mh});
    const QString mr = File(u"tiffcp-mr.tif"_s);
    Make(u"tiffcp"_s, {u"-c"_s, u"g3:2d"_s, magick, mr});
    return {magick, ghost, mh, mr};
  }
  QTemporaryDir dir;
};

// A file cut at a quarter, half, nine tenths and 99 % of its size: the pages
// libtiff reads whole are read, and the file is said to be damaged.
TEST_F(TiffDamaged, ACutFaxFileKeepsItsWholePagesAndIsToldDamaged) {
  for (const QString &source : FaxFiles()) {
    SCOPED_TRACE(source.toStdString());
    const TJudged full = LibtiffReads(source);
    ASSERT_TRUE(full.clean);
    ASSERT_EQ(full.wholePages, 3);
    const TRead whole = OurRead(source);
    EXPECT_EQ(whole.code, 0);
    EXPECT_EQ(whole.wholePages, 3);
    const QByteArray bytes = Bytes(source);
    for (const int percent : {25, 50, 90, 99}) {
      SCOPED_TRACE(percent);
      const QString cut = File(u"cut.tif"_s);
      Write(cut, bytes.left(bytes.size() * percent / 100));
      const TJudged judged = LibtiffReads(cut);
      EXPECT_FALSE(judged.clean);
      const TRead read = OurRead(cut);
      EXPECT_FALSE(read.otherError);
      EXPECT_EQ(read.code, TIFF_ERR_INVALID_FILE);
      EXPECT_EQ(read.wholePages, judged.wholePages);
    }
  }
}

// Changed bytes in a fax strip: where libtiff finds a code that means
// nothing or data that end before the last row, the reader refuses the
// page, and it refuses a strip whose byte count ends before the page does.
TEST_F(TiffDamaged, ChangedFaxDataIsRefused) {
  int refusedByLibtiff = 0;
  for (const QString &source : FaxFiles()) {
    SCOPED_TRACE(source.toStdString());
    const QByteArray bytes = Bytes(source);
    const TStrip strip = FirstStrip(bytes);
    ASSERT_GT(strip.count, 64u);
    for (int k = 0; k < 64; ++k) {
      QByteArray changed = bytes;
      const qint64 at = strip.offset + qint64(strip.count - 3) * (k / 2) / 32;
      // Changed bits, or three zero bytes (codes of long zero runs).
      if (k % 2)
        changed[at] = char(changed[at] ^ 0x5A);
      else
        changed.replace(at, 3, QByteArray(3, '\0'));
      const QString path = File(u"changed.tif"_s);
      Write(path, changed);
      const TJudged judged = LibtiffReads(path);
      const TRead read = OurRead(path);
      EXPECT_FALSE(read.otherError) << at;
      if (judged.wholePages > 0) continue;
      const std::string said =
          gLibtiffComplaints.empty() ? std::string() : gLibtiffComplaints.front().toStdString();
      // Codes of uncompressed mode libtiff does not support either; the
      // decoders here may meet them at another place of changed data.
      if (said.find("Uncompressed data") != std::string::npos) continue;
      ++refusedByLibtiff;
      EXPECT_EQ(read.code, TIFF_ERR_INVALID_FILE) << at << " " << k << ": " << said;
      EXPECT_EQ(read.wholePages, 0) << at << " " << k << ": " << said;
    }
    // The strip's byte count says the data end at half of it.
    QByteArray shortened = bytes;
    const TStrip s = FirstStrip(shortened);
    for (int i = 0; i < 4; ++i) shortened[s.countEntry + 8 + i] = 0;
    const uint32_t half = strip.count / 2;
    for (int i = 0; i < 4; ++i) shortened[s.countEntry + 8 + i] = char((half >> (8 * i)) & 0xFF);
    const QString path = File(u"shortened.tif"_s);
    Write(path, shortened);
    EXPECT_EQ(LibtiffReads(path).wholePages, 0);
    const TRead read = OurRead(path);
    EXPECT_EQ(read.code, TIFF_ERR_INVALID_FILE);
    EXPECT_EQ(read.wholePages, 0);
  }
  EXPECT_GT(refusedByLibtiff, 0);
}

// A JPEG strip with changed bytes: where libjpeg (through libtiff) finds
// corrupt data, the reader refuses the page.
TEST_F(TiffDamaged, CorruptJpegDataIsRefused) {
  const QString source = File(u"jpeg.tif"_s);
  Make(u"convert"_s, {u"-seed"_s, u"7"_s, u"-size"_s, u"640x480"_s, u"plasma:red-blue"_s,
                       u"-compress"_s, u"JPEG"_s, source});
  ASSERT_TRUE(LibtiffReads(source).clean);
  EXPECT_EQ(OurRead(source).code, 0);
  const QByteArray bytes = Bytes(source);
  const TStrip strip = FirstStrip(bytes);
  ASSERT_GT(strip.count, 1000u);
  int refusedByLibtiff = 0;
  // The entropy-coded data behind the tables of the stream's head.
  for (int k = 8; k < 40; ++k) {
    QByteArray changed = bytes;
    const qint64 at = strip.offset + qint64(strip.count) * k / 40 - 3;
    // Changed bits, never a marker's 0xFF.
    changed[at] = char(uint8_t(changed[at]) == 0xA5 ? 0x11 : changed[at] ^ 0x5A);
    const QString path = File(u"changed.jpg.tif"_s);
    Write(path, changed);
    const TJudged judged = LibtiffReads(path);
    const TRead read = OurRead(path);
    EXPECT_FALSE(read.otherError) << at;
    if (judged.clean) continue;
    ++refusedByLibtiff;
    EXPECT_EQ(read.code, TIFF_ERR_INVALID_FILE) << at;
  }
  EXPECT_GT(refusedByLibtiff, 0);
}

// A page without width or height has no picture: refused, not read as
// 0 x 0 (and saved as 1 x 1).
TEST_F(TiffDamaged, APageWithoutWidthOrHeightIsRefused) {
  const QString source = File(u"one.tif"_s);
  Make(u"convert"_s, {u"-size"_s, u"1728x400"_s, u"pattern:bricks"_s, u"-compress"_s,
                       u"Group4"_s, source});
  QByteArray bytes = Bytes(source);
  const TStrip s = FirstStrip(bytes);
  ASSERT_GE(s.widthEntry, 0);
  // The width entry set to 0, or the height entry behind it.
  for (const int entry : {0, 1}) {
    SCOPED_TRACE(entry);
    QByteArray changed = bytes;
    for (int i = 8; i < 12; ++i) changed[s.widthEntry + 12 * entry + i] = 0;
    const QString path = File(u"nowidth.tif"_s);
    Write(path, changed);
    TNoltTIFFFile file;
    try {
      file.LoadFromFile(path);
      ADD_FAILURE() << "read as a page of " << file.GetGraphic(0)->Width() << " x "
                    << file.GetGraphic(0)->Height();
    } catch (const ENoltTIFFException &e) {
      EXPECT_EQ(e.ErrorCode(), TIFF_ERR_INVALID_FILE);
    }
    EXPECT_EQ(file.Count(), 0);
  }
}

// TIFF to PDF takes the coded data of a fax page as they stand: a page whose
// data end before its last row goes into no PDF, and no file is left.
TEST_F(TiffDamaged, ADamagedPageGoesIntoNoPdf) {
  const QString ghost = FaxFiles().value(1);
  {
    TNoltTIFFFile whole;
    whole.LoadFromFile(ghost);
    const QString pdf = File(u"whole.pdf"_s);
    EXPECT_EQ(TiffToPdfFile(whole, pdf, false), 3);
    if (testsupport::HaveProgram(u"pdfinfo"_s)) {
      const TToolResult info = RunTool(u"pdfinfo"_s, {pdf});
      EXPECT_EQ(info.exitCode, 0);
      EXPECT_TRUE(QString::fromUtf8(info.out).simplified().contains(u"Pages: 3"))
          << info.out.toStdString();
    }
  }
  // The first page's strip says its data end at half of them.
  QByteArray bytes = Bytes(ghost);
  const TStrip s = FirstStrip(bytes);
  const uint32_t half = s.count / 2;
  for (int i = 0; i < 4; ++i) bytes[s.countEntry + 8 + i] = char((half >> (8 * i)) & 0xFF);
  const QString damaged = File(u"damaged.tif"_s);
  Write(damaged, bytes);
  TNoltTIFFFile file;
  file.LoadFromFile(damaged);
  ASSERT_EQ(file.Count(), 3);
  const QString pdf = File(u"damaged.pdf"_s);
  try {
    TiffToPdfFile(file, pdf, false);
    ADD_FAILURE() << "a PDF was written";
  } catch (const ENoltTIFFException &e) {
    EXPECT_EQ(e.ErrorCode(), TIFF_ERR_INVALID_FILE);
  }
  EXPECT_FALSE(QFile::exists(pdf));
}

// ---- libtiff's judgement page by page

enum class TPageJudged { Clean, Warned, Failed };

std::vector<std::pair<bool, QString>> gLibtiffMessages;  // error?, text

void RecordLibtiffError(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  gLibtiffMessages.emplace_back(true, QString::fromLocal8Bit(text));
}

void RecordLibtiffWarning(const char *, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  gLibtiffMessages.emplace_back(false, QString::fromLocal8Bit(text));
}

// Each page as libtiff reads its directory and every strip or tile: clean,
// with warnings only, or failed (an error, or a strip it could not
// decode). A directory chain that fails after the last page counts as one
// more failed page. Reading stops at the first failed page.
std::vector<TPageJudged> LibtiffPages(const QString &path, QString *said = nullptr) {
  gLibtiffMessages.clear();
  const TIFFErrorHandler oldError = TIFFSetErrorHandler(RecordLibtiffError);
  const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(RecordLibtiffWarning);
  std::vector<TPageJudged> pages;
  size_t seen = 0;
  auto judge = [&](bool readFailed) {
    bool error = readFailed, warning = false;
    for (size_t i = seen; i < gLibtiffMessages.size(); ++i)
      (gLibtiffMessages[i].first ? error : warning) = true;
    seen = gLibtiffMessages.size();
    pages.push_back(error     ? TPageJudged::Failed
                    : warning ? TPageJudged::Warned
                              : TPageJudged::Clean);
    return !error;
  };
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  if (!tif) {
    judge(true);
  } else {
    while (true) {
      const bool tiled = TIFFIsTiled(tif);
      const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
      bool ok = size > 0;
      std::vector<uint8_t> buf(size_t(std::max<tmsize_t>(size, 1)));
      const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
      for (uint32_t k = 0; k < n && ok; ++k)
        ok = (tiled ? TIFFReadEncodedTile(tif, k, buf.data(), size)
                    : TIFFReadEncodedStrip(tif, k, buf.data(), size)) >= 0;
      if (!judge(!ok)) break;
      if (!TIFFReadDirectory(tif)) {
        if (gLibtiffMessages.size() > seen) {
          bool error = false;
          for (size_t i = seen; i < gLibtiffMessages.size(); ++i) error |= gLibtiffMessages[i].first;
          if (error) judge(true);
        }
        break;
      }
    }
    TIFFClose(tif);
  }
  if (said && !gLibtiffMessages.empty()) *said = gLibtiffMessages.front().second;
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  return pages;
}

// Files of several layouts cut at many places and with single bytes changed,
// each judged by libtiff page by page: a page libtiff fails on is never
// taken (neither it nor anything after it; the pages before it are), and a
// page libtiff reads cleanly is never refused. Fax files of ImageMagick,
// Ghostscript and tiffcp (MH and MR in several strips), LZW colour and grey
// pages in strips, big-endian PackBits, tiles with a predictor, and planes
// of one row per strip.
TEST_F(TiffDamaged, EveryDamagedCopyLibtiffFailsOnIsRefused) {
  const QStringList fax = FaxFiles();
  const QString rgb = File(u"rgb.tif"_s), grey = File(u"grey.tif"_s);
  ASSERT_TRUE(WriteLibtiffSource(rgb, ColourPage(120, 90), TSource::Rgb24, false));
  ASSERT_TRUE(WriteLibtiffSource(grey, GreyPage(100, 70), TSource::Grey8, false));
  struct Made {
    const char *name;
    QStringList tiffcp;  // tiffcp's options and sources
  };
  const Made made[] = {
      {"mh strips", {u"-c"_s, u"g3"_s, u"-r"_s, u"256"_s, fax[0]}},
      {"mr strips", {u"-c"_s, u"g3:2d"_s, u"-r"_s, u"300"_s, fax[0]}},
      {"lzw strips", {u"-c"_s, u"lzw"_s, u"-r"_s, u"8"_s, rgb, grey}},
      {"packbits big-endian", {u"-B"_s, u"-c"_s, u"packbits"_s, u"-r"_s, u"6"_s, grey, rgb}},
      {"tiles predictor", {u"-t"_s, u"-w"_s, u"32"_s, u"-l"_s, u"16"_s, u"-c"_s, u"zip:2"_s, rgb}},
      {"planes of one row", {u"-p"_s, u"separate"_s, u"-c"_s, u"lzw"_s, u"-r"_s, u"1"_s, rgb}},
  };
  std::vector<std::pair<QString, QString>> sources = {{u"magick g4"_s, fax[0]},
                                                      {u"ghostscript g4"_s, fax[1]}};
  for (const Made &m : made) {
    const QString out = File(QString::fromLatin1(m.name) + u".tif"_s);
    Make(u"tiffcp"_s, m.tiffcp + QStringList{out});
    sources.emplace_back(QString::fromLatin1(m.name), out);
  }
  int failedByLibtiff = 0, cleanForLibtiff = 0, warnedOnly = 0;
  for (const auto &[name, source] : sources) {
    SCOPED_TRACE(name.toStdString());
    const std::vector<TPageJudged> whole = LibtiffPages(source);
    ASSERT_TRUE(std::all_of(whole.begin(), whole.end(),
                            [](TPageJudged j) { return j == TPageJudged::Clean; }));
    const TRead ours = OurRead(source);
    ASSERT_FALSE(ours.otherError);
    ASSERT_EQ(ours.code, 0);
    ASSERT_EQ(ours.wholePages, int(whole.size()));
    const QByteArray bytes = Bytes(source);
    const qint64 size = bytes.size();
    std::vector<std::pair<std::string, QByteArray>> copies;
    for (int k = 1; k <= 40; ++k) {
      const qint64 at = size * k / 41 + k % 5;
      copies.emplace_back("cut at " + std::to_string(at), bytes.left(at));
      QByteArray changed = bytes;
      const qint64 flip = (size * (2 * k - 1)) / 81 + (k * 7) % 13;
      changed[flip] = char(changed[flip] ^ (k % 2 ? 0x5A : 0x81));
      copies.emplace_back("changed at " + std::to_string(flip), changed);
    }
    for (const auto &[what, copy] : copies) {
      SCOPED_TRACE(what);
      const QString path = File(u"copy.tif"_s);
      Write(path, copy);
      QString said;
      const std::vector<TPageJudged> judged = LibtiffPages(path, &said);
      const TRead read = OurRead(path);
      const bool refused = read.code != 0 || read.otherError;
      const auto failed = std::find(judged.begin(), judged.end(), TPageJudged::Failed);
      const bool clean = std::all_of(judged.begin(), judged.end(),
                                     [](TPageJudged j) { return j == TPageJudged::Clean; });
      failedByLibtiff += failed != judged.end();
      cleanForLibtiff += clean;
      warnedOnly += !clean && failed == judged.end();
      if (failed != judged.end()) {
        // Nothing of the failed page, nor of any after it.
        EXPECT_TRUE(refused) << said.toStdString();
        EXPECT_LE(read.wholePages, int(failed - judged.begin())) << said.toStdString();
      }
      if (refused) {
        // The page refused is one libtiff does not read cleanly either.
        const size_t at = size_t(read.wholePages);
        EXPECT_TRUE(at < judged.size() && judged[at] != TPageJudged::Clean)
            << "refused page " << at << " of " << judged.size()
            << " libtiff read cleanly; code " << read.code;
      } else {
        EXPECT_EQ(read.wholePages, int(judged.size()));
      }
    }
  }
  std::printf("damaged copies: libtiff fails on %d, reads %d cleanly, %d with warnings only\n",
              failedByLibtiff, cleanForLibtiff, warnedOnly);
  EXPECT_GT(failedByLibtiff, 100);
  EXPECT_GT(cleanForLibtiff, 20);
}

}  // namespace tiffdamaged

namespace tiffdamaged {

// Fields of one number whose entry holds another type or count, and sample
// planes of no arrangement (single bytes of a directory changed): libtiff
// refuses such a page, and so does the reader, keeping the pages before.
TEST_F(TiffDamaged, FieldsOfAnotherTypeOrCountAreRefusedAsLibtiffRefusesThem) {
  const QString source = File(u"two.tif"_s);
  Make(u"convert"_s, {u"-size"_s, u"320x200"_s, u"pattern:bricks"_s, u"pattern:hexagons"_s,
                      u"-compress"_s, u"Group4"_s, source});
  const QByteArray bytes = Bytes(source);
  ASSERT_EQ(OurRead(source).wholePages, 2);
  // The entries of the second page's directory.
  const uint32_t first = Get32(bytes, 4);
  const uint32_t second = Get32(bytes, first + 2 + 12 * Get16(bytes, first));
  ASSERT_GT(second, 0u);
  struct Change {
    uint16_t tag;
    int field;  // 2 type, 4 count, 8 value
    uint32_t value;
  };
  const Change changes[] = {{256, 2, 5}, {257, 2, 2}, {278, 2, 12},
                            {277, 4, 2}, {259, 4, 3}, {284, 8, 128}};
  int checked = 0;
  for (const Change &c : changes) {
    SCOPED_TRACE(c.tag);
    QByteArray changed = bytes;
    const int n = Get16(bytes, second);
    bool found = false;
    for (int i = 0; i < n; ++i) {
      const qint64 e = second + 2 + 12 * i;
      if (Get16(bytes, e) != c.tag) continue;
      found = true;
      const int size = c.field == 2 ? 2 : 4;
      for (int b = 0; b < size; ++b) changed[e + c.field + b] = char((c.value >> (8 * b)) & 0xFF);
    }
    if (!found) continue;  // a field this writer does not write
    const QString path = File(u"field.tif"_s);
    Write(path, changed);
    const std::vector<TPageJudged> judged = LibtiffPages(path);
    const TRead read = OurRead(path);
    ++checked;
    ASSERT_GE(judged.size(), 2u);
    EXPECT_EQ(judged[0], TPageJudged::Clean);
    EXPECT_EQ(judged[1], TPageJudged::Failed);
    EXPECT_EQ(read.code, TIFF_ERR_INVALID_FILE);
    EXPECT_EQ(read.wholePages, 1);
  }
  EXPECT_GE(checked, 5);
}

}  // namespace tiffdamaged
