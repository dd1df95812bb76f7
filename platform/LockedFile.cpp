#include "platform/LockedFile.h"

#include "platform/PlatformPaths.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

constexpr std::chrono::seconds kLockWait(10);

QString SysError(const QString &what, const QString &path, int err) {
  return QStringLiteral("%1 \"%2\": %3")
      .arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
}

int OpenRetrying(const QByteArray &name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name.constData(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FlockRetrying(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Takes the lock (LOCK_SH or LOCK_EX), waiting at most kLockWait for
// another holder. False with errno EWOULDBLOCK when the wait ran out. The
// wait runs on a thread of its own through a second descriptor of the same
// open file (flock belongs to the open file, so the lock it gets is ours);
// when the caller has given up by then, that thread lets the lock go again.
bool LockBounded(int fd, int op) {
  if (FlockRetrying(fd, op | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, abandoned = false;
    int rc = 0, err = 0;
  };
  auto w = std::make_shared<Waiter>();
  const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (second < 0) return false;
  try {
    std::thread([w, second, op] {
      const int rc = FlockRetrying(second, op);
      const int err = errno;
      std::lock_guard<std::mutex> g(w->m);
      if (w->abandoned && rc == 0) ::flock(second, LOCK_UN);
      ::close(second);
      w->done = true;
      w->rc = rc;
      w->err = err;
      w->cv.notify_all();
    }).detach();
  } catch (...) {
    ::close(second);
    errno = EAGAIN;
    return false;
  }
  std::unique_lock<std::mutex> g(w->m);
  if (!w->cv.wait_for(g, kLockWait, [&] { return w->done; })) {
    w->abandoned = true;
    errno = EWOULDBLOCK;
    return false;
  }
  errno = w->err;
  return w->rc == 0;
}

// Opens an existing file of a folder others may write in: a link is not
// followed, and only a plain file is taken (a FIFO would block the open).
int OpenPlainFile(const QByteArray &name, int flags) {
  const int fd = OpenRetrying(name, flags | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool ReadAll(int fd, QByteArray *out) {
  out->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, n);
  }
}

bool WriteAll(int fd, const QByteArray &data) {
  const char *p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Opens the file for locking, creating it empty when it is missing.
// *created tells whether this call made it.
int OpenForChange(const QByteArray &name, const QByteArray &dir, bool *created) {
  for (;;) {
    int fd = OpenPlainFile(name, O_RDONLY);
    if (fd >= 0 || errno != ENOENT) {
      *created = false;
      return fd;
    }
    fd = OpenRetrying(name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::fchmod(fd, NewFileMode(QFile::decodeName(dir)));
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
}

// True when the path still names the file that fd has open.
bool StillCurrent(int fd, const QByteArray &name) {
  struct stat a, b;
  if (::fstat(fd, &a) != 0 || ::lstat(name.constData(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool ReadFileShared(const QString &path, QByteArray *data, bool *exists, QString *error,
                    bool *held) {
  data->clear();
  *exists = false;
  if (held) *held = false;
  const QByteArray name = QFile::encodeName(path);
  Fd fd(OpenPlainFile(name, O_RDONLY));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    *error = SysError(QStringLiteral("Cannot open"), path, errno);
    return false;
  }
  *exists = true;
  if (!LockBounded(fd.get(), LOCK_SH)) {
    if (held) *held = errno == EWOULDBLOCK;
    *error = SysError(QStringLiteral("Cannot lock"), path, errno);
    return false;
  }
  if (!ReadAll(fd.get(), data)) {
    *error = SysError(QStringLiteral("Cannot read"), path, errno);
    data->clear();
    return false;
  }
  return true;
}

bool UpdateFileLocked(const QString &path, const FileChange &change, QString *error,
                      bool *held) {
  if (held) *held = false;
  const QByteArray name = QFile::encodeName(path);
  const QString dirPath = QFileInfo(path).absolutePath();
  const QByteArray dir = QFile::encodeName(dirPath);

  Fd fd;
  bool created = false;
  for (;;) {
    fd.reset(OpenForChange(name, dir, &created));
    if (fd.get() < 0) {
      *error = SysError(QStringLiteral("Cannot write"), path, errno);
      return false;
    }
    if (!LockBounded(fd.get(), LOCK_EX)) {
      if (held) *held = errno == EWOULDBLOCK;
      *error = SysError(QStringLiteral("Cannot lock"), path, errno);
      return false;
    }
    // Another writer may have replaced the file while we waited.
    if (StillCurrent(fd.get(), name)) break;
  }

  if (!created && ::access(name.constData(), W_OK) != 0) {
    *error = SysError(QStringLiteral("Cannot write"), path, errno);
    return false;
  }

  QByteArray old;
  if (!ReadAll(fd.get(), &old)) {
    *error = SysError(QStringLiteral("Cannot read"), path, errno);
    return false;
  }

  std::optional<QByteArray> next;
  try {
    next = change(old, !created);
  } catch (...) {
    if (created) ::unlink(name.constData());
    throw;
  }
  if (!next) {
    if (created) ::unlink(name.constData());
    return true;
  }

  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    *error = SysError(QStringLiteral("Cannot read"), path, errno);
    return false;
  }

  QByteArray tmpName = name + ".XXXXXX";
  Fd tmp(::mkostemp(tmpName.data(), O_CLOEXEC));
  if (tmp.get() >= 0) {
    bool ok = ::fchmod(tmp.get(), st.st_mode & 07777) == 0;
    if (ok && ::geteuid() == 0) (void)!::fchown(tmp.get(), st.st_uid, st.st_gid);
    ok = ok && WriteAll(tmp.get(), *next) && ::fdatasync(tmp.get()) == 0;
    const int writeErr = errno;
    tmp.reset();
    if (ok && ::rename(tmpName.constData(), name.constData()) == 0) return true;
    const int renameErr = ok ? errno : writeErr;
    ::unlink(tmpName.constData());
    if (ok && renameErr != EPERM && renameErr != EACCES) {
      *error = SysError(QStringLiteral("Cannot write"), path, renameErr);
      return false;
    }
    if (!ok) {
      *error = SysError(QStringLiteral("Cannot write"), path, renameErr);
      return false;
    }
  } else if (errno != EPERM && errno != EACCES) {
    *error = SysError(QStringLiteral("Cannot write"), path, errno);
    return false;
  }

  // The folder refuses the replacement: write in place under the lock.
  Fd out(OpenPlainFile(name, O_WRONLY));
  if (out.get() >= 0 && !StillCurrent(out.get(), name)) out.reset();
  if (out.get() < 0 || ::ftruncate(out.get(), 0) != 0 || !WriteAll(out.get(), *next) ||
      ::fdatasync(out.get()) != 0) {
    *error = SysError(QStringLiteral("Cannot write"), path, errno);
    return false;
  }
  return true;
}

bool WriteFileReplacing(const QString &path, const QByteArray &data, QString *error) {
  const QByteArray name = QFile::encodeName(path);
  const QString dirPath = QFileInfo(path).absolutePath();
  QByteArray tmpName = name + ".XXXXXX";
  Fd tmp(::mkostemp(tmpName.data(), O_CLOEXEC));
  if (tmp.get() < 0) {
    *error = SysError(QStringLiteral("Cannot write"), path, errno);
    return false;
  }
  const bool ok = SetNewFileMode(tmp.get(), dirPath) && WriteAll(tmp.get(), data) &&
                  ::fdatasync(tmp.get()) == 0;
  int err = errno;
  tmp.reset();
  if (ok && ::rename(tmpName.constData(), name.constData()) == 0) return true;
  if (ok) err = errno;
  ::unlink(tmpName.constData());
  *error = SysError(QStringLiteral("Cannot write"), path, err);
  return false;
}

bool RenameNoReplace(const QString &from, const QString &to, QString *error) {
  const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
    return true;
  // A file system without the flag: a second name, then the old one goes.
  if ((errno == EINVAL || errno == ENOSYS) && ::link(src.constData(), dst.constData()) == 0) {
    ::unlink(src.constData());
    return true;
  }
  *error = SysError(QStringLiteral("Cannot rename to"), to, errno);
  return false;
}

ReplacingFile::ReplacingFile(const QString &path) : target_(path) {}

ReplacingFile::~ReplacingFile() {
  Discard();
}

bool ReplacingFile::open(OpenMode mode) {
  if (isOpen() || !tmpName_.isEmpty() || !(mode & WriteOnly) || (mode & (Append | NewOnly))) {
    setErrorString(QStringLiteral("Cannot open \"%1\" for writing").arg(target_));
    return false;
  }
  cancelled_ = false;
  // The temporary name is the target's with a suffix, its own part cut
  // (at a character's start) where a name of 255 bytes would not fit.
  const QByteArray path = QFile::encodeName(target_);
  const qsizetype slash = path.lastIndexOf('/');
  qsizetype end = path.size();
  if (end - slash - 1 > 255 - 7) {
    end = slash + 1 + 255 - 7;
    // A character the cut falls into goes whole.
    while (end > slash + 1 && (uchar(path[end]) & 0xC0) == 0x80) --end;
  }
  QByteArray tmpName = path.left(end) + ".XXXXXX";
  const int fd = ::mkostemp(tmpName.data(), O_CLOEXEC);
  if (fd < 0) {
    setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  tmpName_ = tmpName;
  if (!SetNewFileMode(fd, QFileInfo(target_).absolutePath())) {
    const int err = errno;
    ::close(fd);
    Discard();
    setErrorString(QString::fromLocal8Bit(std::strerror(err)));
    return false;
  }
  setFileName(QFile::decodeName(tmpName_));
  if (!QFile::open(fd, mode | Truncate, AutoCloseHandle)) {
    const QString why = errorString();
    ::close(fd);
    Discard();
    setErrorString(why);
    return false;
  }
  return true;
}

bool ReplacingFile::commit() {
  if (!isOpen() || tmpName_.isEmpty()) {
    setErrorString(QStringLiteral("Cannot write \"%1\": not open").arg(target_));
    return false;
  }
  bool ok = !cancelled_ && flush() && error() == NoError;
  int err = 0;
  if (ok && ::fdatasync(handle()) != 0) {
    err = errno;
    ok = false;
  }
  const QString why = cancelled_ ? QStringLiteral("Writing cancelled") : errorString();
  QFile::close();
  if (ok && ::rename(tmpName_.constData(), QFile::encodeName(target_).constData()) != 0) {
    err = errno;
    ok = false;
  }
  if (ok) {
    tmpName_.clear();
    return true;
  }
  Discard();
  setErrorString(err ? QString::fromLocal8Bit(std::strerror(err)) : why);
  return false;
}

void ReplacingFile::cancelWriting() {
  if (isOpen()) cancelled_ = true;
}

void ReplacingFile::Discard() {
  if (isOpen()) QFile::close();
  if (!tmpName_.isEmpty()) ::unlink(tmpName_.constData());
  tmpName_.clear();
}

}  // namespace platform
