// Writing and reading a 100-page MMR fax file (1728 x 2292 pages), ours next
// to libtiff doing the same in the same run: files in a temporary folder,
// every page coded on writing and decoded on reading; both sides read the same
// file (the one libtiff wrote). Reports ours_ms, libtiff_ms and ratio = ours /
// libtiff (below 1: we are faster), CPU time of the thread.
//
// Decoding all pages of a file of 12 colour deflate pages (strips of 16 rows,
// predictor 2), ours next to libtiff decoding every strip in this process.
//
// Decoding all pages of files of 4 pages in the layouts decoded sample by
// sample (layout 0 16-bit RGB, 1 CMYK, 2 16-bit grey, 3 8-bit RGBA, 4
// 16-bit RGBA), ours next to libtiff decoding every strip in this process.
//
// Decoding all pages of a 500-page G4 file, ours in this process next to
// libtiff's `tiffinfo -D` (CPU time of its process), with the peak memory of
// both: ours_peak_mb is what reading and decoding the file adds to the
// process at its peak, peak_pages the part of it beyond the file's coded
// strips counted in decoded pages; tiffinfo_peak_mb is the whole tiffinfo
// process.
//
// Reading and decoding every page of files of 1,000, 16,000 and 64,000
// small G4 pages (as sending or converting such a file does), ours next to
// libtiff reading every directory and strip in this process: the time per
// page stays the same whatever the number of pages (ours_us_per_page). The
// same files converted into a PDF document, next to libtiff's tiff2pdf (up
// to 16,000 pages).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "LibtiffRatio.h"
#include "imaging/conversion/TiffToPdf.h"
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
    benchmark::DoNotOptimize(OursRead(theirs));
    const double t1 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(LibtiffRead(theirs, out));
    const double t2 = ThreadCpuSeconds();
    tOurs += t1 - t0;
    tTheirs += t2 - t1;
  }
  ReportRatio(state, tOurs, tTheirs);
}

constexpr int kDecodeAllPages = 500;

// A G4 file of `pages` pages of `rows` as libtiff writes it.
void LibtiffWriteMany(std::vector<uint8_t> &rows, const QString &path, int pages,
                      uint32_t width = kWidth, uint32_t height = kHeight) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
  for (int i = 0; i < pages; ++i) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    SetFaxPageFields(tif, width, height, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(pages));
    TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

// Every page of the file decoded, one after the other.
int64_t OursDecodeAll(const QString &path) {
  TNoltTIFFFile file;
  file.LoadFromFile(path);
  int64_t sum = 0;
  for (int i = 0; i < file.Count(); ++i)
    sum += file.GetGraphic(i)->Bitmap().constScanLine(1000)[100];
  return sum;
}

// A value in kB of /proc/self/status.
long StatusKb(const char *key) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) kb = std::strtol(line + n, nullptr, 10);
  std::fclose(f);
  return kb;
}

// Peak memory that decoding all pages adds, in kB, measured in a child
// process whose high-water mark starts at its present size.
long OursPeakKb(const QString &path) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long grown = -1;
    const int clear = open("/proc/self/clear_refs", O_WRONLY);
    if (clear >= 0 && write(clear, "5", 1) == 1) {
      const long before = StatusKb("VmRSS:");
      benchmark::DoNotOptimize(OursDecodeAll(path));
      grown = StatusKb("VmHWM:") - before;
    }
    if (write(fds[1], &grown, sizeof grown) != sizeof grown) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long grown = -1;
  if (pid < 0 || read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return grown;
}

constexpr int kDeflatePages = 12;

// A colour page of photo-like gradients, noise and shapes, as a scan.
QImage ColourScan() {
  QImage img(kWidth, kHeight, QImage::Format_RGB888);
  uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    uchar *row = img.scanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int n = int((noise >> 16) & 7);
      row[3 * x] = uchar((x * 255 / kWidth + n) & 0xFF);
      row[3 * x + 1] = uchar((y * 255 / kHeight + n) & 0xFF);
      row[3 * x + 2] = uchar(((x + y) / 13 + n) & 0xFF);
    }
  }
  QPainter p(&img);
  p.setBrush(Qt::white);
  for (int i = 0; i < 30; ++i) p.drawRect(100 + (i * 97) % 1400, 100 + (i * 151) % 2000, 120, 60);
  return img;
}

// The pages as RGB deflate strips of 16 rows with horizontal differencing,
// as tiffcp -c zip:2 writes them.
void LibtiffWriteDeflate(const QImage &page, const QString &path, int pages) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
  for (int i = 0; i < pages; ++i) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
    for (int y = 0; y < kHeight; ++y)
      TIFFWriteScanline(tif, const_cast<uchar *>(page.constScanLine(y)), uint32_t(y), 0);
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

