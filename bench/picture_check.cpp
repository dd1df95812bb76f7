// The cost of the picture check next to the load it guards, for pictures a
// user loads onto the fax page: a progressive colour JPEG of 4000 x 3000
// pixels (a camera picture saved for the web), and a GIF of 40 frames of
// 1600 x 1200. Each benchmark reports the check alone (check_ms) and the
// whole load onto the page as the page does it, check included (load_ms),
// CPU time of the thread, and share = check_ms / load_ms. The page decodes
// a JPEG once, checking it on the way: its load_ms holds no separate check.
#include <benchmark/benchmark.h>

#include <QApplication>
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

void BM_AnimatedGif(benchmark::State &state) {
  Measure(state, AnimatedGif(), "gif");
}
BENCHMARK(BM_AnimatedGif)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
