#include "imaging/conversion/TiffToPdf.h"

#include "foundation/FileErrors.h"
#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfImages.h"
#include "imaging/tiff/TIFFImage.h"

#include <QHash>

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the markers before the first scan of a JPEG stream tell.
struct TJpegFrame {
  bool Complete = false;  // tables and frame are in the stream itself
  int Width = 0;
  int Height = 0;
  int Components = 0;
  int Precision = 0;
  bool Adobe = false;
};

TJpegFrame ScanJpeg(const QByteArray &data) {
  TJpegFrame f;
  const auto *p = reinterpret_cast<const uchar *>(data.constData());
  const qsizetype n = data.size();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return f;
  bool dqt = false, dht = false, sof = false;
  qsizetype i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return f;
    const uchar marker = p[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const int len = p[i + 2] << 8 | p[i + 3];
    if (len < 2 || i + 2 + len > n) return f;
    const uchar *seg = p + i + 4;
    switch (marker) {
      case 0xDB:
        dqt = true;
        break;
      case 0xC4:
        dht = true;
        break;
      case 0xC0:
      case 0xC1:
      case 0xC2:
        if (len < 8) return f;
        sof = true;
        f.Precision = seg[0];
        f.Height = seg[1] << 8 | seg[2];
        f.Width = seg[3] << 8 | seg[4];
        f.Components = seg[5];
        break;
      case 0xEE:
        f.Adobe = len >= 7 && memcmp(seg, "Adobe", 5) == 0;
        break;
      case 0xDA:
        f.Complete = dqt && dht && sof;
        return f;
      default:
        if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
          return f;  // lossless or arithmetic coding: DCTDecode cannot take it
        break;
    }
    i += 2 + len;
  }
  return f;
}

bool IsFax(TCompression c) {
  return c == TCompression::MH || c == TCompression::MR || c == TCompression::MMR;
}

// T.4 data whose first row starts with an end-of-line code (with or without
// fill bits before it).
bool StartsWithEol(const QByteArray &data) {
  return data.size() >= 2 && uchar(data[0]) == 0 && (uchar(data[1]) & 0xF0) == 0;
}

// The decoded bitmap holds 8-bit pages as 24-bit colour; they go into the
// file with their own palette (or their greys), a third of the size.
QImage EightBitImage(const QImage &bitmap, uint8_t photometric, const QList<QRgb> &palette) {
  if (photometric <= 1) return bitmap.convertToFormat(QImage::Format_Grayscale8);
  if (photometric != 3 || palette.isEmpty() || palette.size() > 256) return bitmap;
  QHash<QRgb, uchar> index;
  for (int i = palette.size() - 1; i >= 0; --i) index.insert(palette[i] | 0xFF000000u, uchar(i));
  const QImage rgb = bitmap.convertToFormat(QImage::Format_RGB32);
  QImage out(rgb.width(), rgb.height(), QImage::Format_Indexed8);
  out.setColorTable(palette);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto *in = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
    uchar *line = out.scanLine(y);
    for (int x = 0; x < rgb.width(); ++x) {
      const auto it = index.constFind(in[x] | 0xFF000000u);
      if (it == index.constEnd()) return bitmap;  // not the palette's colours after all
      line[x] = *it;
    }
  }
  return out;
}

