#pragma once
// Drives libprintcatch.so as the printer driver does: loaded by absolute
// path from a test install prefix (with a blank in its name) whose
// bin/merowin is a stub that records how it was started.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace pctest {

struct TExports {
  int32_t (*JobInfoW)(void *, uint32_t, intptr_t) = nullptr;
  int32_t (*TextOutW)(void *, const char16_t *, int32_t, int32_t, int32_t, int32_t,
                      const char16_t *) = nullptr;
  int32_t (*SendPageW)(void *, void *) = nullptr;
  int32_t (*StartPageW)(void *) = nullptr;
  int32_t (*EndDocW)(void *, uint32_t) = nullptr;
  void *(*StartDocW)(const char16_t *, int32_t) = nullptr;
  int32_t (*JobInfo)(void *, uint32_t, intptr_t) = nullptr;
  int32_t (*TextOutEx)(void *, const char *, int32_t, int32_t, int32_t, int32_t, int32_t,
                       const char *) = nullptr;
  int32_t (*TransferPage)(void *, void *, uint32_t) = nullptr;
  int32_t (*StartPage)(void *) = nullptr;
  int32_t (*EndDoc)(void *, uint32_t) = nullptr;
  void *(*StartDoc)(const char *) = nullptr;
};

// The prefix "<test root>/pre fix" with the library, the spooler layer and
// the stub; made once per process.
QString TestPrefix();
QString StubPath();
// One line per start of the stub: "[<argv0>][<arg1>]...".
QStringList StubCalls();
void ClearStubCalls();
// The library loaded from the prefix (RTLD_NODELETE, as the driver does).
const TExports &Plugin();

// The user's settings the plug-in reads.
void ConfigurePlugin(bool preview, int language = 1, int docCtrlDebug = 0);
QString JobFolder();
QString CollectFile();
// Empties the job folder and removes the collect files.
void ResetJobFiles();

struct TTextRun {
  const char16_t *Text;
  int Row, Col, Height, Width;
};
struct TPrintout {
  int Pages = 1;
  bool Colour = false;
  int DmColor = 2;  // DMCOLOR_COLOR
  bool Fine = true;
  // Text runs per page (index 0 = page 1).
  std::vector<std::vector<TTextRun>> Runs;
  // Called after the page's SendPageW with its result; false stops the
  // printout as aborted.
  std::function<bool(int page, int32_t sendResult)> AfterPage;
  std::function<void(void *handle)> AfterStart;
};
struct TPrintResult {
  void *Handle = nullptr;
  std::vector<int32_t> SendResults;
  bool Aborted = false;
};
// StartDocW, JobInfoW 4, 5, 3, per page StartPageW, TextOutW, SendPageW,
// then EndDocW.
TPrintResult RunPrintout(const TPrintout &p);

// A spooler metafile handle holding a page written by libEMF.
void *SpoolerPage(int number, bool colour);
void *SpoolerBytes(const std::vector<uint8_t> &bytes);

// What tiffinfo reports of a file.
struct TTiffInfo {
  int Pages = 0;
  QStringList Widths, Compressions, Resolutions, Bits, Samples;
  QString Raw;
};
TTiffInfo TiffInfo(const QString &file);

// Acts on the modal windows that appear while a call runs: each action is
// offered the active modal window and returns true when it handled it.
class TModalDriver {
 public:
  using Action = std::function<bool(QWidget *)>;
  TModalDriver();
  ~TModalDriver();
  void Then(Action action);
  bool Done() const;
  // Texts of the message forms closed by CloseMessage.
  QStringList Messages;

 private:
  struct Impl;
  Impl *d;
};

// Actions.
TModalDriver::Action ClickButton(const QString &text, bool holdAlt = false);
TModalDriver::Action CloseMessage(QStringList *texts);

// The active top-level status window's abort button.
bool PressStatusAbort();

}  // namespace pctest
