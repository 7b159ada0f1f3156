/*
 * Turns span switches and loop phases into time totals per iteration, and copies the totals of
 * slow iterations into the log. Enter, exit and prepare settle the time since the last switch
 * before they change which target is running. Targets belong to the current iteration's table, so
 * prepare logs the old table first, then rebuilds it and looks the recorded open spans up again.
 */
#include "native_ext/loop/loop_watch.h"

#include <algorithm>
#include <cstring>

namespace spanprof::loop {
namespace {

// The credit target of the innermost recorded span.
int32_t InnermostTarget(const LoopWatch* w) {
  for (int32_t i = w->depth - 1; i >= 0; --i) {
    if (w->open[i].recorded) return w->open[i].target;
  }
  return kUntraced;
}

// A new iteration's table: the spans still open get entries in it.
void NextIteration(LoopWatch* w) {
  char ids[kMaxOpenSpans][kLoopSpanIdsLength];
  for (int32_t i = 0; i < w->depth; ++i) {
    const OpenSpan& s = w->open[i];
    if (!s.recorded) continue;
    // The ids are copied out before the table is cleared, because a span with a target of 0 or
    // more has them only in its table entry.
    std::memcpy(ids[i], s.target >= 0 ? w->spans.entries[s.target].ids : s.ids, kLoopSpanIdsLength);
  }
  ClearIterationSpans(&w->spans);
  for (int32_t i = 0; i < w->depth; ++i) {
    OpenSpan& s = w->open[i];
    if (!s.recorded) continue;
    s.target = FindOrAddSpan(&w->spans, ids[i], ids[i] + 32);
    if (IsOverflow(s.target)) std::memcpy(s.ids, ids[i], kLoopSpanIdsLength);
  }
}

void KeepBlock(LoopWatch* w, int64_t busyNs, int64_t endNs) {
  IterationSpans& spans = w->spans;
  // The poll's idle wait was credited to what ran when the iteration began.
  int64_t idle = w->pollIdleNs;
  idle -= DebitSpan(&spans, w->iterationStartTarget, idle);
  if (idle > 0) idle -= DebitSpan(&spans, kUntraced, idle);

  // The block starts where the idle wait ended: an iteration begun at 1000 with 300 idle starts
  // its block at 1300, and a prepare at 2000 makes 700 busy.
  const int64_t startNs = w->iterationStartNs + w->pollIdleNs;
  // Comes before the reservation, so a slow iteration is noted even when ReserveBlock returns
  // null.
  NoteRecentBlock(&w->log, startNs, endNs, busyNs);
  LoopBlock* block = ReserveBlock(&w->log, busyNs);
  if (block == nullptr) return;

  int32_t order[kMaxIterationSpans];
  int32_t ran = 0;
  for (int32_t i = 0; i < spans.count; ++i) {
    // A span still open from the last iteration has an entry even if it never ran in this one;
    // without time it is neither listed nor counted.
    if (spans.entries[i].activeNs > 0) order[ran++] = i;
  }
  const int32_t listed = std::min(ran, kMaxBlockSpans);
  // Longest first; equal times in the order the spans first ran.
  std::partial_sort(order, order + listed, order + ran, [&](int32_t a, int32_t b) {
    const int64_t ta = spans.entries[a].activeNs, tb = spans.entries[b].activeNs;
    return ta != tb ? ta > tb : a < b;
  });
  int64_t listedNs = 0;
  for (int32_t i = 0; i < listed; ++i) {
    block->spans[i] = spans.entries[order[i]];
    listedNs += block->spans[i].activeNs;
  }
  int64_t otherNs = spans.overflowNs;
  for (int32_t i = listed; i < ran; ++i) otherNs += spans.entries[order[i]].activeNs;

  block->startNs = startNs;
  block->durationNs = busyNs;
  block->spanCount = listed;
  block->otherSpansNs = otherNs;
  block->otherSpans = static_cast<uint32_t>(ran - listed) + OverflowSpansRan(&spans);
  // What the spans leave of the busy time. The credits add up to it exactly
  // unless the idle wait came after a switch, which the loop never does.
  const int64_t untraced = busyNs - listedNs - otherNs;
  block->untracedNs = untraced > 0 ? untraced : 0;
}

}  // namespace

void LoopWatchStart(LoopWatch* w, int64_t thresholdNs, int64_t nowNs, uint64_t idleNs) {
  ResetBlockLog(&w->log);
  ClearIterationSpans(&w->spans);
  metrics::LagClockStart(&w->clock, nowNs, idleNs);
  w->thresholdNs = thresholdNs;
  w->depth = 0;
  w->iterationStartNs = nowNs;
  w->lastSwitchNs = nowNs;
  w->current = kUntraced;
  w->iterationStartTarget = kUntraced;
  w->pollIdleNs = 0;
  w->on = true;
}

int32_t LoopWatchStop(LoopWatch* w, uint32_t* keys) {
  // A watch that is already off gives 0, so a second stop hands out no key twice.
  const int32_t n = w->on ? w->depth : 0;
  for (int32_t i = 0; i < n; ++i) keys[i] = w->open[i].key;
  w->depth = 0;
  w->on = false;
  ClearIterationSpans(&w->spans);
  return n;
}

uint32_t LoopWatchEnter(LoopWatch* w, uint32_t key, const char* traceId, const char* spanId,
                        int64_t nowNs) {
  CreditUpTo(w, nowNs);
  uint32_t evicted = kNoSpanKey;
  if (w->depth == kMaxOpenSpans) {
    evicted = w->open[0].key;
    std::memmove(&w->open[0], &w->open[1], sizeof(OpenSpan) * (kMaxOpenSpans - 1));
    --w->depth;
  }
  OpenSpan& s = w->open[w->depth++];
  s.key = key;
  s.recorded = traceId != nullptr;
  if (s.recorded) {
    s.target = FindOrAddSpan(&w->spans, traceId, spanId);
    if (IsOverflow(s.target)) {
      std::memcpy(s.ids, traceId, 32);
      std::memcpy(s.ids + 32, spanId, 16);
    }
    w->current = s.target;
  } else if (evicted != kNoSpanKey) {
    // An unrecorded enter leaves the time with the span around it, but the evicted entry may have
    // been that span, so the target is looked up anew.
    w->current = InnermostTarget(w);
  }
  return evicted;
}

bool LoopWatchExit(LoopWatch* w, uint32_t key, int64_t nowNs) {
  int32_t i = w->depth - 1;
  while (i >= 0 && w->open[i].key != key) --i;
  if (i < 0) return false;
  CreditUpTo(w, nowNs);
  const bool wasRecorded = w->open[i].recorded;
  if (i != w->depth - 1) {
    // Exits may come out of order: with recorded A, B and C open, exiting B leaves A and C, and C
    // goes on running.
    std::memmove(&w->open[i], &w->open[i + 1], sizeof(OpenSpan) * (w->depth - 1 - i));
  }
  --w->depth;
  if (wasRecorded) w->current = InnermostTarget(w);
  return true;
}

void LoopWatchCheck(LoopWatch* w, int64_t nowNs, uint64_t idleNs) {
  w->pollIdleNs += metrics::LagClockCheck(&w->clock, nowNs, idleNs);
}

void LoopWatchPrepare(LoopWatch* w, int64_t nowNs) {
  const int64_t busy = metrics::LagClockPrepare(&w->clock, nowNs);
  // The last stretch is credited before the block is built; otherwise its time would show up there
  // as untraced.
  CreditUpTo(w, nowNs);
  // A threshold of 0 keeps every iteration that was busy at all.
  if (busy >= w->thresholdNs && busy > 0) KeepBlock(w, busy, nowNs);
  NextIteration(w);
  w->iterationStartNs = nowNs;
  w->lastSwitchNs = nowNs;
  w->pollIdleNs = 0;
  // The rebuilt table may have given the running span another target, so the old one cannot be
  // kept.
  w->current = InnermostTarget(w);
  w->iterationStartTarget = w->current;
}

}  // namespace spanprof::loop
