#include "native_ext/profiling/cpu_time/cpu_time_threads.h"

#include <atomic>
#include <memory>
#include <new>

#include "native_ext/profiling/cpu_time/cpu_time_log.h"
#include "native_ext/profiling/cpu_time/thread_cpu_clock.h"

namespace spanprof::cpu_time {
namespace {

// The engine stamps its samples from the handler's monotonic clock, in
// whole microseconds cut down, plus one.
constexpr StampGrain kEngineStamps{1000, 1000};
constexpr int kThreads = 64;

struct CpuTimeThread {
  std::atomic<uintptr_t> thread{0};  // key of the owner; 0 free
  std::atomic<CpuTimeLog*> log{nullptr};  // set by the first owner, kept
};

// Constant-initialised, so no constructor runs at load or in a handler.
CpuTimeThread threads[kThreads];

CpuTimeThread* Own(uintptr_t self) {
  if (self == 0) return nullptr;
  for (CpuTimeThread& t : threads) {
    if (t.thread.load(std::memory_order_acquire) == self) return &t;
  }
  return nullptr;
}

// The calling thread's entry with its log, taken now if it has none; null
// when every entry is taken or memory is short. An entry is claimed first
// and only its winner makes the log, which the handler reads only on the
// owner's thread.
CpuTimeThread* OwnOrTake(uintptr_t self) {
  CpuTimeThread* own = Own(self);
  if (own != nullptr || self == 0) return own;
  for (CpuTimeThread& t : threads) {
    uintptr_t free = 0;
    if (t.thread.load(std::memory_order_relaxed) != 0) continue;
    if (!t.thread.compare_exchange_strong(free, self, std::memory_order_acq_rel)) continue;
    if (t.log.load(std::memory_order_relaxed) == nullptr) {
      auto* log = new (std::nothrow) CpuTimeLog;
      if (log == nullptr) {
        t.thread.store(0, std::memory_order_release);
        return nullptr;
      }
      t.log.store(log, std::memory_order_release);
    }
    return &t;
  }
  return nullptr;
}

}  // namespace

bool BeginRunCpuTime(uintptr_t self) {
  int64_t now;
  return ReadThreadCpuNanos(&now) && OwnOrTake(self) != nullptr;
}

bool ThreadKeepsCpuTime(uintptr_t self) {
  CpuTimeThread* own = Own(self);
  return own != nullptr && own->log.load(std::memory_order_acquire) != nullptr;
}

void RecordAtSignal(uintptr_t self, int64_t startNanos, int64_t endNanos) {
  CpuTimeThread* own = Own(self);
  if (own == nullptr) return;
  CpuTimeLog* log = own->log.load(std::memory_order_acquire);
  int64_t cpu;
  if (log == nullptr || !ReadThreadCpuNanos(&cpu)) return;
  RecordSignalCpuTime(log, startNanos, endNanos, cpu);
}

void TearDownThread(uintptr_t self) {
  CpuTimeThread* own = Own(self);
  if (own != nullptr) own->thread.store(0, std::memory_order_release);
}

bool SampleCpuSteps(uintptr_t self, const int64_t* times, size_t count, int64_t runStartNanos,
                    int64_t* steps) {
  CpuTimeThread* own = Own(self);
  const CpuTimeLog* log = own != nullptr ? own->log.load(std::memory_order_acquire) : nullptr;
  if (log == nullptr) return false;
  int64_t base;
  ReadingsAtSamples(*log, times, count, kEngineStamps, runStartNanos, steps, &base);
  CpuTimeSteps stepper(base);
  for (size_t i = 0; i < count; ++i) {
    if (steps[i] != kNoReading) steps[i] = stepper.Next(steps[i]);
  }
  return true;
}

}  // namespace spanprof::cpu_time
