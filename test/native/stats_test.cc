/*
 * Checks the running statistics and the garbage collection sampler with fixed numbers, so no
 * engine or real clock is needed. Samples go into a Stats one at a time, and the average is worked
 * out from sum and count when asked for. The sampler tests pass a time and a heap size to a
 * prologue, then to an epilogue, which adds the differences to the entry for all collections and,
 * where the type has its own kind, to that one too.
 */
#include "native_ext/metrics/stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "native_ext/metrics/gc_sampler.h"

namespace spanprof::metrics {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

Stats Fill(std::initializer_list<int64_t> samples) {
  Stats s{};
  for (int64_t x : samples) AddSample(&s, x);
  return s;
}

// Expected values stand in the order min, max, sum, count, average; the rows below rely on it.
// Averages drop the fraction toward zero, so -7 over 2 samples gives -3, and no samples give 0
// rather than a division by zero.
struct StatsCase {
  std::vector<int64_t> samples;
  int64_t min, max, sum, count, average;
};

TEST(Stats, AccumulatesAndAveragesTowardZero) {
  const StatsCase cases[] = {
      {{}, 0, 0, 0, 0, 0},
      {{5, 7, 9}, 5, 9, 21, 3, 7},
      {{9, 5, 7}, 5, 9, 21, 3, 7},
      {{2, 3}, 2, 3, 5, 2, 2},
      {{-3, -4}, -4, -3, -7, 2, -3},
      {{42}, 42, 42, 42, 1, 42},
      {{-42}, -42, -42, -42, 1, -42},
      {{0}, 0, 0, 0, 1, 0},
      {{kMin}, kMin, kMin, kMin, 1, kMin},
      {{kMax, 1}, 1, kMax, kMin, 2, kMin / 2},  // sum wraps
      {{kMin, -1}, kMin, -1, kMax, 2, kMax / 2},
  };
  for (const StatsCase& c : cases) {
    Stats s{};
    for (int64_t x : c.samples) AddSample(&s, x);
    SCOPED_TRACE(::testing::PrintToString(c.samples));
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.sum, c.sum);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(StatsAverage(s), c.average);
  }
}

TEST(Stats, FirstSampleSetsBothBoundsEvenIfPositive) {
  // A zero-initialised min would otherwise stick at 0 below positive samples.
  Stats s = Fill({10, 20});
  EXPECT_EQ(s.min, 10);
  // The mirror case: a max left at 0 would stay above negative samples.
  s = Fill({-10, -20});
  EXPECT_EQ(s.max, -10);
}

TEST(Stats, ClearingKeepsKindCodes) {
  RuntimeMetrics m = MakeRuntimeMetrics();
  AddSample(&m.eventLoopLag, 5);
  for (GcStats& e : m.gc) {
    AddSample(&e.duration, 1);
    AddSample(&e.collected, -1);
  }
  ClearRuntimeMetrics(&m);
  RuntimeMetrics fresh = MakeRuntimeMetrics();
  // Compares every byte, so clearing must leave exactly what a fresh value holds. The loop below
  // still checks the codes, since both sides could share a wrong one.
  EXPECT_EQ(std::memcmp(&m, &fresh, sizeof m), 0);
  for (int i = 0; i < kGcKindCount; i++) EXPECT_EQ(m.gc[i].kind, i);
}

TEST(GcKinds, NamesAndEngineTypes) {
  EXPECT_STREQ(GcKindName(kGcAll), "all");
  EXPECT_STREQ(GcKindName(kGcScavenge), "scavenge");
  EXPECT_STREQ(GcKindName(kGcMarkSweepCompact), "mark_sweep_compact");
  EXPECT_STREQ(GcKindName(kGcIncrementalMarking), "incremental_marking");
  EXPECT_STREQ(GcKindName(kGcProcessWeakCallbacks), "process_weak_callbacks");
  EXPECT_STREQ(GcKindName(5), "all");
  EXPECT_STREQ(GcKindName(-1), "all");

  // Only a lone known bit selects a kind of its own; combined bits such as 3 and 31, zero and
  // unknown bits fall back to "all".
  const struct { uint32_t type; GcKind kind; } types[] = {
      {1, kGcScavenge}, {2, kGcAll}, {4, kGcMarkSweepCompact},
      {8, kGcIncrementalMarking}, {16, kGcProcessWeakCallbacks},
      {31, kGcAll}, {0, kGcAll}, {32, kGcAll}, {3, kGcAll},
  };
  for (const auto& t : types) EXPECT_EQ(GcKindOfEngineType(t.type), t.kind) << t.type;
}

TEST(GcSampler, EpilogueMeasuresAgainstItsPrologue) {
  RuntimeMetrics m = MakeRuntimeMetrics();
  GcSampler s{};
  GcSamplerPrologue(&s, 1000, 5000);
  GcSamplerEpilogue(&s, &m, 1, 1700, 3000);     // scavenge frees 2000 in 700 ns
  GcSamplerPrologue(&s, 2000, 3000);
  GcSamplerEpilogue(&s, &m, 4, 2100, 3500);     // full GC during which the heap grew
  GcSamplerPrologue(&s, 3000, 3500);
  GcSamplerEpilogue(&s, &m, 2, 3010, 3400);     // minor mark-sweep: "all" only

  const GcStats& all = m.gc[kGcAll];
  EXPECT_EQ(all.collected.count, 3);
  EXPECT_EQ(all.collected.min, -500);
  EXPECT_EQ(all.collected.max, 2000);
  // 2000 - 500 + 100 bytes; the durations below are 700 + 100 + 10.
  EXPECT_EQ(all.collected.sum, 1600);
  EXPECT_EQ(all.duration.count, 3);
  EXPECT_EQ(all.duration.sum, 810);

  EXPECT_EQ(m.gc[kGcScavenge].collected.sum, 2000);
  EXPECT_EQ(m.gc[kGcScavenge].duration.sum, 700);
  EXPECT_EQ(m.gc[kGcMarkSweepCompact].collected.min, -500);
  EXPECT_EQ(m.gc[kGcMarkSweepCompact].duration.sum, 100);
  EXPECT_EQ(m.gc[kGcIncrementalMarking].duration.count, 0);
  EXPECT_EQ(m.gc[kGcProcessWeakCallbacks].duration.count, 0);
  EXPECT_EQ(m.eventLoopLag.count, 0);
}

TEST(GcSampler, EpilogueWithoutPrologueCountsFromZeroHeap) {
  RuntimeMetrics m = MakeRuntimeMetrics();
  GcSampler s{};
  GcSamplerPrologue(&s, 100, 800);
  GcSamplerEpilogue(&s, &m, 1, 150, 600);
  GcSamplerEpilogue(&s, &m, 1, 170, 600);  // the reading was used up
  // The first epilogue resets the heap reading but not the start time, so the second gives 0 - 600
  // = -600 and 170 - 100 = 70.
  EXPECT_EQ(m.gc[kGcScavenge].collected.min, -600);
  EXPECT_EQ(m.gc[kGcScavenge].duration.max, 70);
}

}  // namespace
}  // namespace spanprof::metrics
