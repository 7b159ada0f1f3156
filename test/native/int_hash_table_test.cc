/*
 * Exercises an open-addressing table of integer keys, used as a set or, with a value type, as a
 * map. Erased keys leave deleted slots that still count in used(), and an insert that needs a new
 * slot when used() is at the bound rebuilds first, at the same capacity or twice it. The tests pin
 * slot positions, these counts, shrinking and failed allocations, then compare a long
 * pseudo-random run with std::unordered_map. A rebuild can move keys, so values are written
 * straight after each insert, while the slot number still holds.
 */
#include "native_ext/util/int_hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>

namespace spanprof {
namespace {

// Fails every allocation once armed, so rebuild failures can be provoked.
struct FlakyAllocator {
  // Shared by all tables using this allocator, so a test must turn it off again once it has
  // provoked its failure.
  static inline bool failing = false;
  static void* Allocate(size_t bytes) { return failing ? nullptr : std::malloc(bytes); }
  static void Release(void* p) { std::free(p); }
};

using Set32 = IntHashTable<uint32_t>;
using Map64 = IntHashTable<uint64_t, uint64_t>;

TEST(IntHashTable, BoundFollowsCapacity) {
  // Each pair is capacity and bound. Every bound listed is 0.77 of the capacity, rounded to
  // nearest: 32 gives 24.64, so 25.
  const uint32_t cases[][2] = {{4, 3}, {8, 6}, {16, 12}, {32, 25}, {64, 49}, {128, 99}};
  for (const auto& c : cases) EXPECT_EQ(Set32::BoundFor(c[0]), c[1]) << c[0];
}

TEST(IntHashTable, NewTableHasNoSlotsAndFirstInsertGivesFour) {
  Set32 t;
  EXPECT_EQ(t.capacity(), 0u);
  EXPECT_EQ(t.bound(), 0u);
  EXPECT_FALSE(t.Contains(7));
  EXPECT_EQ(t.Insert(7), InsertResult::kPlacedEmpty);
  EXPECT_EQ(t.capacity(), 4u);
  EXPECT_EQ(t.bound(), 3u);
  EXPECT_EQ(t.Insert(7), InsertResult::kPresent);
  EXPECT_EQ(t.size(), 1u);
}

TEST(IntHashTable, HashOf64BitKeysMixesHighBits) {
  const uint64_t k = 0x123456789abcdef0ull;
  EXPECT_EQ(Map64::Hash(k), static_cast<uint32_t>((k >> 33) ^ k ^ (k << 11)));
  EXPECT_EQ(Set32::Hash(42u), 42u);
}

TEST(IntHashTable, ProbesTriangularly) {
  // Keys 0, 16, 32, 48 all start at slot 0 of a 16-slot table; they must land
  // on slots 0, 1, 3 and 6.
  Set32 t;
  for (uint32_t k = 100; k < 107; ++k) t.Insert(k);  // grow to 16 slots
  ASSERT_EQ(t.capacity(), 16u);
  for (uint32_t k = 100; k < 107; ++k) t.Erase(k);
  // Erase alone would leave deleted slots for the inserts to reuse. Clear makes all slots empty,
  // so the positions below are exact.
  t.Clear();
  const uint32_t keys[] = {0, 16, 32, 48};
  const uint32_t slots[] = {0, 1, 3, 6};
  for (int i = 0; i < 4; ++i) {
    uint32_t slot = 99;
    ASSERT_EQ(t.Insert(keys[i], &slot), InsertResult::kPlacedEmpty);
    EXPECT_EQ(slot, slots[i]) << keys[i];
    EXPECT_EQ(t.Find(keys[i]), slots[i]);
  }
}

TEST(IntHashTable, RebuildsInPlaceWhenDeletedSlotsFillTheBound) {
  Set32 t;
  for (uint32_t k = 0; k < 3; ++k) t.Insert(k);
  ASSERT_EQ(t.capacity(), 4u);
  // Two deleted, one live: used stays 3 = bound, capacity 4 > 2 * live 1.
  t.Erase(0);
  t.Erase(1);
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.used(), 3u);
  // The rebuild drops both deleted slots, bringing used from 3 to 1; the new key makes it 2.
  EXPECT_EQ(t.Insert(9), InsertResult::kPlacedEmpty);
  EXPECT_EQ(t.capacity(), 4u);
  EXPECT_EQ(t.used(), 2u);
  EXPECT_TRUE(t.Contains(2));
  EXPECT_TRUE(t.Contains(9));
}

TEST(IntHashTable, DoublesWhenLiveKeysFillHalf) {
  Set32 t;
  for (uint32_t k = 0; k < 3; ++k) t.Insert(k);
  EXPECT_EQ(t.capacity(), 4u);
  t.Insert(3);  // used 3 reached bound 3, 4 <= 2 * 3: double
  EXPECT_EQ(t.capacity(), 8u);
  for (uint32_t k = 4; k < 6; ++k) t.Insert(k);
  EXPECT_EQ(t.capacity(), 8u);  // 6 used = bound
  t.Insert(6);
  EXPECT_EQ(t.capacity(), 16u);
  for (uint32_t k = 0; k < 7; ++k) EXPECT_TRUE(t.Contains(k)) << k;
}

TEST(IntHashTable, InsertReusesLastDeletedSlotOfItsProbe) {
  Set32 t;
  for (uint32_t k = 100; k < 107; ++k) t.Insert(k);
  ASSERT_EQ(t.capacity(), 16u);
  t.Clear();
  t.Insert(0);   // slot 0
  t.Insert(16);  // slot 1
  t.Insert(32);  // slot 3
  t.Erase(0);
  t.Erase(16);
  uint32_t slot = 99;
  // Key 48 passes deleted slots 0 and 1 and the live key in slot 3 before an empty slot shows that
  // it is absent. The slot it takes was already counted, so used stays 3.
  EXPECT_EQ(t.Insert(48, &slot), InsertResult::kPlacedDeleted);
  EXPECT_EQ(slot, 1u);  // the later of the two deleted slots it passed
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.used(), 3u);
}

