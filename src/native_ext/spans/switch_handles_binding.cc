// `tracing.spanHandle`, `tracing.contextHandle` and `tracing.switchSpan`:
// span switches by handles (switch_handles.h). The switch is the only one
// on the hot path; where the engine offers fast calls it is called without
// a full native call (compat.h), and as a regular callback everywhere else.
#include <nan.h>

#include <cstring>

#include "native_ext/compat.h"
#include "native_ext/spans/context_handles.h"
#include "native_ext/spans/contexts_binding.h"
#include "native_ext/spans/span_recorders.h"
#include "native_ext/spans/switch_handles.h"
#include "native_ext/spans/tracing.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/state/thread_state.h"

namespace spanprof::spans {
namespace {

// What a value that is not a handle reads as: never a live serial.
constexpr uint64_t kRefusedHandle = UINT64_MAX;
constexpr double kNoHandleMade = -1;

int64_t Now() { return CurrentSwitchTime(); }

uint64_t HandleOfNumber(double value) {
  // NaN fails the first test; fractions, negatives and numbers too large to
  // be a serial are refused.
  if (!(value >= 0 && value < static_cast<double>(kHandleLimit))) return kRefusedHandle;
  // Below 2^53, the signed conversions are exact and single instructions.
  const auto handle = static_cast<int64_t>(value);
  return static_cast<double>(handle) == value ? static_cast<uint64_t>(handle) : kRefusedHandle;
}

// undefined is "none", as 0 is.
uint64_t HandleOf(v8::Local<v8::Value> value) {
  if (value->IsUndefined()) return 0;
  if (!value->IsNumber()) return kRefusedHandle;
  return HandleOfNumber(value.As<v8::Number>()->Value());
}

bool Switch(ThreadState* state, uint64_t exitHandle, uint64_t enterHandle, uint64_t spanHandle) {
  return SwitchByHandles(state->switchboard.recorders, state->switchboard.handles, exitHandle, enterHandle,
                         spanHandle, Now);
}

void SwitchSpan(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(
      Switch(StateOf(info), HandleOf(info[0]), HandleOf(info[1]), HandleOf(info[2])));
}

// The engine calls this one straight from optimized code when all three
// arguments are numbers: it reads the add-on's own tables only, so it
// neither allocates on the script heap nor runs script.
// A fast call gets no call information, so the thread's state is found
// through the thread.
bool SwitchSpanFast(compat::FastReceiver, double exitHandle, double enterHandle,
                    double spanHandle) {
  ThreadState* state = CurrentThreadState();
  if (state == nullptr) return false;
  return Switch(state, HandleOfNumber(exitHandle), HandleOfNumber(enterHandle),
                HandleOfNumber(spanHandle));
}


}  // namespace

void SpanHandle(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ThreadState* state = StateOf(info);
  const SpanRecorders& recorders = state->switchboard.recorders;
  // Handles exist only while something records switches (a profiler runs
  // or the loop watcher watches); before, nothing is read.
  if (!AnySpanRecorderRunning(recorders)) {
    info.GetReturnValue().Set(kNoHandleMade);
    return;
  }
  EnterIds ids;
  const EnterIdsResult read = ReadEnterIds(info.GetIsolate(), info[0], info[1], &ids);
  if (read == EnterIdsResult::kThrew) return;
  if (read == EnterIdsResult::kNotRecordable || !AnySpanRecorderRunning(recorders)) {
    // Script run by a conversion may have stopped the last recorder.
    info.GetReturnValue().Set(read == EnterIdsResult::kNotRecordable ? 0 : kNoHandleMade);
    return;
  }
  char both[kTraceIdLength + kSpanIdLength];
  std::memcpy(both, ids.traceId, kTraceIdLength);
  std::memcpy(both + kTraceIdLength, ids.spanId, kSpanIdLength);
  const uint64_t handle = state->switchboard.handles.MakeSpan(both);
  info.GetReturnValue().Set(handle == 0 ? kNoHandleMade : static_cast<double>(handle));
}

void ContextHandle(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ThreadState* state = StateOf(info);
  ContextTable& table = state->switchboard.contexts;
  info.GetReturnValue().Set(kNoHandleMade);
  if (!info[0]->IsObject() || !AnySpanRecorderRunning(state->switchboard.recorders)) return;
  v8::Local<v8::Object> object = info[0].As<v8::Object>();
  const uint32_t hash = IdentityHashOf(object);
  uint32_t id = FindContextId(table, object, hash);
  if (id == kNoContextId) id = AddContextId(table, info.GetIsolate(), object, hash);
  if (id == kNoContextId) return;
  const uint64_t handle = state->switchboard.handles.MakeContext(
      // A context object whose handle can be given up: it has died.
      id, [&table](uint32_t contextId) { return !table.handles[contextId].IsEmpty(); });
  if (handle == 0) {
    if (table.ids.RetainCount(id) == 0) DropUnretainedContextId(table, id);
    return;
  }
  info.GetReturnValue().Set(static_cast<double>(handle));
}

v8::Local<v8::FunctionTemplate> SwitchSpanTemplate(v8::Isolate* isolate,
                                                   v8::Local<v8::Value> data) {
  return compat::FastFunctionTemplate<SwitchSpanFast>(isolate, SwitchSpan, data);
}

}  // namespace spanprof::spans
