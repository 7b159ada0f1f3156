#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/profiling/export/export_core.h"

#include "profiler_fixture.h"

namespace spanprof {
namespace {

using testing_support::kMs;
using testing_support::kRunStart;
using testing_support::SpanTag;

class ExportCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::SetUpProfiler(&p_); }
  void TearDown() override { testing_support::ReleaseArena(&p_); }

  // Files an activation the way an exit does: in every bucket it touches.
  void File(int64_t start, int64_t end, const std::string& tag) {
    SpanActivation a{};
    const std::string span = testing_support::SpanIdOf(tag);
    const std::string trace = testing_support::TraceIdOf(tag);
    std::memcpy(a.spanIdHex, span.data(), kSpanIdLength);
    std::memcpy(a.traceIdHex, trace.data(), kTraceIdLength);
    a.startNanos = start;
    a.endNanos = end;
    for (int64_t b = BucketOf(start, p_.startHrtime); b <= BucketOf(end, p_.startHrtime); ++b) {
      ActivationBlock* head = BucketForFiling(&p_.arena, p_.activationIndex, b);
      if (head != nullptr) AppendToBucket(&p_.arena, head, a);
    }
  }

  std::vector<AcceptedSample> Select(const std::vector<int64_t>& times, int64_t profileStart) {
    std::vector<AcceptedSample> out(times.size());
    out.resize(SelectSamples(&p_, profileStart, times.data(), times.size(), out.data()));
    return out;
  }

  // Offsets (ms from the run start) of the kept samples.
  std::vector<int64_t> KeptMs(const std::vector<int64_t>& offsetsMs) {
    std::vector<int64_t> times;
    for (int64_t ms : offsetsMs) times.push_back(kRunStart + ms * kMs);
    std::vector<int64_t> kept;
    for (const AcceptedSample& s : Select(times, kRunStart)) kept.push_back((s.nanos - kRunStart) / kMs);
    return kept;
  }

  std::string TagAt(int64_t t) {
    const std::vector<AcceptedSample> kept = Select({t}, kRunStart - 10000 * kMs);
    EXPECT_EQ(kept.size(), 1u);
    return kept.empty() ? "dropped" : SpanTag(kept[0].activation);
  }

  Profiler p_;
};

TEST_F(ExportCoreTest, RateThresholdRisesOneIntervalPerKeptSample) {
  p_.samplingIntervalNanos = 10 * kMs;
  // The threshold goes S, S+10, S+20, S+30, S+40: S+1 is too early, S+35
  // passes against S+20 and S+36 against S+30 because the threshold never
  // jumps to a sample's time, and S+37 fails against S+40.
  EXPECT_EQ(KeptMs({0, 1, 10, 35, 36, 37}), (std::vector<int64_t>{0, 10, 35, 36}));
  // A sample exactly at the threshold is kept; one before the profile's
  // start is not.
  EXPECT_EQ(KeptMs({-1, 0, 9, 10, 19, 20}), (std::vector<int64_t>{0, 10, 20}));
}

TEST_F(ExportCoreTest, ZeroOrNegativeIntervalKeepsEverySampleFromTheStart) {
  for (int64_t interval : {int64_t{0}, int64_t{-5000}}) {
    p_.samplingIntervalNanos = interval;
    EXPECT_EQ(KeptMs({-1, 0, 0, 1, 1, 2}), (std::vector<int64_t>{0, 0, 1, 1, 2})) << interval;
  }
}

TEST_F(ExportCoreTest, CutoffWindow) {
  const struct {
    int64_t startedMs, cutoffMs, sampleMs;
    bool kept;
  } cases[] = {
      {800, 500, 400, false},   // before both ends of the window
      {800, 500, 500, true},    // exactly the cut-off delay after the start
      {800, 500, 700, true},
      {800, 2000, 799, false},
      {800, 2000, 800, true},   // exactly at startedHrtime
      {0, 500, 0, true},
      {300, 0, 0, true},        // no delay: every sample from the start
      {300, -200, -150, true},  // a negative delay admits earlier samples
      {300, -200, -250, false},
  };
  for (const auto& c : cases) {
    p_.startedHrtime = kRunStart + c.startedMs * kMs;
    p_.maxSampleCutoffDelayNanos = c.cutoffMs * kMs;
    const std::vector<AcceptedSample> kept =
        Select({kRunStart + c.sampleMs * kMs}, kRunStart - 1000 * kMs);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u)
        << "started " << c.startedMs << " cutoff " << c.cutoffMs << " sample " << c.sampleMs;
  }
}

TEST_F(ExportCoreTest, InnermostCoveringActivationWithBothEndsIncluded) {
  File(kRunStart + 10 * kMs, kRunStart + 50 * kMs, "a");
  File(kRunStart + 20 * kMs, kRunStart + 30 * kMs, "b");
  const struct {
    int64_t t;
    const char* tag;
  } cases[] = {
      {kRunStart + 25 * kMs, "b"},     {kRunStart + 20 * kMs, "b"},
      {kRunStart + 30 * kMs, "b"},     {kRunStart + 30 * kMs + 1, "a"},
      {kRunStart + 10 * kMs, "a"},     {kRunStart + 10 * kMs - 1, "none"},
      {kRunStart + 50 * kMs, "a"},     {kRunStart + 50 * kMs + 1, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TagAt(c.t), c.tag) << (c.t - kRunStart);
    EXPECT_EQ(SpanTag(FindCoveringActivation(&p_.activationIndex->heads[0], c.t)), c.tag);
  }
}

