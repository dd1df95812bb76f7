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

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 50;

std::string TextPdf() {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const size_t font = 3 + 2 * kPages;
  for (int i = 0; i < kPages; ++i) {
    const size_t page = 3 + 2 * size_t(i);
    kids += std::to_string(page) + " 0 R ";
    std::string content = "0 g BT /F1 10 Tf 12 TL 56 780 Td ";
    for (int line = 0; line < 60; ++line)
      content += "(Zeile " + std::to_string(line + 1) + " der Seite " + std::to_string(i + 1) +
                 ": Sehr geehrte Damen und Herren, hiermit senden wir Ihnen) '\n";
    content += "ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                      std::to_string(page + 1) + " 0 R /Resources << /Font << /F1 " +
                      std::to_string(font) + " 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    const std::string n = std::to_string(o);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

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
  fs::create_directories(root / "machine/printers");
  fs::create_directories(root / "spool");
  setenv("MEROWIN_ROOT", root.c_str(), 1);
  std::ofstream(root / "machine/printers/Merowin_Fax.printer")
      << "CtrlDLL=libfakectrl.so\nPort=NUL:\n";
  chmod((root / "machine/printers/Merowin_Fax.printer").c_str(), 0644);
  std::ofstream(root / "spool/job-1.pdf", std::ios::binary) << TextPdf();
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
