#include "native_ext/profiling/profiling.h"

namespace spanprof::profiling {

// Placeholders until the CPU profiler lands; each moves to its own file.
NAN_METHOD(StartCpuProfiler) {}
NAN_METHOD(Start) {}
NAN_METHOD(Stop) {}
NAN_METHOD(Collect) {}
NAN_METHOD(AddTraceIdFilter) {}
NAN_METHOD(RemoveTraceIdFilter) {}
NAN_METHOD(EnterContext) {}
NAN_METHOD(ExitContext) {}

}  // namespace spanprof::profiling
