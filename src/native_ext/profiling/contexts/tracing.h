// Script functions of the `tracing` object. Plain engine callbacks, as
// `profiling.enterContext`/`exitContext` are: they run on every span switch.
#ifndef SPANPROF_PROFILING_TRACING_H_
#define SPANPROF_PROFILING_TRACING_H_

#include <v8.h>

namespace spanprof::profiling {

void SwitchContext(const v8::FunctionCallbackInfo<v8::Value>& info);
void RunningCpuProfilers(const v8::FunctionCallbackInfo<v8::Value>& info);
// Running CPU profilers plus the loop watcher while it watches: 0 when no
// switch needs reporting.
void SpanRecorders(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace spanprof::profiling

#endif  // SPANPROF_PROFILING_TRACING_H_
