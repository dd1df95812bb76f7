// The control library binding and the job's life: what a control library
// gets from the document and page hooks, in which order, and what the
// driver does with its answers.
#include <sys/prctl.h>
#include <unistd.h>

#include "DocCtrlSupport.h"
#include "printerdriver/DocCtrl.h"

using namespace drivertest;

// The two-page job must reach the control library in a fixed order: the start with the title,
// three JobInfoW calls with codes 4, 5 and 3, a StartPageW and SendPageW pair for each page, then
// the end with abort flag 0.
TEST_F(DocCtrlFixture, ATwoPageJobReachesTheLibraryInOrder) {
  ASSERT_TRUE(StartDoc(u"Brief an Müller"));
  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(StartPage());
    ASSERT_TRUE(SendPage());
  }
  ASSERT_TRUE(EndDoc());
  const std::vector<std::string> expected = {"StartDocW Brief an Müller 7",
                                             "JobInfoW ok 4 7",
                                             "JobInfoW ok 5 0",
                                             "JobInfoW ok 3 color=2 y=720",
                                             "StartPageW ok",
                                             "SendPageW ok emf",
                                             "StartPageW ok",
                                             "SendPageW ok emf",
                                             "EndDocW ok 0"};
  EXPECT_EQ(Calls(), expected);
  // After EndDoc the job handle is cleared, and pageCount counts both sent pages.
  EXPECT_EQ(Dev()->job, nullptr);
  EXPECT_EQ(Dev()->pageCount, 2u);
  // Logged searches the driver's log, which shows the library loaded for the document and unloaded
  // again at its end.
  EXPECT_TRUE(Logged("CtrlDLL loaded libfakectrl.so"));
  EXPECT_TRUE(Logged("CtrlDLL unloaded"));
}

TEST_F(DocCtrlFixture, ALibraryWithOnlyThe8BitFormsGetsUtf8Texts) {
  // Queue points the queue at a library with only the 32 forms; the title arrives as UTF-8, and
  // each page shows up as two TransferPage32 entries instead of one SendPage entry.
  Queue("libfakectrlansi.so");
  ASSERT_TRUE(StartDoc(u"Grüße €"));
  ASSERT_TRUE(StartPage());
  ASSERT_TRUE(SendPage());
  ASSERT_TRUE(EndDoc());
  const std::vector<std::string> expected = {
      "StartDoc32 Grüße € 7",         "JobInfo32 ok 4 7", "JobInfo32 ok 5 0",
      "JobInfo32 ok 3 color=2 y=720", "StartPage32 ok",   "TransferPage32 third=0",
      "TransferPage32 ok emf",        "EndDoc32 ok 0 []"};
  EXPECT_EQ(Calls(), expected);
}

TEST_F(DocCtrlFixture, TheTextFormsCarryTheWholeTextAndItsByteLength) {
  struct Case {
    const char16_t *library;
    const char *expected;
  } cases[] = {
      {u"libfakectrl.so", "TextOutW ok [Grüße € Жx] 10,20,30,40 [Arial,12,N,0]"},
      // UTF-8 needs more bytes than characters: nothing is cut.
      {u"libfakectrlansi.so", "TextOutEx32 ok [Grüße € Жx] 15 10,20,30,40 [Arial,12,N,0]"},
  };
  // Each case loads its library straight through InitDocCtrlDLL, with no queue or device in
  // between.
  for (const Case &c : cases) {
    SCOPED_TRACE(ddi::ToUtf8(c.library));
    ::unlink(log_.c_str());
    // ToUtf8 of the library name only labels the trace; InitDocCtrlDLL itself is given the UTF-16
    // name.
    std::unique_ptr<pagetrap::ControlSide> side(pagetrap::InitDocCtrlDLL(c.library));
    ASSERT_NE(side, nullptr);
    void *job = side->StartDoc(u"Doc");
    // The text has 10 UTF-16 units, but in UTF-8 it takes 15 bytes: G, r, e, x and the two spaces
    // take 1 each, ü, ß and Ж take 2 each, and € takes 3. So the 8-bit form has to get 15, not the
    // 10 passed here.
    EXPECT_EQ(side->TextOut(job, u"Grüße € Жx", 10, 10, 20, 30, 40, u"Arial,12,N,0"), 0);
    EXPECT_TRUE(side->Unload());
    const std::vector<std::string> calls = Calls();
    // calls[0] is the StartDoc entry, and calls[1] is the text call.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], c.expected);
  }
}

TEST_F(DocCtrlFixture, ATakenRunIsAnsweredNonZero) {
  // With FAKECTRL_TAKE set to $FAX, the fake library answers non-zero to a text that starts with
  // that prefix, and 0 to any other text.
  setenv("FAKECTRL_TAKE", "$FAX", 1);
  std::unique_ptr<pagetrap::ControlSide> side(pagetrap::InitDocCtrlDLL(u"libfakectrl.so"));
  ASSERT_NE(side, nullptr);
  void *job = side->StartDoc(u"Doc");
  // 16 is the full length of the text: 5 for $FAX+, 10 digits and the closing $.
  EXPECT_NE(side->TextOut(job, u"$FAX+4930123456$", 16, 0, 0, 1, 1, u""), 0);
  EXPECT_EQ(side->TextOut(job, u"Hallo", 5, 0, 0, 1, 1, u""), 0);
}

