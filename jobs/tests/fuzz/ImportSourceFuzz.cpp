// libFuzzer target for the import's file readers (IMPORT_READER 1: delimited
// text, 2: dBase): whatever the bytes, opening and reading every record and
// field end in values or in a clear error, never in a fault of memory or a
// hang.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

#include "jobs/import/DBaseTable.h"
#include "jobs/import/DelimiterTable.h"

namespace {

void ReadAll(TRecordSource &source) {
  source.Open();
  for (bool ok = source.First(); ok; ok = source.Next())
    for (int i = 0; i < source.FieldCount(); ++i) (void)source.DisplayText(i, QLocale::c());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("input"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char *>(data), qint64(size));
  }
  try {
#if IMPORT_READER == 1
    // The first byte chooses the layout, the rest is the file.
    TDelimiterTable t;
    const uint8_t layout = size > 0 ? data[0] : 0;
    static const char16_t delimiters[] = {u';', u',', u'\t', 0};
    t.Delimiter = QChar(delimiters[layout & 3]);
    t.TrimChar = (layout & 4) ? QChar(u'"') : QChar(0);
    t.HeaderLine = (layout >> 3) & 3;
    t.FirstDataLine = ((layout >> 5) & 3) + 1;
    t.Filename = path;
    ReadAll(t);
#else
    TDBaseTable t;
    t.Filename = path;
    ReadAll(t);
    while (t.Prior()) {
    }
#endif
  } catch (const EImportSourceError &) {
  }
  return 0;
}
