// Taking the engine's allocation profile and picking the samples not
// reported before, and turning a collection into the script result: those
// samples, and the whole call tree as a map from node id to node.
#include <uv.h>

#include <memory>

#include "native_ext/heap/heap_collection.h"
#include "native_ext/heap/heap_profiling.h"
#include "native_ext/heap/heap_sampling_state.h"
#include "native_ext/heap/sample_tracking.h"
#include "native_ext/heap/tree_walk.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/util/script_values.h"
#include "native_ext/util/wall_clock.h"

namespace spanprof::heap {
namespace {

using ProfileNode = v8::AllocationProfile::Node;

// Every property is defined as an own data property: an assignment would
// call setters that script put on Object.prototype, and such a setter could
// collect again while this walk holds the shared walk stack and seen-sample
// table.
template <typename Key>
void Put(v8::Local<v8::Context> context, v8::Local<v8::Object> object, Key key,
         v8::Local<v8::Value> value) {
  DefineData(context, object, key, value);
}

// Property names of node objects, made once per collection rather than once
// per node.
struct NodeKeys {
  v8::Local<v8::String> name = Nan::New("name").ToLocalChecked();
  v8::Local<v8::String> scriptName = Nan::New("scriptName").ToLocalChecked();
  v8::Local<v8::String> lineNumber = Nan::New("lineNumber").ToLocalChecked();
  v8::Local<v8::String> parentId = Nan::New("parentId").ToLocalChecked();
};

v8::Local<v8::Array> NewSamples(v8::Local<v8::Context> context,
                                const std::vector<NewSample>& fresh) {
  v8::Local<v8::Array> samples = Nan::New<v8::Array>(0);
  v8::Local<v8::String> nodeIdKey = Nan::New("nodeId").ToLocalChecked();
  v8::Local<v8::String> sizeKey = Nan::New("size").ToLocalChecked();
  uint32_t n = 0;
  for (const NewSample& sample : fresh) {
    Nan::HandleScope scope;
    v8::Local<v8::Object> object = Nan::New<v8::Object>();
    Put(context, object, nodeIdKey, Nan::New<v8::Uint32>(sample.nodeId));
    Put(context, object, sizeKey, Nan::New<v8::Number>(sample.bytes));
    Put(context, samples, n++, object);
  }
  return samples;
}

v8::Local<v8::Object> TreeMap(v8::Local<v8::Context> context, const ProfileNode& root,
                              HeapSamplingState& state) {
  v8::Local<v8::Object> treeMap = Nan::New<v8::Object>();
  const NodeKeys keys;
  WalkTree(root, state.walkStack, [&](const ProfileNode& node, uint32_t parentId) {
    Nan::HandleScope scope;
    v8::Local<v8::Object> object = Nan::New<v8::Object>();
    Put(context, object, keys.name, node.name);
    Put(context, object, keys.scriptName, node.script_name);
    Put(context, object, keys.lineNumber, Nan::New<v8::Int32>(node.line_number));
    Put(context, object, keys.parentId, Nan::New<v8::Uint32>(parentId));
    Put(context, treeMap, node.node_id, object);
  });
  return treeMap;
}

}  // namespace

bool CollectAllocations(HeapSamplingState* state, v8::Isolate* isolate,
                        HeapCollection* collection) {
  if (!state->started) return false;
  v8::HeapProfiler* profiler = isolate->GetHeapProfiler();
  if (profiler == nullptr) return false;

  const uint64_t t0 = uv_hrtime();
  collection->profile.reset(profiler->GetAllocationProfile());
  if (!collection->profile) return false;
  const uint64_t t1 = uv_hrtime();
  collection->state = state;
  collection->collectNanos = t1 - t0;
  collection->processingStart = t1;

  const uint64_t generation = ++state->generation;
  const std::vector<v8::AllocationProfile::Sample>& list = collection->profile->GetSamples();
  collection->fresh.reserve(list.size());
  for (const v8::AllocationProfile::Sample& sample : list) {
    if (NoteSample(state->seenSamples, sample.sample_id, generation)) {
      collection->fresh.push_back(
          {sample.node_id, SampleBytes(sample.size, sample.count), sample.count});
    }
  }
  ForgetUnseen(state->seenSamples, generation);
  return true;
}

v8::Local<v8::Object> HeapProfileObject(v8::Isolate* isolate, HeapCollection& collection,
                                        const int64_t* timestampMillis) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> result = Nan::New<v8::Object>();
  v8::Local<v8::Array> samples = NewSamples(context, collection.fresh);
  v8::Local<v8::Object> treeMap =
      TreeMap(context, *collection.profile->GetRootNode(), *collection.state);
  const uint64_t t2 = uv_hrtime();

  Put(context, result, Nan::New("treeMap").ToLocalChecked(), treeMap);
  Put(context, result, Nan::New("samples").ToLocalChecked(), samples);
  Put(context, result, Nan::New("timestamp").ToLocalChecked(),
      Nan::New<v8::Number>(static_cast<double>(timestampMillis != nullptr ? *timestampMillis
                                                                          : WallClockMillis())));
  Put(context, result, Nan::New("profilerCollectDuration").ToLocalChecked(),
      Nan::New<v8::Number>(static_cast<double>(static_cast<int64_t>(collection.collectNanos))));
  Put(context, result, Nan::New("profilerProcessingStepDuration").ToLocalChecked(),
      Nan::New<v8::Number>(
          static_cast<double>(static_cast<int64_t>(t2 - collection.processingStart))));
  return result;
}

NAN_METHOD(CollectHeapProfile) {
  info.GetReturnValue().SetNull();
  HeapCollection collection;
  if (!CollectAllocations(&StateOf(info)->heap, info.GetIsolate(), &collection)) return;
  info.GetReturnValue().Set(HeapProfileObject(info.GetIsolate(), collection));
  // The profile is deleted on return; the strings already placed in the
  // result are engine handles and stay valid.
}

}  // namespace spanprof::heap
