#include "native_ext/pprof/cpu_run_flatten.h"

#include <memory>
#include <string_view>
#include <unordered_map>

#include "native_ext/profiling/export/export.h"
#include "native_ext/profiling/export/export_core.h"
#include "native_ext/profiling/storage/span_activation.h"
#include "native_ext/util/utf8.h"

namespace spanprof::pprof {
namespace {

// A node's name that is not valid UTF-8, written into the text buffer; the
// node is given its view once the buffer has stopped growing.
struct ConvertedName {
  uint32_t node;
  bool isFunction;
  NameText::Span span;
};

// The engine's call tree as plain nodes, and each engine node's index.
void FlattenTree(const v8::CpuProfile* profile, NameText* text, std::vector<CpuNode>* nodes,
                 std::unordered_map<const v8::CpuProfileNode*, uint32_t>* indexOf) {
  // The engine keeps one copy of each name, so its address identifies it
  // and each invalid one is converted once.
  std::unordered_map<const char*, NameText::Span> spanOf;
  std::vector<ConvertedName> converted;
  const auto checkName = [&](const char* name, std::string_view view, uint32_t node,
                             bool isFunction) {
    if (IsValidUtf8(view)) return;
    auto [it, inserted] = spanOf.emplace(name, NameText::Span{});
    if (inserted) it->second = text->AppendEngineBytes(view);
    converted.push_back({node, isFunction, it->second});
  };
  // Depth first with an explicit stack: deep recursion gives deep trees.
  std::vector<std::pair<const v8::CpuProfileNode*, uint32_t>> pending{
      {profile->GetTopDownRoot(), kNoParent}};
  while (!pending.empty()) {
    const auto [node, parent] = pending.back();
    pending.pop_back();
    const uint32_t index = static_cast<uint32_t>(nodes->size());
    // Valid names are the engine's own bytes, which stay valid until the
    // profile is deleted, after the writer is done with them.
    const char* file = node->GetScriptResourceNameStr();
    const char* function = node->GetFunctionNameStr();
    nodes->push_back({file, function, node->GetLineNumber(), node->GetColumnNumber(), parent});
    checkName(file, nodes->back().file, index, false);
    checkName(function, nodes->back().function, index, true);
    indexOf->emplace(node, index);
    for (int i = node->GetChildrenCount() - 1; i >= 0; --i) {
      pending.emplace_back(node->GetChild(i), index);
    }
  }
  for (const ConvertedName& c : converted) {
    CpuNode& n = (*nodes)[c.node];
    (c.isFunction ? n.function : n.file) = text->View(c.span);
  }
}

}  // namespace

void FlattenRun(Profiler* p, const v8::CpuProfile* profile, const loop::LoopWatcher& loopWatcher,
                const CapturedSpans& captured, NameText* text, std::vector<CpuNode>* nodes,
                std::vector<CpuSample>* samples) {
  std::unique_ptr<AcceptedSample[]> kept;
  const size_t keptCount = SelectProfileSamples(p, profile, captured, &kept);
  std::unordered_map<const v8::CpuProfileNode*, uint32_t> indexOf;
  FlattenTree(profile, text, nodes, &indexOf);
  samples->reserve(keptCount);
  // Samples taken inside a slow iteration the loop watcher kept carry its
  // busy time; the iteration running now is not finished, so not yet known.
  int32_t blockCursor = 0;
  for (size_t j = 0; j < keptCount; ++j) {
    const AcceptedSample& s = kept[j];
    auto found = indexOf.find(profile->GetSample(static_cast<int>(s.index)));
    if (found == indexOf.end()) continue;
    const SpanActivation* a = s.activation;
    const int64_t blockNs = loop::WatchedBlockAt(loopWatcher, s.nanos, &blockCursor);
    samples->push_back({found->second, SampleWallNanos(*p, s.nanos),
                        a == nullptr ? nullptr : a->traceIdHex,
                        a == nullptr ? nullptr : a->spanIdHex,
                        blockNs < 0 ? kNotInLoopBlock : blockNs / 1000000});
  }
}

}  // namespace spanprof::pprof