std::unique_ptr<TPdfImage> MakeImage(TNoltTIFFGraphic &page) {
  const TTiffPdfRoad road = TiffPdfRoad(page);
  if (road == TTiffPdfRoad::Pixels) {
    // Decoding may give the page the bitmap's format: the coded one first.
    const uint8_t bits = page.BitsPerPixel(), photometric = page.PhotometricInterpretation();
    QList<QRgb> palette;
    const TTiffColorTable &table = page.ColorTable();
    for (int i = 0; i < table.Count && i < int(table.Table.size()); ++i)
      palette << qRgb(table.Table[size_t(i)].Red, table.Table[size_t(i)].Green,
                      table.Table[size_t(i)].Blue);
    QImage bitmap = page.Bitmap();
    if (bits == 8 && bitmap.depth() == 24) bitmap = EightBitImage(bitmap, photometric, palette);
    return std::make_unique<TPdfBitmapImage>(bitmap);
  }
  // The coded data go into the PDF as they stand: only data that decode to
  // the whole page, which a copy of the page shows (a damaged page raises).
  {
    TNoltTIFFGraphic check;
    check.Assign(page);
    check.Bitmap();
  }
  const TImageProperties &p = page.ImageProperties();
  TPdfImageSource source;
  // Shares the strip's bytes: the data goes into the stream without a copy.
  source.Data = page.StripData().GetSItem(0)->Bytes();
  source.Width = p.Width;
  source.Height = p.Height;
  switch (road) {
    case TTiffPdfRoad::CCITT: {
      source.BlackIs1 = p.PhotometricInterpretation == 1;
      source.EndOfLine = p.Compression != TCompression::MMR && StartsWithEol(source.Data);
      const int k = p.Compression == TCompression::MH   ? 0
                    : p.Compression == TCompression::MR ? 1
                                                        : -1;
      return std::make_unique<TPdfCCITTFaxImage>(source, k);
    }
    case TTiffPdfRoad::ZLib:
      return std::make_unique<TPdfZLibImage>(source);
    case TTiffPdfRoad::Jpeg: {
      const TJpegFrame frame = ScanJpeg(source.Data);
      if (p.PhotometricInterpretation == 10)
        return std::make_unique<TPdfJpegImage>(source, CreateLabColorSpace(),
                                               CreateDCTDecodeParms(0));
      if (frame.Components == 1)
        return std::make_unique<TPdfJpegImage>(source, new TPdfName(QStringLiteral("DeviceGray")),
                                               nullptr);
      // RGB samples coded without the YCbCr transform: the reader must not
      // apply it (a stream without an Adobe marker would get it by default).
      TPdfObject *parms =
          p.PhotometricInterpretation == 2 && !frame.Adobe ? CreateDCTDecodeParms(0) : nullptr;
      return std::make_unique<TPdfJpegImage>(source, nullptr, parms);
    }
    default:
      break;
  }
  return nullptr;
}

}  // namespace

int TiffPageLength(int Pixels, int Dpi) {
  if (Dpi <= 0) Dpi = 72;
  const qint64 v = qint64(Pixels) * 72;
  return int((2 * v + Dpi) / (2 * qint64(Dpi)));
}

int TiffPageLength(int Pixels, double Dpi) {
  if (!(Dpi > 0)) Dpi = 72;
  return int(std::lround(double(Pixels) * 72.0 / Dpi));
}

TTiffPdfRoad TiffPdfRoad(TNoltTIFFGraphic &Page) {
  if (!Page.StripsCurrent()) {
    // A fax page made in memory is coded once by our own coder (one strip,
    // usual bit order); that is far smaller than its pixels.
    if (!IsFax(Page.Compression()) || Page.BitsPerPixel() != 1) return TTiffPdfRoad::Pixels;
    Page.Compress();
  }
  const TImageProperties &p = Page.ImageProperties();
  const TSampleLayout &l = Page.SampleLayout();
  const TStripList &strips = Page.StripData();
  // One strip holding every row, in the usual bit order, samples as they
  // are declared: anything else would reach the reader as a corrupt image.
  // Turned pages are shown the way they stand on the page, from their pixels.
  if (strips.Count() != 1 || p.FillOrder == 2 || !l.Native || l.Orientation != 1 || l.TileWidth ||
      p.Width <= 0 || p.Height <= 0)
    return TTiffPdfRoad::Pixels;
  const TStripItem *strip = strips.GetSItem(0);
  if (!strip || strip->Length() == 0) return TTiffPdfRoad::Pixels;
  if (IsFax(p.Compression)) {
    if (p.BitsPerPixel != 1 || p.PhotometricInterpretation > 1) return TTiffPdfRoad::Pixels;
    return TTiffPdfRoad::CCITT;
  }
  if (p.Compression == TCompression::ZIP) {
    if (p.HorzDiff || p.BitsPerPixel != 24 || p.PhotometricInterpretation != 2 ||
        l.BitsPerSample != 8 || l.SamplesPerPixel != 3 || l.PlanarConfiguration != 1)
      return TTiffPdfRoad::Pixels;
    return TTiffPdfRoad::ZLib;
  }
  if (p.Compression == TCompression::JPEG) {
    const TJpegFrame f = ScanJpeg(strip->Bytes());
    if (!f.Complete || f.Precision != 8 || f.Width != p.Width || f.Height != p.Height ||
        l.PlanarConfiguration != 1)
      return TTiffPdfRoad::Pixels;
    const int ph = p.PhotometricInterpretation;
    if (f.Components == 3 && (ph == 2 || ph == 6 || ph == 10)) return TTiffPdfRoad::Jpeg;
    if (f.Components == 1 && (ph == 1)) return TTiffPdfRoad::Jpeg;
    return TTiffPdfRoad::Pixels;
  }
  return TTiffPdfRoad::Pixels;
}

