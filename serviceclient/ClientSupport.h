#pragma once
// Support routines of the client library: the OS code sent at connect, a few
// string routines and file time stamps.
#include <cstdint>
#include <functional>

#include <QDateTime>
#include <QString>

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
