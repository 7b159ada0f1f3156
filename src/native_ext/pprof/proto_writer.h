// Protocol-buffer wire encoding into a growing byte vector: varints, tags,
// length-delimited fields and packed repeated integers. Only what a profile
// message needs; no reflection, no schema.
#ifndef SPANPROF_PPROF_PROTO_WRITER_H_
#define SPANPROF_PPROF_PROTO_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace spanprof::pprof {

enum WireType : uint32_t { kVarint = 0, kLengthDelimited = 2 };

// Bytes a varint of `value` takes: 1 to 10.
inline size_t VarintSize(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

class ProtoWriter {
 public:
  void Varint(uint64_t value) {
    while (value >= 0x80) {
      bytes_.push_back(static_cast<uint8_t>(value | 0x80));
      value >>= 7;
    }
    bytes_.push_back(static_cast<uint8_t>(value));
  }

  void Tag(uint32_t field, WireType type) { Varint((static_cast<uint64_t>(field) << 3) | type); }

  // An int64 field is the two's complement as a varint: a negative value
  // takes ten bytes. Zero is the default and is left out.
  void Int64(uint32_t field, int64_t value) {
    if (value == 0) return;
    Tag(field, kVarint);
    Varint(static_cast<uint64_t>(value));
  }

  void Bytes(uint32_t field, const void* data, size_t size) {
    Tag(field, kLengthDelimited);
    Varint(size);
    Raw(data, size);
  }

  // Strings are written even when empty: a string table's entry 0 is "".
  void String(uint32_t field, std::string_view text) { Bytes(field, text.data(), text.size()); }

  // A nested message already encoded on its own.
  void Message(uint32_t field, const ProtoWriter& message) {
    Bytes(field, message.data(), message.size());
  }

  // A packed repeated integer field; nothing when `count` is 0.
  template <typename Int>
  void Packed(uint32_t field, const Int* values, size_t count) {
    if (count == 0) return;
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) length += VarintSize(static_cast<uint64_t>(values[i]));
    Tag(field, kLengthDelimited);
    Varint(length);
    for (size_t i = 0; i < count; ++i) Varint(static_cast<uint64_t>(values[i]));
  }

  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }

  void Clear() { bytes_.clear(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_PROTO_WRITER_H_
