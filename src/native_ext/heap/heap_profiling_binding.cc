// Switching the engine's sampling heap profiler on and off.
#include "native_ext/heap/heap_profiling.h"

#include <cstdint>

#include "native_ext/heap/heap_sampling_state.h"
#include "native_ext/option_read.h"
#include "native_ext/state/thread_state.h"

namespace spanprof::heap {
namespace {

constexpr uint64_t kDefaultSampleIntervalBytes = 131072;
constexpr int kDefaultMaxStackDepth = 256;

// Reads `options[key]` and keeps it only when it is a number primitive; a
// throwing read keeps the key's default (see ReadOption).
OptionRead ReadNumberOption(v8::Local<v8::Object> options, const char* key,
                            v8::Local<v8::Value>* value) {
  const OptionRead read = ReadOption(options, key, value);
  if (read == OptionRead::kValue && !(*value)->IsNumber()) return OptionRead::kAbsent;
  return read;
}

}  // namespace

NAN_METHOD(StartMemoryProfiling) {
  HeapSamplingState* state = &StateOf(info)->heap;
  if (state->started) return;

  v8::HeapProfiler* profiler = info.GetIsolate()->GetHeapProfiler();
  if (profiler == nullptr) {
    Nan::ThrowError("unable to get heap profiler - isolate not initialized");
    return;
  }

  uint64_t interval = kDefaultSampleIntervalBytes;
  int depth = kDefaultMaxStackDepth;
  if (info.Length() >= 1 && info[0]->IsObject()) {
    v8::Local<v8::Object> options = Nan::To<v8::Object>(info[0]).ToLocalChecked();
    v8::Local<v8::Value> value;
    switch (ReadNumberOption(options, "sampleIntervalBytes", &value)) {
      case OptionRead::kTerminating:
        return;
      case OptionRead::kValue: {
        // Negative values reach the engine as the unsigned value of the
        // same bits. Zero (also what NaN and fractions below one convert
        // to) is the one value kept out: the engine treats a zero interval
        // as a fatal error and would end the process, so it means the
        // default here.
        const int64_t converted = Nan::To<int64_t>(value).FromJust();
        if (converted != 0) interval = static_cast<uint64_t>(converted);
        break;
      }
      case OptionRead::kAbsent:
        break;
    }
    switch (ReadNumberOption(options, "maxStackDepth", &value)) {
      case OptionRead::kTerminating:
        return;
      case OptionRead::kValue:
        depth = Nan::To<int32_t>(value).FromJust();
        break;
      case OptionRead::kAbsent:
        break;
    }
  }

  state->started = profiler->StartSamplingHeapProfiler(interval, depth,
                                                       v8::HeapProfiler::kSamplingNoFlags);
  if (state->started) state->sampleIntervalBytes = interval;
}

NAN_METHOD(StopMemoryProfiling) {
  HeapSamplingState* state = &StateOf(info)->heap;
  if (!state->started) return;
  v8::HeapProfiler* profiler = info.GetIsolate()->GetHeapProfiler();
  if (profiler == nullptr) return;
  // `started` stays set: the engine is never asked to sample a second time.
  profiler->StopSamplingHeapProfiler();
}

}  // namespace spanprof::heap
