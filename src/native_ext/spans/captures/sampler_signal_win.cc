// Windows: no sampler signal to run steps at.
#include "native_ext/spans/captures/sampler_signal.h"

namespace spanprof::sampler_signal {

bool Chain() { return false; }
uintptr_t ThreadKey() { return 0; }
int64_t MonotonicNanos() { return 0; }

}  // namespace spanprof::sampler_signal
