#include "native_ext/profiling/cpu_time/cpu_time_log.h"

namespace spanprof::cpu_time {

void ReadingsAtSamples(const CpuTimeLog& log, const int64_t* times, size_t count,
                       const StampGrain& grain, int64_t runStartNanos, int64_t* readings,
                       int64_t* base) {
  *base = kNoReading;
  // Signals taken while this runs write over the oldest entries, so those
  // within kCpuTimeReadMargin of the oldest are not read (checked below).
  const uint64_t written = log.written;
  constexpr uint64_t kReadable = kCpuTimeLogCapacity - kCpuTimeReadMargin;
  const uint64_t oldest = written > kReadable ? written - kReadable : 0;
  auto entry = [&log](uint64_t i) -> const SignalCpuTime& {
    return log.entries[i & (kCpuTimeLogCapacity - 1)];
  };
  // Intervals and samples are both in time order: one pass over both, as
  // span captures are matched. `next` is the first interval whose range of
  // stamps (start + low, end + high] does not end before the sample.
  const int64_t low = grain.lead - grain.granularity;
  const int64_t high = grain.lead;
  uint64_t next = oldest;
  bool given = false;  // entry `next` has given its reading
  bool first = true;
  for (size_t i = 0; i < count; ++i) {
    readings[i] = kNoReading;
    const int64_t t = times[i];
    while (next < written && entry(next).endNanos + high < t) {
      ++next;
      given = false;
    }
    if (next == written || given) continue;
    const SignalCpuTime& c = entry(next);
    if (t <= c.startNanos + low) continue;  // between intervals
    if (next + 1 < written && t > entry(next + 1).startNanos + low) continue;  // in two
    readings[i] = c.cpuNanos;
    given = true;
    if (first) {
      first = false;
      if (next > oldest && entry(next - 1).startNanos >= runStartNanos) {
        *base = entry(next - 1).cpuNanos;
      }
    }
  }
  if (log.written - written >= kCpuTimeReadMargin) {
    for (size_t i = 0; i < count; ++i) readings[i] = kNoReading;
    *base = kNoReading;
  }
}

}  // namespace spanprof::cpu_time
