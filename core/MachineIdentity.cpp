/*
 * Makes GUID texts and reads or creates the machine's client identifier in the machine hive of the
 * key store. GetClientId reads the fax security key first and the print key second, passing each
 * read through BufferText. Only the print key ever gets a new value, from CreateGUIDString, which
 * uses a system UUID and falls back to random numbers when the system gives a null one.
 */
#include "core/MachineIdentity.h"

#include <QRandomGenerator>
#include <QUuid>

#include <optional>

#include "platform/KeyStore.h"

namespace {

// Each part is zero-padded, so d1 = 0xA gives "0000000A"; the eight bytes split after the second
// one into the 4-digit and 12-digit groups.
QString FormatGUID(quint32 d1, quint16 d2, quint16 d3, const quint8 (&d4)[8]) {
  QString text = QStringLiteral("%1-%2-%3-")
                     .arg(d1, 8, 16, QLatin1Char('0'))
                     .arg(d2, 4, 16, QLatin1Char('0'))
                     .arg(d3, 4, 16, QLatin1Char('0'));
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text += QLatin1Char('-');
    text += QStringLiteral("%1").arg(d4[i], 2, 16, QLatin1Char('0'));
  }
  return text.toUpper();
}

// What a read into the 78-byte buffer gives: the text up to its first zero
// character; nothing when the value (with its terminating zero) does not fit.
std::optional<QString> BufferText(const std::optional<QString> &value) {
  constexpr int kBufferBytes = 78;
  // The size counts UTF-16 units at two bytes each: a 38-character value needs 78 bytes with its
  // zero and fits, while 39 characters need 80 and do not.
  if (!value || (value->size() + 1) * 2 > kBufferBytes) return std::nullopt;
  const qsizetype zero = value->indexOf(QChar(0));
  return zero < 0 ? *value : value->left(zero);
}

}  // namespace

QString CreateFallbackGUIDString() {
  QRandomGenerator *rng = QRandomGenerator::global();
  const quint32 d1 = rng->bounded(65535u) * rng->bounded(65535u);
  const auto d2 = quint16(rng->bounded(65535u));
  const auto d3 = quint16(rng->bounded(65535u));
  quint8 d4[8];
  for (quint8 &b : d4) b = quint8(rng->bounded(255u));
  return FormatGUID(d1, d2, d3, d4);
}

QString CreateGUIDString() {
  const QUuid uuid = QUuid::createUuid();
  if (uuid.isNull()) return CreateFallbackGUIDString();
  const quint8 d4[8] = {uuid.data4[0], uuid.data4[1], uuid.data4[2], uuid.data4[3],
                        uuid.data4[4], uuid.data4[5], uuid.data4[6], uuid.data4[7]};
  return FormatGUID(uuid.data1, uuid.data2, uuid.data3, d4);
}

QString GetClientId() {
  platform::KeyStore machine(platform::KeyStore::Machine);
  const QString fax = QString::fromLatin1(kFaxSecurityKey);
  const QString print = QString::fromLatin1(kPrintKey);
  const QString name = QString::fromLatin1(kClientIdValue);

  // Both keys are opened with the right to change them.
  if (!machine.CanWrite()) return QString();

  // An empty or unreadable value under the fax key falls through to the print key; nothing is
  // written under the fax key.
  QString result = BufferText(machine.ReadValue(fax, name)).value_or(QString());
  if (!result.isEmpty()) return result;

  // A value that exists but is too long counts as missing and is replaced with a new GUID.
  if (const auto text = BufferText(machine.ReadValue(print, name))) return *text;
  const QString created = CreateGUIDString();
  // If the write fails the created GUID is not returned, and the result is empty.
  if (machine.WriteValue(print, name, created)) return created;
  return QString();
}
