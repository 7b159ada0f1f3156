#include "native_ext/profiling/profiling.h"

namespace spanprof::profiling {

// Placeholders until the CPU profiler lands; each moves to its own file.

}  // namespace spanprof::profiling
