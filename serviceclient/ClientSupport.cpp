/*
 * Gathers helpers of the client library: an operating-system version code, the machine-wide client
 * id, string padding, conversion between QDateTime and the packed 32-bit DOS date-time, a file's
 * modification stamp, and a status window with an optional abort callback. The client id is read
 * from the machine key store and written there on first use; GetClientId returns "none" when
 * neither step works.
 */
#include "serviceclient/ClientSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "core/MachineIdentity.h"
#include "platform/KeyStore.h"
#include "platform/SharedFolder.h"

namespace {
constexpr int kMaxProbe = 100;
}

int ProbeWindowsVersion(const TVersionProbe &probe) {
  // Both probes are needed. Each is asked for 0, 1, 2 and so on until it confirms, giving up at
  // 100. Major 10 with minor 0 gives 2000 + 1000 + 0 = 3000.
  if (!probe.MajorEquals || !probe.MinorEquals) return 0;
  int major = 0;
  while (major < kMaxProbe && !probe.MajorEquals(major)) ++major;
  if (major >= kMaxProbe) return 0;
  int minor = 0;
  while (minor < kMaxProbe && !probe.MinorEquals(major, minor)) ++minor;
  if (minor >= kMaxProbe) return 0;
  return 2000 + 100 * major + minor;
}

int OSVersionCodeOf(const TOSVersionInfo &info, const TVersionProbe &probe) {
  // PlatformId 2, major 5, minor 1 gives 2501, which is returned as it is; 2, 6, 1 gives 2601,
  // above 2600, so the probe decides. PlatformId 1, major 4, minor 10 with letter 'A' becomes
  // 1411.
  int code = info.PlatformId * 1000 + info.Major * 100 + info.Minor;
  if (code == 1410 && info.ServicePackLetter == u'A') code = 1411;
  if (code <= 2600) return code;
  return ProbeWindowsVersion(probe);
}

int GetOSVersionCode() {
  return 0;
}

namespace serviceclient {

namespace {
constexpr int kClientIdBufferBytes = 78;
}

bool ReadClientId(QString &text) {
  const platform::KeyStore machine(platform::KeyStore::Machine);
  const std::optional<QString> value =
      machine.ReadValue(QString::fromLatin1(kPrintKey), QString::fromLatin1(kClientIdValue));
  // The value plus a terminator, at two bytes each, must fit in 78 bytes, so at most 38 characters
  // are accepted; text after an embedded NUL is cut off.
  if (!value || (value->size() + 1) * 2 > kClientIdBufferBytes) return false;
  const qsizetype zero = value->indexOf(QChar(0));
  text = zero < 0 ? *value : value->left(zero);
  return !text.isEmpty();
}

bool CreateClientId(QString &text) {
  platform::KeyStore machine(platform::KeyStore::Machine);
  if (!machine.CanWrite()) return false;
  const QString id = CreateGUIDString();
  if (!machine.WriteValue(QString::fromLatin1(kPrintKey), QString::fromLatin1(kClientIdValue), id))
    return false;
  text = id;
  return true;
}

QString GetClientId() {
  QString text;
  if (ReadClientId(text) || CreateClientId(text)) return text;
  return QStringLiteral("none");
}

}  // namespace serviceclient

QString CharString(QChar c, int count) {
  return count > 0 ? QString(count, c) : QString();
}

// Text already at or over the length comes back unchanged and is never cut; PadLeft("7", '0', 3)
// gives "007".
QString PadLeft(const QString &text, QChar c, int length) {
  if (text.size() >= length) return text;
  return CharString(c, length - static_cast<int>(text.size())) + text;
}

QString Spaces(int count) {
  return CharString(u' ', count);
}

std::int32_t DateTimeToDosStamp(const QDateTime &value) {
  if (!value.isValid()) return -1;
  const QDateTime local = value.toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  // The year offset has 7 bits (0..127), hence the range 1980..2107. Offset 44, month 3, day 15
  // pack to (44<<9)|(3<<5)|15 = 22639. The time 10:30:45 packs to (10<<11)|(30<<5)|22 = 21462 with
  // the seconds halved, so 45 seconds read back as 44.
  if (d.year() < 1980 || d.year() > 2107) return -1;
  const quint32 date = (static_cast<quint32>(d.year() - 1980) << 9) |
                       (static_cast<quint32>(d.month()) << 5) | static_cast<quint32>(d.day());
  const quint32 time = (static_cast<quint32>(t.hour()) << 11) |
                       (static_cast<quint32>(t.minute()) << 5) |
                       static_cast<quint32>(t.second() / 2);
  return static_cast<std::int32_t>((date << 16) | time);
}

QDateTime DosStampToDateTime(std::int32_t stamp) {
  // -1 cannot come from a valid date, because its month bits would be 15.
  if (stamp == -1) return QDateTime();
  const quint32 v = static_cast<quint32>(stamp);
  const quint32 date = v >> 16;
  const quint32 time = v & 0xFFFF;
  const QDate d(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 0xF),
                static_cast<int>(date & 0x1F));
  const QTime t(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 0x3F),
                static_cast<int>((time & 0x1F) * 2));
  // Values that the bit fields allow but the calendar does not, such as month 0 or 13, give an
  // invalid QDateTime.
  if (!d.isValid() || !t.isValid()) return QDateTime();
  return QDateTime(d, t);
}

std::int32_t GetFileDate(const QString &fileName) {
  // A plain file only, through its own descriptor: a FIFO is never waited
  // on, a link another account put in a shared folder never followed.
  const platform::UniqueFd fd(platform::OpenPlainFileNoFollow(fileName, O_RDONLY));
  struct stat st;
  // Gives -1 when the file cannot be opened as a plain file or fstat fails.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return -1;
  return DateTimeToDosStamp(QDateTime::fromSecsSinceEpoch(st.st_mtime));
}

QDateTime GetFileDateTime(const QString &fileName) {
  return DosStampToDateTime(GetFileDate(fileName));
}

IStatus *CreateStatusWithAbort(const QString &title, const QString &message, int min, int max,
                               const std::function<void()> &abortCallback, int language) {
  TStatusAbortHandler handler;
  // The bool passed on tells whether a callback exists; the handler ignores its QObject argument
  // and calls its own copy of the callback.
  if (abortCallback) handler = [abortCallback](QObject *) { abortCallback(); };
  return CreateStatusEx(title, message, min, max, static_cast<bool>(abortCallback), handler,
                        language);
}
