/*
 * Keeps a profiler's trace-id filters as 64-bit XXH3 hashes, so an erase finds its entry only when
 * given the same bytes as the insert.
 */
#include "native_ext/profiling/profilers/trace_id_filters.h"

#include <xxhash.h>

namespace spanprof {

uint64_t TraceIdHash(const char* bytes, size_t length) {
  return XXH3_64bits(bytes, length);
}

void InsertTraceIdFilter(Profiler* p, const char* bytes, size_t length) {
  p->traceIdFilters.Insert(TraceIdHash(bytes, length));
}

void EraseTraceIdFilter(Profiler* p, const char* bytes, size_t length) {
  p->traceIdFilters.Erase(TraceIdHash(bytes, length));
}

}  // namespace spanprof
