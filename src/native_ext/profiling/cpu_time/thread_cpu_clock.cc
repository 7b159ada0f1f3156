// POSIX: the per-thread and per-process CPU clocks of clock_gettime, which
// is async-signal-safe.
#ifndef _WIN32

#include "native_ext/profiling/cpu_time/thread_cpu_clock.h"

#include <time.h>

namespace spanprof::cpu_time {
namespace {

bool Read(clockid_t clock, int64_t* nanos) {
  timespec ts;
  if (clock_gettime(clock, &ts) != 0) return false;
  *nanos = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

}  // namespace

bool ReadThreadCpuNanos(int64_t* nanos) { return Read(CLOCK_THREAD_CPUTIME_ID, nanos); }

bool ReadProcessCpuNanos(int64_t* nanos) { return Read(CLOCK_PROCESS_CPUTIME_ID, nanos); }

}  // namespace spanprof::cpu_time

#endif  // _WIN32
