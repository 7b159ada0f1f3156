// Duration and freed bytes of each garbage collection, from a clock and a
// used-heap reading taken in the engine's prologue and epilogue callbacks.
// No engine calls here: the caller passes the readings and the type in.
#ifndef SPANPROF_METRICS_GC_SAMPLER_H_
#define SPANPROF_METRICS_GC_SAMPLER_H_

#include <cstdint>

#include "native_ext/metrics/stats.h"

namespace spanprof::metrics {

// The engine never reports one collection inside another's callback pair (it
// suppresses callbacks of collections and weak-callback passes that start
// while callbacks are already being delivered), so one reading of each kind
// is enough: every epilogue belongs to the latest prologue.
struct GcSampler {
  int64_t prologueNanos;
  uint64_t usedHeapBefore;  // 0 after each epilogue
};

void GcSamplerPrologue(GcSampler* sampler, int64_t nowNanos, uint64_t usedHeap);

// Adds the collection's samples to its own entry, when its type has one, and
// to "all".
void GcSamplerEpilogue(GcSampler* sampler, RuntimeMetrics* metrics,
                       uint32_t engineType, int64_t nowNanos, uint64_t usedHeap);

}  // namespace spanprof::metrics

#endif  // SPANPROF_METRICS_GC_SAMPLER_H_
