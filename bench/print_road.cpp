// The fax printer's whole road next to ghostscript: "lp" of a 50-page text
// PDF to a private cupsd with our queue, through cups-filters, our backend,
// the user's print receiver, the print player, the driver and the control
// server to the print-job plug-in, until the plug-in has written the fax
// TIFF and started the program (a stub here), next to ghostscript's tiffg4
// device making the fax TIFF of the same PDF at 196 x 196 dpi. Pages per
// second of both and the ratio of the times (ours / theirs); wall-clock
// time, as the road runs in processes that are not ours to wait for.
// Two letters: one in Helvetica, not embedded (text records of the
// system's face), and one made by ghostscript's pdfwrite device with its
// Times embedded, whose glyphs the road draws as outlines. And pages of a
// hundred rules in fine mode: solid, dashed, and dashed finer than the fax
// shows, which cost no more than a few times the solid page. And one-page
// drawings that cost the player much work: one stroke of many short
// subpaths under a pattern of many tiny entries, a glyph of a hundred
// strokes thinner than a dot of the fax. Each row also reports the peak
// memory of the process hosting the plug-in (the relay), and a row of the
// embedded letter ten times as long shows that it does not grow with the
// printout's length.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "TextPdf.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/spooler/PrintSpool.h"
#include "tests/support/PrintDocuments.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestSupport.h"

namespace {

bool Copy(const QString &from, const QString &to) {
  QFile::remove(to);
  return QFile::copy(from, to);
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Polls without an event loop; false when the time is up.
template <typename Condition>
bool Poll(Condition condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QThread::msleep(2);
  }
  return true;
}

// The largest peak resident size (VmHWM) of the relays running below root,
// in KiB, or peak when none is larger.
long RelayPeakKb(const QString &root, long peak) {
  const QString relay = root + QStringLiteral("/prefix/lib/merowin/jobrelay");
  for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    if (pid.isEmpty() || !pid[0].isDigit()) continue;
    if (QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget() != relay)
      continue;
    QFile status(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray &line : status.readAll().split('\n'))
      if (line.startsWith("VmHWM:")) peak = std::max(peak, line.mid(6).trimmed().split(' ')[0].toLong());
  }
  return peak;
}

// Everything the road needs below a private root: the driver's folder copied
// into a prefix whose bin/merowin is a stub, the printer store naming the
// plug-in, the plug-in's settings without preview, the server with our queue
// and the user's receiver.
class Road {
 public:
  // pdf: the letter's bytes.
  bool Start(const std::string &pdf, std::string *why) {
    const QString build =
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/..");
    root_ = dir_.path();
    qputenv("MEROWIN_ROOT", root_.toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString lib = root_ + QStringLiteral("/prefix/lib/merowin");
    QDir().mkpath(lib);
    QDir().mkpath(root_ + QStringLiteral("/prefix/bin"));
    for (const char *file : {"libmerowinddi.so", "libpagetrap.so", "libprintcatch.so", "jobrelay",
                             "merowin-printplayer", "Fxp.INI"}) {
      if (!Copy(build + QStringLiteral("/lib/merowin/") + QLatin1String(file),
                lib + QLatin1Char('/') + QLatin1String(file))) {
        *why = std::string("missing in the build: ") + file;
        return false;
      }
    }
    stubLog_ = root_ + QStringLiteral("/prefix/bin/calls.log");
    const QString stub = root_ + QStringLiteral("/prefix/bin/merowin");
    WriteFile(stub, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls.log\"\n");
    chmod(QFile::encodeName(stub).constData(), 0755);
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(lib));
    qputenv("MEROWIN_PRINT_PLAYER",
            QFile::encodeName(lib + QStringLiteral("/merowin-printplayer")));
    QDir().mkpath(root_ + QStringLiteral("/rootdata/printers"));
    const QString store = root_ + QStringLiteral("/rootdata/printers/Merowin_Fax.printer");
    WriteFile(store, "CtrlDLL=libprintcatch.so\nPort=NUL:\n");
    chmod(QFile::encodeName(store).constData(), 0644);
    {
      TQZIniFile ini(0, ini_Prof_3);
      ini.SetFaxprinterPreview(false);
      jobs_ = QDir::cleanPath(ini.GetAufVerz());
    }
    if (!cups_.Start(root_, why)) return false;
    const QString backend = cups_.ServerBin() + QStringLiteral("/backend/merowinfax");
    if (!Copy(build + QStringLiteral("/lib/merowin/cups/merowinfax"), backend)) {
      *why = "no backend in the build";
      return false;
    }
    chmod(QFile::encodeName(backend).constData(), 0755);
    int code = 0;
    const QString out = testsupport::PrivateCups::Run(
        QStringLiteral("lpadmin"),
        {QStringLiteral("-p"), QStringLiteral("Merowin_Fax"), QStringLiteral("-E"),
         QStringLiteral("-v"), QStringLiteral("merowinfax:/"), QStringLiteral("-P"),
         build + QStringLiteral("/lib/merowin/cups/Merowin_Fax.ppd")},
        &code);
    if (code != 0) {
      *why = "lpadmin: " + out.toStdString();
      return false;
    }
    receiver_.start(build + QStringLiteral("/bin/merowin-printreceiver"), {});
    if (!receiver_.waitForStarted() ||
        !Poll([] { return spool::ReceiverAnswers(getuid()); }, 10000)) {
      *why = "the print receiver does not start";
      return false;
    }
    pdf_ = root_ + QStringLiteral("/letter.pdf");
    WriteFile(pdf_, QByteArray(pdf.data(), qsizetype(pdf.size())));
    return true;
  }

