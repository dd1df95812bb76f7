#include "platform/PlatformPaths.h"

#include "platform/SharedFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <algorithm>
#include <cerrno>
#include <utility>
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

namespace {

bool SharedMode(const struct stat &st) {
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISGID) && (st.st_mode & S_IWGRP);
}

unsigned NewFileModeIn(bool shared) {
  if (shared) return 0660;
  if (::geteuid() != 0) return 0600;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask & ~(S_IWGRP | S_IWOTH);
}

}  // namespace

bool IsSharedFolder(const QString &dir) {
  struct stat st;
  return ::stat(QFile::encodeName(dir).constData(), &st) == 0 && SharedMode(st);
}

unsigned NewFileMode(const QString &dir) {
  return NewFileModeIn(IsSharedFolder(dir));
}

namespace {

// The user's or root's, and nobody else may write in it.
bool OwnOrRootsClosed(const struct stat &st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The path's components as written (".." kept: the kernel walks it through
// what lies before it), the first one below "/".
QStringList Components(const QString &path) {
  QString absolute = path;
  if (QDir::isRelativePath(absolute)) absolute = QDir::currentPath() + QLatin1Char('/') + path;
  QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  parts.removeAll(QStringLiteral("."));
  return parts;
}

// True when no folder on the way to the path (the path included) is a link
// in a folder that another account may write in.
bool NoForeignLinkOnTheWay(const QString &path) {
  QString at;
  for (const QString &part : Components(path)) {
    const QString parent = at.isEmpty() ? QStringLiteral("/") : at;
    at += QLatin1Char('/') + part;
    struct stat st;
    if (::lstat(QFile::encodeName(at).constData(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) continue;
    struct stat above;
    if (::stat(QFile::encodeName(parent).constData(), &above) != 0 || !OwnOrRootsClosed(above))
      return false;
  }
  return true;
}

// A folder of the program's users: it passes the machine-wide root's group
// on, that group may write in it, other accounts get nothing.
bool IsProgramGroupFolder(const struct stat &st) {
  struct stat machine;
  return ::stat(QFile::encodeName(MachineDataDir()).constData(), &machine) == 0 &&
         st.st_gid == machine.st_gid && (st.st_mode & S_ISGID) && (st.st_mode & S_IWGRP) &&
         !(st.st_mode & S_IRWXO);
}

bool StatFolder(const QString &dir, struct stat *st) {
  return ::stat(QFile::encodeName(dir).constData(), st) == 0 && S_ISDIR(st->st_mode);
}

}  // namespace

bool IsTrustedFolder(const QString &dir) {
  struct stat st;
  return NoForeignLinkOnTheWay(dir) && StatFolder(dir, &st) &&
         (IsProgramGroupFolder(st) || OwnOrRootsClosed(st));
}

bool IsGroupDataFolder(const QString &dir) {
  struct stat st;
  return NoForeignLinkOnTheWay(dir) && StatFolder(dir, &st) &&
         (IsProgramGroupFolder(st) ||
          (st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IRWXO))));
}

bool MakeOwnPrivateFolder(const QString &dir, QString *why) {
  const QStringList parts = Components(dir);
  if (parts.isEmpty() || parts.contains(QStringLiteral(".."))) {
    *why = QStringLiteral("its path is the top or goes up with \"..\"");
    return false;
  }
  // Below the user's own home or data folder the way is checked from there
  // down; elsewhere from the top.
  qsizetype from = 0;
  for (const QString &base : {HomeDir(), UserDataDir()}) {
    const QStringList baseParts = Components(QDir::cleanPath(base));
    struct stat st;
    if (baseParts.size() > from && baseParts.size() < parts.size() &&
        parts.mid(0, baseParts.size()) == baseParts &&
        StatFolder(QLatin1Char('/') + baseParts.join(QLatin1Char('/')), &st) &&
        st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH)))
      from = baseParts.size();
  }
  // Every folder passed is root's or the user's and closed to others, so
  // nobody else can have put a link or folder on the way.
  QString at;
  struct stat st {};
  for (qsizetype i = 0; i < parts.size(); ++i) {
    at += QLatin1Char('/') + parts[i];
    if (i < from) continue;
    const QByteArray name = QFile::encodeName(at);
    if (::stat(name.constData(), &st) != 0 &&
        (errno != ENOENT || (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) ||
         ::stat(name.constData(), &st) != 0)) {
      *why = QStringLiteral("%1 cannot be made").arg(at);
      return false;
    }
    if (!S_ISDIR(st.st_mode) || !OwnOrRootsClosed(st)) {
      *why = QStringLiteral("%1 is no folder of the user's or root's closed to others").arg(at);
      return false;
    }
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077)) {
    *why = QStringLiteral("it is not the user's own folder closed to others (0700)");
    return false;
  }
  return true;
}

bool SetNewFileMode(int fd, const QString &dir) {
  return ::fchmod(fd, NewFileMode(dir)) == 0;
}

namespace {

// Makes the folder name in parent, shared when parent is, else 0700. The
// mode is set through a descriptor of what was made, never through a name
// another account may have changed meanwhile.
bool MakeFolderAt(int parent, const QByteArray &name) {
  struct stat above;
  if (::fstat(parent, &above) != 0) return false;
  const bool shared = SharedMode(above);
  if (::mkdirat(parent, name.constData(), 0700) != 0) return errno == EEXIST;
  const UniqueFd fd(
      ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return true;  // taken away at once: the caller's open tells
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid())
    (void)::fchmod(fd.get(), shared ? 02770 : 0700);
  return true;
}

}  // namespace

bool EnsureDir(const QString &path) {
  if (path.isEmpty()) return false;
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  if (UniqueFd(OpenFolderNoFollow(clean)).valid()) return true;
  if (errno != ENOENT) return false;
  const QString parent = QFileInfo(clean).absolutePath();
  if (parent == clean || !EnsureDir(parent)) return false;
  const UniqueFd above(OpenFolderNoFollow(parent));
  return above.valid() &&
         MakeFolderAt(above.get(), QFile::encodeName(QFileInfo(clean).fileName())) &&
         UniqueFd(OpenFolderNoFollow(clean)).valid();
}

bool CloseOwnFolder(const QString &dir) {
  const UniqueFd fd(OpenFolderNoFollow(dir));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  return !(st.st_mode & 077) || ::fchmod(fd.get(), st.st_mode & 07700) == 0;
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
