// A named CPU profiler: its engine profiler, options, the anchors of its
// current run and its span-activation storage.
#ifndef SPANPROF_PROFILING_PROFILER_H_
#define SPANPROF_PROFILING_PROFILER_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/activation_index.h"
#include "native_ext/profiling/context_stack.h"
#include "native_ext/util/arena.h"
#include "native_ext/util/int_hash_table.h"

namespace v8 {
class CpuProfiler;
}

namespace spanprof {

constexpr uint64_t kProfilerArenaBlockSize = 64ull << 20;  // 64 MiB
constexpr size_t kProfilerNameBytes = 64;                  // 63 + NUL

struct Profiler {
  Arena arena;
  ActivationPage* activationIndex = nullptr;
  v8::CpuProfiler* cpuProfiler = nullptr;
  int64_t startWallNanos = 0;    // wall clock of the run's start, ns since the epoch
  int64_t startHrtime = 0;       // uv_hrtime at the run's start; origin of buckets
  int64_t maxSampleCutoffDelayNanos = 0;
  int64_t startedHrtime = 0;     // samples from here on pass the cut-off window
  bool running = false;
  bool onlyFilteredStacktraces = false;
  int64_t samplingIntervalNanos = 0;
  int32_t runIndex = 0;          // 0 or 1: suffix of the current run title
  int32_t id = 0;
  IntHashTable<uint32_t, ContextStack> contextStacks;  // by context id
  IntHashTable<uint64_t> traceIdFilters;               // trace-id hashes
  char name[kProfilerNameBytes] = {};
  size_t nameLength = 0;
};

// Drops every open activation and everything filed: clears the context
// stacks (keeping the table's capacity, releasing their context ids), rewinds the arena and gives the
// index a new empty first page. Filters and options stay.
void ResetStorage(Profiler* profiler);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_PROFILER_H_
