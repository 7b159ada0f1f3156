// Protocol-buffer wire decoding over a byte span: the fields of one message
// in order, each with its number, wire type and value or bytes. Every read
// is bounds-checked; malformed input stops the reader and marks it failed,
// it never reads outside the span.
#ifndef SPANPROF_PPROF_PROTO_READER_H_
#define SPANPROF_PPROF_PROTO_READER_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/pprof/proto_writer.h"

namespace spanprof::pprof {

struct ProtoField {
  uint32_t number = 0;
  uint32_t wireType = 0;
  uint64_t varint = 0;          // the value of a varint field
  const uint8_t* data = nullptr;  // the bytes of a length-delimited field
  size_t size = 0;
  size_t begin = 0;  // the whole field, tag included, as offsets into the span
  size_t end = 0;
};

class ProtoReader {
 public:
  ProtoReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next field, or false at the end of the span or on malformed input
  // (then failed() tells which). Fixed-width fields are passed over.
  bool Next(ProtoField* field) {
    while (!failed_ && pos_ < size_) {
      field->begin = pos_;
      uint64_t tag = 0;
      if (!ReadVarint(&tag) || (tag >> 3) == 0 || (tag >> 3) > UINT32_MAX) return Fail();
      field->number = static_cast<uint32_t>(tag >> 3);
      field->wireType = static_cast<uint32_t>(tag & 7);
      field->varint = 0;
      field->data = nullptr;
      field->size = 0;
      switch (field->wireType) {
        case kVarint:
          if (!ReadVarint(&field->varint)) return Fail();
          break;
        case kLengthDelimited: {
          uint64_t length = 0;
          if (!ReadVarint(&length) || length > size_ - pos_) return Fail();
          field->data = data_ + pos_;
          field->size = static_cast<size_t>(length);
          pos_ += field->size;
          break;
        }
        case 1:  // 64-bit
          if (size_ - pos_ < 8) return Fail();
          pos_ += 8;
          break;
        case 5:  // 32-bit
          if (size_ - pos_ < 4) return Fail();
          pos_ += 4;
          break;
        default:  // groups: never in a profile
          return Fail();
      }
      field->end = pos_;
      return true;
    }
    return false;
  }

  bool failed() const { return failed_; }

 private:
  bool ReadVarint(uint64_t* value) {
    uint64_t result = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= size_) return false;
      const uint8_t byte = data_[pos_++];
      result |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_PROTO_READER_H_
