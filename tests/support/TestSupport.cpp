#include "tests/support/TestSupport.h"

#include <QDir>
#include <QStandardPaths>

namespace testsupport {

QString TestRoot() { return qEnvironmentVariable("MEROWIN_ROOT"); }

QString DataFile(const char *dataDir, const QString &name) {
  return QDir(QString::fromUtf8(dataDir)).filePath(name);
}

bool HaveProgram(const QString &name) {
  return !QStandardPaths::findExecutable(name).isEmpty();
}

}  // namespace testsupport
