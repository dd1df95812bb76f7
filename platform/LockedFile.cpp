#include "platform/LockedFile.h"

#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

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
#include <utility>

namespace platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

constexpr std::chrono::seconds kLockWait(10);

// The English text for the log; errno is err afterwards, for the caller's
// text in the user's language.
QString SysError(const QString &what, const QString &path, int err) {
  const QString text =
      QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
  errno = err;
  return text;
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

// Where a file lies: a descriptor of its folder (OpenFolderNoFollow) and its name
// in it.
struct Place {
  Fd dir;
  QByteArray name;
};

bool OpenPlace(const QString &path, Place *place) {
  const QString clean = QDir::cleanPath(QDir().absoluteFilePath(path));
  const QFileInfo info(clean);
  const QString name = info.fileName();
  if (name.isEmpty() || name == QLatin1String("..")) {
    errno = EISDIR;
    return false;
  }
  place->name = QFile::encodeName(name);
  place->dir.reset(OpenFolderForStat(info.path()));
  return place->dir.get() >= 0;
}

int OpenAtRetrying(int dir, const QByteArray &name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.constData(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens an existing file of the folder: a link is not followed, and only a
// plain file is taken (a FIFO would block the open).
int OpenPlainFile(const Place &at, int flags) {
  const int fd = OpenAtRetrying(at.dir.get(), at.name, flags | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Reads and writes below wait as on any plain file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A new hidden file of its own beside the target, ".<name>.part-XXXXXX":
// created with O_EXCL without following a link, 0600 until the caller gives
// it its mode.
int CreateTemporary(const Place &at, QByteArray *tmpName) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The target's name with a prefix and a suffix, cut where a name of 255
  // bytes would not fit; a character the cut falls into goes whole.
  constexpr qsizetype kAdded = 1 + 6 + 6;
  QByteArray base = at.name;
  if (base.size() > 255 - kAdded) {
    qsizetype cut = 255 - kAdded;
    while (cut > 0 && (uchar(base[cut]) & 0xC0) == 0x80) --cut;
    base.truncate(cut);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray name = '.' + base + ".part-";
    for (int i = 0; i < 6; ++i)
      name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
    const int fd = OpenAtRetrying(at.dir.get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      *tmpName = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Opens the file for locking, creating it empty when it is missing.
// *created tells whether this call made it.
int OpenForChange(const Place &at, bool *created) {
  for (;;) {
    int fd = OpenPlainFile(at, O_RDONLY);
    if (fd >= 0 || errno != ENOENT) {
      *created = false;
      return fd;
    }
    fd = OpenAtRetrying(at.dir.get(), at.name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::fchmod(fd, NewFileModeAt(at.dir.get()));
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
}

// True when the name still names the file that fd has open.
bool StillCurrent(int fd, const Place &at) {
  struct stat a, b;
  if (::fstat(fd, &a) != 0 ||
      ::fstatat(at.dir.get(), at.name.constData(), &b, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the name when it still names the file that fd has open.
void UnlinkIfCurrent(int fd, const Place &at) {
  if (StillCurrent(fd, at)) ::unlinkat(at.dir.get(), at.name.constData(), 0);
}

}  // namespace

bool ReadFileShared(const QString &path, QByteArray *data, bool *exists, QString *error,
                    bool *held, qint64 maxBytes) {
  data->clear();
  *exists = false;
  if (held) *held = false;
  Place at;
  Fd fd;
  if (OpenPlace(path, &at)) fd.reset(OpenPlainFile(at, O_RDONLY));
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
  if (!ReadFdBounded(fd.get(), maxBytes, data)) {
    *error = SysError(QStringLiteral("Cannot read"), path, errno);
    data->clear();
    return false;
  }
  return true;
}

bool UpdateFileLocked(const QString &path, const FileChange &change, QString *error,
                      bool *held, qint64 maxBytes) {
  if (held) *held = false;
  Place at;
  if (!OpenPlace(path, &at)) {
    *error = SysError(QStringLiteral("Cannot write"), path, errno);
    return false;
  }

  Fd fd;
  bool created = false;
  for (;;) {
    fd.reset(OpenForChange(at, &created));
    if (fd.get() < 0) {
      *error = SysError(QStringLiteral("Cannot write"), path, errno);
      return false;
    }
    if (!LockBounded(fd.get(), LOCK_EX)) {
      if (held) *held = errno == EWOULDBLOCK;
      const int err = errno;
      if (created) UnlinkIfCurrent(fd.get(), at);
      *error = SysError(QStringLiteral("Cannot lock"), path, err);
      return false;
    }
    // Another writer may have replaced the file while we waited.
    if (StillCurrent(fd.get(), at)) break;
  }

  if (!created && ::faccessat(at.dir.get(), at.name.constData(), W_OK, 0) != 0) {
    *error = SysError(QStringLiteral("Cannot write"), path, errno);
    return false;
  }

  QByteArray old;
  if (!ReadFdBounded(fd.get(), maxBytes, &old)) {
    *error = SysError(QStringLiteral("Cannot read"), path, errno);
    return false;
  }

  std::optional<QByteArray> next;
  try {
    next = change(old, !created);
  } catch (...) {
    if (created) UnlinkIfCurrent(fd.get(), at);
    throw;
  }
  if (!next) {
    if (created) UnlinkIfCurrent(fd.get(), at);
    return true;
  }

  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    *error = SysError(QStringLiteral("Cannot read"), path, errno);
    return false;
  }

  QByteArray tmpName;
  Fd tmp(CreateTemporary(at, &tmpName));
  if (tmp.get() >= 0) {
    bool ok = ::fchmod(tmp.get(), st.st_mode & 07777) == 0;
    if (ok && ::geteuid() == 0) (void)!::fchown(tmp.get(), st.st_uid, st.st_gid);
    ok = ok && WriteAllFd(tmp.get(), *next) && ::fdatasync(tmp.get()) == 0;
    const int writeErr = errno;
    tmp.reset();
    if (ok && ::renameat(at.dir.get(), tmpName.constData(), at.dir.get(), at.name.constData()) == 0)
      return true;
    const int renameErr = ok ? errno : writeErr;
    ::unlinkat(at.dir.get(), tmpName.constData(), 0);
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
  Fd out(OpenPlainFile(at, O_WRONLY));
  if (out.get() >= 0 && !StillCurrent(out.get(), at)) out.reset();
  if (out.get() < 0 || ::ftruncate(out.get(), 0) != 0 || !WriteAllFd(out.get(), *next) ||
      ::fdatasync(out.get()) != 0) {
    *error = SysError(QStringLiteral("Cannot write"), path, errno);
    return false;
  }
  return true;
}

bool WriteFileReplacing(const QString &path, const QByteArray &data, QString *error) {
  ReplacingFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(data);
    if (file.commit()) return true;
  }
  *error = SysError(QStringLiteral("Cannot write"), path, errno);
  return false;
}

bool RenameNoReplace(const QString &from, const QString &to, QString *error) {
  Place src, dst;
  if (!OpenPlace(from, &src) || !OpenPlace(to, &dst)) {
    *error = SysError(QStringLiteral("Cannot rename to"), to, errno);
    return false;
  }
  if (::renameat2(src.dir.get(), src.name.constData(), dst.dir.get(), dst.name.constData(),
                  RENAME_NOREPLACE) == 0)
    return true;
  // A file system without the flag: a second name, then the old one goes.
  if ((errno == EINVAL || errno == ENOSYS) &&
      ::linkat(src.dir.get(), src.name.constData(), dst.dir.get(), dst.name.constData(), 0) == 0) {
    ::unlinkat(src.dir.get(), src.name.constData(), 0);
    return true;
  }
  *error = SysError(QStringLiteral("Cannot rename to"), to, errno);
  return false;
}

int CreateNewFile(const QString &path) {
  Place at;
  if (!OpenPlace(path, &at)) return -1;
  const int fd = OpenAtRetrying(at.dir.get(), at.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                0600);
  if (fd >= 0) ::fchmod(fd, NewFileModeAt(at.dir.get()));
  return fd;
}

namespace {

// What is gathered before it goes to the system in one piece.
constexpr qsizetype kPendingBytes = 1 << 16;

}  // namespace

ReplacingFile::ReplacingFile(const QString &path, TTarget target) : target_(path), kind_(target) {}

ReplacingFile::~ReplacingFile() {
  Discard();
}

bool ReplacingFile::open(OpenMode mode) {
  if (isOpen() || !tmpName_.isEmpty() || !(mode & WriteOnly) || (mode & (Append | NewOnly))) {
    setErrorString(QStringLiteral("Cannot open \"%1\" for writing").arg(target_));
    errno = EINVAL;
    return false;
  }
  cancelled_ = false;
  pending_.clear();
  failure_ = 0;
  // The folder and the name the file takes there.
  Place at;
  bool placed = false;
  if (kind_ == Document) {
    at.dir.reset(OpenDocumentFolder(target_, &at.name));
    placed = at.dir.get() >= 0;
  } else {
    placed = OpenPlace(target_, &at);
  }
  // A document keeps the mode of the file it replaces, and one the user may
  // not write stays as it is.
  unsigned fileMode = !placed            ? 0
                      : kind_ == Document ? UmaskedFileMode()
                                          : NewFileModeAt(at.dir.get());
  struct stat st;
  if (placed && kind_ == Document &&
      ::fstatat(at.dir.get(), at.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      placed = false;
    } else if (::faccessat(at.dir.get(), at.name.constData(), W_OK, AT_EACCESS) != 0) {
      placed = false;
    } else {
      fileMode = st.st_mode & 0777;
    }
  }
  QByteArray tmpName;
  const int fd = placed ? CreateTemporary(at, &tmpName) : -1;
  if (fd < 0) {
    const int err = errno;
    setErrorString(QString::fromLocal8Bit(std::strerror(err)));
    errno = err;
    return false;
  }
  tmpName_ = tmpName;
  name_ = at.name;
  dirFd_ = at.dir.release();
  if (::fchmod(fd, fileMode) != 0 || !QFile::open(fd, mode | Unbuffered, AutoCloseHandle)) {
    const int err = errno ? errno : EIO;
    if (!isOpen()) ::close(fd);
    Discard();
    setErrorString(QString::fromLocal8Bit(std::strerror(err)));
    errno = err;
    return false;
  }
  return true;
}

qint64 ReplacingFile::writeData(const char *data, qint64 len) {
  if (pending_.size() + len > kPendingBytes && !Drain()) return -1;
  if (failure_) return -1;
  if (len >= kPendingBytes) {
    if (!WriteAllFd(handle(), data, qsizetype(len))) {
      failure_ = errno ? errno : EIO;
      return -1;
    }
    return len;
  }
  pending_.append(data, qsizetype(len));
  return len;
}

qint64 ReplacingFile::readData(char *data, qint64 maxlen) {
  return Drain() ? QFile::readData(data, maxlen) : -1;
}

bool ReplacingFile::seek(qint64 pos) {
  return Drain() && QFile::seek(pos);
}

qint64 ReplacingFile::size() const {
  Drain();
  return QFile::size();
}

bool ReplacingFile::Drain() const {
  if (failure_) return false;
  if (pending_.isEmpty() || !isOpen()) return true;
  if (!WriteAllFd(handle(), pending_)) failure_ = errno ? errno : EIO;
  pending_.clear();
  return failure_ == 0;
}

bool ReplacingFile::commit() {
  if (!isOpen() || tmpName_.isEmpty()) {
    setErrorString(QStringLiteral("Cannot write \"%1\": not open").arg(target_));
    errno = EINVAL;
    return false;
  }
  // Every write, then the data on the disk, then the name.
  int err = cancelled_ ? (failure_ ? failure_ : ECANCELED) : 0;
  if (!err && !Drain()) err = failure_;
  if (!err && ::fdatasync(handle()) != 0) err = errno;
  QFile::close();
  if (!err && !RenameAt(dirFd_, QFile::decodeName(tmpName_), dirFd_, QFile::decodeName(name_),
                        kind_ == NewOwnFile ? TPlaceMode::NoReplace : TPlaceMode::Replace))
    err = errno ? errno : EIO;
  if (!err) {
    tmpName_.clear();
    ::close(dirFd_);
    dirFd_ = -1;
    return true;
  }
  Discard();
  setErrorString(QString::fromLocal8Bit(std::strerror(err)));
  errno = err;
  return false;
}

void ReplacingFile::cancelWriting() {
  if (isOpen()) cancelled_ = true;
}

void ReplacingFile::Discard() {
  pending_.clear();
  if (isOpen()) QFile::close();
  if (!tmpName_.isEmpty() && dirFd_ >= 0) ::unlinkat(dirFd_, tmpName_.constData(), 0);
  tmpName_.clear();
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
}

}  // namespace platform
