#pragma once
// What the print receiver and the print player have to tell the user. They
// run without a window and without knowing the user's language, so each
// message goes to "messages.log" in the user's print spool folder as a
// stable code with its arguments, and merowin shows it in the user's
// language.
//
// One line per message: the code, then each argument after a tab; a
// backslash, tab, CR or LF inside an argument is written as "\\", "\t",
// "\r" or "\n". Arguments are UTF-8. A line is appended with one write to a
// file opened for appending, so lines of several writers never mix and a
// reader sees a line whole once it sees its end.
//
// Plain C++: the player links no Qt.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>

namespace spool {

inline constexpr char kMessagesLog[] = "messages.log";

// The codes and their arguments. Codes are never renamed: a merowin of
// another version reads the same file.
//   NOT_CONVERTED  title            the filters made nothing; CUPS keeps the job held
//   NOT_CONVERTED_KEPT title, file  the filters made nothing; the job is cancelled, the
//                                   document kept as file
//   NOT_STORED     title, reason    the receiver could not store it; CUPS holds the job
//   PLAY_FAILED    title, file      the job did not go through; its document stays as file
//   RECEIVER_FAILED reason          the receiver cannot listen; CUPS holds the jobs
//   NO_DOCUMENT    title            the stored file is no readable PDF
//   DRIVER_FAILED  title, reason    the fax printer's driver did not start
//   DRIVER_REFUSED title            the driver refused the job
//   PAGE_DAMAGED   title, page      a page was drawn only as far as it could be read
//   SHEET_REFUSED  title, page      a page's sheet was refused; it went on the one before
inline constexpr char kMsgNotConverted[] = "NOT_CONVERTED";
inline constexpr char kMsgNotConvertedKept[] = "NOT_CONVERTED_KEPT";
inline constexpr char kMsgNotStored[] = "NOT_STORED";
inline constexpr char kMsgPlayFailed[] = "PLAY_FAILED";
inline constexpr char kMsgReceiverFailed[] = "RECEIVER_FAILED";
inline constexpr char kMsgNoDocument[] = "NO_DOCUMENT";
inline constexpr char kMsgDriverFailed[] = "DRIVER_FAILED";
inline constexpr char kMsgDriverRefused[] = "DRIVER_REFUSED";
inline constexpr char kMsgPageDamaged[] = "PAGE_DAMAGED";
inline constexpr char kMsgSheetRefused[] = "SHEET_REFUSED";

// An argument is cut to this many bytes (at a character's start), so a
// line stays small whatever a title holds.
inline constexpr size_t kMaxMessageArgBytes = 1024;
// Longer lines are no messages of ours.
inline constexpr size_t kMaxMessageLineBytes = 8192;

// An argument telling why a file or folder could not be used: the system's
// error number and the path, which merowin tells in the user's language.
inline constexpr char kFileErrorArg[] = "file-error:";
inline std::string FileErrorArg(int err, const std::string &path) {
  return kFileErrorArg + std::to_string(err) + ":" + path;
}

inline std::string MessageLine(const char *code, std::initializer_list<std::string> args) {
  std::string line = code;
  for (const std::string &arg : args) {
    size_t n = arg.size();
    if (n > kMaxMessageArgBytes) {
      n = kMaxMessageArgBytes;
      while (n > 0 && (static_cast<unsigned char>(arg[n]) & 0xC0) == 0x80) --n;
    }
    line += '\t';
    for (size_t i = 0; i < n; ++i) {
      switch (arg[i]) {
        case '\\':
          line += "\\\\";
          break;
        case '\t':
          line += "\\t";
          break;
        case '\r':
          line += "\\r";
          break;
        case '\n':
          line += "\\n";
          break;
        default:
          line += arg[i];
      }
    }
  }
  return line + '\n';
}

// Appends one message line to messages.log of the folder held by dirFd
// (never through a link at its name, never waiting on a FIFO); false when
// it could not be written whole.
inline bool AppendMessageAt(int dirFd, const std::string &line) {
  const int fd = ::openat(dirFd, kMessagesLog,
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st {};
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  return n == ssize_t(line.size());
}

// The same for <folder>/messages.log.
inline bool AppendMessage(const std::string &folder, const std::string &line) {
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool ok = AppendMessageAt(dir, line);
  ::close(dir);
  return ok;
}

}  // namespace spool
