// Span activations as enter and exit record them, and as the export then
// finds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/profiling/storage/context_stack.h"
#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/spans/contexts.h"
#include "native_ext/profiling/export/export_core.h"
#include "native_ext/profiling/profilers/trace_id_filters.h"

#include "profiler_fixture.h"

namespace spanprof {
namespace {

using testing_support::kMs;
using testing_support::kRunStart;
using testing_support::OpenStackCount;
using testing_support::OpenStackOf;
using testing_support::SpanIdOf;
using testing_support::SpanTag;
using testing_support::TraceIdOf;

class ActivationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Profiler& p : profilers_) testing_support::SetUpProfiler(&p);
    entries_[0] = &profilers_[0];
    entries_[1] = &profilers_[1];
    registry_.profilers = entries_;
    registry_.count = 1;
    registry_.capacity = 2;
  }
  void TearDown() override {
    for (Profiler& p : profilers_) testing_support::ReleaseArena(&p);
  }

  void Enter(uint32_t key, const std::string& tag, int64_t ms) {
    OpenSpanActivations(registry_, key, TraceIdOf(tag).c_str(), SpanIdOf(tag).c_str(),
                        kRunStart + ms * kMs);
  }
  void Exit(uint32_t key, int64_t ms) { CloseSpanActivations(registry_, key, kRunStart + ms * kMs); }

  // Tags of the activations filed in one bucket, in filing order.
  std::vector<std::string> Bucket(int64_t b, Profiler* p = nullptr) {
    if (p == nullptr) p = &profilers_[0];
    std::vector<std::string> tags;
    ForEachInBucket(FindBucket(p->activationIndex, b),
                    [&](const SpanActivation& a) { tags.push_back(SpanTag(&a)); });
    return tags;
  }

  using Tags = std::vector<std::string>;
  Profiler profilers_[2];
  Profiler* entries_[2] = {};
  ProfilerRegistry registry_;
};

TEST(ActivationIdsTest, Validity) {
  const std::string zeros32(32, '0'), zeros16(16, '0');
  EXPECT_TRUE(IsRecordableTraceId(TraceIdOf("a").data(), 32));
  EXPECT_TRUE(IsRecordableTraceId(std::string(32, 'z').data(), 32));  // not hex: still fine
  EXPECT_FALSE(IsRecordableTraceId(zeros32.data(), 32));
  EXPECT_FALSE(IsRecordableTraceId(TraceIdOf("a").data(), 31));
  EXPECT_FALSE(IsRecordableTraceId((TraceIdOf("a") + "1").data(), 33));
  EXPECT_TRUE(IsRecordableSpanId((std::string(15, '0') + "1").data(), 16));
  EXPECT_TRUE(IsRecordableSpanId(("1" + std::string(15, '0')).data(), 16));
  EXPECT_FALSE(IsRecordableSpanId(zeros16.data(), 16));
  EXPECT_FALSE(IsRecordableSpanId(SpanIdOf("a").data(), 15));
  EXPECT_FALSE(IsRecordableSpanId(SpanIdOf("a").data(), 17));
}

TEST_F(ActivationsTest, ExitFilesInEveryBucketTheIntervalTouches) {
  Enter(1, "a", 50);
  Exit(1, 250);
  Enter(1, "b", 10);
  Exit(1, 90);
  Enter(2, "c", 10);
  Exit(2, 100);  // exactly the start of bucket 1
  EXPECT_EQ(Bucket(0), (Tags{"a", "b", "c"}));
  EXPECT_EQ(Bucket(1), (Tags{"a", "c"}));
  EXPECT_EQ(Bucket(2), (Tags{"a"}));
  EXPECT_EQ(Bucket(3), Tags{});
}

TEST_F(ActivationsTest, NestedExitsCloseInnermostFirstAndDropTheStack) {
  Enter(7, "outer", 10);
  Enter(7, "inner", 20);
  Enter(7, "deepest", 25);  // third level: the stack moves into the arena
  Exit(7, 28);
  Exit(7, 30);
  ASSERT_NE(OpenStackOf(profilers_[0], 7), nullptr);
  Exit(7, 50);
  EXPECT_EQ(OpenStackOf(profilers_[0], 7), nullptr);
  Exit(7, 60);  // nothing open any more: nothing happens
  Exit(8, 60);  // never entered
  EXPECT_EQ(Bucket(0), (Tags{"deepest", "inner", "outer"}));

  std::vector<int64_t> times;
  for (int64_t ms : {5, 15, 22, 26, 29, 50, 55}) times.push_back(kRunStart + ms * kMs);
  std::vector<AcceptedSample> kept(times.size());
  kept.resize(SelectSamples(&profilers_[0], kRunStart, times.data(), times.size(), kept.data()));
  Tags tags;
  for (const AcceptedSample& s : kept) tags.push_back(SpanTag(s.activation));
  EXPECT_EQ(tags, (Tags{"none", "outer", "inner", "deepest", "inner", "outer", "none"}));
}

