// Slow event-loop iterations and the spans that ran in them.
//
// An iteration runs from one prepare phase of the loop to the next; its
// busy time is that length less the time its poll waited idle, as the lag
// metric measures it. Every span switch (enter, exit) credits the time since
// the previous switch to the span that was running, the innermost one open:
// the one entered last and not yet exited, whatever context object it was
// entered on, as CPU samples are tagged. At the prepare that ends an
// iteration, the idle wait is taken back from whatever ran when the
// iteration began (the poll waits right after the prepare, before any
// callback), and an iteration whose busy time reached the threshold (and is
// not 0) is kept as a block with its spans, longest first. Others keep
// nothing.
//
// Free of engine and loop types: the callers pass clock and idle readings.
// Context keys identify the object a span was entered on; the caller keeps
// them alive while the watch holds them (enter returns the key it let go).
#ifndef SPANPROF_LOOP_LOOP_WATCH_H_
#define SPANPROF_LOOP_LOOP_WATCH_H_

#include <cstdint>

#include "native_ext/loop/block_log.h"
#include "native_ext/loop/iteration_spans.h"
#include "native_ext/metrics/event_loop_lag.h"

namespace spanprof::loop {

constexpr uint32_t kNoSpanKey = UINT32_MAX;
// Open spans across all context objects. Real nesting is a few levels; a
// span entered and never exited must not grow this, so when it is full the
// oldest entry gives way.
constexpr int32_t kMaxOpenSpans = 64;

struct OpenSpan {
  uint32_t key;
  bool recorded;   // false: an enter with ids that cannot be recorded
  int32_t target;  // its entry in this iteration's table, or an overflow target
  // The ids of a span that found no room in the table (IsOverflow(target));
  // the others' are in their table entry.
  char ids[kLoopSpanIdsLength];
};

struct LoopWatch {
  bool on;
  int64_t thresholdNs;
  metrics::LagClock clock;
  int64_t iterationStartNs;  // the prepare that began it, or the start
  int64_t lastSwitchNs;      // credited up to here
  int32_t current;           // credit target of the running span
  int32_t iterationStartTarget;  // what ran when the iteration began
  int64_t pollIdleNs;        // idle time of this iteration's poll
  OpenSpan open[kMaxOpenSpans];  // innermost last
  int32_t depth;
  IterationSpans spans;
  BlockLog log;
};

// Starts watching with a threshold at `nowNs`: no span is open, and blocks
// left from an earlier watch are dropped.
void LoopWatchStart(LoopWatch* w, int64_t thresholdNs, int64_t nowNs, uint64_t idleNs);

// Stops watching. The iteration in progress is not kept; the blocks kept so
// far stay for the next take. Returns how many open spans were forgotten,
// their keys written to `keys` (room for kMaxOpenSpans), for the caller to
// let go.
int32_t LoopWatchStop(LoopWatch* w, uint32_t* keys);

// A span (32 + 16 bytes of ids, already tested) entered on `key`, or with
// null ids an enter that records nothing (kept so its exit pairs with it).
// Returns the key of an entry that had to give way, or kNoSpanKey.
uint32_t LoopWatchEnter(LoopWatch* w, uint32_t key, const char* traceId, const char* spanId,
                        int64_t nowNs);

// The innermost span open on `key` is exited; false when there is none.
bool LoopWatchExit(LoopWatch* w, uint32_t key, int64_t nowNs);

// The loop's check phase, right after its poll.
void LoopWatchCheck(LoopWatch* w, int64_t nowNs, uint64_t idleNs);

// The loop's prepare phase: the iteration that began at the previous one
// ends here.
void LoopWatchPrepare(LoopWatch* w, int64_t nowNs);

inline void CreditUpTo(LoopWatch* w, int64_t nowNs) {
  const int64_t elapsed = nowNs - w->lastSwitchNs;
  if (elapsed <= 0) return;
  CreditSpan(&w->spans, w->current, elapsed);
  w->lastSwitchNs = nowNs;
}

}  // namespace spanprof::loop

#endif  // SPANPROF_LOOP_LOOP_WATCH_H_
