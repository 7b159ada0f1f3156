// The engine CPU profiler of a profiler, which exists only while the
// profiler has runs: made when a run begins on an idle profiler and
// disposed of when its last run stops, together with the profiler's
// storage. An idle profiler holds neither.
#ifndef SPANPROF_PROFILING_ENGINE_PROFILER_H_
#define SPANPROF_PROFILING_ENGINE_PROFILER_H_

#include <v8.h>

#include "native_ext/profiling/profilers/profiler.h"

namespace spanprof {

// Samples a run keeps at most; the engine discards every later sample of
// the run. It bounds what a run that is never collected (a stalled agent)
// holds, and what its export builds in script: 100 s of samples at 1 ms,
// about 17 minutes at 10 ms.
constexpr unsigned kMaxSamplesPerRun = 100000;

// Gives an idle profiler its storage and engine profiler for a run; true at
// once when it has them. False, with nothing kept, when memory is short.
bool PrepareRun(Profiler* profiler, v8::Isolate* isolate);

// Frees the storage of a profiler that has just stopped and disposes of its
// engine profiler. Every profile of its runs must already be deleted.
// Nothing happens when the profiler is running again, or while an export
// of it is still reading (script it ran may have stopped the profiler).
void EndRuns(Profiler* profiler);

// The interval the engine samples the profiler's runs at, in microseconds:
// the profiler's own, or the engine's default of 1000 for one of zero or
// below (on those the engine's sampler spins on a core of its own).
int EngineSamplingIntervalMicroseconds(const Profiler& profiler);

// Passes that interval to the profiler's engine profiler, if it has one; a
// new engine profiler gets it when it is made.
void SetEngineSamplingInterval(Profiler* profiler);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_ENGINE_PROFILER_H_