TEST(IntHashTable, LookupPassesDeletedSlots) {
  Set32 t;
  for (uint32_t k = 100; k < 107; ++k) t.Insert(k);
  t.Clear();
  t.Insert(0);
  t.Insert(16);
  t.Insert(32);
  t.Erase(16);
  // Key 32 sits behind the deleted slot 1; a lookup that stopped there would lose it.
  EXPECT_EQ(t.Find(32), 3u);
  EXPECT_FALSE(t.Contains(16));
}

TEST(IntHashTable, ClearKeepsCapacityAndEmptiesCounts) {
  Map64 t;
  for (uint64_t k = 1; k <= 20; ++k) {
    uint32_t slot;
    t.Insert(k << 40, &slot);
    t.ValueAt(slot) = k;
  }
  uint32_t capacity = t.capacity();
  t.Clear();
  EXPECT_EQ(t.capacity(), capacity);
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.used(), 0u);
  for (uint64_t k = 1; k <= 20; ++k) EXPECT_FALSE(t.Contains(k << 40));
}

TEST(IntHashTable, ValuesMoveWithKeysAcrossRebuilds) {
  Map64 t;
  for (uint64_t k = 0; k < 1000; ++k) {
    uint32_t slot;
    // The multiplier is odd, so the 1000 products are distinct modulo 2^64.
    ASSERT_NE(t.Insert(k * 0x9e3779b97f4a7c15ull, &slot), InsertResult::kFailed);
    t.ValueAt(slot) = k;
  }
  for (uint64_t k = 0; k < 1000; ++k) {
    uint64_t* v = t.FindValue(k * 0x9e3779b97f4a7c15ull);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, k);
  }
}

