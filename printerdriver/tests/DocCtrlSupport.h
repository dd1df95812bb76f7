/*
 * Starts the driver with a queue that names the fake control library libfakectrl.so at debug mask
 * 7, and calls the document and page hooks through the host's function table. SetUp clears the
 * fake library's log file and its environment switches before Start, so each test begins with an
 * empty call record. Calls reads that record, one entry per line. Logged searches the driver's own
 * debug lines instead. ProcessName gives the calling thread another name through prctl and puts
 * the old name back when it is destroyed.
 */
#pragma once
// A driver whose queue names one of the fake control libraries, with the
// document and page hooks at hand and the library's call record.
#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>

#include "DriverTestSupport.h"

namespace drivertest {

using StartDocFn = BOOL (*)(SURFOBJ *, LPWSTR, DWORD);
using EndDocFn = BOOL (*)(SURFOBJ *, FLONG);
using PageFn = BOOL (*)(SURFOBJ *);

inline std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class DocCtrlFixture : public DriverFixture {
 protected:
  void SetUp() override {
    // Kept next to the store folder, where the fake library finds it through MEROWIN_FAKECTRL_LOG.
    log_ = StoreFolder() + "/../fakectrl.log";
    ::unlink(log_.c_str());
    setenv("MEROWIN_FAKECTRL_LOG", log_.c_str(), 1);
    // Switches a previous test set would otherwise carry over into this test's Start.
    for (const char *v :
         {"FAKECTRL_NOHANDLE", "FAKECTRL_ABORT_PAGE", "FAKECTRL_OUTLINE", "FAKECTRL_TAKE"})
      unsetenv(v);
    Queue("libfakectrl.so");
  }
  void TearDown() override {
    unsetenv("MEROWIN_FAKECTRL_LOG");
    DriverFixture::TearDown();
  }
  // With withValue false the queue has no CtrlDLL key at all, which differs from a key that names
  // ctrl.
  void Queue(const std::string &ctrl, bool withValue = true) {
    std::map<std::string, std::string> values{{"Debug", "7"}};
    if (withValue) values["CtrlDLL"] = ctrl;
    Start(values);
  }

  // The hook takes a non-const LPWSTR, so the name is copied into a writable string. 7 is passed
  // as the job id.
  BOOL StartDoc(const char16_t *name = u"Doc") {
    std::u16string n = name;
    return reinterpret_cast<StartDocFn>(host_.Function(INDEX_DrvStartDoc))(host_.surface(),
                                                                           n.data(), 7);
  }
  BOOL EndDoc(FLONG fl = 0) {
    return reinterpret_cast<EndDocFn>(host_.Function(INDEX_DrvEndDoc))(host_.surface(), fl);
  }
  BOOL StartPage() {
    return reinterpret_cast<PageFn>(host_.Function(INDEX_DrvStartPage))(host_.surface());
  }
  BOOL SendPage() {
    return reinterpret_cast<PageFn>(host_.Function(INDEX_DrvSendPage))(host_.surface());
  }
  std::vector<std::string> Calls() const { return ReadLines(log_); }
  // Unlike Contains, any line that merely includes part counts.
  bool Logged(const std::string &part) const {
    for (const std::string &l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  std::string log_;
};

// Names the process (as the 32-bit print host, say) while it lives.
class ProcessName {
 public:
  explicit ProcessName(const char *name) {
    // PR_GET_NAME writes up to 16 bytes, which fits in old_. PR_SET_NAME cuts longer names to 15
    // characters.
    prctl(PR_GET_NAME, old_);
    prctl(PR_SET_NAME, name);
  }
  ~ProcessName() { prctl(PR_SET_NAME, old_); }

 private:
  char old_[32] = {};
};

}  // namespace drivertest