namespace {

// zlib's default level, in a coder about three times as fast as zlib's own
// at it; the stream is zlib's format, as FlateDecode reads it.
constexpr int kDeflateLevel = 6;

QByteArray DeflateDefault(const QByteArray &data) {
  struct TCompressor {
    libdeflate_compressor *c = libdeflate_alloc_compressor(kDeflateLevel);
    ~TCompressor() { libdeflate_free_compressor(c); }
  };
  thread_local TCompressor compressor;
  if (!compressor.c) throw EPdfError(QStringLiteral("Deflate --cannot start compression."));
  const size_t bound = libdeflate_zlib_compress_bound(compressor.c, size_t(data.size()));
  QByteArray out(qsizetype(bound), Qt::Uninitialized);
  const size_t size = libdeflate_zlib_compress(compressor.c, data.constData(), size_t(data.size()),
                                               out.data(), bound);
  if (size == 0) throw EPdfError(QStringLiteral("Deflate --compression failed."));
  out.resize(qsizetype(size));
  return out;
}

// The document's Flate pass over the page pictures, done on a few worker
// threads while the file is written in page order: the result is what the
// writer would make (Flate first in the filter chain, a null first among
// the decode parameters). On a begun stream each picture is written as soon
// as it and those before it are done and then gives up its data, so only
// the pictures in flight are held, however many pages there are.
// A few threads that live as long as one conversion, each with its own
// compressor; the queue ends when they are told to stop and it is empty.
class TDeflateWorkers {
 public:
  explicit TDeflateWorkers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) FThreads.emplace_back([this] { Run(); });
  }
  ~TDeflateWorkers() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    for (std::thread &t : FThreads) t.join();
  }
  std::future<QByteArray> Submit(QByteArray data) {
    std::packaged_task<QByteArray()> task([d = std::move(data)] { return DeflateDefault(d); });
    std::future<QByteArray> result = task.get_future();
    {
      std::lock_guard<std::mutex> lock(FLock);
      FQueue.push_back(std::move(task));
    }
    FWake.notify_one();
    return result;
  }

 private:
  void Run() {
    for (;;) {
      std::packaged_task<QByteArray()> task;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FQueue.empty()) return;
        task = std::move(FQueue.front());
        FQueue.pop_front();
      }
      task();
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::packaged_task<QByteArray()>> FQueue;
  bool FStop = false;
  std::vector<std::thread> FThreads;
};

// The document's Flate pass over the page pictures, done on the workers
// while the file is written in page order: the result is what the writer
// would make (Flate first in the filter chain, a null first among the decode
// parameters). On a begun stream each picture is written as soon as it and
// those before it are done and then gives up its data, so only the pictures
// in flight are held, however many pages there are.
class TImagePipeline {
 public:
  explicit TImagePipeline(TPdfDoc &doc)
      : FDoc(doc),
        FThreads(std::max(1u, std::min(std::thread::hardware_concurrency(), 4u))),
        FWindow(2 * FThreads) {}

