#include "foundation/ClientJobId.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

bool JobFilesExist(const QString &jobFolder, const QString &identifier) {
  if (identifier.isEmpty()) return false;
  const QDir dir(jobFolder);
  // The name filter treats the identifier as a pattern: compare names ourselves.
  const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  const QString prefix = identifier + u'.';
  for (const QString &name : names)
    if (name.startsWith(prefix, Qt::CaseInsensitive)) return true;
  return false;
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
