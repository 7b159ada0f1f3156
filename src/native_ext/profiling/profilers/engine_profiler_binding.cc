#include <v8-profiler.h>

#include "native_ext/profiling/profilers/engine_profiler.h"

namespace spanprof {
namespace {

// The engine's own default, that of its --cpu-profiler-sampling-interval.
constexpr int kEngineDefaultSamplingIntervalMicroseconds = 1000;

}  // namespace

int EngineSamplingIntervalMicroseconds(const Profiler& profiler) {
  // On an interval of zero the engine's sampler samples every few
  // microseconds, and on a negative one it takes next to no samples; both
  // keep a whole core busy (and on newer engines can hang the process), so
  // such a profiler samples at the engine's default. Its own interval still
  // sets the object export's rate threshold.
  const int64_t micros = profiler.samplingIntervalNanos / 1000;
  return micros > 0 ? static_cast<int>(micros) : kEngineDefaultSamplingIntervalMicroseconds;
}

void SetEngineSamplingInterval(Profiler* profiler) {
  if (profiler->cpuProfiler == nullptr) return;
  profiler->cpuProfiler->SetSamplingInterval(EngineSamplingIntervalMicroseconds(*profiler));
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
