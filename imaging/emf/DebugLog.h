#pragma once
// The module's debug log: one sink per deliverable that writes diagnostic
// lines "<module>.<function> : <message>" to standard error. It starts at
// level -1 (silent); the print-job plug-in raises it, the main program never
// does. A line is written when its level does not exceed the log's level.
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

class TDebugLog {
 public:
  explicit TDebugLog(int level);
  virtual ~TDebugLog() = default;

  int Level() const;
  void SetLevel(int level);
  // Writes the message when level <= Level(); never raises.
  void Log(int level, const QString &message);

 protected:
  // One complete line (without line end).
  virtual void Write(const QString &line);

 private:
  mutable std::mutex lock_;
  // Read for every record a player plays, from several threads at once:
  // without a lock.
  std::atomic<int> level_;
};

// A new log at that level; the caller owns it.
std::unique_ptr<TDebugLog> CreateDebugLog(int level);

// The module-wide log, created at level -1 when the module loads.
TDebugLog *GlobalDebugLog();

// Level of the module's log; -1 when there is none.
int GetDebugLogLevel();
inline int DebugLogLevel() {
  return GetDebugLogLevel();
}

// Sets the level to Level when it is lower; returns the previous level.
int RaiseDebugLogLevel(int level);

// Module name (executable or shared library, without folder and extension).
QString DebugModuleName();

// Module name + "." + funcName + " : " + msg, at level.
void DebugLog(int level, const QString &funcName, const QString &msg);

// Formats like the Pascal Format: %s, %d, %u, %x (upper case), %f with width
// and precision ("%0.8x" at least 8 digits, "%0.2f" two decimals with the
// user's decimal separator) and %% for a per-cent sign.
QString FormatText(const QString &format, std::initializer_list<QVariant> args);

void DebugLogFmt(int level, const QString &funcName, const QString &format,
                 std::initializer_list<QVariant> args);

// Where the lines go instead of standard error (tests); an empty function
// restores standard error.
void SetDebugLogOutput(std::function<void(const QString &)> output);
