/*
 * Encodes call-tree nodes and the samples that point at them as a pprof profile. With timestamps
 * on, each sample is written separately in input order; otherwise samples of equal stack, span and
 * loop block value are first added up. CpuWriter does the encoding and caches locations, stacks
 * and span labels, so repeated nodes cost little. Its Finish comes last, after the samples are in.
 */
#include "native_ext/pprof/cpu_profile.h"

#include <unordered_map>

#include "native_ext/pprof/profile_builder.h"
#include "native_ext/pprof/proto_writer.h"
#include "native_ext/profiling/storage/span_activation.h"
#include "native_ext/util/hex.h"

namespace spanprof::pprof {
namespace {

// The id as the object export's bytes would print in lower-case hex.
std::string_view CanonicalHexView(const char* text, size_t byteCount, char* out) {
  // `out` needs room for 2 * byteCount characters. The view points into it, so it must be used
  // before the buffer is written again.
  CanonicalHex(text, byteCount, out);
  return {out, 2 * byteCount};
}

// Goes through unsigned because signed overflow is undefined; INT64_MAX plus 1 wraps to INT64_MIN.
int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

struct SpanLabels {
  uint64_t traceId = 0;  // string indices; 0 for a sample outside spans
  uint64_t spanId = 0;
};

// A merged sample: stack and span together. Distinct nodes can have equal
// stacks (two scripts of one name, say), so stacks are compared, not nodes.
struct MergeKey {
  uint32_t stack;
  SpanLabels span;
  // Part of the key because a sample carries one such label; samples with different values cannot
  // share it.
  int64_t loopBlockMs;
  bool operator==(const MergeKey& o) const {
    return stack == o.stack && span.traceId == o.span.traceId && span.spanId == o.span.spanId &&
           loopBlockMs == o.loopBlockMs;
  }
};
struct MergeKeyHash {
  size_t operator()(const MergeKey& k) const {
    // Adding 1 keeps stack 0 from starting the hash at zero. The fields hashed must stay those
    // that operator== compares.
    uint64_t h = (k.stack + 1) * 0x9E3779B97F4A7C15ull;
    h = (h ^ k.span.traceId) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ k.span.spanId) * 0x165667B19E3779F9ull;
    h = (h ^ static_cast<uint64_t>(k.loopBlockMs)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 31));
  }
};

class CpuWriter {
 public:
  CpuWriter(const CpuNode* nodes, size_t nodeCount)
      : nodes_(nodes),
        nodeLocations_(nodeCount, 0),
        nodeStacks_(nodeCount, kNoStack),
        stackBytes_(nodeCount) {
    samplesType_ = {b_.String("samples"), b_.String("count")};
    wallType_ = {b_.String("wall"), b_.String("nanoseconds")};
    // Interned even when no cpu values are written, because the options are not known until
    // Finish.
    cpuType_ = {b_.String("cpu"), b_.String("nanoseconds")};
    timestampKey_ = b_.String("timestamp_ns");
    traceIdKey_ = b_.String("trace_id");
    spanIdKey_ = b_.String("span_id");
    loopBlockKey_ = b_.String("loop_block_ms");
  }

  // A run of samples in one span passes the same pointers, so the last
  // answer is kept; anything else is looked up by text.
  SpanLabels LabelsOf(const CpuSample& s) {
    if (s.traceIdHex == nullptr || s.spanIdHex == nullptr) return {};
    // Compares pointers, not text, so the characters behind them must not change while the writer
    // is in use.
    if (s.spanIdHex == lastSpanIdHex_ && s.traceIdHex == lastTraceIdHex_) return lastLabels_;
    char text[kTraceIdLength];
    lastLabels_.traceId = b_.String(CanonicalHexView(s.traceIdHex, kTraceIdLength / 2, text));
    // Reuses the buffer of the trace id, which is possible because String has already turned that
    // text into an index.
    lastLabels_.spanId = b_.String(CanonicalHexView(s.spanIdHex, kSpanIdLength / 2, text));
    lastSpanIdHex_ = s.spanIdHex;
    lastTraceIdHex_ = s.traceIdHex;
    return lastLabels_;
  }

