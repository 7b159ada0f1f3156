#include <v8-profiler.h>

#include "native_ext/profiling/profilers/engine_profiler.h"

namespace spanprof {
namespace {

// The engine's own default, that of its --cpu-profiler-sampling-interval.
constexpr int kEngineDefaultSamplingIntervalMicroseconds = 1000;

}  // namespace

void SetEngineSamplingInterval(Profiler* profiler) {
  if (profiler->cpuProfiler == nullptr) return;
  // On an interval of zero or below the engine's sampler spins, taking a
  // whole core (and on newer engines it can hang the process), so such a
  // profiler samples at the engine's default. Its own interval still sets
  // the export's rate threshold.
  const int64_t micros = profiler->samplingIntervalNanos / 1000;
  const int interval = micros > 0 ? static_cast<int>(micros)
                                  : kEngineDefaultSamplingIntervalMicroseconds;
  profiler->cpuProfiler->SetSamplingInterval(interval);
}

bool PrepareRun(Profiler* profiler, v8::Isolate* isolate) {
  if (!AcquireStorage(profiler)) return false;
  if (profiler->cpuProfiler == nullptr) {
    profiler->cpuProfiler = v8::CpuProfiler::New(isolate, v8::kDebugNaming, v8::kLazyLogging);
    SetEngineSamplingInterval(profiler);
  }
  return true;
}

void EndRuns(Profiler* profiler) {
  // A run begun again, or an export still reading, keeps both.
  if (profiler->running || profiler->storageReaders > 0) return;
  ReleaseStorage(profiler);
  if (profiler->cpuProfiler != nullptr) {
    profiler->cpuProfiler->Dispose();
    profiler->cpuProfiler = nullptr;
  }
}

}  // namespace spanprof
