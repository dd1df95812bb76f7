// Document conversion next to outside tools on the same input, as ratios of
// times (ours / theirs; at or below 1 means ours is as fast or faster):
// ten printed text pages to a G4 fax TIFF next to ghostscript's tiffg4
// device on the same pages as PDF, and a large colour photo to one G4 fax
// page next to ImageMagick.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <filesystem>

#include "imaging/conversion/DocConvert.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tiff/TIFFImage.h"
#include "jobs/fmFaxPage.h"

namespace {

// The offscreen platform is set before the QApplication is built, so the benchmark runs without a
// display. argc and argv are static because the application keeps referring to them. The instance
// is never deleted.
void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_doc_convert";
  static char *argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
}

// The path is resolved from this source file's directory through __FILE__, so the test data is
// found whatever the working directory is. An unreadable file yields an empty array, which the
// benchmark reports as missing.
QByteArray TextPageBytes() {
  const auto path =
      std::filesystem::path(__FILE__).parent_path() / "../imaging/tests/data/textpage.emf";
  QFile file(QString::fromStdString(path.string()));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Draws every page onto an A4 PDF at 196 dpi with no margins. 1620 x 2292 is A4 at that resolution
// (8.27 in x 196 ≈ 1621, 11.69 in x 196 ≈ 2292). Returns false if the painter cannot start on the
// writer.
bool WritePdf(TMetaDoc &doc, const QString &path) {
  QPdfWriter pdf(path);
  pdf.setResolution(196);
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&pdf);
  if (!painter.isActive()) return false;
  for (int i = 0; i < doc.PageCount(); ++i) {
    if (i > 0) pdf.newPage();
    EnhMetaFileToDC(&painter, doc.GetPage(i)->Handle(), QRect(0, 0, 1620, 2292), false);
  }
  return true;
}

// Wall time of run in seconds, or -1 when run returns false.
double Seconds(const std::function<bool()> &run) {
  QElapsedTimer timer;
  timer.start();
  if (!run()) return -1;
  return timer.nsecsElapsed() / 1e9;
}

}  // namespace

// The document holds ten copies of the same page. The PDF is written once from that document, so
// ghostscript sees the same pages. Each iteration overwrites ours and theirs, so the counters show
// the last iteration only.
static void BM_MetaDocToTiffVersusGhostscript(benchmark::State &state) {
  EnsureApp();
  const QByteArray page = TextPageBytes();
  QTemporaryDir dir;
  TMetaDoc doc;
  if (!page.isEmpty())
    for (int i = 0; i < 10; ++i) doc.AddPage(emf::TEnhMetaFile::FromBytes(page));
  const QString pdf = dir.filePath(QStringLiteral("pages.pdf"));
  if (page.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty() ||
      !WritePdf(doc, pdf)) {
    state.SkipWithError("pages or ghostscript missing");
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours = Seconds([&] {
      TNoltTIFFFile tiff;
      MetaDocToTiff(tiff, doc, 196, 196, true, true, true);
      tiff.SaveToFile(dir.filePath(QStringLiteral("ours.tif")));
      return true;
    });
    theirs = Seconds([&] {
      // QProcess::execute returns the exit code, or a negative value when the program could not
      // start or crashed; only 0 counts as success.
      return QProcess::execute(
                 QStringLiteral("gs"),
                 {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                  QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=tiffg4"),
                  QStringLiteral("-r196"), QStringLiteral("-o"),
                  dir.filePath(QStringLiteral("gs.tif")), pdf}) == 0;
    });
  }
  state.counters["ours_s"] = ours;
  state.counters["gs_s"] = theirs;
  // If ghostscript failed, theirs is -1 and ratio is reported as 0 instead of a negative number.
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_MetaDocToTiffVersusGhostscript)->Iterations(3)->Unit(benchmark::kMillisecond);

static void BM_JpegToG4PageVersusImageMagick(benchmark::State &state) {
  EnsureApp();
  QTemporaryDir dir;
  const QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
  {
    // A 3000 x 4000 synthetic photo, saved once as a JPEG at quality 85. Red and green follow x
    // and y; blue comes from ((x ^ y) >> 3) & 0xFF, so x = 8, y = 0 gives 1. This adds texture
    // that does not compress to nothing.
    QImage photo(3000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
      for (int x = 0; x < photo.width(); ++x)
        line[x] = qRgb((x * 255) / 3000, (y * 255) / 4000, ((x ^ y) >> 3) & 0xFF);
    }
    photo.save(jpeg, "JPEG", 85);
  }
  if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty()) {
    state.SkipWithError("ImageMagick missing");
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours = Seconds([&] {
      TNoltTIFFFile tiff;
      // The callback runs for each picture loaded from the file. Count() == 1 then checks that
      // exactly one fax page came out.
      faxpage::LoadPictureFile(jpeg, dir.path(), [&](const QImage &picture) {
        tiff.Add(faxpage::MakeFaxPage(faxpage::NormalizeFaxPage(picture, true)).release());
      });
      tiff.SaveToFile(dir.filePath(QStringLiteral("ours.tif")));
      return tiff.Count() == 1;
    });
    theirs = Seconds([&] {
      return QProcess::execute(
                 QStringLiteral("convert"),
                 {jpeg, QStringLiteral("-resize"), QStringLiteral("1728x2210!"),
                  QStringLiteral("-monochrome"), QStringLiteral("-compress"),
                  QStringLiteral("Group4"), dir.filePath(QStringLiteral("magick.tif"))}) == 0;
    });
  }
  state.counters["ours_s"] = ours;
  state.counters["magick_s"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_JpegToG4PageVersusImageMagick)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