// Every strip of every page decoded whole by libtiff.
int64_t LibtiffDecodeAll(const QString &path) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  std::vector<uint8_t> out(size_t(TIFFStripSize(tif)));
  int64_t sum = 0;
  do {
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      TIFFReadEncodedStrip(tif, s, out.data(), tmsize_t(out.size()));
      sum += out[100];
    }
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return sum;
}

// Reading and decoding every page of the file, ours next to libtiff decoding
// every strip in this process.
void DecodeAllNextToLibtiff(benchmark::State &state, const QString &path) {
  double tOurs = 0, tTheirs = 0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(OursDecodeAll(path));
    const double t1 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(LibtiffDecodeAll(path));
    const double t2 = ThreadCpuSeconds();
    tOurs += t1 - t0;
    tTheirs += t2 - t1;
  }
  ReportRatio(state, tOurs, tTheirs);
}

// A file of colour deflate pages.
void BM_DecodeAllDeflateFile(benchmark::State &state) {
  const QImage page = ColourScan();
  QTemporaryDir dir;
  const QString path = dir.filePath("deflate.tif");
  LibtiffWriteDeflate(page, path, kDeflatePages);
  DecodeAllNextToLibtiff(state, path);
}

// Pages in the layouts that are decoded sample by sample (16-bit samples,
// CMYK, extra samples): the colour scan as 16-bit RGB, CMYK and 16-bit grey
// without alpha, and as 8-bit and 16-bit RGBA (alpha rising across the
// page), in deflate strips of 16 rows with horizontal differencing.
enum TSampleLayoutKind { kRgb16, kCmyk8, kGrey16, kRgba8, kRgba16 };

void LibtiffWriteSampleLayout(const QImage &page, const QString &path, int pages,
                              TSampleLayoutKind kind) {
  const int bps = kind == kRgb16 || kind == kGrey16 || kind == kRgba16 ? 16 : 8;
  const int spp = kind == kGrey16 ? 1 : kind == kRgb16 ? 3 : 4;
  const bool alpha = kind == kRgba8 || kind == kRgba16;
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
  std::vector<uint8_t> row(size_t(kWidth) * spp * bps / 8);
  for (int i = 0; i < pages; ++i) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 kind == kCmyk8    ? PHOTOMETRIC_SEPARATED
                 : kind == kGrey16 ? PHOTOMETRIC_MINISBLACK
                                   : PHOTOMETRIC_RGB);
    if (alpha) {
      const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
    for (int y = 0; y < kHeight; ++y) {
      const uchar *rgb = page.constScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        const int c[4] = {rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], x * 255 / kWidth};
        for (int k = 0; k < spp; ++k) {
          const int v = kind == kCmyk8 ? (k < 3 ? 255 - c[k] : c[3] / 4) : c[k];
          const size_t at = (size_t(x) * spp + k) * bps / 8;
          if (bps == 16) {
            const uint16_t v16 = uint16_t(v * 257 ^ (x & 0x3F));
            std::memcpy(&row[at], &v16, 2);
          } else {
            row[at] = uint8_t(v);
          }
        }
      }
      TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

// A file of four pages in one of those layouts.
void BM_DecodeAllSampleLayoutFile(benchmark::State &state) {
  QTemporaryDir dir;
  const QString path = dir.filePath("layout.tif");
  LibtiffWriteSampleLayout(ColourScan(), path, 4, TSampleLayoutKind(state.range(0)));
  DecodeAllNextToLibtiff(state, path);
}

// A tool of libtiff run on files: CPU seconds and peak memory (kB) of its
// process. Spawned without copying this process's page tables (fork would
// make our own pages copy-on-write and charge the faults to our side).
bool RunLibtiffTool(std::vector<QByteArray> args, double &cpu, long &peakKb) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (QByteArray &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid = -1;
  if (pid < 0) return false;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
        double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  peakKb = ru.ru_maxrss;
  return true;
}

// `tiffinfo -D` on the file.
bool TiffinfoDecodeAll(const QString &path, double &cpu, long &peakKb) {
  return RunLibtiffTool({"tiffinfo", "-D", path.toLocal8Bit()}, cpu, peakKb);
}

