// Per-profiler sets of trace ids, kept as 64-bit hashes of the ids' UTF-8
// bytes. A profiler with `onlyFilteredStacktraces` records only the spans of
// the traces in its set.
#ifndef SPANPROF_PROFILING_TRACE_ID_FILTERS_H_
#define SPANPROF_PROFILING_TRACE_ID_FILTERS_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/profilers/profiler.h"

namespace spanprof {

// XXH3 64-bit, seed 0, default secret, over exactly `length` bytes.
uint64_t TraceIdHash(const char* bytes, size_t length);

// A failed insertion (no memory for the set to grow) leaves the set as it
// was; nothing reports it.
void InsertTraceIdFilter(Profiler* p, const char* bytes, size_t length);
void EraseTraceIdFilter(Profiler* p, const char* bytes, size_t length);

inline bool HoldsTraceIdHash(const Profiler& p, uint64_t hash) {
  return p.traceIdFilters.Contains(hash);
}

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_TRACE_ID_FILTERS_H_
