// The control server road: the messages, their layouts and chunks, the
// server program started for a document, and what the driver does when
// the server fails or goes away.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "DocCtrlSupport.h"
#include "printerdriver/CtrlProtocol.h"
#include "printerdriver/DocCtrl.h"

using namespace drivertest;
namespace fs = std::filesystem;

namespace {

// One message as the recorder received it: its code and its block.
struct Sent {
  uint64_t code;
  std::string block;
};

// Receives each message through Send, keeps it, and gives back the answer scripted for that
// message's place.
struct Recorder {
  std::vector<Sent> sent;
  std::vector<std::optional<int64_t>> answers;  // one per message, then 0
  static std::optional<int64_t> Send(void *link, uint64_t code, const std::string &block) {
    auto *r = static_cast<Recorder *>(link);
    r->sent.push_back({code, block});
    // Message i gets answers[i], and every message past the list gets 0. A std::nullopt answers as
    // no answer at all.
    const size_t i = r->sent.size() - 1;
    return i < r->answers.size() ? r->answers[i] : std::optional<int64_t>(0);
  }
};

// Four bytes at off, in host byte order.
uint32_t U32(const std::string &b, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

// Process ids of the servers whose sockets lie in the folder.
std::vector<pid_t> ServerPids() {
  std::vector<pid_t> pids;
  const std::string folder = pagetrap::SocketFolder();
  for (const auto &e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    // A name that starts with the 23-character prefix ends in the server's process id.
    if (n.rfind("DocCtrlServer.Jobrelay.", 0) == 0) pids.push_back(pid_t(std::stol(n.substr(23))));
  }
  return pids;
}

bool NoChildLeft() {
  int status = 0;
  // waitpid fails with ECHILD only when the process has no child at all, running or unreaped; a
  // child still running makes it return 0.
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

class ServerFixture : public DocCtrlFixture {
 protected:
  void SetUp() override {
    DocCtrlFixture::SetUp();
    setenv("FAKECTRL_HASH", "1", 1);
    setenv("FAKECTRL_TAKE", "$FAX", 1);
  }
  void TearDown() override {
    unsetenv("FAKECTRL_HASH");
    DocCtrlFixture::TearDown();
  }

  // A two-page job with a taken and a drawn text run on each page.
  void PrintJob() {
    ASSERT_TRUE(StartDoc());
    for (int page = 0; page < 2; ++page) {
      ASSERT_TRUE(StartPage());
      for (const std::u16string &text :
           {std::u16string(u"$FAX+4930123456$"), std::u16string(u"Hallo")}) {
        std::vector<ddi::StringObject::Glyph> glyphs;
        LONG x = 100;
        // Glyphs stand 30 units apart from 100, so the run's box ends at 100 + 30 * length, which
        // is 250 for "Hallo".
        for (char16_t c : text) glyphs.push_back({HGLYPH(c), x, 200}), x += 30;
        ddi::StringObject string(glyphs, &text, RECTL{100, 180, x, 210});
        ddi::FontObject::Desc desc;
        desc.xform = XFORML{120.0f / 2048, 0, 0, 120.0f / 2048, 0, 0};
        ddi::FontObject font(desc);
        ddi::BrushObject brush(0);
        ASSERT_TRUE(host_.TextOut(string.get(), font.get(), nullptr, &brush));
      }
      ASSERT_TRUE(SendPage());
    }
    ASSERT_TRUE(EndDoc());
  }
};

}  // namespace

TEST(ControlMessages, BlocksHaveTheirLayoutsSizes) {
  DEVMODEW dm{};
  struct Case {
    const char *name;
    std::string b32, b64;
    size_t size32, size64;
  } cases[] = {
      {"end doc", pagetrap::EndDocBlock(true, 7, 1), pagetrap::EndDocBlock(false, 7, 1), 8, 16},
      {"start page", pagetrap::HandleBlock(true, 7), pagetrap::HandleBlock(false, 7), 4, 8},
      {"job info 3", pagetrap::JobInfoBlock(true, 7, 3, &dm, 0),
       pagetrap::JobInfoBlock(false, 7, 3, &dm, 0), 228, 236},
      {"job info 4", pagetrap::JobInfoBlock(true, 7, 4, nullptr, 5),
       pagetrap::JobInfoBlock(false, 7, 4, nullptr, 5), 12, 20},
      {"job info 5", pagetrap::JobInfoBlock(true, 7, 5, nullptr, 0),
       pagetrap::JobInfoBlock(false, 7, 5, nullptr, 0), 8, 16},
      {"job info 6 sends nothing", pagetrap::JobInfoBlock(true, 7, 6, nullptr, 0),
       pagetrap::JobInfoBlock(false, 7, 6, nullptr, 0), 0, 0},
      {"text", pagetrap::TextOutBlock(true, 7, 1, 2, 3, 4, u"a", u"b"),
       pagetrap::TextOutBlock(false, 7, 1, 2, 3, 4, u"a", u"b"), 2580, 2584},
      {"name", pagetrap::TextBlock(u"Doc"), pagetrap::TextBlock(u"Doc"), 8, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.b32.size(), c.size32);
    EXPECT_EQ(c.b64.size(), c.size64);
    // Every block but the name and the empty one begins with the handle.
    if (c.size32 >= 4 && std::string(c.name) != "name") {
      EXPECT_EQ(U32(c.b32, 0), 7u);
    }
  }
  // A 64-bit handle of 0x100000007 fills eight bytes, reading 7 then 1 as two 32-bit halves,
  // before the third argument's 1 at offset 8.
  const std::string end64 = pagetrap::EndDocBlock(false, 0x100000007ull, 1);
  EXPECT_EQ(U32(end64, 0), 7u);
  EXPECT_EQ(U32(end64, 4), 1u);
  EXPECT_EQ(U32(end64, 8), 1u);
}

TEST(ControlMessages, ALongRunArrivesCutTo1023Characters) {
  const std::u16string text(1500, u'x');
  const std::string b = pagetrap::TextOutBlock(false, 7, 10, 20, 30, 40, text, u"Arial,12,N,0");
  // In the 64-bit layout the eight-byte handle is followed by four numbers at 8 to 20 and the text
  // at 24.
  EXPECT_EQ(U32(b, 8), 10u);
  EXPECT_EQ(U32(b, 20), 40u);
  std::u16string got;
  // The text field holds 1024 characters, 2048 bytes: 1023 of the run and a terminating zero. The
  // font name therefore starts at 24 + 2048 = 2072.
  for (size_t i = 0; i < 1024; ++i) {
    char16_t c;
    std::memcpy(&c, b.data() + 24 + 2 * i, 2);
    if (!c) break;
    got += c;
  }
  EXPECT_EQ(got.size(), 1023u);
  char16_t f;
  std::memcpy(&f, b.data() + 2072, 2);
  EXPECT_EQ(f, u'A');
}

TEST(ControlMessages, APageGoesInChunksOfOneMebibyte) {
  // 3145733 bytes make three chunks of 1048576 and one of 5.
  const std::string page(3145733, 'p');
  for (bool is32 : {true, false}) {
    SCOPED_TRACE(is32);
    Recorder r;
    EXPECT_EQ(pagetrap::dcTransferMetaFile(&Recorder::Send, &r, is32, 9, page), 0);
    ASSERT_EQ(r.sent.size(), 4u);
    const uint32_t lengths[] = {1048576, 1048576, 1048576, 5};
    // After the handle come the page's total size, the chunk's length and the chunk's offset. The
    // fixed part is 16 bytes in the 32-bit layout and 24 in the 64-bit one.
    const size_t h = is32 ? 4 : 8;
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const std::string &b = r.sent[i].block;
      EXPECT_EQ(r.sent[i].code, pagetrap::CTRLMSG_PAGEDATA);
      EXPECT_EQ(b.size(), lengths[i] + (is32 ? 16 : 24));
      EXPECT_EQ(U32(b, h), 3145733u);
      EXPECT_EQ(U32(b, h + 4), lengths[i]);
      EXPECT_EQ(U32(b, h + 8), uint32_t(i * 1048576));
    }
  }
}

// The reader keeps one block from message to message: each message still
// arrives as sent, whether it is as large as the one before (the chunks of
// a page), larger or smaller, or held whole in the reader's buffer.
TEST(ControlMessages, EveryBlockArrivesAsSentWhateverCameBefore) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const size_t big = pagetrap::kMaxMessageBytes;
  const size_t sizes[] = {big, big, big - 5, 12, big, 0, big, 70000, 70000, 3, big};
  std::vector<std::string> blocks;
  // Each block's bytes depend on its index, so bytes that an earlier block left in the reader
  // would show as a mismatch.
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string b(sizes[i], '\0');
    for (size_t k = 0; k < b.size(); ++k) b[k] = char((k * 7 + i * 31) % 251);
    blocks.push_back(b);
  }
  // Writing runs on its own thread so that writing and reading overlap; closing its end makes the
  // reader's last Next return false.
  std::thread writer([&] {
    for (size_t i = 0; i < blocks.size(); ++i) pagetrap::SendRequest(fds[0], 100 + i, blocks[i]);
    close(fds[0]);
  });
  pagetrap::RequestReader reader(fds[1]);
  uint64_t code = 0;
  std::string block;
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(reader.Next(&code, &block));
    EXPECT_EQ(code, 100 + i);
    EXPECT_TRUE(block == blocks[i]) << block.size() << " bytes";
  }
  EXPECT_FALSE(reader.Next(&code, &block));
  writer.join();
  close(fds[1]);
}

