#include "jobs/JobPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/Exceptions.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kPackageNotWritten = {
    u"Das Auftragspaket \"%1\" kann nicht geschrieben werden: %2"_s,
    u"The job package \"%1\" cannot be written: %2"_s,
    u"El paquete del trabajo \"%1\" no se puede escribir: %2"_s};

[[noreturn]] void Fail(const QString &package, const QString &why) {
  throw EMerowinError(LangStr(kPackageNotWritten).arg(package, why));
}

// A folder or file of the job refused: its path and the reason, in the
// user's language.
[[noreturn]] void FailOn(const QString &path, int err) {
  throw EMerowinError(FileErrorText(path, err));
}

// What libzip tells of a failure: one of the system's is told as any file
// refusal, with what to change; libzip's own reasons as it words them.
[[noreturn]] void FailZip(const QString &package, zip_error_t *error) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    FailOn(package, zip_error_code_system(error));
  Fail(package, QString::fromUtf8(zip_error_strerror(error)));
}

// The same for the archive being made, which is given up.
[[noreturn]] void FailArchive(const QString &package, zip_t *archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)),
                zip_error_code_system(zip_get_error(archive)));
  zip_discard(archive);
  FailZip(package, &error);
}

}  // namespace

QStringList PackJobFiles(const QString &folder, const QString &identifier,
                         const QString &packagePath) {
  // The job folder is shared with the other members of the program's group:
  // it is read through its descriptor, each file is opened once (no link
  // followed, no FIFO waited on, plain files only) and libzip reads what
  // that descriptor holds, never a name that could be swapped meanwhile.
  const platform::UniqueFd dirFd(platform::OpenFolderNoFollow(folder));
  if (!dirFd.valid()) FailOn(folder, errno);
  QString packageFolder, packageName;
  platform::SplitPath(packagePath, &packageFolder, &packageName);
  const platform::UniqueFd packageDirFd(platform::OpenFolderNoFollow(packageFolder));
  if (!packageDirFd.valid()) FailOn(packageFolder, errno);
  ::unlinkat(packageDirFd.get(), QFile::encodeName(packageName).constData(), 0);

  QList<platform::TFolderEntry> entries;
  if (!platform::ListFolderAt(dirFd.get(), &entries)) FailOn(folder, errno);
  QStringList candidates;
  for (const platform::TFolderEntry &e : entries)
    if (e.Kind == platform::TFolderEntry::File &&
        e.Name.startsWith(identifier + u'.', Qt::CaseInsensitive))
      candidates << e.Name;
  std::sort(candidates.begin(), candidates.end());

  // The archive is made in a folder of this process alone below the
  // package's folder, named through that folder's descriptor, then moved
  // into place; nobody else can put a link where libzip writes.
  platform::PrivateSubfolder staging(packageDirFd.get(), u".pack-"_s);
  if (!staging.IsValid()) FailOn(packageFolder, errno);
  const QString temp = platform::DescriptorPath(staging.Fd()) + u'/' + packageName;

  int error = 0;
  zip_t *archive = zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    FailZip(packagePath, &ze);
  }
  QStringList packed;
  for (const QString &name : candidates) {
    if (name.compare(packageName, Qt::CaseInsensitive) == 0) continue;
    if (name.endsWith(u".job"_s, Qt::CaseInsensitive)) continue;
    if (name.compare(packageName + u".tmp"_s, Qt::CaseInsensitive) == 0) continue;
    platform::UniqueFd fd(platform::OpenPlainFileAt(dirFd.get(), name, O_RDONLY));
    struct stat st;
    // Swapped for a link or something else since the listing: no file of
    // the job any more.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) continue;
    FILE *file = ::fdopen(fd.get(), "rb");
    if (!file) {
      const int err = errno;
      zip_discard(archive);
      FailOn(packagePath, err);
    }
    fd.release();
    // No more than the file held when it was opened.
    zip_source_t *source = zip_source_filep(archive, file, 0, zip_int64_t(st.st_size));
    if (!source) {
      ::fclose(file);
      FailArchive(packagePath, archive);
    }
    if (zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      FailArchive(packagePath, archive);
    }
    packed << name;
  }
  if (packed.isEmpty()) {
    // libzip writes no file for an empty archive: the end record alone.
    zip_discard(archive);
    QString why;
    if (!platform::WriteFileAt(packageDirFd.get(), packageName,
                               QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'),
                               platform::TPlaceMode::Replace, &why))
      FailOn(packagePath, errno);
    return packed;
  }
  if (zip_close(archive) < 0) {
    FailArchive(packagePath, archive);
  }
  // The package takes the mode of the folder's new files, like the job's.
  const platform::UniqueFd made(platform::OpenPlainFileAt(staging.Fd(), packageName, O_RDONLY));
  if (!made.valid() || ::fchmod(made.get(), platform::NewFileModeAt(packageDirFd.get())) != 0 ||
      !platform::RenameAt(staging.Fd(), packageName, packageDirFd.get(), packageName,
                          platform::TPlaceMode::Replace))
    FailOn(packagePath, errno);
  return packed;
}
