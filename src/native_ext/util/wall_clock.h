// The system's precise wall clock. CPU run anchors take it in whole
// microseconds since the Unix epoch expressed as nanoseconds, so they always
// end in three zeros whatever the platform clock's resolution; heap profiles
// take it in whole milliseconds.
#ifndef SPANPROF_UTIL_WALL_CLOCK_H_
#define SPANPROF_UTIL_WALL_CLOCK_H_

#include <cstdint>

namespace spanprof {

// Windows FILETIME epoch (1601-01-01) to Unix epoch, in 100 ns units.
constexpr int64_t kFileTimeToUnixEpoch = 116444736000000000;

// A FILETIME count of 100 ns units since 1601 as truncated microseconds
// since 1970, in nanoseconds.
constexpr int64_t FileTimeToWallNanos(int64_t fileTime) {
  return ((fileTime - kFileTimeToUnixEpoch) / 10) * 1000;
}

// A FILETIME count as truncated milliseconds since 1970.
constexpr int64_t FileTimeToUnixMillis(int64_t fileTime) {
  return (fileTime - kFileTimeToUnixEpoch) / 10000;
}

// Seconds and nanoseconds since 1970 as truncated microseconds, in
// nanoseconds.
constexpr int64_t TimespecToWallNanos(int64_t seconds, int64_t nanos) {
  return (seconds * 1000000 + nanos / 1000) * 1000;
}

// Seconds and nanoseconds since 1970 as truncated milliseconds.
constexpr int64_t TimespecToUnixMillis(int64_t seconds, int64_t nanos) {
  return seconds * 1000 + nanos / 1000000;
}

// Whole microseconds since the Unix epoch, in nanoseconds.
int64_t WallClockNanos();

// Whole milliseconds since the Unix epoch.
int64_t WallClockMillis();

}  // namespace spanprof

#endif  // SPANPROF_UTIL_WALL_CLOCK_H_
