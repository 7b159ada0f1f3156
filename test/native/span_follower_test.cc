// The followed span: one activation at a time, switched only on a change,
// with job batches that return to the span that ran before them and
// callbacks that return to the span that ran when they began.
#include <gtest/gtest.h>

#include <string>

#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/profiling/export/export_core.h"
#include "native_ext/spans/following/span_follower.h"

#include "profiler_fixture.h"

namespace spanprof {
namespace {

using testing_support::kMs;
using testing_support::kRunStart;
using testing_support::SpanTag;

// Each reading is 10 ms after the previous one, so every switch has a time
// of its own and the number of readings shows how many switches read it.
int clockReads = 0;
int64_t TestClock() { return kRunStart + (++clockReads) * 10 * kMs; }
int64_t ReadingAt(int n) { return kRunStart + n * 10 * kMs; }

std::string IdsOf(const std::string& tag) {
  return testing_support::TraceIdOf("t" + tag) + testing_support::SpanIdOf(tag);
}

class SpanFollowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clockReads = 0;
    testing_support::SetUpRegistryOfOne(&registry_, entries_, &profiler_);
  }
  void TearDown() override { testing_support::ReleaseArena(&profiler_); }

  bool To(const char* tag) {
    if (tag == nullptr) return SwitchSpan(&follower_, registry_, nullptr, TestClock);
    const std::string ids = IdsOf(tag);
    return SwitchSpan(&follower_, registry_, ids.data(), TestClock);
  }
  // The span of the filed activation covering time t ("none" if none).
  std::string At(int64_t t) {
    const ActivationBlock* head = FindBucket(profiler_.activationIndex, BucketOf(t, kRunStart));
    return SpanTag(FindCoveringActivation(head, t));
  }
  std::string Between(int reading) { return At(ReadingAt(reading) + 5 * kMs); }

  Profiler profiler_;
  Profiler* entries_[1];
  ProfilerRegistry registry_;
  SpanFollower follower_;
};

TEST_F(SpanFollowerTest, SwitchesOnlyWhenTheSpanChanges) {
  EXPECT_FALSE(To(nullptr));  // nothing entered yet
  EXPECT_TRUE(To("a"));
  EXPECT_FALSE(To("a"));
  EXPECT_TRUE(To("b"));
  EXPECT_TRUE(To(nullptr));
  EXPECT_EQ(clockReads, 3);
  EXPECT_EQ(Between(0), "none");
  EXPECT_EQ(Between(1), "a");
  EXPECT_EQ(Between(2), "b");
  EXPECT_EQ(Between(3), "none");
}

TEST_F(SpanFollowerTest, ABatchOfJobsReturnsToTheSpanBeforeIt) {
  To("a");                  // reading 1
  BeginJob(&follower_);
  To("b");                  // reading 2
  BeginJob(&follower_);     // a second job of the same batch
  To("b");
  BeginJob(&follower_);
  To("c");                  // reading 3
  EndJobs(&follower_, registry_, TestClock);  // reading 4, back to a
  EndJobs(&follower_, registry_, TestClock);  // no batch: nothing
  To(nullptr);              // reading 5
  EXPECT_EQ(clockReads, 5);
  EXPECT_EQ(Between(1), "a");
  EXPECT_EQ(Between(2), "b");
  EXPECT_EQ(Between(3), "c");
  EXPECT_EQ(Between(4), "a");
  EXPECT_EQ(Between(5), "none");
}

TEST_F(SpanFollowerTest, EachJobEndsInNoSpan) {
  // Other microtasks may run between two jobs of a batch, unannounced.
  BeginJob(&follower_);
  To("a");                                   // reading 1
  EndJob(&follower_, registry_, TestClock);  // reading 2
  BeginJob(&follower_);
  To("a");                                   // reading 3
  EndJob(&follower_, registry_, TestClock);  // reading 4
  EndJobs(&follower_, registry_, TestClock);  // nothing ran before the batch
  EXPECT_EQ(clockReads, 4);
  EXPECT_EQ(Between(1), "a");
  EXPECT_EQ(Between(2), "none");
  EXPECT_EQ(Between(3), "a");
  EXPECT_EQ(Between(4), "none");
}

