/*
 * Maps each of the program's folders to a path: below the MEROWIN_ROOT override when it is set
 * (each function checks RootOverride first, so all of them move together), otherwise to fixed
 * system paths, XDG locations or the install prefix derived from the executable's folder. The
 * checking functions reach a folder through the descriptor walks of SharedFolder.h and then judge
 * owner, group and mode by fstat on that descriptor, not by the path again. AddProgramFolder fills
 * a mutex-guarded list that ProgramFolderIds joins to the fixed folders before turning each one
 * into a device and inode pair.
 */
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
#include <mutex>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Appended to the XDG config, data and cache locations when no override is set; with the override,
// each path spells the name out itself.
const char kAppFolder[] = "merowin";

// cleanPath folds the doubled slash, so with MEROWIN_ROOT set to "/tmp/r/", Below("machine") gives
// "/tmp/r/machine".
QString Below(const QString &sub) {
  return QDir::cleanPath(RootOverride() + QLatin1Char('/') + sub);
}

QString Standard(QStandardPaths::StandardLocation loc) {
  return QDir::cleanPath(QStandardPaths::writableLocation(loc));
}

}  // namespace

// The environment is read anew on every call; a variable set to the empty text counts as no
// override.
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
  // When Qt gives no folder, the folder of /proc/self/exe is used, with its links resolved by
  // canonicalPath.
  if (dir.isEmpty()) dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
  return QDir::cleanPath(dir);
}

QString InstallPrefix() {
  // With the executable in /opt/x/bin, this gives /opt/x, and LibraryDir gives /opt/x/lib/merowin.
  return QDir::cleanPath(ProgramDir() + QStringLiteral("/.."));
}

QString LibraryDir() {
  return InstallPrefix() + QStringLiteral("/lib/merowin");
}

bool IsSharedFolder(const QString &dir) {
  // An unreached folder leaves fd invalid; IsSharedFolderAt then returns false because it requires
  // a descriptor of at least 0.
  const UniqueFd fd(OpenFolderForStat(dir));
  return IsSharedFolderAt(fd.get());
}

unsigned NewFileMode(const QString &dir) {
  // For an unreached folder NewFileModeAt gets -1: it is not shared, so a non-root process gets
  // 0600.
  const UniqueFd fd(OpenFolderForStat(dir));
  return NewFileModeAt(fd.get());
}

