#include "platform/SharedFolder.h"

#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

QByteArray Native(const QString &name) {
  return QFile::encodeName(name);
}

// The English text for the log; errno is err afterwards, for the caller's
// text in the user's language.
QString SysError(const QString &what, const QString &path, int err) {
  const QString text =
      QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
  errno = err;
  return text;
}

int OpenAtRetrying(int dirFd, const char *name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirFd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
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


// Calls each for every entry of the folder held by dirFd but "." and "..",
// with a descriptor of the folder of its own for *at calls. False with
// errno set when the folder cannot be read.
bool ForEachEntryAt(int dirFd, const std::function<void(int, const struct dirent &)> &each) {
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
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) each(own, *e);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  errno = err;
  return err == 0;
}

// ------------------------------------------------------------------
// The rule for links, in one place.

// The bound on links followed in one walk, as the kernel's.
constexpr int kMaxLinks = 40;

// The link the last refused walk of this thread stood at.
thread_local QString tRefusedLink;
thread_local TRefusedFolder tRefusedFolder;
thread_local bool tTooManyLinks = false;
thread_local TUnsteadyWay tUnsteadyWay;

// Whether the group is this user's own private group: the account's
// primary group, which no entry of the group data of that number names
// anybody else in (a second entry of the same number, as "groupadd -o"
// makes, counts as much as the first) and which no other account has as
// its primary group. Asked of the account data once per user and group in
// a process.
bool IsOwnPrivateGroup(gid_t gid) {
  static std::mutex mutex;
  static std::map<std::pair<uid_t, gid_t>, bool> known;
  const uid_t me = ::geteuid();
  const std::lock_guard<std::mutex> hold(mutex);
  const auto found = known.find({me, gid});
  if (found != known.end()) return found->second;
  bool own = false;
  std::vector<char> buf(16384);
  struct passwd pw {}, *pwp = nullptr;
  if (::getpwuid_r(me, &pw, buf.data(), buf.size(), &pwp) == 0 && pwp && pw.pw_gid == gid) {
    const QByteArray name(pw.pw_name);
    const auto namesOnlyMe = [&](const struct group &entry) {
      for (char **member = entry.gr_mem; member && *member; ++member)
        if (name != *member) return false;
      return true;
    };
    std::vector<char> gbuf(65536);
    struct group gr {}, *grp = nullptr;
    own = ::getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &grp) == 0 && grp && namesOnlyMe(gr);
    if (own) {
      // Every entry of that number; an entry too long for the buffer is
      // read again with a larger one, one not read at all counts against.
      ::setgrent();
      for (;;) {
        const int err = ::getgrent_r(&gr, gbuf.data(), gbuf.size(), &grp);
        if (err == ERANGE && gbuf.size() < (size_t(1) << 24)) {
          gbuf.resize(gbuf.size() * 2);
          continue;
        }
        if (err != 0 || !grp) {
          own = err == ENOENT;
          break;
        }
        if (gr.gr_gid == gid && !namesOnlyMe(gr)) {
          own = false;
          break;
        }
      }
      ::endgrent();
    }
    if (own) {
      // No other account has it as its primary group.
      std::vector<char> ebuf(16384);
      struct passwd entry {}, *ep = nullptr;
      ::setpwent();
      while (::getpwent_r(&entry, ebuf.data(), ebuf.size(), &ep) == 0 && ep)
        if (entry.pw_gid == gid && entry.pw_uid != me) own = false;
      ::endpwent();
    }
  }
  known[{me, gid}] = own;
  return own;
}

// Whether an access list of the folder lets an account other than this
// user or a group other than its own private one write in it.
bool OthersWriteByAccessList(int dirFd) {
  char acl[4096];
  const ssize_t size = ::getxattr(QFile::encodeName(DescriptorPath(dirFd)).constData(),
                                  "system.posix_acl_access", acl, sizeof acl);
  if (size < 0) return errno != ENODATA && errno != ENOTSUP;
  // A version word, then entries of tag (16 bits), permissions (16 bits)
  // and id (32 bits), in the machine's order (little-endian here).
  constexpr quint16 kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kOther = 0x20;
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return true;
  for (ssize_t at = 4; at + 8 <= size; at += 8) {
    quint16 tag, perm;
    quint32 id;
    std::memcpy(&tag, acl + at, 2);
    std::memcpy(&perm, acl + at + 2, 2);
    std::memcpy(&id, acl + at + 4, 4);
    if (!(perm & 2)) continue;
    if ((tag == kUser && id != ::geteuid()) || (tag == kGroup && !IsOwnPrivateGroup(id)) ||
        (tag == kGroupObj && !IsOwnPrivateGroup(st.st_gid)) || tag == kOther)
      return true;
  }
  return false;
}

