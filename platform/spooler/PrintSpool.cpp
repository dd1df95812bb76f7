// The job stream between the CUPS backend and the print receiver.
#include "platform/spooler/PrintSpool.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace spool {

std::string ReceiverFolder() {
  const char *root = std::getenv("MEROWIN_ROOT");
  if (root && *root == '/') return std::string(root) + "/machine/print";
  return "/var/lib/merowin/print";
}

std::string ReceiverSocket(uid_t uid) {
  return ReceiverFolder() + "/" + std::to_string(uid) + ".sock";
}

static bool WriteU32(int fd, uint32_t v) {
  return WriteAll(fd, &v, 4);
}
static bool ReadU32(int fd, uint32_t *v) {
  return ReadAll(fd, v, 4);
}

bool WriteHead(int fd, const Fields &fields) {
  if (!WriteAll(fd, kMagic, sizeof kMagic - 1) || !WriteU32(fd, uint32_t(fields.size())))
    return false;
  for (const auto &[k, v] : fields) {
    if (k.size() > kMaxFieldBytes || v.size() > kMaxFieldBytes) return false;
    if (!WriteU32(fd, uint32_t(k.size())) || !WriteAll(fd, k.data(), k.size()) ||
        !WriteU32(fd, uint32_t(v.size())) || !WriteAll(fd, v.data(), v.size()))
      return false;
  }
  return true;
}

bool ReadHead(int fd, Fields *fields) {
  char magic[sizeof kMagic - 1];
  uint32_t count = 0;
  if (!ReadAll(fd, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 ||
      !ReadU32(fd, &count) || count > kMaxFields)
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 0;
    std::string k, v;
    if (!ReadU32(fd, &n) || n > kMaxFieldBytes) return false;
    k.resize(n);
    if (!ReadAll(fd, k.data(), n) || !ReadU32(fd, &n) || n > kMaxFieldBytes) return false;
    v.resize(n);
    if (!ReadAll(fd, v.data(), n)) return false;
    (*fields)[k] = v;
  }
  return true;
}

bool WriteChunk(int fd, const char *data, uint32_t size) {
  return WriteU32(fd, size) && (size == 0 || WriteAll(fd, data, size));
}

bool ReadChunkSize(int fd, uint32_t *size) {
  return ReadU32(fd, size) && *size <= kMaxChunkBytes;
}

bool PeerOf(int fd, uid_t *uid, pid_t *pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  *uid = cred.uid;
  *pid = cred.pid;
  return true;
}

int ConnectReceiver(uid_t uid, std::string *reason) {
  const std::string path = ReceiverSocket(uid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *reason = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *reason = std::string("no socket: ") + std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    *reason = "no print receiver of the job's user is running";
    close(fd);
    return -1;
  }
  uid_t peer = 0;
  pid_t pid = 0;
  if (!PeerOf(fd, &peer, &pid) || peer != uid) {
    *reason = "the print receiver socket belongs to another user";
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace spool
