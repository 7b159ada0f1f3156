#include "native_ext/profiling/export/export_core.h"

#include <algorithm>
#include <cstdlib>

namespace spanprof {
namespace {

struct TimedSample {
  int64_t t;
  uint32_t index;
};

bool EarlierSample(const TimedSample& a, const TimedSample& b) {
  return a.t != b.t ? a.t < b.t : a.index < b.index;
}

const SpanActivation* MatchOne(Profiler* p, int64_t t) {
  const ActivationBlock* head =
      FindBucket(p->activationIndex, BucketOf(t, p->startHrtime));
  return head == nullptr ? nullptr : FindCoveringActivation(head, t);
}

// Gives every sample the same answer as MatchOne, but reads each bucket only
// once however many samples fall in it: the samples are sorted by time, and
// every activation of a bucket marks the run of that bucket's samples that it
// covers, found by binary search. Walking the bucket in its stored order and
// replacing only on a strictly later start keeps the first-met tie-break.
// False when the scratch memory cannot be had.
bool MatchByBucket(Profiler* p, const int64_t* times, size_t count,
                   const SpanActivation** matches) {
  auto* sorted = static_cast<TimedSample*>(std::malloc(count * sizeof(TimedSample)));
  if (sorted == nullptr) return false;
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    matches[i] = nullptr;
    // Samples outside the cut-off window are never kept; skip their search.
    if (PassesCutoffWindow(*p, times[i])) sorted[n++] = {times[i], static_cast<uint32_t>(i)};
  }
  std::sort(sorted, sorted + n, EarlierSample);

  for (size_t begin = 0; begin < n;) {
    const int64_t bucket = BucketOf(sorted[begin].t, p->startHrtime);
    size_t end = begin + 1;
    while (end < n && BucketOf(sorted[end].t, p->startHrtime) == bucket) ++end;
    const ActivationBlock* head = FindBucket(p->activationIndex, bucket);
    if (head != nullptr) {
      TimedSample* const first = sorted + begin;
      TimedSample* const last = sorted + end;
      ForEachInBucket(head, [&](const SpanActivation& a) {
        TimedSample* s = std::lower_bound(
            first, last, a.startNanos,
            [](const TimedSample& sample, int64_t start) { return sample.t < start; });
        for (; s != last && s->t <= a.endNanos; ++s) {
          const SpanActivation*& best = matches[s->index];
          if (best == nullptr || a.startNanos > best->startNanos) best = &a;
        }
      });
    }
    begin = end;
  }
  std::free(sorted);
  return true;
}

}  // namespace

const SpanActivation* FindCoveringActivation(const ActivationBlock* head, int64_t t) {
  const SpanActivation* best = nullptr;
  ForEachInBucket(head, [&](const SpanActivation& a) {
    if (Covers(a, t) && (best == nullptr || a.startNanos > best->startNanos)) best = &a;
  });
  return best;
}

size_t SelectSamples(Profiler* p, int64_t profileStartNanos, const int64_t* times, size_t count,
                     AcceptedSample* out, const SpanActivation* const* fallback) {
  if (count == 0) return 0;
  auto* matches =
      static_cast<const SpanActivation**>(std::malloc(count * sizeof(const SpanActivation*)));
  const bool batched = matches != nullptr && MatchByBucket(p, times, count, matches);

  RateThreshold threshold(profileStartNanos, p->samplingIntervalNanos);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t t = times[i];
    if (!PassesCutoffWindow(*p, t)) continue;
    if (!threshold.Passes(t)) continue;
    const SpanActivation* activation = batched ? matches[i] : MatchOne(p, t);
    if (activation == nullptr && fallback != nullptr) activation = fallback[i];
    if (p->onlyFilteredStacktraces && activation == nullptr) continue;
    threshold.Advance();
    out[kept++] = {static_cast<uint32_t>(i), t, activation};
  }
  std::free(matches);
  return kept;
}

void AssignCpuTimes(const int64_t* steps, AcceptedSample* kept, size_t keptCount) {
  if (keptCount == 0) return;
  for (size_t j = 0, i = kept[0].index; j < keptCount; ++j) {
    int64_t sum = 0;
    bool measured = false;
    for (; i <= kept[j].index; ++i) {
      if (steps[i] < 0) continue;
      sum = WrappingAdd(sum, steps[i]);
      measured = true;
    }
    kept[j].cpuNanos = measured ? sum : kCpuTimeWithoutSignal;
  }
}

}  // namespace spanprof
