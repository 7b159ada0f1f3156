// Script functions that write profiles straight to pprof bytes.
#ifndef SPANPROF_PPROF_PPROF_H_
#define SPANPROF_PPROF_PPROF_H_

#include <nan.h>

namespace spanprof::pprof {

// collectCpu(id, timestamps) and stopCpu(id, timestamps): as
// profiling.collect and profiling.stop, with the run written as an
// uncompressed pprof Profile.
NAN_METHOD(CollectCpu);
NAN_METHOD(StopCpu);

// collectHeap(withObject): as profiling.collectHeapProfile, with the new
// samples written as an uncompressed pprof Profile.
NAN_METHOD(CollectHeap);

// gzip(bytes, level, callback): see gzip_jobs.h.

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_PPROF_H_
