// libFuzzer target for the journal archive the server sends: whatever the
// bytes, unpacking them as a zip archive into a folder ends without a fault
// of memory or a hang, with the library's own error at most; only files land
// in that folder, nothing beside it, and a refused archive leaves nothing.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "foundation/Exceptions.h"
#include "serviceclient/JournalArchive.h"

namespace {

QTemporaryDir &Folder() {
  static QTemporaryDir dir;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString root = Folder().path();
  const QString archive = root + QStringLiteral("/journal.zip");
  const QString into = root + QStringLiteral("/out/journals");
  QDir(root + QStringLiteral("/out")).removeRecursively();
  QDir().mkpath(into);
  {
    QFile f(archive);
    if (!f.open(QIODevice::WriteOnly)) abort();
    f.write(reinterpret_cast<const char *>(data), qint64(size));
  }
  bool refused = false;
  try {
    ExtractArchiveFlat(archive, into, 1 << 20);
  } catch (const EMerowinError &) {
    refused = true;
  }
  if (refused && !QDir(into).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    abort();
  // Only files, in the journal folder itself.
  QDirIterator it(root + QStringLiteral("/out"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path != into && (QFileInfo(path).absolutePath() != into || !QFileInfo(path).isFile()))
      abort();
  }
  return 0;
}
