#include "native_ext/util/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace spanprof {
namespace {

bool AllZero(const void* p, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(Arena, AllocationsAreAlignedAndZeroEvenAfterRewind) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 4096));
  for (int round = 0; round < 2; ++round) {
    for (uint64_t size : {1, 3, 17, 64, 5, 100}) {
      void* p = ArenaAllocate(&arena, size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      EXPECT_TRUE(AllZero(p, size));
      std::memset(p, 0xEE, size);
    }
    ArenaRewind(&arena);
  }
}

TEST(Arena, UsedCountsAlignmentGaps) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 4096));
  ArenaAllocate(&arena, 1);
  ArenaAllocate(&arena, 1);
  EXPECT_EQ(arena.currentBlock->used, 17u);
}

TEST(Arena, MovesStrictlyForwardToANewBlock) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 256));
  ASSERT_NE(ArenaAllocate(&arena, 200), nullptr);
  ArenaBlock* first = arena.currentBlock;
  void* p = ArenaAllocate(&arena, 100);  // does not fit what is left
  ASSERT_NE(p, nullptr);
  EXPECT_NE(arena.currentBlock, first);
  EXPECT_EQ(ArenaBlockCount(&arena), 2u);
  // The first block still has 56 bytes free but is not tried again.
  ArenaAllocate(&arena, 16);
  EXPECT_EQ(first->used, 200u);
}

TEST(Arena, RequestLargerThanABlockFailsWithoutTouchingTheChain) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 256));
  void* first = ArenaAllocate(&arena, 8);
  // Repeated, as a leaked span's growing stack would ask again and again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ArenaAllocate(&arena, 257), nullptr);
  EXPECT_EQ(ArenaBlockCount(&arena), 1u);
  EXPECT_EQ(arena.currentBlock, arena.firstBlock);
  // The next small request is served right behind the first one.
  void* p = ArenaAllocate(&arena, 32);
  EXPECT_EQ(static_cast<uint8_t*>(p), static_cast<uint8_t*>(first) + 16);
}

TEST(Arena, ClearsReusedBytesButLeavesFreshOnesAlone) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 4096));
  auto* a = static_cast<uint8_t*>(ArenaAllocate(&arena, 100));
  std::memset(a, 0xA5, 100);
  EXPECT_EQ(arena.firstBlock->dirty, 100u);
  ArenaRewind(&arena);
  // Overlaps the scribbled bytes and runs past them into fresh ones.
  auto* b = static_cast<uint8_t*>(ArenaAllocate(&arena, 300));
  ASSERT_EQ(b, a);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(arena.firstBlock->dirty, 300u);
}

TEST(Arena, LineAllocationsStartOnALineKeepOldBytesAndAreClearedForOthers) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 4096));
  ArenaAllocate(&arena, 8);  // leaves the next line start some way off
  auto* line = static_cast<uint8_t*>(ArenaAllocateLines(&arena, 200));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(line) % kArenaLineAlignment, 0u);
  EXPECT_TRUE(AllZero(line, 200));  // never written: as the system gave it
  std::memset(line, 0xC3, 200);

  // The same bytes, next period: lines keep what was there, an ordinary
  // allocation over them is cleared all the same.
  ArenaRewind(&arena);
  ArenaAllocate(&arena, 8);
  auto* again = static_cast<uint8_t*>(ArenaAllocateLines(&arena, 100));
  ASSERT_EQ(again, line);
  EXPECT_EQ(again[0], 0xC3);
  EXPECT_EQ(again[99], 0xC3);
  auto* cleared = static_cast<uint8_t*>(ArenaAllocate(&arena, 150));
  EXPECT_TRUE(AllZero(cleared, 150));  // the rest of the old 200 and beyond

  // Blocks start on a line: a whole block fits, whatever the system's
  // allocator aligns to; more than a block fails and adds none.
  ArenaRewind(&arena);
  EXPECT_EQ(ArenaAllocateLines(&arena, 4097), nullptr);
  EXPECT_EQ(ArenaBlockCount(&arena), 1u);
  EXPECT_EQ(ArenaAllocateLines(&arena, 4096), arena.firstBlock->base);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arena.firstBlock->base) % kArenaLineAlignment, 0u);
  ArenaRelease(&arena);
}

