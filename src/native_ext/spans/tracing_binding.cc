// The `tracing` object: calls a context manager makes on every span switch
// and to decide whether switches need reporting at all.
#include <nan.h>

#include "native_ext/spans/contexts.h"
#include "native_ext/spans/contexts_binding.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/spans/tracing.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/spans/span_recorders.h"
#include "native_ext/util/switch_time.h"

namespace spanprof::spans {

namespace {

// The switch once its ids are read: `read` is kThrew when there is nothing
// to enter (argument 1 is not an object, or a conversion threw).
void SwitchObjects(ThreadState* state, v8::Local<v8::Value> exitArg, v8::Local<v8::Value> enterArg,
                   EnterIdsResult read, const EnterIds& ids) {
  const SpanRecorders& recorders = state->switchboard.recorders;
  const bool exits = exitArg->IsObject();
  if (!exits && read == EnterIdsResult::kThrew) return;

  const int64_t now = SwitchTime(&state->switchClock);
  const bool recordable = read == EnterIdsResult::kRecordable;
  const char* traceId = recordable ? ids.traceId : nullptr;
  const char* spanId = recordable ? ids.spanId : nullptr;
  if (exits && read != EnterIdsResult::kThrew && exitArg == enterArg) {
    // From one span to the next on the same object, as a context manager
    // switches: the object is looked up once, and so is each stack.
    const uint32_t id = ExistingContextId(state->switchboard.contexts, exitArg.As<v8::Object>());
    if (id != kNoContextId) {
      SwitchSpanActivations(recorders, id, traceId, spanId, now);
      return;
    }
  } else if (exits) {
    ExitObject(recorders, state->switchboard.contexts, exitArg.As<v8::Object>(), now);
  }
  if (read == EnterIdsResult::kThrew) return;
  EnterObject(state->isolate, recorders, state->switchboard.contexts, enterArg.As<v8::Object>(), traceId,
              spanId, now);
}

// switchContext called by the engine straight from optimized code where it
// can (compat.h): as enterContext's fast call, it neither allocates on the
// script heap nor runs script, and finds the thread's state through the
// thread.
void SwitchContextFast(compat::FastReceiver, v8::Local<v8::Value> exitContext,
                       v8::Local<v8::Value> enterContext, const compat::FastString& traceId,
                       const compat::FastString& spanId, compat::FastCallOptions& options) {
  if (!AreFastStringArguments(traceId, spanId)) {
    compat::UseRegularCallback(options);
    return;
  }
  ThreadState* state = CurrentThreadState();
  if (state == nullptr || !SwitchesMayBeRecorded(state->switchboard.recorders)) return;
  EnterIds ids;
  const EnterIdsResult read = enterContext->IsObject() ? ReadFastEnterIds(traceId, spanId, &ids)
                                                       : EnterIdsResult::kThrew;
  SwitchObjects(state, exitContext, enterContext, read, ids);
}

}  // namespace

// Exit of argument 0, then enter of argument 1 with the ids of arguments 2
// and 3, at one clock reading. The ids are converted first, since that may
// run script; when a conversion throws, the exit half still happens (the
// caller is leaving that context either way) and the exception is left for
// the caller, the enter half recording nothing. Ids that convert but cannot
// be recorded enter markers, as enterContext does.
void SwitchContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ThreadState* state = StateOf(info);
  if (!SwitchesMayBeRecorded(state->switchboard.recorders)) return;
  const bool enters = info[1]->IsObject();

  EnterIds ids;
  EnterIdsResult read = EnterIdsResult::kThrew;
  if (enters) read = ReadEnterIds(info.GetIsolate(), info[2], info[3], &ids);
  SwitchObjects(state, info[0], info[1], read, ids);
}

v8::Local<v8::FunctionTemplate> SwitchContextTemplate(v8::Isolate* isolate,
                                                      v8::Local<v8::Value> data) {
  return compat::FastStringFunctionTemplate<SwitchContextFast>(isolate, SwitchContext, data);
}

void SpanRecorderCount(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(static_cast<int32_t>(CountSpanRecorders(StateOf(info)->switchboard.recorders)));
}

void RunningCpuProfilers(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(static_cast<int32_t>(CountRunningProfilers(StateOf(info)->registry)));
}

}  // namespace spanprof::spans
