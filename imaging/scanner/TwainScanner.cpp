/*
 * Drives scanning through SANE for the rest of the program. StartTwainScanner or InitTwainScanner
 * create the global TwainScanner and list devices on a worker thread, and SelectScanner picks one
 * by its SANE name. ScanNative then opens the device, applies remembered or fax-resolution
 * options, may show the options dialog, reads frames off the GUI thread while a status window
 * runs, and passes the image to the caller's handler. SANE calls are serialised by RunInTurn, and
 * SANE is started and listed once per program run. Failures are reported with the condition texts
 * of kConditions, reached by mapping SANE statuses to condition codes. DoneTwainScanner frees a
 * scanner in the middle of a scan only when that scan returns, and EndSane joins listing threads
 * before SANE's exit.
 */
#include "imaging/scanner/TwainScanner.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/Status.h"
#include "imaging/scanner/SaneApi.h"
#include "imaging/scanner/SaneFrames.h"
#include "imaging/scanner/ScannerDialogs.h"

using namespace Qt::StringLiterals;

// The one scanner the free functions work on. TScannerListing::Start replaces it, and
// DoneTwainScanner clears it.
TTwainScanner *TwainScanner = nullptr;

namespace {

const TLangText kScanTitle = {u"Scannen"_s, u"Scan"_s, u"Escanear"_s};
const TLangText kScanning = {u"Die Seite wird gescannt …"_s, u"Scanning the page …"_s,
                             u"Escaneando la página …"_s};

// GApi remembers the API SANE was started with, so EndSane can call its exit. GSaneStarted keeps
// init to one call until EndSane clears it.
const TSaneApi *GApi = nullptr;
std::atomic<bool> GSaneStarted{false};

// How often the status window follows a running transfer.
constexpr int kProgressMs = 100;

struct TCondition {
  int Code;
  const char16_t *Text;
};
// The condition texts, word for word: users and support know them by these
// words, in English whatever the interface language.
constexpr TCondition kConditions[] = {
    {0, u"Operation worked."},
    {1, u"General failure. Unload Source immediately."},
    {2, u"Not enough memory to complete operation."},
    {3, u"Source Manager unable to find the specified Source."},
    {4, u"Source is connected to maximum supported number of applications."},
    {5,
     u"Source or Source Manager reported an error to the\ruser and handled the error; no "
     u"application action required."},
    {6,
     u"Capability not supported by Source or operation (get,\rset) is not supported on "
     u"capability, or capability had\rdependencies on other capabilities and cannot be\roperated "
     u"upon at this time"},
    {9, u"Unrecognized operation triplet."},
    {10, u"Data parameter out of supported range."},
    {11, u"Illegal operation for current Source Manager\rSource state."},
    {12, u"Unknown destination in DSM_Entry."},
    {13, u"Capability not supported by Source."},
    {14, u"Operation not supported on capability."},
    {15,
     u"Capability has dependencies on other capabilities and \rcannot be operated upon at "
     u"this time."},
    {16, u"File System operation is denied (file is protected)."},
    {17, u"Operation failed because file already exists."},
    {18, u"File not found."},
    {19, u"Operation failed because directory is not empty."},
    {20, u"Transfer failed because of a feeder error"},
    {21, u"Transfer failed because of a feeder error"},
};

// Both throw ETwainError with the step name and the condition text of the mapped status.
// SourceError serves a device being opened or scanned, ManagerError the start and listing.
[[noreturn]] void SourceError(const QString &step, SANE_Status status) {
  throw ETwainError(
      u"DS Error at %1:\r%2"_s.arg(step, TwainConditionText(SaneStatusCondition(status))));
}

[[noreturn]] void ManagerError(const QString &step, SANE_Status status) {
  throw ETwainError(
      u"DSM Error at %1:\r%2"_s.arg(step, TwainConditionText(SaneStatusCondition(status))));
}

// Runs work on a thread of its own while this thread's event loop goes on
// (windows repaint, the cancel button works); tick runs every kProgressMs
// meanwhile. An exception of work is raised here.
void RunOffGuiThread(const std::function<void()> &work, const std::function<void()> &tick = {}) {
  // An exception may not leave the worker thread, so work's exception is kept here. It is rethrown
  // on the calling thread only after the worker has been waited for.
  std::exception_ptr error;
  auto guarded = [&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
  };
  // Without a Qt application there is no event loop to keep running, so work simply runs on this
  // thread.
  if (!QCoreApplication::instance()) {
    guarded();
  } else {
    std::unique_ptr<QThread> thread(QThread::create(guarded));
    QEventLoop loop;
    // Queued, because finished is emitted on the worker thread and quit must reach the loop here.
    // If the thread ends before exec starts, the posted quit is delivered once exec runs, so the
    // loop still ends.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QTimer timer;
    if (tick) {
      QObject::connect(&timer, &QTimer::timeout, &loop, tick);
      timer.start(kProgressMs);
    }
    thread->start();
    loop.exec();
    // finished is emitted just before the thread's run ends; waiting ensures the QThread is not
    // destroyed while still running.
    thread->wait();
  }
  if (error) std::rethrow_exception(error);
}

// What a transfer brought.
struct TTransfer {
  SANE_Status Status = SANE_STATUS_GOOD;
  QString Step;
  QString Why;  // a frame we could not take
  QImage Image;
};

// SANE is no thread-safe library: its start and the device listings run
// one after the other, each in its turn, on whatever thread they run.
std::mutex GTurnLock;
std::condition_variable GTurnChanged;
quint64 GTurnsGiven = 0, GTurnServed = 0;

// A ticket lock. Each caller takes the next number and waits until GTurnServed reaches it, so work
// runs one at a time in arrival order: callers holding 0, 1 and 2 run in that order. TNext's
// destructor advances the turn even when work throws; otherwise every later caller would wait
// forever.
void RunInTurn(const std::function<void()> &work) {
  std::unique_lock<std::mutex> lock(GTurnLock);
  const quint64 mine = GTurnsGiven++;
  GTurnChanged.wait(lock, [mine] { return GTurnServed == mine; });
  // Unlocked while work runs, so other callers can still take their numbers.
  lock.unlock();
  struct TNext {
    ~TNext() {
      std::lock_guard<std::mutex> guard(GTurnLock);
      ++GTurnServed;
      GTurnChanged.notify_all();
    }
  } next;
  work();
}

struct TSaneDevice {
  QString Name, Title;
};

// What the program run's one listing found. SANE's backends take
// descriptors (libusb's among them) that only the end of the process gives
// back, anew each time SANE is started and its devices are sought: SANE is
// started and asked for its devices once per program run, and every later
// listing answers from here.
struct TSaneListing {
  bool Done = false;
  SANE_Status Status = SANE_STATUS_GOOD;
  QString Step;
  QList<TSaneDevice> Found;
};
TSaneListing GListing;  // read and written only in turn (RunInTurn)

// Starts SANE and lists its devices, the first time in the program run;
// later calls give what that listing found.
SANE_Status StartAndList(const TSaneApi &api, QList<TSaneDevice> &found, QString &step) {
  // Status and Step of the first listing are repeated as well. A failed first start therefore
  // keeps failing until EndSane clears GListing.
  if (GListing.Done) {
    found = GListing.Found;
    step = GListing.Step;
    return GListing.Status;
  }
  // Set before any call, so a failure below is still remembered as the run's one listing.
  GListing.Done = true;
  if (!GSaneStarted) {
    SANE_Int version = 0;
    const SANE_Status status = api.init(&version, nullptr);
    if (status != SANE_STATUS_GOOD) {
      step = GListing.Step = u"TWOpenDSM"_s;
      return GListing.Status = status;
    }
    GApi = &api;
    GSaneStarted = true;
  }
  const SANE_Device **list = nullptr;
  // SANE_FALSE asks for network devices as well as local ones.
  const SANE_Status status = api.get_devices(&list, SANE_FALSE);
  if (status != SANE_STATUS_GOOD || !list) {
    step = GListing.Step = u"TWGetFirst"_s;
    return GListing.Status = status;
  }
  // Stops at the null entry that ends SANE's list, or after 1000 entries. Devices without a name
  // are skipped.
  for (int i = 0; list[i] && i < 1000; ++i) {
    const SANE_Device *d = list[i];
    if (!d->name) continue;
    TSaneDevice device;
    device.Name = QString::fromUtf8(d->name);
    const QString product = (QString::fromUtf8(d->vendor ? d->vendor : "") + u' ' +
                             QString::fromUtf8(d->model ? d->model : ""))
                                .simplified();
    // Two devices of one model differ by their SANE name.
    device.Title = product.isEmpty() ? device.Name : u"%1 (%2)"_s.arg(product, device.Name);
    found.append(device);
  }
  GListing.Found = found;
  return GListing.Status = SANE_STATUS_GOOD;
}

// The listings of StartTwainScanner on the GUI thread's side.
std::atomic<int> GListings{0};  // listings running
// Numbers each listing. The scanner stores the number it waits for, so Done can drop the result of
// an older listing.
quint64 GListingSerial = 0;

// The threads of the listings; joined when done, and at the latest when
// the application goes, which no listing may outlive.
struct TListingThreads {
  std::mutex Lock;
  bool AppGone = false;
  std::list<std::thread> Threads;
};
TListingThreads &ListingThreads() {
  static TListingThreads threads;
  return threads;
}

// AppGone is set under the lock, so a thread finishing afterwards drops its result instead of
// queueing it to a departing application. The threads are moved out before joining because each
// one takes this lock as it ends; holding it while joining would block them.
void JoinListingThreads() {
  TListingThreads &t = ListingThreads();
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(t.Lock);
    t.AppGone = true;
    threads.swap(t.Threads);
  }
  for (std::thread &thread : threads)
    if (thread.joinable()) thread.join();
}

}  // namespace

