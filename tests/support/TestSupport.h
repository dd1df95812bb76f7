#pragma once
// Shared helpers of the test executables.
#include <QString>

namespace testsupport {

// The temporary folder that every test process uses as MEROWIN_ROOT,
// so no test touches the real machine-wide or user folders.
QString TestRoot();

// A file below the calling subsystem's tests/data folder.
QString DataFile(const char *dataDir, const QString &name);

// True when an outside program is on the PATH.
bool HaveProgram(const QString &name);

}  // namespace testsupport

#define TEST_DATA(name) ::testsupport::DataFile(MEROWIN_TEST_DATA, name)
