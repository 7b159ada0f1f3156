#include "native_ext/profiling/export.h"

#include <nan.h>
#include <node_buffer.h>

#include <cstdint>
#include <memory>
#include <new>

#include "native_ext/profiling/export_core.h"
#include "native_ext/profiling/export_frames.h"
#include "native_ext/util/decimal.h"
#include "native_ext/util/hex.h"

namespace spanprof {
namespace {

// The outcome of a property set is not examined: the objects are new and
// plain, so a set fails only when the engine is out of memory anyway.
template <typename Key>
void Put(v8::Local<v8::Context> context, v8::Local<v8::Object> target, Key key,
         v8::Local<v8::Value> value) {
  target->Set(context, key, value).IsJust();
}

v8::Local<v8::String> Text(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kNormal).ToLocalChecked();
}

// Property names are made internalized: a set with any other string key
// has the engine look the key up in its string table on every call.
v8::Local<v8::String> Key(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kInternalized).ToLocalChecked();
}

v8::Local<v8::String> DecimalText(v8::Isolate* isolate, int64_t value) {
  char buffer[kDecimalBufferSize];
  const size_t length = FormatDecimal(value, buffer);
  // Digits and a sign are ASCII: no UTF-8 decoding needed.
  return v8::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(buffer),
                                    v8::NewStringType::kNormal, static_cast<int>(length))
      .ToLocalChecked();
}

// A host buffer with the bytes of `hex`, two characters per byte.
bool IdBuffer(v8::Isolate* isolate, const char* hex, size_t bytes, v8::Local<v8::Object>* out) {
  uint8_t decoded[kTraceIdLength / 2];
  HexToBytes(hex, bytes, decoded);
  return node::Buffer::Copy(isolate, reinterpret_cast<const char*>(decoded), bytes).ToLocal(out);
}

}  // namespace

v8::Local<v8::Array> MakeFrame(const v8::CpuProfileNode* node) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  const char* resource = node->GetScriptResourceNameStr();
  const char* function = node->GetFunctionNameStr();
  v8::Local<v8::Value> elements[4] = {
      Text(isolate, resource[0] == '\0' ? "unknown" : resource),
      Text(isolate, function[0] == '\0' ? "anonymous" : function),
      v8::Number::New(isolate, node->GetLineNumber()),
      v8::Number::New(isolate, node->GetColumnNumber()),
  };
  return v8::Array::New(isolate, elements, 4);
}

void ExportStacktraces(Profiler* profiler, const v8::CpuProfile* profile,
                       v8::Local<v8::Object> result) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> stacktraces = v8::Array::New(isolate, 0);
  Put(context, result, Key(isolate, "stacktraces"), stacktraces);
  Put(context, result, Key(isolate, "startTimeNanos"),
                    DecimalText(isolate, profiler->startWallNanos));

  const int count = profile->GetSamplesCount();
  if (count <= 0) return;
  const size_t n = static_cast<size_t>(count);
  std::unique_ptr<int64_t[]> times(new (std::nothrow) int64_t[n]);
  std::unique_ptr<AcceptedSample[]> kept(new (std::nothrow) AcceptedSample[n]);
  if (times == nullptr || kept == nullptr) return;
  for (size_t i = 0; i < n; ++i) {
    times[i] = profile->GetSampleTimestamp(static_cast<int>(i)) * 1000;
  }
  const size_t keptCount =
      SelectSamples(profiler, profile->GetStartTime() * 1000, times.get(), n, kept.get());

  FrameBuilder frames(isolate, profile);
  v8::Local<v8::String> timestampKey = Key(isolate, "timestamp");
  v8::Local<v8::String> stacktraceKey = Key(isolate, "stacktrace");
  v8::Local<v8::String> spanIdKey = Key(isolate, "spanId");
  v8::Local<v8::String> traceIdKey = Key(isolate, "traceId");
  for (size_t j = 0; j < keptCount; ++j) {
    // One scope per sample keeps the number of live handles flat; the sample
    // stays reachable through the array.
    v8::HandleScope scope(isolate);
    const AcceptedSample& s = kept[j];
    v8::Local<v8::Object> sample = v8::Object::New(isolate);
    Put(context, sample, timestampKey,
                      DecimalText(isolate, SampleWallNanos(*profiler, s.nanos)));
    Put(context, sample, stacktraceKey,
        frames.Stack(profile->GetSample(static_cast<int>(s.index))));
    if (s.activation != nullptr) {
      v8::Local<v8::Object> bytes;
      if (IdBuffer(isolate, s.activation->spanIdHex, kSpanIdLength / 2, &bytes)) {
        Put(context, sample, spanIdKey, bytes);
      }
      if (IdBuffer(isolate, s.activation->traceIdHex, kTraceIdLength / 2, &bytes)) {
        Put(context, sample, traceIdKey, bytes);
      }
    }
    Put(context, stacktraces, static_cast<uint32_t>(j), sample);
  }
}

}  // namespace spanprof
