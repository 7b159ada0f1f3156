// Thread teardown of heap sampling.
#include <v8-profiler.h>
#include <v8.h>

#include "native_ext/heap/heap_sampling_state.h"

namespace spanprof::heap {

void TearDownHeapSampling(HeapSamplingState* state, v8::Isolate* isolate) {
  if (!state->started) return;
  v8::HeapProfiler* profiler = isolate->GetHeapProfiler();
  // `started` stays set, as after any stop: sampling is not begun again.
  if (profiler != nullptr) profiler->StopSamplingHeapProfiler();
}

}  // namespace spanprof::heap
