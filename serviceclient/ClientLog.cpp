/*
 * Writes the client library's log as a text file whose name comes from the log setting and the
 * host executable, and can be split by day, month or year. The constructor fixes the base name
 * once. Each WriteLog derives the current dated name, opens that file through a descriptor of its
 * folder, takes an exclusive flock, appends and closes again, so nothing stays open between
 * messages. DeleteOldLogs lists the same folder and removes only names that IsOwnFile accepts, and
 * Now drives time stamps, dated names and the age limit alike.
 */
#include "serviceclient/ClientLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include "foundation/AnsiText.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

namespace {

// Together these allow about 2.5 s of retries (25 × 100 ms) before a locked or uncreatable log
// drops a message.
constexpr int kOpenAttempts = 25;
constexpr int kRetryMs = 100;

// Extension of the last path component, with its dot; empty when none.
QString ExtensionOf(const QString &path) {
  // A dot counts only when it lies after the last slash: "/a.b/c" has no extension, while
  // "/a/c.log" has ".log".
  const qsizetype slash = path.lastIndexOf(u'/');
  const qsizetype dot = path.lastIndexOf(u'.');
  return dot > slash ? path.mid(dot) : QString();
}

QString WithoutExtension(const QString &path) {
  return path.left(path.size() - ExtensionOf(path).size());
}

QString ChangeExtension(const QString &path, const QString &ext) {
  return WithoutExtension(path) + ext;
}

}  // namespace

QString HostProgramPath() {
  // Resolves the /proc link to the running executable; when that fails, the empty result falls
  // back to a fixed name in the program folder.
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return exe.isEmpty() ? platform::ProgramDir() + QStringLiteral("/merowin") : exe;
}

QString ResolveLogFileName(const QString &logFile, const QString &hostProgram) {
  // With host "/opt/x/merowin": "" gives "/opt/x/merowin.log", "c.log" gives "/opt/x/c.log", and
  // "logs" gives "logs/merowin.log".
  if (logFile.isEmpty()) return ChangeExtension(hostProgram, QStringLiteral(".log"));
  if (!ExtensionOf(logFile).isEmpty()) {
    if (logFile.contains(u'/')) return logFile;
    return QFileInfo(hostProgram).path() + u'/' + logFile;
  }
  // Trailing slashes are stripped before one is added back, so "logs//" and "logs" both give
  // "logs/<host>.log".
  QString folder = logFile;
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  return folder + u'/' + ChangeExtension(QFileInfo(hostProgram).fileName(), QStringLiteral(".log"));
}

TFileLog::TFileLog(const QString &logFile, int logLevel, int logLifeTime, const QString &logHeader,
                   bool logDateTime)
    : TLogObj(logLevel),
      FLogFile(ResolveLogFileName(logFile, HostProgramPath())),
      FLogHeader(logHeader),
      FLogLifetime(logLifeTime),
      FLogDateTime(logDateTime) {}

QString TFileLog::GetLogFileName() const {
  const QDate today = Now().date();
  QString suffix;
  // With lifetime 1 and FLogFile "/l/client.log", the name becomes "/l/client-YYYY-MM-DD.log";
  // lifetimes other than 1..3 leave the name undated.
  switch (FLogLifetime) {
    case 1:
      suffix = today.toString(QStringLiteral("-yyyy-MM-dd"));
      break;
    case 2:
      suffix = today.toString(QStringLiteral("-yyyy-MM"));
      break;
    case 3:
      suffix = today.toString(QStringLiteral("-yyyy"));
      break;
    default:
      break;
  }
  return WithoutExtension(FLogFile) + suffix + ExtensionOf(FLogFile);
}

bool TFileLog::IsOwnFile(const QString &fileName) const {
  // Accepts an empty middle or "-dddd", "-dddd-dd" or "-dddd-dd-dd", which are the undated name
  // and the dated forms GetLogFileName produces for this base.
  static const QRegularExpression dated(QStringLiteral(R"(^(-\d{4}(-\d{2}(-\d{2})?)?)?$)"));
  const QString base = QFileInfo(WithoutExtension(FLogFile)).fileName();
  const QString ext = ExtensionOf(FLogFile);
  if (!fileName.startsWith(base) || !fileName.endsWith(ext)) return false;
  if (fileName.size() < base.size() + ext.size()) return false;
  const QString middle = fileName.mid(base.size(), fileName.size() - base.size() - ext.size());
  return dated.match(middle).hasMatch();
}

