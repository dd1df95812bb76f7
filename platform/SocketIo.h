#pragma once
// Whole buffers over a stream socket, for the processes of the print road
// (some of them without Qt). False when the peer went away; a closed peer
// never raises SIGPIPE.
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace sockio {

inline bool WriteAll(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= size_t(n);
  }
  return true;
}

inline bool ReadAll(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  while (size) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= size_t(n);
  }
  return true;
}

}  // namespace sockio