constexpr uint64_t kMiB = 1 << 20;

// One period of allocations reaching `bytes` into the chain, each of them
// scribbled on, then its end.
void Period(Arena* arena, uint64_t bytes, uint64_t chunk = kMiB / 4) {
  for (uint64_t done = 0; done < bytes; done += chunk) {
    void* p = ArenaAllocate(arena, chunk);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(AllZero(p, chunk));
    std::memset(p, 0x5A, chunk);
  }
  ArenaEndPeriod(arena);
}

std::vector<ArenaBlock*> Blocks(const Arena& arena) {
  std::vector<ArenaBlock*> blocks;
  for (ArenaBlock* b = arena.firstBlock; b != nullptr; b = b->next) blocks.push_back(b);
  return blocks;
}

TEST(ArenaPeriods, BlocksAndPagesOfABurstStayForTheRememberedPeriodsThenGo) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 16 * kMiB));
  Period(&arena, 40 * kMiB);  // the burst: three blocks
  const std::vector<ArenaBlock*> burst = Blocks(arena);
  ASSERT_EQ(burst.size(), 3u);
  EXPECT_EQ(ArenaKeptReach(&arena), 40 * kMiB);
  // Quiet periods while the burst is remembered keep every block and page,
  // the same blocks, rewound.
  for (uint32_t quiet = 1; quiet < kRememberedPeriods; ++quiet) {
    Period(&arena, 2 * kMiB);
    EXPECT_EQ(Blocks(arena), burst) << quiet;
    EXPECT_GE(ArenaResidentBytes(&arena), 40 * kMiB) << quiet;
    EXPECT_EQ(arena.currentBlock, arena.firstBlock);
    EXPECT_EQ(arena.firstBlock->used, 0u);
  }
  // Once it has dropped out, what the quiet periods do not reach goes:
  // the blocks behind the first, and the first block's pages beyond them.
  Period(&arena, 2 * kMiB);
  EXPECT_EQ(ArenaKeptReach(&arena), 2 * kMiB);
  EXPECT_EQ(ArenaBlockCount(&arena), 1u);
  EXPECT_GE(ArenaResidentBytes(&arena), 2 * kMiB);
  EXPECT_LE(ArenaResidentBytes(&arena), 2 * kMiB + 64 * 1024);
  EXPECT_LE(arena.firstBlock->dirty, arena.firstBlock->touched);
  // Memory that went back and comes again reads as zero (Period checks).
  Period(&arena, 12 * kMiB);
  ArenaRelease(&arena);
}

TEST(ArenaPeriods, GrowingPeriodsKeepEverythingAndOrdinaryUpsAndDownsKeepTheirPages) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 16 * kMiB));
  std::vector<ArenaBlock*> before;
  for (uint64_t mib : {4, 10, 20, 30}) {
    Period(&arena, mib * kMiB);
    const std::vector<ArenaBlock*> now = Blocks(arena);
    // Blocks are only added, behind the ones kept.
    ASSERT_GE(now.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin())) << mib;
    EXPECT_GE(ArenaResidentBytes(&arena), mib * kMiB) << mib;
    before = now;
  }
  // A load going up and down by less than half of what is kept faults
  // nothing in and gives nothing back: the resident pages stay the same.
  Period(&arena, 28 * kMiB);
  const uint64_t resident = ArenaResidentBytes(&arena);
  for (int i = 0; i < 8; ++i) {
    Period(&arena, (i % 2 == 0 ? 18 : 29) * kMiB);
    EXPECT_EQ(Blocks(arena), before) << i;
    EXPECT_EQ(ArenaResidentBytes(&arena), resident) << i;
  }
  // A load that settles well below gives the rest back.
  for (uint32_t i = 0; i < kRememberedPeriods; ++i) Period(&arena, 5 * kMiB);
  EXPECT_EQ(ArenaBlockCount(&arena), 1u);
  EXPECT_LE(ArenaResidentBytes(&arena), 5 * kMiB + 64 * 1024);
  ArenaRelease(&arena);
}

