// A CPU run as a pprof Profile: sample types samples/count,
// wall/nanoseconds (the sampling interval per sample) and, where the
// thread's CPU time was measured, cpu/nanoseconds (the CPU time each sample
// stands for; the default type then, else wall); period wall/nanoseconds,
// one location per distinct frame,
// and per sample the labels timestamp_ns (numeric, wall clock), for a
// sample taken inside a span trace_id and span_id (lower-case hex), and for
// one taken inside a slow loop iteration that the loop watcher kept,
// loop_block_ms (numeric: the iteration's busy time in whole ms).
// Free of engine types: the caller flattens the engine's call tree into
// `CpuNode`s and its kept samples into `CpuSample`s.
#ifndef SPANPROF_PPROF_CPU_PROFILE_H_
#define SPANPROF_PPROF_CPU_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace spanprof::pprof {

constexpr uint32_t kNoParent = UINT32_MAX;
constexpr int64_t kNotInLoopBlock = -1;

// One node of the call tree. The root is the node without a parent; it is
// written only when a sample's own node is the root.
struct CpuNode {
  std::string_view file;
  std::string_view function;
  int64_t line;
  int64_t column;
  uint32_t parent;  // index of the caller's node, or kNoParent
};

struct CpuSample {
  uint32_t node;       // index of the sample's own node
  int64_t wallNanos;   // ns since the Unix epoch
  // The span's ids as stored (32 and 16 characters of hex text), both or
  // neither; decoded as the object export decodes them, so an invalid
  // character reads as 'f'. Consecutive samples of one span that pass the
  // same pointers have their labels found without reading the text again.
  const char* traceIdHex;
  const char* spanIdHex;
  int64_t loopBlockMs = kNotInLoopBlock;
  int64_t cpuNanos = 0;  // read only with CpuProfileOptions::cpuTime
  // The sampler's samples this one stands for: 1, or 0 for a sample that
  // carries only CPU time measured otherwise (count and wall 0).
  int64_t count = 1;
};

struct CpuProfileOptions {
  int64_t startWallNanos = 0;
  int64_t periodNanos = 0;
  // With timestamps every sample stands alone with its timestamp_ns label;
  // without, samples of equal stack (the frames, not the node) and span
  // are merged into one whose values count them.
  bool timestamps = true;
  // Whether the samples carry measured CPU time (the cpu/nanoseconds type).
  bool cpuTime = false;
  std::vector<std::string> comments;
};

// The encoded Profile message, empty when memory ran out. The duration runs
// from the start to the latest sample time plus one period (0 without
// samples).
std::vector<uint8_t> WriteCpuProfile(const CpuNode* nodes, size_t nodeCount,
                                     const CpuSample* samples, size_t sampleCount,
                                     const CpuProfileOptions& options);

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_CPU_PROFILE_H_
