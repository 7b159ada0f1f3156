/*
 * Encodes a Capture as the bytes of an export request. EncodeCapture makes one CaptureWriter per
 * call: Write goes through the samples once and adds stacks, locations, functions and strings as
 * samples first need them, then Finish supplies the header and the values and returns the bytes.
 * Frames and nodes that no sample reaches are therefore not written. The per-frame and per-node
 * index tables belong to a single builder, so a writer serves one request.
 */
#include "native_ext/otlp/capture.h"

#include "native_ext/pprof/frame_lines.h"

namespace spanprof::otlp {

// The offset is read before the text grows: appending a 6-byte name to 4 bytes of text gives {4,
// 6}. Spans survive later appends, but a view taken earlier may dangle once the string
// reallocates.
TextSpan Capture::Append(std::string_view s) {
  const TextSpan span{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(s.size())};
  text.append(s);
  return span;
}

namespace {

class CaptureWriter {
 public:
  CaptureWriter(const Capture& c, const std::vector<MappedFrame>& mapped)
      : c_(c), b_(c.valueTypeCount()), frameLocations_(c.frames.size(), 0),
        nodeStacks_(c.nodes.size(), -1), mapped_(c.frames.size(), nullptr) {
    // Stores pointers into the caller's vector, which must outlive the writer. Entries with an
    // out-of-range frame, including the default kNoFrame, are ignored, and the last of several
    // entries for one frame wins.
    for (const MappedFrame& m : mapped) {
      if (m.frame < mapped_.size()) mapped_[m.frame] = &m;
    }
    unknown_ = b_.String("unknown");
    loopBlockKey_ = b_.String("loop_block_ms");
    millis_ = b_.String("ms");
  }

  void Write() {
    // Consecutive samples mostly share their span and loop block, so the
    // last answers are kept.
    b_.ReserveObservations(c_.samples.size());
    // The starting pair means no link, so leading samples without a span need no lookup. Links 0,
    // 2, 2, 0 call the builder once, for links[1], and the last sample returns to index 0.
    uint32_t lastLink = 0;
    int32_t linkIndex = 0;
    int64_t lastBlock = kNoLoopBlock;
    int32_t set = 0;
    for (const CaptureSample& s : c_.samples) {
      if (s.loopBlockMs != lastBlock) {
        lastBlock = s.loopBlockMs;
        set = 0;
        if (s.loopBlockMs != kNoLoopBlock) {
          const int32_t attribute = b_.IntAttribute(loopBlockKey_, s.loopBlockMs, millis_);
          set = b_.AttributeSet(&attribute, 1);
        }
      }
      if (s.link != lastLink) {
        lastLink = s.link;
        linkIndex = s.link == 0 ? 0 : b_.Link(c_.links[s.link - 1]);
      }
      b_.AddObservation(StackOf(s.node), set, linkIndex);
    }
  }

  std::vector<uint8_t> Finish(const Origin& origin) {
    RequestHeader h;
    // Type and unit come in pairs; the bound drops an odd last entry instead of reading past the
    // end.
    for (size_t i = 0; i + 1 < c_.sampleTypes.size(); i += 2) {
      h.sampleTypes.push_back({c_.sampleTypes[i], c_.sampleTypes[i + 1]});
    }
    h.periodType = {c_.periodType, c_.periodUnit};
    h.period = c_.period;
    h.timeUnixNano = c_.timeUnixNano;
    h.durationNano = c_.durationNano;
    h.profileIds = c_.profileIds;
    h.resource = origin.resource;
    h.scopeName = origin.scopeName;
    h.scopeVersion = origin.scopeVersion;
    // Values go over as one flat array in sample order, which is why Write adds exactly one
    // observation per sample. Timestamps are passed only when there is one for each sample: 2
    // stamps for 3 samples count as none.
    return b_.Finish(h, c_.values.data(),
                     c_.timestamps.size() == c_.samples.size() ? c_.timestamps.data() : nullptr);
  }

 private:
  int32_t NameOr(std::string_view text, int32_t fallback) {
    return text.empty() ? fallback : b_.String(text);
  }

  // A function the engine left unnamed is named where it stands, as the
  // pprof writer names it.
  int32_t FunctionName(std::string_view name, std::string_view file, int64_t line, int64_t column) {
    if (!pprof::IsAnonymousName(name)) return b_.String(name);
    return b_.String(pprof::AnonymousName(file.empty() ? std::string_view("unknown") : file, line, column));
  }

  int32_t LocationOf(uint32_t frame) {
    // The reference stays valid across the builder calls because the table gets its full size in
    // the constructor and never grows.
    int32_t& index = frameLocations_[frame];
    if (index != 0) return index;
    const Frame& f = c_.frames[frame];
    const int32_t compiled = FunctionName(c_.View(f.function), c_.View(f.file), f.line, f.column);
    // Mapping replaces the displayed name, file and position, while the compiled name is still
    // passed as the second name.
    if (const MappedFrame* m = mapped_[frame]) {
      const int32_t function = b_.Function(FunctionName(m->function, m->file, m->line, m->column),
                                           compiled, NameOr(m->file, unknown_), m->line);
      index = b_.Location(function, m->line, m->column);
    } else {
      const int32_t function = b_.Function(compiled, compiled, NameOr(c_.View(f.file), unknown_),
                                           f.line);
      index = b_.Location(function, f.line, f.column);
    }
    return index;
  }

  // The node's frames leaf first, up to (not including) the frameless root.
  int32_t StackOf(uint32_t node) {
    int32_t& index = nodeStacks_[node];
    if (index >= 0) return index;
    stack_.clear();
    // A tree's path is never longer than its node count; the bound keeps a
    // malformed parent chain from looping.
    for (uint32_t n = node; n < c_.nodes.size() && c_.nodes[n].frame != kNoFrame &&
                            stack_.size() < c_.nodes.size();
         n = c_.nodes[n].parent) {
      // With node 2 (frame B) under node 1 (frame A) under the root, node 2 yields B, A. A sample
      // on the root itself yields an empty stack.
      stack_.push_back(LocationOf(c_.nodes[n].frame));
    }
    index = b_.Stack(stack_.data(), stack_.size());
    return index;
  }

  const Capture& c_;
  RequestBuilder b_;
  std::vector<int32_t> frameLocations_;  // 0 until the frame is first written
  std::vector<int32_t> nodeStacks_;      // -1 until the node is first written
  std::vector<const MappedFrame*> mapped_;
  std::vector<int32_t> stack_;
  int32_t unknown_, loopBlockKey_, millis_;
};

}  // namespace

std::vector<uint8_t> EncodeCapture(const Capture& capture, const Origin& origin,
                                   const std::vector<MappedFrame>& mapped) {
  CaptureWriter writer(capture, mapped);
  writer.Write();
  return writer.Finish(origin);
}

}  // namespace spanprof::otlp
