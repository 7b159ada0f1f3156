// The CPU time of the samples of each thread that runs a CPU profiler: the
// signal step that reads the thread's CPU clock, the thread's log of those
// readings, and what an export of the thread's runs reads from it.
//
// Threads find their log in a fixed table by their thread key (the sampler
// signal's, `sampler_signal::ThreadKey()`, passed in by every caller), as
// capturing threads find theirs: a signal handler can use no thread-local
// storage of a library loaded at run time. A log is made the first time a run starts
// on its thread and kept for good (a signal may be reading it), for the
// next thread that takes its entry.
#ifndef SPANPROF_PROFILING_CPU_TIME_THREADS_H_
#define SPANPROF_PROFILING_CPU_TIME_THREADS_H_

#include <cstddef>
#include <cstdint>

namespace spanprof::cpu_time {

// Called by a run's start on its thread: the thread's log, made the first
// time. False when this thread's samples can carry no CPU time: no CPU
// clock, every entry taken, or memory short. The signals reach the log only
// while the add-on's handler is in front of the engine's, which the caller
// sees to.
bool BeginRunCpuTime(uintptr_t self);

// Whether the calling thread's samples carry CPU time: a run has started
// on it where the platform has a CPU clock.
bool ThreadKeepsCpuTime(uintptr_t self);

// The signal step, on the interrupted thread, after the engine's handler:
// `startNanos` and `endNanos` are the monotonic clock around it. Safe in a
// signal handler; does nothing on a thread without a log.
void RecordAtSignal(uintptr_t self, int64_t startNanos, int64_t endNanos);

// The thread's state goes: its entry is given up for another thread, its
// CPU time up to now counted in the JavaScript threads' total first.
void TearDownThread(uintptr_t self);

// The JavaScript threads' total: the CPU time every thread used while it
// had a CPU run going, counted at each of its signals and brought up to
// date on the thread itself at its run starts, collects, stops and
// teardown. A thread's CPU time outside its runs is not in it. A thread's
// count of runs going: the first begun starts its count from now, the last
// ended stops it.
void JsRunBegins(uintptr_t self);
void JsRunEnds(uintptr_t self);

// The process's CPU time and the JavaScript threads' total at this moment,
// the calling thread's share brought up to date first. `known` is false
// where the platform has no thread or process CPU clock.
struct CpuMark {
  int64_t processNanos = 0;
  int64_t jsThreadsNanos = 0;
  bool known = false;
};
CpuMark MarkCpu(uintptr_t self);

// The CPU time the process used between two marks outside the JavaScript
// threads' runs, never negative; -1 when either mark is unknown.
inline int64_t NonJsThreadsCpuNanos(const CpuMark& from, const CpuMark& to) {
  if (!from.known || !to.known) return -1;
  const int64_t rest =
      (to.processNanos - from.processNanos) - (to.jsThreadsNanos - from.jsThreadsNanos);
  return rest < 0 ? 0 : rest;
}

// The CPU time of each of `count` samples of a run of this thread, stamped
// at `times` (engine stamps, ns, ascending), into `steps`: the time since
// the previous sample's reading (see cpu_time_log.h), or kNoReading for a
// sample that had no signal's reading. `runStartNanos` is the run's start
// on the same clock. False, with nothing written, when this thread keeps no
// CPU time: its samples have no CPU value.
bool SampleCpuSteps(uintptr_t self, const int64_t* times, size_t count, int64_t runStartNanos, int64_t* steps);

}  // namespace spanprof::cpu_time

#endif  // SPANPROF_PROFILING_CPU_TIME_THREADS_H_
