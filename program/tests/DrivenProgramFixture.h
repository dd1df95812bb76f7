#pragma once
// The fixture of the tests that drive the built program on its own X server
// (tests/support/ProgramDriver.h): a fresh root whose account is set up and
// whose first start is behind the user, so the program opens on its main
// window. Skipped, saying why, where the driver cannot run.
#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

// Fresh roots only: no account, no first start done, as a new user has it.
class FreshDrivenProgramTest : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    QString why;
    if (!testsupport::TProgramDriver::Available(&why)) GTEST_SKIP() << why.toStdString();
  }

  // No print server for the fax printer's check at start.
  static QProcessEnvironment NoPrintServer() {
    QProcessEnvironment env;
    env.insert(QStringLiteral("CUPS_SERVER"), testsupport::TestRoot() + QStringLiteral("/no-cups.sock"));
    return env;
  }
};

class DrivenProgramTest : public FreshDrivenProgramTest {
 protected:
  void SetUp() override {
    FreshDrivenProgramTest::SetUp();
    if (IsSkipped()) return;
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetQZUserId(QStringLiteral("4711"));
    ini.SetQZPassword(QStringLiteral("pw1234ab"));
    ini.SetQZVersion(601);
  }
};
