// The cost of the picture check next to the load it guards, for pictures a
// user loads onto the fax page: a progressive colour JPEG of 4000 x 3000
// pixels (a camera picture saved for the web), the same picture with EXIF
// data asking for a quarter turn, a GIF of 40 frames of 1600 x 1200, a GIF
// of two frames of 6000 x 4500, and a PNG and a 24-bit BMP of an A4 page at
// 400 dpi (3307 x 4677; these three larger than the page, read with the
// status window's progress). Each benchmark reports the check alone
// (check_ms) and the whole load onto the page as the page does it, check
// included (load_ms), CPU time of the thread, and share = check_ms /
// load_ms. The page decodes a JPEG once, checking it on the way: its
// load_ms holds no separate check.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>

#include "imaging/bitmap/PictureCheck.h"
#include "jobs/fmFaxPage.h"

namespace {

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_picture_check";
  static char *argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
}

double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QTemporaryDir &Folder() {
  static QTemporaryDir dir;
  return dir;
}

// A picture with gradients, edges and fine detail, as photographs have.
QImage Photo(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < w; ++x)
      line[x] = qRgb((x * 255) / w, (y * 255) / h, ((x ^ y) * 7 + (x * y) / 97) & 0xFF);
  }
  QPainter p(&image);
  p.setPen(QPen(Qt::black, 5));
  for (int i = 0; i < 60; ++i) p.drawEllipse(QPoint((i * 331) % w, (i * 577) % h), 120, 80);
  return image;
}

const QString &ProgressiveJpeg() {
  static const QString path = [] {
    const QString file = Folder().filePath(QStringLiteral("photo.jpg"));
    QImageWriter writer(file, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(true);
    writer.write(Photo(4000, 3000));
    return file;
  }();
  return path;
}

// The camera picture as a camera held upright stores it: lying, with EXIF
// data asking for a quarter turn to the right (orientation 6).
const QString &TurnedJpeg() {
  static const QString path = [] {
    QFile in(ProgressiveJpeg());
    if (!in.open(QIODevice::ReadOnly)) return QString();
    const QByteArray jpeg = in.readAll();
    const QByteArray exif("\xFF\xE1\x00\x22" "Exif\0\0" "II*\0\x08\0\0\0"
                          "\x01\0" "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0" "\0\0\0\0",
                          36);
    const QString file = Folder().filePath(QStringLiteral("turned.jpg"));
    QFile out(file);
    const QByteArray turned = jpeg.left(2) + exif + jpeg.mid(2);
    return out.open(QIODevice::WriteOnly) && out.write(turned) == turned.size() ? file
                                                                                : QString();
  }();
  return path;
}

// ImageMagick writes the frames; empty when it is missing.
const QString &AnimatedGif() {
  static const QString path = [] {
    const QString file = Folder().filePath(QStringLiteral("frames.gif"));
    QProcess p;
    p.start(QStringLiteral("convert"),
            {QStringLiteral("-size"), QStringLiteral("1600x1200"), QStringLiteral("plasma:fractal"),
             QStringLiteral("-colors"), QStringLiteral("256"), QStringLiteral("-duplicate"),
             QStringLiteral("39"), file});
    return p.waitForFinished(300000) && p.exitCode() == 0 ? file : QString();
  }();
  return path;
}

// A GIF of two frames over a screen of 6000 x 4500 pixels, larger than the
// page: four colours, its data written as nine-bit codes, each a pixel.
const QString &LargeGif() {
  static const QString path = [] {
    const int width = 6000, height = 4500;
    QByteArray gif("GIF89a", 6);
    auto put16 = [&gif](int v) { gif += char(v & 0xFF), gif += char(v >> 8); };
    put16(width);
    put16(height);
    gif += char(0x81);
    gif += char(0);
    gif += char(0);
    gif += QByteArray("\xFF\xFF\xFF\x00\x00\x00\xFF\x00\x00\x00\x00\xFF", 12);
    for (int frame = 0; frame < 2; ++frame) {
      gif += ',';
      put16(0), put16(0), put16(width), put16(height);
      gif += char(0);
      gif += char(8);
      QByteArray data;
      quint32 bits = 0;
      int count = 0, codes = 0;
      auto code = [&](int c) {
        bits |= quint32(c) << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8) data += char(bits & 0xFF);
      };
      code(256);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          if (++codes == 250) {
            code(256);
            codes = 1;
          }
          const qint64 dx = x - 3000, dy = y - 2250;
          code(x < 1500 && y < 450 ? 2 : dx * dx + dy * dy <= 1750 * 1750 ? 1 : (x ^ y) & 3);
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
    const QString file = Folder().filePath(QStringLiteral("large.gif"));
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(gif) == gif.size() ? file : QString();
  }();
  return path;
}

// The photograph at A4 size and 400 dpi in the picture reader's formats.
const QString &A4Picture(const char *format) {
  static QString png, bmp;
  QString &path = QByteArray(format) == "png" ? png : bmp;
  if (path.isEmpty()) {
    const QString file = Folder().filePath(QStringLiteral("a4.") + QLatin1String(format));
    if (QImageWriter(file, format).write(Photo(3307, 4677))) path = file;
  }
  return path;
}

void Measure(benchmark::State &state, const QString &file, const QByteArray &format) {
  EnsureApplication();
  if (file.isEmpty()) {
    state.SkipWithError("the picture could not be made (ImageMagick missing?)");
    return;
  }
  double checkMs = 0, loadMs = 0;
  int rounds = 0;
  for (auto _ : state) {
    double t = ThreadMs();
    if (CheckPictureFile(file, format) != TPictureCheck::Whole) {
      state.SkipWithError("the picture is not whole");
      return;
    }
    checkMs += ThreadMs() - t;
    t = ThreadMs();
    int pages = 0;
    faxpage::LoadPictureFile(file, Folder().path(), [&pages](const QImage &) { ++pages; });
    loadMs += ThreadMs() - t;
    benchmark::DoNotOptimize(pages);
    ++rounds;
  }
  if (rounds == 0) return;
  state.counters["check_ms"] = checkMs / rounds;
  state.counters["load_ms"] = loadMs / rounds;
  state.counters["share"] = checkMs / loadMs;
}

void BM_ProgressiveJpeg(benchmark::State &state) {
  Measure(state, ProgressiveJpeg(), "jpeg");
}
BENCHMARK(BM_ProgressiveJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TurnedJpeg(benchmark::State &state) {
  Measure(state, TurnedJpeg(), "jpeg");
}
BENCHMARK(BM_TurnedJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnimatedGif(benchmark::State &state) {
  Measure(state, AnimatedGif(), "gif");
}
BENCHMARK(BM_AnimatedGif)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargeGif(benchmark::State &state) {
  Measure(state, LargeGif(), "gif");
}
BENCHMARK(BM_LargeGif)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargePng(benchmark::State &state) {
  Measure(state, A4Picture("png"), "png");
}
BENCHMARK(BM_LargePng)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargeBmp(benchmark::State &state) {
  Measure(state, A4Picture("bmp"), "bmp");
}
BENCHMARK(BM_LargeBmp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
