#include "serviceclient/JournalArchive.h"

#include <zip.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/FileErrors.h"
#include "foundation/ini/QZIniFile.h"

#include "serviceclient/ClientErrors.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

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
  // The archive is read through a descriptor of its own: a link or FIFO at
  // its name is refused, and what is read stays the file that was opened.
  platform::UniqueFd zipFd(platform::OpenPlainFileNoFollow(zipFile, O_RDONLY));
  if (!zipFd.valid())
    throw EClientError(FileErrorText(zipFile, errno));
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(zipFd.get(), 0, &error));
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const QString text = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    throw EClientError(u"The archive \"%1\" cannot be opened: %2"_s.arg(zipFile, text));
  }
  zipFd.release();  // the archive's now: closed with it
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

  if (!platform::EnsureDir(destDir)) throw EClientError(FileErrorText(destDir, errno));
  // The journal folder is shared: it is held by its descriptor, and the
  // files are made in a folder of this process alone below it (nobody else
  // can put a link there, and moving its name reaches nothing), then moved
  // into place from descriptor to descriptor.
  const QDir dest(destDir);
  const platform::UniqueFd destFd(platform::OpenFolderNoFollow(destDir));
  if (!destFd.valid()) throw EFOpenError(FileErrorText(destDir, errno));
  platform::PrivateSubfolder staging(destFd.get(), u".unpack-"_s);
  if (!staging.IsValid()) throw EFOpenError(FileErrorText(destDir, errno));
  const unsigned mode = platform::NewFileModeAt(destFd.get());

  QStringList written;
  qint64 total = 0;
  for (const TEntry &e : entries) {
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive.get(), e.Index, 0));
    if (!in)
      throw EClientError(u"The entry \"%1\" of \"%2\" cannot be read: %3"_s.arg(
          e.Entry, zipFile, QString::fromUtf8(zip_strerror(archive.get()))));
    const auto cannotWrite = [&] { return EFOpenError(FileErrorText(dest.filePath(e.Name), errno)); };
    platform::UniqueFd out(staging.CreateFile(e.Name));
    if (!out.valid() || ::fchmod(out.get(), mode) != 0) throw cannotWrite();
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
      for (zip_int64_t done = 0; done < n;) {
        const ssize_t w = ::write(out.get(), buffer + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw cannotWrite();
        done += w;
      }
    }
    if (::fdatasync(out.get()) != 0) throw cannotWrite();
    written.append(e.Name);
  }
  // Every file is whole: each now replaces its namesake (a link of that
  // name is replaced, never followed out of the folder).
  QStringList moved;
  for (const QString &name : written) {
    if (moved.contains(name)) continue;  // a name the archive holds twice
    moved.append(name);
    if (!platform::RenameAt(staging.Fd(), name, destFd.get(), name, platform::TPlaceMode::Replace))
      throw EFOpenError(FileErrorText(dest.filePath(name), errno));
  }
  return written;
}
