#include "foundation/ClientJobId.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

bool JobFilesExist(const QString &jobFolder, const QString &identifier) {
  if (identifier.isEmpty()) return false;
  // The job folder is shared: listed through a descriptor of the folder
  // reached without a link another member put on the way.
  const int at = platform::OpenFolderNoFollow(jobFolder);
  const int listing = at >= 0 ? ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (at >= 0) ::close(at);
  DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return false;
  }
  // Every entry but a folder counts; names are compared ourselves.
  const QString prefix = identifier + u'.';
  bool found = false;
  while (const dirent *entry = ::readdir(dir)) {
    if (!QFile::decodeName(entry->d_name).startsWith(prefix, Qt::CaseInsensitive)) continue;
    struct stat st;
    if (entry->d_type == DT_DIR ||
        (entry->d_type == DT_UNKNOWN &&
         ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode)))
      continue;
    found = true;
    break;
  }
  ::closedir(dir);
  return found;
}

QString NewClientJobId(const QString &jobFolder, const QString &journalFolder, const QDateTime &now,
                       const TJobIdInUse &usedByJob) {
  // The identifier repeats after a year at the latest; beyond that nothing is free.
  constexpr int kMinutesOfAYear = 366 * 24 * 60;
  QDateTime time = now;
  for (int i = 0; i < kMinutesOfAYear; ++i, time = time.addSecs(60)) {
    const QString candidate = time.toString(u"ddMMHHmm"_s);
    if (JobFilesExist(jobFolder, candidate)) continue;
    if (!journalFolder.isEmpty() &&
        QFileInfo::exists(QDir(journalFolder).filePath(candidate + u".spr"_s)))
      continue;
    if (usedByJob && usedByJob(candidate)) continue;
    return candidate;
  }
  return {};
}

QString CreatePrivateJobTempDir() {
  QTemporaryDir dir(QDir::tempPath() + u"/Quazel-XXXXXX"_s);
  if (!dir.isValid()) return {};
  dir.setAutoRemove(false);
  // mkdtemp makes it 0700 already; say so in case the umask or the library differs.
  QFile::setPermissions(dir.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir.path();
}
