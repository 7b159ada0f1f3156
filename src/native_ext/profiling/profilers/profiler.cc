#include "native_ext/profiling/profilers/profiler.h"

#include "native_ext/profiling/contexts/context_ids.h"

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

namespace {

// Every open stack holds its context's id; the table is cleared or freed
// right after, so each id is given back once.
void ReleaseHeldContextIds(Profiler* profiler) {
  IntHashTable<uint32_t, ContextStack>& stacks = profiler->contextStacks;
  if (stacks.size() == 0) return;
  for (uint32_t slot = 0; slot < stacks.capacity(); ++slot) {
    if (stacks.IsLive(slot)) ReleaseContextId(profiler->contextIds, stacks.KeyAt(slot));
  }
  TrimContextIds(profiler->contextIds);
}

}  // namespace

void ReleaseStorage(Profiler* profiler) {
  ReleaseHeldContextIds(profiler);
  profiler->contextStacks.Release();
  profiler->activationIndex = nullptr;
  ArenaRelease(&profiler->arena);
}

void ResetStorage(Profiler* profiler) {
  auto& stacks = profiler->contextStacks;
  if (!profiler->running && profiler->storageReaders == 0) {
    ReleaseStorage(profiler);
    return;
  }
  ReleaseHeldContextIds(profiler);
  if (stacks.capacity() != 0) stacks.Clear();
  if (profiler->storageReaders > 0) {
    profiler->activationIndex = InitActivationIndex(&profiler->arena);
    return;
  }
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
