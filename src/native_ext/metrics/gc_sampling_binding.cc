// Engine prologue and epilogue callbacks around every garbage collection of
// the thread's isolate.
#include <uv.h>
#include <v8.h>

#include "native_ext/metrics/gc_sampler.h"
#include "native_ext/metrics/sampling.h"

namespace spanprof::metrics {
namespace {

uint64_t UsedHeapSize(v8::Isolate* isolate) {
  v8::HeapStatistics stats;
  isolate->GetHeapStatistics(&stats);
  return stats.used_heap_size();
}

void GcPrologueCallback(v8::Isolate* isolate, v8::GCType /*type*/, v8::GCCallbackFlags /*flags*/,
                        void* data) {
  auto* s = static_cast<MetricsState*>(data);
  GcSamplerPrologue(&s->gcSampler, static_cast<int64_t>(uv_hrtime()), UsedHeapSize(isolate));
}

// The type goes on as its raw bit value, which picks the entry: 4, for example, lands in
// mark_sweep_compact and in "all".
void GcEpilogueCallback(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags /*flags*/,
                        void* data) {
  auto* s = static_cast<MetricsState*>(data);
  // Read before the heap statistics, so the time spent gathering them is not counted in the pause.
  int64_t now = static_cast<int64_t>(uv_hrtime());
  GcSamplerEpilogue(&s->gcSampler, &s->values, static_cast<uint32_t>(type), now,
                    UsedHeapSize(isolate));
}

}  // namespace

// The engine hands `s` back to both callbacks as their data, so the state must stay alive until
// StopGcSampling has run.
void StartGcSampling(MetricsState* s) {
  s->isolate->AddGCPrologueCallback(GcPrologueCallback, s, v8::kGCTypeAll);
  s->isolate->AddGCEpilogueCallback(GcEpilogueCallback, s, v8::kGCTypeAll);
}

// The engine matches a registration by callback and data together, so this needs the same state
// that StartGcSampling was given.
void StopGcSampling(MetricsState* s) {
  s->isolate->RemoveGCPrologueCallback(GcPrologueCallback, s);
  s->isolate->RemoveGCEpilogueCallback(GcEpilogueCallback, s);
}

}  // namespace spanprof::metrics
