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
    first_ = InitActivationIndex(&arena_, 1);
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

TEST_F(StorageTest, PagesAndBlocksReusedAfterARewindHoldOnlyTheNewPeriodsActivations) {
  // Pages and the blocks after a bucket's head are not cleared when they
  // are made again: what a longer period left in them must not show.
  for (int period = 0; period < 2; ++period) {
    const int filed = period == 0 ? 200 : 70;
    // Buckets the first period used and the second does not are empty.
    if (period == 0) {
      AppendToBucket(&arena_, BucketForFiling(&arena_, first_, 383), Activation(7, 8));
      AppendToBucket(&arena_, BucketForFiling(&arena_, first_, 400), Activation(7, 8));
    } else {
      EXPECT_EQ(FindBucket(first_, 383)->count, 0);
      EXPECT_EQ(FindBucket(first_, 383)->next, nullptr);
      EXPECT_EQ(FindBucket(first_, 400), nullptr);  // the second page is not there yet
      EXPECT_EQ(BucketForFiling(&arena_, first_, 400)->count, 0);
    }
    ActivationBlock* head = BucketForFiling(&arena_, first_, 0);
    for (int i = 0; i < filed; ++i) AppendToBucket(&arena_, head, Activation(1000 * period + i, 1));
    std::vector<int64_t> seen;
    ForEachInBucket(head, [&](const SpanActivation& a) { seen.push_back(a.startNanos); });
    ASSERT_EQ(seen.size(), static_cast<size_t>(filed)) << period;
    for (int i = 0; i < filed; ++i) ASSERT_EQ(seen[i], 1000 * period + i) << period;
    if (period == 1) {
      EXPECT_EQ(head->next->next, nullptr);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(head->next) % kArenaLineAlignment, 0u);
    first_ = InitActivationIndex(&arena_, 1);
    ASSERT_NE(first_, nullptr);
  }
}

// Each activation is filed after the one before it, so that every one may
// find the bucket of the one before in the cache.
TEST_F(StorageTest, FilingFindsTheSameBucketsWithOrWithoutTheCache) {
  const int64_t h = 5000000000;
  const int64_t ms = 1000000;
  struct Case {
    int64_t start, end;  // relative to the run's start
    std::vector<int64_t> buckets;
  };
  const std::vector<Case> cases = {
      {10 * ms, 20 * ms, {0}},
      {-50 * ms, 99999999, {0}},           // cached bucket 0, from before the start
      {-99999999, 30 * ms, {0}},
      {-100 * ms, 30 * ms, {0}},           // bucket -1 does not exist
      {-250 * ms, 150 * ms, {0, 1}},
      {100 * ms, 100 * ms, {1}},           // exactly at the edge
      {150 * ms, 199999999, {1}},
      {150 * ms, 200 * ms, {1, 2}},
      {50 * ms, 250 * ms, {0, 1, 2}},
      {210 * ms, 220 * ms, {2}},
      {199999999, 220 * ms, {1, 2}},       // starts before the cached bucket
  };
  FilingCache cache;
  std::vector<std::vector<int64_t>> expected(3);
  for (size_t i = 0; i < cases.size(); ++i) {
    FileActivation(&arena_, first_, h, &cache,
                   Activation(h + cases[i].start, h + cases[i].end));
    for (int64_t b : cases[i].buckets) expected[b].push_back(h + cases[i].start);
  }
  for (int64_t b = 0; b < 3; ++b) {
    std::vector<int64_t> starts;
    ForEachInBucket(FindBucket(first_, b), [&](const SpanActivation& a) { starts.push_back(a.startNanos); });
    EXPECT_EQ(starts, expected[b]) << "bucket " << b;
  }
  // A new run start (a collect that got no profile) does not use the cache.
  FileActivation(&arena_, first_, h + 100 * ms, &cache, Activation(h + 220 * ms, h + 230 * ms));
  EXPECT_EQ(FindBucket(first_, 1)->count, static_cast<int64_t>(expected[1].size() + 1));
}

