// The cross compiler checks our layout table against its Windows headers.
// The probe is only compiled, never run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// The source root: the test data folder lies at printerdriver/tests/data.
const std::string kSource = [] {
  std::string data = MEROWIN_TEST_DATA;
  return data.substr(0, data.rfind("/printerdriver/tests/data"));
}();
const char *kCompiler = "x86_64-w64-mingw32-gcc";

// Runs the compiler from an argument list; its exit status.
int Compile(const std::string &source, const std::string &includeRoot) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string inc1 = "-I" + includeRoot,
                      inc2 = "-I" + kSource + "/platform/ddi/tests/probe/ddk";
    freopen("/dev/null", "w", stderr);
    execlp(kCompiler, kCompiler, "-fsyntax-only", inc1.c_str(), inc2.c_str(), source.c_str(),
           static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(DdiLayoutProbe, WindowsHeadersAgreeWithEveryAssertedNumber) {
  if (!testsupport::HaveProgram(QString::fromLatin1(kCompiler)))
    GTEST_SKIP() << "no MinGW-w64 cross compiler";
  EXPECT_EQ(Compile(kSource + "/platform/ddi/tests/probe/ddi_probe.c", kSource), 0);
}

TEST(DdiLayoutProbe, AWrongNumberFailsTheProbe) {
  if (!testsupport::HaveProgram(QString::fromLatin1(kCompiler)))
    GTEST_SKIP() << "no MinGW-w64 cross compiler";
  // A copy of the table with one offset moved must not compile.
  const std::string root = testsupport::TestRoot().toStdString() + "/probe";
  ASSERT_EQ(system(("mkdir -p '" + root + "/platform/ddi'").c_str()), 0);
  std::ifstream in(kSource + "/platform/ddi/DdiLayout.inc");
  std::stringstream table;
  table << in.rdbuf();
  std::string text = table.str();
  const std::string field = "DDI_OFFSET(SURFOBJ, lDelta, 64)";
  ASSERT_NE(text.find(field), std::string::npos);
  text.replace(text.find(field), field.size(), "DDI_OFFSET(SURFOBJ, lDelta, 60)");
  std::ofstream(root + "/platform/ddi/DdiLayout.inc") << text;
  EXPECT_NE(Compile(kSource + "/platform/ddi/tests/probe/ddi_probe.c", root), 0);
}
