// The PDF writer: saving many small pages (should scale linearly), and MMR
// (G4) fax pages copied into a PDF next to libtiff's tiff2pdf converting the
// same 100-page file in the same loop, both reading the TIFF file and writing
// a PDF file. Two pages: dot-matrix "text" drawn here, and a real text page
// (an EMF letter rendered as the fax path does). CPU time of both sides;
// counters ours_ms, tiff2pdf_ms, ratio = ours / tiff2pdf (below 1: we are
// faster), the same without our Flate pass over the G4 data
// (ratio_no_flate) and the share of our time that pass takes (flate_share),
// and the sizes next to tiff2pdf's (size_ratio).
#include <benchmark/benchmark.h>

#include "ProcessTiming.h"
#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfImages.h"
#include "imaging/tests/PdfFaxFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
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

void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_pdf_writer";
  static char *argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
}

// A real letter as a fax page: the EMF text page rendered at 196 dpi,
// reduced to 1 bit and centred on the fax width of 1728 pixels.
QImage TextFaxPage() {
  EnsureApp();
  QFile file(QStringLiteral(MEROWIN_SOURCE_DIR "/imaging/tests/data/textpage.emf"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const HENHMETAFILE emf = emf::TEnhMetaFile::FromBytes(file.readAll());
  if (!emf) return {};
  QImage page(1620, 2292, QImage::Format_RGB32);
  page.fill(Qt::white);
  {
    QPainter painter(&page);
    EnhMetaFileToDC(&painter, emf, QRect(0, 0, 1620, 2292), false);
  }
  page = page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
  if (qGray(page.color(0)) > 128) page.invertPixels();
  page.setColorTable(CreateMonoPalette());
  CenterBitmap(page, 1728, 2292, false);
  return page;
}

enum TPageKind { kDots, kText };

struct MmrFile {
  QTemporaryDir dir;
  QString tiff;
  QString error;
};

// 100 G4 pages of 1728 x 2292 pixels (fine fax), made with tiffcp.
MmrFile &Mmr100(TPageKind kind) {
  static MmrFile files[2];
  MmrFile &f = files[kind];
  if (!f.tiff.isEmpty() || !f.error.isEmpty()) return f;
  if (QStandardPaths::findExecutable(QStringLiteral("tiffcp")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("tiff2pdf")).isEmpty()) {
    f.error = QStringLiteral("tiffcp and tiff2pdf (libtiff-tools) are needed");
    return f;
  }
  QByteArray raw;
  if (kind == kDots) {
    raw = pdffax::BilevelTiff(1728, 2292, FaxPixel);
  } else {
    const QImage page = TextFaxPage();
    if (page.size() != QSize(1728, 2292)) {
      f.error = QStringLiteral("could not render the text page (textpage.emf)");
      return f;
    }
    raw = pdffax::BilevelTiff(1728, 2292, [&page](int x, int y) {
      return ((page.constScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1) == 0;
    });
  }
  const QString rawPath = QDir(f.dir.path()).filePath(QStringLiteral("raw.tif"));
  const QString g4 = QDir(f.dir.path()).filePath(QStringLiteral("page.tif"));
  const QString tiff = QDir(f.dir.path()).filePath(QStringLiteral("mmr100.tif"));
  QFile out(rawPath);
  if (!out.open(QIODevice::WriteOnly) || out.write(raw) != raw.size()) {
    f.error = QStringLiteral("could not write the raw page");
    return f;
  }
  out.close();
  QProcess::execute(QStringLiteral("tiffcp"),
                    {QStringLiteral("-c"), QStringLiteral("g4"), QStringLiteral("-r"),
                     QStringLiteral("2292"), rawPath, g4});
  QStringList args;
  for (int i = 0; i < 100; ++i) args << g4;
  args << tiff;
  QProcess::execute(QStringLiteral("tiffcp"), args);
  QFile in(tiff);
  if (!in.open(QIODevice::ReadOnly) || pdffax::FaxPages(in.readAll()).size() != 100) {
    f.error = QStringLiteral("could not make the 100-page G4 file");
    return f;
  }
  f.tiff = tiff;
  return f;
}

// Our conversion from file to file: each page as the TIFF-to-PDF conversion
// makes it, a page of the image's physical size with the G4 data copied under
// CCITTFaxDecode (deflated once more when the document uses Flate), drawn over
// the whole page. Returns the PDF's size, or 0.
qint64 OursToPdf(const QString &tiff, const QString &pdfPath, TPdfCompressionMethod method) {
  QFile in(tiff);
  if (!in.open(QIODevice::ReadOnly)) return 0;
  const std::vector<pdffax::FaxPage> pages = pdffax::FaxPages(in.readAll());
  TPdfDoc doc;
  doc.NewDoc();
  doc.Info()->SetCreator(QStringLiteral("Pagemorph.exe"));
  doc.CompressionMethod = method;
  for (const pdffax::FaxPage &page : pages) {
    doc.AddPage();
    TPdfCanvas *c = doc.Canvas();
    c->SetPageWidth(qRound(page.Width * 72.0 / 196));
    c->SetPageHeight(qRound(page.Height * 72.0 / 196));
    TPdfImageSource source{page.Data, page.Width, page.Height};
    const QString name = QStringLiteral("PageImage_%1").arg(doc.PageCount());
    doc.AddXObject(name, new TPdfCCITTFaxImage(source, -1));
    c->DrawXObject(0, 0, float(c->PageWidth()), float(c->PageHeight()), name);
  }
  QFile out(pdfPath);
  if (!out.open(QIODevice::WriteOnly)) return 0;
  doc.SaveToStream(out);
  out.close();
  return out.error() == QFileDevice::NoError ? QFileInfo(pdfPath).size() : 0;
}

qint64 Tiff2PdfToPdf(const QString &tiff, const QString &pdfPath) {
  if (QProcess::execute(QStringLiteral("tiff2pdf"), {QStringLiteral("-o"), pdfPath, tiff}) != 0)
    return 0;
  return QFileInfo(pdfPath).size();
}

void BM_MmrPagesToPdf(benchmark::State &state, TPageKind kind) {
  MmrFile &file = Mmr100(kind);
  if (!file.error.isEmpty()) {
    state.SkipWithError(file.error.toStdString().c_str());
    return;
  }
  const QString oursPdf = QDir(file.dir.path()).filePath(QStringLiteral("ours.pdf"));
  const QString plainPdf = QDir(file.dir.path()).filePath(QStringLiteral("ours-plain.pdf"));
  const QString theirPdf = QDir(file.dir.path()).filePath(QStringLiteral("tiff2pdf.pdf"));
  qint64 bytes = 0, plainBytes = 0, theirBytes = 0;
  double ours = 0, plain = 0, theirs = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds();
    bytes = OursToPdf(file.tiff, oursPdf, cmFlateDecode);
    const double c1 = ProcessCpuSeconds();
    plainBytes = OursToPdf(file.tiff, plainPdf, cmNone);
    const double c2 = ProcessCpuSeconds();
    const double k0 = ChildrenCpuSeconds();
    theirBytes = Tiff2PdfToPdf(file.tiff, theirPdf);
    const double k1 = ChildrenCpuSeconds();
    if (bytes == 0 || plainBytes == 0 || theirBytes == 0) {
      state.SkipWithError(theirBytes == 0 ? "tiff2pdf failed" : "our PDF could not be written");
      break;
    }
    ours += c1 - c0;
    plain += c2 - c1;
    theirs += k1 - k0;
  }
  if (state.error_occurred()) return;
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours * 1e3 / n;
  state.counters["ours_no_flate_ms"] = plain * 1e3 / n;
  state.counters["tiff2pdf_ms"] = theirs * 1e3 / n;
  state.counters["ratio"] = ours / theirs;
  state.counters["ratio_no_flate"] = plain / theirs;
  state.counters["flate_share"] = (ours - plain) / ours;
  state.counters["bytes"] = double(bytes);
  state.counters["size_ratio"] = double(bytes) / double(theirBytes);
  state.counters["size_ratio_no_flate"] = double(plainBytes) / double(theirBytes);
}
BENCHMARK_CAPTURE(BM_MmrPagesToPdf, dots, kDots)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_MmrPagesToPdf, text, kText)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
