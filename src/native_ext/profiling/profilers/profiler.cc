#include "native_ext/profiling/profilers/profiler.h"

#include "native_ext/util/context_ids.h"

namespace spanprof {
namespace {

// Index pages a reset makes ready for the next period at most: 2.5 minutes
// of run time. A run left uncollected for longer adds its later pages as it
// reaches them.
constexpr size_t kPreparedIndexPages = 4;

}  // namespace

bool AcquireStorage(Profiler* profiler) {
  if (profiler->activationIndex != nullptr) return true;
  if (profiler->arena.firstBlock == nullptr) {
    if (!ArenaSetUp(&profiler->arena, kProfilerArenaBlockSize, kProfilerArenaBlockLimit)) {
      return false;
    }
    // A page that the first period faults in costs its switch microseconds;
    // here, at the start of the run, it costs the same once and off the
    // application's path. Pages the period leaves unused go back at its end.
    ArenaTouch(&profiler->arena, kProfilerArenaBlockSize);
  }
  profiler->filingCache = FilingCache{};
  profiler->activationIndex = InitActivationIndex(&profiler->arena, 1);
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
  profiler->parkedStacks.Clear();
  profiler->contextStacksPeak = 0;
  profiler->contextStacksPeaks.Forget();
  profiler->activationIndex = nullptr;
  profiler->filingCache = FilingCache{};
  ArenaRelease(&profiler->arena);
}

void ResetStorage(Profiler* profiler) {
  auto& stacks = profiler->contextStacks;
  if (!profiler->running && profiler->storageReaders == 0) {
    ReleaseStorage(profiler);
    return;
  }
  profiler->filingCache = FilingCache{};
  const size_t pages = ActivationPagesFiled(profiler->activationIndex, kPreparedIndexPages);
  ReleaseHeldContextIds(profiler);
  if (stacks.capacity() != 0) stacks.Clear();
  profiler->parkedStacks.Clear();
  if (profiler->storageReaders > 0) {
    profiler->activationIndex = InitActivationIndex(&profiler->arena, 1);
    return;
  }
  // Keeping the table's size spares the next periods its regrowth. A table
  // a burst of contexts (entered and never exited, say) grew four times
  // past what the last periods needed is given back. A failed shrink keeps
  // the table as it was, which still works.
  profiler->contextStacksPeaks.EndPeriod(profiler->contextStacksPeak);
  profiler->contextStacksPeak = 0;
  uint64_t keptStacks = profiler->contextStacksPeaks.Largest();
  if (keptStacks < kKeptContextStacks) keptStacks = kKeptContextStacks;
  if (stacks.capacity() / 4 >= 2 * keptStacks) stacks.ShrinkTo(static_cast<uint32_t>(keptStacks));
  ArenaEndPeriod(&profiler->arena);
  // A period as long as the last one files into as many pages; made here,
  // they cost the exit that first reaches them nothing.
  profiler->activationIndex = InitActivationIndex(&profiler->arena, pages);
}

}  // namespace spanprof