TEST_F(ActivationsTest, ContextsAreIndependent) {
  Enter(1, "a", 10);
  Enter(2, "b", 20);
  Exit(1, 30);  // closes a, not b
  Exit(2, 40);
  SpanActivation* a = &profilers_[0].activationIndex->heads[0].activations[0];
  SpanActivation* b = &profilers_[0].activationIndex->heads[0].activations[1];
  EXPECT_EQ(SpanTag(a), "a");
  EXPECT_EQ(a->endNanos, kRunStart + 30 * kMs);
  EXPECT_EQ(SpanTag(b), "b");
  EXPECT_EQ(b->endNanos, kRunStart + 40 * kMs);
  EXPECT_EQ(std::string(b->traceIdHex, 32), TraceIdOf("b"));
}

TEST_F(ActivationsTest, RunningProfilersShareTimesAndIdleOnesRecordNothing) {
  registry_.count = 2;
  profilers_[1].startHrtime = kRunStart - 1000 * kMs;  // its own bucket origin
  Enter(1, "a", 10);
  Exit(1, 20);
  const SpanActivation& first = profilers_[0].activationIndex->heads[0].activations[0];
  const SpanActivation& second = profilers_[1].activationIndex->heads[10].activations[0];
  EXPECT_EQ(first.startNanos, second.startNanos);
  EXPECT_EQ(first.endNanos, second.endNanos);

  profilers_[1].running = false;
  Enter(1, "b", 30);
  Exit(1, 40);
  EXPECT_EQ(Bucket(0), (Tags{"a", "b"}));
  EXPECT_EQ(Bucket(10, &profilers_[1]), (Tags{"a"}));
  EXPECT_EQ(OpenStackCount(profilers_[1]), 0u);
}

TEST_F(ActivationsTest, FilteredProfilerRecordsOnlyItsTraces) {
  Profiler& p = profilers_[0];
  p.onlyFilteredStacktraces = true;
  Enter(1, "t1", 10);
  Exit(1, 20);
  EXPECT_EQ(Bucket(0), Tags{});  // empty filter set: nothing at all

  const std::string t1 = TraceIdOf("t1");
  InsertTraceIdFilter(&p, t1.data(), t1.size());
  InsertTraceIdFilter(&p, t1.data(), t1.size());
  Enter(1, "t1", 30);
  Enter(1, "t2", 40);  // not in the set: a marker, which the next exit pops
  Exit(1, 50);
  EXPECT_EQ(Bucket(0), Tags{});
  Exit(1, 60);         // t1's own exit
  EXPECT_EQ(Bucket(0), (Tags{"t1"}));
  EXPECT_EQ(p.activationIndex->heads[0].activations[0].endNanos, kRunStart + 60 * kMs);
  EXPECT_EQ(OpenStackCount(p), 0u);

  // Added twice, removed once: gone.
  EraseTraceIdFilter(&p, t1.data(), t1.size());
  Enter(1, "t1", 70);
  Exit(1, 80);
  EXPECT_EQ(Bucket(0), (Tags{"t1"}));
  // Unfiltered again: the set is not consulted.
  p.onlyFilteredStacktraces = false;
  Enter(1, "t2", 85);
  Exit(1, 90);
  EXPECT_EQ(Bucket(0), (Tags{"t1", "t2"}));
}

