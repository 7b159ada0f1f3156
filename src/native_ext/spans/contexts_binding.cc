// `profiling.enterContext` and `profiling.exitContext`. They run on every
// span switch of the application: one switch clock reading per call (the
// thread's calibrated cycle counter, switch_time.h), ids copied
// into fixed buffers, nothing taken from the general heap while a context
// has at most two open activations.
#include <nan.h>

#include "native_ext/spans/contexts.h"
#include "native_ext/spans/contexts_binding.h"
#include "native_ext/profiling/profiling.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/spans/span_recorders.h"
#include "native_ext/util/switch_time.h"

namespace spanprof::spans {

// An enter whose ids cannot be recorded (wrong length, all zeros) still
// pushes a marker, since the caller will exit it like any other; only an
// enter whose conversion throws does nothing.
void EnterContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ThreadState* state = StateOf(info);
  const SpanRecorders& recorders = state->switchboard.recorders;
  if (!SwitchesMayBeRecorded(recorders)) return;
  if (!info[0]->IsObject()) return;

  EnterIds ids;
  const EnterIdsResult read = ReadEnterIds(info.GetIsolate(), info[1], info[2], &ids);
  if (read == EnterIdsResult::kThrew) return;
  const bool recordable = read == EnterIdsResult::kRecordable;
  EnterObject(info.GetIsolate(), recorders, state->switchboard.contexts, info[0].As<v8::Object>(),
              recordable ? ids.traceId : nullptr, recordable ? ids.spanId : nullptr,
              SwitchTime(&state->switchClock));
}

void ExitContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ThreadState* state = StateOf(info);
  const SpanRecorders& recorders = state->switchboard.recorders;
  if (!SwitchesMayBeRecorded(recorders)) return;
  if (!info[0]->IsObject()) return;
  ExitObject(recorders, state->switchboard.contexts, info[0].As<v8::Object>(), SwitchTime(&state->switchClock));
}

namespace {

// The same two, called by the engine straight from optimized code where it
// can (compat.h). Nothing here allocates on the script heap, runs script or
// can throw: the ids arrive as characters, the object's identity hash is
// read or set without allocating, and a new context id's handle is made in
// the engine's handle table, not on its heap; everything else is the
// add-on's own memory. A fast call gets no call information, so the
// thread's state is found through the thread.
void EnterContextFast(compat::FastReceiver, v8::Local<v8::Value> context,
                      const compat::FastString& traceId, const compat::FastString& spanId,
                      compat::FastCallOptions& options) {
  if (!AreFastStringArguments(traceId, spanId)) {
    compat::UseRegularCallback(options);
    return;
  }
  ThreadState* state = CurrentThreadState();
  if (state == nullptr) return;
  const SpanRecorders& recorders = state->switchboard.recorders;
  if (!SwitchesMayBeRecorded(recorders)) return;
  if (!context->IsObject()) return;

  EnterIds ids;
  const bool recordable = ReadFastEnterIds(traceId, spanId, &ids) == EnterIdsResult::kRecordable;
  EnterObject(state->isolate, recorders, state->switchboard.contexts, context.As<v8::Object>(),
              recordable ? ids.traceId : nullptr, recordable ? ids.spanId : nullptr,
              SwitchTime(&state->switchClock));
}

void ExitContextFast(compat::FastReceiver, v8::Local<v8::Value> context) {
  ThreadState* state = CurrentThreadState();
  if (state == nullptr) return;
  const SpanRecorders& recorders = state->switchboard.recorders;
  if (!SwitchesMayBeRecorded(recorders)) return;
  if (!context->IsObject()) return;
  ExitObject(recorders, state->switchboard.contexts, context.As<v8::Object>(), SwitchTime(&state->switchClock));
}

}  // namespace

v8::Local<v8::FunctionTemplate> EnterContextTemplate(v8::Isolate* isolate,
                                                     v8::Local<v8::Value> data) {
  return compat::FastStringFunctionTemplate<EnterContextFast>(isolate, EnterContext, data);
}

v8::Local<v8::FunctionTemplate> ExitContextTemplate(v8::Isolate* isolate,
                                                    v8::Local<v8::Value> data) {
  return compat::FastFunctionTemplate<ExitContextFast>(isolate, ExitContext, data);
}

}  // namespace spanprof::spans
