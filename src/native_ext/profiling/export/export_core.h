// The decisions of a stack-trace export, free of engine types: which
// samples of a finished run are kept, and which closed span activation, if
// any, each kept sample is tagged with.
//
// A sample is kept when it passes, in this order:
//  - the cut-off window: taken at or after `startedHrtime`, or at least the
//    cut-off delay after `startHrtime` (samples the run took while the
//    add-on was still busy starting it are dropped, but never late ones);
//  - the rate threshold: at or after a threshold that starts at the
//    profile's start and rises by one sampling interval per kept sample,
//    never jumping to the sample's time, so bursts are thinned and a gap is
//    caught up with afterwards;
//  - the filter rule: with `onlyFilteredStacktraces`, only samples that an
//    activation covers.
// A dropped sample moves the threshold not at all.
#ifndef SPANPROF_PROFILING_EXPORT_CORE_H_
#define SPANPROF_PROFILING_EXPORT_CORE_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/profiling/storage/span_activation.h"

namespace spanprof {

// 64-bit arithmetic on nanosecond values that wraps instead of being
// undefined: option values are taken unchecked, so sums may overflow.
inline int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrappingSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline bool PassesCutoffWindow(const Profiler& p, int64_t t) {
  return !(t < WrappingAdd(p.startHrtime, p.maxSampleCutoffDelayNanos) && t < p.startedHrtime);
}

class RateThreshold {
 public:
  RateThreshold(int64_t profileStartNanos, int64_t intervalNanos)
      : threshold_(profileStartNanos), interval_(intervalNanos) {}
  bool Passes(int64_t t) const { return t >= threshold_; }
  void Advance() { threshold_ = WrappingAdd(threshold_, interval_); }
  int64_t value() const { return threshold_; }

 private:
  int64_t threshold_;
  int64_t interval_;
};

// Both ends of an activation are included.
inline bool Covers(const SpanActivation& a, int64_t t) {
  return a.startNanos <= t && t <= a.endNanos;
}

// The covering activation of one bucket that started last (for nested
// spans, the innermost); among equal starts the first met in the bucket
// wins. nullptr when none covers `t`.
const SpanActivation* FindCoveringActivation(const ActivationBlock* head, int64_t t);

// Wall-clock time of a sample at monotonic time `t` of the profiler's run.
inline int64_t SampleWallNanos(const Profiler& p, int64_t t) {
  return WrappingAdd(WrappingSub(t, p.startHrtime), p.startWallNanos);
}

// A kept sample's CPU time when its thread keeps none (no CPU clock): the
// export has no CPU value at all.
constexpr int64_t kCpuTimeAbsent = -1;
// A kept sample the engine took without a signal: 0 CPU time, its share
// going to the next sample that has a reading.
constexpr int64_t kCpuTimeWithoutSignal = -2;

struct AcceptedSample {
  uint32_t index;                  // position in the host profile
  int64_t nanos;                   // monotonic time, ns
  const SpanActivation* activation;  // in the profiler's arena, or nullptr
  // The thread's CPU time since the previous kept sample, ns, or one of the
  // two marks above.
  int64_t cpuNanos = kCpuTimeAbsent;
};

// Gives each of `keptCount` kept samples (in order) its CPU time from
// `steps`, which has for every sample of the profile the CPU time since the
// previous sample's reading, or a negative value for none. The first kept
// sample takes its own step (the samples before it were left out, and the
// run before may have counted them); each later one the steps since the
// previous kept sample, so those of samples left out between them are not
// lost. A sample with no step in its share is kCpuTimeWithoutSignal.
void AssignCpuTimes(const int64_t* steps, AcceptedSample* kept, size_t keptCount);

// Applies the rules above to the samples of a profile that started at
// `profileStartNanos`, whose `count` sample times (monotonic ns, in the
// host's order) are at `times`. Writes the kept samples in order to `out`,
// which has room for `count`, and returns how many were kept. Activation
// pointers stay valid until the profiler's storage is reset. May add index
// pages; changes nothing else. `fallback`, when given, has for each of the
// `count` samples the activation it takes when none covers it (or nullptr),
// before the filter rule is applied.
size_t SelectSamples(Profiler* p, int64_t profileStartNanos, const int64_t* times, size_t count,
                     AcceptedSample* out, const SpanActivation* const* fallback = nullptr);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_EXPORT_CORE_H_