TEST_F(ActivationsTest, EveryEnterPairsWithOneExitInEachProfiler) {
  // Profiler 1 filters out "u"; an enter with ids that cannot be recorded
  // (null) is a marker in both. Markers sit between activations, below
  // them and above them, and each exit pops exactly one entry.
  registry_.count = 2;
  Profiler& filtering = profilers_[1];
  filtering.onlyFilteredStacktraces = true;
  const std::string a = TraceIdOf("a"), b = TraceIdOf("b");
  InsertTraceIdFilter(&filtering, a.data(), a.size());
  InsertTraceIdFilter(&filtering, b.data(), b.size());

  OpenSpanActivations(registry_, 1, nullptr, nullptr, kRunStart);  // marker below everything
  Enter(1, "a", 10);
  Enter(1, "u", 20);
  OpenSpanActivations(registry_, 1, nullptr, nullptr, kRunStart + 25 * kMs);
  Enter(1, "b", 30);
  Exit(1, 40);  // b
  Exit(1, 50);  // the null marker
  Exit(1, 60);  // u: filed by profiler 0 only
  Exit(1, 70);  // a
  ASSERT_NE(OpenStackOf(profilers_[0], 1), nullptr);
  Exit(1, 80);  // the marker below
  EXPECT_EQ(OpenStackOf(profilers_[0], 1), nullptr);
  EXPECT_EQ(OpenStackOf(filtering, 1), nullptr);
  Exit(1, 90);  // nothing left: nothing happens

  EXPECT_EQ(Bucket(0), (Tags{"b", "u", "a"}));
  EXPECT_EQ(Bucket(0, &filtering), (Tags{"b", "a"}));
  // a ended at its own exit in both.
  EXPECT_EQ(profilers_[0].activationIndex->heads[0].activations[2].endNanos, kRunStart + 70 * kMs);
  EXPECT_EQ(filtering.activationIndex->heads[0].activations[1].endNanos, kRunStart + 70 * kMs);
}

TEST_F(ActivationsTest, DepthIsCappedAndExitsStillPair) {
  // A leaked span: a million enters without an exit. Beyond the cap they
  // are markers, so the stack and the arena stay small, and the exits that
  // finally come close the capped activations last, innermost first.
  Profiler& p = profilers_[0];
  const uint64_t arenaBefore = p.arena.currentBlock->used;
  constexpr int kEnters = 1000000;
  Enter(3, "outer", 10);
  for (int i = 1; i < kEnters; ++i) Enter(3, i < kMaxContextDepth ? "inner" : "leak", 20);
  const ContextStack* stack = OpenStackOf(p, 3);
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->count, kMaxContextDepth);
  EXPECT_LE(stack->capacity, kMaxContextDepth);
  EXPECT_EQ(ArenaBlockCount(&p.arena), 1u);
  EXPECT_LT(p.arena.currentBlock->used - arenaBefore, 64u * 1024);

  for (int i = 0; i < kEnters - kMaxContextDepth; ++i) Exit(3, 30);
  EXPECT_EQ(Bucket(0), Tags{});  // only markers so far
  for (int i = 0; i < kMaxContextDepth - 1; ++i) Exit(3, 40);
  EXPECT_EQ(Bucket(0).size(), static_cast<size_t>(kMaxContextDepth - 1));
  EXPECT_EQ(Bucket(0).back(), "inner");
  Exit(3, 50);
  EXPECT_EQ(Bucket(0).back(), "outer");
  EXPECT_EQ(OpenStackOf(p, 3), nullptr);
}

TEST_F(ActivationsTest, ActivationOpenBeforeTheRunIsFiledFromBucketZero) {
  // The run's origin moved on while the activation was open (a collection
  // that got no profile): its first bucket number is -2.
  Enter(1, "a", -250);
  Exit(1, 150);
  EXPECT_EQ(Bucket(0), (Tags{"a"}));
  EXPECT_EQ(Bucket(1), (Tags{"a"}));
  EXPECT_EQ(Bucket(2), Tags{});
}

TEST(TraceIdHashTest, IsXxh3OfTheExactBytes) {
  // XXH3 64-bit with seed 0 and the default secret. The filter sets keep
  // these hashes, so a different xxHash build must not change them.
  const struct {
    const char* id;
    uint64_t hash;
  } kCases[] = {
      {"", 0x2D06800538D394C2ull},
      {"abc", 0x78AF5F94892F3950ull},
      {"4bf92f3577b34da6a3ce929d0e0e4736", 0x6BDFF82FD221C352ull},
      {"0af7651916cd43dd8448eb211c80319c", 0xD9EE67DBD6752863ull},
      {"00000000000000000000000000000001", 0x586CE8BA3FBDAD40ull},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TraceIdHash(c.id, strlen(c.id)), c.hash) << c.id;
  }
  EXPECT_NE(TraceIdHash("abc", 3), TraceIdHash("ABC", 3));
  EXPECT_NE(TraceIdHash("abc", 3), TraceIdHash("abc", 2));
}

}  // namespace
}  // namespace spanprof
