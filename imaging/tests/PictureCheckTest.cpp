// The check of a picture file before it is decoded: its own size limits and
// a bounded memory, for pictures whose headers promise more than any fax
// page could use.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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
