/*
 * Checks the conversion of Windows FILETIME ticks, 100 ns each and counted from 1601, to Unix
 * milliseconds, and that the current time agrees with system_clock.
 */
#include "native_ext/heap/wall_clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace spanprof::heap {
namespace {

TEST(HeapWallClock, FileTimeTicksConvertToUnixMillisTruncated) {
  constexpr uint64_t kEpoch = 116444736000000000ull;
  EXPECT_EQ(FileTimeTicksToUnixMillis(kEpoch), 0);
  // 10000 ticks make one millisecond and the fraction is cut off, so 9999 ticks give 0.
  EXPECT_EQ(FileTimeTicksToUnixMillis(kEpoch + 9999), 0);
  EXPECT_EQ(FileTimeTicksToUnixMillis(kEpoch + 10000), 1);
  // 2021-01-01T00:00:00.123Z
  EXPECT_EQ(FileTimeTicksToUnixMillis(kEpoch + 16094592001234567ull), 1609459200123);
}

TEST(HeapWallClock, NowIsInMillisecondsSinceTheEpoch) {
  using namespace std::chrono;
  const int64_t before =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Read between two system_clock readings, so the test needs no tolerance.
  const int64_t now = UnixMillisNow();
  const int64_t after =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace spanprof::heap
