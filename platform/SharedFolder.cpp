#include "platform/SharedFolder.h"

#include "platform/PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

QByteArray Native(const QString &name) {
  return QFile::encodeName(name);
}

QString SysError(const QString &what, const QString &path, int err) {
  return QStringLiteral("%1 \"%2\": %3")
      .arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
}

int OpenAtRetrying(int dirFd, const char *name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirFd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Root's or the user's, and nobody else may write in it: nobody else can
// have put a link there.
bool OwnOrRootsClosed(const struct stat &st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// One step down: `name` below dirFd, a link followed only in a folder
// nobody else may write in.
int StepDown(int dirFd, const QByteArray &name, int flags) {
  struct stat st;
  if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISLNK(st.st_mode)) {
    struct stat here;
    if (::fstat(dirFd, &here) != 0) return -1;
    if (!OwnOrRootsClosed(here)) {
      errno = ELOOP;
      return -1;
    }
    return OpenAtRetrying(dirFd, name.constData(), flags | O_DIRECTORY);
  }
  return OpenAtRetrying(dirFd, name.constData(), flags | O_DIRECTORY | O_NOFOLLOW);
}

bool NameIsPlain(const QByteArray &name) {
  return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

QString RandomLetters(int count) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QString out;
  for (int i = 0; i < count; ++i)
    out += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
  return out;
}

// The descriptor when it holds a plain file, made blocking again (it was
// opened without waiting on a FIFO); else -1 (EINVAL for another kind).
int PlainFileOnly(UniqueFd fd) {
  if (!fd.valid()) return -1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

}  // namespace

bool WriteAllFd(int fd, const char *p, qsizetype left) {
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

int OpenFolderNoFollow(const QString &dir) {
  if (dir.isEmpty()) {
    errno = ENOENT;
    return -1;
  }
  const QString absolute = QDir::cleanPath(
      QDir::isRelativePath(dir) ? QDir::currentPath() + QLatin1Char('/') + dir : dir);
  const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  UniqueFd at(OpenAtRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
  for (const QString &part : parts) {
    if (!at.valid()) return -1;
    at.reset(StepDown(at.get(), Native(part), O_PATH));
  }
  if (!at.valid()) return -1;
  // The last one again for reading, below the folder just reached.
  return OpenAtRetrying(at.get(), ".", O_RDONLY | O_DIRECTORY);
}

int OpenSubfolderAt(int dirFd, const QString &name) {
  const QByteArray native = Native(name);
  if (!NameIsPlain(native)) {
    errno = EINVAL;
    return -1;
  }
  return OpenAtRetrying(dirFd, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

int OpenPlainFileAt(int dirFd, const QString &name, int flags) {
  const QByteArray native = Native(name);
  if (!NameIsPlain(native) || (flags & O_CREAT)) {
    errno = EINVAL;
    return -1;
  }
  return PlainFileOnly(
      UniqueFd(OpenAtRetrying(dirFd, native.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)));
}

void SplitPath(const QString &path, QString *folder, QString *name) {
  const QString clean = QDir::cleanPath(path);
  const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
  *folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : clean.left(slash);
  *name = clean.mid(slash + 1);
}

int OpenPlainFileNoFollow(const QString &path, int flags) {
  QString folder, name;
  SplitPath(path, &folder, &name);
  UniqueFd dir(OpenFolderNoFollow(folder));
  if (!dir.valid()) return -1;
  const QByteArray native = Native(name);
  struct stat st, here;
  // A link the user or root made in a folder nobody else may write in is
  // the user's own choice (a document linked into the home folder).
  if (NameIsPlain(native) && !(flags & O_CREAT) &&
      ::fstatat(dir.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode) && ::fstat(dir.get(), &here) == 0 && OwnOrRootsClosed(here)) {
    return PlainFileOnly(
        UniqueFd(OpenAtRetrying(dir.get(), native.constData(), flags | O_NONBLOCK | O_NOCTTY)));
  }
  return OpenPlainFileAt(dir.get(), name, flags);
}

bool OpenPlainFileForReading(QFile &file, const QString &path) {
  UniqueFd fd(OpenPlainFileNoFollow(path, O_RDONLY));
  if (!fd.valid()) return false;
  if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    errno = EIO;
    return false;
  }
  fd.release();
  return true;
}

bool RemoveFileInFolder(const QString &path) {
  QString folder, name;
  SplitPath(path, &folder, &name);
  const QByteArray native = Native(name);
  UniqueFd dir(OpenFolderNoFollow(folder));
  if (!dir.valid() || !NameIsPlain(native)) return false;
  if (::unlinkat(dir.get(), native.constData(), 0) == 0) return true;
  return errno == ENOENT;
}

bool ReadFdBounded(int fd, qint64 maxBytes, QByteArray *data) {
  data->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      data->clear();
      return false;
    }
    if (n == 0) return true;
    if (data->size() + n > maxBytes) {
      data->clear();
      errno = EFBIG;
      return false;
    }
    data->append(buf, n);
  }
}

bool ReadPlainFile(const QString &path, qint64 maxBytes, QByteArray *data, QString *error,
                   bool *missing) {
  data->clear();
  if (missing) *missing = false;
  UniqueFd fd(OpenPlainFileNoFollow(path, O_RDONLY));
  if (!fd.valid()) {
    if (missing) *missing = errno == ENOENT;
    *error = SysError(QStringLiteral("Cannot open"), path, errno);
    return false;
  }
  if (!ReadFdBounded(fd.get(), maxBytes, data)) {
    *error = SysError(QStringLiteral("Cannot read"), path, errno);
    return false;
  }
  return true;
}

unsigned NewFileModeAt(int dirFd) {
  // The folder itself, whatever its name is now.
  return NewFileMode(DescriptorPath(dirFd));
}

int CreateTemporaryFileAt(int dirFd, const QString &prefix, QString *name) {
  const unsigned mode = NewFileModeAt(dirFd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = prefix + RandomLetters(8);
    const int fd = OpenAtRetrying(dirFd, Native(*name).constData(),
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(dirFd, Native(*name).constData(), 0);
        errno = err;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool RenameAt(int fromDir, const QString &from, int toDir, const QString &to, TPlaceMode mode) {
  const QByteArray src = Native(from), dst = Native(to);
  if (!NameIsPlain(src) || !NameIsPlain(dst)) {
    errno = EINVAL;
    return false;
  }
  if (mode == TPlaceMode::Replace) return ::renameat(fromDir, src.constData(), toDir, dst.constData()) == 0;
  if (::renameat2(fromDir, src.constData(), toDir, dst.constData(), RENAME_NOREPLACE) == 0)
    return true;
  // A file system without the flag: a second name, then the first goes.
  if ((errno == EINVAL || errno == ENOSYS) &&
      ::linkat(fromDir, src.constData(), toDir, dst.constData(), 0) == 0) {
    ::unlinkat(fromDir, src.constData(), 0);
    return true;
  }
  return false;
}

bool WriteFileAt(int dirFd, const QString &name, const QByteArray &data, TPlaceMode mode,
                 QString *error) {
  QString temp;
  UniqueFd fd(CreateTemporaryFileAt(dirFd, QLatin1Char('.') + name + QStringLiteral(".part-"),
                                    &temp));
  if (!fd.valid()) {
    *error = SysError(QStringLiteral("Cannot write"), name, errno);
    return false;
  }
  bool ok = WriteAllFd(fd.get(), data.constData(), data.size()) && ::fdatasync(fd.get()) == 0;
  fd.reset();
  ok = ok && RenameAt(dirFd, temp, dirFd, name, mode);
  if (ok) return true;
  const int err = errno;
  ::unlinkat(dirFd, Native(temp).constData(), 0);
  *error = SysError(QStringLiteral("Cannot write"), name, err);
  errno = err;
  return false;
}

bool WriteFileInFolder(const QString &path, const QByteArray &data, TPlaceMode mode,
                       QString *error) {
  QString folder, name;
  SplitPath(path, &folder, &name);
  UniqueFd dir(OpenFolderNoFollow(folder));
  if (!dir.valid() || !WriteFileAt(dir.get(), name, data, mode, error)) {
    *error = SysError(QStringLiteral("Cannot write"), path, errno);
    return false;
  }
  return true;
}

bool WriteFileInFolderWith(const QString &path, TPlaceMode mode,
                           const std::function<bool(QIODevice &)> &write, QString *error) {
  QString folder, name, temp;
  SplitPath(path, &folder, &name);
  UniqueFd dir(OpenFolderNoFollow(folder));
  UniqueFd fd(dir.valid() ? CreateTemporaryFileAt(dir.get(), QLatin1Char('.') + name +
                                                                 QStringLiteral(".part-"),
                                                  &temp)
                          : -1);
  if (!fd.valid()) {
    *error = SysError(QStringLiteral("Cannot write"), path, errno);
    return false;
  }
  const auto discard = [&] { ::unlinkat(dir.get(), Native(temp).constData(), 0); };
  bool ok = false;
  {
    QFile file;
    if (!file.open(fd.get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
      discard();
      *error = SysError(QStringLiteral("Cannot write"), path, EIO);
      return false;
    }
    try {
      ok = write(file) && file.flush() && file.error() == QFileDevice::NoError;
    } catch (...) {
      file.close();
      fd.reset();
      discard();
      throw;
    }
  }
  int err = ok ? 0 : EIO;
  if (ok && ::fdatasync(fd.get()) != 0) {
    err = errno;
    ok = false;
  }
  fd.reset();
  if (ok && !RenameAt(dir.get(), temp, dir.get(), name, mode)) {
    err = errno;
    ok = false;
  }
  if (ok) return true;
  discard();
  *error = SysError(QStringLiteral("Cannot write"), path, err);
  return false;
}

bool CopyFdData(int in, int out) {
  struct stat st;
  if (::fstat(in, &st) != 0 || ::lseek(in, 0, SEEK_SET) != 0) return false;
  // No more than the file held when the copy began, however it grows.
  qint64 left = st.st_size;
  char buf[65536];
  while (left > 0) {
    const ssize_t n = ::read(in, buf, size_t(qMin<qint64>(left, sizeof buf)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    if (!WriteAllFd(out, buf, n)) return false;
    left -= n;
  }
  return true;
}

bool CopyPlainFileAt(int fromDir, const QString &from, int toDir, const QString &to,
                     TPlaceMode mode, QString *error) {
  UniqueFd in(OpenPlainFileAt(fromDir, from, O_RDONLY));
  if (!in.valid()) {
    *error = SysError(QStringLiteral("Cannot open"), from, errno);
    return false;
  }
  QString temp;
  UniqueFd out(CreateTemporaryFileAt(toDir, QLatin1Char('.') + to + QStringLiteral(".part-"),
                                     &temp));
  if (!out.valid()) {
    *error = SysError(QStringLiteral("Cannot write"), to, errno);
    return false;
  }
  bool ok = CopyFdData(in.get(), out.get()) && ::fdatasync(out.get()) == 0;
  out.reset();
  ok = ok && RenameAt(toDir, temp, toDir, to, mode);
  if (ok) return true;
  const int err = errno;
  ::unlinkat(toDir, Native(temp).constData(), 0);
  *error = SysError(QStringLiteral("Cannot write"), to, err);
  return false;
}

bool ListFolderAt(int dirFd, QList<TFolderEntry> *entries) {
  entries->clear();
  // A descriptor of its own: closedir closes it, and the position is ours.
  const int own = OpenAtRetrying(dirFd, ".", O_RDONLY | O_DIRECTORY);
  if (own < 0) return false;
  DIR *dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return false;
  }
  errno = 0;
  while (const struct dirent *e = ::readdir(dir)) {
    const QByteArray name(e->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(own, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode)   ? DT_REG
             : S_ISDIR(st.st_mode) ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_FIFO;
    }
    TFolderEntry entry;
    entry.Name = QFile::decodeName(name);
    entry.Kind = type == DT_REG   ? TFolderEntry::File
                 : type == DT_DIR ? TFolderEntry::Folder
                 : type == DT_LNK ? TFolderEntry::Link
                                  : TFolderEntry::Other;
    entries->append(entry);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  errno = err;
  return err == 0;
}

QString DescriptorPath(int fd) {
  return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

PrivateSubfolder::PrivateSubfolder(int parentFd, const QString &prefix) : parent_(parentFd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = prefix + RandomLetters(8);
    const QByteArray native = Native(name);
    if (::mkdirat(parentFd, native.constData(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return;
    }
    // Opened at once without following a link; it must be the folder just
    // made (ours, nothing for others), whatever another account did since.
    UniqueFd fd(OpenAtRetrying(parentFd, native.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 077)) {
      ::unlinkat(parentFd, native.constData(), AT_REMOVEDIR);
      continue;
    }
    fd_ = std::move(fd);
    name_ = name;
    return;
  }
}

PrivateSubfolder::~PrivateSubfolder() {
  if (!fd_.valid()) return;
  QList<TFolderEntry> entries;
  ListFolderAt(fd_.get(), &entries);
  for (const TFolderEntry &e : entries)
    if (e.Kind != TFolderEntry::Folder) ::unlinkat(fd_.get(), Native(e.Name).constData(), 0);
  // The name may have been moved by another account: only our folder goes.
  struct stat ours, named;
  const QByteArray native = Native(name_);
  if (::fstat(fd_.get(), &ours) == 0 &&
      ::fstatat(parent_, native.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      ours.st_dev == named.st_dev && ours.st_ino == named.st_ino)
    ::unlinkat(parent_, native.constData(), AT_REMOVEDIR);
}

int PrivateSubfolder::CreateFile(const QString &name) {
  const QByteArray native = Native(name);
  if (!fd_.valid() || !NameIsPlain(native)) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = OpenAtRetrying(fd_.get(), native.constData(),
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
    ::unlinkat(fd_.get(), native.constData(), 0);
  }
  return -1;
}

}  // namespace platform
