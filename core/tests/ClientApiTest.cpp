// The binding of the client library, against two small stand-in libraries
// (whole, and without QZAuftragFreigeben) built for these tests.
#include <gtest/gtest.h>

#include <QFile>

#include <dlfcn.h>
#include <stdint.h>

#include <type_traits>

#include "core/QZClientAPI.h"
#include "core/tests/ClientApiTestTools.h"
#include "tests/support/TestSupport.h"

// The library's own declarations, apart from the program's call-throughs.
namespace lib {
#include "serviceclient/dll/QZCSoap.h"
}

// Every entry of the table has the type of the export it is bound to.
#define MEROWIN_CHECK_PROC_TYPE(Name, Result, Args)                                     \
  static_assert(std::is_same_v<decltype(TClientProcTable::Name), decltype(&lib::Name)>, \
                #Name " differs from the library's declaration");
// MEROWIN_CLIENT_PROCS expands the macro once per export, so each table field gets a compile-time
// check that its pointer type matches a pointer to the library's own function of that name.
MEROWIN_CLIENT_PROCS(MEROWIN_CHECK_PROC_TYPE)
#undef MEROWIN_CHECK_PROC_TYPE

using namespace servertest;
using namespace Qt::StringLiterals;

namespace {

// Each test gets roots, configuration and a message-box record from ServerFixture; these tests
// also load the client library into the process-wide table.
class ClientApi : public ServerFixture {
 protected:
  // The unload comes before the base teardown, so no test leaves a module or bound entries behind
  // for the next one, even when an assertion ended it early.
  void TearDown() override {
    UnloadClientLibrary();
    ServerFixture::TearDown();
  }
  // True only when Module is null and every entry from 0 to ClientProcCount-1 is null. A failed
  // load or an unload must leave no half-bound table.
  static bool TableEmpty() {
    if (ClientProcTable.Module) return false;
    for (int i = 0; i < ClientProcCount; ++i)
      if (ClientProcEntry(i)) return false;
    return true;
  }
};

TEST_F(ClientApi, TableHoldsTheFortyExportsInTheirOrder) {
  const char *expected[] = {
      "CreateQZClient",    "InitQZClient",         "DoneQZClient",       "DestroyQZClient",
      "InitProxy",         "QZGetErrorMsg",        "QZConnect",          "QZDisconnect",
      "QZAsyncConfig",     "QZAbortConnection",    "QZAborted",          "QZLogin",
      "QZLogout",          "QZGetAccessKey",       "QZRequestUserData",  "QZChangePassword",
      "QZRequestPassword", "QZSendFaxDoc",         "QZSendFaxJob",       "QZSendBriefDoc",
      "QZSendBriefRcpt",   "QZSendBriefJob",       "QZSendInvoiceDoc",   "QZSendInvoiceJob",
      "QZSendInvoiceBody", "QZSendSMSText",        "QZSendSMSJob",       "QZGetJobStatus",
      "QZJobStorno",       "QZRequestFaxMsgCount", "QZRetrieveFaxMsg",   "QZDeleteFaxMsg",
      "QZCheckForUpdate",  "QZGetUpdateFile",      "QZGetNews",          "QZGetPopupNews",
      "QZAuftragNew",      "QZAuftragStornieren",  "QZAuftragFreigeben", "QZAuftragRequest"};
  // This length check guards the loop below against reading past the end of expected.
  ASSERT_EQ(std::size(expected), size_t(ClientProcCount));
  for (int i = 0; i < ClientProcCount; ++i) EXPECT_STREQ(ClientProcName(i), expected[i]) << i;
  // Asking for the name one past the last index must give nullptr, not a neighbouring string.
  EXPECT_EQ(ClientProcName(ClientProcCount), nullptr);

  // Each entry is bound to the export of its own name.
  ASSERT_TRUE(LoadClientLibrary(true, FakeLibraryDir("whole")));
  // RTLD_NOLOAD returns a handle only if the file is already loaded. A non-null handle therefore
  // shows that LoadClientLibrary loaded this very file, and dlsym on it gives the addresses to
  // compare.
  void *same = dlopen(QFile::encodeName(FakeLibraryDir("whole") + u"/libqzcsoap.so"_s).constData(),
                      RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(same, nullptr);
  for (int i = 0; i < ClientProcCount; ++i)
    EXPECT_EQ(ClientProcEntry(i), dlsym(same, expected[i])) << expected[i];
  // This releases the extra reference taken by the dlopen above. The library itself stays loaded
  // for the fixture's teardown.
  dlclose(same);
}

TEST_F(ClientApi, MissingOrBrokenLibraryLeavesTheTableEmpty) {
  const QString empty = FreshDir(u"nolib"_s);
  EXPECT_FALSE(LoadClientLibrary(true, empty));
  EXPECT_TRUE(TableEmpty());
  // A failed load keeps a text saying why.
  EXPECT_FALSE(ClientLibraryLoadError().isEmpty());

  // A file of that name that is no library.
  QFile junk(empty + u"/libqzcsoap.so"_s);
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a library");
  junk.close();
  // dlopen refuses the junk file, and the table is left just as empty as when no file was there.
  EXPECT_FALSE(LoadClientLibrary(true, empty));
  EXPECT_TRUE(TableEmpty());

  // The other transport has a file name of its own, absent here.
  EXPECT_EQ(ClientLibraryFileName(false), u"libqzctcpip.so"_s);
  // false chooses the other transport, and the "whole" folder holds no libqzctcpip.so.
  EXPECT_FALSE(LoadClientLibrary(false, FakeLibraryDir("whole")));
  EXPECT_TRUE(TableEmpty());

  // Without a library there is no session, and no call goes anywhere.
  EXPECT_EQ(InitQZClient(u""_s, 0, false, u""_s, 0, 1, 1000), nullptr);
  EXPECT_THROW(QZConnect(nullptr, u"host"_s, 1), EClientLibraryError);
}

TEST_F(ClientApi, LoadingAgainReplacesTheLibraryAndUnloadClearsAll) {
  ASSERT_TRUE(LoadClientLibrary(true, FakeLibraryDir("whole")));
  EXPECT_NE(ClientProcTable.QZAuftragFreigeben, nullptr);
  // Loading the partial library replaces the whole one. Module stays set, but the entry that
  // library lacks goes back to null rather than keeping the old address.
  ASSERT_TRUE(LoadClientLibrary(true, FakeLibraryDir("partial")));
  EXPECT_NE(ClientProcTable.Module, nullptr);
  EXPECT_EQ(ClientProcTable.QZAuftragFreigeben, nullptr);
  UnloadClientLibrary();
  EXPECT_TRUE(TableEmpty());
}

TEST_F(ClientApi, MissingExportIsAClearErrorNotACall) {
  ASSERT_TRUE(LoadClientLibrary(true, FakeLibraryDir("partial")));
  // Exactly one entry may be null: the one for QZAuftragFreigeben.
  for (int i = 0; i < ClientProcCount; ++i)
    EXPECT_EQ(ClientProcEntry(i) == nullptr,
              QString::fromLatin1(ClientProcName(i)) == u"QZAuftragFreigeben"_s)
        << ClientProcName(i);
  QZHandle h = InitQZClient(u""_s, 0, false, u""_s, 0, 1, 1000);
  ASSERT_NE(h, nullptr);
  // English fixes the wording of the message. The checks look only for the quoted export name and
  // the library's file name.
  CurrentLanguage = kLangEnglish;
  try {
    QZAuftragFreigeben(h, u"1"_s);
    FAIL() << "no error";
  } catch (const EClientLibraryError &e) {
    EXPECT_TRUE(e.Message().contains(u"\"QZAuftragFreigeben\""_s)) << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains(u"libqzcsoap.so"_s));
  }
  DoneQZClient(h);
}

TEST_F(ClientApi, OutputTextsAreUtf8AndCutAtTheirLength) {
  ASSERT_TRUE(LoadClientLibrary(true, FakeLibraryDir("whole")));
  QZHandle h = InitQZClient(u""_s, 0, false, u""_s, 0, 1, 1000);
  // An error text longer than 1025 bytes arrives cut to 1025.
  EXPECT_EQ(GetClientErrorText(h, 999), QString(1025, u'x'));
  EXPECT_EQ(QZGetErrorMsg(h, 77, 100), u"Grüße €"_s);
  // A length of 0 yields an empty string, not a cut copy of the message.
  EXPECT_EQ(QZGetErrorMsg(h, 77, 0), QString());
  // Inputs go over as UTF-8 and back (the stand-in echoes the parameters).
  QString jobNr;
  int32_t status = 0;
  EXPECT_EQ(QZAuftragNew(h, u"NAME=Müller €"_s, u"/tmp/x.zip"_s, jobNr, kJobNrMaxLen, status), 0);
  EXPECT_EQ(jobNr, u"NAME=Müller €"_s);
  EXPECT_EQ(status, 1);
  QString key;
  EXPECT_EQ(QZGetAccessKey(h, key, kAccessKeyMaxLen), 0);
  EXPECT_EQ(key, u"ä-key"_s);
  QString params;
  // 5000 characters go in and are echoed back, so the output is cut to kJobParamsMaxLen.
  EXPECT_EQ(QZAuftragRequest(h, QString(5000, u'7'), u""_s, u"/tmp"_s, params, kJobParamsMaxLen),
            0);
  EXPECT_EQ(params, QString(kJobParamsMaxLen, u'7'));
  DoneQZClient(h);
}

// ---- The sequence ----------------------------------------------------------

TEST_F(ClientApi, OperationWithoutLibraryFailsWithoutMessage) {
  // Loading fails inside ServerOperation, which returns false before Calls runs and shows no box.
  ClientLibraryFolder = FreshDir(u"nolib"_s);
  bool called = false;
  EXPECT_FALSE(ServerOperation(*Ini, {.Calls = [&](QZHandle) {
    called = true;
    return 0;
  }}));
  EXPECT_FALSE(called);
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_TRUE(TableEmpty());

  // The other transport, absent, fails just as quietly.
  ClientLibraryFolder = FakeLibraryDir("whole");
  // Turning SOAP off selects libqzctcpip.so, which the "whole" folder lacks.
  Ini->SetQZUseSOAP(false);
  EXPECT_FALSE(ServerOperation(*Ini, {.Calls = [](QZHandle) { return 0; }}));
  EXPECT_TRUE(Boxes.isEmpty());
}

// The refusal to call the missing export reaches the user as one error box. Afterwards the library
// is unloaded and no operation counts as running.
TEST_F(ClientApi, OperationOnLibraryWithoutTheExportShowsWhatIsMissing) {
  ClientLibraryFolder = FakeLibraryDir("partial");
  CurrentLanguage = kLangGerman;
  EXPECT_FALSE(
      ServerOperation(*Ini, {.Calls = [](QZHandle h) { return QZAuftragFreigeben(h, u"12"_s); }}));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  EXPECT_TRUE(Boxes[0].Text.contains(u"fehlt die Funktion \"QZAuftragFreigeben\""_s))
      << Boxes[0].Text.toStdString();
  EXPECT_TRUE(TableEmpty());
  EXPECT_FALSE(ServerOperationRunning());
}

TEST_F(ClientApi, SecondOperationWhileOneRunsIsRefused) {
  ClientLibraryFolder = FakeLibraryDir("whole");
  CurrentLanguage = kLangEnglish;
  bool inner = true;
  bool innerCalled = false;
  void *module = nullptr;
  // The inner operation starts while the outer one runs. It is refused with a single box, its
  // Calls never run, and the outer operation's module stays loaded.
  EXPECT_TRUE(ServerOperation(*Ini, {.Calls = [&](QZHandle h) {
    EXPECT_TRUE(ServerOperationRunning());
    module = ClientProcTable.Module;
    inner = ServerOperation(*Ini, {.Calls = [&](QZHandle) {
      innerCalled = true;
      return 0;
    }});
    // The running operation still has its library.
    EXPECT_EQ(ClientProcTable.Module, module);
    int32_t status = 0;
    // The outer operation's result comes from this call, so the outer ServerOperation returns
    // true.
    return QZAuftragStornieren(h, u"5"_s, status);
  }}));
  EXPECT_FALSE(inner);
  EXPECT_FALSE(innerCalled);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_TRUE(Boxes[0].Text.startsWith(u"A connection with the server is already running"_s));
  EXPECT_FALSE(ServerOperationRunning());
  EXPECT_TRUE(TableEmpty());
}

TEST_F(ClientApi, FailingCodeShowsItsTextCutTo1025) {
  ClientLibraryFolder = FakeLibraryDir("whole");
  // A non-zero code from Calls fails the operation and shows the library's text for that code, cut
  // to 1025.
  EXPECT_FALSE(ServerOperation(*Ini, {.Calls = [](QZHandle) { return 999; }}));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  EXPECT_EQ(Boxes[0].Text, QString(1025, u'x'));

  Boxes.clear();
  // Host "refuse" makes the connect fail, so Calls never runs and the connect's error text is
  // shown.
  Ini->SetQZHost(u"refuse"_s);
  bool called = false;
  EXPECT_FALSE(ServerOperation(*Ini, {.Calls = [&](QZHandle) {
    called = true;
    return 0;
  }}));
  EXPECT_FALSE(called);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Error 500"_s);
}

// A session's calls in their order: a refused login is never followed by a
// logout, but the connection is always ended.
TEST_F(ClientApi, ARefusedLoginSkipsTheLogoutButDisconnects) {
  ClientLibraryFolder = FakeLibraryDir("whole");
  const QString calls = FreshDir(u"calls"_s) + u"/calls.txt"_s;
  // With this variable set, the test library appends the name of each call it receives to the
  // file. The operation below appends "operation", so the file shows the whole order.
  qputenv("MEROWIN_FAKE_CLIENT_CALLS", QFile::encodeName(calls));
  struct Case {
    QString user;
    bool result;
    QStringList sequence;
    QStringList boxes;
  };
  const Case cases[] = {
      {u"refused"_s,
       false,
       {u"QZConnect"_s, u"QZLogin"_s, u"QZDisconnect"_s, u"QZGetErrorMsg"_s, u"DoneQZClient"_s},
       {u"Error 401"_s}},
      {u"4711"_s,
       true,
       {u"QZConnect"_s, u"QZLogin"_s, u"operation"_s, u"QZLogout"_s, u"QZDisconnect"_s,
        u"DoneQZClient"_s},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.user.toStdString());
    // Removing the file gives each case a fresh record.
    QFile::remove(calls);
    Boxes.clear();
    // The code starts at -2 so the test can tell that ServerOperation wrote Result: 0 after a
    // login, 401 after a refusal.
    int32_t code = -2;
    const bool done = ServerOperation(*Ini, {.UserId = c.user,
                                             .Password = u"pw1234ab"_s,
                                             .Calls =
                                                 [&](QZHandle) {
                                                   QFile f(calls);
                                                   f.open(QIODevice::Append);
                                                   f.write("operation\n");
                                                   return 0;
                                                 },
                                             .Result = &code});
    EXPECT_EQ(done, c.result);
    EXPECT_EQ(code, c.result ? 0 : 401);
    // For the refused user the order is connect, login, disconnect, then the error text is fetched
    // and the client is done: no logout, and no operation.
    EXPECT_EQ(QString::fromUtf8(testsupport::ReadAll(calls)).split(u'\n', Qt::SkipEmptyParts),
              c.sequence);
    QStringList shown;
    for (const TShownBox &box : Boxes) {
      EXPECT_EQ(box.Flags, MB_ICONERROR);
      shown << box.Text;
    }
    EXPECT_EQ(shown, c.boxes);
    EXPECT_TRUE(TableEmpty());
  }
  qunsetenv("MEROWIN_FAKE_CLIENT_CALLS");
}

// An EMerowinError thrown by Calls is caught, its message is shown as the only box, and the
// session still ends with the library unloaded.
TEST_F(ClientApi, ExceptionOfTheOperationIsShownAndEndsTheSession) {
  ClientLibraryFolder = FakeLibraryDir("whole");
  EXPECT_FALSE(ServerOperation(
      *Ini, {.Calls = [](QZHandle) -> int32_t { throw EMerowinError(u"Schreibfehler ä"_s); }}));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Schreibfehler ä"_s);
  EXPECT_TRUE(TableEmpty());
  EXPECT_FALSE(ServerOperationRunning());
}

}  // namespace
