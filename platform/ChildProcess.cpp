/*
 * Waits for a child process in 100 ms rounds, calling pump between rounds so the caller's event
 * loop keeps running. When time runs out, WaitForChild kills and reaps the child (its whole group
 * if StartInOwnProcessGroup ran before start), while WaitForChildOrLeave hands the QProcess over
 * to delete itself once it finishes.
 */
#include "platform/ChildProcess.h"

#include <signal.h>
#include <unistd.h>

#include <QProcess>

namespace platform {

void StartInOwnProcessGroup(QProcess &process) {
  // setpgid(0, 0) runs in the child before exec, so the group id equals the child's pid, which the
  // kill(-pid) below relies on.
  process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

bool WaitForChild(QProcess &process, int timeoutMs, const std::function<void()> &pump,
                  bool wholeGroup) {
  constexpr int kRoundMs = 100;
  // Example: 250 ms gives 2 rounds (about 200 ms); under 100 ms gives none, leaving only the final
  // check.
  const long long rounds = timeoutMs < 0 ? -1 : timeoutMs / kRoundMs;
  for (long long round = 0; rounds < 0 || round < rounds; ++round) {
    if (process.state() == QProcess::NotRunning) return true;
    if (process.waitForFinished(kRoundMs)) return true;
    if (pump) pump();
  }
  if (process.state() == QProcess::NotRunning) return true;
  const qint64 pid = process.processId();
  if (wholeGroup && pid > 0) ::kill(-pid_t(pid), SIGKILL);
  process.kill();
  // Waiting without limit reaps the killed child so no zombie remains.
  process.waitForFinished(-1);
  return false;
}

bool WaitForChildOrLeave(std::unique_ptr<QProcess> &process, int timeoutMs,
                         const std::function<void()> &pump) {
  constexpr int kRoundMs = 100;
  const long long rounds = timeoutMs < 0 ? -1 : timeoutMs / kRoundMs;
  for (long long round = 0; rounds < 0 || round < rounds; ++round) {
    if (process->state() == QProcess::NotRunning) return true;
    if (process->waitForFinished(kRoundMs)) return true;
    if (pump) pump();
  }
  if (process->state() == QProcess::NotRunning) return true;
  // Destroying a running QProcess would kill it. Unowned, it stays until
  // it ends (and with the program's end it is simply not waited for).
  QProcess *left = process.release();
  QObject::connect(left, &QProcess::finished, left, &QObject::deleteLater);
  return false;
}

}  // namespace platform
