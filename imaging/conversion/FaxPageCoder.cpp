#include "imaging/conversion/FaxPageCoder.h"

#include <QImage>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/conversion/DocConvert.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/tiff/TIFFImage.h"

namespace {

// A4 in tenths of a millimetre.
constexpr int kPageWidthTenthMM = 2100;
constexpr int kPageHeightTenthMM = 2970;
constexpr int kFaxLineWidth = 1728;
// Pages handed in that wait for a worker, at the most.
constexpr size_t kMostWaitingPages = 2;

// The surface a worker draws page after page on.
struct TCanvas {
  QImage Image;
  // All white: the last page's halftoning left it so.
  bool White = false;
};

using TPagePtr = std::unique_ptr<TNoltTIFFGraphic>;
using TPageTask = std::packaged_task<TPagePtr(TCanvas &)>;

struct TPageFormat {
  int XRes, YRes;
  bool Mono, G4, FitWidth, Code;
};

// One page on `canvas`, the drawing surface its worker keeps for all its
// pages.
TPagePtr DrawPage(TCanvas &canvas, const HENHMETAFILE &emf, const TPageFormat &f, QThread *owner) {
  const int width = MulDivRound(kPageWidthTenthMM, f.XRes, 254);
  const int height = MulDivRound(kPageHeightTenthMM, f.YRes, 254);
  // The player paints on a 32-bit surface. A page narrower than the fax
  // line is played straight into the middle of a line-wide canvas: the same
  // white margins as centring it afterwards, without copying every page
  // once more.
  const bool centreWhilePlaying = f.FitWidth && width < kFaxLineWidth;
  const int left = centreWhilePlaying ? (kFaxLineWidth - width) / 2 : 0;
  const QSize size(centreWhilePlaying ? kFaxLineWidth : width, height);
  if (canvas.Image.size() != size) {
    canvas.Image = QImage(size, QImage::Format_RGB32);
    canvas.White = false;
  }
  if (!canvas.White) canvas.Image.fill(Qt::white);
  canvas.White = false;
  {
    QPainter painter(&canvas.Image);
    painter.setClipRect(QRect(left, 0, width, height));
    EnhMetaFileToDC(&painter, emf, QRect(left, 0, width, height), false);
  }
  QImage bitmap;
  if (f.Mono) {
    bitmap = MonochromeAndWhiten(canvas.Image);
    canvas.White = true;
  } else {
    bitmap = canvas.Image.convertToFormat(QImage::Format_BGR888);
  }
  if (f.FitWidth && !centreWhilePlaying)
    CenterBitmap(bitmap, kFaxLineWidth, uint16_t(bitmap.height()), false);
  auto page = std::make_unique<TNoltTIFFGraphic>();
  page->LoadFromBitmap(bitmap);
  if (IsMonochromeBitmap(bitmap))
    page->SetCompression(f.G4 ? TCompression::MMR : TCompression::MH);
  else
    page->SetCompression(TCompression::ZIP);
  page->SetXRes(uint16_t(f.XRes));
  page->SetYRes(uint16_t(f.YRes));
  if (f.Code) page->CompressR();
  // The page lives on in the thread that collects the pages.
  page->moveToThread(owner);
  return page;
}

}  // namespace

struct TFaxPageCoder::TImpl {
  TPageFormat Format;
  QThread *Owner = QThread::currentThread();
  // Each worker holds a page-sized canvas of its own.
  unsigned MaxThreads = 1;

  std::mutex Lock;
  std::condition_variable Wake;
  // Told when a worker takes a page from the queue.
  std::condition_variable Taken;
  std::deque<TPageTask> Queue;
  // Workers waiting for a page.
  unsigned Idle = 0;
  bool Stop = false;
  std::vector<std::thread> Threads;
  // The pages in the order they were handed in.
  std::deque<std::future<TPagePtr>> Pages;

  void Run() {
    TCanvas canvas;
    for (;;) {
      TPageTask task;
      {
        std::unique_lock<std::mutex> lock(Lock);
        ++Idle;
        Wake.wait(lock, [this] { return Stop || !Queue.empty(); });
        --Idle;
        if (Stop || Queue.empty()) return;
        task = std::move(Queue.front());
        Queue.pop_front();
      }
      Taken.notify_all();
      task(canvas);
    }
  }

  void RunQueued() {
    for (;;) {
      TPageTask task;
      {
        std::lock_guard<std::mutex> lock(Lock);
        if (Queue.empty()) return;
        task = std::move(Queue.front());
        Queue.pop_front();
      }
      task(OwnCanvas);
    }
  }
  // The canvas of pages drawn on the caller's thread.
  TCanvas OwnCanvas;
};

TFaxPageCoder::TFaxPageCoder(int XRes, int YRes, bool Mono, bool G4, bool FitWidth, bool Code,
                             int Workers)
    : d(std::make_unique<TImpl>()) {
  d->Format = TPageFormat{XRes, YRes, Mono, G4, FitWidth, Code};
  d->MaxThreads = std::max(1u, std::min(std::thread::hardware_concurrency(), unsigned(Workers)));
}

TFaxPageCoder::~TFaxPageCoder() {
  {
    std::lock_guard<std::mutex> lock(d->Lock);
    d->Stop = true;
    d->Queue.clear();
  }
  d->Wake.notify_all();
  for (std::thread &t : d->Threads) t.join();
}

void TFaxPageCoder::Add(HENHMETAFILE Page) {
  TImpl &m = *d;
  // The task lives on in the page's future until Finish: it lets go of the
  // metafile as soon as the page is drawn.
  TPageTask task([page = std::move(Page), format = m.Format,
                  owner = m.Owner](TCanvas &canvas) mutable {
    const HENHMETAFILE drawn = std::move(page);
    return DrawPage(canvas, drawn, format, owner);
  });
  m.Pages.push_back(task.get_future());
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(m.Lock);
    m.Queue.push_back(std::move(task));
    // Another worker only while those there are all busy: pages arriving
    // one by one from a printout keep one or two of them going.
    more = m.Queue.size() > m.Idle && m.Threads.size() < m.MaxThreads;
  }
  if (more) {
    try {
      m.Threads.emplace_back([&m] { m.Run(); });
    } catch (const std::system_error &) {
      // Without any worker the page is drawn here and now.
      if (m.Threads.empty()) m.RunQueued();
    }
  }
  m.Wake.notify_one();
  // A printout faster than the workers waits for them here: the pages not
  // yet drawn are held whole, so they must not pile up with its length.
  std::unique_lock<std::mutex> lock(m.Lock);
  m.Taken.wait(lock, [&m] { return m.Queue.size() <= kMostWaitingPages; });
}

int TFaxPageCoder::Count() const {
  return int(d->Pages.size());
}

void TFaxPageCoder::Finish(TNoltTIFFFile &TiffFile) {
  std::vector<TPagePtr> done;
  std::exception_ptr failure;
  while (!d->Pages.empty()) {
    std::future<TPagePtr> next = std::move(d->Pages.front());
    d->Pages.pop_front();
    try {
      TPagePtr page = next.get();
      if (!failure) done.push_back(std::move(page));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // The pages before a failed one join the file all the same.
  for (TPagePtr &page : done) TiffFile.Add(page.release());
  if (failure) std::rethrow_exception(failure);
}
