// `otlp.captureHeap`: a heap collection copied into a capture of four value
// types: the objects and bytes allocated since the previous collection (the
// new samples) and those in use now (every sample the engine holds).
#include <unordered_map>

#include "native_ext/heap/heap_collection.h"
#include "native_ext/heap/tree_walk.h"
#include "native_ext/otlp/capture_result_binding.h"
#include "native_ext/otlp/otlp.h"
#include "native_ext/pprof/name_text.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/util/wall_clock.h"

namespace spanprof::otlp {
namespace {

using ProfileNode = v8::AllocationProfile::Node;

// Each node of the allocation tree is a frame of its own; the root is
// none. Names are written as UTF-8 with the pprof writer's conversion.
class HeapCopier {
 public:
  HeapCopier(v8::Isolate* isolate, Capture* c, bool columns)
      : text_(isolate), c_(c), columns_(columns) {}

  void Copy(const ProfileNode& root, heap::WalkStack<ProfileNode>& stack) {
    indexOf_.emplace(root.node_id, 0);
    c_->nodes.push_back({});
    names_.emplace_back();
    heap::WalkTree(root, stack, [&](const ProfileNode& node, uint32_t parentId) {
      const uint32_t index = static_cast<uint32_t>(c_->nodes.size());
      indexOf_.emplace(node.node_id, index);
      c_->nodes.push_back({static_cast<uint32_t>(c_->frames.size()), indexOf_[parentId]});
      auto [script, inserted] = scripts_.emplace(node.script_id, pprof::NameText::Span{});
      if (inserted) script->second = text_.Append(node.script_name);
      names_.push_back({script->second, text_.Append(node.name)});
      c_->frames.push_back({{}, {}, node.line_number, columns_ ? node.column_number : 0});
    });
    // The text has stopped growing: copy it once and point the frames in.
    for (size_t n = 1; n < c_->nodes.size(); ++n) {
      Frame& f = c_->frames[c_->nodes[n].frame];
      f.file = Span(names_[n].first);
      f.function = Span(names_[n].second);
    }
  }

  uint32_t NodeOf(uint32_t engineId) const {
    auto found = indexOf_.find(engineId);
    return found == indexOf_.end() ? 0 : found->second;
  }

 private:
  TextSpan Span(const pprof::NameText::Span& s) {
    auto [it, inserted] = copied_.emplace(s.offset, TextSpan{});
    if (inserted) it->second = c_->Append(text_.View(s));
    return it->second;
  }

  pprof::NameText text_;
  Capture* c_;
  bool columns_;
  std::unordered_map<uint32_t, uint32_t> indexOf_;  // engine node id -> node
  std::unordered_map<int, pprof::NameText::Span> scripts_;
  std::vector<std::pair<pprof::NameText::Span, pprof::NameText::Span>> names_;
  std::unordered_map<size_t, TextSpan> copied_;
};

void AddSample(Capture* c, uint32_t node, const int64_t (&values)[4]) {
  CaptureSample s;
  s.node = node;
  c->values.insert(c->values.end(), values, values + 4);
  c->samples.push_back(s);
}

}  // namespace

NAN_METHOD(CaptureHeap) {
  info.GetReturnValue().SetNull();
  v8::Isolate* isolate = info.GetIsolate();
  ThreadState* state = StateOf(info);
  heap::HeapCollection collection;
  if (!heap::CollectAllocations(&state->heap, isolate, &collection)) return;
  const bool withFrames = info[0]->IsTrue();

  auto c = std::make_unique<Capture>();
  c->sampleTypes = {"allocated_objects", "count", "allocated_space", "bytes",
                    "inuse_objects",     "count", "inuse_space",     "bytes"};
  c->periodType = "space";
  c->periodUnit = "bytes";
  c->period = static_cast<int64_t>(collection.state->sampleIntervalBytes);
  c->timeUnixNano = static_cast<uint64_t>(WallClockMillis()) * 1000000;
  HeapCopier copier(isolate, c.get(), withFrames);
  copier.Copy(*collection.profile->GetRootNode(), collection.state->walkStack);
  for (const heap::NewSample& s : collection.fresh) {
    AddSample(c.get(), copier.NodeOf(s.nodeId),
              {static_cast<int64_t>(s.count), static_cast<int64_t>(s.bytes), 0, 0});
  }
  for (const v8::AllocationProfile::Sample& s : collection.profile->GetSamples()) {
    AddSample(c.get(), copier.NodeOf(s.node_id),
              {0, 0, static_cast<int64_t>(s.count),
               static_cast<int64_t>(static_cast<double>(s.size) * s.count)});
  }
  info.GetReturnValue().Set(CaptureResult(isolate, state, std::move(c), withFrames));
}

}  // namespace spanprof::otlp
