// Assembles one ExportProfilesServiceRequest: a shared dictionary (mapping,
// location, function, link, string, attribute and stack tables, each with
// the zero value at index 0 and every entry added once), samples merged by
// stack, attribute set and link, and one Profile per value type, all under
// one resource and one instrumentation scope.
#ifndef SPANPROF_OTLP_REQUEST_BUILDER_H_
#define SPANPROF_OTLP_REQUEST_BUILDER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native_ext/otlp/flat_index.h"
#include "native_ext/otlp/span_link.h"
#include "native_ext/pprof/proto_writer.h"

namespace spanprof::otlp {

using pprof::ProtoWriter;

// A value of a resource attribute: a string, an integer, a double or a
// boolean.
struct AttributeValue {
  enum Kind : uint8_t { kString, kInt, kDouble, kBool };
  Kind kind = kString;
  std::string text;
  int64_t integer = 0;
  double number = 0;
  bool boolean = false;
};

struct ResourceAttribute {
  std::string key;
  AttributeValue value;
};

// Type and unit of a profile's values, as text.
struct ValueType {
  std::string_view type;
  std::string_view unit;
};

struct RequestHeader {
  std::vector<ValueType> sampleTypes;  // one Profile each, in this order
  ValueType periodType;
  int64_t period = 0;
  uint64_t timeUnixNano = 0;
  uint64_t durationNano = 0;
  // One 16-byte id per sample type; missing ones are left out.
  std::vector<std::array<uint8_t, 16>> profileIds;
  std::vector<ResourceAttribute> resource;
  std::string_view scopeName;
  std::string_view scopeVersion;
};

constexpr uint64_t kNoTimestamp = 0;

class RequestBuilder {
 public:
  // Every observation carries `valueCount` values, one per sample type.
  explicit RequestBuilder(size_t valueCount);

  // Index of each entry in its table, adding it the first time it is met.
  int32_t String(std::string_view text);
  int32_t Function(int32_t name, int32_t systemName, int32_t filename, int64_t startLine);
  int32_t Location(int32_t function, int64_t line, int64_t column);
  // Location indices leaf first.
  int32_t Stack(const int32_t* locations, size_t count);
  int32_t Link(const SpanLink& link);
  // An integer attribute with an optional unit (a string index, 0 for none).
  int32_t IntAttribute(int32_t key, int64_t value, int32_t unit);
  // A set of attribute indices, as samples refer to it; 0 is the empty set.
  int32_t AttributeSet(const int32_t* attributes, size_t count);

  // One observation. Observations of the same stack, attribute set and
  // link become one sample whose values and timestamps are appended in
  // order; the values and timestamps themselves are handed to Finish.
  // Room for `count` observations at once.
  void ReserveObservations(size_t count);
  void AddObservation(int32_t stack, int32_t attributeSet, int32_t link);

  // The whole request, or nothing when memory ran out on the way. `values`
  // holds `valueCount` values per observation, in the order they were added;
  // `timestamps` one per observation (ns since the Unix epoch, or
  // kNoTimestamp), or is null. A profile leaves out the observations whose
  // value for it is 0. The builder is spent afterwards.
  std::vector<uint8_t> Finish(const RequestHeader& header, const int64_t* values,
                              const uint64_t* timestamps);

 private:
  struct Key4 {
    int64_t a, b, c, d;
    bool operator==(const Key4&) const = default;
  };
  // Entries of four integers, each added once; positions start at
  // `first`.
  struct Key4Table {
    std::vector<Key4> keys;
    FlatIndex index;
    int32_t first = 1;
    // The entry's position, and whether it was added now.
    std::pair<int32_t, bool> Add(const Key4& key);
  };
  // Integer lists, each added once, in one pool.
  struct ListTable {
    std::vector<int32_t> pool;
    std::vector<std::pair<uint32_t, uint32_t>> spans;  // offset and length in the pool
    FlatIndex index;
    std::pair<int32_t, bool> Add(const int32_t* values, size_t count);
    const int32_t* Data(int32_t list) const { return pool.data() + spans[list].first; }
    size_t Size(int32_t list) const { return spans[list].second; }
  };

  // Writes the fields of one Profile message to `out`.
  void EncodeProfile(size_t type, const RequestHeader& header, const int64_t* values,
                     const uint64_t* timestamps, const std::vector<uint32_t>& order,
                     const std::vector<uint32_t>& starts, ProtoWriter* out);
  void EncodeResource(const RequestHeader& header, ProtoWriter* out);

  std::deque<std::string> strings_;
  std::unordered_map<std::string_view, int32_t> stringIndex_;
  Key4Table functions_index_, locations_index_, attributes_index_;
  Key4Table samples_index_;  // stack, attribute set, link: the merged samples, from 0
  ListTable stacks_index_, sets_;  // both with the empty list at 0
  std::vector<SpanLink> links_;  // without the zero link
  FlatIndex linkIndex_;
  size_t valueCount_;
  std::vector<uint32_t> observationCounts_;  // per merged sample
  std::vector<uint32_t> observationSample_;  // merged sample of each observation
  ProtoWriter functions_, locations_, stacks_, attributes_;
  ProtoWriter scratch_, nested_;
};

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_REQUEST_BUILDER_H_
