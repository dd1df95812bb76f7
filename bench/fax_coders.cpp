// MH and MMR coding of a 1728 x 2292 text page, ours next to libtiff's in
// the same run. Each benchmark times both per iteration (CPU time of the
// thread) and reports ours_ms, libtiff_ms and ratio = ours / libtiff (below 1:
// we are faster).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <QBuffer>
#include <QImage>

#include <cstring>
#include <memory>

#include "LibtiffRatio.h"
#include "imaging/tiff/FaxCoders.h"

namespace {

// The same size feeds our coders, the libtiff fields and CoderRows, so changing it changes both
// sides alike; 1728 is a multiple of 8, so every row fills whole bytes.
constexpr int kWidth = 1728, kHeight = 2292;

// A page of dot-matrix "text": lines of words made of 26 random 5x7 glyphs
// drawn 4 pixels per dot, with margins and a frame, as a printed letter.
QImage TextPage() {
  QImage page(kWidth, kHeight, QImage::Format_Mono);
  // Index 0 is black and index 1 white, so fill(1u) gives a white page and setPixel(..., 0) draws
  // black; CoderRows relies on this bit meaning.
  page.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  page.fill(1u);
  // A fixed seed, so every run and both coders see the same page; next() returns 15 bits from the
  // upper half of the state.
  unsigned s = 12345;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return (s >> 16) & 0x7FFF;
  };
  uint8_t glyphs[26][7];
  for (auto &g : glyphs)
    for (auto &row : g) row = uint8_t(next() & 0x1F);
  // A 3 x 3 block on a 4-pixel grid leaves one white pixel between neighbouring dots, which gives
  // the coders many short runs.
  auto dot = [&page](int x, int y) {
    for (int dy = 0; dy < 3; ++dy)
      for (int dx = 0; dx < 3; ++dx) page.setPixel(x + dx, y + dy, 0);
  };
  // Glyphs are 7 dots x 4 = 28 pixels high, so y + 28 stays above the 150-pixel bottom margin;
  // lines start at 150, 190, ... 2110, which makes 50 lines.
  for (int y = 150; y + 28 < kHeight - 150; y += 40) {
    int x = 110;
    while (x < kWidth - 140) {
      // A word has 2 to 10 letters, since next() % 9 is 0 to 8; each letter advances 24 pixels (5
      // dots x 4 plus a gap).
      const int letters = 2 + int(next() % 9);
      for (int l = 0; l < letters && x < kWidth - 140; ++l, x += 24) {
        const uint8_t *g = glyphs[next() % 26];
        for (int r = 0; r < 7; ++r)
          for (int c = 0; c < 5; ++c)
            if (g[r] & (0x10 >> c)) dot(x + 4 * c, y + 4 * r);
      }
      x += 24;
    }
  }
  // Only the top and bottom lines of the frame are drawn, at y = 100 and y = 2192.
  for (int x = 100; x < kWidth - 100; ++x)
    page.setPixel(x, 100, 0), page.setPixel(x, kHeight - 100, 0);
  return page;
}

const QImage &Page() {
  // Built on the first call only, so the random page is not redrawn in the timed loops.
  static const QImage page = TextPage();
  return page;
}

// The page as a coder row buffer (1 = black), for libtiff.
const std::vector<uint8_t> &CoderRows() {
  static const std::vector<uint8_t> rows = [] {
    // Only the first bpl bytes of each QImage line are copied, which drops its row padding;
    // inverting them turns white 1 into 0 and black 0 into 1.
    const int bpl = (kWidth + 7) / 8;
    std::vector<uint8_t> r(size_t(bpl) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int i = 0; i < bpl; ++i) r[size_t(y) * bpl + i] = uint8_t(~Page().constScanLine(y)[i]);
    return r;
  }();
  return rows;
}

// ---- libtiff on memory

struct MemFile {
  std::vector<uint8_t> data;
  toff_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n) {
  auto *m = static_cast<MemFile *>(h);
  // Clamping at zero keeps a read from past the end, after a seek, a read of 0 bytes.
  const tmsize_t left = tmsize_t(m->data.size()) - tmsize_t(m->pos);
  const tmsize_t k = std::max<tmsize_t>(0, std::min(n, left));
  std::memcpy(buf, m->data.data() + m->pos, size_t(k));
  m->pos += toff_t(k);
  return k;
}
tmsize_t MemWrite(thandle_t h, void *buf, tmsize_t n) {
  auto *m = static_cast<MemFile *>(h);
  // A write past the end grows the vector first, zero-filling any gap a seek left.
  if (m->pos + toff_t(n) > m->data.size()) m->data.resize(m->pos + toff_t(n));
  std::memcpy(m->data.data() + m->pos, buf, size_t(n));
  m->pos += toff_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto *m = static_cast<MemFile *>(h);
  // SEEK_END adds the offset to the current size.
  m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->data.size() + off;
  return m->pos;
}
int MemClose(thandle_t) {
  return 0;
}
toff_t MemSize(thandle_t h) {
  return static_cast<MemFile *>(h)->data.size();
}
// Returning 0 reports no mapping, so libtiff reads through MemRead.
int MemMap(thandle_t, void **, toff_t *) {
  return 0;
}
void MemUnmap(thandle_t, void *, toff_t) {}

