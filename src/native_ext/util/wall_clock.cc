// The POSIX reading of the wall clock; Windows reads its own in
// platform_win.cc.
#if !defined(_WIN32)

#include "native_ext/util/wall_clock.h"

#include <time.h>

namespace spanprof {
namespace {

struct timespec Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

}  // namespace

int64_t WallClockNanos() {
  struct timespec ts = Now();
  return TimespecToWallNanos(ts.tv_sec, ts.tv_nsec);
}

int64_t WallClockMillis() {
  struct timespec ts = Now();
  return TimespecToUnixMillis(ts.tv_sec, ts.tv_nsec);
}

}  // namespace spanprof

#endif  // !_WIN32
