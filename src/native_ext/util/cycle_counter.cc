#include "native_ext/util/cycle_counter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && !defined(_MSC_VER)
#include <cpuid.h>
#endif

namespace spanprof {
namespace {

#if defined(__linux__) && (defined(__x86_64__) || defined(_M_X64))
// The kernel keeps its monotonic clock on the counter only after checking
// that it is synchronised across processors, and leaves it (for another
// clock source) when its watchdog finds it drifting.
bool KernelClockOnCounter() {
  std::FILE* f = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
  if (f == nullptr) return false;
  char name[32] = {};
  const bool read = std::fgets(name, sizeof name, f) != nullptr;
  std::fclose(f);
  return read && (std::strcmp(name, "tsc\n") == 0 || std::strcmp(name, "tsc") == 0);
}
#endif

#if defined(__x86_64__) || defined(_M_X64)
// CPUID leaf 0x80000007, EDX bit 8: the invariant time stamp counter.
bool InvariantTimeStampCounter() {
  unsigned int regs[4] = {};
#if defined(_MSC_VER)
  int out[4];
  __cpuid(out, static_cast<int>(0x80000000));
  if (static_cast<unsigned int>(out[0]) < 0x80000007) return false;
  __cpuid(out, static_cast<int>(0x80000007));
  regs[3] = static_cast<unsigned int>(out[3]);
#else
  if (__get_cpuid_max(0x80000000, nullptr) < 0x80000007) return false;
  if (!__get_cpuid(0x80000007, &regs[0], &regs[1], &regs[2], &regs[3])) return false;
#endif
  return (regs[3] & (1u << 8)) != 0;
}
#endif

bool HardwareVouches() {
#if defined(__x86_64__) || defined(_M_X64)
  if (!InvariantTimeStampCounter()) return false;
#if defined(__linux__)
  return KernelClockOnCounter();
#else
  return true;
#endif
#elif defined(SPANPROF_CYCLE_COUNTER)
  return CycleCounterNominalNanosPerTick() > 0;
#else
  return false;
#endif
}

volatile uint64_t sink;

// The best of a few batches of each, timed by the reference clock itself:
// the counter must cost well under the reference for the conversion's few
// instructions to leave a gain. `*nanosPerTick` gets the counter's rough
// period over the batches.
bool CheaperThan(int64_t (*reference)(), double* nanosPerTick) {
  constexpr int32_t kReads = 256;
  constexpr int32_t kBatches = 5;
  int64_t counterBest = INT64_MAX;
  int64_t referenceBest = INT64_MAX;
  const uint64_t ticks0 = ReadCycleCounter();
  const int64_t nanos0 = reference();
  for (int32_t b = 0; b < kBatches; ++b) {
    const int64_t t0 = reference();
    for (int32_t i = 0; i < kReads; ++i) sink = sink + ReadCycleCounter();
    const int64_t t1 = reference();
    for (int32_t i = 0; i < kReads; ++i) sink = sink + static_cast<uint64_t>(reference());
    const int64_t t2 = reference();
    counterBest = std::min(counterBest, t1 - t0);
    referenceBest = std::min(referenceBest, t2 - t1);
  }
  const uint64_t ticks = ReadCycleCounter() - ticks0;
  *nanosPerTick = ticks == 0 ? 0 : static_cast<double>(reference() - nanos0) / static_cast<double>(ticks);
  return counterBest * 5 < referenceBest * 3;
}

}  // namespace

double CycleCounterNominalNanosPerTick() {
#if defined(__aarch64__) && defined(SPANPROF_CYCLE_COUNTER)
  uint64_t frequency;
  asm volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
  return frequency == 0 ? 0 : 1e9 / static_cast<double>(frequency);
#else
  return 0;
#endif
}

uint64_t SmallestCounterStep(uint64_t (*ticks)(), int32_t steps, int32_t maxReads) {
  uint64_t smallest = 0;
  uint64_t last = ticks();
  for (int32_t i = 0; i < maxReads && steps > 0; ++i) {
    const uint64_t now = ticks();
    if (now == last) continue;
    const uint64_t step = now - last;  // a counter that went back counts as a huge step
    if (smallest == 0 || step < smallest) smallest = step;
    last = now;
    --steps;
  }
  return smallest;
}

bool CounterFineEnough(uint64_t stepTicks, double nanosPerTick) {
  return stepTicks != 0 && nanosPerTick > 0 &&
         static_cast<double>(stepTicks) * nanosPerTick <= kMaxCounterStepNanos;
}

bool CycleCounterServes(int64_t (*reference)()) {
  static const bool serves = [reference] {
    if (!HardwareVouches()) return false;
    double measured = 0;
    if (!CheaperThan(reference, &measured)) return false;
    const double nominal = CycleCounterNominalNanosPerTick();
    return CounterFineEnough(SmallestCounterStep(ReadCycleCounter, 16, 1 << 20), nominal > 0 ? nominal : measured);
  }();
  return serves;
}

}  // namespace spanprof
