/*
 * Writes a Capture in pprof form instead of as an export request. WriteCapturePprof first settles
 * the text and position of each frame, mapped or original, and then hands that table to the CPU or
 * the heap path according to the capture's kind. Both paths turn nodes and samples into the pprof
 * writer's own arrays, keeping node order so that indexes carry over. Names are passed as views,
 * so the capture and the mapped frames must stay alive and unchanged until the call returns.
 */
#include "native_ext/otlp/capture_pprof.h"

#include "native_ext/pprof/cpu_profile.h"
#include "native_ext/pprof/heap_profile.h"

namespace spanprof::otlp {
namespace {

// The engine's name for the root of a CPU run's tree, written when a
// sample stands on the root itself.
constexpr std::string_view kRootName = "(root)";

// What a frame is written as: its mapped form where there is one.
struct FrameText {
  std::string_view file;
  std::string_view function;
  int64_t line;
  int64_t column;
};

std::vector<FrameText> FramesOf(const Capture& c, const std::vector<MappedFrame>& mapped) {
  std::vector<FrameText> frames;
  frames.reserve(c.frames.size());
  for (const Frame& f : c.frames) frames.push_back({c.View(f.file), c.View(f.function), f.line, f.column});
  for (const MappedFrame& m : mapped) {
    // Replaces the whole entry, so mapped and original fields never mix; a later entry for the
    // same frame overrides an earlier one.
    if (m.frame < frames.size()) frames[m.frame] = {m.file, m.function, m.line, m.column};
  }
  return frames;
}

// The capture and the pprof writer each have their own marker for a missing parent, so it is
// translated here; other parents pass through as node indexes.
uint32_t ParentOf(const Node& n) { return n.parent == kNoFrame ? pprof::kNoParent : n.parent; }

std::vector<uint8_t> WriteCpu(const Capture& c, const std::vector<FrameText>& frames) {
  std::vector<pprof::CpuNode> nodes;
  nodes.reserve(c.nodes.size());
  for (const Node& n : c.nodes) {
    // Frameless nodes are pushed too: skipping one would shift every later index that parents and
    // samples refer to.
    if (n.frame == kNoFrame) {
      nodes.push_back({"", kRootName, 0, 0, ParentOf(n)});
    } else {
      const FrameText& f = frames[n.frame];
      nodes.push_back({f.file, f.function, f.line, f.column, ParentOf(n)});
    }
  }
  const size_t width = c.valueTypeCount();
  // A third value per sample is taken as CPU time; with two or fewer, the read at offset 2 below
  // would land in the next sample's values or past the end.
  const bool cpuTime = width > 2;
  std::vector<pprof::CpuSample> samples;
  samples.reserve(c.samples.size());
  for (size_t i = 0; i < c.samples.size(); ++i) {
    const CaptureSample& s = c.samples[i];
    // One stretch of the text holds both ids, the second starting kTraceIdHexLength characters
    // after the first. Without span text both pointers are null.
    const char* ids = s.spanText == kNoSpanText ? nullptr : c.text.data() + s.spanText;
    pprof::CpuSample out{s.node,
                         i < c.timestamps.size() ? static_cast<int64_t>(c.timestamps[i]) : 0,
                         ids,
                         ids == nullptr ? nullptr : ids + kTraceIdHexLength,
                         s.loopBlockMs == kNoLoopBlock ? pprof::kNotInLoopBlock : s.loopBlockMs,
                         cpuTime ? c.values[i * width + 2] : 0,
                         c.values[i * width]};
    samples.push_back(out);
  }
  pprof::CpuProfileOptions options;
  options.startWallNanos = static_cast<int64_t>(c.timeUnixNano);
  options.periodNanos = c.period;
  options.timestamps = false;
  options.cpuTime = cpuTime;
  return pprof::WriteCpuProfile(nodes.data(), nodes.size(), samples.data(), samples.size(),
                                options);
}

// The heap capture lists the new samples (allocated objects above zero)
// before those the engine holds.
std::vector<uint8_t> WriteHeap(const Capture& c, const std::vector<FrameText>& frames) {
  std::vector<pprof::HeapNode> nodes;
  nodes.reserve(c.nodes.size());
  for (const Node& n : c.nodes) {
    if (n.frame == kNoFrame) {
      nodes.push_back({"", "", 0, ParentOf(n), 0});
    } else {
      const FrameText& f = frames[n.frame];
      // Fields are positional, and the parent comes before the column here, the reverse of the CPU
      // node.
      nodes.push_back({f.file, f.function, f.line, ParentOf(n), f.column});
    }
  }
  const size_t width = c.valueTypeCount();
  std::vector<pprof::HeapSample> samples;
  // Stops at the first zero count rather than skipping it, so it depends on new samples coming
  // first. With four values per sample, rows 2, 128, 2, 128 and 0, 0, 1, 64 give one sample,
  // carrying 128.
  for (size_t i = 0; i < c.samples.size() && c.values[i * width] > 0; ++i) {
    samples.push_back({c.samples[i].node, c.values[i * width + 1]});
  }
  pprof::HeapProfileOptions options;
  options.timeNanos = static_cast<int64_t>(c.timeUnixNano);
  options.intervalBytes = c.period;
  // A capture's columns are already zero unless its frames are mapped.
  options.columns = true;
  return pprof::WriteHeapProfile(nodes.data(), nodes.size(), samples.data(), samples.size(),
                                 options);
}

}  // namespace

std::vector<uint8_t> WriteCapturePprof(const Capture& capture,
                                       const std::vector<MappedFrame>& mapped) {
  const std::vector<FrameText> frames = FramesOf(capture, mapped);
  return capture.kind == Capture::Kind::kHeap ? WriteHeap(capture, frames)
                                              : WriteCpu(capture, frames);
}

}  // namespace spanprof::otlp
