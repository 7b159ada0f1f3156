#include "native_ext/util/wall_clock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

namespace spanprof {

int64_t WallClockNanos() {
#if defined(_WIN32)
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const int64_t v = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                         ft.dwLowDateTime);
  return FileTimeToWallNanos(v);
#else
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimespecToWallNanos(ts.tv_sec, ts.tv_nsec);
#endif
}

}  // namespace spanprof
