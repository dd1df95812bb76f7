// The control server's message layouts and socket frames.
#include "printerdriver/CtrlProtocol.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/UserSocketFolder.h"
#include "platform/ddi/SpoolHost.h"

namespace pagetrap {

namespace {

void Put32(std::string &b, size_t off, uint32_t v) {
  std::memcpy(b.data() + off, &v, 4);
}
void Put64(std::string &b, size_t off, uint64_t v) {
  std::memcpy(b.data() + off, &v, 8);
}
// The handle field: its low 32 bits in the 32-bit layout.
size_t PutHandle(std::string &b, bool is32, uint64_t job) {
  if (is32) {
    Put32(b, 0, uint32_t(job));
    return 4;
  }
  Put64(b, 0, job);
  return 8;
}

bool OwnFolder(const std::string &path) {
  ::mkdir(path.c_str(), 0700);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

std::string SocketFolder() {
  std::string folder;
  const char *root = std::getenv("MEROWIN_ROOT");
  if (root && *root == '/') {
    const std::string home = std::string(root) + "/home", run = home + "/.run";
    ::mkdir(home.c_str(), 0755);
    ::mkdir(run.c_str(), 0700);
    folder = run + "/merowin";
  } else {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid())
      folder = std::string(runtime) + "/merowin";
    else
      folder = platform::FallbackSocketFolder();  // as the copies' channel finds it
  }
  return OwnFolder(folder) ? folder : std::string();
}

std::string ServerSocketPath(pid_t pid) {
  const std::string folder = SocketFolder();
  if (folder.empty()) return {};
  return folder + "/DocCtrlServer.Jobrelay." + std::to_string(pid) + ".sock";
}

std::string Library32Folder() {
  const char *root = std::getenv("MEROWIN_ROOT");
  if (root && *root == '/') return std::string(root) + "/lib32";
  const std::string lib = ddi::LibraryFolder();
  return lib + "32";
}

std::string TextBlock(const std::u16string &text) {
  std::string b((text.size() + 1) * 2, '\0');
  std::memcpy(b.data(), text.data(), text.size() * 2);
  return b;
}

std::string EndDocBlock(bool is32, uint64_t job, uint32_t aborted) {
  std::string b(is32 ? 8 : 16, '\0');
  Put32(b, PutHandle(b, is32, job), aborted);
  return b;
}

std::string HandleBlock(bool is32, uint64_t job) {
  std::string b(is32 ? 4 : 8, '\0');
  PutHandle(b, is32, job);
  return b;
}

std::string JobInfoBlock(bool is32, uint64_t job, uint32_t type, const void *info, uint32_t value) {
  const size_t h = is32 ? 4 : 8;
  size_t size = 0;
  switch (type) {
    case 3:
      size = is32 ? 228 : 236;
      break;
    case 4:
      size = is32 ? 12 : 20;
      break;
    case 5:
      size = is32 ? 8 : 16;
      break;
    default:
      return {};
  }
  std::string b(size, '\0');
  PutHandle(b, is32, job);
  Put32(b, h, type);
  if (type == 3 && info) std::memcpy(b.data() + h + 4, info, sizeof(DEVMODEW));
  if (type == 4) Put32(b, h + 4, value);
  return b;
}

std::string PageDataHeader(bool is32, uint64_t job, uint32_t total, uint32_t length,
                           uint32_t offset) {
  std::string b(is32 ? 16 : 20, '\0');
  const size_t h = PutHandle(b, is32, job);
  Put32(b, h, total);
  Put32(b, h + 4, length);
  Put32(b, h + 8, offset);
  return b;
}

std::string TextOutBlock(bool is32, uint64_t job, int32_t row, int32_t col, int32_t height,
                         int32_t width, const std::u16string &text, const std::u16string &font) {
  std::string b(is32 ? 2580 : 2584, '\0');
  const size_t h = PutHandle(b, is32, job);
  Put32(b, h, uint32_t(row));
  Put32(b, h + 4, uint32_t(col));
  Put32(b, h + 8, uint32_t(height));
  Put32(b, h + 12, uint32_t(width));
  const size_t t = std::min<size_t>(text.size(), kTextUnits - 1);
  const size_t f = std::min<size_t>(font.size(), kFontInfoUnitsMsg - 1);
  std::memcpy(b.data() + h + 16, text.data(), t * 2);
  std::memcpy(b.data() + h + 16 + kTextUnits * 2, font.data(), f * 2);
  return b;
}

namespace {

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// recv that first looks for a moment without sleeping. Driver and server
// trade thousands of short messages a printout (a text run each, answered
// at once); a reader that sleeps for each one is woken tens of
// microseconds after its peer wrote, which made those waits most of the
// time a printout spent on the socket. Looking a little while, giving the
// processor away between looks, keeps the pace of a peer that answers or
// asks again soon, and a slow one still gets the blocking recv.
ssize_t Receive(int fd, void *data, size_t size) {
  constexpr int64_t kLookNs = 200 * 1000;
  const int64_t until = NowNs() + kLookNs;
  for (;;) {
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    if (NowNs() >= until) break;
    sched_yield();
  }
  return ::recv(fd, data, size, 0);
}

bool ReceiveAll(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  while (size) {
    const ssize_t n = Receive(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= size_t(n);
  }
  return true;
}

}  // namespace

bool SendRequest(int fd, uint64_t code, const std::string &block) {
  if (block.size() > kMaxMessageBytes) return false;
  char head[12];
  const uint32_t size = uint32_t(block.size());
  std::memcpy(head, &code, 8);
  std::memcpy(head + 8, &size, 4);
  // Head and block in one call: a printout sends thousands of messages, and
  // the server then finds each whole at its first read.
  iovec parts[2] = {{head, sizeof head}, {const_cast<char *>(block.data()), block.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = block.empty() ? 1 : 2;
  while (message.msg_iovlen) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t sent = size_t(n);
    while (message.msg_iovlen && sent >= message.msg_iov->iov_len) {
      sent -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen) {
      message.msg_iov->iov_base = static_cast<char *>(message.msg_iov->iov_base) + sent;
      message.msg_iov->iov_len -= sent;
    }
  }
  return true;
}

bool RequestReader::Fill(size_t need) {
  if (buffer_.size() < kBufferBytes) buffer_.resize(kBufferBytes);
  if (begin_ + need > buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < need) {
    const ssize_t n = Receive(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    end_ += size_t(n);
  }
  return true;
}

bool RequestReader::Next(uint64_t *code, std::string *block) {
  constexpr size_t kHead = 12;
  if (!Fill(kHead)) return false;
  uint32_t size = 0;
  std::memcpy(code, buffer_.data() + begin_, 8);
  std::memcpy(&size, buffer_.data() + begin_ + 8, 4);
  if (size > kMaxMessageBytes) return false;
  begin_ += kHead;
  const size_t held = std::min<size_t>(end_ - begin_, size);
  // A block as large as the one before (the chunks of a page) is not
  // cleared first: every byte of it is overwritten below.
  if (block->size() != size) block->resize(size);
  if (held) std::memcpy(block->data(), buffer_.data() + begin_, held);
  begin_ += held;
  if (begin_ == end_) begin_ = end_ = 0;
  if (held == size) return true;
  // The rest of a large block goes straight into it.
  return ReceiveAll(fd_, block->data() + held, size - held);
}

bool SendAnswer(int fd, int64_t answer) {
  return WriteAll(fd, &answer, sizeof answer);
}

std::optional<int64_t> ReadAnswer(int fd) {
  int64_t answer = 0;
  if (!ReceiveAll(fd, &answer, sizeof answer)) return std::nullopt;
  return answer;
}

bool PeerCredentials(int fd, uid_t *uid, pid_t *pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  *uid = cred.uid;
  *pid = cred.pid;
  return true;
}

}  // namespace pagetrap
