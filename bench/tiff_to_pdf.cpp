// TIFF to PDF of 100 G4 fax pages next to libtiff's tiff2pdf: time and file
// size, and the share of our time that the extra deflate pass over the
// coded pages takes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <libdeflate.h>

#include "imaging/conversion/TiffToPdf.h"
#include "imaging/tiff/TIFFImage.h"

namespace {

// Built once and shared by both benchmarks: the temporary folder lives as long as the fixture, so
// the TIFF written into it stays readable for every run.
struct TFixture {
  QTemporaryDir dir;
  QString tiff;
  TFixture() {
    TNoltTIFFFile file;
    for (int n = 0; n < 100; ++n) {
      // A letter-like page: lines of "words" with gaps, a frame, a logo.
      QImage bits(1728, 2292, QImage::Format_Mono);
      bits.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      // Index 1 of the color table is white, so the page starts blank and setPixel with 0 paints
      // black.
      bits.fill(1);
      for (int line = 0; line < 60; ++line) {
        const int y = 200 + line * 32;
        for (int x = 120; x < 1600;) {
          const int w = 20 + (x * 7 + line * 13 + n) % 90;
          for (int yy = y; yy < y + 18; ++yy)
            for (int xx = x; xx < std::min(x + w, 1600); ++xx)
              if ((xx + yy) % 3) bits.setPixel(xx, yy, 0);
          x += w + 14;
        }
      }
      auto *page = new TNoltTIFFGraphic;
      page->LoadFromBitmap(bits);
      page->SetCompression(TCompression::MMR);
      page->SetXRes(196);
      page->SetYRes(196);
      file.Add(page);
    }
    tiff = dir.filePath(QStringLiteral("fax100.tif"));
    file.SaveToFile(tiff);
  }
};

TFixture &Fixture() {
  // Function-local static: the 100 pages are built on the first call, before either timed loop
  // starts.
  static TFixture f;
  return f;
}

void BM_TiffToPdfFile(benchmark::State &state) {
  TFixture &f = Fixture();
  const QString out = f.dir.filePath(QStringLiteral("ours.pdf"));
  double deflate = 0;
  for (auto _ : state) {
    TNoltTIFFFile tiff;
    tiff.LoadFromFile(f.tiff);
    benchmark::DoNotOptimize(TiffToPdfFile(tiff, out, false));
    // Timing pauses so the separate deflate measurement is kept out of the conversion time and
    // summed on its own clock.
    state.PauseTiming();
    // The extra deflate pass alone, over the same coded pages.
    QElapsedTimer t;
    t.start();
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    for (int i = 0; i < tiff.Count(); ++i) {
      // Only the first strip of each loaded page is compressed.
      const QByteArray &strip = tiff.GetGraphic(i)->StripData().GetSItem(0)->Bytes();
      const size_t bound = libdeflate_zlib_compress_bound(c, size_t(strip.size()));
      std::vector<char> buf(bound);
      benchmark::DoNotOptimize(
          libdeflate_zlib_compress(c, strip.constData(), size_t(strip.size()), buf.data(), bound));
    }
    libdeflate_free_compressor(c);
    deflate += double(t.nsecsElapsed()) / 1e9;
    state.ResumeTiming();
  }
  // Size of the PDF written by the last iteration.
  state.counters["bytes"] = double(QFileInfo(out).size());
  state.counters["tiff_bytes"] = double(QFileInfo(f.tiff).size());
  // kAvgIterations divides the summed seconds by the iteration count, giving deflate seconds per
  // conversion.
  state.counters["deflate_s"] = benchmark::Counter(deflate, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TiffToPdfFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tiff2Pdf(benchmark::State &state) {
  TFixture &f = Fixture();
  const QString out = f.dir.filePath(QStringLiteral("tiff2pdf.pdf"));
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral("tiff2pdf"), {QStringLiteral("-o"), out, f.tiff});
    // A run longer than 120 s or a nonzero exit code marks the benchmark as failed and ends it.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
      state.SkipWithError("tiff2pdf failed");
      return;
    }
  }
  state.counters["bytes"] = double(QFileInfo(out).size());
}
BENCHMARK(BM_Tiff2Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
