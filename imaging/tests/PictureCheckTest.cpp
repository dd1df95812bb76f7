// The check of a picture file before it is decoded: its own size limits and
// a bounded memory, for pictures whose headers promise more than any fax
// page could use.
#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TiffTestSupport.h"
#include "imaging/bitmap/PictureCheck.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace picturecheck {

QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The JPEG stream with the size in its frame header changed.
QByteArray WithJpegSize(QByteArray jpeg, int width, int height) {
  qsizetype i = 2;
  while (i + 9 < jpeg.size() && uint8_t(jpeg[i]) == 0xFF) {
    const uint8_t marker = uint8_t(jpeg[i + 1]);
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[i + 5] = char(height >> 8);
      jpeg[i + 6] = char(height & 0xFF);
      jpeg[i + 7] = char(width >> 8);
      jpeg[i + 8] = char(width & 0xFF);
      return jpeg;
    }
    i += 2 + ((uint8_t(jpeg[i + 2]) << 8) | uint8_t(jpeg[i + 3]));
  }
  return {};
}

struct TChecked {
  TPictureCheck result = TPictureCheck::Whole;
  long peakKilobytes = 0;  // the checking process's largest resident size
};

// Checks the file in a child process, whose peak memory the parent reads.
TChecked CheckInChild(const QString &path, const QByteArray &format) {
  const QByteArray name = QFile::encodeName(path);
  const pid_t pid = fork();
  if (pid == 0) {
    const TPictureCheck r = CheckPictureFile(QFile::decodeName(name), format);
    _exit(int(r));
  }
  TChecked c;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) {
    ADD_FAILURE() << "the checking process failed";
    return c;
  }
  c.result = TPictureCheck(WEXITSTATUS(status));
  c.peakKilobytes = usage.ru_maxrss;
  return c;
}

class PictureCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveProgram(u"convert"_s)) GTEST_SKIP() << "ImageMagick missing";
    ASSERT_TRUE(dir.isValid());
  }
  QString File(const QString &name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

// A progressive JPEG of 1 KB whose header promises 11000 x 11000 pixels (a
// size the fax page takes): its coefficients would take some 700 MB. The
// check refuses it within its memory bound; 65500 x 65500 is refused for
// its size before anything is decoded.
TEST_F(PictureCheck, ACraftedJpegIsRefusedWithinBoundedMemory) {
  const QString small = File(u"small.jpg"_s);
  const tifftest::TToolResult made =
      tifftest::RunTool(u"convert"_s, {u"-size"_s, u"64x64"_s, u"gradient:red-blue"_s,
                                       u"-sampling-factor"_s, u"1x1"_s, u"-interlace"_s,
                                       u"JPEG"_s, small});
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
  const QByteArray jpeg = ReadBytes(small);
  ASSERT_LT(jpeg.size(), 2048);
  EXPECT_EQ(CheckInChild(small, "jpeg").result, TPictureCheck::Whole);
  struct Case {
    int width, height;
  } const cases[] = {{11000, 11000}, {65500, 65500}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    const QString path = File(u"crafted.jpg"_s);
    ASSERT_TRUE(WriteBytes(path, WithJpegSize(jpeg, c.width, c.height)));
    const TChecked checked = CheckInChild(path, "jpeg");
    EXPECT_EQ(checked.result, TPictureCheck::TooLarge);
    // The bound is 256 MB; the program itself takes some tens of MB.
    EXPECT_LT(checked.peakKilobytes, 400L * 1024);
  }
}

// A BMP header of 54 bytes with sides far beyond any page: refused for its
// size, not taken for a whole picture by sums that run over.
TEST_F(PictureCheck, AHugeBmpHeaderIsRefusedForItsSize) {
  QByteArray bmp(54, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, 54);
  put32(10, 54);           // pixel data offset
  put32(14, 40);           // header size
  struct Case {
    uint32_t width, height;
    uint16_t bits;
  } const cases[] = {
      {0x7FFFFFFF, 0x7FFFFFFF, 0xFFFF}, {0x7FFFFFFF, 0x80000000, 32}, {70000, 1, 24},
      {20000, 20000, 1}};
  const QString path = File(u"huge.bmp"_s);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    put32(18, c.width);
    put32(22, c.height);
    bmp[26] = 1;  // planes
    bmp[28] = char(c.bits & 0xFF);
    bmp[29] = char(c.bits >> 8);
    ASSERT_TRUE(WriteBytes(path, bmp));
    EXPECT_EQ(CheckPictureFile(path, "bmp"), TPictureCheck::TooLarge);
  }
}

}  // namespace picturecheck

