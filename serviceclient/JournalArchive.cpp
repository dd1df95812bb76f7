#include "serviceclient/JournalArchive.h"

#include <zip.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#include "foundation/ini/QZIniFile.h"

#include "serviceclient/ClientErrors.h"
#include "platform/PlatformPaths.h"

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

qint64 JournalUnpackLimit() {
  const TQZSysIniFile system(SystemIniFileName(ini_Prof_3), ini_Prof_3);
  return qint64(qMax(1, system.GetQZJournalUnpackLimit())) * 1024 * 1024;
}

QStringList ExtractArchiveFlat(const QString &zipFile, const QString &destDir, qint64 maxBytes) {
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
  const auto tooLarge = [&] {
    return EClientError(u"The archive \"%1\" unpacks to more than %2 MB"_s.arg(zipFile).arg(
        maxBytes / (1024 * 1024)));
  };

  // The entries to unpack, and what their directory claims they hold.
  struct TEntry {
    zip_uint64_t Index;
    QString Entry, Name;
  };
  QList<TEntry> entries;
  zip_uint64_t claimed = 0;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char *raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    const QString entry = QString::fromUtf8(raw);
    if (entry.endsWith(u'/') || entry.endsWith(u'\\')) continue;  // a folder
    const QString name = ArchiveEntryBareName(entry);
    if (name.isEmpty()) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE)) {
      claimed += st.size;
      if (claimed > zip_uint64_t(maxBytes)) throw tooLarge();
    }
    entries.append({static_cast<zip_uint64_t>(i), entry, name});
  }

  QDir dest(destDir);
  if (!dest.exists() && !platform::EnsureDir(destDir))
    throw EClientError(u"The folder \"%1\" cannot be created"_s.arg(destDir));
  // Inside destDir, so that the files move into place by renaming.
  QTemporaryDir staging(dest.filePath(u".unpack-XXXXXX"_s));
  if (!staging.isValid())
    throw EFOpenError(u"The folder \"%1\" cannot be written"_s.arg(destDir));

  QStringList written;
  qint64 total = 0;
  for (const TEntry &e : entries) {
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive.get(), e.Index, 0));
    if (!in)
      throw EClientError(u"The entry \"%1\" of \"%2\" cannot be read: %3"_s.arg(
          e.Entry, zipFile, QString::fromUtf8(zip_strerror(archive.get()))));
    QFile out(QDir(staging.path()).filePath(e.Name));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !platform::SetNewFileMode(out.handle(), destDir))
      throw EFOpenError(u"The file \"%1\" cannot be written"_s.arg(dest.filePath(e.Name)));
    char buffer[64 * 1024];
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
      if (n < 0)
        throw EClientError(u"The entry \"%1\" of \"%2\" is damaged: %3"_s.arg(
            e.Entry, zipFile, QString::fromUtf8(zip_file_strerror(in.get()))));
      if (n == 0) break;
      // Counted as it comes: an entry may hold more than its directory says.
      total += n;
      if (total > maxBytes) throw tooLarge();
      if (out.write(buffer, n) != n)
        throw EFOpenError(u"The file \"%1\" cannot be written"_s.arg(dest.filePath(e.Name)));
    }
    if (!out.flush() || out.error() != QFileDevice::NoError)
      throw EFOpenError(u"The file \"%1\" cannot be written"_s.arg(dest.filePath(e.Name)));
    out.close();
    written.append(e.Name);
  }
  // Every file is whole: each now replaces its namesake (a link of that
  // name is replaced, never followed out of the folder).
  for (const QString &name : written) {
    const QString from = QDir(staging.path()).filePath(name);
    if (!QFileInfo::exists(from)) continue;  // a name the archive holds twice: moved already
    if (::rename(QFile::encodeName(from).constData(),
                 QFile::encodeName(dest.filePath(name)).constData()) != 0)
      throw EFOpenError(u"The file \"%1\" cannot be written"_s.arg(dest.filePath(name)));
  }
  return written;
}
