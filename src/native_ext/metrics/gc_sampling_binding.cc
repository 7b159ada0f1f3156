// Engine prologue and epilogue callbacks around every garbage collection.
#include <uv.h>
#include <v8.h>

#include "native_ext/metrics/gc_sampler.h"
#include "native_ext/metrics/sampling.h"

namespace spanprof::metrics {
namespace {

GcSampler gcSampler;

uint64_t UsedHeapSize(v8::Isolate* isolate) {
  v8::HeapStatistics stats;
  isolate->GetHeapStatistics(&stats);
  return stats.used_heap_size();
}

void GcPrologueCallback(v8::Isolate* isolate, v8::GCType /*type*/,
                        v8::GCCallbackFlags /*flags*/) {
  GcSamplerPrologue(&gcSampler, static_cast<int64_t>(uv_hrtime()),
                    UsedHeapSize(isolate));
}

void GcEpilogueCallback(v8::Isolate* isolate, v8::GCType type,
                        v8::GCCallbackFlags /*flags*/) {
  int64_t now = static_cast<int64_t>(uv_hrtime());
  GcSamplerEpilogue(&gcSampler, &processMetrics, static_cast<uint32_t>(type), now,
                    UsedHeapSize(isolate));
}

}  // namespace

void StartGcSampling() {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  isolate->AddGCPrologueCallback(GcPrologueCallback, v8::kGCTypeAll);
  isolate->AddGCEpilogueCallback(GcEpilogueCallback, v8::kGCTypeAll);
}

}  // namespace spanprof::metrics
