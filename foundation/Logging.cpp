/*
 * Holds the four process-wide sink slots as atomic pointers and routes each message to them in
 * order. Each sink filters by its level under its own recursive lock, and SafeLogMsg swallows any
 * exception, so logging cannot abort its caller.
 */
#include "foundation/Logging.h"

#include <array>

namespace {

// Value-initialised, so every slot starts null; the acquire loads pair with the release store in
// SetLogSlot.
std::array<std::atomic<TLogObj *>, LogSlotCount> gSlots{};

}  // namespace

TLogObj::TLogObj(int level) : FLogLevel(level) {}

TLogObj::~TLogObj() = default;

void TLogObj::LogMsg(int level, const QString &message) {
  // The recursive lock lets a WriteLog that logs through the same sink on the same thread re-enter
  // without deadlock.
  std::lock_guard<std::recursive_mutex> lock(FLogResource);
  if (LogLevel() >= level) WriteLog(level, message);
}

int GetLogLevel(const TLogObj *sink) {
  return sink ? sink->LogLevel() : -1;
}

void FreeLogObj(TLogObj *&sink) {
  delete sink;
  sink = nullptr;
}

void SafeLogMsg(TLogObj *sink, int level, const QString &message) {
  if (!sink) return;
  try {
    sink->LogMsg(level, message);
  } catch (...) {
    // Logging never aborts the operation that logs.
  }
}

void LogMessage(int level, const QString &message) {
  for (auto &slot : gSlots) SafeLogMsg(slot.load(std::memory_order_acquire), level, message);
}

TLogObj *GetLogSlot(int slot) {
  if (slot < 1 || slot > LogSlotCount) return nullptr;
  return gSlots[size_t(slot - 1)].load(std::memory_order_acquire);
}

void SetLogSlot(int slot, TLogObj *sink) {
  if (slot < 1 || slot > LogSlotCount) return;
  gSlots[size_t(slot - 1)].store(sink, std::memory_order_release);
}
