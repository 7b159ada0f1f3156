#include "native_ext/util/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

TEST(Arena, TrimFreesEveryBlockButTheFirst) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 256));
  for (int i = 0; i < 4; ++i) ArenaAllocate(&arena, 200);
  ASSERT_EQ(ArenaBlockCount(&arena), 4u);
  ArenaBlock* first = arena.firstBlock;
  ArenaTrim(&arena, 200);
  EXPECT_EQ(ArenaBlockCount(&arena), 1u);
  EXPECT_EQ(arena.firstBlock, first);
  EXPECT_EQ(arena.currentBlock, first);
  EXPECT_EQ(first->used, 0u);
  // Growing again adds blocks behind the first as before.
  for (int i = 0; i < 2; ++i) ASSERT_NE(ArenaAllocate(&arena, 200), nullptr);
  EXPECT_EQ(ArenaBlockCount(&arena), 2u);

  // A first block used past what is kept is exchanged for a fresh one.
  ArenaTrim(&arena, 199);
  EXPECT_EQ(ArenaBlockCount(&arena), 1u);
  EXPECT_EQ(arena.currentBlock, arena.firstBlock);
  EXPECT_EQ(arena.firstBlock->dirty, 0u);
  void* p = ArenaAllocate(&arena, 64);
  EXPECT_EQ(p, arena.firstBlock->base);
  EXPECT_TRUE(AllZero(p, 64));

  ArenaRelease(&arena);
  EXPECT_EQ(ArenaBlockCount(&arena), 0u);
  EXPECT_EQ(ArenaAllocate(&arena, 16), nullptr);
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
