// A text-heavy A4 EMF page converted to a vector file: ours to a one-page
// PDF (EmfToPdfPage, then the file written whole), next to emf2svg-conv
// converting the same page to SVG, one process per page as it is used.
// Both write one file per page. Counters per page: ours_ms and emf2svg_ms
// (CPU time of this process and of the emf2svg-conv processes), ratio =
// ours / emf2svg (below 1: we are faster), and the same by wall clock
// (wall_ratio); bytes of the last files.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ProcessTiming.h"
#include "imaging/conversion/EmfToPdf.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/pdf/PdfDoc.h"

namespace {

void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_emf_to_pdf";
  static char *argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
}

const QString kPage = QStringLiteral(MEROWIN_SOURCE_DIR "/imaging/tests/data/textpage.emf");
constexpr int kPages = 10;

bool OursToPdf(const HENHMETAFILE &emf, const QString &path) {
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmFlateDecode;
  doc.AddPage();
  EmfToPdfPage(doc, emf);
  doc.SaveToFile(path);
  return true;
}

bool Emf2Svg(const QString &path) {
  QProcess p;
  p.start(QStringLiteral("emf2svg-conv"),
          {QStringLiteral("-i"), kPage, QStringLiteral("-o"), path});
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

static void BM_EmfToPdfPage(benchmark::State &state) {
  EnsureApp();
  QFile file(kPage);
  if (!file.open(QIODevice::ReadOnly)) {
    state.SkipWithError("textpage.emf missing");
    return;
  }
  const HENHMETAFILE emf = emf::TEnhMetaFile::FromBytes(file.readAll());
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
  for (auto _ : state) benchmark::DoNotOptimize(OursToPdf(emf, pdf));
  state.counters["bytes"] = double(QFileInfo(pdf).size());
}
BENCHMARK(BM_EmfToPdfPage)->Unit(benchmark::kMillisecond);

// Both converters on the same page, kPages times each, in one loop.
static void BM_EmfToPdfVersusEmf2Svg(benchmark::State &state) {
  EnsureApp();
  if (QStandardPaths::findExecutable(QStringLiteral("emf2svg-conv")).isEmpty()) {
    state.SkipWithError("emf2svg-conv is not installed");
    return;
  }
  QFile file(kPage);
  if (!file.open(QIODevice::ReadOnly)) {
    state.SkipWithError("textpage.emf missing");
    return;
  }
  const HENHMETAFILE emf = emf::TEnhMetaFile::FromBytes(file.readAll());
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
  const QString svg = dir.filePath(QStringLiteral("page.svg"));
  double ours = 0, theirs = 0, oursWall = 0, theirsWall = 0;
  for (auto _ : state) {
    QElapsedTimer wall;
    double cpu = ProcessCpuSeconds();
    wall.start();
    for (int i = 0; i < kPages; ++i) OursToPdf(emf, pdf);
    oursWall += double(wall.nsecsElapsed()) * 1e-9;
    ours += ProcessCpuSeconds() - cpu;
    cpu = ChildrenCpuSeconds();
    wall.restart();
    for (int i = 0; i < kPages; ++i)
      if (!Emf2Svg(svg)) {
        state.SkipWithError("emf2svg-conv failed");
        return;
      }
    theirsWall += double(wall.nsecsElapsed()) * 1e-9;
    theirs += ChildrenCpuSeconds() - cpu;
  }
  const double pages = double(state.iterations()) * kPages;
  state.counters["ours_ms"] = ours / pages * 1e3;
  state.counters["emf2svg_ms"] = theirs / pages * 1e3;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["wall_ratio"] = theirsWall > 0 ? oursWall / theirsWall : 0;
  state.counters["pdf_bytes"] = double(QFileInfo(pdf).size());
  state.counters["svg_bytes"] = double(QFileInfo(svg).size());
}
BENCHMARK(BM_EmfToPdfVersusEmf2Svg)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
  EnsureApp();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
