#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/profiling/storage/context_stack.h"
#include "native_ext/profiling/profilers/profiler.h"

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
  ActivationBlock* b383 = BucketForFiling(&arena_, first_, 383);
  EXPECT_EQ(b383, &first_->heads[383]);
  EXPECT_EQ(first_->nextPage, nullptr);

  ActivationBlock* b384 = BucketForFiling(&arena_, first_, 384);
  ASSERT_NE(first_->nextPage, nullptr);
  EXPECT_EQ(b384, &first_->nextPage->heads[0]);

  ActivationBlock* b1000 = BucketForFiling(&arena_, first_, 1000);
  ActivationPage* page2 = first_->nextPage->nextPage;
  ASSERT_NE(page2, nullptr);
  EXPECT_EQ(b1000, &page2->heads[232]);
  EXPECT_EQ(page2->nextPage, nullptr);

  EXPECT_EQ(BucketForFiling(&arena_, first_, -1), nullptr);
  EXPECT_EQ(BucketForFiling(&arena_, nullptr, 0), nullptr);
}

TEST_F(StorageTest, BucketChainsKeepAppendOrderPastOneBlock) {
  ActivationBlock* head = BucketForFiling(&arena_, first_, 5);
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

// A running profiler with a few blocks' worth of storage: a stack on one
// context, one activation filed in buckets 5 and 400 (pages 0 and 1) and
// the pages of a later bucket that fill the first block.
class RunningProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.running = true;
    ASSERT_TRUE(AcquireStorage(&p_));
    p_.traceIdFilters.Insert(77);
    uint32_t slot = 0;
    p_.contextStacks.Insert(5, &slot);
    p_.contextStacks.ValueAt(slot) = NewContextStack();
    for (int64_t b : {5, 400}) {
      AppendToBucket(&p_.arena, BucketForFiling(&p_.arena, p_.activationIndex, b), Activation(1, 2));
    }
    // About 42 pages of 1.6 MB fill the first 64 MiB block.
    ASSERT_NE(BucketForFiling(&p_.arena, p_.activationIndex, 384 * 50), nullptr);
    ASSERT_GE(ArenaBlockCount(&p_.arena), 2u);
  }
  void TearDown() override { ReleaseStorage(&p_); }
  Profiler p_;
};

TEST_F(RunningProfilerTest, ResetEmptiesStacksAndIndexAndFreesWhatTheBurstTook) {
  const uint32_t capacity = p_.contextStacks.capacity();
  ResetStorage(&p_);
  EXPECT_EQ(p_.contextStacks.size(), 0u);
  EXPECT_EQ(p_.contextStacks.capacity(), capacity);
  EXPECT_TRUE(p_.traceIdFilters.Contains(77));
  // The first block was filled past what is kept, so it is a fresh one too.
  EXPECT_EQ(ArenaBlockCount(&p_.arena), 1u);
  EXPECT_EQ(p_.arena.firstBlock->dirty, sizeof(ActivationPage));
  ASSERT_NE(p_.activationIndex, nullptr);
  EXPECT_EQ(p_.activationIndex->nextPage, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p_.activationIndex), p_.arena.firstBlock->base);
  const ActivationBlock* again = FindBucket(p_.activationIndex, 5);
  EXPECT_EQ(again->count, 0);
  EXPECT_EQ(again->tail, nullptr);
  EXPECT_EQ(FindBucket(p_.activationIndex, 400), nullptr);

  // An ordinary period keeps its first block, and reuses it from the start.
  ArenaBlock* first = p_.arena.firstBlock;
  AppendToBucket(&p_.arena, BucketForFiling(&p_.arena, p_.activationIndex, 400), Activation(1, 2));
  ResetStorage(&p_);
  EXPECT_EQ(p_.arena.firstBlock, first);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p_.activationIndex), first->base);
  EXPECT_EQ(FindBucket(p_.activationIndex, 400), nullptr);
}

TEST_F(RunningProfilerTest, IdleProfilerGivesAllStorageBackAndGetsItAgain) {
  p_.running = false;
  ResetStorage(&p_);
  EXPECT_EQ(ArenaBlockCount(&p_.arena), 0u);
  EXPECT_EQ(p_.activationIndex, nullptr);
  EXPECT_EQ(p_.contextStacks.capacity(), 0u);
  EXPECT_TRUE(p_.traceIdFilters.Contains(77));
  // Nothing can be filed or found without storage.
  EXPECT_EQ(BucketForFiling(&p_.arena, p_.activationIndex, 0), nullptr);
  EXPECT_EQ(FindBucket(p_.activationIndex, 0), nullptr);

  p_.running = true;
  ASSERT_TRUE(AcquireStorage(&p_));
  EXPECT_EQ(ArenaBlockCount(&p_.arena), 1u);
  ASSERT_NE(p_.activationIndex, nullptr);
  EXPECT_EQ(FindBucket(p_.activationIndex, 5)->count, 0);
}

TEST_F(RunningProfilerTest, ResetShrinksAContextTableABurstGrew) {
  for (uint32_t key = 100; key < 100 + 8 * kKeptContextStacks; ++key) {
    uint32_t slot = 0;
    ASSERT_NE(p_.contextStacks.Insert(key, &slot), InsertResult::kFailed);
    p_.contextStacks.ValueAt(slot) = NewContextStack();
  }
  const uint32_t burst = p_.contextStacks.capacity();
  ResetStorage(&p_);
  const uint32_t kept = p_.contextStacks.capacity();
  EXPECT_LT(kept, burst / 4);
  EXPECT_GE(IntHashTable<uint32_t>::BoundFor(kept), kKeptContextStacks);
  // A table of ordinary size keeps its capacity across the next reset.
  ResetStorage(&p_);
  EXPECT_EQ(p_.contextStacks.capacity(), kept);
}

TEST_F(RunningProfilerTest, ReadingBucketsAddsNoPages) {
  // Bucket 36000 is one hour into a run: 93 pages past the first.
  const uint64_t used = p_.arena.currentBlock->used;
  const size_t blocks = ArenaBlockCount(&p_.arena);
  for (int64_t b : {int64_t{36000}, int64_t{384 * 51}, int64_t{-1}}) {
    EXPECT_EQ(FindBucket(p_.activationIndex, b), nullptr) << b;
  }
  EXPECT_EQ(p_.arena.currentBlock->used, used);
  EXPECT_EQ(ArenaBlockCount(&p_.arena), blocks);
  // Pages that filing added are found, on the same page arithmetic.
  EXPECT_EQ(FindBucket(p_.activationIndex, 400)->count, 1);
  EXPECT_EQ(FindBucket(p_.activationIndex, 400),
            BucketForFiling(&p_.arena, p_.activationIndex, 400));
  EXPECT_EQ(FindBucket(p_.activationIndex, 384 * 50 + 7),
            BucketForFiling(&p_.arena, p_.activationIndex, 384 * 50 + 7));
  ActivationBlock* hour = BucketForFiling(&p_.arena, p_.activationIndex, 36000);
  ASSERT_NE(hour, nullptr);
  EXPECT_EQ(FindBucket(p_.activationIndex, 36000), hour);
}

}  // namespace
}  // namespace spanprof