namespace {

// A folder of the program's users: it passes the machine-wide root's group
// on, that group may write in it, other accounts get nothing.
bool IsProgramGroupFolder(const struct stat &st) {
  // False when the machine-wide folder cannot be reached. A folder with mode 02770 and the machine
  // folder's group passes; 02775 fails because others have bits.
  const UniqueFd machineFd(OpenFolderForStat(MachineDataDir()));
  struct stat machine;
  return machineFd.valid() && ::fstat(machineFd.get(), &machine) == 0 &&
         st.st_gid == machine.st_gid && (st.st_mode & S_ISGID) && (st.st_mode & S_IWGRP) &&
         !(st.st_mode & S_IRWXO);
}

// The path's components without "." and "..", the first one below "/".
QStringList Components(const QString &path) {
  // Relative paths are made absolute against the current folder first; "/a/./b/../c" gives ["a",
  // "c"].
  return QDir::cleanPath(QDir(path).absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

}  // namespace

bool IsTrustedFolderAt(int dirFd) {
  struct stat st;
  return ::fstat(dirFd, &st) == 0 && S_ISDIR(st.st_mode) &&
         (IsProgramGroupFolder(st) || OnlyRootOrUserChange(dirFd));
}

bool IsTrustedFolder(const QString &dir, int *err) {
  const UniqueFd fd(OpenFolderForStat(dir));
  // errno is taken at once, before later calls can change it.
  if (err) *err = fd.valid() ? 0 : errno;
  return fd.valid() && IsTrustedFolderAt(fd.get());
}

TDataFolderVerdict JudgeGroupDataFolder(const QString &dir) {
  TDataFolderVerdict verdict;
  if (QDir::isRelativePath(dir)) {
    verdict.Kind = TDataFolderVerdict::Relative;
    verdict.Why = QStringLiteral("its path is relative");
    return verdict;
  }
  // What every member writes goes there by this path, again and again: no
  // account outside may be able to put another folder on the way, and
  // nothing is made before the way is judged.
  TWalkRules rules;
  rules.SteadyWay = true;
  rules.Make = true;
  const UniqueFd fd(WalkToFolder(-1, dir, rules));
  // Saved before fstat and the message building below can overwrite it.
  const int err = errno;
  if (!fd.valid() || ::fstat(fd.get(), &verdict.Found) != 0) {
    // The thread's record of the walk just made: ProcessView is set when a step entered /proc, and
    // Steps lists entries that others can move. When both are empty, the walk failed for another
    // reason and is reported as NotReached.
    const TUnsteadyWay way = UnsteadyWay();
    verdict.Kind = TDataFolderVerdict::UnsteadyWay;
    if (!way.ProcessView.isEmpty()) {
      verdict.Why =
          QStringLiteral("its way goes into %1, the process file system").arg(way.ProcessView);
    } else if (!way.Steps.isEmpty()) {
      verdict.Why = QStringLiteral("accounts other than root and the user may replace %1")
                        .arg(way.Steps.first().Entry);
    } else {
      verdict.Kind = TDataFolderVerdict::NotReached;
      verdict.Error = err;
      verdict.Why = QStringLiteral("it cannot be made or reached (%1)")
                        .arg(QString::fromLocal8Bit(std::strerror(err)));
    }
    return verdict;
  }
  const struct stat &st = verdict.Found;
  // The user's own folder passes only without group write and with nothing for others: 0750
  // passes, 0770 does not.
  if (!IsProgramGroupFolder(st) &&
      !(st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IRWXO)))) {
    verdict.Kind = TDataFolderVerdict::NotTheGroups;
    verdict.Why = QStringLiteral("it is neither the program group's folder nor the user's own");
  }
  return verdict;
}

bool MakeOwnPrivateFolder(const QString &dir, QString *why) {
  // ".." is refused by its text, because cleanPath below would quietly fold it away.
  if (QDir::isRelativePath(dir) || dir.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
    *why = QStringLiteral("its path is relative or goes up with \"..\"");
    return false;
  }
  const QStringList parts = Components(dir);
  // "/" leaves no components.
  if (parts.isEmpty()) {
    *why = QStringLiteral("its path is the top");
    return false;
  }
  // Below the user's own home or data folder the way is checked from there
  // down; elsewhere from the top. Every folder passed is one only root or
  // the user can change, so nobody else can have put a link or folder on
  // the way; a link is followed by the rule for links and what it names is
  // checked the same way.
  UniqueFd start;
  // The number of leading components already covered by start.
  qsizetype from = 0;
  for (const QString &base : {HomeDir(), UserDataDir()}) {
    const QStringList baseParts = Components(base);
    // A base is taken only if it is deeper than the one chosen so far and lies strictly above dir.
    // For /home/u/.local/share/merowin/x, HomeDir gives from 2, then UserDataDir gives from 5,
    // leaving only "x" to walk.
    if (baseParts.size() <= from || baseParts.size() >= parts.size() ||
        parts.mid(0, baseParts.size()) != baseParts)
      continue;
    UniqueFd fd(OpenFolderNoFollow(base));
    struct stat st;
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() &&
        OnlyRootOrUserChange(fd.get())) {
      start = std::move(fd);
      from = baseParts.size();
    }
  }
  TWalkRules rules;
  rules.Make = true;
  // With ClosedWay, every folder entered must pass OnlyRootOrUserChange; otherwise the walk stops
  // with EPERM.
  rules.ClosedWay = true;
  const UniqueFd fd(WalkToFolder(start.valid() ? start.get() : -1,
                                 start.valid() ? parts.mid(from).join(QLatin1Char('/'))
                                               : QLatin1Char('/') + parts.join(QLatin1Char('/')),
                                 rules));
  if (!fd.valid()) {
    *why = errno == EPERM
               ? QStringLiteral("a folder on its way is no folder of the user's or root's closed "
                                "to others")
           : errno == ELOOP ? QStringLiteral("a link on its way another account may have placed")
                            : QStringLiteral("it cannot be made or reached (%1)")
                                  .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat st;
  // Even a folder that already existed must be the user's with no bits for group or others.
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077)) {
    *why = QStringLiteral("it is not the user's own folder closed to others (0700)");
    return false;
  }
  return true;
}

