// A named CPU profiler: its engine profiler, options, the anchors of its
// current run and its span-activation storage.
#ifndef SPANPROF_PROFILING_PROFILER_H_
#define SPANPROF_PROFILING_PROFILER_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/cpu_time/cpu_time_threads.h"
#include "native_ext/util/context_ids.h"
#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/profiling/storage/context_stack.h"
#include "native_ext/profiling/storage/parked_stacks.h"
#include "native_ext/util/arena.h"
#include "native_ext/util/int_hash_table.h"
#include "native_ext/util/recent_peaks.h"

namespace v8 {
class CpuProfiler;
}

namespace spanprof {

constexpr uint64_t kProfilerArenaBlockSize = 64ull << 20;  // 64 MiB
// A period's span storage is at most 16 blocks (1 GiB); spans beyond it are
// not recorded. It bounds what a run that is never collected takes.
constexpr uint32_t kProfilerArenaBlockLimit = 16;
constexpr size_t kProfilerNameBytes = 64;                  // 63 + NUL

struct Profiler {
  Arena arena;
  ActivationPage* activationIndex = nullptr;
  FilingCache filingCache;  // the bucket of activationIndex filed into last
  v8::CpuProfiler* cpuProfiler = nullptr;
  int64_t startWallNanos = 0;    // wall clock of the run's start, ns since the epoch
  int64_t startHrtime = 0;       // uv_hrtime at the run's start; origin of buckets
  int64_t maxSampleCutoffDelayNanos = 0;
  int64_t startedHrtime = 0;     // samples from here on pass the cut-off window
  // The process's and the JavaScript threads' CPU time at the run's start
  // and at its end (the next run's start, for a collect).
  cpu_time::CpuMark runCpuStart;
  cpu_time::CpuMark runCpuEnd;
  bool running = false;
  bool onlyFilteredStacktraces = false;
  // Runs record the line each frame was executing (the engine's caller-line
  // mode) instead of one node per function; taken at each run's start.
  bool lineNumbers = false;
  bool runLineNumbers = false;  // the current run's: set like its anchors
  int64_t samplingIntervalNanos = 0;
  int32_t runIndex = 0;          // 0 or 1: suffix of the current run title
  int32_t id = 0;
  IntHashTable<uint32_t, ContextStack> contextStacks;  // by context id
  ParkedStacks parkedStacks;  // the stacks of contextStacks kept empty
  ContextIdTable* contextIds = nullptr;  // the thread's, which those ids come from
  // Most stacks the table has held at once in this period, and the same
  // for the last few periods: a reset keeps room for that many.
  uint32_t contextStacksPeak = 0;
  RecentPeaks contextStacksPeaks;
  IntHashTable<uint64_t> traceIdFilters;               // trace-id hashes
  char name[kProfilerNameBytes] = {};
  size_t nameLength = 0;
  // Exports reading the storage (and the run's profile) right now; while
  // there are any, nothing they read is freed (see StorageReadScope).
  int32_t storageReaders = 0;
};

// Marks an export of the profiler's storage for its duration. Script that
// an export happens to run can call back into the add-on; a reset or stop
// of the same profiler made from there then rewinds instead of freeing, and
// the engine profiler stays until the outermost export is done.
class StorageReadScope {
 public:
  explicit StorageReadScope(Profiler* profiler) : profiler_(profiler) {
    ++profiler_->storageReaders;
  }
  ~StorageReadScope() { --profiler_->storageReaders; }
  StorageReadScope(const StorageReadScope&) = delete;
  StorageReadScope& operator=(const StorageReadScope&) = delete;

 private:
  Profiler* profiler_;
};

// Context tables keep room for at least this many contexts across a
// storage reset, and for as many as any of the last few periods held at
// once; a table grown far beyond that by a burst is shrunk back once the
// burst is that many periods old.
constexpr uint32_t kKeptContextStacks = 4096;

// A profiler holds its storage (arena blocks, index pages, context table)
// only while it is running, so an idle profiler costs its record alone.

// Gives a profiler its storage for a run: the first arena block, with all
// its pages made resident here rather than by the application's first
// switches, and an empty first index page. True at once when it already
// has them; false, with nothing kept, when memory is short.
bool AcquireStorage(Profiler* profiler);

// Frees all of a profiler's storage, giving back the context ids its open
// stacks hold; filters and options stay.
void ReleaseStorage(Profiler* profiler);

// Drops every open activation and everything filed, and ends a period of
// the storage. A running profiler goes on with an empty index of as many
// pages as the ended period filed into (up to four), in an arena that keeps
// the blocks and pages its last few periods used (ArenaEndPeriod), and a
// context table with room for the most stacks those periods held; the
// context ids of the open stacks are given back. An idle profiler gives all of its storage
// back. While an export reads the storage, memory is only rewound, never
// freed. Filters and options stay.
void ResetStorage(Profiler* profiler);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_PROFILER_H_
