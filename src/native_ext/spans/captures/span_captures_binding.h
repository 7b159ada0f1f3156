// Script and export sides of the per-sample span capture (span_captures.h).
#ifndef SPANPROF_PROFILING_SPAN_CAPTURES_BINDING_H_
#define SPANPROF_PROFILING_SPAN_CAPTURES_BINDING_H_

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "native_ext/profiling/export/export.h"
#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/profiling/storage/span_activation.h"

namespace spanprof {
class SwitchHandles;
}  // namespace spanprof

namespace spanprof::frame_reads {
struct FrameReader;
}  // namespace spanprof::frame_reads

namespace spanprof::captures {

// tracing.startSpanCapture(): puts the handler of the sampler's signal in
// front of the engine's and gives this thread's slot, a Float64Array of two
// numbers: [0] the span handle a switch stores (0 for none), [1] the lowest span
// handle still honoured (a cached handle below it is to be made again).
// null, and the thread's captures off, where there is nothing to capture at
// (no CPU profiler samples by signal now, or another add-on's handler is in
// front) or the slot cannot be had. Called again after every profiler
// start: the engine puts its own handler back when sampling starts anew.
void Start(const v8::FunctionCallbackInfo<v8::Value>& info);
// tracing.stopSpanCapture(): the thread's captures stop; those taken stay
// for the exports still to come.
void Stop(const v8::FunctionCallbackInfo<v8::Value>& info);

// tracing.startFrameCapture(storage, holder, handle): Start, with each
// sample taking the span handle of the running async context frame
// (frame_reads/) instead of the slot's; null where frames cannot be read.
// Called inside `storage.run(holder)`, `holder` a span holder of `handle`.
void StartFrameCapture(const v8::FunctionCallbackInfo<v8::Value>& info);
// tracing.stopFrameCapture(): Stop, and the thread's frame reader goes.
void StopFrameCapture(const v8::FunctionCallbackInfo<v8::Value>& info);

// The thread's state goes: its captures stop and its entry is given up
// for another thread; `handles` (the thread's) stop writing to its slot.
void TearDownThread(SwitchHandles* handles);

// For each of the `count` engine samples stamped at `times` (ns) of a run
// of `profiler` on the calling thread: the span of the capture that
// contains it as an activation, or nullptr (a span the
// profiler's trace filter leaves out counts as none). A capture holds a
// span handle, read in the thread's `switchHandles`. Null when this thread
// has no captures. The activations live until the next call on this thread.
std::unique_ptr<const SpanActivation*[]> SpansFromCaptures(const SwitchHandles& switchHandles,
                                                          const Profiler& profiler,
                                                          const int64_t* times, size_t count);

// SpansFromCaptures as an export's source of captured spans.
CapturedSpans CapturedSpansOf(const SwitchHandles& switchHandles);

}  // namespace spanprof::captures

#endif  // SPANPROF_PROFILING_SPAN_CAPTURES_BINDING_H_
