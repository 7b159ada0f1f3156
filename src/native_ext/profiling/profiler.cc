#include "native_ext/profiling/profiler.h"

namespace spanprof {

void ResetStorage(Profiler* profiler) {
  if (profiler->contextStacks.capacity() != 0) profiler->contextStacks.Clear();
  profiler->activationIndex = InitActivationIndex(&profiler->arena);
}

}  // namespace spanprof
