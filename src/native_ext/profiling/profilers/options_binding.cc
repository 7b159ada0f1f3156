/*
 * Turns the script's options object into a plain struct and copies that struct into a profiler.
 * Parsing starts from the defaults and reads one property at a time, stopping at the first bad
 * required value or at engine termination, so the struct is complete only when the result is true.
 * Applying cannot fail: it stores the values in nanoseconds, then hands the interval to the engine
 * profiler if there is one.
 */
#include "native_ext/profiling/profilers/options.h"

#include <cstring>

#include <v8-profiler.h>

#include "native_ext/option_read.h"
#include "native_ext/profiling/profilers/engine_profiler.h"

namespace spanprof {
namespace {

bool Fail(const char* message) {
  Nan::ThrowError(message);
  return false;
}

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

  // Every read stops the parse when the engine is terminating: the error of
  // the missing option would otherwise replace the termination.
  v8::Local<v8::Value> name;
  OptionRead read = ReadOption(object, "name", &name);
  if (read == OptionRead::kTerminating) return false;
  if (read == OptionRead::kAbsent || !name->IsString()) {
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
  // The first check counts UTF-16 units, this one encoded bytes: 40 two-byte characters pass the
  // first but need 80 bytes and are refused here.
  if (utf8.length() > kMaxNameBytes) {
    return Fail("StartProfiling: name does not fit 64 bytes.");
  }

  v8::Local<v8::Value> interval;
  read = ReadOption(object, "samplingIntervalMicroseconds", &interval);
  if (read == OptionRead::kTerminating) return false;
  if (read == OptionRead::kAbsent || !interval->IsNumber()) {
    return Fail("CpuProfiler: samplingIntervalMicroseconds is not a number.");
  }
  // Conversion drops fractions and turns NaN into 0. Zero and negative values are accepted here;
  // the engine then samples at its default interval.
  options->samplingIntervalMicroseconds = Nan::To<int32_t>(interval).FromMaybe(0);

  // Read for compatibility with callers that pass it; it has no effect.
  v8::Local<v8::Value> ignored;
  if (ReadOption(object, "recordDebugInfo", &ignored) == OptionRead::kTerminating) return false;

  v8::Local<v8::Value> onlyFiltered;
  read = ReadOption(object, "onlyFilteredStacktraces", &onlyFiltered);
  if (read == OptionRead::kTerminating) return false;
  // Only the boolean true turns this on; truthy values such as 1 count as false.
  options->onlyFilteredStacktraces =
      read == OptionRead::kValue && onlyFiltered->IsBoolean() && onlyFiltered->IsTrue();

  v8::Local<v8::Value> cutoff;
  read = ReadOption(object, "maxSampleCutoffDelayMicroseconds", &cutoff);
  if (read == OptionRead::kTerminating) return false;
  // A value that is not a number falls back to the default without an error, while zero and
  // negative numbers are kept.
  if (read == OptionRead::kValue && cutoff->IsNumber()) {
    options->maxSampleCutoffDelayNanos = MicrosToNanos(Nan::To<int64_t>(cutoff).FromMaybe(0));
  } else {
    options->maxSampleCutoffDelayNanos = kDefaultSampleCutoffDelayNanos;
  }

  // No terminator is copied: the array was zeroed with the defaults and at most 63 bytes are
  // written.
  std::memcpy(options->name, *utf8, static_cast<size_t>(utf8.length()));
  options->nameLength = static_cast<size_t>(utf8.length());
  return true;
}

void ApplyProfilerOptions(Profiler* profiler, const ProfilerOptions& options) {
  profiler->onlyFilteredStacktraces = options.onlyFilteredStacktraces;
  profiler->maxSampleCutoffDelayNanos = options.maxSampleCutoffDelayNanos;
  // Widened before multiplying, since 3000000 microseconds already exceeds 32 bits as nanoseconds.
  profiler->samplingIntervalNanos =
      static_cast<int64_t>(options.samplingIntervalMicroseconds) * 1000;
  // Must come after the store above, because the interval is read back from the profiler.
  SetEngineSamplingInterval(profiler);
}

}  // namespace spanprof
