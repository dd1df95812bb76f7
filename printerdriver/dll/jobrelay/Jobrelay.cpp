// The control server Jobrelay: started by the driver for one document when
// the control library cannot be loaded in the printing process. It loads
// the library named by CTRLMSG_INIT (a bare name, from its own folder) and
// relays the driver's messages to it. Every block is checked against its
// layout before anything of it is used; a page reaches the library only
// whole. Job handles go out as small numbers, which the 32-bit layouts
// carry without loss.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "printerdriver/CtrlProtocol.h"
#include "printerdriver/DocCtrl.h"
#include "printerdriver/Pagetrap.h"

using namespace pagetrap;

namespace {

#ifdef JOBRELAY_LAYOUT32
constexpr bool kIs32 = true;
#else
constexpr bool kIs32 = false;
#endif
constexpr size_t kHandle = kIs32 ? 4 : 8;
// A page larger than this is refused (the driver's pages are far smaller).
constexpr uint32_t kMaxPageBytes = 512u << 20;

bool g_debug = false;

void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char *format, ...) {
  if (!g_debug) return;
  va_list args;
  va_start(args, format);
  std::fputs("jobrelay: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

std::string OwnFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, size_t(n));
  return p.substr(0, p.rfind('/'));
}

uint32_t U32(const std::string &b, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
uint64_t Handle(const std::string &b) {
  if (kIs32) return U32(b, 0);
  uint64_t v = 0;
  std::memcpy(&v, b.data(), 8);
  return v;
}

// A zero-terminated UTF-16 text filling a block; false without terminator.
bool TextOf(const std::string &b, size_t off, size_t units, std::u16string *text) {
  if (b.size() < off + units * 2 || units == 0) return false;
  text->clear();
  for (size_t i = 0; i < units; ++i) {
    char16_t c;
    std::memcpy(&c, b.data() + off + 2 * i, 2);
    if (c == 0) return true;
    *text += c;
  }
  return false;
}

class Relay {
 public:
  explicit Relay(std::string folder) : folder_(std::move(folder)) {}
  ~Relay() { Finish(); }

  // The answer to one message; quit set by CTRLMSG_QUIT.
  int64_t Handle(uint64_t code, const std::string &b, bool *quit) {
    switch (code) {
      case CTRLMSG_INIT: {
        std::u16string name;
        if (control_ || b.size() % 2 || !TextOf(b, 0, b.size() / 2, &name)) return 0;
        control_.reset(LoadControlLibrary(folder_, name));
        return control_ ? 1 : 0;
      }
      case CTRLMSG_QUIT:
        *quit = true;
        return 0;
      case CTRLMSG_STARTDOC: {
        std::u16string name;
        if (!control_ || job_ || b.size() % 2 || !TextOf(b, 0, b.size() / 2, &name)) return 0;
        job_ = control_->StartDoc(name);
        if (!job_) return 0;
        number_ = ++issued_;
        return number_;
      }
      case CTRLMSG_ENDDOC:
        if (b.size() != (kIs32 ? 8 : 16) || !Ours(b)) return 0;
        control_->EndDoc(job_, U32(b, kHandle) ? 1 : 0);
        job_ = nullptr, number_ = 0, page_.clear();
        return 0;
      case CTRLMSG_STARTPAGE:
        if (b.size() != kHandle || !Ours(b)) return 0;
        control_->StartPage(job_);
        return 0;
      case CTRLMSG_PAGEDATA:
        return PageData(b);
      case CTRLMSG_JOBINFO: {
        if (b.size() < kHandle + 4 || !Ours(b)) return 0;
        const uint32_t type = U32(b, kHandle);
        if (type == JI_DEVMODE && b.size() == (kIs32 ? 228u : 236u)) {
          std::memcpy(&devmode_, b.data() + kHandle + 4, sizeof devmode_);
          return control_->JobInfo(job_, type, reinterpret_cast<intptr_t>(&devmode_));
        }
        if (type == JI_DEBUGLEVEL && b.size() == (kIs32 ? 12u : 20u))
          return control_->JobInfo(job_, type, intptr_t(int32_t(U32(b, kHandle + 4))));
        if (type == JI_OUTLINETEXT && b.size() == (kIs32 ? 8u : 16u))
          return control_->JobInfo(job_, type, 0);
        return 0;
      }
      case CTRLMSG_TEXTOUT: {
        if (b.size() != (kIs32 ? 2580u : 2584u) || !Ours(b)) return 0;
        std::u16string text, font;
        if (!TextOf(b, kHandle + 16, kTextUnits, &text) ||
            !TextOf(b, kHandle + 16 + 2 * kTextUnits, kFontInfoUnitsMsg, &font))
          return 0;
        const int32_t row = int32_t(U32(b, kHandle)), col = int32_t(U32(b, kHandle + 4)),
                      height = int32_t(U32(b, kHandle + 8)), width = int32_t(U32(b, kHandle + 12));
        return control_->TextOut(job_, text, uint32_t(text.size()), row, col, height, width, font);
      }
      default:
        Trace("unknown message %llu", static_cast<unsigned long long>(code));
        return 0;
    }
  }

  // A connection that ends inside a job ends the job as aborted.
  void Finish() {
    if (control_ && job_) control_->EndDoc(job_, 1);
    job_ = nullptr;
    if (control_) control_->Unload();
    control_.reset();
  }

 private:
  bool Ours(const std::string &b) const {
    return control_ && job_ && b.size() >= kHandle && ::Handle(b) == number_;
  }

  int64_t PageData(const std::string &b) {
    const size_t head = kIs32 ? 16 : 20, tail = kIs32 ? 0 : 4;
    if (b.size() < head + tail || !Ours(b)) return 1;
    const uint32_t total = U32(b, kHandle), length = U32(b, kHandle + 4),
                   offset = U32(b, kHandle + 8);
    const bool fresh = offset == 0;
    if (length == 0 || length > kChunkBytes || b.size() != head + length + tail ||
        total > kMaxPageBytes || uint64_t(offset) + length > total ||
        (!fresh && (total != total_ || offset != page_.size()))) {
      Trace("broken page chunk");
      page_.clear();
      return 1;
    }
    if (fresh) {
      page_.clear();
      total_ = total;
    }
    page_.append(b, head, length);
    if (page_.size() < total_) return 0;
    const int32_t answer = control_->SendPage(job_, page_);
    page_.clear();
    return answer;
  }

  std::string folder_;
  std::unique_ptr<ControlSide> control_;
  void *job_ = nullptr;
  uint32_t number_ = 0, issued_ = 0, total_ = 0;
  std::string page_;
  DEVMODEW devmode_{};
};

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "/D") == 0 || std::strcmp(argv[i], "/d") == 0) g_debug = true;
  // The driver asks for debugging with /D: the library hears the same.
  if (g_debug) g_debugMask = kDbgError | kDbgWarn | kDbgTrace;
  signal(SIGPIPE, SIG_IGN);
  const std::string path = ServerSocketPath(getpid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "jobrelay: no socket folder of this user\n");
    return 1;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(path.c_str());
  const mode_t old = umask(077);
  const bool bound = listener >= 0 &&
                     bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                     listen(listener, 4) == 0;
  umask(old);
  if (!bound) {
    std::fprintf(stderr, "jobrelay: cannot listen on %s\n", path.c_str());
    return 1;
  }
  Trace("listening on %s (%s layouts)", path.c_str(), kIs32 ? "32-bit" : "64-bit");
  Relay relay(OwnFolder());
  // One document: the first connection of this user is served to its end.
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    uid_t uid = 0;
    pid_t pid = 0;
    if (!PeerCredentials(fd, &uid, &pid) || uid != geteuid()) {
      Trace("refused a connection of user %u", unsigned(uid));
      close(fd);
      continue;
    }
    bool quit = false;
    uint64_t code = 0;
    std::string block;
    RequestReader requests(fd);
    while (!quit && requests.Next(&code, &block)) {
      Trace("message %llu, %zu bytes", static_cast<unsigned long long>(code), block.size());
      const int64_t answer = relay.Handle(code, block, &quit);
      if (!SendAnswer(fd, answer)) break;
    }
    close(fd);
    break;
  }
  relay.Finish();
  ::unlink(path.c_str());
  close(listener);
  return 0;
}
