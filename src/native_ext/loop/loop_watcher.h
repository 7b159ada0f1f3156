// A thread's loop watcher: the watch core and the loop handles that drive
// it, on the thread's own event loop. Span switches reach its core as one
// of the thread's span recorders (spans/span_recorders.h) and test
// `watch.on` on their way, so the test is a load.
#ifndef SPANPROF_LOOP_LOOP_WATCHER_H_
#define SPANPROF_LOOP_LOOP_WATCHER_H_

#include <uv.h>

#include "native_ext/loop/loop_watch.h"

namespace spanprof {
struct ContextIdTable;
struct SwitchClock;
}

namespace spanprof::loop {

struct LoopHandles;  // the libuv prepare and check handles (loop_binding.cc)

struct LoopWatcher {
  LoopWatch watch{};
  LoopHandles* handles = nullptr;  // made at the first start, freed at teardown
  uv_loop_t* loop = nullptr;
  ContextIdTable* contextIds = nullptr;  // the thread's; the watch holds ids of it
  // The thread's switch clock: the iterations are timed on the clock of
  // the switches they are credited between, so the two never disagree on
  // which came first.
  SwitchClock* clock = nullptr;
};

// The duration of the slow iteration the watcher keeps whose stretch holds
// `t` (RecentBlockAt), or -1: how an export joins samples with the blocks
// they ran in. Sample times come mostly in order; `cursor` starts at 0.
inline int64_t WatchedBlockAt(const LoopWatcher& watcher, int64_t t, int32_t* cursor) {
  return RecentBlockAt(watcher.watch.log, t, cursor);
}

// Thread teardown: stops watching (giving back the ids held) and closes the
// handles if they were made; `closed(data)` runs once they are. False when
// there was nothing to close: then `closed` is not called.
bool TearDownLoopWatch(LoopWatcher* watcher, void (*closed)(void* data), void* data);

}  // namespace spanprof::loop

#endif  // SPANPROF_LOOP_LOOP_WATCHER_H_
