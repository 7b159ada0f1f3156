// Protocol-buffer wire encoding into a growing byte buffer: varints, tags,
// length-delimited fields and packed repeated integers. Only what a profile
// message needs; no reflection, no schema.
#ifndef SPANPROF_PPROF_PROTO_WRITER_H_
#define SPANPROF_PPROF_PROTO_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

// Bytes go into one malloc'd buffer that doubles as needed; a varint is
// written through a pointer, with room for its ten bytes made first. When
// memory runs out the writer stops writing and remembers it.
class ProtoWriter {
 public:
  ProtoWriter() = default;
  ProtoWriter(const ProtoWriter&) = delete;
  ProtoWriter& operator=(const ProtoWriter&) = delete;
  ~ProtoWriter() { std::free(data_); }

  void Varint(uint64_t value) {
    if (!Reserve(10)) return;
    uint8_t* p = data_ + size_;
    while (value >= 0x80) {
      *p++ = static_cast<uint8_t>(value | 0x80);
      value >>= 7;
    }
    *p++ = static_cast<uint8_t>(value);
    size_ = static_cast<size_t>(p - data_);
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
    if (message.failed()) failed_ = true;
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
    if (size == 0 || !Reserve(size)) return;
    std::memcpy(data_ + size_, data, size);
    size_ += size;
  }

  // Makes room for `extra` more bytes at once, so that a writer whose final
  // size is known grows once; false when memory ran out.
  bool Reserve(size_t extra) {
    if (capacity_ - size_ >= extra) return true;
    if (failed_) return false;
    size_t capacity = capacity_ == 0 ? 256 : capacity_;
    while (capacity - size_ < extra) capacity *= 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, capacity));
    if (grown == nullptr) {
      failed_ = true;
      return false;
    }
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  void Clear() { size_ = 0; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // True once a write was dropped for want of memory.
  bool failed() const { return failed_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_PROTO_WRITER_H_
