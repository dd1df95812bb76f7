// Writing and reading a 100-page MMR fax file (1728 x 2292 pages), ours next
// to libtiff doing the same in the same run: files in a temporary folder,
// every page coded on writing and decoded on reading. Reports ours_ms,
// libtiff_ms and ratio = ours / libtiff (below 1: we are faster), CPU time of
// the thread.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <vector>

#include "LibtiffRatio.h"
#include "imaging/tiff/TIFFImage.h"

namespace {

constexpr int kPages = 100, kWidth = 1728, kHeight = 2292;

// A form-like page: frames, rules, boxes and rings, as a printed fax cover.
QImage FormPage() {
  QImage canvas(kWidth, kHeight, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    QPainter p(&canvas);
    p.setPen(QPen(Qt::black, 3));
    p.drawRect(80, 80, kWidth - 160, kHeight - 160);
    for (int y = 300; y < kHeight - 200; y += 36) {
      p.setPen(QPen(Qt::black, (y / 36) % 3 + 1));
      p.drawLine(120, y, 120 + (y * 7919) % (kWidth - 300), y);
    }
    p.setBrush(Qt::black);
    for (int i = 0; i < 40; ++i) p.drawRect(150 + (i * 37) % 1400, 150 + (i * 53) % 120, 20, 24);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 12; ++i) p.drawEllipse(QPoint(300 + i * 110, kHeight - 300), 40, 40);
  }
  QImage mono = canvas.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
  if (qGray(mono.color(0)) > 128) {  // entry 0 black, 1 white
    mono.invertPixels();
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  }
  return mono;
}

void OursWrite(const QImage &page, const QString &path) {
  TNoltTIFFFile file;
  for (int i = 0; i < kPages; ++i) {
    auto *p = new TNoltTIFFGraphic;
    p->LoadFromBitmap(page);
    p->SetCompression(TCompression::MMR);
    p->SetXRes(196);
    p->SetYRes(196);
    file.Add(p);
  }
  file.SaveToFile(path);
}

int64_t OursRead(const QString &path) {
  TNoltTIFFFile file;
  file.LoadFromFile(path);
  int64_t sum = 0;
  for (int i = 0; i < file.Count(); ++i)
    sum += file.GetGraphic(i)->Bitmap().constScanLine(1000)[100];
  return sum;
}

// The page's rows with 1 = black, as libtiff takes them for photometric 0.
std::vector<uint8_t> CoderRows(const QImage &page) {
  const int bpl = (kWidth + 7) / 8;
  std::vector<uint8_t> rows(size_t(bpl) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int i = 0; i < bpl; ++i) rows[size_t(y) * bpl + i] = uint8_t(~page.constScanLine(y)[i]);
  return rows;
}

void LibtiffWrite(std::vector<uint8_t> &rows, const QString &path) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
  for (int i = 0; i < kPages; ++i) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    SetFaxPageFields(tif, kWidth, kHeight, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 196.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(0));
    TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

int64_t LibtiffRead(const QString &path, std::vector<uint8_t> &out) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  int64_t sum = 0;
  do {
    TIFFReadEncodedStrip(tif, 0, out.data(), tmsize_t(out.size()));
    sum += out[1000 * ((kWidth + 7) / 8) + 100];
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return sum;
}

void BM_Write100PageMmrFile(benchmark::State &state) {
  const QImage page = FormPage();
  std::vector<uint8_t> rows = CoderRows(page);
  QTemporaryDir dir;
  const QString ours = dir.filePath("ours.tif"), theirs = dir.filePath("libtiff.tif");
  double tOurs = 0, tTheirs = 0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    OursWrite(page, ours);
    const double t1 = ThreadCpuSeconds();
    LibtiffWrite(rows, theirs);
    const double t2 = ThreadCpuSeconds();
    tOurs += t1 - t0;
    tTheirs += t2 - t1;
  }
  ReportRatio(state, tOurs, tTheirs);
}

void BM_Read100PageMmrFile(benchmark::State &state) {
  const QImage page = FormPage();
  std::vector<uint8_t> rows = CoderRows(page);
  QTemporaryDir dir;
  const QString ours = dir.filePath("ours.tif"), theirs = dir.filePath("libtiff.tif");
  OursWrite(page, ours);
  LibtiffWrite(rows, theirs);
  std::vector<uint8_t> out(rows.size());
  double tOurs = 0, tTheirs = 0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(OursRead(ours));
    const double t1 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(LibtiffRead(theirs, out));
    const double t2 = ThreadCpuSeconds();
    tOurs += t1 - t0;
    tTheirs += t2 - t1;
  }
  ReportRatio(state, tOurs, tTheirs);
}

}  // namespace

BENCHMARK(BM_Write100PageMmrFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Read100PageMmrFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
