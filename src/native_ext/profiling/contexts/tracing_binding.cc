// The `tracing` object: calls a context manager makes on every span switch
// and to decide whether switches need reporting at all.
#include <nan.h>

#include "native_ext/profiling/contexts/contexts.h"
#include "native_ext/profiling/contexts/contexts_binding.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/profiling/contexts/tracing.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/profiling/contexts/span_recorders.h"
#include "native_ext/util/switch_time.h"

namespace spanprof::profiling {

// Exit of argument 0, then enter of argument 1 with the ids of arguments 2
// and 3, at one clock reading. The ids are converted first, since that may
// run script; when a conversion throws, the exit half still happens (the
// caller is leaving that context either way) and the exception is left for
// the caller, the enter half recording nothing. Ids that convert but cannot
// be recorded enter markers, as enterContext does.
void SwitchContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ThreadState* state = StateOf(info);
  ProfilerRegistry& registry = state->registry;
  if (!SwitchesMayBeRecorded(registry)) return;
  const bool exits = info[0]->IsObject();
  const bool enters = info[1]->IsObject();

  EnterIds ids;
  EnterIdsResult read = EnterIdsResult::kThrew;
  if (enters) read = ReadEnterIds(info.GetIsolate(), info[2], info[3], &ids);
  if (!exits && read == EnterIdsResult::kThrew) return;

  const int64_t now = SwitchTime(&state->switchClock);
  const bool recordable = read == EnterIdsResult::kRecordable;
  const char* traceId = recordable ? ids.traceId : nullptr;
  const char* spanId = recordable ? ids.spanId : nullptr;
  if (exits && read != EnterIdsResult::kThrew && info[0] == info[1]) {
    // From one span to the next on the same object, as a context manager
    // switches: the object is looked up once, and so is each stack.
    const uint32_t id = ExistingContextId(state->contexts, info[0].As<v8::Object>());
    if (id != kNoContextId) {
      SwitchSpanActivations(registry, id, traceId, spanId, now);
      return;
    }
  } else if (exits) {
    ExitObject(registry, state->contexts, info[0].As<v8::Object>(), now);
  }
  if (read == EnterIdsResult::kThrew) return;
  EnterObject(info.GetIsolate(), registry, state->contexts, info[1].As<v8::Object>(), traceId,
              spanId, now);
}

void SpanRecorders(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(static_cast<int32_t>(CountSpanRecorders(StateOf(info)->registry)));
}

void RunningCpuProfilers(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(static_cast<int32_t>(CountRunningProfilers(StateOf(info)->registry)));
}

}  // namespace spanprof::profiling
