// Per-sample capture of the span a context manager has switched to.
//
// A switch only stores the span handle in a per-thread slot (a number in
// memory that script writes directly: no call, no clock). A handler of the
// CPU sampler's signal, run before the engine's own, copies that slot and
// the time into the thread's capture log; the engine's handler then takes
// its sample and stamps it a moment later. At export, each engine sample is
// matched with the capture taken just before it in the same signal.
//
// The log is written only from the signal handler, which interrupts its
// own thread, and read by that same thread outside it: an entry is complete
// once `written` counts it. It is preallocated, so the handler makes no call
// that allocates or locks.
//
// The engine also takes samples that no signal of its own came with (at a
// profile's start, at deoptimizations); those must stay untagged rather than
// take a neighbour's capture. So a capture goes to one sample at most, and
// a sample takes only a capture from within a small bound before its stamp.
#ifndef SPANPROF_PROFILING_SPAN_CAPTURES_H_
#define SPANPROF_PROFILING_SPAN_CAPTURES_H_

#include <cstddef>
#include <cstdint>

namespace spanprof {

// Entries kept: 65 s of samples at 1 ms; older samples lose their span.
constexpr uint32_t kCaptureLogCapacity = 1u << 16;

struct SpanCapture {
  int64_t nanos;  // monotonic clock when the signal arrived
  double handle;  // the slot's value then: a span handle, or 0 for none
};

struct CaptureLog {
  SpanCapture entries[kCaptureLogCapacity];
  volatile uint64_t written = 0;
};

// Safe in a signal handler: plain loads and stores.
inline void RecordCapture(CaptureLog* log, int64_t nanos, double handle) {
  const uint64_t n = log->written;
  SpanCapture& e = log->entries[n & (kCaptureLogCapacity - 1)];
  e.nanos = nanos;
  e.handle = handle;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  log->written = n + 1;
}

// How far a capture may lie from the stamp of its sample: up to `before`
// ns before it (the engine stamps after our handler ran; a preemption in
// between only widens the gap, which then leaves the sample untagged), and
// up to `after` ns after it (the engine's stamps come in whole
// microseconds, cut down).
struct CaptureWindow {
  int64_t before;
  int64_t after;
};

// For each of `count` samples stamped at `times` (ns, ascending), into
// `handles`: the handle of its capture, or 0 for none. A sample's capture
// is the last one taken up to `window.after` after its stamp, if that one
// is within `window.before` before it, not older than `notBefore`, still in
// the log, and not the capture of an earlier sample.
void MatchCaptures(const CaptureLog& log, const int64_t* times, size_t count, int64_t notBefore,
                   const CaptureWindow& window, double* handles);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_SPAN_CAPTURES_H_
