// The print player next to ghostscript: a 50-page text PDF played through
// the spooler layer, the driver and the control server to a control library
// that takes the pages (the fake of the driver's tests, which keeps
// nothing), next to ghostscript's tiffg4 device making the fax TIFF of the
// same PDF at 196 x 196 dpi. Pages per second of both and the ratio of the
// times (ours / theirs). The fax TIFF itself is the print-job plug-in's
// work and is not part of "ours" here.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TextPdf.h"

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

static void BM_PlayerVersusGhostscript(benchmark::State &state) {
  const fs::path lib = fs::canonical("/proc/self/exe").parent_path().parent_path() / "lib/merowin";
  const fs::path root =
      fs::temp_directory_path() / ("bench_print_player_" + std::to_string(getpid()));
  fs::create_directories(root / "rootdata/printers");
  fs::create_directories(root / "spool");
  setenv("MEROWIN_ROOT", root.c_str(), 1);
  std::ofstream(root / "rootdata/printers/Merowin_Fax.printer")
      << "CtrlDLL=libfakectrl.so\nPort=NUL:\n";
  chmod((root / "rootdata/printers/Merowin_Fax.printer").c_str(), 0644);
  std::ofstream(root / "spool/job-1.pdf", std::ios::binary) << TextPdf(kPages);
  std::ofstream(root / "spool/job-1.job") << "title=Bench\noptions=\ndefault-ColorModel=Gray\n";
  const std::string player = (lib / "merowin-printplayer").string();
  if (!fs::exists(player) || !fs::exists(lib / "libfakectrl.so") || Run({"gs", "-v"}) != 0) {
    state.SkipWithError("player, fake control library or ghostscript missing");
    fs::remove_all(root);
    return;
  }
  double ours = 0, theirs = 0;
  bool ok = true, gsOk = true;
  for (auto _ : state) {
    ours = Seconds({player, (root / "spool/job-1.job").string()}, &ok);
    theirs = Seconds({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4", "-r196",
                      "-o", (root / "gs.tif").string(), (root / "spool/job-1.pdf").string()},
                     &gsOk);
  }
  fs::remove_all(root);
  if (!ok || !gsOk) {
    state.SkipWithError("the player or ghostscript failed");
    return;
  }
  state.counters["player_pages_per_s"] = kPages / ours;
  state.counters["gs_pages_per_s"] = kPages / theirs;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_PlayerVersusGhostscript)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