namespace picturecheck {

// Offsets of the start-of-scan markers of a JPEG stream, found by walking
// its segments and each scan's coded data.
QList<qsizetype> ScanStarts(const QByteArray &jpeg) {
  QList<qsizetype> starts;
  qsizetype i = 2;
  while (i + 3 < jpeg.size() && uint8_t(jpeg[i]) == 0xFF) {
    const uint8_t marker = uint8_t(jpeg[i + 1]);
    if (marker == 0xD9) break;
    const qsizetype length = (uint8_t(jpeg[i + 2]) << 8) | uint8_t(jpeg[i + 3]);
    if (marker != 0xDA) {
      i += 2 + length;
      continue;
    }
    starts.append(i);
    // Coded data up to the next marker other than a stuffed zero or a
    // restart marker.
    i += 2 + length;
    while (i + 1 < jpeg.size() &&
           !(uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) != 0 &&
             (uint8_t(jpeg[i + 1]) < 0xD0 || uint8_t(jpeg[i + 1]) > 0xD7)))
      ++i;
  }
  return starts;
}

// A progressive JPEG whose last scan is repeated 2000 times, as a crafted
// file keeps a decoder making pass after pass over the picture: its
// progression is inconsistent, and the check refuses it as djpeg -strict
// does. The file as written, with its own scans, is whole for both, and the
// work counted for it is that of its scans over its pixels.
TEST_F(PictureCheck, AProgressiveJpegWithRepeatedScansIsRefusedAsDjpegRefusesIt) {
  const QString written = File(u"progressive.jpg"_s);
  const tifftest::TToolResult made = tifftest::RunTool(
      u"convert"_s,
      {u"-size"_s, u"128x96"_s, u"gradient:red-blue"_s, u"-interlace"_s, u"JPEG"_s, written});
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
  const QByteArray jpeg = ReadBytes(written);
  const QList<qsizetype> scans = ScanStarts(jpeg);
  ASSERT_GT(scans.size(), 1);
  ASSERT_TRUE(jpeg.endsWith("\xFF\xD9"));
  const QByteArray last = jpeg.mid(scans.last(), jpeg.size() - 2 - scans.last());
  const QString crafted = File(u"crafted.jpg"_s);
  ASSERT_TRUE(WriteBytes(crafted, jpeg.left(jpeg.size() - 2) + last.repeated(2000) + "\xFF\xD9"));
  ASSERT_EQ(ScanStarts(ReadBytes(crafted)).size(), scans.size() + 2000);
  struct Case {
    QString file;
    TPictureCheck result;
  } const cases[] = {{written, TPictureCheck::Whole}, {crafted, TPictureCheck::Damaged}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    TPictureWork work;
    EXPECT_EQ(CheckPictureFile(c.file, "jpeg", {}, &work), c.result);
    if (c.result == TPictureCheck::Whole) {
      EXPECT_EQ(work.Scans, scans.size());
      EXPECT_GT(work.ScanWork, qint64(scans.size()) * kJpegScanOverhead);
      EXPECT_LE(work.ScanWork, qint64(scans.size()) * (3 * 128 * 96 + kJpegScanOverhead));
    }
    if (testsupport::HaveProgram(u"djpeg"_s)) {
      const tifftest::TToolResult judged = tifftest::RunTool(
          u"djpeg"_s, {u"-strict"_s, u"-outfile"_s, File(u"out.ppm"_s), c.file});
      EXPECT_EQ(judged.exitCode == 0, c.result == TPictureCheck::Whole)
          << judged.err.toStdString();
    }
  }
}

