// Script functions that switch spans: `profiling.enterContext` and
// `exitContext`, and the `tracing` object. Plain engine callbacks, and fast
// calls from optimized code for the switches: they run on every span
// switch, so there is no wrapper call between the engine and the work.
#ifndef SPANPROF_SPANS_TRACING_H_
#define SPANPROF_SPANS_TRACING_H_

#include <v8.h>

namespace spanprof::spans {

void EnterContext(const v8::FunctionCallbackInfo<v8::Value>& info);
void ExitContext(const v8::FunctionCallbackInfo<v8::Value>& info);
// Their templates, with fast calls where the engine has them.
v8::Local<v8::FunctionTemplate> EnterContextTemplate(v8::Isolate* isolate,
                                                     v8::Local<v8::Value> data);
v8::Local<v8::FunctionTemplate> ExitContextTemplate(v8::Isolate* isolate,
                                                    v8::Local<v8::Value> data);

void SwitchContext(const v8::FunctionCallbackInfo<v8::Value>& info);
// switchContext, with a fast call where the engine has them.
v8::Local<v8::FunctionTemplate> SwitchContextTemplate(v8::Isolate* isolate,
                                                      v8::Local<v8::Value> data);
void RunningCpuProfilers(const v8::FunctionCallbackInfo<v8::Value>& info);
// Running CPU profilers plus the loop watcher while it watches: 0 when no
// switch needs reporting.
void SpanRecorderCount(const v8::FunctionCallbackInfo<v8::Value>& info);

// Switches by handles (switch_handles.h): spanHandle(traceId, spanId) and
// contextHandle(object) make them, switchSpan(exit, enter, span) uses them.
void SpanHandle(const v8::FunctionCallbackInfo<v8::Value>& info);
void ContextHandle(const v8::FunctionCallbackInfo<v8::Value>& info);
// switchSpan, with a fast call where the engine has them.
v8::Local<v8::FunctionTemplate> SwitchSpanTemplate(v8::Isolate* isolate, v8::Local<v8::Value> data);

}  // namespace spanprof::spans

#endif  // SPANPROF_SPANS_TRACING_H_
