// `profiling.addTraceIdFilter` and `profiling.removeTraceIdFilter`. They
// take their trace id differently: adding needs a string primitive and
// ignores anything else, removing converts whatever it is given.
#include <nan.h>

#include "native_ext/profiling/profiling.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/profiling/profilers/trace_id_filters.h"
#include "native_ext/state/thread_state.h"

namespace spanprof {
namespace {

// The profiler named by argument 0 (missing: 0). An id whose conversion
// throws leaves the exception to the caller and names no profiler, so no
// further script runs with it pending.
Profiler* FilterProfiler(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  const Nan::Maybe<int32_t> id = Nan::To<int32_t>(info[0]);
  if (id.IsNothing()) return nullptr;
  return FindProfilerById(StateOf(info)->registry, id.FromJust());
}

}  // namespace
}  // namespace spanprof

namespace spanprof::profiling {

NAN_METHOD(AddTraceIdFilter) {
  if (info.Length() < 2 || !info[1]->IsString()) return;
  Profiler* p = FilterProfiler(info);
  if (p == nullptr) return;
  v8::String::Utf8Value text(info.GetIsolate(), info[1]);
  InsertTraceIdFilter(p, *text, static_cast<size_t>(text.length()));
}

NAN_METHOD(RemoveTraceIdFilter) {
  Profiler* p = FilterProfiler(info);
  if (p == nullptr) return;
  v8::Local<v8::String> string;
  // A trace id that cannot be made a string (a symbol) changes nothing.
  if (!Nan::To<v8::String>(info[1]).ToLocal(&string)) return;
  v8::String::Utf8Value text(info.GetIsolate(), string);
  EraseTraceIdFilter(p, *text, static_cast<size_t>(text.length()));
}

}  // namespace spanprof::profiling