// A legal progressive JPEG of 100 scans (as many as cjpeg writes; djpeg
// -strict decodes it): over 5000 x 5000 pixels their work is beyond the
// bound, and the file is refused as too complex before a scan is decoded.
// The same scans over 256 x 256 pixels are within it.
TEST_F(PictureCheck, ALegalJpegOfTooManyScansForItsSizeIsTooComplex) {
  if (!testsupport::HaveProgram(u"cjpeg"_s)) GTEST_SKIP() << "cjpeg missing";
  // The DC, then each coefficient on its own: the first 36 in two bits,
  // the others whole.
  QByteArray script = "0: 0 0 0 0;\n";
  for (int k = 1; k <= 63; ++k)
    script += "0: " + QByteArray::number(k) + " " + QByteArray::number(k) +
              (k <= 36 ? " 0 1;\n" : " 0 0;\n");
  for (int k = 1; k <= 36; ++k)
    script += "0: " + QByteArray::number(k) + " " + QByteArray::number(k) + " 1 0;\n";
  ASSERT_TRUE(WriteBytes(File(u"scans.txt"_s), script));
  struct Case {
    int side;
    TPictureCheck result;
  } const cases[] = {{5000, TPictureCheck::TooComplex}, {256, TPictureCheck::Whole}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.side);
    // A grey picture with detail in every coefficient.
    QByteArray pgm = "P5\n" + QByteArray::number(c.side) + " " + QByteArray::number(c.side) +
                     "\n255\n";
    const qsizetype head = pgm.size();
    pgm.resize(head + qsizetype(c.side) * c.side);
    for (int y = 0; y < c.side; ++y)
      for (int x = 0; x < c.side; ++x)
        pgm[head + qsizetype(y) * c.side + x] = char(((x * 7) ^ (y * 13)) + x / 3);
    ASSERT_TRUE(WriteBytes(File(u"in.pgm"_s), pgm));
    const QString path = File(u"scans-%1.jpg"_s.arg(c.side));
    const tifftest::TToolResult made = tifftest::RunTool(
        u"cjpeg"_s, {u"-scans"_s, File(u"scans.txt"_s), u"-outfile"_s, path, File(u"in.pgm"_s)});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    ASSERT_EQ(ScanStarts(ReadBytes(path)).size(), 100);
    if (testsupport::HaveProgram(u"djpeg"_s)) {
      const tifftest::TToolResult judged = tifftest::RunTool(
          u"djpeg"_s, {u"-strict"_s, u"-outfile"_s, File(u"out.pgm"_s), path});
      EXPECT_EQ(judged.exitCode, 0) << judged.err.toStdString();
    }
    TPictureWork work;
    EXPECT_EQ(CheckPictureFile(path, "jpeg", {}, &work), c.result);
    if (c.result == TPictureCheck::TooComplex) {
      EXPECT_EQ(work.Scans, 0);
      EXPECT_GT(work.ScanWork, kMaxJpegScanWork);
    } else {
      EXPECT_EQ(work.Scans, 100);
      EXPECT_LE(work.ScanWork, kMaxJpegScanWork);
    }
  }
}

