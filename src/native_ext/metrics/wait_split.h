// The loop's idle time kept whole when a signal ends its wait.
//
// libuv counts the idle time of its poll in stretches: it notes an entry
// time before each wait for events and adds the stretch from there when the
// wait ends with events or its timeout. A signal handled during the wait
// ends it early (EINTR); libuv then waits again and notes a new entry time
// over the old one, so the interrupted stretch is never added. A CPU
// sampler signals the thread every interval, so a loop that only waits
// would read as busy nearly all the time.
//
// Splitting the stretch at the signal keeps it: the part up to the signal
// is added at once and a new stretch begins at the same instant, as if the
// wait had ended and begun again there. Whatever libuv does next, the sum
// stays right: after an interrupted wait the new entry time replaces a
// stretch that is already counted; when the signal came just before or just
// after the wait itself, libuv adds the rest of the stretch from the split
// on. The time libuv takes to go back to waiting after a signal runs no
// callback either, so the next split of the same poll adds it too. No libuv
// types here: the caller passes the counters.
#ifndef SPANPROF_METRICS_WAIT_SPLIT_H_
#define SPANPROF_METRICS_WAIT_SPLIT_H_

#include <cstdint>

namespace spanprof::metrics {

// `entryNanos` is the start of the stretch in progress (0: none),
// `idleNanos` the idle time counted so far, `lastSplitNanos` the time of
// the last split in this poll (0: none; the caller clears it when the poll
// ends), `nowNanos` the time of the signal on the same clock. Safe in a
// signal handler.
inline void SplitWaitAt(uint64_t* entryNanos, uint64_t* idleNanos, uint64_t* lastSplitNanos,
                        uint64_t nowNanos) {
  const uint64_t entry = *entryNanos;
  if (entry == 0 || nowNanos <= entry) return;
  // Waiting again since the last split: libuv went back to its wait.
  if (*lastSplitNanos != 0 && entry > *lastSplitNanos) *idleNanos += entry - *lastSplitNanos;
  *idleNanos += nowNanos - entry;
  *entryNanos = nowNanos;
  *lastSplitNanos = nowNanos;
}

}  // namespace spanprof::metrics

#endif  // SPANPROF_METRICS_WAIT_SPLIT_H_
