// The control server Jobrelay: started by the driver for one document when
// the control library cannot be loaded in the printing process. It loads
// the library named by CTRLMSG_INIT (a bare name, from its own folder) and
// relays the driver's messages to it. Every block is checked against its
// layout before anything of it is used; a page reaches the library only
// whole. Job handles go out as small numbers, which the 32-bit layouts
// carry without loss.
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "printerdriver/CtrlProtocol.h"
#include "printerdriver/DocCtrl.h"
#include "printerdriver/Pagetrap.h"
#include "printerdriver/dll/jobrelay/Relay.h"

using namespace pagetrap;

namespace {

std::string OwnFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, size_t(n));
  return p.substr(0, p.rfind('/'));
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "/D") == 0 || std::strcmp(argv[i], "/d") == 0) g_relayDebug = true;
  // The driver asks for debugging with /D: the library hears the same.
  if (g_relayDebug) g_debugMask = kDbgError | kDbgWarn | kDbgTrace;
  signal(SIGPIPE, SIG_IGN);
  // A page passes the relay as a few copies of several megabytes (the page,
  // the metafile made of it, the library's own copy). Kept in the heap once
  // freed, the next page's copies reuse that memory instead of mapping
  // fresh memory and faulting in each page of it (32 MB: the most the
  // allocator keeps in its heap).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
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
  RelayTrace("listening on %s (%s layouts)", path.c_str(), kRelayIs32 ? "32-bit" : "64-bit");
  const std::string folder = OwnFolder();
  Relay relay([&folder](const std::u16string &name) { return LoadControlLibrary(folder, name); });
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
      RelayTrace("refused a connection of user %u", unsigned(uid));
      close(fd);
      continue;
    }
    bool quit = false;
    uint64_t code = 0;
    std::string block;
    RequestReader requests(fd);
    while (!quit && requests.Next(&code, &block)) {
      RelayTrace("message %llu, %zu bytes", static_cast<unsigned long long>(code), block.size());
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
