// The server variant of the control side: the control server program
// started for the document, reached through its socket in the per-user
// folder. Both ends check the other's credentials; the driver also checks
// that the socket belongs to the process it started.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/ddi/SpoolHost.h"
#include "printerdriver/CtrlProtocol.h"
#include "printerdriver/DocCtrl.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

namespace {

// Reads the monotonic clock in milliseconds, so the ready and grace deadlines below do not move
// when the wall clock is changed.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Stops the server and reaps it: a short grace after QUIT, then the kill.
void StopProcess(pid_t pid, int graceMs) {
  // A pid of 0 or below would make waitpid and kill address a whole group of processes rather than
  // one child, so nothing is done for it.
  if (pid <= 0) return;
  const int64_t until = NowMs() + graceMs;
  int status = 0;
  // Polls every 5 ms without blocking until the grace runs out. It returns once the child is
  // reaped, or when waitpid fails for any reason other than an interrupt. With a grace of 0 the
  // deadline has usually passed already, so the loop is skipped and the kill follows at once.
  while (NowMs() < until) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    usleep(5000);
  }
  // After the grace the server is killed and waited for with a blocking waitpid, retried on EINTR,
  // so no zombie is left behind.
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Connects to the server's socket; -1 unless the peer is the server
// process itself, running as this user.
int Connect(pid_t server) {
  const std::string path = ServerSocketPath(server);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An empty path means the socket folder could not be made ours. A path that would not fit in
  // sun_path with a terminator is refused; the zeroed address supplies that terminator after the
  // memcpy.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  uid_t uid = 0;
  pid_t pid = 0;
  // Even after a successful connect, the fd is closed and -1 is returned unless the peer runs as
  // this effective user and is the very pid that was forked. Another process listening under that
  // name is therefore never used.
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      !PeerCredentials(fd, &uid, &pid) || uid != geteuid() || pid != server) {
    close(fd);
    return -1;
  }
  return fd;
}

// Only a regular file counts; a folder or a name that stat cannot reach is treated as absent.
bool FileExists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One started server. pid 0 and fd -1 mean none. is32 selects the 32-bit block layouts for every
// message sent to it.
struct Server {
  pid_t pid = 0;
  int fd = -1;
  bool is32 = false;
};

bool StartServer(const std::u16string &name, Server *server) {
  const std::string file = ControlText(name);
  // When the control library is missing from the library folder, the 32-bit folder is taken
  // without checking that the library exists there. is32 then holds for every later message.
  if (!IsBareLibraryName(file)) return false;
  std::string folder = ddi::LibraryFolder();
  if (!FileExists(folder + "/" + file)) {
    folder = Library32Folder();
    server->is32 = true;
    DbgTrace("StartServer", "found 32bit dll");
  } else {
    DbgTrace("StartServer", "found 64bit dll");
  }
  const std::string program = folder + "/jobrelay";
  std::vector<std::string> args = {program};
  if (g_debugMask) args.push_back("/D");
  DbgTrace("StartServer", "%s%s", program.c_str(), g_debugMask ? " /D" : "");
  std::vector<char *> argv;
  // argv points into the strings held by args, so args must stay alive until execv. Both are built
  // before fork, so the child does nothing but close, exec and exit.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // If execv fails, the child exits with 127. The parent sees this as the exit that waitpid
    // reports in the ready loop below.
    closefrom(3);  // no inherited handles
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Ready means accepting on its socket, within the time a window gets to
  // become input-idle.
  const int64_t until = NowMs() + kServerReadyMs;
  // Each round first checks whether the child has exited, which means failure. It then tries
  // Connect, which only succeeds once the child itself accepts on the socket named after its pid.
  while (NowMs() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    const int fd = Connect(pid);
    if (fd >= 0) {
      server->pid = pid;
      server->fd = fd;
      return true;
    }
    usleep(5000);
  }
  // Timed out: the child is killed, and StopProcess with no grace reaps it.
  kill(pid, SIGKILL);
  StopProcess(pid, 0);
  return false;
}

// Turns each ControlSide call into one request on the server's connection and returns the server's
// answer. Failures become 0 through value_or.
class ServerControl : public ControlSide {
 public:
  explicit ServerControl(const Server &s) : s_(s) {}
  ~ServerControl() override { Unload(); }

  // On a failed send or read the fd is closed and set to -1. Every later call then returns nullopt
  // without touching the socket.
  std::optional<int64_t> Send(uint64_t code, const std::string &block) {
    if (s_.fd < 0) return std::nullopt;
    if (SendRequest(s_.fd, code, block))
      if (auto answer = ReadAnswer(s_.fd)) return answer;
    DbgError("SendCtrlMessage", "Error");
    close(s_.fd);
    s_.fd = -1;
    return std::nullopt;
  }
  // Matches the CtrlSend signature so that dcTransferMetaFile can send through this object; link
  // is the ServerControl itself.
  static std::optional<int64_t> SendThrough(void *link, uint64_t code, const std::string &block) {
    return static_cast<ServerControl *>(link)->Send(code, block);
  }

