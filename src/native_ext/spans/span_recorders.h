// What records span switches: the running CPU profilers, and the loop
// watcher while it watches; both are the thread's, and the switchboard
// (switchboard.h) holds them. The switch paths test these before they read
// a clock or give a context object an id, and report every enter and exit
// to the watcher as well as to the profilers.
#ifndef SPANPROF_SPANS_SPAN_RECORDERS_H_
#define SPANPROF_SPANS_SPAN_RECORDERS_H_

#include <cstdint>

#include "native_ext/loop/loop_watch.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/util/context_ids.h"

namespace spanprof {

struct SpanRecorders {
  // A registry alone, with no watcher, records switches too (the core
  // tests drive the switch paths that way).
  SpanRecorders(ProfilerRegistry& profilers_, loop::LoopWatch* loopWatch_ = nullptr,
                ContextIdTable* contextIds_ = nullptr)
      : profilers(&profilers_), loopWatch(loopWatch_), contextIds(contextIds_) {}

  ProfilerRegistry* profilers;
  // Null where there is none (core tests).
  loop::LoopWatch* loopWatch;
  // The thread's table, whose ids the watcher holds as the profilers do.
  ContextIdTable* contextIds;
};

inline bool LoopWatching(const SpanRecorders& recorders) {
  return recorders.loopWatch != nullptr && recorders.loopWatch->on;
}

// False only when no switch can be recorded: no profiler exists and the
// watcher is off. Cheap enough to be the first test of every switch.
inline bool SwitchesMayBeRecorded(const SpanRecorders& recorders) {
  return recorders.profilers->count > 0 || LoopWatching(recorders);
}

inline bool AnySpanRecorderRunning(const SpanRecorders& recorders) {
  return LoopWatching(recorders) || AnyProfilerRunning(*recorders.profilers);
}

// Running CPU profilers, plus one for the watcher while it watches.
inline int32_t CountSpanRecorders(const SpanRecorders& recorders) {
  return CountRunningProfilers(*recorders.profilers) + (LoopWatching(recorders) ? 1 : 0);
}

// The watcher holds the context id of every span it has open, as a
// profiler's stack does.
inline void WatchSpanEntered(const SpanRecorders& recorders, uint32_t contextKey,
                             const char* traceId, const char* spanId, int64_t now) {
  if (!LoopWatching(recorders)) return;
  const uint32_t evicted =
      loop::LoopWatchEnter(recorders.loopWatch, contextKey, traceId, spanId, now);
  RetainContextId(recorders.contextIds, contextKey);
  if (evicted != loop::kNoSpanKey) ReleaseContextId(recorders.contextIds, evicted);
}

inline void WatchSpanExited(const SpanRecorders& recorders, uint32_t contextKey, int64_t now) {
  if (LoopWatching(recorders) && loop::LoopWatchExit(recorders.loopWatch, contextKey, now)) {
    ReleaseContextId(recorders.contextIds, contextKey);
  }
}

}  // namespace spanprof

#endif  // SPANPROF_SPANS_SPAN_RECORDERS_H_
