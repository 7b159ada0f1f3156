// Wall-clock time of a heap profile collection, in whole milliseconds since
// the Unix epoch.
#ifndef SPANPROF_HEAP_WALL_CLOCK_H_
#define SPANPROF_HEAP_WALL_CLOCK_H_

#include <cstdint>

namespace spanprof::heap {

// The system's precise wall clock, truncated to whole milliseconds.
int64_t UnixMillisNow();

// Converts Windows FILETIME ticks (100 ns since 1 January 1601) to whole
// milliseconds since the Unix epoch. Kept apart from the clock read so that
// it can be checked on every platform.
constexpr int64_t FileTimeTicksToUnixMillis(uint64_t ticks) {
  return (static_cast<int64_t>(ticks) - 116444736000000000LL) / 10000;
}

}  // namespace spanprof::heap

#endif  // SPANPROF_HEAP_WALL_CLOCK_H_
