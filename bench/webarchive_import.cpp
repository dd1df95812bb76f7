// Importing a web archive into the HTML editor frame (offscreen): the
// archive read, its pictures written beside the frame's file and the page
// loaded, for archives of 100, 1k and 3k pictures, each named by its
// location, each time into an empty folder. The time per picture shows the
// slope.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "jobs/frameHTMLEdit.h"

namespace {

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_webarchive_import";
  static char *argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
}

QByteArray WebArchive(int pictures) {
  QByteArray html = "<html><body>";
  QByteArray parts;
  const QByteArray png = QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/"
      "pLvAAAAAElFTkSuQmCC");
  for (int i = 0; i < pictures; ++i) {
    const QByteArray location = "http://example.org/bilder/" + QByteArray::number(i) + "/bild.png";
    html += "<p><img src=\"" + location + "\"></p>\r\n";
    parts +=
        "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Location: " +
        location + "\r\n\r\n" + png.toBase64() + "\r\n";
  }
  return "From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; boundary=\"b\"; type=\"text/html\"\r\n\r\n"
         "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
         html + "</body></html>\r\n" + parts + "--b--\r\n";
}

void BM_ImportWebArchive(benchmark::State &state) {
  EnsureApplication();
  const int pictures = int(state.range(0));
  QTemporaryDir dir;
  const QString archive = dir.filePath(QStringLiteral("archive.mht"));
  QFile f(archive);
  if (!f.open(QIODevice::WriteOnly) || f.write(WebArchive(pictures)) < 0) {
    state.SkipWithError("the archive could not be written");
    return;
  }
  f.close();
  TfHTMLEdit frame;
  // Each import into a folder of its own: pictures already in the folder
  // are never replaced, so importing again into one folder numbers them on.
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString folder = dir.filePath(QStringLiteral("page%1").arg(round));
    QDir(dir.filePath(QStringLiteral("page%1").arg(round - 1))).removeRecursively();
    QDir().mkpath(folder);
    frame.Load(folder + QStringLiteral("/MailBody.htm"));
    ++round;
    state.ResumeTiming();
    frame.ImportFromFile(archive);
  }
  state.SetComplexityN(pictures);
  state.counters["per_picture"] =
      benchmark::Counter(double(pictures), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImportWebArchive)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
