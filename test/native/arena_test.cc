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

TEST(Arena, RequestLargerThanABlockFailsAndLeavesArenaOnAFreshBlock) {
  Arena arena{};
  ASSERT_TRUE(ArenaSetUp(&arena, 256));
  ArenaAllocate(&arena, 8);
  EXPECT_EQ(ArenaAllocate(&arena, 257), nullptr);
  EXPECT_EQ(ArenaBlockCount(&arena), 2u);
  EXPECT_EQ(arena.currentBlock, arena.firstBlock->next);
  void* p = ArenaAllocate(&arena, 32);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p), arena.firstBlock->next->base);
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
