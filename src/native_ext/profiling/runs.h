// Profiling runs of a profiler: each is one engine CPU profile recorded
// under one of the profiler's two alternating run titles.
#ifndef SPANPROF_PROFILING_RUNS_H_
#define SPANPROF_PROFILING_RUNS_H_

#include <v8.h>

#include "native_ext/profiling/profiler.h"

namespace spanprof {

// Begins a run of an idle profiler under the title of its current run index
// and records the run's time anchors: the monotonic start and the wall clock
// just before the engine's start call, and the point from which samples
// count just after it. False, with the profiler left idle, when its storage
// or engine profiler cannot be had.
bool BeginRun(Profiler* profiler, v8::Isolate* isolate);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_RUNS_H_
