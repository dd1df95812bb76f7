// The print player: a stored PDF job played through the spooler layer and
// the driver to the control side (here the fake control library behind the
// control server, as the player runs under the print host's name).
#include <sys/wait.h>
#include <unistd.h>

#include "DocCtrlSupport.h"
#include "tests/support/TestSupport.h"

using namespace drivertest;

namespace {

// A one-page PDF of the content, its font /F1 by default Helvetica.
std::string MiniPdf(const std::string &content, const std::string &font =
                                                    "<< /Type /Font /Subtype /Type1 /BaseFont "
                                                    "/Helvetica /Encoding /WinAnsiEncoding >>") {
  // The bodies refer to one another as objects 1 to 5 in list order. The page's /F1 points at body
  // 5, which is the font argument. /Length is the content's byte count.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      font};
  QList<QByteArray> bodies;
  for (const std::string &o : objects) bodies << QByteArray::fromStdString(o);
  return testsupport::PdfOfObjects(bodies).toStdString();
}

class PlayerFixture : public DocCtrlFixture {
 protected:
  void SetUp() override {
    DocCtrlFixture::SetUp();
    // Every test plays to the Merowin_Fax queue with the fake control library on the NUL: port.
    std::map<std::string, std::string> values{{"CtrlDLL", "libfakectrl.so"}, {"Port", "NUL:"}};
    WriteQueue("Merowin_Fax", values);
    // The spool folder sits beside the store folder. If mkdir fails because the folder already
    // exists, that is harmless.
    spool_ = StoreFolder() + "/../spool";
    ::mkdir(spool_.c_str(), 0700);
    // By default the fake library takes runs matching $FAX. Tests that want every run drawn unset
    // it, and the variable persists for later tests in this process.
    setenv("FAKECTRL_TAKE", "$FAX", 1);
  }
  void WriteJob(const std::string &pdf, const std::string &options) {
    // Each stream is a temporary, closed at the end of its statement, so both files are complete
    // before Play runs. The job's defaults are Gray and Standard, and the case's options override
    // them.
    std::ofstream(spool_ + "/job-1.pdf", std::ios::binary) << pdf;
    std::ofstream(spool_ + "/job-1.job")
        << "title=Brief\noptions=" << options
        << "\ndefault-ColorModel=Gray\ndefault-FaxResolution=Standard\n";
  }
  // The player runs as its own process, like under the print host. _exit(127) ends a child whose
  // exec failed without running the test process's exit handlers. A death by signal returns -1, so
  // a crash never looks like an exit code.
  int Play() {
    const std::string player = ddi::LibraryFolder() + "/merowin-printplayer",
                      job = spool_ + "/job-1.job";
    const pid_t pid = fork();
    if (pid == 0) {
      execl(player.c_str(), player.c_str(), job.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Reads what the player reported for the job, or an empty string when it wrote nothing.
  std::string Messages() {
    std::ifstream in(spool_ + "/messages.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string spool_;
};

}  // namespace

// With only job-uuid given, the defaults give color=1 and y=720. Fine with RGB gives color=2 and
// y=1440, so the options are seen to reach the devmode.
TEST_F(PlayerFixture, APdfJobReachesTheControlSideWithItsTokenTaken) {
  struct Case {
    const char *options;
    const char *devmode;
  } cases[] = {
      {"job-uuid=x", "JobInfoW ok 3 color=1 y=720"},
      {"FaxResolution=Fine ColorModel=RGB", "JobInfoW ok 3 color=2 y=1440"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    ::unlink(log_.c_str());
    WriteJob(
        MiniPdf("0 0 1 rg 72 72 100 100 re f 0 g BT /F1 12 Tf 72 700 Td ($FAX+4930123456$) Tj ET "
                "BT /F1 12 Tf 72 650 Td (Hallo Welt) Tj ET"),
        c.options);
    // On failure, the player's messages are shown.
    ASSERT_EQ(Play(), 0) << Messages();
    const std::vector<std::string> calls = Calls();
    // Nine calls for one page. Calls 1 and 2 are left unchecked.
    ASSERT_EQ(calls.size(), 9u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[0], "StartDocW Brief 0");
    EXPECT_EQ(calls[3], c.devmode);
    EXPECT_EQ(calls[4], "StartPageW ok");
    // rfind(prefix, 0) == 0 is a starts-with test. The taken token is still offered as text.
    EXPECT_EQ(calls[5].rfind("TextOutW ok [$FAX+4930123456$] ", 0), 0u) << calls[5];
    EXPECT_NE(calls[5].find("[Helvetica,12,N,0]"), std::string::npos) << calls[5];
    EXPECT_EQ(calls[6].rfind("TextOutW ok [Hallo Welt] ", 0), 0u) << calls[6];
    EXPECT_EQ(calls[7], "SendPageW ok emf");
    EXPECT_EQ(calls[8], "EndDocW ok 0");
  }
}

// A damaged page is reported as PAGE_DAMAGED for page 1 and the job still exits 0. Bytes that are
// no PDF end with exit 3 and NO_DOCUMENT. The tab-separated lines carry the title Brief.
TEST_F(PlayerFixture, BadDocumentsAreToldAndNeverCrashThePlayer) {
  struct Case {
    const char *name;
    std::string pdf;
    int exit;
    const char *message;
  } cases[] = {
      {"damaged content stream", MiniPdf("0 0 1 rg 72 72 100 100 re f BT /F1 12 Tf ( Tj ]] ET q q"),
       0, "PAGE_DAMAGED\tBrief\t1\n"},
      {"no PDF at all", "this is not a PDF", 3, "NO_DOCUMENT\tBrief\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((spool_ + "/messages.log").c_str());
    WriteJob(c.pdf, "");
    EXPECT_EQ(Play(), c.exit);
    EXPECT_NE(Messages().find(c.message), std::string::npos) << Messages();
  }
}

TEST_F(PlayerFixture, TurnedTextBecomesOutlinesAndUprightTextATextRecord) {
  // Nothing is taken and pages are saved, so page-1.emf holds every drawn run.
  unsetenv("FAKECTRL_TAKE");
  setenv("FAKECTRL_SAVE", spool_.c_str(), 1);
  struct Case {
    const char *name;
    const char *content;
    size_t texts;
    bool outlines;
  } cases[] = {
      {"upright", "0 g BT /F1 12 Tf 72 700 Td (AB) Tj ET", 1, false},
      {"turned a quarter", "0 g BT /F1 12 Tf 0 1 -1 0 300 400 Tm (AB) Tj ET", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((spool_ + "/page-1.emf").c_str());
    WriteJob(MiniPdf(c.content), "");
    ASSERT_EQ(Play(), 0) << Messages();
    std::ifstream in(spool_ + "/page-1.emf", std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), {});
    const std::vector<uint32_t> types = Types(Records(page));
    EXPECT_EQ(Count(types, emf::EMR_EXTTEXTOUTW), c.texts);
    EXPECT_EQ(Count(types, emf::EMR_FILLPATH) >= 2, c.outlines);
  }
  // Unset so later tests don't save pages.
  unsetenv("FAKECTRL_SAVE");
}

TEST_F(PlayerFixture, BoldAndItalicReachTheControlSideAsTheDocumentGivesThem) {
  unsetenv("FAKECTRL_TAKE");
  // Builds a Type1 font dictionary. more is placed just before the closing >>, so a
  // /FontDescriptor can ride along.
  const auto font = [](const std::string &name, const std::string &more = {}) {
    return "<< /Type /Font /Subtype /Type1 /BaseFont /" + name + " /Encoding /WinAnsiEncoding " +
           more + ">>";
  };
  std::ifstream office(MEROWIN_TEST_DATA "/faxletter.pdf", std::ios::binary);
  const std::string letter((std::istreambuf_iterator<char>(office)), {});
  ASSERT_FALSE(letter.empty());
  struct Case {
    const char *name;
    std::string pdf;
    const char *text;  // the start of the run
    const char *font;  // as the control side gets it
  } cases[] = {
      {"plain", MiniPdf("0 g BT /F1 12 Tf 72 700 Td (Hallo) Tj ET"), "Hallo", "[Helvetica,12,N,0]"},
      {"bold by name", MiniPdf("0 g BT /F1 12 Tf 72 700 Td (Hallo) Tj ET", font("Helvetica-Bold")),
       "Hallo", "[Helvetica,12,B,0]"},
      {"bold and oblique by name",
       MiniPdf("0 g BT /F1 12 Tf 72 700 Td (Hallo) Tj ET", font("Arial,BoldItalic")), "Hallo",
       "[Arial,12,BI,0]"},
      {"bold by weight",
       MiniPdf("0 g BT /F1 12 Tf 72 700 Td (Hallo) Tj ET",
               font("Zentrale",
                    "/FontDescriptor << /Type /FontDescriptor /FontName /Zentrale "
                    "/Flags 32 /FontWeight 700 /ItalicAngle 0 /Ascent 718 "
                    "/Descent -207 /CapHeight 718 /StemV 88 "
                    "/FontBBox [-166 -225 1000 931] >> ")),
       "Hallo", "[Zentrale,12,B,0]"},
      // LibreOffice's subsets carry the style in the name only.
      {"LibreOffice heading", letter, "Bestellung", "[LiberationSans,16,B,0]"},
      {"LibreOffice text", letter, "Sehr geehrte", "[LiberationSerif,11,N,0]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(log_.c_str());
    WriteJob(c.pdf, "");
    ASSERT_EQ(Play(), 0) << Messages();
    std::string run;
    for (const std::string &call : Calls())
      if (call.rfind(std::string("TextOutW ok [") + c.text, 0) == 0) run = call;
    ASSERT_FALSE(run.empty()) << ::testing::PrintToString(Calls());
    EXPECT_EQ(run.substr(run.rfind(" [") + 1), c.font) << run;
  }
}
