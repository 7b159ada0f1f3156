// `profiling.enterContext` and `profiling.exitContext`. They run on every
// span switch of the application: one switch clock reading per call (the
// thread's calibrated cycle counter, switch_time.h), ids copied
// into fixed buffers, nothing taken from the general heap while a context
// has at most two open activations.
#include <nan.h>

#include "native_ext/profiling/contexts/contexts.h"
#include "native_ext/profiling/contexts/contexts_binding.h"
#include "native_ext/profiling/profiling.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/profiling/contexts/span_recorders.h"
#include "native_ext/util/switch_time.h"

namespace spanprof::profiling {

// An enter whose ids cannot be recorded (wrong length, all zeros) still
// pushes a marker, since the caller will exit it like any other; only an
// enter whose conversion throws does nothing.
void EnterContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ThreadState* state = StateOf(info);
  ProfilerRegistry& registry = state->registry;
  if (!SwitchesMayBeRecorded(registry)) return;
  if (!info[0]->IsObject()) return;

  EnterIds ids;
  const EnterIdsResult read = ReadEnterIds(info.GetIsolate(), info[1], info[2], &ids);
  if (read == EnterIdsResult::kThrew) return;
  const bool recordable = read == EnterIdsResult::kRecordable;
  EnterObject(info.GetIsolate(), registry, state->contexts, info[0].As<v8::Object>(),
              recordable ? ids.traceId : nullptr, recordable ? ids.spanId : nullptr,
              SwitchTime(&state->switchClock));
}

void ExitContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ThreadState* state = StateOf(info);
  ProfilerRegistry& registry = state->registry;
  if (!SwitchesMayBeRecorded(registry)) return;
  if (!info[0]->IsObject()) return;
  ExitObject(registry, state->contexts, info[0].As<v8::Object>(), SwitchTime(&state->switchClock));
}

}  // namespace spanprof::profiling
