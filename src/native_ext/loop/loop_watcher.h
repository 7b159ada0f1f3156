// The add-on's one loop watcher: the watch core and the loop handles that
// drive it, in one record reached through Watcher(). Span switches test
// `Watcher().watch.on` on their way, so the test is a load.
#ifndef SPANPROF_LOOP_LOOP_WATCHER_H_
#define SPANPROF_LOOP_LOOP_WATCHER_H_

#include "native_ext/loop/loop_watch.h"

namespace spanprof::loop {

struct LoopHandles;  // the libuv prepare and check handles (loop_binding.cc)

struct LoopWatcher {
  LoopWatch watch;
  LoopHandles* handles;  // made at the first start, never freed
};

extern LoopWatcher processLoopWatcher;

inline LoopWatcher& Watcher() { return processLoopWatcher; }
inline bool LoopWatching() { return Watcher().watch.on; }

}  // namespace spanprof::loop

#endif  // SPANPROF_LOOP_LOOP_WATCHER_H_
