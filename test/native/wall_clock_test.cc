/*
 * Checks the wall-clock conversions on fixed inputs with hand-worked results, then checks live
 * readings by properties that hold whenever the test runs.
 */
#include "native_ext/util/wall_clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace spanprof {
namespace {

TEST(WallClock, RunAnchorsTruncateToWholeMicroseconds) {
  EXPECT_EQ(TimespecToWallNanos(1, 999), 1000000000);
  EXPECT_EQ(TimespecToWallNanos(1700000000, 123456789), 1700000000123456000);
  EXPECT_EQ(FileTimeToWallNanos(kFileTimeToUnixEpoch), 0);
  // A file time counts 100 ns ticks, so 15 ticks are 1500 ns, cut to 1000.
  EXPECT_EQ(FileTimeToWallNanos(kFileTimeToUnixEpoch + 15), 1000);
  // Before 1970 the division truncates toward zero.
  EXPECT_EQ(FileTimeToWallNanos(kFileTimeToUnixEpoch - 15), -1000);
  const int64_t now = WallClockNanos();
  EXPECT_EQ(now % 1000, 0);
  EXPECT_GT(now, 1600000000000000000);  // after 2020
}

TEST(WallClock, HeapTimestampsTruncateToWholeMilliseconds) {
  EXPECT_EQ(FileTimeToUnixMillis(kFileTimeToUnixEpoch), 0);
  // 9999 ticks are 999.9 microseconds, one tick short of a millisecond.
  EXPECT_EQ(FileTimeToUnixMillis(kFileTimeToUnixEpoch + 9999), 0);
  EXPECT_EQ(FileTimeToUnixMillis(kFileTimeToUnixEpoch + 10000), 1);
  // 2021-01-01T00:00:00.123Z
  EXPECT_EQ(FileTimeToUnixMillis(kFileTimeToUnixEpoch + 16094592001234567), 1609459200123);
  EXPECT_EQ(TimespecToUnixMillis(1609459200, 123999999), 1609459200123);

  using namespace std::chrono;
  // The bounds are cut to milliseconds too, and equality passes because all three readings may
  // share one; a system clock set back in between would fail this.
  const int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t now = WallClockMillis();
  const int64_t after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace spanprof
