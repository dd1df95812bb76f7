// The document viewer's page path on long documents: open, show a page in
// the middle fitted to a width, then ten pages on; next to poppler's
// pdftoppm and ImageMagick rendering the same page at the same size.
// Counters: ours_ms and theirs_ms per page, ratio = ours / theirs, and the
// process's peak resident memory (compare the two page counts).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>

#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/PageSource.h"

namespace {

constexpr int kWidth = 800;  // the viewer fitted to a window of this width

// Steady-clock seconds, which are monotonic, so differences are not affected by changes to the
// system clock.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// On Linux, ru_maxrss is in kilobytes, hence the division by 1024. It is the process's peak so
// far, so a later run's value includes every earlier run's peak.
double PeakRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// A single temporary directory is created on first use and kept for the whole run. The generated
// documents are cached in it by file name.
QTemporaryDir &Dir() {
  static QTemporaryDir dir;
  return dir;
}

// A PDF of the given page count written by ghostscript from PostScript.
QString MakePdf(int pages) {
  // A PDF already made for this page count is reused. The exit status of ghostscript is not
  // checked.
  const QString pdf = Dir().filePath(QStringLiteral("doc%1.pdf").arg(pages));
  if (QFile::exists(pdf)) return pdf;
  const QString ps = Dir().filePath(QStringLiteral("doc%1.ps").arg(pages));
  QFile f(ps);
  f.open(QIODevice::WriteOnly);
  f.write("%!PS\n/Helvetica findfont 14 scalefont setfont\n");
  f.write(QStringLiteral("1 1 %1 {\n").arg(pages).toLatin1());
  // Every page gets a red rectangle, a blue rectangle and 21 text lines (l = 40 to 60, drawn at y
  // = 12·l, from 480 to 720).
  f.write(
      "  /n exch def\n"
      "  0.8 0.1 0.1 setrgbcolor 50 700 200 100 rectfill\n"
      "  0 0 0.7 setrgbcolor 300 100 200 300 rectfill\n"
      "  0 setgray 40 1 60 { 60 exch 12 mul moveto (Line of text on a long document page) "
      "show } for\n"
      "  showpage\n} for\n");
  f.close();
  QProcess::execute(QStringLiteral("gs"),
                    {QStringLiteral("-q"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                     QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-o"), pdf, ps});
  return pdf;
}

// A G4 fax of the given page count, fine resolution.
QString MakeTiff(int pages) {
  const QString tif = Dir().filePath(QStringLiteral("fax%1.tif").arg(pages));
  if (QFile::exists(tif)) return tif;
  TNoltTIFFFile file;
  // Index 0 is white and index 1 black. fill(0) blanks the page and Qt::color1 draws in black.
  // Text lines go at y = 100, 140 … 2180, which is 53 lines.
  QImage page(1728, 2292, QImage::Format_Mono);
  page.setColor(0, qRgb(255, 255, 255));
  page.setColor(1, qRgb(0, 0, 0));
  page.fill(0);
  {
    QPainter p(&page);
    p.setPen(Qt::color1);
    for (int y = 100; y < 2200; y += 40)
      p.drawText(100, y, QStringLiteral("Fax line of text ") + QString::number(y));
  }
  // Every page is the same bitmap, stored with MMR compression at 204 x 196 dpi.
  for (int i = 0; i < pages; ++i) {
    auto *g = new TNoltTIFFGraphic;
    g->LoadFromBitmap(page);
    g->SetCompression(TCompression::MMR);
    g->SetXRes(204);
    g->SetYRes(196);
    g->Compress();
    g->CompressR();
    file.Add(g);
  }
  file.SaveToFile(tif);
  return tif;
}

// The "ours" side loads the document and renders eleven pages (first to first + 10). pdftoppm
// renders only one, so ours is divided by 11 per page. The pdftoppm time includes starting the
// process and opening the file.
void BM_PdfPageFromTheMiddle(benchmark::State &state) {
  const int pages = int(state.range(0));
  const QString pdf = MakePdf(pages);
  // For 30 pages, first = 15 and pages 15 to 25 are rendered. pagePointSize takes a 0-based index,
  // hence first - 1; pdftoppm's -f and -l are 1-based.
  const int first = pages / 2;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    double t0 = Now();
    QPdfDocument doc;
    doc.load(pdf);
    TPdfPageSource source(&doc);
    const QSizeF pt = doc.pagePointSize(first - 1);
    // The height keeps the page's aspect ratio: A4 at 595 x 842 pt gives 800·842/595 = 1132.
    const QSize size(kWidth, int(kWidth * pt.height() / pt.width()));
    for (int p = first; p <= first + 10; ++p) benchmark::DoNotOptimize(source.Render(p, size));
    ours += Now() - t0;
    t0 = Now();
    QProcess::execute(
        QStringLiteral("pdftoppm"),
        {QStringLiteral("-f"), QString::number(first), QStringLiteral("-l"), QString::number(first),
         QStringLiteral("-scale-to-x"), QString::number(size.width()),
         QStringLiteral("-scale-to-y"), QString::number(size.height()), QStringLiteral("-png"), pdf,
         Dir().filePath(QStringLiteral("out"))});
    theirs += Now() - t0;
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours * 1e3 / n / 11;
  state.counters["theirs_ms"] = theirs * 1e3 / n;
  state.counters["ratio"] = (ours / 11) / theirs;
  state.counters["peak_rss_mb"] = PeakRssMB();
}

void BM_FaxPageFromTheMiddle(benchmark::State &state) {
  const int pages = int(state.range(0));
  const QString tif = MakeTiff(pages);
  const int first = pages / 2;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    double t0 = Now();
    TNoltTIFFFile file;
    file.LoadFromFile(tif);
    TTiffPageSource source(&file);
    const QSize px = source.PageSize(first);
    const QSize res = source.Resolution(first);
    // The pixel height is corrected for the unequal resolutions. 1728 x 2292 at 204 x 196 dpi
    // gives 800·2292/1728·204/196 ≈ 1104. max(1, …) avoids dividing by zero when the vertical
    // resolution is 0.
    const QSize size(kWidth, int(double(kWidth) * px.height() / px.width() * res.width() /
                                 std::max(1, res.height())));
    for (int p = first; p <= first + 10; ++p) benchmark::DoNotOptimize(source.Render(p, size));
    ours += Now() - t0;
    t0 = Now();
    // ImageMagick frame indices are 0-based, so [first - 1] is the same page that was rendered
    // first above.
    QProcess::execute(QStringLiteral("convert"),
                      {tif + QStringLiteral("[%1]").arg(first - 1), QStringLiteral("-resize"),
                       QStringLiteral("%1x%2!").arg(size.width()).arg(size.height()),
                       Dir().filePath(QStringLiteral("out.png"))});
    theirs += Now() - t0;
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours * 1e3 / n / 11;
  state.counters["theirs_ms"] = theirs * 1e3 / n;
  state.counters["ratio"] = (ours / 11) / theirs;
  state.counters["peak_rss_mb"] = PeakRssMB();
}

}  // namespace

// Two page counts per format, so peak_rss_mb can be compared between a short and a long document.
BENCHMARK(BM_PdfPageFromTheMiddle)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FaxPageFromTheMiddle)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
  // The offscreen platform must be set before QGuiApplication is constructed; the GUI application
  // is needed for rendering and text drawing.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