TEST(StoreLine, CopiesEveryByteOfTheLine) {
  alignas(64) unsigned char to[2 * kLineBytes];
  unsigned char from[kLineBytes + 1];
  for (size_t i = 0; i < sizeof from; ++i) from[i] = static_cast<unsigned char>(i * 7 + 1);
  std::memset(to, 0xee, sizeof to);
  StoreLine(to, from + 1);  // from any alignment
  EXPECT_EQ(std::memcmp(to, from + 1, kLineBytes), 0);
  for (size_t i = kLineBytes; i < sizeof to; ++i) EXPECT_EQ(to[i], 0xee) << i;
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

TEST_F(RunningProfilerTest, ResetEmptiesStacksAndIndexAndKeepsTheBurstsStorageForAFewPeriods) {
  const uint32_t capacity = p_.contextStacks.capacity();
  const size_t blocks = ArenaBlockCount(&p_.arena);
  ArenaBlock* first = p_.arena.firstBlock;
  AppendToBucket(&p_.arena, BucketForFiling(&p_.arena, p_.activationIndex, 384 * 50),
                 Activation(1, 2));
  ResetStorage(&p_);
  EXPECT_EQ(p_.contextStacks.size(), 0u);
  EXPECT_EQ(p_.contextStacks.capacity(), capacity);
  EXPECT_TRUE(p_.traceIdFilters.Contains(77));
  ASSERT_NE(p_.activationIndex, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p_.activationIndex), first->base);
  const ActivationBlock* again = FindBucket(p_.activationIndex, 5);
  EXPECT_EQ(again->count, 0);
  EXPECT_EQ(again->tail, nullptr);
  // The period filed into 51 pages; the next one gets the first few ready,
  // empty, and adds the others as it reaches them.
  EXPECT_EQ(ActivationPageCount(p_.activationIndex), 4u);
  EXPECT_EQ(FindBucket(p_.activationIndex, 400)->count, 0);
  EXPECT_EQ(FindBucket(p_.activationIndex, 384 * 4), nullptr);
  // Its blocks and pages stay while the burst is remembered...
  for (uint32_t quiet = 1; quiet < kRememberedPeriods; ++quiet) {
    AppendToBucket(&p_.arena, BucketForFiling(&p_.arena, p_.activationIndex, 3), Activation(1, 2));
    ResetStorage(&p_);
    EXPECT_EQ(ArenaBlockCount(&p_.arena), blocks);
    EXPECT_EQ(p_.arena.firstBlock, first);
    EXPECT_GE(ArenaResidentBytes(&p_.arena), kProfilerArenaBlockSize);
    EXPECT_EQ(FindBucket(p_.activationIndex, 3)->count, 0);
    // Periods that file into the first page only get that one ready.
    EXPECT_EQ(ActivationPageCount(p_.activationIndex), 1u);
  }
  // ...and go once quiet periods are all that is remembered: one block
  // stays, with the pages that the index of one page needs.
  ResetStorage(&p_);
  EXPECT_EQ(ArenaBlockCount(&p_.arena), 1u);
#if defined(__linux__)
  // Linux takes pages back from the middle of a block; elsewhere the block
  // is exchanged for a fresh one.
  EXPECT_EQ(p_.arena.firstBlock, first);
#endif
  EXPECT_LT(ArenaResidentBytes(&p_.arena), 8 * sizeof(ActivationPage));
  EXPECT_EQ(ActivationPageCount(p_.activationIndex), 1u);
  AppendToBucket(&p_.arena, BucketForFiling(&p_.arena, p_.activationIndex, 400), Activation(1, 2));
  EXPECT_EQ(FindBucket(p_.activationIndex, 400)->count, 1);
}

TEST_F(RunningProfilerTest, StartTouchesTheWholeFirstBlock) {
  EXPECT_EQ(p_.arena.firstBlock->touched, kProfilerArenaBlockSize);
  ReleaseStorage(&p_);
  ASSERT_TRUE(AcquireStorage(&p_));
  EXPECT_EQ(ArenaResidentBytes(&p_.arena), kProfilerArenaBlockSize);
  EXPECT_EQ(p_.arena.firstBlock->dirty, sizeof(ActivationPage));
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

// Enters record the most stacks the table held in the period; here the
// test inserts them itself and records that.
void FillContextTable(Profiler* p, uint32_t count) {
  for (uint32_t key = 100; key < 100 + count; ++key) {
    uint32_t slot = 0;
    ASSERT_NE(p->contextStacks.Insert(key, &slot), InsertResult::kFailed);
    p->contextStacks.ValueAt(slot) = NewContextStack();
  }
  p->contextStacksPeak = p->contextStacks.size();
}

TEST_F(RunningProfilerTest, ContextTableKeepsRoomForRecentPeriodsAndShrinksAfterABurst) {
  FillContextTable(&p_, 8 * kKeptContextStacks);
  const uint32_t burst = p_.contextStacks.capacity();
  // Kept while the burst is among the remembered periods.
  for (uint32_t i = 0; i < kRememberedPeriods; ++i) {
    ResetStorage(&p_);
    EXPECT_EQ(p_.contextStacks.capacity(), burst) << i;
  }
  ResetStorage(&p_);
  const uint32_t kept = p_.contextStacks.capacity();
  EXPECT_LT(kept, burst / 4);
  EXPECT_GE(IntHashTable<uint32_t>::BoundFor(kept), kKeptContextStacks);
  // A table of ordinary size keeps its capacity across the next reset.
  ResetStorage(&p_);
  EXPECT_EQ(p_.contextStacks.capacity(), kept);

  // A service that holds many contexts every period keeps room for them.
  for (int period = 0; period < 6; ++period) {
    FillContextTable(&p_, 6 * kKeptContextStacks);
    const uint32_t busy = p_.contextStacks.capacity();
    ResetStorage(&p_);
    EXPECT_EQ(p_.contextStacks.capacity(), busy) << period;
  }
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
