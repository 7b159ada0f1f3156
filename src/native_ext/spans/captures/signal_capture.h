// The capture's step of the sampler's signal (sampler_signal.h), and the
// process's table of capturing threads it reads.
#ifndef SPANPROF_SPANS_SIGNAL_CAPTURE_H_
#define SPANPROF_SPANS_SIGNAL_CAPTURE_H_

#include <cstdint>

#include "native_ext/spans/captures/capture_table.h"
#include "native_ext/spans/captures/span_captures.h"

namespace spanprof::captures {

// The process's table: made when the library loads, before any handler can
// run, and never destroyed, since a signal may come on another thread while
// the process exits.
CaptureTable& ProcessCaptureTable();

// The calling thread's entry in it, or null. Safe in a signal handler.
CaptureThread* OwnCapture();

// Before the engine's handler: the time and the interrupted thread's slot,
// if that thread captures; after it, the time again. Safe in a signal
// handler.
struct SignalCapture {
  CaptureLog* log = nullptr;  // null: the thread does not capture
  SpanCapture* entry = nullptr;
};
SignalCapture BeginSignalCapture(int64_t nanos);
void EndSignalCapture(const SignalCapture& capture, int64_t nanos);

}  // namespace spanprof::captures

#endif  // SPANPROF_SPANS_SIGNAL_CAPTURE_H_
