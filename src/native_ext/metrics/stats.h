// Accumulators of the runtime metrics: minimum, maximum, wrapping sum and
// count of signed 64-bit samples, one pair of them per kind of garbage
// collection, and the process-wide record that holds them all.
#ifndef SPANPROF_METRICS_STATS_H_
#define SPANPROF_METRICS_STATS_H_

#include <cstdint>

namespace spanprof::metrics {

struct Stats {
  int64_t min;  // 0 while count is 0
  int64_t max;  // 0 while count is 0
  int64_t sum;  // wraps on overflow
  int64_t count;
};

// Kind codes of the garbage-collection entries, in the order they are kept
// and reported.
enum GcKind : int32_t {
  kGcAll = 0,
  kGcScavenge = 1,
  kGcMarkSweepCompact = 2,
  kGcIncrementalMarking = 3,
  kGcProcessWeakCallbacks = 4,
};

constexpr int kGcKindCount = 5;

struct GcStats {
  int32_t kind;
  Stats duration;   // pause lengths in nanoseconds
  Stats collected;  // used heap before minus after, in bytes; may be negative
};

struct RuntimeMetrics {
  Stats eventLoopLag;    // nanoseconds per loop iteration
  GcStats gc[kGcKindCount];  // indexed by GcKind
};

// Adds one sample. A few integer operations, no allocation, so it can run
// inside a garbage collection or a loop callback.
inline void AddSample(Stats* stats, int64_t x) {
  if (stats->count == 0) {
    stats->min = x;
    stats->max = x;
  } else {
    if (x < stats->min) stats->min = x;
    if (x > stats->max) stats->max = x;
  }
  // Unsigned addition wraps where signed addition would be undefined.
  stats->sum = static_cast<int64_t>(static_cast<uint64_t>(stats->sum) +
                                    static_cast<uint64_t>(x));
  stats->count += 1;
}

inline void ClearStats(Stats* stats) { *stats = Stats{}; }

// sum / count truncated toward zero, or 0 without samples.
int64_t StatsAverage(const Stats& stats);

// A record with every accumulator at 0 and the kind codes in place. Usable
// as a constant initialiser, so the process-wide record needs no code at load.
constexpr RuntimeMetrics MakeRuntimeMetrics() {
  RuntimeMetrics m{};
  for (int i = 0; i < kGcKindCount; i++) m.gc[i].kind = i;
  return m;
}

// Clears every accumulator; the kind codes stay.
void ClearRuntimeMetrics(RuntimeMetrics* metrics);

// Script name of a kind code; codes without a name of their own read "all".
const char* GcKindName(int32_t kind);

// Entry of an engine collection type (its bit value), or kGcAll for a type
// that has no entry of its own and is counted under "all" only.
GcKind GcKindOfEngineType(uint32_t engineType);

}  // namespace spanprof::metrics

#endif  // SPANPROF_METRICS_STATS_H_
