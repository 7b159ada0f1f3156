// Stops what the add-on keeps running inside the engine (CPU profiler runs,
// heap sampling) when the host tears its environment down, while the engine
// and its heap still exist. Left running, the engine's profilers are torn
// down after the heap they sample, which crashes some host versions at exit.
#ifndef SPANPROF_TEARDOWN_H_
#define SPANPROF_TEARDOWN_H_

#include <v8.h>

namespace spanprof {

// Registers the environment cleanup hook; called by the module initialiser.
// Only the first call registers it.
void RegisterTeardown(v8::Isolate* isolate);

namespace profiling {
// Stops every running run, deletes its profile and disposes of every
// profiler's engine CPU profiler. The profilers are left idle and without an
// engine profiler.
void TearDownProfilers(v8::Isolate* isolate);
}  // namespace profiling

namespace heap {
// Stops the engine's sampling heap profiler if it was started.
void TearDownHeapSampling(v8::Isolate* isolate);
}  // namespace heap

}  // namespace spanprof

#endif  // SPANPROF_TEARDOWN_H_
