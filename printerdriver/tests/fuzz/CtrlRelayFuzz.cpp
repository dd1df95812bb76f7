// libFuzzer target for the control server's messages as Jobrelay reads them
// from its socket: whatever the bytes the peer sends, reading them as
// requests and relaying them to a control library ends without a fault of
// memory or a hang; the library sees a job's calls only between its start
// and its end, and a page only whole.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "printerdriver/CtrlProtocol.h"
#include "printerdriver/dll/jobrelay/Relay.h"

using namespace pagetrap;

namespace {

// A control library that checks the order of its calls.
class OrderedControl : public ControlSide {
 public:
  void *StartDoc(const std::u16string &) override {
    if (open_) abort();
    open_ = true;
    return &open_;
  }
  void EndDoc(void *job, uint32_t) override { Check(job), open_ = false; }
  void StartPage(void *job) override { Check(job); }
  intptr_t JobInfo(void *job, uint32_t, intptr_t) override { return Check(job), 1; }
  int32_t SendPage(void *job, std::string_view page) override {
    Check(job);
    if (page.empty()) abort();
    return 0;
  }
  int32_t TextOut(void *job, const std::u16string &text, uint32_t glyphs, LONG, LONG, LONG, LONG,
                  const std::u16string &) override {
    Check(job);
    if (glyphs != text.size()) abort();
    return 0;
  }
  bool Unload() override { return true; }

 private:
  void Check(void *job) const {
    if (!open_ || job != &open_) abort();
  }
  bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  // The peer's bytes wait in the socket (the input is far below its
  // buffer), then the peer hangs up.
  if (size && !WriteAll(fds[1], data, size)) abort();
  ::shutdown(fds[1], SHUT_WR);
  {
    Relay relay([](const std::u16string &name) -> ControlSide * {
      return name == u"printcatch" ? new OrderedControl : nullptr;
    });
    RequestReader requests(fds[0]);
    bool quit = false;
    uint64_t code = 0;
    std::string block;
    while (!quit && requests.Next(&code, &block)) {
      const int64_t answer = relay.Handle(code, block, &quit);
      if (!SendAnswer(fds[0], answer)) break;
      // The peer reads each answer before its next request, as the driver
      // does; answers left unread would fill the socket until the server
      // blocks in its send.
      const std::optional<int64_t> read = ReadAnswer(fds[1]);
      if (!read || *read != answer) abort();
    }
    relay.Finish();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
