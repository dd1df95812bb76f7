#include "serviceclient/ExportText.h"

#include <cstring>

QString ExportInput(const char *text) {
  return text ? QString::fromUtf8(text) : QString();
}

void CopyToExportBuffer(const QString &text, char *buffer, int maxLen) {
  if (!buffer || maxLen < 0) return;
  const QByteArray utf8 = text.toUtf8();
  qsizetype n = utf8.size();
  if (n > maxLen) {
    n = maxLen;
    // Step back over continuation bytes to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(utf8.at(n)) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, utf8.constData(), static_cast<size_t>(n));
  buffer[n] = '\0';
}
