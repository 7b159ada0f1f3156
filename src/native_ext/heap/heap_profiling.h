// Script functions of the heap allocation profiler.
#ifndef SPANPROF_HEAP_HEAP_PROFILING_H_
#define SPANPROF_HEAP_HEAP_PROFILING_H_

#include <nan.h>

namespace spanprof::heap {

NAN_METHOD(StartMemoryProfiling);
NAN_METHOD(StopMemoryProfiling);
NAN_METHOD(CollectHeapProfile);

}  // namespace spanprof::heap

#endif  // SPANPROF_HEAP_HEAP_PROFILING_H_
