#include "tests/support/TestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QStandardPaths>
#include <QTimer>

namespace testsupport {

QString TestRoot() {
  return qEnvironmentVariable("MEROWIN_ROOT");
}

QString DataFile(const char *dataDir, const QString &name) {
  return QDir(QString::fromUtf8(dataDir)).filePath(name);
}

bool WaitUntil(const std::function<bool()> &condition, int timeoutMs) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer poll, limit;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(5);
  limit.setSingleShot(true);
  limit.start(timeoutMs);
  loop.exec();
  return condition();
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
