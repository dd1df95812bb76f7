// The print player is no Qt program: the plug-in makes the application it
// needs itself. A Python process loads the library through ctypes, with
// RTLD_NODELETE as the driver does, and runs a printout without pages.
#include <gtest/gtest.h>

#include <QProcess>

#include "printplugin/tests/PluginHarness.h"
#include "tests/support/TestSupport.h"

using namespace pctest;
using namespace Qt::StringLiterals;

namespace {

TEST(ForeignHost, AProcessWithoutQtRunsAPrintout) {
  if (!testsupport::HaveProgram(u"python3"_s)) GTEST_SKIP() << "python3 missing";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an instrumented library cannot load into an uninstrumented python";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "an instrumented library cannot load into an uninstrumented python";
#endif
#endif
  Plugin();
  ConfigurePlugin(false);
  ResetJobFiles();
  ClearStubCalls();
  const QString script =
      uR"(
import ctypes, os, sys
lib = ctypes.CDLL(sys.argv[1], mode=os.RTLD_NOW | os.RTLD_NODELETE)
lib.StartDocW.restype = ctypes.c_void_p
lib.StartDocW.argtypes = [ctypes.c_char_p, ctypes.c_int32]
lib.EndDocW.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
lib.JobInfoW.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_ssize_t]
h = lib.StartDocW("Druck".encode("utf-16-le") + b"\0\0", 5)
if not h:
    sys.exit(2)
print("answer", lib.JobInfoW(h, 5, 0))
print("end", lib.EndDocW(h, 0))
)"_s;
  QProcess python;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  python.setProcessEnvironment(env);
  python.setProcessChannelMode(QProcess::MergedChannels);
  python.start(u"python3"_s, {u"-c"_s, script, TestPrefix() + u"/lib/merowin/libprintcatch.so"_s});
  ASSERT_TRUE(python.waitForFinished(60000));
  const QString out = QString::fromUtf8(python.readAll());
  EXPECT_EQ(python.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(u"answer 0\n"_s)) << out.toStdString();
  EXPECT_TRUE(out.contains(u"end 0\n"_s)) << out.toStdString();
  EXPECT_TRUE(out.contains(u"Printcatch.StartDocW Enter : Druck\n"_s)) << out.toStdString();
  // No pages: the program is started all the same and finds no document.
  ASSERT_TRUE(testsupport::WaitUntil([] { return StubCalls().size() == 1; }, 20000));
}

}  // namespace
