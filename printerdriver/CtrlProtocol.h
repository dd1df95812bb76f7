#pragma once
// The control server's messages: codes, the 32-bit and 64-bit layouts of
// their blocks, and the socket they travel on. A request is {u64 code,
// u32 size, size bytes}, its answer one i64; all little-endian. Shared by
// the driver and the server program; no Qt.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SocketIo.h"
#include "platform/ddi/Ddi.h"

namespace pagetrap {

enum : uint64_t {
  CTRLMSG_INIT = 100,
  CTRLMSG_QUIT = 101,
  CTRLMSG_STARTDOC = 110,
  CTRLMSG_ENDDOC = 111,
  CTRLMSG_STARTPAGE = 120,
  CTRLMSG_PAGEDATA = 121,
  CTRLMSG_JOBINFO = 130,
  CTRLMSG_TEXTOUT = 132,
};

inline constexpr uint32_t kChunkBytes = 0x100000;
inline constexpr uint32_t kTextUnits = 1024, kFontInfoUnitsMsg = 256;
// The largest block any message carries (a page chunk in the 64-bit layout).
inline constexpr uint32_t kMaxMessageBytes = kChunkBytes + 24;
// The largest page the server takes; a larger one is refused.
inline constexpr uint32_t kMaxPageBytes = 512u << 20;
inline constexpr int kServerReadyMs = 5000;

// The per-user folder of the sockets (as the running copies use): below
// MEROWIN_ROOT when set, else $XDG_RUNTIME_DIR/merowin, else
// /tmp/merowin-<uid> or, when another user holds that name, the private
// folder beside it that the copies use too (platform::FallbackSocketFolder;
// the driver and its server both find it). Created mode 0700; empty when
// it is not ours.
std::string SocketFolder();
// The socket of the server process pid: class and title in its name.
std::string ServerSocketPath(pid_t pid);

// The folder of the 32-bit control libraries and their server.
std::string Library32Folder();

// Message blocks in either layout.
std::string TextBlock(const std::u16string &text);  // UTF-16 with terminator
std::string EndDocBlock(bool is32, uint64_t job, uint32_t aborted);
std::string HandleBlock(bool is32, uint64_t job);
std::string JobInfoBlock(bool is32, uint64_t job, uint32_t type, const void *info, uint32_t value);
std::string PageDataHeader(bool is32, uint64_t job, uint32_t total, uint32_t length,
                           uint32_t offset);
std::string TextOutBlock(bool is32, uint64_t job, int32_t row, int32_t col, int32_t height,
                         int32_t width, const std::u16string &text, const std::u16string &font);

// Socket frames. False when the peer went away or broke the frame.
using sockio::ReadAll;
using sockio::WriteAll;
bool SendRequest(int fd, uint64_t code, const std::string &block);
bool SendAnswer(int fd, int64_t answer);
std::optional<int64_t> ReadAnswer(int fd);

// The requests arriving on one connection, read in large pieces: a message
// costs one read, not one for its head and one for its block. Bytes beyond
// the message stay for the next.
class RequestReader {
 public:
  explicit RequestReader(int fd) : fd_(fd) {}
  // Refuses blocks above kMaxMessageBytes.
  bool Next(uint64_t *code, std::string *block);

 private:
  static constexpr size_t kBufferBytes = 64 * 1024;
  // Until at least `need` bytes (at most the buffer) are held.
  bool Fill(size_t need);
  int fd_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
};
// The peer's credentials on a connected socket.
bool PeerCredentials(int fd, uid_t *uid, pid_t *pid);

}  // namespace pagetrap
