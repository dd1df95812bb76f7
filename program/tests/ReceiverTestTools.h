#pragma once
// The print receiver of the test's root, as the program's tests meet it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "platform/spooler/PrintSpool.h"
#include "tests/support/TestSupport.h"

namespace receivertest {

// The process that answers on this user's receiver socket, 0 when none.
inline pid_t AnsweringReceiver() {
  std::string reason;
  const int fd = spool::ConnectReceiver(geteuid(), &reason);
  if (fd < 0) return 0;
  uid_t uid = 0;
  pid_t pid = 0;
  if (!spool::PeerOf(fd, &uid, &pid)) pid = 0;
  ::close(fd);
  return pid;
}

// Ends the receiver of the test's root: merowin starts it detached, so it
// is no child of the test and would outlive it.
inline void StopAnsweringReceiver() {
  const pid_t pid = AnsweringReceiver();
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(testsupport::WaitUntil([] { return AnsweringReceiver() == 0; }, 30000));
}

}  // namespace receivertest