  // Succeeds only when the server answers INIT with a nonzero value.
  bool Init(const std::u16string &name) { return Send(CTRLMSG_INIT, TextBlock(name)).value_or(0); }

  void *StartDoc(const std::u16string &name) override {
    // The job handle is the server's answer reinterpreted as a pointer, so a lost server yields a
    // null job.
    return reinterpret_cast<void *>(intptr_t(Send(CTRLMSG_STARTDOC, TextBlock(name)).value_or(0)));
  }
  void EndDoc(void *job, uint32_t aborted) override {
    Send(CTRLMSG_ENDDOC, EndDocBlock(s_.is32, Handle(job), aborted));
  }
  void StartPage(void *job) override { Send(CTRLMSG_STARTPAGE, HandleBlock(s_.is32, Handle(job))); }
  intptr_t JobInfo(void *job, uint32_t type, intptr_t info) override {
    // Only these three types reach the server; any other type answers 0 without a message. The
    // DEVMODE pointer is sent only for JI_DEVMODE and the level only for JI_DEBUGLEVEL.
    // JI_OUTLINETEXT carries just the handle and the type.
    if (type != JI_DEVMODE && type != JI_DEBUGLEVEL && type != JI_OUTLINETEXT) return 0;
    const std::string block =
        JobInfoBlock(s_.is32, Handle(job), type,
                     type == JI_DEVMODE ? reinterpret_cast<const void *>(info) : nullptr,
                     type == JI_DEBUGLEVEL ? uint32_t(info) : 0);
    return intptr_t(Send(CTRLMSG_JOBINFO, block).value_or(0));
  }
  int32_t SendPage(void *job, std::string_view page) override {
    return dcTransferMetaFile(&ServerControl::SendThrough, this, s_.is32, Handle(job), page);
  }
  int32_t TextOut(void *job, const std::u16string &text, uint32_t, LONG row, LONG col, LONG height,
                  LONG width, const std::u16string &fontInfo) override {
    return int32_t(Send(CTRLMSG_TEXTOUT,
                        TextOutBlock(s_.is32, Handle(job), row, col, height, width, text, fontInfo))
                       .value_or(0));
  }
  // Repeated calls do nothing once pid is 0. QUIT is sent even if the fd has already been lost
  // (Send then returns nullopt at once), and the server gets one second to exit before the kill.
  bool Unload() override {
    if (!s_.pid) return true;
    Send(CTRLMSG_QUIT, {});
    if (s_.fd >= 0) close(s_.fd);
    s_.fd = -1;
    StopProcess(s_.pid, 1000);
    s_.pid = 0;
    return true;
  }

 private:
  // The pointer's bits widened to 64; the 32-bit layouts keep only the low 32 bits.
  static uint64_t Handle(void *job) { return uint64_t(reinterpret_cast<uintptr_t>(job)); }
  Server s_;
};

}  // namespace

// Sends the page in chunks of at most kChunkBytes and stops early at the first nonzero answer. It
// returns the last answer, or 1 for a page that is too large or a lost server. Example: 2621440
// bytes go as 1048576, 1048576 and 524288 bytes at offsets 0, 1048576 and 2097152. An empty page
// sends nothing and returns 0.
int32_t dcTransferMetaFile(CtrlSend send, void *link, bool is32, uint64_t job,
                           std::string_view page) {
  const uint32_t total = uint32_t(page.size());
  DbgTrace("dcTransferMetaFile", "MetaSize=%d", int(total));
  if (page.size() > 0x7FFFFFFF) return 1;
  int64_t answer = 0;
  uint32_t offset = 0;
  std::string block;
  while (answer == 0 && offset < total) {
    const uint32_t length = std::min<uint32_t>(total - offset, kChunkBytes);
    block = PageDataHeader(is32, job, total, length, offset);
    block.append(page.substr(offset, length));
    // The 64-bit layout ends each chunk with 4 zero bytes. A full chunk then makes 20 + 1048576 +
    // 4 bytes, exactly kMaxMessageBytes.
    if (!is32) block.append(4, '\0');
    const std::optional<int64_t> sent = send(link, CTRLMSG_PAGEDATA, block);
    // A server gone in the middle has not taken the page: the job ends.
    if (!sent) return 1;
    answer = *sent;
    offset += length;
  }
  return int32_t(answer);
}

ControlSide *InitEXEInterface(const std::u16string &name) {
  DbgTrace("InitEXEInterface", "load %s", ControlText(name).c_str());
  Server server;
  if (!StartServer(name, &server)) return nullptr;
  auto control = std::make_unique<ServerControl>(server);
  // On failure the unique_ptr destroys the control, whose Unload sends QUIT and reaps the process.
  // On success the caller owns the returned pointer.
  if (!control->Init(name)) return nullptr;  // the destructor stops it
  return control.release();
}

}  // namespace pagetrap
