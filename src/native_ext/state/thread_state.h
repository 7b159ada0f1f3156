// Everything the add-on keeps for one thread that loaded it: the main
// thread and every worker thread each get one, made when the module is first
// initialised on that thread and freed when the thread's environment is torn
// down. Nothing of it is shared: a thread's metrics watch its own loop and
// isolate, its profilers, ids, runs and context table are its own, and so
// are its heap sampling, loop watcher and span following.
//
// The script functions reach it through the data of their function
// templates; the engine callbacks that carry no data of their own find it
// through the thread (CurrentThreadState).
//
// Each wing keeps its own slice here and reads another's only through the
// functions that wing declares.
#ifndef SPANPROF_STATE_THREAD_STATE_H_
#define SPANPROF_STATE_THREAD_STATE_H_

#include <node.h>
#include <uv.h>
#include <v8.h>

#include "native_ext/compat.h"
#include "native_ext/heap/heap_sampling_state.h"
#include "native_ext/loop/loop_watcher.h"
#include "native_ext/metrics/sampling.h"
#include "native_ext/otlp/pending_captures.h"
#include "native_ext/pprof/gzip_jobs.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/spans/following/following_state.h"
#include "native_ext/spans/switchboard.h"
#include "native_ext/util/switch_clock.h"

namespace spanprof {

struct ThreadState {
  ThreadState(v8::Isolate* isolate, uv_loop_t* loop);
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  v8::Isolate* const isolate;
  uv_loop_t* const loop;

  // The clock every span switch of the thread reads (switch_time.h), and
  // the loop watcher with them.
  SwitchClock switchClock;
  metrics::MetricsState metrics;
  heap::HeapSamplingState heap;
  ProfilerRegistry registry;
  // Slow loop iterations joined with the spans that ran in them.
  loop::LoopWatcher loopWatcher;
  // Every span switch, and the recorders it is reported to (the registry
  // and the loop watcher, which come before it).
  Switchboard switchboard;
  // The span of the current async context frame, reported to the
  // switchboard's recorders while it is followed.
  AsyncContextFollowing following;
  // The script function that builds exported sample objects (export_samples).
  v8::Global<v8::Function> sampleBuilder;
  // Compressions of the async pprof forms in flight.
  pprof::GzipJobs gzipJobs;
  // OTLP captures waiting for script to encode them.
  otlp::PendingCaptures otlpCaptures;

  // Registered with the environment when the state is made.
  node::AsyncCleanupHookHandle cleanupHook;
  void (*cleanupDone)(void* arg) = nullptr;
  void* cleanupDoneArg = nullptr;
  // What the teardown still waits for: loop handles (the metrics' and the
  // loop watcher's) closing, compressions finishing.
  int32_t teardownWaits = 0;
};

// The state of the calling thread, made (with its cleanup hook) the first
// time the module is initialised there; null when memory is short.
ThreadState* ThreadStateForLoad(v8::Isolate* isolate);

// The state of the calling thread, or null before the module was
// initialised on it and after its teardown began.
ThreadState* CurrentThreadState();

// A time on the calling thread's switch clock (switch_time.h), for the
// switch paths that are handed a clock function; uv_hrtime once the
// thread's teardown began.
int64_t CurrentSwitchTime();

// The state a script function was made for.
template <typename Info>
inline ThreadState* StateOf(const Info& info) {
  return static_cast<ThreadState*>(compat::ExternalValue(*info.Data().template As<v8::External>()));
}

}  // namespace spanprof

#endif  // SPANPROF_STATE_THREAD_STATE_H_