  ~Road() {
    if (receiver_.state() != QProcess::NotRunning) {
      receiver_.terminate();
      receiver_.waitForFinished(10000);
    }
    cups_.Stop();
  }

  // Prints the letter (in fine mode when asked); true once the plug-in has
  // started the program.
  bool Print(bool fine = false) {
    QDir(jobs_).removeRecursively();
    QDir().mkpath(jobs_);
    QFile::remove(stubLog_);
    QStringList args = {QStringLiteral("-d"), QStringLiteral("Merowin_Fax"), pdf_};
    if (fine) args << QStringLiteral("-o") << QStringLiteral("FaxResolution=Fine");
    const QString out = testsupport::PrivateCups::Run(QStringLiteral("lp"), args);
    if (!out.contains(QStringLiteral("Merowin_Fax-"))) return false;
    QElapsedTimer sampled;
    sampled.start();
    return Poll(
               [&] {
                 if (sampled.elapsed() >= 20) {
                   relayPeakKb_ = RelayPeakKb(root_, relayPeakKb_);
                   sampled.restart();
                 }
                 return QFileInfo::exists(stubLog_);
               },
               600000) &&
           !QDir(jobs_).entryList({QStringLiteral("*.tif")}, QDir::Files).isEmpty();
  }

  // The relay's peak memory over every printout so far, in MiB.
  double RelayPeakMb() const { return relayPeakKb_ / 1024.0; }

  QString Pdf() const { return pdf_; }
  QString Root() const { return root_; }

 private:
  QTemporaryDir dir_;
  QString root_, jobs_, stubLog_, pdf_;
  long relayPeakKb_ = 0;
  testsupport::PrivateCups cups_;
  QProcess receiver_;
};

}  // namespace

// The letter ghostscript's pdfwrite device makes of TextPs, its face
// embedded (standard faces too); empty when it fails.
static std::string GhostscriptLetter(int pages = kPages) {
  QTemporaryDir dir;
  QFile ps(dir.filePath(QStringLiteral("letter.ps")));
  const std::string text = TextPs(pages);
  if (!ps.open(QIODevice::WriteOnly) ||
      ps.write(text.data(), qint64(text.size())) != qint64(text.size()))
    return {};
  ps.close();
  int code = -1;
  testsupport::PrivateCups::Run(
      QStringLiteral("gs"),
      {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
       QStringLiteral("-o"), dir.filePath(QStringLiteral("letter.pdf")), QStringLiteral("-c"),
       QStringLiteral("<< /NeverEmbed [ ] >> setdistillerparams"), QStringLiteral("-f"),
       ps.fileName()},
      &code);
  QFile pdf(dir.filePath(QStringLiteral("letter.pdf")));
  if (code != 0 || !pdf.open(QIODevice::ReadOnly)) return {};
  return pdf.readAll().toStdString();
}

