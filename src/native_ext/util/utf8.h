// Whether bytes are well-formed UTF-8, as a protobuf string must be.
#ifndef SPANPROF_UTIL_UTF8_H_
#define SPANPROF_UTIL_UTF8_H_

#include <cstddef>
#include <string_view>

namespace spanprof {

// False for any byte that starts no character, a character cut short, an
// overlong form, a surrogate (ED A0..BF ..: the three bytes the engine
// writes for a lone UTF-16 surrogate) and anything above U+10FFFF.
inline bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The continuation bytes that follow the lead, and the range the first
    // of them must lie in.
    size_t more;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;   // overlong below U+10000
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= more) return false;
    if (p[1] < low || p[1] > high) return false;
    for (size_t k = 2; k <= more; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += more + 1;
  }
  return true;
}

}  // namespace spanprof

#endif  // SPANPROF_UTIL_UTF8_H_
