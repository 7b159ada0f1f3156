#include "native_ext/profiling/export.h"

#include <node_buffer.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "native_ext/profiling/export_frames.h"
#include "native_ext/util/decimal.h"
#include "native_ext/util/hex.h"
#include "native_ext/util/script_values.h"

namespace spanprof {
namespace {

v8::Local<v8::String> DecimalText(v8::Isolate* isolate, int64_t value) {
  char buffer[kDecimalBufferSize];
  const size_t length = FormatDecimal(value, buffer);
  // Digits and a sign are ASCII: no UTF-8 decoding needed.
  return v8::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(buffer),
                                    v8::NewStringType::kNormal, static_cast<int>(length))
      .ToLocalChecked();
}

// A host buffer with the bytes of `hex`, two characters per byte, over an
// array buffer of its own: the bytes are decoded straight into it.
bool IdBuffer(v8::Isolate* isolate, const char* hex, size_t bytes, v8::Local<v8::Object>* out) {
  v8::Local<v8::ArrayBuffer> store = v8::ArrayBuffer::New(isolate, bytes);
  HexToBytes(hex, bytes, static_cast<uint8_t*>(store->Data()));
  return node::Buffer::New(isolate, store, 0, bytes).ToLocal(out);
}

}  // namespace

size_t SelectProfileSamples(Profiler* profiler, const v8::CpuProfile* profile,
                            std::unique_ptr<AcceptedSample[]>* kept) {
  const int count = profile->GetSamplesCount();
  if (count <= 0) return 0;
  const size_t n = static_cast<size_t>(count);
  std::unique_ptr<int64_t[]> times(new (std::nothrow) int64_t[n]);
  kept->reset(new (std::nothrow) AcceptedSample[n]);
  if (times == nullptr || *kept == nullptr) {
    kept->reset();
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    times[i] = profile->GetSampleTimestamp(static_cast<int>(i)) * 1000;
  }
  return SelectSamples(profiler, profile->GetStartTime() * 1000, times.get(), n, kept->get());
}

void ExportStacktraces(Profiler* profiler, const v8::CpuProfile* profile,
                       v8::Local<v8::Object> result) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::unique_ptr<AcceptedSample[]> kept;
  const size_t keptCount = SelectProfileSamples(profiler, profile, &kept);

  // The samples are made first and the array from all of them at once.
  std::vector<v8::Local<v8::Value>> samples;
  samples.reserve(keptCount);
  FrameBuilder frames(isolate, profile);
  v8::Local<v8::String> timestampKey = InternalizedKey(isolate, "timestamp");
  v8::Local<v8::String> stacktraceKey = InternalizedKey(isolate, "stacktrace");
  v8::Local<v8::String> spanIdKey = InternalizedKey(isolate, "spanId");
  v8::Local<v8::String> traceIdKey = InternalizedKey(isolate, "traceId");
  for (size_t j = 0; j < keptCount; ++j) {
    // One escapable scope per sample: only the sample's own handle outlives
    // it, so the handles a sample needs do not pile up.
    v8::EscapableHandleScope scope(isolate);
    const AcceptedSample& s = kept[j];
    v8::Local<v8::Object> sample = v8::Object::New(isolate);
    DefineData(context, sample, timestampKey,
               DecimalText(isolate, SampleWallNanos(*profiler, s.nanos)));
    DefineData(context, sample, stacktraceKey,
               frames.Stack(profile->GetSample(static_cast<int>(s.index))));
    if (s.activation != nullptr) {
      v8::Local<v8::Object> bytes;
      if (IdBuffer(isolate, s.activation->spanIdHex, kSpanIdLength / 2, &bytes)) {
        DefineData(context, sample, spanIdKey, bytes);
      }
      if (IdBuffer(isolate, s.activation->traceIdHex, kTraceIdLength / 2, &bytes)) {
        DefineData(context, sample, traceIdKey, bytes);
      }
    }
    samples.push_back(scope.Escape(sample));
  }
  DefineData(context, result, InternalizedKey(isolate, "stacktraces"),
             v8::Array::New(isolate, samples.data(), samples.size()));
  DefineData(context, result, InternalizedKey(isolate, "startTimeNanos"),
             DecimalText(isolate, profiler->startWallNanos));
}

}  // namespace spanprof
