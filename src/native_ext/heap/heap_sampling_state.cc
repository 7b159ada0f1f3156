#include "native_ext/heap/heap_sampling_state.h"

#include <cstdlib>
#include <new>

#include "native_ext/util/load_time.h"

namespace spanprof::heap {
namespace {

// Kept behind a pointer rather than as a static object so that its creation
// runs at a fixed point among the add-on's load-time steps and its release
// in the reverse order of their exit handlers.
HeapSamplingState* state = nullptr;

constexpr size_t kReservedWalkPairs = 128;

void ReleaseHeapSamplingState() {
  delete state;
  state = nullptr;
}

SPANPROF_AT_LOAD(SPANPROF_LOAD_ORDER_HEAP, CreateHeapSamplingState) {
  state = new (std::nothrow) HeapSamplingState();
  if (state != nullptr) state->walkStack.reserve(kReservedWalkPairs);
  std::atexit(ReleaseHeapSamplingState);
}

}  // namespace

HeapSamplingState* State() { return state; }

}  // namespace spanprof::heap
