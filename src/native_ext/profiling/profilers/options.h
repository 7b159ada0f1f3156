// The options object of a CPU profiler, read from script.
#ifndef SPANPROF_PROFILING_OPTIONS_H_
#define SPANPROF_PROFILING_OPTIONS_H_

#include <nan.h>

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/profiling/profilers/registry.h"

namespace spanprof {

constexpr int64_t kDefaultSampleCutoffDelayNanos = 500000000;  // 500 ms

struct ProfilerOptions {
  int32_t samplingIntervalMicroseconds = 0;
  bool onlyFilteredStacktraces = false;
  bool lineNumbers = false;
  int64_t maxSampleCutoffDelayNanos = kDefaultSampleCutoffDelayNanos;
  char name[kProfilerNameBytes] = {};
  size_t nameLength = 0;
};

// Parses argument 0 of the call. On failure the script error has already
// been thrown (or an exception raised by the caller's own values is
// pending) and false is returned; the caller returns at once.
bool ParseProfilerOptions(const Nan::FunctionCallbackInfo<v8::Value>& info,
                          ProfilerOptions* options);

// Replaces the options of an existing profiler, running or not, and passes
// the new sampling interval to its engine profiler if it has one.
void ApplyProfilerOptions(Profiler* profiler, const ProfilerOptions& options);

// Creates an idle profiler, already in the registry; nullptr when memory is
// short. Its storage and engine CPU profiler come with its first run.
Profiler* CreateProfiler(ProfilerRegistry* registry, const ProfilerOptions& options);

// The profiler named in `options` (`*found` set), or one made with them
// when there is none (`*found` cleared); null when that fails.
Profiler* FindOrCreateProfiler(ProfilerRegistry* registry, const ProfilerOptions& options,
                               bool* found);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_OPTIONS_H_
