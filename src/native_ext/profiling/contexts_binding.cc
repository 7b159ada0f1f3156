// `profiling.enterContext` and `profiling.exitContext`. They run on every
// span switch of the application: one clock reading per call, ids copied
// into fixed buffers, nothing taken from the general heap while a context
// has at most two open activations.
#include <nan.h>
#include <uv.h>

#include <cstddef>

#include "native_ext/compat.h"
#include "native_ext/profiling/contexts.h"
#include "native_ext/profiling/profiling.h"
#include "native_ext/profiling/registry.h"

namespace spanprof {
namespace {

// A UTF-16 unit never takes more than three bytes in UTF-8 (a surrogate
// pair takes four for two units). With that much room the engine encodes in
// one fast pass and the whole text always fits.
constexpr size_t kMaxUtf8BytesPerUnit = 3;

bool IsAscii(const char* bytes, size_t length) {
  unsigned char any = 0;
  for (size_t i = 0; i < length; ++i) any |= static_cast<unsigned char>(bytes[i]);
  return any < 0x80;
}

enum class IdText { kExactLength, kOtherLength, kThrew };

// Copies the UTF-8 form of `value` into `buffer` (room for three bytes per
// unit of a `length`-unit string) when it is exactly `length` bytes long. The bytes are those
// `v8::String::Utf8Value` gives: other values go through ToString first,
// whose exception, if it throws, is left pending for the caller.
IdText ReadIdText(v8::Isolate* isolate, v8::Local<v8::Value> value, size_t length, char* buffer) {
  v8::Local<v8::String> text;
  if (value->IsString()) {
    text = value.As<v8::String>();
  } else if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&text)) {
    return IdText::kThrew;
  }
  // Every UTF-16 unit takes at least one byte, so a longer string cannot
  // be `length` bytes; this also keeps huge strings from being read at all.
  const size_t units = static_cast<size_t>(text->Length());
  if (units > length) return IdText::kOtherLength;
  if (units == length && text->IsOneByte()) {
    // The usual id: a plain copy. Its UTF-8 form is the same bytes when all
    // are ASCII, and longer than `length` otherwise.
    compat::WriteOneByte(isolate, text, reinterpret_cast<uint8_t*>(buffer),
                         static_cast<uint32_t>(length));
    return IsAscii(buffer, length) ? IdText::kExactLength : IdText::kOtherLength;
  }
  const size_t written = compat::WriteUtf8(isolate, text, buffer, units * kMaxUtf8BytesPerUnit);
  return written == length ? IdText::kExactLength : IdText::kOtherLength;
}

// Context objects are known by identity hash only. What is not an object
// has no identity and is ignored.
bool ContextKey(v8::Local<v8::Value> value, uint32_t* key) {
  if (!value->IsObject()) return false;
  *key = static_cast<uint32_t>(value.As<v8::Object>()->GetIdentityHash());
  return true;
}

}  // namespace
}  // namespace spanprof

namespace spanprof::profiling {

void EnterContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ProfilerRegistry& registry = Registry();
  if (registry.count == 0) return;
  uint32_t key;
  if (!ContextKey(info[0], &key)) return;

  v8::Isolate* isolate = info.GetIsolate();
  char traceId[kTraceIdLength * kMaxUtf8BytesPerUnit];
  char spanId[kSpanIdLength * kMaxUtf8BytesPerUnit];
  const IdText trace = ReadIdText(isolate, info[1], kTraceIdLength, traceId);
  if (trace == IdText::kThrew) return;
  const IdText span = ReadIdText(isolate, info[2], kSpanIdLength, spanId);
  if (trace != IdText::kExactLength || span != IdText::kExactLength) return;
  if (!IsRecordableTraceId(traceId, kTraceIdLength) || !IsRecordableSpanId(spanId, kSpanIdLength)) {
    return;
  }
  OpenSpanActivations(registry, key, traceId, spanId, static_cast<int64_t>(uv_hrtime()));
}

void ExitContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ProfilerRegistry& registry = Registry();
  if (registry.count == 0) return;
  uint32_t key;
  if (!ContextKey(info[0], &key)) return;
  CloseSpanActivations(registry, key, static_cast<int64_t>(uv_hrtime()));
}

}  // namespace spanprof::profiling
