#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "native_ext/profiling/activation_index.h"
#include "native_ext/profiling/context_stack.h"
#include "native_ext/profiling/profiler.h"

namespace spanprof {
namespace {

SpanActivation Activation(int64_t start, int64_t end = 0) {
  SpanActivation a{};
  std::memset(a.traceIdHex, 'a' + static_cast<int>(start % 26), sizeof a.traceIdHex);
  std::memset(a.spanIdHex, 'b', sizeof a.spanIdHex);
  a.startNanos = start;
  a.endNanos = end;
  return a;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaSetUp(&arena_, 8u << 20));
    first_ = InitActivationIndex(&arena_);
    ASSERT_NE(first_, nullptr);
  }
  Arena arena_{};
  ActivationPage* first_ = nullptr;
};

TEST_F(StorageTest, StackMovesToArenaOnThirdPushAndGrowsByHalf) {
  ContextStack s = NewContextStack();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 19; ++i) {
    SpanActivation* slot = ContextStackPush(&s, &arena_);
    ASSERT_NE(slot, nullptr);
    *slot = Activation(i);
    capacities.push_back(s.capacity);
  }
  // Pushes 1-2 in place, 3-8 in the array of 8, 9-12 grown to 12, 13-18 to
  // 18, the 19th to 27.
  EXPECT_EQ(capacities[1], 2);
  EXPECT_EQ(capacities[2], 8);
  EXPECT_EQ(capacities[7], 8);
  EXPECT_EQ(capacities[8], 12);
  EXPECT_EQ(capacities[12], 18);
  EXPECT_EQ(capacities[18], 27);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(ContextStackEntry(&s, i)->startNanos, i);
}

TEST_F(StorageTest, PushAfterPopYieldsTheSameUnclearedSlot) {
  ContextStack s = NewContextStack();
  for (int i = 0; i < 3; ++i) *ContextStackPush(&s, &arena_) = Activation(i);
  SpanActivation* top = ContextStackEntry(&s, 2);
  EXPECT_EQ(top, &s.array[2]);
  --s.count;  // pop
  SpanActivation* again = ContextStackPush(&s, &arena_);
  EXPECT_EQ(again, top);
  EXPECT_EQ(again->startNanos, 2);
}

TEST_F(StorageTest, BucketsLandOnTheRightPage) {
  ActivationBlock* b383 = LookupBucket(&arena_, first_, 383);
  EXPECT_EQ(b383, &first_->heads[383]);
  EXPECT_EQ(first_->nextPage, nullptr);

  ActivationBlock* b384 = LookupBucket(&arena_, first_, 384);
  ASSERT_NE(first_->nextPage, nullptr);
  EXPECT_EQ(b384, &first_->nextPage->heads[0]);

  ActivationBlock* b1000 = LookupBucket(&arena_, first_, 1000);
  ActivationPage* page2 = first_->nextPage->nextPage;
  ASSERT_NE(page2, nullptr);
  EXPECT_EQ(b1000, &page2->heads[232]);
  EXPECT_EQ(page2->nextPage, nullptr);

  EXPECT_EQ(LookupBucket(&arena_, first_, -1), nullptr);
  EXPECT_EQ(LookupBucket(&arena_, nullptr, 0), nullptr);
}

TEST_F(StorageTest, BucketChainsKeepAppendOrderPastOneBlock) {
  ActivationBlock* head = LookupBucket(&arena_, first_, 5);
  for (int i = 0; i < 130; ++i) AppendToBucket(&arena_, head, Activation(i, i + 1));
  ASSERT_NE(head->next, nullptr);
  ASSERT_NE(head->next->next, nullptr);
  EXPECT_EQ(head->count, 64);
  EXPECT_EQ(head->next->count, 64);
  EXPECT_EQ(head->next->next->count, 2);
  std::vector<int64_t> seen;
  ForEachInBucket(head, [&](const SpanActivation& a) { seen.push_back(a.startNanos); });
  ASSERT_EQ(seen.size(), 130u);
  for (int i = 0; i < 130; ++i) EXPECT_EQ(seen[i], i);
}

TEST(BucketOf, TruncatesTowardZero) {
  const int64_t h = 1000000000;
  EXPECT_EQ(BucketOf(h, h), 0);
  EXPECT_EQ(BucketOf(h + 99999999, h), 0);
  EXPECT_EQ(BucketOf(h + 100000000, h), 1);
  EXPECT_EQ(BucketOf(h - 99999999, h), 0);
  EXPECT_EQ(BucketOf(h - 250000000, h), -2);
}

TEST(ResetStorage, EmptiesStacksAndIndexButKeepsBlocksAndFilters) {
  Profiler p;
  ASSERT_TRUE(ArenaSetUp(&p.arena, 2u << 20));
  p.activationIndex = InitActivationIndex(&p.arena);
  p.traceIdFilters.Insert(77);
  uint32_t slot = 0;
  p.contextStacks.Insert(5, &slot);
  p.contextStacks.ValueAt(slot) = NewContextStack();
  ActivationBlock* head = LookupBucket(&p.arena, p.activationIndex, 400);
  AppendToBucket(&p.arena, head, Activation(1, 2));
  // Fill past the first block so the arena gains a second one.
  for (int i = 0; i < 2; ++i) LookupBucket(&p.arena, p.activationIndex, 384 * (i + 2));
  size_t blocks = ArenaBlockCount(&p.arena);
  ASSERT_GE(blocks, 2u);
  uint32_t capacity = p.contextStacks.capacity();

  ResetStorage(&p);
  EXPECT_EQ(p.contextStacks.size(), 0u);
  EXPECT_EQ(p.contextStacks.capacity(), capacity);
  EXPECT_TRUE(p.traceIdFilters.Contains(77));
  ASSERT_NE(p.activationIndex, nullptr);
  EXPECT_EQ(p.activationIndex->nextPage, nullptr);
  EXPECT_EQ(ArenaBlockCount(&p.arena), blocks);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p.activationIndex), p.arena.firstBlock->base);
  ActivationBlock* again = LookupBucket(&p.arena, p.activationIndex, 400);
  EXPECT_EQ(again->count, 0);
  EXPECT_EQ(again->tail, nullptr);
}

}  // namespace
}  // namespace spanprof
