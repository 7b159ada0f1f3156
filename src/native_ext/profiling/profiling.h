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
// These two run on every span switch, so they are plain engine callbacks:
// no wrapper call between the engine and the work.
void EnterContext(const v8::FunctionCallbackInfo<v8::Value>& info);
void ExitContext(const v8::FunctionCallbackInfo<v8::Value>& info);
// Their templates, with fast calls where the engine has them.
v8::Local<v8::FunctionTemplate> EnterContextTemplate(v8::Isolate* isolate,
                                                     v8::Local<v8::Value> data);
v8::Local<v8::FunctionTemplate> ExitContextTemplate(v8::Isolate* isolate,
                                                    v8::Local<v8::Value> data);

}  // namespace spanprof::profiling

#endif  // SPANPROF_PROFILING_PROFILING_H_
