// A profile's content as the request writer needs it, owned and free of
// engine types: the binding copies a CPU run or a heap collection into a
// Capture while the engine's objects exist, and the request can then be
// encoded later and on another thread.
#ifndef SPANPROF_OTLP_CAPTURE_H_
#define SPANPROF_OTLP_CAPTURE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "native_ext/otlp/request_builder.h"
#include "native_ext/otlp/span_link.h"

namespace spanprof::otlp {

constexpr uint32_t kNoFrame = UINT32_MAX;
constexpr int64_t kNoLoopBlock = -1;

// Where a name sits in the capture's text.
struct TextSpan {
  uint32_t offset = 0;
  uint32_t length = 0;
};

// A distinct frame: the file, function, line and column together.
struct Frame {
  TextSpan file;
  TextSpan function;
  int64_t line = 0;
  int64_t column = 0;
};

// A frame as source mapping gives it back: original file, name, line and
// column; the compiled name stays the function's system name.
struct MappedFrame {
  uint32_t frame = kNoFrame;
  std::string file;
  std::string function;
  int64_t line = 0;
  int64_t column = 0;
};

// A call-tree node: its frame and its caller. A node without a frame (the
// root) ends a stack and is not written.
struct Node {
  uint32_t frame = kNoFrame;
  uint32_t parent = kNoFrame;
};

struct CaptureSample {
  uint32_t node = 0;
  uint32_t link = 0;  // 1-based into Capture::links; 0 for no span
  int64_t loopBlockMs = kNoLoopBlock;
};

struct Capture {
  std::string text;
  std::vector<Frame> frames;
  std::vector<Node> nodes;
  std::vector<CaptureSample> samples;
  std::vector<int64_t> values;        // valueTypeCount() per sample, in sample order
  std::vector<uint64_t> timestamps;   // one per sample, or none
  std::vector<SpanLink> links;
  std::vector<std::string> sampleTypes;  // type and unit, two entries per type
  std::string periodType, periodUnit;
  int64_t period = 0;
  uint64_t timeUnixNano = 0;
  uint64_t durationNano = 0;
  std::vector<std::array<uint8_t, 16>> profileIds;

  std::string_view View(TextSpan s) const { return {text.data() + s.offset, s.length}; }
  TextSpan Append(std::string_view s);
  size_t valueTypeCount() const { return sampleTypes.size() / 2; }
};

// Where the request is from: the resource's attributes and the scope.
struct Origin {
  std::vector<ResourceAttribute> resource;
  std::string scopeName;
  std::string scopeVersion;
};

// The encoded ExportProfilesServiceRequest, empty when memory ran out. An
// empty file is written as "unknown" and a function the engine left
// unnamed as "(anonymous FILE:LINE:COLUMN)", as in pprof; frames in
// `mapped` are written with their mapped names and positions.
std::vector<uint8_t> EncodeCapture(const Capture& capture, const Origin& origin,
                                   const std::vector<MappedFrame>& mapped);

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_CAPTURE_H_
