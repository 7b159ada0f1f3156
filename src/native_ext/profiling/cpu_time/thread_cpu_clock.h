// The CPU clocks the per-sample CPU time is read from, where the platform
// has them.
#ifndef SPANPROF_PROFILING_THREAD_CPU_CLOCK_H_
#define SPANPROF_PROFILING_THREAD_CPU_CLOCK_H_

#include <cstdint>

namespace spanprof::cpu_time {

// The calling thread's CPU time (user and system) in ns; false where the
// platform has no such clock. Safe in a signal handler; errno may change.
bool ReadThreadCpuNanos(int64_t* nanos);

// The whole process's CPU time, all threads, in ns; false where unknown.
bool ReadProcessCpuNanos(int64_t* nanos);

}  // namespace spanprof::cpu_time

#endif  // SPANPROF_PROFILING_THREAD_CPU_CLOCK_H_
