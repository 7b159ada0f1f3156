/*
 * Checks the registry's growth, order and removal of the last entry, and its lookups by name and
 * id.
 */
#include "native_ext/profiling/profilers/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace spanprof {
namespace {

TEST(ProfilerRegistry, GrowsByHalfAndKeepsOrder) {
  ProfilerRegistry r;
  std::vector<Profiler> profilers(30);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 30; ++i) {
    profilers[i].id = i;
    ASSERT_TRUE(RegistryAppend(&r, &profilers[i]));
    capacities.push_back(r.capacity);
  }
  // A full array grows to the needed count plus half of it: the fourth append needs 4 and gets 4 +
  // 2 = 6, the seventh 7 + 3 = 10.
  EXPECT_EQ(capacities[0], 1);
  EXPECT_EQ(capacities[1], 3);
  EXPECT_EQ(capacities[3], 6);
  EXPECT_EQ(capacities[6], 10);
  EXPECT_EQ(capacities[10], 16);
  EXPECT_EQ(capacities[16], 25);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(r.profilers[i], &profilers[i]);
  RegistryRemoveLast(&r);
  EXPECT_EQ(r.count, 29);
  // The test frees the pointer array; the profilers belong to the vector.
  std::free(r.profilers);
}

TEST(ProfilerRegistry, LookupsCompareExactBytesAndTakeTheFirstMatch) {
  ProfilerRegistry r;
  Profiler a, b, c;
  auto name = [](Profiler* p, const char* n) {
    p->nameLength = std::strlen(n);
    std::memcpy(p->name, n, p->nameLength + 1);
  };
  name(&a, "cpu");
  name(&b, "Cpu");
  name(&c, "cpu");
  a.id = 4;
  b.id = 7;
  c.id = 4;
  RegistryAppend(&r, &a);
  RegistryAppend(&r, &b);
  RegistryAppend(&r, &c);
  EXPECT_EQ(FindProfilerByName(r, "cpu", 3), &a);
  EXPECT_EQ(FindProfilerByName(r, "Cpu", 3), &b);
  EXPECT_EQ(FindProfilerByName(r, "cp", 2), nullptr);
  // The length decides, not a terminator: a C string comparison would stop at the NUL and match
  // "cpu".
  EXPECT_EQ(FindProfilerByName(r, "cpu\0", 4), nullptr);
  EXPECT_EQ(FindProfilerById(r, 4), &a);
  EXPECT_EQ(FindProfilerById(r, 7), &b);
  EXPECT_EQ(FindProfilerById(r, 0), nullptr);
  std::free(r.profilers);
}

}  // namespace
}  // namespace spanprof
