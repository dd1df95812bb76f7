#pragma once
// Scanning fax pages. The scanner layer keeps the interface the wizard was
// written against (a source list, a current source, one image per scan
// handed to a handler, results 0 done, 1 cancelled, 2 failed) and does the
// work with SANE, loaded at run time. Device listing and image transfer run
// off the GUI thread while the GUI thread keeps its event loop going.
//
// The device is opened by the first scan and stays open between scans, as
// SANE front ends keep it: a feeder keeps its place and a scanner warms up
// and calibrates once. It is closed after any error, when another device is
// selected and when the scanner object goes.
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>

#include "foundation/Exceptions.h"
#include "imaging/scanner/ScanOptions.h"

struct TSaneApi;

class ETwainError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// Scan results.
constexpr int kScanDone = 0;
constexpr int kScanCancelled = 1;
constexpr int kScanFailed = 2;

// Receives each scanned picture (its own copy) and the caller's data; its
// result becomes the scan's.
using THandleNativeImageFunc = std::function<int(const QImage &image, void *data)>;

// The condition text of a condition code ("Unknown Condition %.04X" for
// codes without one; \r is one carriage return).
QString TwainConditionText(int condition);
// The condition a SANE status stands for: no memory 2, busy 4, jammed 20,
// no documents 21, else 1 (general failure).
int SaneStatusCondition(SANE_Status status);

class TTwainScanner {
 public:
  TTwainScanner(const TSaneApi &api, QWidget *parentWindow);
  virtual ~TTwainScanner();
  TTwainScanner(const TTwainScanner &) = delete;
  TTwainScanner &operator=(const TTwainScanner &) = delete;

  // Lists the devices (off the GUI thread); raises ETwainError.
  void ListScanners();
  int Count() const { return int(FScanners.size()); }
  QString GetScanner(int index) const;
  int SelectedScanner() const;
  int SelectScanner(int index);
  // While it runs, the GUI thread's events go on. Should DoneTwainScanner
  // come meanwhile (the wizard closed), the scan is aborted, the handler is
  // not called and the object frees itself once the scan has unwound.
  int ScanNative(bool showUI, THandleNativeImageFunc imageHandler, void *data);
  // Ends a running scan as cancelled (the status window's cancel button
  // calls it); does nothing when no scan runs.
  void Abort();
  bool Scanning() const { return FScanning; }
  // Bytes of the current frame read so far.
  qint64 BytesRead() const { return FDone; }
  // The condition of the last failed transfer (0 when none failed).
  int LastCondition() const { return FLastCondition; }

  // The selection dialog: the index chosen, or -1 when cancelled. Tests
  // answer it themselves.
  std::function<int(const QStringList &scanners, int current)> ChooseScanner;
  // The settings shown before a scan with ShowUI; false when the user
  // cancelled. Tests answer it themselves.
  std::function<bool(TScanOptionSet &options)> EditOptions;

 protected:
  virtual int HandleNativeImage(const QImage &image);

 private:
  void CloseSource();
  int DoScanNative(bool showUI, THandleNativeImageFunc imageHandler, void *data);
  friend void DoneTwainScanner();
  friend class TScannerListing;
  bool FFreeAfterScan = false;
  quint64 FListing = 0;  // the listing this object waits for, 0 when none

  struct TDevice {
    QString Name;   // SANE's device name ("test:0")
    QString Title;  // what the user sees
  };
  const TSaneApi &FApi;
  QPointer<QWidget> FParent;
  QList<TDevice> FScanners;
  QString FdsId;  // the current device's SANE name, empty when none
  // The settings the user chose last, per device name.
  QHash<QString, TScanOptionSet> FLastOptions;
  THandleNativeImageFunc FNativeImageHandler;
  void *FNativeUserData = nullptr;
  int FScanResult = 0;
  int FLastCondition = 0;
  bool FScanning = false;
  std::atomic<bool> FAborted{false};
  std::atomic<qint64> FDone{0}, FTotal{-1};
  void *FHandle = nullptr;  // the open device
  QString FHandleName;      // its SANE name
};

// The one scanner object, nullptr until InitTwainScanner.
extern TTwainScanner *TwainScanner;

// 1 when SANE cannot be loaded; else starts SANE, creates TwainScanner and
// lists the devices: 0, or 2 when a step failed (nothing is shown). Waits
// for the listing, keeping the event loop going. SANE is started and its
// devices listed once per program run (until EndSane): later calls answer
// with what that listing found.
int InitTwainScanner(QWidget *parentWindow, const QString &productName);
// The same without waiting: 1 at once when SANE cannot be loaded, else 0
// with TwainScanner made and still without devices. SANE's start and the
// device listing (SANE asks every backend, network ones may search for
// seconds) run on a thread of their own; ready then runs on the GUI thread
// with what InitTwainScanner would have answered, once the devices are in
// TwainScanner. It does not run when that scanner object was replaced or
// done with meanwhile. Listings run one after the other, never beside a
// scan or SANE's end.
int StartTwainScanner(QWidget *parentWindow, const QString &productName,
                      std::function<void(int result)> ready);
// True while a listing of StartTwainScanner runs.
bool TwainScannerListing();
// Frees TwainScanner. SANE stays started, and its devices listed, for the
// rest of the program run.
void DoneTwainScanner();
// Ends SANE (after DoneTwainScanner, or doing it first) and forgets its
// devices: the next listing starts SANE again. The application's end calls
// it; a listing still running is waited for and not reported.
void EndSane();
