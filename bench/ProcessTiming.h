#pragma once
// CPU time of this process and of the finished child processes, so that our
// code and an outside program started from the benchmark are timed alike and
// a busy machine distorts the ratio less than wall-clock time would.
#include <sys/resource.h>

#include <ctime>

// User and system time of every thread of this process.
inline double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// User and system time of the child processes waited for so far.
inline double ChildrenCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}
