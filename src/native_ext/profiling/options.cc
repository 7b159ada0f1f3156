#include "native_ext/profiling/options.h"

#include <cstring>

#include <v8-profiler.h>

namespace spanprof {
namespace {

// Reads `key` of `object`. A read that produces no value (a throwing getter
// or Proxy trap, a revoked Proxy) counts as an absent property: its
// exception is swallowed here so parsing goes on with a clean isolate.
v8::MaybeLocal<v8::Value> ReadOption(v8::Local<v8::Object> object, const char* key) {
  Nan::TryCatch tryCatch;
  v8::MaybeLocal<v8::Value> value = Nan::Get(object, Nan::New(key).ToLocalChecked());
  if (tryCatch.HasCaught()) return v8::MaybeLocal<v8::Value>();
  return value;
}

bool Fail(const char* message) {
  Nan::ThrowError(message);
  return false;
}

// The engine's own default, that of its --cpu-profiler-sampling-interval.
constexpr int kEngineDefaultSamplingIntervalMicroseconds = 1000;

// Microseconds to nanoseconds; wraps instead of overflowing.
int64_t MicrosToNanos(int64_t micros) {
  return static_cast<int64_t>(static_cast<uint64_t>(micros) * 1000u);
}

}  // namespace

bool ParseProfilerOptions(const Nan::FunctionCallbackInfo<v8::Value>& info,
                          ProfilerOptions* options) {
  *options = ProfilerOptions();
  if (info.Length() < 1 || !info[0]->IsObject()) {
    return Fail("CpuProfiler: invalid argument.");
  }
  v8::Local<v8::Object> object = info[0].As<v8::Object>();

  v8::Local<v8::Value> name;
  if (!ReadOption(object, "name").ToLocal(&name) || !name->IsString()) {
    return Fail("CpuProfiler: name required.");
  }
  v8::Local<v8::String> nameString = name.As<v8::String>();
  if (nameString->Length() == 0) return Fail("CpuProfiler: name can't be empty.");
  // Every UTF-16 unit takes at least one UTF-8 byte, so a long string is
  // refused before it is converted.
  constexpr int kMaxNameBytes = static_cast<int>(kProfilerNameBytes) - 1;
  if (nameString->Length() > kMaxNameBytes) {
    return Fail("StartProfiling: name does not fit 64 bytes.");
  }
  Nan::Utf8String utf8(nameString);
  if (utf8.length() > kMaxNameBytes) {
    return Fail("StartProfiling: name does not fit 64 bytes.");
  }

  v8::Local<v8::Value> interval;
  if (!ReadOption(object, "samplingIntervalMicroseconds").ToLocal(&interval) ||
      !interval->IsNumber()) {
    return Fail("CpuProfiler: samplingIntervalMicroseconds is not a number.");
  }
  options->samplingIntervalMicroseconds = Nan::To<int32_t>(interval).FromMaybe(0);

  // Read for compatibility with callers that pass it; it has no effect.
  ReadOption(object, "recordDebugInfo");

  v8::Local<v8::Value> onlyFiltered;
  options->onlyFilteredStacktraces =
      ReadOption(object, "onlyFilteredStacktraces").ToLocal(&onlyFiltered) &&
      onlyFiltered->IsBoolean() && onlyFiltered->IsTrue();

  v8::Local<v8::Value> cutoff;
  if (ReadOption(object, "maxSampleCutoffDelayMicroseconds").ToLocal(&cutoff) &&
      cutoff->IsNumber()) {
    options->maxSampleCutoffDelayNanos = MicrosToNanos(Nan::To<int64_t>(cutoff).FromMaybe(0));
  } else {
    options->maxSampleCutoffDelayNanos = kDefaultSampleCutoffDelayNanos;
  }

  std::memcpy(options->name, *utf8, static_cast<size_t>(utf8.length()));
  options->nameLength = static_cast<size_t>(utf8.length());
  return true;
}

void ApplyProfilerOptions(Profiler* profiler, const ProfilerOptions& options) {
  profiler->onlyFilteredStacktraces = options.onlyFilteredStacktraces;
  profiler->maxSampleCutoffDelayNanos = options.maxSampleCutoffDelayNanos;
  profiler->samplingIntervalNanos =
      static_cast<int64_t>(options.samplingIntervalMicroseconds) * 1000;
  // On an interval of zero or below the engine's sampler spins, taking a
  // whole core (and on newer engines it can hang the process), so such a
  // profiler samples at the engine's default. Its own interval still sets
  // the export's rate threshold.
  const int engineInterval = options.samplingIntervalMicroseconds > 0
                                 ? options.samplingIntervalMicroseconds
                                 : kEngineDefaultSamplingIntervalMicroseconds;
  profiler->cpuProfiler->SetSamplingInterval(engineInterval);
}

}  // namespace spanprof