void TFileLog::DeleteOldLogs(int days) {
  const QFileInfo log(FLogFile);
  const QDateTime limit = Now().addDays(-days);
  // The log folder may be shared: listed and changed through its own
  // descriptor; only plain files go.
  const platform::UniqueFd dir(platform::OpenFolderNoFollow(log.absolutePath()));
  QList<platform::TFolderEntry> entries;
  if (!dir.valid() || !platform::ListFolderAt(dir.get(), &entries)) return;
  for (const platform::TFolderEntry &e : entries) {
    if (e.Kind != platform::TFolderEntry::File || !IsOwnFile(e.Name)) continue;
    const QByteArray name = QFile::encodeName(e.Name);
    struct stat st;
    // The kind is checked again with fstatat without following links, because the listing may be
    // out of date by now.
    if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    // A file goes once its modification time is older than now minus days; for example, days 30
    // keeps what was modified within the last 30 days.
    if (QDateTime::fromSecsSinceEpoch(st.st_mtime) < limit)
      ::unlinkat(dir.get(), name.constData(), 0);
  }
}

void TFileLog::WriteLog(int, const QString &message) {
  const QString name = GetLogFileName();
  // Through a descriptor of the log's folder, reached without following a
  // link another account put on the way.
  const QFileInfo info(name);
  const platform::UniqueFd dir(platform::OpenFolderNoFollow(info.absolutePath()));
  if (!dir.valid()) return;
  const QByteArray path = QFile::encodeName(info.fileName());
  int fd = -1;
  // O_EXCL is tried first, so only the process that creates the file sets its shared mode with
  // fchmod; a process that loses that race gets EEXIST and opens the existing file instead.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // The log folder may be shared: a link is never followed, only a plain
    // file is appended to (a FIFO would block), and a new file is shared.
    fd = ::openat(dir.get(), path.constData(),
                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
    if (fd >= 0) {
      (void)::fchmod(fd, platform::NewFileModeAt(dir.get()));
    } else if (errno == EEXIST) {
      fd = ::openat(dir.get(), path.constData(),
                    O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && (errno == ELOOP || errno == ENXIO)) return;  // a link; a FIFO nobody reads
      struct stat st;
      if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return;
      }
    }
    // The lock is not waited for: when another holder has it, the descriptor is closed and the
    // open is retried after kRetryMs.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (fd >= 0) ::close(fd);
    fd = -1;
    QThread::msleep(kRetryMs);
  }
  if (fd < 0) return;  // the file stays locked or cannot be made: the message is dropped

  QStringList lines;
  // Only an empty file, whether new or emptied, gets the header lines before the message.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size == 0 && !FLogHeader.isEmpty())
    lines += FLogHeader.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
  lines += message.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
  const QString stamp =
      FLogDateTime ? Now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral(" : ")
                   : QString();
  QByteArray out;
  // Every header and message line gets the same stamp and a CRLF ending, and is converted with
  // StringToAnsi.
  for (const QString &line : lines) out += StringToAnsi(stamp + line) + "\r\n";
  qsizetype done = 0;
  // Loops over partial writes; an error or a zero-length write stops the loop, and the rest of the
  // message is lost.
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.constData() + done, static_cast<size_t>(out.size() - done));
    if (n <= 0) break;
    done += n;
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

TFileLog *CreateFileLog(const QString &logFile, int logLevel, int logLifeTime,
                        const QString &logHeader, bool logDateTime) {
  // Any exception while building the logger becomes a null result; the folder is made for the
  // undated base name, which the dated names share.
  try {
    auto *log = new TFileLog(logFile, logLevel, logLifeTime, logHeader, logDateTime);
    const QFileInfo info(log->LogFile());
    if (!platform::EnsureDir(info.path())) {
      delete log;
      return nullptr;
    }
    return log;
  } catch (...) {
    return nullptr;
  }
}

TFileLog *OpenFileLog(const QString &logFile, int logLevel, int logLifeTime) {
  return CreateFileLog(logFile, logLevel, logLifeTime, QString(), true);
}

void DeleteOldLogFiles(TFileLog *logger, int days) {
  if (logger) logger->DeleteOldLogs(days);
}

namespace {
constexpr int kLibraryLogSlot = 2;
}

TLogObj *GetLogger() {
  return GetLogSlot(kLibraryLogSlot);
}

void SetLogger(TLogObj *logger) {
  SetLogSlot(kLibraryLogSlot, logger);
}