// A page of a hundred 2 point rules of 400 points, each stroked with the
// dash operator given.
static std::string RulesPdf(const std::string &dash) {
  QByteArray content = QByteArray::fromStdString("0 G 2 w " + dash + " ");
  for (int i = 0; i < 100; ++i)
    content += "100 " + QByteArray::number(800 - 7 * i) + " m 500 " +
               QByteArray::number(800 - 7 * i) + " l S ";
  return testsupport::PdfOfObjects(
             {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
              "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                  "\nendstream"})
      .toStdString();
}

// The road and ghostscript on a document of the given number of pages (the
// road alone where ghostscript takes many minutes).
static void RoadVersusGhostscript(benchmark::State &state, const std::string &pdf, int pages,
                                  bool fine, bool ghostscript = true) {
  if (!testsupport::PrivateCups::Available() || !testsupport::HaveProgram(QStringLiteral("gs"))) {
    state.SkipWithError("CUPS server programs or ghostscript missing");
    return;
  }
  if (pdf.empty()) {
    state.SkipWithError("ghostscript made no PDF of the letter");
    return;
  }
  Road road;
  std::string why;
  if (!road.Start(pdf, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  double ours = 0, theirs = 0;
  bool ok = true;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    ok = road.Print(fine) && ok;
    ours += double(clock.nsecsElapsed()) * 1e-9;
    if (!ghostscript) continue;
    clock.restart();
    int code = -1;
    testsupport::PrivateCups::Run(
        QStringLiteral("gs"),
        {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
         QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=tiffg4"),
         fine ? QStringLiteral("-r196x392") : QStringLiteral("-r196"), QStringLiteral("-o"),
         road.Root() + QStringLiteral("/gs.tif"), road.Pdf()},
        &code);
    theirs += double(clock.nsecsElapsed()) * 1e-9;
    ok = ok && code == 0;
  }
  if (!ok) {
    state.SkipWithError("the road or ghostscript failed");
    return;
  }
  // Over all iterations, so that one disturbed run weighs less.
  const double runs = double(state.iterations());
  state.counters["road_pages_per_s"] = pages * runs / ours;
  state.counters["relay_peak_MB"] = road.RelayPeakMb();
  if (!ghostscript) return;
  state.counters["gs_pages_per_s"] = pages * runs / theirs;
  state.counters["ratio"] = ours / theirs;
}

static void BM_PrintRoadVersusGhostscript(benchmark::State &state) {
  RoadVersusGhostscript(state, TextPdf(kPages), kPages, false);
}
BENCHMARK(BM_PrintRoadVersusGhostscript)->Iterations(5)->Unit(benchmark::kMillisecond);

// The letter as ghostscript's pdfwrite device writes it, its face embedded.
static void BM_PrintRoadGhostscriptLetterVersusGhostscript(benchmark::State &state) {
  RoadVersusGhostscript(state, GhostscriptLetter(), kPages, false);
}
BENCHMARK(BM_PrintRoadGhostscriptLetterVersusGhostscript)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The embedded letter ten times as long: the relay's peak memory stays that
// of the short one.
static void BM_PrintRoadLongGhostscriptLetterVersusGhostscript(benchmark::State &state) {
  RoadVersusGhostscript(state, GhostscriptLetter(10 * kPages), 10 * kPages, false);
}
BENCHMARK(BM_PrintRoadLongGhostscriptLetterVersusGhostscript)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A page of rules in fine mode: solid, dashed [2 2], and dashed [0.05 0.05]
// (finer than a dot of the fax).
static void BM_PrintRoadRulesVersusGhostscript(benchmark::State &state) {
  const char *dashes[] = {"[] 0 d", "[2 2] 0 d", "[0.05 0.05] 0 d"};
  state.SetLabel(dashes[state.range(0)]);
  RoadVersusGhostscript(state, RulesPdf(dashes[state.range(0)]), 1, true);
}
BENCHMARK(BM_PrintRoadRulesVersusGhostscript)
    ->DenseRange(0, 2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The PDF ghostscript's pdfwrite device makes of a PostScript program;
// empty when it fails.
static std::string GhostscriptPdf(const std::string &ps) {
  QTemporaryDir dir;
  QFile in(dir.filePath(QStringLiteral("in.ps")));
  if (!in.open(QIODevice::WriteOnly) || in.write(ps.data(), qint64(ps.size())) != qint64(ps.size()))
    return {};
  in.close();
  int code = -1;
  testsupport::PrivateCups::Run(
      QStringLiteral("gs"),
      {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
       QStringLiteral("-o"), dir.filePath(QStringLiteral("out.pdf")), in.fileName()},
      &code);
  QFile pdf(dir.filePath(QStringLiteral("out.pdf")));
  if (code != 0 || !pdf.open(QIODevice::ReadOnly)) return {};
  return pdf.readAll().toStdString();
}

// One-page drawings in standard mode, the road alone (ghostscript takes
// over half an hour on the first): many tiny dashes, a glyph of a hundred
// thin slanted strokes.
static void BM_PrintRoadDrawingVersusGhostscript(benchmark::State &state) {
  if (state.range(0) == 0) {
    state.SetLabel("many tiny dashes");
    RoadVersusGhostscript(state, TinyDashesPdf(), 1, false, false);
  } else {
    state.SetLabel("a glyph of 100 thin slanted strokes");
    RoadVersusGhostscript(state, GhostscriptPdf(testsupport::ThinStrokesGlyphPs(100, true)), 1,
                          false, false);
  }
}
BENCHMARK(BM_PrintRoadDrawingVersusGhostscript)
    ->DenseRange(0, 1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  // The server's start waits in an event loop.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
