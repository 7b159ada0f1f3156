// Script and export sides of the per-sample span capture (span_captures.h).
#ifndef SPANPROF_PROFILING_SPAN_CAPTURES_BINDING_H_
#define SPANPROF_PROFILING_SPAN_CAPTURES_BINDING_H_

#include <v8.h>

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/export/export_core.h"

namespace spanprof::captures {

// tracing.startSpanCapture(): puts the capture handler in front of the
// sampler's and gives this thread's slot, a Float64Array of two numbers:
// [0] the span handle a switch stores (0 for none), [1] the lowest span
// handle still honoured (a cached handle below it is to be made again).
// null where there is nothing to capture at (no CPU profiler samples by
// signal now) or the slot cannot be had. Called again after every profiler
// start: the engine puts its own handler back when sampling starts anew.
void Start(const v8::FunctionCallbackInfo<v8::Value>& info);
// tracing.stopSpanCapture(): the thread's captures stop; those taken stay
// for the exports still to come.
void Stop(const v8::FunctionCallbackInfo<v8::Value>& info);

// Tags the kept samples that no activation covers with the span of their
// capture, on the calling thread. `times` are all `count` engine samples
// (ns), `kept` the `keptCount` kept ones. The activations given live until
// the next call on this thread.
void TagFromCaptures(const int64_t* times, size_t count, int64_t profileStartNanos,
                     AcceptedSample* kept, size_t keptCount);

}  // namespace spanprof::captures

#endif  // SPANPROF_PROFILING_SPAN_CAPTURES_BINDING_H_
