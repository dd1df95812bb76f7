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
#include <vector>

#include "platform/SocketIo.h"

namespace spool {

inline constexpr char kMagic[] = "MWPJ1\n";
inline constexpr uint32_t kMaxFieldBytes = 64 * 1024;
inline constexpr uint32_t kMaxFields = 256;
inline constexpr uint32_t kMaxChunkBytes = 1 << 20;
inline constexpr uint64_t kMaxDocumentBytes = 1ull << 31;

// Answers of the receiver. kCancel: the document could not be converted,
// the receiver kept a copy of it and told the user; the job is cancelled.
// kEmpty: the same without a copy; the job stays held.
enum Answer : char { kStored = 'S', kEmpty = 'E', kRefused = 'R', kCancel = 'C' };

// CUPS backend exit codes used here.
enum BackendExit { kBackendOk = 0, kBackendHold = 3, kBackendCancel = 5 };

// <root's data>/print, open to all (sticky), holds one folder per running
// receiver: "<uid>-<random>", owned by that user, mode 0711, with the socket
// "receiver.sock" in it. Only the user (and root) can make entries in it,
// and a name taken first by somebody else is no obstacle: the receiver
// picks a fresh one and the backend goes only into folders the job's user
// owns. Who is at the other end is checked, not trusted.
std::string ReceiverFolder();
// The sockets in folders that uid owns and nobody else may write.
std::vector<std::string> ReceiverSockets(uid_t uid);
// For the receiver: a fresh folder of its own (its earlier ones removed);
// the socket path to listen on, or "" with the reason.
std::string MakeReceiverSocketFolder(std::string *error);
// Removes the folder of a socket made by MakeReceiverSocketFolder.
void RemoveReceiverSocket(const std::string &socket);

// Why the backend held a job. Only a job held for want of a receiver is
// released when a receiver starts; one that could not be converted (and
// of which no copy could be kept) stays held: its user was told when it
// came.
inline constexpr char kHoldNoReceiver[] = "no print receiver of the job's user is running";
inline constexpr char kHoldNotTaken[] = "the print receiver did not take the job";
inline constexpr char kHoldNotStored[] = "the print receiver did not store the job";
inline constexpr char kHoldNotConverted[] = "the document could not be converted for the fax printer";
inline constexpr char kCancelNotConverted[] =
    "the document could not be converted for the fax printer; the print receiver kept a copy";
bool HeldForWantOfReceiver(const std::string &stateMessage);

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
// Whether a receiver of that user answers now.
bool ReceiverAnswers(uid_t uid);

}  // namespace spool
