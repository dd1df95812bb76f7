#include "serviceclient/JournalArchive.h"

#include <zip.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "serviceclient/ClientErrors.h"

using namespace Qt::StringLiterals;

namespace {

struct ZipCloser {
  void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};

}  // namespace

QString ArchiveEntryBareName(const QString &entryName) {
  qsizetype cut = -1;
  for (qsizetype i = 0; i < entryName.size(); ++i) {
    const QChar c = entryName.at(i);
    if (c == u'/' || c == u'\\' || c == u':') cut = i;
  }
  const QString name = entryName.mid(cut + 1);
  if (name.isEmpty() || name == u"."_s || name == u".."_s) return QString();
  for (const QChar c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return QString();
  return name;
}

QStringList ExtractArchiveFlat(const QString &zipFile, const QString &destDir) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(
      zip_open(QFile::encodeName(zipFile).constData(), ZIP_RDONLY, &error));
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const QString text = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    throw EClientError(u"The archive \"%1\" cannot be opened: %2"_s.arg(zipFile, text));
  }
  QDir dest(destDir);
  if (!dest.exists() && !QDir().mkpath(destDir))
    throw EClientError(u"The folder \"%1\" cannot be created"_s.arg(destDir));

  QStringList written;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char *raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    const QString entry = QString::fromUtf8(raw);
    if (entry.endsWith(u'/') || entry.endsWith(u'\\')) continue;  // a folder
    const QString name = ArchiveEntryBareName(entry);
    if (name.isEmpty()) continue;

    std::unique_ptr<zip_file_t, ZipFileCloser> in(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!in)
      throw EClientError(u"The entry \"%1\" of \"%2\" cannot be read: %3"_s.arg(
          entry, zipFile, QString::fromUtf8(zip_strerror(archive.get()))));
    const QString target = dest.filePath(name);
    // A link of that name is replaced, never followed out of the folder.
    if (QFileInfo(target).isSymLink()) QFile::remove(target);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
      throw EFOpenError(u"The file \"%1\" cannot be written"_s.arg(out.fileName()));
    char buffer[64 * 1024];
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
      if (n < 0)
        throw EClientError(u"The entry \"%1\" of \"%2\" is damaged: %3"_s.arg(
            entry, zipFile, QString::fromUtf8(zip_file_strerror(in.get()))));
      if (n == 0) break;
      if (out.write(buffer, n) != n)
        throw EFOpenError(u"The file \"%1\" cannot be written"_s.arg(out.fileName()));
    }
    if (!out.commit())
      throw EFOpenError(u"The file \"%1\" cannot be written"_s.arg(out.fileName()));
    written.append(name);
  }
  return written;
}
