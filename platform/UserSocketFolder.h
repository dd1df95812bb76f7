#pragma once
// The folder of a user's local sockets (the copies' channel, the control
// server's socket) when the session offers no runtime folder of its own:
// a folder in the temporary folder, which every user can write. Another
// user may have made the folder's name first; the copies then take a
// private folder of their own under a name that all of them find.
//
// Plain C++: the printer driver links no Qt.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace platform {

// Whether path is a real folder (no link) of uid's that nobody else may
// enter; a folder of uid's still open to others is closed first.
inline bool PrivateFolderOf(const std::string &path, uid_t uid) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return false;
  return (st.st_mode & 077) == 0 || chmod(path.c_str(), 0700) == 0;
}

// "<temp>/merowin-<uid>", or, when another user holds that name, the first
// of "<temp>/merowin-<uid>.1" to ".99" that is this user's; when none is
// yet, the first free one is made (mode 0700). Every copy of the user
// walks the same names in the same order, and a folder once the user's
// stays the user's (the temporary folder is sticky), so all copies find
// the same one. "" when every name is taken by others.
inline std::string FallbackSocketFolder(const std::string &temp = "/tmp") {
  const uid_t uid = geteuid();
  const std::string base = temp + "/merowin-" + std::to_string(uid);
  constexpr int kNames = 100;
  const auto name = [&](int n) { return n == 0 ? base : base + "." + std::to_string(n); };
  for (int n = 0; n < kNames; ++n)
    if (PrivateFolderOf(name(n), uid)) return name(n);
  for (int n = 0; n < kNames; ++n) {
    ::mkdir(name(n).c_str(), 0700);
    if (PrivateFolderOf(name(n), uid)) return name(n);
  }
  return {};
}

}  // namespace platform
