// The thread CPU time at each sampler signal, and what each sample of a run
// is given from it.
//
// The handler of the sampler's signal reads the interrupted thread's CPU
// clock and records it with the interval of monotonic time around the
// engine's handler (the interval whose containment of a stamp tells the
// signal's own sample, as for span captures). At export each sample whose
// stamp lies in one interval takes that signal's reading; a sample then gets
// the CPU time from the previous sample's reading to its own. Samples the
// engine takes without a signal (at a profile's start, at deoptimizations)
// lie in no interval: they get 0, and the CPU time they stand for goes to
// the next sample that has a reading, so the values of a run add up to the
// thread's CPU time between its first and last readings.
//
// A thread cannot use more CPU time than the wall time that passes, so a
// value never exceeds the monotonic time between the two signals it spans.
//
// The log is written only from the signal handler on its own thread and
// read by that thread outside it, as the capture log is: preallocated, and
// an entry is complete once `written` counts it.
#ifndef SPANPROF_PROFILING_CPU_TIME_LOG_H_
#define SPANPROF_PROFILING_CPU_TIME_LOG_H_

#include <cstddef>
#include <cstdint>

namespace spanprof::cpu_time {

// Entries kept: 65 s of signals at 1 ms.
constexpr uint32_t kCpuTimeLogCapacity = 1u << 16;
// The oldest entries an export leaves unread, since signals taken while it
// runs write over them.
constexpr uint32_t kCpuTimeReadMargin = 1u << 12;

struct SignalCpuTime {
  int64_t startNanos;  // monotonic clock before the engine's handler ran
  int64_t endNanos;    // and after it returned
  int64_t cpuNanos;    // the thread's CPU clock at the signal
};

struct CpuTimeLog {
  SignalCpuTime entries[kCpuTimeLogCapacity];
  volatile uint64_t written = 0;
};

// Safe in a signal handler: plain stores, counted once complete.
inline void RecordSignalCpuTime(CpuTimeLog* log, int64_t startNanos, int64_t endNanos,
                                int64_t cpuNanos) {
  SignalCpuTime* e = &log->entries[log->written & (kCpuTimeLogCapacity - 1)];
  e->startNanos = startNanos;
  e->endNanos = endNanos;
  e->cpuNanos = cpuNanos;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  log->written = log->written + 1;
}

constexpr int64_t kNoReading = -1;

// How the engine's sample stamps read the clock: a sample stamped `s` (ns)
// was taken at a time in [s - lead, s - lead + granularity).
struct StampGrain {
  int64_t granularity;
  int64_t lead;
};

// For each of `count` samples stamped at `times` (ns, ascending), into
// `readings`: the CPU clock of the signal whose interval contains it, or
// kNoReading. A signal gives its reading to one sample only; a sample that
// may lie in two intervals gets none. `*base` is the reading of the signal
// before the first sample given one, when that signal came at or after
// `runStartNanos` (the run's own), else kNoReading.
void ReadingsAtSamples(const CpuTimeLog& log, const int64_t* times, size_t count,
                       const StampGrain& grain, int64_t runStartNanos, int64_t* readings,
                       int64_t* base);

// The CPU time of consecutive samples from their readings: each gets the
// time since the last reading before its own, 0 when it has none (or when
// no earlier reading is known). Never negative.
class CpuTimeSteps {
 public:
  explicit CpuTimeSteps(int64_t base) : last_(base) {}
  int64_t Next(int64_t reading) {
    if (reading == kNoReading) return 0;
    const int64_t step = last_ == kNoReading || reading < last_ ? 0 : reading - last_;
    if (last_ == kNoReading || reading > last_) last_ = reading;
    return step;
  }

 private:
  int64_t last_;
};

}  // namespace spanprof::cpu_time

#endif  // SPANPROF_PROFILING_CPU_TIME_LOG_H_