// Unknown codes are shown as four upper-case hex digits: 7 gives "Unknown Condition 0007", 255
// gives "Unknown Condition 00FF".
QString TwainConditionText(int condition) {
  for (const TCondition &c : kConditions)
    if (c.Code == condition) return QString::fromUtf16(c.Text);
  return u"Unknown Condition %1"_s.arg(
      QString::number(condition, 16).toUpper().rightJustified(4, u'0'));
}

// Any status without its own case, cancellation and I/O errors among them, maps to condition 1.
int SaneStatusCondition(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_GOOD:
      return 0;
    case SANE_STATUS_NO_MEM:
      return 2;
    case SANE_STATUS_DEVICE_BUSY:
      return 4;
    case SANE_STATUS_JAMMED:
      return 20;
    case SANE_STATUS_NO_DOCS:
      return 21;
    default:
      return 1;
  }
}

TTwainScanner::TTwainScanner(const TSaneApi &api, QWidget *parentWindow)
    : FApi(api), FParent(parentWindow) {}

TTwainScanner::~TTwainScanner() {
  CloseSource();
}

// Cancel comes before close so anything running on the handle ends first. Clearing FHandleName
// lets the next scan open whichever device is then selected.
void TTwainScanner::CloseSource() {
  if (!FHandle) return;
  FApi.cancel(FHandle);
  FApi.close(FHandle);
  FHandle = nullptr;
  FHandleName.clear();
}

