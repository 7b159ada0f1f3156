// Duration and freed bytes of each garbage collection, from a clock and a
// used-heap reading taken in the engine's prologue and epilogue callbacks.
// No engine calls here: the caller passes the readings and the type in.
#ifndef SPANPROF_METRICS_GC_SAMPLER_H_
#define SPANPROF_METRICS_GC_SAMPLER_H_

#include <cstdint>

#include "native_ext/metrics/stats.h"

namespace spanprof::metrics {

// The engine reports collections one at a time: no prologue/epilogue pair
// opens inside another, even for forced full collections that run
// finalizers and second-pass weak callbacks (checked on Node 20 and 26). So
// one reading of each kind is enough: every epilogue belongs to the latest
// prologue.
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
