// libFuzzer target for the INI reader: whatever the bytes of a settings
// file, reading its sections, keys and values, changing, deleting and
// writing them ends without a fault of memory or a hang, and a value just
// set reads back.
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "foundation/ini/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TIniDocument doc =
      TIniDocument::FromBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
  const QStringList sections = doc.Sections();
  for (const QString &section : sections) {
    doc.HasSection(section);
    for (const QString &key : doc.Keys(section)) doc.Value(section, key);
  }
  doc.ToBytes();
  const QString section = sections.isEmpty() ? QStringLiteral("Windows") : sections.first();
  doc.SetValue(section, QStringLiteral("Protocol"), QStringLiteral("1,2,3,4"));
  if (doc.Value(section, QStringLiteral("Protocol")) != QStringLiteral("1,2,3,4")) abort();
  if (!sections.isEmpty()) {
    const QStringList keys = doc.Keys(sections.last());
    if (!keys.isEmpty()) doc.DeleteKey(sections.last(), keys.first());
    doc.EraseSection(sections.last());
  }
  TIniDocument::FromBytes(doc.ToBytes()).Sections();
  return 0;
}
