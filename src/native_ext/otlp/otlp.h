// Script functions that write profiles as OTLP ExportProfilesServiceRequest
// bytes. A profile is taken in two steps: a capture copies the run or the
// heap collection out of the engine on the calling thread, and an encode
// writes the request, on the calling thread or on the thread pool, with the
// frames that source mapping gave back.
#ifndef SPANPROF_OTLP_OTLP_H_
#define SPANPROF_OTLP_OTLP_H_

#include <nan.h>

namespace spanprof::otlp {

// captureCpu(id, stop, withFrames): ends the run of profiler `id` (stopping
// it with `stop`, else beginning the next run as profiling.collect does) and
// returns {id, frames?, profilerStartDuration?, profilerStopDuration?}, or
// null as profiling.collect and profiling.stop do. `frames` (with
// `withFrames`) lists the capture's distinct frames, four values [file,
// function, line, column] each.
NAN_METHOD(CaptureCpu);

// captureHeap(withFrames): a heap collection, as collectHeapProfile makes
// it, captured as {id, frames?}; null when sampling never started. With
// `withFrames` the frames keep the engine's columns.
NAN_METHOD(CaptureHeap);

// encode(id, origin, numbers, strings): the request of capture `id` as a
// Buffer, or null when the id is unknown or memory ran out. `origin` is
// [scopeName, scopeVersion, key, value, ...] (values strings, numbers or
// booleans); `numbers` (a Float64Array) and `strings` replace frames as
// [index, file, function, line, column], file and function indexing
// `strings` (both may be null).
// encodeAsync(id, origin, numbers, strings, gzipLevel, callback): the same
// written on the thread pool, compressed when gzipLevel is 1 to 9, and
// handed to callback(err, buffer).
NAN_METHOD(Encode);
NAN_METHOD(EncodeAsync);

// release(id): frees capture `id` without encoding it.
NAN_METHOD(Release);

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_OTLP_H_