// Whether a link found in the folder may be followed: see
// OnlyRootOrUserChange and MayFollowLink in the header.
bool MayFollow(int dirFd, const struct stat &link) {
  if (link.st_uid == 0) return true;
  struct stat dir;
  if (::fstat(dirFd, &dir) != 0) return false;
  // In a sticky folder of root's nobody else can place, rename or remove an
  // entry of the user's own; in another account's, that account can.
  if ((dir.st_mode & S_ISVTX) && dir.st_uid == 0 && link.st_uid == ::geteuid()) return true;
  return OnlyRootOrUserChange(dirFd);
}

bool RootOrUser(uid_t uid) {
  return uid == 0 || uid == ::geteuid();
}

// Whether an entry of the owner in the folder held by parentFd keeps its
// place there: see TWalkRules::SteadyWay.
bool KeepsItsPlace(int parentFd, uid_t owner) {
  if (IsTrustedFolderAt(parentFd)) return true;
  // In a sticky folder only the entry's owner, the folder's owner and root
  // can rename or replace the entry.
  struct stat parent;
  return ::fstat(parentFd, &parent) == 0 && (parent.st_mode & S_ISVTX) &&
         RootOrUser(parent.st_uid) && RootOrUser(owner);
}

// Notes that the entry of the folder held by parentFd (shown as path; the
// owner's, or still missing) does not keep its place, and who may move it.
void NoteUnsteady(int parentFd, const QByteArray &path, const QByteArray &name, uid_t owner,
                  bool missing) {
  struct stat parent;
  if (::fstat(parentFd, &parent) != 0) return;
  TUnsteadyStep step;
  step.Folder = {QFile::decodeName(path.isEmpty() ? QByteArray("/") : path), parent.st_uid,
                 parent.st_gid, parent.st_mode};
  step.Entry = QFile::decodeName(path + '/' + name);
  step.EntryMissing = missing;
  step.EntryOwner = owner;
  step.ByOwner = !RootOrUser(parent.st_uid);
  if (parent.st_mode & S_ISVTX) {
    step.ByEntryOwner = !missing && !RootOrUser(owner);
  } else {
    const bool groupWrites = parent.st_mode & S_IWGRP;
    step.ByGroup = groupWrites && !IsOwnPrivateGroup(parent.st_gid);
    step.ByOthers = parent.st_mode & S_IWOTH;
    step.ByAccessList = groupWrites && OthersWriteByAccessList(parentFd);
  }
  tUnsteadyWay.Steps.append(step);
}

