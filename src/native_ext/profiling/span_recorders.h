// What records span switches: the running CPU profilers, and the loop
// watcher while it watches. The switch paths test these before they read
// a clock or give a context object an id, and report every enter and exit
// to the watcher as well as to the profilers.
#ifndef SPANPROF_PROFILING_SPAN_RECORDERS_H_
#define SPANPROF_PROFILING_SPAN_RECORDERS_H_

#include <cstdint>

#include "native_ext/loop/loop_watcher.h"
#include "native_ext/profiling/context_ids.h"
#include "native_ext/profiling/registry.h"

namespace spanprof {

// False only when no switch can be recorded: no profiler exists and the
// watcher is off. Cheap enough to be the first test of every switch.
inline bool SwitchesMayBeRecorded(const ProfilerRegistry& registry) {
  return registry.count > 0 || loop::LoopWatching();
}

inline bool AnySpanRecorderRunning(const ProfilerRegistry& registry) {
  return loop::LoopWatching() || AnyProfilerRunning(registry);
}

// Running CPU profilers, plus one for the watcher while it watches.
inline int32_t CountSpanRecorders(const ProfilerRegistry& registry) {
  return CountRunningProfilers(registry) + (loop::LoopWatching() ? 1 : 0);
}

// The watcher holds the context id of every span it has open, as a
// profiler's stack does.
inline void WatchSpanEntered(uint32_t contextKey, const char* traceId, const char* spanId,
                             int64_t now) {
  loop::LoopWatch& w = loop::Watcher().watch;
  if (!w.on) return;
  const uint32_t evicted = loop::LoopWatchEnter(&w, contextKey, traceId, spanId, now);
  RetainContextId(contextKey);
  if (evicted != loop::kNoSpanKey) ReleaseContextId(evicted);
}

inline void WatchSpanExited(uint32_t contextKey, int64_t now) {
  loop::LoopWatch& w = loop::Watcher().watch;
  if (w.on && loop::LoopWatchExit(&w, contextKey, now)) ReleaseContextId(contextKey);
}

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_SPAN_RECORDERS_H_
