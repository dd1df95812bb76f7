#include "platform/SystemInfo.h"

#include <cups/cups.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QRegularExpression>

#include <optional>
#include <utility>
#include <vector>

namespace platform {

bool KernelVersion(int &major, int &minor, int &patch) {
  major = minor = patch = 0;
  utsname u;
  if (::uname(&u) != 0) return false;
  static const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
  const QRegularExpressionMatch m = re.match(QString::fromLatin1(u.release));
  if (!m.hasMatch()) return false;
  major = m.captured(1).toInt();
  minor = m.captured(2).toInt();
  patch = m.captured(3).toInt();
  return true;
}

QString MachineHardwareName() {
  utsname u;
  if (::uname(&u) != 0) return {};
  return QString::fromLatin1(u.machine);
}

namespace {

QString LookUpUserName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd pw;
  passwd *result = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) != 0 || !result) return {};
  return QString::fromLocal8Bit(result->pw_name);
}

}  // namespace

QString EffectiveUserName() {
  // The user database may be a directory server (LDAP, SSSD, winbind) that
  // answers slowly or only after a time-out: it is asked once per user id,
  // not for every folder of the user's data, and never again on the GUI
  // thread's way to a window.
  thread_local std::optional<std::pair<uid_t, QString>> known;
  const uid_t uid = ::geteuid();
  if (!known || known->first != uid) {
    const QString name = LookUpUserName(uid);
    if (name.isEmpty()) return {};  // asked again next time
    known.emplace(uid, name);
  }
  return known->second;
}

bool IsElevated() {
  return ::geteuid() == 0;
}

QString DefaultPrinterName() {
  for (const char *variable : {"LPDEST", "PRINTER"}) {
    const QString name = qEnvironmentVariable(variable).trimmed();
    if (!name.isEmpty()) return name;
  }
  cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!dest) return {};
  QString name = QString::fromUtf8(dest->name);
  cupsFreeDests(1, dest);
  return name;
}

}  // namespace platform