TEST_F(DocCtrlFixture, NamesThatAreNoBareLibraryOfOurFolderAreRefused) {
  struct Case {
    const char *name;
    const char *ctrl;
    bool value;
    const char *line;
  } cases[] = {
      {"no value", "", false, "no given CtrlDLL name."},
      {"empty value", "", true, "no given CtrlDLL name."},
      {"relative path", "../merowin/libfakectrl.so", true, "cannot load CtrlDLL"},
      {"absolute path", "/tmp/libfakectrl.so", true, "cannot load CtrlDLL"},
      {"dot dot", "..", true, "cannot load CtrlDLL"},
      {"missing library", "libnothere.so", true, "cannot load CtrlDLL"},
      {"page entry in neither form", "libfakectrlnopage.so", true, "cannot load CtrlDLL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases differ only in whether the key is given, and both log the same line.
    // Paths, .., an absent library and a library without a page entry point in either form all
    // fail to load.
    Queue(c.ctrl, c.value);
    ::unlink(log_.c_str());
    // The log is removed before this, so Logged sees only this case's lines.
    EXPECT_FALSE(StartDoc());
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(Dev()->job, nullptr);
    // The end of a document that never started calls nothing.
    EXPECT_TRUE(EndDoc());
    EXPECT_EQ(Calls(), std::vector<std::string>{});
  }
}

TEST_F(DocCtrlFixture, AStartWithoutJobHandleFailsTheDocument) {
  // FAKECTRL_NOHANDLE makes the fake start return no handle. The document then fails after
  // StartDocW alone: no JobInfo follows, and EndDoc calls nothing.
  setenv("FAKECTRL_NOHANDLE", "1", 1);
  EXPECT_FALSE(StartDoc());
  EXPECT_EQ(Dev()->job, nullptr);
  EXPECT_TRUE(EndDoc());
  EXPECT_EQ(Calls(), std::vector<std::string>{"StartDocW Doc 7"});
}

TEST_F(DocCtrlFixture, APageAnsweredOneAbortsTheJob) {
  // The first SendPage is answered 1, so aborted becomes 1. The second StartPage then opens no
  // page, and its SendPage still succeeds without reaching the library.
  setenv("FAKECTRL_ABORT_PAGE", "1", 1);
  ASSERT_TRUE(StartDoc());
  ASSERT_TRUE(StartPage());
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(Dev()->aborted, 1u);
  ASSERT_TRUE(StartPage());
  EXPECT_EQ(Dev()->page, nullptr);
  ASSERT_TRUE(SendPage());
  ASSERT_TRUE(EndDoc());
  const std::vector<std::string> calls = Calls();
  // The first four entries are StartDocW and the three JobInfoW calls, so the tail holds only the
  // first page, followed by an EndDocW that carries the abort.
  const std::vector<std::string> tail(calls.begin() + 4, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"StartPageW ok", "SendPageW ok emf", "EndDocW ok 1"}));
  // pageCount still counts the page that never reached the library.
  EXPECT_EQ(Dev()->pageCount, 2u);
}

TEST_F(DocCtrlFixture, EndDocWithAbortFlagReportsAbortedAlthoughEveryPageWasAccepted) {
  ASSERT_TRUE(StartDoc());
  ASSERT_TRUE(StartPage());
  ASSERT_TRUE(SendPage());
  // EndDoc(1) passes the caller's abort flag to EndDocW even though no page was refused.
  ASSERT_TRUE(EndDoc(1));
  EXPECT_EQ(Calls().back(), "EndDocW ok 1");
}

TEST_F(DocCtrlFixture, ASecondStartWhileAJobRunsGoesOnWithIt) {
  ASSERT_TRUE(StartDoc());
  // The second StartDoc keeps the running job and makes no new StartDocW, but it resets aborted to
  // 0. That is why there are 5 calls: StartDocW, three JobInfoW and EndDocW.
  Dev()->aborted = 1;
  EXPECT_TRUE(StartDoc(u"Other"));
  EXPECT_EQ(Dev()->aborted, 0u);
  ASSERT_TRUE(EndDoc());
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartDocW Doc 7"), 1);
  EXPECT_EQ(calls.size(), 5u);
}

TEST_F(DocCtrlFixture, OutlineTextFollowsTheAnswerToJobInfoFive) {
  // Only the answer 1 turns outlineText on; both 0 and 2 leave it at 0.
  for (const char *answer : {"0", "1", "2"}) {
    SCOPED_TRACE(answer);
    setenv("FAKECTRL_OUTLINE", answer, 1);
    ASSERT_TRUE(StartDoc());
    EXPECT_EQ(Dev()->outlineText, std::string(answer) == "1" ? 1u : 0u);
    ASSERT_TRUE(EndDoc());
  }
}

TEST_F(DocCtrlFixture, ThePrintHostNeverLoadsTheLibraryButStartsTheServer) {
  {
    // While host is in scope, IsSplWow64Child reports true, and it reports false again once host
    // is gone.
    ProcessName host(pagetrap::kSplWow64);
    EXPECT_TRUE(pagetrap::IsSplWow64Child());
    EXPECT_TRUE(StartDoc());
    EXPECT_TRUE(EndDoc());
  }
  EXPECT_FALSE(pagetrap::IsSplWow64Child());
  // The log shows InitEXEInterface and no InitDLLInterface, yet StartDocW and EndDocW still reach
  // the library.
  EXPECT_FALSE(Logged("InitDLLInterface"));
  EXPECT_TRUE(Logged("InitEXEInterface"));
  EXPECT_EQ(Calls().front(), "StartDocW Doc 7");
  EXPECT_EQ(Calls().back(), "EndDocW ok 0");
}
