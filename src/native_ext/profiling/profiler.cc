#include "native_ext/profiling/profiler.h"

namespace spanprof {

bool AcquireStorage(Profiler* profiler) {
  if (profiler->activationIndex != nullptr) return true;
  if (profiler->arena.firstBlock == nullptr &&
      !ArenaSetUp(&profiler->arena, kProfilerArenaBlockSize, kProfilerArenaBlockLimit)) {
    return false;
  }
  profiler->activationIndex = InitActivationIndex(&profiler->arena);
  if (profiler->activationIndex != nullptr) return true;
  ArenaRelease(&profiler->arena);
  return false;
}

void ReleaseStorage(Profiler* profiler) {
  profiler->contextStacks.Release();
  profiler->activationIndex = nullptr;
  ArenaRelease(&profiler->arena);
}

void ResetStorage(Profiler* profiler) {
  auto& stacks = profiler->contextStacks;
  if (profiler->storageReaders > 0) {
    if (stacks.capacity() != 0) stacks.Clear();
    profiler->activationIndex = InitActivationIndex(&profiler->arena);
    return;
  }
  if (!profiler->running) {
    ReleaseStorage(profiler);
    return;
  }
  if (stacks.capacity() != 0) stacks.Clear();
  // Keeping the table's size spares the next period its regrowth, up to a
  // size that ordinary use does not outgrow. A table a burst of contexts
  // (entered and never exited, say) grew four times past that is given
  // back. A failed shrink keeps the table as it was, which still works.
  const uint32_t keptSlots = 2 * kKeptContextStacks;
  if (stacks.capacity() / 4 >= keptSlots) stacks.ShrinkTo(kKeptContextStacks);
  ArenaTrim(&profiler->arena, kKeptArenaBytes);
  profiler->activationIndex = InitActivationIndex(&profiler->arena);
}

}  // namespace spanprof