// Blocks the caller in a local event loop until the listing has had its turn. A failure throws
// ManagerError before FScanners is cleared, so the old list stays.
void TTwainScanner::ListScanners() {
  QList<TSaneDevice> found;
  SANE_Status status = SANE_STATUS_GOOD;
  QString step;
  const TSaneApi &api = FApi;
  // Network backends may search for a while: off the GUI thread.
  RunOffGuiThread([&] { RunInTurn([&] { status = StartAndList(api, found, step); }); });
  if (status != SANE_STATUS_GOOD) ManagerError(step, status);
  FScanners.clear();
  for (const TSaneDevice &d : found) FScanners.append({d.Name, d.Title});
}

QString TTwainScanner::GetScanner(int index) const {
  return index >= 0 && index < Count() ? FScanners[index].Title : QString();
}

// -1 when the selected name is not among the listed devices, as before any selection.
int TTwainScanner::SelectedScanner() const {
  for (int i = 0; i < Count(); ++i)
    if (FScanners[i].Name == FdsId) return i;
  return -1;
}

// Returns 2 for an index past the list, and 0 after selecting a valid index. A negative index
// first preselects the first device. Then -1 returns 0 at once, even with no devices. Any other
// negative index returns 1 with no devices; otherwise it opens the chooser, e.g. -2 with three
// devices shows them with the first marked.
int TTwainScanner::SelectScanner(int index) {
  if (index >= Count()) return 2;
  if (index >= 0) {
    FdsId = FScanners[index].Name;
    return 0;
  }
  // SANE has no default source: the first device stands for it.
  if (Count() > 0) FdsId = FScanners[0].Name;
  if (index == -1) return 0;
  if (Count() == 0) return 1;
  QStringList titles;
  for (const TDevice &d : FScanners) titles.append(d.Title);
  int chosen = -1;
  if (ChooseScanner) {
    chosen = ChooseScanner(titles, SelectedScanner());
  } else {
    TfrmScannerSelect dialog(FParent, titles, SelectedScanner());
    if (dialog.exec() == QDialog::Accepted) chosen = dialog.SelectedIndex();
  }
  // Any value outside the list, including a cancelled dialog's -1, counts as no choice and leaves
  // the preselected first device.
  if (chosen < 0 || chosen >= Count()) return 1;
  FdsId = FScanners[chosen].Name;
  return 0;
}

