#pragma once
// Waiting for child processes while the user interface stays alive.
#include <functional>
#include <memory>

class QProcess;

namespace platform {

// Makes the child the leader of a process group of its own, so that it can
// be ended together with the processes it starts. Call before start().
void StartInOwnProcessGroup(QProcess &process);

// Waits for a started process in rounds of 100 ms and calls pump after each
// round. timeoutMs < 0 waits without limit; otherwise at most timeoutMs / 100
// rounds. True when the process ended; false when the time ran out, in which
// case the process (and its process group when wholeGroup is set) is killed
// and reaped before the call returns.
bool WaitForChild(QProcess &process, int timeoutMs, const std::function<void()> &pump,
                  bool wholeGroup = false);

// Waits like WaitForChild, but a process still running when the time is up
// is left to run on: it is taken from the caller (process becomes empty)
// and reaped whenever it ends, never killed. True when it ended in time.
bool WaitForChildOrLeave(std::unique_ptr<QProcess> &process, int timeoutMs,
                         const std::function<void()> &pump);

}  // namespace platform