bool SetNewFileMode(int fd, const QString &dir) {
  return ::fchmod(fd, NewFileMode(dir)) == 0;
}

bool EnsureDir(const QString &path) {
  // An empty path fails without touching errno.
  if (path.isEmpty()) return false;
  return UniqueFd(OpenFolderForStat(path, true)).valid();
}

bool CloseOwnFolder(const QString &dir) {
  const UniqueFd fd(OpenFolderNoFollow(dir));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  // Keeps the owner's and the special bits: 02775 becomes 02700. A folder that is already closed
  // needs no chmod.
  return !(st.st_mode & 077) || ::fchmod(fd.get(), st.st_mode & 07700) == 0;
}

namespace {

struct TNamedFolders {
  std::mutex Mutex;
  QStringList Folders;
};

TNamedFolders &NamedFolders() {
  // Made on first use and shared by every thread through its mutex.
  static TNamedFolders named;
  return named;
}

}  // namespace

void AddProgramFolder(const QString &dir) {
  TNamedFolders &named = NamedFolders();
  const std::lock_guard<std::mutex> hold(named.Mutex);
  // Stored absolute and cleaned, so two spellings of one folder are kept once.
  const QString folder = QDir::cleanPath(QDir(dir).absolutePath());
  if (!named.Folders.contains(folder)) named.Folders.append(folder);
}

std::vector<std::pair<dev_t, ino_t>> ProgramFolderIds() {
  QStringList dirs = {MachineDataDir(), RootDataDir(), UserConfigDir(), UserDataDir(),
                      UserLocalDataDir()};
  {
    TNamedFolders &named = NamedFolders();
    const std::lock_guard<std::mutex> hold(named.Mutex);
    // The list is copied under the lock; the slow walks below run without it.
    dirs += named.Folders;
  }
  std::vector<std::pair<dev_t, ino_t>> ids;
  for (const QString &dir : std::as_const(dirs)) {
    const UniqueFd fd(OpenFolderForStat(dir));
    struct stat st;
    // Folders that are missing or cannot be reached are left out.
    if (fd.valid() && ::fstat(fd.get(), &st) == 0) ids.emplace_back(st.st_dev, st.st_ino);
  }
  return ids;
}

QString MissingMachineGroup() {
  const UniqueFd fd(OpenFolderForStat(MachineDataDir()));
  struct stat st;
  // Root, an unreached folder and the user's own folder report nothing.
  if (::geteuid() == 0 || !fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid == ::geteuid())
    return {};
  // Only a folder that gives its group more than other accounts is shared
  // through the group.
  const mode_t groupBits = (st.st_mode & S_IRWXG) >> 3, otherBits = st.st_mode & S_IRWXO;
  if (!(groupBits & ~otherBits)) return {};
  if (::getegid() == st.st_gid) return {};
  // getgroups with 0 returns only the count of supplementary groups; the second call fills them.
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(size_t(count > 0 ? count : 0));
  if (count > 0 && ::getgroups(count, groups.data()) == count &&
      std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
    return {};
  // The group's name when the group data has one, else its number.
  if (const struct group *g = ::getgrgid(st.st_gid)) return QString::fromLocal8Bit(g->gr_name);
  return QString::number(st.st_gid);
}

}  // namespace platform
