// A thread's state of heap allocation sampling: whether its isolate's
// sampling heap profiler was started, and what the profile collections
// remember between calls.
#ifndef SPANPROF_HEAP_HEAP_SAMPLING_STATE_H_
#define SPANPROF_HEAP_HEAP_SAMPLING_STATE_H_

#include <v8-profiler.h>

#include <cstddef>
#include <cstdint>

#include "native_ext/heap/sample_tracking.h"
#include "native_ext/heap/tree_walk.h"

namespace spanprof::heap {

struct HeapSamplingState {
  HeapSamplingState() { walkStack.reserve(kReservedWalkPairs); }
  static constexpr size_t kReservedWalkPairs = 128;

  // Collections that obtained a profile from the engine.
  uint64_t generation = 0;
  // Sample ids of the last such collection, each with its generation.
  SeenSampleTable seenSamples;
  // Work stack of the tree walk; empty between calls, storage kept.
  WalkStack<v8::AllocationProfile::Node> walkStack;
  // The engine accepted a start. Never reset: sampling is started at most
  // once per thread.
  bool started = false;
  // The interval the engine accepted, in bytes; the period of pprof heap
  // profiles.
  uint64_t sampleIntervalBytes = 0;
};

// Thread teardown: stops the engine's sampling heap profiler if it was
// started.
void TearDownHeapSampling(HeapSamplingState* state, v8::Isolate* isolate);

}  // namespace spanprof::heap

#endif  // SPANPROF_HEAP_HEAP_SAMPLING_STATE_H_
