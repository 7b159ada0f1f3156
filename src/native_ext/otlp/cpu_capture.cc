/*
 * Copies a flattened CPU run into a Capture that owns its text. Nodes are copied first, and their
 * names and frames are deduplicated by address on the way. Samples follow, each adding one
 * timestamp and one group of values, and a link when its span changes. Node positions are kept, so
 * parent and sample indices carry over unchanged.
 */
#include "native_ext/otlp/cpu_capture.h"

#include <unordered_map>

namespace spanprof::otlp {
namespace {

// The engine keeps one copy of each name, so frames are told apart by the
// addresses of their names with their line and column.
struct FrameKey {
  const char* file;
  const char* function;
  int64_t line;
  int64_t column;
  bool operator==(const FrameKey&) const = default;
};
// Multiplying between fields makes their order count, and the last shift folds high bits into the
// low ones.
struct FrameKeyHash {
  size_t operator()(const FrameKey& k) const {
    uint64_t h = reinterpret_cast<uintptr_t>(k.file) * 0x9E3779B97F4A7C15ull;
    h = (h ^ reinterpret_cast<uintptr_t>(k.function)) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ static_cast<uint64_t>(k.line)) * 0x165667B19E3779F9ull;
    h = (h ^ static_cast<uint64_t>(k.column)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Copies each distinct name once.
class TextCopier {
 public:
  explicit TextCopier(Capture* c) : c_(c) {}
  // Keyed by start address alone, so views that start at one address must have the same length: a
  // later one gets the first one's span.
  TextSpan Of(std::string_view s) {
    auto [it, inserted] = spans_.emplace(s.data(), TextSpan{});
    if (inserted) it->second = c_->Append(s);
    return it->second;
  }

 private:
  Capture* c_;
  std::unordered_map<const char*, TextSpan> spans_;
};

}  // namespace

std::unique_ptr<Capture> CaptureCpuRun(const std::vector<pprof::CpuNode>& nodes,
                                 const std::vector<pprof::CpuSample>& samples,
                                 int64_t startWallNanos, int64_t periodNanos,
                                 bool cpuTime) {
  auto c = std::make_unique<Capture>();
  // Pairs of type and unit. Their order must match the order in which the sample loop pushes
  // values.
  c->sampleTypes = {"samples", "count", "wall", "nanoseconds"};
  if (cpuTime) c->sampleTypes.insert(c->sampleTypes.end(), {"cpu", "nanoseconds"});
  c->periodType = "wall";
  c->periodUnit = "nanoseconds";
  c->period = periodNanos;
  c->timeUnixNano = static_cast<uint64_t>(startWallNanos);

  TextCopier text(c.get());
  std::unordered_map<FrameKey, uint32_t, FrameKeyHash> frameOf;
  c->nodes.reserve(nodes.size());
  for (const pprof::CpuNode& n : nodes) {
    Node node;
    node.parent = n.parent == pprof::kNoParent ? kNoFrame : n.parent;
    // The root is not a frame of any stack.
    if (n.parent != pprof::kNoParent) {
      // The candidate index is the current frame count, kept only if the key is new, so the push
      // must follow at once. Two nodes of a recursive function with equal positions share one
      // frame.
      auto [it, inserted] = frameOf.emplace(
          FrameKey{n.file.data(), n.function.data(), n.line, n.column},
          static_cast<uint32_t>(c->frames.size()));
      if (inserted) c->frames.push_back({text.Of(n.file), text.Of(n.function), n.line, n.column});
      node.frame = it->second;
    }
    c->nodes.push_back(node);
  }

  // Starting here gives a run without samples a duration of 0.
  int64_t end = startWallNanos;
  const char* lastTrace = nullptr;
  const char* lastSpan = nullptr;
  uint32_t lastLink = 0;
  uint32_t lastText = kNoSpanText;
  c->samples.reserve(samples.size());
  c->values.reserve(c->valueTypeCount() * samples.size());
  c->timestamps.reserve(samples.size());
  for (const pprof::CpuSample& s : samples) {
    CaptureSample out;
    out.node = s.node;
    out.loopBlockMs = s.loopBlockMs == pprof::kNotInLoopBlock ? kNoLoopBlock : s.loopBlockMs;
    if (s.traceIdHex != nullptr && s.spanIdHex != nullptr) {
      // A run of samples in one span passes the same pointers.
      if (s.traceIdHex != lastTrace || s.spanIdHex != lastSpan) {
        SpanLink link;
        // Cleared first, so that ids that fail to decode do not inherit the previous span's link.
        lastLink = 0;
        // Only this offset is kept, so the span id's text has to be appended directly after the
        // trace id's.
        lastText = c->Append({s.traceIdHex, kTraceIdHexLength}).offset;
        c->Append({s.spanIdHex, kSpanIdHexLength});
        if (DecodeSpanLink(s.traceIdHex, s.spanIdHex, &link)) {
          c->links.push_back(link);
          // Taken after the push, so links count from 1 and 0 means none.
          lastLink = static_cast<uint32_t>(c->links.size());
        }
        lastTrace = s.traceIdHex;
        lastSpan = s.spanIdHex;
      }
      out.link = lastLink;
      out.spanText = lastText;
    }
    c->timestamps.push_back(static_cast<uint64_t>(s.wallNanos));
    c->values.push_back(s.count);
    c->values.push_back(s.count * periodNanos);
    if (cpuTime) c->values.push_back(s.cpuNanos);
    c->samples.push_back(out);
    // Keeps the latest end, so samples may come in any order. With start 1000, period 10 and
    // samples at 1020 and 1005, the end is 1030 and the duration 30.
    if (s.wallNanos + periodNanos > end) end = s.wallNanos + periodNanos;
  }
  c->durationNano = static_cast<uint64_t>(end - startWallNanos);
  return c;
}

}  // namespace spanprof::otlp
