// libFuzzer target for the names parts are written under: the bytes after
// the first are the name, read as UTF-16 (with lone surrogates) when the
// first byte's bit 0 is set, else as UTF-8; its other bits the number of a
// numbered name. Whatever the name, the name and its numbered form are
// never empty or hidden, at most 255 bytes of UTF-8 that read back as the
// same name, without a path separator or a control character; and a name
// made safe once stays as it is.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "imaging/mail/MsgEdit.h"

namespace {

void Check(const QString &name) {
  const QByteArray utf8 = name.toUtf8();
  if (name.isEmpty() || name.startsWith(u'.') || utf8.size() > 255) std::abort();
  if (QString::fromUtf8(utf8) != name) std::abort();
  for (QChar c : name) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == u'/' || u == u'\\') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const char *text = reinterpret_cast<const char *>(data) + 1;
  const qsizetype length = qsizetype(size) - 1;
  const QString name = data[0] & 1 ? QString(reinterpret_cast<const QChar *>(text), length / 2)
                                   : QString::fromUtf8(text, length);
  const QString safe = MsgSafeFileName(name);
  Check(safe);
  if (MsgSafeFileName(safe) != safe) std::abort();
  const int number = 2 + (data[0] >> 1) * 1000;
  const QString numbered = MsgNumberedFileName(safe, number);
  Check(numbered);
  if (!numbered.contains(u'-' + QString::number(number))) std::abort();
  return 0;
}
