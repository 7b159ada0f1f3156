#include <new>

#include "native_ext/heap/heap_sampling_state.h"
#include "native_ext/metrics/idle_time.h"
#include "native_ext/profiling/cpu_time/cpu_time_threads.h"
#include "native_ext/profiling/export/export_samples.h"
#include "native_ext/profiling/runs/runs.h"
#include "native_ext/spans/captures/sampler_signal.h"
#include "native_ext/spans/captures/span_captures_binding.h"
#include "native_ext/spans/frame_reads/frame_reads_binding.h"
#include "native_ext/spans/following/following_state.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/util/switch_time.h"

namespace spanprof {
namespace {

// Set while the thread's state exists. A thread runs one environment, so
// one pointer per thread is enough.
thread_local ThreadState* current = nullptr;

void Free(void* arg) {
  ThreadState* s = static_cast<ThreadState*>(arg);
  void (*done)(void*) = s->cleanupDone;
  void* doneArg = s->cleanupDoneArg;
  delete s;  // the context handles are let go here
  done(doneArg);
}

void TeardownStepDone(void* arg) {
  ThreadState* s = static_cast<ThreadState*>(arg);
  if (--s->teardownWaits == 0) Free(s);
}

// The environment's asynchronous cleanup hook: the host runs the thread's
// loop until `done` is called, so the loop handles can be closed and the
// compressions on the thread pool finish before the state goes. Everything
// the add-on keeps running inside the engine (CPU profiler runs, heap
// sampling, engine callbacks) is stopped first, while the isolate and its
// heap still exist; each wing's header declares its own teardown.
void CleanUp(void* arg, void (*done)(void*), void* doneArg) {
  ThreadState* s = static_cast<ThreadState*>(arg);
  if (current == s) current = nullptr;
  s->cleanupDone = done;
  s->cleanupDoneArg = doneArg;
  {
    v8::HandleScope scope(s->isolate);
    following::TearDownFollowing(&s->following);
    profiling::TearDownProfilers(&s->registry, s->isolate);
    captures::TearDownThread(&s->switchboard.handles);
    cpu_time::TearDownThread(sampler_signal::ThreadKey());
    frame_reads::TearDownThread(s->isolate);  // after the captures let go of its reader
    metrics::ForgetIdleTime();
    heap::TearDownHeapSampling(&s->heap, s->isolate);
    s->sampleBuilder.Reset();
  }
  s->teardownWaits = 1;  // this call's own, given up below
  if (metrics::StopSampling(&s->metrics, TeardownStepDone, s)) ++s->teardownWaits;
  // Before the context handles go with the state: the watcher gives back
  // the ids it holds.
  if (loop::TearDownLoopWatch(&s->loopWatcher, TeardownStepDone, s)) ++s->teardownWaits;
  s->switchboard.handles.Free();
  s->teardownWaits += pprof::CloseGzipJobs(&s->gzipJobs, TeardownStepDone, s);
  TeardownStepDone(s);
}

}  // namespace

ThreadState::ThreadState(v8::Isolate* isolate_, uv_loop_t* loop_)
    : isolate(isolate_), loop(loop_), switchboard(registry, &loopWatcher.watch) {
  StartThreadSwitchClock(&switchClock);
  metrics.loop = loop;
  metrics.isolate = isolate;
  registry.contextIds = &switchboard.contexts;
  loopWatcher.loop = loop;
  loopWatcher.clock = &switchClock;
  loopWatcher.contextIds = &switchboard.contexts;
  following.isolate = isolate;
  following.recorders = &switchboard.recorders;
}

ThreadState* ThreadStateForLoad(v8::Isolate* isolate) {
  if (current != nullptr && current->isolate == isolate) return current;
  ThreadState* s = new (std::nothrow) ThreadState(isolate, node::GetCurrentEventLoop(isolate));
  if (s == nullptr) return nullptr;
  s->cleanupHook = node::AddEnvironmentCleanupHook(isolate, CleanUp, s);
  current = s;
  return s;
}

ThreadState* CurrentThreadState() { return current; }

int64_t CurrentSwitchTime() {
  ThreadState* s = current;
  return s != nullptr ? SwitchTime(&s->switchClock) : HrtimeNanos();
}

}  // namespace spanprof