// The MemFile must outlive the handle; MemClose does nothing, so the bytes stay in m after
// TIFFClose.
TIFF *Open(MemFile &m, const char *mode) {
  return TIFFClientOpen("mem", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

void LibtiffEncode(MemFile &m, uint16_t compression) {
  // Clearing and rewinding makes each encode start from an empty file rather than overwrite the
  // last one.
  m.data.clear();
  m.pos = 0;
  TIFF *tif = Open(m, "w");
  SetFaxPageFields(tif, kWidth, kHeight, compression);
  // Group 3 options 0 means one-dimensional coding, the same as our MH encoder.
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
  const std::vector<uint8_t> &rows = CoderRows();
  // The whole page goes in as one strip of 216 x 2292 = 495,072 bytes.
  TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t *>(rows.data()), tmsize_t(rows.size()));
  TIFFClose(tif);
}

void LibtiffDecode(MemFile &m, std::vector<uint8_t> &out) {
  // Rewinds the file LibtiffEncode left behind; decoding reads that file as written.
  m.pos = 0;
  TIFF *tif = Open(m, "r");
  out.resize(CoderRows().size());
  TIFFReadEncodedStrip(tif, 0, out.data(), tmsize_t(out.size()));
  TIFFClose(tif);
}

// ---- ours

QByteArray OursEncode(TCompression c) {
  // TScanlineProvider needs a non-const image, so it gets its own QImage rather than the shared
  // static one.
  QImage page = Page();
  TScanlineProvider provider(&page);
  std::unique_ptr<TEncoder> enc;
  // Any compression but MH takes the T6 encoder.
  if (c == TCompression::MH)
    enc = std::make_unique<TOneDimensionalEncoder>(kWidth, kHeight, 1);
  else
    enc = std::make_unique<TT6DimensionalEncoder>(kWidth, kHeight, 1);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  enc->Encode(provider, buf);
  return out;
}

void OursDecode(TCompression c, const QByteArray &strip, QImage &page) {
  TScanlineProvider provider(&page);
  std::unique_ptr<TDecoder> dec;
  if (c == TCompression::MH)
    dec = std::make_unique<TOneDimensionalDecoder>(kWidth, 1, 0, nullptr, 1);
  else
    dec = std::make_unique<TT6Decoder>(kWidth, 1, 0, nullptr, 1);
  // The decoder writes kHeight rows into the caller's page.
  dec->Decode(reinterpret_cast<const uint8_t *>(strip.constData()), strip.size(), kHeight, provider,
              0);
}

void BM_Encode(benchmark::State &state, TCompression c, uint16_t compression) {
  // Building the page and the row buffer before the loop keeps their one-time cost out of the
  // timings.
  Page();
  CoderRows();
  MemFile m;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    // Both sides run in the same iteration and are timed by this thread's CPU time; ReportRatio
    // gets the two sums.
    auto t0 = ThreadCpuSeconds();
    QByteArray strip = OursEncode(c);
    auto t1 = ThreadCpuSeconds();
    LibtiffEncode(m, compression);
    auto t2 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(strip);
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  ReportRatio(state, ours, theirs);
}

void BM_Decode(benchmark::State &state, TCompression c, uint16_t compression) {
  // Each side decodes its own coder's output, made once before the loop, so only decoding is
  // timed.
  const QByteArray strip = OursEncode(c);
  MemFile m;
  LibtiffEncode(m, compression);
  // The target page is allocated once and overwritten by every decode.
  QImage page(kWidth, kHeight, QImage::Format_Mono);
  page.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  std::vector<uint8_t> out;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = ThreadCpuSeconds();
    OursDecode(c, strip, page);
    auto t1 = ThreadCpuSeconds();
    LibtiffDecode(m, out);
    auto t2 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(page);
    benchmark::DoNotOptimize(out);
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  ReportRatio(state, ours, theirs);
}

}  // namespace

// Each case pairs our compression with libtiff's: MH with CCITT Group 3, MMR with CCITT Group 4.
BENCHMARK_CAPTURE(BM_Encode, MH, TCompression::MH, uint16_t(COMPRESSION_CCITTFAX3))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, MMR, TCompression::MMR, uint16_t(COMPRESSION_CCITTFAX4))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, MH, TCompression::MH, uint16_t(COMPRESSION_CCITTFAX3))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, MMR, TCompression::MMR, uint16_t(COMPRESSION_CCITTFAX4))
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
