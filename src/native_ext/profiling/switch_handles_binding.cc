// `tracing.spanHandle`, `tracing.contextHandle` and `tracing.switchSpan`:
// span switches by handles (switch_handles.h). The switch is the only one
// on the hot path; where the engine offers fast calls it is called without
// a full native call (compat.h), and as a regular callback everywhere else.
#include <nan.h>
#include <uv.h>

#include <cstring>

#include "native_ext/compat.h"
#include "native_ext/profiling/context_handles.h"
#include "native_ext/profiling/contexts_binding.h"
#include "native_ext/profiling/registry.h"
#include "native_ext/profiling/span_recorders.h"
#include "native_ext/profiling/switch_handles.h"
#include "native_ext/profiling/tracing.h"

namespace spanprof::profiling {
namespace {

// What a value that is not a handle reads as: never a live serial.
constexpr uint64_t kRefusedHandle = UINT64_MAX;
constexpr double kNoHandleMade = -1;

int64_t Now() { return static_cast<int64_t>(uv_hrtime()); }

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

bool Switch(uint64_t exitHandle, uint64_t enterHandle, uint64_t spanHandle) {
  return SwitchByHandles(Registry(), SharedSwitchHandles(), exitHandle, enterHandle, spanHandle,
                         Now);
}

void SwitchSpan(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(Switch(HandleOf(info[0]), HandleOf(info[1]), HandleOf(info[2])));
}

// The engine calls this one straight from optimized code when all three
// arguments are numbers: it reads the add-on's own tables only, so it
// neither allocates on the script heap nor runs script.
bool SwitchSpanFast(compat::FastReceiver, double exitHandle, double enterHandle,
                    double spanHandle) {
  return Switch(HandleOfNumber(exitHandle), HandleOfNumber(enterHandle),
                HandleOfNumber(spanHandle));
}

// A context object whose handle can be given up: it has died.
bool StillWanted(uint32_t contextId) { return !contextHandles[contextId].IsEmpty(); }

}  // namespace

void SpanHandle(const v8::FunctionCallbackInfo<v8::Value>& info) {
  // Handles exist only while something records switches (a profiler runs
  // or the loop watcher watches); before, nothing is read.
  if (!AnySpanRecorderRunning(Registry())) {
    info.GetReturnValue().Set(kNoHandleMade);
    return;
  }
  EnterIds ids;
  const EnterIdsResult read = ReadEnterIds(info.GetIsolate(), info[0], info[1], &ids);
  if (read == EnterIdsResult::kThrew) return;
  if (read == EnterIdsResult::kNotRecordable || !AnySpanRecorderRunning(Registry())) {
    // Script run by a conversion may have stopped the last recorder.
    info.GetReturnValue().Set(read == EnterIdsResult::kNotRecordable ? 0 : kNoHandleMade);
    return;
  }
  char both[kTraceIdLength + kSpanIdLength];
  std::memcpy(both, ids.traceId, kTraceIdLength);
  std::memcpy(both + kTraceIdLength, ids.spanId, kSpanIdLength);
  const uint64_t handle = SharedSwitchHandles().MakeSpan(both);
  info.GetReturnValue().Set(handle == 0 ? kNoHandleMade : static_cast<double>(handle));
}

void ContextHandle(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(kNoHandleMade);
  if (!info[0]->IsObject() || !AnySpanRecorderRunning(Registry())) return;
  v8::Local<v8::Object> object = info[0].As<v8::Object>();
  const uint32_t hash = IdentityHashOf(object);
  uint32_t id = FindContextId(object, hash);
  if (id == kNoContextId) id = AddContextId(info.GetIsolate(), object, hash);
  if (id == kNoContextId) return;
  const uint64_t handle = SharedSwitchHandles().MakeContext(id, StillWanted);
  if (handle == 0) {
    if (SharedContextIds().RetainCount(id) == 0) DropUnretainedContextId(id);
    return;
  }
  info.GetReturnValue().Set(static_cast<double>(handle));
}

v8::Local<v8::FunctionTemplate> SwitchSpanTemplate(v8::Isolate* isolate) {
  return compat::FastFunctionTemplate<SwitchSpanFast>(isolate, SwitchSpan);
}

void FreeSwitchHandlesIfIdle() {
  if (!AnySpanRecorderRunning(Registry())) SharedSwitchHandles().Free();
}

}  // namespace spanprof::profiling
