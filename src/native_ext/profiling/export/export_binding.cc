/*
 * Turns a finished profile into script data in two stages: picking samples, then building objects
 * from them. SelectProfileSamples converts the engine's times, has SelectSamples choose and tag
 * samples, and attaches CPU times. ExportStacktraces lays the kept samples out as parallel columns
 * and hands these to BuildSamplesInScript; if that gives nothing, BuildSamplesNatively builds the
 * same objects from the same columns. Id bytes are packed for tagged samples only, so writer and
 * readers must step through them alike. The kept samples point into the profiler's storage, which
 * has to stay intact until the columns are filled.
 */
#include "native_ext/profiling/export/export.h"

#include <node_buffer.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "native_ext/profiling/cpu_time/cpu_time_threads.h"
#include "native_ext/profiling/export/export_frames.h"
#include "native_ext/profiling/export/export_samples.h"
#include "native_ext/spans/captures/sampler_signal.h"
#include "native_ext/util/decimal.h"
#include "native_ext/util/hex.h"
#include "native_ext/util/script_values.h"

namespace spanprof {
namespace {

// Ids are stored as hex, two characters per byte. The sum has to stay equal to the 24 bytes that
// the script builder steps by for each tagged sample.
constexpr size_t kIdBytesPerSample = (kSpanIdLength + kTraceIdLength) / 2;

// Wall-clock nanoseconds lie far above 2^53 (about 9.0e15), where a script number would lose the
// last digits; text keeps them all.
v8::Local<v8::String> DecimalText(v8::Isolate* isolate, int64_t value) {
  char buffer[kDecimalBufferSize];
  const size_t length = FormatDecimal(value, buffer);
  // Digits and a sign are ASCII: no UTF-8 decoding needed.
  return v8::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(buffer),
                                    v8::NewStringType::kNormal, static_cast<int>(length))
      .ToLocalChecked();
}

// A host buffer with a copy of `bytes`, over an array buffer of its own.
bool IdBuffer(v8::Isolate* isolate, const uint8_t* bytes, size_t length,
              v8::Local<v8::Object>* out) {
  v8::Local<v8::ArrayBuffer> store = v8::ArrayBuffer::New(isolate, length);
  std::memcpy(store->Data(), bytes, length);
  return node::Buffer::New(isolate, store, 0, length).ToLocal(out);
}

// The sample objects made one engine call per property: what exports do
// when the script builder is missing or failed.
v8::Local<v8::Array> BuildSamplesNatively(v8::Isolate* isolate, size_t count,
                                          const std::vector<v8::Local<v8::Value>>& timestamps,
                                          const std::vector<v8::Local<v8::Value>>& stacks,
                                          const uint8_t* tagged, const uint8_t* idBytes,
                                          const double* cpuTimes) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> timestampKey = InternalizedKey(isolate, "timestamp");
  v8::Local<v8::String> stacktraceKey = InternalizedKey(isolate, "stacktrace");
  v8::Local<v8::String> spanIdKey = InternalizedKey(isolate, "spanId");
  v8::Local<v8::String> traceIdKey = InternalizedKey(isolate, "traceId");
  v8::Local<v8::String> cpuTimeKey = InternalizedKey(isolate, "cpuTimeNanos");
  std::vector<v8::Local<v8::Value>> samples;
  samples.reserve(count);
  for (size_t j = 0, o = 0; j < count; ++j) {
    v8::Local<v8::Object> sample = v8::Object::New(isolate);
    DefineData(context, sample, timestampKey, timestamps[j]);
    DefineData(context, sample, stacktraceKey, stacks[j]);
    if (tagged[j] == 1) {
      v8::Local<v8::Object> bytes;
      // If a buffer cannot be made, just that id property is left off; the sample itself stays in
      // the export.
      if (IdBuffer(isolate, idBytes + o, kSpanIdLength / 2, &bytes)) {
        DefineData(context, sample, spanIdKey, bytes);
      }
      if (IdBuffer(isolate, idBytes + o + kSpanIdLength / 2, kTraceIdLength / 2, &bytes)) {
        DefineData(context, sample, traceIdKey, bytes);
      }
      // Untagged samples have no slot in `idBytes`, so the offset moves here and not once per
      // sample: with tags 1, 0, 1 the slots read start at 0 and 24.
      o += kIdBytesPerSample;
    }
    // Without a CPU column the property is absent, which script can tell apart from a measured 0.
    if (cpuTimes != nullptr) {
      DefineData(context, sample, cpuTimeKey, v8::Number::New(isolate, cpuTimes[j]));
    }
    samples.push_back(sample);
  }
  return v8::Array::New(isolate, samples.data(), samples.size());
}

