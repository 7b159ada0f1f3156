// Span switch times from a cheap counter, on the scale of a reference clock.
//
// Every enter, exit and switch takes a time, and the export matches them
// with the engine's sample timestamps, so they must be on the engine's
// clock (uv_hrtime: CLOCK_MONOTONIC nanoseconds where there is one). Reading
// it is a system clock call; a cycle counter is one instruction. So each
// thread keeps a calibration, a counter reading and the reference time at
// it, and turns a later counter reading into the calibration's time plus
// the ticks since at a rate measured over long baselines.
//
// A calibration serves only while the counter is less than
// kSwitchClockSegmentNanos past it: the first reading beyond (or before it,
// a counter that went back) takes a fresh pair of readings, and its time is
// the reference clock's. So a converted time is never further than that
// stretch from a reference reading, and its error is the pairing error plus
// the rate's error over that stretch. Until a rate is known (for the first
// kSwitchClockFirstRateNanos) the reference clock is read every time, as
// when no counter is used at all.
//
// A calibration whose reference time disagrees with what the previous one
// predicts by more than the tolerance (a counter not synchronised across
// cores, a virtual machine that moved) makes the clock measure its rate
// afresh; after kSwitchClockMaxStrikes of them it reads the reference clock
// alone for good. Every result is at least the thread's previous one, so an
// exit is never earlier than its enter.
//
// One clock per thread: nothing in it is shared. A forked child keeps its
// parent's calibration, which holds since the counter and the reference
// clock carry on across the fork.
//
// No engine or platform types: the counter and the reference clock are
// passed in (switch_time.h has the real ones), so tests drive fakes.
#ifndef SPANPROF_UTIL_SWITCH_CLOCK_H_
#define SPANPROF_UTIL_SWITCH_CLOCK_H_

#include <cstdint>

namespace spanprof {

// How far past its calibration a converted time may be.
constexpr int64_t kSwitchClockSegmentNanos = 1000000;
// The baseline of the first rate, and then of each new rate.
constexpr int64_t kSwitchClockFirstRateNanos = 10000000;
constexpr int64_t kSwitchClockRateNanos = 1000000000;
// A calibration may miss the prediction by this much plus kToleranceRate of
// the time since the previous one (the reference clock is slewed by at most
// 500 ppm) before it counts as a strike.
constexpr int64_t kSwitchClockToleranceNanos = 2000;
constexpr double kSwitchClockToleranceRate = 500e-6;
constexpr int32_t kSwitchClockMaxStrikes = 4;
// Tries at a pair of readings whose counter readings lie close together.
constexpr int32_t kSwitchClockPairTries = 3;

struct ClockSource {
  uint64_t (*ticks)();  // the counter
  int64_t (*nanos)();   // the reference clock
};

enum class SwitchClockMode : uint8_t {
  kReference,   // the reference clock only
  kMeasuring,   // reference readings while the first rate is measured
  kConverting,  // counter readings converted
};

struct SwitchClock {
  // The hot path's fields: converted while ticks - baseTicks < segmentTicks
  // (0 unless converting), at nanosPerTickQ32 / 2^32 ns per tick.
  uint64_t baseTicks = 0;
  int64_t baseNanos = 0;
  uint64_t segmentTicks = 0;
  uint64_t nanosPerTickQ32 = 0;
  int64_t latest = INT64_MIN;  // the last result

  SwitchClockMode mode = SwitchClockMode::kReference;
  // Where the baseline of the rate being measured began (hasRateStart).
  bool hasRateStart = false;
  uint64_t rateStartTicks = 0;
  int64_t rateStartNanos = 0;
  double nanosPerTick = 0;
  // The counter's nominal period where the hardware tells it, else 0: a
  // measured rate more than 1% away from it is a strike.
  double nominalNanosPerTick = 0;
  int32_t strikes = 0;
  uint64_t calibrations = 0;  // pairs taken, for the measurements
};

// Starts a thread's clock; `useCounter` false keeps it on the reference
// clock. `nominalNanosPerTick` as above.
void StartSwitchClock(SwitchClock* c, bool useCounter, double nominalNanosPerTick);

// The result of a reading at time `t`: never earlier than the last one.
inline int64_t KeepMonotonic(SwitchClock* c, int64_t t) {
  if (t < c->latest) t = c->latest;
  c->latest = t;
  return t;
}

// The hot path: true, with the time in `out`, when `ticks` falls within the
// current calibration's stretch.
inline bool ConvertTicks(SwitchClock* c, uint64_t ticks, int64_t* out) {
  const uint64_t since = ticks - c->baseTicks;
  if (since >= c->segmentTicks) return false;
  *out = KeepMonotonic(c, c->baseNanos + static_cast<int64_t>((since * c->nanosPerTickQ32) >> 32));
  return true;
}

// Every other reading: the reference clock, and a fresh calibration when
// one is due.
int64_t SwitchClockSlowReading(SwitchClock* c, const ClockSource& source);

// A time on the thread's clock.
inline int64_t SwitchClockNow(SwitchClock* c, const ClockSource& source) {
  int64_t t;
  if (c->segmentTicks != 0 && ConvertTicks(c, source.ticks(), &t)) return t;
  return SwitchClockSlowReading(c, source);
}

}  // namespace spanprof

#endif  // SPANPROF_UTIL_SWITCH_CLOCK_H_
