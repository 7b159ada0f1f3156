/*
 * Returns a profiler's span storage to its empty state, walking the context table before it is
 * cleared because its keys are the context ids to release.
 */
#include "native_ext/profiling/profiler.h"

#include "native_ext/profiling/context_ids.h"

namespace spanprof {

void ResetStorage(Profiler* profiler) {
  IntHashTable<uint32_t, ContextStack>& stacks = profiler->contextStacks;
  if (stacks.size() != 0) {
    for (uint32_t slot = 0; slot < stacks.capacity(); ++slot) {
      if (stacks.IsLive(slot)) ReleaseContextId(stacks.KeyAt(slot));
    }
    TrimContextIds();
  }
  if (stacks.capacity() != 0) stacks.Clear();
  profiler->activationIndex = InitActivationIndex(&profiler->arena);
}

}  // namespace spanprof
