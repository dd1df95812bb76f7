// The print player next to ghostscript: a 50-page text PDF played through
// the spooler layer, the driver and the control server to a control library
// that takes the pages (the fake of the driver's tests, which keeps
// nothing), next to ghostscript's tiffg4 device making the fax TIFF of the
// same PDF at 196 x 196 dpi. Pages per second of both and the ratio of the
// times (ours / theirs). The fax TIFF itself is the print-job plug-in's
// work and is not part of "ours" here. And one-page drawings that cost the
// player much work: many tiny dashes, a glyph of many thin strokes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TextPdf.h"
#include "tests/support/PrintDocuments.h"

namespace fs = std::filesystem;

namespace {

int Run(const std::vector<std::string> &args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (!std::getenv("BENCH_VERBOSE")) {
      (void)!freopen("/dev/null", "w", stderr);
      (void)!freopen("/dev/null", "w", stdout);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(const std::vector<std::string> &args, bool *ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = Run(args) == 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The player and ghostscript on a document of the given number of pages
// (the player alone where ghostscript takes many minutes).
static void PlayerVersusGhostscript(benchmark::State &state, const std::string &pdf, int pages,
                                    bool ghostscript = true) {
  const fs::path lib = fs::canonical("/proc/self/exe").parent_path().parent_path() / "lib/merowin";
  const fs::path root =
      fs::temp_directory_path() / ("bench_print_player_" + std::to_string(getpid()));
  fs::create_directories(root / "rootdata/printers");
  fs::create_directories(root / "spool");
  setenv("MEROWIN_ROOT", root.c_str(), 1);
  std::ofstream(root / "rootdata/printers/Merowin_Fax.printer")
      << "CtrlDLL=libfakectrl.so\nPort=NUL:\n";
  chmod((root / "rootdata/printers/Merowin_Fax.printer").c_str(), 0644);
  std::ofstream(root / "spool/job-1.pdf", std::ios::binary) << pdf;
  std::ofstream(root / "spool/job-1.job") << "title=Bench\noptions=\ndefault-ColorModel=Gray\n";
  const std::string player = (lib / "merowin-printplayer").string();
  if (!fs::exists(player) || !fs::exists(lib / "libfakectrl.so") || Run({"gs", "-v"}) != 0) {
    state.SkipWithError("player, fake control library or ghostscript missing");
    fs::remove_all(root);
    return;
  }
  if (pdf.empty()) {
    state.SkipWithError("no document");
    fs::remove_all(root);
    return;
  }
  double ours = 0, theirs = 0;
  bool ok = true, gsOk = true;
  for (auto _ : state) {
    ours = Seconds({player, (root / "spool/job-1.job").string()}, &ok);
    if (!ghostscript) continue;
    theirs = Seconds({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4", "-r196",
                      "-o", (root / "gs.tif").string(), (root / "spool/job-1.pdf").string()},
                     &gsOk);
  }
  fs::remove_all(root);
  if (!ok || !gsOk) {
    state.SkipWithError("the player or ghostscript failed");
    return;
  }
  state.counters["player_pages_per_s"] = pages / ours;
  if (!ghostscript) return;
  state.counters["gs_pages_per_s"] = pages / theirs;
  state.counters["ratio"] = ours / theirs;
}

static void BM_PlayerVersusGhostscript(benchmark::State &state) {
  PlayerVersusGhostscript(state, TextPdf(kPages), kPages);
}
BENCHMARK(BM_PlayerVersusGhostscript)->Iterations(3)->Unit(benchmark::kMillisecond);

// The PDF ghostscript's pdfwrite device makes of a PostScript program;
// empty when it fails.
static std::string GhostscriptPdf(const std::string &ps) {
  const fs::path dir = fs::temp_directory_path() / ("bench_print_ps_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "in.ps", std::ios::binary) << ps;
  std::string pdf;
  if (Run({"gs", "-q", "-dSAFER", "-sDEVICE=pdfwrite", "-o", (dir / "out.pdf").string(),
           (dir / "in.ps").string()}) == 0) {
    std::ifstream in(dir / "out.pdf", std::ios::binary);
    pdf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(dir);
  return pdf;
}

// Pages of one drawing that costs the player much work (ghostscript takes
// over half an hour on the first): one stroke of many short subpaths under
// a pattern of many tiny entries; a glyph of a
// hundred slanted strokes thinner than a dot of the fax (an embedded CFF
// font).
static void BM_PlayerDrawingVersusGhostscript(benchmark::State &state) {
  if (state.range(0) == 0) {
    state.SetLabel("many tiny dashes");
    PlayerVersusGhostscript(state, TinyDashesPdf(), 1, false);
  } else {
    state.SetLabel("a glyph of 100 thin slanted strokes");
    PlayerVersusGhostscript(state, GhostscriptPdf(testsupport::ThinStrokesGlyphPs(100, true)), 1,
                            false);
  }
}
BENCHMARK(BM_PlayerDrawingVersusGhostscript)
    ->DenseRange(0, 1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
