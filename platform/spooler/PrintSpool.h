#pragma once
// The road of a print job from the CUPS backend to its user's print
// receiver: where the receiver's socket lies, the stream that carries a job
// and the checks both ends make. Plain C++ (the backend runs as the CUPS
// user and links no Qt).
//
// Stream: "MWPJ1\n", u32 field count, per field u32 key length, key, u32
// value length, value; then the document in chunks of u32 length and
// bytes, ended by a chunk of length 0. The receiver answers one byte.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/SocketIo.h"

namespace spool {

inline constexpr char kMagic[] = "MWPJ1\n";
inline constexpr uint32_t kMaxFieldBytes = 64 * 1024;
inline constexpr uint32_t kMaxFields = 256;
inline constexpr uint32_t kMaxChunkBytes = 1 << 20;
inline constexpr uint64_t kMaxDocumentBytes = 1ull << 31;

// Answers of the receiver.
enum Answer : char { kStored = 'S', kEmpty = 'E', kRefused = 'R' };

// CUPS backend exit codes used here.
enum BackendExit { kBackendOk = 0, kBackendHold = 3 };

// <machine root>/print: one socket per user, "<uid>.sock". The folder is
// open to all (sticky); who is at the other end is checked, not trusted.
std::string ReceiverFolder();
std::string ReceiverSocket(uid_t uid);

using Fields = std::map<std::string, std::string>;

using sockio::ReadAll;
using sockio::WriteAll;
bool WriteHead(int fd, const Fields &fields);
// False on a stream that is not ours or breaks a limit.
bool ReadHead(int fd, Fields *fields);
bool WriteChunk(int fd, const char *data, uint32_t size);
// Size of the next chunk (0 ends); false when the stream broke.
bool ReadChunkSize(int fd, uint32_t *size);

// The credentials of a connected peer.
bool PeerOf(int fd, uid_t *uid, pid_t *pid);
// Connects to a user's receiver; -1 with a reason when there is none or the
// peer does not run as that user.
int ConnectReceiver(uid_t uid, std::string *reason);

}  // namespace spool
