#pragma once
// Log sinks and the process-wide sink slots.
//
// A sink (a class derived from TLogObj) has a level and writes a message
// only when the message's level does not exceed it: a larger number means
// more detail (errors 3, traces 5, data 7 and above). A sink at level -1
// writes nothing. Each sink serialises its messages with its own lock, so
// the lines of different threads never interleave within one sink.
//
// Four slots, served by LogMessage in the order 1 to 4, hold sinks that the
// deliverable fills at its start (the client library fills slot 2); the slots
// do not own their sinks.
#include <QString>

#include <atomic>
#include <mutex>

class TLogObj {
 public:
  explicit TLogObj(int level);
  virtual ~TLogObj();
  TLogObj(const TLogObj &) = delete;
  TLogObj &operator=(const TLogObj &) = delete;

  int LogLevel() const { return FLogLevel.load(std::memory_order_relaxed); }
  void SetLogLevel(int level) { FLogLevel.store(level, std::memory_order_relaxed); }

  // Under the sink's lock: WriteLog when LogLevel() >= level. An error of
  // WriteLog reaches the caller; the lock is released on every path.
  void LogMsg(int level, const QString &message);

 protected:
  // The output of one message; called only by LogMsg, inside the lock.
  virtual void WriteLog(int level, const QString &message) = 0;

 private:
  std::atomic<int> FLogLevel;
  std::recursive_mutex FLogResource;
};

// The sink's level, or -1 when there is no sink.
int GetLogLevel(const TLogObj *sink);
// Destroys the sink (when there is one) and clears the reference.
void FreeLogObj(TLogObj *&sink);
// LogMsg on the sink when there is one; any error while logging is dropped.
void SafeLogMsg(TLogObj *sink, int level, const QString &message);
// SafeLogMsg on slots 1, 2, 3 and 4 in this order; empty slots are skipped.
void LogMessage(int level, const QString &message);

constexpr int LogSlotCount = 4;
// Slot 1 to 4; null when empty or out of range.
TLogObj *GetLogSlot(int slot);
// Fills or (with null) empties slot 1 to 4; other numbers are ignored.
void SetLogSlot(int slot, TLogObj *sink);
