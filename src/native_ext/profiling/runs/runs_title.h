// The two titles under which a profiler's runs alternate: its name, a hyphen
// and the run index.
#ifndef SPANPROF_PROFILING_RUNS_TITLE_H_
#define SPANPROF_PROFILING_RUNS_TITLE_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/profilers/profiler.h"

namespace spanprof {

// Room for a 63-byte name, the hyphen, any 32-bit index and the NUL.
constexpr size_t kRunTitleBufferSize = kProfilerNameBytes + 16;

// Writes the NUL-terminated title of run `runIndex` of the profiler named
// `name` (NUL-terminated); returns its length.
size_t FormatRunTitle(const char* name, int32_t runIndex, char (&title)[kRunTitleBufferSize]);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_RUNS_TITLE_H_