TEST(ControlMessages, TheChunkAnswersStopThePageOrTheJob) {
  // 2500000 bytes make two chunks of 1048576 and one of 402848, so three messages when every chunk
  // is accepted.
  const std::string page(2500000, 'p');
  struct Case {
    const char *name;
    std::vector<std::optional<int64_t>> answers;
    int32_t result;
    size_t messages;
  } cases[] = {
      {"accepted", {}, 0, 3},
      {"2 stops the page", {2}, 2, 1},
      {"1 aborts the job", {0, 1}, 1, 2},
      {"a server gone mid-page aborts the job", {0, std::nullopt}, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.answers = c.answers;
    EXPECT_EQ(pagetrap::dcTransferMetaFile(&Recorder::Send, &r, false, 9, page), c.result);
    EXPECT_EQ(r.sent.size(), c.messages);
  }
}

TEST_F(ServerFixture, TheServerRoadGivesTheLibraryRoadsPagesAndCalls) {
  PrintJob();
  // The calls of the job sent straight through the library. The log is then removed, so the second
  // job's calls are read alone.
  const std::vector<std::string> library = Calls();
  ::unlink(log_.c_str());
  {
    // Under the process name kSplWow64 the same job goes through a started server. It must give
    // the same calls with one page line per page, and leave no socket and no child behind.
    ProcessName host(pagetrap::kSplWow64);
    PrintJob();
  }
  const std::vector<std::string> server = Calls();
  EXPECT_EQ(server, library);
  EXPECT_EQ(std::count_if(server.begin(), server.end(),
                          [](const std::string &l) { return l.rfind("page ", 0) == 0; }),
            2);
  EXPECT_TRUE(Logged("InitEXEInterface"));
  EXPECT_TRUE(Logged("found 64bit dll"));
  EXPECT_TRUE(ServerPids().empty());
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(ServerFixture, ALibraryOnlyIn32BitFormUsesThe32BitServerAndLayouts) {
  // A 32-bit library folder holding the relay with the 32-bit layouts and the fake library under a
  // 32-bit name.
  const fs::path lib32 = pagetrap::Library32Folder();
  fs::create_directories(lib32);
  fs::copy_file(ddi::LibraryFolder() + "/jobrelay-layout32", lib32 / "jobrelay",
                fs::copy_options::overwrite_existing);
  fs::copy_file(ddi::LibraryFolder() + "/libfakectrl.so", lib32 / "libfakectrl32.so",
                fs::copy_options::overwrite_existing);
  Queue("libfakectrl32.so");
  PrintJob();
  // The folder is removed before the checks, so a failing check leaves no folder behind for the
  // next test.
  fs::remove_all(lib32);
  EXPECT_TRUE(Logged("found 32bit dll"));
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 15u);
  EXPECT_EQ(calls[0], "StartDocW Doc 7");
  EXPECT_EQ(calls[3], "JobInfoW ok 3 color=2 y=720");
  EXPECT_EQ(calls.back(), "EndDocW ok 0");
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(ServerFixture, AServerThatCannotServeFailsTheStart) {
  ProcessName host(pagetrap::kSplWow64);
  struct Case {
    const char *name;
    const char *ctrl;
  } cases[] = {
      {"no library and no 32-bit server", "libnothere.so"},
      {"the server cannot load the library", "libfakectrlnopage.so"},
  };
  // In both cases StartDoc fails with the library logged as not loadable, EndDoc still succeeds,
  // and no server or child is left.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Queue(c.ctrl);
    EXPECT_FALSE(StartDoc());
    EXPECT_TRUE(Logged("cannot load CtrlDLL"));
    EXPECT_TRUE(EndDoc());
    EXPECT_TRUE(ServerPids().empty());
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(ServerFixture, AServerGoneMidJobAbortsIt) {
  ProcessName host(pagetrap::kSplWow64);
  ASSERT_TRUE(StartDoc());
  ASSERT_TRUE(StartPage());
  ASSERT_TRUE(SendPage());
  const std::vector<pid_t> pids = ServerPids();
  ASSERT_EQ(pids.size(), 1u);
  // The server is killed after the first page. The next page's SendPage still returns true, but
  // the device counts one abort, and EndDoc still succeeds.
  kill(pids[0], SIGKILL);
  ASSERT_TRUE(StartPage());
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(Dev()->aborted, 1u);
  EXPECT_TRUE(EndDoc());
  EXPECT_TRUE(NoChildLeft());
}
