// A thread's span switching: the context table that gives context objects
// their ids, the recorders every switch is reported to (the thread's CPU
// profilers and its loop watcher) and the handles a context manager switches
// by. Every way a switch arrives (enter/exit, switchContext, switchSpan, the
// following of async context frames in following/) goes through here, so
// the recorders carry nothing of it.
//
// The handles' lifecycle is kept here too: a storage reset of a profiler
// ends a period of the span handles, and once nothing records switches any
// more every handle goes.
#ifndef SPANPROF_SPANS_SWITCHBOARD_H_
#define SPANPROF_SPANS_SWITCHBOARD_H_

#include <v8.h>

#include "native_ext/loop/loop_watch.h"
#include "native_ext/profiling/profilers/engine_profiler.h"
#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/spans/context_handles.h"
#include "native_ext/spans/span_recorders.h"
#include "native_ext/spans/switch_handles.h"

namespace spanprof {

struct Switchboard {
  // The recorders are the thread's own and outlive the switchboard.
  Switchboard(ProfilerRegistry& profilers, loop::LoopWatch* loopWatch)
      : recorders(profilers, loopWatch, &contexts), handles(&contexts) {}
  Switchboard(const Switchboard&) = delete;
  Switchboard& operator=(const Switchboard&) = delete;

  // Comes first: the recorders and handles hold ids of it.
  spans::ContextTable contexts;
  SpanRecorders recorders;
  // Handles of spans and context objects for fast switches (tracing).
  SwitchHandles handles;
};

// Resets a profiler's storage (ResetStorage), which ends a period of the
// span handles.
inline void ResetProfilerStorage(Switchboard* board, Profiler* profiler) {
  board->handles.EndPeriod();
  ResetStorage(profiler);
}

// Once no recorder runs, every handle goes.
inline void FreeSwitchHandlesIfIdle(Switchboard* board) {
  if (!AnySpanRecorderRunning(board->recorders)) board->handles.Free();
}

// A profiler's runs have ended (EndRuns); handles go with the last recorder.
inline void EndProfilerRuns(Switchboard* board, Profiler* profiler) {
  FreeSwitchHandlesIfIdle(board);
  EndRuns(profiler);
}

}  // namespace spanprof

#endif  // SPANPROF_SPANS_SWITCHBOARD_H_
