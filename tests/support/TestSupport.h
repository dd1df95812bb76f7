#pragma once
// Shared helpers of the test executables.
#include <QString>

#include <functional>

namespace testsupport {

// The temporary folder that every test process uses as MEROWIN_ROOT,
// so no test touches the real machine-wide or user folders.
QString TestRoot();

// A file below the calling subsystem's tests/data folder.
QString DataFile(const char *dataDir, const QString &name);

// Runs a message loop (QEventLoop::exec, as the program's own) until the
// condition holds or the time is up; returns the condition.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

// True when an outside program is on the PATH.
bool HaveProgram(const QString &name);

// Second processes of a test: the test executable started again with the
// environment variable MEROWIN_TEST_CHILD naming a routine registered with
// TEST_CHILD_ROUTINE runs that routine (inside a QApplication, with the
// parent's MEROWIN_ROOT) instead of the tests, and exits with its result.
using ChildRoutine = int (*)();
struct ChildRoutineRegistrar {
  ChildRoutineRegistrar(const char *name, ChildRoutine routine);
};
// The routine registered under the name, or nullptr.
ChildRoutine FindChildRoutine(const QString &name);
// Name of the environment variable that selects the routine.
inline constexpr char kChildRoutineVariable[] = "MEROWIN_TEST_CHILD";

}  // namespace testsupport

#define TEST_CHILD_ROUTINE(name)                                                   \
  static int name();                                                               \
  static const ::testsupport::ChildRoutineRegistrar name##_registrar(#name, name); \
  static int name()

#define TEST_DATA(name) ::testsupport::DataFile(MEROWIN_TEST_DATA, name)