// A GIF of two frames over a screen of the given size, of four colours
// (white, black, red, blue) as colour(x, y) gives them; its data are codes
// of nine bits, each a pixel, a clear code before the table grows.
QByteArray FourColourGif(int width, int height, const std::function<int(int, int)> &colour) {
  QByteArray gif("GIF89a", 6);
  auto put16 = [&gif](int v) { gif += char(v & 0xFF), gif += char(v >> 8); };
  put16(width);
  put16(height);
  gif += char(0x81);  // a table of four colours
  gif += char(0);
  gif += char(0);
  gif += QByteArray("\xFF\xFF\xFF\x00\x00\x00\xFF\x00\x00\x00\x00\xFF", 12);
  for (int frame = 0; frame < 2; ++frame) {
    gif += ',';
    put16(0), put16(0), put16(width), put16(height);
    gif += char(0);
    gif += char(8);  // codes start at nine bits
    QByteArray data;
    quint32 bits = 0;
    int count = 0, codes = 0;
    auto code = [&](int c) {
      bits |= quint32(c) << count;
      count += 9;
      while (count >= 8) {
        data += char(bits & 0xFF);
        bits >>= 8;
        count -= 8;
      }
    };
    code(256);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        if (++codes == 250) {
          code(256);
          codes = 1;
        }
        code(colour(x, y));
      }
    code(257);
    if (count > 0) data += char(bits & 0xFF);
    for (qsizetype at = 0; at < data.size(); at += 255) {
      const QByteArray block = data.mid(at, 255);
      gif += char(block.size());
      gif += block;
    }
    gif += char(0);
  }
  gif += ';';
  return gif;
}

