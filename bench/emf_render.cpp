// Rendering a text-heavy A4 EMF page into a 1-bit 196-dpi fax bitmap (the
// way every printed fax page goes), next to poppler's pdftoppm on the same
// page as PDF. Both sides do the same work: the same number of pages, each
// rendered to 1 bit at 1620 x 2292 and written as a PBM file, pdftoppm in
// one process for all pages so that its start-up does not dominate.
// Counters per page: ours_ms and pdftoppm_ms (CPU time of this process and of
// the pdftoppm process), ratio = ours / pdftoppm (below 1: we are faster), and
// the same by wall clock (wall_ratio).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ProcessTiming.h"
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
  QFile file(QStringLiteral(MEROWIN_SOURCE_DIR "/imaging/tests/data/textpage.emf"));
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  return emf::TEnhMetaFile::FromBytes(file.readAll());
}

// 210 x 297 mm at 196 dpi.
constexpr int kWidth = 1620, kHeight = 2292;
constexpr int kPages = 10;

QImage RenderMono(const HENHMETAFILE &emf) {
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  page.fill(Qt::white);
  {
    QPainter painter(&page);
    EnhMetaFileToDC(&painter, emf, QRect(0, 0, kWidth, kHeight), false);
  }
  return page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
}

// The same page kPages times as a vector PDF (text stays text).
bool WritePdf(const HENHMETAFILE &emf, const QString &path) {
  QPdfWriter pdf(path);
  pdf.setResolution(196);
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&pdf);
  if (!painter.isActive()) return false;
  for (int i = 0; i < kPages; ++i) {
    if (i > 0 && !pdf.newPage()) return false;
    EnhMetaFileToDC(&painter, emf, QRect(0, 0, kWidth, kHeight), false);
  }
  return painter.end();
}

// Our side: every page rendered and written as PBM.
bool OursToPbm(const HENHMETAFILE &emf, const QString &dir) {
  for (int i = 0; i < kPages; ++i)
    if (!RenderMono(emf).save(QStringLiteral("%1/ours-%2.pbm").arg(dir).arg(i + 1), "PBM"))
      return false;
  return true;
}

// pdftoppm's side: one process for all pages, PBM files of the same size.
bool PdftoppmToPbm(const QString &pdf, const QString &dir) {
  return QProcess::execute(
             QStringLiteral("pdftoppm"),
             {QStringLiteral("-mono"), QStringLiteral("-r"), QStringLiteral("196"),
              QStringLiteral("-scale-to-x"), QString::number(kWidth), QStringLiteral("-scale-to-y"),
              QString::number(kHeight), pdf, dir + QStringLiteral("/poppler")}) == 0;
}

// Share of black pixels of a 1-bit page, in percent.
double InkPercent(const QImage &page) {
  const QImage mono = page.convertToFormat(QImage::Format_Mono);
  const int black = qGray(mono.color(0)) < 128 ? 0 : 1;
  qint64 count = 0;
  for (int y = 0; y < mono.height(); ++y)
    for (int x = 0; x < mono.width(); ++x)
      count += ((mono.constScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1) == black;
  return 100.0 * double(count) / (double(mono.width()) * mono.height());
}

// Both sides must have written kPages PBM files of the page's size; `ink`
// gets the black share of each side's first page, to show both drew the
// same page.
QString CheckOutput(const QString &dir, double ink[2]) {
  const QDir d(dir);
  int side = 0;
  for (const QString &prefix : {QStringLiteral("ours-"), QStringLiteral("poppler-")}) {
    const QStringList files = d.entryList({prefix + QStringLiteral("*.pbm")}, QDir::Files);
    if (files.size() != kPages) return prefix + QStringLiteral(" pages missing");
    for (const QString &f : files) {
      QFile file(d.filePath(f));
      if (!file.open(QIODevice::ReadOnly) || !file.read(2).startsWith("P4"))
        return f + QStringLiteral(" is no binary PBM");
      file.close();
      const QImage img(d.filePath(f));
      if (img.size() != QSize(kWidth, kHeight) || img.depth() != 1)
        return f + QStringLiteral(" is not a 1-bit 1620 x 2292 page");
      if (f == files.first()) ink[side] = InkPercent(img);
    }
    ++side;
  }
  return {};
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

// Both renderers on the same pages, both writing PBM files, in one loop.
static void BM_EmfVersusPdftoppm(benchmark::State &state) {
  EnsureApp();
  const HENHMETAFILE emf = TextPage();
  if (!emf) {
    state.SkipWithError("textpage.emf missing");
    return;
  }
  if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty()) {
    state.SkipWithError("pdftoppm (poppler-utils) missing");
    return;
  }
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("pages.pdf"));
  if (!dir.isValid() || !WritePdf(emf, pdf)) {
    state.SkipWithError("could not write the PDF of the page");
    return;
  }
  const QString out = dir.filePath(QStringLiteral("out"));
  double ours = 0, theirs = 0, oursWall = 0, theirsWall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    const double c0 = ProcessCpuSeconds();
    const bool oursOk = OursToPbm(emf, out);
    const double c1 = ProcessCpuSeconds();
    const qint64 t1 = timer.nsecsElapsed();
    const double k1 = ChildrenCpuSeconds();
    const bool theirsOk = PdftoppmToPbm(pdf, out);
    const double k2 = ChildrenCpuSeconds();
    const qint64 t2 = timer.nsecsElapsed();
    if (!oursOk || !theirsOk) {
      state.SkipWithError(oursOk ? "pdftoppm failed" : "writing our PBM failed");
      break;
    }
    ours += c1 - c0;
    theirs += k2 - k1;
    oursWall += double(t1) / 1e9;
    theirsWall += double(t2 - t1) / 1e9;
  }
  if (state.error_occurred()) return;
  double ink[2] = {0, 0};
  const QString problem = CheckOutput(out, ink);
  if (!problem.isEmpty()) {
    state.SkipWithError(problem.toStdString().c_str());
    return;
  }
  const double pages = double(state.iterations()) * kPages;
  state.counters["ours_ms"] = ours * 1e3 / pages;
  state.counters["pdftoppm_ms"] = theirs * 1e3 / pages;
  state.counters["ratio"] = ours / theirs;
  state.counters["wall_ratio"] = oursWall / theirsWall;
  state.counters["ours_ink_pct"] = ink[0];
  state.counters["pdftoppm_ink_pct"] = ink[1];
}
BENCHMARK(BM_EmfVersusPdftoppm)->Unit(benchmark::kMillisecond)->MinTime(3);

BENCHMARK_MAIN();
