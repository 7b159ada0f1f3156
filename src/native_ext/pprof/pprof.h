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

// collectHeap(withObject, columns): as profiling.collectHeapProfile, with
// the new samples written as an uncompressed pprof Profile; with `columns`
// the locations carry the engine's columns.
NAN_METHOD(CollectHeap);

// profileFrames(bytes): the frames of an uncompressed profile, four values
// [file, function, line, column] per location in table order in one flat
// array, or null when the bytes are not a profile.
// replaceFrames(bytes, numbers, strings): the profile with the frames that
// the Float64Array `numbers` lists as [index, file, function, line, column]
// replaced, file and function being indices into `strings`; null when an
// entry or the bytes are not usable.
NAN_METHOD(ProfileFrames);
NAN_METHOD(ReplaceFrames);

// gzip(bytes, level, callback): see gzip_jobs.h.

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_PPROF_H_
