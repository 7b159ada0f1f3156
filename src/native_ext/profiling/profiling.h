// Script functions of the CPU profilers and their trace-id filters; the
// span switches that feed them are the spans wing's (spans/tracing.h).
#ifndef SPANPROF_PROFILING_PROFILING_H_
#define SPANPROF_PROFILING_PROFILING_H_

#include <nan.h>

namespace spanprof::profiling {

// Registry and options.
NAN_METHOD(GetOrCreateCpuProfiler);
// Runs.
NAN_METHOD(StartCpuProfiler);
NAN_METHOD(Start);
NAN_METHOD(Stop);
NAN_METHOD(Collect);
// Trace-id filters.
NAN_METHOD(AddTraceIdFilter);
NAN_METHOD(RemoveTraceIdFilter);

}  // namespace spanprof::profiling

#endif  // SPANPROF_PROFILING_PROFILING_H_
