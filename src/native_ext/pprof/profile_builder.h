// Assembles one pprof Profile message: a deduplicated string table, one
// function and one location per distinct frame, samples encoded as they are
// added, and the header fields written at the end.
#ifndef SPANPROF_PPROF_PROFILE_BUILDER_H_
#define SPANPROF_PPROF_PROFILE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "native_ext/pprof/proto_writer.h"

namespace spanprof::pprof {

// Indices into the string table.
struct ValueType {
  uint64_t type;
  uint64_t unit;
};

// A string label has `str` set, a numeric one `num`; the other stays 0.
struct Label {
  uint64_t key;
  uint64_t str;
  int64_t num;
};

struct ProfileHeader {
  std::vector<ValueType> sampleTypes;
  int64_t timeNanos = 0;
  int64_t durationNanos = 0;
  ValueType periodType{};
  int64_t period = 0;
  std::vector<uint64_t> comments;
  uint64_t defaultSampleType = 0;
};

class ProfileBuilder {
 public:
  ProfileBuilder();

  // Index of `text` in the string table, adding it the first time.
  uint64_t String(std::string_view text);

  // Id of the location of this frame, adding it and its function the first
  // time the frame is met; a frame is the four values together. An empty
  // file becomes "unknown", and a function the engine left unnamed is named
  // after where it stands (AnonymousName). The function and the location
  // share the id.
  uint64_t Location(std::string_view file, std::string_view function, int64_t line,
                    int64_t column);

  // The parts of a Sample message, appended to `out` in any order: location
  // ids leaf first, one value per sample type, labels. Callers encode a part
  // once and reuse it for many samples.
  static void EncodeLocations(const uint64_t* locations, size_t count, ProtoWriter* out);
  static void EncodeValues(const int64_t* values, size_t count, ProtoWriter* out);
  static void EncodeLabel(const Label& label, ProtoWriter* out);

  // Appends a sample whose fields `body` holds.
  void AddEncodedSample(const ProtoWriter& body);

  // The whole message, or nothing when memory ran out on the way. The
  // builder is spent afterwards.
  std::vector<uint8_t> Finish(const ProfileHeader& header);

 private:
  struct FrameKey {
    uint64_t file;
    uint64_t function;
    int64_t line;
    int64_t column;
    bool operator==(const FrameKey&) const = default;
  };
  struct FrameKeyHash {
    size_t operator()(const FrameKey& k) const;
  };

  // Entries keep their addresses as the table grows, so the map's views of
  // them stay valid.
  std::deque<std::string> strings_;
  std::unordered_map<std::string_view, uint64_t> stringIndex_;
  std::unordered_map<FrameKey, uint64_t, FrameKeyHash> locationIndex_;
  ProtoWriter samples_;    // the encoded Sample fields, in order
  ProtoWriter locations_;  // the encoded Location fields
  ProtoWriter functions_;  // the encoded Function fields
  ProtoWriter scratch_;
  ProtoWriter nested_;
  uint64_t unknown_;
};

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_PROFILE_BUILDER_H_
