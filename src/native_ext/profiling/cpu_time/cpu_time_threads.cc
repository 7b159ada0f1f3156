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
  // The owner's runs going, and its CPU clock when its share of the total
  // was last counted (kNoReading while it has none going). Written only on
  // the owner's thread, by the thread and its signal handler, which may
  // interrupt it: hence the compare-and-swap.
  std::atomic<int32_t> runs{0};
  std::atomic<int64_t> counted{kNoReading};
};

// Constant-initialised, so no constructor runs at load or in a handler.
CpuTimeThread threads[kThreads];
std::atomic<int64_t> jsThreadsCpu{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "used in a signal handler");

// Adds the owner's CPU time since it was last counted to the total.
void CountUpTo(CpuTimeThread* t, int64_t now) {
  int64_t last = t->counted.load(std::memory_order_relaxed);
  while (last != kNoReading && now > last) {
    if (t->counted.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
      jsThreadsCpu.fetch_add(now - last, std::memory_order_relaxed);
      return;
    }
  }
}

void CountNow(CpuTimeThread* t) {
  int64_t now;
  if (t != nullptr && ReadThreadCpuNanos(&now)) CountUpTo(t, now);
}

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
  CountUpTo(own, cpu);
}

void TearDownThread(uintptr_t self) {
  CpuTimeThread* own = Own(self);
  if (own == nullptr) return;
  CountNow(own);
  // Stopped before the entry is free: a signal in between counts nothing.
  own->counted.store(kNoReading, std::memory_order_relaxed);
  own->runs.store(0, std::memory_order_relaxed);
  own->thread.store(0, std::memory_order_release);
}

void JsRunBegins(uintptr_t self) {
  CpuTimeThread* own = Own(self);
  int64_t now;
  if (own == nullptr || !ReadThreadCpuNanos(&now)) return;
  if (own->runs.fetch_add(1, std::memory_order_relaxed) > 0) {
    CountUpTo(own, now);
    return;
  }
  // From kNoReading: a signal cannot have counted anything since.
  int64_t none = kNoReading;
  own->counted.compare_exchange_strong(none, now, std::memory_order_relaxed);
}

void JsRunEnds(uintptr_t self) {
  CpuTimeThread* own = Own(self);
  if (own == nullptr || own->runs.load(std::memory_order_relaxed) <= 0) return;
  CountNow(own);
  if (own->runs.fetch_sub(1, std::memory_order_relaxed) == 1) {
    own->counted.store(kNoReading, std::memory_order_relaxed);
  }
}

CpuMark MarkCpu(uintptr_t self) {
  CountNow(Own(self));
  CpuMark mark;
  int64_t thread;
  mark.jsThreadsNanos = jsThreadsCpu.load(std::memory_order_relaxed);
  mark.known = ReadThreadCpuNanos(&thread) && ReadProcessCpuNanos(&mark.processNanos);
  return mark;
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
