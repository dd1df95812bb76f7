// The PDF writer: saving many small pages (should scale linearly), and MMR
// (G4) fax pages copied into a PDF, timed and sized next to libtiff's
// tiff2pdf on the same file.
#include <benchmark/benchmark.h>

#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfImages.h"
#include "imaging/tests/PdfFaxFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

QByteArray SaveToBytes(TPdfDoc &doc) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  doc.SaveToStream(buffer);
  return data;
}

void BM_SaveSmallPages(benchmark::State &state) {
  const int pages = int(state.range(0));
  qint64 bytes = 0;
  for (auto _ : state) {
    TPdfDoc doc;
    doc.NewDoc();
    doc.CompressionMethod = cmFlateDecode;
    for (int i = 0; i < pages; ++i) {
      doc.AddPage();
      TPdfCanvas *c = doc.Canvas();
      c->SetFont(QStringLiteral("Helvetica"), 11);
      c->TextOut(72, 770, QStringLiteral("Sendebericht Seite %1").arg(i + 1));
      c->Rectangle(72, 700, 451, 40);
      c->Stroke();
    }
    const QByteArray pdf = SaveToBytes(doc);
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  state.SetComplexityN(pages);
  state.counters["bytes_per_page"] = double(bytes) / pages;
  state.counters["pages_per_s"] =
      benchmark::Counter(double(pages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveSmallPages)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// A text-like fax page: rows of "words" on white.
bool FaxPixel(int x, int y) {
  // Lines of 7 x 5 "letters" in 3-pixel dots, words of random letters.
  const int line = y / 40, inLine = y % 40 - 8, col = (x - 100) / 18;
  if (inLine < 0 || inLine >= 21 || x < 100 || col > 84) return false;
  auto hash = [](unsigned v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    return v ^ (v >> 16);
  };
  const unsigned letter = hash(unsigned(line * 131 + col));
  if (letter % 6 == 0) return false;  // a blank between words
  const int gx = ((x - 100) % 18) / 3, gy = inLine / 3;
  return gx < 5 && (hash(letter + unsigned(gy * 5 + gx)) & 3) == 0;
}

struct MmrFile {
  QTemporaryDir dir;
  QString tiff;
  std::vector<pdffax::FaxPage> pages;
  double tiff2pdfSeconds = 0;
  qint64 tiff2pdfBytes = 0;
  QString error;
};

// 100 G4 pages of 1728 x 2292 pixels (fine fax), made with tiffcp; tiff2pdf
// converts the file once for the reference time and size.
MmrFile &Mmr100() {
  static MmrFile file = [] {
    MmrFile f;
    if (QStandardPaths::findExecutable(QStringLiteral("tiffcp")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("tiff2pdf")).isEmpty()) {
      f.error = QStringLiteral("tiffcp and tiff2pdf (libtiff-tools) are needed");
      return f;
    }
    const QString raw = QDir(f.dir.path()).filePath(QStringLiteral("raw.tif"));
    const QString g4 = QDir(f.dir.path()).filePath(QStringLiteral("page.tif"));
    f.tiff = QDir(f.dir.path()).filePath(QStringLiteral("mmr100.tif"));
    QFile out(raw);
    out.open(QIODevice::WriteOnly);
    out.write(pdffax::BilevelTiff(1728, 2292, FaxPixel));
    out.close();
    QProcess::execute(QStringLiteral("tiffcp"),
                      {QStringLiteral("-c"), QStringLiteral("g4"), QStringLiteral("-r"),
                       QStringLiteral("2292"), raw, g4});
    QStringList args;
    for (int i = 0; i < 100; ++i) args << g4;
    args << f.tiff;
    QProcess::execute(QStringLiteral("tiffcp"), args);
    QFile in(f.tiff);
    in.open(QIODevice::ReadOnly);
    f.pages = pdffax::FaxPages(in.readAll());
    if (f.pages.size() != 100) {
      f.error = QStringLiteral("could not make the 100-page G4 file");
      return f;
    }
    const QString pdf = QDir(f.dir.path()).filePath(QStringLiteral("tiff2pdf.pdf"));
    QElapsedTimer timer;
    timer.start();
    const int runs = 5;
    for (int i = 0; i < runs; ++i)
      QProcess::execute(QStringLiteral("tiff2pdf"), {QStringLiteral("-o"), pdf, f.tiff});
    f.tiff2pdfSeconds = timer.nsecsElapsed() / 1e9 / runs;
    f.tiff2pdfBytes = QFileInfo(pdf).size();
    return f;
  }();
  return file;
}

// Each page as the TIFF-to-PDF conversion makes it: a page of the image's
// physical size, the G4 data copied under CCITTFaxDecode (deflated once more
// because the document uses Flate), drawn over the whole page.
void BM_MmrPagesToPdf(benchmark::State &state) {
  MmrFile &file = Mmr100();
  if (!file.error.isEmpty()) {
    state.SkipWithError(file.error.toStdString().c_str());
    return;
  }
  qint64 bytes = 0;
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state) {
    TPdfDoc doc;
    doc.NewDoc();
    doc.Info()->SetCreator(QStringLiteral("Pagemorph.exe"));
    doc.CompressionMethod = cmFlateDecode;
    for (const pdffax::FaxPage &page : file.pages) {
      doc.AddPage();
      TPdfCanvas *c = doc.Canvas();
      c->SetPageWidth(qRound(page.Width * 72.0 / 196));
      c->SetPageHeight(qRound(page.Height * 72.0 / 196));
      TPdfImageSource source{page.Data, page.Width, page.Height};
      const QString name = QStringLiteral("PageImage_%1").arg(doc.PageCount());
      doc.AddXObject(name, new TPdfCCITTFaxImage(source, -1));
      c->DrawXObject(0, 0, float(c->PageWidth()), float(c->PageHeight()), name);
    }
    const QByteArray pdf = SaveToBytes(doc);
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  const double seconds = timer.nsecsElapsed() / 1e9 / double(state.iterations());
  state.counters["time_vs_tiff2pdf"] = seconds / file.tiff2pdfSeconds;
  state.counters["bytes"] = double(bytes);
  state.counters["size_vs_tiff2pdf"] = double(bytes) / double(file.tiff2pdfBytes);
  state.counters["tiff2pdf_ms"] = file.tiff2pdfSeconds * 1000;
}
BENCHMARK(BM_MmrPagesToPdf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
