// Turns the finished engine profile of a run into script data: the kept
// samples with wall-clock timestamps, stacks of frames and, when a span
// activation covered them, its span and trace ids as bytes. Which samples
// are kept and how they are tagged is decided by export_core.
#ifndef SPANPROF_PROFILING_EXPORT_H_
#define SPANPROF_PROFILING_EXPORT_H_

#include <v8-profiler.h>
#include <v8.h>

#include "native_ext/profiling/profiler.h"

namespace spanprof {

// Sets `stacktraces` and `startTimeNanos` on `result`. Neither deletes the
// profile nor resets the profiler's storage; the caller does both after.
void ExportStacktraces(Profiler* profiler, const v8::CpuProfile* profile,
                       v8::Local<v8::Object> result);

// [resource name or "unknown", function name or "anonymous", line, column].
v8::Local<v8::Array> MakeFrame(const v8::CpuProfileNode* node);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_EXPORT_H_
