// `profiling.enterContext` and `profiling.exitContext`. They run on every
// span switch of the application: one clock reading per call, ids copied
// into fixed buffers, nothing taken from the general heap while a context
// has at most two open activations.
#include <nan.h>
#include <uv.h>

#include "native_ext/profiling/contexts.h"
#include "native_ext/profiling/contexts_binding.h"
#include "native_ext/profiling/profiling.h"
#include "native_ext/profiling/registry.h"

namespace spanprof::profiling {

void EnterContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ProfilerRegistry& registry = Registry();
  if (registry.count == 0) return;
  uint32_t key;
  if (!ContextKey(info[0], &key)) return;

  EnterIds ids;
  if (ReadEnterIds(info.GetIsolate(), info[1], info[2], &ids) != EnterIdsResult::kRecordable) {
    return;
  }
  OpenSpanActivations(registry, key, ids.traceId, ids.spanId, static_cast<int64_t>(uv_hrtime()));
}

void ExitContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ProfilerRegistry& registry = Registry();
  if (registry.count == 0) return;
  uint32_t key;
  if (!ContextKey(info[0], &key)) return;
  CloseSpanActivations(registry, key, static_cast<int64_t>(uv_hrtime()));
}

}  // namespace spanprof::profiling