// -1 when no handler is set.
int TTwainScanner::HandleNativeImage(const QImage &image) {
  return FNativeImageHandler ? FNativeImageHandler(image, FNativeUserData) : -1;
}

// exchange lets only the first call per scan cancel the device; DoScanNative resets FAborted when
// a scan begins.
void TTwainScanner::Abort() {
  if (!FScanning || FAborted.exchange(true)) return;
  // SANE allows cancelling from another thread while sane_read runs; the
  // read then ends with SANE_STATUS_CANCELLED.
  if (FHandle) FApi.cancel(FHandle);
}

// A call while a scan runs returns kScanCancelled at once. When DoneTwainScanner asked for the
// scanner to be freed during the scan, its exception is swallowed and the object deletes itself,
// so the caller must not use it afterwards.
int TTwainScanner::ScanNative(bool showUI, THandleNativeImageFunc imageHandler, void *data) {
  if (FScanning) return kScanCancelled;
  int result = kScanCancelled;
  try {
    result = DoScanNative(showUI, std::move(imageHandler), data);
  } catch (...) {
    if (!FFreeAfterScan) throw;
  }
  if (FFreeAfterScan) {
    // DoneTwainScanner came during the scan: it is finished now.
    delete this;
    return kScanCancelled;
  }
  return result;
}

