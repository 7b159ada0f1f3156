#include "native_ext/spans/captures/span_captures.h"

namespace spanprof {

void MatchCaptures(const CaptureLog& log, const int64_t* times, size_t count, const StampClock& clock,
                   double* handles) {
  // The thread's signals keep writing while this runs (it runs on that
  // thread, between them), each over the oldest entry: entries within
  // kCaptureReadMargin of the oldest are not read, so none read here can be
  // half rewritten, unless that many signals came meanwhile (checked below).
  const uint64_t written = log.written;
  constexpr uint64_t kReadable = kCaptureLogCapacity - kCaptureReadMargin;
  const uint64_t oldest = written > kReadable ? written - kReadable : 0;
  auto entry = [&log](uint64_t i) -> const SpanCapture& {
    return log.entries[i & (kCaptureLogCapacity - 1)];
  };
  // Captures are in time order and do not overlap (one thread, one
  // monotonic clock), and the samples are in time order: one pass over
  // both. A capture may contain the samples stamped in (start + low,
  // end + high], which are consecutive; `next` is the first capture whose
  // range does not end before the current sample.
  const int64_t low = clock.lead - clock.granularity;
  const int64_t high = clock.lead;
  uint64_t next = oldest;
  for (size_t i = 0; i < count; ++i) {
    handles[i] = 0;
    const int64_t t = times[i];
    while (next < written && entry(next).endNanos + high < t) ++next;
    if (next == written) continue;
    const SpanCapture& c = entry(next);
    const int64_t from = c.startNanos + low;  // stamps after this may lie in c
    const int64_t to = c.endNanos + high;     // and up to this
    if (t <= from) continue;                  // between intervals
    if (next + 1 < written && t > entry(next + 1).startNanos + low) continue;
    if (i > 0 && times[i - 1] > from) continue;
    if (i + 1 < count && times[i + 1] <= to) continue;
    handles[i] = c.handle;
  }
  if (log.written - written >= kCaptureReadMargin) {
    for (size_t i = 0; i < count; ++i) handles[i] = 0;
  }
}

}  // namespace spanprof