// A GIF whose screen (6000 x 4500) is far larger than the page, of two
// frames: decoded to the page's size as its lines come, it never takes the
// memory of its screen's picture (four bytes a pixel, 108 MB), tells its
// progress in order and stops when told to. The picture is the first frame
// as the picture reader shows it, averaged down: the same colours where
// the frame is even, its circle where the reader puts it, to a pixel.
TEST_F(PictureCheck, AGifLargerThanThePageIsDecodedToItsSizeWithinBoundedMemory) {
  const QString path = File(u"large.gif"_s);
  ASSERT_TRUE(WriteBytes(path, FourColourGif(6000, 4500, [](int x, int y) {
                           if (x < 1500 && y < 450) return 2;
                           const qint64 dx = x - 3000, dy = y - 2250;
                           return dx * dx + dy * dy <= 1750 * 1750 ? 1 : 0;
                         })));
  const QSize fit(1728, 1296);
  const pid_t pid = fork();
  if (pid == 0) {
    QImage image;
    const TPictureCheck r = ReadGifPicture(path, fit, image);
    _exit(r == TPictureCheck::Whole && image.size() == fit ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(usage.ru_maxrss, 6000L * 4500 * 4 / 1024);
  // Its progress, and its end when told.
  QList<int> told;
  TPictureWork work;
  QImage image;
  EXPECT_EQ(ReadGifPicture(path, fit, image, [&told](int p) { told.append(p); return true; }, &work),
            TPictureCheck::Whole);
  EXPECT_EQ(work.Frames, 2);
  EXPECT_EQ(work.FramesDecoded, 1);
  EXPECT_GT(told.size(), 10);
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  QImage stopped;
  int calls = 0;
  EXPECT_EQ(ReadGifPicture(path, fit, stopped, [&calls](int) { return ++calls < 3; }),
            TPictureCheck::Aborted);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(stopped.isNull());
  // The picture: red, white and black where the frame is even; the
  // circle's box as the picture reader scales it.
  ASSERT_EQ(image.size(), fit);
  EXPECT_EQ(image.pixel(100, 40), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(1700, 20), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(864, 648), qRgb(0, 0, 0));
  QImageReader::setAllocationLimit(512);
  QImageReader reader(path);
  reader.setScaledSize(fit);
  const QImage theirs = reader.read().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(theirs.size(), fit);
  auto darkRows = [](const QImage &a, int x) {
    int first = -1, last = -1;
    for (int y = 0; y < a.height(); ++y)
      if (qGray(a.pixel(x, y)) < 128) {
        if (first < 0) first = y;
        last = y;
      }
    return std::make_pair(first, last);
  };
  const auto ours = darkRows(image, 864), judge = darkRows(theirs, 864);
  EXPECT_LE(std::abs(ours.first - judge.first), 1);
  EXPECT_LE(std::abs(ours.second - judge.second), 1);
}

// Of a GIF the page takes the first frame: the check decodes that one and
// follows the other frames only through their data blocks, still finding a
// file cut in its last frame. identify counts the frames.
TEST_F(PictureCheck, OfAGifOnlyTheFirstFrameIsDecoded) {
  // One frame by ImageMagick, repeated to 40 frames before the trailer.
  const QString one = File(u"frame.gif"_s);
  const tifftest::TToolResult made =
      tifftest::RunTool(u"convert"_s, {u"-size"_s, u"300x200"_s, u"gradient:white-black"_s, one});
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
  const QByteArray single = ReadBytes(one);
  qsizetype at = 13;
  if (uint8_t(single[10]) & 0x80) at += 3 << ((uint8_t(single[10]) & 7) + 1);
  while (at + 2 < single.size() && single[at] == 0x21) {  // extensions
    at += 2;
    while (at < single.size() && single[at] != 0) at += 1 + uint8_t(single[at]);
    ++at;
  }
  ASSERT_EQ(single[at], 0x2C);
  ASSERT_TRUE(single.endsWith(';'));
  const QByteArray frame = single.mid(at, single.size() - 1 - at);
  const QString gif = File(u"frames.gif"_s);
  ASSERT_TRUE(WriteBytes(gif, single.left(single.size() - 1) + frame.repeated(39) + ";"));
  const tifftest::TToolResult identified =
      tifftest::RunTool(u"identify"_s, {u"-format"_s, u"%s\\n"_s, gif});
  ASSERT_EQ(identified.exitCode, 0);
  const qsizetype frames = identified.out.trimmed().split('\n').size();
  ASSERT_EQ(frames, 40);
  TPictureWork work;
  EXPECT_EQ(CheckPictureFile(gif, "gif", {}, &work), TPictureCheck::Whole);
  EXPECT_EQ(work.Frames, frames);
  EXPECT_EQ(work.FramesDecoded, 1);
  const QByteArray bytes = ReadBytes(gif);
  const QString cut = File(u"cut.gif"_s);
  ASSERT_TRUE(WriteBytes(cut, bytes.left(bytes.size() - 100)));
  work = {};
  EXPECT_EQ(CheckPictureFile(cut, "gif", {}, &work), TPictureCheck::Damaged);
  EXPECT_EQ(work.FramesDecoded, 1);
}

// A long check tells its progress and stops when the progress says so.
TEST_F(PictureCheck, ProgressIsToldAndAnAbortStopsTheCheck) {
  const QString jpg = File(u"large.jpg"_s);
  const tifftest::TToolResult made = tifftest::RunTool(
      u"convert"_s,
      {u"-size"_s, u"2400x1800"_s, u"gradient:red-blue"_s, u"-interlace"_s, u"JPEG"_s, jpg});
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort);
    QList<int> told;
    auto progress = [&](int percent) {
      told.append(percent);
      return !(abort && told.size() == 3);
    };
    QImage image;
    EXPECT_EQ(CheckPictureFile(jpg, "jpeg", progress),
              abort ? TPictureCheck::Aborted : TPictureCheck::Whole);
    told.clear();
    EXPECT_EQ(ReadJpegPicture(jpg, QSize(1000, 750), image, progress),
              abort ? TPictureCheck::Aborted : TPictureCheck::Whole);
    EXPECT_EQ(image.isNull(), abort);
    if (abort) {
      EXPECT_EQ(told.size(), 3);
    } else {
      // Decoded at the smallest of the decoder's scales that still covers
      // the fit, then scaled to it.
      EXPECT_EQ(image.size(), QSize(1000, 750));
      ASSERT_GT(told.size(), 10);
      EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
      EXPECT_LE(told.last(), 100);
    }
  }
}

}  // namespace picturecheck