int TTwainScanner::DoScanNative(bool showUI, THandleNativeImageFunc imageHandler, void *data) {
  FLastCondition = 0;
  // No device chosen is reported with condition 3's text.
  if (FdsId.isEmpty()) throw ETwainError(u"DS Error at TWOpenDS:\r%1"_s.arg(TwainConditionText(3)));

  // Whatever happens below: the scan is ended (a feeder's further pages are
  // not fetched), the device closed unless the scan ran its course, the
  // parent enabled again and the handler forgotten.
  struct TScanGuard {
    TTwainScanner &S;
    bool KeepOpen = false;
    ~TScanGuard() {
      if (S.FHandle) {
        if (KeepOpen)
          S.FApi.cancel(S.FHandle);
        else
          S.CloseSource();
      }
      if (S.FParent) S.FParent->setEnabled(true);
      S.FNativeImageHandler = nullptr;
      S.FNativeUserData = nullptr;
      S.FScanning = false;
    }
  } guard{*this};
  FScanning = true;
  FAborted = false;

  // A handle on another device is closed first; the same device stays open from one scan to the
  // next.
  if (FHandle && FHandleName != FdsId) CloseSource();
  SANE_Status status = SANE_STATUS_GOOD;
  if (!FHandle) {
    SANE_Handle opened = nullptr;
    const QByteArray name = FdsId.toUtf8();
    // open runs off the GUI thread, so windows keep repainting while it waits.
    RunOffGuiThread([&] { status = FApi.open(name.constData(), &opened); });
    if (status != SANE_STATUS_GOOD) SourceError(u"TWOpenDS"_s, status);
    FHandle = opened;
    FHandleName = FdsId;
  }
  // DoneTwainScanner may have come from an event during open. KeepOpen is still false, so the
  // guard then closes the device.
  if (FFreeAfterScan) return FScanResult = kScanCancelled;
  SANE_Handle handle = FHandle;

  QString step;
  // Options accepted for this device in an earlier scan are set again. A device not scanned from
  // before gets the fax page's resolution.
  const auto last = FLastOptions.constFind(FdsId);
  status = last != FLastOptions.constEnd() ? ApplyScanOptions(FApi, handle, *last, &step)
                                           : SetFaxResolution(FApi, handle, &step);
  if (status != SANE_STATUS_GOOD) SourceError(step, status);
  if (showUI) {
    TScanOptionSet options = ReadScanOptions(FApi, handle);
    bool ok = false;
    if (EditOptions) {
      ok = EditOptions(options);
    } else {
      TfrmScanOptions dialog(FParent, options);
      ok = dialog.exec() == QDialog::Accepted;
      if (ok) options = dialog.Options();
    }
    // Cancelling the dialog keeps the device open for the next scan; the guard only cancels it.
    if (!ok || FFreeAfterScan) {
      guard.KeepOpen = true;
      return FScanResult = kScanCancelled;
    }
    status = ApplyScanOptions(FApi, handle, options, &step);
    if (status != SANE_STATUS_GOOD) SourceError(step, status);
    // Remembered per SANE name, and only after they were applied without error.
    FLastOptions.insert(FdsId, options);
  }
  // Read back after setting, since the backend may have adjusted the value; it is later stamped
  // into the image.
  const TScanRange resolution = ReadScanOptions(FApi, handle).Resolution;

  FNativeImageHandler = std::move(imageHandler);
  FNativeUserData = data;
  FScanResult = kScanDone;
  if (FParent) FParent->setEnabled(false);

  // The transfer: read on a worker thread, the status window meanwhile.
  std::atomic<qint64> &done = FDone, &total = FTotal;
  done = 0;
  total = -1;
  IStatus *window = CreateStatusEx(
      LangStr(kScanTitle), LangStr(kScanning), 0, 100, true, [this](QObject *) { Abort(); },
      CurrentLanguage);
  TTransfer transfer;
  const TSaneApi &api = FApi;
  std::atomic<bool> &aborted = FAborted;
  auto readFrames = [&] {
    TSaneImageBuilder builder;
    std::vector<SANE_Byte> buffer(64 * 1024);
    // At most four frames, for backends that send one frame per colour. The loop ends at the frame
    // marked last_frame.
    for (int frame = 0; frame < 4; ++frame) {
      if (aborted) {
        transfer.Status = SANE_STATUS_CANCELLED;
        return;
      }
      SANE_Status st = api.start(handle);
      if (st != SANE_STATUS_GOOD) {
        transfer.Status = st;
        transfer.Step = u"Start Scan"_s;
        return;
      }
      SANE_Parameters p{};
      st = api.get_parameters(handle, &p);
      if (st != SANE_STATUS_GOOD) {
        transfer.Status = st;
        transfer.Step = u"Get Parameters"_s;
        return;
      }
      if (!builder.BeginFrame(p, &transfer.Why)) {
        transfer.Status = SANE_STATUS_INVAL;
        transfer.Step = u"Get Parameters"_s;
        return;
      }
      // Progress restarts for each frame, so the bar shows the current frame rather than the whole
      // page.
      done = 0;
      total = builder.ExpectedBytes();
      for (;;) {
        SANE_Int length = 0;
        st = api.read(handle, buffer.data(), SANE_Int(buffer.size()), &length);
        if (st == SANE_STATUS_EOF) break;
        if (st != SANE_STATUS_GOOD) {
          transfer.Status = st;
          transfer.Step = u"Image Transfer"_s;
          return;
        }
        // Checked after each good read; a read ended by cancel returns its own status and leaves
        // through the branch above.
        if (aborted) {
          transfer.Status = SANE_STATUS_CANCELLED;
          return;
        }
        // A length outside the buffer is taken as no data, so AddBytes never reads past the
        // buffer.
        if (length < 0 || length > SANE_Int(buffer.size())) length = 0;
        if (!builder.AddBytes(buffer.data(), length, &transfer.Why)) {
          transfer.Status = SANE_STATUS_NO_MEM;
          transfer.Step = u"Image Transfer"_s;
          return;
        }
        done += length;
      }
      builder.EndFrame();
      if (p.last_frame) break;
    }
    transfer.Image = builder.Image();
    if (transfer.Image.isNull()) {
      transfer.Status = SANE_STATUS_IO_ERROR;
      transfer.Step = u"Image Transfer"_s;
    }
  };
  try {
    RunOffGuiThread(
        [&] {
          // Within the checked sizes a machine may still lack the memory.
          try {
            readFrames();
          } catch (const std::bad_alloc &) {
            // The partial transfer is dropped to give back its memory before the status is set.
            transfer = {};
            transfer.Status = SANE_STATUS_NO_MEM;
            transfer.Step = u"Image Transfer"_s;
          }
        },
        [&] {
          const qint64 all = total;
          if (all > 0 && !StatusPosition(window, int(done * 100 / all)))
            Abort();
          else if (window && window->Aborted())
            Abort();
        });
  } catch (...) {
    // The window is closed before the exception leaves, so it never outlives a failed scan.
    StatusClose(window);
    throw;
  }
  StatusClose(window);

  // A cancelled scan is no failure: FLastCondition stays 0 and the device stays open.
  if (FAborted || transfer.Status == SANE_STATUS_CANCELLED) {
    guard.KeepOpen = true;
    return FScanResult = kScanCancelled;
  }
  if (transfer.Status != SANE_STATUS_GOOD) {
    FLastCondition = SaneStatusCondition(transfer.Status);
    LogMessage(2, u"Scan failed at %1: %2 %3"_s.arg(
                      transfer.Step, TwainConditionText(FLastCondition), transfer.Why));
    // A device that cannot even start (an empty feeder, a jam before the
    // first line) is reported as the device's error.
    if (transfer.Step == u"Start Scan"_s) SourceError(transfer.Step, transfer.Status);
    return FScanResult = kScanFailed;
  }
  if (resolution.Present && resolution.Value > 0) {
    // Dots per inch to dots per metre: 196 / 0.0254 is about 7716.5, rounded to 7717.
    const int dpm = int(std::lround(resolution.Value / 0.0254));
    transfer.Image.setDotsPerMeterX(dpm);
    transfer.Image.setDotsPerMeterY(dpm);
  }
  // The scan ran its course here, so the device stays open even if the handler throws.
  guard.KeepOpen = true;
  if (FFreeAfterScan) return FScanResult = kScanCancelled;
  try {
    FScanResult = HandleNativeImage(transfer.Image);
  } catch (const std::exception &e) {
    LogMessage(2, u"Scanned page not taken: %1"_s.arg(QString::fromUtf8(e.what())));
    FLastCondition = 1;
    FScanResult = kScanFailed;
  }
  return FScanResult;
}

