#pragma once
// The control server's relay: the answer to each message of the driver,
// checked against its layout before anything of it is used, passed on to
// the control library. The layouts are those of the build: 64-bit, or
// 32-bit with JOBRELAY_LAYOUT32.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "printerdriver/DocCtrl.h"

namespace pagetrap {

#ifdef JOBRELAY_LAYOUT32
inline constexpr bool kRelayIs32 = true;
#else
inline constexpr bool kRelayIs32 = false;
#endif

// Traces of the relay on standard error, when set.
extern bool g_relayDebug;
void RelayTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));

class Relay {
 public:
  // Binds the control library that CTRLMSG_INIT names; null when it does
  // not load.
  using Loader = std::function<ControlSide *(const std::u16string &name)>;
  explicit Relay(Loader loader) : loader_(std::move(loader)) {}
  ~Relay() { Finish(); }
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;

  // The answer to one message; quit set by CTRLMSG_QUIT.
  int64_t Handle(uint64_t code, const std::string &b, bool *quit);
  // A connection that ends inside a job ends the job as aborted.
  void Finish();

 private:
  bool Ours(const std::string &b) const;
  int64_t PageData(const std::string &b);

  Loader loader_;
  std::unique_ptr<ControlSide> control_;
  void *job_ = nullptr;
  uint32_t number_ = 0, issued_ = 0, total_ = 0;
  std::string page_;
  DEVMODEW devmode_{};
};

}  // namespace pagetrap
