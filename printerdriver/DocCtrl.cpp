// Binding of the control side and the library variant of its operations.
#include "printerdriver/DocCtrl.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/ddi/SpoolHost.h"
#include "platform/ddi/Utf16Text.h"
#include "printerdriver/DocCtrlExports.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

namespace {

// Owns the single bound control side. Resetting it destroys the object, which for the library form
// unloads the module.
std::unique_ptr<ControlSide> g_control;

// Control side backed by a shared library. Each operation has a UTF-16 W form and an 8-bit 32
// form, and the W form is used whenever it is bound.
class LibraryControl : public ControlSide {
 public:
  explicit LibraryControl(void *module) : module_(module) {
    Bind(startDoc32_, "StartDoc32");
    Bind(endDoc32_, "EndDoc32");
    Bind(startPage32_, "StartPage32");
    Bind(transferPage32_, "TransferPage32");
    Bind(textOutEx32_, "TextOutEx32");
    Bind(jobInfo32_, "JobInfo32");
    Bind(startDocW_, "StartDocW");
    Bind(endDocW_, "EndDocW");
    Bind(startPageW_, "StartPageW");
    Bind(sendPageW_, "SendPageW");
    Bind(textOutW_, "TextOutW");
    Bind(jobInfoW_, "JobInfoW");
  }
  // Destruction unloads the library, so dropping the object is enough to release it.
  ~LibraryControl() override { Unload(); }

  // Every operation must be reachable in one of its forms: a library
  // lacking one would be called through a null address later.
  const char *Missing() const {
    // Reports the W name of the first operation that has neither form bound.
    if (!startDocW_ && !startDoc32_) return "StartDocW";
    if (!endDocW_ && !endDoc32_) return "EndDocW";
    if (!startPageW_ && !startPage32_) return "StartPageW";
    if (!sendPageW_ && !transferPage32_) return "SendPageW";
    if (!textOutW_ && !textOutEx32_) return "TextOutW";
    if (!jobInfoW_ && !jobInfo32_) return "JobInfoW";
    return nullptr;
  }

  void *StartDoc(const std::u16string &name) override {
    if (startDocW_) return startDocW_(name.c_str(), int32_t(g_debugMask));
    // The 8-bit form gets the name as UTF-8. The answer is null when neither form is bound.
    return startDoc32_ ? startDoc32_(ControlText(name).c_str(), int32_t(g_debugMask)) : nullptr;
  }
  void EndDoc(void *job, uint32_t aborted) override {
    if (endDocW_)
      endDocW_(job, int32_t(aborted));
    else if (endDoc32_)
      endDoc32_(job, int32_t(aborted), "");
  }
  void StartPage(void *job) override {
    if (startPageW_)
      startPageW_(job);
    else if (startPage32_)
      startPage32_(job);
  }
  intptr_t JobInfo(void *job, uint32_t type, intptr_t info) override {
    if (jobInfoW_) return jobInfoW_(job, type, info);
    // Answers 0 when neither form is bound.
    return jobInfo32_ ? jobInfo32_(job, type, info) : 0;
  }
  int32_t SendPage(void *job, std::string_view page) override {
    // dcSendPage: the handle goes out as made, also when making it failed.
    HENHMETAFILE mf =
        SetEnhMetaFileBits(UINT(page.size()), reinterpret_cast<const BYTE *>(page.data()));
    int32_t answer = 0;
    try {
      if (sendPageW_)
        answer = sendPageW_(job, mf);
      else if (transferPage32_)
        answer = transferPage32_(job, mf, 0);
    } catch (...) {
      if (mf) DeleteEnhMetaFile(mf);
      throw;
    }
    // The metafile handle is deleted on both the normal and the throwing path.
    if (mf) DeleteEnhMetaFile(mf);
    return answer;
  }
  // The glyph count is not passed on. The 8-bit form receives the UTF-8 byte count, so "é" counts
  // as 2.
  int32_t TextOut(void *job, const std::u16string &text, uint32_t, LONG row, LONG col, LONG height,
                  LONG width, const std::u16string &fontInfo) override {
    if (textOutW_) return textOutW_(job, text.c_str(), row, col, height, width, fontInfo.c_str());
    if (!textOutEx32_) return 0;
    const std::string t = ControlText(text), f = ControlText(fontInfo);
    return textOutEx32_(job, t.c_str(), int32_t(t.size()), row, col, height, width, f.c_str());
  }
  // Answers true when nothing is loaded. When dlclose fails it answers false and keeps module_, so
  // a later call can try again.
  bool Unload() override {
    if (!module_) return true;
    startDoc32_ = nullptr;
    endDoc32_ = nullptr;
    if (dlclose(module_) != 0) return false;
    module_ = nullptr;
    startPage32_ = nullptr, transferPage32_ = nullptr, textOutEx32_ = nullptr, jobInfo32_ = nullptr;
    startDocW_ = nullptr, endDocW_ = nullptr, startPageW_ = nullptr, sendPageW_ = nullptr,
    textOutW_ = nullptr, jobInfoW_ = nullptr;
    return true;
  }