// Carries a listing between threads. Start runs StartAndList in turn on a worker thread, and Done
// applies the result on the GUI thread.
class TScannerListing {
 public:
  // On the GUI thread: a listing has ended.
  static void Done(quint64 serial, SANE_Status status, const QString &step,
                   const QList<TSaneDevice> &found, const std::function<void(int)> &ready) {
    --GListings;
    TTwainScanner *scanner = TwainScanner;
    // Only the listing the current scanner waits for is applied. A result for a scanner replaced
    // meanwhile is dropped, and ready is not called.
    const bool wanted = scanner && scanner->FListing == serial;
    int result = 0;
    if (wanted) {
      scanner->FListing = 0;
      scanner->FScanners.clear();
      if (status == SANE_STATUS_GOOD) {
        for (const TSaneDevice &d : found) scanner->FScanners.append({d.Name, d.Title});
      } else {
        LogMessage(2, u"Scanner set-up failed: %1"_s.arg(u"DSM Error at %1:\r%2"_s.arg(
                          step, TwainConditionText(SaneStatusCondition(status)))));
        result = 2;
      }
    }
    if (wanted && ready) ready(result);
  }

  static int Start(QWidget *parentWindow, std::function<void(int)> ready) {
    const TSaneApi *api = LoadSaneApi();
    // 1 when LoadSaneApi gives null; the existing scanner is then left as it was.
    if (!api) return 1;
    delete TwainScanner;
    TwainScanner = new TTwainScanner(*api, parentWindow);
    const quint64 serial = ++GListingSerial;
    TwainScanner->FListing = serial;
    ++GListings;
    // Without an application the listing runs here, and ready is called before Start returns.
    if (!QCoreApplication::instance()) {
      QList<TSaneDevice> found;
      QString step;
      SANE_Status status = SANE_STATUS_GOOD;
      RunInTurn([&] { status = StartAndList(*api, found, step); });
      Done(serial, status, step, found, ready);
      return 0;
    }
    // EndSane is registered once, at the first threaded listing, so SANE exits and listing threads
    // are joined as the application ends.
    static const bool joinAtEnd = [] {
      qAddPostRoutine(EndSane);
      return true;
    }();
    (void)joinAtEnd;
    TListingThreads &threads = ListingThreads();
    std::lock_guard<std::mutex> guard(threads.Lock);
    // Lets threads queue their results again after an earlier EndSane in this process.
    threads.AppGone = false;
    QCoreApplication *app = QCoreApplication::instance();
    // The thread takes this same lock once it is done. The lock held here keeps it from running
    // that step before it has been added to Threads, so the GUI side always finds it.
    threads.Threads.emplace_back([api, serial, app, ready = std::move(ready)] {
      QList<TSaneDevice> found;
      QString step;
      SANE_Status status = SANE_STATUS_GOOD;
      RunInTurn([&] {
        try {
          status = StartAndList(*api, found, step);
        } catch (...) {
          status = SANE_STATUS_INVAL;
          step = u"TWGetFirst"_s;
        }
      });
      TListingThreads &t = ListingThreads();
      std::lock_guard<std::mutex> lock(t.Lock);
      // Checked under the lock JoinListingThreads takes: either the result is queued before
      // AppGone is set, or it is dropped here.
      if (t.AppGone) {
        --GListings;
        return;
      }
      const std::thread::id self = std::this_thread::get_id();
      QMetaObject::invokeMethod(
          app,
          [serial, status, step, found, ready, self] {
            // The thread has nothing left to do but end.
            TListingThreads &t = ListingThreads();
            std::thread done;
            {
              std::lock_guard<std::mutex> lock(t.Lock);
              for (auto it = t.Threads.begin(); it != t.Threads.end(); ++it)
                if (it->get_id() == self) {
                  done = std::move(*it);
                  t.Threads.erase(it);
                  break;
                }
            }
            // After queuing, the worker only releases its lock and returns, so this join waits at
            // most for that.
            if (done.joinable()) done.join();
            Done(serial, status, step, found, ready);
          },
          Qt::QueuedConnection);
    });
    return 0;
  }
};

