/*
 * Reads the system's real-time clock through the platform's own call and reduces it to
 * milliseconds.
 */
#include "native_ext/heap/wall_clock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

namespace spanprof::heap {

int64_t UnixMillisNow() {
#if defined(_WIN32)
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return FileTimeTicksToUnixMillis(ticks);
#else
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The nanosecond part is cut, not rounded: 1,999,999 ns adds 1 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
}

}  // namespace spanprof::heap
