#include "native_ext/heap/sample_tracking.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace spanprof::heap {
namespace {

// One collection as the add-on runs it: note every sample id of the profile
// in order, then forget the ids the profile no longer holds.
template <typename Table>
std::vector<uint64_t> Collect(Table& seen, uint64_t& generation,
                              const std::vector<uint64_t>& profile) {
  const uint64_t g = ++generation;
  std::vector<uint64_t> fresh;
  for (uint64_t id : profile) {
    if (NoteSample(seen, id, g)) fresh.push_back(id);
  }
  ForgetUnseen(seen, g);
  return fresh;
}

using Ids = std::vector<uint64_t>;

TEST(HeapSampleTracking, ReportsEachIdOnceWhileItStaysInTheProfile) {
  struct Case {
    const char* what;
    std::vector<Ids> profiles;
    std::vector<Ids> expectedNew;
  };
  const Case cases[] = {
      {"first profile all new, unchanged profile none", {{1, 2, 3}, {1, 2, 3}}, {{1, 2, 3}, {}}},
      {"only added ids are new", {{1, 2}, {1, 2, 3, 4}}, {{1, 2}, {3, 4}}},
      {"an id repeated in one profile is reported once", {{7, 7, 8, 7}}, {{7, 8}}},
      {"an id that leaves and comes back is new again", {{1, 2}, {2}, {1, 2}}, {{1, 2}, {}, {1}}},
      {"an empty profile forgets everything", {{1, 2}, {}, {1, 2}}, {{1, 2}, {}, {1, 2}}},
      {"64-bit ids that share their low bits stay apart",
       {{1, (1ull << 32) | 1, (1ull << 63) | 1}, {(1ull << 32) | 1}},
       {{1, (1ull << 32) | 1, (1ull << 63) | 1}, {}}},
  };
  for (const Case& c : cases) {
    SeenSampleTable seen;
    uint64_t generation = 0;
    for (size_t i = 0; i < c.profiles.size(); ++i) {
      EXPECT_EQ(Collect(seen, generation, c.profiles[i]), c.expectedNew[i])
          << c.what << ", collection " << i;
    }
  }
}

TEST(HeapSampleTracking, TableHoldsExactlyTheLastProfileAcrossGrowth) {
  SeenSampleTable seen;
  uint64_t generation = 0;
  Ids big;
  for (uint64_t id = 0; id < 5000; ++id) big.push_back(id * 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(Collect(seen, generation, big).size(), big.size());
  EXPECT_EQ(seen.size(), big.size());

  // Keep every third id: the rest must be dropped, and the survivors must
  // still be recognised after the deletions.
  Ids kept;
  for (size_t i = 0; i < big.size(); i += 3) kept.push_back(big[i]);
  EXPECT_TRUE(Collect(seen, generation, kept).empty());
  EXPECT_EQ(seen.size(), kept.size());
  EXPECT_EQ(Collect(seen, generation, big).size(), big.size() - kept.size());
}

TEST(HeapSampleTracking, EmptyProfileStillAdvancesAndEmptiesTheTable) {
  SeenSampleTable seen;
  uint64_t generation = 0;
  Collect(seen, generation, {10, 11});
  Collect(seen, generation, {});
  EXPECT_EQ(generation, 2u);
  EXPECT_EQ(seen.size(), 0u);
}

// Fails every allocation once armed.
struct FlakyAllocator {
  static inline bool failing = false;
  static void* Allocate(size_t bytes) { return failing ? nullptr : std::malloc(bytes); }
  static void Release(void* p) { std::free(p); }
};

TEST(HeapSampleTracking, IdThatCannotBeRememberedIsReportedAgain) {
  IntHashTable<uint64_t, uint64_t, FlakyAllocator> seen;
  uint64_t generation = 0;
  // Three ids fill a four-slot table to its bound, so a fourth needs a
  // rebuild, which fails.
  EXPECT_EQ(Collect(seen, generation, {1, 2, 3}), (Ids{1, 2, 3}));
  FlakyAllocator::failing = true;
  EXPECT_EQ(Collect(seen, generation, {1, 2, 3, 4}), (Ids{4}));
  EXPECT_EQ(Collect(seen, generation, {1, 2, 3, 4}), (Ids{4}));
  FlakyAllocator::failing = false;
  EXPECT_EQ(Collect(seen, generation, {1, 2, 3, 4}), (Ids{4}));
  EXPECT_EQ(Collect(seen, generation, {1, 2, 3, 4}), Ids{});
}

TEST(HeapSampleTracking, SampleBytesIsTheFullProduct) {
  struct Case {
    uint64_t size;
    uint32_t count;
    double bytes;
  };
  const Case cases[] = {
      {4096, 1048576, 4294967296.0},  // wraps to 0 in 32 bits
      {16, 3, 48.0},
      {0, 1000, 0.0},
      {1000, 0, 0.0},
      {1, UINT32_MAX, 4294967295.0},
      // Largest products still below 2^53 come out exact.
      {(1ull << 32) + 1, (1u << 21) - 1, static_cast<double>(((1ull << 32) + 1) * ((1ull << 21) - 1))},
      {(1ull << 53) / UINT32_MAX, UINT32_MAX,
       static_cast<double>((1ull << 53) / UINT32_MAX * UINT32_MAX)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SampleBytes(c.size, c.count), c.bytes) << c.size << " x " << c.count;
  }
}

}  // namespace
}  // namespace spanprof::heap
