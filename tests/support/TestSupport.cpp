#include "tests/support/TestSupport.h"

#include <QDir>
#include <QHash>
#include <QStandardPaths>

namespace testsupport {

QString TestRoot() {
  return qEnvironmentVariable("MEROWIN_ROOT");
}

QString DataFile(const char *dataDir, const QString &name) {
  return QDir(QString::fromUtf8(dataDir)).filePath(name);
}

bool HaveProgram(const QString &name) {
  return !QStandardPaths::findExecutable(name).isEmpty();
}

namespace {
QHash<QString, ChildRoutine> &ChildRoutines() {
  static QHash<QString, ChildRoutine> routines;
  return routines;
}
}  // namespace

ChildRoutineRegistrar::ChildRoutineRegistrar(const char *name, ChildRoutine routine) {
  ChildRoutines().insert(QString::fromUtf8(name), routine);
}

ChildRoutine FindChildRoutine(const QString &name) {
  return ChildRoutines().value(name, nullptr);
}

}  // namespace testsupport
