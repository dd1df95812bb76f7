#pragma once
// The control side of a print job: the control library loaded into the
// printing process, or the control server reached through its socket when
// the library cannot be bound here. The driver hands it the document's
// life and relies only on the answers named below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ddi/Ddi.h"

namespace pagetrap {

// JobInfo types.
enum : uint32_t { JI_DEVMODE = 3, JI_DEBUGLEVEL = 4, JI_OUTLINETEXT = 5 };

// The seven bound operations.
class ControlSide {
 public:
  virtual ~ControlSide() = default;
  // The job handle, null when the control side started no job.
  virtual void *StartDoc(const std::u16string &name) = 0;
  virtual void EndDoc(void *job, uint32_t aborted) = 0;
  virtual void StartPage(void *job) = 0;
  virtual intptr_t JobInfo(void *job, uint32_t type, intptr_t info) = 0;
  // The finished page's metafile bytes; 1 aborts the job.
  virtual int32_t SendPage(void *job, std::string_view page) = 0;
  // Non-zero when the run was taken (the driver then draws nothing).
  virtual int32_t TextOut(void *job, const std::u16string &text, uint32_t glyphs, LONG row,
                          LONG col, LONG height, LONG width, const std::u16string &fontInfo) = 0;
  virtual bool Unload() = 0;
};

// Binds the control side for a document: the library in-process unless the
// process is the 32-bit print host, else (or when the library cannot be
// bound) the control server. False when neither can be bound.
bool InitDocCtrl(const std::u16string &name);
// The bound control side, null outside a document.
ControlSide *BoundControl();
// Unbinds (and unloads) the control side; its answer.
bool UnloadDocCtrl();

bool IsSplWow64Child();
// Process name that stands for the 32-bit print host.
inline constexpr const char *kSplWow64 = "splwow64.exe";

// The library road: a bare file name in our library folder.
ControlSide *InitDocCtrlDLL(const std::u16string &name);
// A control library by bare name from a folder; null when the name has a
// folder part, the library does not load or lacks an operation.
ControlSide *LoadControlLibrary(const std::string &folder, const std::u16string &name);
bool IsBareLibraryName(const std::string &file);
// The server road (control server and its socket).
ControlSide *InitEXEInterface(const std::u16string &name);

// The control library's text for the 8-bit entry points: UTF-8, whole.
std::string ControlText(const std::u16string &text);

// The server road's page transfer: the page in chunks of at most 1 MiB as
// CTRLMSG_PAGEDATA; send answers empty when the server is gone. The answer
// of the last chunk sent; 1 (abort) when the server went away.
using CtrlSend = std::optional<int64_t> (*)(void *link, uint64_t code, const std::string &block);
int32_t dcTransferMetaFile(CtrlSend send, void *link, bool is32, uint64_t job,
                           std::string_view page);

}  // namespace pagetrap
