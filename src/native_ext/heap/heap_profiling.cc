#include "native_ext/heap/heap_profiling.h"

namespace spanprof::heap {

// Placeholders until heap profiling lands.
NAN_METHOD(StartMemoryProfiling) {}
NAN_METHOD(StopMemoryProfiling) {}
NAN_METHOD(CollectHeapProfile) {}

}  // namespace spanprof::heap
