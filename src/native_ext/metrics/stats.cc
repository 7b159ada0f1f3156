#include "native_ext/metrics/stats.h"

namespace spanprof::metrics {

int64_t StatsAverage(const Stats& stats) {
  // count is never negative, so the divisor is at least 1 here and the one
  // overflowing division, INT64_MIN / -1, cannot occur.
  if (stats.count <= 0) return 0;
  return stats.sum / stats.count;
}

void ClearRuntimeMetrics(RuntimeMetrics* metrics) {
  ClearStats(&metrics->eventLoopLag);
  for (GcStats& entry : metrics->gc) {
    ClearStats(&entry.duration);
    ClearStats(&entry.collected);
  }
}

const char* GcKindName(int32_t kind) {
  switch (kind) {
    case kGcScavenge: return "scavenge";
    case kGcMarkSweepCompact: return "mark_sweep_compact";
    case kGcIncrementalMarking: return "incremental_marking";
    case kGcProcessWeakCallbacks: return "process_weak_callbacks";
    default: return "all";
  }
}

GcKind GcKindOfEngineType(uint32_t engineType) {
  // Bit values of the engine's collection types. The minor mark-sweep type
  // (2) and any type added later have no entry of their own.
  switch (engineType) {
    case 1: return kGcScavenge;
    case 4: return kGcMarkSweepCompact;
    case 8: return kGcIncrementalMarking;
    case 16: return kGcProcessWeakCallbacks;
    default: return kGcAll;
  }
}

}  // namespace spanprof::metrics
