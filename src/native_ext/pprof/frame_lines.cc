/*
 * Labels anonymous functions and rebuilds a caller-line call tree with frames on the lines they
 * were executing. SharedOutLine picks a sample's leaf line from tick counts; SampleNode then finds
 * or adds that leaf, and CallerFrame supplies its callers up to the root. Frames are made on
 * demand, so branches without samples stay out.
 */
#include "native_ext/pprof/frame_lines.h"

namespace spanprof::pprof {

bool IsAnonymousName(std::string_view function) {
  return function.empty() || function == "anonymous";
}

std::string AnonymousName(std::string_view file, int64_t line, int64_t column) {
  const size_t slash = file.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
  std::string name = "(anonymous";
  if (!base.empty()) {
    name += ' ';
    name += base;
    if (line > 0) {
      name += ':' + std::to_string(line);
      if (column > 0) name += ':' + std::to_string(column);
    }
  }
  name += ')';
  return name;
}

int64_t SharedOutLine(const std::vector<LineTicks>& ticks, uint64_t index, uint64_t count) {
  uint64_t total = 0;
  for (const LineTicks& t : ticks) total += t.ticks;
  if (total == 0 || count == 0) return 0;
  // The sample's place among the engine's counts, spread evenly over them.
  const uint64_t at = static_cast<uint64_t>(
      (static_cast<unsigned __int128>(index) * total + total / 2) / count);
  uint64_t passed = 0;
  for (const LineTicks& t : ticks) {
    passed += t.ticks;
    if (at < passed) return t.line;
  }
  // Reached only if index is not below count; otherwise the place stays below total.
  return ticks.back().line;
}

CallerLineTree::CallerLineTree(const std::vector<CpuNode>& engine)
    : engine_(engine), callerFrames_(engine.size(), kNoParent), leaves_(engine.size()) {
  for (const CpuNode& n : engine) {
    if (n.parent == kNoParent) {
      nodes_.push_back(n);
      break;
    }
  }
  // Keeps index 0 valid, since both lookups return it for the root.
  if (nodes_.empty()) nodes_.push_back({{}, {}, 0, 0, kNoParent});
}

uint32_t CallerLineTree::CallerFrame(uint32_t engineNode) {
  const uint32_t caller = engine_[engineNode].parent;
  if (caller == kNoParent || engine_[caller].parent == kNoParent) return 0;
  if (callerFrames_[engineNode] == kNoParent) {
    const CpuNode& c = engine_[caller];
    // Must precede reading the size, because the recursion may append nodes.
    const uint32_t parent = CallerFrame(caller);
    callerFrames_[engineNode] = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back({c.file, c.function, engine_[engineNode].line, c.column, parent});
  }
  return callerFrames_[engineNode];
}

uint32_t CallerLineTree::SampleNode(uint32_t engineNode, int64_t line) {
  const CpuNode& n = engine_[engineNode];
  if (n.parent == kNoParent) return 0;
  for (const auto& [l, node] : leaves_[engineNode]) {
    if (l == line) return node;
  }
  const uint32_t parent = CallerFrame(engineNode);
  const uint32_t node = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back({n.file, n.function, line, n.column, parent});
  leaves_[engineNode].emplace_back(line, node);
  return node;
}

}  // namespace spanprof::pprof
