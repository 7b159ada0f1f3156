// Per-sample capture of the span a context manager has switched to.
//
// A switch only stores the span handle in a per-thread slot (a number in
// memory that script writes directly: no call, no clock). A handler of the
// CPU sampler's signal, put in front of the engine's own, reads the clock,
// copies the slot, hands the signal on to the engine's handler (which takes
// its sample and stamps it) and reads the clock again. So each signal leaves
// an interval of time that holds the stamp of every sample taken in it, and
// the span that was current all through it (the interrupted thread cannot
// switch while its handler runs).
//
// The engine also takes samples with no signal of its own (at a profile's
// start, at deoptimizations). Its thread takes those outside any handler, so
// their stamps lie inside no interval, and they stay untagged, even when a
// signal came shortly before whose own sample the engine dropped, or that
// served another profiler only. A sample is tagged only from an interval
// that contains it.
//
// The log is written only from the signal handler, which interrupts its
// own thread, and read by that same thread outside it: an entry is complete
// once `written` counts it. It is preallocated, so the handler makes no call
// that allocates or locks.
#ifndef SPANPROF_PROFILING_SPAN_CAPTURES_H_
#define SPANPROF_PROFILING_SPAN_CAPTURES_H_

#include <cstddef>
#include <cstdint>

namespace spanprof {

// Entries kept: 65 s of samples at 1 ms; older samples lose their span.
constexpr uint32_t kCaptureLogCapacity = 1u << 16;
// The oldest entries a match leaves unread, since signals taken while it
// runs write over them.
constexpr uint32_t kCaptureReadMargin = 1u << 12;

struct SpanCapture {
  int64_t startNanos;  // monotonic clock before the engine's handler ran
  int64_t endNanos;    // and after it returned
  double handle;       // the slot's value: a span handle, or 0 for none
};

struct CaptureLog {
  SpanCapture entries[kCaptureLogCapacity];
  volatile uint64_t written = 0;
};

// Safe in a signal handler: plain loads and stores. The entry is filled in
// two steps around the engine's handler and counted once complete.
inline SpanCapture* BeginCapture(CaptureLog* log, int64_t startNanos, double handle) {
  SpanCapture* e = &log->entries[log->written & (kCaptureLogCapacity - 1)];
  e->startNanos = startNanos;
  e->handle = handle;
  return e;
}

inline void EndCapture(CaptureLog* log, SpanCapture* e, int64_t endNanos) {
  e->endNanos = endNanos;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  log->written = log->written + 1;
}

// How the engine's sample stamps read the clock: a sample stamped `s` (ns)
// was taken at a time in [s - lead, s - lead + granularity). (The engine
// cuts the clock down to whole microseconds and adds one, so that no stamp
// is zero: granularity and lead 1 µs.)
struct StampClock {
  int64_t granularity;
  int64_t lead;
};

// For each of `count` samples stamped at `times` (ns, ascending), into
// `handles`: the handle of the capture whose interval contains it, or 0.
// A sample may lie in an interval [start, end] when
// start - granularity + lead < s <= end + lead. One that may lie in more
// than one interval, or shares its interval with another sample, is left
// untagged: one of them was taken without a signal just outside the
// handler, and which one cannot be told apart.
void MatchCaptures(const CaptureLog& log, const int64_t* times, size_t count, const StampClock& clock,
                   double* handles);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_SPAN_CAPTURES_H_
