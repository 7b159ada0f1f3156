#include "native_ext/pprof/cpu_run_flatten.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "native_ext/pprof/frame_lines.h"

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

// The engine's call tree as plain nodes, each engine node's index and the
// engine node of each index. The pprof writer names anonymous functions
// after the line and column of their frame; in caller-line mode a frame's
// line is not the function's, so there they are named here, after their
// file alone.
void FlattenTree(const v8::CpuProfile* profile, bool callerLines, NameText* text,
                 std::vector<CpuNode>* nodes,
                 std::unordered_map<const v8::CpuProfileNode*, uint32_t>* indexOf,
                 std::vector<const v8::CpuProfileNode*>* engineNodes) {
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
    engineNodes->push_back(node);
    for (int i = node->GetChildrenCount() - 1; i >= 0; --i) {
      pending.emplace_back(node->GetChild(i), index);
    }
  }
  const auto setViews = [&] {
    for (const ConvertedName& c : converted) {
      CpuNode& n = (*nodes)[c.node];
      (c.isFunction ? n.function : n.file) = text->View(c.span);
    }
  };
  setViews();
  if (!callerLines) return;
  // Named from the files' valid text; appending moves the buffer, so every
  // view is made again afterwards.
  std::vector<std::pair<uint32_t, std::string>> anonymous;
  for (uint32_t i = 0; i < nodes->size(); ++i) {
    const CpuNode& n = (*nodes)[i];
    if (n.parent == kNoParent || !IsAnonymousName(n.function)) continue;
    anonymous.emplace_back(i, AnonymousName(n.file.empty() ? "unknown" : n.file, 0, 0));
  }
  for (const auto& [node, name] : anonymous) {
    converted.push_back({node, true, text->AppendBytes(name)});
  }
  setViews();
}

// The lines the engine counted for a node's own samples, in ascending order.
std::vector<LineTicks> LineTicksOf(const v8::CpuProfileNode* node) {
  const unsigned count = node->GetHitLineCount();
  std::vector<LineTicks> ticks;
  if (count == 0) return ticks;
  std::vector<v8::CpuProfileNode::LineTick> engine(count);
  if (!node->GetLineTicks(engine.data(), count)) return ticks;
  for (const auto& t : engine) ticks.push_back({t.line, t.hit_count});
  std::sort(ticks.begin(), ticks.end(),
            [](const LineTicks& a, const LineTicks& b) { return a.line < b.line; });
  return ticks;
}

// In caller-line mode, the samples moved onto a tree of frames on the
// lines they execute; each node's samples take its counted lines in turn.
std::vector<CpuNode> CallerLineFrames(const std::vector<CpuNode>& nodes,
                                      const std::vector<const v8::CpuProfileNode*>& engineNodes,
                                      std::vector<CpuSample>* samples) {
  CallerLineTree tree(nodes);
  std::vector<uint64_t> perNode(nodes.size(), 0);
  for (const CpuSample& s : *samples) ++perNode[s.node];
  std::unordered_map<uint32_t, std::vector<LineTicks>> ticksOf;
  std::vector<uint64_t> seen(nodes.size(), 0);
  for (CpuSample& s : *samples) {
    auto [it, inserted] = ticksOf.try_emplace(s.node);
    if (inserted) it->second = LineTicksOf(engineNodes[s.node]);
    const int64_t line = SharedOutLine(it->second, seen[s.node]++, perNode[s.node]);
    s.node = tree.SampleNode(s.node, line);
  }
  return tree.nodes();
}

}  // namespace

void FlattenRun(Profiler* p, const v8::CpuProfile* profile, const loop::LoopWatcher& loopWatcher,
                const CapturedSpans& captured, NameText* text, std::vector<CpuNode>* nodes,
                std::vector<CpuSample>* samples) {
  std::unique_ptr<AcceptedSample[]> kept;
  const size_t keptCount = SelectProfileSamples(p, profile, captured, &kept);
  std::unordered_map<const v8::CpuProfileNode*, uint32_t> indexOf;
  std::vector<const v8::CpuProfileNode*> engineNodes;
  FlattenTree(profile, p->runLineNumbers, text, nodes, &indexOf, &engineNodes);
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
                        blockNs < 0 ? kNotInLoopBlock : blockNs / 1000000,
                        s.cpuNanos < 0 ? 0 : s.cpuNanos});
  }
  if (p->runLineNumbers) *nodes = CallerLineFrames(*nodes, engineNodes, samples);
}

void AddNonJsThreadsSample(const Profiler& p, std::vector<CpuNode>* nodes,
                           std::vector<CpuSample>* samples) {
  const int64_t cpu = cpu_time::NonJsThreadsCpuNanos(p.runCpuStart, p.runCpuEnd);
  if (cpu < 0 || nodes->empty()) return;
  nodes->push_back({"", kNonJsThreadsFrame, 0, 0, 0});
  const int64_t wall = samples->empty() ? p.startWallNanos : samples->back().wallNanos;
  CpuSample s{static_cast<uint32_t>(nodes->size() - 1), wall, nullptr, nullptr};
  s.cpuNanos = cpu;
  s.count = 0;
  samples->push_back(s);
}

}  // namespace spanprof::pprof