  // In page order.
  void Add(TPdfImage *image, bool deflate) {
    TJob job{image, {}};
    if (deflate) {
      if (!FWorkers) FWorkers = std::make_unique<TDeflateWorkers>(FThreads);
      job.Packed = FWorkers->Submit(image->Stream());
    }
    FJobs.push_back(std::move(job));
    while (FJobs.size() > FWindow) Retire();
  }
  void Finish() {
    while (!FJobs.empty()) Retire();
  }

 private:
  struct TJob {
    TPdfImage *Image;
    std::future<QByteArray> Packed;
  };

  void Retire() {
    TJob job = std::move(FJobs.front());
    FJobs.pop_front();
    if (job.Packed.valid()) {
      TPdfDictionary *a = job.Image->Attributes();
      job.Image->Stream() = job.Packed.get();
      a->PdfArrayByName(QStringLiteral("Filter"))
          ->InsertItem(new TPdfName(QStringLiteral("FlateDecode")));
      if (TPdfArray *parms = a->PdfArrayByName(QStringLiteral("DecodeParms")))
        parms->InsertItem(new TPdfNull);
    }
    if (FDoc.Streaming()) FDoc.WriteObject(job.Image);
  }

  TPdfDoc &FDoc;
  const unsigned FThreads;
  const size_t FWindow;
  std::deque<TJob> FJobs;
  // Last, so that it goes first: its threads end, their jobs done, before
  // the jobs' results are dropped.
  std::unique_ptr<TDeflateWorkers> FWorkers;
};

}  // namespace

int TiffToPdf(TNoltTIFFFile &TiffFile, TPdfDoc &PdfDoc) {
  TImagePipeline pipeline(PdfDoc);
  for (int i = 0; i < TiffFile.Count(); ++i) {
    TNoltTIFFGraphic &page = *TiffFile.GetGraphic(i);
    PdfDoc.AddPage();
    TPdfCanvas *canvas = PdfDoc.Canvas();
    // Exact dots per inch: a page stored per centimetre or with a fraction
    // gets its own size.
    const int width = TiffPageLength(page.Width(), page.XDpi());
    const int height = TiffPageLength(page.Height(), page.YDpi());
    canvas->SetPageWidth(width);
    canvas->SetPageHeight(height);
    std::unique_ptr<TPdfImage> image = MakeImage(page);
    const QString name = QStringLiteral("PageImage_%1").arg(PdfDoc.PageCount());
    PdfDoc.AddXObject(name, image.get());
    TPdfImage *added = image.release();
    TPdfArray *filter = added->Attributes()->PdfArrayByName(QStringLiteral("Filter"));
    const bool deflate = PdfDoc.CompressionMethod == cmFlateDecode && filter &&
                         !filter->FindName(QStringLiteral("FlateDecode"));
    canvas->DrawXObject(canvas->TransX(0), canvas->TransY(height), canvas->TransW(width),
                        canvas->TransH(height), name);
    pipeline.Add(added, deflate);
  }
  pipeline.Finish();
  return TiffFile.Count();
}

int TiffToPdfFile(TNoltTIFFFile &TiffFile, const QString &FileName, bool PDFA) {
  TPdfDoc doc;
  doc.PDFA = PDFA;
  doc.NewDoc();
  doc.Info()->SetCreator(QStringLiteral("Pagemorph.exe"));
  doc.CompressionMethod = cmFlateDecode;
  // The pages go to the temporary file as they are made; the file takes its
  // name only once it is complete, and an error leaves no file behind.
  int pages = 0;
  const QString failure = SaveWholeFileWith(FileName, [&](QIODevice &file) {
    doc.BeginStream(file);
    pages = TiffToPdf(TiffFile, doc);
    doc.SaveToStream(file);
    return true;
  });
  if (!failure.isEmpty()) throw EPdfError(failure);
  return pages;
}
