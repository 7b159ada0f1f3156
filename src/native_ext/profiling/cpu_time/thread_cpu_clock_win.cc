// Windows: the engine samples by suspending the thread, with no signal to
// read a clock at, so samples carry no CPU time there.
#include "native_ext/profiling/cpu_time/thread_cpu_clock.h"

namespace spanprof::cpu_time {

bool ReadThreadCpuNanos(int64_t*) { return false; }

bool ReadProcessCpuNanos(int64_t*) { return false; }

}  // namespace spanprof::cpu_time
