// `pprof.collectHeap`: a heap collection, the same one collectHeapProfile
// makes, with the allocation tree flattened into plain nodes and the new
// samples handed to the pprof writer.
#include <node_buffer.h>

#include <unordered_map>
#include <vector>

#include "native_ext/heap/heap_collection.h"
#include "native_ext/heap/tree_walk.h"
#include "native_ext/pprof/heap_profile.h"
#include "native_ext/pprof/name_text.h"
#include "native_ext/pprof/pprof.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/util/script_values.h"
#include "native_ext/util/wall_clock.h"

namespace spanprof::pprof {
namespace {

using ProfileNode = v8::AllocationProfile::Node;

class HeapFlattener {
 public:
  explicit HeapFlattener(v8::Isolate* isolate) : text_(isolate) {}

  // The tree as plain nodes, the root first. Names stay empty here: only
  // the nodes on a sample's path are written, so only theirs are read.
  void Flatten(const ProfileNode& root, heap::WalkStack<ProfileNode>& stack) {
    AddNode(root, kNoParent);
    heap::WalkTree(root, stack, [&](const ProfileNode& node, uint32_t parentId) {
      AddNode(node, indexOf_.find(parentId)->second);
    });
  }

  // Samples whose node the tree lacks stand on the root, and so have no
  // frames, as in a stack made from the script result's tree map.
  std::vector<HeapSample> Samples(const std::vector<heap::NewSample>& fresh) {
    std::vector<HeapSample> samples;
    samples.reserve(fresh.size());
    files_.resize(nodes_.size());
    functions_.resize(nodes_.size());
    std::vector<bool> named(nodes_.size(), false);
    for (const heap::NewSample& s : fresh) {
      auto found = indexOf_.find(s.nodeId);
      const uint32_t node = found == indexOf_.end() ? 0 : found->second;
      samples.push_back({node, static_cast<int64_t>(s.bytes)});
      for (uint32_t n = node; n != 0 && !named[n]; n = nodes_[n].parent) {
        named[n] = true;
        Name(n);
      }
    }
    for (size_t n = 0; n < nodes_.size(); ++n) {
      if (!named[n]) continue;
      nodes_[n].file = text_.View(files_[n]);
      nodes_[n].function = text_.View(functions_[n]);
    }
    return samples;
  }

  const std::vector<HeapNode>& nodes() const { return nodes_; }

 private:
  void AddNode(const ProfileNode& node, uint32_t parent) {
    indexOf_.emplace(node.node_id, static_cast<uint32_t>(nodes_.size()));
    nodes_.push_back({{}, {}, node.line_number, parent, node.column_number});
    engineNodes_.push_back(&node);
  }

  // A script's name is the same for all its functions, so it is converted
  // once per script.
  void Name(uint32_t n) {
    const ProfileNode& node = *engineNodes_[n];
    auto [script, inserted] = scriptNames_.emplace(node.script_id, NameText::Span{});
    if (inserted) script->second = text_.Append(node.script_name);
    files_[n] = script->second;
    functions_[n] = text_.Append(node.name);
  }

  NameText text_;
  std::vector<HeapNode> nodes_;
  std::vector<const ProfileNode*> engineNodes_;
  std::unordered_map<uint32_t, uint32_t> indexOf_;  // engine node id -> index
  std::unordered_map<int, NameText::Span> scriptNames_;
  std::vector<NameText::Span> files_, functions_;
};

}  // namespace

NAN_METHOD(CollectHeap) {
  info.GetReturnValue().SetNull();
  v8::Isolate* isolate = info.GetIsolate();
  heap::HeapCollection collection;
  if (!heap::CollectAllocations(&StateOf(info)->heap, isolate, &collection)) return;

  HeapFlattener flat(isolate);
  flat.Flatten(*collection.profile->GetRootNode(), collection.state->walkStack);
  const std::vector<HeapSample> samples = flat.Samples(collection.fresh);
  HeapProfileOptions options;
  const int64_t millis = WallClockMillis();
  options.timeNanos = millis * 1000000;
  options.intervalBytes = static_cast<int64_t>(collection.state->sampleIntervalBytes);
  options.columns = info[1]->IsTrue();
  const std::vector<HeapNode>& nodes = flat.nodes();
  const std::vector<uint8_t> bytes =
      WriteHeapProfile(nodes.data(), nodes.size(), samples.data(), samples.size(), options);

  v8::Local<v8::Object> buffer;
  if (bytes.empty() ||
      !node::Buffer::Copy(isolate, reinterpret_cast<const char*>(bytes.data()), bytes.size())
           .ToLocal(&buffer)) {
    return;
  }
  // Tests compare both results of one collection: with `true` the bytes
  // come as `profile` next to the script result as `object`.
  if (!info[0]->IsTrue()) {
    info.GetReturnValue().Set(buffer);
    return;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> result = v8::Object::New(isolate);
  DefineData(context, result, InternalizedKey(isolate, "profile"), buffer);
  DefineData(context, result, InternalizedKey(isolate, "object"),
             heap::HeapProfileObject(isolate, collection, &millis));
  info.GetReturnValue().Set(result);
}

}  // namespace spanprof::pprof