// Whether the folder lies on the process file system (/proc).
bool OnProcessFileSystem(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Makes the folder name in parent, shared when parent is, else 0700. The
// mode is set through a descriptor of what was made, never through a name
// another account may have changed meanwhile.
bool MakeFolderAt(int parent, const QByteArray &name) {
  const bool shared = IsSharedFolderAt(parent);
  if (::mkdirat(parent, name.constData(), 0700) != 0) return errno == EEXIST;
  const UniqueFd fd(OpenAtRetrying(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!fd.valid()) return true;  // taken away at once: the caller's open tells
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid())
    (void)::fchmod(fd.get(), shared ? 02770 : 0700);
  return true;
}

// Where a document's walk has been: once it passed one of the program's
// folders (their device and inode, however the path is spelled), every
// link after that is judged by the rule; before, a link is followed as any
// program follows it. What the walk passed is what counts, not where a
// folder stands later (another member may move a folder of its own out of
// the shared folder while the walk is in it).
class TDocumentWalk {
 public:
  bool Inside() const { return inside_; }
  void Passing(int fd) {
    struct stat st;
    inside_ = inside_ || ::fstat(fd, &st) != 0 ||
              std::find(folders_.begin(), folders_.end(), std::pair(st.st_dev, st.st_ino)) !=
                  folders_.end();
  }
  // The folder and every folder above it, up by ".." to the root (a
  // relative path starts below them).
  void PassingAbove(int fd) {
    UniqueFd at(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    for (;;) {
      struct stat here, above;
      UniqueFd up(at.valid() ? OpenAtRetrying(at.get(), "..", O_PATH | O_DIRECTORY) : -1);
      if (!up.valid() || ::fstat(at.get(), &here) != 0 || ::fstat(up.get(), &above) != 0) {
        inside_ = true;  // cannot be told: by the rule
        return;
      }
      Passing(at.get());
      if (here.st_dev == above.st_dev && here.st_ino == above.st_ino) return;
      at = std::move(up);
    }
  }

 private:
  std::vector<std::pair<dev_t, ino_t>> folders_ = ProgramFolderIds();
  bool inside_ = false;
};

// One name of a walk; Own when it comes from the caller's path (and may be
// made), not from a link's text.
struct TStep {
  QByteArray Name;
  bool Own;
};

QList<TStep> Steps(const QByteArray &path, bool own) {
  QList<TStep> steps;
  for (const QByteArray &name : path.split('/'))
    if (!name.isEmpty() && name != ".") steps.append({name, own});
  return steps;
}

// The walk from the folder held by start (an O_PATH descriptor, taken
// over; its path from) along the steps, by the rule for links. With fileName, the last
// step is a file's name: a link there is followed by the same rule, and
// the folder's descriptor is given with the name the file has in it.
// -1 with errno set otherwise (ELOOP for a refused link or too many).
// With document, a link is followed as any program follows it until the
// walk has passed one of the program's folders (TDocumentWalk).
int Walk(UniqueFd at, const QByteArray &from, QList<TStep> steps, const TWalkRules &rules,
         QByteArray *fileName, TDocumentWalk *document = nullptr) {
  tRefusedLink.clear();
  tRefusedFolder = {};
  tTooManyLinks = false;
  if (rules.SteadyWay) tUnsteadyWay = {};
  // Where the walk is, as a path, for the message naming a refused link.
  QByteArray shown = from == "/" ? QByteArray() : from;
  int links = 0;
  // The folder next is the walk's next step.
  const auto enter = [&](UniqueFd next, const QByteArray &name) {
    if (rules.SteadyWay && name != "..") {
      if (OnProcessFileSystem(next.get())) {
        tUnsteadyWay.ProcessView = QFile::decodeName(shown + '/' + name);
        errno = EPERM;
        return false;
      }
      struct stat st;
      if (::fstat(next.get(), &st) != 0) return false;
      // The rest of the way is looked at too, to tell every such folder.
      if (!KeepsItsPlace(at.get(), st.st_uid))
        NoteUnsteady(at.get(), shown, name, st.st_uid, false);
    }
    at = std::move(next);
    if (document) document->Passing(at.get());
    if (name == "..")
      shown.truncate(qMax<qsizetype>(0, shown.lastIndexOf('/')));
    else
      shown += '/' + name;
    if (!rules.ClosedWay || OnlyRootOrUserChange(at.get())) return true;
    errno = EPERM;
    return false;
  };
  if (!at.valid()) return -1;
  while (!steps.isEmpty()) {
    const TStep step = steps.takeFirst();
    const bool fileStep = fileName && steps.isEmpty();
    const char *name = step.Name.constData();
    if (step.Name == "..") {
      UniqueFd up(OpenAtRetrying(at.get(), "..", O_PATH | O_DIRECTORY));
      if (!up.valid() || !enter(std::move(up), step.Name)) return -1;
      continue;
    }
    if (!fileStep) {
      int next = OpenAtRetrying(at.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
      if (next < 0 && errno == ENOENT && rules.Make && step.Own && rules.SteadyWay &&
          (!tUnsteadyWay.Steps.isEmpty() || !KeepsItsPlace(at.get(), ::geteuid()))) {
        // Nothing is made on a way another account can change.
        if (tUnsteadyWay.Steps.isEmpty())
          NoteUnsteady(at.get(), shown, step.Name, ::geteuid(), true);
        errno = EPERM;
        return -1;
      }
      if (next < 0 && errno == ENOENT && rules.Make && step.Own && MakeFolderAt(at.get(), step.Name))
        next = OpenAtRetrying(at.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
      if (next >= 0) {
        if (!enter(UniqueFd(next), step.Name)) return -1;
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) return -1;
    }
    // Perhaps a link: judged as the very entry that is read.
    UniqueFd link(OpenAtRetrying(at.get(), name, O_PATH | O_NOFOLLOW));
    struct stat st;
    if (fileStep && (!link.valid() || ::fstat(link.get(), &st) != 0 || !S_ISLNK(st.st_mode))) {
      // The file's own name: anything but a link is the caller's to open.
      *fileName = step.Name;
      return at.release();
    }
    if (!link.valid() || ::fstat(link.get(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
      // A folder again by now (another account swapped it): this very one.
      if (!enter(std::move(link), step.Name)) return -1;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    if (++links > kMaxLinks) {
      tTooManyLinks = true;
      errno = ELOOP;
      return -1;
    }
    if (!MayFollow(at.get(), st) && !(document && !document->Inside())) {
      tRefusedLink = QFile::decodeName(shown + '/' + step.Name);
      struct stat dir;
      if (::fstat(at.get(), &dir) == 0)
        tRefusedFolder = {QFile::decodeName(shown.isEmpty() ? QByteArray("/") : shown), dir.st_uid,
                          dir.st_gid, dir.st_mode};
      errno = ELOOP;
      return -1;
    }
    char text[PATH_MAX];
    const ssize_t size = ::readlinkat(link.get(), "", text, sizeof text);
    if (size <= 0 || size >= ssize_t(sizeof text)) {
      if (size >= 0) errno = size == 0 ? ENOENT : ENAMETOOLONG;
      return -1;
    }
    const QByteArray target(text, size);
    if (target.startsWith('/')) {
      at.reset(OpenAtRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
      shown.clear();
      if (!at.valid()) return -1;
    }
    // The link's text is walked by the same rule; it may not make folders.
    steps = Steps(target, false) + steps;
    if (steps.isEmpty() && fileName) {
      errno = EISDIR;
      return -1;
    }
  }
  if (fileName) {
    errno = EISDIR;
    return -1;
  }
  if (rules.SteadyWay && !tUnsteadyWay.Steps.isEmpty()) {
    errno = EPERM;
    return -1;
  }
  return at.release();
}

// The path as absolute names, cleaned of "." and ".." by their text.
QByteArray AbsolutePath(const QString &path) {
  return Native(QDir::cleanPath(QDir::isRelativePath(path)
                                    ? QDir::currentPath() + QLatin1Char('/') + path
                                    : path));
}

// The folders walked so far, kept open (O_PATH) so that a folder reached
// again (a settings file is read on every key) is not walked again: a kept
// folder is taken while its path still leads to it (the same device and
// inode), which one stat of the path tells; else it is walked anew. What is
// then used is the descriptor, reached by the rule, never the path. Kept
// per user (a process may act as another one after a fork).
class TKeptFolders {
 public:
  // A descriptor of the kept folder, or -1.
  int Find(const QByteArray &path) {
    const std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->Path != path || it->User != ::geteuid()) continue;
      struct stat now;
      if (::stat(path.constData(), &now) == 0 && now.st_dev == it->Dev && now.st_ino == it->Ino) {
        kept_.splice(kept_.begin(), kept_, it);
        return ::fcntl(kept_.front().Fd.get(), F_DUPFD_CLOEXEC, 0);
      }
      kept_.erase(it);
      return -1;
    }
    return -1;
  }
  void Keep(const QByteArray &path, int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return;
    const std::lock_guard<std::mutex> hold(mutex_);
    kept_.push_front({path, ::geteuid(), st.st_dev, st.st_ino, std::move(own)});
    while (kept_.size() > kMaxKept) kept_.pop_back();
  }

 private:
  static constexpr size_t kMaxKept = 32;
  struct TEntry {
    QByteArray Path;
    uid_t User;
    dev_t Dev;
    ino_t Ino;
    UniqueFd Fd;
  };
  std::mutex mutex_;
  std::list<TEntry> kept_;
};

TKeptFolders &KeptFolders() {
  static TKeptFolders *kept = new TKeptFolders;  // lives as long as any caller
  return *kept;
}

int WalkFromTop(const QString &path, const TWalkRules &rules, QByteArray *fileName) {
  if (path.isEmpty()) {
    errno = ENOENT;
    return -1;
  }
  const QByteArray absolute = AbsolutePath(path);
  // The folder (the file's folder for a file) from the kept ones or walked.
  const qsizetype slash = absolute.lastIndexOf('/');
  const QByteArray folder =
      fileName ? (slash > 0 ? absolute.left(slash) : QByteArray("/")) : absolute;
  // A kept folder tells nothing of the way it was reached by.
  const bool judgeWay = rules.ClosedWay || rules.SteadyWay;
  UniqueFd dir(judgeWay ? -1 : KeptFolders().Find(folder));
  if (!dir.valid()) {
    dir.reset(Walk(UniqueFd(OpenAtRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY)), "/",
                   Steps(folder, true), rules, nullptr));
    if (!dir.valid()) return -1;
    if (!judgeWay) KeptFolders().Keep(folder, dir.get());
  }
  if (!fileName) return dir.release();
  return Walk(std::move(dir), folder, Steps(absolute.mid(slash + 1), true), rules, fileName);
}

// The folder a walk reached, opened again for reading and listing.
int ForReading(UniqueFd at) {
  if (!at.valid()) return -1;
  return OpenAtRetrying(at.get(), ".", O_RDONLY | O_DIRECTORY);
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

bool OnlyRootOrUserChange(int dirFd) {
  struct stat st;
  if (::fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & S_IWOTH)) return false;
  // The group's write bit is also the mask of an access list's entries.
  return !(st.st_mode & S_IWGRP) ||
         (IsOwnPrivateGroup(st.st_gid) && !OthersWriteByAccessList(dirFd));
}

QString RefusedLink() {
  return tRefusedLink;
}

TRefusedFolder RefusedLinkFolder() {
  return tRefusedFolder;
}

TUnsteadyWay UnsteadyWay() {
  return tUnsteadyWay;
}

bool TooManyLinks() {
  return tTooManyLinks;
}

int WalkToFolder(int startFd, const QString &path, const TWalkRules &rules) {
  if (startFd < 0 || QDir::isAbsolutePath(path))
    return ForReading(UniqueFd(WalkFromTop(path, rules, nullptr)));
  const QString clean = QDir::cleanPath(path);
  if (clean.startsWith(QLatin1String(".."))) {
    errno = EINVAL;
    return -1;
  }
  char from[PATH_MAX];
  const ssize_t size = ::readlink(Native(DescriptorPath(startFd)).constData(), from, sizeof from);
  return ForReading(UniqueFd(Walk(UniqueFd(OpenAtRetrying(startFd, ".", O_PATH | O_DIRECTORY)),
                                  QByteArray(from, qMax<ssize_t>(0, size)),
                                  Steps(Native(clean), true), rules, nullptr)));
}

int OpenFolderNoFollow(const QString &dir) {
  return ForReading(UniqueFd(WalkFromTop(dir, {}, nullptr)));
}

int OpenFolderForStat(const QString &dir, bool make) {
  TWalkRules rules;
  rules.Make = make;
  return WalkFromTop(dir, rules, nullptr);
}

int OpenOrMakeFolder(const QString &dir) {
  TWalkRules rules;
  rules.Make = true;
  return ForReading(UniqueFd(WalkFromTop(dir, rules, nullptr)));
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
  QByteArray name;
  const UniqueFd dir(WalkFromTop(path, {}, &name));
  if (!dir.valid()) return -1;
  return OpenPlainFileAt(dir.get(), QFile::decodeName(name), flags);
}

namespace {

// Hands the descriptor of a plain file to the QFile (closed with it).
bool HandToFile(QFile &file, UniqueFd fd) {
  if (!fd.valid()) return false;
  if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    errno = EIO;
    return false;
  }
  fd.release();
  return true;
}

}  // namespace

bool OpenPlainFileForReading(QFile &file, const QString &path) {
  return HandToFile(file, UniqueFd(OpenPlainFileNoFollow(path, O_RDONLY)));
}

int OpenDocumentFolder(const QString &path, QByteArray *name) {
  if (path.isEmpty()) {
    errno = ENOENT;
    return -1;
  }
  // Walked as the kernel walks it (".." after a link leads above what the
  // link named), so that every link is judged where it really stands,
  // whatever way the path takes there.
  const QByteArray native = Native(path);
  const bool absolute = native.startsWith('/');
  UniqueFd start(OpenAtRetrying(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY));
  TDocumentWalk document;
  if (start.valid()) document.PassingAbove(start.get());
  return Walk(std::move(start), absolute ? QByteArray("/") : Native(QDir::currentPath()),
              Steps(native, true), {}, name, &document);
}

bool OpenDocumentForReading(QFile &file, const QString &path) {
  QByteArray name;
  const UniqueFd dir(OpenDocumentFolder(path, &name));
  if (!dir.valid()) return false;
  return HandToFile(file, UniqueFd(OpenPlainFileAt(dir.get(), QFile::decodeName(name), O_RDONLY)));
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

bool ListNamesAt(int dirFd, std::vector<std::pair<QByteArray, bool>> *names) {
  names->clear();
  const bool ok = ForEachEntryAt(dirFd, [names](int, const struct dirent &e) {
    names->emplace_back(QByteArray(e.d_name), e.d_type == DT_DIR || e.d_type == DT_UNKNOWN);
  });
  const int err = errno;
  std::sort(names->begin(), names->end());
  errno = err;
  return ok;
}

namespace {

// Removes the entry of the folder parentFd as RemoveTreeAt says, depth
// folders below the first; folder tells what a listing saw there. The
// first failure's errno goes to *error.
bool RemoveEntryAt(int parentFd, const QByteArray &name, bool folder, TRemoveMode mode, int depth,
                   int *error) {
  const auto failed = [error] {
    if (*error == 0) *error = errno;
    return false;
  };
  if (!folder) {
    if (::unlinkat(parentFd, name.constData(), 0) == 0) return true;
    if (errno != EISDIR) return failed();  // else a folder took its place: removed as one
  }
  if (depth >= kMaxRemoveDepth) {
    errno = ELOOP;
    return failed();
  }
  UniqueFd dir(OpenAtRetrying(parentFd, name.constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
  if (!dir.valid()) {
    // No folder (any more), a link included: it goes as it is.
    if ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(parentFd, name.constData(), 0) == 0)
      return true;
    return failed();
  }
  std::vector<std::pair<QByteArray, bool>> names;
  if (!ListNamesAt(dir.get(), &names)) return failed();
  bool all = true;
  for (const auto &[child, isFolder] : names) {
    all = RemoveEntryAt(dir.get(), child, isFolder, mode, depth + 1, error) && all;
    if (!all && mode == TRemoveMode::StopAtFailure) return false;
  }
  if (!all) return false;
  return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 || failed();
}

}  // namespace

bool RemoveTreeAt(int dirFd, const QString &name, TRemoveMode mode) {
  const QByteArray native = Native(name);
  if (!NameIsPlain(native)) {
    errno = EINVAL;
    return false;
  }
  int error = 0;
  if (RemoveEntryAt(dirFd, native, false, mode, 0, &error)) return true;
  errno = error;
  return false;
}

bool RemoveTreeInFolder(const QString &path, TRemoveMode mode) {
  QString folder, name;
  SplitPath(path, &folder, &name);
  const UniqueFd dir(OpenFolderForStat(folder));
  return dir.valid() && RemoveTreeAt(dir.get(), name, mode);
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

bool IsSharedFolderAt(int dirFd) {
  struct stat st;
  return dirFd >= 0 && ::fstat(dirFd, &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_mode & S_ISGID) && (st.st_mode & S_IWGRP);
}

unsigned UmaskedFileMode() {
  // Read, not set and set back: another thread making a file meanwhile
  // would get no umask at all.
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray &line : status.readAll().split('\n')) {
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
      if (ok) return 0666 & ~mask;
    }
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

unsigned NewFileModeAt(int dirFd) {
  if (IsSharedFolderAt(dirFd)) return 0660;
  if (::geteuid() != 0) return 0600;
  return UmaskedFileMode() & ~(S_IWGRP | S_IWOTH);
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
  ReplacingFile file(
      path, mode == TPlaceMode::Replace ? ReplacingFile::OwnFile : ReplacingFile::NewOwnFile);
  if (file.open(QIODevice::WriteOnly)) {
    if (!write(file)) file.cancelWriting();
    if (file.commit()) return true;
  }
  *error = SysError(QStringLiteral("Cannot write"), path, errno);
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
  return ForEachEntryAt(dirFd, [entries](int own, const struct dirent &e) {
    unsigned char type = e.d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(own, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      type = S_ISREG(st.st_mode)   ? DT_REG
             : S_ISDIR(st.st_mode) ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_FIFO;
    }
    TFolderEntry entry;
    entry.Name = QFile::decodeName(QByteArray(e.d_name));
    entry.Kind = type == DT_REG   ? TFolderEntry::File
                 : type == DT_DIR ? TFolderEntry::Folder
                 : type == DT_LNK ? TFolderEntry::Link
                                  : TFolderEntry::Other;
    entries->append(entry);
  });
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
