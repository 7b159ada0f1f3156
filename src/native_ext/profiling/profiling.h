// Script functions of the CPU profilers and their trace contexts.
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
// Trace contexts and filters.
NAN_METHOD(AddTraceIdFilter);
NAN_METHOD(RemoveTraceIdFilter);
NAN_METHOD(EnterContext);
NAN_METHOD(ExitContext);

}  // namespace spanprof::profiling

#endif  // SPANPROF_PROFILING_PROFILING_H_
