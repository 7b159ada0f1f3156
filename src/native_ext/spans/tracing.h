// Script functions of the `tracing` object. Plain engine callbacks, as
// `profiling.enterContext`/`exitContext` are, and fast calls from optimized
// code for the switches: they run on every span switch.
#ifndef SPANPROF_PROFILING_TRACING_H_
#define SPANPROF_PROFILING_TRACING_H_

#include <v8.h>

namespace spanprof::profiling {

void SwitchContext(const v8::FunctionCallbackInfo<v8::Value>& info);
// switchContext, with a fast call where the engine has them.
v8::Local<v8::FunctionTemplate> SwitchContextTemplate(v8::Isolate* isolate,
                                                      v8::Local<v8::Value> data);
void RunningCpuProfilers(const v8::FunctionCallbackInfo<v8::Value>& info);
// Running CPU profilers plus the loop watcher while it watches: 0 when no
// switch needs reporting.
void SpanRecorders(const v8::FunctionCallbackInfo<v8::Value>& info);

// Switches by handles (switch_handles.h): spanHandle(traceId, spanId) and
// contextHandle(object) make them, switchSpan(exit, enter, span) uses them.
void SpanHandle(const v8::FunctionCallbackInfo<v8::Value>& info);
void ContextHandle(const v8::FunctionCallbackInfo<v8::Value>& info);
// switchSpan, with a fast call where the engine has them.
v8::Local<v8::FunctionTemplate> SwitchSpanTemplate(v8::Isolate* isolate, v8::Local<v8::Value> data);
// Once no profiler runs, every handle goes.
void FreeSwitchHandlesIfIdle();

}  // namespace spanprof::profiling

#endif  // SPANPROF_PROFILING_TRACING_H_
