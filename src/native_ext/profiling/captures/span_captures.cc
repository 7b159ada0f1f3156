#include "native_ext/profiling/captures/span_captures.h"

namespace spanprof {

void MatchCaptures(const CaptureLog& log, const int64_t* times, size_t count, int64_t notBefore,
                   const CaptureWindow& window, double* handles) {
  const uint64_t written = log.written;
  const uint64_t oldest = written > kCaptureLogCapacity ? written - kCaptureLogCapacity : 0;
  // Captures are in time order (one thread, one monotonic clock), and so
  // are the samples: one pass over both. `next` is the first capture not
  // yet known to lie after the current sample's reach.
  uint64_t next = oldest;
  uint64_t taken = oldest;  // captures before this one are spent
  for (size_t i = 0; i < count; ++i) {
    handles[i] = 0;
    const int64_t t = times[i];
    while (next < written && log.entries[next & (kCaptureLogCapacity - 1)].nanos <= t + window.after) {
      ++next;
    }
    if (next == taken) continue;  // no unspent capture up to this sample
    const SpanCapture& c = log.entries[(next - 1) & (kCaptureLogCapacity - 1)];
    if (c.nanos < notBefore || c.nanos < t - window.before) continue;
    handles[i] = c.handle;
    taken = next;
  }
}

}  // namespace spanprof
