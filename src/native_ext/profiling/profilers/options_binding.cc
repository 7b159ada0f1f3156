/*
 * Reads a profiler's options from a script object into a ProfilerOptions, and copies such a set
 * onto a profiler. The properties are read one at a time: a bad name or sampling interval throws
 * and ends the parse, while the other options fall back to a default. A read that reports
 * termination ends it too, without an error of its own. The name's bytes are stored last, so after
 * a false return the options may be half filled and must not be used.
 */
#include "native_ext/profiling/profilers/options.h"

#include <cstring>
#include <string>

#include <v8-profiler.h>

#include "native_ext/option_read.h"
#include "native_ext/profiling/profilers/engine_profiler.h"

namespace spanprof {
namespace {

bool Fail(const char* message) {
  Nan::ThrowError(message);
  return false;
}

// The fixed message, then what the option should be and what was given, as
// script's `typeof` names it ("unreadable" for a read that threw).
bool FailWithValue(const char* message, const char* expected, OptionRead read,
                   v8::Local<v8::Value> value) {
  // A name of 42 gives "CpuProfiler: name required. The option name must be a string, got number."
  std::string text = std::string(message) + " " + expected + ", got ";
  if (read == OptionRead::kAbsent) {
    text += "an unreadable value.";
  } else {
    Nan::Utf8String type(value->TypeOf(v8::Isolate::GetCurrent()));
    text += std::string(*type, static_cast<size_t>(type.length())) + ".";
  }
  Nan::ThrowError(text.c_str());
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
    // With no argument info[0] is undefined and the message ends in "got undefined."; for null,
    // which is no object here either, it ends in "got object.".
    return FailWithValue("CpuProfiler: invalid argument.",
                         "It takes an options object with name and samplingIntervalMicroseconds",
                         OptionRead::kValue, info[0]);
  }
  v8::Local<v8::Object> object = info[0].As<v8::Object>();

  // Every read stops the parse when the engine is terminating: the error of
  // the missing option would otherwise replace the termination.
  v8::Local<v8::Value> name;
  OptionRead read = ReadOption(object, "name", &name);
  if (read == OptionRead::kTerminating) return false;
  if (read == OptionRead::kAbsent || !name->IsString()) {
    return FailWithValue("CpuProfiler: name required.", "The option name must be a string", read,
                         name);
  }
  v8::Local<v8::String> nameString = name.As<v8::String>();
  if (nameString->Length() == 0) return Fail("CpuProfiler: name can't be empty.");
  // Every UTF-16 unit takes at least one UTF-8 byte, so a long string is
  // refused before it is converted.
  constexpr int kMaxNameBytes = static_cast<int>(kProfilerNameBytes) - 1;
  constexpr const char* kNameTooLong =
      "StartProfiling: name does not fit 64 bytes. The option name takes at most 63 bytes of UTF-8.";
  if (nameString->Length() > kMaxNameBytes) return Fail(kNameTooLong);
  Nan::Utf8String utf8(nameString);
  // The byte count decides: 40 letters of two bytes each pass the check on length above but make
  // 80 bytes and are refused here.
  if (utf8.length() > kMaxNameBytes) return Fail(kNameTooLong);

  v8::Local<v8::Value> interval;
  read = ReadOption(object, "samplingIntervalMicroseconds", &interval);
  if (read == OptionRead::kTerminating) return false;
  if (read == OptionRead::kAbsent || !interval->IsNumber()) {
    return FailWithValue("CpuProfiler: samplingIntervalMicroseconds is not a number.",
                         "The option samplingIntervalMicroseconds (the sampling interval in "
                         "microseconds, such as 1000) must be a number",
                         read, interval);
  }
  // A fraction is cut off and NaN becomes 0. Zero and negative numbers are accepted;
  // EngineSamplingIntervalMicroseconds replaces them with 1000 for the engine.
  options->samplingIntervalMicroseconds = Nan::To<int32_t>(interval).FromMaybe(0);

  // Read for compatibility with callers that pass it; it has no effect.
  v8::Local<v8::Value> ignored;
  if (ReadOption(object, "recordDebugInfo", &ignored) == OptionRead::kTerminating) return false;

  v8::Local<v8::Value> onlyFiltered;
  read = ReadOption(object, "onlyFilteredStacktraces", &onlyFiltered);
  if (read == OptionRead::kTerminating) return false;
  // Only the boolean true turns this on; 1 or "true" leaves it off without an error.
  options->onlyFilteredStacktraces =
      read == OptionRead::kValue && onlyFiltered->IsBoolean() && onlyFiltered->IsTrue();

  v8::Local<v8::Value> cutoff;
  read = ReadOption(object, "maxSampleCutoffDelayMicroseconds", &cutoff);
  if (read == OptionRead::kTerminating) return false;
  if (read == OptionRead::kValue && cutoff->IsNumber()) {
    // 500000 becomes 500000000 ns, the same as the default. A numeric string is not a number and
    // gets the default.
    options->maxSampleCutoffDelayNanos = MicrosToNanos(Nan::To<int64_t>(cutoff).FromMaybe(0));
  } else {
    options->maxSampleCutoffDelayNanos = kDefaultSampleCutoffDelayNanos;
  }

  v8::Local<v8::Value> lineNumbers;
  read = ReadOption(object, "lineNumbers", &lineNumbers);
  if (read == OptionRead::kTerminating) return false;
  options->lineNumbers = read == OptionRead::kValue && lineNumbers->IsTrue();

  // No NUL is copied: the options were zeroed at the start and the name has at most 63 bytes, so a
  // zero byte always follows it.
  std::memcpy(options->name, *utf8, static_cast<size_t>(utf8.length()));
  options->nameLength = static_cast<size_t>(utf8.length());
  return true;
}

void ApplyProfilerOptions(Profiler* profiler, const ProfilerOptions& options) {
  profiler->onlyFilteredStacktraces = options.onlyFilteredStacktraces;
  profiler->maxSampleCutoffDelayNanos = options.maxSampleCutoffDelayNanos;
  profiler->lineNumbers = options.lineNumbers;
  // Widened before multiplying, since 3000000 microseconds already make 3000000000 ns, more than
  // an int32_t holds.
  profiler->samplingIntervalNanos =
      static_cast<int64_t>(options.samplingIntervalMicroseconds) * 1000;
  // Comes after the interval is stored, because it reads samplingIntervalNanos back from the
  // profiler.
  SetEngineSamplingInterval(profiler);
}

}  // namespace spanprof
