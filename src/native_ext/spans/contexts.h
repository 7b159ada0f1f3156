// Which span is active on which context object, for every running
// profiler. An enter opens a span activation on the profiler's stack for the
// context; the matching exit closes the top one and files a copy of it in
// every 100 ms bucket its interval touches, so that an export finds every
// candidate for a sample in the sample's own bucket.
//
// Context objects are known by their context id (context_ids.h): a stack
// created retains the id, a stack dropped releases it. A stack that an exit
// empties is not dropped at once but parked (parked_stacks.h), since the
// same context is mostly entered again right away. All profilers share the
// one clock reading of a call.
#ifndef SPANPROF_SPANS_CONTEXTS_H_
#define SPANPROF_SPANS_CONTEXTS_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/spans/span_recorders.h"
#include "native_ext/profiling/storage/span_activation.h"

namespace spanprof {

// Exactly 32 bytes and not the all-zero id that stands for "no trace".
bool IsRecordableTraceId(const char* bytes, size_t length);
// Exactly 16 bytes and not the all-zero id that stands for "no span".
bool IsRecordableSpanId(const char* bytes, size_t length);

// Opens an activation starting at `startNanos` with the given ids (32 and
// 16 bytes, already tested) in every running profiler that accepts the trace
// id, and a marker in every other running profiler, so that each one's next
// exit of this context pairs with this enter. With null ids (not
// recordable) every running profiler gets a marker. A profiler at the depth
// cap or without arena memory gets a marker too; one without memory for its
// table gets nothing for this call. The others go on.
// The loop watcher, while it watches, gets the same enter.
void OpenSpanActivations(const SpanRecorders& recorders, uint32_t contextKey,
                         const char* traceId, const char* spanId, int64_t startNanos);

// Pops the top entry of the context's stack in one profiler and, when it is
// an activation, closes it at `endNanos` and files it; a stack left empty is
// parked, and the one parked longest goes in its place unless it is open
// again. Nothing happens when the profiler is idle or the context has
// nothing open.
void ExitContextForProfiler(Profiler* p, uint32_t contextKey, int64_t endNanos);

// ExitContextForProfiler for every profiler, and the exit for the loop
// watcher while it watches.
void CloseSpanActivations(const SpanRecorders& recorders, uint32_t contextKey, int64_t endNanos);

// CloseSpanActivations and then OpenSpanActivations on the same context at
// one time, as a context manager's switch from one span to the next is: the
// same result, but each profiler's stack is looked up once and kept in
// between, even when the exit empties it.
void SwitchSpanActivations(const SpanRecorders& recorders, uint32_t contextKey,
                           const char* traceId, const char* spanId, int64_t nowNanos);

}  // namespace spanprof

#endif  // SPANPROF_SPANS_CONTEXTS_H_
