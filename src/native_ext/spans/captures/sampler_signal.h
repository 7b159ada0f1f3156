// The add-on's handler of the CPU sampler's signal (SIGPROF), process-wide
// and put in front of the engine's own handler: each signal runs the
// add-on's per-signal steps around the engine's handler, which takes and
// stamps the sample. A step is one call in OnSamplerSignal
// (sampler_signal.cc), declared by the wing it belongs to, and safe in a
// signal handler: no allocation, no lock, no call into the engine, errno
// left as found. Steps run on the interrupted thread, which cannot run
// script meanwhile.
//
// The handler is put in front of the engine's handler only, never in front
// of another add-on's: a handler that chains to the one it replaced may lead
// back to ours, and the chain would be a loop. A handler another add-on
// installs later either hands signals on to ours (the steps go on) or not
// (they stop); either way they come back once the engine installs its
// own handler again, when sampling starts anew, and Chain() is called.
// Windows has no such signal (the engine suspends the thread to sample it).
#ifndef SPANPROF_SPANS_SAMPLER_SIGNAL_H_
#define SPANPROF_SPANS_SAMPLER_SIGNAL_H_

#include <cstdint>

namespace spanprof::sampler_signal {

// Puts the handler in front of the engine's, if the engine's is the
// process's handler now. True when ours is in front of the engine's; false
// when no sampler's handler is installed (no CPU profiler samples by
// signal), another add-on's is, or the add-on's library cannot be kept
// loaded for the handler.
bool Chain();

// The calling thread's key, by which the steps find their thread's state;
// never 0 where there is a signal. Safe in a signal handler.
uintptr_t ThreadKey();

// The monotonic clock of the engine's sample stamps, in ns. Safe in a
// signal handler.
int64_t MonotonicNanos();

}  // namespace spanprof::sampler_signal

#endif  // SPANPROF_SPANS_SAMPLER_SIGNAL_H_
