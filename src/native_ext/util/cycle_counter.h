// The processor's cycle counter, where one can stand in for the system's
// monotonic clock between calibrations (switch_clock.h): x86-64's time
// stamp counter when the processor says it ticks at a constant rate in
// every power state (and, on Linux, the kernel keeps its own clock on it,
// so it found the counter synchronised across processors), and arm64's
// virtual counter, which the architecture keeps synchronised and whose
// frequency it reports. Anything else has none.
#ifndef SPANPROF_UTIL_CYCLE_COUNTER_H_
#define SPANPROF_UTIL_CYCLE_COUNTER_H_

#include <cstdint>

#if defined(_MSC_VER) && defined(_M_X64)
#include <intrin.h>
#define SPANPROF_CYCLE_COUNTER 1
#elif defined(__x86_64__)
#include <x86intrin.h>
#define SPANPROF_CYCLE_COUNTER 1
#elif defined(__aarch64__) && !defined(_MSC_VER)
#define SPANPROF_CYCLE_COUNTER 1
#endif

namespace spanprof {

// The counter; 0 where there is none.
inline uint64_t ReadCycleCounter() {
#if defined(_M_X64) || defined(__x86_64__)
  return __rdtsc();
#elif defined(SPANPROF_CYCLE_COUNTER)
  uint64_t ticks;
  asm volatile("mrs %0, cntvct_el0" : "=r"(ticks));
  return ticks;
#else
  return 0;
#endif
}

// Whether the counter is trustworthy, cheaper to read than `reference` (it
// is not where a virtual machine or an emulator traps it) and fine-grained
// (CounterFineEnough): decided at the first call, by the hardware's word and
// a measurement, once for the process.
bool CycleCounterServes(int64_t (*reference)());

// The coarsest advance a counter may make between two readings: well under
// the microsecond of the engine's sample stamps, so that converted switch
// times stay on the right side of the samples around them. Hardware arm64
// counters tick every 1 to 55 ns; an emulator or a virtual machine may
// offer one that moves in far larger steps.
constexpr double kMaxCounterStepNanos = 100;

// The smallest advance of `ticks` between consecutive changing readings,
// over the first `steps` changes within `maxReads` readings; 0 when it never
// changed.
uint64_t SmallestCounterStep(uint64_t (*ticks)(), int32_t steps, int32_t maxReads);

// Whether a counter whose smallest step is `stepTicks` at `nanosPerTick`
// is fine enough to time switches.
bool CounterFineEnough(uint64_t stepTicks, double nanosPerTick);

// The counter's nominal period in ns where the hardware reports it (arm64),
// else 0.
double CycleCounterNominalNanosPerTick();

}  // namespace spanprof

#endif  // SPANPROF_UTIL_CYCLE_COUNTER_H_
