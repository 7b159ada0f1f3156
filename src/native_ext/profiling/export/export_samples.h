// The sample objects of an export, made by a small script function instead
// of one engine call per property: object literals and small heap-held
// buffers cost a fraction of what the C++ interface charges for the same
// objects, and a literal defines its properties, so no setter runs.
#ifndef SPANPROF_PROFILING_EXPORT_SAMPLES_H_
#define SPANPROF_PROFILING_EXPORT_SAMPLES_H_

#include <v8.h>

#include <cstddef>

namespace spanprof {

// Makes the script function once per thread, when the module is first
// loaded there, taking the host's buffer allocator as it is then. Without
// it (no `Buffer.alloc`, or a failure) exports build their objects through
// the C++ interface.
void PrepareSampleBuilder(v8::Isolate* isolate, v8::Global<v8::Function>* builder);

// The columns of an export: per kept sample its timestamp string, stack
// array and CPU time, and for tagged samples (in order) 24 bytes: the span
// id then the trace id.
struct SampleColumns {
  v8::Local<v8::Array> timestamps;
  v8::Local<v8::Array> stacks;
  v8::Local<v8::Uint8Array> tagged;   // 1 for a tagged sample, else 0
  v8::Local<v8::Uint8Array> idBytes;
  // Per kept sample its CPU time in ns; null when the thread keeps none.
  v8::Local<v8::Value> cpuTimes;
};

// The `stacktraces` array of `count` sample objects made from the columns;
// empty when the builder is missing or the script call failed (for a
// termination, with the exception left to propagate).
v8::MaybeLocal<v8::Array> BuildSamplesInScript(v8::Isolate* isolate, size_t count,
                                               const SampleColumns& columns);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_EXPORT_SAMPLES_H_
