// The bytes of a span's id as the switch functions take them: the UTF-8
// form of the id's text, when it is exactly as long as an id. Free of engine
// types: the engine side hands over the characters of a string.
#ifndef SPANPROF_SPANS_ID_TEXT_H_
#define SPANPROF_SPANS_ID_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace spanprof {

enum class IdText { kExactLength, kOtherLength, kThrew };

// Eight bytes at a time: ids are 16 and 32 bytes long.
inline bool IsAscii(const char* bytes, size_t length) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + sizeof any <= length; i += sizeof any) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    any |= word;
  }
  for (; i < length; ++i) any |= static_cast<unsigned char>(bytes[i]);
  return (any & 0x8080808080808080ull) == 0;
}

// The UTF-8 form of `units` one-byte (Latin-1) characters, written to
// `buffer` (room for `length` bytes) when it is exactly `length` bytes long:
// ASCII characters take one byte, the others two. Gives what the engine's
// UTF-8 encoding of such a string gives.
inline IdText ReadOneByteIdText(const uint8_t* chars, size_t units, size_t length, char* buffer) {
  if (units > length) return IdText::kOtherLength;
  if (units == length) {
    // The usual id: a plain copy, exact when every character is ASCII.
    std::memcpy(buffer, chars, length);
    return IsAscii(buffer, length) ? IdText::kExactLength : IdText::kOtherLength;
  }
  size_t bytes = units;
  for (size_t i = 0; i < units; ++i) bytes += chars[i] >> 7;
  if (bytes != length) return IdText::kOtherLength;
  char* out = buffer;
  for (size_t i = 0; i < units; ++i) {
    const uint8_t c = chars[i];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return IdText::kExactLength;
}

}  // namespace spanprof

#endif  // SPANPROF_SPANS_ID_TEXT_H_
