// The printer driver recording pages through its hooks: a vector page of
// 20,000 filled and stroked Bézier paths under a clip next to libEMF
// writing the same records, and a full-page 720-dpi photo.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/libemf/LibEmfVectorPage.h"
#include "platform/ddi/SpoolHost.h"
#include "printerdriver/Pagetrap.h"

namespace {

constexpr int kPaths = 20000;

// CPU time of the calling thread only, so both sides are measured on the same thread.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A queue in a private store and the driver enabled on it.
struct Driver {
  ddi::SpoolHost host;
  std::string root;
  // The private store is created with mkdtemp, and MEROWIN_ROOT points at it before LoadDriver and
  // Enable run. It holds the printer file of the queue "Bench", whose Port is NUL:.
  Driver() {
    char dir[] = "/tmp/merowin-bench-XXXXXX";
    root = mkdtemp(dir);
    setenv("MEROWIN_ROOT", root.c_str(), 1);
    mkdir((root + "/rootdata").c_str(), 0755);
    mkdir((root + "/rootdata/printers").c_str(), 0755);
    std::ofstream(root + "/rootdata/printers/Bench.printer") << "Port=NUL:\n";
    chmod((root + "/rootdata/printers/Bench.printer").c_str(), 0644);
    // A zeroed DEVMODEW with only dmSize set.
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    host.LoadDriver("pagetrap");
    host.Enable(u"Bench", &dm);
  }
  // The driver is unloaded before its store is deleted.
  ~Driver() {
    host.Unload();
    std::system(("rm -rf '" + root + "'").c_str());
  }
  pagetrap::devobj *Dev() { return reinterpret_cast<pagetrap::devobj *>(host.pdev()); }
};

// Each path is one closed Bézier figure of 13 points: a start point plus four segments of three
// points each, spanning x to x + 80 and y ± 30. The positions are spread by (i·37) % 5000 and
// (i·53) % 8000; for example, i = 200 gives 2400, 2600.
std::vector<std::unique_ptr<ddi::PathObject>> MakePaths() {
  std::vector<std::unique_ptr<ddi::PathObject>> paths;
  for (int i = 0; i < kPaths; ++i) {
    const double x = (i * 37) % 5000, y = (i * 53) % 8000;
    ddi::PathObject::Figure f;
    f.beziers = true;
    f.closed = true;
    f.points.push_back(ddi::PathObject::Pt(x, y));
    for (int k = 0; k < 4; ++k) {
      f.points.push_back(ddi::PathObject::Pt(x + 20 * k + 5, y + 30));
      f.points.push_back(ddi::PathObject::Pt(x + 20 * k + 15, y - 30));
      f.points.push_back(ddi::PathObject::Pt(x + 20 * k + 20, y));
    }
    paths.push_back(std::make_unique<ddi::PathObject>(std::vector<ddi::PathObject::Figure>{f}));
  }
  return paths;
}

// Records one page: start the page, stroke and fill each path under the rectangular clip, then
// finish. The size is read from page->used before FinishPage runs.
size_t DriverVectorPage(Driver &d, std::vector<std::unique_ptr<ddi::PathObject>> &paths) {
  ddi::ClipObject clip(DC_RECT, {RECTL{100, 100, 5800, 8300}});
  ddi::BrushObject stroke(0xFF0000), fill(0x0000FF);
  LINEATTRS line{LA_GEOMETRIC, JOIN_MITER, ENDCAP_BUTT, {}, 10, 0, nullptr, {}};
  line.elWidth.e = 3;
  pagetrap::StartPageGeometry(d.Dev());
  for (auto &p : paths)
    d.host.StrokeAndFillPath(p->get(), clip.get(), nullptr, &stroke, &line, &fill, 0x0D0D,
                             FP_WINDINGMODE);
  // The page is handed on as it lies (DrvSendPage does not copy it).
  const size_t bytes = d.Dev()->page->used + 20;
  pagetrap::FinishPage(d.Dev(), {});
  return bytes;
}

// Both sides run within the same iteration, and their CPU times are summed and averaged per
// iteration. The byte counts come from the last iteration.
void BM_VectorPage(benchmark::State &state) {
  Driver d;
  auto paths = MakePaths();
  double ours = 0, theirs = 0;
  size_t ourBytes = 0, theirBytes = 0;
  for (auto _ : state) {
    double t0 = CpuSeconds();
    ourBytes = DriverVectorPage(d, paths);
    double t1 = CpuSeconds();
    theirBytes = LibEmfVectorPage(kPaths);
    double t2 = CpuSeconds();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours * 1e3 / n;
  state.counters["libemf_ms"] = theirs * 1e3 / n;
  state.counters["ratio"] = ours / theirs;
  state.counters["ours_bytes"] = double(ourBytes);
  state.counters["libemf_bytes"] = double(theirBytes);
}
BENCHMARK(BM_VectorPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// A photo over the whole A4 page at 720 dpi: 5953 x 8419 pixels drawn from
// a 2480 x 3508 source (300 dpi), as an application prints it.
void BM_FullPagePhoto(benchmark::State &state) {
  Driver d;
  // The source pixels are filled from the coordinates. For x = 300, y = 10, the low byte is 300 &
  // 0xFF = 44, the next byte is 10 and the top byte is 310 & 0xFF = 54.
  ddi::Bitmap photo(BMF_24BPP, 2480, 3508, PAL_BGR);
  for (LONG y = 0; y < 3508; ++y)
    for (LONG x = 0; x < 2480; ++x)
      photo.Set(x, y, ULONG(x & 0xFF) | ULONG(y & 0xFF) << 8 | ULONG((x + y) & 0xFF) << 16);
  // The colour translation from the photo's palette to the device palette is built once, outside
  // the timed loop.
  ddi::XlateObject xlate(photo.palette(), d.host.devicePalette());
  size_t bytes = 0;
  for (auto _ : state) {
    pagetrap::StartPageGeometry(d.Dev());
    d.host.StretchBlt(photo.get(), nullptr, xlate.get(), RECTL{0, 0, 5953, 8419},
                      RECTL{0, 0, 2480, 3508});
    // The callback receives the finished page; bytes keeps the size of the last one.
    pagetrap::FinishPage(d.Dev(), [&](std::string_view page) { bytes = page.size(); });
  }
  // Peak resident memory of the process, read after all iterations.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["page_mb"] = double(bytes) / 1e6;
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}
// Only two iterations, because each page draws 5953 x 8419 pixels.
BENCHMARK(BM_FullPagePhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
