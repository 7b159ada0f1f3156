// One collection of the engine's allocation profile, shared by the script
// result (collectHeapProfile) and the pprof writer: whichever path collects,
// its new samples are the ones the next collection by either path no longer
// reports.
#ifndef SPANPROF_HEAP_HEAP_COLLECTION_H_
#define SPANPROF_HEAP_HEAP_COLLECTION_H_

#include <v8-profiler.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "native_ext/heap/heap_sampling_state.h"

namespace spanprof::heap {

// A sample not reported by the previous collection.
struct NewSample {
  uint32_t nodeId;
  double bytes;    // size times count
  uint32_t count;  // objects the sample stands for
};

struct HeapCollection {
  HeapSamplingState* state = nullptr;
  std::unique_ptr<v8::AllocationProfile> profile;
  std::vector<NewSample> fresh;  // in the engine's sample order
  uint64_t collectNanos = 0;     // spent in the engine's GetAllocationProfile
  uint64_t processingStart = 0;  // hrtime right after that call
};

// Takes the engine's profile and picks its new samples, remembering this
// profile's sample ids for the next collection. False, with the state left
// as it was, when sampling never started or the engine has no profile.
bool CollectAllocations(HeapSamplingState* state, v8::Isolate* isolate,
                        HeapCollection* collection);

// The collectHeapProfile result of a collection: the new samples, the whole
// tree as a map from node id to node, the timestamp and the two durations.
// The timestamp is read from the wall clock at the end, unless the caller
// gives the one it used for another result of the same collection.
v8::Local<v8::Object> HeapProfileObject(v8::Isolate* isolate, HeapCollection& collection,
                                        const int64_t* timestampMillis = nullptr);

}  // namespace spanprof::heap

#endif  // SPANPROF_HEAP_HEAP_COLLECTION_H_
