// The teardown of a thread's state, run by the environment's cleanup hook
// while the isolate and its heap still exist: everything the add-on keeps
// running inside the engine (CPU profiler runs, heap sampling, engine
// callbacks) is stopped first, then the loop handles are closed, and the
// state is freed once they are. Left running, the engine's profilers are
// torn down after the heap they sample, which crashes some host versions at
// exit, and a worker's loop cannot close with handles still open.
#ifndef SPANPROF_STATE_TEARDOWN_H_
#define SPANPROF_STATE_TEARDOWN_H_

#include <v8.h>

#include "native_ext/heap/heap_sampling_state.h"
#include "native_ext/profiling/profilers/registry.h"

namespace spanprof {

namespace profiling {
// Stops every running run, deletes its profile, disposes of every
// profiler's engine CPU profiler and frees every profiler and the registry's
// array.
void TearDownProfilers(ProfilerRegistry* registry, v8::Isolate* isolate);
}  // namespace profiling

namespace heap {
// Stops the engine's sampling heap profiler if it was started.
void TearDownHeapSampling(HeapSamplingState* state, v8::Isolate* isolate);
}  // namespace heap

}  // namespace spanprof

#endif  // SPANPROF_STATE_TEARDOWN_H_
