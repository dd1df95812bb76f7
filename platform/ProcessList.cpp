/*
 * Reads /proc directly. ListProcesses treats each numeric entry as a process id and takes its
 * names from the stat, exe, cmdline and comm files. IsFileOpenElsewhere walks every process's fd
 * folder and compares each descriptor's device and inode with the ones asked for. Entries it
 * cannot read, such as another user's process or one that ends meanwhile, are skipped quietly.
 */
#include "platform/ProcessList.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR *d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The numeric entries of a folder (process ids below /proc, descriptors below fd/).
template <typename Fn>
bool ForEachNumber(const char *folder, Fn fn) {
  DirHandle dir(::opendir(folder));
  if (!dir) return false;
  while (dirent *e = ::readdir(dir.get())) {
    char *end = nullptr;
    const long long n = std::strtoll(e->d_name, &end, 10);
    // Only whole non-negative decimal names pass: "self" and "12a" are skipped.
    if (end == e->d_name || *end != '\0' || n < 0) continue;
    fn(n);
  }
  return true;
}

QString FileNameOf(const QByteArray &path) {
  QString name = QFileInfo(QString::fromLocal8Bit(path)).fileName();
  const QString deleted = QStringLiteral(" (deleted)");
  // The kernel adds " (deleted)" to the exe link of a removed file; it is cut so the bare name
  // remains.
  if (name.endsWith(deleted)) name.chop(deleted.size());
  return name;
}

QByteArray ReadLink(const QByteArray &path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
  // Empty on failure, and also when the text fills the whole buffer and may be cut short.
  if (n <= 0 || size_t(n) >= sizeof buffer) return {};
  return QByteArray(buffer, n);
}

QByteArray ReadSmallFile(const QByteArray &path) {
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.read(4096);
}

}  // namespace

bool ListProcesses(QList<ProcessEntry> &processes) {
  processes.clear();
  return ForEachNumber("/proc", [&](long long pid) {
    const QByteArray base = "/proc/" + QByteArray::number(pid);
    // An ended process that nobody has reaped yet is not running.
    const QByteArray stat = ReadSmallFile(base + "/stat");
    // The command name in stat is in parentheses and may itself hold ')', so the last one is used.
    // In "42 (a) b) S ...", the state two places after it is 'S'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size()) return;
    const char state = stat.at(close + 2);
    if (state == 'Z' || state == 'X') return;
    ProcessEntry entry;
    entry.pid = pid;
    entry.exeName = FileNameOf(ReadLink(base + "/exe"));
    const QByteArray cmdline = ReadSmallFile(base + "/cmdline");
    const QByteArray argv0 = cmdline.left(cmdline.indexOf('\0'));
    if (!argv0.isEmpty()) {
      entry.argv0Name = FileNameOf(argv0);
    } else if (entry.exeName.isEmpty()) {
      // Kernel threads have an empty cmdline and no exe link, so their short name comes from comm.
      entry.argv0Name = QString::fromLocal8Bit(ReadSmallFile(base + "/comm")).trimmed();
    }
    if (!entry.exeName.isEmpty() || !entry.argv0Name.isEmpty()) processes.append(entry);
  });
}

bool IsFileOpenElsewhere(unsigned long long device, unsigned long long inode, int ownFd) {
  const long long self = ::getpid();
  bool found = false;
  ForEachNumber("/proc", [&](long long pid) {
    if (found) return;
    const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
    ForEachNumber(fdDir.constData(), [&](long long fd) {
      // The caller's own descriptor is skipped; stat follows the fd link to the file it names.
      if (found || (pid == self && fd == ownFd)) return;
      struct stat st;
      const QByteArray link = fdDir + '/' + QByteArray::number(fd);
      if (::stat(link.constData(), &st) != 0) return;
      if ((unsigned long long)st.st_dev == device && (unsigned long long)st.st_ino == inode)
        found = true;
    });
  });
  return found;
}

}  // namespace platform
