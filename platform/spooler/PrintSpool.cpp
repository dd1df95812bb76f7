// The job stream between the CUPS backend and the print receiver.
#include "platform/spooler/PrintSpool.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/SocketAddress.h"

namespace spool {

std::string ReceiverFolder() {
  const char *root = std::getenv("MEROWIN_ROOT");
  if (root && *root == '/') return std::string(root) + "/rootdata/print";
  return "/var/lib/merowin-root/print";
}

namespace {

const char kSocketName[] = "receiver.sock";

// The user's own folders below the shared one: "<uid>-..." that uid owns,
// a real folder no one else may write.
std::vector<std::string> OwnFolders(uid_t uid) {
  std::vector<std::string> folders;
  const std::string parent = ReceiverFolder(), prefix = std::to_string(uid) + "-";
  DIR *dir = opendir(parent.c_str());
  if (!dir) return folders;
  while (const dirent *e = readdir(dir)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string path = parent + "/" + e->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 022) != 0)
      continue;
    folders.push_back(path);
  }
  closedir(dir);
  return folders;
}

// The shared folder may be used when it is a real folder of root's (or of
// this user's own) that others can only add to under the sticky bit.
bool SharedFolderSound(const std::string &parent, std::string *error) {
  struct stat st {};
  if (lstat(parent.c_str(), &st) != 0) {
    *error = "cannot use " + parent + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
      ((st.st_mode & 002) != 0 && (st.st_mode & S_ISVTX) == 0)) {
    *error = parent + " is not a folder of root's that others can only add to";
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ReceiverSockets(uid_t uid) {
  std::vector<std::string> sockets;
  for (const std::string &folder : OwnFolders(uid)) sockets.push_back(folder + "/" + kSocketName);
  return sockets;
}

std::string MakeReceiverSocketFolder(std::string *error) {
  const std::string parent = ReceiverFolder();
  // Made by the installation, as root, before any user could take the
  // name. A receiver makes it only below a machine root of its own user
  // that nobody else may write (a private root), where no other user could
  // have made it first either.
  const std::string machine = parent.substr(0, parent.rfind('/'));
  struct stat top {};
  if (!machine.empty() && lstat(machine.c_str(), &top) == 0 && S_ISDIR(top.st_mode) &&
      top.st_uid == geteuid() && (top.st_mode & 022) == 0 && mkdir(parent.c_str(), 01777) == 0)
    chmod(parent.c_str(), 01777);
  if (!SharedFolderSound(parent, error)) return {};
  // Folders of an earlier receiver of ours: only one runs per user.
  for (const std::string &old : OwnFolders(geteuid())) {
    unlink((old + "/" + kSocketName).c_str());
    rmdir(old.c_str());
  }
  std::string templ = parent + "/" + std::to_string(geteuid()) + "-XXXXXX";
  if (!mkdtemp(templ.data())) {
    *error = "cannot make a folder in " + parent + ": " + std::strerror(errno);
    return {};
  }
  // The CUPS user passes through to the socket, nobody else may list it.
  chmod(templ.c_str(), 0711);
  return templ + "/" + kSocketName;
}

void RemoveReceiverSocket(const std::string &socket) {
  unlink(socket.c_str());
  const size_t slash = socket.rfind('/');
  if (slash != std::string::npos) rmdir(socket.substr(0, slash).c_str());
}

bool HeldForWantOfReceiver(const std::string &stateMessage) {
  for (const char *reason : {kHoldNoReceiver, kHoldNotTaken, kHoldNotStored})
    if (stateMessage == reason) return true;
  return false;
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

static int ConnectSocket(const std::string &path, uid_t uid, std::string *reason) {
  const platform::TUnixSocketAddress addr(path);
  if (!addr.Valid()) {
    *reason = "socket path too long: " + path;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *reason = std::string("no socket: ") + std::strerror(errno);
    return -1;
  }
  if (connect(fd, addr.Address(), addr.Size()) != 0) {
    *reason = kHoldNoReceiver;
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

int ConnectReceiver(uid_t uid, std::string *reason) {
  *reason = kHoldNoReceiver;
  for (const std::string &path : ReceiverSockets(uid)) {
    const int fd = ConnectSocket(path, uid, reason);
    if (fd >= 0) return fd;
  }
  return -1;
}

bool ReceiverAnswers(uid_t uid) {
  std::string reason;
  const int fd = ConnectReceiver(uid, &reason);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

}  // namespace spool