// Each kept sample's CPU time, where this thread keeps it.
void AddCpuTimes(const Profiler& profiler, const int64_t* times, size_t count,
                 AcceptedSample* kept, size_t keptCount) {
  if (keptCount == 0) return;
  // One step for every sample of the profile, not just the kept ones: AssignCpuTimes adds the
  // steps of dropped samples to the next kept one.
  std::unique_ptr<int64_t[]> steps(new (std::nothrow) int64_t[count]);
  // On either failure the kept samples stay at kCpuTimeAbsent, and the export goes on without
  // their CPU times.
  if (steps == nullptr ||
      !cpu_time::SampleCpuSteps(sampler_signal::ThreadKey(), times, count, profiler.startHrtime,
                                steps.get())) {
    return;
  }
  AssignCpuTimes(steps.get(), kept, keptCount);
}

}  // namespace

size_t SelectProfileSamples(Profiler* profiler, const v8::CpuProfile* profile,
                            const CapturedSpans& captured,
                            std::unique_ptr<AcceptedSample[]>* kept) {
  const int count = profile->GetSamplesCount();
  if (count <= 0) return 0;
  const size_t n = static_cast<size_t>(count);
  std::unique_ptr<int64_t[]> times(new (std::nothrow) int64_t[n]);
  kept->reset(new (std::nothrow) AcceptedSample[n]);
  // Running out of memory gives an export with no samples instead of an exception; the reset makes
  // sure that `*kept` is not left half prepared.
  if (times == nullptr || *kept == nullptr) {
    kept->reset();
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    // The engine reports microseconds while the profiler's own times are nanoseconds: 5000123
    // becomes 5000123000.
    times[i] = profile->GetSampleTimestamp(static_cast<int>(i)) * 1000;
  }
  const int64_t start = profile->GetStartTime() * 1000;
  std::unique_ptr<const SpanActivation*[]> spans;
  // Asked for all `n` times, since SelectSamples looks up the fallback by position in the profile.
  // With no source `spans` stays null, which means no fallback.
  if (captured.spansAt != nullptr) spans = captured.spansAt(captured.source, *profiler, times.get(), n);
  const size_t keptCount = SelectSamples(profiler, start, times.get(), n, kept->get(), spans.get());
  // Has to follow the selection: the kept indexes decide which steps are added together.
  AddCpuTimes(*profiler, times.get(), n, kept->get(), keptCount);
  return keptCount;
}

