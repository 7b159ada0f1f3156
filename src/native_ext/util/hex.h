// Hex text to bytes through a constant 256-entry table. Characters are
// decoded as stored, never validated: an invalid character reads as 0xFF, so
// in the first place of a pair it gives a high nibble of 0xF and in the
// second place it makes the whole byte 0xFF.
#ifndef SPANPROF_UTIL_HEX_H_
#define SPANPROF_UTIL_HEX_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace spanprof {

constexpr uint8_t kInvalidHexDigit = 0xFF;

constexpr std::array<uint8_t, 256> MakeHexDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalidHexDigit;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
  return table;
}

inline constexpr std::array<uint8_t, 256> kHexDecodeTable = MakeHexDecodeTable();

// Writes `byteCount` bytes decoded from the 2 * `byteCount` characters at
// `hex`.
inline void HexToBytes(const char* hex, size_t byteCount, uint8_t* out) {
  for (size_t k = 0; k < byteCount; ++k) {
    const uint8_t high = kHexDecodeTable[static_cast<uint8_t>(hex[2 * k])];
    const uint8_t low = kHexDecodeTable[static_cast<uint8_t>(hex[2 * k + 1])];
    out[k] = static_cast<uint8_t>((high << 4) | low);
  }
}

// Writes the 2 * `byteCount` characters at `hex` as their decoded bytes
// print in lower-case hex, to `out` (as long). Ids are stored as given; this
// is how every export shows them.
inline void CanonicalHex(const char* hex, size_t byteCount, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t k = 0; k < byteCount; ++k) {
    uint8_t byte;
    HexToBytes(hex + 2 * k, 1, &byte);
    out[2 * k] = kDigits[byte >> 4];
    out[2 * k + 1] = kDigits[byte & 0xF];
  }
}

}  // namespace spanprof

#endif  // SPANPROF_UTIL_HEX_H_