 private:
  template <typename F>
  void Bind(F &f, const char *name) {
    // dlsym yields null for an absent name, which leaves that form unbound.
    f = reinterpret_cast<F>(dlsym(module_, name));
  }

  void *module_;
  PFN_StartDoc32 startDoc32_ = nullptr;
  PFN_EndDoc32 endDoc32_ = nullptr;
  PFN_StartPage32 startPage32_ = nullptr;
  PFN_TransferPage32 transferPage32_ = nullptr;
  PFN_TextOutEx32 textOutEx32_ = nullptr;
  PFN_JobInfo32 jobInfo32_ = nullptr;
  PFN_StartDocW startDocW_ = nullptr;
  PFN_EndDocW endDocW_ = nullptr;
  PFN_StartPageW startPageW_ = nullptr;
  PFN_SendPageW sendPageW_ = nullptr;
  PFN_TextOutW textOutW_ = nullptr;
  PFN_JobInfoW jobInfoW_ = nullptr;
};

}  // namespace

std::string ControlText(const std::u16string &text) {
  return Utf16ToUtf8(text.data(), text.size());
}

// Compares the process name from /proc/self/comm, with its trailing newline removed, against
// kSplWow64. The answer is false when the file cannot be read.
bool IsSplWow64Child() {
  // The process's own name, as the process list shows it.
  bool yes = false;
  if (FILE *f = std::fopen("/proc/self/comm", "r")) {
    char name[64] = {};
    if (std::fgets(name, sizeof name, f)) {
      const size_t n = std::strcspn(name, "\n");
      name[n] = 0;
      yes = std::strcmp(name, kSplWow64) == 0;
    }
    std::fclose(f);
  }
  if (yes) DbgTrace("IsSplWow64Child", "yes");
  return yes;
}

// Rejects an empty name, "." and "..", any slash, and an embedded NUL, which would cut the path
// short at c_str.
bool IsBareLibraryName(const std::string &file) {
  return !file.empty() && file != "." && file != ".." && file.find('/') == std::string::npos &&
         file.find('\0') == std::string::npos;
}

ControlSide *LoadControlLibrary(const std::string &folder, const std::u16string &name) {
  const std::string file = ControlText(name);
  // Only a bare file name of the given folder: the printer's data must not
  // make the printing process load code from anywhere else.
  if (!IsBareLibraryName(file)) return nullptr;
  const std::string path = folder + "/" + file;
  // RTLD_NOW resolves all symbols at load time, so a broken library fails here. RTLD_LOCAL keeps
  // its symbols out of later lookups.
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    DbgWarn("InitDocCtrlDLL", "%s", dlerror());
    return nullptr;
  }
  auto control = std::make_unique<LibraryControl>(module);
  if (const char *missing = control->Missing()) {
    DbgError("InitDocCtrlDLL", "%s lacks %s", file.c_str(), missing);
    return nullptr;  // the destructor unloads it
  }
  // Ownership passes to the caller; InitDocCtrl stores it in g_control.
  return control.release();
}

ControlSide *InitDocCtrlDLL(const std::u16string &name) {
  DbgTrace("InitDocCtrlDLL", "load %s", ControlText(name).c_str());
  return LoadControlLibrary(ddi::LibraryFolder(), name);
}

bool InitDocCtrl(const std::u16string &name) {
  DbgTrace("InitDocCtrl", "load %s", ControlText(name).c_str());
  // The previous binding is dropped, and its library unloaded, before a new one is tried.
  g_control.reset();
  ControlSide *side = nullptr;
  if (!IsSplWow64Child()) {
    DbgTrace("InitDLLInterface", "load %s", ControlText(name).c_str());
    side = InitDocCtrlDLL(name);
  }
  // The server road serves the 32-bit host and any library that failed to bind.
  if (!side) side = InitEXEInterface(name);
  g_control.reset(side);
  return side != nullptr;
}

ControlSide *BoundControl() {
  return g_control.get();
}

bool UnloadDocCtrl() {
  if (!g_control) return true;
  // g_control is released even when Unload fails.
  const bool ok = g_control->Unload();
  g_control.reset();
  return ok;
}

}  // namespace pagetrap