void ExportStacktraces(Profiler* profiler, const v8::CpuProfile* profile,
                       const CapturedSpans& captured, v8::Local<v8::Object> result) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::unique_ptr<AcceptedSample[]> kept;
  const size_t keptCount = SelectProfileSamples(profiler, profile, captured, &kept);
  size_t taggedCount = 0;
  // Counted ahead of the loop so that the id store can be sized exactly, one slot per tagged
  // sample.
  for (size_t j = 0; j < keptCount; ++j) taggedCount += kept[j].activation != nullptr ? 1 : 0;
  const bool withCpu = cpu_time::ThreadKeepsCpuTime(sampler_signal::ThreadKey());
  size_t withoutSignal = 0;

  // Column by column: the strings, stacks and id bytes are made here, the
  // sample objects from them afterwards.
  std::vector<v8::Local<v8::Value>> timestamps;
  std::vector<v8::Local<v8::Value>> stacks;
  timestamps.reserve(keptCount);
  stacks.reserve(keptCount);
  // These stores are filled through raw pointers below and then viewed as typed arrays, so the
  // script reads the bytes without another copy. The handles keep the memory alive for as long as
  // the pointers are used.
  v8::Local<v8::ArrayBuffer> taggedStore = v8::ArrayBuffer::New(isolate, keptCount);
  v8::Local<v8::ArrayBuffer> idStore =
      v8::ArrayBuffer::New(isolate, taggedCount * kIdBytesPerSample);
  auto* tagged = static_cast<uint8_t*>(taggedStore->Data());
  auto* idBytes = static_cast<uint8_t*>(idStore->Data());
  v8::Local<v8::ArrayBuffer> cpuStore =
      v8::ArrayBuffer::New(isolate, withCpu ? keptCount * sizeof(double) : 0);
  auto* cpuTimes = withCpu ? static_cast<double*>(cpuStore->Data()) : nullptr;
  FrameBuilder frames(isolate, profile);
  for (size_t j = 0, o = 0; j < keptCount; ++j) {
    const AcceptedSample& s = kept[j];
    timestamps.push_back(DecimalText(isolate, SampleWallNanos(*profiler, s.nanos)));
    stacks.push_back(frames.Stack(profile->GetSample(static_cast<int>(s.index))));
    tagged[j] = s.activation != nullptr ? 1 : 0;
    if (withCpu) {
      withoutSignal += s.cpuNanos == kCpuTimeWithoutSignal ? 1 : 0;
      // Both negative marks are exported as 0, but only kCpuTimeWithoutSignal is counted: values
      // 1500, -2, 700 give 1500, 0, 700 and a count of 1.
      cpuTimes[j] = s.cpuNanos < 0 ? 0 : static_cast<double>(s.cpuNanos);
    }
    if (s.activation != nullptr) {
      // The span id comes first in a slot and the trace id right behind it; both builders rely on
      // this order.
      HexToBytes(s.activation->spanIdHex, kSpanIdLength / 2, idBytes + o);
      HexToBytes(s.activation->traceIdHex, kTraceIdLength / 2, idBytes + o + kSpanIdLength / 2);
      o += kIdBytesPerSample;
    }
  }

  v8::Local<v8::Array> samples;
  {
    // Holds back an exception from the script builder so that the native path can still run. It
    // opens no handle scope, so `samples` remains valid after the block.
    v8::TryCatch tryCatch(isolate);
    const SampleColumns columns{
        v8::Array::New(isolate, timestamps.data(), timestamps.size()),
        v8::Array::New(isolate, stacks.data(), stacks.size()),
        v8::Uint8Array::New(taggedStore, 0, keptCount),
        v8::Uint8Array::New(idStore, 0, taggedCount * kIdBytesPerSample),
        withCpu ? v8::Local<v8::Value>(v8::Float64Array::New(cpuStore, 0, keptCount))
                : v8::Local<v8::Value>(v8::Null(isolate)),
    };
    if (!BuildSamplesInScript(isolate, keptCount, columns).ToLocal(&samples)) {
      // A termination goes on to the caller; anything else (a stack
      // overflow, say) falls back to the slower path.
      if (tryCatch.HasTerminated()) {
        // The return leaves `result` without any of the export's properties.
        tryCatch.ReThrow();
        return;
      }
      samples = BuildSamplesNatively(isolate, keptCount, timestamps, stacks, tagged, idBytes,
                                     cpuTimes);
    }
  }
  DefineData(context, result, InternalizedKey(isolate, "stacktraces"), samples);
  DefineData(context, result, InternalizedKey(isolate, "startTimeNanos"),
             DecimalText(isolate, profiler->startWallNanos));
  if (withCpu) {
    // Tells how many of the zero CPU times stand for samples taken without a signal.
    DefineData(context, result, InternalizedKey(isolate, "samplesWithoutCpuTime"),
               v8::Number::New(isolate, static_cast<double>(withoutSignal)));
    const int64_t nonJs = cpu_time::NonJsThreadsCpuNanos(profiler->runCpuStart, profiler->runCpuEnd);
    // A negative total is not a measurement, so the property is left out instead of being reported
    // as a number.
    if (nonJs >= 0) {
      DefineData(context, result, InternalizedKey(isolate, "nonJsThreadsCpuNanos"),
                 v8::Number::New(isolate, static_cast<double>(nonJs)));
    }
  }
}

}  // namespace spanprof
