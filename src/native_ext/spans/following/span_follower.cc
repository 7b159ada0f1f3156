/*
 * Every change of `current` goes through SwitchSpan, which records the close and open events
 * before it updates the state. Jobs and callbacks save copies of `current` when they begin, and
 * their ends pass a saved copy, or null, back to SwitchSpan. RejoinSpan records events but leaves
 * the state as it is.
 */
#include "native_ext/spans/following/span_follower.h"

#include <cstring>

#include "native_ext/spans/contexts.h"
#include "native_ext/spans/span_recorders.h"

namespace spanprof {

bool AreRecordableSpanIds(const char* ids) {
  return IsRecordableTraceId(ids, kTraceIdLength) &&
         IsRecordableSpanId(ids + kTraceIdLength, kSpanIdLength);
}

bool SwitchSpan(SpanFollower* f, const SpanRecorders& recorders, const char* ids, Clock clock) {
  FollowedSpan& cur = f->current;
  // A span that was left keeps its bytes in `cur.ids`, so `entered` has to be tested before they
  // are compared; otherwise entering the same span again would be missed.
  if (ids == nullptr) {
    if (!cur.entered) return false;
  } else if (cur.entered && std::memcmp(cur.ids, ids, kSpanIdsLength) == 0) {
    return false;
  }
  // Without profilers or the loop watcher there is nothing to record, but
  // the state still follows, so that one started later sees the right span
  // from its next switch on.
  if (SwitchesMayBeRecorded(recorders)) {
    const int64_t now = clock();
    if (cur.entered) CloseSpanActivations(recorders, kFollowedSpanKey, now);
    if (ids != nullptr) {
      OpenSpanActivations(recorders, kFollowedSpanKey, ids, ids + kTraceIdLength, now);
    }
  }
  cur.entered = ids != nullptr;
  if (ids != nullptr) std::memcpy(cur.ids, ids, kSpanIdsLength);
  return true;
}

void BeginJob(SpanFollower* f) {
  // By the second job EndJob has already cleared `current`, so saving again would lose the span to
  // restore.
  if (f->inJobs) return;
  f->inJobs = true;
  f->beforeJobs = f->current;
}

void EndJobs(SpanFollower* f, const SpanRecorders& recorders, Clock clock) {
  if (!f->inJobs) return;
  f->inJobs = false;
  SwitchSpan(f, recorders, f->beforeJobs.entered ? f->beforeJobs.ids : nullptr, clock);
}

void EndJob(SpanFollower* f, const SpanRecorders& recorders, Clock clock) {
  SwitchSpan(f, recorders, nullptr, clock);
}

namespace {

CallbackToken TokenOf(uint32_t generation, int32_t depth) {
  // Generation 1 at depth 2 gives 2097152 + 2 = 2097154. The 32 generation bits above 21 depth
  // bits fill exactly 53.
  constexpr uint64_t kDepthMask = (uint64_t{1} << kCallbackTokenDepthBits) - 1;
  return (uint64_t{generation} << kCallbackTokenDepthBits) | (static_cast<uint64_t>(depth) & kDepthMask);
}

}  // namespace

CallbackToken BeginCallback(SpanFollower* f) {
  if (f->callbackDepth < kMaxNestedCallbacks) f->beforeCallbacks[f->callbackDepth] = f->current;
  ++f->callbackDepth;
  return TokenOf(f->generation, f->callbackDepth);
}

void EndCallback(SpanFollower* f, const SpanRecorders& recorders, CallbackToken token, Clock clock) {
  if (f->callbackDepth == 0 || token != TokenOf(f->generation, f->callbackDepth)) {
    // Its beginning was not seen: what ran before it is not known.
    SwitchSpan(f, recorders, nullptr, clock);
    return;
  }
  // The 17th nested callback was not saved: depth drops from 17 to 16, `back` is null and no span
  // follows.
  --f->callbackDepth;
  const FollowedSpan* back =
      f->callbackDepth < kMaxNestedCallbacks ? &f->beforeCallbacks[f->callbackDepth] : nullptr;
  SwitchSpan(f, recorders, back != nullptr && back->entered ? back->ids : nullptr, clock);
}

void RejoinSpan(SpanFollower* f, const SpanRecorders& recorders, Clock clock) {
  if (!f->current.entered || !SwitchesMayBeRecorded(recorders)) return;
  const int64_t now = clock();
  CloseSpanActivations(recorders, kFollowedSpanKey, now);
  OpenSpanActivations(recorders, kFollowedSpanKey, f->current.ids, f->current.ids + kTraceIdLength, now);
}

void ResetSpanFollower(SpanFollower* f, const SpanRecorders& recorders, Clock clock) {
  f->inJobs = false;
  f->callbackDepth = 0;
  // Without this, the first callback after a reset would get the same token as one begun at depth
  // 1 before it.
  ++f->generation;
  SwitchSpan(f, recorders, nullptr, clock);
}

}  // namespace spanprof
