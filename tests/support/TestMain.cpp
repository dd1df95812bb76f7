// Common main of every test executable: a headless QApplication, a private
// MEROWIN_ROOT, removed again when the process ends, and a private font set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "tests/support/TestSupport.h"

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Before anything asks fontconfig: the fonts the project installs and no
  // others, for this process and every program it starts.
  qputenv("FONTCONFIG_FILE", MEROWIN_TEST_FONTCONFIG);
  // A second process of a test: run its routine with the parent's root.
  const QString child = qEnvironmentVariable(testsupport::kChildRoutineVariable);
  if (!child.isEmpty()) {
    QApplication app(argc, argv);
    const testsupport::ChildRoutine routine = testsupport::FindChildRoutine(child);
    return routine ? routine() : 3;
  }
  QTemporaryDir root;
  if (!root.isValid()) return 2;
  qputenv("MEROWIN_ROOT", root.path().toUtf8());
  // Scanner tests see only the scanners they configure themselves (SANE's
  // test backend); others see none, whatever the machine has attached.
  qputenv("SANE_CONFIG_DIR", QDir(root.path()).filePath(QStringLiteral("sane")).toUtf8());
  testsupport::WriteSaneConfig(QString(), {});
  // CUPS clients reach no print server unless a test starts its own, and
  // the printer installation puts its backend below the test root: nothing
  // of the machine's printing is touched.
  qputenv("CUPS_SERVER", QDir(root.path()).filePath(QStringLiteral("no-cups.sock")).toUtf8());
  qputenv("CUPS_SERVERBIN", QDir(root.path()).filePath(QStringLiteral("cups")).toUtf8());
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