  // Index of the node's stack among the distinct stacks met so far.
  uint32_t StackOf(uint32_t node) {
    uint32_t& id = nodeStacks_[node];
    if (id == kNoStack) {
      FillStack(node);
      // The new index is the number of stacks so far. If nodes 4 and 9 have equal locations and 4
      // is asked first, both get stack 0 and stackNodes_[0] is 4.
      auto [it, inserted] = stackIndex_.emplace(stack_, static_cast<uint32_t>(stackNodes_.size()));
      if (inserted) stackNodes_.push_back(node);
      id = it->second;
    }
    return id;
  }

  // A node that has the given stack.
  uint32_t NodeOfStack(uint32_t stack) const { return stackNodes_[stack]; }

  // The stack, values and labels of one sample; a node's stack is encoded
  // once and copied for every later sample of the node.
  // `cpuNanos` null: no cpu value.
  void WriteSample(uint32_t node, const SpanLabels& span, int64_t loopBlockMs, int64_t count,
                   int64_t periodNanos, const int64_t* cpuNanos, const int64_t* wallNanos) {
    // Must run before stackCache_.data() is read, since encoding a new stack can grow that buffer.
    // For the same reason stacks are kept as offsets, not pointers.
    const StackBytes& stack = EncodedStack(node);
    body_.Clear();
    body_.Raw(stackCache_.data() + stack.offset, stack.length);
    // The order must match sampleTypes in Finish: count, wall, cpu. Wall time is count times
    // period, so 3 samples at 10,000,000 ns give 30,000,000.
    const int64_t values[3] = {count,
                               static_cast<int64_t>(static_cast<uint64_t>(count) *
                                                    static_cast<uint64_t>(periodNanos)),
                               cpuNanos != nullptr ? *cpuNanos : 0};
    // The number of values must equal the number of sample types, so callers pass cpuNanos exactly
    // when options.cpuTime is set.
    ProfileBuilder::EncodeValues(values, cpuNanos != nullptr ? 3 : 2, &body_);
    if (wallNanos != nullptr) ProfileBuilder::EncodeLabel({timestampKey_, 0, *wallNanos}, &body_);
    if (span.traceId != 0) {
      ProfileBuilder::EncodeLabel({traceIdKey_, span.traceId, 0}, &body_);
      ProfileBuilder::EncodeLabel({spanIdKey_, span.spanId, 0}, &body_);
    }
    if (loopBlockMs != kNotInLoopBlock) {
      ProfileBuilder::EncodeLabel({loopBlockKey_, 0, loopBlockMs}, &body_);
    }
    b_.AddEncodedSample(body_);
  }

  std::vector<uint8_t> Finish(const CpuProfileOptions& options, int64_t durationNanos) {
    ProfileHeader header;
    header.sampleTypes = {samplesType_, wallType_};
    if (options.cpuTime) header.sampleTypes.push_back(cpuType_);
    header.timeNanos = options.startWallNanos;
    header.durationNanos = durationNanos;
    header.periodType = wallType_;
    header.period = options.periodNanos;
    for (const std::string& c : options.comments) header.comments.push_back(b_.String(c));
    header.defaultSampleType = options.cpuTime ? cpuType_.type : wallType_.type;
    return b_.Finish(header);
  }