TEST(ArenaPeriods, TouchMakesPagesResidentWithoutChangingContents) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 8 * kMiB));
  auto* data = static_cast<uint8_t*>(ArenaAllocate(&arena, 1000));
  std::memset(data, 0x77, 1000);
  ArenaTouch(&arena, 100 * kMiB);  // no further than the blocks there are
  EXPECT_EQ(ArenaBlockCount(&arena), 1u);
  EXPECT_EQ(arena.firstBlock->touched, 8 * kMiB);
  EXPECT_EQ(arena.firstBlock->dirty, 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(data[i], 0x77);
  void* next = ArenaAllocate(&arena, 7 * kMiB);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(AllZero(next, 7 * kMiB));
  // A small period after it gives back what the touch made resident.
  ArenaEndPeriod(&arena);
  for (uint32_t i = 0; i < kRememberedPeriods; ++i) Period(&arena, kMiB / 4);
  EXPECT_LE(arena.firstBlock->touched, kMiB / 4 + 64 * 1024);
  ArenaRelease(&arena);
}

TEST(ArenaPeriods, ReleaseAndSetUpStartOverWithoutMemoryOfPeriods) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 256));
  for (int i = 0; i < 4; ++i) ArenaAllocate(&arena, 200);
  ArenaEndPeriod(&arena);
  EXPECT_EQ(ArenaBlockCount(&arena), 4u);
  ArenaRelease(&arena);
  EXPECT_EQ(ArenaBlockCount(&arena), 0u);
  EXPECT_EQ(ArenaAllocate(&arena, 16), nullptr);
  ArenaEndPeriod(&arena);  // nothing to end
  ASSERT_TRUE(ArenaSetUp(&arena, 256));
  EXPECT_EQ(ArenaKeptReach(&arena), 0u);
  ArenaRelease(&arena);
}

TEST(Arena, StopsGrowingAtItsBlockLimit) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 256, 2));
  EXPECT_NE(ArenaAllocate(&arena, 200), nullptr);
  EXPECT_NE(ArenaAllocate(&arena, 200), nullptr);
  EXPECT_EQ(ArenaAllocate(&arena, 200), nullptr);
  EXPECT_EQ(ArenaBlockCount(&arena), 2u);
  // What is left of the last block still serves, and a rewind reuses both.
  EXPECT_NE(ArenaAllocate(&arena, 40), nullptr);
  ArenaRewind(&arena);
  EXPECT_NE(ArenaAllocate(&arena, 200), nullptr);
  EXPECT_NE(ArenaAllocate(&arena, 200), nullptr);
  // Ending periods keeps the limit.
  for (uint32_t i = 0; i <= kRememberedPeriods; ++i) {
    ArenaEndPeriod(&arena);
    EXPECT_NE(ArenaAllocate(&arena, 200), nullptr);
    EXPECT_NE(ArenaAllocate(&arena, 200), nullptr);
    EXPECT_EQ(ArenaAllocate(&arena, 200), nullptr);
    EXPECT_EQ(ArenaBlockCount(&arena), 2u);
  }
  ArenaRelease(&arena);
}

TEST(Arena, RewindReusesBlocksInChainOrder) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 256));
  for (int i = 0; i < 3; ++i) ArenaAllocate(&arena, 200);
  ASSERT_EQ(ArenaBlockCount(&arena), 3u);
  ArenaRewind(&arena);
  EXPECT_EQ(arena.currentBlock, arena.firstBlock);
  for (int i = 0; i < 3; ++i) ArenaAllocate(&arena, 200);
  EXPECT_EQ(ArenaBlockCount(&arena), 3u);
  for (ArenaBlock* b = arena.firstBlock; b != nullptr; b = b->next) EXPECT_EQ(b->used, 200u);
}

TEST(ArenaDeathTest, ZeroByteRequestIsAProgrammingError) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 256));
  EXPECT_DEATH(ArenaAllocate(&arena, 0), "size > 0");
}

}  // namespace
}  // namespace spanprof
