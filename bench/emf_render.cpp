// Rendering a text-heavy A4 EMF page into a 1-bit 196-dpi fax bitmap (the
// way every printed fax page goes), next to pdftoppm -r 196 -mono on the
// same page as PDF.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <filesystem>

#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"

namespace {

void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_emf_render";
  static char *argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
}

HENHMETAFILE TextPage() {
  const auto path =
      std::filesystem::path(__FILE__).parent_path() / "../imaging/tests/data/textpage.emf";
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  return emf::TEnhMetaFile::FromBytes(file.readAll());
}

// 210 x 297 mm at 196 dpi.
constexpr int kWidth = 1620, kHeight = 2292;

QImage RenderMono(const HENHMETAFILE &emf) {
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  page.fill(Qt::white);
  {
    QPainter painter(&page);
    EnhMetaFileToDC(&painter, emf, QRect(0, 0, kWidth, kHeight), false);
  }
  return page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
}

// The same page as a vector PDF (text stays text).
bool WritePdf(const HENHMETAFILE &emf, const QString &path) {
  QPdfWriter pdf(path);
  pdf.setResolution(196);
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&pdf);
  if (!painter.isActive()) return false;
  EnhMetaFileToDC(&painter, emf, QRect(0, 0, kWidth, kHeight), false);
  return true;
}

double PdftoppmPagesPerSecond(const QString &pdf, const QString &outPrefix, int runs) {
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < runs; ++i) {
    if (QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("196"),
                                                       QStringLiteral("-mono"), pdf, outPrefix}) !=
        0)
      return 0;
  }
  return runs / (timer.nsecsElapsed() / 1e9);
}

}  // namespace

static void BM_EmfPageToMono196(benchmark::State &state) {
  EnsureApp();
  const HENHMETAFILE emf = TextPage();
  if (!emf) {
    state.SkipWithError("textpage.emf missing");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(RenderMono(emf));
  state.SetItemsProcessed(state.iterations());
  state.counters["pages_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmfPageToMono196)->Unit(benchmark::kMillisecond);

// Both renderers on the same page; ratio > 1 means ours is faster.
static void BM_EmfVersusPdftoppm(benchmark::State &state) {
  EnsureApp();
  const HENHMETAFILE emf = TextPage();
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
  if (!emf || QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty() ||
      !WritePdf(emf, pdf)) {
    state.SkipWithError("page or pdftoppm missing");
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const int pages = 10;
    for (int i = 0; i < pages; ++i) benchmark::DoNotOptimize(RenderMono(emf));
    ours = pages / (timer.nsecsElapsed() / 1e9);
    theirs = PdftoppmPagesPerSecond(pdf, dir.filePath(QStringLiteral("out")), 5);
  }
  state.counters["emf_pages_per_s"] = ours;
  state.counters["pdftoppm_pages_per_s"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_EmfVersusPdftoppm)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
