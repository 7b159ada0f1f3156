// Profiling runs of a profiler: each is one engine CPU profile recorded
// under one of the profiler's two alternating run titles.
#ifndef SPANPROF_PROFILING_RUNS_H_
#define SPANPROF_PROFILING_RUNS_H_

#include <nan.h>
#include <v8-profiler.h>
#include <v8.h>

#include <cstdint>

#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/profiling/profilers/registry.h"

namespace spanprof {

struct Switchboard;

// Begins a run of an idle profiler under the title of its current run index
// and records the run's time anchors: the monotonic start and the wall clock
// just before the engine's start call, and the point from which samples
// count just after it. False, with the profiler left idle, when its storage
// or engine profiler cannot be had.
bool BeginRun(Profiler* profiler, v8::Isolate* isolate);

// What the switch from one run to the next cost, in ns of uv_hrtime.
struct RunSwitch {
  int64_t startDuration;  // starting the next run
  int64_t stopDuration;   // stopping the finished one
  int64_t stoppedHrtime;  // when the stop returned
};

// Turns a stopped run into the call's result while the profiler still holds
// the run's anchors and activations. `runSwitch` is null for a stop. An
// empty handle makes the call return null.
using RunExport = v8::Local<v8::Value> (*)(Profiler* profiler, const v8::CpuProfile* profile,
                                           const RunSwitch* runSwitch, void* data);

// Stops the profiler's run, exports it, resets the storage and deletes the
// engine profile. Empty when the engine gave no profile.
v8::Local<v8::Value> StopRun(Profiler* profiler, v8::Isolate* isolate, Switchboard* board,
                             RunExport exporter, void* data);

// Begins the next run, stops the current one, exports it, resets the storage
// and deletes the engine profile. Empty when the engine gave no profile.
v8::Local<v8::Value> CollectRun(Profiler* profiler, v8::Isolate* isolate, Switchboard* board,
                                RunExport exporter, void* data);

using RunEnd = v8::Local<v8::Value> (*)(Profiler* profiler, v8::Isolate* isolate, Switchboard* board,
                                       RunExport exporter, void* data);

// The body of the calls that end a run (`StopRun` or `CollectRun`): the
// call's result is null unless its first argument names a running profiler
// whose engine gives a profile, and then what `exporter` made of it.
void ReturnRunEnd(const Nan::FunctionCallbackInfo<v8::Value>& info, RunEnd end,
                  RunExport exporter, void* data);

// Current uv_hrtime in ns.
int64_t Hrtime();

}  // namespace spanprof

namespace spanprof::profiling {

// Thread teardown, while the isolate still exists: stops every running
// run, deletes its profile, disposes of every profiler's engine CPU
// profiler and frees every profiler and the registry's array. Left running,
// the engine's profilers are torn down after the heap they sample, which
// crashes some host versions at exit.
void TearDownProfilers(ProfilerRegistry* registry, v8::Isolate* isolate);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_RUNS_H_
