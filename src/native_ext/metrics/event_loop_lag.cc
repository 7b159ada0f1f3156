#include "native_ext/metrics/event_loop_lag.h"

#include <algorithm>

namespace spanprof::metrics {
namespace {

// Readings come from monotonic clocks and never get near the limits, but the
// arithmetic wraps instead of being undefined if a caller passes anything.
int64_t Sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) -
                              static_cast<uint64_t>(b));
}

int64_t Add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) +
                              static_cast<uint64_t>(b));
}

}  // namespace

void LagClockStart(LagClock* clock, int64_t nowNanos, uint64_t idleNanos) {
  clock->lastCheckNanos = nowNanos;
  clock->lastPrepareNanos = nowNanos;
  clock->pollBusyNanos = 0;
  clock->lastIdleNanos = idleNanos;
}

int64_t LagClockPrepare(LagClock* clock, int64_t nowNanos) {
  int64_t sample = Add(clock->pollBusyNanos, Sub(nowNanos, clock->lastCheckNanos));
  clock->lastPrepareNanos = nowNanos;
  return sample;
}

int64_t LagClockCheck(LagClock* clock, int64_t nowNanos, uint64_t idleNanos) {
  clock->lastCheckNanos = nowNanos;
  const int64_t poll = std::max<int64_t>(Sub(nowNanos, clock->lastPrepareNanos), 0);
  const int64_t idle = std::clamp<int64_t>(static_cast<int64_t>(idleNanos - clock->lastIdleNanos), 0, poll);
  clock->pollBusyNanos = poll - idle;
  clock->lastIdleNanos = idleNanos;
  return idle;
}

}  // namespace spanprof::metrics
