#include "platform/PlatformPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

const char kAppFolder[] = "merowin";

QString Below(const QString &sub) {
  return QDir::cleanPath(RootOverride() + QLatin1Char('/') + sub);
}

QString Standard(QStandardPaths::StandardLocation loc) {
  return QDir::cleanPath(QStandardPaths::writableLocation(loc));
}

}  // namespace

QString RootOverride() {
  return qEnvironmentVariable("MEROWIN_ROOT");
}

QString MachineDataDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("machine"));
  return QStringLiteral("/var/lib/merowin");
}

QString RootDataDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("rootdata"));
  return QStringLiteral("/var/lib/merowin-root");
}

QString UserConfigDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/.config/merowin"));
  return Standard(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + kAppFolder;
}

QString UserDataDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/.local/share/merowin"));
  return Standard(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + kAppFolder;
}

QString UserLocalDataDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/.cache/merowin"));
  return Standard(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + kAppFolder;
}

QString UserDocumentsDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/Documents"));
  return Standard(QStandardPaths::DocumentsLocation);
}

QString CommonDocumentsDir() {
  return MachineDataDir() + QStringLiteral("/Documents");
}

QString DesktopDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/Desktop"));
  return Standard(QStandardPaths::DesktopLocation);
}

QString CommonDesktopDir() {
  return MachineDataDir() + QStringLiteral("/Desktop");
}

QString HomeDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home"));
  return QDir::cleanPath(QDir::homePath());
}

QString TempDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/tmp"));
  return QDir::cleanPath(QDir::tempPath());
}

QString WindowsDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("prefix"));
  return InstallPrefix();
}

QString SystemDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("prefix/lib/merowin"));
  return LibraryDir();
}

QString CommonProgramFilesDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("prefix/share/merowin"));
  return InstallPrefix() + QStringLiteral("/share/merowin");
}

QString ProgramDir() {
  QString dir = QCoreApplication::applicationDirPath();
  if (dir.isEmpty()) dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
  return QDir::cleanPath(dir);
}

QString InstallPrefix() {
  return QDir::cleanPath(ProgramDir() + QStringLiteral("/.."));
}

QString LibraryDir() {
  return InstallPrefix() + QStringLiteral("/lib/merowin");
}

bool IsSharedFolder(const QString &dir) {
  struct stat st;
  return ::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_mode & S_ISGID) && (st.st_mode & S_IWGRP);
}

unsigned NewFileMode(const QString &dir) {
  if (IsSharedFolder(dir)) return 0660;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask & ~(S_IWGRP | S_IWOTH);
}

bool IsOwnPrivateFolder(const QString &dir) {
  struct stat st;
  return ::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool IsTrustedFolder(const QString &dir) {
  struct stat st;
  if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == 0 || st.st_uid == ::geteuid() || IsSharedFolder(dir);
}

bool SetNewFileMode(int fd, const QString &dir) {
  return ::fchmod(fd, NewFileMode(dir)) == 0;
}

bool EnsureDir(const QString &path) {
  if (path.isEmpty()) return false;
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  if (QFileInfo(clean).isDir()) return true;
  const QString parent = QFileInfo(clean).absolutePath();
  if (parent != clean && !EnsureDir(parent)) return false;
  const QByteArray name = QFile::encodeName(clean);
  if (::mkdir(name.constData(), 0777) != 0) return errno == EEXIST && QFileInfo(clean).isDir();
  if (IsSharedFolder(parent)) {
    // Made by this process just now; open it without following a link
    // another member may have put in its place.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) (void)::fchmod(fd, 02770);
      ::close(fd);
    }
  }
  return true;
}

QString MissingMachineGroup() {
  struct stat st;
  if (::geteuid() == 0 || ::stat(QFile::encodeName(MachineDataDir()).constData(), &st) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid == ::geteuid())
    return {};
  // Only a folder that gives its group more than other accounts is shared
  // through the group.
  const mode_t groupBits = (st.st_mode & S_IRWXG) >> 3, otherBits = st.st_mode & S_IRWXO;
  if (!(groupBits & ~otherBits)) return {};
  if (::getegid() == st.st_gid) return {};
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(size_t(count > 0 ? count : 0));
  if (count > 0 && ::getgroups(count, groups.data()) == count &&
      std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
    return {};
  if (const struct group *g = ::getgrgid(st.st_gid)) return QString::fromLocal8Bit(g->gr_name);
  return QString::number(st.st_gid);
}

}  // namespace platform
