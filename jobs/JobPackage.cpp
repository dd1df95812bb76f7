#include "jobs/JobPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>
#include <cstdio>

#include "foundation/Exceptions.h"
#include "platform/LockedFile.h"

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void Fail(const QString &package, const QString &why) {
  throw EMerowinError(u"The job package \"%1\" cannot be written: %2"_s.arg(package, why));
}

QString ZipError(zip_t *archive) {
  return QString::fromUtf8(zip_strerror(archive));
}

}  // namespace

QStringList PackJobFiles(const QString &folder, const QString &identifier,
                         const QString &packagePath) {
  const QDir dir(folder);
  const QString packageName = QFileInfo(packagePath).fileName();
  const QString temp = packagePath + u".tmp"_s;
  QFile::remove(temp);
  QFile::remove(packagePath);

  QStringList packed;
  const QStringList candidates =
      dir.entryList({identifier + u".*"_s}, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
  for (const QString &name : candidates) {
    if (name.compare(packageName, Qt::CaseInsensitive) == 0) continue;
    if (name.endsWith(u".job"_s, Qt::CaseInsensitive)) continue;
    if (name.compare(packageName + u".tmp"_s, Qt::CaseInsensitive) == 0) continue;
    packed << name;
  }

  int error = 0;
  zip_t *archive = zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const QString why = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    Fail(packagePath, why);
  }
  for (const QString &name : packed) {
    const QByteArray path = QFile::encodeName(dir.filePath(name));
    zip_source_t *source = zip_source_file(archive, path.constData(), 0, -1);
    if (!source) {
      const QString why = ZipError(archive);
      zip_discard(archive);
      QFile::remove(temp);
      Fail(packagePath, why);
    }
    if (zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      const QString why = ZipError(archive);
      zip_discard(archive);
      QFile::remove(temp);
      Fail(packagePath, why);
    }
  }
  if (packed.isEmpty()) {
    // libzip writes no file for an empty archive: the end record alone.
    zip_discard(archive);
    QString why;
    if (!platform::WriteFileReplacing(temp, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'),
                                      &why))
      Fail(packagePath, why);
  } else if (zip_close(archive) < 0) {
    const QString why = ZipError(archive);
    zip_discard(archive);
    QFile::remove(temp);
    Fail(packagePath, why);
  }
  // Replaces whatever another process put at the name, never following it.
  if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(packagePath).constData()) !=
      0) {
    QFile::remove(temp);
    Fail(packagePath, u"rename failed"_s);
  }
  return packed;
}
