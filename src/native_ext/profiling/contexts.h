// Which span is active on which context object, for every running
// profiler. An enter opens a span activation on the profiler's stack for the
// context; the matching exit closes the top one and files a copy of it in
// every 100 ms bucket its interval touches, so that an export finds every
// candidate for a sample in the sample's own bucket.
//
// Context objects are known by their engine identity hash only; no handle
// to them is held. All profilers share the one clock reading of a call.
#ifndef SPANPROF_PROFILING_CONTEXTS_H_
#define SPANPROF_PROFILING_CONTEXTS_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/profiler.h"
#include "native_ext/profiling/registry.h"
#include "native_ext/profiling/span_activation.h"

namespace spanprof {

// Exactly 32 bytes and not the all-zero id that stands for "no trace".
bool IsRecordableTraceId(const char* bytes, size_t length);
// Exactly 16 bytes and not the all-zero id that stands for "no span".
bool IsRecordableSpanId(const char* bytes, size_t length);

// Opens an activation starting at `startNanos` with the given ids (32 and
// 16 bytes, already tested) in every running profiler that accepts the trace
// id. A profiler without memory for its table or its stack records nothing
// for this call; the others go on.
void OpenSpanActivations(ProfilerRegistry& registry, uint32_t contextKey,
                         const char* traceId, const char* spanId, int64_t startNanos);

// Closes the top activation of the context in one profiler at `endNanos`
// and files it; the stack goes when it is empty. Nothing happens when the
// profiler is idle or the context has nothing open.
void ExitContextForProfiler(Profiler* p, uint32_t contextKey, int64_t endNanos);

void CloseSpanActivations(ProfilerRegistry& registry, uint32_t contextKey, int64_t endNanos);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_CONTEXTS_H_