TEST(IntHashTable, FailedRebuildLeavesTableAsItWas) {
  IntHashTable<uint32_t, uint32_t, FlakyAllocator> t;
  FlakyAllocator::failing = true;
  EXPECT_EQ(t.Insert(1), InsertResult::kFailed);
  EXPECT_EQ(t.capacity(), 0u);
  FlakyAllocator::failing = false;
  for (uint32_t k = 0; k < 3; ++k) t.Insert(k);
  FlakyAllocator::failing = true;
  // Three keys fill the bound of 4 slots, so this insert has to allocate.
  EXPECT_EQ(t.Insert(50), InsertResult::kFailed);
  FlakyAllocator::failing = false;
  EXPECT_EQ(t.capacity(), 4u);
  EXPECT_EQ(t.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(t.Contains(k));
  EXPECT_FALSE(t.Contains(50));
}

TEST(IntHashTable, ShrinkToGivesBackWhatABurstTook) {
  Map64 t;
  for (uint64_t k = 0; k < 5000; ++k) {
    uint32_t slot;
    t.Insert(k, &slot);
    t.ValueAt(slot) = k * 3;
  }
  ASSERT_EQ(t.capacity(), 8192u);
  for (uint64_t k = 10; k < 5000; ++k) t.Erase(k);

  // capacity kept for the keys asked for: 10 live keys fit 16 slots (bound
  // 12); asking for more than fits 8192 keeps the table as it is.
  const struct {
    uint32_t keys;
    uint32_t capacity;
  } cases[] = {{6000, 8192}, {100, 256}, {0, 16}, {10, 16}};
  for (const auto& c : cases) {
    // Each pass starts from the table the last one left. 100 keys need 256 slots because 128 hold
    // at most 99, and a rebuild clears the 4990 deleted slots from used.
    ASSERT_TRUE(t.ShrinkTo(c.keys));
    EXPECT_EQ(t.capacity(), c.capacity) << c.keys;
    EXPECT_EQ(t.size(), 10u);
    EXPECT_EQ(t.used(), c.capacity == 8192 ? 5000u : 10u) << c.keys;
    for (uint64_t k = 0; k < 10; ++k) ASSERT_EQ(*t.FindValue(k), k * 3) << c.keys;
  }
  t.Insert(77);
  EXPECT_TRUE(t.Contains(77));

  t.Clear();
  // With no live keys, shrinking to 0 gives up the slots altogether, and the next insert allocates
  // afresh.
  ASSERT_TRUE(t.ShrinkTo(0));
  EXPECT_EQ(t.capacity(), 0u);
  EXPECT_EQ(t.Insert(1), InsertResult::kPlacedEmpty);
}

TEST(IntHashTable, FailedShrinkLeavesTableAsItWas) {
  IntHashTable<uint32_t, uint32_t, FlakyAllocator> t;
  for (uint32_t k = 0; k < 100; ++k) t.Insert(k);
  for (uint32_t k = 1; k < 100; ++k) t.Erase(k);
  const uint32_t capacity = t.capacity();
  FlakyAllocator::failing = true;
  // Even a smaller table needs new storage, so a shrink can fail.
  EXPECT_FALSE(t.ShrinkTo(1));
  FlakyAllocator::failing = false;
  EXPECT_EQ(t.capacity(), capacity);
  EXPECT_TRUE(t.Contains(0));
  EXPECT_FALSE(t.Contains(1));
}

TEST(IntHashTable, AgreesWithReferenceMapUnderChurn) {
  Map64 t;
  std::unordered_map<uint64_t, uint64_t> reference;
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    // The fixed seed makes the run repeatable. The low 12 bits of x pick the key and bit 40 picks
    // erase or insert.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    uint64_t key = x % 4096;
    if (x & (1ull << 40)) {
      EXPECT_EQ(t.Erase(key), reference.erase(key) == 1);
    } else {
      uint32_t slot;
      InsertResult r = t.Insert(key, &slot);
      ASSERT_NE(r, InsertResult::kFailed);
      EXPECT_EQ(r == InsertResult::kPresent, reference.count(key) == 1);
      // The slot is set for a key already present too, so this overwrites its value.
      t.ValueAt(slot) = i;
      reference[key] = i;
    }
    ASSERT_EQ(t.size(), reference.size());
    if (t.capacity() > 0) {
      // A probe for an absent key ends at an empty slot, so one must always remain.
      ASSERT_LT(t.used(), t.capacity());
    }
  }
  for (const auto& [key, value] : reference) ASSERT_EQ(*t.FindValue(key), value);
}

}  // namespace
}  // namespace spanprof