TEST_F(ExportCoreTest, EqualStartsGoToTheFirstFiled) {
  File(kRunStart + 10 * kMs, kRunStart + 40 * kMs, "x");
  File(kRunStart + 10 * kMs, kRunStart + 60 * kMs, "y");
  File(kRunStart + 5 * kMs, kRunStart + 90 * kMs, "outer");
  EXPECT_EQ(TagAt(kRunStart + 20 * kMs), "x");
  EXPECT_EQ(TagAt(kRunStart + 50 * kMs), "y");
  EXPECT_EQ(TagAt(kRunStart + 70 * kMs), "outer");
}

TEST_F(ExportCoreTest, ActivationsAreFoundInTheSamplesOwnBucket) {
  // Spans 50 ms to 250 ms: filed in buckets 0, 1 and 2.
  File(kRunStart + 50 * kMs, kRunStart + 250 * kMs, "long");
  File(kRunStart + 240 * kMs, kRunStart + 260 * kMs, "late");
  EXPECT_EQ(TagAt(kRunStart + 150 * kMs), "long");
  EXPECT_EQ(TagAt(kRunStart + 245 * kMs), "late");
  EXPECT_EQ(TagAt(kRunStart + 255 * kMs), "late");
  EXPECT_EQ(TagAt(kRunStart + 261 * kMs), "none");
}

TEST_F(ExportCoreTest, OnlyFilteredDropsUncoveredSamplesWithoutRaisingThreshold) {
  p_.samplingIntervalNanos = 10 * kMs;
  p_.onlyFilteredStacktraces = true;
  File(kRunStart + 5 * kMs, kRunStart + 12 * kMs, "f");
  // 0 is uncovered and dropped without moving the threshold from 0, so 5 is
  // kept and moves it to 10; 12 passes, 13 is uncovered. Unfiltered, 0 moves
  // the threshold to 10 and 5 fails it.
  EXPECT_EQ(KeptMs({0, 5, 12, 13}), (std::vector<int64_t>{5, 12}));
  p_.onlyFilteredStacktraces = false;
  EXPECT_EQ(KeptMs({0, 5, 12, 13}), (std::vector<int64_t>{0, 12}));
}

TEST_F(ExportCoreTest, SamplesBeforeTheRunMatchOnlyWithinBucketZero) {
  p_.maxSampleCutoffDelayNanos = -1000 * kMs;
  File(kRunStart - 300 * kMs, kRunStart + 10 * kMs, "early");  // bucket 0 only
  EXPECT_EQ(TagAt(kRunStart - 50 * kMs), "early");
  EXPECT_EQ(TagAt(kRunStart - 150 * kMs), "none");  // bucket -1 does not exist
}

TEST_F(ExportCoreTest, KeepsHostOrderIndexAndWallTime) {
  p_.startWallNanos = 1700000000000000000;
  File(kRunStart + 1 * kMs, kRunStart + 3 * kMs, "s");
  const std::vector<AcceptedSample> kept =
      Select({kRunStart - 600 * kMs, kRunStart + 2 * kMs, kRunStart + 4 * kMs}, kRunStart - 700 * kMs);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].index, 1u);
  EXPECT_EQ(SpanTag(kept[0].activation), "s");
  EXPECT_EQ(SampleWallNanos(p_, kept[0].nanos), 1700000000000000000 + 2 * kMs);
  EXPECT_EQ(kept[1].index, 2u);
  EXPECT_EQ(kept[1].activation, nullptr);
}

// The export matches all samples of a bucket in one pass; it must agree with
// a per-sample search over many overlapping activations, blocks of 64 and
// unsorted sample times included.
TEST_F(ExportCoreTest, BatchMatchingAgreesWithPerSampleSearch) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int64_t> startDist(0, 1000 * kMs);
  std::uniform_int_distribution<int64_t> lengthDist(0, 30 * kMs);
  for (int i = 0; i < 2000; ++i) {
    // Coarse starts make equal starts common, to exercise the tie-break.
    const int64_t start = kRunStart + startDist(rng) / (kMs / 4) * (kMs / 4);
    File(start, start + (i % 50 == 0 ? 300 * kMs : lengthDist(rng)), std::to_string(i) + "-");
  }
  std::vector<int64_t> times;
  for (int i = 0; i < 3000; ++i) times.push_back(kRunStart + startDist(rng));
  times.push_back(times[10]);  // a repeated time
  const std::vector<AcceptedSample> kept = Select(times, kRunStart);
  ASSERT_EQ(kept.size(), times.size());
  size_t tagged = 0;
  for (const AcceptedSample& s : kept) {
    const ActivationBlock* head = FindBucket(p_.activationIndex, BucketOf(s.nanos, kRunStart));
    ASSERT_EQ(s.activation, head == nullptr ? nullptr : FindCoveringActivation(head, s.nanos))
        << s.index;
    if (s.activation != nullptr) ++tagged;
  }
  EXPECT_GT(tagged, times.size() / 2);
}

}  // namespace
}  // namespace spanprof
