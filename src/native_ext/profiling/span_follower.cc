#include "native_ext/profiling/span_follower.h"

#include <cstring>

#include "native_ext/profiling/contexts.h"

namespace spanprof {

bool AreRecordableSpanIds(const char* ids) {
  return IsRecordableTraceId(ids, kTraceIdLength) &&
         IsRecordableSpanId(ids + kTraceIdLength, kSpanIdLength);
}

bool SwitchSpan(SpanFollower* f, ProfilerRegistry& registry, const char* ids, Clock clock) {
  FollowedSpan& cur = f->current;
  if (ids == nullptr) {
    if (!cur.entered) return false;
  } else if (cur.entered && std::memcmp(cur.ids, ids, kSpanIdsLength) == 0) {
    return false;
  }
  // Without profilers there is nothing to record, but the state still
  // follows, so that a profiler created later sees the right span from its
  // next switch on.
  if (registry.count > 0) {
    const int64_t now = clock();
    if (cur.entered) CloseSpanActivations(registry, kFollowedSpanKey, now);
    if (ids != nullptr) {
      OpenSpanActivations(registry, kFollowedSpanKey, ids, ids + kTraceIdLength, now);
    }
  }
  cur.entered = ids != nullptr;
  if (ids != nullptr) std::memcpy(cur.ids, ids, kSpanIdsLength);
  return true;
}

void BeginJob(SpanFollower* f) {
  if (f->depth < kMaxSavedSpans) f->saved[f->depth] = f->current;
  ++f->depth;
}

void EndJob(SpanFollower* f, ProfilerRegistry& registry, Clock clock) {
  if (f->depth == 0) {
    // An end without a begin (following started inside a job).
    SwitchSpan(f, registry, nullptr, clock);
    return;
  }
  --f->depth;
  const FollowedSpan* back = f->depth < kMaxSavedSpans ? &f->saved[f->depth] : nullptr;
  SwitchSpan(f, registry, back != nullptr && back->entered ? back->ids : nullptr, clock);
}

void ResetSpanFollower(SpanFollower* f, ProfilerRegistry& registry, Clock clock) {
  f->depth = 0;
  SwitchSpan(f, registry, nullptr, clock);
}

}  // namespace spanprof