TEST_F(SpanFollowerTest, CallbacksReturnToTheSpanBeforeEachOneAndPastTheirDepth) {
  To("a");                                            // reading 1
  const CallbackToken outer = BeginCallback(&follower_);
  To("b");                                            // reading 2
  const CallbackToken inner = BeginCallback(&follower_);
  EXPECT_NE(outer, kNoCallbackToken);
  EXPECT_NE(inner, outer);
  To("c");                                            // reading 3
  EndCallback(&follower_, registry_, inner, TestClock);  // reading 4, back to b
  EndCallback(&follower_, registry_, outer, TestClock);  // reading 5, back to a
  EXPECT_EQ(clockReads, 5);
  To(nullptr);                                        // reading 6 files a
  EXPECT_EQ(Between(3), "c");
  EXPECT_EQ(Between(4), "b");
  EXPECT_EQ(Between(5), "a");

  // Nesting deeper than is kept: those callbacks end in no span, and the
  // kept ones still return to theirs.
  To("a");
  CallbackToken tokens[kMaxNestedCallbacks + 2];
  for (CallbackToken& token : tokens) token = BeginCallback(&follower_);
  To("d");
  EndCallback(&follower_, registry_, tokens[kMaxNestedCallbacks + 1], TestClock);
  EXPECT_FALSE(follower_.current.entered);
  for (int i = kMaxNestedCallbacks; i >= 0; --i) EndCallback(&follower_, registry_, tokens[i], TestClock);
  EXPECT_TRUE(follower_.current.entered);
  EXPECT_EQ(std::string(follower_.current.ids, kSpanIdsLength), IdsOf("a"));
}

TEST_F(SpanFollowerTest, ACallbackWhoseBeginningWasNotSeenEndsInNoSpan) {
  // Began before following started: no token, and its span was entered
  // since (following started inside it).
  To("a");
  EndCallback(&follower_, registry_, kNoCallbackToken, TestClock);
  EXPECT_FALSE(follower_.current.entered);

  // Began, then following stopped and started again inside it.
  const CallbackToken token = BeginCallback(&follower_);
  To("b");
  ResetSpanFollower(&follower_, registry_, TestClock);
  To("b");
  const CallbackToken later = BeginCallback(&follower_);  // one begun after the reset
  EXPECT_NE(later, token);
  To("c");
  EndCallback(&follower_, registry_, later, TestClock);
  EXPECT_EQ(std::string(follower_.current.ids, kSpanIdsLength), IdsOf("b"));
  EndCallback(&follower_, registry_, token, TestClock);
  EXPECT_FALSE(follower_.current.entered);
  EXPECT_EQ(follower_.callbackDepth, 0);
}

TEST_F(SpanFollowerTest, ResetLeavesNothingOpenOrSaved) {
  To("a");
  BeginJob(&follower_);
  To("b");
  const CallbackToken token = BeginCallback(&follower_);
  ResetSpanFollower(&follower_, registry_, TestClock);   // reading 3
  EndJobs(&follower_, registry_, TestClock);             // the batch is gone
  EndCallback(&follower_, registry_, token, TestClock);  // and the callback
  EXPECT_EQ(clockReads, 3);
  EXPECT_FALSE(follower_.current.entered);
  EXPECT_EQ(testing_support::OpenStackCount(profiler_), 0u);
  EXPECT_EQ(Between(2), "b");
  EXPECT_EQ(Between(3), "none");
}

TEST_F(SpanFollowerTest, WithoutProfilersTheStateFollowsButNothingIsRead) {
  registry_.count = 0;
  EXPECT_TRUE(To("a"));
  EXPECT_FALSE(To("a"));
  EXPECT_EQ(clockReads, 0);
  // A profiler that appears now gets its first activation at the next
  // switch, and no exit for the span it never saw opened.
  registry_.count = 1;
  To("b");
  To(nullptr);
  EXPECT_EQ(Between(1), "b");
  EXPECT_EQ(testing_support::OpenStackCount(profiler_), 0u);
}

TEST_F(SpanFollowerTest, RejoinGivesAProfilerStartedSinceTheRunningSpan) {
  Profiler late;
  testing_support::SetUpProfiler(&late);
  late.running = false;
  Profiler* both[2] = {&profiler_, &late};
  registry_.profilers = both;
  registry_.count = 2;
  To("a");                                              // reading 1
  late.running = true;
  RejoinSpan(&follower_, registry_, TestClock);         // reading 2
  To(nullptr);                                          // reading 3
  EXPECT_EQ(Between(1), "a");                           // split, still a
  EXPECT_EQ(Between(2), "a");
  const ActivationBlock* head = FindBucket(late.activationIndex, 0);
  EXPECT_EQ(SpanTag(FindCoveringActivation(head, ReadingAt(1) + 5 * kMs)), "none");
  EXPECT_EQ(SpanTag(FindCoveringActivation(head, ReadingAt(2) + 5 * kMs)), "a");
  // Nothing entered: nothing to report.
  RejoinSpan(&follower_, registry_, TestClock);
  EXPECT_EQ(clockReads, 3);
  testing_support::ReleaseArena(&late);
}

TEST(AreRecordableSpanIds, NeedsBothIdsNonZero) {
  const std::string trace(32, 'a'), span(16, 'b');
  const std::string zeroTrace(32, '0'), zeroSpan(16, '0');
  EXPECT_TRUE(AreRecordableSpanIds((trace + span).data()));
  EXPECT_FALSE(AreRecordableSpanIds((zeroTrace + span).data()));
  EXPECT_FALSE(AreRecordableSpanIds((trace + zeroSpan).data()));
}

}  // namespace
}  // namespace spanprof
