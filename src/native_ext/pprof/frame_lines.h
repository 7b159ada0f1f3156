// The frames of a CPU profile as pprof readers want them: a name for every
// anonymous function, and, for a run in the engine's caller-line mode, each
// frame on the line it was executing.
//
// In caller-line mode the engine keeps one node per call site: a node's
// line is the line its caller was executing when it made the call, and the
// lines a node itself executed when sampled are only counted per node
// (its line ticks). A frame's line is therefore its child's node line, and
// a sample's leaf line comes from the leaf's ticks.
#ifndef SPANPROF_PPROF_FRAME_LINES_H_
#define SPANPROF_PPROF_FRAME_LINES_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "native_ext/pprof/cpu_profile.h"

namespace spanprof::pprof {

// Whether the engine left the function unnamed: an empty name, or the name
// the engine gives functions made by `new Function`.
bool IsAnonymousName(std::string_view function);

// "(anonymous FILE:LINE:COLUMN)" with the file's last path segment, the
// parts that are 0 left out: "(anonymous a.js:17:5)", "(anonymous a.js)",
// "(anonymous)".
std::string AnonymousName(std::string_view file, int64_t line, int64_t column);

struct LineTicks {
  int64_t line;
  uint32_t ticks;
};

// The line of the `index`-th of `count` samples of a node whose engine
// counts are `ticks`, sharing the samples out in proportion to the counts,
// lines in ascending order: the lines of the node's samples add up as the
// engine counted them even when only some of its samples are kept. 0 when
// there are no counts.
int64_t SharedOutLine(const std::vector<LineTicks>& ticks, uint64_t index, uint64_t count);

// Turns a call tree of caller-line nodes into one whose nodes are frames on
// the line they execute. Nodes of the given tree are "engine nodes"; the
// built tree's nodes are asked for by the engine node a sample is at and
// the line the sample executed there.
class CallerLineTree {
 public:
  // `engine` must outlive the tree; its root is the node without a parent.
  explicit CallerLineTree(const std::vector<CpuNode>& engine);

  // The frame node of a sample at `engineNode` executing `line`.
  uint32_t SampleNode(uint32_t engineNode, int64_t line);

  const std::vector<CpuNode>& nodes() const { return nodes_; }

 private:
  // The frame of the caller of `engineNode` on the line of the call, made
  // the first time it is asked for; the root for a node called by the root.
  uint32_t CallerFrame(uint32_t engineNode);

  const std::vector<CpuNode>& engine_;
  std::vector<CpuNode> nodes_;           // [0] is the root
  std::vector<uint32_t> callerFrames_;   // per engine node, kNoParent until made
  std::vector<std::vector<std::pair<int64_t, uint32_t>>> leaves_;  // per engine node
};

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_FRAME_LINES_H_