 private:
  struct StackHash {
    size_t operator()(const std::vector<uint64_t>& stack) const {
      uint64_t h = stack.size();
      for (uint64_t id : stack) h = (h ^ id) * 0x9E3779B97F4A7C15ull;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  static constexpr uint32_t kNoStack = UINT32_MAX;

  // The sample's own node, then its ancestors short of the root.
  void FillStack(uint32_t node) {
    stack_.clear();
    stack_.push_back(LocationOf(node));
    // Stops at the node without a parent. For root 0, child 1 and grandchild 2, node 2 gives the
    // locations of 2 and 1; a sample on the root itself still gives its one location.
    for (uint32_t p = nodes_[node].parent; p != kNoParent && nodes_[p].parent != kNoParent;
         p = nodes_[p].parent) {
      stack_.push_back(LocationOf(p));
    }
  }

  struct StackBytes {
    size_t offset = 0;
    size_t length = SIZE_MAX;  // not yet encoded
  };

  const StackBytes& EncodedStack(uint32_t node) {
    StackBytes& bytes = stackBytes_[node];
    if (bytes.length == SIZE_MAX) {
      FillStack(node);
      bytes.offset = stackCache_.size();
      ProfileBuilder::EncodeLocations(stack_.data(), stack_.size(), &stackCache_);
      bytes.length = stackCache_.size() - bytes.offset;
    }
    return bytes;
  }

  uint64_t LocationOf(uint32_t node) {
    uint64_t& id = nodeLocations_[node];
    // Zero can mark an unset entry because pprof location ids are nonzero.
    if (id == 0) {
      const CpuNode& n = nodes_[node];
      id = b_.Location(n.file, n.function, n.line, n.column);
    }
    return id;
  }

  ProfileBuilder b_;
  // Borrowed, not copied: the array must outlive the writer.
  const CpuNode* nodes_;
  std::vector<uint64_t> nodeLocations_;  // 0 until the node is first written
  std::vector<uint32_t> nodeStacks_;     // kNoStack until first asked
  std::unordered_map<std::vector<uint64_t>, uint32_t, StackHash> stackIndex_;
  std::vector<uint32_t> stackNodes_;
  std::vector<StackBytes> stackBytes_;
  ProtoWriter stackCache_;  // encoded location-id fields of the nodes met
  ProtoWriter body_;
  const char* lastSpanIdHex_ = nullptr;
  const char* lastTraceIdHex_ = nullptr;
  SpanLabels lastLabels_;
  std::vector<uint64_t> stack_;
  ValueType samplesType_, wallType_, cpuType_;
  uint64_t timestampKey_, traceIdKey_, spanIdKey_, loopBlockKey_;
};

}  // namespace

std::vector<uint8_t> WriteCpuProfile(const CpuNode* nodes, size_t nodeCount,
                                     const CpuSample* samples, size_t sampleCount,
                                     const CpuProfileOptions& options) {
  CpuWriter writer(nodes, nodeCount);
  // Starting from the profile's start makes the duration 0 without samples and ignores samples
  // that end earlier.
  int64_t end = options.startWallNanos;
  for (size_t i = 0; i < sampleCount; ++i) {
    // A sample is taken to last one period. With start 1000, period 10 and samples at 1000 and
    // 1040, the end is 1050 and the duration 50.
    const int64_t sampleEnd = WrappingAdd(samples[i].wallNanos, options.periodNanos);
    if (sampleEnd > end) end = sampleEnd;
  }
  const int64_t duration = static_cast<int64_t>(static_cast<uint64_t>(end) -
                                                static_cast<uint64_t>(options.startWallNanos));

  if (options.timestamps) {
    for (size_t i = 0; i < sampleCount; ++i) {
      const CpuSample& s = samples[i];
      writer.WriteSample(s.node, writer.LabelsOf(s), s.loopBlockMs, s.count, options.periodNanos,
                         options.cpuTime ? &s.cpuNanos : nullptr, &s.wallNanos);
    }
    return writer.Finish(options, duration);
  }

  // Merged: one sample per stack and span, in the order first met.
  std::unordered_map<MergeKey, size_t, MergeKeyHash> index;
  struct Totals {
    int64_t count;
    int64_t cpuNanos;
  };
  // The map finds a key's slot; this vector keeps the first-met order, which iterating the map
  // would lose.
  std::vector<std::pair<MergeKey, Totals>> merged;
  for (size_t i = 0; i < sampleCount; ++i) {
    const MergeKey key{writer.StackOf(samples[i].node), writer.LabelsOf(samples[i]),
                       samples[i].loopBlockMs};
    auto [it, inserted] = index.emplace(key, merged.size());
    if (inserted) {
      merged.push_back({key, {samples[i].count, samples[i].cpuNanos}});
    } else {
      Totals& t = merged[it->second].second;
      t.count += samples[i].count;
      t.cpuNanos = WrappingAdd(t.cpuNanos, samples[i].cpuNanos);
    }
  }
  for (const auto& [key, totals] : merged) {
    // Any node with this stack will do, since the encoded locations are equal. The last argument
    // is null because a merged sample has no single time.
    writer.WriteSample(writer.NodeOfStack(key.stack), key.span, key.loopBlockMs, totals.count,
                       options.periodNanos, options.cpuTime ? &totals.cpuNanos : nullptr, nullptr);
  }
  return writer.Finish(options, duration);
}

}  // namespace spanprof::pprof
