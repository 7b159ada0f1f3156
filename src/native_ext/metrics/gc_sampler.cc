/*
 * Turns the readings taken around one garbage collection into a pause length and a freed-byte
 * count, and adds both to the runtime metrics. The prologue leaves its readings in the sampler and
 * the epilogue subtracts them from its own, so they must run in that order.
 */
#include "native_ext/metrics/gc_sampler.h"

namespace spanprof::metrics {

void GcSamplerPrologue(GcSampler* sampler, int64_t nowNanos, uint64_t usedHeap) {
  sampler->prologueNanos = nowNanos;
  sampler->usedHeapBefore = usedHeap;
}

void GcSamplerEpilogue(GcSampler* sampler, RuntimeMetrics* metrics,
                       uint32_t engineType, int64_t nowNanos, uint64_t usedHeap) {
  int64_t duration = static_cast<int64_t>(static_cast<uint64_t>(nowNanos) -
                                          static_cast<uint64_t>(sampler->prologueNanos));
  // Negative when the heap grew during the collection.
  int64_t collected = static_cast<int64_t>(sampler->usedHeapBefore - usedHeap);
  sampler->usedHeapBefore = 0;

  GcKind kind = GcKindOfEngineType(engineType);
  // A type with no entry of its own maps to kGcAll; without this test it would be added to "all"
  // twice.
  if (kind != kGcAll) {
    AddSample(&metrics->gc[kind].collected, collected);
    AddSample(&metrics->gc[kind].duration, duration);
  }
  AddSample(&metrics->gc[kGcAll].collected, collected);
  AddSample(&metrics->gc[kGcAll].duration, duration);
}

}  // namespace spanprof::metrics
