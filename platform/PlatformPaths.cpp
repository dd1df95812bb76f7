#include "platform/PlatformPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {
namespace {

const char kAppFolder[] = "merowin";

QString Below(const QString &sub) {
  return QDir::cleanPath(RootOverride() + QLatin1Char('/') + sub);
}

QString Standard(QStandardPaths::StandardLocation loc) {
  return QDir::cleanPath(QStandardPaths::writableLocation(loc));
}

}  // namespace

QString RootOverride() {
  return qEnvironmentVariable("MEROWIN_ROOT");
}

QString MachineDataDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("machine"));
  return QStringLiteral("/var/lib/merowin");
}

QString UserConfigDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/.config/merowin"));
  return Standard(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + kAppFolder;
}

QString UserDataDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/.local/share/merowin"));
  return Standard(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + kAppFolder;
}

QString UserLocalDataDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/.cache/merowin"));
  return Standard(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + kAppFolder;
}

QString UserDocumentsDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/Documents"));
  return Standard(QStandardPaths::DocumentsLocation);
}

QString CommonDocumentsDir() {
  return MachineDataDir() + QStringLiteral("/Documents");
}

QString DesktopDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/Desktop"));
  return Standard(QStandardPaths::DesktopLocation);
}

QString CommonDesktopDir() {
  return MachineDataDir() + QStringLiteral("/Desktop");
}

QString HomeDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home"));
  return QDir::cleanPath(QDir::homePath());
}

QString TempDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("home/tmp"));
  return QDir::cleanPath(QDir::tempPath());
}

QString WindowsDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("prefix"));
  return InstallPrefix();
}

QString SystemDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("prefix/lib/merowin"));
  return LibraryDir();
}

QString CommonProgramFilesDir() {
  if (!RootOverride().isEmpty()) return Below(QStringLiteral("prefix/share/merowin"));
  return InstallPrefix() + QStringLiteral("/share/merowin");
}

QString ProgramDir() {
  QString dir = QCoreApplication::applicationDirPath();
  if (dir.isEmpty()) dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
  return QDir::cleanPath(dir);
}

QString InstallPrefix() {
  return QDir::cleanPath(ProgramDir() + QStringLiteral("/.."));
}

QString LibraryDir() {
  return InstallPrefix() + QStringLiteral("/lib/merowin");
}

bool EnsureDir(const QString &path) {
  return !path.isEmpty() && QDir().mkpath(path);
}

}  // namespace platform
