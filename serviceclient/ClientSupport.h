#pragma once
// Support routines of the client library: the OS code sent at connect, a few
// string routines and file time stamps.
#include <cstdint>
#include <functional>

#include <QDateTime>
#include <QString>

#include "foundation/Status.h"

// The Windows version as the version routine reports it.
struct TOSVersionInfo {
  int PlatformId = 0;  // 1 Windows 9x, 2 Windows NT
  int Major = 0;
  int Minor = 0;
  QChar ServicePackLetter;  // first letter of the service-pack text
};

// Asks the system whether its version equals a major version, or a minor
// version of the given major one (used above version 6.0, where the version
// routine no longer reports the true version).
struct TVersionProbe {
  std::function<bool(int major)> MajorEquals;
  std::function<bool(int major, int minor)> MinorEquals;
};

// 2000 + 100 × major + minor from probing (3000 for 10.0); 0 when the probe
// finds no version below 100.
int ProbeWindowsVersion(const TVersionProbe &probe);

// The code for a reported version: platform id × 1000 + major × 100 + minor
// (1410 with service-pack letter "A" is 1411); above 2600 the probed code.
int OSVersionCodeOf(const TOSVersionInfo &info, const TVersionProbe &probe);

// The OS code that Connect sends. This client runs on no Windows version,
// so the version routine has nothing to report and the code is 0, the value
// the service already receives when the version cannot be read.
int GetOSVersionCode();

// The machine's client identifier as the library sends it at connect: the
// value "ClientId" under the print key of the machine hive (core
// MachineIdentity), read into a 78-byte buffer, or created there when the
// hive may be changed. The library's own rule, apart from the program's.
namespace serviceclient {
// True with the text when the value exists and fits the buffer (38
// characters and the terminating zero).
bool ReadClientId(QString &text);
// Writes a new GUID text; true with the text when the hive took it.
bool CreateClientId(QString &text);
// ReadClientId, else CreateClientId, else "none".
QString GetClientId();
}  // namespace serviceclient

QString CharString(QChar c, int count);
QString PadLeft(const QString &text, QChar c, int length);
QString Spaces(int count);

// DOS date-time stamps (local time, two-second steps; date in the high word,
// time in the low word). Times outside 1980..2107 give -1.
std::int32_t DateTimeToDosStamp(const QDateTime &value);
QDateTime DosStampToDateTime(std::int32_t stamp);  // invalid for -1 or a malformed stamp

// The modification stamp of a file, -1 when it cannot be opened for reading.
std::int32_t GetFileDate(const QString &fileName);
// The modification time of a file in two-second steps; invalid (the zero
// date) when the file is missing or cannot be opened.
QDateTime GetFileDateTime(const QString &fileName);

// The session's status window: abortable exactly when a callback is given,
// whose cancel button then calls it. Null when no window can be made.
IStatus *CreateStatusWithAbort(const QString &title, const QString &message, int min, int max,
                               const std::function<void()> &abortCallback, int language);
