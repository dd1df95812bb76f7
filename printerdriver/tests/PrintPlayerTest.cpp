// The print player: a stored PDF job played through the spooler layer and
// the driver to the control side (here the fake control library behind the
// control server, as the player runs under the print host's name).
#include <sys/wait.h>
#include <unistd.h>

#include "DocCtrlSupport.h"

using namespace drivertest;

namespace {

// A one-page PDF: a filled square and a line of text in Helvetica.
std::string MiniPdf(const std::string &content) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  for (int i = 0; i < 5; ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    std::string n = std::to_string(o);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class PlayerFixture : public DocCtrlFixture {
 protected:
  void SetUp() override {
    DocCtrlFixture::SetUp();
    std::map<std::string, std::string> values{{"CtrlDLL", "libfakectrl.so"}, {"Port", "NUL:"}};
    WriteQueue("Merowin_Fax", values);
    spool_ = StoreFolder() + "/../spool";
    ::mkdir(spool_.c_str(), 0700);
    setenv("FAKECTRL_TAKE", "$FAX", 1);
  }
  void WriteJob(const std::string &pdf, const std::string &options) {
    std::ofstream(spool_ + "/job-1.pdf", std::ios::binary) << pdf;
    std::ofstream(spool_ + "/job-1.job")
        << "title=Brief\noptions=" << options
        << "\ndefault-ColorModel=Gray\ndefault-FaxResolution=Standard\n";
  }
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
  std::string Messages() {
    std::ifstream in(spool_ + "/messages.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string spool_;
};

}  // namespace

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
    ASSERT_EQ(Play(), 0) << Messages();
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 9u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[0], "StartDocW Brief 0");
    EXPECT_EQ(calls[3], c.devmode);
    EXPECT_EQ(calls[4], "StartPageW ok");
    EXPECT_EQ(calls[5].rfind("TextOutW ok [$FAX+4930123456$] ", 0), 0u) << calls[5];
    EXPECT_NE(calls[5].find("[Helvetica,12,N,0]"), std::string::npos) << calls[5];
    EXPECT_EQ(calls[6].rfind("TextOutW ok [Hallo Welt] ", 0), 0u) << calls[6];
    EXPECT_EQ(calls[7], "SendPageW ok emf");
    EXPECT_EQ(calls[8], "EndDocW ok 0");
  }
}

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
  unsetenv("FAKECTRL_SAVE");
}