void BM_DecodeAll500PageG4File(benchmark::State &state) {
  const QImage page = FormPage();
  std::vector<uint8_t> rows = CoderRows(page);
  QTemporaryDir dir;
  const QString path = dir.filePath("g4.tif");
  LibtiffWriteMany(rows, path, kDecodeAllPages);
  const double fileKb = double(QFile(path).size()) / 1024;
  const double pageKb = double(page.sizeInBytes()) / 1024;
  const long oursPeak = OursPeakKb(path);
  double tOurs = 0, tTheirs = 0;
  long theirsPeak = 0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(OursDecodeAll(path));
    tOurs += ThreadCpuSeconds() - t0;
    double cpu = 0;
    long peak = 0;
    if (!TiffinfoDecodeAll(path, cpu, peak)) {
      state.SkipWithError("tiffinfo -D failed (libtiff-tools missing?)");
      return;
    }
    tTheirs += cpu;
    theirsPeak = std::max(theirsPeak, peak);
  }
  ReportRatio(state, tOurs, tTheirs);
  state.counters["file_mb"] = fileKb / 1024;
  state.counters["ours_peak_mb"] = double(oursPeak) / 1024;
  state.counters["peak_pages"] = (double(oursPeak) - fileKb) / pageKb;
  state.counters["tiffinfo_peak_mb"] = double(theirsPeak) / 1024;
}

// A file of `pages` pages of 64 x 32 pixels in one G4 strip each.
void LibtiffWriteSmallPages(const QString &path, int pages) {
  std::vector<uint8_t> rows(64 / 8 * 32);
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = k * 37 % 7 == 0 ? 0xF0 : 0;
  LibtiffWriteMany(rows, path, pages, 64, 32);
}

// Every page decoded; the number of pages read.
int64_t OursDecodeEveryPage(const QString &path) {
  TNoltTIFFFile file;
  file.LoadFromFile(path);
  for (int i = 0; i < file.Count(); ++i) benchmark::DoNotOptimize(file.GetGraphic(i)->Bitmap());
  return file.Count();
}

int64_t LibtiffDecodeEveryPage(const QString &path) {
  TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  std::vector<uint8_t> out;
  int64_t pages = 0;
  do {
    out.resize(size_t(TIFFStripSize(tif)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
      TIFFReadEncodedStrip(tif, s, out.data(), tmsize_t(out.size()));
    ++pages;
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

void BM_DecodeEveryPageOfManySmallPages(benchmark::State &state) {
  const int pages = int(state.range(0));
  QTemporaryDir dir;
  const QString path = dir.filePath("pages.tif");
  LibtiffWriteSmallPages(path, pages);
  double tOurs = 0, tTheirs = 0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    const int64_t ours = OursDecodeEveryPage(path);
    const double t1 = ThreadCpuSeconds();
    const int64_t theirs = LibtiffDecodeEveryPage(path);
    const double t2 = ThreadCpuSeconds();
    if (ours != pages || theirs != pages) {
      state.SkipWithError("not every page read");
      return;
    }
    tOurs += t1 - t0;
    tTheirs += t2 - t1;
  }
  ReportRatio(state, tOurs, tTheirs);
  state.counters["file_mb"] = double(QFile(path).size()) / (1 << 20);
  state.counters["ours_us_per_page"] = tOurs * 1e6 / double(state.iterations()) / pages;
}

// The same files converted into a PDF document, ours next to libtiff's
// tiff2pdf (CPU time of its process).
void BM_ConvertManySmallPagesToPdf(benchmark::State &state) {
  const int pages = int(state.range(0));
  QTemporaryDir dir;
  const QString path = dir.filePath("pages.tif"), pdf = dir.filePath("pages.pdf");
  LibtiffWriteSmallPages(path, pages);
  double tOurs = 0, tTheirs = 0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    TNoltTIFFFile file;
    file.LoadFromFile(path);
    if (TiffToPdfFile(file, pdf, false) != pages) {
      state.SkipWithError("not every page converted");
      return;
    }
    tOurs += ThreadCpuSeconds() - t0;
    // tiff2pdf's own time grows with the square of the pages (some 270 s
    // for 64,000): it runs up to 16,000.
    if (pages > 16000) continue;
    double cpu = 0;
    long peak = 0;
    if (!RunLibtiffTool({"tiff2pdf", "-o", pdf.toLocal8Bit(), path.toLocal8Bit()}, cpu, peak)) {
      state.SkipWithError("tiff2pdf failed (libtiff-tools missing?)");
      return;
    }
    tTheirs += cpu;
  }
  if (tTheirs > 0)
    ReportRatio(state, tOurs, tTheirs);
  else
    state.counters["ours_ms"] = tOurs * 1e3 / double(state.iterations());
  state.counters["ours_us_per_page"] = tOurs * 1e6 / double(state.iterations()) / pages;
}

}  // namespace

BENCHMARK(BM_DecodeEveryPageOfManySmallPages)
    ->Arg(1000)
    ->Arg(16000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_ConvertManySmallPagesToPdf)
    ->Arg(1000)
    ->Arg(16000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_Write100PageMmrFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Read100PageMmrFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeAll500PageG4File)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeAllDeflateFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeAllSampleLayoutFile)
    ->ArgName("layout")
    ->DenseRange(kRgb16, kRgba16)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK_MAIN();