int StartTwainScanner(QWidget *parentWindow, const QString &productName,
                      std::function<void(int result)> ready) {
  // SANE knows no application identity; the name stays for the caller.
  Q_UNUSED(productName);
  return TScannerListing::Start(parentWindow, std::move(ready));
}

// True while any listing has neither reached Done nor been dropped at shutdown.
bool TwainScannerListing() {
  return GListings > 0;
}

// Returns Start's nonzero result unchanged, otherwise ready's result. Without an application ready
// has already run when Start returns, so no loop is needed. A result never set counts as 2.
int InitTwainScanner(QWidget *parentWindow, const QString &productName) {
  int result = -1;
  std::unique_ptr<QEventLoop> loop;
  if (QCoreApplication::instance()) loop = std::make_unique<QEventLoop>();
  QEventLoop *waiting = loop.get();
  const int started = StartTwainScanner(parentWindow, productName, [&result, waiting](int r) {
    result = r;
    if (waiting) waiting->quit();
  });
  if (started != 0) return started;
  if (result < 0 && waiting) waiting->exec();
  return result < 0 ? 2 : result;
}

// The global is cleared first so nothing new picks the scanner up. A scanner that is scanning is
// only marked and aborted; ScanNative deletes it when the scan returns.
void DoneTwainScanner() {
  TTwainScanner *scanner = TwainScanner;
  TwainScanner = nullptr;
  if (scanner && scanner->Scanning()) {
    // Called from an event while the scan's loop runs: the scan ends first.
    scanner->FFreeAfterScan = true;
    scanner->Abort();
    return;
  }
  delete scanner;
}

// Order matters. An idle scanner is freed, closing its device, and listing threads are joined so
// none is inside SANE. Then exit runs in turn after any SANE work already waiting. Clearing
// GListing lets a later start list afresh.
void EndSane() {
  if (TwainScanner && !TwainScanner->Scanning()) DoneTwainScanner();
  JoinListingThreads();
  RunInTurn([] {
    if (GSaneStarted && GApi) GApi->exit();
    GSaneStarted = false;
    GListing = {};
  });
}
