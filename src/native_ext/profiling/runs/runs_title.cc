/*
 * Formats a run's title with snprintf: run 1 of "cpu" gives "cpu-1" and length 5.
 */
#include "native_ext/profiling/runs/runs_title.h"

#include <cstdio>

namespace spanprof {

size_t FormatRunTitle(const char* name, int32_t runIndex, char (&title)[kRunTitleBufferSize]) {
  const int n = std::snprintf(title, sizeof title, "%s-%d", name, static_cast<int>(runIndex));
  return n < 0 ? 0 : static_cast<size_t>(n);
}

}  // namespace spanprof
