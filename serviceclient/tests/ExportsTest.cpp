// The deliverable libqzcsoap.so as a caller sees it: exactly the 40 exports,
// loaded by absolute path, robust against bad handles and null strings, and
// a session driven through the exports against the stand-in.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "StandinProcess.h"
#include "serviceclient/dll/QZCSoap.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Absolute path into the build tree, so dlopen uses this exact file and does not search library
// paths.
QString LibraryPath() {
  return QStringLiteral(MEROWIN_BUILD_DIR "/lib/merowin/libqzcsoap.so");
}

// The library loaded once for the process, its functions looked up by name.
class TLibrary {
 public:
  // Loaded on first use and kept for the whole process. Each test checks Loaded before calling
  // through it.
  static TLibrary &Get() {
    static TLibrary lib;
    return lib;
  }
  bool Loaded() const { return FHandle != nullptr; }
  template <typename F>
  F Fn(const char *name) {
    return reinterpret_cast<F>(dlsym(FHandle, name));
  }

 private:
  TLibrary() {
    // RTLD_NOW resolves all symbols at load, so an unresolved dependency fails here. RTLD_LOCAL
    // keeps the library's symbols out of the global namespace.
    FHandle = dlopen(QFile::encodeName(LibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
  }
  void *FHandle = nullptr;
};

// Looks up the export by name and casts it to the header's declared prototype, so arguments are
// type-checked.
#define QZ(name) TLibrary::Get().Fn<decltype(&::name)>(#name)

TEST(Exports, ExactlyTheFortyNamesAreExported) {
  std::set<std::string> names;
  // Compared as sets: order does not matter, and any extra or missing name fails the test.
  for (const QString &name : testsupport::ExportedNames(LibraryPath()))
    names.insert(name.toStdString());
  EXPECT_EQ(names,
            std::set<std::string>(std::begin(QZCSoapExportNames), std::end(QZCSoapExportNames)));
}

TEST(Exports, APlainCProgramLoadsTheLibraryAndResolvesAll) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  // A separate plain C program loads the library and reports how many exports it resolved. Merged
  // channels put its error text in the failure message.
  p.start(QStringLiteral(MEROWIN_BUILD_DIR "/tests/qzcsoap_loadcheck"), {LibraryPath()});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QByteArray out = p.readAll();
  EXPECT_EQ(p.exitCode(), 0) << out.constData();
  EXPECT_EQ(out.trimmed(), "resolved 40");
}

TEST(Exports, BadHandlesAreRefusedNeverFollowed) {
  ASSERT_TRUE(TLibrary::Get().Loaded()) << dlerror();
  // A handle that was freed, one never made, and null.
  QZHandle freed = QZ(CreateQZClient)();
  ASSERT_NE(freed, nullptr);
  QZ(DestroyQZClient)(freed);
  int bogusObject = 0;
  // Three handles the library never holds live: a freed one, the address of an ordinary int, and
  // null.
  for (QZHandle h : {freed, static_cast<QZHandle>(&bogusObject), static_cast<QZHandle>(nullptr)}) {
    EXPECT_EQ(QZ(QZConnect)(h, "provider.test", 80), QZ_INVALID_HANDLE);
    EXPECT_EQ(QZ(QZLogin)(h, "demo", "demo"), QZ_INVALID_HANDLE);
    // 15 characters fill the buffer, leaving its last byte for the NUL.
    char buf[16] = "xxxxxxxxxxxxxxx";
    EXPECT_EQ(QZ(QZGetNews)(h, buf, 15), QZ_INVALID_HANDLE);
    int32_t status = 0;
    EXPECT_EQ(QZ(QZAuftragNew)(h, "a=b", "/nonexistent", buf, 15, &status), QZ_INVALID_HANDLE);
    EXPECT_EQ(QZ(QZAborted)(h), 0);
    QZ(QZAbortConnection)(h);
    QZ(QZLogout)(h);
    QZ(QZDisconnect)(h);
    QZ(InitProxy)(h, 4, "127.0.0.1", 3128, "u", "p");
    // Even for a refused handle, the message text for code 3 is written.
    QZ(QZGetErrorMsg)(h, 3, buf, 15);  // still a text, without the session's detail
    EXPECT_GT(std::strlen(buf), 0u);
  }
  // Releasing a null or already-freed handle, both ways and twice, must not crash.
  QZ(DoneQZClient)(nullptr);
  QZ(DoneQZClient)(freed);
  QZ(DestroyQZClient)(nullptr);
  QZ(DestroyQZClient)(freed);
}

// Stays false: QZAsyncConfig only records the callback and does not call it.
bool gAsyncCalled = false;
void AsyncProc(const char *, const char *, intptr_t) {
  gAsyncCalled = true;
}

TEST(Exports, ANeverConnectedHandleAndNullStrings) {
  ASSERT_TRUE(TLibrary::Get().Loaded()) << dlerror();
  // Created with null strings and no connection.
  QZHandle h = QZ(InitQZClient)(nullptr, 0, 0, nullptr, 610, 2, 1000);
  ASSERT_NE(h, nullptr);
  int32_t available = 7;
  // Null inputs are accepted and report no update available.
  EXPECT_EQ(QZ(QZCheckForUpdate)(h, nullptr, nullptr, &available), 0);
  EXPECT_EQ(available, 0);
  char news[8] = "1234567", link[8] = "1234567";
  int32_t duration = 0;
  // Both output buffers are emptied and the duration is set to -1.
  EXPECT_EQ(QZ(QZGetPopupNews)(h, news, 7, link, 7, &duration), 0);
  EXPECT_STREQ(news, "");
  EXPECT_STREQ(link, "");
  EXPECT_EQ(duration, -1);
  QZ(QZAsyncConfig)(h, "host", 1, "u", "p", &AsyncProc, 42);
  EXPECT_FALSE(gAsyncCalled);
  // A null host is the empty text: no address can be made of it.
  EXPECT_EQ(QZ(QZConnect)(h, nullptr, 80), 500);
  // Not connected: an ordinary failure, no crash; null out-pointers are skipped.
  EXPECT_EQ(QZ(QZLogin)(h, nullptr, nullptr), 4);
  EXPECT_EQ(QZ(QZRequestFaxMsgCount)(h, nullptr, nullptr), 4);
  EXPECT_EQ(QZ(QZSendFaxJob)(h, nullptr, nullptr), 4);
  QZ(DoneQZClient)(h);
}

// Runs a full session against a local server process on the loopback address.
TEST(Exports, ASessionThroughTheExports) {
  ASSERT_TRUE(TLibrary::Get().Loaded()) << dlerror();
  standin::TStandin standin;
  ASSERT_TRUE(standin.Running()) << standin.Output().toStdString();
  qputenv("MEROWIN_PROVIDER_LOOPBACK",
          QByteArray("127.0.0.1:") + QByteArray::number(standin.Port()));
  QZHandle h = QZ(InitQZClient)("", 0, 0, "QZP", 610, 1, 20000);
  qunsetenv("MEROWIN_PROVIDER_LOOPBACK");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(QZ(QZConnect)(h, "provider.test", 80), 0);
  EXPECT_EQ(QZ(QZLogin)(h, "demo", "falsch"), 410);
  // German text of 410, cut in the middle of its "Ü" (bytes 22 and 23).
  char text[32];
  std::memset(text, '#', sizeof text);
  // "Zugriff verweigert.\r\n" is 21 bytes and "Ü" takes two more. With 22 allowed, the character
  // does not fit whole, so only 21 bytes and the NUL are written.
  QZ(QZGetErrorMsg)(h, 410, text, 22);
  EXPECT_STREQ(text, "Zugriff verweigert.\r\n");
  EXPECT_EQ(text[23], '#');
  // With 23 allowed, the two-byte character fits.
  QZ(QZGetErrorMsg)(h, 410, text, 23);
  EXPECT_STREQ(text, "Zugriff verweigert.\r\n\xC3\x9C");
  ASSERT_EQ(QZ(QZLogin)(h, "demo", "demo"), 0);

  QTemporaryDir dir;
  const QString archive = dir.filePath("job.zip");
  {
    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'j'));
  }
  // Five bytes: the four-digit job number plus its NUL.
  char jobNr[5];
  std::memset(jobNr, '#', sizeof jobNr);
  int32_t status = 0;
  // The parameter text is passed as UTF-8, taken from the source file's encoding.
  ASSERT_EQ(QZ(QZAuftragNew)(h, "Name=Grüße\r\nTarif=2", QFile::encodeName(archive).constData(),
                             jobNr, 4, &status),
            0);
  EXPECT_STREQ(jobNr, "1000");
  EXPECT_EQ(status, 1);
  std::vector<char> params(200, '#');
  // Returns the stored parameters plus the server's fields. The job's journal is unpacked into "j"
  // as 1000.spr.
  ASSERT_EQ(QZ(QZAuftragRequest)(h, jobNr, "demo", QFile::encodeName(dir.filePath("j")).constData(),
                                 params.data(), 199),
            0);
  EXPECT_STREQ(params.data(),
               "Name=Grüße\r\nTarif=2\r\nSERVERJOBID=1000\r\nSTATUS=1\r\nSENTOK=0\r\n");
  // The text is shorter than 199 bytes, so the last byte keeps its fill.
  EXPECT_EQ(params[199], '#');
  EXPECT_TRUE(QFile::exists(dir.filePath("j/1000.spr")));
  // Session ends in order: log out, disconnect, then release the handle.
  QZ(QZLogout)(h);
  QZ(QZDisconnect)(h);
  QZ(DoneQZClient)(h);
}

}  // namespace
