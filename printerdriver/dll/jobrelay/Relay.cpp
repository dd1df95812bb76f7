// The control server's relay (see Relay.h).
#include "printerdriver/dll/jobrelay/Relay.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "printerdriver/CtrlProtocol.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

// Set by main when it is given /D or /d; while it is false, RelayTrace prints nothing.
bool g_relayDebug = false;

void RelayTrace(const char *format, ...) {
  if (!g_relayDebug) return;
  va_list args;
  va_start(args, format);
  std::fputs("jobrelay: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

namespace {

constexpr bool kIs32 = kRelayIs32;
// The job handle leading each job message is 4 bytes wide in the 32-bit layouts and 8 bytes in the
// 64-bit ones.
constexpr size_t kHandle = kIs32 ? 4 : 8;

// U32 reads four bytes at off with no bound of its own, so each caller checks the block's size
// first.
uint32_t U32(const std::string &b, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
// The handle read here is only compared with number_, the small job number this relay handed out.
uint64_t JobHandle(const std::string &b) {
  if (kIs32) return U32(b, 0);
  uint64_t v = 0;
  std::memcpy(&v, b.data(), 8);
  return v;
}

// A zero-terminated UTF-16 text filling a block; false without terminator.
bool TextOf(const std::string &b, size_t off, size_t units, std::u16string *text) {
  // Units are UTF-16 code units and the text ends at the first zero unit. A 6-byte block "ab\0"
  // read with units 3 gives "ab"; a block with no zero unit fails.
  if (b.size() < off + units * 2 || units == 0) return false;
  text->clear();
  for (size_t i = 0; i < units; ++i) {
    char16_t c;
    std::memcpy(&c, b.data() + off + 2 * i, 2);
    if (c == 0) return true;
    *text += c;
  }
  return false;
}

}  // namespace

int64_t Relay::Handle(uint64_t code, const std::string &b, bool *quit) {
  switch (code) {
    case CTRLMSG_INIT: {
      std::u16string name;
      // Only one library is loaded per run, so a second INIT is refused. An odd byte count cannot
      // hold UTF-16 text.
      if (control_ || b.size() % 2 || !TextOf(b, 0, b.size() / 2, &name)) return 0;
      control_.reset(loader_(name));
      return control_ ? 1 : 0;
    }
    case CTRLMSG_QUIT:
      *quit = true;
      return 0;
    case CTRLMSG_STARTDOC: {
      std::u16string name;
      // Only one job may be open at a time. The answer is the counter issued_, so the first job is
      // number 1 and an answer of 0 means the start failed.
      if (!control_ || job_ || b.size() % 2 || !TextOf(b, 0, b.size() / 2, &name)) return 0;
      job_ = control_->StartDoc(name);
      if (!job_) return 0;
      number_ = ++issued_;
      return number_;
    }
    case CTRLMSG_ENDDOC:
      // The block is the handle followed by a 4-byte flag, and any nonzero flag reaches EndDoc as
      // 1. Clearing page_ drops a page that was only partly received.
      if (b.size() != (kIs32 ? 8 : 16) || !Ours(b)) return 0;
      control_->EndDoc(job_, U32(b, kHandle) ? 1 : 0);
      job_ = nullptr, number_ = 0, page_.clear();
      return 0;
    case CTRLMSG_STARTPAGE:
      if (b.size() != kHandle || !Ours(b)) return 0;
      control_->StartPage(job_);
      return 0;
    case CTRLMSG_PAGEDATA:
      return PageData(b);
    case CTRLMSG_JOBINFO: {
      if (b.size() < kHandle + 4 || !Ours(b)) return 0;
      const uint32_t type = U32(b, kHandle);
      // The pointer handed to the library points into the member devmode_, which lives as long as
      // the relay does.
      if (type == JI_DEVMODE && b.size() == (kIs32 ? 228u : 236u)) {
        std::memcpy(&devmode_, b.data() + kHandle + 4, sizeof devmode_);
        return control_->JobInfo(job_, type, reinterpret_cast<intptr_t>(&devmode_));
      }
      if (type == JI_DEBUGLEVEL && b.size() == (kIs32 ? 12u : 20u))
        return control_->JobInfo(job_, type, intptr_t(int32_t(U32(b, kHandle + 4))));
      if (type == JI_OUTLINETEXT && b.size() == (kIs32 ? 8u : 16u))
        return control_->JobInfo(job_, type, 0);
      return 0;
    }
    case CTRLMSG_TEXTOUT: {
      // The block holds the handle, then row, column, height and width (4 bytes each), then two
      // zero-terminated texts of kTextUnits and kFontInfoUnitsMsg units.
      if (b.size() != (kIs32 ? 2580u : 2584u) || !Ours(b)) return 0;
      std::u16string text, font;
      if (!TextOf(b, kHandle + 16, kTextUnits, &text) ||
          !TextOf(b, kHandle + 16 + 2 * kTextUnits, kFontInfoUnitsMsg, &font))
        return 0;
      const int32_t row = int32_t(U32(b, kHandle)), col = int32_t(U32(b, kHandle + 4)),
                    height = int32_t(U32(b, kHandle + 8)), width = int32_t(U32(b, kHandle + 12));
      return control_->TextOut(job_, text, uint32_t(text.size()), row, col, height, width, font);
    }
    default:
      RelayTrace("unknown message %llu", static_cast<unsigned long long>(code));
      return 0;
  }
}

void Relay::Finish() {
  // The relay calls Finish from main and again from the destructor. The second call finds control_
  // reset and does nothing.
  if (control_ && job_) control_->EndDoc(job_, 1);
  job_ = nullptr;
  if (control_) control_->Unload();
  control_.reset();
}

bool Relay::Ours(const std::string &b) const {
  return control_ && job_ && b.size() >= kHandle && JobHandle(b) == number_;
}

int64_t Relay::PageData(const std::string &b) {
  // The handle is followed by total, length and offset. The 64-bit layout also carries 4 bytes
  // after the data, which are skipped.
  const size_t head = kIs32 ? 16 : 20, tail = kIs32 ? 0 : 4;
  if (b.size() < head + tail || !Ours(b)) return 1;
  const uint32_t total = U32(b, kHandle), length = U32(b, kHandle + 4),
                 offset = U32(b, kHandle + 8);
  const bool fresh = offset == 0;
  // Chunks must arrive in order with the same total. For example, with total 300, a chunk of
  // length 200 at offset 0 is followed by one of length 100 at offset 200. That second chunk fills
  // page_ to 300 bytes and sends the page.
  if (length == 0 || length > kChunkBytes || b.size() != head + length + tail ||
      total > kMaxPageBytes || uint64_t(offset) + length > total ||
      (!fresh && (total != total_ || offset != page_.size()))) {
    RelayTrace("broken page chunk");
    page_.clear();
    return 1;
  }
  if (fresh) {
    page_.clear();
    total_ = total;
  }
  page_.append(b, head, length);
  // A chunk that leaves the page unfinished answers 0; a broken chunk answers 1.
  if (page_.size() < total_) return 0;
  const int32_t answer = control_->SendPage(job_, page_);
  page_.clear();
  return answer;
}

}  // namespace pagetrap
