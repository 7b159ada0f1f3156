// What records span switches: the running CPU profilers, and the loop
// watcher while it watches; both are the thread's, reached through its
// profiler registry. The switch paths test these before they read
// a clock or give a context object an id, and report every enter and exit
// to the watcher as well as to the profilers.
#ifndef SPANPROF_PROFILING_SPAN_RECORDERS_H_
#define SPANPROF_PROFILING_SPAN_RECORDERS_H_

#include <cstdint>

#include "native_ext/loop/loop_watch.h"
#include "native_ext/util/context_ids.h"
#include "native_ext/profiling/profilers/registry.h"

namespace spanprof {

// False only when no switch can be recorded: no profiler exists and the
// watcher is off. Cheap enough to be the first test of every switch.
inline bool LoopWatching(const ProfilerRegistry& registry) {
  return registry.loopWatch != nullptr && registry.loopWatch->on;
}

inline bool SwitchesMayBeRecorded(const ProfilerRegistry& registry) {
  return registry.count > 0 || LoopWatching(registry);
}

inline bool AnySpanRecorderRunning(const ProfilerRegistry& registry) {
  return LoopWatching(registry) || AnyProfilerRunning(registry);
}

// Running CPU profilers, plus one for the watcher while it watches.
inline int32_t CountSpanRecorders(const ProfilerRegistry& registry) {
  return CountRunningProfilers(registry) + (LoopWatching(registry) ? 1 : 0);
}

// The watcher holds the context id of every span it has open, as a
// profiler's stack does.
inline void WatchSpanEntered(ProfilerRegistry& registry, uint32_t contextKey, const char* traceId,
                             const char* spanId, int64_t now) {
  if (!LoopWatching(registry)) return;
  const uint32_t evicted =
      loop::LoopWatchEnter(registry.loopWatch, contextKey, traceId, spanId, now);
  RetainContextId(registry.contextIds, contextKey);
  if (evicted != loop::kNoSpanKey) ReleaseContextId(registry.contextIds, evicted);
}

inline void WatchSpanExited(ProfilerRegistry& registry, uint32_t contextKey, int64_t now) {
  if (LoopWatching(registry) && loop::LoopWatchExit(registry.loopWatch, contextKey, now)) {
    ReleaseContextId(registry.contextIds, contextKey);
  }
}

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_SPAN_RECORDERS_H_
