#pragma once
// The address of a local socket file. A path longer than an address holds
// (a deep root or runtime folder) is reached through its folder opened on
// its own: "/proc/self/fd/<n>/<name>" names the same file for bind, connect
// and unlink while the object lives.
//
// Plain C++: the print backend links no Qt.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform {

class TUnixSocketAddress {
 public:
  explicit TUnixSocketAddress(const std::string &path) {
    std::memset(&FAddr, 0, sizeof(FAddr));
    FAddr.sun_family = AF_UNIX;
    std::string native = path;
    if (native.empty()) return;
    if (native.size() >= sizeof(FAddr.sun_path)) {
      const size_t slash = native.rfind('/');
      if (slash == std::string::npos || slash == 0) return;
      FDir = ::open(native.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (FDir < 0) return;
      native = "/proc/self/fd/" + std::to_string(FDir) + native.substr(slash);
      if (native.size() >= sizeof(FAddr.sun_path)) return;
    }
    std::memcpy(FAddr.sun_path, native.data(), native.size());
    FValid = true;
  }
  ~TUnixSocketAddress() {
    if (FDir >= 0) ::close(FDir);
  }
  TUnixSocketAddress(const TUnixSocketAddress &) = delete;
  TUnixSocketAddress &operator=(const TUnixSocketAddress &) = delete;
  bool Valid() const { return FValid; }
  const sockaddr *Address() const { return reinterpret_cast<const sockaddr *>(&FAddr); }
  socklen_t Size() const { return sizeof(FAddr); }
  // The path as the address names it.
  const char *Path() const { return FAddr.sun_path; }

 private:
  sockaddr_un FAddr;
  int FDir = -1;
  bool FValid = false;
};

}  // namespace platform
