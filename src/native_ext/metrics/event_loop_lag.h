// Lag of each event-loop iteration, computed from clock and idle-time
// readings taken at the loop's prepare and check phases.
//
// The sample added at the prepare of iteration k is the time since the
// previous prepare less the idle time of the poll in between. Idle time only
// accrues inside the poll, which lies between a prepare and the next check, so
// the idle difference between two checks is exactly that one poll's idle time.
// No libuv calls here: the caller passes the readings in.
#ifndef SPANPROF_METRICS_EVENT_LOOP_LAG_H_
#define SPANPROF_METRICS_EVENT_LOOP_LAG_H_

#include <cstdint>

namespace spanprof::metrics {

struct LagClock {
  int64_t lastCheckNanos;    // clock at the last check, or at start
  int64_t lastPrepareNanos;  // clock at the last prepare, or at start
  int64_t pollBusyNanos;     // busy part of the last poll phase
  uint64_t lastIdleNanos;    // cumulative idle time read at the last check
};

// Anchors every reading at the moment sampling starts, so the first sample is
// sound wherever in the loop the start happens: before the loop runs, in a
// timer, in the poll phase or in a check callback.
void LagClockStart(LagClock* clock, int64_t nowNanos, uint64_t idleNanos);

// Prepare phase: returns the lag sample of the iteration that just ended.
int64_t LagClockPrepare(LagClock* clock, int64_t nowNanos);

// Check phase, right after the poll: returns the poll's idle time, the
// growth of the loop's idle counter since the last check, kept within the
// poll (from 0 to the time since the last prepare), so a sample is never
// negative nor longer than its iteration.
int64_t LagClockCheck(LagClock* clock, int64_t nowNanos, uint64_t idleNanos);

}  // namespace spanprof::metrics

#endif  // SPANPROF_METRICS_EVENT_LOOP_LAG_H_
